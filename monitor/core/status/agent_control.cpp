/*
 * Switches the status agent of a printer driver on or off while a small dialog waits for the
 * outcome. CWaitDlg starts the work from a timer and picks one of two ways: CAgentControl, when
 * Initialize could load the driver's control library, or else the external set-up program. Both
 * ways answer with a window message to the dialog, and that message or a ten-second timer closes
 * it. CAgentControl runs its request threads one after another, and its lock keeps calls into the
 * library from overlapping.
 */
#include "agent_control.h"

#include "c_func_log.h"
#include "c_registry_key.h"
#include "c_setup_script.h"
#include "resource_modules.h"
#include "system_helpers.h"

#include <cstdio>
#include <string>

namespace {

constexpr const WCHAR* kAgentBdApiInfoKey = u"Software\\Orvex\\BDAPIInfo";
constexpr const WCHAR* kSetupProgram = u"bdapiset.exe";
constexpr int64_t kMaxPath = 259;

CRefString driverKey(const WCHAR* driver) {
    return CRefString(u"Software\\Orvex\\WLN3\\Driver\\") + (driver ? driver : u"");
}

} // namespace

// --- the agent control library ---------------------------------------------------------------------

CAgentControl::~CAgentControl() {
    // The request thread uses this object, the library's functions and the lock, so it must have
    // ended before any of them goes.
    WaitForRequest();
    if (m_module)
        FreeLibrary(m_module);
    m_lock.Delete();
}

BOOL CAgentControl::Initialize(const WCHAR* driverName, const WCHAR* printerName) {
    CFuncLog log(u"CAgentControl::Initialize");
    m_driverName[0] = 0;
    m_loaded = FALSE;
    // A library loaded by an earlier call is kept, and only the driver name is replaced. On every
    // failing return m_loaded stays FALSE, which makes Run and Check answer -1.
    if (!m_module) {
        const CRefString key = driverKey(driverName);
        if (GetPrivateRegDword(printerName, key, u"SAgentType") != 1)
            return FALSE;
        const CRefString library = GetPrivateRegString(printerName, key, u"SAgentControlDll");
        if (library.IsEmpty() || library.GetLength() > kMaxPath)
            return FALSE;
        HMODULE module = LoadLibraryW(library);
        if (!module) {
            log.Write(u"LoadLibrary error %s\n", library.GetString());
            return FALSE;
        }
        auto install = reinterpret_cast<InstallFn>(GetProcAddress(module, "InstallSAgent"));
        auto start = reinterpret_cast<StartFn>(GetProcAddress(module, "StartSAgent"));
        auto check = reinterpret_cast<CheckFn>(GetProcAddress(module, "CheckSAgent"));
        auto uninstall = reinterpret_cast<UninstallFn>(GetProcAddress(module, "UninstallSAgent"));
        if (!install || !start || !check || !uninstall) {
            FreeLibrary(module);
            return FALSE;
        }
        m_module = module;
        m_install = install, m_start = start, m_check = check, m_uninstall = uninstall;
    }
    const WCHAR* driver = driverName ? driverName : u"";
    size_t n = 0;
    for (; driver[n] && n + 1 < sizeof m_driverName / sizeof m_driverName[0]; ++n)
        m_driverName[n] = driver[n];
    m_driverName[n] = 0;
    m_loaded = TRUE;
    return TRUE;
}

std::string CAgentControl::AnsiDriver() const {
    char ansi[2 * 260 + 1] = {};
    WideToAnsi(ansi, m_driverName, int(sizeof ansi));
    return ansi;
}

int CAgentControl::Check(int* state) {
    if (!m_loaded)
        return -1;
    const std::string driver = AnsiDriver();
    CLockHolder hold(m_lock);
    return m_check(driver.c_str(), state);
}

