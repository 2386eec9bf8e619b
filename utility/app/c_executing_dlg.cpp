/*
 * Runs one manager call at a time behind a modal dialog and hands its result back to a blocking
 * caller. Each Run function fills a fresh dialog through prepared() and calls DoModal();
 * OnInitDialog() then starts the work and the timer. Every tick either asks the manager about the
 * search or checks whether the worker still runs, and Stop() closes the dialog once the work is
 * over. Callers read the result from the dialog's fields, not from DoModal(). The running flag is
 * shared with the worker and guarded by m_section.
 */
#include "c_executing_dlg.h"

#include "calibrix_app.h"
#include "host_settings.h"
#include "resource.h"

#include <afxcmn.h>
#include <vkr/machine.h>

namespace {

constexpr UINT_PTR kTickTimer = 1;
constexpr uint32_t kTickMs = 1000;

// The dialog looks at its work once a second; the machine's setting "calibrix_exec_tick_ms" (50 to
// 1000) looks more often for tests that drive the program itself. A search's limit stays in seconds.
uint32_t tickMs() { return vkr::machine::millisecondsSetting("calibrix_exec_tick_ms", kTickMs, 50); }

// The dialog that runs modally on this thread: its key presses go past the dialog manager, which would
// take Enter and Escape as OK and Cancel.
thread_local CExecutingDlg* tModal = nullptr;

LRESULT CALLBACK keyFilter(int code, WPARAM wParam, LPARAM lParam) {
    auto* msg = reinterpret_cast<MSG*>(lParam);
    // Returning 1 tells Windows that the message is dealt with, so the dialog manager does not
    // process it again.
    if (code == MSGF_DIALOGBOX && tModal && msg && tModal->PreTranslateMessage(msg))
        return 1;
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

} // namespace

bool CLockerObjectOuterCS::Lock() {
    // Without a section nothing is locked and false is returned; callers that ignore the result
    // then run unguarded.
    if (!m_section)
        return false;
    EnterCriticalSection(m_section);
    return true;
}

bool CLockerObjectOuterCS::Unlock() {
    if (!m_section)
        return false;
    LeaveCriticalSection(m_section);
    return true;
}

BEGIN_MESSAGE_MAP(CExecutingDlg, CDialog)
ON_WM_TIMER()
ON_WM_SYSCOMMAND()
ON_MESSAGE(WM_WINDOWPOSCHANGING, OnWindowPosChanging)
END_MESSAGE_MAP()

CExecutingDlg::CExecutingDlg(CWnd* parent) : CDialog(IDD_EXECUTING, parent) {
    InitializeCriticalSection(&m_section);
}

// The worker uses this object, so its end is awaited without a limit before anything is torn down.
// The thread object is deleted here because auto-delete is off, and the section goes last because
// the worker locks it.
CExecutingDlg::~CExecutingDlg() {
    if (m_worker) {
        WaitForSingleObject(m_worker->m_hThread, INFINITE);
        delete m_worker;
    }
    DeleteCriticalSection(&m_section);
}

INT_PTR CExecutingDlg::DoModal() {
    // The previous dialog is remembered and put back afterwards, so a dialog run from inside
    // another one on this thread does not leave the outer one without its key filter.
    CExecutingDlg* outer = tModal;
    tModal = this;
    HHOOK hook = SetWindowsHookExW(WH_MSGFILTER, keyFilter, nullptr, GetCurrentThreadId());
    const INT_PTR r = CDialog::DoModal();
    if (hook)
        UnhookWindowsHookEx(hook);
    tModal = outer;
    return r;
}

BOOL CExecutingDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    CAnimateCtrl animation;
    animation.m_hWnd = ::GetDlgItem(m_hWnd, IDC_EXEC_ANIMATE);
    if (animation.m_hWnd && animation.Open(IDR_PRINTER_CLIP))
        animation.Play(0, (UINT)-1, (UINT)-1);
    // Detaches the control, which the wrapper's destructor would otherwise destroy together with
    // its window.
    animation.m_hWnd = nullptr;
    if (m_lang) {
        CString title(u"%s Calibrix");
        m_lang->GetString(u"STR_100_00", title);
        CString formatted;
        // The title serves as a format string with the model name as its one argument, so a
        // translated STR_100_00 must keep a single %s.
        formatted.Format(title, (LPCWSTR)ApplicationModelSetting());
        SetWindowText(formatted);
        CString status(m_operation == kOpSearch ? u"Searching..." : u"Executing...");
        m_lang->GetString(m_operation == kOpSearch ? u"STR_110_00" : u"STR_110_01", status);
        SetDlgItemText(IDC_EXEC_TEXT, status);
    } else {
        SetDlgItemText(IDC_EXEC_TEXT, u"");
    }
    m_tickMs = tickMs();
    // The work is started before the timer is set, so the first tick already finds a started
    // worker or search.
    StartOperation();
    m_timer = SetTimer(kTickTimer, m_tickMs);
    return TRUE;
}

