// The folder selection group of the Driver Preferences and Log File Settings dialogs, and the number edit.
#include "utility_controls.h"

#include "c_data.h"
#include "config/safe_string.h"
#include "entry/c_ox_res.h"
#include "entry/page_state.h"

#include <string>
#include <vector>

namespace {

// Provides a folder picker and a number edit for the utility dialogs. The picker fills an
// owner-drawn list with the folders from the root down to the listed one, followed by its
// subfolders, and a combo with the fixed drives. Each list row carries a kind in the high word of
// its item data and a depth in the low word, and path building, double clicks and drawing all
// depend on them. Filling the list selects a row but does not produce the path, so UpdatePath has
// to follow. The number edit keeps a value within its range and brings the text and the up-down
// control into line with it.
constexpr DWORD kKindDrive = 3, kKindSubfolder = 10, kKindOnPath = 11, kKindCurrent = 12;
// DDL_EXCLUSIVE keeps ordinary files out of the listing, which leaves little besides directories
// to filter.
constexpr UINT kFolderListing = DDL_EXCLUSIVE | DDL_DIRECTORY | DDL_HIDDEN; // 0x8012
constexpr UINT kDriveListing = DDL_DRIVES | DDL_EXCLUSIVE;                  // 0xC000
constexpr COLORREF kTransparentBlue = RGB(0, 0, 255);

// Folds only the letters A to Z; other characters, accented capitals included, stay as they are.
// The length does not change.
std::u16string lower(std::u16string text) {
    for (auto& c : text)
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c + 32);
    return text;
}

std::u16string itemText(HWND list, int index, bool combo) {
    // The reported length leaves out the terminating null, so a text of 3 characters needs a
    // buffer of 4. A negative answer means there is no such item and gives an empty string.
    const LRESULT n = SendMessageW(list, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, WPARAM(index), 0);
    if (n < 0)
        return {};
    std::u16string text(size_t(n) + 1, u'\0');
    SendMessageW(list, combo ? CB_GETLBTEXT : LB_GETTEXT, WPARAM(index), LPARAM(text.data()));
    text.resize(size_t(n));
    return text;
}

void folderSelectLongFormOrWindows(const WCHAR* folder, WCHAR* out) {
    // A result of 0 is a failure and one of 260 or more means that the buffer was too small.
    // Neither leaves a usable path, so the Windows directory takes its place. The out buffer must
    // hold 260 characters.
    const DWORD n = GetLongPathNameW(folder, out, 260);
    if (n == 0 || n >= 260)
        GetWindowsDirectoryW(out, 260);
}

} // namespace

CFolderSelectCtrl::CFolderSelectCtrl(HWND dialog, PageState* state) : ids(kDriverPreferenceIds) {
    Bind(dialog, state);
    // Starts from the fields that the preferences dialog fills on OK. A missing state means flag 0
    // and no initial folder.
    start(state ? state->utilityUpdate : 0, state ? state->text : u"");
}

// Lets a dialog supply its own control ids, flag and starting folder in place of the PageState
// fields.
CFolderSelectCtrl::CFolderSelectCtrl(HWND dialog, PageState* state, const Ids& chosen, int32_t flag,
                                     const WCHAR* initial)
    : ids(chosen) {
    Bind(dialog, state);
    start(flag, initial);
}

CFolderSelectCtrl::~CFolderSelectCtrl() = default;

// The owner has to call this, as the destructor does not. Each handle is nulled after it is
// deleted, so a second call does nothing.
void CFolderSelectCtrl::DeleteBitmaps() {
    for (HBITMAP& b : bitmaps) {
        if (b != nullptr)
            DeleteObject(b);
        b = nullptr;
    }
}

