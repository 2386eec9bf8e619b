// The plug-in's application object: it makes the page controller when the library is loaded.
#include "c_form_view_app.h"
#include "sensortune_view.h"

class CSensortuneApp : public CFormViewApp {
public:
    CSensortuneApp() : CFormViewApp(u"Sensortune", [] { return static_cast<CFormViewCtrl*>(new CSensortuneViewCtrl); }) {}
};

CSensortuneApp theApp;
