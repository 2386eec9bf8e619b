// Window geometry and z-order: placement, coordinates, painting, and finding and enumerating windows.
#include "internal.h"
#include "surface.h"
#include "window_state.h"

#include "display/presenter.h"

#include "vkr/gdi.h"
#include "vkr/unicode.h"
#include "vkr/win/gdi.h"
#include "vkr/win/error.h"
#include "vkr/win/kernel.h"
#include "vkr/win/process.h"

#include <algorithm>

namespace vkr::user {
namespace {

// Keeps window rectangles and z-order, and answers where windows are, which ones exist and what
// needs painting. A rectangle is relative to the parent for a window with WS_CHILD and to the
// screen otherwise, so screen positions are added up along the parent chain under gLock. Z-order
// is the order of handles in gTopLevel and in each parent's children, front first: SetWindowPos
// edits these lists, and the find and enumerate functions read them. InvalidateRect marks an area,
// and BeginPaint takes it over when WM_PAINT is handled. Messages and enumeration callbacks run
// after gLock is released.
POINT originOnScreen(const std::shared_ptr<Window>& w) {
    POINT p{0, 0};
    // A child at (10, 20) in a top-level window at (100, 100) gives (110, 120). A window without
    // WS_CHILD ends the walk, as its rectangle is already in screen coordinates.
    for (auto cur = w; cur; cur = findLocked(cur->parent)) {
        p.x += cur->rect.left;
        p.y += cur->rect.top;
        if (!(cur->style & WS_CHILD))
            break;
    }
    return p;
}

} // namespace
} // namespace vkr::user

using namespace vkr;
using namespace vkr::user;

