#include "objects.h"

#include "vkr/clock.h"
#include "vkr/win/error.h"
#include "vkr/win/kernel.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <thread>
#include <vector>

namespace vkr {

namespace kernel {

namespace {

// One thread per process watches the ends of the processes that its waiters care about (children, mutex
// owners in other processes), so that those ends wake waits at once instead of being polled for.
class Watcher {
public:
    bool watch(int pid, std::function<void()> onExit) {
        std::lock_guard guard(lock_);
        if (epoll_ < 0) {
            epoll_ = epoll_create1(EPOLL_CLOEXEC);
            if (epoll_ < 0)
                return true;
            std::thread([this] { run(); }).detach();
        }
        auto it = entries_.find(pid);
        if (it != entries_.end()) {
            if (onExit)
                it->second.onExit.push_back(std::move(onExit));
            return true;
        }
        int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0) {
            if (onExit)
                onExit();
            return false;
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = static_cast<uint64_t>(pid);
        Entry entry{fd, {}};
        if (onExit)
            entry.onExit.push_back(std::move(onExit));
        entries_.emplace(pid, std::move(entry));
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
        return true;
    }

private:
    struct Entry {
        int fd;
        std::vector<std::function<void()>> onExit;
    };

    void run() {
        for (;;) {
            epoll_event events[16];
            int n = epoll_wait(epoll_, events, 16, -1);
            for (int i = 0; i < n; ++i) {
                Entry entry{-1, {}};
                {
                    std::lock_guard guard(lock_);
                    auto it = entries_.find(static_cast<int>(events[i].data.u64));
                    if (it == entries_.end())
                        continue;
                    entry = std::move(it->second);
                    entries_.erase(it);
                    epoll_ctl(epoll_, EPOLL_CTL_DEL, entry.fd, nullptr);
                }
                close(entry.fd);
                for (auto& f : entry.onExit)
                    f();
            }
            if (n > 0)
                bumpAll();
        }
    }

