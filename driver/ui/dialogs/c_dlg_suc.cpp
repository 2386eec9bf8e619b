/*
 * Links a track bar to the platen vacuum value in the settings. A scroll message is turned into a
 * value by ValueAt() and stored, and refresh() reads it back, places the thumb through
 * PositionOf() and sends WM_USER to the options page.
 */
#include "dialogs/c_dlg_suc.h"

#include "c_data.h"

#include <commctrl.h>

#include <iterator>

namespace {

constexpr int kTrackBar = 4602, kSucOk = 4606, kSucCancel = 4607, kSucHelp = 4609;
// The steps are uneven, 10 up to 60 and 5 from there on, so positions are looked up rather than
// calculated.
constexpr int kValues[] = {30, 40, 50, 60, 65, 70, 75, 80, 85, 90};

} // namespace

INT_PTR CALLBACK CDlgSuc::DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    return ComDialogProc<CDlgSuc, kPlatenDialogTemplate>(window, message, wp, lp);
}

// 65 gives position 4. Both 90 and a value off the scale, such as 62, fall through to 9; the
// stored value stays as it is until the user moves the thumb.
int CDlgSuc::PositionOf(int value) {
    for (int i = 0; i < 9; ++i)
        if (kValues[i] == value)
            return i;
    return 9;
}

int CDlgSuc::ValueAt(int position) {
    return position >= 0 && position < 9 ? kValues[position] : 90;
}

void CDlgSuc::OnInitDialog(HWND dialog, PageState* state) {
    CComDlg::OnInitDialog(dialog, state);
    HWND bar = GetDlgItem(dialog, kTrackBar);
    SendMessageW(bar, TBM_SETRANGE, TRUE, MAKELPARAM(0, int(std::size(kValues)) - 1));
    SendMessageW(bar, TBM_SETPAGESIZE, 0, 1);
    SendMessageW(bar, TBM_SETPOS, TRUE, 9);
    refresh();
}

void CDlgSuc::refresh() {
    CData* settings = pageState ? pageState->settings : nullptr;
    if (!settings)
        return;
    SendDlgItemMessageW(window, kTrackBar, TBM_SETPOS, TRUE, PositionOf(int(settings->GetPlatenVacuum2())));
    if (pageState->optionsPage)
        SendMessageW(pageState->optionsPage, WM_USER, 0, 0);
}

bool CDlgSuc::Command(WPARAM wp, LPARAM) {
    switch (LOWORD(wp)) {
    case kSucOk:
        OnOK();
        return true;
    case kSucCancel:
    case IDCANCEL:
        OnCancel();
        return true;
    case kSucHelp:
        OnHelp(0);
        return true;
    }
    return false;
}

bool CDlgSuc::Message(UINT message, WPARAM, LPARAM lp, INT_PTR* answer) {
    switch (message) {
    case WM_HSCROLL:
        // Other scroll messages are answered without touching the settings.
        if (GetDlgCtrlID(reinterpret_cast<HWND>(lp)) == kTrackBar && pageState && pageState->settings) {
            const int position = int(SendDlgItemMessageW(window, kTrackBar, TBM_GETPOS, 0, 0));
            pageState->settings->SetPlatenVacuum2(DWORD(ValueAt(position)));
            pageState->settings->MarkSettingsChanged();
            refresh();
        }
        *answer = TRUE;
        return true;
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
        *answer = TRUE;
        return true;
    }
    return false;
}
