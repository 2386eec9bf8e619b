/*
 * Runs a printer's preferences dialog: sound notice, tray icon and its look, the list of notices
 * and, where it is shown, shared monitoring. Initialize has to come before DoModal, since it loads
 * the module that holds the template. OnInitDialog claims the printer's entry in a window map,
 * reads the settings from the user's registry key and fills the controls; OnOk writes them back
 * and switches shared monitoring if that choice changed. Between these, UpdateData copies the
 * check boxes to the fields with TRUE and the fields to the boxes with FALSE.
 */
#include "env_dlg.h"

#include "agent_control.h"
#include "bounded_format.h"
#include "c_func_log.h"
#include "c_setup_script.h"
#include "check_bid.h"
#include "driver_lookup.h"
#include "monitoring_target.h"
#include "resource_modules.h"
#include "status_server_setup.h"
#include "system_helpers.h"
#include "target_values.h"
#include "window_map.h"

#include <commctrl.h>

namespace {

constexpr int kWindowMapKind = 0;
constexpr UINT kBitmapNoIcon = 500, kFirstPreview = 501, kTrayChoiceIconId = 611, kSoundIconId = 612;
constexpr UINT kWaitTemplate = 111;
constexpr const WCHAR* kWindowType = u"WlnHH_Context";
constexpr const WCHAR* kDriverKeyPrefix = u"Software\\Orvex\\WLN3\\Driver\\";

std::vector<PrefsHelpTopic> Topics() {
    return {{100, 0x3000}, {220, 0x3005}, {200, 0x3005}, {201, 0x3005}, {202, 0x3005}, {203, 0x3005},
            {221, 0x3010}, {204, 0x3010}, {206, 0x3010}, {205, 0x3010}, {207, 0x3010}, {222, 0x3010},
            {223, 0x3010}, {208, 0x3015}};
}

BOOL Checked(HWND dialog, int id) {
    return IsDlgButtonChecked(dialog, id) == BST_CHECKED;
}

void Check(HWND dialog, int id, int on) {
    CheckDlgButton(dialog, id, on ? BST_CHECKED : BST_UNCHECKED);
}

} // namespace

BOOL QueryPrefsDword(HKEY key, const WCHAR* name, DWORD* value) {
    DWORD type = 0, data = 0, size = sizeof data;
    // A value of another type or size counts as missing, and the caller's variable is left
    // untouched.
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof data)
        return FALSE;
    *value = data;
    return TRUE;
}

BOOL SetPrefsDword(HKEY key, const WCHAR* name, DWORD value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
           ERROR_SUCCESS;
}

BOOL IsXpOrLater() {
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExW(&version))
        return TRUE;
    // Version 5.0 gives FALSE, while 5.1, 5.2 and everything from 6.0 on give TRUE. A failed query
    // above also counts as TRUE.
    return version.dwPlatformId == VER_PLATFORM_WIN32_NT &&
           ((version.dwMajorVersion == 5 && version.dwMinorVersion >= 1) || version.dwMajorVersion >= 6);
}

CWlnEnvDlg::CWlnEnvDlg() : m_help(Topics(), kWindowType) {}

CWlnEnvDlg::~CWlnEnvDlg() {
    for (HBITMAP& bitmap : m_previews)
        if (bitmap)
            DeleteObject(bitmap);
    // The bitmap module is freed only if m_bitmapLoaded was set by LoadPrefsModules; the resource
    // module is freed whenever there is one.
    if (m_bitmapLoaded && m_bitmapModule)
        FreeLibrary(m_bitmapModule);
    if (m_resourceModule)
        FreeLibrary(m_resourceModule);
}

BOOL CWlnEnvDlg::Initialize() {
    CFuncLog log(u"CWlnEnvDlg::Initialize");
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExW(&version);
    m_platformId = version.dwPlatformId;
    if (!LoadPrefsModules(m_resourcePath, m_driverName, m_modelId, m_printerName, &m_resourceModule, &m_bitmapModule,
                          &m_bitmapLoaded))
        return FALSE;
    m_notifyList.SetModules(m_resourceModule, m_bitmapModule);
    m_serviceName = GetPrivateRegString(m_printerName, CRefString(kDriverKeyPrefix) + m_driverName, u"WLNSRV_INTERNALNAME");
    m_initialized = TRUE;
    return TRUE;
}

