/*
 * Shows a wait dialog while a worker thread reads the printer's status until the check has ended,
 * has not started in time, cannot be followed, or the dialog is closed. OnInitDialog prepares the
 * window and signals workerEvent; WorkerMain then opens the channel, and poll reports to the
 * dialog's thread, where OnUser20 starts the countdown and OnUser21 asks for the close. The same
 * event later cuts the worker's waits short.
 */
#include "aid_auto_check_dialog.h"

namespace {

constexpr UINT_PTR kAidAnimationTimer = 4, kCountdownTimer = 5;
constexpr UINT kAidAnimationMs = 500, kCountdownMs = 1000;
constexpr int kPollsBeforeStart = 16, kPollsAfterEnd = 3, kAidFailedReads = 3;

} // namespace

void UtWaitDialogSetup(CUtDialog& d, HWND w, UINT message) {
    if (d.context->GetIconId())
        d.ShowControl(516);
    d.FindFrames();
    d.ShowControl(525, message);
    SendDlgItemMessageW(w, 525, EM_SETSEL, WPARAM(-1), 0);
    d.ShowControl(516);
    d.ShowControl(517);
    EnableWindow(GetDlgItem(w, 500), FALSE);
    ShowWindow(GetDlgItem(w, 500), SW_HIDE);
}

void UtWaitDialogDestroy(CUtDialog& d, HWND w) {
    KillTimer(w, kAidAnimationTimer);
    KillTimer(w, kCountdownTimer);
    d.window = nullptr;
}

void UtWaitDialogCommand(CUtDialog& d, HWND w, WPARAM id) {
    if (id == IDOK)
        d.EndDialogHidden(w, 500);
    else if (id == IDCANCEL || id == 500)
        d.EndDialogHidden(w, IDCANCEL);
    else if (id == 399)
        d.EndDialogHidden(w, 399);
}

BOOL CAidAutoCheckDialog::OnInitDialog(HWND w, WPARAM, LPARAM) {
    if (!StandardSetup(w))
        return FALSE;
    UtWaitDialogSetup(*this, w, 10401);
    ShowControl(IDCANCEL, 1157);
    countdown_ = false;
    startTick = -1, expectedMs = -1;
    if (!workerEvent)
        return FALSE;
    SetTimer(w, kAidAnimationTimer, kAidAnimationMs, nullptr);
    BringForward();
    SetFocus(GetDlgItem(w, IDCANCEL));
    // Signalled last, so the worker starts only when the window and the countdown fields are
    // ready.
    SetEvent(workerEvent);
    return TRUE;
}

DWORD CAidAutoCheckDialog::WorkerMain() {
    WaitForSingleObject(workerEvent, INFINITE);
    // poll sleeps on this same event, so it must be cleared first; left signalled, it would make
    // those waits return at once.
    ResetEvent(workerEvent);
    if (!context) {
        PostMessageW(window, kUtMsgProgressEnd, WPARAM(-1), 0);
        return 0;
    }
    CUtDeviceChannel channel;
    int outcome = -1;
    if (channel.Initialize(context->Path(CUtContext::kPrinter), context->Path(CUtContext::kDeviceLibrary))) {
        const DWORD type = channel.ChooseChannelType();
        if (type && channel.OpenChannel(type))
            outcome = dialogClosed ? -3 : poll(channel);
    }
    channel.CloseChannel();
    channel.Terminate();
    // Stored before the message goes out, so it is set by the time the dialog reacts. The window
    // is copied once because closing the dialog clears the member.
    result = outcome;
    if (HWND w = window)
        PostMessageW(w, kUtMsgProgressEnd, WPARAM(outcome), 0);
    return 0;
}

// A run has begun at status 7 with a known time, and has finished at the third good status after
// that which is neither 7 nor 3. Without a start, the sixteenth status other than 7 gives up: at
// the default 2000 ms that is after 15 waits, about 30 seconds.
int CAidAutoCheckDialog::poll(CUtDeviceChannel& channel) {
    int failed = 0, before = 0, after = 0;
    bool running = false;
    for (;;) {
        const int read = channel.ReadStatus();
        if (dialogClosed)
            return -3;
        const UtStatusRecord* s = read ? channel.Status() : nullptr;
        if (!s || s->status == -1) {
            SendMessageW(window, kUtMsgProgressPause, 0, 0);
            if (++failed == kAidFailedReads)
                return -2;
        } else {
            failed = 0;
            if (!tcSeconds && s->tc > 0)
                tcSeconds = s->tc;
            if (s->status == 7 && tcSeconds > 0) {
                running = true;
            } else if (!running) {
                if (s->status != 7 && ++before == kPollsBeforeStart)
                    return -2;
            } else if (s->status != 7 && s->status != 3 && ++after == kPollsAfterEnd) {
                return 0;
            }
            SendMessageW(window, kUtMsgProgressStart, WPARAM(running), LPARAM(tcSeconds));
        }
        // The closing dialog signals the event, so the wait ends with it.
        WaitForSingleObject(workerEvent, pollMs);
        if (dialogClosed)
            return -3;
    }
}

void CAidAutoCheckDialog::OnUser20(HWND w, WPARAM runningFlag, LPARAM tc) {
    // poll sends this after each good read, so repeats must be ignored or the countdown would
    // start over.
    if (runningFlag != 1 || countdown_)
        return;
    countdown_ = true;
    // Seconds become milliseconds: a tc of 90 gives 90000.
    expectedMs = int(tc) * 1000;
    startTick = GetTickCount();
    ShowControl(520);
    SetTimer(w, kCountdownTimer, kCountdownMs, nullptr);
}

void CAidAutoCheckDialog::OnUser21(HWND w, WPARAM, LPARAM) {
    KillTimer(w, kCountdownTimer);
    // The choice rests on whether the countdown began, not on the posted outcome. IDOK then
    // becomes 500 in UtWaitDialogCommand.
    PostMessageW(w, WM_COMMAND, countdown_ ? IDOK : IDCANCEL, 0);
}

void CAidAutoCheckDialog::OnTimer(HWND w, WPARAM id, LPARAM) {
    if (id == kAidAnimationTimer) {
        StepFrame();
        SetTimer(w, kAidAnimationTimer, kAidAnimationMs, nullptr);
    } else if (id == kCountdownTimer) {
        InvalidateRect(GetDlgItem(w, 520), nullptr, TRUE);
    }
}

void CAidAutoCheckDialog::OnDrawItem(HWND w, WPARAM id, LPARAM lParam) {
    const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    if (id == 517 && currentFrame)
        PaintBitmap(w, item, currentFrame);
    else if (id == 516)
        CUtDialog::OnDrawItem(w, id, lParam);
}

void CAidAutoCheckDialog::OnDestroy(HWND w, WPARAM, LPARAM) { UtWaitDialogDestroy(*this, w); }

void CAidAutoCheckDialog::OnCommand(HWND w, WPARAM id, LPARAM) { UtWaitDialogCommand(*this, w, id); }
