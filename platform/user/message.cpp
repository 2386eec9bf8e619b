// The per-thread message queues: posting, sending within and across threads, fetching, timers and hooks.
#include "input_state.h"
#include "internal.h"
#include "surface.h"
#include "window_state.h"

#include "vkr/clock.h"
#include "vkr/win/gdi.h"
#include "kernel/process.h"
#include "vkr/win/error.h"
#include "vkr/win/kernel.h"
#include "vkr/win/process.h"

#include <algorithm>
#include <map>

namespace vkr::user {
namespace {

// Outlives the static destructors, as the window state does.
std::map<DWORD, std::weak_ptr<Queue>>& gQueues = *new std::map<DWORD, std::weak_ptr<Queue>>;
bool gGuiMarked = false;

struct Hook {
    HHOOK handle;
    int kind;
    HOOKPROC proc;
    DWORD thread;
};
std::vector<Hook>& gHooks = *new std::vector<Hook>;
uintptr_t gNextHook = 0x100;

} // namespace

thread_local QueueHolder tQueue;

QueueHolder::~QueueHolder() {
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
    notifyChanged();
}

void markGuiOnce() {
    if (!gGuiMarked) {
        gGuiMarked = true;
        vkr::process::markGui();
    }
}

namespace {

bool hasHooks(int kind) {
    std::lock_guard g(gLock);
    for (auto& h : gHooks)
        if (h.kind == kind)
            return true;
    return false;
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
    if (isAnsiProc(proc))
        return callAnsiProc(proc, hwnd, msg, wp, lp);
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

} // namespace vkr::user

using namespace vkr;
using namespace vkr::user;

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
    if (!m || (m->message != WM_KEYDOWN && m->message != WM_SYSKEYDOWN))
        return FALSE;
    WPARAM vk = m->wParam;
    // A display's press brings the characters its keyboard layout makes.
    if (const UINT scan = (UINT)((m->lParam >> 16) & 0xFF)) {
        std::u16string text;
        bool found = false;
        {
            std::lock_guard g(input().lock);
            auto& p = input().pendingChars;
            if (p.set && p.hwnd == m->hwnd && p.vk == vk && p.scan == scan) {
                text = p.text;
                found = true;
                p.set = false;
            }
        }
        if (found) {
            // With Alt held the characters are system characters: the dialog's mnemonics.
            for (char16_t ch : text)
                PostMessageW(m->hwnd, m->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR, ch, m->lParam);
            return !text.empty();
        }
    }
    if (m->message != WM_KEYDOWN)
        return FALSE;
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

