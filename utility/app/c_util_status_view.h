// The bottom pane of the main window: which printer the utility works on, the Apply Settings and Help
// buttons, and the printer status that VKComm reports, with the port reopened when the printer is back.
#pragma once

#include "c_calibrix_view.h"
#include "c_image_btn.h"
#include "c_lang_res_mgr.h"
#include "c_util_expand_menu_view.h"
#include "host_services.h"
#include "view_controls.h"

#include <afxext.h>
#include <afxwin.h>

#include <cstdint>

struct VKCommBinding;

// The codes that stay until their condition is over (100).
bool IsStickyStatus(int32_t code);

class CUtilStatusView : public CFormView {
    DECLARE_DYNCREATE(CUtilStatusView)
public:
    enum { IDD = 135 };
    CUtilStatusView() : CFormView(IDD) {}
    void OnInitialUpdate() override;

    // VKComm's status callback, on any thread: posts the code to the pane while its window exists.
    static int32_t StatusProc(int32_t status, void* pane);
    static constexpr UINT UWM_STATUS_NOTIFY = 1228;

    // The Apply Settings button, when the pane has one.
    CWnd* ApplyButton() { return m_apply.m_hWnd ? &m_apply : nullptr; }
    void RegisterBuiltInPluginData();
    void RefreshPrinterTexts();
    int32_t OnStatusCode(int32_t code);
    // 0 done; 1 without a menu list.
    int32_t ReopenPort();
    void OnApplySettings();
    void OnHelp();

    CString m_modelLine, m_portLine, m_serialLine, m_firmwareLine;
    CLangResMgr m_lang;
    CCalibrixViewCtrl m_ctrl;
    int32_t m_status = -1, m_lastOrdinary = -1, m_held = 100, m_tracking = 1, m_reopen = 1;
    const VKCommBinding* m_vkcomm = nullptr;
    const MenuItemList* m_menuItems = nullptr;
    CStaticPictureItem m_picture;
    CStaticItem m_model, m_port, m_serial, m_firmware;
    CImageTextBtn m_apply;
    CImageBtn m_help;

protected:
    DECLARE_MESSAGE_MAP()
    void OnDestroy();
    BOOL OnEraseBkgnd(CDC* dc);
    LRESULT OnStatusRefresh(WPARAM, LPARAM);
    LRESULT OnStatusGet(WPARAM, LPARAM);
    LRESULT OnStatusUpdate(WPARAM, LPARAM);
    LRESULT OnStatusReset(WPARAM, LPARAM);
    LRESULT OnStatusNotify(WPARAM, LPARAM);
    LRESULT OnCtlColorStatic(WPARAM, LPARAM);
    bool m_initialised = false;
};
