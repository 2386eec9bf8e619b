/*
 * Follows a printer's spooled jobs on a worker thread and publishes the findings as a job record,
 * a set of wait bits and window messages. Initialize picks the progress module and has to run
 * before AddPMJob, which lists a job and starts the worker when none is at work. The worker loads
 * the interface, opens it for a listed job, waits out that job's wait reasons, then polls its
 * status until the job ends. Callers and worker meet in fields under m_lock: getters copy them
 * out, while commands and cleared wait bits stay there until the worker's next round picks them
 * up.
 */
#include "progress_meter.h"

#include "base_info.h"
#include "c_func_log.h"
#include "c_registry_key.h"
#include "c_setup_script.h"
#include "progress_if.h"

#include <winspool.h>

#include <cstring>
#include <string>

namespace {

constexpr const WCHAR* kDefaultModule = u"oxipgi10.dll";
// CheckWaitReason answers this bit on its own, so it never shows up in GetWaitReason and never
// holds the worker in a wait.
constexpr DWORD kResolvedByMeter = 0x80000000;
constexpr DWORD kInkSetWait = 0x08;
constexpr DWORD kNoticeWait = 0x2000;
constexpr DWORD kUnresolvedChange = 0x20;
constexpr DWORD kStatusNoPause = 0x08;
constexpr DWORD kStatusPaused = 0x10;

// At most 63 characters and the terminator; false when the text did not fit.
bool copyText(WCHAR (&out)[64], const BYTE* buffer) {
    const WCHAR* text = reinterpret_cast<const WCHAR*>(buffer);
    size_t n = 0;
    // Callers pass 130-byte buffers, which are 65 characters, so the count stops there even when
    // the text has no terminator.
    while (n < 65 && text[n])
        ++n;
    std::memset(out, 0, sizeof out);
    // The cleared array supplies the terminator. A text of 63 characters is copied whole and
    // returns true; one of 64 keeps its first 63 and returns false.
    std::memcpy(out, text, std::min<size_t>(n, 63) * sizeof(WCHAR));
    return n <= 63;
}

} // namespace

// The table decides first, so 0x60 gives 0x40 although 0x20 is the lower bit. Bits outside the
// table go lowest first: 0x30000 gives 0x10000. The second loop ends when the shift pushes the bit
// out and leaves 0.
DWORD PickWaitReason(DWORD bits) {
    for (DWORD bit : kWaitReasonPriority)
        if (bits & bit)
            return bit;
    for (DWORD bit = 0x2; bit; bit <<= 1)
        if (bits & bit)
            return bit;
    return 0;
}

CProgressMeter::CProgressMeter() : m_moduleName(kDefaultModule) {
    m_lock.Init();
}

CProgressMeter::~CProgressMeter() {
    // The worker takes m_lock until its last steps, so it has to be finished before the lock is
    // deleted.
    Destroy();
    m_lock.Delete();
}

