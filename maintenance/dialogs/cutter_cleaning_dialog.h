// Cutter cleaning: three lines of instruction, and the button that sends the cleaning.
#pragma once
#include "ut_dialog.h"

class CCutterCleaningDialog : public CUtDialog {
public:
    // IDOK sent, IDCANCEL, 399 a failed send or one of the commands 500 to 502.
    BOOL OnInitDialog(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnCommand(HWND w, WPARAM id, LPARAM lParam) override;
};
