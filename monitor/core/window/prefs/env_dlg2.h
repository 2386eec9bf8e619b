// The monitoring preferences with the ink-order boxes: the ink-order pop-up, the promotion banner
// and the ink-package pop-up, for drivers that bring the smart ink-order module.
#pragma once

#include "env_dlg.h"

class CWlnEnvDlg2 : public CWlnEnvDlg {
public:
    static constexpr UINT kTemplate = 101;
    static constexpr int kInkOrderBox = 31036, kBannerBox = 31037, kPackageBox = 31038;
    static constexpr UINT kStrBanner = 250, kStrPackage = 260;

    CWlnEnvDlg2();

    BOOL GetFromReg() override;
    BOOL SetToReg() override;
    BOOL Initialize() override { return CWlnEnvDlg::Initialize(); }
    void UpdateData(BOOL fromControls) override;
    INT_PTR DoModal() override;

    static INT_PTR CALLBACK DialogProc2(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    BOOL m_inkOrderHidden = FALSE, m_bannerHidden = FALSE, m_bannerEnabled = FALSE;
    int m_inkOrderPopup = 0, m_banner = 0;
    BOOL m_packageHidden = TRUE;
    int m_packagePopup = 1;

private:
    BOOL OnInitDialog2();
    void OnContextMenu2(HWND window, int x, int y);
    // "EnablePopup" of the driver's ink-order key, read directly or through the driver helper.
    DWORD DriverEnablePopup();
    CRefString InkOrderKeyPath() const;
};
