/*
 * Moves bytes between callers and a port through one queue for each direction. QueuedWrite appends
 * to the send queue and wakes TSendThread, which takes a block into its staging buffer and writes
 * it outside the lock; TRecvThread reads from the port and appends what QueuedRead later takes.
 * Queue, limit and wake condition are shared under the lock of the Direction, while the stop,
 * suspend and cancel flags are atomics. A thread has to be joined before its object is deleted,
 * which StopThread does.
 */
#include "comm_thread.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vkccc {

namespace testing {
void (*sendIdleHook)(TCommThread* thread) = nullptr;
} // namespace testing

int32_t BlockQueue::Append(int32_t channel, const void* data, int32_t length) {
    // A limit of 0 means no limit. The test looks at what is queued already: with a limit of 4096
    // and 4095 bytes waiting, one more block of any size goes in.
    if (limit_ != 0 && queuedBytes_ >= limit_)
        return 0;
    if (length <= 0 || !data)
        return 0;
    auto* block = new (std::nothrow) QueueBlock;
    uint8_t* copy = new (std::nothrow) uint8_t[static_cast<size_t>(length)];
    if (!block || !copy) {
        delete block;
        delete[] copy;
        return 0;
    }
    std::memcpy(copy, data, static_cast<size_t>(length));
    block->channel = channel;
    block->data = copy;
    block->length = length;
    if (tail_)
        tail_->next = block;
    else
        head_ = block;
    tail_ = block;
    queuedBytes_ += length;
    ++blockCount_;
    return length;
}

// Copies across block borders and frees each block it empties; the caller holds the direction's
// lock. With blocks of 10 and 20 bytes and max 16, the first block is freed, 6 bytes come from the
// second, 14 stay queued and inFlight becomes 16.
int32_t BlockQueue::Take(void* buffer, int32_t max) {
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t got = 0;
    while (head_ && got < max) {
        int32_t rest = head_->length - head_->taken;
        int32_t room = max - got;
        if (rest <= room) {
            std::memcpy(out + got, head_->data + head_->taken, static_cast<size_t>(rest));
            got += rest;
            QueueBlock* done = head_;
            head_ = head_->next;
            if (!head_)
                tail_ = nullptr;
            delete[] done->data;
            delete done;
            --blockCount_;
        } else {
            std::memcpy(out + got, head_->data + head_->taken, static_cast<size_t>(room));
            head_->taken += room;
            got += room;
        }
    }
    queuedBytes_ -= got;
    inFlight = got;
    return got;
}

void BlockQueue::Clear() {
    while (head_) {
        QueueBlock* next = head_->next;
        delete[] head_->data;
        delete head_;
        head_ = next;
    }
    tail_ = nullptr;
    queuedBytes_ = 0;
    blockCount_ = 0;
    inFlight = 0;
}

int32_t BlockQueue::SetLimit(int32_t n) {
    if (n < 0)
        return 0;
    limit_ = n;
    return 1;
}

TCommThread::TCommThread(TVKCCC* owner, HANDLE port, const OVERLAPPED* overlapped, Direction* direction)
    : owner_(owner), portHandle_(port), direction_(direction) {
    if (overlapped)
        overlapped_ = *overlapped;
    // Entry calls the virtual Run, so the thread must not start before the derived constructor is
    // done; it stays suspended until Resume or RequestStop.
    threadHandle_ = CreateThread(nullptr, 0, Entry, this, CREATE_SUSPENDED, &threadId_);
}

TCommThread::~TCommThread() {
    if (threadHandle_) {
        if (!finished) {
            RequestStop();
            Join();
        }
        CloseHandle(threadHandle_);
    }
}

DWORD WINAPI TCommThread::Entry(LPVOID self) {
    auto* t = static_cast<TCommThread*>(self);
    // A stop requested before the first start skips Run, yet the thread still ends normally and
    // Join returns.
    if (!t->stopRequested)
        t->Run();
    t->stopRequested = 1;
    t->finished = 1;
    return t->exitCode;
}

void TCommThread::Suspend() {
    // Takes effect where the thread next looks: between blocks, never with a lock held.
    suspended = 1;
}

