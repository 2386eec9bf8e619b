// The single-byte window functions over the wide ones. Which procedures are ANSI is kept here: a
// procedure given to an ANSI class or set through SetWindowLongPtrA is one, and the window layer hands
// every message for it through callAnsiProc, which turns the text-carrying messages into the ANSI code
// page. Text from ANSI callers goes the other way before it reaches the wide functions.
#include "internal.h"
#include "window_state.h"

#include "text/codepage.h"
#include "vkr/win/codepage.h"
#include "vkr/win/error.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_set>

namespace vkr::user {
namespace {

std::mutex& gAnsiLock = *new std::mutex;
std::unordered_set<WNDPROC>& gAnsiProcs = *new std::unordered_set<WNDPROC>;
std::atomic<bool> gAnyAnsi{false}; // spares the wide-only process the lookup on every message

void markAnsi(WNDPROC proc) {
    if (!proc)
        return;
    std::lock_guard g(gAnsiLock);
    gAnsiProcs.insert(proc);
    gAnyAnsi = true;
}

std::optional<std::u16string> wideName(LPCSTR text) {
    if (!text || IS_INTRESOURCE(text))
        return std::nullopt;
    return ansiToWide(text);
}

std::optional<std::string> ansiName(LPCWSTR text) {
    if (!text || IS_INTRESOURCE(text))
        return std::nullopt;
    return wideToAnsi(text);
}

// A name as the structure carries it: the converted text, or the atom or null as it was.
template <class C, class S> const C* nameOf(const std::optional<S>& converted, const void* original) {
    return converted ? converted->c_str() : static_cast<const C*>(original);
}

// The ANSI text of a wide window, at most max - 1 bytes and never half a double-byte character.
LRESULT copyAnsiText(const std::u16string& text, LPSTR out, size_t max) {
    std::string a = wideToAnsi(text);
    size_t n = 0;
    while (n < a.size()) {
        size_t step = IsDBCSLeadByte(BYTE(a[n])) && n + 1 < a.size() ? 2 : 1;
        if (n + step > max - 1)
            break;
        n += step;
    }
    std::memcpy(out, a.data(), n);
    out[n] = 0;
    return LRESULT(n);
}

std::u16string wideText(WNDPROC target, HWND hwnd) {
    LRESULT length = target(hwnd, WM_GETTEXTLENGTH, 0, 0);
    if (length <= 0)
        return {};
    std::u16string text(size_t(length) + 1, u'\0');
    LRESULT n = target(hwnd, WM_GETTEXT, WPARAM(text.size()), LPARAM(text.data()));
    text.resize(size_t(std::clamp<LRESULT>(n, 0, length)));
    return text;
}

// The lead byte of a double-byte character that an ANSI caller sends as two WM_CHARs.
thread_local BYTE tPendingLead = 0;

// A message of an ANSI caller given to a wide target (a wide procedure, DefWindowProcW, SendMessageW).
LRESULT fromAnsi(WNDPROC target, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_SETTEXT:
        if (lp) {
            std::u16string text = ansiToWide(reinterpret_cast<LPCSTR>(lp));
            return target(hwnd, msg, wp, LPARAM(text.c_str()));
        }
        break;
    case WM_GETTEXT:
        if (!lp || !wp)
            return 0;
        return copyAnsiText(wideText(target, hwnd), reinterpret_cast<LPSTR>(lp), wp);
    case WM_GETTEXTLENGTH:
        return LRESULT(wideToAnsi(wideText(target, hwnd)).size());
    case WM_CHAR: {
        char bytes[2] = {char(wp & 0xFF), 0};
        int count = 1;
        if (tPendingLead) {
            bytes[1] = bytes[0];
            bytes[0] = char(tPendingLead);
            tPendingLead = 0;
            count = 2;
        } else if (IsDBCSLeadByte(BYTE(bytes[0]))) {
            tPendingLead = BYTE(bytes[0]);
            return 0;
        }
        WCHAR c = 0;
        if (MultiByteToWideChar(CP_ACP, 0, bytes, count, &c, 1) == 1)
            wp = c;
        break;
    }
    case WM_NCCREATE:
    case WM_CREATE:
        if (lp) {
            auto& a = *reinterpret_cast<const CREATESTRUCTA*>(lp);
            auto name = wideName(a.lpszName), cls = wideName(a.lpszClass);
            CREATESTRUCTW w{a.lpCreateParams,
                            a.hInstance,
                            a.hMenu,
                            a.hwndParent,
                            a.cy,
                            a.cx,
                            a.y,
                            a.x,
                            a.style,
                            nameOf<WCHAR>(name, a.lpszName),
                            nameOf<WCHAR>(cls, a.lpszClass),
                            a.dwExStyle};
            return target(hwnd, msg, wp, LPARAM(&w));
        }
        break;
    }
    return target(hwnd, msg, wp, lp);
}

} // namespace

bool isAnsiProc(WNDPROC proc) {
    if (!proc || !gAnyAnsi)
        return false;
    std::lock_guard g(gAnsiLock);
    return gAnsiProcs.contains(proc);
}

