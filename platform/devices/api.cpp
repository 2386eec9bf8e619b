// The Windows calls on device handles: device controls, overlapped results and the serial line calls.
#include "devices/serial.h"
#include "base/handles.h"
#include "vkr/win/error.h"
#include "vkr/win/kernel.h"

#include <atomic>

using namespace vkr;
using namespace vkr::devices;

namespace {

std::shared_ptr<SerialLine> line(HANDLE h) {
    return deviceOf<SerialLine>(h);
}

// The line calls: the handle must be a serial line, and a record the call fills or reads must be given.
template <class F> BOOL onLine(HANDLE h, const void* record, F f) {
    auto s = line(h);
    if (!s)
        return FALSE;
    if (!record)
        return fail(ERROR_INVALID_PARAMETER);
    return f(*s);
}

} // namespace

VKR_API BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                             LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                             LPOVERLAPPED lpOverlapped) {
    if (lpBytesReturned)
        *lpBytesReturned = 0;
    auto object = handles::get<IoObject>(hDevice);
    if (!object)
        return fail(ERROR_INVALID_HANDLE);
    return object->deviceControl(dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize,
                                 lpBytesReturned, lpOverlapped);
}

VKR_API BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred,
                                 BOOL bWait) {
    if (!lpOverlapped)
        return fail(ERROR_INVALID_PARAMETER);
    auto object = handles::get<IoObject>(hFile);
    if (!object)
        return fail(ERROR_INVALID_HANDLE);
    auto status = [&] {
        return std::atomic_ref<ULONG_PTR>(lpOverlapped->Internal).load(std::memory_order_acquire);
    };
    if (status() == STATUS_PENDING) {
        if (!bWait)
            return fail(ERROR_IO_INCOMPLETE);
        if (lpOverlapped->hEvent) {
            while (status() == STATUS_PENDING)
                if (WaitForSingleObject(lpOverlapped->hEvent, INFINITE) != WAIT_OBJECT_0)
                    break;
        }
        if (status() == STATUS_PENDING)
            object->waitFor(lpOverlapped);
    }
    if (lpNumberOfBytesTransferred)
        *lpNumberOfBytesTransferred = static_cast<DWORD>(lpOverlapped->InternalHigh);
    DWORD error = static_cast<DWORD>(status());
    if (error)
        return fail(error);
    return TRUE;
}

VKR_API BOOL CancelIo(HANDLE hFile) {
    auto object = handles::get<IoObject>(hFile);
    if (!object)
        return fail(ERROR_INVALID_HANDLE);
    return object->cancelPending();
}

VKR_API BOOL GetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts) {
    auto object = handles::get<DeviceObject>(hFile);
    if (!object)
        return fail(handles::get<IoObject>(hFile) ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);
    if (!lpCommTimeouts)
        return fail(ERROR_INVALID_PARAMETER);
    return object->getTimeouts(lpCommTimeouts);
}

VKR_API BOOL SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts) {
    auto object = handles::get<DeviceObject>(hFile);
    if (!object)
        return fail(handles::get<IoObject>(hFile) ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);
    if (!lpCommTimeouts)
        return fail(ERROR_INVALID_PARAMETER);
    // Both interval and total at MAXDWORD is the one combination Windows refuses.
    if (lpCommTimeouts->ReadIntervalTimeout == MAXDWORD &&
        lpCommTimeouts->ReadTotalTimeoutConstant == MAXDWORD &&
        lpCommTimeouts->ReadTotalTimeoutMultiplier == MAXDWORD)
        return fail(ERROR_INVALID_PARAMETER);
    return object->setTimeouts(lpCommTimeouts);
}

VKR_API BOOL GetCommState(HANDLE hFile, LPDCB lpDCB) {
    return onLine(hFile, lpDCB, [&](SerialLine& s) { return s.getState(lpDCB); });
}

VKR_API BOOL SetCommState(HANDLE hFile, LPDCB lpDCB) {
    return onLine(hFile, lpDCB, [&](SerialLine& s) { return s.setState(lpDCB); });
}

VKR_API BOOL SetupComm(HANDLE hFile, DWORD dwInQueue, DWORD dwOutQueue) {
    return onLine(hFile, &dwInQueue, [&](SerialLine& s) { return s.setupQueues(dwInQueue, dwOutQueue); });
}

VKR_API BOOL PurgeComm(HANDLE hFile, DWORD dwFlags) {
    return onLine(hFile, &dwFlags, [&](SerialLine& s) { return s.purge(dwFlags); });
}

VKR_API BOOL ClearCommError(HANDLE hFile, LPDWORD lpErrors, LPCOMSTAT lpStat) {
    return onLine(hFile, &hFile, [&](SerialLine& s) { return s.clearError(lpErrors, lpStat); });
}

VKR_API BOOL EscapeCommFunction(HANDLE hFile, DWORD dwFunc) {
    return onLine(hFile, &dwFunc, [&](SerialLine& s) { return s.escape(dwFunc); });
}

VKR_API BOOL GetCommModemStatus(HANDLE hFile, LPDWORD lpModemStat) {
    return onLine(hFile, lpModemStat, [&](SerialLine& s) { return s.modemStatus(lpModemStat); });
}

VKR_API BOOL GetCommMask(HANDLE hFile, LPDWORD lpEvtMask) {
    return onLine(hFile, lpEvtMask, [&](SerialLine& s) { return s.getMask(lpEvtMask); });
}

VKR_API BOOL SetCommMask(HANDLE hFile, DWORD dwEvtMask) {
    return onLine(hFile, &dwEvtMask, [&](SerialLine& s) { return s.setMask(dwEvtMask); });
}

VKR_API BOOL WaitCommEvent(HANDLE hFile, LPDWORD lpEvtMask, LPOVERLAPPED lpOverlapped) {
    return onLine(hFile, lpEvtMask, [&](SerialLine& s) { return s.waitEvent(lpEvtMask, lpOverlapped); });
}
