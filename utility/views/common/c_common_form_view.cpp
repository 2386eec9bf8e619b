/*
 * Gives settings pages their texts, background and size, and carries their dealings with the host
 * window. Access to the host goes through m_pCtrl, which leads to the shared block and the host's
 * window handle; while it is null, the helpers answer null, false, 0 or -1. OnInitialUpdate loads
 * the application texts first and the module texts second, and Text then answers from the latter.
 * An apply is two calls on one result variable: RunApply passes its address to the host, and
 * ShowResult turns the code into a message box.
 */
#include "c_common_form_view.h"

#include "c_form_view_ctrl.h"
#include "c_plugin_data_mgr.h"
#include "host_messages.h"
#include "view_settings.h"

#include <windows.h>

#include <algorithm>

IMPLEMENT_DYNAMIC(CCommonFormView, CFormView)
IMPLEMENT_DYNAMIC(CSingleFormView, CCommonFormView)

BEGIN_MESSAGE_MAP(CCommonFormView, CFormView)
ON_WM_SIZE()
ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

namespace {

// ShowResult takes the first row whose range holds the code, so row order matters if ranges ever
// overlap. With negative codes, from is the lower number: -27 to -22 holds -25.
struct ResultText {
    int32_t from, to; // inclusive range of result codes
    LPCWSTR key;
    LPCWSTR english;
    UINT icon;
};

// Codes not listed get the unexpected-error text.
const ResultText kResultTexts[] = {
    {1, 1, u"MSG_031_02",
     u"Configuration completed successfully. \nSome items could not be set because the setting values could "
     u"not be retrieved. \nSelect the setting values again and reconfigure the settings for these items.",
     MB_ICONINFORMATION},
    {-82, -82, u"MSG_012_01",
     u"Unable to communicate with the specified printer. (Error code: %d) \nMake sure the printer is connected "
     u"and turned on and then try again.",
     MB_ICONEXCLAMATION},
    {-27, -22, u"MSG_012_01",
     u"Unable to communicate with the specified printer. (Error code: %d) \nMake sure the printer is connected "
     u"and turned on and then try again.",
     MB_ICONEXCLAMATION},
    {-54, -41, u"MSG_013_00", u"Printer error. (Error code: %d) \nClear the error and try again.",
     MB_ICONEXCLAMATION},
};
// The starting row of the search in ShowResult, not part of the table, so its 0 to 0 range is
// never compared.
const ResultText kUnexpected = {0, 0, u"MSG_012_02",
                                u"An unexpected error occurred. (Error code: %d) \nCheck the operating environment.",
                                MB_ICONERROR};

// "%d" in the text becomes the code; the texts carry no other conversion.
CString WithCode(const CString& text, int32_t code) {
    // Plain replacement, because the text may come from the language file and a stray conversion
    // there would make Format read an argument nobody passed. With -25, "(Error code: %d)" becomes
    // "(Error code: -25)".
    CString out = text;
    CString number;
    number.Format(u"%d", code);
    out.Replace(u"%d", number);
    return out;
}

} // namespace

// The template id is kept because LayoutViews also uses it as the child window id.
CCommonFormView::CCommonFormView(UINT templateId) : CFormView(templateId), m_formId((int32_t)templateId) {}

int32_t CCommonFormView::GetViewInfo(int32_t* info) {
    if (!info)
        return 0;
    info[0] = 1000;
    info[1] = 30;
    info[2] = 1000;
    return 1;
}

HostSharedBlock* CCommonFormView::Block() const {
    // The controller pointer is set in LayoutViews, so before that, or when the host passed no
    // block, callers must cope with null.
    return m_pCtrl ? m_pCtrl->Block() : nullptr;
}

ManagerEntryTable* CCommonFormView::Manager() const {
    HostSharedBlock* block = Block();
    ManagerEntryTable* table = block ? block->ManagerTable : nullptr;
    return table && table->loaded ? table : nullptr;
}

bool CCommonFormView::Quiet() const {
    HostSharedBlock* block = Block();
    // Exactly 1 means quiet. Without a block the answer is false, so messages are shown.
    return block && block->QuietFlag == 1;
}

bool CCommonFormView::SaveToFileMode() const {
    HostSharedBlock* block = Block();
    return block && block->SaveToFileFlag == 1;
}

