/*
 * Stops and starts Windows services through the service control manager and waits until the new
 * state is reached. ControlWindowsService and SetBRLControlService work alike: open the service,
 * query it, send one request through kick, then poll, asking again if the service falls back.
 * SetPrintSpoolerService chains three calls of the former in a fixed order. Only
 * ControlWindowsService takes the library lock.
 */
#include "services.h"

#include <windows.h>

namespace romwriter {

namespace {

constexpr DWORD kPollMs = 500;
constexpr DWORD kServiceLimitMs = 20000;

// Closes its handle on leaving the scope, which covers the many early returns below. A copy would
// close the same handle twice, hence the deleted copy operations.
struct ScHandle {
    SC_HANDLE h = nullptr;
    explicit ScHandle(SC_HANDLE handle) : h(handle) {}
    ~ScHandle() {
        if (h)
            CloseServiceHandle(h);
    }
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
};

// On Windows wchar_t has 16 bits, so both types have the same layout.
LPCWSTR wide(const char16_t* text) {
    return reinterpret_cast<LPCWSTR>(text);
}

// Sends the stop control or starts the service.
bool kick(SC_HANDLE service, bool stop) {
    SERVICE_STATUS status{};
    return stop ? ControlService(service, SERVICE_CONTROL_STOP, &status) != FALSE
                : StartServiceW(service, 0, nullptr) != FALSE;
}

} // namespace

std::recursive_mutex& LibraryLock() {
    // Never deleted, so the lock still exists while other static objects are destroyed at exit.
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

int32_t ControlWindowsService(int32_t stop, const char16_t* name) {
    if ((stop != 0 && stop != 1) || !name)
        return 0;
    // Held through the whole wait, so another thread's call may get 0 for some 20 seconds. The
    // mutex is recursive: a caller that already holds it gets through.
    std::unique_lock lock(LibraryLock(), std::try_to_lock);
    if (!lock.owns_lock())
        return 0;
    ScHandle manager(OpenSCManagerW(nullptr, nullptr, GENERIC_EXECUTE));
    if (!manager.h)
        return 0;
    ScHandle service(
        OpenServiceW(manager.h, wide(name), SERVICE_STOP | SERVICE_START | SERVICE_QUERY_STATUS));
    if (!service.h)
        return 0;
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service.h, &status))
        return 0;
    const DWORD wanted = stop ? SERVICE_STOPPED : SERVICE_RUNNING;
    const DWORD other = stop ? SERVICE_RUNNING : SERVICE_STOPPED;
    const DWORD pending = stop ? SERVICE_STOP_PENDING : SERVICE_START_PENDING;
    if (status.dwCurrentState == wanted)
        return 1;
    // A service found paused or in transition is not touched and gives 0.
    if (status.dwCurrentState != other || !kick(service.h, stop))
        return 0;
    const DWORD start = GetTickCount();
    for (;;) {
        Sleep(kPollMs);
        // The unsigned difference survives the wrap of the tick counter: from 0xFFFFFF00 to 0x100
        // is 512 ms. Time is tested before state, so a change seen after the limit counts as
        // failure.
        if (GetTickCount() - start > kServiceLimitMs || !QueryServiceStatus(service.h, &status))
            return 0;
        if (status.dwCurrentState == wanted)
            return 1;
        if (status.dwCurrentState == other) {
            // It came back: ask again.
            if (!kick(service.h, stop))
                return 0;
        } else if (status.dwCurrentState != pending) {
            return 0;
        }
    }
}

int32_t SetPrintSpoolerService(int32_t stop) {
    if (stop == 1) {
        int32_t r = ControlWindowsService(1, kSpoolerService);
        // The port services follow only a spooler that really stopped.
        if (r) {
            ControlWindowsService(1, kPosPortService);
            ControlWindowsService(1, kBrisaService);
        }
        return r;
    }
    if (stop == 0) {
        // The reverse of the stop order, with the spooler last. Only its result is returned; a
        // port service that fails to start goes unreported.
        ControlWindowsService(0, kBrisaService);
        ControlWindowsService(0, kPosPortService);
        return ControlWindowsService(0, kSpoolerService);
    }
    return 0;
}

int32_t SetBRLControlService(int32_t stop) {
    constexpr int32_t kDone = 0, kNotInstalled = -200, kFailed = -201, kRefused = -202;
    if (stop != 0 && stop != 1)
        return kFailed;
    ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager.h)
        return kFailed;
    ScHandle service(OpenServiceW(manager.h, wide(kBrlControlService),
                                  SERVICE_STOP | SERVICE_START | SERVICE_QUERY_STATUS));
    // GetLastError still belongs to OpenServiceW here, as the ScHandle constructor calls no system
    // function.
    if (!service.h)
        return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST ? kNotInstalled : kFailed;
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service.h, &status))
        return kFailed;
    const DWORD wanted = stop ? SERVICE_STOPPED : SERVICE_RUNNING;
    const DWORD other = stop ? SERVICE_RUNNING : SERVICE_STOPPED;
    const DWORD pending = stop ? SERVICE_STOP_PENDING : SERVICE_START_PENDING;
    // Unlike ControlWindowsService, this reports done for a service that is paused or in
    // transition, without a request or a wait.
    if (status.dwCurrentState != other)
        return kDone;
    // Captures status by reference, so a repeated request is judged by the controls accepted at
    // the latest query.
    auto send = [&]() -> int32_t {
        if (stop && !(status.dwControlsAccepted & SERVICE_ACCEPT_STOP))
            return kRefused;
        return kick(service.h, stop) ? kDone : kFailed;
    };
    if (int32_t r = send(); r != kDone)
        return r;
    const DWORD start = GetTickCount();
    for (;;) {
        Sleep(kPollMs);
        if (GetTickCount() - start > kServiceLimitMs || !QueryServiceStatus(service.h, &status))
            return kFailed;
        if (status.dwCurrentState == wanted)
            return kDone;
        if (status.dwCurrentState == other) {
            if (int32_t r = send(); r != kDone)
                return r;
        } else if (status.dwCurrentState != pending) {
            return kFailed;
        }
    }
}

} // namespace romwriter
