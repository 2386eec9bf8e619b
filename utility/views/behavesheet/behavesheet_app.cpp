// The plug-in's application object: it makes the page controller when the library is loaded.
#include "behavesheet_view.h"
#include "c_form_view_app.h"

class CBehavesheetApp : public CFormViewApp {
public:
    CBehavesheetApp() : CFormViewApp(u"Behavesheet", [] { return static_cast<CFormViewCtrl*>(new CBehavesheetViewCtrl); }) {}
};

CBehavesheetApp theApp;