// Returns -1 without a usable lock, 0 when a printer or port name is already set, in which case
// nothing changes, and 1 after a full setup. The module name comes from the printer's registry
// value, failing that from the driver's data file, and failing that it stays the default.
int CProgressMeter::Initialize(const WCHAR* printer, const WCHAR* port) {
    CFuncLog log(u"CProgressMeter::Initialize");
    if (!m_lock.IsInitialized())
        return -1;
    if (!m_printerName.IsEmpty() || !m_portName.IsEmpty())
        return 0;
    m_printerName = printer;
    m_portName = port;
    m_moduleName = kDefaultModule;
    m_level = 1;
    CRefString key(u"Software\\Orvex\\WLN3\\Driver\\");
    key += BaseInfo().m_driverName;
    const bool haveDriver = !BaseInfo().m_driverName.IsEmpty() && printer && *printer;
    CRefString module = haveDriver ? GetPrivateRegString(printer, key, u"ProgressDllName") : CRefString();
    if (module.IsEmpty() && printer && *printer) {
        HANDLE h = nullptr;
        PRINTER_DEFAULTSW use{nullptr, nullptr, PRINTER_ACCESS_USE};
        if (OpenPrinterW(const_cast<LPWSTR>(printer), &h, &use)) {
            DWORD needed = 0;
            // This call only asks for the size; the driver record and the strings it points to
            // then share the one buffer, which must stay alive while d is used.
            GetPrinterDriverW(h, nullptr, 2, nullptr, 0, &needed);
            std::vector<BYTE> info(needed ? needed : 1);
            if (needed && GetPrinterDriverW(h, nullptr, 2, info.data(), needed, &needed)) {
                const auto* d = reinterpret_cast<const DRIVER_INFO_2W*>(info.data());
                WCHAR value[MAX_PATH] = {};
                if (d->pDataFile)
                    GetPrivateProfileStringW(u"User Mode Printer Driver Information", u"ProgressMeterI", u"", value,
                                             MAX_PATH, d->pDataFile);
                module = value;
            }
            ClosePrinter(h);
        }
    }
    // Level 2 goes with a module that was looked up, level 1 with the default one. ProgressMain
    // passes the level to Open and drops back to 1 if the named module does not load.
    if (!module.IsEmpty()) {
        m_moduleName = module;
        m_level = 2;
    }
    m_serviceName = haveDriver ? GetPrivateRegString(printer, key, u"WLNSRV_INTERNALNAME") : CRefString();
    CRegistryKey debug(HKEY_LOCAL_MACHINE, u"Software\\Orvex\\WLN3\\Debug", FALSE);
    m_progressForced = debug.IsOpen() && debug.QueryDword(u"EnableProgress", 0) != 0;
    log.Write(u"module = %s, level = %d, service = %s, forced = %d\n", m_moduleName.GetString(), m_level,
              m_serviceName.GetString(), m_progressForced);
    return 1;
}

// Sets the stop flag and waits without a time limit. The worker looks at the flag between its
// sleeps of up to a second, so this can block for a while. The caller must not hold m_lock, which
// the worker needs in order to finish.
int CProgressMeter::Destroy() {
    if (m_thread) {
        m_stop = true;
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        m_thread = nullptr;
    }
    return 1;
}

// Returns FALSE only for a job id that is already listed. TRUE means the job is listed, not that
// its progress can be read.
BOOL CProgressMeter::AddPMJob(DWORD windowsJobId, DWORD option) {
    CFuncLog log(u"CProgressMeter::AddPMJob");
    size_t before = 0;
    BOOL remain = FALSE;
    {
        CLockHolder hold(m_lock);
        for (const auto& e : m_jobs)
            if (e.windowsJobId == windowsJobId)
                return FALSE;
        before = m_jobs.size();
        remain = m_jobsRemain;
        m_jobs.push_back({windowsJobId, option});
    }
    log.Write(u"job = %u, listed before = %d, remaining = %d\n", windowsJobId, int(before), remain);
    // A worker is still at work if the list had entries or its last IsJobRemaining found some, and
    // it will find the new entry itself. The second test covers the moment when it has removed its
    // last job but not yet checked the list again.
    if (remain || before > 0)
        return TRUE;
    // The earlier worker has decided to end but may still be closing its interface. Waiting here
    // keeps two workers from using the same members, and it is done outside the lock so that the
    // old one can finish.
    if (m_thread) {
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        m_thread = nullptr;
    }
    m_startJobId = windowsJobId;
    DWORD id = 0;
    m_thread = CreateThread(nullptr, 0, ThreadProc, this, 0, &id);
    return TRUE;
}

// There is one command slot, shared with PauseJob and ResumeJob: a later call replaces a command
// the worker has not yet taken. A job id of 0 applies to whichever job is being followed when the
// slot is read.
void CProgressMeter::CancelJob(DWORD windowsJobId, DWORD reason) {
    CLockHolder hold(m_lock);
    m_commandTarget = windowsJobId;
    m_command = OXM_COMMAND_DELETE;
    m_deleteReason = reason;
}

void CProgressMeter::PauseJob(DWORD windowsJobId) {
    CLockHolder hold(m_lock);
    m_commandTarget = windowsJobId;
    m_command = OXM_COMMAND_PAUSE;
}

void CProgressMeter::ResumeJob(DWORD windowsJobId) {
    CLockHolder hold(m_lock);
    m_commandTarget = windowsJobId;
    m_command = OXM_COMMAND_RESUME;
}

int CProgressMeter::GetJobCount() {
    CLockHolder hold(m_lock);
    return int(m_jobs.size());
}

