/*
 * Runs the document property pages and supplies the tools their controls share. PageProc makes a
 * page object on WM_INITDIALOG, keeps it in DWLP_USER and frees it on WM_DESTROY; the page that
 * finds no current-settings record in the shared PageState makes one for the others. Apply carries
 * the edited DEVMODE to the session, and a reset puts the snapshot back. A CCtrlGroup must be
 * bound to a window and its state before its methods have anything to work on. The number helpers
 * convert between scaled integers and the text of size edits.
 */
#include "c_com_prop_sheet.h"

#include "c_context_help.h"
#include "c_ux_theme.h"
#include "dialogs/c_dlg_current_setting.h"
#include "dialogs/c_dlg_message.h"
#include "drawing_helpers.h"
#include "entry/c_ox_res.h"
#include "entry/psui_session.h"

#include "c_data.h"
#include "config/safe_string.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct PageSlot {
    int dialogId;
    int index; // in the resource holder's adding order
};
// The slots do not follow the dialog ids: 903 has index 2 and 902 has index 3. OnInitPage uses the
// index to pick the page's handle from the resource holder, so the table must change together with
// the adding order.
constexpr PageSlot kPageSlots[] = {{900, 0}, {901, 1}, {903, 2}, {902, 3}};

constexpr UINT kIcmCaption = 2283, kIcmMissing = 2284;
constexpr DWORD kBorderlessSourceFlags = 0x400000 | 0x40000;
constexpr UINT kDialogFontSize = 14997, kDialogFontFace = 14998;

// A page of the document sheet that has no class of its own yet.
class CDocumentPage final : public CComPropSheet {
public:
    // The base destructor is protected and not virtual, so PageProc needs this public one to
    // delete the page as its own type.
    ~CDocumentPage() = default;
};

// Follows the locale of the C runtime and takes the first character only; an empty or absent
// separator falls back to a full stop.
WCHAR localeDecimalPoint() {
    const lconv* conv = std::localeconv();
    return conv && conv->decimal_point && conv->decimal_point[0] ? WCHAR(conv->decimal_point[0]) : u'.';
}

bool isDigit(WCHAR c) {
    return c >= u'0' && c <= u'9';
}

// Stops at 10^18, the largest power of ten an int64_t can hold; zero or a negative n gives 1.
int64_t power10(int n) {
    int64_t p = 1;
    for (int i = 0; i < n && i < 18; ++i)
        p *= 10;
    return p;
}

} // namespace

void CComPropSheet::OnInitPage(HWND page, PROPSHEETPAGEW* sheetPage) {
    PageState* state = sheetPage ? reinterpret_cast<PageState*>(sheetPage->lParam) : nullptr;
    // Comes first because it stores the page state and window and takes the DEVMODE snapshot,
    // before the profile check below can change a setting. The state arrives in the lParam of the
    // sheet page, not in that of the message.
    CComDlg::OnInitDialog(page, state);
    if (!state)
        return;
    pageHandle = 0;
    if (state->resources)
        for (const auto& slot : kPageSlots)
            if (slot.dialogId == dialogId)
                pageHandle = state->resources->pages[slot.index];
    if (!state->currentSettings) {
        // The first page keeps the sheet's current-settings record and makes its window.
        state->currentSettings = new (std::nothrow) CDlgControl(nullptr, 0);
        // Marks this page as the one that must destroy the window in OnDestroyPage; a page that
        // finds the record already made keeps 0.
        ownsCurrentSettings = state->currentSettings ? 1 : 0;
        if (ownsCurrentSettings)
            CreateCurrentSettingsWindow(page, state);
    }
    CCtrlGroup group;
    group.Bind(page, state)->CheckIcmProfile();
}

void CComPropSheet::OnNotify(NMHDR* header, int) {
    if (!header)
        return;
    CContextHelp* help = pageState ? pageState->help : nullptr;
    switch (header->code) {
    case PSN_SETACTIVE:
        // Code 2 carries the handle of the page that became active; the other senders use 0 and 1
        // without a handle.
        if (pageState && pageState->currentSettings && pageState->currentSettings->window)
            SendMessageW(pageState->currentSettings->window, WM_USER, 2, reinterpret_cast<LPARAM>(window));
        break;
    case PSN_APPLY:
        if (help)
            help->CloseHelperMenu();
        Apply();
        break;
    case PSN_RESET:
        if (help)
            help->CloseHelperMenu();
        RestoreDevMode();
        break;
    case PSN_HELP:
        OnHelp(0);
        break;
    }
}

