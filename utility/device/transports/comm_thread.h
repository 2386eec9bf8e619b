// Worker threads and queues of the threaded transports: the block queue of each direction, the thread
// base with its send and receive patterns, and the reply ring of the device connections.
#pragma once

#include "vkccc.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vkccc {

inline constexpr int32_t kStagingSend = 65536;
inline constexpr int32_t kStagingReceive = 65540;

struct QueueBlock {
    int32_t channel = 0;
    uint8_t* data = nullptr;
    int32_t length = 0;
    int32_t taken = 0;
    QueueBlock* next = nullptr;
};

class BlockQueue {
public:
    BlockQueue() = default;
    ~BlockQueue() { Clear(); }
    BlockQueue(const BlockQueue&) = delete;
    BlockQueue& operator=(const BlockQueue&) = delete;

    // 0 when the limit is already reached; else the whole block is queued, even past the limit.
    int32_t Append(int32_t channel, const void* data, int32_t length);
    int32_t Take(void* buffer, int32_t max);
    void Clear();
    int32_t SetLimit(int32_t n);

    int32_t queuedBytes() const { return queuedBytes_; }
    int32_t blockCount() const { return blockCount_; }
    int32_t limit() const { return limit_; }
    int32_t inFlight = 0;

private:
    QueueBlock* head_ = nullptr;
    QueueBlock* tail_ = nullptr;
    int32_t queuedBytes_ = 0;
    int32_t blockCount_ = 0;
    int32_t limit_ = 0;
};

// One direction of a threaded transport: its lock, the condition its thread sleeps on, its queue.
struct Direction {
    std::mutex lock;
    std::condition_variable wake;
    BlockQueue queue;
    // Written under the lock; read also by callers outside it.
    std::atomic<int32_t> blockSize{1024};
};

class TCommThread {
public:
    // The thread is made suspended; the first Resume starts it.
    TCommThread(TVKCCC* owner, HANDLE port, const OVERLAPPED* overlapped, Direction* direction);
    virtual ~TCommThread();
    TCommThread(const TCommThread&) = delete;
    TCommThread& operator=(const TCommThread&) = delete;

    void Suspend();
    void Resume();
    void Join();
    // Asks the thread to end and wakes it where it sleeps.
    void RequestStop();
    // The transport moved its transfers to another handle (the USB driver's sub-channels).
    void SetPort(HANDLE port) { portHandle_ = port; }

    std::atomic<int32_t> stopRequested{0};
    std::atomic<int32_t> suspended{1};
    std::atomic<int32_t> finished{0};
    std::atomic<int32_t> cancelSend{0};
    DWORD exitCode = 0;

protected:
    virtual void Run() = 0;
    // Polls an overlapped transfer to its end, 1 ms apart; a stop request cancels it. The count moved;
    // error is the transfer's failure (0 when it succeeded).
    DWORD FinishTransfer(BOOL started, DWORD done, DWORD* error);

    TVKCCC* owner_;
    HANDLE portHandle_;
    OVERLAPPED overlapped_{};
    Direction* direction_;

private:
    static DWORD WINAPI Entry(LPVOID self);
    HANDLE threadHandle_ = nullptr;
    DWORD threadId_ = 0;
    bool started_ = false;
};

// The send pattern: takes a block at most the block size and writes it with the transport's step.
class TSendThread : public TCommThread {
public:
    using TCommThread::TCommThread;

protected:
    void Run() override;
    // Writes a chunk; the count written (short or 0 on failure).
    virtual int32_t WriteStep(const uint8_t* data, int32_t length) = 0;

private:
    uint8_t staging_[kStagingSend];
};

// The receive pattern: reads up to the block size and queues what came.
class TRecvThread : public TCommThread {
public:
    using TCommThread::TCommThread;

protected:
    void Run() override;
    virtual int32_t ReadStep(uint8_t* buffer, int32_t length) = 0;

private:
    uint8_t buffer_[kStagingReceive];
};

// The queue operations every threaded transport answers alike.
int32_t QueuedWrite(Direction& send, TCommThread* thread, int32_t channel, const void* data, int32_t length,
                    int32_t* written);
int32_t QueuedRead(Direction& receive, void* buffer, int32_t length, int32_t* read);
int32_t QueueLength(Direction& d, bool withInFlight);
void CancelQueuedSend(Direction& send, TCommThread* thread);
int32_t SetQueuedSendBlockSize(Direction& send, int32_t size);
int32_t SetQueuedReceiveBlockSize(Direction& receive, int32_t size);
void ClearQueue(Direction& d);

// Stops a thread in the order Close wants it: stop flag, wake, join, delete.
void StopThread(TCommThread*& thread, bool resume);

class ByteRing {
public:
    ByteRing();
    ~ByteRing() { Free(); }
    ByteRing(const ByteRing&) = delete;
    ByteRing& operator=(const ByteRing&) = delete;
    int32_t Push(uint8_t byte);
    int32_t Pop(uint8_t* byte);
    void Free();
    int32_t count() const { return count_; }

private:
    uint8_t* buffer_;
    int32_t capacity_ = 1024;
    int32_t count_ = 0;
    int32_t readPos_ = 0;
    int32_t writePos_ = 0;
};

namespace testing {
// Called by a send thread that found its queue empty, before it sleeps, with no lock held.
extern void (*sendIdleHook)(TCommThread* thread);
} // namespace testing

} // namespace vkccc
