/*
 * Draws push buttons, and the sign button beside an edit field, with the system's visual theme,
 * whose functions are looked up by name at run time. Subclassing gives a control its own state
 * block, kept in the window's user data with the theme handle and the earlier window procedure.
 * The window procedures update that block and ask for repainting, and the drawing functions called
 * for owner-drawn items read it. The block copies the caller's library without owning it, so
 * controls have to be released before the library is.
 */
#include "watermark_theme.h"

#include <vkr/win/theme.h>

#include <cstdio>
#include <new>

// Our windows have no non-client area and the platform sends no frame painting; the message is still
// handled for a control frame painted on request.
#ifndef WM_NCPAINT
#define WM_NCPAINT 0x0085
#endif

namespace watermark {

namespace {

// The values index both kNames and the library's function table, so the order here and in kNames
// must stay the same.
enum Function {
    kIsThemeActive,
    kOpenThemeData,
    kCloseThemeData,
    kIsPartiallyTransparent,
    kDrawParentBackground,
    kDrawBackground,
    kGetSysColor,
    kDrawText,
};
constexpr const char* kNames[] = {"IsThemeActive",
                                  "OpenThemeData",
                                  "CloseThemeData",
                                  "IsThemeBackgroundPartiallyTransparent",
                                  "DrawThemeParentBackground",
                                  "DrawThemeBackground",
                                  "GetThemeSysColor",
                                  "DrawThemeText"};

using IsActiveFn = BOOL (*)();
using OpenFn = HTHEME (*)(HWND, LPCWSTR);
using CloseFn = HRESULT (*)(HTHEME);
using TransparentFn = BOOL (*)(HTHEME, int, int);
using ParentFn = HRESULT (*)(HWND, HDC, const RECT*);
using BackgroundFn = HRESULT (*)(HTHEME, HDC, int, int, const RECT*, const RECT*);
using SysColorFn = COLORREF (*)(HTHEME, int);
using TextFn = HRESULT (*)(HTHEME, HDC, int, int, LPCWSTR, int, DWORD, DWORD, const RECT*);

// Looks a function up on first use and keeps it in the library's table. A missing module or name
// gives null, which callers have to check. F must match the named function, as the cast cannot
// check it.
template <typename F> F bound(ThemeLibrary& l, Function f) {
    if (l.functions[f] == nullptr && l.module != nullptr)
        l.functions[f] = GetProcAddress(l.module, kNames[f]);
    return reinterpret_cast<F>(l.functions[f]);
}

bool active(ThemeLibrary& l) {
    auto f = bound<IsActiveFn>(l, kIsThemeActive);
    return f != nullptr && f() != 0;
}

struct ThemedControl {
    ThemeLibrary library; // shares the dialog's module, never owns it
    HWND window = nullptr;
    HTHEME theme = nullptr;
    WNDPROC previous = nullptr;
    // Holds 1 at rest, 2 under the mouse and 4 when disabled; pressed (3) and focused (5) are
    // worked out in DrawThemedPushButton and not stored.
    int state = 1;
    const WCHAR* themeClass = u"Button";
};

// Gives null for a window whose user data is 0, such as one already released. The subclass needs
// the user data slot for itself, since whatever is there is taken for a ThemedControl.
ThemedControl* stateOf(HWND w) {
    return reinterpret_cast<ThemedControl*>(GetWindowLongPtrW(w, GWLP_USERDATA));
}

void closeTheme(ThemedControl& c) {
    if (c.theme != nullptr)
        if (auto close = bound<CloseFn>(c.library, kCloseThemeData))
            close(c.theme);
    c.theme = nullptr;
}

void openTheme(ThemedControl& c) {
    auto open = bound<OpenFn>(c.library, kOpenThemeData);
    c.theme = open != nullptr ? open(c.window, c.themeClass) : nullptr;
}

// A theme change makes the open handle out of date, so it is closed before a new one is opened;
// openTheme by itself would overwrite the old handle.
void reopen(ThemedControl& c) {
    closeTheme(c);
    openTheme(c);
    InvalidateRect(c.window, nullptr, TRUE);
}

void release(HWND w) {
    ThemedControl* c = stateOf(w);
    if (c == nullptr)
        return;
    closeTheme(*c);
    // The earlier procedure goes back before the state is deleted, so later messages no longer
    // reach code that needs it.
    SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(c->previous));
    if (c->library.owned && c->library.module != nullptr)
        FreeLibrary(c->library.module);
    SetWindowLongPtrW(w, GWLP_USERDATA, 0);
    delete c;
}

// Passes a message on; a control destroyed while still subclassed lets go of its state first.
LRESULT forward(ThemedControl* c, HWND w, UINT m, WPARAM wp, LPARAM lp) {
    // Copied first because release deletes c, and the final message still has to reach the earlier
    // procedure.
    const WNDPROC previous = c->previous;
    if (m == WM_NCDESTROY)
        release(w);
    return CallWindowProcW(previous, w, m, wp, lp);
}

LRESULT CALLBACK ThemedButtonProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    ThemedControl* c = stateOf(w);
    if (c == nullptr)
        return DefWindowProcW(w, m, wp, lp);
    switch (m) {
    case WM_ENABLE:
        if (active(c->library)) {
            c->state = wp == 1 ? 1 : 4;
            InvalidateRect(w, nullptr, TRUE);
        }
        break;
    case WM_MOUSEMOVE:
        // Acting in state 1 alone asks for tracking once per visit and keeps a disabled button
        // from lighting up. The state changes only if tracking started, because the leave message
        // is what sets it back to 1.
        if (active(c->library) && c->state == 1) {
            TRACKMOUSEEVENT t{sizeof t, TME_LEAVE, w, 0};
            if (TrackMouseEvent(&t)) {
                c->state = 2;
                InvalidateRect(w, nullptr, TRUE);
            }
        }
        break;
    case WM_MOUSELEAVE:
        if (active(c->library)) {
            c->state = 1;
            InvalidateRect(w, nullptr, TRUE);
        }
        break;
    case WM_THEMECHANGED:
        reopen(*c);
        break;
    default:
        break;
    }
    return forward(c, w, m, wp, lp);
}

