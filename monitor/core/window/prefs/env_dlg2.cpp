/*
 * Adds three check boxes to the base preferences dialog and carries their values between registry,
 * members and controls. DialogProc2 sets the dialog up, answers help requests itself and passes
 * other messages to the base HandleMessage. OnInitDialog2 first settles which boxes apply, because
 * GetFromReg and SetToReg use the hidden flags to decide which values to touch. GetFromReg,
 * SetToReg and UpdateData each run the base version before handling their own boxes.
 */
#include "env_dlg2.h"

#include "bounded_format.h"
#include "c_registry_key.h"
#include "driver_helper.h"
#include "target_values.h"

CWlnEnvDlg2::CWlnEnvDlg2() {
    m_help.AddTopics({{101, 0x3000}, {kInkOrderBox, 0x3020}, {kPackageBox, 0x3020}, {kBannerBox, 0x3025}});
}

INT_PTR CWlnEnvDlg2::DoModal() {
    return DialogBoxParamW(m_resourceModule, MAKEINTRESOURCEW(kTemplate), nullptr, &CWlnEnvDlg2::DialogProc2,
                           reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CWlnEnvDlg2::DialogProc2(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<CWlnEnvDlg2*>(lParam);
        self->m_window = window;
        self->m_trayList.Attach(GetDlgItem(window, kTrayList));
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        Centre(window);
        return self->OnInitDialog2();
    }
    // The pointer is stored during WM_INITDIALOG, so messages that arrive earlier find null here
    // and get default handling.
    auto* self = reinterpret_cast<CWlnEnvDlg2*>(GetWindowLongPtrW(window, DWLP_USER));
    if (!self)
        return FALSE;
    switch (message) {
    case WM_HELP: self->OnHelpInfo(reinterpret_cast<const HELPINFO*>(lParam)); return TRUE;
    case WM_CONTEXTMENU:
        self->OnContextMenu2(reinterpret_cast<HWND>(wParam), GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        return TRUE;
    default: return self->HandleMessage(window, message, wParam, lParam);
    }
}

CRefString CWlnEnvDlg2::InkOrderKeyPath() const {
    WCHAR path[300] = {};
    FormatToBuffer(path, 300, u"Software\\Orvex\\%s IO_URL", m_driverName.GetString());
    return path;
}

// The helper is tried only when the key cannot be opened directly. A key that opens but lacks the
// value gives 0 without a second attempt.
DWORD CWlnEnvDlg2::DriverEnablePopup() {
    CRegistryKey direct(HKEY_LOCAL_MACHINE, InkOrderKeyPath(), FALSE, KEY_READ);
    if (direct.IsOpen())
        return direct.QueryDword(u"EnablePopup", 0);
    CHelperRegistryKey helper(InkOrderKeyPath(), KEY_READ);
    return helper.IsOpen() ? helper.QueryDword(u"EnablePopup", 0) : 0;
}

BOOL CWlnEnvDlg2::OnInitDialog2() {
    BOOL found = FALSE;
    {
        // Only the key's existence matters here. Without it, by either route, the ink-order and
        // banner boxes are both hidden.
        CRegistryKey direct(HKEY_LOCAL_MACHINE, InkOrderKeyPath(), FALSE, KEY_READ);
        found = direct.IsOpen();
        if (!found) {
            CHelperRegistryKey helper(InkOrderKeyPath(), KEY_READ);
            found = helper.IsOpen();
        }
    }
    CRefString text;
    if (text.LoadString(kStrBanner, m_resourceModule))
        SetDlgItemTextW(m_window, kBannerBox, text);
    if (found) {
        EnableWindow(GetDlgItem(m_window, kBannerBox), m_bannerEnabled);
    } else {
        m_inkOrderHidden = TRUE;
        ShowWindow(GetDlgItem(m_window, kInkOrderBox), SW_HIDE);
        m_bannerHidden = TRUE;
        ShowWindow(GetDlgItem(m_window, kBannerBox), SW_HIDE);
    }
    // The package box is optional in the template. m_packageHidden starts as TRUE and is cleared
    // only here, so a template without the box skips all package reads and writes.
    if (HWND package = GetDlgItem(m_window, kPackageBox)) {
        m_packageHidden = FALSE;
        if (text.LoadString(kStrPackage, m_resourceModule))
            SetWindowTextW(package, text);
        EnableWindow(package, TRUE);
    }
    // The hidden flags must be settled before the shared setup goes on, since GetFromReg and
    // SetToReg branch on them.
    return OnInitDialog();
}

BOOL CWlnEnvDlg2::GetFromReg() {
    CWlnEnvDlg::GetFromReg();
    HKEY key = nullptr;
    if (!OpenTarget(&key))
        return FALSE;
    if (m_inkOrderHidden) {
        m_inkOrderPopup = 0;
    } else {
        DWORD value = 0;
        // A missing value is seeded from the driver's setting and written back, so later loads use
        // the stored copy. Only 1 ticks the box: a seeded 2 is stored as 2 but shown as off, and a
        // save then writes 0.
        if (!QueryPrefsDword(key, u"IoEnablePopup", &value)) {
            value = DriverEnablePopup();
            SetPrefsDword(key, u"IoEnablePopup", value);
        }
        m_inkOrderPopup = value == 1;
    }
    if (m_bannerHidden) {
        m_banner = 0;
        m_bannerEnabled = FALSE;
    } else {
        DWORD value = 0;
        // The banner can be chosen only when the stored value is 0 or 1. If it is missing or, say,
        // 5, the box is greyed, m_banner keeps its earlier value and SetToReg leaves the registry
        // value alone.
        m_bannerEnabled = QueryPrefsDword(key, u"SO_GetBanner", &value) && value <= 1;
        if (m_bannerEnabled)
            m_banner = int(value);
        EnableWindow(GetDlgItem(m_window, kBannerBox), m_bannerEnabled);
    }
    RegCloseKey(key);
    if (!m_packageHidden) {
        DWORD envCheck = 0;
        // An answer of 255 ticks the box whatever envCheck holds; otherwise envCheck must be 1.
        m_packagePopup = CheckIniFlagIC_JP(m_driverName, &envCheck) == 255 || envCheck == 1;
    }
    UpdateData(FALSE);
    return TRUE;
}

BOOL CWlnEnvDlg2::SetToReg() {
    CWlnEnvDlg::SetToReg();
    HKEY key = nullptr;
    if (!OpenTarget(&key))
        return FALSE;
    // Brings the members up to date with the boxes before they are written below.
    UpdateData(TRUE);
    if (!m_inkOrderHidden)
        SetPrefsDword(key, u"IoEnablePopup", DWORD(m_inkOrderPopup));
    if (!m_bannerHidden && m_bannerEnabled) {
        SetPrefsDword(key, u"SO_GetBanner", DWORD(m_banner));
        DWORD marker = 0;
        // A marker of 1 is the promotion dialog's own and stays whatever the banner choice.
        if (QueryPrefsDword(key, u"SO_ShowPromotionDlg", &marker) && marker != 1) {
            // With a marker of 2, a ticked banner resets it to 0 and an unticked one deletes it. A
            // missing marker is not created.
            if (m_banner)
                SetPrefsDword(key, u"SO_ShowPromotionDlg", 0);
            else
                RegDeleteValueW(key, u"SO_ShowPromotionDlg");
        }
    }
    BOOL result = TRUE;
    if (!m_packageHidden) {
        HKEY package = nullptr;
        // The subkey is opened, not created. If that fails the method answers FALSE, although the
        // values above have already been written.
        if (RegOpenKeyExW(key, u"IC_JP", 0, KEY_ALL_ACCESS, &package) == ERROR_SUCCESS) {
            SetPrefsDword(package, u"EnvCheck", DWORD(m_packagePopup));
            RegCloseKey(package);
        } else {
            result = FALSE;
        }
    }
    RegCloseKey(key);
    return result;
}

void CWlnEnvDlg2::UpdateData(BOOL fromControls) {
    CWlnEnvDlg::UpdateData(fromControls);
    if (!m_window)
        return;
    struct Box {
        int id;
        int* value;
    } boxes[] = {{kInkOrderBox, &m_inkOrderPopup}, {kBannerBox, &m_banner}, {kPackageBox, &m_packagePopup}};
    // Boxes hidden with ShowWindow still exist and are exchanged as usual. A box absent from the
    // template is skipped, so its member keeps its value.
    for (const Box& b : boxes) {
        if (!GetDlgItem(m_window, b.id))
            continue;
        if (fromControls)
            *b.value = IsDlgButtonChecked(m_window, b.id) == BST_CHECKED;
        else
            CheckDlgButton(m_window, b.id, *b.value ? BST_CHECKED : BST_UNCHECKED);
    }
}

void CWlnEnvDlg2::OnContextMenu2(HWND window, int x, int y) {
    m_help.OnContextMenu(window, x, y, {{kNoticeFrame, 0x3005}, {kTrayFrame, 0x3010}, {kBannerBox, 0x3025}},
                         m_resourceModule);
}
