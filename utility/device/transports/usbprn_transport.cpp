/*
 * Moves data to and from a printer through its USB printing interface, using overlapped transfers
 * that are polled until they end. A write does not rely on the driver's byte count alone: vendor
 * requests ask the printer how much it took, and the rest is sent again from that point. A read
 * first hands out bytes kept from an earlier packet, then goes to the device. Open must succeed
 * before either, since it creates the handle and the two events that the transfers share. The
 * TVKUSBPRN methods only pass settings and calls on to this device object.
 */
#include "usbprn_transport.h"
#include "discovery.h"

#include <winioctl.h>

#include <cstring>

namespace vkccc {

// The request goes out as three bytes, the code and two zeros. The result says whether the control
// call succeeded, not what the printer did with it.
bool UsbPrintClassDevice::Vendor(uint8_t code) {
    uint8_t in[3] = {code, 0, 0};
    DWORD returned = 0;
    return DeviceIoControl(handle_, IOCTL_USBPRINT_VENDOR_SET_COMMAND, in, sizeof in, nullptr, 0, &returned,
                           nullptr) != FALSE;
}

bool UsbPrintClassDevice::TakenCount(uint32_t* count) {
    uint8_t in[3] = {0x12, 0, 0};
    uint32_t out = 0;
    DWORD returned = 0;
    // A reply of any size but 4 bytes counts as a failure, and *count is then left as it was.
    if (!DeviceIoControl(handle_, IOCTL_USBPRINT_VENDOR_GET_COMMAND, in, sizeof in, &out, sizeof out, &returned,
                         nullptr) ||
        returned != sizeof out)
        return false;
    *count = out;
    return true;
}

int32_t UsbPrintClassDevice::Open() {
    if (IsOpen())
        return 1;
    char path[kDevicePathSize] = {};
    FindDevicePathByIndex(&kUsbPrintInterface, deviceNumber, path);
    // The buffer was zeroed above, so an empty path means the search put nothing there for this
    // device number.
    if (!path[0])
        return 0;
    // Share mode 0 makes the open exclusive: another open of the same interface fails until Close.
    handle_ = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                          nullptr);
    if (handle_ == INVALID_HANDLE_VALUE)
        return 0;
    writeOverlapped_ = {};
    readOverlapped_ = {};
    // Manual-reset events, created unsignalled; each transfer resets its own event before it
    // starts.
    writeOverlapped_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    readOverlapped_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!writeOverlapped_.hEvent || !readOverlapped_.hEvent) {
        // handle_ is already valid here, so Close does its full work, and it skips an event that
        // was not created.
        Close();
        return 0;
    }
    // Bytes kept from an earlier session must not show up in the first read of this one.
    leftoverCount_ = 0;
    return 1;
}

int32_t UsbPrintClassDevice::Close() {
    if (!IsOpen())
        return 1;
    CancelIo(handle_);
    // The events go before the handle, and a null event is passed over so that a half-finished
    // Open can be undone here.
    for (OVERLAPPED* o : {&writeOverlapped_, &readOverlapped_}) {
        if (o->hEvent)
            CloseHandle(o->hEvent);
        o->hEvent = nullptr;
    }
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return 1;
}

int UsbPrintClassDevice::WaitWrite(DWORD start, int32_t bytes, DWORD* done) {
    // Time limit in milliseconds, computed in 64 bits so the product cannot overflow 32. With
    // multiplier 5, constant 2000 and 4096 bytes it is 5 x 4096 + 2000 = 22480.
    uint64_t limit = static_cast<uint64_t>(timeoutMultiplier) * static_cast<uint64_t>(bytes) +
                     static_cast<uint64_t>(timeoutConstant);
    for (;;) {
        DWORD moved = 0;
        // FALSE makes this a poll: a transfer still running fails with ERROR_IO_INCOMPLETE and the
        // loop goes on.
        if (GetOverlappedResult(handle_, &writeOverlapped_, &moved, FALSE)) {
            *done = moved;
            return 1;
        }
        DWORD error = GetLastError();
        if (error == ERROR_GEN_FAILURE)
            return 0;
        // Other errors end the wait with 1 and the bytes moved so far; Write turns a count of zero
        // into a stall.
        if (error != ERROR_IO_INCOMPLETE) {
            *done = moved;
            return 1;
        }
        // Unsigned subtraction stays right when the tick count wraps: start 0xFFFFFF00 and now
        // 0x100 give 512.
        if (GetTickCount() - start > limit) {
            // The record must not outlive the transfer that completes it.
            CancelIo(handle_);
            // TRUE blocks until the cancelled transfer has really ended, so the OVERLAPPED record
            // can be used again.
            GetOverlappedResult(handle_, &writeOverlapped_, &moved, TRUE);
            return 0;
        }
        Sleep(1);
    }
}

