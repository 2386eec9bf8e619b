// The printer's monitoring preferences: which conditions raise a notice, the notice sound, the tray
// icon and its look, and, on systems older than Windows XP, the monitoring of shared printers.
#pragma once

#include "c_ref_string.h"
#include "notify_list_ctrl.h"
#include "prefs_help.h"
#include "tray_icon_list_ctrl.h"

#include <windows.h>

#include <vector>

class CWlnEnvDlg {
public:
    static constexpr UINT kTemplate = 100;
    static constexpr UINT kStrTitle = 1360, kStrNwLinkText = 1226, kStrCaption = 1100;
    static constexpr int kNotifyList = 200, kSoundIcon = 201, kSoundBox = 202, kDefaults = 203, kTrayChoiceIcon = 204,
                         kTrayList = 205, kTrayBox = 206, kPreview = 207, kSharedBox = 208, kNoticeFrame = 220,
                         kTrayFrame = 221;
    static constexpr DWORD kDialogTopic = 0x3000;

    CWlnEnvDlg();
    CWlnEnvDlg(const CWlnEnvDlg&) = delete;
    CWlnEnvDlg& operator=(const CWlnEnvDlg&) = delete;

    virtual BOOL IsInitialized() { return m_initialized; }
    virtual int GetTrayIconEnable() { return m_trayIconEnable; }
    virtual BOOL GetFromReg();
    virtual BOOL SetToReg();
    virtual ~CWlnEnvDlg();
    virtual BOOL Initialize();
    virtual void UpdateData(BOOL fromControls);
    virtual INT_PTR DoModal();

    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // Inputs, set by the creator before Initialize.
    CRefString m_printerName, m_portName, m_driverName, m_modelId, m_profilePath, m_resourcePath;

    std::vector<NotifyItemRecord> m_records;
    CRefString m_helpFile;
    BOOL m_optionDisabled = FALSE;
    HBITMAP m_previews[4] = {}; // 501, 502, 503, then 500 (no tray icon)
    HMODULE m_resourceModule = nullptr, m_bitmapModule = nullptr;
    BOOL m_bitmapLoaded = FALSE;
    int m_trayIconEnable = 0, m_trayIconSelected = 0, m_soundEnable = 0;
    int m_sharedRead = 0, m_sharedValue = 0;
    BOOL m_optionShown = TRUE, m_smart = FALSE, m_sharedCheck = FALSE;
    int m_generation = 1;
    CRefString m_serviceName;
    BOOL m_soundUnsupported = FALSE, m_alreadyRunning = FALSE;
    DWORD m_platformId = 0;
    BOOL m_initialized = FALSE;
    WCHAR m_targetKey[260] = {};
    CPrefsHelp m_help;
    CNotifyListCtrl m_notifyList;
    CTrayIconListCtrl m_trayList;

protected:
    // The parts the variant's own dialog procedure shares.
    INT_PTR HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static void Centre(HWND window);
    BOOL OnInitDialog();
    void OnContextMenu(HWND window, int x, int y);
    void OnHelpInfo(const HELPINFO* info);
    BOOL OpenTarget(HKEY* key);
    BOOL IsNwLinkInstalled();
    void ShowNwLinkNotice();

    HWND m_window = nullptr;
    HANDLE m_windowMap = nullptr;

private:
    BOOL CreateNtfyList();
    void OnOk();
    void OnDefaults();
    void OnTrayIconBox();
    void OnSharedBox();
    void ShowPreview();
    void SetupSharedMonitoring();
    BOOL IsEnableSharedCheck();
    void OnDestroy();
};

// A DWORD of an open key; FALSE when it is missing or of another type.
BOOL QueryPrefsDword(HKEY key, const WCHAR* name, DWORD* value);
BOOL SetPrefsDword(HKEY key, const WCHAR* name, DWORD value);
// The dialog's windows version test: NT 5.1 and later.
BOOL IsXpOrLater();
