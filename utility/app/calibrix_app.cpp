#include "calibrix_app.h"

#include "c_executing_dlg.h"
#include "c_main_frame.h"
#include "c_printer_select_dlg.h"
#include "frame_pieces.h"
#include "host_services.h"
#include "host_settings.h"
#include "manager_loader.h"
#include "port_lookup.h"
#include "resource.h"
#include "result_messages.h"
#include "settings_command_file.h"

#include <afxext.h>

#include <cstring>
#include <string_view>
#include <vkr/win/htmlhelp.h>
#include <vkr/win/shellapi.h>

namespace {

// Folds the two Chinese locales without their own language files onto those that have them.
LCID foldedLocale() {
    const LCID id = GetUserDefaultLCID();
    if (id == 0x1004)
        return 0x0804;
    if (id == 0x0C04)
        return 0x0404;
    return id;
}

void copyText(WCHAR* out, size_t chars, const CString& text) {
    lstrcpynW(out, text, (int)chars);
}

// "%s Calibrix" and the like, with the raw model text.
CString withModel(LPCWSTR format) {
    CString s;
    s.Format(format, (LPCWSTR)ApplicationModelSetting());
    return s;
}

struct RaiseSearch {
    CString property;
};

BOOL CALLBACK raiseFirstInstance(HWND window, LPARAM lp) {
    const auto* search = reinterpret_cast<const RaiseSearch*>(lp);
    if (!::GetPropW(window, search->property))
        return TRUE;
    ::SetForegroundWindow(window);
    return FALSE;
}

} // namespace

CCalibrix* HostApp() {
    return dynamic_cast<CCalibrix*>(AfxGetApp());
}

CString HostText(LPCWSTR key, LPCWSTR fallback) {
    CString text(fallback);
    if (CCalibrix* app = HostApp(); app && app->LangMgr)
        app->LangMgr->GetString(key, text);
    return text;
}

bool SetPaneLanguage(CLangResMgr& lang, CWnd* pane) {
    CCalibrix* app = HostApp();
    if (!app)
        return false;
    if (lang.SetLanguage(app->SharedBlock.LanguageFolder, (uint32_t)app->SharedBlock.LanguageId) != -1)
        return true;
    HostMessage(u"Could not find the required files.\nClosing application.", MB_ICONWARNING);
    CWnd* main = AfxGetMainWnd() ? AfxGetMainWnd() : (pane ? pane->GetParentFrame() : nullptr);
    if (main)
        main->PostMessage(WM_CLOSE);
    return false;
}

int HostMessage(const CString& text, UINT type, CWnd* owner) {
    CCalibrix* app = HostApp();
    if (app && app->QuietMode)
        return IDOK;
    HWND parent = owner ? owner->m_hWnd : (AfxGetMainWnd() ? AfxGetMainWnd()->m_hWnd : nullptr);
    return ::MessageBoxW(parent, text, app ? app->m_pszAppName : nullptr, type);
}

CCalibrix::CCalibrix() : CWinApp(u"Calibrix") {
    BindVKComm(VKComm);
    PluginDataMgr = std::make_unique<CPluginDataMgr>();
    LangMgr = std::make_unique<CLangResMgr>();
    std::memset(&SharedBlock, 0, sizeof SharedBlock);
    std::memset(&HostLock, 0, sizeof HostLock);
    ExitCode = kHostUnexpected;
}

CCalibrix::~CCalibrix() {
    if (ManagerTable)
        UnloadManager(*ManagerTable);
    ManagerTable.reset();
    LangMgr.reset();
    PluginDataMgr.reset();
    UnbindVKComm(VKComm);
}

