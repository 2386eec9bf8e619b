// The small control objects of the utility dialogs, each a control group bound to its dialog.
#pragma once

#include "pages/c_com_prop_sheet.h"

#include <windows.h>

#include <cstdint>

// A push button: enabled when its control exists.
class CPushButtonCtrl : public CCtrlGroup {
public:
    CPushButtonCtrl(HWND dialog, PageState* state, uint16_t id) : id(id) {
        Bind(dialog, state);
        Enable();
    }
    void Enable() {
        HWND button = id != 0 && dialog != nullptr ? GetDlgItem(dialog, id) : nullptr;
        if (button != nullptr)
            EnableWindow(button, TRUE);
        enabled = button != nullptr ? 1 : 0;
    }
    uint16_t id;
    int32_t enabled = 0;
};