// Returns 1 only when the whole length is accounted for; otherwise 0, with *written telling how
// far it got. A length of 0 on an open device ends with 1.
int32_t UsbPrintClassDevice::Write(const void* data, int32_t length, int32_t* written) {
    if (written)
        *written = 0;
    if (!IsOpen() || length < 0 || (length > 0 && !data))
        return 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // 64 bits wide, so adding a 32-bit count from the printer cannot overflow before the sum is
    // cut to length.
    int64_t sum = 0;
    // Four attempts at most, each starting where the printer's count left off. If 600 of 1000
    // bytes were taken, the next attempt sends 400 from offset 600.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int32_t left = static_cast<int32_t>(length - sum);
        uint32_t count = 0;
        bool ok = Vendor(0x11);
        if (ok) {
            const DWORD start = GetTickCount();
            // One write of what is left: 1 it completed with bytes taken, 0 it stalled.
            auto issue = [&](DWORD* done) {
                *done = 0;
                ResetEvent(writeOverlapped_.hEvent);
                writeOverlapped_.Offset = writeOverlapped_.OffsetHigh = 0;
                int r = 1;
                // Any failure other than ERROR_IO_PENDING leaves r at 1 with nothing done, and the
                // check below makes that a stall.
                if (!WriteFile(handle_, bytes + sum, static_cast<DWORD>(left), done, &writeOverlapped_) &&
                    GetLastError() == ERROR_IO_PENDING)
                    r = WaitWrite(start, left, done);
                // A printer that ends the transfer having taken nothing has stalled as surely as one
                // that never ends it.
                if (r == 1 && *done == 0 && left > 0)
                    r = 0;
                return r;
            };
            DWORD done = 0;
            ok = false;
            // The same bytes go out a second time only if the printer confirmed that it took none
            // of them; otherwise they could be printed twice.
            for (int repeat = 0; repeat < 2 && !ok; ++repeat) {
                if (issue(&done) == 1) {
                    uint32_t taken = 0;
                    // The printer's own count wins over the driver's, which serves only when the
                    // printer does not answer.
                    count = TakenCount(&taken) ? taken : done;
                    ok = true;
                    break;
                }
                uint32_t taken = 0;
                if (!Vendor(0x20) || !TakenCount(&taken))
                    break;
                // A stalled write may still have delivered something. That part counts as
                // progress, and the next attempt continues behind it.
                if (taken != 0) {
                    count = taken;
                    ok = true;
                    break;
                }
                if (!Vendor(0x21))
                    break;
            }
            if (!ok)
                count = 0;
        }
        sum += count;
        if (sum > length)
            sum = length;
        if (sum == length) {
            if (written)
                *written = static_cast<int32_t>(sum);
            return 1;
        }
        if (!ok) {
            if (written)
                *written = static_cast<int32_t>(sum);
            return 0;
        }
    }
    // All four attempts made progress without finishing: at 200 bytes each, a write of 1000 ends
    // here with 800 and a result of 0.
    if (written)
        *written = static_cast<int32_t>(sum);
    return 0;
}

// Returns the bytes received. Only a caller that passes stopWhenUnplugged can get -1, for a device
// that is gone; other errors return the count reached.
int32_t UsbPrintClassDevice::ReadPackets(void* buffer, DWORD length, bool stopWhenUnplugged) {
    ResetEvent(readOverlapped_.hEvent);
    readOverlapped_.Offset = readOverlapped_.OffsetHigh = 0;
    DWORD done = 0;
    if (ReadFile(handle_, buffer, length, &done, &readOverlapped_))
        return static_cast<int32_t>(done);
    DWORD error = GetLastError();
    for (; error == ERROR_IO_PENDING || error == ERROR_IO_INCOMPLETE; error = GetLastError()) {
        if (GetOverlappedResult(handle_, &readOverlapped_, &done, FALSE))
            return static_cast<int32_t>(done);
        Sleep(1);
    }
    if (stopWhenUnplugged && error == ERROR_DEVICE_NOT_CONNECTED)
        return -1;
    return static_cast<int32_t>(done);
}

int32_t UsbPrintClassDevice::Read(void* buffer, int32_t length, int32_t* read) {
    if (read)
        *read = 0;
    if (!IsOpen() || !buffer || length <= 0)
        return 0;
    // Kept bytes are served alone, without touching the device. With 100 kept and 600 asked for,
    // the caller gets 100 and must read again for more.
    if (leftoverCount_ > 0) {
        int32_t n = length < leftoverCount_ ? length : leftoverCount_;
        std::memcpy(buffer, leftover_, static_cast<size_t>(n));
        // The ranges can overlap when the rest moves to the front, hence memmove.
        std::memmove(leftover_, leftover_ + n, static_cast<size_t>(leftoverCount_ - n));
        leftoverCount_ -= n;
        if (read)
            *read = n;
        return 1;
    }
    // Large reads go straight into the caller's buffer, rounded down to whole packets: 1300 asks
    // for 1300 / 512 * 512 = 1024.
    if (length >= 512) {
        int32_t n = ReadPackets(buffer, static_cast<DWORD>(length / 512 * 512), false);
        if (read)
            *read = n;
        return 1;
    }
    // A shorter request still reads a full 512-byte packet into packet_. If 300 bytes come and 100
    // were asked for, 100 are given and 200 are kept for the next call.
    int32_t n = ReadPackets(packet_, sizeof packet_, true);
    if (n < 0) {
        // The printer left the bus: nothing came, and that is a failed read.
        leftoverCount_ = 0;
        return 0;
    }
    int32_t give = n < length ? n : length;
    std::memcpy(buffer, packet_, static_cast<size_t>(give));
    leftoverCount_ = n - give;
    std::memcpy(leftover_, packet_ + give, static_cast<size_t>(leftoverCount_));
    if (read)
        *read = give;
    return 1;
}

int32_t TVKUSBPRN::SetParameters(const PortDescriptor* d) {
    if (!d)
        return 0;
    // The number is used only by Open, so a change takes effect at the next opening.
    device_.deviceNumber = d->deviceNumber;
    device_.timeoutMultiplier = static_cast<int32_t>(d->readTotalMultiplier);
    device_.timeoutConstant = static_cast<int32_t>(d->readTotalConstant);
    return 1;
}

int32_t TVKUSBPRN::Write(int32_t, const void* data, int32_t length, int32_t* written) {
    return device_.Write(data, length, written);
}

int32_t TVKUSBPRN::Read(void* buffer, int32_t length, int32_t* read) {
    int32_t n = 0;
    int32_t r = device_.Read(buffer, length, &n);
    if (read)
        *read = n;
    return r;
}

} // namespace vkccc