void CFolderSelectCtrl::start(int32_t flag, const WCHAR* initial) {
    path[0] = 0;
    for (size_t i = 0; i < 8; ++i)
        bitmaps[i] = resources ? resources->LoadBitmap(kBitmapIds[i]) : nullptr;
    // Must be set before UpdatePath, which derives the radio buttons and the visibility of the
    // list and combo from it. That call is made even without an initial folder, so the controls
    // still get their proper state.
    userFolder = flag;
    if (initial != nullptr && initial[0] != 0)
        showFolder(initial);
    UpdatePath();
}

// Shows a folder that exists: the drive in the combo, the folder and its subfolders in the list.
void CFolderSelectCtrl::showFolder(const WCHAR* folder) {
    std::u16string text(folder);
    // A bare "d:" means the current directory on that drive, so the backslash is added to name the
    // root.
    if (!text.empty() && text.back() == u':')
        text += u'\\';
    const DWORD attributes = GetFileAttributesW(text.c_str());
    // A path that is missing or is not a directory leaves the list, the combo and the selection as
    // they were.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return;
    text = lower(text);
    // The drive index counts from a, so "d:\work" gives 3. A path that does not begin with a
    // letter uses 0.
    FillDriveCombo(text[0] >= u'a' && text[0] <= u'z' ? text[0] - u'a' : 0);
    FillFolderList(text.c_str());
}

void CFolderSelectCtrl::FillFolderList(const WCHAR* folder) {
    HWND list = GetDlgItem(dialog, ids.folderList), work = GetDlgItem(dialog, ids.workList);
    if (list == nullptr || folder == nullptr)
        return;
    // The trailing backslash is dropped so that splitting gives no empty last part; "c:\" becomes
    // "c:" here and the root row gets its backslash back below.
    std::u16string text = lower(folder);
    if (text.size() > 1 && text.back() == u'\\')
        text.pop_back();
    // Redrawing is held back while the rows are replaced, so the list is painted once at the end
    // instead of once per row.
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    if (work != nullptr)
        SendMessageW(work, LB_RESETCONTENT, 0, 0);
    // Keeps the listed folder in lower case and without a trailing backslash. OnFolderListCommand
    // builds the folder to open from this copy.
    SafeStrCopyW(listed_, 260, text.c_str());
    SetWindowTextW(list, listed_);
    // The root with its backslash, then the plain folder names down to the listed one.
    std::vector<std::u16string> parts;
    // For "c:\work\tmp" the parts are "c:\", "work" and "tmp", and current becomes 2. After the
    // last part the position moves past the end of the text, which stops the loop.
    for (size_t at = 0; at <= text.size();) {
        const size_t slash = std::min(text.find(u'\\', at), text.size());
        std::u16string part = text.substr(at, slash - at);
        if (parts.empty())
            part += u'\\';
        if (!part.empty() && part != u"\\")
            parts.push_back(part);
        at = slash + 1;
    }
    const int current = int(parts.size()) - 1;
    // The rows must stay in the order they are added: the selection below uses the depth as a row
    // index, and UpdatePath finds parents by walking upwards.
    for (int i = 0; i <= current; ++i) {
        const LRESULT index = SendMessageW(list, LB_ADDSTRING, 0, LPARAM(parts[size_t(i)].c_str()));
        // Kind and depth share one value: "work" at depth 1 on the way to a deeper folder is
        // stored as 11 << 16 | 1, or 0xB0001.
        SendMessageW(list, LB_SETITEMDATA, WPARAM(index),
                     LPARAM(((i == current ? kKindCurrent : kKindOnPath) << 16) | DWORD(i)));
    }
    // The subfolders, listed from the absolute pattern; read-only ones and those whose attributes
    // cannot be read are left out.
    std::u16string base = text;
    if (base.back() != u'\\')
        base += u'\\';
    const std::u16string pattern = base + u"*.*";
    if (work != nullptr) {
        // The listing goes to the work list box first, because its entries come in brackets and
        // have to be filtered before they are shown.
        SendMessageW(work, LB_DIR, kFolderListing, LPARAM(pattern.c_str()));
        const LRESULT n = SendMessageW(work, LB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < n; ++i) {
            std::u16string entry = itemText(work, int(i), false);
            if (entry.size() < 2 || entry.front() != u'[' || entry.back() != u']')
                continue;
            // "[temp]" becomes "temp". The test on the first character then drops "." and "..",
            // and with them any folder whose name begins with a dot.
            entry = entry.substr(1, entry.size() - 2);
            if (entry.empty() || entry[0] == u'.')
                continue;
            const DWORD attributes = GetFileAttributesW((base + entry).c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY))
                continue;
            const LRESULT index = SendMessageW(list, LB_ADDSTRING, 0, LPARAM(lower(entry).c_str()));
            // Subfolders share the depth just below the listed folder, which makes DrawItem indent
            // them one step further.
            SendMessageW(list, LB_SETITEMDATA, WPARAM(index),
                         LPARAM((kKindSubfolder << 16) | DWORD(current + 1)));
        }
    }
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
    // Scrolls so that the parent of the listed folder is the top row: with current at 3 the top
    // index is 2, and at 0 or 1 it is 0.
    SendMessageW(list, LB_SETTOPINDEX, WPARAM(current - 1 > 0 ? current - 1 : 0), 0);
    // Selecting by message sends no LBN_SELCHANGE to the dialog, which is why the callers run
    // UpdatePath themselves.
    SendMessageW(list, LB_SETCURSEL, WPARAM(current), 0);
}