BOOL CProgressMeter::RemoveJob(DWORD windowsJobId) {
    CLockHolder hold(m_lock);
    for (auto it = m_jobs.begin(); it != m_jobs.end(); ++it)
        if (it->windowsJobId == windowsJobId) {
            m_jobs.erase(it);
            return TRUE;
        }
    return FALSE;
}

DWORD CProgressMeter::GetCurrentJobId() {
    CLockHolder hold(m_lock);
    return m_currentJob;
}

// TRUE only from a job's first successful ReceiveJobStatus until ProgressMeterProc leaves it. With
// a null out it just tells whether a record is available.
BOOL CProgressMeter::GetJobStatus(JobProgressRecord* out) {
    CLockHolder hold(m_lock);
    if (!m_progressValid)
        return FALSE;
    if (out)
        *out = m_record;
    return TRUE;
}

// Reduces the set to one bit, so a caller shows one reason at a time; when nothing is waiting, out
// is left as it was.
BOOL CProgressMeter::GetWaitReason(DWORD* out) {
    DWORD bits = 0;
    {
        CLockHolder hold(m_lock);
        bits = m_waitReason;
    }
    if (!bits)
        return FALSE;
    if (out)
        *out = PickWaitReason(bits);
    return TRUE;
}

// Only changes the shared bits. The wait loop in CheckWaitReason compares them with its own copy
// about once a second and passes the difference on to the interface.
void CProgressMeter::ClearWaitReason(DWORD bits) {
    CLockHolder hold(m_lock);
    m_waitReason &= ~bits;
}

// Kind 1 sets the window that gets the messages. Kind 2 sets the wait bits that CheckWaitReason
// answers at once instead of waiting for ClearWaitReason. Other kinds are ignored.
void CProgressMeter::SetNotifyTarget(int kind, uintptr_t value) {
    CLockHolder hold(m_lock);
    if (kind == 1)
        m_notifyWindow = reinterpret_cast<HWND>(value);
    else if (kind == 2)
        m_autoClearMask = DWORD(value);
}

int CProgressMeter::GetNotifyWindow(HWND* out) {
    CLockHolder hold(m_lock);
    if (out)
        *out = m_notifyWindow;
    return 1;
}

// The buffer needs 40 bytes: the host data from offset 0, zeros at 34 and 35, and at 36 a
// four-byte result that is 1 if the last read of the host data succeeded and 0 if not.
BOOL CProgressMeter::GetJobHostInfo(BYTE* out) {
    if (!out)
        return FALSE;
    CLockHolder hold(m_lock);
    std::memcpy(out, m_record.hostInfo, sizeof m_record.hostInfo);
    out[34] = out[35] = 0;
    std::memcpy(out + 36, &m_record.hostInfoResult, 4);
    return TRUE;
}

DWORD WINAPI CProgressMeter::ThreadProc(LPVOID self) {
    static_cast<CProgressMeter*>(self)->ProgressMain();
    return 0;
}

// Used on the worker thread for the job in m_currentJob. Callers read into locals without holding
// m_lock and lock only to copy the result, so getters are not held up by an interface call.
BOOL CProgressMeter::ReadInfo(DWORD code, void* buffer, DWORD size) {
    DWORD returned = 0;
    return m_interface && m_interface->GetJobInfo(m_progressHandle, m_currentJob, code, buffer, size, &returned) != 0;
}

int CProgressMeter::SetInfo(DWORD code, DWORD value) {
    return m_interface ? m_interface->SetJobInfo(m_progressHandle, m_currentJob, code, &value) : 0;
}

// The handle is copied under the lock and used after it is released; posting does not wait for the
// window's thread.
void CProgressMeter::Post(UINT message, LPARAM lParam) {
    HWND window = nullptr;
    {
        CLockHolder hold(m_lock);
        window = m_notifyWindow;
    }
    if (window && IsWindow(window))
        PostMessageW(window, message, 0, lParam);
}

void CProgressMeter::NotifyReceiveStatus(DWORD windowsJobId) {
    Post(WM_PROGRESSIF_STATUS, LPARAM(windowsJobId));
}

void CProgressMeter::DeleteOldestJob() {
    CLockHolder hold(m_lock);
    if (!m_jobs.empty())
        m_jobs.erase(m_jobs.begin());
}