void CComPropSheet::Apply() {
    CData* settings = pageState ? pageState->settings : nullptr;
    if (!settings)
        return;
    settings->UpdateMediaJobFlag();
    settings->SaveLogSettings();
    settings->SavePrinterUtilityButtonEnable();
    settings->SaveRearFanTypeEnable();
    // The private part follows the public part directly, so its copy starts at publicSize. Both
    // lengths are cut to the room in the working buffer: with 1000 bytes, a dmSize of 220 and a
    // dmDriverExtra of 900, 220 and then 780 bytes are copied.
    if (PsuiSession* session = pageState->session) {
        const auto* devMode = reinterpret_cast<const BYTE*>(settings->GetDevMode());
        const auto* publicPart = reinterpret_cast<const DEVMODEW*>(devMode);
        const size_t publicSize = std::min<size_t>(publicPart->dmSize, sizeof session->working);
        const size_t privateSize = std::min<size_t>(publicPart->dmDriverExtra, sizeof session->working - publicSize);
        std::memcpy(session->working, devMode, publicSize);
        std::memcpy(session->working + publicSize, devMode + publicSize, privateSize);
    }
    COXRes* resources = pageState->resources;
    if (resources && resources->callback)
        resources->callback(resources->sheet, CPSFUNC_SET_RESULT, pageHandle, CPSUI_OK);
    // A property sheet reads the answer to PSN_APPLY from DWLP_MSGRESULT, as the return value of
    // the dialog procedure only says that the message was handled.
    SetWindowLongPtrW(window, DWLP_MSGRESULT, PSNRET_NOERROR);
}

// Only the page that made the current-settings window takes it down. The record stays in the page
// state with a null window, which the senders test before they send, so pages destroyed later do
// not use a dead handle.
void CComPropSheet::OnDestroyPage() {
    if (!pageState || !pageState->currentSettings || !ownsCurrentSettings)
        return;
    if (HWND current = pageState->currentSettings->window)
        DestroyWindow(current);
    RemoveDialogMessageHook();
    pageState->currentSettings->window = nullptr;
}

// Forwards just the value 1 to the current-settings window; other values end here.
void CComPropSheet::RefreshCurrentSettings(WPARAM wp, LPARAM) {
    if (wp == 1 && pageState && pageState->currentSettings && pageState->currentSettings->window)
        SendMessageW(pageState->currentSettings->window, WM_USER, 1, 0);
}