void CFolderSelectCtrl::FillDriveCombo(int driveIndex) {
    HWND combo = GetDlgItem(dialog, ids.driveCombo), work = GetDlgItem(dialog, ids.workList);
    if (combo == nullptr || work == nullptr)
        return;
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    // The work list box is also used by FillFolderList, so each of the two clears it before
    // listing.
    SendMessageW(work, LB_RESETCONTENT, 0, 0);
    SendMessageW(work, LB_DIR, kDriveListing, LPARAM(u"*"));
    const LRESULT n = SendMessageW(work, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        const std::u16string entry = lower(itemText(work, int(i), false));
        // Drives are listed in the form "[-c-]", five characters with the letter at index 2.
        // Entries of another form are skipped.
        if (entry.size() < 5 || entry.compare(0, 2, u"[-") != 0)
            continue;
        const WCHAR letter = entry[2];
        const WCHAR root[] = {letter, u':', u'\\', 0};
        // Removable, network and optical drives are left out of the combo. If the shown folder is
        // on one of them, no entry gets selected.
        if (GetDriveTypeW(root) != DRIVE_FIXED)
            continue;
        const WCHAR text[] = {letter, u':', u' ', u' ', 0};
        const LRESULT index = SendMessageW(combo, CB_ADDSTRING, 0, LPARAM(text));
        // Drive c is stored as 3 << 16 | 2, or 0x30002, in the same kind and value layout as the
        // list rows.
        SendMessageW(combo, CB_SETITEMDATA, WPARAM(index), LPARAM(DWORD(letter - u'a') | (kKindDrive << 16)));
        if (letter == WCHAR(u'a' + driveIndex))
            SendMessageW(combo, CB_SETCURSEL, WPARAM(index), 0);
    }
}

