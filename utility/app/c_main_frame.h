// The utility's main window: the tree menu at the left, the page area at the right and the status pane
// at the bottom in fixed panes, its title, and the host messages through which the pages and panes ask
// for manager operations, results, the Apply button, help and the communicating window.
#pragma once

#include "c_comm_state_dlg.h"
#include "c_lang_res_mgr.h"
#include "c_util_expand_menu_view.h"
#include "c_util_status_view.h"
#include "frame_pieces.h"

#include <afxext.h>
#include <afxwin.h>

#include <memory>

inline constexpr int kFrameWidth = 912, kFrameHeight = 684;

class CMainFrame : public CFrameWnd {
    DECLARE_DYNCREATE(CMainFrame)
public:
    CMainFrame() = default;
    ~CMainFrame() override;
    BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
    BOOL OnCreateClient(LPCREATESTRUCTW cs, void* context) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    void RecalcLayout(BOOL notify = TRUE) override;

    // Called by the tree menu once it has its list and its size.
    void AttachMenuItems(void* items);
    void LayoutPanes();
    // The window property a second instance looks for: "VK-R2210_UTILITY_<model>".
    static CString PropertyName();
    // "%d.%d.%d.%d" of the program's fixed file version, else its FileVersion string, else empty.
    static CString FileVersionText();

    CUtilSplitterWnd m_outer, m_inner;
    std::unique_ptr<CCommStateDlg> m_commDialog;
    int m_menuWidth = 0, m_menuHeight = 0;
    CLangResMgr m_lang;

    CUtilStatusView* StatusPane() const;
    CUtilDummyView* PageArea() const;
    CUtilExpandMenuView* MenuPane() const;

    DECLARE_MESSAGE_MAP()
    int OnCreate(LPCREATESTRUCTW cs);
    void OnClose();
    void OnSize(UINT type, int cx, int cy);
    LRESULT OnSizing(WPARAM edge, LPARAM rect);
    void OnSysCommand(UINT id, LPARAM lParam);
    LRESULT OnCommDialogShow(WPARAM, LPARAM);
    LRESULT OnCommDialogClose(WPARAM, LPARAM);
    LRESULT OnStatusPost(WPARAM, LPARAM);
    LRESULT OnStatusSend(UINT msg, WPARAM, LPARAM);
    LRESULT OnApplyEnable(WPARAM, LPARAM);
    LRESULT OnApplyShow(WPARAM, LPARAM);
    LRESULT OnRunApply(WPARAM, LPARAM);
    LRESULT OnRunBackup(WPARAM, LPARAM);
    LRESULT OnRunRestore(WPARAM, LPARAM);
    LRESULT OnBackupFlow(WPARAM, LPARAM);
    LRESULT OnRestoreFlow(WPARAM, LPARAM);
    LRESULT OnRunOperation5(WPARAM, LPARAM);
    LRESULT OnSetViewContext(WPARAM, LPARAM);
    LRESULT OnApplyViewContext(WPARAM, LPARAM);
    void OnHelp();
    bool CreateFormPane(CUtilSplitterWnd& splitter, int row, int col, CFormView* view, void* context);
    bool m_clientMade = false;
};