// Changes the rectangle, the order and the topmost bit in one hold of gLock, then sends the
// messages without it, because window procedures may call functions here that take gLock
// themselves.
BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
    auto w = find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    bool moved = false, sized = false;
    {
        std::lock_guard g(gLock);
        RECT r = w->rect;
        if (!(flags & SWP_NOMOVE)) {
            moved = r.left != x || r.top != y;
            // The move keeps the size and must come before the sizing, which measures from the new
            // corner: {10, 10, 110, 60} moved to (30, 10) is {30, 10, 130, 60}, and sized to 50 by
            // 50 it is {30, 10, 80, 60}.
            OffsetRect(&r, x - r.left, y - r.top);
        }
        if (!(flags & SWP_NOSIZE)) {
            sized = (r.right - r.left) != cx || (r.bottom - r.top) != cy;
            r.right = r.left + std::max(cx, 0);
            r.bottom = r.top + std::max(cy, 0);
        }
        w->rect = r;
        // HWND_TOPMOST and HWND_NOTOPMOST are markers, not windows: they change the style bit
        // further down and leave the list order alone.
        if (!(flags & SWP_NOZORDER) && after != HWND_TOPMOST && after != HWND_NOTOPMOST) {
            auto p = findLocked(w->parent);
            auto& list = p && (w->style & WS_CHILD) ? p->children : gTopLevel;
            // Erasing first keeps the handle in the list once: with A, B, C, placing C after A
            // goes through A, B to A, C, B.
            std::erase(list, hwnd);
            if (after == HWND_TOP)
                list.insert(list.begin(), hwnd);
            else if (after == HWND_BOTTOM)
                list.push_back(hwnd);
            else {
                // An `after` that is not in this list puts the window last; that includes hwnd
                // itself, which was just erased.
                auto it = std::find(list.begin(), list.end(), after);
                list.insert(it == list.end() ? list.end() : it + 1, hwnd);
            }
        }
        if (after == HWND_TOPMOST && !(flags & SWP_NOZORDER))
            w->exStyle |= WS_EX_TOPMOST;
        if (after == HWND_NOTOPMOST && !(flags & SWP_NOZORDER))
            w->exStyle &= ~WS_EX_TOPMOST;
    }
    if (flags & SWP_SHOWWINDOW)
        ShowWindow(hwnd, SW_SHOWNA);
    if (flags & SWP_HIDEWINDOW)
        ShowWindow(hwnd, SW_HIDE);
    if (moved)
        SendMessageW(hwnd, WM_MOVE, 0, MAKELPARAM(x, y));
    if (sized)
        SendMessageW(hwnd, WM_SIZE, 0, MAKELPARAM(cx, cy));
    if (moved || sized || !(flags & SWP_NOZORDER))
        display::poke();
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL) {
    // The null `after` equals HWND_TOP and would raise the window if SWP_NOZORDER did not switch
    // the ordering off.
    return SetWindowPos(hwnd, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

namespace {

// The desktop window is the screen: windows centred on it (the settings utility's frame) land on the
// screen that is there.
bool desktopRect(HWND hwnd, LPRECT r) {
    if (hwnd != GetDesktopWindow() || !r)
        return false;
    const SIZE screen = gdi::screenSize();
    *r = RECT{0, 0, screen.cx, screen.cy};
    return true;
}

} // namespace

BOOL GetWindowRect(HWND hwnd, LPRECT r) {
    if (desktopRect(hwnd, r))
        return TRUE;
    std::lock_guard g(gLock);
    auto w = findLocked(hwnd);
    if (!w || !r) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    POINT o = originOnScreen(w);
    *r = RECT{o.x, o.y, o.x + (w->rect.right - w->rect.left), o.y + (w->rect.bottom - w->rect.top)};
    return TRUE;
}

// Windows have no frame here: the client area is the whole window.
BOOL GetClientRect(HWND hwnd, LPRECT r) {
    if (desktopRect(hwnd, r))
        return TRUE;
    std::lock_guard g(gLock);
    auto w = findLocked(hwnd);
    if (!w || !r) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *r = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    return TRUE;
}

// A null handle means the screen, with origin (0, 0). Mapping from a window at (100, 50) to one at
// (30, 20) adds (70, 30) to each point. Both handles are looked up before a point is changed, so a
// failed call leaves the points as they were.
int MapWindowPoints(HWND from, HWND to, LPPOINT pts, UINT n) {
    std::lock_guard g(gLock);
    POINT a{0, 0}, b{0, 0};
    if (from) {
        auto w = findLocked(from);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        a = originOnScreen(w);
    }
    if (to) {
        auto w = findLocked(to);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        b = originOnScreen(w);
    }
    LONG dx = a.x - b.x, dy = a.y - b.y;
    for (UINT i = 0; i < n; ++i) {
        pts[i].x += dx;
        pts[i].y += dy;
    }
    return MAKELONG((WORD)(SHORT)dx, (WORD)(SHORT)dy);
}

BOOL ScreenToClient(HWND hwnd, LPPOINT p) {
    // Checked here because the 0 that MapWindowPoints returns on failure is also a valid shift.
    if (!find(hwnd))
        return FALSE;
    MapWindowPoints(nullptr, hwnd, p, 1);
    return TRUE;
}
BOOL ClientToScreen(HWND hwnd, LPPOINT p) {
    if (!find(hwnd))
        return FALSE;
    MapWindowPoints(hwnd, nullptr, p, 1);
    return TRUE;
}
// Without a frame, client and window rectangles are equal, so the caller's rectangle is already
// the answer.
BOOL AdjustWindowRectEx(LPRECT, DWORD, BOOL, DWORD) {
    return TRUE;
}
BOOL InvalidateRect(HWND hwnd, const RECT* r, BOOL erase) {
    if (!hwnd)
        return TRUE;
    auto w = find(hwnd);
    if (!w)
        return FALSE;
    RECT c{};
    GetClientRect(hwnd, &c);
    invalidate(hwnd, c, r, erase != FALSE);
    // A waiting thread gets its WM_PAINT.
    std::lock_guard g(gLock);
    if (w->queue)
        w->queue->cv.notify_all();
    return TRUE;
}
BOOL LockWindowUpdate(HWND hwnd) {
    if (hwnd && !find(hwnd))
        return FALSE;
    HWND was = nullptr;
    if (!lockUpdates(hwnd, &was))
        return FALSE;
    // The painting held back while locked happens now.
    if (!hwnd && was && find(was))
        InvalidateRect(was, nullptr, TRUE);
    return TRUE;
}
BOOL UpdateWindow(HWND hwnd) {
    if (!find(hwnd))
        return FALSE;
    if (isInvalid(hwnd) && !updatesLocked(hwnd)) {
        SendMessageW(hwnd, WM_PAINT, 0, 0);
        // The handler may return without calling BeginPaint; validating here keeps the window from
        // staying invalid after it was painted.
        validate(hwnd);
    }
    return TRUE;
}
HDC GetDC(HWND hwnd) {
    // The desktop's DC is the screen's, so that bitmaps made compatible with it have its colours.
    if (!hwnd)
        return gdi::createScreenDC();
    if (!find(hwnd))
        return CreateCompatibleDC(nullptr);
    RECT c{};
    GetClientRect(hwnd, &c);
    return surfaceDC(hwnd, c);
}
int ReleaseDC(HWND, HDC dc) {
    // A DC that releaseSurfaceDC does not claim, such as GetDC's screen or memory DC, is deleted
    // instead.
    return releaseSurfaceDC(dc) ? 1 : DeleteDC(dc);
}
HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
    if (!ps)
        return nullptr;
    *ps = PAINTSTRUCT{};
    ps->hdc = GetDC(hwnd);
    bool erase = false;
    // With nothing invalid, or a rectangle without width, the whole client area is to be painted.
    if (!takeInvalid(hwnd, &ps->rcPaint, &erase) || ps->rcPaint.right <= ps->rcPaint.left)
        GetClientRect(hwnd, &ps->rcPaint);
    // The background first; a window that does not erase it leaves fErase for its painting.
    if (erase)
        ps->fErase = SendMessageW(hwnd, WM_ERASEBKGND, (WPARAM)ps->hdc, 0) ? FALSE : TRUE;
    return ps->hdc;
}
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
    return ps && ReleaseDC(hwnd, ps->hdc);
}