// Rebuilds the path from the selected row and then sets the radios and the enabled and visible
// states from userFolder. It changes neither the selection nor the flag, so it can be called again
// at any time, as it is while rows are drawn.
void CFolderSelectCtrl::UpdatePath() {
    HWND list = GetDlgItem(dialog, ids.folderList);
    const LRESULT selected = list ? SendMessageW(list, LB_GETCURSEL, 0, 0) : LB_ERR;
    if (selected != LB_ERR) {
        std::u16string built;
        // Walks from the selection up to the root, passing over sibling subfolders. With rows
        // "c:\", "work", "a" and "b" and the last one selected, "a" is skipped and the result is
        // "c:\work\b\" before trimming.
        for (LRESULT i = selected; i >= 0; --i) {
            const DWORD kind = DWORD(SendMessageW(list, LB_GETITEMDATA, WPARAM(i), 0)) >> 16;
            if (i != selected && kind != kKindOnPath && kind != kKindCurrent)
                continue;
            std::u16string part = itemText(list, int(i), false);
            if (part.empty() || part.back() != u'\\')
                part += u'\\';
            built = part + built;
        }
        // The trailing backslash is removed, but a bare drive such as "c:" gets it back, since
        // without it the text would no longer name the root. With no row selected the earlier path
        // stays.
        if (built.size() > 1 && built.back() == u'\\')
            built.pop_back();
        if (built.size() == 2 && built[1] == u':')
            built += u'\\';
        SafeStrCopyW(path, 260, built.c_str());
        SetDlgItemTextW(dialog, ids.pathEdit, path);
    }
    CheckDlgButton(dialog, ids.defaultRadio, userFolder == 0 ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, ids.selectRadio, userFolder == 1 ? BST_CHECKED : BST_UNCHECKED);
    EnableWindow(GetDlgItem(dialog, ids.workList), userFolder != 0);
    for (int id : {ids.folderList, ids.driveCombo}) {
        HWND control = GetDlgItem(dialog, id);
        EnableWindow(control, userFolder == 1);
        ShowWindow(control, userFolder == 1 ? SW_SHOW : SW_HIDE);
    }
}

void CFolderSelectCtrl::OnFolderListCommand(int notification) {
    HWND list = GetDlgItem(dialog, ids.folderList);
    if (list == nullptr)
        return;
    // A single click only changes the path; the list is refilled on a double click.
    if (notification == LBN_SELCHANGE) {
        UpdatePath();
        return;
    }
    if (notification != LBN_DBLCLK)
        return;
    const LRESULT selected = SendMessageW(list, LB_GETCURSEL, 0, 0);
    if (selected == LB_ERR)
        return;
    const DWORD data = DWORD(SendMessageW(list, LB_GETITEMDATA, WPARAM(selected), 0));
    const DWORD kind = data >> 16, position = data & 0xFFFF;
    // The listed folder's own contents are already on show, so there is nothing to open.
    if (kind == kKindCurrent)
        return;
    const std::u16string text = itemText(list, int(selected), false);
    std::u16string target;
    if (kind == kKindOnPath && position > 0) {
        const std::u16string listed(listed_);
        const size_t at = listed.find(text);
        if (at == std::u16string::npos)
            return;
        target = listed.substr(0, at + text.size());
    } else if (kind == kKindOnPath) {
        // Depth 0 is the root, and its row text, such as "c:\", is already a complete path.
        target = text;
    } else {
        // A subfolder joins the listed folder.
        target = listed_;
        if (target.back() != u'\\')
            target += u'\\';
        target += text;
    }
    // The folder may have gone since it was listed; in that case the present list and path are
    // kept.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return;
    FillFolderList(target.c_str());
    UpdatePath();
}

void CFolderSelectCtrl::OnDriveComboCommand(int notification) {
    HWND combo = GetDlgItem(dialog, ids.driveCombo);
    if (notification != CBN_SELCHANGE || combo == nullptr)
        return;
    const LRESULT selected = SendMessageW(combo, CB_GETCURSEL, 0, 0);
    if (selected == CB_ERR)
        return;
    // Combo entries carry two spaces after the colon, so the first two characters of "d:  " plus a
    // backslash give "d:\".
    std::u16string root = itemText(combo, int(selected), true).substr(0, 2) + u"\\";
    const DWORD attributes = GetFileAttributesW(root.c_str());
    // A drive that cannot be read leaves the list on the folder it was showing.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return;
    FillFolderList(root.c_str());
    SendMessageW(GetDlgItem(dialog, ids.folderList), LB_SETTOPINDEX, 0, 0);
    UpdatePath();
}

