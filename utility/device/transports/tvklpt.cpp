/*
 * Runs a parallel port, either directly or through two threads, as syncMode_ says when the port
 * opens. With syncMode_ 0, Write queues data in send_ for the send thread, and the receive thread
 * reads ahead into receive_, from which Read takes its bytes. The thread classes here supply just
 * the single transfer step and report a byte count. Close stops the threads before it releases the
 * events and handle they share with the port object.
 */
#include "tvklpt.h"

namespace vkccc {

namespace {

class TLptSendThread : public TSendThread {
public:
    using TSendThread::TSendThread;

protected:
    // A write refused at once counts as nothing written; the pattern pauses and tries the same place.
    int32_t WriteStep(const uint8_t* data, int32_t length) override {
        // The error code is dropped, so the calling loop learns of a failure only through a
        // smaller count.
        DWORD done = 0;
        BOOL ok = WriteFile(portHandle_, data, static_cast<DWORD>(length), &done, &overlapped_);
        DWORD error = 0;
        return static_cast<int32_t>(FinishTransfer(ok, done, &error));
    }
};

class TLptRecvThread : public TRecvThread {
public:
    using TRecvThread::TRecvThread;

protected:
    // A failed read and one that timed out with no data look alike here: both come back as 0
    // bytes.
    int32_t ReadStep(uint8_t* buffer, int32_t length) override {
        DWORD done = 0;
        BOOL ok = ReadFile(portHandle_, buffer, static_cast<DWORD>(length), &done, &overlapped_);
        DWORD error = 0;
        return static_cast<int32_t>(FinishTransfer(ok, done, &error));
    }
};

} // namespace

TVKLPT::TVKLPT(int32_t slot) : TPortBase(slot, kPortLpt) {
    // The write limit grows with the block: 5 ms per byte plus 2000 ms, so a full 1024-byte block
    // may take 5 * 1024 + 2000 = 7120 ms.
    timeouts_ = {MAXDWORD, 5, 50, 5, 2000};
    send_.blockSize = 1024;
    receive_.blockSize = 256;
}

TVKLPT::~TVKLPT() {
    if (IsOpen())
        Close();
}

// On an open port just the time-outs take effect at once. The new index waits for the next Open,
// and the sync mode is not taken over, because the threads already depend on it.
int32_t TVKLPT::SetParameters(const PortDescriptor* d) {
    if (!d)
        return 0;
    lptIndex_ = d->lptIndex;
    TakeTimeouts(*d);
    if (IsOpen()) {
        if (!SetCommTimeouts(portHandle_, &timeouts_))
            return 0;
    } else {
        SetSyncMode(d->syncMode);
    }
    return 1;
}

int32_t TVKLPT::Open() {
    if (IsOpen())
        return 1;
    if (!OpenFile("LPT", lptIndex_, "LptPortName"))
        return 0;
    // Raises a short configured constant, such as 500, to 2000 ms before the port gets it; larger
    // values pass unchanged.
    if (timeouts_.WriteTotalTimeoutConstant < 2000)
        timeouts_.WriteTotalTimeoutConstant = 2000;
    bool ok = SetCommTimeouts(portHandle_, &timeouts_);
    if (ok && syncMode_ == 0)
        ok = MakeEvents();
    if (!ok) {
        CloseEvents();
        CloseHandle(portHandle_);
        portHandle_ = INVALID_HANDLE_VALUE;
        return 0;
    }
    if (syncMode_ == 0) {
        send_.queue.SetLimit(4096);
        sendThread_ = new TLptSendThread(this, portHandle_, &sendOverlapped_, &send_);
        sendThread_->Resume();
        receiveThread_ = new TLptRecvThread(this, portHandle_, &readOverlapped_, &receive_);
        receiveThread_->Resume();
    }
    notifyOpened();
    return 1;
}

int32_t TVKLPT::Write(int32_t channel, const void* data, int32_t length, int32_t* written) {
    if (IsBadLength(portHandle_, length, written))
        return 0;
    if (syncMode_ != 0)
        return SyncWrite(channel, data, length, written, false);
    return QueuedWrite(send_, sendThread_, channel, data, length, written);
}

int32_t TVKLPT::Read(void* buffer, int32_t length, int32_t* read) {
    if (IsBadLength(portHandle_, length, read))
        return 0;
    if (syncMode_ != 0)
        return SyncRead(buffer, length, read);
    // Takes what the receive thread has already collected instead of starting a transfer of its
    // own.
    return QueuedRead(receive_, buffer, length, read);
}

// The receive queue is emptied first, so bytes read ahead but not yet fetched are lost on closing.
int32_t TVKLPT::Close() {
    if (!IsOpen()) {
        portHandle_ = INVALID_HANDLE_VALUE;
        return 1;
    }
    Sleep(100);
    PurgeReceive();
    CancelSend();
    StopThread(receiveThread_, true);
    StopThread(sendThread_, true);
    CloseEvents();
    CloseHandle(portHandle_);
    portHandle_ = INVALID_HANDLE_VALUE;
    notifyClosed();
    return 1;
}

void TVKLPT::PurgeReceive() {
    if (IsOpen())
        ClearQueue(receive_);
}

int32_t TVKLPT::GetReceiveBlockSize() {
    // receive_ is shared with the receive thread, so its lock is taken even to read one field.
    std::lock_guard guard(receive_.lock);
    return receive_.blockSize;
}

// Returns 0 when the driver has filled buffer, -3 when the Windows version is below 5 or cannot be
// read, and -2 for an unusable buffer or a refused request, which includes a closed port.
int32_t TVKLPT::GetDeviceID(int32_t size, char* buffer) {
    OSVERSIONINFOA v{};
    v.dwOSVersionInfoSize = sizeof v;
    if (!GetVersionExA(&v) || v.dwMajorVersion < 5)
        return -3;
    DWORD returned = 0;
    if (size <= 0 || !buffer ||
        !DeviceIoControl(portHandle_, IOCTL_PAR_QUERY_DEVICE_ID, nullptr, 0, buffer, static_cast<DWORD>(size),
                         &returned, nullptr))
        return -2;
    return 0;
}

} // namespace vkccc
