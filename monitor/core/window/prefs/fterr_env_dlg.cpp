/*
 * Runs the modal dialog in which the user switches fatal-error notices on or off. Initialize loads
 * the modules and must succeed before DoModal, which needs them for the title and template.
 * OnInitDialog then claims the printer's window-map slot, finds the registry target and fills the
 * list, ending the dialog with a distinct code if a step fails. Changes stay in the list control
 * until OK calls SetToReg, and OnDestroy releases what the open dialog held.
 */
#include "fterr_env_dlg.h"

#include "c_func_log.h"
#include "monitoring_target.h"
#include "target_values.h"
#include "window_map.h"

#include <commctrl.h>

namespace {

constexpr int kFtErrWindowMapKind = 5;
constexpr const WCHAR* kFtErrWindowType = u"WlnFtErrHH_Context";
constexpr const WCHAR* kProfileFormat = u"ITEM_FTERR%03d";

} // namespace

CWlnFtErrEnvDlg::CWlnFtErrEnvDlg()
    : m_help({{160, 0x3100}, {kFrame, 0x3105}, {kList, 0x3105}, {kDefaults, 0x3105}}, kFtErrWindowType) {}

CWlnFtErrEnvDlg::~CWlnFtErrEnvDlg() {
    // The bitmap module is freed only when LoadPrefsModules set the flag; a handle without it is
    // left alone.
    if (m_bitmapLoaded && m_bitmapModule)
        FreeLibrary(m_bitmapModule);
    if (m_resourceModule)
        FreeLibrary(m_resourceModule);
}

BOOL CWlnFtErrEnvDlg::Initialize() {
    CFuncLog log(u"CWlnFtErrEnvDlg::Initialize");
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExW(&version);
    m_platformId = version.dwPlatformId;
    if (!LoadPrefsModules(m_resourcePath, m_driverName, m_modelId, m_printerName, &m_resourceModule, &m_bitmapModule,
                          &m_bitmapLoaded))
        return FALSE;
    // The list loads its texts and marks from these modules in Prepare, so they must be handed
    // over before the dialog opens.
    m_list.SetModules(m_resourceModule, m_bitmapModule);
    m_initialized = TRUE;
    return TRUE;
}

int CWlnFtErrEnvDlg::DoModal() {
    m_title.LoadString(kStrTitle, m_resourceModule);
    const INT_PTR result = DialogBoxParamW(m_resourceModule, MAKEINTRESOURCEW(kTemplate), nullptr,
                                           &CWlnFtErrEnvDlg::DialogProc, reinterpret_cast<LPARAM>(this));
    // Tested first because a second instance closes itself through WM_CLOSE, which would otherwise
    // look like a cancel.
    if (m_alreadyRunning)
        return kAnotherOpen;
    // Closing the window ends the dialog with IDCANCEL, which is 2, while the Cancel button ends
    // it with 1. Both reach the caller as 1.
    if (result == IDCANCEL)
        return 1;
    // Passes on 0 for saved and the negative codes. DialogBoxParamW's own failure value of -1
    // equals kNotCreated.
    return int(result);
}

// Fills m_targetKey, the path under HKEY_CURRENT_USER that CreateNtfyList and SetToReg open later.
// The key is opened here only to prove that full access is possible, then closed again.
BOOL CWlnFtErrEnvDlg::LoadTarget() {
    int network = 0;
    BOOL created = FALSE;
    if (GetMonitoringTarget(m_printerName, m_portName, m_modelId, &network, m_targetKey, kTargetPathSize, &created) != 0)
        return FALSE;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, m_targetKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return FALSE;
    RegCloseKey(key);
    return TRUE;
}

