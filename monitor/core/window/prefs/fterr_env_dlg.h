// The fatal-error notices: which fatal printer errors raise a notice, stored per printer.
#pragma once

#include "c_ref_string.h"
#include "notify_list_ctrl.h"
#include "prefs_help.h"

#include <windows.h>

#include <vector>

// Holds the state of one fatal-error notice dialog. The creator fills in the name and path
// strings, calls Initialize, then DoModal. The records and the list rows describe the same items
// and are matched by status number when saving.
class CWlnFtErrEnvDlg {
public:
    static constexpr UINT kTemplate = 160, kStrTitle = 1363;
    static constexpr int kList = 161, kDefaults = 162, kFrame = 163;
    static constexpr DWORD kDialogTopic = 0x3100;
    // DoModal's answers beside 0 saved and 1 cancelled.
    static constexpr int kAnotherOpen = -14, kNoTarget = -13, kNoList = -15, kSaveFailed = -16, kNotCreated = -1;

    CWlnFtErrEnvDlg();
    CWlnFtErrEnvDlg(const CWlnFtErrEnvDlg&) = delete;
    CWlnFtErrEnvDlg& operator=(const CWlnFtErrEnvDlg&) = delete;

    virtual BOOL IsInitialized() { return m_initialized; }
    virtual BOOL LoadTarget();
    virtual BOOL SetToReg();
    virtual ~CWlnFtErrEnvDlg();
    virtual BOOL Initialize();
    // Does nothing, because the list control itself holds the pending choices until SetToReg reads
    // them.
    virtual void UpdateData(BOOL) {}
    virtual int DoModal();

    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    CRefString m_printerName, m_driverName, m_portName, m_modelId, m_profilePath, m_resourcePath;

    std::vector<NotifyItemRecord> m_records;
    CRefString m_helpFile;
    HMODULE m_resourceModule = nullptr, m_bitmapModule = nullptr;
    BOOL m_bitmapLoaded = FALSE;
    CPrefsHelp m_help;
    // Path relative to HKEY_CURRENT_USER, filled by LoadTarget and needed before the list is built
    // or saved.
    WCHAR m_targetKey[260] = {};
    CRefString m_title;
    DWORD m_platformId = 0;
    // m_alreadyRunning makes DoModal answer kAnotherOpen and keeps OnDestroy from clearing the map
    // entry.
    BOOL m_initialized = FALSE, m_alreadyRunning = FALSE;
    CNotifyListCtrl m_list;

private:
    BOOL OnInitDialog();
    BOOL CreateNtfyList();
    void OnDestroy();

    HWND m_window = nullptr;
    HANDLE m_windowMap = nullptr;
};