void CProgressMeter::ProgressMain() {
    CFuncLog log(u"CProgressMeter::ProgressMain");
    m_interface = new CProgressIf;
    // Reads the members at each call, so the second attempt uses the default module name set just
    // before it.
    auto load = [&] {
        return m_interface->Load(m_moduleName, m_printerName, m_startJobId,
                                 m_serviceName.IsEmpty() ? nullptr : m_serviceName.GetString());
    };
    ProgressHandle loaded = load();
    if (!loaded && m_level == 2) {
        m_moduleName = kDefaultModule;
        m_level = 1;
        loaded = load();
    }
    if (!loaded) {
        log.Write(u"no progress interface\n");
        // AddPMJob starts a worker only for a list that was empty, so the front entry is normally
        // the job this worker was started for.
        DeleteOldestJob();
        delete m_interface;
        m_interface = nullptr;
        return;
    }
    if (IsJobRemaining()) {
        while (!m_stop) {
            size_t count = 0;
            {
                CLockHolder hold(m_lock);
                count = m_jobs.size();
            }
            m_progressHandle = 0;
            // Tries the entries in list order until Open gives a handle. The lock is released
            // around Open, so the list may shrink meanwhile; the index is therefore checked
            // against the current size each time.
            for (size_t i = 0; i < count && !m_progressHandle; ++i) {
                DWORD job = 0;
                {
                    CLockHolder hold(m_lock);
                    if (i >= m_jobs.size())
                        break;
                    job = m_jobs[i].windowsJobId;
                }
                m_progressHandle = m_interface->Open(m_printerName, m_portName, DWORD(m_level), &job);
            }
            if (m_progressHandle) {
                while (!m_stop && m_interface->Test(m_progressHandle)) {
                    m_currentJob = m_interface->GetCurrentJob(m_progressHandle);
                    DWORD windowsJobId = 0;
                    // A copy, because another thread may add or remove entries and move the list's
                    // storage once the lock is released.
                    JobEntry entry{};
                    bool listed = false;
                    // The interface numbers jobs in its own way; this read gives the Windows job
                    // id, by which the list is searched. Jobs that are not listed are passed over.
                    if (ReadInfo(OXM_JOBINFO_WINJOBID, &windowsJobId, 4)) {
                        CLockHolder hold(m_lock);
                        for (const auto& e : m_jobs)
                            if (e.windowsJobId == windowsJobId) {
                                entry = e;
                                listed = true;
                                break;
                            }
                    }
                    if (listed) {
                        {
                            CLockHolder hold(m_lock);
                            // Starts from an empty record so that no name or count of the previous
                            // job shows up under the new id.
                            m_record = JobProgressRecord{};
                            m_record.windowsJobId = entry.windowsJobId;
                            m_record.option = entry.option;
                        }
                        SetJobHostInfo();
                        DWORD flags = 0;
                        if (!ReadInfo(OXM_JOBINFO_WAITREASON, &flags, 4))
                            flags = 0;
                        if (flags & kNoticeWait) {
                            HWND window = nullptr;
                            GetNotifyWindow(&window);
                            // Not sent and waited for: the owner may be waiting for this worker.
                            if (window)
                                SendNotifyMessageW(window, WM_PROGRESSIF_NOTICE, 0, 0);
                        }
                        // FALSE means the job ended during its wait or a stop was requested. In
                        // the first case there is nothing to poll, but the window is still told
                        // and the entry still removed.
                        if (CheckWaitReason(windowsJobId))
                            ProgressMeterProc(windowsJobId);
                        if (m_stop)
                            break;
                        NotifyReceiveStatus(windowsJobId);
                        {
                            CLockHolder hold(m_lock);
                            // Searched for again by id, since the entry's position may have
                            // changed while the job was followed.
                            for (auto it = m_jobs.begin(); it != m_jobs.end(); ++it)
                                if (it->windowsJobId == windowsJobId) {
                                    m_jobs.erase(it);
                                    break;
                                }
                        }
                        m_currentJob = 0;
                    }
                    Sleep(1000);
                }
                {
                    CLockHolder hold(m_lock);
                    m_record = JobProgressRecord{};
                    // Drops a command that was never taken, so it cannot hit a job of the next
                    // session.
                    m_commandTarget = m_command = m_deleteReason = 0;
                }
                m_interface->Close(m_progressHandle);
                m_progressHandle = 0;
            }
            Sleep(1000);
            // This check also removes jobs the spooler no longer knows, so the loop ends once no
            // listed job is left.
            if (!IsJobRemaining())
                break;
        }
    }
    m_interface->Free(m_interface->m_handle);
    if (m_interface->m_open)
        m_interface->Close(m_interface->m_open);
    if (m_interface->m_handle)
        m_interface->Free(m_interface->m_handle);
    delete m_interface;
    m_interface = nullptr;
}

