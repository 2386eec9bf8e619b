/*
 * Runs a thread that calls a procedure when a wait ends with the activity count unchanged. Wakeup
 * creates the event and the thread, IncrementCounter changes the count and wakes the wait, and
 * Shutdown ends the thread and restores the defaults. The target window is kept apart in an atomic
 * handle, because the watch thread reads it through EmergencyProc.
 */
#include "watchdog.h"

#include "c_func_log.h"

#include <string>

namespace {

std::atomic<HWND> currentStatusWindow{nullptr};

} // namespace

void SetCurrentStatusWindow(HWND window) {
    currentStatusWindow.store(window, std::memory_order_release);
}

HWND GetCurrentStatusWindow() {
    return currentStatusWindow.load(std::memory_order_acquire);
}

void EmergencyProc() {
    // Posting returns at once. A blocking send could deadlock with a window thread that is waiting
    // in Shutdown.
    if (HWND window = GetCurrentStatusWindow())
        PostMessageW(window, WM_UPDATESTATUS, 1, 0);
}

void CWatchDog::SetPeriodSecond(int seconds) {
    m_activity = 0;
    if (m_event)
        SetEvent(m_event);
    m_period = seconds;
}

void CWatchDog::Wakeup(const WCHAR* name, EmergencyProcedure procedure) {
    if (m_thread)
        return;
    m_run = 0;
    m_procedure = procedure;
    std::u16string eventName = u"WatchDogPeriodEvent_";
    // Windows reserves the backslash in object names as a namespace separator, so "a\b" becomes
    // "a/b".
    for (const WCHAR* c = name ? name : u""; *c; ++c)
        eventName += *c == u'\\' ? u'/' : *c;
    m_event = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
    // The thread is told to run before it starts: it must not find the flag still clear.
    m_run = 1;
    m_thread = CreateThread(nullptr, 0, &CWatchDog::WatchDogMain, this, 0, nullptr);
    if (!m_thread)
        m_run = 0;
}

void CWatchDog::IncrementCounter() {
    ++m_activity;
    if (m_event)
        SetEvent(m_event);
}

void CWatchDog::Shutdown() {
    if (m_thread) {
        // The flag is cleared before the event is set, so the woken thread sees it. The handles
        // are closed only after the thread has ended, as it still uses the event.
        m_run = 0;
        if (m_event)
            SetEvent(m_event);
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        if (m_event)
            CloseHandle(m_event);
    }
    m_run = 0;
    m_thread = nullptr;
    m_event = nullptr;
    m_activity = 0;
    m_procedure = nullptr;
    m_sleepCount = 0;
    m_period = 180;
}

DWORD WINAPI CWatchDog::WatchDogMain(LPVOID self) {
    static_cast<CWatchDog*>(self)->Watch();
    return 0;
}

void CWatchDog::Watch() {
    for (;;) {
        // Taken before the reset: if an increment falls between the two, its wakeup is lost, but
        // the count then differs and the procedure is not called.
        const int activity = m_activity;
        const int period = m_period;
        if (m_event) {
            ResetEvent(m_event);
            // Shutdown may have set the event just before it was reset: its flag is seen here instead.
            if (!m_run)
                break;
            WaitForSingleObject(m_event, DWORD(period) * 1000);
        } else {
            m_sleepCount = 0;
            DWORD start = GetTickCount();
            while (period > 0 && m_run) {
                const DWORD now = GetTickCount();
                if (now < start)
                    start = now; // the tick count wrapped: measure again from here
                if (now - start >= DWORD(period) * 1000)
                    break;
                // Without an event nothing can cut the wait short, so it sleeps in one-second
                // steps to notice a cleared run flag.
                Sleep(1000);
                if (++m_sleepCount >= period)
                    break;
            }
        }
        if (!m_run)
            break;
        if (m_activity == activity && m_procedure)
            m_procedure();
    }
    CFuncLog log(u"CWatchDog::WatchDogMain");
    log.Write(u"Exit CWatchDog::WatchDogMain");
}
