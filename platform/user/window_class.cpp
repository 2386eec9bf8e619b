// Window classes: registration, lookup and class data, and the cursors classes name.
#include "internal.h"
#include "window_state.h"

#include "vkr/win/gdi.h"
#include "vkr/unicode.h"
#include "vkr/win/error.h"
#include "vkr/win/kernel.h"
#include "vkr/win/process.h"

#include <algorithm>
#include <cstring>

namespace vkr::user {
namespace {

// Outlives the static destructors, as the window state does.
std::vector<std::shared_ptr<Class>>& gClasses = *new std::vector<std::shared_ptr<Class>>;
// Guarded by gLock. Each successful registration takes the next value, so the first class gets
// 0xC000 and the second 0xC001; unregistering does not give a number back.
ATOM gNextAtom = 0xC000;

} // namespace

// The caller must hold gLock. The scan runs from the front, where registerClass puts new entries,
// so the newest match wins. The returned pointer keeps the class alive even if it is later erased
// from the list.
std::shared_ptr<Class> findClassLocked(LPCWSTR name) {
    if (!name)
        return nullptr;
    for (auto& c : gClasses) {
        // A name that fits in 16 bits is an atom carried in the pointer, so it is compared as a
        // number and never dereferenced.
        if (IS_INTRESOURCE(name) ? c->atom == (ATOM)(ULONG_PTR)name : equalsNoCase(c->name, name))
            return c;
    }
    return nullptr;
}

// Later calls return at once, and a thread that arrives during the first call waits for it to
// finish.
void registerSystemClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerControlClasses();
        registerCommonControlClasses();
    });
}

} // namespace vkr::user

using namespace vkr;
using namespace vkr::user;

// Classes.

ATOM vkr::user::registerClass(const WNDCLASSEXW* wc, bool system) {
    // Negative sizes are refused here because cbClsExtra is used below as an unsigned element
    // count, where -1 would become a huge allocation.
    if (!wc || !wc->lpszClassName || !wc->lpfnWndProc || wc->cbWndExtra < 0 || wc->cbClsExtra < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard g(gLock);
    markGuiOnce();
    if (!IS_INTRESOURCE(wc->lpszClassName)) {
        // Only a program's own class blocks the name. A match on a system class is let through, to
        // be shadowed by the new entry.
        if (auto c = findClassLocked(wc->lpszClassName); c && !c->system) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
    }
    auto c = std::make_shared<Class>();
    c->name = IS_INTRESOURCE(wc->lpszClassName) ? u"" : wc->lpszClassName;
    c->proc = wc->lpfnWndProc;
    c->style = wc->style;
    c->wndExtra = wc->cbWndExtra;
    c->instance = wc->hInstance;
    c->icon = wc->hIcon;
    c->iconSmall = wc->hIconSm;
    c->cursor = wc->hCursor;
    c->background = wc->hbrBackground;
    // The class bytes start as zero, and the size set here is the bound that GetClassLongPtrW and
    // SetClassLongPtrW check against.
    c->extra.assign(wc->cbClsExtra, 0);
    c->atom = gNextAtom++;
    c->system = system;
    // A program's class of the same name as a system class takes its place for later windows.
    gClasses.insert(gClasses.begin(), c);
    return c->atom;
}

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
    // Must come first: registerClass inserts at the front, so the program's class has to arrive
    // after the built-in ones to be found before them.
    registerSystemClasses();
    return registerClass(wc, false);
}