LRESULT CCommonFormView::SendToHost(UINT msg, WPARAM wParam, LPARAM lParam) const {
    HWND host = m_pCtrl ? m_pCtrl->HostWindow() : nullptr;
    // SendMessageW returns after the host has handled the message, so a pointer to a caller's
    // local variable stays valid in wParam. A 0 can also mean that there was no host window.
    return host ? ::SendMessageW(host, msg, wParam, lParam) : 0;
}

int32_t CCommonFormView::SetPluginData(uint32_t pluginId, void* data, uint32_t length) {
    HostSharedBlock* block = Block();
    if (!block || !block->PluginDataMgr)
        return -1;
    return block->PluginDataMgr->SetData(pluginId, data, length);
}

int32_t CCommonFormView::SetOwnPluginData(void* data, uint32_t length) {
    return m_pCtrl ? SetPluginData(m_pCtrl->PluginId(), data, length) : -1;
}

int32_t CCommonFormView::GetPluginData(uint32_t pluginId, void* buffer, uint32_t length) {
    HostSharedBlock* block = Block();
    if (!block || !block->PluginDataMgr)
        return -1;
    return block->PluginDataMgr->GetData(pluginId, buffer, length);
}

int32_t CCommonFormView::GetOwnPluginData(void* buffer, uint32_t length) {
    return m_pCtrl ? GetPluginData(m_pCtrl->PluginId(), buffer, length) : -1;
}

void CCommonFormView::CloseHost() {
    // Posted rather than sent, so the caller, such as LoadModuleTexts, can return before the host
    // handles the close.
    if (m_pCtrl && m_pCtrl->HostWindow())
        ::PostMessageW(m_pCtrl->HostWindow(), WM_CLOSE, 0, 0);
}

CString CCommonFormView::ModuleName() {
    // The address of a function in this module finds the library the code is linked into, not the
    // host's executable. The reference count is left unchanged, so no FreeLibrary is due.
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&CCommonFormView::ModuleName), &module);
    WCHAR file[MAX_PATH] = {};
    ::GetModuleFileNameW(module, file, MAX_PATH);
    CString name(file);
    // With neither separator both searches give -1, and Mid(0) keeps the whole name. For
    // "C:\App\Buttonsheet.dll" slash is 6, the name becomes "Buttonsheet.dll", dot is 11 and the
    // result "Buttonsheet".
    int slash = std::max(name.ReverseFind(u'\\'), name.ReverseFind(u'/'));
    name = name.Mid(slash + 1);
    int dot = name.ReverseFind(u'.');
    return dot > 0 ? name.Left(dot) : name;
}

void CCommonFormView::OnInitialUpdate() {
    CFormView::OnInitialUpdate();
    HostSharedBlock* block = Block();
    if (!block)
        return;
    // Both the requested language (2) and the English fallback (1) pass this test. A missing file
    // is not reported here, since LoadModuleTexts searches the same folder next and tells the
    // user.
    if (m_appTexts.SetLanguage(block->LanguageFolder, (uint32_t)block->LanguageId) >= 0) {
        m_appTexts.LoadSection(u"VK_UTILITY_APP");
        m_appTexts.LoadCommonSections();
    }
    LoadModuleTexts();
}

void CCommonFormView::LoadModuleTexts() {
    HostSharedBlock* block = Block();
    if (!block)
        return;
    int32_t found = m_moduleTexts.SetLanguage(block->LanguageFolder, (uint32_t)block->LanguageId);
    if (found < 0) {
        Ask(u"Could not find the required files.\nClosing application.", MB_OK | MB_ICONERROR);
        CloseHost();
        return;
    }
    if (found == 1) {
        if (!m_fallbackShown) {
            Ask(u"Could not find the required files.\nDisplaying the screen in English.", MB_OK | MB_ICONWARNING);
            m_fallbackShown = 1;
        }
        // Every later reader, the host and the other plug-ins, takes English too.
        block->LanguageId = 1033;
        lstrcpynW(block->LanguageCode, u"0409", (int)kHostTextChars);
    }
    // LoadSection adds its own endings to this name, so the module's strings come from a section
    // such as "Buttonsheet_DLL_STR".
    m_moduleTexts.LoadSection(ModuleName() + u"_DLL");
    m_moduleTexts.LoadCommonSections();
}

