// The print-job progress meter: a worker follows the printer's jobs through the job-progress
// interface, fills the job record, watches the jobs' wait reasons and carries the user's commands to
// them, and tells a window by messages.
#pragma once

#include "c_base_object.h"
#include "c_ref_string.h"
#include "critical_lock.h"
#include "job_progress_record.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <vector>

class CProgressIf;

constexpr UINT WM_PROGRESSIF_STATUS = WM_USER + 30;
constexpr UINT WM_PROGRESSIF_WAIT = WM_USER + 31;
constexpr UINT WM_PROGRESSIF_NOTICE = WM_USER + 32;

struct JobInfoCode {
    const char* name;
    DWORD code;
    DWORD size;
};
inline constexpr JobInfoCode kJobInfoCodes[] = {
    {"OXM_JOBINFO_WINJOBID", 3, 4},      {"OXM_JOBINFO_HOSTINFO", 4, 34},     {"OXM_JOBINFO_PROPERTY", 21, 6},
    {"OXM_JOBINFO_INKSET", 22, 64},      {"OXM_JOBINFO_DOCUMENT", 23, 130},   {"OXM_JOBINFO_PAPERSOURCE", 24, 130},
    {"OXM_JOBINFO_MEDIATYPE", 25, 130},  {"OXM_JOBINFO_PAPERSIZE", 26, 130},  {"OXM_JOBINFO_JOBSTATUS", 101, 4},
    {"OXM_JOBINFO_SHEETS", 102, 8},      {"OXM_JOBINFO_PROGRESS", 103, 8},    {"OXM_JOBINFO_AUXILIARY", 104, 4},
    {"OXM_JOBINFO_COMMAND", 201, 4},     {"OXM_JOBINFO_DELREASON", 202, 4},   {"OXM_JOBINFO_WAITREASON", 203, 4},
};
enum JobInfo : DWORD {
    OXM_JOBINFO_WINJOBID = 3,
    OXM_JOBINFO_HOSTINFO = 4,
    OXM_JOBINFO_PROPERTY = 21,
    OXM_JOBINFO_INKSET = 22,
    OXM_JOBINFO_DOCUMENT = 23,
    OXM_JOBINFO_PAPERSOURCE = 24,
    OXM_JOBINFO_MEDIATYPE = 25,
    OXM_JOBINFO_PAPERSIZE = 26,
    OXM_JOBINFO_JOBSTATUS = 101,
    OXM_JOBINFO_SHEETS = 102,
    OXM_JOBINFO_PROGRESS = 103,
    OXM_JOBINFO_AUXILIARY = 104,
    OXM_JOBINFO_COMMAND = 201,
    OXM_JOBINFO_DELREASON = 202,
    OXM_JOBINFO_WAITREASON = 203,
};
struct JobCommand {
    const char* name;
    DWORD code;
};
inline constexpr JobCommand kJobCommands[] = {
    {"OXM_COMMAND_PAUSE", 1},   {"OXM_COMMAND_RESUME", 2},        {"OXM_COMMAND_DELETE", 3},
    {"OXM_COMMAND_BKSAVE", 10}, {"OXM_COMMAND_CONTIN_MSGON", 11}, {"OXM_COMMAND_CONTIN_MSGOFF", 12},
};
enum Command : DWORD {
    OXM_COMMAND_PAUSE = 1,
    OXM_COMMAND_RESUME = 2,
    OXM_COMMAND_DELETE = 3,
    OXM_COMMAND_BKSAVE = 10,
    OXM_COMMAND_CONTIN_MSGON = 11,
    OXM_COMMAND_CONTIN_MSGOFF = 12,
};
// The order in which GetWaitReason picks a bit; after these, the lowest other bit from 0x2 up.
inline constexpr DWORD kWaitReasonPriority[] = {0x1,   0x4000, 0x8000, 0x40, 0x80,  0x100, 0x20,
                                                0x10,  0x200,  0x8,    0x400, 0x2,   0x4,   0x2000};
// One pick of GetWaitReason's order for a set of bits (0 for none).
DWORD PickWaitReason(DWORD bits);

class CProgressMeter : public CBaseObject {
public:
    CProgressMeter();
    CProgressMeter(const CProgressMeter&) = delete;
    CProgressMeter& operator=(const CProgressMeter&) = delete;
    ~CProgressMeter() override;

    int Initialize(const WCHAR* printer, const WCHAR* port);
    int Destroy();
    BOOL AddPMJob(DWORD windowsJobId, DWORD option);
    void CancelJob(DWORD windowsJobId, DWORD reason);
    void PauseJob(DWORD windowsJobId);
    void ResumeJob(DWORD windowsJobId);
    int GetJobCount();
    // Drops the first entry of the job from the list; FALSE when the list has none.
    BOOL RemoveJob(DWORD windowsJobId);
    // The job the worker follows now, 0 for none.
    DWORD GetCurrentJobId();
    BOOL GetJobStatus(JobProgressRecord* out);
    BOOL GetWaitReason(DWORD* out);
    void ClearWaitReason(DWORD bits);
    void SetNotifyTarget(int kind, uintptr_t value);
    int GetNotifyWindow(HWND* out);
    BOOL GetJobHostInfo(BYTE* out);

    // What Initialize chose, for the callers' logs and the tests.
    const CRefString& ModuleName() const { return m_moduleName; }
    int Level() const { return m_level; }
    const CRefString& ServiceName() const { return m_serviceName; }
    BOOL IsProgressForced() const { return m_progressForced; }
    // Each meter's own: destroying one meter never stops another's worker.
    bool StopRequested() const { return m_stop.load(); }

private:
    struct JobEntry {
        DWORD windowsJobId;
        DWORD option;
    };

    static DWORD WINAPI ThreadProc(LPVOID self);
    void ProgressMain();
    void ProgressMeterProc(DWORD windowsJobId);
    BOOL ReceiveJobInfo(DWORD windowsJobId);
    BOOL GetJobInfoString(DWORD code, WCHAR* out);
    BOOL ReceiveJobStatus();
    BOOL CheckWaitReason(DWORD windowsJobId);
    int SendJobCommand(DWORD windowsJobId);
    BOOL IsJobRemaining();
    void SetJobHostInfo();
    void NotifyReceiveStatus(DWORD windowsJobId);
    void DeleteOldestJob();
    BOOL ReadInfo(DWORD code, void* buffer, DWORD size);
    int SetInfo(DWORD code, DWORD value);
    void Post(UINT message, LPARAM lParam);

    CCriticalLock m_lock;
    std::vector<JobEntry> m_jobs;
    JobProgressRecord m_record{};
    DWORD m_commandTarget = 0, m_command = 0, m_deleteReason = 0;
    BOOL m_progressValid = FALSE;
    BOOL m_jobsRemain = FALSE;
    DWORD m_waitReason = 0;
    CRefString m_printerName, m_portName;
    DWORD m_startJobId = 0;
    uintptr_t m_progressHandle = 0;
    DWORD m_currentJob = 0;
    HANDLE m_thread = nullptr;
    HWND m_notifyWindow = nullptr;
    DWORD m_autoClearMask = 0;
    BOOL m_progressForced = FALSE;
    WORD m_inkSet[32] = {};
    CRefString m_moduleName;
    int m_level = 1;
    CRefString m_serviceName;
    CProgressIf* m_interface = nullptr;
    std::atomic<bool> m_stop{false};
};
