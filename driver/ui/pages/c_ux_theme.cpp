/*
 * Draws push buttons in the current visual style and wraps combo boxes, looking up the UxTheme
 * functions at run time so that a missing module gives neutral results. A subclassed button
 * carries a ThemedButton in its GWLP_USERDATA: themedButtonProc updates the state there from
 * window messages, and DrawThemedButton reads it when the button's owner paints.
 * UnsubclassThemedButton undoes the subclassing and frees that state, so it has to run while the
 * button still exists.
 */
#include "c_ux_theme.h"

#include "config/safe_string.h"

#include <new>

namespace {

constexpr const WCHAR* kButtonClass = u"Button";
constexpr int kButtonPart = 1; // BP_PUSHBUTTON

// What a subclassed button keeps: a theme binding that borrows the sheet's module, its theme data, the
// procedure it had before, and how it draws now.
struct ThemedButton {
    explicit ThemedButton(HMODULE module) : theme(module) {}
    CUxTheme theme;
    HWND window = nullptr;
    HTHEME data = nullptr;
    WNDPROC previous = nullptr;
    // Holds normal, hot or disabled; pressed and defaulted are worked out while drawing and never
    // stored.
    int state = kButtonNormal;
};

ThemedButton* stateOf(HWND button) {
    return reinterpret_cast<ThemedButton*>(GetWindowLongPtrW(button, GWLP_USERDATA));
}

LRESULT CALLBACK themedButtonProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    ThemedButton* s = stateOf(window);
    if (!s)
        return DefWindowProcW(window, message, wp, lp);
    switch (message) {
    case WM_ENABLE:
        if (s->theme.IsThemeActive()) {
            s->state = wp == 1 ? kButtonNormal : kButtonDisabled;
            InvalidateRect(window, nullptr, FALSE);
        }
        break;
    case WM_MOUSEMOVE:
        if (s->theme.IsThemeActive() && s->state == kButtonNormal) {
            // Windows posts WM_MOUSELEAVE only after such a request, once per request. The button
            // therefore turns hot only when the request succeeds, or nothing would turn it back,
            // and further moves while hot ask for nothing.
            TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, window, 0};
            if (TrackMouseEvent(&track)) {
                s->state = kButtonHot;
                InvalidateRect(window, nullptr, FALSE);
            }
        }
        break;
    case WM_MOUSELEAVE:
        if (s->theme.IsThemeActive()) {
            s->state = kButtonNormal;
            InvalidateRect(window, nullptr, FALSE);
        }
        break;
    case WM_THEMECHANGED:
        // A theme handle belongs to the theme it was opened under, so it is closed and opened
        // again after a switch.
        s->theme.CloseThemeData(s->data);
        s->data = s->theme.OpenThemeData(window, kButtonClass);
        InvalidateRect(window, nullptr, FALSE);
        break;
    }
    return CallWindowProcW(s->previous, window, message, wp, lp);
}

} // namespace

// A module passed in is borrowed and must outlive this object's calls. Otherwise the library is
// loaded by its full system path, which bypasses the DLL search order, and ownsModule_ makes the
// destructor release it.
CUxTheme::CUxTheme(HMODULE module) : module_(module) {
    if (module_)
        return;
    WCHAR folder[260] = {}, path[260] = {};
    GetSystemDirectoryW(folder, 260);
    if (SafeFormatW(path, 260, u"%s\\%s", folder, u"UxTheme.dll") < 0)
        return;
    module_ = LoadLibraryW(path);
    ownsModule_ = module_ ? 1 : 0;
}

CUxTheme::~CUxTheme() {
    if (ownsModule_ && module_)
        FreeLibrary(module_);
}

// Looks the function up on first use and keeps its address in the slot. A failed lookup leaves the
// slot null, so the next call tries again, and the callers check for null.
template <class F> F CUxTheme::bind(FARPROC& slot, const char* name) {
    if (!slot && module_)
        slot = GetProcAddress(module_, name);
    return reinterpret_cast<F>(slot);
}

int CUxTheme::IsThemeActive() {
    auto f = bind<BOOL (*)()>(isThemeActive_, "IsThemeActive");
    return f && f() ? 1 : 0;
}

HTHEME CUxTheme::OpenThemeData(HWND window, const WCHAR* classList) {
    auto f = bind<HTHEME (*)(HWND, LPCWSTR)>(openThemeData_, "OpenThemeData");
    return f ? f(window, classList) : nullptr;
}

