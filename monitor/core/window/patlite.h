// The signal-lamp client: lamp requests of the status window are queued and sent one at a time by a
// worker thread through Lampctl's PrPatliteControl, which may take seconds.
#pragma once

#include "bd_cmd_chnl.h"

#include <windows.h>

#include <atomic>

inline constexpr UINT WM_PATLITE_RESULT = 1104;

struct PatliteRequest {
    BYTE state = 255;
    int32_t result = 0;
};

using PrPatliteControlProc = int (*)(const WCHAR* printer, const WCHAR* driver, const WCHAR* port,
                                     const WCHAR* modelId, BYTE state);

class CPatlite {
public:
    enum : BYTE { kReady = 1, kPrinting = 2, kError = 3 };

    CPatlite();
    CPatlite(const CPatlite&) = delete;
    CPatlite& operator=(const CPatlite&) = delete;
    ~CPatlite();

    int Initialize();
    void PostRequest(BYTE state);
    // The window's start sequence: stop, reply window and interval, the thread, the run flag.
    BOOL StartThread(HWND replyWindow, DWORD pollMs = 1000);
    void StopThread();
    // The oldest result, taken out of the queue; FALSE when there is none.
    BOOL TakeResult(PatliteRequest& out);
    int ResultCount();

    HMODULE m_library = nullptr;
    PrPatliteControlProc m_control = nullptr;
    CRITICAL_SECTION m_requestLock;
    CRITICAL_SECTION m_resultLock;
    CSimpleList<PatliteRequest> m_requests;
    CSimpleList<PatliteRequest> m_results;
    HWND m_replyWindow = nullptr;
    DWORD m_pollMs = 1000;
    HANDLE m_thread = nullptr;
    std::atomic<int> m_run{0};

private:
    static DWORD WINAPI ThreadMain(LPVOID self);
    void PatBlockingThreadMain();
};
