/*
 * Builds the device path of a port, opens it, and gives the derived transports blocking reads and
 * writes, time-outs, events and thread pausing. OpenFile picks the open flags from syncMode_, so
 * the mode has to be set first. SyncWrite and SyncRead pass no OVERLAPPED and so belong to a
 * handle opened without FILE_FLAG_OVERLAPPED. IsBadLength is the gate to run before either, as
 * they take the handle and the length as given.
 */
#include "port_base.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace vkccc {

namespace {

constexpr const char kSpoolerPipe[] = "\\Device\\NamedPipe\\Spooler\\";

using QueryDosDeviceFn = DWORD(WINAPI*)(LPCSTR, LPSTR, DWORD);
using DefineDosDeviceFn = BOOL(WINAPI*)(DWORD, LPCSTR, LPCSTR);

// Looked up each time: a system without the call simply keeps the plain path.
FARPROC kernel32(const char* name) {
    HMODULE k = GetModuleHandleW(u"KERNEL32.DLL");
    return k ? GetProcAddress(k, name) : nullptr;
}

} // namespace

// index counts from 0: "COM" with 2 asks for COM3. The alias is defined on the first target that
// is not the spooler's pipe, and a step that fails falls back to the plain path, so the caller
// gets a name to try in any case.
std::string PortDevicePath(const char* prefix, int32_t index, const char* alias) {
    char path[64];
    std::snprintf(path, sizeof path, "\\\\.\\%s%d", prefix, index + 1);
    char name[32];
    std::snprintf(name, sizeof name, "%s%d", prefix, index + 1);

    auto define = reinterpret_cast<DefineDosDeviceFn>(kernel32("DefineDosDeviceA"));
    if (define)
        define(DDD_REMOVE_DEFINITION, alias, nullptr);
    auto query = reinterpret_cast<QueryDosDeviceFn>(kernel32("QueryDosDeviceA"));
    if (!query)
        return path;
    std::vector<char> targets(4160, 0);
    DWORD n = query(name, targets.data(), static_cast<DWORD>(targets.size()));
    if (n == 0)
        return path;
    // The answer is a run of zero-terminated strings closed by an empty one, so each step skips a
    // string and its zero. Targets under the spooler's pipe are passed over.
    for (size_t at = 0; at < n && targets[at]; at += std::strlen(&targets[at]) + 1) {
        const char* target = &targets[at];
        if (std::strncmp(target, kSpoolerPipe, sizeof kSpoolerPipe - 1) == 0)
            continue;
        define = reinterpret_cast<DefineDosDeviceFn>(kernel32("DefineDosDeviceA"));
        // Raw, because target is already an NT device path and must not be converted.
        if (!define || !define(DDD_RAW_TARGET_PATH, alias, target))
            return path;
        return std::string("\\\\.\\") + alias;
    }
    return path;
}

TPortBase::TPortBase(int32_t slot, int32_t kind) : TVKCCC(slot, kind) {}

void TPortBase::ResumeSend() {
    if (sendThread_)
        sendThread_->Resume();
}

void TPortBase::SuspendSend() {
    if (sendThread_)
        sendThread_->Suspend();
}

int32_t TPortBase::GetSendBlockSize() {
    // Called by the send thread with the send lock held; the field is only changed under it.
    return send_.blockSize;
}

void TPortBase::ResumeReceive() {
    if (receiveThread_)
        receiveThread_->Resume();
}

void TPortBase::SuspendReceive() {
    if (receiveThread_)
        receiveThread_->Suspend();
}

void TPortBase::TakeTimeouts(const PortDescriptor& d) {
    timeouts_.ReadIntervalTimeout = MAXDWORD;
    timeouts_.ReadTotalTimeoutMultiplier = d.readTotalMultiplier;
    timeouts_.ReadTotalTimeoutConstant = d.readTotalConstant;
    timeouts_.WriteTotalTimeoutMultiplier = d.writeTotalMultiplier;
    timeouts_.WriteTotalTimeoutConstant = d.writeTotalConstant;
}

bool TPortBase::OpenFile(const char* prefix, int32_t index, const char* alias) {
    path_ = PortDevicePath(prefix, index, alias);
    DWORD flags = syncMode_ == 0 ? FILE_FLAG_OVERLAPPED : 0;
    portHandle_ = CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags,
                              nullptr);
    return portHandle_ != INVALID_HANDLE_VALUE;
}

// Manual-reset events, not signalled at first. When one of the two can't be made, the other stays
// in its field for CloseEvents to release.
bool TPortBase::MakeEvents() {
    sendOverlapped_ = {};
    readOverlapped_ = {};
    sendOverlapped_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    readOverlapped_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return sendOverlapped_.hEvent && readOverlapped_.hEvent;
}

void TPortBase::CloseEvents() {
    for (OVERLAPPED* o : {&sendOverlapped_, &readOverlapped_}) {
        if (o->hEvent)
            CloseHandle(o->hEvent);
        o->hEvent = nullptr;
    }
}

bool IsBadLength(HANDLE port, int32_t length, int32_t* count) {
    if (port != INVALID_HANDLE_VALUE && length > 0)
        return false;
    if (count)
        *count = 0;
    return true;
}

// Success is judged by the count alone: 60 of 100 bytes written report 60 and return 0, and the
// notification carries the same two values.
int32_t TPortBase::SyncWrite(int32_t channel, const void* data, int32_t length, int32_t* written,
                             bool clearErrors) {
    DWORD done = 0;
    WriteFile(portHandle_, data, static_cast<DWORD>(length), &done, nullptr);
    if (clearErrors) {
        DWORD errors = 0;
        ClearCommError(portHandle_, &errors, nullptr);
    }
    if (written)
        *written = static_cast<int32_t>(done);
    notifySent(channel, static_cast<int32_t>(done), done == static_cast<DWORD>(length) ? 1 : 0);
    return done == static_cast<DWORD>(length) ? 1 : 0;
}

int32_t TPortBase::SyncRead(void* buffer, int32_t length, int32_t* read) {
    DWORD done = 0;
    ReadFile(portHandle_, buffer, static_cast<DWORD>(length), &done, nullptr);
    if (read)
        *read = static_cast<int32_t>(done);
    return done == static_cast<DWORD>(length) ? 1 : 0;
}

} // namespace vkccc
