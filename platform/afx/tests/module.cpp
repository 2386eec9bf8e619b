// A second module with its own application object, to show that modules keep their state apart.
#include "afxtest.h"

#include <afxwin.h>

namespace {
class ModuleApp : public CWinApp {
public:
    ModuleApp() : CWinApp(u"Module application") {}
};
ModuleApp theModuleApp;
CString gGreeting;
} // namespace

extern "C" __attribute__((visibility("default"))) LPCWSTR ModuleAppName() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return AfxGetApp() ? AfxGetApp()->m_pszAppName : nullptr;
}

extern "C" __attribute__((visibility("default"))) LPCWSTR ModuleGreeting() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    gGreeting.LoadString(IDS_GREETING);
    return gGreeting;
}

extern "C" __attribute__((visibility("default"))) HINSTANCE ModuleResourceHandle() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return AfxGetResourceHandle();
}