    std::mutex lock_;
    int epoll_ = -1;
    std::map<int, Entry> entries_;
};

Watcher& watcher() {
    static Watcher* w = new Watcher;
    return *w;
}

} // namespace

bool watchPid(int pid, std::function<void()> onExit) {
    return watcher().watch(pid, std::move(onExit));
}

} // namespace kernel

namespace wait {

void notify() {
    kernel::bumpAll();
}

DWORD forObjects(const std::vector<std::shared_ptr<Waitable>>& objects, bool all, DWORD timeoutMs) {
    using kernel::Segment;
    using kernel::SharedObject;
    const size_t n = objects.size();
    std::vector<Segment*> segments;
    std::vector<bool> shared(n);
    for (size_t i = 0; i < n; ++i) {
        if (auto* so = dynamic_cast<SharedObject*>(objects[i].get())) {
            shared[i] = true;
            segments.push_back(&so->segment);
        }
    }
    std::sort(segments.begin(), segments.end());
    segments.erase(std::unique(segments.begin(), segments.end()), segments.end());
    Segment& home = segments.empty() ? Segment::current() : *segments.front();
    auto lockAll = [&] {
        for (Segment* s : segments)
            s->lock();
    };
    auto unlockAll = [&] {
        for (auto it = segments.rbegin(); it != segments.rend(); ++it)
            (*it)->unlock();
    };

    const uint64_t deadline = timeoutMs == INFINITE ? clock::kForever : clock::deadlineAfter(timeoutMs);
    std::vector<uint64_t> marks(n);
    std::vector<Waitable::State> states(n);
    std::vector<int> pids;
    lockAll();
    for (size_t i = 0; i < n; ++i)
        if (shared[i])
            marks[i] = objects[i]->waitMark();
    unlockAll();
    for (size_t i = 0; i < n; ++i)
        if (!shared[i])
            marks[i] = objects[i]->waitMark();

    for (;;) {
        const uint32_t seen = __atomic_load_n(&home.h->generation, __ATOMIC_SEQ_CST);
        pids.clear();
        // Objects of this process first, without the segment lock (a process check may need it), then
        // the shared ones under it; whatever is taken is taken under the lock.
        for (size_t i = 0; i < n; ++i)
            if (!shared[i])
                states[i] = objects[i]->check(false, marks[i]);
        DWORD result = WAIT_TIMEOUT;
        bool done = false;
        int localPick = -1; // the object of this process that an "any" wait takes after the unlock
        lockAll();
        for (size_t i = 0; i < n; ++i)
            if (shared[i])
                states[i] = objects[i]->check(false, marks[i]);
        if (all) {
            done =
                std::none_of(states.begin(), states.end(), [](auto s) { return s == Waitable::State::busy; });
            if (done) {
                result = WAIT_OBJECT_0;
                for (size_t i = 0; i < n; ++i)
                    if (shared[i] && objects[i]->check(true, marks[i]) == Waitable::State::abandoned &&
                        result == WAIT_OBJECT_0)
                        result = WAIT_ABANDONED_0 + static_cast<DWORD>(i);
            }
        } else {
            for (size_t i = 0; i < n && !done && localPick < 0; ++i) {
                if (states[i] == Waitable::State::busy)
                    continue;
                if (!shared[i]) {
                    localPick = static_cast<int>(i);
                    break;
                }
                auto taken = objects[i]->check(true, marks[i]);
                done = true;
                result = (taken == Waitable::State::abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) +
                         static_cast<DWORD>(i);
            }
        }
        if (!done && localPick < 0)
            for (size_t i = 0; i < n; ++i)
                if (shared[i] && states[i] == Waitable::State::busy)
                    if (int pid = objects[i]->watchPid())
                        pids.push_back(pid);
        unlockAll();
        if (all && done) {
            for (size_t i = 0; i < n; ++i)
                if (!shared[i] && objects[i]->check(true, marks[i]) == Waitable::State::abandoned &&
                    result == WAIT_OBJECT_0)
                    result = WAIT_ABANDONED_0 + static_cast<DWORD>(i);
        }
        if (localPick >= 0) {
            auto taken = objects[localPick]->check(true, marks[localPick]);
            if (taken == Waitable::State::busy)
                continue; // it changed between the look and the take
            done = true;
            result = (taken == Waitable::State::abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) +
                     static_cast<DWORD>(localPick);
        }
        if (done)
            return result;
        for (size_t i = 0; i < n; ++i)
            if (!shared[i] && states[i] == Waitable::State::busy)
                if (int pid = objects[i]->watchPid())
                    pids.push_back(pid);

        const uint64_t now = clock::nowMs();
        if (now >= deadline)
            return WAIT_TIMEOUT;
        bool ended = false;
        for (int pid : pids)
            ended = !kernel::watchPid(pid) || ended;
        if (ended)
            continue;
        uint64_t slice = deadline == clock::kForever ? UINT64_MAX : deadline - now;
        if (clock::isVirtual() && deadline != clock::kForever)
            slice = std::min<uint64_t>(slice, 2); // virtual time moves without waking futexes
        if (segments.size() > 1)
            slice = std::min<uint64_t>(slice, 10);
        kernel::futexWait(&home.h->generation, seen, slice);
    }
}

} // namespace wait
} // namespace vkr

using namespace vkr;

namespace {
// Two handles opened by name give two local objects for one kernel object.
bool sameObject(const std::shared_ptr<Waitable>& a, const std::shared_ptr<Waitable>& b) {
    if (a == b)
        return true;
    auto* sa = dynamic_cast<kernel::SharedObject*>(a.get());
    auto* sb = dynamic_cast<kernel::SharedObject*>(b.get());
    return sa && sb && &sa->segment == &sb->segment && sa->slot == sb->slot;
}
} // namespace

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<Waitable>> objects;
    objects.reserve(nCount);
    for (DWORD i = 0; i < nCount; ++i) {
        auto object = handles::get<Waitable>(lpHandles[i]);
        if (!object) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        if (bWaitAll && std::any_of(objects.begin(), objects.end(),
                                    [&](const auto& o) { return sameObject(o, object); })) {
            SetLastError(ERROR_INVALID_PARAMETER); // the same object twice in a wait for all
            return WAIT_FAILED;
        }
        objects.push_back(std::move(object));
    }
    return wait::forObjects(objects, bWaitAll != FALSE, dwMilliseconds);
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}
