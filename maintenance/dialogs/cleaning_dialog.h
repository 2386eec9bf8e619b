// The progress of a head cleaning: a worker reads the printer's status until the cleaning has run,
// and the bar fills over the time the printer announced for it.
#pragma once
#include "ut_dialog.h"

class CCleaningDialog : public CUtWorkerDialog {
public:
    CCleaningDialog() : CUtWorkerDialog(u"SynchronousEvent") {}
    // IDOK (500 as the dialog's code) when the cleaning was seen to its end, else IDCANCEL.
    DWORD WorkerMain() override;
    BOOL OnInitDialog(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnDrawItem(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnTimer(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnDestroy(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnCommand(HWND w, WPARAM id, LPARAM lParam) override;
    void OnUser20(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnUser21(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnUser22(HWND w, WPARAM wParam, LPARAM lParam) override;

    // The worker ended by itself (finished, the job not seen, the status unreadable, the dialog
    // closed); otherwise it could not use the device.
    bool EndedByItself() const { return continueFlag == 0; }

    // The time between two status reads.
    DWORD pollMs = 2000;
    // The worker's end: 0 finished, -1 no device, -2 no cleaning seen or no status, -3 the dialog closed.
    volatile LONG endCode = -1;
    volatile LONG continueFlag = 0;
    volatile LONG jobNotSeen = 0;
    volatile LONG closedSeen = 0;
    int progressStarted = 0;
    // The cleaning's duration in seconds (the printer's TC value), 0 until known.
    int duration = 0;
    // The highest percent the bar has shown.
    double shownPercent = -1;

private:
    int watch(CUtDeviceChannel& channel);
    int closedMeanwhile();
    bool progressTimer_ = false;
};