INT_PTR CALLBACK CComPropSheet::PageProc(HWND page, UINT message, WPARAM wp, LPARAM lp) {
    CDocumentPage* self = nullptr;
    if (message == WM_INITDIALOG) {
        self = new (std::nothrow) CDocumentPage();
        const auto* sheetPage = reinterpret_cast<const PROPSHEETPAGEW*>(lp);
        // A template given by name instead of by number leaves dialogId at 0, which matches no
        // page slot, so pageHandle stays 0 as well.
        if (self && sheetPage && IS_INTRESOURCE(sheetPage->pszTemplate))
            self->dialogId = int(reinterpret_cast<uintptr_t>(sheetPage->pszTemplate));
        SetWindowLongPtrW(page, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
    } else {
        self = DialogObject<CDocumentPage>(page);
    }
    if (!self)
        return FALSE;
    switch (message) {
    case WM_INITDIALOG:
        self->OnInitPage(page, reinterpret_cast<PROPSHEETPAGEW*>(lp));
        return TRUE;
    case WM_COMMAND:
        return TRUE;
    case WM_DESTROY:
        // The page cleans up while its state can still be reached. DWLP_USER is cleared before the
        // delete, so messages that arrive after WM_DESTROY find no object and get FALSE.
        self->OnDestroyPage();
        SetWindowLongPtrW(page, DWLP_USER, 0);
        delete self;
        return TRUE;
    case WM_USER:
        self->RefreshCurrentSettings(wp, lp);
        return TRUE;
    }
    return self->HandleMessage(message, wp, lp);
}

// Copies pointers out of the state without owning them; a null state clears them, and the methods
// that need one then return early. Returning this lets a caller bind and call in one expression.
CCtrlGroup* CCtrlGroup::Bind(HWND window, PageState* state) {
    dialog = window;
    pageState = state;
    settings = state ? state->settings : nullptr;
    resources = state ? state->resources : nullptr;
    theme = state ? state->theme : nullptr;
    return this;
}

// Without a resource holder the caller gets the same answer as when the user cancels.
INT_PTR CCtrlGroup::RunSubDialog(int templateId, HWND parent, DLGPROC procedure, LPARAM parameter) {
    if (!resources)
        return IDCANCEL;
    return resources->DialogBoxParam(templateId, parent, procedure, parameter);
}

// Called before a box opens, so that a visible current-settings window gets its refresh message
// first; a hidden one is left alone.
void CCtrlGroup::refreshShownCurrentSettings() {
    if (pageState && pageState->currentSettings && pageState->currentSettings->shown &&
        pageState->currentSettings->window)
        SendMessageW(pageState->currentSettings->window, WM_USER, 0, 0);
}

int CCtrlGroup::MessageBox(const WCHAR* text, const WCHAR* caption, UINT flags) {
    refreshShownCurrentSettings();
    return ::MessageBoxW(dialog, text, caption, flags);
}

INT_PTR CCtrlGroup::ShowNotice(const WCHAR* text, size_t textCapacity, const WCHAR* caption, size_t captionCapacity,
                               int kind) {
    if (!pageState)
        return IDCANCEL;
    refreshShownCurrentSettings();
    MessageBeep(MB_OK);
    // A capacity of 0 is raised to 1 to leave room for the terminator. The parameters point into
    // these local copies, so the dialog must have ended before this method returns.
    std::vector<WCHAR> textCopy(std::max<size_t>(textCapacity, 1)), captionCopy(std::max<size_t>(captionCapacity, 1));
    SafeStrCopyW(textCopy.data(), textCopy.size(), text ? text : u"");
    SafeStrCopyW(captionCopy.data(), captionCopy.size(), caption ? caption : u"");
    MessageDialogParams params{pageState,     dialog, textCopy.data(), captionCopy.data(), textCopy.size(),
                               captionCopy.size(), kind};
    return RunSubDialog(kMessageDialogTemplate, dialog, CDlgMessage::DialogProc, reinterpret_cast<LPARAM>(&params));
}

// Ignores draw requests for other controls or for items that are not buttons, so a page can pass
// on each WM_DRAWITEM without testing it first.
void CCtrlGroup::drawCentered(const DRAWITEMSTRUCT* item, int controlId, int bitmapId, bool rotate, int rotation) {
    if (!resources || !item || item->CtlType != ODT_BUTTON || int(item->CtlID) != controlId)
        return;
    HBITMAP bitmap = resources->LoadBitmap(bitmapId);
    if (bitmap && rotate)
        bitmap = RotateBitmap(bitmap, rotation);
    BITMAP info{};
    if (bitmap && GetObjectW(bitmap, sizeof info, &info)) {
        const int width = item->rcItem.right - item->rcItem.left, height = item->rcItem.bottom - item->rcItem.top;
        // Half the spare space goes on either side: a bitmap 32 wide in a button 100 wide starts
        // 34 from the left. A bitmap larger than the button gets a negative offset and overhangs
        // evenly. The mask colour is looked up by the bitmap id, also after a rotation.
        DrawBitmapTransparent(item->hDC, bitmap, item->rcItem.left + (width - info.bmWidth) / 2,
                              item->rcItem.top + (height - info.bmHeight) / 2, resources->GetMaskColor(bitmapId));
    }
    if (bitmap)
        DeleteObject(bitmap);
}

void CCtrlGroup::DrawCenteredBitmap(const DRAWITEMSTRUCT* item, int controlId, int bitmapId) {
    drawCentered(item, controlId, bitmapId, false, 0);
}

void CCtrlGroup::DrawCenteredBitmapRotated(const DRAWITEMSTRUCT* item, int controlId, int bitmapId, int rotation) {
    drawCentered(item, controlId, bitmapId, true, rotation);
}

// Uses resources without a test, so callers must check it first, as both do. When there is no
// language module the box still appears, with empty texts.
void CCtrlGroup::showIcmProfileMissing() {
    WCHAR text[260] = {}, caption[260] = {};
    if (HINSTANCE language = resources->LanguageModule()) {
        LoadStringW(language, kIcmMissing, text, 260);
        LoadStringW(language, kIcmCaption, caption, 260);
    }
    MessageBox(text, caption, MB_ICONERROR);
}

// Acts only when the colour preset is 1 and the profile query answers exactly 1. The user sees the
// error box first; then setting 7 goes to 0 and the settings are marked as changed.
void CCtrlGroup::CheckIcmProfile() {
    if (!settings || !resources || settings->GetColorPreset() != 1 || settings->IsProfileSelectionBroken() != 1)
        return;
    showIcmProfileMissing();
    settings->ChangeSetting(7, 0);
    settings->MarkSettingsChanged();
}

int CCtrlGroup::CheckIcmProfileForFavorite(int favorite) {
    if (!settings || !resources)
        return 0;
    HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    const int missing = settings->CheckFavoriteProfiles(static_cast<WORD>(favorite));
    // The wait cursor goes away before the error box can open, as the box waits for the user.
    SetCursor(previous);
    if (missing == 1)
        showIcmProfileMissing();
    return missing;
}

int CCtrlGroup::FindAllowedPaperSource(int source) {
    if (!settings)
        return source;
    int count = 0;
    if (!settings->GetPaperSourceCount(&count))
        return source;
    for (int i = 0; i < count; ++i) {
        int flags = 0;
        // Either of the two flag bits rules a source out, and so does a failed read of its flags.
        // The lowest index that passes wins, which may be that of the given source itself.
        if (settings->IsSameSourceKind(source, i) && settings->GetPaperSourceAt8(static_cast<WORD>(i), &flags) &&
            !(DWORD(flags) & kBorderlessSourceFlags))
            return i;
    }
    return source;
}

// The caller owns the font and must delete it, after selecting it out of its device context.
HFONT CCtrlGroup::CreateDialogFont(HDC dc) {
    WCHAR size[32] = {}, face[LF_FACESIZE] = {};
    HINSTANCE language = resources ? resources->LanguageModule() : nullptr;
    if (language) {
        LoadStringW(language, kDialogFontSize, size, 32);
        LoadStringW(language, kDialogFontFace, face, LF_FACESIZE);
    }
    int points = 0;
    // Reads the leading digits and stops at the first other character; a text without any gives 0,
    // for which CreateFontW picks its default height.
    for (const WCHAR* c = size; isDigit(*c); ++c)
        points = points * 10 + (*c - u'0');
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    // The negative height asks for a character height without internal leading: 9 points at 96 dpi
    // give MulDiv(9, 96, 72) = 12, passed as -12. The character set is that of the font selected
    // in dc at the time of the call.
    return CreateFontW(-MulDiv(points, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                       metrics.tmCharSet, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, face);
}

void CCtrlGroup::SetComboItemHeight(int comboId) {
    HWND combo = GetDlgItem(dialog, comboId);
    HDC dc = GetDC(combo);
    if (!dc)
        return;
    HFONT font = CreateDialogFont(dc);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    // A tmHeight of 16 with internal leading 3 and external leading 0 gives 19, or 21 with the
    // Shift-JIS character set.
    int height = metrics.tmHeight + metrics.tmInternalLeading + metrics.tmExternalLeading;
    if (metrics.tmCharSet == SHIFTJIS_CHARSET)
        height += 2;
    // The old font goes back first, because a font must not be deleted while it is selected in a
    // device context.
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(combo, dc);
    // The index -1 addresses the selection field of the combo box, not the rows of its list.
    SendMessageW(combo, CB_SETITEMHEIGHT, WPARAM(-1), height);
}

// Measures the items in the dialog font and sets the drop-down as wide as the widest, but not
// narrower than the client area of the combo box itself.
void CCtrlGroup::FitComboDropWidth(COXComboBox* combo) {
    if (!combo || !combo->window)
        return;
    HDC dc = GetDC(combo->window);
    if (!dc)
        return;
    HFONT font = CreateDialogFont(dc);
    HGDIOBJ old = SelectObject(dc, font);
    int widest = 0;
    const LRESULT count = SendMessageW(combo->window, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        const LRESULT length = SendMessageW(combo->window, CB_GETLBTEXTLEN, WPARAM(i), 0);
        if (length == CB_ERR)
            continue;
        // The length reported by the combo box leaves out the terminator, hence the extra
        // character.
        std::vector<WCHAR> text(size_t(length) + 1);
        SendMessageW(combo->window, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text.data()));
        RECT r{0, 0, 0, 0};
        DrawTextW(dc, text.data(), -1, &r, DT_CALCRECT);
        widest = std::max<int>(widest, r.right - r.left);
    }
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(combo->window, dc);
    SCROLLINFO scroll{sizeof scroll, SIF_RANGE | SIF_PAGE, 0, 0, 0, 0, 0};
    // The range starts at 0, so nMax is one less than the number of rows: with a page of 10, nMax
    // 9 fits and adds nothing, while nMax 10 means 11 rows and adds the width of the scroll bar.
    if (GetScrollInfo(combo->window, SB_VERT, &scroll) && scroll.nMax >= int(scroll.nPage))
        widest += GetSystemMetrics(SM_CXVSCROLL);
    // The frame a WS_DLGFRAME window adds on either side.
    widest += 2 * GetSystemMetrics(SM_CXDLGFRAME);
    RECT client{};
    GetClientRect(combo->window, &client);
    SendMessageW(combo->window, CB_SETDROPPEDWIDTH, WPARAM(std::max<int>(widest, client.right - client.left)), 0);
}

BOOL CCtrlGroup::CleanDecimalEdit(int editId) {
    WCHAR text[260] = {};
    GetDlgItemTextW(dialog, editId, text, 260);
    if (!CleanDecimalText(text, 260))
        return FALSE;
    // Written only when something was removed. If a change notification leads back here, the
    // cleaned text loses nothing more and that inner call returns FALSE, so the calls do not
    // repeat. The selection then puts the caret at the end, since setting the text moves it to the
    // start.
    SetDlgItemTextW(dialog, editId, text);
    const int length = int(SafeStrLenW(text, 260));
    SendDlgItemMessageW(dialog, editId, EM_SETSEL, WPARAM(length), LPARAM(length));
    return TRUE;
}

void FormatScaledNumber(int32_t value, WCHAR* out, int exponent) {
    if (!out)
        return;
    WCHAR format[32] = {};
    // A negative exponent is the number of decimals: where the separator is a full stop, 1169 with
    // -2 becomes 11.69. Otherwise zeros are added: 5 with 2 becomes 500.
    if (exponent < 0) {
        const WCHAR point[2] = {localeDecimalPoint(), 0};
        SafeFormatW(format, 32, u"%%%s%df", point, -exponent);
        SafeFormatW(out, 260, format, double(value) / double(power10(-exponent)));
    } else {
        SafeFormatW(format, 32, u"%%d");
        SafeFormatW(out, 260, format, int(int64_t(value) * power10(exponent)));
    }
}

void ParseScaledNumber(const WCHAR* text, int32_t* out, int exponent) {
    if (!text || !out)
        return;
    std::string narrow;
    const WCHAR point = localeDecimalPoint();
    // A character outside ASCII becomes a question mark, at which strtod stops, so the digits
    // before it still count.
    for (const WCHAR* c = text; *c && narrow.size() < 260; ++c)
        narrow.push_back(*c == point ? '.' : *c < 0x80 ? char(*c) : '?');
    const char* start = narrow.c_str();
    while (*start == ' ' || *start == '\t')
        ++start;
    // The sign is taken off by hand so that rounding works on the magnitude alone.
    const bool negative = *start == '-';
    if (negative || *start == '+')
        ++start;
    // The magnitude is rounded, then given its sign: "-12.34" is -(123.4 + 5/9) cut to -123.
    double magnitude = std::strtod(start, nullptr);
    // A second sign, as in "--5", makes the magnitude negative and counts as 0, as do infinity and
    // NaN.
    if (!std::isfinite(magnitude) || magnitude < 0)
        magnitude = 0;
    // Adding 5/9 instead of 1/2 rounds up from a fraction of about 0.445: with exponent -1, 12.345
    // becomes 123.45 and then 124.
    const double scaled = magnitude * double(power10(exponent < 0 ? -exponent : exponent)) + 5.0 / 9.0;
    const double limit = 2147483647.0;
    // The test precedes the cast because converting a double outside the int32_t range is
    // undefined. Negating INT32_MAX still fits, so both signs are capped at the same magnitude.
    const int32_t result = scaled >= limit ? INT32_MAX : int32_t(scaled);
    *out = negative ? -result : result;
}

// Accepts digits with at most one decimal separator, so "5." passes, while empty text, signs and
// blanks are refused. Characters after the first 260 are not looked at.
BOOL IsValidDecimalText(const WCHAR* text) {
    if (!text || !text[0])
        return FALSE;
    const WCHAR point = localeDecimalPoint();
    int points = 0;
    for (int i = 0; i < 260 && text[i]; ++i) {
        if (text[i] == point) {
            if (++points > 1)
                return FALSE;
        } else if (!isDigit(text[i])) {
            return FALSE;
        }
    }
    return TRUE;
}

// Adding 127, half of 254, rounds to the nearest for sizes that are not negative: 2970 gives
// 297127 / 254 = 1169.
int TenthMmToHundredthInch(int tenthMm) {
    return (tenthMm * 100 + 127) / 254;
}

// Rounds the same way with half of 100. A round trip may lose a unit: 2970 becomes 1169, which
// comes back as 296976 / 100 = 2969, so keep the original value where it must stay exact.
int HundredthInchToTenthMm(int hundredthInch) {
    return (hundredthInch * 254 + 50) / 100;
}

std::u16string SizeRangeLabel(int minimum, int maximum, bool metric) {
    // Metric limits show one decimal and inch limits two. Where the separator is a full stop, 890
    // and 2970 in metric give "mm ( 89.0 - 297.0)"; a number longer than 5 characters is not cut.
    auto padded = [metric](int value) {
        WCHAR number[260] = {};
        FormatScaledNumber(value, number, metric ? -1 : -2);
        std::u16string text = number;
        if (text.size() < 5)
            text.insert(0, 5 - text.size(), u' ');
        return text;
    };
    return std::u16string(metric ? u"mm (" : u"inch (") + padded(minimum) + u" - " + padded(maximum) + u")";
}

// Compacts the text in place, keeping digits and the first separator: with a full stop as
// separator, "1a2..5" becomes "12.5". TRUE means that something was removed.
BOOL CleanDecimalText(WCHAR* text, size_t capacity) {
    if (!text || capacity < 2)
        return FALSE;
    const WCHAR point = localeDecimalPoint();
    bool seenPoint = false, removed = false;
    size_t write = 0;
    for (size_t read = 0; read < capacity && text[read]; ++read) {
        const WCHAR c = text[read];
        const bool keep = isDigit(c) || (c == point && !seenPoint);
        if (c == point)
            seenPoint = true;
        // The write position never passes the read position, so no character is overwritten before
        // it has been read.
        if (keep)
            text[write++] = c;
        else
            removed = true;
    }
    if (write < capacity)
        text[write] = 0;
    return removed ? TRUE : FALSE;
}

// Grows by one element per call, so each addition copies the whole array. The old block is freed
// only after the copy; when the allocation fails, 0 is returned and the array is unchanged.
int CIntArray::Add(int32_t value) {
    auto* grown = new (std::nothrow) int32_t[size_t(count) + 1];
    if (!grown)
        return 0;
    if (count)
        std::memcpy(grown, items, sizeof(int32_t) * size_t(count));
    grown[count] = value;
    delete[] items;
    items = grown;
    ++count;
    return 1;
}

int CIntArray::InsertAt(int32_t value, int index) {
    if (index < 0 || index > count)
        return 0;
    // The range check leaves only index 0 for an empty array. Add handles it without copying from
    // the null items pointer.
    if (count == 0)
        return Add(value);
    auto* grown = new (std::nothrow) int32_t[size_t(count) + 1];
    if (!grown)
        return 0;
    std::memcpy(grown, items, sizeof(int32_t) * size_t(index));
    grown[index] = value;
    // The tail moves up by one: inserting 9 at index 1 of {5, 7} gives {5, 9, 7}. An index equal
    // to count copies no tail and appends.
    std::memcpy(grown + index + 1, items + index, sizeof(int32_t) * size_t(count - index));
    delete[] items;
    items = grown;
    ++count;
    return 1;
}