HRESULT CUxTheme::CloseThemeData(HTHEME theme) {
    auto f = bind<HRESULT (*)(HTHEME)>(closeThemeData_, "CloseThemeData");
    return f ? f(theme) : 0;
}

HRESULT CUxTheme::EnableThemeDialogTexture(HWND window, DWORD flags) {
    auto f = bind<HRESULT (*)(HWND, DWORD)>(enableThemeDialogTexture_, "EnableThemeDialogTexture");
    return f ? f(window, flags) : 0;
}

BOOL CUxTheme::IsThemeBackgroundPartiallyTransparent(HTHEME theme, int state) {
    auto f = bind<BOOL (*)(HTHEME, int, int)>(isPartiallyTransparent_, "IsThemeBackgroundPartiallyTransparent");
    return f ? f(theme, kButtonPart, state) : 0;
}

HRESULT CUxTheme::DrawThemeParentBackground(HWND window, HDC dc, const RECT* rect) {
    auto f = bind<HRESULT (*)(HWND, HDC, const RECT*)>(drawThemeParentBackground_, "DrawThemeParentBackground");
    return f ? f(window, dc, rect) : 0;
}

HRESULT CUxTheme::DrawThemeBackground(HTHEME theme, HDC dc, int state, const RECT* rect, const RECT* clip) {
    auto f = bind<HRESULT (*)(HTHEME, HDC, int, int, const RECT*, const RECT*)>(drawThemeBackground_,
                                                                                 "DrawThemeBackground");
    return f ? f(theme, dc, kButtonPart, state, rect, clip) : 0;
}

// Hiding also disables the window, so it cannot take the keyboard focus while invisible.
void COXWnd::Show(BOOL show) {
    EnableWindow(window, show);
    ShowWindow(window, show ? SW_SHOW : SW_HIDE);
}

COXComboBox::COXComboBox(HWND dialog, int controlId) {
    id = controlId;
    window = GetDlgItem(dialog, controlId);
    int height = 14;
    if (HDC dc = GetDC(window)) {
        TEXTMETRICW metrics{};
        // Seven ninths of the font height: 18 gives 14, and 16 gives 12 after integer division.
        // The 14 above stands when no metrics can be read.
        if (GetTextMetricsW(dc, &metrics))
            height = metrics.tmHeight * 7 / 9;
        ReleaseDC(window, dc);
    }
    // Index -1 addresses the selection field rather than the list items.
    SendMessageW(window, CB_SETITEMHEIGHT, WPARAM(-1), height);
}

// Selects the first entry whose item data matches and returns its index; without a match it
// returns -1 and leaves the selection alone. CB_SETCURSEL sends no CBN_SELCHANGE to the parent.
LRESULT COXComboBox::SelectByData(LPARAM value) {
    const LRESULT count = SendMessageW(window, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i)
        if (SendMessageW(window, CB_GETITEMDATA, WPARAM(i), 0) == value)
            return SendMessageW(window, CB_SETCURSEL, WPARAM(i), 0);
    return -1;
}

LRESULT COXComboBox::GetSelData() {
    const LRESULT selected = SendMessageW(window, CB_GETCURSEL, 0, 0);
    return selected == CB_ERR ? CB_ERR : SendMessageW(window, CB_GETITEMDATA, WPARAM(selected), 0);
}

// CB_GETLBTEXT takes no buffer size, so the buffer must hold the longest entry and its terminator.
LRESULT COXComboBox::GetSelText(WCHAR* buffer) {
    const LRESULT selected = SendMessageW(window, CB_GETCURSEL, 0, 0);
    return SendMessageW(window, CB_GETLBTEXT, WPARAM(selected), reinterpret_cast<LPARAM>(buffer));
}

LRESULT COXComboBox::SetItemData(int index, LPARAM value) {
    // -1 equals CB_ERR, so as item data it could not be told from a failed CB_GETITEMDATA.
    if (value == -1)
        return -1;
    return SendMessageW(window, CB_SETITEMDATA, WPARAM(index), value);
}