// Stores the new choice as well as reporting it. Clicking the radio that is already on gives
// false, so the folder the user has picked is not reset.
bool CFolderSelectCtrl::radioChanged() {
    const int32_t flag = IsDlgButtonChecked(dialog, ids.selectRadio) == BST_CHECKED ? 1 : 0;
    if (flag == userFolder)
        return false;
    userFolder = flag;
    return true;
}

// A switch in either direction starts again from the system's temporary folder in its long form.
// UpdatePath is called even if showFolder turned the folder down, because the radios and
// visibility have to follow the new flag.
void CFolderSelectCtrl::OnTempFolderRadio() {
    if (!radioChanged())
        return;
    WCHAR temp[260] = {}, longer[260] = {};
    GetTempPathW(260, temp);
    folderSelectLongFormOrWindows(temp, longer);
    showFolder(longer);
    UpdatePath();
}

void CFolderSelectCtrl::OnLogFolderRadio() {
    if (!radioChanged())
        return;
    WCHAR temp[260] = {}, longer[260] = {};
    // Without settings the string stays empty, the long form fails, and the Windows directory is
    // shown instead.
    if (settings != nullptr)
        settings->GetTempFolder(temp);
    folderSelectLongFormOrWindows(temp, longer);
    showFolder(longer);
    UpdatePath();
}

void CFolderSelectCtrl::MeasureItem(MEASUREITEMSTRUCT* item) {
    // Only the drive combo gets a height here; other controls keep the one they came with.
    if (item == nullptr || item->CtlID != ids.driveCombo)
        return;
    HWND combo = GetDlgItem(dialog, ids.driveCombo);
    HDC dc = GetDC(combo);
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(combo, WM_GETFONT, 0, 0));
    // A control that was never given a font answers WM_GETFONT with null and draws in the system
    // font, so that one is measured instead.
    HGDIOBJ old = SelectObject(dc, font != nullptr ? HGDIOBJ(font) : GetStockObject(SYSTEM_FONT));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    item->itemHeight = UINT(metrics.tmHeight);
    SelectObject(dc, old);
    ReleaseDC(combo, dc);
}