void CProgressMeter::ProgressMeterProc(DWORD windowsJobId) {
    CFuncLog log(u"CProgressMeter::ProgressMeterProc");
    m_interface->StartProgress(m_progressHandle, m_currentJob);
    ReceiveJobInfo(windowsJobId);
    while (!m_stop && m_interface->TestJob(m_progressHandle, m_currentJob)) {
        SetJobHostInfo();
        // CheckWaitReason can block here for as long as a wait lasts. A failure of either call
        // does not end the loop; TestJob alone decides whether the job is over.
        if (!CheckWaitReason(windowsJobId) || !ReceiveJobStatus()) {
            Sleep(10);
            continue;
        }
        NotifyReceiveStatus(windowsJobId);
        // The usual round has no command and returns 1, which gives one poll a second. A 0 brings
        // the next poll after 10 ms.
        Sleep(SendJobCommand(windowsJobId) ? 1000 : 10);
    }
    m_interface->EndProgress(m_progressHandle, m_currentJob);
    CLockHolder hold(m_lock);
    m_progressValid = FALSE;
}

BOOL CProgressMeter::GetJobInfoString(DWORD code, WCHAR* out) {
    BYTE buffer[130] = {};
    if (!ReadInfo(code, buffer, sizeof buffer))
        return FALSE;
    WCHAR text[64];
    copyText(text, buffer);
    std::memcpy(out, text, sizeof text);
    return TRUE;
}

// Fills the parts of the record that describe the job itself, before the first status poll. What
// could not be read is stored as zeros.
BOOL CProgressMeter::ReceiveJobInfo(DWORD windowsJobId) {
    BYTE document[130] = {};
    const BOOL haveName = ReadInfo(OXM_JOBINFO_DOCUMENT, document, sizeof document);
    WORD codes[3] = {};
    const BOOL haveCodes = ReadInfo(OXM_JOBINFO_PROPERTY, codes, sizeof codes);
    WCHAR texts[3][64] = {};
    if (haveCodes)
        for (DWORD k = 0; k < 3; ++k)
            GetJobInfoString(OXM_JOBINFO_PAPERSOURCE + k, texts[k]);
    CLockHolder hold(m_lock);
    m_record.windowsJobId = windowsJobId;
    const bool fits = copyText(m_record.documentName, document);
    std::memcpy(m_record.paperSource, texts[0], sizeof texts[0]);
    std::memcpy(m_record.mediaType, texts[1], sizeof texts[1]);
    std::memcpy(m_record.paperSize, texts[2], sizeof texts[2]);
    static constexpr WORD kNoCodes[3] = {};
    std::memcpy(m_record.propertyCodes, haveCodes ? codes : kNoCodes, sizeof codes);
    return haveName && haveCodes && fits;
}

