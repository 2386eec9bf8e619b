// Windows and their state: creation and destruction, long values, properties, text, showing, focus and
// activation, and their scroll bars.
#include "input_state.h"
#include "internal.h"
#include "robot_wire.h"
#include "window_state.h"

#include "display/presenter.h"

#include "vkr/log.h"
#include "vkr/win/gdi.h"
#include "vkr/unicode.h"
#include "vkr/win/error.h"
#include "vkr/win/kernel.h"
#include "vkr/win/process.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <unordered_map>

namespace vkr::user {

// The window state outlives the process's static destructors: a request another process made may still be
// served on its own thread while the main thread exits.
std::mutex& gLock = *new std::mutex;
std::unordered_map<HWND, std::shared_ptr<Window>>& gWindows =
    *new std::unordered_map<HWND, std::shared_ptr<Window>>;
std::vector<HWND>& gTopLevel = *new std::vector<HWND>; // z-order of top-level windows, top first

namespace {

std::condition_variable& gChanged = *new std::condition_variable;
std::atomic<uint32_t> gCounter{0};
HWND gForeground = nullptr;

std::u16string propKey(LPCWSTR s) {
    if (IS_INTRESOURCE(s))
        return u"#" + toUtf16(std::to_string((ULONG_PTR)s));
    std::u16string k(s);
    for (auto& c : k)
        c = upperChar(c);
    return k;
}

} // namespace

std::mutex& lock() {
    return gLock;
}
std::condition_variable& changed() {
    return gChanged;
}
void notifyChanged() {
    gChanged.notify_all();
    display::poke();
}

std::shared_ptr<Window> findLocked(HWND hwnd) {
    auto it = gWindows.find(hwnd);
    return it == gWindows.end() ? nullptr : it->second;
}
std::shared_ptr<Window> find(HWND hwnd) {
    std::lock_guard g(gLock);
    return findLocked(hwnd);
}

std::vector<std::shared_ptr<Window>> allWindowsLocked() {
    std::vector<std::shared_ptr<Window>> out;
    for (HWND h : gTopLevel)
        if (auto w = findLocked(h))
            out.push_back(w);
    return out;
}

HWND makeHandle() {
    uint64_t pid = GetCurrentProcessId();
    return (HWND)(uintptr_t)((pid << 24) | ((++gCounter) & 0xFFFFFF));
}

} // namespace vkr::user

using namespace vkr;
using namespace vkr::user;

// Windows.

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int cx,
                     int cy, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    registerSystemClasses();
    // Before the window makes its fonts: the display's resolution scales them.
    if (!(style & WS_CHILD))
        display::start();
    auto q = currentQueue();
    auto w = std::make_shared<Window>();
    {
        std::lock_guard g(gLock);
        w->cls = findClassLocked(className);
        if (!w->cls) {
            SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
            return nullptr;
        }
        // The desktop as parent makes a top-level window, as HWND_MESSAGE makes a message-only one.
        if (parent == HWND_MESSAGE || parent == GetDesktopWindow())
            parent = nullptr;
        std::shared_ptr<Window> p = parent ? findLocked(parent) : nullptr;
        if (parent && !p) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        if ((style & WS_CHILD) && !p) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        w->handle = makeHandle();
        w->proc = w->cls->proc;
        w->style = style;
        w->exStyle = exStyle;
        w->instance = instance;
        w->queue = q;
        w->threadId = q->threadId;
        w->extra.assign(w->cls->wndExtra, 0);
        if (x == CW_USEDEFAULT)
            x = y = 0;
        if (cx == CW_USEDEFAULT)
            cx = 400, cy = 300;
        w->rect = RECT{x, y, x + std::max(cx, 0), y + std::max(cy, 0)};
        if (style & WS_CHILD) {
            w->parent = parent;
            w->id = (LONG_PTR)menu;
            p->children.push_back(w->handle);
        } else {
            // The owner of a top-level window is the top-level window of the one named.
            while (p && (p->style & WS_CHILD))
                p = findLocked(p->parent);
            w->owner = p ? p->handle : nullptr;
            w->menu = menu;
            gTopLevel.insert(gTopLevel.begin(), w->handle);
        }
        gWindows[w->handle] = w;
    }
    HWND h = w->handle;
    CREATESTRUCTW cs{param, instance, menu, parent, cy, cx, y, x, (LONG)style, title, className, exStyle};
    if (!SendMessageW(h, WM_NCCREATE, 0, (LPARAM)&cs) || SendMessageW(h, WM_CREATE, 0, (LPARAM)&cs) == -1) {
        DestroyWindow(h);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!IsWindow(h))
        return nullptr;
    {
        std::lock_guard g(gLock);
        if (!w->parent)
            remote::publish(*w);
    }
    if ((style & WS_CHILD) && !(exStyle & WS_EX_NOPARENTNOTIFY))
        SendMessageW(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, w->id), (LPARAM)h);
    if (!(style & WS_CHILD))
        display::start();
    notifyChanged();
    return h;
}