// Searches one level, the children of parent or the top-level windows. Only a top-level search
// without a local match goes on to remote::find.
HWND FindWindowExW(HWND parent, HWND after, LPCWSTR cls, LPCWSTR title) {
    registerSystemClasses();
    {
        std::lock_guard g(gLock);
        std::vector<HWND> list;
        if (parent && parent != HWND_MESSAGE) {
            auto p = findLocked(parent);
            if (!p) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
            list = p->children;
        } else
            list = gTopLevel;
        bool started = after == nullptr;
        auto wanted = cls ? findClassLocked(cls) : nullptr;
        for (HWND h : list) {
            // Windows up to and including `after` are passed over: with A, B, C and `after` A, the
            // search looks at B and C.
            if (!started) {
                started = h == after;
                continue;
            }
            auto w = findLocked(h);
            if (!w)
                continue;
            if (cls && (IS_INTRESOURCE(cls) ? w->cls->atom != (ATOM)(ULONG_PTR)cls
                                            : !equalsNoCase(w->cls->name, cls)))
                continue;
            if (title && w->text != title)
                continue;
            (void)wanted;
            return h;
        }
        if (parent && parent != HWND_MESSAGE)
            return nullptr;
    }
    // remote::find is given strings and no starting window, so a search by `after` or by atom ends
    // here.
    if (after || (cls && IS_INTRESOURCE(cls)))
        return nullptr;
    return remote::find(cls ? cls : u"", !cls, title ? title : u"", !title);
}

HWND FindWindowW(LPCWSTR cls, LPCWSTR title) {
    return FindWindowExW(nullptr, nullptr, cls, title);
}

// The callbacks get a copy of the list, since they may create, destroy or reorder windows while it
// is walked.
BOOL EnumWindows(WNDENUMPROC proc, LPARAM lp) {
    std::vector<HWND> list;
    {
        std::lock_guard g(gLock);
        list = gTopLevel;
    }
    remote::enumerate(list);
    for (HWND h : list)
        if (!proc(h, lp))
            return FALSE;
    return TRUE;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lp) {
    std::vector<HWND> list;
    {
        std::lock_guard g(gLock);
        // Depth first, each child ahead of its own children: a parent holding B and, before it, A
        // with a child A1 lists A, A1, B. A null parent gives the top-level windows without
        // descending.
        std::function<void(HWND)> walk = [&](HWND h) {
            auto w = findLocked(h);
            if (!w)
                return;
            for (HWND c : w->children) {
                list.push_back(c);
                walk(c);
            }
        };
        if (parent)
            walk(parent);
        else
            list = gTopLevel;
    }
    // An earlier callback may have destroyed a window collected above, so each handle is tested
    // before use.
    for (HWND h : list)
        if (IsWindow(h) && !proc(h, lp))
            return FALSE;
    return TRUE;
}

BOOL EnumThreadWindows(DWORD thread, WNDENUMPROC proc, LPARAM lp) {
    std::vector<HWND> list;
    {
        std::lock_guard g(gLock);
        for (HWND h : gTopLevel)
            if (auto w = findLocked(h); w && w->threadId == thread)
                list.push_back(h);
    }
    for (HWND h : list)
        if (!proc(h, lp))
            return FALSE;
    return TRUE;
}