CString CCommonFormView::Text(LPCWSTR key, LPCWSTR english) const {
    // GetString searches the entries of the COMMON section, so these keys depend on
    // LoadCommonSections. It reports a miss through an empty text, which is why an entry that is
    // present but empty gets the default as well.
    CString text;
    m_moduleTexts.GetString(key, text);
    return text.IsEmpty() ? CString(english) : text;
}

int CCommonFormView::Ask(LPCWSTR text, UINT type) const {
    CWinApp* app = AfxGetApp();
    HWND owner = m_pCtrl ? m_pCtrl->HostWindow() : nullptr;
    return ::MessageBoxW(owner, text, app ? app->m_pszAppName : nullptr, type);
}

void CCommonFormView::ApplicationTitle() {
    // The model goes in at the first "%s"; the text comes from a file, so it is never a format.
    CString title = Text(u"STR_001_00", u"%s Calibrix");
    // Only the first mark is replaced, and Mid(at + 2) skips its two characters. A title without
    // the mark is used unchanged.
    int at = title.Find(u"%s");
    if (at >= 0)
        title = title.Left(at) + ReadApplicationModel() + title.Mid(at + 2);
    if (CWinApp* app = AfxGetApp())
        app->SetAppName(title);
}

void CCommonFormView::OnHelpButton() {
    SendToHost(UWM_APPLY_VIEW_CONTEXT);
}

void CCommonFormView::RunApply(int32_t* result) {
    // Without a host window *result keeps the caller's value, so the caller must set it
    // beforehand.
    if (!m_pCtrl || !m_pCtrl->HostWindow() || !result)
        return;
    SendToHost(UWM_RUN_OPERATION5, (WPARAM)result);
    if (*result != 0 && *result != -81)
        return;
    if (*result == -81) {
        CString question = Text(u"MSG_030_01",
                                u"The connected printer may differ from the one when this application was started. "
                                u"\nIf you continue, the displayed setting values and actual setting values may "
                                u"not match. \n\nAre you sure you want to continue the process?");
        // Quiet mode skips the question and goes on as if answered Yes. After a refusal *result
        // stays -81, which ShowResult passes over, so the user sees no second message.
        if (!Quiet() && Ask(question, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
            return;
    }
    SendToHost(UWM_RUN_APPLY, (WPARAM)result);
}

void CCommonFormView::ShowResult(int32_t result) {
    if (Quiet() || result == 0 || result == -81)
        return;
    // For -25 the third row matches and MSG_012_01 is shown with that code; -60 lies in no range
    // and keeps the unexpected-error text.
    const ResultText* row = &kUnexpected;
    for (const ResultText& r : kResultTexts)
        if (result >= r.from && result <= r.to) {
            row = &r;
            break;
        }
    Ask(WithCode(Text(row->key, row->english), result), MB_OK | row->icon);
}

void CCommonFormView::OnSize(UINT type, int cx, int cy) {
    Default();
    (void)type, (void)cx, (void)cy;
    // A hidden page is left alone; EnterView sizes it from the parent before showing it.
    if (!m_hWnd || !IsWindowVisible())
        return;
    HWND parent = ::GetParent(m_hWnd);
    if (!parent)
        return;
    RECT mine{}, area{};
    GetClientRect(&mine);
    ::GetClientRect(parent, &area);
    // A page smaller than its parent in either direction is stretched to the parent's size: 800 by
    // 600 inside 1000 by 600 becomes 1000 by 600. Otherwise it is just moved to the corner, and
    // SWP_NOSIZE makes the two zeros ignored. Keeping the size there also stops resizing from
    // triggering itself again.
    if (mine.right < area.right || mine.bottom < area.bottom)
        ::SetWindowPos(m_hWnd, nullptr, area.left, area.top, area.right - area.left, area.bottom - area.top,
                       SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
    else
        ::SetWindowPos(m_hWnd, nullptr, area.left, area.top, 0, 0,
                       SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW | SWP_NOSIZE);
}

BOOL CCommonFormView::OnEraseBkgnd(CDC* dc) {
    RECT client{};
    GetClientRect(&client);
    HBRUSH brush = ::CreateSolidBrush(kPageColour);
    ::FillRect(dc->m_hDC, &client, brush);
    ::DeleteObject(brush);
    // TRUE tells Windows the background is done, so it does not erase the page again.
    return TRUE;
}
