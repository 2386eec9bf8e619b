/*
 * Watches one printer on a worker thread and opens a status window through the launcher when there
 * is something to show. Init loads the libraries and prepares the registry key, then creates the
 * thread, which waits for a start event. Each round of MonitoringThread reopens the channel if
 * needed, reads the status, decides about pop-ups and about ending, and sleeps for PollingPeriod.
 * m_pollLock keeps the worker's status reads apart from the one in OnResumeMon. Timer changes and
 * closing are posted to the window, and DestroyWindow joins the thread before it frees the link.
 */
#include "bounded_format.h"
#include "c_ref_string.h"
#include "c_registry_key.h"
#include "c_setup_script.h"
#include "driver_helper.h"
#include "driver_lookup.h"
#include "monitoring_target.h"
#include "param_block.h"
#include "param_file.h"
#include "program_log.h"
#include "watchloop.h"
#include "window_map.h"

#include <strsafe.h>
#include <winspool.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr const WCHAR* kCommonErrorsKey = u"Software\\Orvex\\WLN3\\WLNCommon";
// Matched by index with kCommonErrorBoxes: a value of 1 in the first entry shows the first box,
// and so on.
constexpr const WCHAR* kCommonErrorValues[] = {u"RST_FREPLACE", u"ERR_BDAPIINUSE", u"ERR_OTHERS"};
constexpr UINT kCommonErrorBoxes[] = {1233, 1234, 1235};
// A queue whose one job has either of these names counts as empty; upper and lower case make no
// difference.
constexpr const WCHAR* kNoJobDocuments[] = {u"Local DownLevel Document",
                                            u"<<<*** Checking printer status. ***>>>"};
// The longest text of a parameter file, without its terminator.
constexpr int kMaxParamChars = 519;

// The thread uses the frame through a plain pointer, so the frame has to outlive it; DestroyWindow
// sees to that by waiting for the thread.
DWORD WINAPI monitoringThread(LPVOID frame) {
    static_cast<CMainFrame*>(frame)->MonitoringThread();
    return 0;
}

// The wake event is a manual-reset one that DestroyWindow sets, so once it is set every later wait
// returns at once. Without an event this is a plain sleep that nothing cuts short.
void sleepUnlessEnded(HANDLE wake, DWORD ms) {
    if (wake)
        WaitForSingleObject(wake, ms);
    else
        Sleep(ms);
}

// On true the caller owns the handle and has to close it.
bool openPrinter(const WCHAR* name, HANDLE* printer) {
    PRINTER_DEFAULTSW use{nullptr, nullptr, PRINTER_ACCESS_USE};
    return OpenPrinterW(const_cast<LPWSTR>(name), printer, &use) && *printer;
}

// At most two jobs: 0 none (or only the status check's own document), 1 a real job, -2 failure.
int chkSubSpoolerJob(HANDLE printer, int& jobComplete) {
    DWORD needed = 0, count = 0;
    // Asks only for the size needed; a size of 0 is taken as no jobs.
    EnumJobsW(printer, 0, 2, 1, nullptr, 0, &needed, &count);
    if (needed == 0)
        return 0;
    std::vector<BYTE> buffer(needed);
    // Jobs can arrive between the two calls. If they no longer fit the buffer the call fails, and
    // the result is -2 and not a wrong count.
    if (!EnumJobsW(printer, 0, 2, 1, buffer.data(), needed, &needed, &count))
        return -2;
    int result = 0;
    // Two jobs count as real work without a look at their names; the names matter only when there
    // is a single job.
    if (count >= 2) {
        result = 1;
    } else if (count == 1) {
        const auto* job = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
        if (!job->pDocument)
            return -2;
        result = 1;
        for (const WCHAR* name : kNoJobDocuments)
            if (lstrcmpiW(job->pDocument, name) == 0)
                result = 0;
    }
    // More work is waiting, so an earlier finished print must not end the monitoring. The
    // reference is the frame's m_jobComplete.
    if (result == 1)
        jobComplete = 0;
    return result;
}

