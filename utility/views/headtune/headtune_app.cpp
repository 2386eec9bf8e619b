// The plug-in's application object: it makes the page controller when the library is loaded.
#include "c_form_view_app.h"
#include "headtune_view.h"

class CHeadtuneApp : public CFormViewApp {
public:
    CHeadtuneApp() : CFormViewApp(u"Headtune", [] { return static_cast<CFormViewCtrl*>(new CHeadtuneViewCtrl); }) {}
};

CHeadtuneApp theApp;