int CAgentControl::Request(int type) {
    const std::string driver = AnsiDriver();
    // The lock is held for one library call, not for the whole request, so a Check from another
    // thread can come between install and start. The function pointers are used untested: m_loaded
    // must be TRUE, as Run makes sure.
    auto call = [this](auto&& f) {
        CLockHolder hold(m_lock);
        return f();
    };
    switch (type) {
    case 1:
        call([&] { return m_install(driver.c_str()); });
        return 0;
    case 2: {
        call([&] { return m_install(driver.c_str()); });
        // Starts at -1 so that a check which leaves it alone does not pass as 0. The start call is
        // made only when the check returns 0 and sets state to 0; otherwise the answer is 0.
        int state = -1;
        if (call([&] { return m_check(driver.c_str(), &state); }) == 0 && state == 0)
            return call([&] { return m_start(driver.c_str(), 1); });
        return 0;
    }
    case 3:
        return call([&] { return m_uninstall(driver.c_str()); });
    default:
        return 0;
    }
}

void CAgentControl::WaitForRequest() {
    if (!m_thread)
        return;
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    m_thread = nullptr;
}

DWORD WINAPI CAgentControl::ThreadProc(LPVOID self) {
    auto* agent = static_cast<CAgentControl*>(self);
    const int answer = agent->Request(agent->m_type);
    // Posted, not sent: the window's own thread may be waiting for this one in WaitForRequest, and
    // a sent message would then block both.
    PostMessageW(agent->m_replyWindow, agent->m_replyMessage, WPARAM(agent->m_type), LPARAM(answer));
    return 0;
}

int CAgentControl::Run(int type, HWND replyWindow, UINT replyMessage) {
    if (!m_loaded)
        return -1;
    if (!replyWindow || !replyMessage) {
        Request(type);
        return 1;
    }
    // An earlier thread still reads m_type and the reply fields, so they are changed only after it
    // has ended.
    WaitForRequest();
    m_type = type, m_replyWindow = replyWindow, m_replyMessage = replyMessage;
    m_thread = CreateThread(nullptr, 0, &CAgentControl::ThreadProc, this, 0, nullptr);
    return m_thread ? 0 : -1;
}

// --- the set-up program ----------------------------------------------------------------------------

std::u16string BdApiSetupCommandLine(const WCHAR* program, HWND window, bool on) {
    // The window handle goes out whole: the program posts back to exactly this window.
    char numbers[64];
    // Both numbers go out in hex: window 0x1A2B and message 1034 give 1a2b;40a.
    std::snprintf(numbers, sizeof numbers, "%llx;%x", static_cast<unsigned long long>(uintptr_t(window)),
                  WM_AGENTSETUP_RESULT);
    std::u16string line = u"\"";
    line += program ? program : u"";
    line += u"\" /Act=Ch /BDP=A:NC /Ret=WM:";
    for (const char* c = numbers; *c; ++c)
        line += char16_t(*c);
    line += on ? u"  /Agt=On" : u"  /Agt=Off";
    return line;
}

int RunBdApiSetup(HWND dialog, bool on) {
    CFuncLog log(u"RunBdApiSetup");
    CRegistryKey info(HKEY_LOCAL_MACHINE, kAgentBdApiInfoKey, FALSE, KEY_READ);
    CRefString path = info.QueryString(u"InstallDir", u"", 520);
    if (path.IsEmpty())
        return 0;
    if (path.GetString()[path.GetLength() - 1] != u'\\')
        path = path + u"\\";
    path = path + kSetupProgram;
    if (path.GetLength() > kMaxPath)
        return 0;
    std::u16string line = BdApiSetupCommandLine(path, dialog, on);
    log.Write(u"%s\n", line.c_str());
    STARTUPINFOW start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets a modifiable buffer. A result of
    // 1 means started, not finished; the process handles can be closed at once because the answer
    // comes as a window message.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &process))
        return 0;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 1;
}

// --- the waiting dialog ----------------------------------------------------------------------------

CWaitDlg::CWaitDlg(const WCHAR* driverName, const WCHAR* printerName, const WCHAR* resourcePath, HWND owner)
    : CDialogBox(kTemplate, nullptr, owner), m_driverName(driverName ? driverName : u""),
      m_printerName(printerName ? printerName : u"") {
    if (resourcePath && *resourcePath) {
        m_resourceModule = LoadLibraryW(resourcePath);
        m_module = m_resourceModule;
    }
    m_agent.Initialize(m_driverName, m_printerName);
}