// IsFatalErrorNoticeOn: a fatal-error notification of the printer is switched on.
int isFatalErrorNoticeOn(const WCHAR* target, const WCHAR* section, const WCHAR* profile) {
    WCHAR path[MAX_PATH];
    if (FAILED(FormatToBuffer(path, MAX_PATH, u"%s\\FtErrNtfy", target)))
        return 0;
    CRegistryKey key;
    const BOOL created = key.Create(HKEY_CURRENT_USER, path);
    const int count = int(GetPrivateProfileIntW(section, u"ITEMFTNUM", 0, profile));
    if (count == 0)
        return 0;
    constexpr DWORD kSectionChars = 32767;
    std::vector<WCHAR> lines(kSectionChars);
    // The function returns the buffer size minus 2 when the section was cut off, and a list with
    // its end missing is not searched.
    if (GetPrivateProfileSectionW(section, lines.data(), kSectionChars, profile) >= kSectionChars - 2)
        return 0;
    int found = 0;
    // The section comes as strings one after another, with an empty one at the end. The search
    // also ends after as many matching items as ITEMFTNUM gives.
    for (const WCHAR* line = lines.data(); *line && found < count; line += lstrlenW(line) + 1) {
        const WCHAR* at = wcsstr(line, u"ITEM_FTERR");
        if (!at)
            continue;
        // Skips the ten characters of ITEM_FTERR. ITEM_FTERR012=... leaves 012=, and 012 is then
        // the name of the registry value that has to be 1. The digit tests stop at the first
        // mismatch, so a short line is not read past its terminator.
        at += 10;
        if (!(iswdigit(at[0]) && iswdigit(at[1]) && iswdigit(at[2]) && at[3] == u'='))
            continue;
        ++found;
        const WCHAR digits[4] = {at[0], at[1], at[2], 0};
        if (key.IsOpen() && !created && key.QueryDword(digits, 0) == 1)
            return 1;
    }
    return 0;
}

int bidiGeneration(const WCHAR* driver, const WCHAR* model, const WCHAR* printer) {
    // A version setting other than 0 decides alone, and anything above 4 counts as 4. With 0 the
    // library's name decides: one with BDAPI4 in it gives 4, and one with none of the three
    // patterns gives 1.
    if (const int version = GetBdApiVersionSetting(driver, printer))
        return version >= 4 ? 4 : version == 3 ? 3 : version == 2 ? 2 : 1;
    WCHAR name[MAX_PATH] = {};
    GetDriverSetupString(name, MAX_PATH, u"BDAPI32", driver, model, printer);
    return wcsstr(name, u"BDAPI4") ? 4 : wcsstr(name, u"BDAPI3") ? 3 : wcsstr(name, u"BDAPI2") ? 2 : 1;
}

bool fileOpens(const WCHAR* path) {
    // Sharing everything lets the test succeed while other programs have the library open.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

// CCheckBid: the bidirectional library of the driver's generation is where that generation looks.
bool checkBid(const WCHAR* driver, const WCHAR* model, const WCHAR* printer) {
    const int generation = bidiGeneration(driver, model, printer);
    CRefString folder;
    // Generation 4 is looked for in the driver's install folder, the others in the system
    // directory.
    if (IsNt5OrLater() && generation == 4) {
        WCHAR key[MAX_PATH];
        if (FAILED(FormatToBuffer(key, MAX_PATH, u"Software\\Orvex\\WLN3\\Driver\\%s", driver)))
            return false;
        folder = GetPrivateRegStringByDriver(driver, key, u"InstallPath");
    } else {
        WCHAR system[MAX_PATH] = {};
        GetSystemDirectoryW(system, MAX_PATH);
        folder = system;
    }
    WCHAR path[MAX_PATH] = {};
    // The test for an empty folder has to come first, because the last character is read at length
    // minus one. Otherwise a backslash is added where the folder lacks one, so that the file name
    // can follow directly.
    if (!folder.IsEmpty() &&
        (FAILED(StringCchCopyW(path, MAX_PATH, folder)) ||
         (path[lstrlenW(path) - 1] != u'\\' && FAILED(StringCchCatW(path, MAX_PATH, u"\\")))))
        return false;
    WCHAR name[MAX_PATH] = {}, file[MAX_PATH];
    GetDriverSetupString(name, MAX_PATH, u"BDAPI32", driver, model, printer);
    // The library named in the driver's setup is tried first; BDAPI.DLL in the same folder is the
    // fallback.
    if (name[0] && SUCCEEDED(FormatToBuffer(file, MAX_PATH, u"%s%s", path, name)) && fileOpens(file))
        return true;
    return SUCCEEDED(FormatToBuffer(file, MAX_PATH, u"%sBDAPI.DLL", path)) && fileOpens(file);
}

void errorBox(HWND owner, const char* name) {
    WCHAR text[64] = {};
    // Export names are plain ASCII, so widening them one character at a time is enough. The array
    // starts as zeros and at most 63 characters are copied, which leaves room for the terminator.
    for (int i = 0; name[i] && i < 63; ++i)
        text[i] = WCHAR(name[i]);
    if (!EnvironmentCheckRunning())
        MessageBoxW(owner, text, u"ERROR", MB_OK);
}

} // namespace