void COXComboBox::DrawItem(const DRAWITEMSTRUCT* item, const WCHAR* text, int count) {
    if (!item)
        return;
    WCHAR own[260] = {};
    if (!text) {
        const LRESULT length = SendMessageW(window, CB_GETLBTEXTLEN, item->itemID, 0);
        // The buffer takes 259 characters and the terminator. An item id of -1, as an empty combo
        // box sends, fails here too and draws nothing.
        if (length == CB_ERR || length >= 260 ||
            SendMessageW(window, CB_GETLBTEXT, item->itemID, reinterpret_cast<LPARAM>(own)) == CB_ERR)
            return;
        text = own;
        count = int(length);
    }
    int length = 0;
    // Stops at the terminator even when count is larger.
    while (length < count && text[length])
        ++length;
    const bool selected = (item->itemState & ODS_SELECTED) != 0;
    const COLORREF fore = GetSysColor(selected                           ? COLOR_HIGHLIGHTTEXT
                                      : (item->itemState & ODS_DISABLED) ? COLOR_GRAYTEXT
                                                                         : COLOR_WINDOWTEXT);
    const COLORREF back = GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW);
    const COLORREF oldFore = SetTextColor(item->hDC, fore), oldBack = SetBkColor(item->hDC, back);
    TEXTMETRICW metrics{};
    GetTextMetricsW(item->hDC, &metrics);
    const int x = (LOWORD(GetDialogBaseUnits()) / 4) * 2;
    // Centres the text: top 20, bottom 36 and a height of 12 give y = 22, leaving 2 pixels above
    // and below.
    const int y = (item->rcItem.top + item->rcItem.bottom - metrics.tmHeight) / 2;
    // ETO_OPAQUE fills the whole item rectangle with the background colour, so no separate erase
    // is needed.
    ExtTextOutW(item->hDC, x, y, ETO_CLIPPED | ETO_OPAQUE, &item->rcItem, text, UINT(length), nullptr);
    SetTextColor(item->hDC, oldFore);
    SetBkColor(item->hDC, oldBack);
}

void SubclassThemedButton(HWND button, CUxTheme* sheetTheme) {
    // Without a sheet theme the button's own binding loads the module itself.
    auto* s = new (std::nothrow) ThemedButton(sheetTheme ? sheetTheme->Module() : nullptr);
    if (!s) {
        SetWindowLongPtrW(button, GWLP_USERDATA, 0);
        return;
    }
    s->window = button;
    s->data = s->theme.OpenThemeData(button, kButtonClass);
    s->state = kButtonNormal;
    s->previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(button, GWLP_WNDPROC));
    // The state goes in before the procedure is swapped, because themedButtonProc finds both it
    // and the previous procedure through GWLP_USERDATA.
    SetWindowLongPtrW(button, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(s));
    SetWindowLongPtrW(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(themedButtonProc));
}

void UnsubclassThemedButton(HWND button) {
    ThemedButton* s = stateOf(button);
    if (!s)
        return;
    // The handle is closed first, since deleting the state may unload the module. A second call
    // finds no state and returns early.
    s->theme.CloseThemeData(s->data);
    SetWindowLongPtrW(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(s->previous));
    SetWindowLongPtrW(button, GWLP_USERDATA, 0);
    delete s;
}

int DrawThemedButton(const DRAWITEMSTRUCT* item, BOOL pressed) {
    ThemedButton* s = item ? stateOf(item->hwndItem) : nullptr;
    if (!s)
        return 0;
    // Disabled wins over everything, then pressed, then focus, which shows as defaulted unless the
    // button is hot. A normal button with focus is drawn defaulted, while a hot one stays hot.
    int state = s->state;
    if (state != kButtonDisabled) {
        if (pressed || (item->itemState & ODS_SELECTED))
            state = kButtonPressed;
        else if ((item->itemState & ODS_FOCUS) && s->state != kButtonHot)
            state = kButtonDefaulted;
    }
    RECT clip{};
    GetClipBox(item->hDC, &clip);
    if (s->theme.IsThemeBackgroundPartiallyTransparent(s->data, state) && s->theme.Module())
        s->theme.DrawThemeParentBackground(item->hwndItem, item->hDC, &clip);
    // The wrapper also returns 0, which is S_OK, when the function is missing, so the theme data
    // is checked as well before reporting the button as drawn.
    return s->theme.DrawThemeBackground(s->data, item->hDC, state, &item->rcItem, &clip) == S_OK && s->data ? 1 : 0;
}

// Gives 0 for a button that is not subclassed.
int ThemedButtonStoredState(HWND button) {
    ThemedButton* s = stateOf(button);
    return s ? s->state : 0;
}
