/*
 * Drives a cleaning-and-check run on a worker thread while its dialog animates and offers a stop.
 * OnInitDialog prepares the controls and then signals workerEvent, which lets WorkerMain attach
 * the maintenance worker to the window and call UtRunAutoCleaning. That picks a sequence, runs it
 * through Run and reports the end to the dialog. The two threads share the worker's request word:
 * the dialog writes kStop into it, Run polls it between steps, and the final result overwrites it
 * for the flow to read after DoModal.
 */
#include "auto_nozzle_check_dialog.h"

#include "spooler_job.h"

namespace {

constexpr UINT_PTR kAnimationTimer = 4;
constexpr UINT kAnimationMs = 500;
constexpr DWORD kAfterCleaningMs = 100;

// One run of the sequences; each step answers 0 to go on or the run's result.
class Run {
public:
    explicit Run(CMaintenanceWorker& w) : w_(w) {}

    // The checks with the templates of sequence A (first 1853, 1854) or B (1855, 1856).
    int checks(UINT first, UINT second) {
        // A result of 10 comes from here, when the start check after the cleaning fails; that
        // failure is not retried.
        if (int r = pass(0))
            return r;
        bool endSent = false;
        // Each round starts again at first, so a failure of the second template repeats both
        // checks. If every round fails, retries goes 0, 1, 2, 3 and the fourth failure returns 11.
        for (int retries = 0;;) {
            for (UINT id = first;;) {
                if (stopped())
                    return CMaintenanceWorker::kStop;
                // The end command goes out once per sequence, ahead of the first check, and is not
                // repeated by later rounds.
                if (!endSent) {
                    w_.SendEndCommand();
                    endSent = true;
                }
                if (!w_.HasCommandTemplate(id))
                    return 0;
                CSpoolerJob::SendCommandTemplate(w_.context, id);
                int passed = 0;
                if (int r = w_.WaitForResult(2, &passed))
                    return r;
                if (stopped())
                    return CMaintenanceWorker::kStop;
                if (!passed)
                    break;
                // The sequence is complete when the second check has passed, or when the first has
                // and there is no template for a second.
                if (id == second || !w_.HasCommandTemplate(second))
                    return 0;
                id = second;
            }
            if (int r = retry(retries))
                return r;
        }
    }

    // Sequence C: the cleaning kinds and their three checks, with a strong pass after many checks.
    int kinds() {
        if (int r = pass(10))
            return r;
        bool endSent = false;
        for (int retries = 0, count = 0;;) {
            for (int e = 10;;) {
                if (stopped())
                    return CMaintenanceWorker::kStop;
                if (!endSent) {
                    w_.SendEndCommand();
                    endSent = true;
                }
                // Kind e belongs to template 1903 + e, so kinds 10, 11 and 12 need 1913, 1914 and
                // 1915. The 1904 + e further down is therefore the template of the next kind.
                if (!w_.HasCommandTemplate(UINT(1903 + e)))
                    return 0;
                w_.SendKindCommand(e);
                ++count;
                int passed = 0;
                if (int r = w_.WaitForResult(2, &passed))
                    return r;
                if (!passed)
                    break;
                if (e == 12 || !w_.HasCommandTemplate(UINT(1904 + e)))
                    return 0;
                ++e;
            }
            if (int r = retry(retries))
                return r;
            // count runs on over the rounds. Rounds that fail at their third check add 3 each, so
            // the second one reaches 6 and brings the strong pass. Rounds that fail at their first
            // check reach only 4 before retry ends the run with 11.
            if (count > 5) {
                // The strong pass, then a pass like the first from its wait on.
                checksStarted = 0;
                count = 0;
                w_.SendSelectedCommand(12);
                Sleep(kAfterCleaningMs);
                if (int r = w_.WaitForIdle())
                    return r;
                w_.SendSelectedCommand(11);
                if (int r = afterCleaning())
                    return r;
            } else {
                if (int r = w_.WaitForCleaning())
                    return r;
                if (stopped())
                    return CMaintenanceWorker::kStop;
            }
        }
    }

    // Handed to SendOnOffCommand after the run. It is 1 once a pass has come to its start command,
    // and goes back to 0 for the strong pass, so a stop during that cleaning reports 0.
    int checksStarted = 0;

private:
    bool stopped() { return w_.GetRequest() == CMaintenanceWorker::kStop; }

    // A pass: the cleaning of the kind, the stop button offered, the wait, the start check.
    int pass(int kind) {
        w_.SendSelectedCommand(kind);
        return afterCleaning();
    }
    // The shared tail of a pass, for callers that have already sent the cleaning command. It gives
    // 0 for a passed start check and 10 for a failed one; a stop or a nonzero wait result is
    // handed on unchanged.
    int afterCleaning() {
        Sleep(kAfterCleaningMs);
        if (w_.dialogWindow)
            PostMessageW(w_.dialogWindow, kUtMsgEnableOk, 0, 0);
        if (int r = w_.WaitForCleaning())
            return r;
        if (stopped())
            return CMaintenanceWorker::kStop;
        checksStarted = 1;
        w_.SendStartCommand();
        int passed = 0;
        if (int r = w_.WaitForResult(1, &passed))
            return r;
        return passed ? 0 : 10;
    }
    // After a failed check: at most three retries, each after the reset's cleaning.
    int retry(int& retries) {
        if (retries >= 3)
            return 11;
        // The reset is sent only after CheckReady has answered 0, and the retry counts only after
        // WaitForStart has too; any other answer becomes the run's result.
        if (int r = w_.CheckReady())
            return r;
        w_.SendResetCommand();
        if (int r = w_.WaitForStart())
            return r;
        ++retries;
        return 0;
    }