INT_PTR CWlnEnvDlg::DoModal() {
    // The object travels as the creation parameter and reaches DialogProc in the lParam of
    // WM_INITDIALOG.
    return DialogBoxParamW(m_resourceModule, MAKEINTRESOURCEW(kTemplate), nullptr, &CWlnEnvDlg::DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

void CWlnEnvDlg::Centre(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    const int width = r.right - r.left, height = r.bottom - r.top;
    // Centres on the primary screen: a 400 by 300 window on 1920 by 1080 goes to 760, 390.
    SetWindowPos(window, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK CWlnEnvDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<CWlnEnvDlg*>(lParam);
        self->m_window = window;
        self->m_trayList.Attach(GetDlgItem(window, kTrayList));
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        Centre(window);
        return self->OnInitDialog();
    }
    auto* self = reinterpret_cast<CWlnEnvDlg*>(GetWindowLongPtrW(window, DWLP_USER));
    // Windows sends some messages, such as WM_SETFONT, before WM_INITDIALOG, when no object is
    // stored yet.
    if (!self)
        return FALSE;
    switch (message) {
    case WM_HELP: self->OnHelpInfo(reinterpret_cast<const HELPINFO*>(lParam)); return TRUE;
    case WM_CONTEXTMENU:
        self->OnContextMenu(reinterpret_cast<HWND>(wParam), GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        return TRUE;
    default: return self->HandleMessage(window, message, wParam, lParam);
    }
}

INT_PTR CWlnEnvDlg::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_DESTROY: OnDestroy(); return FALSE;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(window, &ps);
        EndPaint(window, &ps);
        return TRUE;
    }
    case WM_CLOSE: EndDialog(window, IDCANCEL); return TRUE;
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header->idFrom == UINT_PTR(kNotifyList)) {
            if (header->code == LVN_KEYDOWN && reinterpret_cast<const NMLVKEYDOWN*>(lParam)->wVKey == VK_SPACE)
                m_notifyList.ToggleSelected();
            else if (header->code == NM_CLICK)
                m_notifyList.ToggleAt(reinterpret_cast<const NMITEMACTIVATE*>(lParam)->ptAction);
        } else if (header->idFrom == UINT_PTR(kTrayList)) {
            if (header->code == LVN_ITEMCHANGED) {
                const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
                // Only the change from unselected to selected counts. The row that loses the
                // selection sends this notification too, and would otherwise overwrite the new
                // choice.
                if ((change->uNewState & LVIS_SELECTED) && !(change->uOldState & LVIS_SELECTED)) {
                    LVITEMW item{};
                    item.mask = LVIF_IMAGE;
                    item.iItem = change->iItem;
                    if (ListView_GetItem(m_trayList.window(), &item))
                        m_trayIconSelected = item.iImage;
                    ShowPreview();
                }
            } else if (header->code == NM_SETFOCUS || header->code == NM_KILLFOCUS) {
                m_trayList.SetFocusFlag(header->code == NM_SETFOCUS);
            }
        }
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK: OnOk(); return TRUE;
        case IDCANCEL: EndDialog(window, IDCANCEL); return TRUE;
        case 9: m_help.ShowContext(kDialogTopic); return TRUE;
        case kSoundBox: UpdateData(TRUE); return TRUE;
        case kDefaults: OnDefaults(); return TRUE;
        case kTrayBox: OnTrayIconBox(); return TRUE;
        case kSharedBox: OnSharedBox(); return TRUE;
        default: return FALSE;
        }
    default: return FALSE;
    }
}

