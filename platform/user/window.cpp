// Window classes, windows and their state, the per-thread queues and the message functions.
#include "internal.h"
#include "surface.h"

#include "vkr/clock.h"
#include "vkr/log.h"
#include "vkr/win/gdi.h"
#include "vkr/process.h"
#include "vkr/unicode.h"
#include "vkr/win/error.h"
#include "vkr/win/kernel.h"
#include "vkr/win/process.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <unordered_map>

namespace vkr::user {
namespace {

std::mutex gLock;
std::condition_variable gChanged;
std::unordered_map<HWND, std::shared_ptr<Window>> gWindows;
std::vector<HWND> gTopLevel; // z-order of top-level windows, top first
std::vector<std::shared_ptr<Class>> gClasses;
std::map<DWORD, std::weak_ptr<Queue>> gQueues;
std::vector<std::u16string> gRegisteredMessages;
std::atomic<uint32_t> gCounter{0};
ATOM gNextAtom = 0xC000;
HWND gForeground = nullptr;
bool gGuiMarked = false;

struct Hook {
    HHOOK handle;
    int kind;
    HOOKPROC proc;
    DWORD thread;
};
std::vector<Hook> gHooks;
uintptr_t gNextHook = 0x100;

void markGuiOnce() {
    if (!gGuiMarked) {
        gGuiMarked = true;
        vkr::process::markGui();
    }
}

// A thread's queue goes with the thread: its windows vanish and sends waiting on it fail.
struct QueueHolder {
    std::shared_ptr<Queue> queue;
    ~QueueHolder() {
        if (!queue)
            return;
        std::vector<HWND> gone;
        {
            std::lock_guard g(gLock);
            queue->alive = false;
            for (auto& s : queue->sends) {
                s->failed = s->done = true;
                if (s->wake)
                    s->wake->notify_all();
            }
            queue->sends.clear();
            for (auto& [h, w] : gWindows)
                if (w->queue == queue)
                    gone.push_back(h);
            for (HWND h : gone) {
                auto w = gWindows[h];
                gWindows.erase(h);
                std::erase(gTopLevel, h);
                if (auto p = gWindows.find(w->parent); p != gWindows.end())
                    std::erase(p->second->children, h);
                if (!w->parent)
                    remote::unpublish(h);
            }
            gQueues.erase(queue->threadId);
        }
        gChanged.notify_all();
    }
};
thread_local QueueHolder tQueue;

std::shared_ptr<Class> findClassLocked(LPCWSTR name) {
    if (!name)
        return nullptr;
    for (auto& c : gClasses) {
        if (IS_INTRESOURCE(name) ? c->atom == (ATOM)(ULONG_PTR)name : equalsNoCase(c->name, name))
            return c;
    }
    return nullptr;
}

bool matchesFilter(const MSG& m, HWND hwnd, UINT lo, UINT hi) {
    if (lo || hi)
        if (m.message < lo || m.message > hi)
            return false;
    if (hwnd == (HWND)(LONG_PTR)-1)
        return m.hwnd == nullptr;
    if (!hwnd || m.hwnd == hwnd)
        return true;
    // Children of the filter window count as it.
    for (auto w = findLocked(m.hwnd); w; w = findLocked(w->parent))
        if (w->parent == hwnd)
            return true;
    return false;
}

void serve(const std::shared_ptr<SendItem>& item) {
    auto q = currentQueue();
    q->inSend++;
    LRESULT r = callProc(item->hwnd, item->msg, item->wParam, item->lParam);
    q->inSend--;
    std::lock_guard g(gLock);
    item->result = r;
    item->done = true;
    if (item->wake)
        item->wake->notify_all();
}

uint64_t nextTimerDue(const Queue& q) {
    uint64_t due = clock::kForever;
    for (auto& t : q.timers)
        due = std::min(due, t.due);
    return due;
}

void signalIdle(Queue& q) {
    if (!q.idleSignalled) {
        q.idleSignalled = true;
        vkr::process::signalInputIdle();
    }
}

// The windows of the queue's thread that a filter lets through, for their WM_PAINT.
std::vector<HWND> paintCandidatesLocked(const Queue& q, HWND filter) {
    auto within = [&](const std::shared_ptr<Window>& w) {
        for (auto p = w; p; p = (p->style & WS_CHILD) ? findLocked(p->parent) : nullptr)
            if (p->handle == filter)
                return true;
        return false;
    };
    std::vector<HWND> out;
    for (auto& [h, w] : gWindows)
        if (w->queue.get() == &q && !w->destroying && (w->style & WS_VISIBLE) && (!filter || within(w)))
            out.push_back(h);
    return out;
}

// The heart of GetMessageW/PeekMessageW: serves sends, then posted messages, quit, then timers.
bool fetch(MSG* out, HWND hwnd, UINT lo, UINT hi, UINT flags, bool wait) {
    auto q = currentQueue();
    std::unique_lock lk(gLock);
    for (;;) {
        if (!q->sends.empty()) {
            auto item = q->sends.front();
            q->sends.pop_front();
            lk.unlock();
            serve(item);
            lk.lock();
            continue;
        }
        for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
            if (matchesFilter(*it, hwnd, lo, hi)) {
                *out = *it;
                if (flags & PM_REMOVE) {
                    q->posted.erase(it);
                    inputTaken(*q, *out);
                }
                q->lastMessageTime = out->time;
                return true;
            }
        }
        if (q->quit && (!(lo || hi) || (WM_QUIT >= lo && WM_QUIT <= hi))) {
            *out = MSG{nullptr, WM_QUIT, (WPARAM)q->quitCode, 0, (DWORD)clock::nowMs(), {}};
            if (flags & PM_REMOVE)
                q->quit = false;
            return true;
        }
        uint64_t now = clock::nowMs();
        for (auto& t : q->timers) {
            MSG m{t.hwnd, WM_TIMER, t.id, (LPARAM)t.proc, (DWORD)now, {}};
            if (t.due <= now && matchesFilter(m, hwnd, lo, hi)) {
                if (flags & PM_REMOVE)
                    t.due = now + std::max<UINT>(t.elapse, 1);
                *out = m;
                return true;
            }
        }
        // An invalid window of this thread paints once nothing else is waiting.
        if (!(lo || hi) || (WM_PAINT >= lo && WM_PAINT <= hi))
            if (HWND p = nextToPaint(paintCandidatesLocked(*q, hwnd))) {
                *out = MSG{p, WM_PAINT, 0, 0, (DWORD)clock::nowMs(), {}};
                return true;
            }
        signalIdle(*q);
        inputIdle(*q);
        if (!wait)
            return false;
        clock::waitUntil(lk, q->cv, nextTimerDue(*q), [&] {
            if (!q->sends.empty() || q->quit)
                return true;
            if ((!(lo || hi) || (WM_PAINT >= lo && WM_PAINT <= hi)) &&
                nextToPaint(paintCandidatesLocked(*q, hwnd)))
                return true;
            for (auto& m : q->posted)
                if (matchesFilter(m, hwnd, lo, hi))
                    return true;
            return false;
        });
    }
}

void postLocked(Queue& q, const MSG& m) {
    q.posted.push_back(m);
    q.cv.notify_all();
}

bool hasHooks(int kind);

LRESULT callHooks(int kind, int code, WPARAM wp, LPARAM lp) {
    std::vector<HOOKPROC> procs;
    {
        std::lock_guard g(gLock);
        DWORD me = currentThread();
        for (auto& h : gHooks)
            if (h.kind == kind && (h.thread == 0 || h.thread == me))
                procs.push_back(h.proc);
    }
    LRESULT r = 0;
    for (auto p : procs)
        r = p(code, wp, lp);
    return r;
}

} // namespace

