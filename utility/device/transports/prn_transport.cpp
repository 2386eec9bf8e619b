/*
 * Opens a printer's USB printing interface and moves data over it, either as plain reads and
 * writes or through an IEEE 1284.4 layer. In sync mode 0 Write and Read go through queues served
 * by two threads; otherwise they work on the caller's thread. A non-null d4_ means packet mode,
 * where replies are kept in replyBuffer_ until ReadReply fetches them. d4Lock_ guards the layer
 * and the kept reply, and plainReadLock_ keeps the receive thread's plain read apart from the
 * start of the layer; where both are taken, d4Lock_ comes first.
 */
#include "prn_transport.h"
#include "discovery.h"

#include <cstring>

namespace vkccc {

namespace {

class TPrnSendThread : public TSendThread {
public:
    TPrnSendThread(TVKPRN* owner, HANDLE port, Direction* d, bool packetMode, const COMMTIMEOUTS& t)
        : TSendThread(owner, port, nullptr, d), prn_(owner), packetMode_(packetMode), timeouts_(t) {}

protected:
    // In packet mode the layer may end between the test and the send; SendPacketData then finds
    // none and written stays 0. Otherwise failed writes are repeated with the unsent rest until
    // the time limit, while a successful write ends the step even when it was short.
    int32_t WriteStep(const uint8_t* data, int32_t length) override {
        int32_t written = 0;
        if (packetMode_ && prn_->IsD4Initialized()) {
            prn_->SendPacketData(data, length, &written);
            return written;
        }
        DWORD first = GetTickCount();
        // Per-byte time plus a constant, in 64 bits so the product can't overflow: 1000 bytes at 2
        // ms each plus 2000 gives 4000 ms.
        uint64_t limit = static_cast<uint64_t>(length) * timeouts_.WriteTotalTimeoutMultiplier +
                         timeouts_.WriteTotalTimeoutConstant;
        while (written < length && !stopRequested) {
            DWORD done = 0;
            if (WriteFile(portHandle_, data + written, static_cast<DWORD>(length - written), &done, nullptr)) {
                written += static_cast<int32_t>(done);
                break;
            }
            written += static_cast<int32_t>(done);
            Sleep(10);
            if (GetTickCount() - first >= limit)
                break;
        }
        return written;
    }

private:
    TVKPRN* prn_;
    bool packetMode_;
    COMMTIMEOUTS timeouts_;
};

class TPrnRecvThread : public TRecvThread {
public:
    TPrnRecvThread(TVKPRN* owner, HANDLE port, Direction* d) : TRecvThread(owner, port, nullptr, d), prn_(owner) {}

protected:
    int32_t ReadStep(uint8_t* buffer, int32_t length) override {
        // In packet mode replies come through the channels; a plain read in progress ends before the
        // layer starts (TVKPRN::D4Initialize takes the same lock), so it takes none of the layer's packets.
        {
            std::lock_guard guard(prn_->plainReadLock());
            if (!prn_->IsD4Initialized()) {
                DWORD done = 0;
                ReadFile(portHandle_, buffer, static_cast<DWORD>(length), &done, nullptr);
                return static_cast<int32_t>(done);
            }
        }
        Sleep(1);
        return 0;
    }

private:
    TVKPRN* prn_;
};

std::string locationOfPath(const char* path) {
    char instance[kDevicePathSize] = {};
    char location[kLocationIdSize] = {};
    if (DevicePathToInstanceId(path, instance, sizeof instance))
        GetUsbLocationId(instance, location);
    return location;
}

} // namespace

TVKPRN::TVKPRN(int32_t slot) : TPortBase(slot, kPortPrn) {
    syncMode_ = 1;
    timeouts_ = {MAXDWORD, 5, 50, 0, 2000};
    send_.blockSize = 1024;
    receive_.blockSize = 256;
}

// The threads hold a pointer to this object, so they have to end before its members do.
TVKPRN::~TVKPRN() {
    Close();
}

// Numbers from 1000 up become 0, and an empty location keeps the one set earlier. The sync mode is
// left alone while the port is open, because Open starts the threads by it and Close stops them by
// it.
int32_t TVKPRN::SetParameters(const PortDescriptor* d) {
    if (!d)
        return 0;
    deviceNumber_ = d->deviceNumber >= 1000 ? 0 : d->deviceNumber;
    if (d->locationId[0]) {
        std::memcpy(locationId_, d->locationId, sizeof locationId_);
        locationId_[sizeof locationId_ - 1] = 0;
    }
    TakeTimeouts(*d);
    if (!IsOpen())
        SetSyncMode(d->syncMode);
    return 1;
}

// Tries at least once, then about every 10 ms until 1500 ms have passed. A path that was found is
// kept, and only the opening is tried again.
int32_t TVKPRN::Open() {
    if (IsOpen())
        return 1;
    char path[kDevicePathSize] = {};
    DWORD start = GetTickCount();
    for (;;) {
        // A printer that is not there yet has no path either: both are asked again until it comes.
        if (!path[0]) {
            // The place learned at an earlier open goes first, so a reopened printer is found
            // there even if its index has changed.
            const char* location = learnedLocationId_[0] ? learnedLocationId_ : locationId_;
            if (location[0])
                FindDevicePathByLocationId(&kUsbPrintInterface, location, path);
            else
                FindDevicePathByIndex(&kUsbPrintInterface, deviceNumber_, path);
        }
        // Not overlapped even when threaded: both threads read and write without an OVERLAPPED.
        if (path[0])
            portHandle_ = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (portHandle_ != INVALID_HANDLE_VALUE)
            break;
        if (GetTickCount() - start >= 1500)
            return 0;
        Sleep(10);
    }
    path_ = path;
    // The device answers a read with what it has once the read constant has passed.
    COMMTIMEOUTS t{MAXDWORD, 0, timeouts_.ReadTotalTimeoutConstant, timeouts_.WriteTotalTimeoutMultiplier,
                   timeouts_.WriteTotalTimeoutConstant};
    SetCommTimeouts(portHandle_, &t);
    std::string learned = locationOfPath(path);
    std::memset(learnedLocationId_, 0, sizeof learnedLocationId_);
    // At most 63 bytes, so the last zero from the memset ends the string.
    std::memcpy(learnedLocationId_, learned.data(), learned.size() < 63 ? learned.size() : 63);
    if (syncMode_ == 0) {
        send_.queue.SetLimit(4096);
        sendThread_ = new TPrnSendThread(this, portHandle_, &send_, true, timeouts_);
        sendThread_->Resume();
        receiveThread_ = new TPrnRecvThread(this, portHandle_, &receive_);
        receiveThread_->Resume();
    }
    notifyOpened();
    return 1;
}

// The order matters: the layer ends its channels while the handle is open, PurgeReceive does
// nothing once the port counts as closed, and the threads must be gone before the handle they use
// is.
int32_t TVKPRN::Close() {
    if (!IsOpen()) {
        portHandle_ = INVALID_HANDLE_VALUE;
        return 1;
    }
    D4Termination();
    Sleep(100);
    PurgeReceive();
    CancelSend();
    if (syncMode_ == 0) {
        StopThread(receiveThread_, true);
        StopThread(sendThread_, true);
    }
    CloseHandle(portHandle_);
    portHandle_ = INVALID_HANDLE_VALUE;
    notifyClosed();
    return 1;
}

// The lock is held through the retries as well, so D4Termination on another thread waits and can't
// delete the layer during a send.
int32_t TVKPRN::SendPacketData(const void* data, int32_t length, int32_t* written) {
    std::lock_guard guard(d4Lock_);
    CCBTOpt* d4 = d4_;
    if (!d4)
        return 0;
    int32_t count = 0;
    int32_t r = RetryOpenChannelFailure(*d4, [&] { return d4->SendDataChannel(data, length, &count); });
    if (written)
        *written = count;
    return r == 1 ? 1 : 0;
}

int32_t TVKPRN::Write(int32_t channel, const void* data, int32_t length, int32_t* written) {
    if (written)
        *written = 0;
    if (IsBadLength(portHandle_, length, written))
        return 0;
    if (syncMode_ == 0)
        return QueuedWrite(send_, sendThread_, channel, data, length, written);
    int32_t total = 0;
    if (d4_) {
        SendPacketData(data, length, &total);
    } else {
        const auto* bytes = static_cast<const uint8_t*>(data);
        DWORD first = GetTickCount();
        uint64_t limit = static_cast<uint64_t>(length) * timeouts_.WriteTotalTimeoutMultiplier +
                         timeouts_.WriteTotalTimeoutConstant;
        for (;;) {
            DWORD done = 0;
            // A failed write goes on from where it stopped: 1000 of 3000 bytes gone leaves 2000
            // from offset 1000 for the next try.
            BOOL ok = WriteFile(portHandle_, bytes + total, static_cast<DWORD>(length - total), &done, nullptr);
            total += static_cast<int32_t>(done);
            if (ok || total >= length)
                break;
            Sleep(10);
            if (GetTickCount() - first >= limit)
                break;
        }
    }
    if (written)
        *written = total;
    int32_t complete = total == length ? 1 : 0;
    notifySent(channel, total, complete);
    return complete;
}

int32_t TVKPRN::Read(void* buffer, int32_t length, int32_t* read) {
    if (IsBadLength(portHandle_, length, read))
        return 0;
    if (syncMode_ == 0)
        return QueuedRead(receive_, buffer, length, read);
    // A plain read here would take the layer's packets; replies are fetched with ReadReply
    // instead.
    if (d4_) {
        if (read)
            *read = 0;
        return 0;
    }
    return SyncRead(buffer, length, read);
}

void TVKPRN::PurgeReceive() {
    if (IsOpen())
        ClearQueue(receive_);
}

int32_t TVKPRN::GetReceiveBlockSize() {
    std::lock_guard guard(receive_.lock);
    return receive_.blockSize;
}

int32_t TVKPRN::GetDeviceID(int32_t size, char* buffer) {
    if (!IsOpen())
        return -2;
    return ReadUsbPrint1284Id(portHandle_, size, buffer) == 1 ? 0 : -2;
}

int32_t TVKPRN::Progress(uint32_t total, uint32_t done, void* self) {
    auto* t = static_cast<TVKPRN*>(self);
    // Thousandths, multiplied in 64 bits: 1024 of 2500 gives 409. A total of 0 is not reported, as
    // it can't be divided by.
    if (t->progress_ && total > 0)
        t->progress_(static_cast<int32_t>(static_cast<uint64_t>(done) * 1000 / total), t->progressUser_);
    return static_cast<int32_t>(done);
}

int32_t TVKPRN::D4Initialize() {
    // Recursive, since D4Termination takes the same lock again. An earlier layer is ended first,
    // and a failed start leaves none, so plain mode returns.
    std::lock_guard guard(d4Lock_);
    D4Termination();
    // Set first: the receive thread leaves the port to the layer from here on.
    auto* d4 = new CCBTOpt;
    {
        std::lock_guard plain(plainReadLock_);
        d4_ = d4;
    }
    if (d4->SetD4Param(&kPrnD4Param) == 1 && d4->D4Initialize(portHandle_) == 1) {
        d4->SetProgressFunction(&TVKPRN::Progress, this);
        return 0;
    }
    D4Termination();
    return -1;
}

int32_t TVKPRN::D4Termination() {
    std::lock_guard guard(d4Lock_);
    // The layer ends its channels while the receive thread still leaves the port alone.
    if (CCBTOpt* d4 = d4_) {
        d4->D4Termination();
        d4_ = nullptr;
        delete d4;
    }
    replyLength_ = 0;
    return 0;
}

int32_t TVKPRN::SendReceiveControlChannel(int32_t, const void* data, int32_t length, int32_t* done) {
    std::lock_guard guard(d4Lock_);
    CCBTOpt* d4 = d4_;
    if (!d4)
        return 0;
    // An unread earlier reply is dropped first, so a failed exchange leaves nothing for ReadReply.
    replyLength_ = 0;
    int32_t n = 0;
    if (d4->SendReceiveControlChannel(data, length, replyBuffer_, sizeof replyBuffer_, &n) != 1)
        return 0;
    replyLength_ = n;
    if (done)
        *done = length;
    return 1;
}

int32_t TVKPRN::SendReceiveDataChannel(int32_t, const void* data, int32_t length, int32_t* done) {
    std::lock_guard guard(d4Lock_);
    CCBTOpt* d4 = d4_;
    if (!d4)
        return 0;
    replyLength_ = 0;
    int32_t written = 0, n = 0;
    int32_t r = RetryOpenChannelFailure(*d4, [&] {
        return d4->SendRecieveDataChannel(data, length, &written, replyBuffer_, sizeof replyBuffer_, &n);
    });
    if (r != 1)
        return 0;
    replyLength_ = n;
    if (done)
        *done = length;
    return 1;
}

int32_t TVKPRN::ReadReply(void* buffer, int32_t length, int32_t* read) {
    std::lock_guard guard(d4Lock_);
    if (!d4_)
        return 0;
    // Hands out the reply in pieces: 4 of 10 bytes asked leave 6, moved to the front for the next
    // call. A null buffer or a length of 0 or less takes nothing.
    int32_t n = length < replyLength_ ? (length > 0 ? length : 0) : replyLength_;
    if (n > 0 && buffer)
        std::memcpy(buffer, replyBuffer_, static_cast<size_t>(n));
    else
        n = 0;
    std::memmove(replyBuffer_, replyBuffer_ + n, static_cast<size_t>(replyLength_ - n));
    replyLength_ -= n;
    if (read)
        *read = n;
    return 1;
}

int32_t TVKPRN::SetProgressFunction(VKCCCProgressFunction function, intptr_t value) {
    progress_ = function;
    progressUser_ = value;
    return 0;
}

int32_t TVKPRN::GetLocationID(char* buffer, int32_t size, int32_t* length) {
    return CopyLocationId(learnedLocationId_, buffer, size, length);
}

} // namespace vkccc
