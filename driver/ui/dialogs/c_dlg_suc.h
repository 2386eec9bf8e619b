// The platen vacuum dialog (4600): the manual platen vacuum value on a ten-step track bar. The value goes
// into the settings at once; Cancel puts the DEVMODE back as it was when the dialog opened.
#pragma once

#include "pages/c_com_dlg.h"

inline constexpr int kPlatenDialogTemplate = 4600;

class CDlgSuc final : public CComDlg {
public:
    void OnInitDialog(HWND window, PageState* state) override;
    bool Command(WPARAM wp, LPARAM lp);
    bool Message(UINT message, WPARAM wp, LPARAM lp, INT_PTR* answer);
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp);

    // The track bar position of a stored value (9 for any value the scale lacks), and back.
    static int PositionOf(int value);
    static int ValueAt(int position);

private:
    void refresh();
};