LRESULT callMessageFilter(MSG* m, int code) {
    if (!hasHooks(WH_MSGFILTER))
        return 0;
    return callHooks(WH_MSGFILTER, code, 0, (LPARAM)m);
}

namespace {

bool hasHooks(int kind) {
    std::lock_guard g(gLock);
    for (auto& h : gHooks)
        if (h.kind == kind)
            return true;
    return false;
}

POINT originOnScreen(const std::shared_ptr<Window>& w) {
    POINT p{0, 0};
    for (auto cur = w; cur; cur = findLocked(cur->parent)) {
        p.x += cur->rect.left;
        p.y += cur->rect.top;
        if (!(cur->style & WS_CHILD))
            break;
    }
    return p;
}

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
}

std::shared_ptr<Window> findLocked(HWND hwnd) {
    auto it = gWindows.find(hwnd);
    return it == gWindows.end() ? nullptr : it->second;
}
std::shared_ptr<Window> find(HWND hwnd) {
    std::lock_guard g(gLock);
    return findLocked(hwnd);
}

DWORD currentThread() {
    return GetCurrentThreadId();
}

std::shared_ptr<Queue> currentQueue() {
    if (!tQueue.queue) {
        auto q = std::make_shared<Queue>();
        q->threadId = currentThread();
        std::lock_guard g(gLock);
        tQueue.queue = q;
        gQueues[q->threadId] = q;
        markGuiOnce();
    }
    return tQueue.queue;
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

Waitable::State Queue::check(bool, uint64_t) {
    // Runs under the wait lock; the queue's own fields are read without its lock, which only decides
    // whether the waiter looks again.
    if ((wakeMask & QS_SENDMESSAGE) && !sends.empty())
        return State::ready;
    if ((wakeMask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) && (!posted.empty() || quit))
        return State::ready;
    if (wakeMask & QS_TIMER) {
        uint64_t now = clock::nowMs();
        for (auto& t : timers)
            if (t.due <= now)
                return State::ready;
    }
    return State::busy;
}

LRESULT callProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    WNDPROC proc = nullptr;
    {
        std::lock_guard g(gLock);
        auto w = findLocked(hwnd);
        if (!w)
            return 0;
        proc = w->proc;
    }
    if (hasHooks(WH_CALLWNDPROC)) {
        CWPSTRUCT cwp{lp, wp, msg, hwnd};
        callHooks(WH_CALLWNDPROC, HC_ACTION, 1, (LPARAM)&cwp);
    }
    return proc ? proc(hwnd, msg, wp, lp) : DefWindowProcW(hwnd, msg, wp, lp);
}

