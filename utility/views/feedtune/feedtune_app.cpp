// The plug-in's application object: it makes the page controller when the library is loaded.
#include "c_form_view_app.h"
#include "feedtune_view.h"

class CFeedtuneApp : public CFormViewApp {
public:
    CFeedtuneApp() : CFormViewApp(u"Feedtune", [] { return static_cast<CFormViewCtrl*>(new CFeedtuneViewCtrl); }) {}
};

CFeedtuneApp theApp;
