// One maintenance call of the tray menu: the maintenance module's export of an operation run on a worker
// thread, one call at a time per printer under a named semaphore.
#pragma once

#include <windows.h>

class CUtyCall {
public:
    CUtyCall() = default;
    CUtyCall(const CUtyCall&) = delete;
    CUtyCall& operator=(const CUtyCall&) = delete;
    ~CUtyCall();

    // 1 when the value names the profile's maintenance module ("UTILITY" of section [model ID]).
    static BOOL IsUtyCallMenu(const WCHAR* driver, const WCHAR* printer, const WCHAR* modelId,
                              const WCHAR* value);
    // "module /Un": starts the worker unless a call runs.
    void StartUtyCall(const WCHAR* printer, const WCHAR* value);
    // 1 while a call runs.
    BOOL CheckUtyCall() const;
    // The tray's end waits for a running call and keeps the semaphore, so that nothing is cleaned up
    // under it.
    void TakeForEnd();

private:
    static DWORD WINAPI UtyCallMain(void* self);

    WCHAR m_printer[MAX_PATH] = {};
    WCHAR m_module[MAX_PATH] = {};
    int m_operation = 0;
    HANDLE m_semaphore = nullptr;
    HANDLE m_thread = nullptr;
};

// "WLN_UtyCall_OBJ_" + the printer with '\' as '/'; false when it does not fit.
bool UtilitySemaphoreName(const WCHAR* printer, WCHAR* out, size_t size);
