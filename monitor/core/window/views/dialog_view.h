// The status window's face: its seven views, which of them each dialog type shows and enables, their
// stacking and the window's size, caption and way of coming up, and the three button ids on show.
#pragma once

#include "ink_info_dlg.h"
#include "ink_views.h"
#include "views.h"

class CDialogView : public CBaseObject {
public:
    static constexpr int kViewCount = 7;

    CDialogView();
    ~CDialogView() override;
    CDialogView(const CDialogView&) = delete;
    CDialogView& operator=(const CDialogView&) = delete;

    BOOL Initialize(HWND window, void* viewData, const ViewTexts* texts);
    int SetViewStatus(CPrinterStatus* status, CProgressInfo* progressInfo);
    int ChangeDialogType(int type);
    void ChangeDialogType();
    BOOL ShowByType(int type);
    CRefString GetCaption() const;
    void EnableButtons(BOOL enable);
    void DisableStopButton();
    void DisablePauseButton();
    // The status window's command 387: the support view's state flips and the type is applied again.
    void ToggleInkTankViewState();

    CInkInfoDlg m_inkInfoDlg;
    CStatusView m_statusView;
    CProgressView m_progressView;
    CInkTankView m_inkTankView;
    CTipView m_tipView;
    CSupportView m_supportView;
    CMessageView m_messageView;
    CMaintenanceTankView m_maintenanceTankView;
    CViewBase* m_pViewPartsList[kViewCount];
    HWND m_window = nullptr;
    void* m_viewData = nullptr;
    BOOL m_ready = FALSE;
    int m_dialogType = 0;
    int m_dialogWidth = 0, m_dialogHeight = 0;
    int m_mainButtonId = 1600;
    int m_subButtonId = 0, m_subButton2Id = 0;

private:
    void SetSystemMenu(BOOL close, BOOL minimize);
};