BOOL CWlnEnvDlg::OnInitDialog() {
    CFuncLog log(u"CWlnEnvDlg::OnInitDialog");
    HWND existing = nullptr;
    const int map = MultiExecuteCheck(m_printerName, m_portName, kWindowMapKind, m_window, &existing, &m_windowMap);
    // Any result other than 0 ends this dialog, and 1 with a window also brings that window
    // forward. WM_CLOSE is posted, so it is handled only after initialization has returned.
    // m_alreadyRunning keeps OnDestroy from clearing a map entry this dialog did not make.
    if (map != 0) {
        if (map == 1 && existing)
            SetForegroundWindow(existing);
        m_alreadyRunning = TRUE;
        PostMessageW(m_window, WM_CLOSE, 0, 0);
        return TRUE;
    }
    WCHAR type[33] = {};
    GetPrivateProfileStringW(m_modelId, u"OXWTYPE", u"", type, 32, m_profilePath);
    m_smart = lstrcmpiW(type, u"SMART") == 0;
    if (IsXpOrLater()) {
        // With m_optionShown FALSE, UpdateData leaves the shared box alone and neither
        // SetupSharedMonitoring nor the switching in OnOk takes place.
        m_optionShown = FALSE;
        ShowWindow(GetDlgItem(m_window, kSharedBox), SW_HIDE);
    }
    m_helpFile = FindPrefsHelpFile(m_driverName, m_modelId, m_printerName, m_portName, m_profilePath);
    SetWindowLongW(m_window, GWL_EXSTYLE, GetWindowLongW(m_window, GWL_EXSTYLE) | WS_EX_CONTEXTHELP);
    SetWindowContextHelpId(m_window, kDialogTopic);
    CRefString title;
    if (title.LoadString(kStrTitle, m_resourceModule))
        SetWindowTextW(m_window, title);
    WCHAR section[260] = {};
    int size = int(sizeof section);
    // The default of 1 means that a profile without a SOUND entry supports sound; a value of 0
    // hides the box and its icon.
    if (GetLanguageSection(section, &size, m_profilePath) >= 0 && section[0])
        m_soundUnsupported = GetPrivateProfileIntW(section, u"SOUND", 1, m_profilePath) == 0;
    // Has to come before the steps below: opening the target fills m_targetKey for CreateNtfyList,
    // the tray values feed SetLook and ShowPreview, and m_generation steers SetupSharedMonitoring.
    GetFromReg();
    m_notifyList.Prepare(GetDlgItem(m_window, kNotifyList));
    CreateNtfyList();
    m_notifyList.FitColumns();
    m_trayList.Prepare(m_bitmapModule);
    m_trayList.SetLook(m_trayIconEnable, m_trayIconSelected);
    // Entries 0 to 2 take bitmaps 501 to 503; entry 3 takes 500, the picture for no icon.
    for (int i = 0; i < 4; ++i)
        m_previews[i] = LoadBitmapW(m_bitmapModule, MAKEINTRESOURCEW(i < 3 ? kFirstPreview + i : kBitmapNoIcon));
    ShowPreview();
    if (HANDLE icon = LoadImageW(m_bitmapModule, MAKEINTRESOURCEW(kTrayChoiceIconId), IMAGE_ICON, 16, 16, 0))
        SendDlgItemMessageW(m_window, kTrayChoiceIcon, STM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon));
    if (m_soundUnsupported) {
        ShowWindow(GetDlgItem(m_window, kSoundBox), SW_HIDE);
        ShowWindow(GetDlgItem(m_window, kSoundIcon), SW_HIDE);
    } else if (HANDLE icon = LoadImageW(m_bitmapModule, MAKEINTRESOURCEW(kSoundIconId), IMAGE_ICON, 16, 16, 0)) {
        SendDlgItemMessageW(m_window, kSoundIcon, STM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon));
    }
    if (m_optionShown)
        SetupSharedMonitoring();
    m_help.Begin(m_window, m_helpFile);
    // Comes after SetupSharedMonitoring, which may have cleared m_sharedValue.
    UpdateData(FALSE);
    return TRUE;
}

// Leaves the target's path in m_targetKey as well as opening it. On TRUE the caller owns the key
// and has to close it.
BOOL CWlnEnvDlg::OpenTarget(HKEY* key) {
    int network = 0;
    BOOL created = FALSE;
    if (GetMonitoringTarget(m_printerName, m_portName, m_modelId, &network, m_targetKey, kTargetPathSize, &created) != 0)
        return FALSE;
    return RegOpenKeyExW(HKEY_CURRENT_USER, m_targetKey, 0, KEY_ALL_ACCESS, key) == ERROR_SUCCESS;
}