// Members are destroyed after this body, so a request still running is waited for in the
// destructor of m_agent.
CWaitDlg::~CWaitDlg() {
    if (m_resourceModule)
        FreeLibrary(m_resourceModule);
}

int CWaitDlg::SetSAgentEx(int mode) {
    CFuncLog log(u"CWaitDlg::SetSAgentEx");
    log.Write(u"Mode : %d\n", mode);
    if (m_agent.m_loaded) {
        log.Write(u"Call Agent Control DLL\n");
        // Mode 0 uninstalls (3), mode 1 installs and starts (2), and any other mode only installs
        // (1). Without a window, Run does the work in place and answers 1, which becomes 0 below:
        // 1 is returned only when a request thread was started.
        const int type = mode == 0 ? 3 : mode == 1 ? 2 : 1;
        const int run = m_agent.Run(type, m_window, m_window ? WM_AGENTCONTROL_RESULT : 0);
        return run == 0 ? 1 : 0;
    }
    log.Write(u"Call Sdk\n");
    if (mode == 1 || mode == 0)
        return RunBdApiSetup(m_window, mode == 1);
    return 0;
}

INT_PTR CWaitDlg::Run(int mode) {
    m_mode = mode;
    return DoModal();
}

BOOL CWaitDlg::OnInitDialog() {
    if (HMENU menu = GetSystemMenu(m_window, FALSE)) {
        EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_DISABLED);
        EnableMenuItem(menu, SC_MINIMIZE, MF_BYCOMMAND | MF_GRAYED);
    }
    SetWindowLongW(m_window, GWL_STYLE, GetWindowLongW(m_window, GWL_STYLE) & ~LONG(WS_MINIMIZEBOX));
    CRefString title, text;
    HMODULE module = m_resourceModule ? m_resourceModule : m_module;
    if (title.LoadString(1360, module))
        SetWindowTextW(m_window, title);
    if (text.LoadString(3003, module))
        SetDlgItemTextW(m_window, 222, text);
    m_pending = TRUE;
    // The switch is started from a timer because WM_INITDIALOG arrives before the dialog is shown.
    m_timer = SetTimer(m_window, kStartTimer, kStartDelayMs, nullptr);
    return TRUE;
}

void CWaitDlg::Close() {
    if (m_timer) {
        KillTimer(m_window, m_timer);
        m_timer = 0;
    }
    EndDialog(m_window, IDCANCEL);
}

void CWaitDlg::OnTimer(UINT_PTR id) {
    // A Windows timer repeats until it is killed, so this makes each one fire once. For the start
    // timer, m_pending also keeps a WM_TIMER that was already queued from starting the switch
    // again.
    KillTimer(m_window, id);
    m_timer = 0;
    if (id == kStartTimer) {
        if (!m_pending)
            return;
        m_pending = FALSE;
        m_result = SetSAgentEx(m_mode);
        // A started switch gets ten seconds to answer. A reply posted in the meantime waits in the
        // queue until this handler returns, so Close finds the timer to kill.
        if (m_result == 1)
            m_timer = SetTimer(m_window, kReplyTimer, kReplyWaitMs, nullptr);
        else
            Close();
    } else if (id == kReplyTimer) {
        Close();
    }
}

INT_PTR CWaitDlg::DialogProc(HWND, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog();
    case WM_TIMER:
        OnTimer(wParam);
        return TRUE;
    case WM_AGENTSETUP_RESULT: {
        CFuncLog log(u"CWaitDlg::OnBDAPISetupMessage");
        Close();
        return TRUE;
    }
    case WM_AGENTCONTROL_RESULT: {
        CFuncLog log(u"CWaitDlg::OnAgentControlMessage");
        Close();
        return TRUE;
    }
    case WM_CLOSE:
        EndDialog(m_window, IDCANCEL);
        return TRUE;
    case WM_DESTROY:
        // Needed after WM_CLOSE, which ends the dialog without stopping the timer.
        if (m_timer)
            KillTimer(m_window, m_timer);
        m_timer = 0;
        return FALSE;
    default:
        return FALSE;
    }
}
