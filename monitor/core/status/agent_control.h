// The status agent that watches printers shared from another computer: switched per driver through
// the optional agent control library, or else by the bidirectional library's set-up program, while a
// small waiting dialog stands in front of the owner.
#pragma once

#include "c_dialog_box.h"
#include "c_ref_string.h"
#include "critical_lock.h"

#include <windows.h>

#include <string>

constexpr UINT WM_AGENTSETUP_RESULT = 1034;
constexpr UINT WM_AGENTCONTROL_RESULT = 1035;

class CAgentControl : public CBaseObject {
public:
    using InstallFn = int (*)(const char* driver);
    using StartFn = int (*)(const char* driver, int start);
    using CheckFn = int (*)(const char* driver, int* state);
    using UninstallFn = int (*)(const char* driver);

    CAgentControl() { m_lock.Init(); }
    CAgentControl(const CAgentControl&) = delete;
    CAgentControl& operator=(const CAgentControl&) = delete;
    ~CAgentControl() override;

    BOOL Initialize(const WCHAR* driverName, const WCHAR* printerName);
    // -1 not loaded; 1 done at once (no window or message); 0 a request thread was started.
    int Run(int type, HWND replyWindow, UINT replyMessage);
    // The request's answer (requests 1 install, 2 install and start, 3 uninstall).
    int Request(int type);
    int Check(int* state);

    HMODULE m_module = nullptr;
    InstallFn m_install = nullptr;
    StartFn m_start = nullptr;
    CheckFn m_check = nullptr;
    UninstallFn m_uninstall = nullptr;
    BOOL m_loaded = FALSE;
    WCHAR m_driverName[260] = {};
    HANDLE m_thread = nullptr;
    int m_type = 0;
    HWND m_replyWindow = nullptr;
    UINT m_replyMessage = 0;
    CCriticalLock m_lock;

private:
    static DWORD WINAPI ThreadProc(LPVOID self);
    std::string AnsiDriver() const;
    void WaitForRequest();
};

class CWaitDlg : public CDialogBox {
public:
    static constexpr UINT kTemplate = 111;
    static constexpr UINT_PTR kStartTimer = 1, kReplyTimer = 10;
    static constexpr UINT kStartDelayMs = 100, kReplyWaitMs = 10000;

    CWaitDlg(const WCHAR* driverName, const WCHAR* printerName, const WCHAR* resourcePath, HWND owner);
    ~CWaitDlg() override;

    INT_PTR DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    virtual BOOL OnInitDialog();
    // 1 when the switch was started.
    int SetSAgentEx(int mode);
    INT_PTR Run(int mode);

    HMODULE m_resourceModule = nullptr;
    int m_result = 0;
    UINT_PTR m_timer = 0;
    BOOL m_pending = FALSE;
    int m_mode = 0;
    CRefString m_driverName, m_printerName;
    CAgentControl m_agent;

private:
    void OnTimer(UINT_PTR id);
    void Close();
};

// The set-up program's command line: its path quoted, the switches as the program reads them.
std::u16string BdApiSetupCommandLine(const WCHAR* program, HWND window, bool on);
// 1 when "bdapiset.exe" of the library's install folder was started for the dialog's window.
int RunBdApiSetup(HWND dialog, bool on);
