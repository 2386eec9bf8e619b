/*
 * Shows a single check box and keeps its state in Option.ini. The first update reads the file into
 * the box; a click then writes the new state straight away, so nothing is left for a later apply.
 * Writing goes through EnsureOptionFolder, then creates the file if it is missing, then sets the
 * key, and a failure at any of these steps comes back as -1. The click handler then warns, unless
 * the page is quiet, and puts the box back.
 */
#include "option_view.h"

#include "host_messages.h"
#include "view_settings.h"

#include <windows.h>

IMPLEMENT_DYNAMIC(COptionView, CSingleFormView)

BEGIN_MESSAGE_MAP(COptionView, CSingleFormView)
ON_BN_CLICKED(IDC_LARGE_ROLL_CHECK, OnLargeRollPaperClick)
ON_BN_CLICKED(IDC_HELP_BUTTON, OnHelpClicked)
END_MESSAGE_MAP()

namespace {

const char16_t kOptionSection[] = u"MediaSourceSettingsOption";
const char16_t kLargeRollKey[] = u"EnableLargeRollPaper";

// The folder exists afterwards, made now or before.
bool MakeFolder(const CString& path) {
    if (::CreateDirectoryW(path, nullptr))
        return true;
    // CreateDirectoryW also fails when the name already exists, so the attributes decide: a folder
    // is fine, a plain file of that name is not.
    DWORD attributes = ::GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

CString EnsureOptionFolder() {
    // <common application data>\ORVEX\<working folder>, as the file's own path names them.
    CString file = GetOptionIniPath();
    // Two cuts at the last backslash: C:\ProgramData\ORVEX\Work\Option.ini gives the folder
    // C:\ProgramData\ORVEX\Work and then its parent C:\ProgramData\ORVEX. The parent is made first
    // because CreateDirectoryW makes one level only. "\ORVEX" is 6 characters, so a parent no
    // longer than that has nothing in front of it and is refused.
    int cut = file.ReverseFind(u'\\');
    CString folder = cut > 0 ? file.Left(cut) : CString();
    cut = folder.ReverseFind(u'\\');
    CString orvex = cut > 0 ? folder.Left(cut) : CString();
    // Without a common application data folder there is no place for it.
    if (orvex.GetLength() <= 6 || orvex.Right(6).CompareNoCase(u"\\ORVEX") != 0 || !MakeFolder(orvex) ||
        !MakeFolder(folder))
        return CString();
    return folder;
}

int32_t WriteLargeRollPaperOption(int32_t enable) {
    if (EnsureOptionFolder().IsEmpty())
        return -1;
    CString path = GetOptionIniPath();
    if (::GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) {
        HANDLE file = ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return -1;
        ::CloseHandle(file);
    }
    // Only 1 is stored as "1"; any other argument stores "0".
    return ::WritePrivateProfileStringW(kOptionSection, kLargeRollKey, enable == 1 ? u"1" : u"0", path) ? 0 : -1;
}

int32_t ReadLargeRollPaperOption() {
    CString path = GetOptionIniPath();
    if (path.IsEmpty())
        return 0;
    // Text that is no number reads as 0, so "yes" and "2" both leave the option off.
    return ::GetPrivateProfileIntW(kOptionSection, kLargeRollKey, 0, path) == 1 ? 1 : 0;
}

void COptionViewCtrl::CreateViews() {
    m_views.push_back(new COptionView);
}

void COptionView::DoDataExchange(CDataExchange* dx) {
    CSingleFormView::DoDataExchange(dx);
    DDX_Control(dx, IDC_OPTION_GROUP, m_group);
    DDX_Control(dx, IDC_LARGE_ROLL_CHECK, m_largeRollCheck);
    DDX_Control(dx, IDC_HELP_BUTTON, m_helpButton);
}

void COptionView::OnInitialUpdate() {
    CSingleFormView::OnInitialUpdate();
    // The page's texts go by its own name, not the library's file name.
    m_moduleTexts.Clear();
    if (m_moduleTexts.LoadSection(u"Option_DLL") == 0)
        m_moduleTexts.LoadCommonSections();
    LoadTexts();
    m_largeRollCheck.SetCheck(ReadLargeRollPaperOption() == 1 ? BST_CHECKED : BST_UNCHECKED);
    ApplicationTitle();
    m_group.SetBackColor(kPageColour);
    m_helpButton.LoadBitmaps(IDB_HELP_MARK);
}

void COptionView::LoadTexts() {
    m_group.SetWindowText(Text(kOptionTexts[0].key, kOptionTexts[0].english));
    m_largeRollCheck.SetWindowText(Text(kOptionTexts[1].key, kOptionTexts[1].english));
}

void COptionView::RefreshView() {
    SendToHost(UWM_SET_VIEW_CONTEXT, kHelpContext);
    SendToHost(UWM_APPLY_SHOW, 0);
}

void COptionView::OnLargeRollPaperClick() {
    int32_t value;
    // The box has already changed when the click arrives, so this is the state the user wants.
    // Setting the check from code sends no click, so the corrections below do not come back here.
    int state = m_largeRollCheck.GetCheck();
    if (state == BST_CHECKED) {
        // A quiet page skips the question and goes on as if it had been answered with OK.
        if (!Quiet() && Ask(Text(kOptionTexts[2].key, kOptionTexts[2].english), MB_OKCANCEL | MB_ICONINFORMATION) != IDOK) {
            m_largeRollCheck.SetCheck(BST_UNCHECKED);
            return;
        }
        value = 1;
    } else if (state == BST_UNCHECKED) {
        value = 0;
    } else {
        return;
    }
    if (WriteLargeRollPaperOption(value) == 0)
        return;
    if (!Quiet())
        Ask(Text(kOptionTexts[3].key, kOptionTexts[3].english), MB_OK | MB_ICONWARNING);
    // The box always shows what the file holds.
    m_largeRollCheck.SetCheck(value == 1 ? BST_UNCHECKED : BST_CHECKED);
}
