// The status window's watchdog: a thread that, when the window has read no status for a whole period,
// makes the window rebuild its status itself (EmergencyProc).
#pragma once

#include "c_base_object.h"
#include "c_ref_string.h"

#include <windows.h>

#include <atomic>

inline constexpr UINT WM_UPDATESTATUS = 1074;

class CWatchDog : public CBaseObject {
public:
    using EmergencyProcedure = void (*)();

    CWatchDog() = default;
    CWatchDog(const CWatchDog&) = delete;
    CWatchDog& operator=(const CWatchDog&) = delete;
    ~CWatchDog() override { Shutdown(); }

    void SetPeriodSecond(int seconds);
    void Wakeup(const WCHAR* name, EmergencyProcedure procedure);
    void IncrementCounter();
    // Must not run on the watch thread: it waits for it.
    void Shutdown();

    // Run flag, period and activity count are read by the watch thread while the window writes them.
    std::atomic<int> m_run{0};
    HANDLE m_thread = nullptr;
    HANDLE m_event = nullptr;
    std::atomic<int> m_period{180};
    int m_sleepCount = 0;
    std::atomic<int> m_activity{0};
    EmergencyProcedure m_procedure = nullptr;

private:
    static DWORD WINAPI WatchDogMain(LPVOID self);
    void Watch();
};

// The status window the watchdog's procedure talks to; null while none runs.
void SetCurrentStatusWindow(HWND window);
HWND GetCurrentStatusWindow();
// Posts WM_UPDATESTATUS (wParam 1) to the current status window.
void EmergencyProc();
