// The process's clock. Tick counts, sleeps, wait timeouts, timers and the wall clock all read it, so that
// a test can switch it to virtual time: time then stands still until the test advances it, and every
// sleeper and waiter whose deadline has passed wakes at once, without real waiting.
#pragma once
#ifndef VKR_INCLUDE_VKR_CLOCK_H
#define VKR_INCLUDE_VKR_CLOCK_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace vkr::clock {

// A deadline that never comes.
inline constexpr uint64_t kForever = UINT64_MAX;

// Monotonic milliseconds (the tick count). Never goes back, also when virtual time is switched off.
uint64_t nowMs();
// The same clock in microseconds, for the performance counter.
uint64_t nowUs();
// nowMs() + ms, saturating at kForever.
uint64_t deadlineAfter(uint64_t ms);
// Sleeps for ms on this clock; 0 yields the processor.
void sleepMs(uint64_t ms);

bool isVirtual();
// Switching on freezes the clock at the current tick and wall time; switching off resumes real time
// from where the virtual clock stood. Either way every waiter wakes to look again.
void setVirtual(bool on);
// Moves virtual time forward (ignored in real time) and wakes every sleeper and waiter.
void advance(uint64_t ms);

// Wall clock in milliseconds since 1970-01-01 UTC. In virtual time it moves with advance().
int64_t wallMs();
// Sets the virtual wall clock (only in virtual time; ignored otherwise).
void setWallMs(int64_t unixMs);

// Waits on cv (with lock held, as for std::condition_variable) until pred() holds or the clock passes
// deadlineMs (kForever waits without end). Returns pred()'s final value. Whoever makes pred() true
// notifies cv as usual; the clock itself wakes the wait when time passes the deadline.
bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint64_t deadlineMs,
               const std::function<bool()>& pred);

} // namespace vkr::clock
#endif // VKR_INCLUDE_VKR_CLOCK_H
