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

    CFormViewCtrl* m_pViewCtrl = nullptr;
};

// The application object of this plug-in, or null.
CFormViewApp* FormViewApp();