void CFolderSelectCtrl::DrawItem(const DRAWITEMSTRUCT* item, bool combo) {
    // An empty list or combo sends the item id -1 just to show focus, and there is no row to draw
    // for it.
    if (item == nullptr || int(item->itemID) < 0)
        return;
    HDC dc = item->hDC;
    const bool selected = (item->itemState & ODS_SELECTED) != 0;
    if (item->itemAction & (ODA_DRAWENTIRE | ODA_SELECT)) {
        const DWORD data = DWORD(item->itemData);
        const DWORD kind = data >> 16, value = data & 0xFFFF;
        // Each level moves a list row 4 pixels to the right, starting at 4 for the root, so depth
        // 2 begins at 12. Combo rows are not indented.
        const int indent = combo ? 0 : int(value + 1) * 4;
        // In the list, kinds 10, 11 and 12 choose bitmap slots 5, 6 and 7. The kind constants must
        // stay consecutive for this sum to hold.
        HBITMAP bitmap = nullptr;
        if (combo && kind + 3 < 8)
            bitmap = bitmaps[1]; // bitmap 3: a drive
        else if (!combo && kind >= kKindSubfolder && kind <= kKindCurrent)
            bitmap = bitmaps[5 + (kind - kKindSubfolder)];
        // Stays zero when there is no bitmap, so the text then begins right after the indent and
        // the 4 pixel gap.
        BITMAP size{};
        if (bitmap != nullptr)
            GetObjectW(bitmap, sizeof size, &size);
        SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
        const std::u16string text = itemText(item->hwndItem, int(item->itemID), combo);
        TEXTMETRICW metrics{};
        GetTextMetricsW(dc, &metrics);
        const int height = bitmap != nullptr ? size.bmHeight : metrics.tmHeight;
        // Centres the text on the bitmap's height: a bitmap 16 high and text 12 high put the text
        // 2 pixels down.
        const int top = item->rcItem.top + (height - metrics.tmHeight) / 2;
        // The opaque option fills the whole row with the background colour, so this has to come
        // before the bitmap is drawn.
        ExtTextOutW(dc, item->rcItem.left + indent + size.bmWidth + 4, top, ETO_OPAQUE, &item->rcItem,
                    text.c_str(), UINT(text.size()), nullptr);
        if (bitmap != nullptr) {
            // The bitmap over its blue mask: where the mask is blue the background stays.
            HDC source = CreateCompatibleDC(dc), maskDc = CreateCompatibleDC(dc);
            HGDIOBJ oldSource = SelectObject(source, bitmap);
            HBITMAP mask = CreateBitmap(size.bmWidth, size.bmHeight, 1, 1, nullptr);
            HGDIOBJ oldMask = SelectObject(maskDc, mask);
            // When a colour bitmap is copied to a monochrome one, pixels equal to the source's
            // background colour become 1 and the others 0. This line is what turns blue into the
            // mask.
            SetBkColor(source, kTransparentBlue);
            BitBlt(maskDc, 0, 0, size.bmWidth, size.bmHeight, source, 0, 0, SRCCOPY);
            HBRUSH background = CreateSolidBrush(GetBkColor(dc));
            HGDIOBJ oldBrush = SelectObject(dc, background);
            BitBlt(dc, item->rcItem.left + indent, item->rcItem.top, size.bmWidth, size.bmHeight, source, 0,
                   0, SRCCOPY);
            // The mask's set bits must become all ones and its clear bits zero, whatever colours the item
            // is drawn in, so that the raster operation takes the brush exactly where the blue was.
            const COLORREF text = SetTextColor(dc, RGB(0, 0, 0)), back = SetBkColor(dc, RGB(255, 255, 255));
            // The operation computes D ^ (S & (P ^ D)): where the mask is 1 the brush colour comes
            // out, and where it is 0 the bitmap pixel already drawn stays.
            BitBlt(dc, item->rcItem.left + indent, item->rcItem.top, size.bmWidth, size.bmHeight, maskDc, 0,
                   0, 0xE20746);
            SetTextColor(dc, text);
            SetBkColor(dc, back);
            // The former objects are selected back before the deletes, because a GDI object that
            // is still selected into a device context cannot be properly deleted.
            SelectObject(dc, oldBrush);
            DeleteObject(background);
            SelectObject(maskDc, oldMask);
            DeleteObject(mask);
            SelectObject(source, oldSource);
            DeleteDC(maskDc);
            DeleteDC(source);
        }
    }
    // DrawFocusRect inverts pixels, so a second call over the same rectangle removes it. That is
    // how a row losing focus, reported by ODA_FOCUS, gets its frame erased.
    if ((item->itemAction & ODA_FOCUS) || (item->itemState & ODS_FOCUS))
        DrawFocusRect(dc, &item->rcItem);
}

// ---- The number edit ----------------------------------------------------------------------------------

CSpinEditCtrl::CSpinEditCtrl(HWND dialog, PageState* state, uint16_t edit, uint16_t upDown, int start,
                             int high, int low)
    : editId(edit), upDownId(upDown), value(start), maximum(high), minimum(low) {
    Bind(dialog, state);
    SendDlgItemMessageW(dialog, editId, EM_LIMITTEXT, 6, 0);
    // The range has to be in place before Show sets the position, as the up-down control limits
    // positions to its range.
    SendDlgItemMessageW(dialog, upDownId, UDM_SETRANGE32, WPARAM(minimum), LPARAM(maximum));
    // An edit already attached by the dialog template is left in place; the pairing is made only
    // when there is none.
    if (SendDlgItemMessageW(dialog, upDownId, UDM_GETBUDDY, 0, 0) == 0)
        SendDlgItemMessageW(dialog, upDownId, UDM_SETBUDDY, WPARAM(GetDlgItem(dialog, editId)), 0);
    Show(1);
}