// Sheets, progress and job status are required: if one is missing, the record keeps its last
// values and FALSE is returned. The auxiliary value is optional and carries its own valid flag.
BOOL CProgressMeter::ReceiveJobStatus() {
    bool needName = false;
    {
        CLockHolder hold(m_lock);
        // The document name is asked for again only while the record has none, for instance after
        // a failed read in ReceiveJobInfo.
        needName = m_record.documentName[0] == 0;
    }
    BYTE document[130] = {};
    const BOOL haveName = needName && ReadInfo(OXM_JOBINFO_DOCUMENT, document, sizeof document);
    WORD codes[3] = {};
    const BOOL haveCodes = ReadInfo(OXM_JOBINFO_PROPERTY, codes, sizeof codes);
    DWORD sheets[2] = {}, progress[2] = {}, auxiliary = 0, status = 0;
    const BOOL haveSheets = ReadInfo(OXM_JOBINFO_SHEETS, sheets, sizeof sheets);
    const BOOL haveProgress = ReadInfo(OXM_JOBINFO_PROGRESS, progress, sizeof progress);
    const BOOL haveAuxiliary = ReadInfo(OXM_JOBINFO_AUXILIARY, &auxiliary, 4);
    if (!haveAuxiliary)
        auxiliary = 0;
    const BOOL haveStatus = ReadInfo(OXM_JOBINFO_JOBSTATUS, &status, 4);
    if (!haveSheets || !haveProgress || !haveStatus)
        return FALSE;
    WCHAR texts[3][64] = {};
    if (haveCodes)
        for (DWORD k = 0; k < 3; ++k)
            GetJobInfoString(OXM_JOBINFO_PAPERSOURCE + k, texts[k]);
    // All values go in under one hold of the lock, so GetJobStatus cannot copy a mix of two polls.
    CLockHolder hold(m_lock);
    if (haveName && !copyText(m_record.documentName, document))
        std::memset(m_record.documentName, 0, sizeof m_record.documentName);
    if (haveCodes) {
        std::memcpy(m_record.propertyCodes, codes, sizeof codes);
        std::memcpy(m_record.paperSource, texts[0], sizeof texts[0]);
        std::memcpy(m_record.mediaType, texts[1], sizeof texts[1]);
        std::memcpy(m_record.paperSize, texts[2], sizeof texts[2]);
    }
    m_record.jobStatus = status;
    std::memcpy(m_record.sheets, sheets, sizeof sheets);
    std::memcpy(m_record.progress, progress, sizeof progress);
    m_record.auxiliaryValid = haveAuxiliary ? 1 : 0;
    m_record.auxiliaryValue = auxiliary;
    m_progressValid = TRUE;
    return TRUE;
}

// Returns TRUE when the job has no open wait reason, blocking until then, and FALSE when the job
// ended or a stop was requested. For example, 0x80000028 with an automatic mask of 0x20 loses the
// top bit, then 0x20, and waits on 0x8 if the ink set can be read. If the flags cannot be read,
// that counts as no wait.
BOOL CProgressMeter::CheckWaitReason(DWORD windowsJobId) {
    DWORD flags = 0;
    if (!ReadInfo(OXM_JOBINFO_WAITREASON, &flags, 4))
        flags = 0;
    auto none = [&] {
        CLockHolder hold(m_lock);
        m_waitReason = 0;
    };
    if (flags == 0) {
        none();
        return TRUE;
    }
    if (flags & kResolvedByMeter) {
        flags &= ~kResolvedByMeter;
        SetInfo(OXM_JOBINFO_WAITREASON, kResolvedByMeter);
    }
    DWORD mask = 0;
    {
        CLockHolder hold(m_lock);
        mask = m_autoClearMask;
    }
    if (const DWORD automatic = flags & mask) {
        SetInfo(OXM_JOBINFO_WAITREASON, automatic);
        flags &= ~automatic;
    }
    if (flags & kInkSetWait) {
        WORD inkSet[32] = {};
        if (ReadInfo(OXM_JOBINFO_INKSET, inkSet, sizeof inkSet)) {
            CLockHolder hold(m_lock);
            std::memcpy(m_inkSet, inkSet, sizeof inkSet);
        } else {
            // Without the ink set the bit is answered at once, so it does not hold the job up.
            SetInfo(OXM_JOBINFO_WAITREASON, kInkSetWait);
            flags &= ~kInkSetWait;
        }
    }
    if (flags == 0) {
        none();
        return TRUE;
    }
    {
        CLockHolder hold(m_lock);
        m_waitReason = flags;
    }
    Post(WM_PROGRESSIF_WAIT, LPARAM(windowsJobId));
    while (flags) {
        if (!m_interface->TestJob(m_progressHandle, m_currentJob)) {
            none();
            return FALSE;
        }
        Sleep(1000);
        bool pending = false;
        {
            CLockHolder hold(m_lock);
            pending = m_command != 0;
        }
        // Commands still work during a wait, so a waiting job can be cancelled. Cleared bits are
        // looked at only in rounds without a command.
        if (pending) {
            SendJobCommand(windowsJobId);
        } else {
            DWORD now = 0;
            {
                CLockHolder hold(m_lock);
                now = m_waitReason;
            }
            if (now != flags) {
                const DWORD changed = flags ^ now;
                // Going from 0x60 to 0x20 writes 0x40 back. Going on from 0x20 to 0 writes
                // nothing, yet still ends the wait because flags follows the shared bits.
                if (changed != kUnresolvedChange)
                    SetInfo(OXM_JOBINFO_WAITREASON, changed);
                flags = now;
            }
        }
        if (m_stop)
            return FALSE;
    }
    none();
    return TRUE;
}