// Callers use this to hold back message boxes while the environment check has its window open.
bool EnvironmentCheckRunning() {
    return FindWindowW(u"InstallExeClass", u"Watchline3 Environment Check") != nullptr;
}

CMainFrame::CMainFrame() = default;

CMainFrame::~CMainFrame() {
    // After DestroyWindow the pointer is null and this does nothing; it matters when the frame
    // goes away without that call.
    delete m_link;
}

// Reads from the section named after the model. The fallback is returned when no profile was found
// as well as when the key is missing.
int CMainFrame::ProfileInt(const WCHAR* key, int fallback) const {
    if (!m_profile[0])
        return fallback;
    return int(GetPrivateProfileIntW(m_model, key, fallback, m_profile));
}

// Shows nothing for a number that is not in kMonitorBoxes. The text comes from the resource
// library once that is loaded; before that the built-in fallback is used, so the failures early in
// Init can still be reported.
void CMainFrame::ShowBox(UINT id) {
    const MonitorBox* box = nullptr;
    for (const MonitorBox& b : kMonitorBoxes)
        if (b.id == id)
            box = &b;
    if (!box || (box->hiddenDuringCheck && EnvironmentCheckRunning()))
        return;
    if (m_resources) {
        CRefString text, caption;
        text.LoadString(id, m_resources);
        caption.LoadString(kCaptionString, m_resources);
        MessageBoxW(m_window, text, caption, MB_OK);
    } else if (box->fallback) {
        MessageBoxW(m_window, box->fallback, kMonitorCaption, MB_OK);
    }
}