BOOL DestroyWindow(HWND hwnd) {
    auto w = find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (w->threadId != currentThread()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::vector<HWND> owned, children;
    bool hadFocus = false;
    {
        std::lock_guard g(gLock);
        if (w->destroying)
            return TRUE;
        w->destroying = true;
        for (auto f = findLocked(w->queue->focus); f && !hadFocus;
             f = (f->style & WS_CHILD) ? findLocked(f->parent) : nullptr)
            hadFocus = f == w;
        for (auto& [h, o] : gWindows)
            if (o->owner == hwnd)
                owned.push_back(h);
    }
    for (HWND o : owned)
        DestroyWindow(o);
    // WM_DESTROY goes to the window, then its children; WM_NCDESTROY to the children first.
    callProc(hwnd, WM_DESTROY, 0, 0);
    {
        std::lock_guard g(gLock);
        children = w->children;
    }
    for (HWND c : children)
        DestroyWindow(c);
    callProc(hwnd, WM_NCDESTROY, 0, 0);
    inputWindowGone(hwnd);
    {
        std::lock_guard g(gLock);
        auto q = w->queue;
        std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hwnd; });
        if (q->focus == hwnd)
            q->focus = nullptr;
        if (q->active == hwnd)
            q->active = nullptr;
        if (gForeground == hwnd)
            gForeground = nullptr;
        if (auto p = findLocked(w->parent))
            std::erase(p->children, hwnd);
        std::erase(gTopLevel, hwnd);
        gWindows.erase(hwnd);
        if (!w->parent)
            remote::unpublish(hwnd);
    }
    // A window that goes with the focus (a message box answered, a dialog closed) gives it back to where
    // it was in its owner, as the owner's activation does, so that the keys go on where they were.
    if (hadFocus && !(w->style & WS_CHILD) && w->owner) {
        HWND back = nullptr;
        {
            std::lock_guard g(gLock);
            auto o = findLocked(w->owner);
            auto f = o ? findLocked(o->lastFocus) : nullptr;
            if (f && !f->destroying && (f->style & WS_VISIBLE) && !(f->style & WS_DISABLED) &&
                f->threadId == w->threadId && !w->queue->focus)
                back = f->handle;
        }
        if (back)
            SetFocus(back);
    }
    notifyChanged();
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    if (find(hwnd))
        return TRUE;
    // Only top-level windows are in the window folder; a child is asked of its process.
    return remote::isForeign(hwnd) && (remote::processOf(hwnd) != 0 || remote::windowExists(hwnd));
}

BOOL IsChild(HWND parent, HWND hwnd) {
    std::lock_guard g(gLock);
    for (auto w = findLocked(hwnd); w && (w->style & WS_CHILD); w = findLocked(w->parent))
        if (w->parent == parent)
            return TRUE;
    return FALSE;
}

