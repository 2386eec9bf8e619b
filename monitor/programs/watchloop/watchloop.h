// Watchloop: the background monitor of one printer. A hidden window and one monitoring thread that polls
// the printer through the status library, starts the status pop-up through the launcher and ends when
// the printer has nothing left to do.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>

constexpr const WCHAR* kMonitorWindowClass = u"WLN3V4SBackMon01WClass";
constexpr const WCHAR* kMonitorWindowTitle = u"WLN3S BackMon";
constexpr const WCHAR* kMonitorCaption = u"Orvex Watchline 3";
constexpr UINT WM_RESUMEMONITOR = 1031;
constexpr UINT_PTR kQuitTimerId = 9;
constexpr DWORD kSecondLookMs = 1000;
// The quit timer belongs to the window's thread: the monitoring thread asks for it with this message
// (wParam 1 set for lParam milliseconds, 0 kill).
constexpr UINT kQuitTimerControl = WM_APP + 9;

// Polling exports of the status library.
using PrMonitoringStartFn = int (*)(HWND, const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*,
                                    const WCHAR*, const WCHAR*, BYTE*, DWORD);
using PrMonitoringEndFn = int (*)();
using PrGetStatusFn = int (*)(int, int*, int*, int*, int*, int*);
using PrCheckModelIDFn = int (*)();
using PrGetChannelFn = int (*)(DWORD*);
using PrChkFatalErrFn = int (*)(int);
using PrGetTimerValueFn = int (*)(DWORD, int*);

struct ReadyRange {
    int first, last;
};
// Simple statuses that count as no error.
constexpr ReadyRange kReadyStatuses[] = {{1, 1}, {4, 4}, {7, 7}, {9, 9}, {11, 11}, {13, 14}, {500, 899}};
bool IsReadyStatus(int simple);
// The NT platform with a major version above 4.
bool IsNt5OrLater();

// Message-box texts used when the resource module is not loaded.
struct MonitorBox {
    UINT id;
    const WCHAR* fallback;  // null: no box without the module
    bool hiddenDuringCheck; // not shown while the installer's environment check runs
};
constexpr MonitorBox kMonitorBoxes[] = {
    {1216, u"Cannot allocate memory.", false},
    {1222, u"Unable to find printer information.", true},
    {1224, u"Could not find specified file.", true},
    {1225, u"Failed to open the specified file.", true},
    {1233, nullptr, false},
    {1234, nullptr, false},
    {1235, nullptr, false},
};
constexpr UINT kCaptionString = 1100;
constexpr UINT kPeriodString = 1340;

class CMainFrame;

// The monitor's binding of the status library's polling exports.
class CMonitorLink {
public:
    explicit CMonitorLink(const WCHAR* model);
    virtual ~CMonitorLink();

    // 1 when the four exports are bound; a missing name is shown with caption "ERROR" (name out).
    BOOL Bind(HMODULE library, const char** missing);
    int OpenChannel(int enableGetStatusErr);
    int GetStatus(int* popup, int fatal);
    BOOL IsChannelOpen() const { return m_channelOpen; }

    DWORD m_channel = 0;
    int m_errorReport = 0;
    int m_modelMismatch = 0;
    int m_printState = 0;
    int m_previousPrintState = 0;
    int m_comStatus = 0;
    int m_simpleStatus = 1;
    int m_realStatus = 0;
    PrGetStatusFn m_getStatus = nullptr;
    PrCheckModelIDFn m_checkModelId = nullptr;
    PrGetChannelFn m_getChannel = nullptr;
    PrChkFatalErrFn m_chkFatalErr = nullptr;
    int m_bound = 0;
    int m_channelOpen = 0;
    int m_statusValid = 0;
    const WCHAR* m_model = nullptr;
};

class CMainFrame {
public:
    CMainFrame();
    ~CMainFrame();

    BOOL Init(int duplicate);
    HWND CreateMainWindow();
    void MonitoringThread();
    BOOL MonitorStart();
    void MonitorStatus();
    void GetStatus();
    BOOL MonitorQuit();
    void MonitorEnd();
    void DestroyWindow();
    void OnResumeMon(WPARAM wParam);
    int StartPopup(int flag);
    LRESULT SendParamBlock(HWND window, int flag);
    HWND MultiExecuteCheck();
    BOOL StartExe(const WCHAR* launcher, const WCHAR* file);
    int CheckCommonErrors();
    int CheckSpoolPause();
    int ChkSpoolerJob();
    DWORD PollingPeriod();
    void StartQuitTimer();
    void StopQuitTimer();
    void OnQuitTimerControl(WPARAM set, LPARAM ms);
    int ProfileInt(const WCHAR* key, int fallback) const;
    void ShowBox(UINT id);
    void DeleteTargetValues(bool withComStatus);

    // Fields in the order of the monitor's own record.
    DWORD m_quitTicks = 0;
    DWORD m_sameStatus = 0;
    WCHAR m_statusLibraryPath[MAX_PATH] = {};
    WCHAR m_oxm[MAX_PATH] = {};
    int m_jobComplete = 0;
    int m_stop = 0;
    int m_remove = 0;
    HWND m_window = nullptr;
    WCHAR m_port[MAX_PATH] = {};
    WCHAR m_printer[MAX_PATH] = {};
    WCHAR m_model[MAX_PATH] = {};
    WCHAR m_job[MAX_PATH] = {};
    WCHAR m_driver[MAX_PATH] = {};
    WCHAR m_profile[MAX_PATH] = {};
    int m_fatal = 0;
    PrMonitoringStartFn m_monitoringStart = nullptr;
    PrMonitoringEndFn m_monitoringEnd = nullptr;
    int m_lastPopup = 0;
    int m_fatalNoticeOn = 0;
    CMonitorLink* m_link = nullptr;
    WCHAR m_targetKey[MAX_PATH] = {};
    HMODULE m_resources = nullptr;
    HMODULE m_statusLibrary = nullptr;
    HANDLE m_thread = nullptr;
    HANDLE m_startEvent = nullptr;
    std::atomic<UINT_PTR> m_quitTimer{0};
    int m_enableGetStatusErr = 0;

    // Set by the window thread, read fresh by the monitoring thread on every pass.
    std::atomic<int> m_endFlag{0};
    std::atomic<int> m_quitRequest{0};
    // Serialises every call into the status library's polling exports: the window thread's resume poll
    // and the monitoring thread's polls share the link and the library's one monitoring buffer.
    std::mutex m_pollLock;
    // Wakes the monitoring thread's waits when the window goes.
    HANDLE m_wake = nullptr;
};

class CMTApp {
public:
    BOOL InitInstance();
    int Run();
    void ExitInstance();
    int ChkFilePort(WCHAR* printer, WCHAR* port);
    int DuplProc(const WCHAR* printer, const WCHAR* port, const WCHAR* job, int fatal);
    // Writes one whole window handle into the mapping's view.
    void PublishWindow(HWND window);
    HWND PublishedWindow() const;

    HINSTANCE m_instance = nullptr;
    const WCHAR* m_commandLine = nullptr;
    int m_show = SW_HIDE;
    int m_fileOutput = 0;
    int m_duplicate = 0;
    HANDLE m_mapping = nullptr;
    void* m_view = nullptr;
    CMainFrame* m_frame = nullptr;
};

extern CMTApp theApp;

// A window of the installer's environment check is open.
bool EnvironmentCheckRunning();