// Clears what an earlier connection left in the target's key. ComStatus stays when the caller is
// about to write it anew, as MonitorStart does. A value that does not exist is no error here.
void CMainFrame::DeleteTargetValues(bool withComStatus) {
    HKEY key = nullptr;
    if (!m_targetKey[0] ||
        RegOpenKeyExW(HKEY_CURRENT_USER, m_targetKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return;
    RegDeleteValueW(key, u"Channel");
    RegDeleteValueW(key, u"Status");
    if (withComStatus)
        RegDeleteValueW(key, u"ComStatus");
    RegCloseKey(key);
}

// Returns TRUE only when the monitoring thread was created. A duplicate skips the libraries and
// the registry key, passes its job on through StartPopup and gets FALSE, as does each failure.
BOOL CMainFrame::Init(int duplicate) {
    if (m_model[0]) {
        if (!m_driver[0])
            GetPrinterDriverName(m_printer, m_driver);
        if (!GetModelProfilePath(m_profile, MAX_PATH, m_driver, m_model, m_printer)) {
            ShowBox(1224);
            return FALSE;
        }
    }
    if (!duplicate) {
        WCHAR path[MAX_PATH] = {};
        // The resource library is loaded first, because ShowBox takes its texts from it for the
        // failures that follow.
        if (!GetResDllPath(path, m_driver, m_model, m_printer) || !(m_resources = LoadLibraryW(path))) {
            ShowBox(1224);
            return FALSE;
        }
        GetPrnDllPath(m_statusLibraryPath, m_driver, m_model, m_printer);
        CProgramLog::DebugLogText2(u"ProcDLL = ", m_statusLibraryPath);
        if (!m_statusLibraryPath[0] || !(m_statusLibrary = LoadLibraryW(m_statusLibraryPath))) {
            ShowBox(1224);
            return FALSE;
        }
        m_monitoringStart =
            reinterpret_cast<PrMonitoringStartFn>(GetProcAddress(m_statusLibrary, "PrMonitoringStart"));
        if (!m_monitoringStart) {
            errorBox(m_window, "PrMonitoringStart");
            return FALSE;
        }
        m_monitoringEnd =
            reinterpret_cast<PrMonitoringEndFn>(GetProcAddress(m_statusLibrary, "PrMonitoringEnd"));
        if (!m_monitoringEnd) {
            errorBox(m_window, "PrMonitoringEnd");
            return FALSE;
        }
        // A target counts as a network one only when there is a port but no printer name; the port
        // then serves as its name.
        const int network = !m_printer[0] && m_port[0] ? 1 : 0;
        const WCHAR* name = network ? m_port : m_printer;
        if (FindMonitoringTargetKey(name, network, m_targetKey, MAX_PATH) != 0) {
            // Emptied so that a failed creation can be told apart: the test below then shows box
            // 1222.
            m_targetKey[0] = 0;
            CreateMonitoringTarget(m_printer, m_port, m_model, network, m_targetKey);
        }
        if (!m_targetKey[0] || !CopyNotifyItemsToRegistry(m_targetKey, m_model, m_profile) ||
            !CopyFatalErrorItemsToRegistry(m_targetKey, m_model, m_profile)) {
            ShowBox(1222);
            return FALSE;
        }
        m_fatalNoticeOn = isFatalErrorNoticeOn(m_targetKey, m_model, m_profile);
        m_enableGetStatusErr = ProfileInt(u"EnableGetStatusErr", 0);
        if (!checkBid(m_driver, m_model, m_printer)) {
            CProgramLog::DebugLogText(u"Init: no bidirectional library");
            return FALSE;
        }
        // Done before the thread exists, so the first poll starts without values from the run
        // before.
        DeleteTargetValues(true);
    }
    if (m_job[0] && !theApp.m_fileOutput)
        StartPopup(param_block::kFlagJobStart);
    if (duplicate)
        return FALSE;
    WCHAR eventName[MAX_PATH];
    // A backslash has a meaning of its own in the names of kernel objects, so it is replaced: the
    // printer \\srv\q gives MonitoringSynchroEvent_//srv/q.
    StringCchPrintfW(eventName, MAX_PATH, u"MonitoringSynchroEvent_%s", m_printer[0] ? m_printer : m_port);
    for (WCHAR* p = eventName; *p; ++p)
        if (*p == u'\\')
            *p = u'/';
    m_startEvent = CreateEventW(nullptr, TRUE, FALSE, eventName);
    m_wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The event has a name and may already exist in the signalled state; without the reset the
    // thread would start too early.
    if (m_startEvent)
        ResetEvent(m_startEvent);
    if (m_startEvent && m_wake)
        m_thread = CreateThread(nullptr, 0, monitoringThread, this, 0, nullptr);
    // Without a thread nobody else closes the start event, so it is closed here. Otherwise the
    // thread closes it after its wait.
    if (!m_thread) {
        if (m_startEvent)
            CloseHandle(m_startEvent);
        m_startEvent = nullptr;
        return FALSE;
    }
    return TRUE;
}

void CMainFrame::MonitoringThread() {
    // The thread stands here until the start event is set. m_wake does not end this wait.
    WaitForSingleObject(m_startEvent, INFINITE);
    CloseHandle(m_startEvent);
    m_startEvent = nullptr;
    // The window could not be made: nothing to monitor for.
    if (m_endFlag)
        return;
    // The first pause is used twice, before MonitorStart and before the first poll, and is in
    // milliseconds. Later pauses come from PollingPeriod in seconds.
    DWORD wait = DWORD(ProfileInt(u"MonitorInitTime", 1000));
    sleepUnlessEnded(m_wake, wait);
    if (MonitorStart()) {
        for (;;) {
            sleepUnlessEnded(m_wake, wait);
            if (m_endFlag)
                break;
            // A quit request is answered here, on the worker, between two polls. If MonitorQuit
            // refuses, the request is cleared and polling goes on until the next one.
            if (m_quitRequest) {
                if (MonitorQuit())
                    break;
                m_quitRequest = 0;
            }
            MonitorStatus();
            GetStatus();
            if (m_stop)
                break;
            const DWORD period = PollingPeriod();
            CProgramLog::DebugLogNumber(u"Period", int(period));
            wait = period * 1000;
        }
    }
    // Also reached when MonitorStart fails, so the library's end function runs and the window is
    // closed on that path too.
    MonitorEnd();
}

// TRUE lets the thread poll. With file output the job block goes to the library in the one start
// call, and FALSE then leads straight to MonitorEnd.
BOOL CMainFrame::MonitorStart() {
    const bool file = theApp.m_fileOutput != 0;
    param_block::Block block{};
    if (file)
        block = param_block::Build(param_block::kFlagFileOutput, m_job, m_oxm);
    int started;
    {
        std::lock_guard lock(m_pollLock);
        started = m_monitoringStart(m_window, m_printer, m_driver, m_port, m_model, m_profile, nullptr,
                                    file ? block.data() : nullptr, file ? param_block::kTotalSize : 0);
    }
    CProgramLog::DebugLogNumber(u"PrMonitoringStart", started);
    if (file)
        return FALSE;
    // The nothrow form gives null when memory runs out, which the test below relies on.
    m_link = new (std::nothrow) CMonitorLink(m_model);
    if (!m_link) {
        ShowBox(1216);
        return FALSE;
    }
    const char* missing = nullptr;
    if (!m_link->Bind(m_statusLibrary, &missing)) {
        errorBox(m_window, missing);
        ShowBox(1225);
        return FALSE;
    }
    // Held until the function returns. None of this class's methods called from here on locks
    // m_pollLock again, and it should stay that way.
    std::lock_guard lock(m_pollLock);
    const int opened = m_link->OpenChannel(m_enableGetStatusErr);
    if (m_link->IsChannelOpen())
        return TRUE;
    DeleteTargetValues(false);
    CRegistryKey key(HKEY_CURRENT_USER, m_targetKey, FALSE, KEY_ALL_ACCESS);
    if (key.IsOpen())
        key.SetDword(u"ComStatus", DWORD(m_link->m_comStatus));
    // Even without a channel one status is read, so that the reason can be shown to the user.
    int popup = 0;
    m_link->GetStatus(&popup, m_fatal);
    if (popup > 0)
        StartPopup(param_block::kFlagStatusPopup);
    // A result of 1 goes on without an open channel, and MonitorStatus tries to open it again in
    // each round. For other results the common error values have to be clear and the model has to
    // match.
    if (opened == 1)
        return TRUE;
    return CheckCommonErrors() == 1 && !m_link->m_modelMismatch;
}

void CMainFrame::MonitorStatus() {
    if (m_link->IsChannelOpen())
        return;
    std::lock_guard lock(m_pollLock);
    m_link->OpenChannel(m_enableGetStatusErr);
    // m_stop is looked at only after GetStatus has run, which can clear it again while there is
    // work in the queue.
    m_stop = m_link->m_modelMismatch;
}

void CMainFrame::GetStatus() {
    CMonitorLink& link = *m_link;
    // link.GetStatus overwrites both values, so they are kept for the comparison below.
    const int before = link.m_simpleStatus, realBefore = link.m_realStatus;
    int popup = 0, result;
    {
        std::lock_guard lock(m_pollLock);
        result = link.GetStatus(&popup, m_fatal);
    }
    if (m_enableGetStatusErr == 1 && result > 0 && link.m_simpleStatus != 11)
        link.m_errorReport = 1;
    if (result > 0)
        m_lastPopup = popup;
    if (!link.m_statusValid && CheckCommonErrors() == 0) {
        m_stop = 1;
        return;
    }
    // These two results bring no new status, so neither the counters nor the timer are touched.
    if (result == 0 || result == -1)
        return;
    if (link.m_simpleStatus == before) {
        // An unchanged status should not open the same window in each round. Status 14 twice in a
        // row with popup 1 gives 0 here, while a popup of 2 or more gets through.
        if (popup < 2 && (before == 11 || before == 14 || link.m_realStatus == realBefore))
            popup = 0;
        // MonitorQuit compares this number of repeats with its limit for status 14.
        ++m_sameStatus;
    } else {
        m_sameStatus = 0;
    }
    // The step from print state 2 to 1 is taken as the end of a print.
    const bool finished = link.m_previousPrintState == 2 && link.m_printState == 1;
    if (link.m_printState == 2) {
        m_stop = 0;
        StopQuitTimer();
    } else {
        const bool error = !IsReadyStatus(link.m_simpleStatus);
        const int paused = CheckSpoolPause(), jobs = ChkSpoolerJob();
        // A paused queue, an error or a waiting job keeps the monitor alive, but a print that
        // ended is still remembered for a later round.
        if (paused == 1 || error || jobs > 0) {
            m_stop = 0;
            if (finished)
                m_jobComplete = 1;
            StopQuitTimer();
        } else if (finished) {
            m_jobComplete = 1;
        } else if (!m_quitTimer && m_profile[0]) {
            // Nothing is left to do, so the countdown starts. It starts once and is not begun
            // again in each idle round, and it needs a profile, since its length comes from there.
            StartQuitTimer();
        }
    }
    if (m_lastPopup == 0 && m_jobComplete && link.m_printState != 2) {
        // The queue is asked once more because a new job may have come in. A queue that cannot be
        // read gives a negative number and counts as empty here.
        if (ChkSpoolerJob() <= 0) {
            if (!theApp.m_duplicate)
                theApp.PublishWindow(nullptr);
            m_stop = 1;
            return;
        }
        if (!m_quitTimer)
            StartQuitTimer();
    }
    if (popup > 0)
        StartPopup(param_block::kFlagStatusPopup);
}

// Decides whether a quit request may end the monitoring. TRUE ends the loop after the window has
// been asked to close; FALSE either cancels the countdown or adds one tick to it.
BOOL CMainFrame::MonitorQuit() {
    const CMonitorLink& link = *m_link;
    if (link.m_printState == 2)
        return FALSE;
    const int simple = link.m_simpleStatus;
    const bool error = !IsReadyStatus(simple);
    const int paused = CheckSpoolPause(), jobs = ChkSpoolerJob();
    if (paused == 1 || error || jobs > 0) {
        StopQuitTimer();
        return FALSE;
    }
    const DWORD count = DWORD(ProfileInt(u"TimeOutCount", 10));
    bool quit = false;
    if (jobs < 0) {
        // The queue could not be read, so only the ticks decide. They start at 0 and grow by one
        // with each refused request, so a limit of 10 is passed on the twelfth request, when they
        // stand at 11.
        quit = count < m_quitTicks;
    } else {
        const bool busy =
            simple == 4 || simple == 7 || simple == 9 || simple == 13 || (simple >= 500 && simple <= 899);
        // Counts polls with an unchanged status and not ticks: with the default of 3 the fourth
        // repeat is enough.
        if (simple == 14)
            quit = DWORD(ProfileInt(u"TimeOutCountConfirmErr", 3)) < m_sameStatus;
        if (busy)
            quit = quit || count < m_quitTicks;
        // With the default of 1 this holds on the third request, when the ticks stand at 2. A
        // status in none of these groups leaves quit false.
        if (busy || simple == 1 || simple == 11)
            quit = quit || DWORD(ProfileInt(u"TimeOutCountReadyErr", 1)) < m_quitTicks;
    }
    if (quit) {
        StopQuitTimer();
        m_stop = 1;
        PostMessageW(m_window, WM_CLOSE, 0, 0);
        return TRUE;
    }
    ++m_quitTicks;
    return FALSE;
}

void CMainFrame::MonitorEnd() {
    // The published window is withdrawn only if it is still this one, so that another instance's
    // entry is kept.
    if (theApp.PublishedWindow() == m_window)
        theApp.PublishWindow(nullptr);
    if (m_monitoringEnd) {
        std::lock_guard lock(m_pollLock);
        CProgramLog::DebugLogNumber(u"PrMonitoringEnd", m_monitoringEnd());
    }
    // Posted and not sent, because DestroyWindow waits for this thread; a send could leave the two
    // waiting for each other.
    PostMessageW(m_window, WM_CLOSE, 0, 0);
}

void CMainFrame::DestroyWindow() {
    StopQuitTimer();
    // Set before the event, so that the thread finds the flag when it wakes.
    m_endFlag = 1;
    if (m_wake)
        SetEvent(m_wake);
    if (m_thread) {
        // The thread can end only if its start event has been set. The wake event and the link are
        // in use until then, so both are released after this wait.
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        m_thread = nullptr;
    }
    if (m_wake)
        CloseHandle(m_wake);
    m_wake = nullptr;
    delete m_link;
    m_link = nullptr;
}

// Takes up monitoring again for new work: the finished mark is cleared, and a running countdown
// starts over with its full time and no ticks. A nonzero wParam also asks for a status read at
// once instead of at the next poll.
void CMainFrame::OnResumeMon(WPARAM wParam) {
    CProgramLog::DebugLogNumber(u"OnResumeMon", int(wParam));
    m_jobComplete = 0;
    m_fatal = wParam != 0;
    if (m_link)
        m_link->m_printState = 1;
    if (m_quitTimer) {
        StartQuitTimer();
        m_quitTicks = 0;
    }
    if (m_fatal == 1 && m_link) {
        int popup = 0;
        {
            std::lock_guard lock(m_pollLock);
            m_link->GetStatus(&popup, 1);
        }
        if (popup > 0)
            StartPopup(param_block::kFlagStatusPopup);
    }
}

void CMainFrame::StartQuitTimer() {
    const int seconds = ProfileInt(u"TIMEOUT", 0);
    // A TIMEOUT of 0 or none at all means no countdown, and a running one is stopped.
    if (seconds == 0) {
        StopQuitTimer();
        return;
    }
    // Marks the countdown as running straight away; the real timer follows when the window handles
    // the message. SetTimer has to be called on the thread that owns the window, hence the post. A
    // TIMEOUT of 5 is sent as 5000 ms.
    m_quitTimer = kQuitTimerId;
    PostMessageW(m_window, kQuitTimerControl, 1, LPARAM(seconds) * 1000);
}

void CMainFrame::StopQuitTimer() {
    // Returns early without a countdown, so the worker may call this in each round without filling
    // the message queue.
    if (!m_quitTimer)
        return;
    m_quitTimer = 0;
    m_quitTicks = 0;
    PostMessageW(m_window, kQuitTimerControl, 0, 0);
}

void CMainFrame::OnQuitTimerControl(WPARAM set, LPARAM ms) {
    // Setting a timer with an id already in use replaces it, which is how OnResumeMon restarts the
    // countdown.
    if (set)
        SetTimer(m_window, kQuitTimerId, UINT(ms), nullptr);
    else
        KillTimer(m_window, kQuitTimerId);
}

// Gives 1 for paused, 0 for not paused and -1 when there is no printer name or the spooler gives
// no answer.
int CMainFrame::CheckSpoolPause() {
    if (!m_printer[0])
        return -1;
    HANDLE printer = nullptr;
    if (!openPrinter(m_printer, &printer))
        return -1;
    DWORD needed = 0;
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed ? needed : 1);
    int result = -1;
    if (needed && GetPrinterW(printer, 2, buffer.data(), needed, &needed))
        result =
            reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data())->Status == PRINTER_STATUS_PAUSED ? 1 : 0;
    ClosePrinter(printer);
    return result;
}

