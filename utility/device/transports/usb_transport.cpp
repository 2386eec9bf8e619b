/*
 * Exchanges data with a USB driver over blocking handles. A device path comes from a location id
 * or a device number, and a suffix on it selects one of two channels; portHandle_ is an alias of
 * the channel in use and is not closed by itself. Open sends the time-outs to the driver and, with
 * syncMode_ 0, starts a send and a receive thread around the queues. Otherwise Write transfers
 * directly and repeats failed tries within the configured time, and Read goes through SyncRead.
 */
#include "usb_transport.h"
#include "discovery.h"
#include "tvkcom.h"

#include <cstdio>
#include <cstring>

namespace vkccc {

namespace {

// The returned byte count is dropped, so callers zero their output first and read 0 if the driver
// fills nothing.
bool driverAsk(HANDLE h, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize) {
    DWORD returned = 0;
    return DeviceIoControl(h, code, const_cast<void*>(in), inSize, out, outSize, &returned, nullptr) != FALSE;
}

class TUsbSendThread : public TSendThread {
public:
    using TSendThread::TSendThread;

protected:
    int32_t WriteStep(const uint8_t* data, int32_t length) override {
        // Reads the limits the driver holds at this moment: t[2] is the time per byte and t[3] the
        // constant, in milliseconds. If the request fails they stay 0 and a refused write is not
        // repeated.
        uint32_t t[4] = {};
        driverAsk(portHandle_, kIoctlGetTimeouts, nullptr, 0, t, sizeof t);
        DWORD done = 0;
        if (WriteFile(portHandle_, data, static_cast<DWORD>(length), &done, nullptr))
            return static_cast<int32_t>(done);
        // Part of the block may have gone out before the time-out. Returning the driver's count
        // lets sending go on after those bytes instead of repeating them.
        if (GetLastError() == ERROR_SEM_TIMEOUT) {
            uint32_t count = 0;
            driverAsk(portHandle_, kIoctlWrittenCount, nullptr, 0, &count, sizeof count);
            return static_cast<int32_t>(count);
        }
        // Converts the write limit to 10 ms pauses, rounded up. With t[2] = 1, t[3] = 100 and 1024
        // bytes it is (1024 + 100 + 9) / 10 = 113 tries. The 64-bit product cannot overflow.
        uint64_t tries = (static_cast<uint64_t>(t[2]) * static_cast<uint64_t>(length) + t[3] + 9) / 10;
        for (uint64_t i = 0; i < tries && !stopRequested; ++i) {
            Sleep(10);
            done = 0;
            if (WriteFile(portHandle_, data, static_cast<DWORD>(length), &done, nullptr))
                return static_cast<int32_t>(done);
        }
        return 0;
    }
};

class TUsbRecvThread : public TRecvThread {
public:
    using TRecvThread::TRecvThread;

protected:
    int32_t ReadStep(uint8_t* buffer, int32_t length) override {
        DWORD done = 0;
        // The result is not needed: a failed read leaves done at 0, which reports that nothing
        // came.
        ReadFile(portHandle_, buffer, static_cast<DWORD>(length), &done, nullptr);
        return static_cast<int32_t>(done);
    }
};

HANDLE openChannel(const char* base, const char* suffix) {
    // The 8 extra bytes leave room for the channel suffix after a base path of full size.
    char path[kDevicePathSize + 8];
    std::snprintf(path, sizeof path, "%s%s", base, suffix);
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

} // namespace

TVKUSB::TVKUSB(int32_t slot) : TPortBase(slot, kPortUsb) {
    send_.blockSize = 1024;
    receive_.blockSize = 256;
}

TVKUSB::~TVKUSB() {
    if (IsOpen())
        Close();
    // Close releases the channels that channelSelection_ names; this catches a handle left over
    // from another selection.
    CloseChannels();
}

// Fails only if the driver refuses the values; the result of SetCommTimeouts is ignored.
bool TVKUSB::SendTimeouts(HANDLE h) {
    if (!driverAsk(h, kIoctlSetTimeouts, driverTimeouts_, sizeof driverTimeouts_, nullptr, 0))
        return false;
    // The driver bounds its transfers by these; the platform's device handle needs them as well.
    COMMTIMEOUTS t{0, driverTimeouts_[0], driverTimeouts_[1], driverTimeouts_[2], driverTimeouts_[3]};
    SetCommTimeouts(h, &t);
    return true;
}

// portHandle_ equals one of the two handles, so it is reset without a CloseHandle of its own,
// which would close the same handle twice.
void TVKUSB::CloseChannels() {
    for (HANDLE* h : {&vkHandle_, &dmHandle_}) {
        if (*h != INVALID_HANDLE_VALUE)
            CloseHandle(*h);
        *h = INVALID_HANDLE_VALUE;
    }
    portHandle_ = INVALID_HANDLE_VALUE;
}

int32_t TVKUSB::SetParameters(const PortDescriptor* d) {
    if (!d)
        return 0;
    // The device name has a three-digit number, so 1000 and above fall back to device 0.
    deviceNumber_ = d->deviceNumber >= 1000 ? 0 : d->deviceNumber;
    useDmChannel_ = 0;
    // On an open port, transfers go back to the first channel, and running threads must be told
    // too, since they hold their own copy of the handle.
    if (vkHandle_ != INVALID_HANDLE_VALUE) {
        portHandle_ = vkHandle_;
        for (TCommThread* t : {static_cast<TCommThread*>(sendThread_), static_cast<TCommThread*>(receiveThread_)})
            if (t)
                t->SetPort(vkHandle_);
    }
    channelSelection_ = 1;
    // An empty id keeps the one from an earlier call, and Open prefers a stored id to the device
    // number.
    if (d->locationId[0])
        std::memcpy(locationId_, d->locationId, sizeof locationId_);
    locationId_[sizeof locationId_ - 1] = 0;
    driverTimeouts_[0] = d->readTotalMultiplier;
    driverTimeouts_[1] = d->readTotalConstant;
    driverTimeouts_[2] = d->writeTotalMultiplier;
    driverTimeouts_[3] = d->writeTotalConstant;
    if (IsOpen()) {
        bool ok = SendTimeouts(vkHandle_);
        if (dmHandle_ != INVALID_HANDLE_VALUE && !SendTimeouts(dmHandle_))
            ok = false;
        return ok ? 1 : 0;
    }
    SetSyncMode(d->syncMode);
    return 1;
}

int32_t TVKUSB::Open() {
    if (IsOpen())
        return 1;
    // Number 7 gives \\.\VKUSB007, to which openChannel adds the suffix. If the location lookup
    // fills in nothing, base stays empty and no channel is opened.
    char base[kDevicePathSize] = {};
    if (locationId_[0])
        FindDevicePathByLocationId(&kVkUsbInterface, locationId_, base);
    else
        std::snprintf(base, sizeof base, "\\\\.\\VKUSB%03d", deviceNumber_);
    path_ = base;
    if (base[0]) {
        if (channelSelection_ == 0 || channelSelection_ == 1)
            vkHandle_ = openChannel(base, "\\VK");
        if (channelSelection_ == 0 || channelSelection_ == 2)
            dmHandle_ = openChannel(base, "\\DM");
    }
    if (channelSelection_ == 2)
        useDmChannel_ = 1;
    portHandle_ = useDmChannel_ ? dmHandle_ : vkHandle_;
    bool ok = portHandle_ != INVALID_HANDLE_VALUE;
    if (ok && (channelSelection_ == 0 || channelSelection_ == 1))
        ok = SendTimeouts(vkHandle_);
    // With selection 0 the second channel is optional: failing to open it does not fail Open, but
    // once open it must accept the time-outs.
    if (ok && (channelSelection_ == 0 || channelSelection_ == 2) && dmHandle_ != INVALID_HANDLE_VALUE)
        ok = SendTimeouts(dmHandle_);
    if (!ok) {
        CloseChannels();
        return 0;
    }
    if (syncMode_ == 0) {
        send_.queue.SetLimit(4096);
        // The channels are opened without overlapped mode, so the threads get no OVERLAPPED and
        // their calls block.
        sendThread_ = new TUsbSendThread(this, portHandle_, nullptr, &send_);
        sendThread_->Resume();
        receiveThread_ = new TUsbRecvThread(this, portHandle_, nullptr, &receive_);
        receiveThread_->Resume();
    }
    notifyOpened();
    return 1;
}

int32_t TVKUSB::Write(int32_t channel, const void* data, int32_t length, int32_t* written) {
    if (IsBadLength(portHandle_, length, written))
        return 0;
    if (syncMode_ == 0)
        return QueuedWrite(send_, sendThread_, channel, data, length, written);
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Repeats a refused write every 10 ms from the first unsent byte. The unsigned tick difference
    // stays right when the counter wraps.
    DWORD first = GetTickCount();
    DWORD done = 0;
    int64_t total = 0;
    BOOL ok = WriteFile(portHandle_, bytes, static_cast<DWORD>(length), &done, nullptr);
    total = done;
    while (!ok) {
        if (GetLastError() == ERROR_SEM_TIMEOUT) {
            // The driver knows how much of the failed try went out.
            uint32_t count = 0;
            driverAsk(portHandle_, kIoctlWrittenCount, nullptr, 0, &count, sizeof count);
            // Replaces the count of the failed try with the driver's own: with 300 bytes sent
            // before, done 0 and count 50, total becomes 350.
            total = total - done + count;
            break;
        }
        Sleep(10);
        // With 100 bytes, 2 ms per byte and a constant of 500, tries end after 700 ms.
        uint64_t limit = static_cast<uint64_t>(length) * driverTimeouts_[2] + driverTimeouts_[3];
        if (GetTickCount() - first >= limit || total >= length)
            break;
        done = 0;
        ok = WriteFile(portHandle_, bytes + total, static_cast<DWORD>(length - total), &done, nullptr);
        total += done;
    }
    if (total > length)
        total = length;
    if (written)
        *written = static_cast<int32_t>(total);
    // Success means the whole length went out. The owner is notified with the real count even
    // after a partial write.
    int32_t complete = total == length ? 1 : 0;
    notifySent(channel, static_cast<int32_t>(total), complete);
    return complete;
}

int32_t TVKUSB::Read(void* buffer, int32_t length, int32_t* read) {
    if (IsBadLength(portHandle_, length, read))
        return 0;
    if (syncMode_ == 0)
        return QueuedRead(receive_, buffer, length, read);
    return SyncRead(buffer, length, read);
}

int32_t TVKUSB::Close() {
    if (!IsOpen()) {
        CloseChannels();
        return 1;
    }
    Sleep(100);
    PurgeReceive();
    CancelSend();
    if (syncMode_ == 0) {
        // The threads must end before the channels are closed, as they read and write through
        // those handles.
        StopThread(receiveThread_, true);
        StopThread(sendThread_, true);
    }
    if ((channelSelection_ == 0 || channelSelection_ == 1) && vkHandle_ != INVALID_HANDLE_VALUE) {
        CloseHandle(vkHandle_);
        vkHandle_ = INVALID_HANDLE_VALUE;
    }
    if ((channelSelection_ == 0 || channelSelection_ == 2) && dmHandle_ != INVALID_HANDLE_VALUE) {
        CloseHandle(dmHandle_);
        dmHandle_ = INVALID_HANDLE_VALUE;
    }
    portHandle_ = INVALID_HANDLE_VALUE;
    notifyClosed();
    return 1;
}

void TVKUSB::PurgeReceive() {
    if (IsOpen())
        ClearQueue(receive_);
}

int32_t TVKUSB::GetReceiveBlockSize() {
    std::lock_guard guard(receive_.lock);
    return receive_.blockSize;
}

int32_t TVKUSB::IsReady() {
    uint16_t status = 0;
    if (!IsOpen() || !driverAsk(portHandle_, kIoctlStatusWord, nullptr, 0, &status, sizeof status))
        return 0;
    // Bit 0 of the status word set means not ready; a closed port or a failed request gives 0 as
    // well.
    return (status & 1) ? 0 : 1;
}

int32_t TVKUSB::SetFlowControlOff(int32_t off) {
    if (!IsOpen())
        return 0;
    if (off) {
        uint16_t v = 2;
        return driverAsk(portHandle_, kIoctlFlowControl, &v, sizeof v, nullptr, 0) ? 1 : 0;
    }
    // Turning flow control back on is repeated each millisecond until status bit 1 clears. The
    // call blocks meanwhile and ends early only when a request fails.
    for (;;) {
        uint16_t v = 0;
        if (!driverAsk(portHandle_, kIoctlFlowControl, &v, sizeof v, nullptr, 0))
            return 0;
        uint32_t status = 0;
        if (!driverAsk(portHandle_, kIoctlStatusWord, nullptr, 0, &status, sizeof status))
            return 0;
        if (!(status & 2))
            return 1;
        Sleep(1);
    }
}

int32_t TVKUSB::ResetDevice() { return DriverReset(portHandle_); }

// Asks for up to 1024 bytes of strings and uses the USB state column. The result is 0 even when
// requests fail.
int32_t TVKUSB::GetDeviceInfo(UsbDeviceInfo* info) {
    ReadDriverDeviceInfo(portHandle_, IsOpen() != 0, 1024, true, info);
    return 0;
}

} // namespace vkccc