bool waitServing(const std::function<bool()>& pred, uint64_t deadline) {
    auto q = currentQueue();
    std::unique_lock lk(gLock);
    for (;;) {
        if (pred())
            return true;
        if (!q->sends.empty()) {
            auto item = q->sends.front();
            q->sends.pop_front();
            lk.unlock();
            serve(item);
            lk.lock();
            continue;
        }
        if (clock::nowMs() >= deadline)
            return false;
        clock::waitUntil(lk, q->cv, deadline, [&] { return pred() || !q->sends.empty(); });
    }
}

bool sendLocal(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT* result, DWORD timeoutMs) {
    std::shared_ptr<Queue> target;
    {
        std::lock_guard g(gLock);
        auto w = findLocked(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        target = w->queue;
    }
    if (target == tQueue.queue || target->threadId == currentThread()) {
        *result = callProc(hwnd, msg, wp, lp);
        return true;
    }
    auto me = currentQueue();
    auto item = std::make_shared<SendItem>();
    item->hwnd = hwnd;
    item->msg = msg;
    item->wParam = wp;
    item->lParam = lp;
    item->wake = &me->cv;
    {
        std::lock_guard g(gLock);
        if (!target->alive) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        target->sends.push_back(item);
        target->cv.notify_all();
    }
    wait::notify();
    uint64_t deadline = timeoutMs == INFINITE ? clock::kForever : clock::deadlineAfter(timeoutMs);
    if (!waitServing([&] { return item->done; }, deadline)) {
        std::lock_guard g(gLock);
        item->wake = nullptr;
        std::erase(target->sends, item);
        SetLastError(ERROR_TIMEOUT);
        return false;
    }
    if (item->failed) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    *result = item->result;
    return true;
}

void notifyParent(HWND control, UINT code) {
    HWND parent = nullptr;
    LONG_PTR id = 0;
    {
        std::lock_guard g(gLock);
        auto w = findLocked(control);
        if (!w)
            return;
        parent = w->parent ? w->parent : w->owner;
        id = w->id;
    }
    if (parent)
        SendMessageW(parent, WM_COMMAND, MAKEWPARAM(id, code), (LPARAM)control);
}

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
    if (!wc || !wc->lpszClassName || !wc->lpfnWndProc || wc->cbWndExtra < 0 || wc->cbClsExtra < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard g(gLock);
    markGuiOnce();
    if (!IS_INTRESOURCE(wc->lpszClassName)) {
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
    c->extra.assign(wc->cbClsExtra, 0);
    c->atom = gNextAtom++;
    c->system = system;
    // A program's class of the same name as a system class takes its place for later windows.
    gClasses.insert(gClasses.begin(), c);
    return c->atom;
}

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
    registerSystemClasses();
    return registerClass(wc, false);
}

ATOM RegisterClassW(const WNDCLASSW* wc) {
    if (!wc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WNDCLASSEXW ex{sizeof(ex),        wc->style,        wc->lpfnWndProc,   wc->cbClsExtra,
                   wc->cbWndExtra,    wc->hInstance,    wc->hIcon,         wc->hCursor,
                   wc->hbrBackground, wc->lpszMenuName, wc->lpszClassName, nullptr};
    return RegisterClassExW(&ex);
}

BOOL UnregisterClassW(LPCWSTR name, HINSTANCE) {
    std::lock_guard g(gLock);
    auto c = findClassLocked(name);
    if (!c || c->system) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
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
    if (index >= 0 && (size_t)index + sizeof(LONG_PTR) <= c.extra.size()) {
        ULONG_PTR v;
        std::memcpy(&v, c.extra.data() + index, sizeof v);
        return v;
    }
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
        std::memcpy(&old, c.extra.data() + index, sizeof old);
        std::memcpy(c.extra.data() + index, &value, sizeof value);
        return old;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

// Windows.

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int cx,
                     int cy, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    registerSystemClasses();
    auto q = currentQueue();
    auto w = std::make_shared<Window>();
    {
        std::lock_guard g(gLock);
        w->cls = findClassLocked(className);
        if (!w->cls) {
            SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
            return nullptr;
        }
        if (parent == HWND_MESSAGE)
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
    {
        std::lock_guard g(gLock);
        if (w->destroying)
            return TRUE;
        w->destroying = true;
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
    notifyChanged();
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    if (find(hwnd))
        return TRUE;
    return remote::isForeign(hwnd) && remote::processOf(hwnd) != 0;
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
    return proc ? proc(hwnd, msg, wp, lp) : 0;
}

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
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_SYSCOMMAND:
        if ((wp & 0xFFF0) == SC_CLOSE)
            SendMessageW(hwnd, WM_CLOSE, 0, 0);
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

// The starter's show command (STARTF_USESHOWWINDOW) replaces the first top-level ShowWindow of the
// process, so that a program started hidden stays hidden; SW_SHOWDEFAULT always asks for it.
int startupShowCommand(int cmd) {
    static std::atomic<bool> used{false};
    STARTUPINFOW si{};
    GetStartupInfoW(&si);
    const bool given = si.dwFlags & STARTF_USESHOWWINDOW;
    if (cmd == SW_SHOWDEFAULT)
        return given ? si.wShowWindow : SW_SHOWNORMAL;
    if (given && !used.exchange(true))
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
        cmd = startupShowCommand(cmd);
    bool was, show = cmd != SW_HIDE;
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
    }
    if (old && IsWindow(old))
        SendMessageW(old, WM_KILLFOCUS, (WPARAM)hwnd, 0);
    if (hwnd && IsWindow(hwnd))
        SendMessageW(hwnd, WM_SETFOCUS, (WPARAM)old, 0);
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
            OffsetRect(&r, x - r.left, y - r.top);
        }
        if (!(flags & SWP_NOSIZE)) {
            sized = (r.right - r.left) != cx || (r.bottom - r.top) != cy;
            r.right = r.left + std::max(cx, 0);
            r.bottom = r.top + std::max(cy, 0);
        }
        w->rect = r;
        if (!(flags & SWP_NOZORDER) && after != HWND_TOPMOST && after != HWND_NOTOPMOST) {
            auto p = findLocked(w->parent);
            auto& list = p && (w->style & WS_CHILD) ? p->children : gTopLevel;
            std::erase(list, hwnd);
            if (after == HWND_TOP)
                list.insert(list.begin(), hwnd);
            else if (after == HWND_BOTTOM)
                list.push_back(hwnd);
            else {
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
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL) {
    return SetWindowPos(hwnd, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL GetWindowRect(HWND hwnd, LPRECT r) {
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
    std::lock_guard g(gLock);
    auto w = findLocked(hwnd);
    if (!w || !r) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *r = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    return TRUE;
}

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
BOOL UpdateWindow(HWND hwnd) {
    if (!find(hwnd))
        return FALSE;
    if (isInvalid(hwnd)) {
        SendMessageW(hwnd, WM_PAINT, 0, 0);
        validate(hwnd);
    }
    return TRUE;
}
HDC GetDC(HWND hwnd) {
    if (!hwnd || !find(hwnd))
        return CreateCompatibleDC(nullptr);
    RECT c{};
    GetClientRect(hwnd, &c);
    return surfaceDC(hwnd, c);
}
int ReleaseDC(HWND, HDC dc) {
    return releaseSurfaceDC(dc) ? 1 : DeleteDC(dc);
}
HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
    if (!ps)
        return nullptr;
    *ps = PAINTSTRUCT{};
    ps->hdc = GetDC(hwnd);
    bool erase = false;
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
    if (after || (cls && IS_INTRESOURCE(cls)))
        return nullptr;
    return remote::find(cls ? cls : u"", !cls, title ? title : u"", !title);
}

HWND FindWindowW(LPCWSTR cls, LPCWSTR title) {
    return FindWindowExW(nullptr, nullptr, cls, title);
}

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

// Messages.

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT lo, UINT hi) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (hwnd && hwnd != (HWND)(LONG_PTR)-1 && !find(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    fetch(msg, hwnd, lo, hi, PM_REMOVE, true);
    if (hasHooks(WH_GETMESSAGE))
        callHooks(WH_GETMESSAGE, HC_ACTION, PM_REMOVE, (LPARAM)msg);
    return msg->message != WM_QUIT;
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT lo, UINT hi, UINT flags) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!fetch(msg, hwnd, lo, hi, flags, false))
        return FALSE;
    if (hasHooks(WH_GETMESSAGE))
        callHooks(WH_GETMESSAGE, HC_ACTION, flags & PM_REMOVE, (LPARAM)msg);
    return TRUE;
}

BOOL TranslateMessage(const MSG* m) {
    if (!m || m->message != WM_KEYDOWN)
        return FALSE;
    WPARAM vk = m->wParam;
    WCHAR ch = 0;
    if (vk == VK_RETURN || vk == VK_BACK || vk == VK_TAB || vk == VK_ESCAPE || vk == VK_SPACE)
        ch = (WCHAR)vk;
    else if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z'))
        ch = (WCHAR)((vk >= 'A' && !(GetKeyState(VK_SHIFT) & 0x8000)) ? vk + 32 : vk);
    if (!ch)
        return FALSE;
    PostMessageW(m->hwnd, WM_CHAR, ch, m->lParam);
    return TRUE;
}

LRESULT DispatchMessageW(const MSG* m) {
    if (!m)
        return 0;
    if (m->message == WM_TIMER && m->lParam) {
        ((TIMERPROC)m->lParam)(m->hwnd, WM_TIMER, m->wParam, (DWORD)clock::nowMs());
        return 0;
    }
    if (!m->hwnd)
        return 0;
    auto w = find(m->hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (w->threadId != currentThread()) {
        SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
        return 0;
    }
    LRESULT r = callProc(m->hwnd, m->message, m->wParam, m->lParam);
    if (m->message == WM_PAINT)
        validate(m->hwnd); // a window that did not paint is valid all the same, or it would paint forever
    return r;
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (!hwnd) {
        PostThreadMessageW(currentThread(), msg, wp, lp);
        return TRUE;
    }
    if (hwnd == HWND_BROADCAST) {
        std::vector<HWND> list;
        EnumWindows(
            [](HWND h, LPARAM l) -> BOOL {
                ((std::vector<HWND>*)l)->push_back(h);
                return TRUE;
            },
            (LPARAM)&list);
        for (HWND h : list)
            PostMessageW(h, msg, wp, lp);
        return TRUE;
    }
    {
        std::lock_guard g(gLock);
        if (auto w = findLocked(hwnd)) {
            if (!w->queue->alive) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return FALSE;
            }
            postLocked(*w->queue, MSG{hwnd, msg, wp, lp, (DWORD)clock::nowMs(), {}});
            goto posted;
        }
    }
    if (remote::isForeign(hwnd))
        return remote::post(hwnd, msg, wp, lp);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
posted:
    wait::notify();
    return TRUE;
}

BOOL PostThreadMessageW(DWORD thread, UINT msg, WPARAM wp, LPARAM lp) {
    {
        std::lock_guard g(gLock);
        auto it = gQueues.find(thread);
        auto q = it == gQueues.end() ? nullptr : it->second.lock();
        if (!q || !q->alive) {
            SetLastError(ERROR_INVALID_THREAD_ID);
            return FALSE;
        }
        postLocked(*q, MSG{nullptr, msg, wp, lp, (DWORD)clock::nowMs(), {}});
    }
    wait::notify();
    return TRUE;
}

void PostQuitMessage(int code) {
    auto q = currentQueue();
    {
        std::lock_guard g(gLock);
        q->quit = true;
        q->quitCode = code;
        q->cv.notify_all();
    }
    wait::notify();
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    LRESULT r = 0;
    if (hwnd == HWND_BROADCAST) {
        std::vector<HWND> list;
        {
            std::lock_guard g(gLock);
            list = gTopLevel;
        }
        for (HWND h : list)
            sendLocal(h, msg, wp, lp, &r, INFINITE);
        return 0;
    }
    if (find(hwnd)) {
        sendLocal(hwnd, msg, wp, lp, &r, INFINITE);
        return r;
    }
    if (remote::isForeign(hwnd)) {
        remote::send(hwnd, msg, wp, lp, &r, INFINITE);
        return r;
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
}

LRESULT SendMessageTimeoutW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT, UINT timeout, PDWORD_PTR out) {
    LRESULT r = 0;
    bool ok;
    if (find(hwnd))
        ok = sendLocal(hwnd, msg, wp, lp, &r, timeout);
    else if (remote::isForeign(hwnd))
        ok = remote::send(hwnd, msg, wp, lp, &r, timeout);
    else {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        ok = false;
    }
    if (ok && out)
        *out = (DWORD_PTR)r;
    return ok;
}

BOOL SendNotifyMessageW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto w = find(hwnd);
    if (w && w->threadId == currentThread()) {
        callProc(hwnd, msg, wp, lp);
        return TRUE;
    }
    if (w) {
        auto item = std::make_shared<SendItem>();
        item->hwnd = hwnd;
        item->msg = msg;
        item->wParam = wp;
        item->lParam = lp;
        item->notifyOnly = true;
        {
            std::lock_guard g(gLock);
            w->queue->sends.push_back(item);
            w->queue->cv.notify_all();
        }
        wait::notify();
        return TRUE;
    }
    return PostMessageW(hwnd, msg, wp, lp);
}

BOOL InSendMessage(void) {
    return currentQueue()->inSend > 0;
}
BOOL ReplyMessage(LRESULT) {
    return FALSE;
}

UINT RegisterWindowMessageW(LPCWSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    UINT id = remote::registerMessage(name);
    if (!id)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return id;
}

DWORD GetQueueStatus(UINT flags) {
    auto q = currentQueue();
    std::lock_guard g(gLock);
    DWORD s = 0;
    if (!q->posted.empty() || q->quit)
        s |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    if (!q->sends.empty())
        s |= QS_SENDMESSAGE;
    uint64_t now = clock::nowMs();
    for (auto& t : q->timers)
        if (t.due <= now)
            s |= QS_TIMER;
    s &= flags;
    return MAKELONG(s, s);
}

BOOL WaitMessage(void) {
    auto q = currentQueue();
    std::unique_lock lk(gLock);
    signalIdle(*q);
    clock::waitUntil(lk, q->cv, nextTimerDue(*q),
                     [&] { return !q->sends.empty() || !q->posted.empty() || q->quit; });
    return TRUE;
}

DWORD GetMessageTime(void) {
    auto q = currentQueue();
    std::lock_guard g(gLock);
    return q->lastMessageTime;
}

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD timeout, DWORD mask,
                                  DWORD flags) {
    auto q = currentQueue();
    std::vector<std::shared_ptr<Waitable>> objects;
    for (DWORD i = 0; i < count; ++i) {
        auto o = handles::get<Waitable>(handles[i]);
        if (!o) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        objects.push_back(o);
    }
    {
        std::lock_guard g(gLock);
        q->wakeMask = mask;
        signalIdle(*q);
    }
    objects.push_back(q);
    uint64_t deadline = timeout == INFINITE ? clock::kForever : clock::deadlineAfter(timeout);
    for (;;) {
        uint64_t due;
        {
            std::lock_guard g(gLock);
            due = (mask & QS_TIMER) ? nextTimerDue(*q) : clock::kForever;
        }
        uint64_t until = std::min(deadline, due), now = clock::nowMs();
        DWORD slice = until == clock::kForever
                          ? INFINITE
                          : (DWORD)std::min<uint64_t>(until > now ? until - now : 0, 0xFFFFFFFE);
        DWORD r = wait::forObjects(objects, (flags & MWMO_WAITALL) != 0, slice);
        if (r == WAIT_OBJECT_0 + count && (flags & MWMO_WAITALL)) // all handles and the queue
            return WAIT_OBJECT_0;
        if (r != WAIT_TIMEOUT)
            return r;
        if (clock::nowMs() >= deadline)
            return WAIT_TIMEOUT;
        std::lock_guard g(gLock);
        if (q->check(false, 0) == Waitable::State::ready)
            return WAIT_OBJECT_0 + count;
    }
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL all, DWORD timeout, DWORD mask) {
    return MsgWaitForMultipleObjectsEx(count, handles, timeout, mask, all ? MWMO_WAITALL : 0);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    std::shared_ptr<Queue> q;
    if (hwnd) {
        auto w = find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (w->threadId != currentThread()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
        q = w->queue;
    } else
        q = currentQueue();
    elapse = std::clamp<UINT>(elapse, 10, 0x7FFFFFFF);
    std::lock_guard g(gLock);
    if (!hwnd) {
        // Timers without a window get ids of their own.
        static UINT_PTR next = 0x7000;
        bool found = false;
        for (auto& t : q->timers)
            found |= t.hwnd == nullptr && t.id == id && id != 0;
        if (!found)
            id = ++next;
    }
    for (auto& t : q->timers)
        if (t.hwnd == hwnd && t.id == id) {
            t.elapse = elapse;
            t.proc = proc;
            t.due = clock::nowMs() + elapse;
            q->cv.notify_all();
            return hwnd ? 1 : id;
        }
    q->timers.push_back(Timer{hwnd, id, elapse, proc, clock::nowMs() + elapse});
    q->cv.notify_all();
    return hwnd ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    auto q = currentQueue();
    if (hwnd) {
        auto w = find(hwnd);
        if (!w)
            return FALSE;
        q = w->queue;
    }
    std::lock_guard g(gLock);
    auto n = std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    std::erase_if(q->posted,
                  [&](const MSG& m) { return m.message == WM_TIMER && m.hwnd == hwnd && m.wParam == id; });
    return n > 0;
}

HHOOK SetWindowsHookExW(int kind, HOOKPROC proc, HINSTANCE, DWORD thread) {
    if (!proc || (kind != WH_GETMESSAGE && kind != WH_CALLWNDPROC && kind != WH_MSGFILTER)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard g(gLock);
    HHOOK h = (HHOOK)(gNextHook += 4);
    gHooks.push_back(Hook{h, kind, proc, thread});
    return h;
}

BOOL UnhookWindowsHookEx(HHOOK h) {
    std::lock_guard g(gLock);
    return std::erase_if(gHooks, [&](const Hook& k) { return k.handle == h; }) > 0;
}

LRESULT CallNextHookEx(HHOOK, int, WPARAM, LPARAM) {
    return 0;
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

HCURSOR LoadCursorW(HINSTANCE, LPCWSTR name) {
    return (HCURSOR)(uintptr_t)(IS_INTRESOURCE(name) ? (uintptr_t)name : 32512);
}
