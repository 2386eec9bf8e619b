// The plug-in's application object: it makes the page controller when the library is loaded.
#include "papersheet_view.h"
#include "c_form_view_app.h"

class CPapersheetApp : public CFormViewApp {
public:
    CPapersheetApp() : CFormViewApp(u"Papersheet", [] { return static_cast<CFormViewCtrl*>(new CPapersheetViewCtrl); }) {}
};

CPapersheetApp theApp;
