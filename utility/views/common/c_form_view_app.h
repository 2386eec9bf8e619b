// The application object of a view plug-in: it makes the page controller when the library is loaded and
// keeps the only pointer to it; every FORMVIEWDLL_ export reaches the controller through it.
#pragma once

#include "c_form_view_ctrl.h"

#include <afxwin.h>

class CFormViewApp : public CWinApp {
public:
    using MakeController = CFormViewCtrl* (*)();
    CFormViewApp(LPCWSTR name, MakeController make);
    // Deletes the controller when the host did not finalise the plug-in.
    ~CFormViewApp() override;

    // A library kept loaded after FORMVIEWDLL_Finalize starts again with a fresh controller.
    CFormViewCtrl* Controller();

    CFormViewCtrl* m_pViewCtrl = nullptr;
    MakeController m_make = nullptr;
};

// The application object of this plug-in, or null.
CFormViewApp* FormViewApp();
