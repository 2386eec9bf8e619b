// The gap adjustment's value: a number from the list, sent with the choice's template, then the
// command that keeps it.
#pragma once
#include "setting_dialogs.h"

class CGapAdjustValueDialog : public CSettingDialog {
public:
    BOOL OnInitDialog(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnCommand(HWND w, WPARAM id, LPARAM lParam) override;
};

// The list of a choice: the numbers from..to, the preselected index, the template and its parameter string.
struct UtGapValueRow {
    int from, to, preselected;
    UINT templateId, parameters;
};
const UtGapValueRow* UtGapValueRowOf(int choice);