LRESULT CALLBACK ThemedEditProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    ThemedControl* c = stateOf(w);
    if (c == nullptr)
        return DefWindowProcW(w, m, wp, lp);
    if (m == WM_NCPAINT && active(c->library)) {
        // The earlier procedure paints the frame first so that the line lands on top of it. The
        // message has then been passed on, hence the return without forward.
        CallWindowProcW(c->previous, w, m, wp, lp);
        // The left border goes where the sign button joins the field.
        if (HDC dc = GetDC(w)) {
            RECT clip{};
            GetClipBox(dc, &clip);
            auto colour = bound<SysColorFn>(c->library, kGetSysColor);
            HPEN pen = CreatePen(PS_SOLID, 1, colour != nullptr ? colour(c->theme, COLOR_WINDOW) : GetSysColor(COLOR_WINDOW));
            HGDIOBJ old = SelectObject(dc, pen);
            MoveToEx(dc, clip.left, clip.top + 1, nullptr);
            LineTo(dc, clip.left, clip.bottom - 1);
            SelectObject(dc, old);
            DeleteObject(pen);
            ReleaseDC(w, dc);
        }
        return 0;
    }
    if (m == WM_THEMECHANGED)
        reopen(*c);
    return forward(c, w, m, wp, lp);
}

// The sign button's looks come from DrawThemedSign; this procedure just follows theme changes and,
// through forward, destruction.
LRESULT CALLBACK ThemedSignProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    ThemedControl* c = stateOf(w);
    if (c == nullptr)
        return DefWindowProcW(w, m, wp, lp);
    if (m == WM_THEMECHANGED)
        reopen(*c);
    return forward(c, w, m, wp, lp);
}

// Returns null if memory runs out, leaving the window with its own procedure and empty user data.
// A control must be released before it is subclassed again, or the saved procedure would be ours
// and forward would call itself without end.
ThemedControl* subclass(HWND w, ThemeLibrary* library, const WCHAR* themeClass, WNDPROC proc) {
    auto* c = new (std::nothrow) ThemedControl;
    if (c == nullptr) {
        SetWindowLongPtrW(w, GWLP_USERDATA, 0);
        return nullptr;
    }
    if (library != nullptr) {
        c->library = *library;
        c->library.owned = 0;
    }
    c->window = w;
    c->themeClass = themeClass;
    openTheme(*c);
    c->previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(w, GWLP_WNDPROC));
    // The state is stored before the procedure is switched, since a message finding no state would
    // bypass the control's own procedure.
    SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(c));
    SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
    return c;
}

// The parent's background where the theme's part lets it through, then the part. 0 on failure.
int drawBackground(ThemedControl& c, const DRAWITEMSTRUCT* item, int state, RECT* clip) {
    GetClipBox(item->hDC, clip);
    auto transparent = bound<TransparentFn>(c.library, kIsPartiallyTransparent);
    // A part with see-through areas, such as rounded corners, would otherwise show old pixels
    // there.
    if (transparent != nullptr && transparent(c.theme, 1, state))
        if (auto parent = bound<ParentFn>(c.library, kDrawParentBackground))
            parent(c.window, item->hDC, clip);
    auto background = bound<BackgroundFn>(c.library, kDrawBackground);
    if (background == nullptr)
        return 1;
    return background(c.theme, item->hDC, 1, state, &item->rcItem, clip) < 0 ? 0 : 1;
}

} // namespace