INT_PTR CALLBACK CWlnFtErrEnvDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<CWlnFtErrEnvDlg*>(lParam);
        self->m_window = window;
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        RECT r{};
        GetWindowRect(window, &r);
        SetWindowPos(window, nullptr, (GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left)) / 2,
                     (GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top)) / 2, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return self->OnInitDialog();
    }
    auto* self = reinterpret_cast<CWlnFtErrEnvDlg*>(GetWindowLongPtrW(window, DWLP_USER));
    if (!self)
        return FALSE;
    switch (message) {
    case WM_DESTROY: self->OnDestroy(); return FALSE;
    case WM_PAINT: {
        // BeginPaint and EndPaint validate the update region; answering TRUE without them would
        // make Windows send WM_PAINT again and again.
        PAINTSTRUCT ps;
        BeginPaint(window, &ps);
        EndPaint(window, &ps);
        return TRUE;
    }
    case WM_CLOSE: EndDialog(window, IDCANCEL); return TRUE;
    case WM_HELP: self->m_help.OnHelpInfo(reinterpret_cast<const HELPINFO*>(lParam)); return TRUE;
    case WM_CONTEXTMENU:
        self->m_help.OnContextMenu(reinterpret_cast<HWND>(wParam), GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam),
                                   {{kFrame, 0x3105}}, self->m_resourceModule);
        return TRUE;
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header->idFrom == UINT_PTR(kList)) {
            // The space bar toggles the selected row, and a click toggles the row under the
            // pointer if it hits the icon or text.
            if (header->code == LVN_KEYDOWN && reinterpret_cast<const NMLVKEYDOWN*>(lParam)->wVKey == VK_SPACE)
                self->m_list.ToggleSelected();
            else if (header->code == NM_CLICK)
                self->m_list.ToggleAt(reinterpret_cast<const NMITEMACTIVATE*>(lParam)->ptAction);
        }
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        // The dialog closes whether or not the save works; a failure is reported through DoModal's
        // result. The save has to happen here, while the list control and m_records still exist.
        case IDOK: EndDialog(window, self->SetToReg() ? 0 : kSaveFailed); return TRUE;
        case IDCANCEL: EndDialog(window, 1); return TRUE;
        case 9: self->m_help.ShowContext(kDialogTopic); return TRUE;
        case kDefaults: DefaultNotifyList(self->m_list, kProfileFormat, self->m_modelId, self->m_profilePath); return TRUE;
        default: return FALSE;
        }
    default: return FALSE;
    }
}

BOOL CWlnFtErrEnvDlg::OnInitDialog() {
    CFuncLog log(u"CWlnFtErrEnvDlg::OnInitDialog");
    HWND existing = nullptr;
    // A nonzero answer stops this dialog. When it is 1 and a window was found, that window is
    // brought to the front instead.
    const int map =
        MultiExecuteCheck(m_printerName, m_portName, kFtErrWindowMapKind, m_window, &existing, &m_windowMap);
    if (map != 0) {
        if (map == 1 && existing)
            SetForegroundWindow(existing);
        m_alreadyRunning = TRUE;
        PostMessageW(m_window, WM_CLOSE, 0, 0);
        return TRUE;
    }
    SetWindowTextW(m_window, m_title);
    m_helpFile = FindPrefsHelpFile(m_driverName, m_modelId, m_printerName, m_portName, m_profilePath);
    SetWindowLongW(m_window, GWL_EXSTYLE, GetWindowLongW(m_window, GWL_EXSTYLE) | WS_EX_CONTEXTHELP);
    // EndDialog during WM_INITDIALOG closes the dialog before it is shown, and DoModal returns the
    // code given here.
    if (!LoadTarget()) {
        EndDialog(m_window, kNoTarget);
        return TRUE;
    }
    if (!m_list.Prepare(GetDlgItem(m_window, kList)) || !CreateNtfyList()) {
        EndDialog(m_window, kNoList);
        return TRUE;
    }
    // The columns are measured from the row texts, so this has to follow CreateNtfyList.
    m_list.FitColumns();
    m_help.Begin(m_window, m_helpFile);
    return TRUE;
}

BOOL CWlnFtErrEnvDlg::CreateNtfyList() {
    CopyFatalErrorItemsToRegistry(m_targetKey, m_modelId, m_profilePath);
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, CRefString(m_targetKey) + u"\\FtErrNtfy", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &key, nullptr);
    // If the key could not be opened it is still null, and the list is then filled from the
    // profile defaults without storing anything.
    FillNotifyList(m_list, m_records, m_resourceModule, &EnumFatalErrorItem, key, kProfileFormat, m_modelId,
                   m_profilePath);
    if (key)
        RegCloseKey(key);
    return TRUE;
}

BOOL CWlnFtErrEnvDlg::SetToReg() {
    HKEY target = nullptr, key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, m_targetKey, 0, KEY_ALL_ACCESS, &target) != ERROR_SUCCESS)
        return FALSE;
    // The subkey is created if it is missing, but the target key itself must already exist.
    const BOOL opened = RegCreateKeyExW(target, u"FtErrNtfy", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
                        ERROR_SUCCESS;
    if (opened) {
        StoreNotifyList(m_list, m_records, key);
        RegCloseKey(key);
    }
    RegCloseKey(target);
    return opened;
}

void CWlnFtErrEnvDlg::OnDestroy() {
    m_records.clear();
    // A second instance must not clear the map entry, which stands for the dialog already open.
    // Its own map handle is still closed below.
    if (!m_alreadyRunning)
        ClearMapPrinter(m_windowMap, m_printerName, m_portName, kFtErrWindowMapKind);
    if (m_windowMap) {
        CloseHandle(m_windowMap);
        m_windowMap = nullptr;
    }
    // This also runs when OnInitDialog gave up before reaching m_help.Begin.
    m_help.End();
}