void CExecutingDlg::StartOperation() {
    if (m_operation != kOpSearch) {
        StartWorker();
        return;
    }
    m_timeoutCount = SearchTimeSetting();
    // A setting outside 3 to 300 seconds counts as 10.
    if (m_timeoutCount < 3 || m_timeoutCount > 300)
        m_timeoutCount = 10;
    // Turns seconds into ticks: 10 seconds are 10 ticks of 1000 ms, or 200 ticks of 50 ms.
    // Multiplying first keeps the division from losing the fraction.
    m_timeoutCount = int32_t(m_timeoutCount * kTickMs / m_tickMs);
    m_ticks = 0;
    if (!m_table)
        return; // the first tick ends the dialog with the search never run
    if (m_table->loaded && m_table->SearchPort) {
        if (m_table->SearchPort(m_target, m_devicePath, m_searchKind) != 0)
            m_searchResult = kHostSearchFailed;
    } else {
        m_searchResult = kHostSearchFailed;
    }
}

void CExecutingDlg::StartWorker() {
    if (m_worker) {
        WaitForSingleObject(m_worker->m_hThread, INFINITE);
        delete m_worker;
        m_worker = nullptr;
    }
    m_workerResult = -1;
    auto* thread = new CWinThread(&CExecutingDlg::WorkerProc, this);
    // Has to be off before the thread starts: with auto-delete the object and its handle could be
    // gone by the time the destructor waits on them.
    thread->m_bAutoDelete = FALSE;
    // Created suspended so that m_worker is already set when the thread begins to run.
    if (!thread->CreateThread(CREATE_SUSPENDED)) {
        delete thread;
        return; // -1 at the first tick
    }
    m_worker = thread;
    m_worker->ResumeThread();
    // The first tick must not take a worker that has not started yet for one that has finished. A worker
    // done before the first look costs all ten looks; each is a tenth of a tick, so a shorter tick
    // shortens them alike.
    for (int i = 0; i < 10 && !Running(); ++i)
        Sleep(m_tickMs / 10);
}

UINT CExecutingDlg::WorkerProc(LPVOID self) {
    static_cast<CExecutingDlg*>(self)->Work();
    return 0;
}

bool CExecutingDlg::Running() {
    CLockerObjectOuterCS locker(&m_section);
    locker.Lock();
    const bool running = m_running == 1;
    locker.Unlock();
    return running;
}

void CExecutingDlg::SetRunning(bool running) {
    CLockerObjectOuterCS locker(&m_section);
    locker.Lock();
    m_running = running ? 1 : 0;
    locker.Unlock();
}

// Runs on the worker thread. The running flag goes up first and comes down last, after the result
// and texts are written, so a tick that finds it down may end the dialog and let the caller read
// them.
void CExecutingDlg::Work() {
    if (Running())
        return;
    SetRunning(true);
    m_workerResult = -1;
    ManagerEntryTable* t = m_table;
    // An entry can be called only when the manager is loaded and the entry was found; otherwise
    // the operation reports -1.
    auto bound = [t](void* entry) { return t->loaded && entry; };
    if (t) {
        switch (m_operation) {
        case kOpLoad: {
            const int32_t r = bound((void*)t->LoadSetting) ? t->LoadSetting() : -1;
            // The device texts are fetched only after a successful load. The zeroed buffers give
            // empty strings if the entry is missing, and the result reported stays that of the
            // load.
            if (r == 0) {
                WCHAR first[512] = {}, second[512] = {};
                if (bound((void*)t->GetDeviceInfo))
                    t->GetDeviceInfo(first, second, 512, 512);
                m_firstText = first;
                m_secondText = second;
            }
            m_workerResult = r;
            break;
        }
        case kOpApply:
            m_workerResult = bound((void*)t->UpdateCalibrix) ? t->UpdateCalibrix() : -1;
            break;
        case kOpBackup:
            m_workerResult = bound((void*)t->Backup) ? t->Backup(m_filePath, m_reload) : -1;
            break;
        case kOpRestore:
            m_workerResult = bound((void*)t->Restore) ? t->Restore(m_filePath) : -1;
            break;
        case kOpSamePrinter: {
            const CString stored = m_serialNumber;
            // With no serial number stored there is nothing to compare, so the check passes with 0
            // and the printer is not asked.
            if (stored.IsEmpty()) {
                m_workerResult = 0;
                break;
            }
            WCHAR first[512] = {}, second[512] = {};
            const int32_t r = bound((void*)t->GetDeviceInfo) ? t->GetDeviceInfo(first, second, 512, 512) : -1;
            m_workerResult = r;
            // A differing serial number is reported only when the device answered with 0; any
            // other answer is passed on as it is, so callers can tell a failed query from another
            // printer.
            if (r == 0 && !(CString(second) == stored))
                m_workerResult = kHostSamePrinterDiffers;
            break;
        }
        default:
            break;
        }
    }
    SetRunning(false);
}

