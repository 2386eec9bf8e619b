// The preview frame's tool bars. The frame runs in a modal loop and sets every button's state itself,
// so the bars take no idle-time updates.
#pragma once

#include <afxext.h>

class CPrevToolBar : public CToolBar {
    DECLARE_DYNAMIC(CPrevToolBar)
public:
    void OnUpdateCmdUI(CFrameWnd*, BOOL) override {}

protected:
    DECLARE_MESSAGE_MAP()
    // A floating bar keeps no close box: it could not be brought back from the modal loop.
    LRESULT OnMove(WPARAM, LPARAM);
};
