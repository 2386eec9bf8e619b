// The plug-in's application object: it makes the page controller when the library is loaded.
#include "c_form_view_app.h"
#include "option_view.h"

class COptionApp : public CFormViewApp {
public:
    COptionApp() : CFormViewApp(u"Backupsheet", [] { return static_cast<CFormViewCtrl*>(new COptionViewCtrl); }) {}
};

COptionApp theApp;
