// The FORMVIEWDLL_ exports every view plug-in shares: thin calls on the controller of the plug-in's
// application object.
#include "c_common_form_view.h"
#include "c_form_view_app.h"
#include "c_form_view_ctrl.h"
#include "formview_exports.h"

#include <afxwin.h>

CFormViewApp::CFormViewApp(LPCWSTR name, MakeController make) : CWinApp(name), m_make(make) {
    m_pViewCtrl = make ? make() : nullptr;
}

// Makes the controller again when FORMVIEWDLL_Finalize has deleted it, so the plug-in can be
// initialised a second time.
CFormViewCtrl* CFormViewApp::Controller() {
    if (!m_pViewCtrl && m_make)
        m_pViewCtrl = m_make();
    return m_pViewCtrl;
}

CFormViewApp::~CFormViewApp() {
    // After FORMVIEWDLL_Finalize the pointer is null and the delete does nothing.
    delete m_pViewCtrl;
    m_pViewCtrl = nullptr;
}

CFormViewApp* FormViewApp() {
    // Null when there is no application object or it is of another class; the exports turn that
    // into their failure results.
    return dynamic_cast<CFormViewApp*>(AfxGetApp());
}

namespace {

// Unlike CFormViewApp::Controller this never makes a controller, so a call after finalisation does
// not bring one back.
CFormViewCtrl* Controller() {
    CFormViewApp* app = FormViewApp();
    return app ? app->m_pViewCtrl : nullptr;
}

} // namespace

extern "C" {

VKR_API int32_t FORMVIEWDLL_Initialize(HWND host, HWND parent, HostSharedBlock* block) {
    // Switches MFC to this library's module state until the function returns. It has to come
    // before FormViewApp, which asks MFC for the current application.
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CFormViewApp* app = FormViewApp();
    CFormViewCtrl* ctrl = app ? app->Controller() : nullptr;
    return ctrl ? ctrl->Initialize(host, parent, block) : -1;
}

VKR_API int32_t FORMVIEWDLL_InitializeEngine() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return 0;
}

VKR_API int32_t FORMVIEWDLL_Finalize() {
    CFormViewApp* app = FormViewApp();
    if (!app || !app->m_pViewCtrl)
        return -2;
    // The views go while their controller still exists, and the result is saved because the
    // controller is deleted next. A second call finds no controller and returns -2.
    int32_t r = app->m_pViewCtrl->DestroyViews();
    delete app->m_pViewCtrl;
    app->m_pViewCtrl = nullptr;
    return r;
}

VKR_API CWnd* FORMVIEWDLL_GetActiveView() {
    CFormViewCtrl* ctrl = Controller();
    return ctrl ? ctrl->GetActiveView() : nullptr;
}

VKR_API int32_t FORMVIEWDLL_ChangeMenuState(int32_t state) {
    CFormViewCtrl* ctrl = Controller();
    return ctrl ? ctrl->ChangeMenuState(state) : -1;
}

VKR_API int32_t FORMVIEWDLL_GetPluginInfo(PluginInfo* info) {
    CFormViewCtrl* ctrl = Controller();
    // A null info is accepted and still gives 0. Without a controller the caller gets a data size
    // of 0, which CPluginDataMgr::AddEntry refuses with -5.
    if (info)
        *info = ctrl ? ctrl->Info() : PluginInfo{0x00010007, 0x00010000, 0};
    return 0;
}

VKR_API int32_t FORMVIEWDLL_ReadCalibrixs() {
    return 1;
}

VKR_API int32_t FORMVIEWDLL_SetDefaltDataToPluginDataMgr(uint32_t pluginId) {
    CFormViewCtrl* ctrl = Controller();
    // Without a controller this call and the three below it that need one return 1, where
    // ChangeMenuState returns -1.
    return ctrl ? ctrl->SetDefaltDataToPluginDataMgr(pluginId) : 1;
}

VKR_API int32_t FORMVIEWDLL_GetDependPluginData(PluginInfo* infos, int32_t* count) {
    CFormViewCtrl* ctrl = Controller();
    return ctrl ? ctrl->GetDependPluginData(infos, count) : 1;
}

VKR_API int32_t FORMVIEWDLL_UpdatePrinter() {
    CFormViewCtrl* ctrl = Controller();
    return ctrl ? ctrl->UpdatePrinter() : 1;
}

VKR_API int32_t FORMVIEWDLL_InitializeUpdatePrinter() {
    CFormViewCtrl* ctrl = Controller();
    return ctrl ? ctrl->InitializeUpdatePrinter() : 1;
}

} // extern "C"
