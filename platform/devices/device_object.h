// Inside the devices area: the base of every device handle, and the transfers that may stay pending.
#pragma once

#include "files/io.h"
#include "files/share.h"
#include "vkr/win/devices.h"
#include "vkr/win/error.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vkr::devices {

// One transfer. The body polls its descriptors together with wakeFd() so that a cancel reaches it at once,
// and ends its waits on the platform clock (deadline()).
class Transfer {
public:
    Transfer();
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    int wakeFd() const { return wake_; }
    bool cancelled() const { return cancelled_.load(); }
    void cancel();

    // Waits until fd is ready for events, the transfer is cancelled, or the clock passes deadlineMs
    // (vkr::clock::kForever: no end). Answers 1 ready, 0 deadline passed, -1 cancelled, -2 hang-up or error.
    int waitFd(int fd, short events, uint64_t deadlineMs);

private:
    int wake_ = -1;
    std::atomic<bool> cancelled_{false};
};

// What a transfer body answers: the Win32 error (0: done) and the bytes moved.
struct Outcome {
    DWORD error = 0;
    DWORD bytes = 0;
};
using TransferBody = std::function<Outcome(Transfer&)>;

// The transfers of one open device; outlives the handle while transfers still run.
class TransferSet : public std::enable_shared_from_this<TransferSet> {
public:
    // Runs body: in the caller's thread unless async with an OVERLAPPED (the result stands as the call's),
    // else on a thread of its own, answering FALSE with ERROR_IO_PENDING and completing overlapped and its
    // event. then() runs with the outcome before the transfer counts as complete (to store results).
    bool run(OVERLAPPED* overlapped, bool async, int kind, DWORD* done, TransferBody body,
             std::function<void(const Outcome&)> then = nullptr);
    // Ends the transfers whose kind has a bit in kinds.
    void cancel(int kinds);
    void cancelAll() { cancel(~0); }
    void waitFor(OVERLAPPED* overlapped);
    void waitAll();

private:
    struct Entry {
        std::shared_ptr<Transfer> transfer;
        OVERLAPPED* overlapped;
        int kind;
    };
    void remove(const std::shared_ptr<Transfer>& t);
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Entry> running_;
};

// Base of device handles: the open's access, whether it is overlapped, its share lock and time-outs.
class DeviceObject : public IoObject {
public:
    DeviceObject(DWORD access, bool overlapped) : access_(access), overlapped_(overlapped) {}
    ~DeviceObject() override;

    bool cancelPending() override {
        transfers_->cancelAll();
        return true;
    }
    void waitFor(OVERLAPPED* overlapped) override { transfers_->waitFor(overlapped); }

    bool canRead() const;
    bool canWrite() const;
    bool overlappedOpen() const { return overlapped_; }
    files::ShareLock& share() { return share_; }

    // Serial lines and nodes both keep time-outs; the other line calls belong to serial lines.
    virtual bool getTimeouts(COMMTIMEOUTS* t);
    virtual bool setTimeouts(const COMMTIMEOUTS* t);

protected:
    // Runs a transfer: inline for a handle opened without FILE_FLAG_OVERLAPPED or a call without one.
    bool transfer(OVERLAPPED* overlapped, DWORD* done, TransferBody body,
                  std::function<void(const Outcome&)> then = nullptr, int kind = kReading);
    void cancelTransfers(int kinds) { transfers_->cancel(kinds); }
    // Ends every transfer and waits for the threads that run them. Transfer bodies use the object, so
    // each device's destructor calls this before its own members go.
    void stopTransfers() {
        transfers_->cancelAll();
        transfers_->waitAll();
    }
    static constexpr int kReading = 1, kWriting = 2, kWaiting = 4;
    COMMTIMEOUTS timeouts() const;

private:
    DWORD access_;
    bool overlapped_;
    files::ShareLock share_;
    mutable std::mutex timeoutLock_;
    COMMTIMEOUTS timeouts_{};
    std::shared_ptr<TransferSet> transfers_ = std::make_shared<TransferSet>();
};

// Read and write deadlines from time-outs: kForever when no total time-out applies.
uint64_t readDeadline(const COMMTIMEOUTS& t, DWORD bytes);
uint64_t writeDeadline(const COMMTIMEOUTS& t, DWORD bytes);
// The readiness wait of poll() for at most until deadline on the platform clock, in real milliseconds.
int pollSlice(uint64_t deadlineMs);

bool fail(DWORD error);

// The device object of a handle when it is a T; else null with ERROR_INVALID_HANDLE (no object) or
// ERROR_INVALID_FUNCTION (another kind) as the last error.
template <class T> std::shared_ptr<T> deviceOf(HANDLE h) {
    auto object = handles::get<IoObject>(h);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto device = std::dynamic_pointer_cast<T>(object);
    if (!device)
        SetLastError(ERROR_INVALID_FUNCTION);
    return device;
}

} // namespace vkr::devices