BOOL CCalibrix::InitInstance() {
    INITCOMMONCONTROLSEX controls{sizeof controls, 0xFFFF};
    InitCommonControlsEx(&controls);

    AddDocTemplate(new CSingleDocTemplate(IDR_MAINFRAME, RUNTIME_CLASS(CUtlDoc), RUNTIME_CLASS(CMainFrame),
                                          RUNTIME_CLASS(CUtilDummyView)));

    ParseCommandLine(m_lpCmdLine ? m_lpCmdLine : GetCommandLineW(), CommandLine);
    RunMode = CommandLine.RunMode;
    FilePath = CommandLine.FilePath;
    QuietMode = CommandLine.Hidden && (RunMode == kRunSilentBackup || RunMode == kRunSilentRestore);

    ManagerTable = std::make_unique<ManagerEntryTable>();
    std::memset(ManagerTable.get(), 0, sizeof(ManagerEntryTable));

    // A target path the shared block cannot hold whole would send the pages' settings to a cut path.
    if (RunMode == kRunSaveToFile && FilePath.GetLength() >= (int)kHostTextChars) {
        CString text;
        text.Format(HostText(u"MSG_012_02", u"An unexpected error occurred. (Error code: %d) \n"
                                            u"Check the operating environment."),
                    (int)kHostPathTooLong);
        HostMessage(text, MB_ICONERROR);
        ExitCode = kHostPathTooLong;
        return FALSE;
    }
    SharedBlock.ManagerTable = ManagerTable.get();
    SharedBlock.SaveToFileFlag = RunMode == kRunSaveToFile;
    copyText(SharedBlock.TargetFilePath, kHostTextChars, FilePath);
    SharedBlock.QuietFlag = QuietMode;

    LoadManager(*ManagerTable);

    m_helpFile = HelpFilePath();
    m_pszHelpFilePath = m_helpFile;

    const CString model = ModelOrDefault();
    CString mutexName;
    mutexName.Format(u"Global\\%s_UTILITY", (LPCWSTR)model);
    m_instanceMutex = CreateMutexW(nullptr, TRUE, mutexName);
    if (!m_instanceMutex) {
        ExitCode = kHostUnexpected;
        return FALSE;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        if (!QuietMode)
            ::MessageBoxW(nullptr, u"This program is already running.", withModel(u"%s Calibrix"),
                          MB_ICONWARNING);
        RaiseSearch search{CMainFrame::PropertyName()};
        EnumWindows(raiseFirstInstance, (LPARAM)&search);
        CloseHandle(m_instanceMutex);
        m_instanceMutex = nullptr;
        ExitCode = kHostAlreadyRunning;
        return FALSE;
    }

    InitializeCriticalSection(&HostLock);
    m_lockMade = true;
    SharedBlock.HostLock = &HostLock;

    copyText(SharedBlock.ProgramFolder, kHostTextChars, HostProgramFolder());
    copyText(SharedBlock.LanguageFolder, kHostTextChars, HostProgramFolder() + u"LANG");

    SharedBlock.LaunchKind = CommandLine.LaunchKind;
    SharedBlock.Reserved3 = CommandLine.Number;
    copyText(SharedBlock.ReservedText1, kHostTextChars, CommandLine.Texts[0]);
    copyText(SharedBlock.ReservedText2, kHostTextChars, CommandLine.Texts[1]);
    copyText(SharedBlock.ReservedText3, kHostTextChars, CommandLine.Texts[2]);

    const LCID language = foldedLocale();
    CString code;
    code.Format(u"%04x", (unsigned)language);
    copyText(SharedBlock.LanguageCode, kHostTextChars, code);
    SharedBlock.LanguageId = (int32_t)language;
    SharedBlock.Resolution = 180;

    if (LangMgr->SetLanguage(SharedBlock.LanguageFolder, (uint32_t)language) == -1) {
        if (!QuietMode)
            ::MessageBoxW(nullptr, u"Could not find the required files.\nPlease reinstall.",
                          withModel(u"%s Calibrix"), MB_ICONWARNING);
        ExitCode = kHostNoLanguage;
        return FALSE;
    }
    LangMgr->LoadSection(u"VK_UTILITY_APP");
    LangMgr->LoadCommonSections();

    m_appName = withModel(HostText(u"STR_001_00", u"%s Calibrix"));
    m_pszAppName = m_appName;

    SharedBlock.PluginDataMgr = PluginDataMgr.get();

    if (!CommandLine.NoCheck && !ResolvePrinterAtStart())
        return FALSE;

    copyText(SharedBlock.ApplicationModel, 128, ApplicationModelSetting());
    CheckFirmwareVersion();
    ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));

    if (RunMode == kRunSilentBackup || RunMode == kRunSilentRestore) {
        const bool backup = RunMode == kRunSilentBackup;
        const int32_t r = backup ? RunBackupOperation(FilePath) : RunRestoreOperation(FilePath);
        if (!QuietMode)
            backup ? ShowBackupResult(r) : ShowRestoreResult(r);
        ExitCode = r;
        return r == 0;
    }
    OnFileNew();
    if (!m_pMainWnd || !m_pMainWnd->m_hWnd) {
        ExitCode = kHostNoWindow;
        return FALSE;
    }
    StartCompanionProgram(CString(), u"VKRestoreAppStop.exe");
    m_pMainWnd->ShowWindow(m_nCmdShow);
    m_pMainWnd->UpdateWindow();
    ExitCode = 0;
    return TRUE;
}

bool CCalibrix::ResolvePrinterAtStart() {
    if (RunMode == kRunInteractive) {
        CPrinterSelectDlg dlg;
        dlg.m_lang = LangMgr.get();
        if (dlg.DoModal() != IDOK) {
            ExitCode = 0;
            return false;
        }
        copyText(SharedBlock.TargetPort, kHostTextChars, dlg.m_result);
        return true;
    }
    const CString target = ResolveTarget(CommandLine.QueueName, CommandLine.PortText);
    if (RunMode == kRunSaveToFile) {
        if (!target.IsEmpty() && SearchAndCheckPrinter(target, CommandLine.DevicePath, false) == 0 &&
            !TargetFromDevicePath)
            copyText(SharedBlock.TargetPort, kHostTextChars, target);
        return true;
    }
    const int32_t r = SearchAndCheckPrinter(target, CommandLine.DevicePath, true);
    if (r != 0) {
        ExitCode = r;
        return false;
    }
    copyText(SharedBlock.TargetPort, kHostTextChars, TargetFromDevicePath ? CString() : target);
    return true;
}