ATOM RegisterClassW(const WNDCLASSW* wc) {
    if (!wc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Filled by position, so the order must follow WNDCLASSEXW. The final nullptr is the small
    // icon, which WNDCLASSW does not have.
    WNDCLASSEXW ex{sizeof(ex),        wc->style,        wc->lpfnWndProc,   wc->cbClsExtra,
                   wc->cbWndExtra,    wc->hInstance,    wc->hIcon,         wc->hCursor,
                   wc->hbrBackground, wc->lpszMenuName, wc->lpszClassName, nullptr};
    return RegisterClassExW(&ex);
}

BOOL UnregisterClassW(LPCWSTR name, HINSTANCE) {
    std::lock_guard g(gLock);
    // This finds the newest class of that name. Once a shadowing program class is removed, the
    // same name leads to the system class again.
    auto c = findClassLocked(name);
    if (!c || c->system) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // Windows are matched by class object, not by name, so windows of a shadowed system class do
    // not hold up the removal.
    for (auto& [h, w] : gWindows)
        if (w->cls == c) {
            SetLastError(ERROR_CLASS_HAS_WINDOWS);
            return FALSE;
        }
    std::erase(gClasses, c);
    return TRUE;
}

BOOL GetClassInfoExW(HINSTANCE, LPCWSTR name, LPWNDCLASSEXW wc) {
    registerSystemClasses();
    std::lock_guard g(gLock);
    auto c = findClassLocked(name);
    if (!c || !wc) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    *wc = WNDCLASSEXW{sizeof(WNDCLASSEXW), c->style,    c->proc, (int)c->extra.size(),
                      c->wndExtra,         c->instance, c->icon, c->cursor,
                      c->background,       nullptr,     name,    c->iconSmall};
    return TRUE;
}

int GetClassNameW(HWND hwnd, LPWSTR out, int max) {
    auto w = find(hwnd);
    if (!w || !out || max <= 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // One place is kept for the terminator: "Button" with max 4 gives n = 3, stores "But" and
    // returns 3. With max 1 only the terminator is written.
    int n = std::min<int>((int)w->cls->name.size(), max - 1);
    std::memcpy(out, w->cls->name.data(), n * sizeof(WCHAR));
    out[n] = 0;
    return n;
}

ULONG_PTR GetClassLongPtrW(HWND hwnd, int index) {
    auto w = find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    std::lock_guard g(gLock);
    auto& c = *w->cls;
    switch (index) {
    case GCLP_WNDPROC:
        return (ULONG_PTR)c.proc;
    case GCL_STYLE:
        return c.style;
    case GCLP_HICON:
        return (ULONG_PTR)c.icon;
    case GCLP_HCURSOR:
        return (ULONG_PTR)c.cursor;
    case GCLP_HBRBACKGROUND:
        return (ULONG_PTR)c.background;
    case GCLP_HINSTANCE:
        return (ULONG_PTR)c.instance;
    case GCL_CBWNDEXTRA:
        return c.wndExtra;
    case GCL_CBCLSEXTRA:
        return c.extra.size();
    }
    // The whole value must fit. With 16 class bytes and an 8-byte LONG_PTR, index 8 passes (8 + 8
    // = 16) and index 9 fails. memcpy is used because the offset need not be aligned.
    if (index >= 0 && (size_t)index + sizeof(LONG_PTR) <= c.extra.size()) {
        ULONG_PTR v;
        std::memcpy(&v, c.extra.data() + index, sizeof v);
        return v;
    }
    // Zero can also be a genuine stored value, and success leaves the last error untouched, so a
    // caller must clear it beforehand to tell the two apart.
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

ULONG_PTR SetClassLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    auto w = find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    std::lock_guard g(gLock);
    // This is the shared class object, not a copy, so a change made through one window shows in
    // GetClassLongPtrW for every window of the class.
    auto& c = *w->cls;
    ULONG_PTR old = 0;
    switch (index) {
    case GCLP_WNDPROC:
        old = (ULONG_PTR)c.proc;
        c.proc = (WNDPROC)value;
        return old;
    case GCL_STYLE:
        old = c.style;
        c.style = (UINT)value;
        return old;
    case GCLP_HICON:
        old = (ULONG_PTR)c.icon;
        c.icon = (HICON)value;
        return old;
    }
    if (index >= 0 && (size_t)index + sizeof(LONG_PTR) <= c.extra.size()) {
        // The old bytes are read before being overwritten, since they are the return value.
        std::memcpy(&old, c.extra.data() + index, sizeof old);
        std::memcpy(c.extra.data() + index, &value, sizeof value);
        return old;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

HCURSOR LoadCursorW(HINSTANCE, LPCWSTR name) {
    // Nothing is loaded: the handle is simply the resource number, and any string name gets the
    // fixed number 32512.
    return (HCURSOR)(uintptr_t)(IS_INTRESOURCE(name) ? (uintptr_t)name : 32512);
}
