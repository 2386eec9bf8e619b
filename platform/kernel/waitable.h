// Internal side of the waits: every object that WaitForSingleObject/WaitForMultipleObjects can wait on
// derives from Waitable, so that other areas (message queues, change notifications) join the same waits.
#pragma once

#include "base/handles.h"

#include <memory>
#include <vector>

namespace vkr {

class Waitable : public KernelObject {
public:
    enum class State { busy, ready, abandoned };
    // A value taken when a wait begins and handed to every check of that wait (a pulsed event uses it to
    // tell waiters that were already waiting from later ones).
    virtual uint64_t waitMark() { return 0; }
    // Whether a wait on the object is satisfied now; with take, the wait takes the object (an auto-reset
    // event resets, a semaphore counts down, a mutex becomes owned). Runs under the wait lock: it must
    // neither block nor wait, and must not call back into waits.
    virtual State check(bool take, uint64_t mark) = 0;
    // A process whose end should wake the waiter (the owner of a mutex, the process waited on), or 0.
    virtual int watchPid() { return 0; }
};

namespace wait {

// Every change that may satisfy a waiter calls this afterwards; waiters in every process look again.
void notify();

// WaitForMultipleObjects over objects already resolved from handles: WAIT_OBJECT_0 + i,
// WAIT_ABANDONED_0 + i, WAIT_TIMEOUT or WAIT_FAILED. Timeouts run on vkr::clock.
DWORD forObjects(const std::vector<std::shared_ptr<Waitable>>& objects, bool all, DWORD timeoutMs);

} // namespace wait
} // namespace vkr
