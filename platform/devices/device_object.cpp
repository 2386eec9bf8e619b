/*
 * Runs device transfers, inline or on a detached thread, and lets them be cancelled or bounded by
 * the platform clock. DeviceObject::transfer hands a body to TransferSet::run, which registers a
 * Transfer, runs the body and publishes its Outcome in the OVERLAPPED. A cancel raises a flag and
 * writes the eventfd that waitFd polls beside the device. On the threaded path completion comes
 * before removal from the set, so waitFor and waitAll return only after the results are stored.
 */
#include "devices/device_object.h"
#include "vkr/clock.h"
#include "vkr/win/error.h"
#include "vkr/win/kernel.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace vkr::devices {

bool fail(DWORD error) {
    SetLastError(error);
    return false;
}

Transfer::Transfer() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Transfer::~Transfer() {
    if (wake_ >= 0)
        ::close(wake_);
}

void Transfer::cancel() {
    // The flag goes up before the write, so a waiter woken by the eventfd already sees it. waitFd
    // does not drain the counter, so later waits wake as well.
    cancelled_.store(true);
    uint64_t one = 1;
    if (wake_ >= 0)
        (void)!::write(wake_, &one, sizeof one);
}

// Gives one slice of the wait, so the caller has to loop and look at the clock again. With 2500 ms
// left in real time the slice is 1000.
int pollSlice(uint64_t deadlineMs) {
    if (deadlineMs == clock::kForever)
        return clock::isVirtual() ? 20 : 1000;
    uint64_t now = clock::nowMs();
    if (now >= deadlineMs)
        return 0;
    // In virtual time the deadline moves only when the test advances the clock: look again often.
    return clock::isVirtual() ? 5 : static_cast<int>(std::min<uint64_t>(deadlineMs - now, 1000));
}

int Transfer::waitFd(int fd, short events, uint64_t deadlineMs) {
    for (;;) {
        if (cancelled())
            return -1;
        pollfd fds[2] = {{fd, events, 0}, {wake_, POLLIN, 0}};
        int slice = pollSlice(deadlineMs);
        int n = ::poll(fds, 2, slice);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -2;
        }
        // A cancel that came during the poll wins over readiness seen in the same round.
        if (cancelled())
            return -1;
        // Readiness is tested before hang-up, so data still buffered when the other side closes
        // can be read first.
        if (fds[0].revents & events)
            return 1;
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))
            return -2;
        if (deadlineMs != clock::kForever && clock::nowMs() >= deadlineMs)
            return 0;
    }
}

namespace {

void complete(OVERLAPPED* ov, const Outcome& o) {
    // The byte count is stored first and the status last with release order: a thread that loads
    // Internal with acquire and sees it finished also sees the count. The event is set after both.
    std::atomic_ref<ULONG_PTR>(ov->InternalHigh).store(o.bytes, std::memory_order_relaxed);
    std::atomic_ref<ULONG_PTR>(ov->Internal).store(o.error, std::memory_order_release);
    if (ov->hEvent)
        SetEvent(ov->hEvent);
}

} // namespace

bool TransferSet::run(OVERLAPPED* overlapped, bool async, int kind, DWORD* done, TransferBody body,
                      std::function<void(const Outcome&)> then) {
    auto t = std::make_shared<Transfer>();
    {
        // Inline transfers are registered too, so a cancel from another thread reaches them.
        std::lock_guard g(lock_);
        running_.push_back({t, overlapped, kind});
    }
    if (!overlapped || !async) {
        Outcome o = body(*t);
        remove(t);
        if (then)
            then(o);
        if (overlapped)
            complete(overlapped, o);
        if (done)
            *done = o.bytes;
        SetLastError(o.error);
        return o.error == 0;
    }
    // The pending status and the event reset must come before the thread starts; otherwise a quick
    // body could complete first and have its result overwritten.
    std::atomic_ref<ULONG_PTR>(overlapped->Internal).store(STATUS_PENDING, std::memory_order_release);
    overlapped->InternalHigh = 0;
    if (overlapped->hEvent)
        ResetEvent(overlapped->hEvent);
    // The thread keeps the set alive through this pointer, so its final remove still has a valid
    // set.
    auto self = shared_from_this();
    std::thread([self, t, overlapped, body = std::move(body), then = std::move(then)] {
        Outcome o = body(*t);
        if (then)
            then(o);
        complete(overlapped, o);
        self->remove(t);
    }).detach();
    if (done)
        *done = 0;
    SetLastError(ERROR_IO_PENDING);
    return false;
}

void TransferSet::remove(const std::shared_ptr<Transfer>& t) {
    std::lock_guard g(lock_);
    running_.erase(
        std::remove_if(running_.begin(), running_.end(), [&](const Entry& e) { return e.transfer == t; }),
        running_.end());
    changed_.notify_all();
}

// Only signals the matching transfers; their entries leave the set when the bodies return. A mask
// of 3 reaches kinds 1 and 2 but not 4.
void TransferSet::cancel(int kinds) {
    std::lock_guard g(lock_);
    for (auto& e : running_)
        if (e.kind & kinds)
            e.transfer->cancel();
}

void TransferSet::waitAll() {
    std::unique_lock g(lock_);
    changed_.wait(g, [&] { return running_.empty(); });
}

void TransferSet::waitFor(OVERLAPPED* overlapped) {
    std::unique_lock g(lock_);
    changed_.wait(g, [&] {
        return std::none_of(running_.begin(), running_.end(),
                            [&](const Entry& e) { return e.overlapped == overlapped; });
    });
}

DeviceObject::~DeviceObject() {
    stopTransfers();
}

bool DeviceObject::canRead() const {
    return files::wantsRead(access_);
}
bool DeviceObject::canWrite() const {
    return files::wantsWrite(access_);
}

bool DeviceObject::getTimeouts(COMMTIMEOUTS* t) {
    std::lock_guard g(timeoutLock_);
    *t = timeouts_;
    return true;
}

bool DeviceObject::setTimeouts(const COMMTIMEOUTS* t) {
    std::lock_guard g(timeoutLock_);
    timeouts_ = *t;
    return true;
}

COMMTIMEOUTS DeviceObject::timeouts() const {
    std::lock_guard g(timeoutLock_);
    return timeouts_;
}

bool DeviceObject::transfer(OVERLAPPED* overlapped, DWORD* done, TransferBody body,
                            std::function<void(const Outcome&)> then, int kind) {
    return transfers_->run(overlapped, overlapped_, kind, done, std::move(body), std::move(then));
}

namespace {
uint64_t total(DWORD multiplier, DWORD constant, DWORD bytes) {
    if (multiplier == 0 && constant == 0)
        return clock::kForever;
    // Widened to 64 bits so the product cannot wrap. Multiplier 10, constant 50 and 20 bytes give
    // 250 ms; a sum of MAXDWORD or more counts as no limit.
    uint64_t ms = static_cast<uint64_t>(multiplier) * bytes + constant;
    return ms >= MAXDWORD ? clock::kForever : clock::deadlineAfter(ms);
}
} // namespace

uint64_t readDeadline(const COMMTIMEOUTS& t, DWORD bytes) {
    return total(t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant, bytes);
}

uint64_t writeDeadline(const COMMTIMEOUTS& t, DWORD bytes) {
    return total(t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant, bytes);
}

} // namespace vkr::devices
