// The gap adjustment's pattern (choices 1 and 2): OK prints it.
#pragma once
#include "setting_dialogs.h"

class CGapAdjustPatternDialog : public CSettingDialog {
public:
    BOOL OnInitDialog(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnCommand(HWND w, WPARAM id, LPARAM lParam) override;
};
