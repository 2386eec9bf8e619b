// The plug-in's application object: it makes the page controller when the library is loaded.
#include "buttonsheet_view.h"
#include "c_form_view_app.h"

class CButtonsheetApp : public CFormViewApp {
public:
    CButtonsheetApp() : CFormViewApp(u"Buttonsheet", [] { return static_cast<CFormViewCtrl*>(new CButtonsheetViewCtrl); }) {}
};

CButtonsheetApp theApp;
