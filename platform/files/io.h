// Internal side of ReadFile/WriteFile: every kernel object that moves bytes (disk files, and the device
// transports, pipes and sockets of other areas) derives from IoObject, so that the one set of Windows
// calls serves them all.
#pragma once

#include "base/handles.h"
#include "vkr/win/files.h"

#include <string_view>

namespace vkr {

class IoObject : public KernelObject {
public:
    // Each sets the last error and answers false on failure. An OVERLAPPED names an explicit offset
    // where the object has positions; the call still completes before it returns.
    virtual bool read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) = 0;
    virtual bool write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) = 0;
    virtual bool flush() { return true; }
    virtual DWORD fileType() const { return FILE_TYPE_CHAR; }
    // DeviceIoControl; objects that are no device refuse every code.
    virtual bool deviceControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                               DWORD* returned, OVERLAPPED* overlapped);
    // Objects whose transfers can stay pending: end them all with ERROR_OPERATION_ABORTED (CancelIo), and
    // wait until the one of overlapped has ended (GetOverlappedResult without an event to wait on).
    virtual bool cancelPending() { return true; }
    virtual void waitFor(OVERLAPPED* /*overlapped*/) {}
};

namespace files {

// The devices area opens "\\.\NAME" and "\\?\" device forms through this hook, given the whole name.
// The opener answers null without setting *handled to let the ordinary file open take the name (as
// <root>/dev/NAME, or the path after "\\?\"); with *handled set, its result (a handle or
// INVALID_HANDLE_VALUE with the last error) stands.
using DeviceOpener = HANDLE (*)(std::u16string_view deviceName, DWORD access, DWORD share, DWORD disposition,
                                DWORD flagsAndAttributes, bool* handled);
void setDeviceOpener(DeviceOpener opener);

} // namespace files
} // namespace vkr