// Gives 1 for a real job, 0 for none, -1 when the printer cannot be opened and -2 when its jobs
// cannot be read. A real job also clears m_jobComplete, so calling this is more than a query.
int CMainFrame::ChkSpoolerJob() {
    HANDLE printer = nullptr;
    if (!openPrinter(m_printer, &printer))
        return -1;
    int result = chkSubSpoolerJob(printer, m_jobComplete);
    ClosePrinter(printer);
    if (result != 0)
        return result;
    // A local name for a server's queue: the server's own queue holds the jobs.
    if (m_printer[0] != u'\\' && m_printer[1] != u'\\' && m_port[0] == u'\\' && m_port[1] == u'\\') {
        if (!openPrinter(m_port, &printer))
            return 0;
        result = chkSubSpoolerJob(printer, m_jobComplete);
        ClosePrinter(printer);
        return result;
    }
    return 0;
}

// Returns 1 only when the key opens and all three values are 0; the link's status is then set to
// 11.
int CMainFrame::CheckCommonErrors() {
    CHelperRegistryKey key(kCommonErrorsKey, KEY_READ);
    if (!key.IsOpen())
        return 0;
    DWORD values[3];
    for (int i = 0; i < 3; ++i)
        values[i] = key.QueryDword(kCommonErrorValues[i], 0);
    // All values are read and the key is closed before the first box, since a box stays until the
    // user answers it.
    key.Close();
    bool any = false;
    for (int i = 0; i < 3; ++i) {
        // Only 1 has a box. Another value, such as 2, shows nothing but still counts as an error.
        if (values[i] == 1)
            ShowBox(kCommonErrorBoxes[i]);
        any = any || values[i] != 0;
    }
    if (any)
        return 0;
    if (m_link)
        m_link->m_simpleStatus = 11;
    return 1;
}