// Empties the slot before acting, so a command is tried once at most. A nonzero result makes
// ProgressMeterProc sleep a second, 0 only 10 ms.
int CProgressMeter::SendJobCommand(DWORD windowsJobId) {
    DWORD target = 0, command = 0, reason = 0;
    {
        CLockHolder hold(m_lock);
        target = m_commandTarget;
        command = m_command;
        reason = m_deleteReason;
        m_commandTarget = m_command = m_deleteReason = 0;
    }
    // A command for another job is dropped here, not kept for later.
    if (target && target != windowsJobId)
        return 1;
    DWORD status = 0;
    switch (command) {
    case OXM_COMMAND_PAUSE:
        if (!ReadInfo(OXM_JOBINFO_JOBSTATUS, &status, 4))
            return 0;
        if (status & kStatusNoPause)
            return 1;
        // Pausing is sent only to a job that is not paused, and resuming below only to one that
        // is: status 0x10 gives 0 here and sends the command there.
        return status & kStatusPaused ? 0 : SetInfo(OXM_JOBINFO_COMMAND, command);
    case OXM_COMMAND_RESUME:
        if (!ReadInfo(OXM_JOBINFO_JOBSTATUS, &status, 4))
            return 0;
        if (status & kStatusNoPause)
            return 1;
        return status & kStatusPaused ? SetInfo(OXM_JOBINFO_COMMAND, command) : 0;
    case OXM_COMMAND_DELETE:
        // The reason goes first so that it is in place when the delete command arrives.
        SetInfo(OXM_JOBINFO_DELREASON, reason);
        return SetInfo(OXM_JOBINFO_COMMAND, command);
    case OXM_COMMAND_BKSAVE:
    case OXM_COMMAND_CONTIN_MSGON:
    case OXM_COMMAND_CONTIN_MSGOFF:
        return SetInfo(OXM_JOBINFO_COMMAND, command);
    default:
        return 1;
    }
}

// Removes listed jobs the spooler no longer has and notes whether any are left, which AddPMJob
// relies on. When progress is forced or the printer cannot be opened, the list is kept as it is.
BOOL CProgressMeter::IsJobRemaining() {
    CLockHolder hold(m_lock);
    if (!m_progressForced) {
        HANDLE printer = nullptr;
        PRINTER_DEFAULTSW use{nullptr, nullptr, PRINTER_ACCESS_USE};
        if (OpenPrinterW(const_cast<LPWSTR>(m_printerName.GetString()), &printer, &use)) {
            for (size_t i = 0; i < m_jobs.size();) {
                BYTE one[1] = {};
                DWORD needed = 0;
                SetLastError(0);
                GetJobW(printer, m_jobs[i].windowsJobId, 1, one, 1, &needed);
                // The one-byte buffer is too small on purpose: for an existing job the call fails
                // but reports the size it needs. No size, or an invalid parameter error, means the
                // job is gone. The index moves only when an entry stays, because erasing shifts
                // the next one into its place.
                if (needed == 0 || GetLastError() == ERROR_INVALID_PARAMETER)
                    m_jobs.erase(m_jobs.begin() + long(i));
                else
                    ++i;
            }
            ClosePrinter(printer);
        }
    }
    m_jobsRemain = !m_jobs.empty();
    return m_jobsRemain;
}

void CProgressMeter::SetJobHostInfo() {
    if (!m_interface)
        return;
    BYTE host[34] = {};
    const BOOL read = ReadInfo(OXM_JOBINFO_HOSTINFO, host, sizeof host);
    if (!read)
        std::memset(host, 0, sizeof host);
    CLockHolder hold(m_lock);
    m_record.hostInfoResult = read ? 1 : 0;
    std::memcpy(m_record.hostInfo, host, sizeof host);
}