LRESULT callAnsiProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_SETTEXT:
        if (lp) {
            std::string text = wideToAnsi(reinterpret_cast<LPCWSTR>(lp));
            return proc(hwnd, msg, wp, LPARAM(text.c_str()));
        }
        break;
    case WM_GETTEXT: {
        if (!lp || !wp)
            return 0;
        // Room for every character being double-byte; the wide copy is cut to the caller's count.
        std::string text(size_t(wp) * 2 + 1, '\0');
        LRESULT n = proc(hwnd, msg, WPARAM(text.size()), LPARAM(text.data()));
        text.resize(size_t(std::clamp<LRESULT>(n, 0, LRESULT(text.size()))));
        std::u16string wide = ansiToWide(text);
        size_t count = std::min(wide.size(), size_t(wp) - 1);
        auto out = reinterpret_cast<LPWSTR>(lp);
        std::memcpy(out, wide.data(), count * sizeof(WCHAR));
        out[count] = 0;
        return LRESULT(count);
    }
    case WM_CHAR: {
        // A wide character the code page writes in two bytes reaches the procedure as two characters.
        WCHAR c = WCHAR(wp);
        char bytes[2] = {};
        BOOL lost = FALSE;
        int n = WideCharToMultiByte(CP_ACP, 0, &c, 1, bytes, 2, nullptr, &lost);
        if (n == 2) {
            proc(hwnd, msg, WPARAM(BYTE(bytes[0])), lp);
            return proc(hwnd, msg, WPARAM(BYTE(bytes[1])), lp);
        }
        if (n == 1)
            return proc(hwnd, msg, WPARAM(BYTE(bytes[0])), lp);
        break;
    }
    case WM_NCCREATE:
    case WM_CREATE:
        if (lp) {
            auto& w = *reinterpret_cast<const CREATESTRUCTW*>(lp);
            auto name = ansiName(w.lpszName), cls = ansiName(w.lpszClass);
            CREATESTRUCTA a{w.lpCreateParams,
                            w.hInstance,
                            w.hMenu,
                            w.hwndParent,
                            w.cy,
                            w.cx,
                            w.y,
                            w.x,
                            w.style,
                            nameOf<CHAR>(name, w.lpszName),
                            nameOf<CHAR>(cls, w.lpszClass),
                            w.dwExStyle};
            return proc(hwnd, msg, wp, LPARAM(&a));
        }
        break;
    }
    return proc(hwnd, msg, wp, lp);
}

} // namespace vkr::user

using namespace vkr;
using namespace vkr::user;

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
    if (!wc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto name = wideName(wc->lpszClassName), menu = wideName(wc->lpszMenuName);
    WNDCLASSEXW ex{sizeof(ex),
                   wc->style,
                   wc->lpfnWndProc,
                   wc->cbClsExtra,
                   wc->cbWndExtra,
                   wc->hInstance,
                   wc->hIcon,
                   wc->hCursor,
                   wc->hbrBackground,
                   nameOf<WCHAR>(menu, wc->lpszMenuName),
                   nameOf<WCHAR>(name, wc->lpszClassName),
                   wc->hIconSm};
    ATOM atom = RegisterClassExW(&ex);
    if (atom)
        markAnsi(wc->lpfnWndProc);
    return atom;
}

ATOM RegisterClassA(const WNDCLASSA* wc) {
    if (!wc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WNDCLASSEXA ex{sizeof(ex),        wc->style,        wc->lpfnWndProc,   wc->cbClsExtra,
                   wc->cbWndExtra,    wc->hInstance,    wc->hIcon,         wc->hCursor,
                   wc->hbrBackground, wc->lpszMenuName, wc->lpszClassName, nullptr};
    return RegisterClassExA(&ex);
}

BOOL UnregisterClassA(LPCSTR name, HINSTANCE instance) {
    auto wide = wideName(name);
    return UnregisterClassW(nameOf<WCHAR>(wide, name), instance);
}

int GetClassNameA(HWND hwnd, LPSTR out, int max) {
    WCHAR name[256] = {};
    if (!out || max <= 0 || !GetClassNameW(hwnd, name, 256))
        return 0;
    return int(copyAnsiText(name, out, size_t(max)));
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    auto cls = wideName(className), name = wideName(windowName);
    return CreateWindowExW(exStyle, nameOf<WCHAR>(cls, className), nameOf<WCHAR>(name, windowName), style, x,
                           y, width, height, parent, menu, instance, param);
}

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
    return GetWindowLongPtrW(hwnd, index);
}

LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
    auto proc = reinterpret_cast<WNDPROC>(value);
    if (index == GWLP_WNDPROC && IsWindow(hwnd) && !isAnsiProc(proc)) {
        // A wide class's own procedure put back after a subclassing stays wide: it is the procedure of
        // every other window of its class.
        bool wideClassProc = false;
        {
            std::lock_guard g(gLock);
            for (auto& [h, w] : gWindows)
                wideClassProc = wideClassProc || w->cls->proc == proc;
        }
        if (!wideClassProc)
            markAnsi(proc);
    }
    return SetWindowLongPtrW(hwnd, index, value);
}

LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (!proc)
        return 0;
    return isAnsiProc(proc) ? proc(hwnd, msg, wp, lp) : fromAnsi(proc, hwnd, msg, wp, lp);
}

LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    return fromAnsi(&DefWindowProcW, hwnd, msg, wp, lp);
}

LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // Sent on in the wide form: the window layer turns it back for an ANSI procedure.
    return fromAnsi(&SendMessageW, hwnd, msg, wp, lp);
}

BOOL IsWindowUnicode(HWND hwnd) {
    auto w = find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    WNDPROC proc;
    {
        std::lock_guard g(gLock);
        proc = w->proc;
    }
    return !isAnsiProc(proc);
}