// The period in seconds. The status library is asked first if it has the export, then the target's
// registry key, then the resource string.
DWORD CMainFrame::PollingPeriod() {
    auto timer = m_statusLibrary
                     ? reinterpret_cast<PrGetTimerValueFn>(GetProcAddress(m_statusLibrary, "PrGetTimerValue"))
                     : nullptr;
    CRegistryKey key(HKEY_CURRENT_USER, m_targetKey, FALSE, KEY_ALL_ACCESS);
    if (timer) {
        int network = 0;
        int value;
        {
            std::lock_guard lock(m_pollLock);
            value = timer(m_link ? m_link->m_channel : 0, &network);
        }
        // With -1 the library leaves the choice to the sources below. Any other value is stored
        // and returned as it is; inRange is applied only to the registry and resource values.
        if (value != -1) {
            if (key.IsOpen())
                key.SetDword(u"Timer", DWORD(value));
            return DWORD(value);
        }
    }
    // Keeps 2 to 300 and turns the rest into 10: 300 stays, while 1 and 301 both give 10. An empty
    // resource string is read as 0 and so gives 10 as well.
    auto inRange = [](DWORD v) { return v >= 2 && v <= 300 ? v : DWORD(10); };
    auto fromResources = [&] {
        CRefString text;
        text.LoadString(kPeriodString, m_resources);
        return DWORD(wcstoul(text.IsEmpty() ? u"0" : text.GetString(), nullptr, 10));
    };
    if (!m_targetKey[0] || !key.IsOpen())
        return inRange(fromResources());
    const DWORD stored = key.QueryDwordOrMinusOne(u"Timer");
    // No usable value is stored, so the default is written for the next round to find.
    if (stored == DWORD(-1)) {
        const DWORD period = inRange(fromResources());
        key.SetDword(u"Timer", period);
        return period;
    }
    return inRange(stored);
}