BOOL CWlnEnvDlg::GetFromReg() {
    HKEY key = nullptr;
    if (!OpenTarget(&key))
        return FALSE;
    // A missing value takes the model's default and is stored at once.
    auto read = [&](const WCHAR* name) {
        DWORD value = 0;
        if (!QueryPrefsDword(key, name, &value)) {
            value = DWORD(GetPrivateProfileIntW(m_modelId, name, 0, m_profilePath));
            SetPrefsDword(key, name, value);
        }
        return value;
    };
    // Only a stored 1 means on; a 2 reads as off. With sound unsupported the value is not read, so
    // no default is stored for it either.
    m_soundEnable = m_soundUnsupported ? 0 : read(u"SoundNotifyEnable") == 1;
    m_trayIconEnable = read(u"TrayIconEnable") == 1;
    const DWORD selected = read(u"TrayIconSelected");
    // 0 to 3 are kept and anything larger becomes 0, so a stored 7 selects the first icon.
    m_trayIconSelected = selected <= 3 ? int(selected) : 0;
    RegCloseKey(key);
    CCheckBid bid(m_driverName, m_printerName);
    m_generation = bid.m_generation;
    // m_sharedRead keeps the state found at the start, and OnOk compares it with m_sharedValue to
    // see whether the user changed it.
    m_sharedRead = m_sharedValue = bid.IsMonitoringAllowed() ? 1 : 0;
    UpdateData(FALSE);
    return TRUE;
}

BOOL CWlnEnvDlg::CreateNtfyList() {
    CopyNotifyItemsToRegistry(m_targetKey, m_modelId, m_profilePath);
    HKEY notify = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, CRefString(m_targetKey) + u"\\Notify", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &notify, nullptr);
    // The list control and m_records are filled as a pair and handed together to StoreNotifyList
    // later, so the records have to live until the dialog is destroyed. The pattern turns 7 into
    // ITEM007.
    FillNotifyList(m_notifyList, m_records, m_resourceModule, &EnumNotifyItem, notify, u"ITEM%03d", m_modelId,
                   m_profilePath);
    if (notify)
        RegCloseKey(notify);
    return TRUE;
}

void CWlnEnvDlg::UpdateData(BOOL fromControls) {
    if (!m_window)
        return;
    if (fromControls) {
        m_trayIconEnable = Checked(m_window, kTrayBox);
        m_soundEnable = Checked(m_window, kSoundBox);
        // While the box is hidden, m_sharedValue keeps what GetFromReg found instead of taking the
        // state of an unseen control.
        if (m_optionShown)
            m_sharedValue = Checked(m_window, kSharedBox);
    } else {
        Check(m_window, kTrayBox, m_trayIconEnable);
        Check(m_window, kSoundBox, m_soundEnable);
        if (m_optionShown)
            Check(m_window, kSharedBox, m_sharedValue);
    }
}

// Writes the three values to the target key and the notices to its Notify subkey. If the target
// cannot be opened, nothing is stored. The result tells whether the Notify subkey could be opened.
BOOL CWlnEnvDlg::SetToReg() {
    HKEY key = nullptr;
    if (!OpenTarget(&key))
        return FALSE;
    UpdateData(TRUE);
    SetPrefsDword(key, u"SoundNotifyEnable", DWORD(m_soundEnable));
    SetPrefsDword(key, u"TrayIconEnable", DWORD(m_trayIconEnable));
    SetPrefsDword(key, u"TrayIconSelected", DWORD(m_trayIconSelected));
    HKEY notify = nullptr;
    const BOOL opened = RegCreateKeyExW(key, u"Notify", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &notify, nullptr) ==
                        ERROR_SUCCESS;
    if (opened) {
        StoreNotifyList(m_notifyList, m_records, notify);
        RegCloseKey(notify);
    }
    RegCloseKey(key);
    return opened;
}

