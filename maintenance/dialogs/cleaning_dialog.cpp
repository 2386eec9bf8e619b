/*
 * Follows a running cleaning by polling the printer's status on a worker thread and shows it as a
 * progress bar. OnInitDialog resets the state and signals workerEvent; WorkerMain then opens the
 * channel and stays in watch until the cleaning is over, was not seen, or the dialog closes.
 * Usable reads reach the dialog as progress starts, failed ones as pauses, and the end is posted
 * last. The worker leaves its verdict in endCode and the flags, while the handlers keep the bar's
 * own state.
 */
#include "cleaning_dialog.h"

#include "aid_auto_check_dialog.h"

namespace {

constexpr UINT_PTR kCleaningAnimationTimer = 4, kProgressTimer = 5;
constexpr UINT kCleaningAnimationMs = 500, kProgressMs = 1000;
constexpr int kFailedReads = 2, kPollsBeforeCleaning = 15, kPollsAfterCleaning = 2; // "more than"
constexpr int kStatusCleaning = 7;

} // namespace

DWORD CCleaningDialog::WorkerMain() {
    if (!context) {
        SendMessageW(window, kUtMsgProgressEnd, WPARAM(-1), 0);
        return 0;
    }
    WaitForSingleObject(workerEvent, INFINITE);
    // watch uses the same event for its delay between reads, so a signal left standing would end
    // the first wait at once.
    ResetEvent(workerEvent);
    int end = -1;
    CUtDeviceChannel channel;
    const bool ready = channel.Initialize(context->Path(CUtContext::kPrinter), context->Path(CUtContext::kDeviceLibrary));
    if (ready) {
        const DWORD type = channel.ChooseChannelType();
        if (type && channel.OpenChannel(type))
            end = dialogClosed ? closedMeanwhile() : watch(channel);
        channel.CloseChannel();
    }
    channel.Terminate();
    // Stored before the message is posted, so the code is valid by the time the dialog reacts.
    endCode = end;
    if (HWND w = window)
        PostMessageW(w, kUtMsgProgressEnd, WPARAM(end), 0);
    return 0;
}

int CCleaningDialog::closedMeanwhile() {
    closedSeen = 1;
    continueFlag = 0;
    return -3;
}

// Every return clears continueFlag, which sets these ends apart from a device that could not be
// opened. The limits are "more than": the third failed read in a row, the sixteenth read without a
// cleaning, or the third one after it ends the loop. With 2000 ms between reads, the sixteenth
// comes about 30 seconds after the first.
int CCleaningDialog::watch(CUtDeviceChannel& channel) {
    int failed = 0, notCleaning = 0, after = 0;
    bool seen = false;
    for (;;) {
        const int read = channel.ReadStatus();
        if (dialogClosed)
            return closedMeanwhile();
        const UtStatusRecord* s = read ? channel.Status() : nullptr;
        const int status = s ? s->status : -1;
        // The first positive value is kept, so later reads do not change the length of the bar.
        if (duration == 0 && s && s->tc > 0)
            duration = s->tc;
        if (!read || status == -1) {
            // A failed read starts both counts afresh, so reads from before and after a gap are
            // not added together.
            notCleaning = after = 0;
            SendMessageW(window, kUtMsgProgressPause, 0, 0);
            if (++failed > kFailedReads) {
                jobNotSeen = 1;
                continueFlag = 0;
                return -2;
            }
        } else {
            if (status == kStatusCleaning) {
                // The cleaning counts as seen only once its duration is known, since the dialog
                // needs the seconds to set up the bar.
                if (duration > 0)
                    seen = true;
            } else if (seen) {
                notCleaning = 0;
                if (++after > kPollsAfterCleaning) {
                    continueFlag = 0;
                    return 0;
                }
            } else {
                after = 0;
                if (++notCleaning > kPollsBeforeCleaning) {
                    jobNotSeen = 1;
                    continueFlag = 0;
                    return -2;
                }
            }
            SendMessageW(window, kUtMsgProgressStart, WPARAM(seen ? 1 : 0), LPARAM(duration));
            failed = 0;
        }
        // The closing dialog signals the event, so the wait ends with it.
        WaitForSingleObject(workerEvent, pollMs);
        if (dialogClosed)
            return closedMeanwhile();
    }
}