// Gives the window of an instance already showing this printer, or null. The mapping handle is not
// needed for that and is closed here.
HWND CMainFrame::MultiExecuteCheck() {
    HWND existing = nullptr;
    HANDLE map = nullptr;
    const int found = ::MultiExecuteCheck(m_printer, m_port, 1, nullptr, &existing, &map);
    if (map)
        CloseHandle(map);
    return found == 1 ? existing : nullptr;
}

LRESULT CMainFrame::SendParamBlock(HWND window, int flag) {
    // A status pop-up carries no job, so the number is cleared before the block is built from it.
    if (flag == param_block::kFlagStatusPopup)
        m_job[0] = 0;
    param_block::Block block = param_block::Build(BYTE(flag), m_job, m_oxm);
    COPYDATASTRUCT data{0, param_block::kTotalSize, block.data()};
    // The block is a local variable, so the message has to be sent: SendMessageW returns only
    // after the receiver has handled it.
    return SendMessageW(window, WM_COPYDATA, WPARAM(theApp.PublishedWindow()), LPARAM(&data));
}

BOOL CMainFrame::StartExe(const WCHAR* launcher, const WCHAR* file) {
    // Room for two full paths, the nine characters around them and the terminator. CreateProcessW
    // may write to its command line, so it needs a buffer of its own and not a constant.
    WCHAR command[2 * MAX_PATH + 16];
    if (FAILED(FormatToBuffer(command, std::size(command), u"\"%s\" /FU \"%s\"", launcher, file)))
        return FALSE;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        CProgramLog::DebugLogNumber(u"StartExe failed", int(GetLastError()));
        return FALSE;
    }
    // The launcher is not waited for, so both handles are given up at once.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return TRUE;
}

