// The plug-in's application object: it makes the page controller when the library is loaded.
#include "noticesheet_view.h"
#include "c_form_view_app.h"

class CNoticesheetApp : public CFormViewApp {
public:
    CNoticesheetApp() : CFormViewApp(u"Noticesheet", [] { return static_cast<CFormViewCtrl*>(new CNoticesheetViewCtrl); }) {}
};

CNoticesheetApp theApp;