void TCommThread::Resume() {
    if (!threadHandle_)
        return;
    // The system's suspend count is released once only. Later calls just clear the flag and wake
    // the condition.
    if (!started_) {
        started_ = true;
        ResumeThread(threadHandle_);
    }
    {
        // With the lock held, the change cannot fall between a waiter's test of the flag and its
        // sleep, where the wake would be lost.
        std::lock_guard guard(direction_->lock);
        suspended = 0;
    }
    direction_->wake.notify_all();
}

void TCommThread::RequestStop() {
    {
        std::lock_guard guard(direction_->lock);
        stopRequested = 1;
    }
    direction_->wake.notify_all();
    // A thread that never ran must run once to see the request.
    if (threadHandle_ && !started_) {
        started_ = true;
        ResumeThread(threadHandle_);
    }
}

void TCommThread::Join() {
    if (!threadHandle_)
        return;
    WaitForSingleObject(threadHandle_, INFINITE);
    GetExitCodeThread(threadHandle_, &exitCode);
}

DWORD TCommThread::FinishTransfer(BOOL started, DWORD done, DWORD* error) {
    *error = 0;
    if (started)
        return done;
    if (GetLastError() != ERROR_IO_PENDING) {
        *error = GetLastError();
        return 0;
    }
    for (;;) {
        DWORD moved = 0;
        // Asks without waiting, so that a stop request is noticed within about a millisecond even
        // if the transfer hangs.
        if (GetOverlappedResult(portHandle_, &overlapped_, &moved, FALSE))
            return moved;
        if (GetLastError() != ERROR_IO_INCOMPLETE) {
            *error = GetLastError();
            return moved;
        }
        if (stopRequested) {
            // The record must not outlive the transfer that writes into it.
            CancelIo(portHandle_);
            GetOverlappedResult(portHandle_, &overlapped_, &moved, TRUE);
            *error = ERROR_OPERATION_ABORTED;
            return moved;
        }
        Sleep(1);
    }
}

void TSendThread::Run() {
    Direction& d = *direction_;
    while (!stopRequested) {
        int32_t n = 0;
        int32_t b = 0;
        {
            std::unique_lock lock(d.lock);
            // Suspension is looked at only here, so a block already taken is written to its end
            // first.
            if (d.queue.blockCount() == 0 || suspended) {
                lock.unlock();
                if (testing::sendIdleHook)
                    testing::sendIdleHook(this);
                lock.lock();
                // The count is read again under the lock the writer appends under, so no Write is missed.
                d.wake.wait(lock, [&] { return stopRequested || (!suspended && d.queue.blockCount() > 0); });
                if (stopRequested)
                    return;
            }
            b = owner_->GetSendBlockSize();
            // The block size is also capped by the staging array, so Take cannot write past it.
            n = d.queue.Take(staging_, std::min(b, kStagingSend));
        }
        if (n == 0)
            continue;
        int32_t sum = 0;
        while (!cancelSend) {
            if (stopRequested)
                return;
            // A short write leaves the rest for the next pass: of 1000 bytes with 400 written, the
            // next chunk is 600. Retries go on until all is sent, a cancel or a stop.
            int32_t chunk = std::min(n - sum, b);
            int32_t w = WriteStep(staging_ + sum, chunk);
            sum += w;
            if (owner_->IsOpen())
                owner_->notifySent(0, sum, w == chunk ? 1 : 0);
            if (w < chunk) {
                if (stopRequested)
                    return;
                Sleep(1);
                if (stopRequested)
                    return;
            }
            if (sum == n)
                break;
        }
        std::lock_guard guard(d.lock);
        // Until here the block has counted as in flight although it had left the queue, so
        // QueueLength can include bytes still being written.
        d.queue.inFlight = 0;
        cancelSend = 0;
    }
}

