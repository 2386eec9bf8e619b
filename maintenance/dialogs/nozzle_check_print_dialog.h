// The nozzle check's first dialog: a picture of the pattern, and the buttons that print it.
#pragma once
#include "ut_dialog.h"

class CNozzleCheckPrintDialog : public CUtDialog {
public:
    // 501 the pattern was sent, 502 the second pattern, 500 closed, 399 a failed send.
    BOOL OnInitDialog(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnDrawItem(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnCommand(HWND w, WPARAM id, LPARAM lParam) override;

private:
    void send(HWND w, int kind, INT_PTR code);
};
