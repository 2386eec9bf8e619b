/*
 * After the default handling of a move, takes the system menu style off the mini frame that holds
 * a floating bar.
 */
#include "prev_toolbar.h"

IMPLEMENT_DYNAMIC(CPrevToolBar, CToolBar)

BEGIN_MESSAGE_MAP(CPrevToolBar, CToolBar)
ON_MESSAGE(WM_MOVE, OnMove)
END_MESSAGE_MAP()

LRESULT CPrevToolBar::OnMove(WPARAM, LPARAM) {
    const LRESULT result = Default();
    if (IsFloating()) {
        // The bar's parent is the dock bar, and that one's parent is the mini frame.
        HWND mini = ::GetParent(::GetParent(m_hWnd));
        const LONG style = ::GetWindowLongW(mini, GWL_STYLE);
        if (style & WS_SYSMENU)
            ::SetWindowLongW(mini, GWL_STYLE, style & ~WS_SYSMENU);
    }
    return result;
}
