// The nozzle check's second dialog: a good and a bad sample beside their texts; the user chooses a
// head cleaning (501) or closes (500).
#pragma once
#include "ut_dialog.h"

class CNozzleCheckResultDialog : public CUtDialog {
public:
    BOOL OnInitDialog(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnDrawItem(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnCommand(HWND w, WPARAM id, LPARAM lParam) override;
};
