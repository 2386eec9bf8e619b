/*
 * Runs a serial port and holds the driver requests that the USB transport shares. SetParameters
 * fills dcb_ and timeouts_, which Open applies, or which take effect at once on an open port. With
 * syncMode_ 0, Write passes data to a send thread through send_, while a receive thread merely
 * waits for characters and notifies the owner; Read then fetches them from the driver itself.
 * Other modes go through SyncWrite and SyncRead without threads. Close has to stop both threads
 * before it releases the events and the handle they use.
 */
#include "tvkcom.h"
#include "write_log.h"

#include <cstdio>
#include <cstring>

namespace vkccc {

namespace {

// With fAbortOnError set, as the constructor does, a line error makes the driver refuse further
// transfers until ClearCommError is called. That is why calls to this surround the reads and
// precede the writes.
void clearErrors(HANDLE port) {
    DWORD errors = 0;
    ClearCommError(port, &errors, nullptr);
}

class TComSendThread : public TSendThread {
public:
    using TSendThread::TSendThread;

protected:
    // Returns how many bytes went out. A write refused at once is logged and tried again after 1
    // ms, until it is accepted or a stop or cancel ends the loop with 0.
    int32_t WriteStep(const uint8_t* data, int32_t length) override {
        for (;;) {
            clearErrors(portHandle_);
            DWORD done = 0;
            BOOL ok = WriteFile(portHandle_, data, static_cast<DWORD>(length), &done, &overlapped_);
            DWORD error = ok ? 0 : GetLastError();
            if (ok || error == ERROR_IO_PENDING) {
                done = FinishTransfer(ok, done, &error);
                // An aborted write is the normal result of the purge in Close, so it is not logged
                // as an error.
                if (error && error != ERROR_OPERATION_ABORTED)
                    CWriteLog::GetLog().Printf("dwErr=%d rSize=%d\n", static_cast<int>(error),
                                               static_cast<int>(done));
                return static_cast<int32_t>(done);
            }
            // A port that keeps refusing is retried at the pace of the parallel port, not in a spin.
            CWriteLog::GetLog().Printf("dwErr=%d rSize=%d\n", static_cast<int>(error), static_cast<int>(done));
            // The flags are tested on both sides of the pause, so a stop that arrives during the
            // sleep is not followed by another write.
            if (stopRequested || cancelSend)
                return 0;
            Sleep(1);
            if (stopRequested || cancelSend)
                return 0;
        }
    }
};

// Reads nothing: it tells that characters came and leaves them in the driver for Read.
class TComRecvThread : public TCommThread {
public:
    using TCommThread::TCommThread;

protected:
    // Blocks until the driver reports an event. mask is filled when the wait completes, possibly
    // long after WaitCommEvent has returned, so the blocking GetOverlappedResult must finish
    // before mask goes out of scope.
    void Run() override {
        while (!stopRequested) {
            DWORD mask = 0;
            DWORD moved = 0;
            if (!WaitCommEvent(portHandle_, &mask, &overlapped_)) {
                if (GetLastError() != ERROR_IO_PENDING || !GetOverlappedResult(portHandle_, &overlapped_, &moved, TRUE))
                    return;
            }
            // Close sets the event mask to 0, which completes the pending wait with an empty mask.
            // This test turns that wake-up into the end of the thread.
            if (!(mask & EV_RXCHAR))
                return;
            if (owner_->IsOpen())
                owner_->notifyReceived();
            Sleep(1);
        }
    }
};

} // namespace

// Looks the index up by value, since the table starts at -2 and an index is no array position.
// Index 3 gives 9600; an unlisted one such as 8 gives kDefaultBaud.
DWORD BaudForIndex(int32_t index) {
    for (const auto& e : kBaudTable)
        if (e.index == index)
            return e.baud;
    return kDefaultBaud;
}

// Sets a usable port before any SetParameters call: 19200 baud, 8 data bits, no parity, one stop
// bit, with output held by DSR. Writes get 2000 ms whatever their length, since the per-byte
// multiplier is 0.
TVKCOM::TVKCOM(int32_t slot) : TPortBase(slot, kPortCom) {
    dcb_.DCBlength = sizeof(DCB);
    dcb_.BaudRate = 19200;
    dcb_.ByteSize = 8;
    dcb_.Parity = NOPARITY;
    dcb_.StopBits = ONESTOPBIT;
    dcb_.fBinary = 1;
    dcb_.fParity = 1;
    dcb_.fOutxDsrFlow = 1;
    dcb_.fDtrControl = DTR_CONTROL_HANDSHAKE;
    dcb_.fRtsControl = RTS_CONTROL_DISABLE;
    dcb_.fOutX = 0;
    dcb_.fInX = 0;
    dcb_.fAbortOnError = 1;
    dcb_.XonLim = 0;
    dcb_.XoffLim = 0;
    dcb_.XonChar = 0x11;
    dcb_.XoffChar = 0x13;
    timeouts_ = {MAXDWORD, MAXDWORD, 0, 0, 2000};
    send_.blockSize = 1024;
}

TVKCOM::~TVKCOM() {
    if (IsOpen())
        Close();
}

// Returns 0 for a null descriptor or when an open port rejects the settings. In the second case
// dcb_ and timeouts_ already hold the new values.
int32_t TVKCOM::SetParameters(const PortDescriptor* d) {
    if (!d)
        return 0;
    comIndex_ = d->comIndex;
    dcb_.BaudRate = BaudForIndex(d->baudIndex);
    switch (d->parity) {
    case 1: dcb_.Parity = ODDPARITY; break;
    case 2: dcb_.Parity = EVENPARITY; break;
    case 3: dcb_.Parity = MARKPARITY; break;
    case 4: dcb_.Parity = SPACEPARITY; break;
    default: dcb_.Parity = NOPARITY; break;
    }
    // The field is a code and not a count: 1 means one and a half stop bits, 2 means two, and any
    // other value means one.
    dcb_.StopBits = d->stopBits == 1 ? ONE5STOPBITS : d->stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb_.ByteSize = static_cast<BYTE>(d->dataBits & 0xFF);
    // Value 2, for example, selects CTS output flow with RTS handshake, while 3 turns on XON/XOFF
    // in both directions.
    if (d->flowControl >= 0 && d->flowControl < static_cast<int32_t>(std::size(kFlowTable))) {
        const FlowEntry& f = kFlowTable[d->flowControl];
        dcb_.fOutxCtsFlow = f.ctsFlow;
        dcb_.fOutxDsrFlow = f.dsrFlow;
        dcb_.fDtrControl = f.dtrControl;
        dcb_.fRtsControl = f.rtsControl;
        dcb_.fOutX = f.xonXoff;
        dcb_.fInX = f.xonXoff;
    }
    dcb_.fDsrSensitivity = 0;
    dcb_.XonChar = 0x11;
    dcb_.XoffChar = 0x13;
    TakeTimeouts(*d);
    // An open port takes the line settings at once, but the sync mode stays: Open chose by it
    // whether to create events and threads, so it can change only while the port is closed.
    if (IsOpen()) {
        if (!SetCommState(portHandle_, &dcb_) || !SetCommTimeouts(portHandle_, &timeouts_))
            return 0;
        EscapeCommFunction(portHandle_, SETDTR);
        EscapeCommFunction(portHandle_, SETRTS);
    } else {
        SetSyncMode(d->syncMode);
    }
    return 1;
}

// Opening an open port succeeds without doing anything. Otherwise the port is configured and
// purged before a thread can touch it, so old bytes in the driver are not taken for new data.
int32_t TVKCOM::Open() {
    if (IsOpen())
        return 1;
    if (!OpenFile("COM", comIndex_, "ComPortName"))
        return 0;
    bool ok = SetCommState(portHandle_, &dcb_) && SetupComm(portHandle_, 4096, 4096) &&
              PurgeComm(portHandle_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR) &&
              SetCommTimeouts(portHandle_, &timeouts_);
    if (ok && syncMode_ == 0)
        ok = MakeEvents();
    // Undoes the partial opening. The handle must go back to INVALID_HANDLE_VALUE, or later calls
    // would use a closed handle.
    if (!ok) {
        CloseEvents();
        CloseHandle(portHandle_);
        portHandle_ = INVALID_HANDLE_VALUE;
        return 0;
    }
    if (syncMode_ == 0) {
        send_.queue.SetLimit(4096);
        sendThread_ = new TComSendThread(this, portHandle_, &sendOverlapped_, &send_);
        sendThread_->Resume();
        receiveThread_ = new TComRecvThread(this, portHandle_, &readOverlapped_, &receive_);
        // EV_RXCHAR has to be in the mask before the thread runs, since its wait would not
        // otherwise wake for arriving characters. Events already enabled are kept.
        DWORD mask = 0;
        GetCommMask(portHandle_, &mask);
        SetCommMask(portHandle_, mask | EV_RXCHAR);
        receiveThread_->Resume();
    }
    // The results are ignored: where DTR or RTS is set to handshake, the driver controls that line
    // and may refuse the call.
    EscapeCommFunction(portHandle_, SETDTR);
    EscapeCommFunction(portHandle_, SETRTS);
    notifyOpened();
    return 1;
}

int32_t TVKCOM::Write(int32_t channel, const void* data, int32_t length, int32_t* written) {
    if (IsBadLength(portHandle_, length, written))
        return 0;
    if (syncMode_ != 0)
        return SyncWrite(channel, data, length, written, true);
    return QueuedWrite(send_, sendThread_, channel, data, length, written);
}

// Returns 1 only when the full length arrived. If 64 bytes are asked and 10 come before the
// time-outs end the read, *read is 10 and the result is 0, so callers must look at the count as
// well.
int32_t TVKCOM::Read(void* buffer, int32_t length, int32_t* read) {
    if (IsBadLength(portHandle_, length, read))
        return 0;
    if (syncMode_ != 0)
        return SyncRead(buffer, length, read);
    clearErrors(portHandle_);
    DWORD done = 0;
    ResetEvent(readOverlapped_.hEvent);
    if (!ReadFile(portHandle_, buffer, static_cast<DWORD>(length), &done, &readOverlapped_)) {
        if (GetLastError() != ERROR_IO_PENDING) {
            if (read)
                *read = static_cast<int32_t>(done);
            return 0;
        }
        // The port's time-outs end the read.
        while (!GetOverlappedResult(portHandle_, &readOverlapped_, &done, FALSE)) {
            if (GetLastError() != ERROR_IO_INCOMPLETE)
                clearErrors(portHandle_);
            Sleep(0);
        }
    }
    clearErrors(portHandle_);
    if (read)
        *read = static_cast<int32_t>(done);
    return done == static_cast<DWORD>(length) ? 1 : 0;
}

// Closing a closed port succeeds. Output still waiting in the driver after the 100 ms pause is
// discarded by the purge.
int32_t TVKCOM::Close() {
    if (!IsOpen()) {
        portHandle_ = INVALID_HANDLE_VALUE;
        return 1;
    }
    Sleep(100);
    clearErrors(portHandle_);
    EscapeCommFunction(portHandle_, CLRDTR);
    EscapeCommFunction(portHandle_, CLRRTS);
    PurgeComm(portHandle_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    CancelSend();
    if (receiveThread_) {
        // The flag goes first: a thread between two waits then leaves at its loop test, and one
        // inside the wait is woken by the mask change.
        receiveThread_->stopRequested = 1;
        SetCommMask(portHandle_, 0);
        StopThread(receiveThread_, false);
    }
    // Both threads must be gone before the events and the handle are closed, because their
    // transfers use them.
    StopThread(sendThread_, true);
    CloseEvents();
    CloseHandle(portHandle_);
    portHandle_ = INVALID_HANDLE_VALUE;
    notifyClosed();
    return 1;
}

// Not ready means that output is being held because DSR is off, which can happen only while DSR
// output flow is enabled. A failed query, as on a closed port, also gives 0. The query clears
// pending line errors as a side effect.
int32_t TVKCOM::IsReady() {
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(portHandle_, &errors, &stat))
        return 0;
    return stat.fDsrHold ? 0 : 1;
}

// Counts the bytes in the driver's input buffer, since the receive thread takes none out.
int32_t TVKCOM::GetReceiveQueueLength() {
    DWORD errors = 0;
    COMSTAT stat{};
    if (!IsOpen() || !ClearCommError(portHandle_, &errors, &stat))
        return 0;
    return static_cast<int32_t>(stat.cbInQue);
}

void TVKCOM::PurgeReceive() {
    if (IsOpen())
        PurgeComm(portHandle_, PURGE_RXABORT | PURGE_RXCLEAR);
}

// Changes the port's live settings and leaves dcb_ alone, so a later call with off 0 can restore
// the configured values from it. Turning flow control off lifts the holds on output; fInX and the
// DTR and RTS modes stay as they are.
int32_t TVKCOM::SetFlowControlOff(int32_t off) {
    DCB now{};
    now.DCBlength = sizeof now;
    if (!IsOpen() || !GetCommState(portHandle_, &now))
        return 0;
    if (off) {
        now.fOutxCtsFlow = 0;
        now.fOutxDsrFlow = 0;
        now.fDsrSensitivity = 0;
        now.fOutX = 0;
    } else {
        now.fOutxCtsFlow = dcb_.fOutxCtsFlow;
        now.fOutxDsrFlow = dcb_.fOutxDsrFlow;
        now.fDsrSensitivity = dcb_.fDsrSensitivity;
        now.fOutX = dcb_.fOutX;
    }
    return SetCommState(portHandle_, &now) ? 1 : 0;
}

int32_t TVKCOM::ResetDevice() { return DriverReset(portHandle_); }

// The result is 0 whatever happens. Callers judge by the fields of info, which are zeroed before
// the requests and stay zero where one fails.
int32_t TVKCOM::GetDeviceInfo(UsbDeviceInfo* info) {
    ReadDriverDeviceInfo(portHandle_, IsOpen() != 0, 512, false, info);
    return 0;
}

int32_t DriverReset(HANDLE port) {
    uint8_t in[4] = {};
    uint8_t out[4] = {};
    DWORD returned = 0;
    return DeviceIoControl(port, kIoctlReset, in, sizeof in, out, sizeof out, &returned, nullptr) ? 1 : 0;
}

namespace {

bool ask(HANDLE port, DWORD code, void* out, DWORD size, DWORD* returned) {
    *returned = 0;
    return DeviceIoControl(port, code, nullptr, 0, out, size, returned, nullptr) != FALSE;
}

// The low bytes of a string descriptor's UTF-16 characters.
void descriptorText(const uint8_t* d, size_t chars, char* out) {
    // At most 127 characters are copied, so out needs up to 128 bytes with the terminator. Text
    // starts at offset 2, after the descriptor's length and type bytes.
    size_t n = chars > 127 ? 127 : chars;
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<char>(d[2 + 2 * i]);
    out[n] = 0;
}

} // namespace

// Fills info from independent requests: one that fails leaves its fields zero and most others
// still run. The serial number is the exception, asked only after the strings request has
// succeeded.
void ReadDriverDeviceInfo(HANDLE port, bool open, DWORD stringsSize, bool usbStates, UsbDeviceInfo* info) {
    if (!info)
        return;
    std::memset(info, 0, sizeof *info);
    DWORD returned = 0;
    uint8_t device[18] = {};
    // Bytes 12 and 13 hold the release as little-endian BCD, so hex output shows its digits: 0x10,
    // 0x01 becomes "1.10". At least 14 bytes must have come for both to be valid.
    if (open && ask(port, kIoctlDeviceDescriptor, device, sizeof device, &returned) && returned >= 14)
        std::snprintf(info->deviceRelease, sizeof info->deviceRelease, "%X.%02X", device[13], device[12]);
    uint32_t version = 0;
    // The low byte is the minor part: 0x0210 becomes "2.10". A value of all ones is treated as no
    // version.
    if (ask(port, kIoctlDriverVersion, &version, sizeof version, &returned) && returned == 4 &&
        version != 0xFFFFFFFFu)
        std::snprintf(info->driverVersion, sizeof info->driverVersion, "%X.%02X", version >> 8, version & 0xFF);
    uint8_t strings[1024] = {};
    if (stringsSize > sizeof strings)
        stringsSize = sizeof strings;
    if (ask(port, kIoctlStrings, strings, stringsSize, &returned)) {
        size_t at = 0;
        for (int i = 0; i < 4; ++i) {
            // Descriptors lie back to back, each starting with its own length. A length below 2
            // would stall the walk or make length - 2 wrap, and one reaching past returned is cut
            // off, so either ends it.
            if (at + 2 > returned || strings[at] < 2 || at + strings[at] > returned)
                break;
            size_t length = strings[at];
            if (i == 2)
                descriptorText(strings + at, (length - 2) / 2, info->string3);
            else if (i == 3)
                descriptorText(strings + at, (length - 2) / 2, info->string4);
            at += length;
        }
        uint8_t serial[512] = {};
        if (ask(port, kIoctlSerialNumber, serial, sizeof serial, &returned) && returned >= 2) {
            // The first byte is the descriptor's length: 18 gives half 9 and 8 characters. If only
            // 12 bytes came, the count drops to (12 - 2) / 2 = 5.
            size_t half = serial[0] / 2;
            if (half > 127)
                half = 127;
            size_t chars = half > 0 ? half - 1 : 0;
            if (2 + 2 * chars > returned)
                chars = returned >= 2 ? (returned - 2) / 2 : 0;
            descriptorText(serial, chars, info->serialNumber);
        }
    }
    uint32_t flags = 0;
    if (ask(port, kIoctlPortStatus, &flags, sizeof flags, &returned) && returned == 4) {
        info->flag = (flags & 2) ? 1 : 0;
        // Both columns read bits 2 to 5 but rank them differently. Flags 0x24 (bits 2 and 5) give
        // state 4 with usbStates and 1 without; 0x10 (bit 4) gives 0 with it and 3 without.
        bool b2 = flags & 4, b3 = flags & 8, b4 = flags & 16, b5 = flags & 32;
        if (usbStates)
            info->state = (b2 && !b3 && !b4 && !b5) ? 1 : (b3 && !b2 && !b4 && !b5) ? 2 : (b2 && b5 && !b3 && !b4) ? 4 : 0;
        else
            info->state = (b2 && !b3) ? 1 : (b3 && !b2) ? 2 : (b4 && !b2 && !b3) ? 3 : 0;
    }
}

} // namespace vkccc