void CWlnEnvDlg::OnOk() {
    UpdateData(TRUE);
    SetToReg();
    // Both are FALSE when the choice equals the one read at the start; pressing OK then leaves
    // agent and service alone.
    const BOOL switchedOn = !m_sharedRead && m_sharedValue, switchedOff = m_sharedRead && !m_sharedValue;
    if (m_optionShown && (switchedOn || switchedOff)) {
        CWaitDlg wait(m_driverName, m_printerName, m_resourcePath, m_window);
        BOOL succeeded = FALSE;
        // Without the wait dialog's template in the resource module, the switch is made by a
        // direct call with no dialog shown. On both paths 1 means success.
        if (FindResourceW(m_resourceModule, MAKEINTRESOURCEW(kWaitTemplate), RT_DIALOG)) {
            wait.Run(switchedOn ? 1 : 0);
            succeeded = wait.m_result == 1;
        } else {
            succeeded = wait.SetSAgentEx(switchedOn ? 1 : 0) == 1;
        }
        if (IsWindowsNT()) {
            // Asked afresh after the switch, so the decision below rests on the state now in force
            // and not on the check box.
            const BOOL allowed = CCheckBid(m_driverName, m_printerName).IsMonitoringAllowed();
            const StatusServerSetup setup{m_driverName, m_modelId, m_printerName, m_serviceName};
            // With -1, SetSRP gets 1 if switching on succeeded or monitoring is allowed. With any
            // other result it gets 0 if monitoring is not allowed or switching off succeeded. For
            // example, after switching on, a result of 0 with monitoring allowed changes nothing.
            if (ChkSRP(m_serviceName) == -1) {
                if ((switchedOn && succeeded) || allowed)
                    SetSRP(setup, 1);
            } else if (!allowed || (switchedOff && succeeded)) {
                SetSRP(setup, 0);
            }
        }
    }
    EndDialog(m_window, IDOK);
}

void CWlnEnvDlg::OnDefaults() {
    // Reads the boxes first, because the closing UpdateData(FALSE) rewrites them all: the tray and
    // shared choices have no default here and would otherwise fall back to older field values. The
    // sound default reaches the registry only through OnOk.
    UpdateData(TRUE);
    m_soundEnable = m_soundUnsupported ? 0 : GetPrivateProfileIntW(m_modelId, u"SoundNotifyEnable", 0, m_profilePath) == 1;
    DefaultNotifyList(m_notifyList, u"ITEM%03d", m_modelId, m_profilePath);
    UpdateData(FALSE);
}

void CWlnEnvDlg::ShowPreview() {
    // Index 3 stands for no icon. With the tray icon on, choice 1 shows bitmap 502; with it off,
    // or with choice 3, bitmap 500 is shown.
    const int index = m_trayIconEnable && m_trayIconSelected >= 0 && m_trayIconSelected < 3 ? m_trayIconSelected : 3;
    SendDlgItemMessageW(m_window, kPreview, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(m_previews[index]));
}

void CWlnEnvDlg::OnTrayIconBox() {
    // The new state of the box has to be in m_trayIconEnable before the preview and the list's
    // look are worked out from it.
    UpdateData(TRUE);
    ShowPreview();
    m_trayList.SetLook(m_trayIconEnable, m_trayIconSelected);
    UpdateData(FALSE);
}

BOOL CWlnEnvDlg::IsNwLinkInstalled() {
    // From generation 2 on the answer is FALSE without a look at the registry. Both callers get
    // here only when Windows is not NT.
    if (m_generation >= 2)
        return FALSE;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Enum\\Network\\NWLINK", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return FALSE;
    RegCloseKey(key);
    return TRUE;
}

void CWlnEnvDlg::ShowNwLinkNotice() {
    CRefString caption, text;
    caption.LoadString(kStrCaption, m_resourceModule);
    text.LoadString(kStrNwLinkText, m_resourceModule);
    MessageBoxW(m_window, text, caption, MB_OK | MB_ICONINFORMATION);
}

void CWlnEnvDlg::OnSharedBox() {
    UpdateData(TRUE);
    if (m_sharedValue && !IsWindowsNT() && IsNwLinkInstalled()) {
        ShowNwLinkNotice();
        // Field and box are cleared together so that they agree. CheckDlgButton sends no click
        // notification, so this handler is not entered again.
        m_sharedValue = 0;
        Check(m_window, kSharedBox, 0);
    }
}