int32_t CCalibrix::SearchAndCheckPrinter(const CString& target, const CString& devicePath, bool messages) {
    if (target.IsEmpty())
        return 0;
    const int32_t kind = !devicePath.IsEmpty() ? 1 : IsDottedText(target) ? 2 : 1;
    LPCWSTR device = devicePath.IsEmpty() ? nullptr : (LPCWSTR)devicePath;
    int32_t result = RunSearchOperation(nullptr, target, device, kind);
    TargetFromDevicePath = false;
    if (result == 0) {
        TargetFromDevicePath = !devicePath.IsEmpty();
        return 0;
    }
    // The first failure is the one reported. A port name with a colon (the emulator's SIM: ports) names
    // no network host: searched as one, the manager took it as found and the utility showed no values.
    const bool hostName = kind == 2 || std::u16string_view((LPCWSTR)target).find(u':') == std::u16string_view::npos;
    if (hostName && RunSearchOperation(nullptr, target, device, kind == 2 ? 1 : 2) == 0)
        result = 0;
    if (messages && result != 0) {
        CString text;
        const CString model = ModelNameSetting();
        if (result == kHostWrongModel)
            text.Format(
                HostText(u"MSG_012_00", u"The specified printer is not %s. \nConnect %s and then try again."),
                (LPCWSTR)model, (LPCWSTR)model);
        else
            text.Format(HostText(u"MSG_012_01",
                                 u"Unable to communicate with the specified printer. (Error code: %d) \n"
                                 u"Make sure the printer is connected and turned on and then try again."),
                        result);
        HostMessage(text, MB_ICONWARNING);
    }
    return result;
}

int32_t CCalibrix::CheckFirmwareVersion() {
    const int32_t r = RunDeviceInfoOperation(FirmwareId, SerialNumber);
    if (IsBlockedFirmware(FirmwareId, u"*AD30899") || IsBlockedFirmware(FirmwareId, u"*AM30899"))
        HostMessage(
            HostText(u"MSG_013_01",
                     u"This version of Calibrix is not supported by the current printer firmware version."),
            MB_ICONWARNING);
    return r;
}

CString CCalibrix::HelpFilePath() const {
    CString path;
    path.Format(u"%sHelp\\%04x.chm", (LPCWSTR)HostProgramFolder(), (unsigned)foldedLocale());
    if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES)
        path = HostProgramFolder() + u"Help\\0409.chm";
    return path;
}

bool CCalibrix::StartCompanionProgram(const CString& folder, const CString& file) {
    if (file.IsEmpty())
        return false;
    CString path;
    if (!folder.IsEmpty())
        path.Format(u"%s\\%s", (LPCWSTR)folder, (LPCWSTR)file);
    else
        path = HostProgramFolder() + file;
    HCURSOR old = ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
    bool started = false;
    if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES)
        started = (INT_PTR)ShellExecuteW(nullptr, u"open", path, nullptr, nullptr, SW_SHOWNORMAL) > 32;
    ::SetCursor(old);
    return started;
}

void CCalibrix::ShowHelp() {
    HWND owner = m_pMainWnd ? m_pMainWnd->m_hWnd : nullptr;
    if (HelpContextId != 0)
        HtmlHelpW(owner, m_helpFile, HH_HELP_CONTEXT, (DWORD_PTR)HelpContextId);
    else
        HtmlHelpW(owner, m_helpFile, HH_DISPLAY_TOPIC, 0);
}

void CCalibrix::OnHelp() {
    ShowHelp();
}

int CCalibrix::ExitInstance() {
    // The save-to-file menu's command file; nothing in this system starts that menu.
    if (SharedBlock.LaunchKind == 4 && PluginDataMgr) {
        const bool logo = SharedBlock.ReservedText2[0] &&
                          GetFileAttributesW(SharedBlock.ReservedText2) != INVALID_FILE_ATTRIBUTES;
        if (WriteSettingsCommandFile(*PluginDataMgr, SharedBlock.ApplicationModel, SharedBlock.ReservedText1,
                                     logo ? SharedBlock.ReservedText2 : nullptr, logo ? 1 : 0) != 0)
            HostMessage(u"Saving to the file failed.", MB_ICONWARNING);
    }
    VKComm.Call(VKComm.Terminate);
    StartCompanionProgram(CString(), u"VKRestoreApp.exe");
    if (m_lockMade) {
        DeleteCriticalSection(&HostLock);
        m_lockMade = false;
    }
    if (m_instanceMutex) {
        CloseHandle(m_instanceMutex);
        m_instanceMutex = nullptr;
    }
    return ExitCode;
}