// Returns 1 when the request was sent to an existing window or the launcher was started with a
// parameter file, and 0 otherwise.
int CMainFrame::StartPopup(int flag) {
    if (HWND window = MultiExecuteCheck()) {
        SendParamBlock(window, flag);
        return 1;
    }
    WCHAR launcher[MAX_PATH] = {};
    if (!GetDriverExePath(launcher, MAX_PATH, u"O_SRUN", u"Watchlaunch.EXE", m_driver, m_model, m_printer))
        return 0;
    // The lengths go in front of the names, as in /P8 "VK-R2200", so that the launcher can take a
    // name that has quotes in it.
    const int printer = lstrlenW(m_printer), port = lstrlenW(m_port), model = lstrlenW(m_model);
    WCHAR text[kMaxParamChars + 1];
    // Picks the options by what is present. /FE is added only when neither a job nor an extra text
    // is written, and a text of more than 519 characters makes the build fail.
    auto build = [&](bool withOxm) {
        HRESULT done;
        if (m_job[0] && withOxm && m_oxm[0])
            done = FormatToBuffer(text, std::size(text),
                                  u"/P%d \"%s\"\n/O%d \"%s\"\n/M%d \"%s\"\n/J \"%s\"\n/OXM \"%s\"\n/S",
                                  printer, m_printer, port, m_port, model, m_model, m_job, m_oxm);
        else if (withOxm && m_oxm[0])
            done = FormatToBuffer(text, std::size(text),
                                  u"/P%d \"%s\"\n/O%d \"%s\"\n/M%d \"%s\"\n/OXM \"%s\"\n/S", printer,
                                  m_printer, port, m_port, model, m_model, m_oxm);
        else if (m_job[0])
            done =
                FormatToBuffer(text, std::size(text), u"/P%d \"%s\"\n/O%d \"%s\"\n/M%d \"%s\"\n/J \"%s\"\n/S",
                               printer, m_printer, port, m_port, model, m_model, m_job);
        else if (m_fatal)
            done = FormatToBuffer(text, std::size(text), u"/P%d \"%s\"\n/O%d \"%s\"\n/M%d \"%s\"\n/S\n/FE",
                                  printer, m_printer, port, m_port, model, m_model);
        else
            done = FormatToBuffer(text, std::size(text), u"/P%d \"%s\"\n/O%d \"%s\"\n/M%d \"%s\"\n/S",
                                  printer, m_printer, port, m_port, model, m_model);
        return SUCCEEDED(done);
    };
    if (!build(true))
        return 0;
    CParamFile file;
    DWORD written = 0;
    if (!file.WriteNew(text, DWORD(lstrlenW(text) + 1) * sizeof(WCHAR), &written)) {
        // A failed write is tried once more with a text that leaves out m_oxm. The byte count
        // includes the terminator.
        if (!build(false) || !file.WriteNew(text, DWORD(lstrlenW(text) + 1) * sizeof(WCHAR), &written))
            return 0;
    }
    CProgramLog::DebugLogText2(u"StartPopup", text);
    if (StartExe(launcher, file.GetName())) {
        // The launcher has these now, and clearing them keeps the next pop-up from repeating the
        // job. After a failed start they stay for a later try.
        m_job[0] = 0;
        m_oxm[0] = 0;
        return 1;
    }
    // No launcher will read the file, so it is removed here.
    file.DeleteFile();
    return 0;
}