void CExecutingDlg::OnTimer(UINT_PTR) {
    // Without a table no work was done, so the fields keep their initial results: -102 for a
    // search, -1 for the worker operations.
    if (!m_table) {
        Stop();
        return;
    }
    if (m_operation == kOpSearch) {
        m_searchResult = m_table->loaded && m_table->CheckPort ? m_table->CheckPort(m_searchKind) : -1;
        if (m_searchResult == kHostSearchRunning) {
            // With a limit of 10, nine running answers keep the dialog open and the tenth turns
            // the search into a failure.
            if (++m_ticks < m_timeoutCount)
                return;
            m_searchResult = kHostSearchFailed;
        }
        Stop();
        return;
    }
    if (!Running())
        Stop();
}

void CExecutingDlg::Stop() {
    if (m_timer)
        KillTimer(m_timer);
    m_timer = 0;
    // Must be set before the dialog is cancelled: OnCancel() ignores every request made while this
    // flag is down.
    m_stopping = true;
    CDialog::OnCancel();
}

// The dialog ends only from its timer, never by a key or the close box.
void CExecutingDlg::OnCancel() {
    if (m_stopping)
        CDialog::OnCancel();
}

BOOL CExecutingDlg::PreTranslateMessage(MSG* msg) {
    // Keys go straight to the focused window. Returning TRUE keeps them from the dialog manager,
    // so Enter and Escape press no button.
    if (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) {
        ::TranslateMessage(msg);
        ::DispatchMessageW(msg);
        return TRUE;
    }
    return CDialog::PreTranslateMessage(msg);
}

void CExecutingDlg::OnSysCommand(UINT id, LPARAM lParam) {
    // Windows uses the low four bits of the command itself, so they are masked off before
    // comparing: 0xF063 still counts as SC_CLOSE, 0xF060.
    if ((id & 0xFFF0) == SC_CLOSE)
        return;
    (void)lParam;
    Default();
}

LRESULT CExecutingDlg::OnWindowPosChanging(WPARAM, LPARAM lParam) {
    // In quiet mode the show flag is removed from each position change, so the dialog and its
    // timer run without the window appearing.
    if (m_quiet && lParam)
        reinterpret_cast<WINDOWPOS*>(lParam)->flags &= ~SWP_SHOWWINDOW;
    return Default();
}

namespace {

// Copies what the dialog needs from the application and returns the same dialog, so that DoModal()
// can be chained. It has to run before DoModal(), since OnInitDialog() already uses these fields.
CExecutingDlg& prepared(CExecutingDlg& dlg, int32_t operation) {
    CCalibrix* app = HostApp();
    dlg.m_table = app ? app->ManagerTable.get() : nullptr;
    dlg.m_lang = app ? app->LangMgr.get() : nullptr;
    dlg.m_quiet = app && app->QuietMode;
    dlg.m_serialNumber = app ? app->SerialNumber : CString();
    dlg.m_operation = operation;
    return dlg;
}

} // namespace

int32_t RunApplyOperation() {
    CExecutingDlg dlg;
    prepared(dlg, kOpApply).DoModal();
    return dlg.m_workerResult;
}

int32_t RunBackupOperation(LPCWSTR path) {
    CExecutingDlg dlg;
    prepared(dlg, kOpBackup);
    // Only the pointer is kept. The caller's string stays valid because DoModal() does not return
    // before the work is over.
    dlg.m_filePath = path;
    dlg.m_reload = HostApp() && HostApp()->RunMode == kRunSilentBackup;
    dlg.DoModal();
    return dlg.m_workerResult;
}

int32_t RunRestoreOperation(LPCWSTR path) {
    CExecutingDlg dlg;
    prepared(dlg, kOpRestore);
    dlg.m_filePath = path;
    dlg.DoModal();
    return dlg.m_workerResult;
}

int32_t RunSamePrinterCheck() {
    CExecutingDlg dlg;
    prepared(dlg, kOpSamePrinter).DoModal();
    return dlg.m_workerResult;
}

int32_t RunSearchOperation(CWnd* parent, LPCWSTR target, LPCWSTR devicePath, int32_t kind) {
    CExecutingDlg dlg(parent);
    prepared(dlg, kOpSearch);
    dlg.m_target = target;
    dlg.m_devicePath = devicePath;
    dlg.m_searchKind = kind;
    dlg.DoModal();
    // A search reports through m_searchResult; the worker's result field is not touched by it.
    return dlg.m_searchResult;
}

int32_t RunDeviceInfoOperation(CString& firstText, CString& secondText) {
    CExecutingDlg dlg;
    prepared(dlg, kOpLoad).DoModal();
    // Both texts are overwritten whatever the result, so after a failed load the caller gets empty
    // strings.
    firstText = dlg.m_firstText;
    secondText = dlg.m_secondText;
    return dlg.m_workerResult;
}