// Brings the up-down position, the text and the enabled state into line with value. Text that is
// already right is not set again, which spares the caret.
void CSpinEditCtrl::Show(int enable) {
    enabled = enable ? 1 : 0;
    SendDlgItemMessageW(dialog, upDownId, UDM_SETPOS32, 0, LPARAM(value));
    EnableWindow(GetDlgItem(dialog, upDownId), enabled);
    WCHAR shown[32] = {}, wanted[32] = {};
    GetDlgItemTextW(dialog, editId, shown, 32);
    wsprintfW(wanted, u"%d", value);
    if (lstrcmpW(shown, wanted) != 0) {
        // Setting the text sends EN_CHANGE before the call returns. The guard makes OnEditCommand
        // ignore it; otherwise the minus sign of a negative value would be stripped.
        guard = 1;
        SetDlgItemTextW(dialog, editId, wanted);
        guard = 0;
    }
    EnableWindow(GetDlgItem(dialog, editId), enabled);
}

// Text that is empty or too large to convert gives the present value, and a number outside the
// range moves to the nearer end: with a range of 1 to 999, 1200 reads as 999. The text itself is
// not changed.
int CSpinEditCtrl::ReadValue() {
    BOOL converted = FALSE;
    const int read = int(GetDlgItemInt(dialog, editId, &converted, TRUE));
    if (!converted)
        return value;
    return read < minimum ? minimum : read > maximum ? maximum : read;
}

// While the user types, only characters other than digits are removed; the value is taken over
// when the edit loses focus. Clamping on each keystroke would get in the way of numbers that are
// still incomplete.
void CSpinEditCtrl::OnEditCommand(int id, int notification) {
    if (id != editId)
        return;
    if (notification == EN_KILLFOCUS) {
        BOOL converted = FALSE;
        const int read = int(GetDlgItemInt(dialog, editId, &converted, TRUE));
        const int next = ReadValue();
        // The raw number is compared as well as the old value, so that an entry of 1200 limited to
        // 999 is rewritten even if the value was 999 before.
        const bool refresh = !converted || next != read || next != value;
        value = next;
        if (refresh)
            Show(enabled);
    } else if (notification == EN_CHANGE && !guard) {
        StripNonDigits(id);
    }
}

void CSpinEditCtrl::OnThumbPosition() {
    int position = int(SendDlgItemMessageW(dialog, upDownId, UDM_GETPOS32, 0, 0));
    // The value and the text are touched only when the limited position differs from the current
    // value.
    position = position > maximum ? maximum : position < minimum ? minimum : position;
    if (position != value) {
        value = position;
        Show(enabled);
    }
}

// Works on whatever edit id it is given and reports whether the text was changed. "12a3" becomes
// "123", and a minus sign is removed too, so negative numbers cannot be typed.
bool CSpinEditCtrl::StripNonDigits(int id) {
    WCHAR text[260] = {}, kept[260] = {};
    GetDlgItemTextW(dialog, id, text, 260);
    size_t n = 0;
    bool removed = false;
    for (size_t i = 0; text[i] != 0; ++i)
        if (text[i] >= u'0' && text[i] <= u'9')
            kept[n++] = text[i];
        else
            removed = true;
    if (!removed)
        return false;
    guard = 1;
    SetDlgItemTextW(dialog, id, kept);
    guard = 0;
    // Replacing the text moves the caret to the start, so it is put after the last kept digit and
    // typing can continue there.
    SendDlgItemMessageW(dialog, id, EM_SETSEL, WPARAM(n), LPARAM(n));
    return true;
}