HWND GetParent(HWND hwnd) {
    auto w = find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return (w->style & WS_CHILD) ? w->parent : w->owner;
}

HWND SetParent(HWND child, HWND parent) {
    std::lock_guard g(gLock);
    auto w = findLocked(child);
    auto p = parent ? findLocked(parent) : nullptr;
    if (!w || (parent && !p)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    HWND old = w->parent;
    if (auto o = findLocked(old))
        std::erase(o->children, child);
    else
        std::erase(gTopLevel, child);
    w->parent = parent;
    if (p)
        p->children.push_back(child);
    else
        gTopLevel.insert(gTopLevel.begin(), child);
    return old;
}

HWND GetAncestor(HWND hwnd, UINT flags) {
    std::lock_guard g(gLock);
    auto w = findLocked(hwnd);
    if (!w)
        return nullptr;
    if (flags == GA_PARENT)
        return (w->style & WS_CHILD) ? w->parent : nullptr;
    while ((w->style & WS_CHILD) && findLocked(w->parent))
        w = findLocked(w->parent);
    if (flags == GA_ROOTOWNER)
        while (auto o = findLocked(w->owner))
            w = o;
    return w->handle;
}

HWND GetWindow(HWND hwnd, UINT cmd) {
    std::lock_guard g(gLock);
    auto w = findLocked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (cmd == GW_CHILD)
        return w->children.empty() ? nullptr : w->children.front();
    if (cmd == GW_OWNER)
        return w->owner;
    auto p = findLocked(w->parent);
    const auto& list = (w->style & WS_CHILD) && p ? p->children : gTopLevel;
    auto it = std::find(list.begin(), list.end(), hwnd);
    if (it == list.end())
        return nullptr;
    switch (cmd) {
    case GW_HWNDFIRST:
        return list.front();
    case GW_HWNDLAST:
        return list.back();
    case GW_HWNDNEXT:
        return it + 1 == list.end() ? nullptr : *(it + 1);
    case GW_HWNDPREV:
        return it == list.begin() ? nullptr : *(it - 1);
    }
    return nullptr;
}

HWND GetTopWindow(HWND hwnd) {
    if (!hwnd) {
        std::lock_guard g(gLock);
        return gTopLevel.empty() ? nullptr : gTopLevel.front();
    }
    return GetWindow(hwnd, GW_CHILD);
}

HWND GetDesktopWindow(void) {
    return (HWND)(uintptr_t)0x10010;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD pid) {
    if (auto w = find(hwnd)) {
        if (pid)
            *pid = GetCurrentProcessId();
        return w->threadId;
    }
    if (remote::isForeign(hwnd)) {
        if (DWORD p = remote::processOf(hwnd)) {
            if (pid)
                *pid = p;
            return p; // the thread of a window of another process is not known here; its process stands in
        }
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
    auto w = find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    std::lock_guard g(gLock);
    switch (index) {
    case GWLP_WNDPROC:
        return (LONG_PTR)w->proc;
    case GWLP_HINSTANCE:
        return (LONG_PTR)w->instance;
    case GWLP_HWNDPARENT:
        return (LONG_PTR)((w->style & WS_CHILD) ? w->parent : w->owner);
    case GWL_STYLE:
        return (LONG)w->style;
    case GWL_EXSTYLE:
        return (LONG)w->exStyle;
    case GWLP_USERDATA:
        return w->userData;
    case GWLP_ID:
        return w->id;
    }
    if (index >= 0 && (size_t)index + sizeof(LONG_PTR) <= w->extra.size()) {
        LONG_PTR v;
        std::memcpy(&v, w->extra.data() + index, sizeof v);
        return v;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    auto w = find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG_PTR old = 0;
    bool styleChanged = false;
    {
        std::lock_guard g(gLock);
        switch (index) {
        case GWLP_WNDPROC:
            old = (LONG_PTR)w->proc;
            w->proc = (WNDPROC)value;
            return old;
        case GWLP_HINSTANCE:
            old = (LONG_PTR)w->instance;
            w->instance = (HINSTANCE)value;
            return old;
        case GWLP_HWNDPARENT:
            old = (LONG_PTR)w->owner;
            w->owner = (HWND)value;
            return old;
        case GWL_STYLE:
            old = (LONG)w->style;
            w->style = (DWORD)value;
            styleChanged = true;
            break;
        case GWL_EXSTYLE:
            old = (LONG)w->exStyle;
            w->exStyle = (DWORD)value;
            return old;
        case GWLP_USERDATA:
            old = w->userData;
            w->userData = value;
            return old;
        case GWLP_ID:
            old = w->id;
            w->id = value;
            return old;
        default:
            if (index >= 0 && (size_t)index + sizeof(LONG_PTR) <= w->extra.size()) {
                std::memcpy(&old, w->extra.data() + index, sizeof old);
                std::memcpy(w->extra.data() + index, &value, sizeof value);
                return old;
            }
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
        }
    }
    if (styleChanged)
        notifyChanged();
    return old;
}

// The 32-bit forms reach extra bytes four at a time.
LONG GetWindowLongW(HWND hwnd, int index) {
    if (index < 0)
        return (LONG)GetWindowLongPtrW(hwnd, index);
    auto w = find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    std::lock_guard g(gLock);
    if ((size_t)index + sizeof(LONG) > w->extra.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    LONG v;
    std::memcpy(&v, w->extra.data() + index, sizeof v);
    return v;
}

LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
    if (index < 0)
        return (LONG)SetWindowLongPtrW(hwnd, index, value);
    auto w = find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    std::lock_guard g(gLock);
    if ((size_t)index + sizeof(LONG) > w->extra.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    LONG old;
    std::memcpy(&old, w->extra.data() + index, sizeof old);
    std::memcpy(w->extra.data() + index, &value, sizeof value);
    return old;
}
WORD GetWindowWord(HWND hwnd, int index) {
    return (WORD)GetWindowLongPtrW(hwnd, index);
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (isAnsiProc(proc))
        return callAnsiProc(proc, hwnd, msg, wp, lp);
    return proc ? proc(hwnd, msg, wp, lp) : 0;
}

namespace {

// The key whose press last reached the default handling on this thread.
thread_local UINT tDefaultKeyDown = 0;

// The window whose menu bar the display shows, for keys that reach the default handling of it or of one
// of its children; none without a display, where the bar is not shown.
HWND menuBarRoot(HWND h) {
    if (!display::running())
        return nullptr;
    HWND root = GetAncestor(h, GA_ROOT);
    return root && GetMenu(root) ? root : nullptr;
}

} // namespace

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto w = find(hwnd);
    if (!w)
        return 0;
    if (LRESULT r = 0; defaultInputProc(hwnd, msg, wp, lp, &r))
        return r;
    switch (msg) {
    case WM_NCCREATE: {
        auto cs = (const CREATESTRUCTW*)lp;
        if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) {
            std::lock_guard g(gLock);
            w->text = cs->lpszName;
        }
        return TRUE;
    }
    case WM_SETTEXT: {
        {
            std::lock_guard g(gLock);
            w->text = lp ? std::u16string((LPCWSTR)lp) : std::u16string();
            if (!w->parent)
                remote::publish(*w);
        }
        notifyChanged();
        return TRUE;
    }
    case WM_GETTEXT: {
        if (!wp || !lp)
            return 0;
        std::lock_guard g(gLock);
        size_t n = std::min<size_t>(w->text.size(), wp - 1);
        std::memcpy((void*)lp, w->text.data(), n * sizeof(WCHAR));
        ((WCHAR*)lp)[n] = 0;
        return (LRESULT)n;
    }
    case WM_GETTEXTLENGTH: {
        std::lock_guard g(gLock);
        return (LRESULT)w->text.size();
    }
    case WM_SETFONT: {
        std::lock_guard g(gLock);
        w->font = (HFONT)wp;
        return 0;
    }
    case WM_GETFONT: {
        std::lock_guard g(gLock);
        return (LRESULT)w->font;
    }
    case WM_SETICON: {
        // Kept where the display's title bar finds it; the big icon answers for both when alone.
        const char16_t* name = wp == ICON_SMALL ? u"VkrIconSmall" : u"VkrIconBig";
        HANDLE was = GetPropW(hwnd, name);
        SetPropW(hwnd, name, (HANDLE)lp);
        display::poke();
        return (LRESULT)was;
    }
    case WM_GETICON: {
        HANDLE icon = GetPropW(hwnd, wp == ICON_BIG ? u"VkrIconBig" : u"VkrIconSmall");
        return (LRESULT)(icon || wp == ICON_BIG ? icon : GetPropW(hwnd, u"VkrIconBig"));
    }
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        tDefaultKeyDown = (UINT)wp;
        return 0;
    case WM_SYSKEYUP: {
        // Alt or F10 let go right after its own press (nothing else pressed between) opens the bar.
        UINT last;
        {
            std::lock_guard g(input().lock);
            last = input().lastPressed;
        }
        const bool alone = tDefaultKeyDown == wp && last == wp;
        tDefaultKeyDown = 0;
        if ((wp == VK_MENU || wp == VK_F10) && alone)
            if (HWND root = menuBarRoot(hwnd))
                SendMessageW(root, WM_SYSCOMMAND, SC_KEYMENU, 0);
        return 0;
    }
    case WM_SYSCHAR:
        if (HWND root = menuBarRoot(hwnd); root && wp > u' ')
            SendMessageW(root, WM_SYSCOMMAND, SC_KEYMENU, (LPARAM)wp);
        return 0;
    case WM_NCLBUTTONDOWN:
        if (wp == HTMENU && menuBarRoot(hwnd) == hwnd)
            SendMessageW(hwnd, WM_SYSCOMMAND, SC_MOUSEMENU, lp);
        return 0;
    case WM_SYSCOMMAND:
        if ((wp & 0xFFF0) == SC_CLOSE)
            SendMessageW(hwnd, WM_CLOSE, 0, 0);
        if ((wp & 0xFFF0) == SC_KEYMENU)
            trackMenuBar(hwnd, nullptr, (char16_t)lp);
        if ((wp & 0xFFF0) == SC_MOUSEMENU) {
            const POINT at{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            trackMenuBar(hwnd, &at, 0);
        }
        return 0;
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_NOTIFYFORMAT:
        return 2; // NFR_UNICODE
    case WM_POWERBROADCAST:
        return TRUE;
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
        return 0;
    case WM_GETDLGCODE:
        return 0;
    case WM_PRINT:
        return printWindow(hwnd, (HDC)wp, lp);
    }
    return 0;
}

BOOL SetPropW(HWND hwnd, LPCWSTR name, HANDLE data) {
    auto w = find(hwnd);
    if (!w || !name) {
        SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    auto key = propKey(name);
    std::lock_guard g(gLock);
    for (auto& [k, v] : w->props)
        if (k == key) {
            v = data;
            return TRUE;
        }
    w->props.emplace_back(key, data);
    return TRUE;
}

HANDLE GetPropW(HWND hwnd, LPCWSTR name) {
    auto w = find(hwnd);
    if (!w && name && !IS_INTRESOURCE(name) && remote::isForeign(hwnd)) {
        // Another process's window answers from its own property list.
        std::string reply;
        if (!remote::robotCall(remote::processOf(hwnd),
                               wire::encode({"prop", wire::handle(hwnd), toUtf8(std::u16string(name))}),
                               reply))
            return nullptr;
        auto r = wire::decode(reply);
        return r && !r->empty() ? (HANDLE)(uintptr_t)std::strtoull((*r)[0].c_str(), nullptr, 10) : nullptr;
    }
    if (!w || !name)
        return nullptr;
    auto key = propKey(name);
    std::lock_guard g(gLock);
    for (auto& [k, v] : w->props)
        if (k == key)
            return v;
    return nullptr;
}

HANDLE RemovePropW(HWND hwnd, LPCWSTR name) {
    auto w = find(hwnd);
    if (!w || !name)
        return nullptr;
    auto key = propKey(name);
    std::lock_guard g(gLock);
    for (auto it = w->props.begin(); it != w->props.end(); ++it)
        if (it->first == key) {
            HANDLE v = it->second;
            w->props.erase(it);
            return v;
        }
    return nullptr;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return (BOOL)SendMessageW(hwnd, WM_SETTEXT, 0, (LPARAM)(text ? text : u""));
}

int GetWindowTextW(HWND hwnd, LPWSTR out, int max) {
    if (out && max > 0)
        out[0] = 0;
    auto w = find(hwnd);
    if (!w && remote::isForeign(hwnd) && out && max > 0) {
        LRESULT n = 0;
        return remote::send(hwnd, WM_GETTEXT, max, (LPARAM)out, &n, 5000) ? (int)n : 0;
    }
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (!out || max <= 0)
        return 0;
    if (w->threadId == currentThread())
        return (int)SendMessageW(hwnd, WM_GETTEXT, max, (LPARAM)out);
    // Another thread's window answers from its stored text, without a send that could wait on it.
    std::lock_guard g(gLock);
    int n = std::min<int>((int)w->text.size(), max - 1);
    std::memcpy(out, w->text.data(), n * sizeof(WCHAR));
    out[n] = 0;
    return n;
}

int GetWindowTextLengthW(HWND hwnd) {
    auto w = find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (w->threadId == currentThread())
        return (int)SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0);
    std::lock_guard g(gLock);
    return (int)w->text.size();
}

namespace {

// The starter's show command (STARTF_USESHOWWINDOW) replaces the show of what looks like the program's
// main window, once, so that a program started hidden stays hidden: the first SW_SHOWNORMAL or SW_SHOW of
// a captioned, unowned top-level window of the program's first thread. SW_SHOWDEFAULT always asks for it.
// A hide is never turned into a show, and a window of a thread of its own (a preview frame on its UI
// thread) is not taken for the main window.
int startupShowCommand(const std::shared_ptr<Window>& w, int cmd) {
    static std::atomic<bool> used{false};
    STARTUPINFOW si{};
    GetStartupInfoW(&si);
    const bool given = si.dwFlags & STARTF_USESHOWWINDOW;
    if (cmd == SW_SHOWDEFAULT)
        return given ? si.wShowWindow : SW_SHOWNORMAL;
    DWORD style = 0;
    HWND owner = nullptr;
    {
        std::lock_guard g(gLock);
        style = w->style;
        owner = w->owner;
    }
    const bool mainWindow = !owner && (style & WS_CAPTION) == WS_CAPTION &&
                            w->threadId == GetCurrentProcessId() && (cmd == SW_SHOWNORMAL || cmd == SW_SHOW);
    if (given && mainWindow && !used.exchange(true))
        return si.wShowWindow;
    return cmd;
}

} // namespace

BOOL ShowWindow(HWND hwnd, int cmd) {
    auto w = find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!w->parent)
        cmd = startupShowCommand(w, cmd);
    bool was, show = cmd != SW_HIDE;
    {
        std::lock_guard g(gLock);
        was = (w->style & WS_VISIBLE) != 0;
    }
    if (show && !was) {
        // The window may refuse to appear by taking the show request out of its position change.
        WINDOWPOS pos{hwnd, nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER};
        SendMessageW(hwnd, WM_WINDOWPOSCHANGING, 0, (LPARAM)&pos);
        if (!(pos.flags & SWP_SHOWWINDOW) || !IsWindow(hwnd))
            return FALSE;
    }
    {
        std::lock_guard g(gLock);
        was = (w->style & WS_VISIBLE) != 0;
        w->style = show ? (w->style | WS_VISIBLE) : (w->style & ~WS_VISIBLE);
        w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
        if (cmd == SW_MINIMIZE || cmd == SW_SHOWMINIMIZED || cmd == SW_SHOWMINNOACTIVE)
            w->style |= WS_MINIMIZE;
        if (cmd == SW_MAXIMIZE)
            w->style |= WS_MAXIMIZE;
        if (!w->parent)
            remote::publish(*w);
    }
    if (was != show)
        SendMessageW(hwnd, WM_SHOWWINDOW, show, 0);
    notifyChanged();
    return was;
}

BOOL IsWindowVisible(HWND hwnd) {
    std::lock_guard g(gLock);
    auto w = findLocked(hwnd);
    for (; w; w = (w->style & WS_CHILD) ? findLocked(w->parent) : nullptr)
        if (!(w->style & WS_VISIBLE))
            return FALSE;
    return findLocked(hwnd) != nullptr;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    auto w = find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    bool wasDisabled;
    {
        std::lock_guard g(gLock);
        wasDisabled = (w->style & WS_DISABLED) != 0;
        w->style = enable ? (w->style & ~WS_DISABLED) : (w->style | WS_DISABLED);
    }
    if (wasDisabled == (bool)enable)
        SendMessageW(hwnd, WM_ENABLE, enable, 0);
    notifyChanged();
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
    auto w = find(hwnd);
    return w && !(w->style & WS_DISABLED);
}
BOOL IsIconic(HWND hwnd) {
    auto w = find(hwnd);
    return w && (w->style & WS_MINIMIZE);
}
BOOL IsZoomed(HWND hwnd) {
    auto w = find(hwnd);
    return w && (w->style & WS_MAXIMIZE);
}

HWND SetFocus(HWND hwnd) {
    auto q = currentQueue();
    if (hwnd) {
        auto w = find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        if (w->threadId != q->threadId)
            return nullptr;
    }
    HWND old;
    {
        std::lock_guard g(gLock);
        old = q->focus;
        if (old == hwnd)
            return old;
        q->focus = hwnd;
        auto top = findLocked(hwnd);
        while (top && (top->style & WS_CHILD))
            top = findLocked(top->parent);
        if (top)
            top->lastFocus = hwnd;
    }
    if (old && IsWindow(old))
        SendMessageW(old, WM_KILLFOCUS, (WPARAM)hwnd, 0);
    if (hwnd && IsWindow(hwnd))
        SendMessageW(hwnd, WM_SETFOCUS, (WPARAM)old, 0);
    notifyChanged(); // the controls' pictures mark the focus
    return old;
}

HWND GetFocus(void) {
    auto q = currentQueue();
    std::lock_guard g(gLock);
    return q->focus;
}

HWND GetActiveWindow(void) {
    auto q = currentQueue();
    std::lock_guard g(gLock);
    return q->active;
}

HWND SetActiveWindow(HWND hwnd) {
    auto q = currentQueue();
    std::lock_guard g(gLock);
    HWND old = q->active;
    q->active = hwnd;
    return old;
}

HWND GetForegroundWindow(void) {
    std::lock_guard g(gLock);
    return gForeground;
}

BOOL SetForegroundWindow(HWND hwnd) {
    if (!find(hwnd) && remote::isForeign(hwnd)) {
        // Raised by its own process, as a second instance raises the first.
        std::string reply;
        if (!remote::robotCall(remote::processOf(hwnd), wire::encode({"foreground", wire::handle(hwnd)}),
                               reply))
            return FALSE;
        auto r = wire::decode(reply);
        return r && !r->empty() && (*r)[0] == "1";
    }
    std::lock_guard g(gLock);
    auto w = findLocked(hwnd);
    if (!w)
        return FALSE;
    gForeground = hwnd;
    w->queue->active = hwnd;
    if (!w->parent) {
        std::erase(gTopLevel, hwnd);
        gTopLevel.insert(gTopLevel.begin(), hwnd);
    }
    display::poke();
    return TRUE;
}

BOOL BringWindowToTop(HWND hwnd) {
    return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

BOOL FlashWindowEx(PFLASHWINFO info) {
    if (!info || !find(info->hwnd))
        return FALSE;
    vkr::logLine("user", "flash window " + toUtf8(find(info->hwnd)->text));
    return FALSE;
}
BOOL FlashWindow(HWND hwnd, BOOL) {
    FLASHWINFO f{sizeof f, hwnd, FLASHW_ALL, 1, 0};
    return FlashWindowEx(&f);
}

// Scroll bars of windows (SB_HORZ, SB_VERT); SB_CTL goes to the scroll bar control.
int SetScrollInfo(HWND hwnd, int bar, LPCSCROLLINFO si, BOOL) {
    if (bar == SB_CTL) {
        if (si->fMask & SIF_RANGE)
            SendMessageW(hwnd, SBM_SETRANGE, si->nMin, si->nMax);
        if (si->fMask & SIF_POS)
            SendMessageW(hwnd, SBM_SETPOS, si->nPos, FALSE);
        return (int)SendMessageW(hwnd, SBM_GETPOS, 0, 0);
    }
    auto w = find(hwnd);
    if (!w || !si || bar < 0 || bar > 1)
        return 0;
    std::lock_guard g(gLock);
    if (si->fMask & SIF_RANGE) {
        w->scrollMin[bar] = si->nMin;
        w->scrollMax[bar] = si->nMax;
    }
    if (si->fMask & SIF_PAGE)
        w->scrollPage[bar] = si->nPage;
    if (si->fMask & SIF_POS)
        w->scrollPos[bar] =
            std::clamp(si->nPos, w->scrollMin[bar], std::max(w->scrollMin[bar], w->scrollMax[bar]));
    return w->scrollPos[bar];
}

BOOL GetScrollInfo(HWND hwnd, int bar, LPSCROLLINFO si) {
    if (!si)
        return FALSE;
    if (bar == SB_CTL) {
        si->nPos = (int)SendMessageW(hwnd, SBM_GETPOS, 0, 0);
        SendMessageW(hwnd, SBM_GETRANGE, (WPARAM)&si->nMin, (LPARAM)&si->nMax);
        si->nPage = 0;
        si->nTrackPos = si->nPos;
        return TRUE;
    }
    auto w = find(hwnd);
    if (!w || bar < 0 || bar > 1)
        return FALSE;
    std::lock_guard g(gLock);
    si->nMin = w->scrollMin[bar];
    si->nMax = w->scrollMax[bar];
    si->nPage = w->scrollPage[bar];
    si->nPos = si->nTrackPos = w->scrollPos[bar];
    return TRUE;
}

int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw) {
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
    GetScrollInfo(hwnd, bar, &si);
    int old = si.nPos;
    si.fMask = SIF_POS;
    si.nPos = pos;
    SetScrollInfo(hwnd, bar, &si, redraw);
    return old;
}

int GetScrollPos(HWND hwnd, int bar) {
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
    return GetScrollInfo(hwnd, bar, &si) ? si.nPos : 0;
}

BOOL SetScrollRange(HWND hwnd, int bar, int lo, int hi, BOOL redraw) {
    SCROLLINFO si{sizeof si, SIF_RANGE, lo, hi, 0, 0, 0};
    SetScrollInfo(hwnd, bar, &si, redraw);
    return TRUE;
}