BOOL CCleaningDialog::OnInitDialog(HWND w, WPARAM, LPARAM) {
    if (!StandardSetup(w))
        return FALSE;
    UtWaitDialogSetup(*this, w, 4202);
    finished = running = 0;
    progressStarted = 0;
    expectedMs = -1, startTick = -1, percent = -1;
    continueFlag = 1;
    if (!workerEvent)
        return FALSE;
    SetTimer(w, kCleaningAnimationTimer, kCleaningAnimationMs, nullptr);
    SetEvent(workerEvent);
    BringForward();
    return TRUE;
}

// Nothing is shown until the first message with seen at 1. That one fixes the scale, 90 seconds
// giving an expectedMs of 90000, and starts the clock. Later messages only resume after a pause
// and leave startTick as it is.
void CCleaningDialog::OnUser20(HWND w, WPARAM seen, LPARAM seconds) {
    if (!progressStarted) {
        if (seen != 1)
            return;
        CUtResString text;
        LoadText(4203, text);
        SetDlgItemTextW(w, 525, text.Get() ? text.Get() : u"");
        finished = 0, elapsedMs = 0, progressStarted = 1, running = 1, percent = -1;
        expectedMs = int(seconds) * 1000;
        startTick = GetTickCount();
        ShowControl(520);
        SetTimer(w, kProgressTimer, kProgressMs, nullptr);
        progressTimer_ = true;
        return;
    }
    if (!running) {
        running = 1;
        if (seen == 1 && !progressTimer_) {
            SetTimer(w, kProgressTimer, kProgressMs, nullptr);
            progressTimer_ = true;
        }
    }
}

// Whether the bar ever started decides between IDOK and IDCANCEL, not the worker's end code; the
// flow reads endCode and the flags instead.
void CCleaningDialog::OnUser21(HWND w, WPARAM, LPARAM) {
    KillTimer(w, kProgressTimer);
    progressTimer_ = false;
    running = 0;
    if (progressStarted) {
        finished = 1;
        PaintProgressBar(w, GetDlgItem(w, 520));
        shownPercent = percent;
        // Keeps the last painting in view for half a second before the dialog ends.
        Sleep(500);
    }
    PostMessageW(w, WM_COMMAND, finished ? IDOK : IDCANCEL, 0);
}

void CCleaningDialog::OnUser22(HWND w, WPARAM, LPARAM) {
    if (!running)
        return;
    KillTimer(w, kProgressTimer);
    progressTimer_ = false;
    running = 0;
}

void CCleaningDialog::OnTimer(HWND w, WPARAM id, LPARAM) {
    if (id == kCleaningAnimationTimer) {
        StepFrame();
    } else if (id == kProgressTimer && !finished) {
        InvalidateRect(GetDlgItem(w, 520), nullptr, TRUE);
        // KillTimer does not remove a WM_TIMER that is already queued, so a tick can still arrive
        // after a pause.
        if (!running) {
            KillTimer(w, kProgressTimer);
            progressTimer_ = false;
        }
    }
}

void CCleaningDialog::OnDrawItem(HWND w, WPARAM id, LPARAM lParam) {
    const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    if (id == 520) {
        PaintProgressBar(w, item ? item->hwndItem : nullptr);
        // Painting only ever raises this value; a lower percent leaves the highest one standing.
        if (percent > shownPercent)
            shownPercent = percent;
    } else if (id == 517 && currentFrame) {
        PaintBitmap(w, item, currentFrame);
    } else if (id == 516) {
        CUtDialog::OnDrawItem(w, id, lParam);
    }
}

void CCleaningDialog::OnDestroy(HWND w, WPARAM, LPARAM) {
    UtWaitDialogDestroy(*this, w);
    progressTimer_ = false;
}

void CCleaningDialog::OnCommand(HWND w, WPARAM id, LPARAM) { UtWaitDialogCommand(*this, w, id); }
