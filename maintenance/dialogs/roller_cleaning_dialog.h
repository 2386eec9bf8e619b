// Roller cleaning: the instruction, and the button that sends the cleaning.
#pragma once
#include "ut_dialog.h"

class CRollerCleaningDialog : public CUtDialog {
public:
    // IDOK sent, IDCANCEL, 399 a failed send.
    BOOL OnInitDialog(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnCommand(HWND w, WPARAM id, LPARAM lParam) override;
};