    CMaintenanceWorker& w_;
};

} // namespace

int UtRunAutoCleaning(CMaintenanceWorker& w) {
    // Clears the word first, because Run would take a kStop still standing in it for a new stop.
    w.SetRequest(0);
    // At most one of b, c and a becomes true, preferred in that order. The result stays 5 if none
    // does or the device cannot be opened.
    const bool b = w.CanSelectKind(), c = !b && w.CanSendKinds();
    const bool a = !b && !c && (w.HasCommandTemplate(1853) || w.HasCommandTemplate(1854)) && w.HasCommandTemplate(1841);
    int result = 5;
    Run run(w);
    const bool opened = (a || b || c) && w.context && w.dialogWindow && w.OpenDevice();
    if (opened) {
        result = c ? run.kinds() : b ? run.checks(1855, 1856) : run.checks(1853, 1854);
        w.CloseDevice();
    }
    // The result is stored before the dialog is notified, so it is already in place when the
    // dialog reacts.
    w.SetRequest(result);
    w.NotifyDialog(result == 3 || result == 12 || result == CMaintenanceWorker::kStop ? CMaintenanceWorker::kEndCancel
                                                                                      : CMaintenanceWorker::kEndOk);
    if (opened)
        w.SendOnOffCommand(run.checksStarted);
    return result;
}

INT_PTR CAutoNozzleCheckDialog::DoModal(CUtContext* c, HWND owner, UINT templateId) {
    if (!worker || !c || !c->deviceLibraryPresent)
        return 2;
    return CUtWorkerDialog::DoModal(c, owner, templateId);
}

BOOL CAutoNozzleCheckDialog::OnInitDialog(HWND w, WPARAM, LPARAM) {
    if (!StandardSetup(w))
        return FALSE;
    // Greys the close command so that the window cannot be closed from its title bar while the
    // worker runs.
    if (HMENU menu = GetSystemMenu(w, FALSE))
        EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
    FindFrames();
    ShowControl(525, 1411);
    // A start of -1 removes the selection from the text field.
    SendDlgItemMessageW(w, 525, EM_SETSEL, WPARAM(-1), 0);
    SetFocus(nullptr);
    ShowControl(IDOK, 1157);
    ShowControl(516);
    ShowControl(517);
    ModifyStyleEx(WS_EX_LAYERED, 0);
    CMaintenanceWorker::EnableOk(w, FALSE);
    SetTimer(w, kAnimationTimer, kAnimationMs, nullptr);
    if (!workerEvent)
        return FALSE;
    // Releases WorkerMain, so whatever the worker relies on has to be set up before this call.
    SetEvent(workerEvent);
    BringForward();
    return TRUE;
}

void CAutoNozzleCheckDialog::OnCommand(HWND w, WPARAM id, LPARAM) {
    switch (LOWORD(id)) {
    case IDOK: {
        // The stop: the worker ends after its current step.
        CMaintenanceWorker::EnableOk(w, FALSE);
        CUtResString text;
        if (!LoadText(1412, text))
            LoadText(4202, text);
        SetDlgItemTextW(w, 525, text.Get() ? text.Get() : u"");
        // Only the request is set here. The dialog stays open until the worker meets the request
        // at a later poll and reports its end.
        if (worker)
            worker->SetRequest(CMaintenanceWorker::kStop);
        break;
    }
    case IDCANCEL:
        EndDialogHidden(w, IDCANCEL);
        break;
    case 399:
        EndDialogHidden(w, 399);
        break;
    default:
        break;
    }
}

void CAutoNozzleCheckDialog::OnTimer(HWND w, WPARAM id, LPARAM) {
    if (id == kAnimationTimer) {
        StepFrame();
        InvalidateRect(GetDlgItem(w, 517), nullptr, TRUE);
    }
}

void CAutoNozzleCheckDialog::OnDrawItem(HWND w, WPARAM id, LPARAM lParam) {
    // As long as there is no current frame, 517 is left unpainted.
    if (id == 517 && currentFrame)
        PaintBitmap(w, reinterpret_cast<const DRAWITEMSTRUCT*>(lParam), currentFrame);
    else if (id == 516)
        CUtDialog::OnDrawItem(w, id, lParam);
}

void CAutoNozzleCheckDialog::OnDestroy(HWND w, WPARAM, LPARAM) { KillTimer(w, kAnimationTimer); }

LRESULT CAutoNozzleCheckDialog::OnUser25(HWND w, WPARAM code, LPARAM) {
    return worker ? worker->HandleNotification(w, 11, int(code)) : 0;
}

// Undoes the disabling done in OnInitDialog and gives OK the focus that was taken away there.
void CAutoNozzleCheckDialog::OnUser26(HWND w, WPARAM, LPARAM) {
    CMaintenanceWorker::EnableOk(w, TRUE);
    HWND ok = GetDlgItem(w, IDOK);
    SetDefaultButton(ok);
    SetFocus(ok);
}

// The thread's body. Attach has to come before the run, since UtRunAutoCleaning opens the device
// only with a context and a dialog window. The worker belongs to the flow, which reads the request
// word after the dialog has ended.
DWORD CAutoNozzleCheckDialog::WorkerMain() {
    WaitForSingleObject(workerEvent, INFINITE);
    ResetEvent(workerEvent);
    if (!worker) {
        PostMessageW(window, WM_CLOSE, 0, 0);
        return 0;
    }
    worker->Attach(context, window, workerEvent, this);
    UtRunAutoCleaning(*worker);
    worker->Detach();
    return 0;
}