void TRecvThread::Run() {
    Direction& d = *direction_;
    while (!stopRequested) {
        int32_t r;
        {
            std::unique_lock lock(d.lock);
            d.wake.wait(lock, [&] { return stopRequested || !suspended; });
            if (stopRequested)
                return;
            r = std::min(d.blockSize.load(), kStagingReceive);
        }
        // The read runs without the lock, so a slow device does not hold up QueuedRead. The size
        // was fetched afresh, so a new block size applies from the next read.
        int32_t n = ReadStep(buffer_, r);
        if (n > 0) {
            {
                std::lock_guard guard(d.lock);
                d.queue.Append(0, buffer_, n);
            }
            if (owner_->IsOpen())
                owner_->notifyReceived();
        } else {
            Sleep(1);
        }
    }
}

// Returns 1 when the queue took the whole length, not when the bytes reached the port. Resume also
// lifts a suspension, so a write restarts a paused thread.
int32_t QueuedWrite(Direction& send, TCommThread* thread, int32_t channel, const void* data, int32_t length,
                    int32_t* written) {
    int32_t queued;
    {
        std::lock_guard guard(send.lock);
        queued = send.queue.Append(channel, data, length);
    }
    send.wake.notify_all();
    if (thread)
        thread->Resume();
    if (written)
        *written = queued;
    return queued == length ? 1 : 0;
}

// Does not wait for data. A short read answers 0, but its bytes have left the queue, so the caller
// must look at the count in read.
int32_t QueuedRead(Direction& receive, void* buffer, int32_t length, int32_t* read) {
    int32_t got;
    {
        std::lock_guard guard(receive.lock);
        got = receive.queue.Take(buffer, length);
    }
    if (read)
        *read = got;
    return got == length ? 1 : 0;
}

int32_t QueueLength(Direction& d, bool withInFlight) {
    std::lock_guard guard(d.lock);
    return d.queue.queuedBytes() + (withInFlight ? d.queue.inFlight : 0);
}

// Drops what is queued and makes the send loop leave its current block before the next chunk; a
// write already under way is not interrupted.
void CancelQueuedSend(Direction& send, TCommThread* thread) {
    std::lock_guard guard(send.lock);
    send.queue.Clear();
    if (thread)
        thread->cancelSend = 1;
}

int32_t SetQueuedSendBlockSize(Direction& send, int32_t size) {
    if (size < 1 || size > kStagingSend)
        return 0;
    std::lock_guard guard(send.lock);
    // The limit holds at least two blocks and never less than 4096 bytes: size 1024 gives 4096,
    // size 16384 gives 32768.
    send.queue.SetLimit(std::max(4096, 2 * size));
    send.blockSize = size;
    return 1;
}

int32_t SetQueuedReceiveBlockSize(Direction& receive, int32_t size) {
    if (size < 1 || size > kStagingReceive)
        return 0;
    std::lock_guard guard(receive.lock);
    receive.blockSize = size;
    return 1;
}

void ClearQueue(Direction& d) {
    std::lock_guard guard(d.lock);
    d.queue.Clear();
}

void StopThread(TCommThread*& thread, bool resume) {
    if (!thread)
        return;
    // Without resume nothing wakes the thread, so it must be able to reach the flag by itself;
    // Join waits without a time limit.
    thread->stopRequested = 1;
    if (resume)
        thread->RequestStop();
    thread->Join();
    delete thread;
    thread = nullptr;
}

// The size must equal capacity_. A failed allocation leaves null, and Push and Pop then answer 0.
ByteRing::ByteRing() : buffer_(new (std::nothrow) uint8_t[1024]()) {}

int32_t ByteRing::Push(uint8_t byte) {
    if (!buffer_ || count_ == capacity_)
        return 0;
    buffer_[writePos_] = byte;
    ++count_;
    writePos_ = (writePos_ + 1) % capacity_;
    return 1;
}

// An empty ring also stores 255, which can be real data, so only the return value tells the two
// apart.
int32_t ByteRing::Pop(uint8_t* byte) {
    *byte = 255;
    if (!buffer_ || count_ == 0)
        return 0;
    *byte = buffer_[readPos_];
    buffer_[readPos_] = 0;
    --count_;
    readPos_ = (readPos_ + 1) % capacity_;
    return 1;
}

void ByteRing::Free() {
    delete[] buffer_;
    buffer_ = nullptr;
    count_ = readPos_ = writePos_ = 0;
}

} // namespace vkccc
