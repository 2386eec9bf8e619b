#include "vkr/clock.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace vkr::clock {

namespace {

using std::chrono::milliseconds;

// Real waits are cut into slices of this length so that a switch of mode or an advance() that could not
// take the waiter's own mutex is seen soon even if its notification came at the wrong moment.
constexpr milliseconds kSlice{20};

struct Waiter {
    std::mutex* mutex;
    std::condition_variable* cv;
};

struct State {
    std::mutex lock;
    std::condition_variable sleepers;
    bool virtualOn = false;
    uint64_t virtualNow = 0;
    int64_t realOffset = 0; // added to the host's monotonic clock, so ticks never go back
    int64_t wallBase = 0;   // virtual wall clock at tick wallTick
    uint64_t wallTick = 0;
    std::vector<Waiter> waiters;
};

// Never destroyed: threads that serve other processes still wait on the clock while exit runs the
// static destructors.
State& state() {
    static State* s = new State;
    return *s;
}

uint64_t steadyMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

int64_t realWallMs() {
    return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

uint64_t nowLocked(const State& s) {
    return s.virtualOn ? s.virtualNow
                       : static_cast<uint64_t>(static_cast<int64_t>(steadyMs()) + s.realOffset);
}

// Called with s.lock held. A waiter's mutex is only tried: its owner may be the caller itself or a thread
// waiting for s.lock; the waiter's slice covers a notification that could not be made under its mutex.
void wakeAll(State& s) {
    for (const Waiter& w : s.waiters) {
        if (w.mutex->try_lock()) {
            w.cv->notify_all();
            w.mutex->unlock();
        } else {
            w.cv->notify_all();
        }
    }
    s.sleepers.notify_all();
}

class Registration {
public:
    Registration(std::mutex* m, std::condition_variable* cv) : cv_(cv) {
        State& s = state();
        std::lock_guard<std::mutex> g(s.lock);
        s.waiters.push_back({m, cv});
    }
    ~Registration() {
        State& s = state();
        std::lock_guard<std::mutex> g(s.lock);
        auto it =
            std::find_if(s.waiters.begin(), s.waiters.end(), [&](const Waiter& w) { return w.cv == cv_; });
        if (it != s.waiters.end())
            s.waiters.erase(it);
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

private:
    std::condition_variable* cv_;
};

} // namespace

uint64_t nowUs() {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.virtualOn)
        return s.virtualNow * 1000;
    uint64_t us = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                            std::chrono::steady_clock::now().time_since_epoch())
                                            .count());
    return static_cast<uint64_t>(static_cast<int64_t>(us) + s.realOffset * 1000);
}

uint64_t nowMs() {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    return nowLocked(s);
}

uint64_t deadlineAfter(uint64_t ms) {
    uint64_t now = nowMs();
    return ms >= kForever - now ? kForever : now + ms;
}

void sleepMs(uint64_t ms) {
    if (ms == 0) {
        std::this_thread::yield();
        return;
    }
    State& s = state();
    std::unique_lock<std::mutex> lk(s.lock);
    uint64_t now = nowLocked(s);
    uint64_t target = ms >= kForever - now ? kForever : now + ms;
    for (;;) {
        now = nowLocked(s);
        if (now >= target)
            return;
        if (s.virtualOn) {
            s.sleepers.wait(lk);
        } else {
            uint64_t left = target - now;
            s.sleepers.wait_for(lk, milliseconds(std::min<uint64_t>(left, 3600 * 1000)));
        }
    }
}

bool isVirtual() {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    return s.virtualOn;
}

void setVirtual(bool on) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (on == s.virtualOn)
        return;
    if (on) {
        s.virtualNow = nowLocked(s);
        s.wallBase = realWallMs();
        s.wallTick = s.virtualNow;
        s.virtualOn = true;
    } else {
        int64_t needed = static_cast<int64_t>(s.virtualNow) - static_cast<int64_t>(steadyMs());
        s.realOffset = std::max(s.realOffset, needed);
        s.virtualOn = false;
    }
    wakeAll(s);
}

void advance(uint64_t ms) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.virtualOn)
        return;
    s.virtualNow = ms >= kForever - 1 - s.virtualNow ? kForever - 1 : s.virtualNow + ms;
    wakeAll(s);
}

int64_t wallMs() {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.virtualOn)
        return realWallMs();
    return s.wallBase + static_cast<int64_t>(s.virtualNow - s.wallTick);
}

void setWallMs(int64_t unixMs) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.virtualOn)
        return;
    s.wallBase = unixMs;
    s.wallTick = s.virtualNow;
}

bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint64_t deadlineMs,
               const std::function<bool()>& pred) {
    Registration reg(lock.mutex(), &cv);
    for (;;) {
        if (pred())
            return true;
        uint64_t now = nowMs();
        if (now >= deadlineMs)
            return false;
        milliseconds slice = kSlice;
        if (!isVirtual() && deadlineMs - now < static_cast<uint64_t>(kSlice.count()))
            slice = milliseconds(deadlineMs - now);
        cv.wait_for(lock, slice);
    }
}

} // namespace vkr::clock
