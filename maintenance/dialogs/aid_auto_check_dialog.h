// The wait while the printer runs its automatic nozzle check: a worker polls the printer's status and
// the dialog counts down the time the printer announced.
#pragma once
#include "ut_dialog.h"

// What the wait dialogs of the printer's own runs share (this one and the head cleaning's progress):
// the set-up with the message in 525 and the animation, the timers 4 and 5 stopped and the window
// member cleared at the end, and
// the commands (IDOK gives 500, IDCANCEL and 500 give IDCANCEL, 399 stays).
void UtWaitDialogSetup(CUtDialog& d, HWND w, UINT message);
void UtWaitDialogDestroy(CUtDialog& d, HWND w);
void UtWaitDialogCommand(CUtDialog& d, HWND w, WPARAM id);

class CAidAutoCheckDialog : public CUtWorkerDialog {
public:
    CAidAutoCheckDialog() : CUtWorkerDialog(u"AIDAutoNozzleEvent") {}
    // 500 when the check ran, IDCANCEL when it did not start; 2 without a usable device, 399 without
    // the worker.
    DWORD WorkerMain() override;
    BOOL OnInitDialog(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnDrawItem(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnTimer(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnDestroy(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnCommand(HWND w, WPARAM id, LPARAM lParam) override;
    void OnUser20(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnUser21(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnUser22(HWND, WPARAM, LPARAM) override {}

    // The time between two status polls.
    DWORD pollMs = 2000;
    // The worker's result: 0 finished, -1 no channel, -2 no check or no status, -3 the dialog closed.
    volatile LONG result = 1;
    int tcSeconds = 0;

private:
    int poll(CUtDeviceChannel& channel);
    bool countdown_ = false;
};
