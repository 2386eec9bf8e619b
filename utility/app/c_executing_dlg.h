// The progress dialog every host-side manager call runs in: an animation, a status text, and a timer
// that ends the dialog when the call is over. The printer search (operation 0) runs on the dialog's own
// thread; loading, applying, backup, restore and the same-printer check (1 to 5) on a worker.
#pragma once

#include "c_lang_res_mgr.h"
#include "manager_entry_table.h"

#include <afxwin.h>

#include <cstdint>

class ILockerObject {
public:
    virtual ~ILockerObject() = default;
    virtual bool Lock() = 0;
    virtual bool Unlock() = 0;
};

// A lock over a critical section someone else owns; destroying it leaves the section alone.
class CLockerObjectOuterCS : public virtual ILockerObject {
public:
    explicit CLockerObjectOuterCS(CRITICAL_SECTION* section) : m_section(section) {}
    bool Lock() override;
    bool Unlock() override;

private:
    CRITICAL_SECTION* m_section;
};

enum ExecutingOperation : int32_t {
    kOpSearch = 0,
    kOpLoad = 1,
    kOpApply = 2,
    kOpBackup = 3,
    kOpRestore = 4,
    kOpSamePrinter = 5,
};

class CExecutingDlg : public CDialog {
public:
    enum { IDD = 175 };
    explicit CExecutingDlg(CWnd* parent = nullptr);
    ~CExecutingDlg() override;
    INT_PTR DoModal() override;
    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    void OnOK() override {}
    void OnCancel() override;

    ManagerEntryTable* m_table = nullptr;
    CLangResMgr* m_lang = nullptr;
    int32_t m_operation = kOpSearch;
    LPCWSTR m_target = nullptr, m_devicePath = nullptr, m_filePath = nullptr;
    int32_t m_searchKind = 1;
    int32_t m_timeoutCount = 10;
    int32_t m_searchResult = -102;
    int32_t m_workerResult = -1;
    UINT_PTR m_timer = 0;
    int32_t m_ticks = 0;
    uint32_t m_tickMs = 1000;
    CString m_firstText, m_secondText;
    uint8_t m_reload = 0, m_quiet = 0;
    // The serial number read at start, compared by operation 5.
    CString m_serialNumber;

    bool Running();

protected:
    DECLARE_MESSAGE_MAP()
    void OnTimer(UINT_PTR id);
    void OnSysCommand(UINT id, LPARAM lParam);
    LRESULT OnWindowPosChanging(WPARAM wParam, LPARAM lParam);
    void StartOperation();
    void StartWorker();
    void Stop();
    void SetRunning(bool running);
    static UINT WorkerProc(LPVOID self);
    void Work();

    CRITICAL_SECTION m_section;
    CWinThread* m_worker = nullptr;
    uint8_t m_running = 0;
    bool m_stopping = false;
};

// The host's operations, each in a fresh dialog; their results as the table of the manager says.
int32_t RunApplyOperation();
int32_t RunBackupOperation(LPCWSTR path);
int32_t RunRestoreOperation(LPCWSTR path);
int32_t RunSamePrinterCheck();
int32_t RunSearchOperation(CWnd* parent, LPCWSTR target, LPCWSTR devicePath, int32_t kind);
int32_t RunDeviceInfoOperation(CString& firstText, CString& secondText);