// A module passed in stays the caller's; one loaded here is marked as owned and freed by
// ReleaseThemeLibrary. If loading fails the object is still returned, and with a null module
// themes count as inactive.
ThemeLibrary* CreateThemeLibrary(HMODULE module) {
    auto* l = new (std::nothrow) ThemeLibrary;
    if (l == nullptr)
        return nullptr;
    if (module != nullptr) {
        l->module = module;
        return l;
    }
    WCHAR system[260] = {}, path[300] = {};
    GetSystemDirectoryW(system, 260);
    // The full path keeps the loader from searching other folders for the library.
    _snwprintf(path, 300, u"%s\\%s", system, u"UxTheme.dll");
    l->module = LoadLibraryW(path);
    l->owned = 1;
    return l;
}

// Call this after the controls are released: closing their themes calls into the module freed
// here.
void ReleaseThemeLibrary(ThemeLibrary* l) {
    if (l == nullptr)
        return;
    if (l->owned && l->module != nullptr)
        FreeLibrary(l->module);
    delete l;
}

int LibraryThemeActive(ThemeLibrary* l) {
    return l != nullptr && active(*l) ? 1 : 0;
}

void ThemeButton(HWND button, ThemeLibrary* library) {
    subclass(button, library, u"Button", ThemedButtonProc);
}

void ThemeEditPair(HWND edit, HWND sign, ThemeLibrary* library) {
    if (subclass(edit, library, u"Edit", ThemedEditProc) == nullptr)
        return;
    // Both controls are themed or neither is: if the sign button fails, the edit field is released
    // again.
    if (subclass(sign, library, u"Edit", ThemedSignProc) == nullptr) {
        release(edit);
        SetWindowLongPtrW(sign, GWLP_USERDATA, 0);
    }
}

void UnthemeControl(HWND window) {
    release(window);
}

void UnthemeEditPair(HWND edit, HWND sign) {
    release(edit);
    release(sign);
}

// Returns 0 for a window that is not themed, a value no themed state uses.
int ThemedControlState(HWND window) {
    const ThemedControl* c = window != nullptr ? stateOf(window) : nullptr;
    return c != nullptr ? c->state : 0;
}

int DrawThemedPushButton(const DRAWITEMSTRUCT* item, int pressed) {
    ThemedControl* c = item != nullptr ? stateOf(item->hwndItem) : nullptr;
    if (c == nullptr)
        return 0;
    // Works on a copy, so pressing and focus do not change the stored state. Disabled wins over
    // pressed, pressed over hover, and hover over focus: a focused button draws as 5 at rest but
    // stays 2 under the mouse.
    int s = c->state;
    if (s != 4) {
        if (pressed || (item->itemState & ODS_SELECTED))
            s = 3;
        else if ((item->itemState & ODS_FOCUS) && s != 2)
            s = 5;
    }
    RECT clip{};
    return drawBackground(*c, item, s, &clip);
}

int DrawThemedSign(const DRAWITEMSTRUCT* item, const WCHAR* text, int enabled) {
    ThemedControl* c = item != nullptr ? stateOf(item->hwndItem) : nullptr;
    if (c == nullptr)
        return 0;
    // The caller's flag decides the look here, not the stored state.
    const int s = enabled ? 1 : 4;
    RECT clip{};
    if (!drawBackground(*c, item, s, &clip))
        return 0;
    if (auto draw = bound<TextFn>(c->library, kDrawText)) {
        // Text that does not begin with a plus, null included, is drawn as a minus.
        const WCHAR* sign = text != nullptr && text[0] == u'+' ? u"+" : u"-";
        if (draw(c->theme, item->hDC, 1, s, sign, -1, DT_CENTER | DT_VCENTER | DT_SINGLELINE, 0, &item->rcItem) < 0)
            return 0;
    }
    auto colour = bound<SysColorFn>(c->library, kGetSysColor);
    const int index = enabled ? COLOR_WINDOW : COLOR_BTNFACE;
    HPEN pen = CreatePen(PS_SOLID, 1, colour != nullptr ? colour(c->theme, index) : GetSysColor(index));
    HGDIOBJ old = SelectObject(item->hDC, pen);
    // Covers the right border where the button meets the field. LineTo stops short of its end, so
    // for a top of 0 and a bottom of 20 rows 1 to 18 are painted and the border's top and bottom
    // rows stay.
    MoveToEx(item->hDC, item->rcItem.right - 1, item->rcItem.top + 1, nullptr);
    LineTo(item->hDC, item->rcItem.right - 1, item->rcItem.bottom - 1);
    SelectObject(item->hDC, old);
    DeleteObject(pen);
    return 1;
}

} // namespace watermark
