// The plug-in's application object: it makes the page controller when the library is loaded.
#include "c_form_view_app.h"
#include "timersheet_view.h"

class CTimersheetApp : public CFormViewApp {
public:
    CTimersheetApp() : CFormViewApp(u"Timersheet", [] { return static_cast<CFormViewCtrl*>(new CTimersheetViewCtrl); }) {}
};

CTimersheetApp theApp;
