// The settings utility's application object: command line and run modes, the single-instance guard, the
// printer the utility works on, the firmware check, the silent backup and restore, the exit code, help
// and the two companion programs.
#pragma once

#include "c_lang_res_mgr.h"
#include "c_plugin_data_mgr.h"
#include "ext_command_line_info.h"
#include "host_shared_block.h"
#include "manager_entry_table.h"
#include "vkcomm_binding.h"

#include <afxmt.h>
#include <afxwin.h>

#include <cstdint>
#include <memory>

// The host's own exit and operation codes beside the manager's.
enum HostResult : int32_t {
    kHostSamePrinterDiffers = -81,
    kHostSearchFailed = -101,
    kHostSearchNotRun = -102,
    kHostSearchRunning = -103,
    kHostWrongModel = -104,
    kHostAlreadyRunning = -200,
    kHostNoLanguage = -201,
    kHostNoWindow = -203,
    kHostUnexpected = -3,
    kHostPathTooLong = -7,
};

class CCalibrix : public CWinApp {
public:
    CCalibrix();
    ~CCalibrix() override;
    BOOL InitInstance() override;
    int ExitInstance() override;

    // The parts of the start, for the tests as much as for InitInstance.
    int32_t SearchAndCheckPrinter(const CString& target, const CString& devicePath, bool messages);
    int32_t CheckFirmwareVersion();
    CString HelpFilePath() const;
    bool StartCompanionProgram(const CString& folder, const CString& file);
    void OnHelp();
    // The help at HelpContextId, or at the default topic without one.
    void ShowHelp();

    // Host state that the frame, the dialogs and the panes read.
    int32_t RunMode = kRunInteractive;
    CString FilePath;
    bool QuietMode = false;
    int32_t ExitCode = kHostUnexpected;
    CString FirmwareId, SerialNumber;
    bool TargetFromDevicePath = false;
    int32_t HelpContextId = 0;
    HostSharedBlock SharedBlock;
    std::unique_ptr<ManagerEntryTable> ManagerTable;
    VKCommBinding VKComm;
    std::unique_ptr<CPluginDataMgr> PluginDataMgr;
    std::unique_ptr<CLangResMgr> LangMgr;
    CRITICAL_SECTION HostLock;
    CExtCommandLineInfo CommandLine;

protected:
    bool ResolvePrinterAtStart();
    HANDLE m_instanceMutex = nullptr;
    bool m_lockMade = false;
    CString m_helpFile;
};

CCalibrix* HostApp();
// A COMMON text of the host's language file, or its default.
CString HostText(LPCWSTR key, LPCWSTR fallback);
// Sets a pane's language manager to the host's language; without a language file the user is told and
// the main window closes (false).
bool SetPaneLanguage(CLangResMgr& lang, CWnd* pane);
// A message box of the host with the application's title; nothing (IDOK) while the host is quiet.
int HostMessage(const CString& text, UINT type, CWnd* owner = nullptr);
