// The common controls. Each keeps its state beside its window, answers the messages of its class and
// tells its parent what the user did through WM_NOTIFY (or WM_HSCROLL/WM_VSCROLL for the bars).
#include "commctrl_internal.h"
#include "internal.h"

#include "vkr/win/error.h"

namespace vkr::user {
namespace {

void addClass(LPCWSTR name, WNDPROC proc, UINT style = 0) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    wc.style = CS_GLOBALCLASS | style;
    registerClass(&wc, true);
}

} // namespace

void registerCommonControlClasses() {
    addClass(UPDOWN_CLASSW, commctrl::upDownProc);
    addClass(TRACKBAR_CLASSW, commctrl::trackProc);
    addClass(PROGRESS_CLASSW, commctrl::progressProc);
    addClass(WC_LISTVIEWW, commctrl::listViewProc, CS_DBLCLKS);
    addClass(WC_TREEVIEWW, commctrl::treeProc, CS_DBLCLKS);
    addClass(WC_TABCONTROLW, commctrl::tabProc);
    addClass(TOOLBARCLASSNAMEW, commctrl::toolbarProc);
    addClass(STATUSCLASSNAMEW, commctrl::statusProc);
    addClass(TOOLTIPS_CLASSW, commctrl::tipProc);
    addClass(WC_IPADDRESSW, commctrl::ipProc);
    addClass(ANIMATE_CLASSW, commctrl::animateProc);
}

} // namespace vkr::user

using namespace vkr::user;

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* icc) {
    if (!icc || icc->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    registerSystemClasses();
    return TRUE;
}

void InitCommonControls(void) {
    registerSystemClasses();
}