BOOL CWlnEnvDlg::IsEnableSharedCheck() {
    const int64_t type = GetPrivateRegDword(m_printerName, CRefString(kDriverKeyPrefix) + m_driverName, u"SAgentType");
    // Any value but 0 counts as enabled, a negative one included.
    return type != 0;
}

void CWlnEnvDlg::SetupSharedMonitoring() {
    BOOL available = FALSE;
    // Generation 4 needs the SHARE4 key, generation 3 never offers sharing, and the others depend
    // on the request router. When sharing is not available, the box is disabled and the service is
    // left as it is.
    if (m_generation == 4) {
        HKEY key = nullptr;
        available = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Orvex\\BDPrinter4\\SHARE4", 0, KEY_READ, &key) ==
                    ERROR_SUCCESS;
        if (available)
            RegCloseKey(key);
    } else if (m_generation != 3) {
        available = IsRequestRouterShared() != 0;
    }
    HWND box = GetDlgItem(m_window, kSharedBox);
    if (!available) {
        EnableWindow(box, FALSE);
        m_optionDisabled = TRUE;
        return;
    }
    m_sharedCheck = IsEnableSharedCheck();
    // A SMART model also needs a nonzero SAgentType; for other models the value does not matter
    // here.
    if (m_smart && !m_sharedCheck) {
        EnableWindow(box, FALSE);
        m_optionDisabled = TRUE;
        return;
    }
    if (IsWindowsNT()) {
        PSID administrators = nullptr;
        BOOL member = FALSE;
        // This is the well-known SID of the built-in Administrators group, and the null token
        // means the caller's own. If the conversion fails, member stays FALSE and the box is
        // disabled. LocalFree has to release the SID.
        if (ConvertStringSidToSidW(u"S-1-5-32-544", &administrators)) {
            CheckTokenMembership(nullptr, administrators, &member);
            LocalFree(administrators);
        }
        if (!member) {
            EnableWindow(box, FALSE);
            m_optionDisabled = TRUE;
        }
        // Reached by non-administrators too: for them only the box is disabled, while the service
        // is still brought into line with the current permission.
        const BOOL allowed = CCheckBid(m_driverName, m_printerName).IsMonitoringAllowed();
        const StatusServerSetup setup{m_driverName, m_modelId, m_printerName, m_serviceName};
        const int service = ChkSRP(m_serviceName);
        // With -1, SetSRP is called with 1 only if monitoring is allowed. From 0 up, an allowed
        // printer gets UpdateStatusServer and any other gets SetSRP with 0. Other negative results
        // change nothing.
        if (service == -1) {
            if (allowed)
                SetSRP(setup, 1);
        } else if (service >= 0) {
            if (allowed)
                UpdateStatusServer(setup);
            else
                SetSRP(setup, 0);
        }
        return;
    }
    // Only systems other than NT get this far, as the branch above returns.
    if (m_sharedValue && IsNwLinkInstalled()) {
        ShowNwLinkNotice();
        RunBdApiSetup(m_window, false);
        // Clearing both fields makes the forced change the new starting point, so OnOk does not
        // take it for a choice of the user.
        m_sharedRead = m_sharedValue = 0;
    }
}

void CWlnEnvDlg::OnContextMenu(HWND window, int x, int y) {
    m_help.OnContextMenu(window, x, y, {{kNoticeFrame, 0x3005}, {kTrayFrame, 0x3010}}, m_resourceModule);
}

void CWlnEnvDlg::OnHelpInfo(const HELPINFO* info) {
    m_help.OnHelpInfo(info);
}

void CWlnEnvDlg::OnDestroy() {
    m_records.clear();
    // Clearing the entry needs the map handle, so it comes before CloseHandle. A dialog that found
    // another one running skips it but still closes its own handle.
    if (!m_alreadyRunning)
        ClearMapPrinter(m_windowMap, m_printerName, m_portName, kWindowMapKind);
    if (m_windowMap) {
        CloseHandle(m_windowMap);
        m_windowMap = nullptr;
    }
    m_help.End();
}
