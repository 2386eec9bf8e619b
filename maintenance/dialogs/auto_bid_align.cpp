/*
 * Drives the automatic alignment through its confirmation, worker and result dialogs. The worker
 * dialog's OnInitDialog signals workerEvent, which lets WorkerMain attach the shared worker to the
 * window and start UtRunAutoBidAlign. That run sends commands, waits for the printer's answers,
 * stores a result word in the worker and then notifies the dialog, whose OnUser25 passes
 * notifications back to the worker.
 */
#include "auto_bid_align.h"

#include "spooler_job.h"

#include <iterator>

namespace {

constexpr UINT kPairs[][2] = {{1845, 1844}, {1847, 1846}, {1849, 1848}};
constexpr UINT kPassed = 1850, kFinal = 1851;

// LOWORD drops the notification code; commands with other ids leave the dialog open.
void endOn(CUtDialog& d, HWND w, WPARAM id) {
    const WORD code = LOWORD(id);
    if (code == IDOK || code == IDCANCEL || code == 399)
        d.EndDialogHidden(w, code);
}

} // namespace

BOOL CAutoAlignConfirmDialog::OnInitDialog(HWND w, WPARAM, LPARAM) {
    if (!StandardSetup(w))
        return FALSE;
    ShowControl(525, 1420);
    ShowControl(526, 1421);
    ShowControl(527, 1422);
    ShowControl(IDCANCEL, 1157);
    ShowControl(IDOK, 1158);
    SetDefaultButton(GetDlgItem(w, IDOK));
    BringForward();
    return TRUE;
}

void CAutoAlignConfirmDialog::OnCommand(HWND w, WPARAM id, LPARAM) { endOn(*this, w, id); }

INT_PTR CAutoBidAlignDialog::DoModal(CUtContext* c, HWND owner, UINT templateId) {
    // The 2 equals IDCANCEL, so a caller sees the same answer as for a cancelled dialog.
    if (!worker || !c || !c->deviceLibraryPresent)
        return 2;
    return CUtWorkerDialog::DoModal(c, owner, templateId);
}

BOOL CAutoBidAlignDialog::OnInitDialog(HWND w, WPARAM, LPARAM) {
    if (!StandardSetup(w))
        return FALSE;
    if (context->GetIconId())
        ShowControl(516);
    ShowControl(525, 1423);
    // Removes the text selection, so the message does not appear highlighted.
    SendDlgItemMessageW(w, 525, EM_SETSEL, WPARAM(-1), 0);
    SetFocus(nullptr);
    // No close box: the printer's run is not stopped from here.
    ModifyStyle(WS_SYSMENU, 0);
    if (!workerEvent)
        return FALSE;
    // Comes after the controls are set up, because WorkerMain waits for this before it uses the
    // window.
    SetEvent(workerEvent);
    BringForward();
    return TRUE;
}

void CAutoBidAlignDialog::OnCommand(HWND w, WPARAM id, LPARAM) { endOn(*this, w, id); }

LRESULT CAutoBidAlignDialog::OnUser25(HWND w, WPARAM code, LPARAM) {
    return worker ? worker->HandleNotification(w, 3, int(code)) : 0;
}

DWORD CAutoBidAlignDialog::WorkerMain() {
    WaitForSingleObject(workerEvent, INFINITE);
    // The worker is given the same event, so it must not still be signalled from the start.
    ResetEvent(workerEvent);
    if (!worker)
        return 0;
    worker->Attach(context, window, workerEvent, this);
    UtRunAutoBidAlign(*worker);
    worker->Detach();
    return 0;
}

int UtRunAutoBidAlign(CMaintenanceWorker& w) {
    int result = 5;
    const bool opened = w.IsReady() && w.OpenDevice();
    if (opened) {
        // Inside the lambda a return ends only the command sequence; CloseDevice and the
        // notification below still follow.
        [&] {
            w.SendSelectedCommand(1);
            if (const int r = w.WaitForCleaning()) {
                result = r;
                return;
            }
            w.SendStartCommand();
            int ok = 0;
            if (const int r = w.WaitForResult(1, &ok)) {
                result = r;
                return;
            }
            if (!ok) {
                result = 10;
                return;
            }
            // From here the run counts as finished: only a failed send (5) or a nonzero wait code
            // changes the result, while a pair that does not pass stops the sequence and leaves 0.
            result = 0;
            for (size_t step = 0; step < std::size(kPairs); ++step) {
                bool sent = true;
                for (UINT id : kPairs[step]) {
                    if (!w.HasCommandTemplate(id)) {
                        sent = false;
                        break;
                    }
                    if (CSpoolerJob::SendCommandTemplate(w.context, id) != 0) {
                        result = 5;
                        return;
                    }
                }
                // A pair without its templates is skipped; the third ends the run instead.
                if (!sent) {
                    if (step + 1 == std::size(kPairs))
                        return;
                    continue;
                }
                int passed = 0;
                if (const int r = w.WaitForResult(3, &passed)) {
                    result = r;
                    return;
                }
                if (!passed)
                    return;
                CSpoolerJob::SendCommandTemplate(w.context, kPassed);
            }
        }();
        w.CloseDevice();
    }
    // Stored before the notification, so the result is in place when the dialog ends.
    w.SetRequest(result);
    // Only 3, 12 and kStop end as a cancel. Failures such as 5 and 10 end with kEndOk, so the
    // stored result has to be read to tell them from success.
    w.NotifyDialog(result == 3 || result == 12 || result == CMaintenanceWorker::kStop ? CMaintenanceWorker::kEndCancel
                                                                                      : CMaintenanceWorker::kEndOk);
    // Sent after the device is closed, and also after a failed or stopped run, provided the device
    // had been opened.
    if (opened)
        CSpoolerJob::SendCommandTemplate(w.context, kFinal);
    return result;
}

// messageText and offersManual must be set before the dialog opens, since they choose the text and
// the buttons here.
BOOL CAutoAlignResultDialog::OnInitDialog(HWND w, WPARAM, LPARAM) {
    if (!worker || !StandardSetup(w))
        return FALSE;
    ShowControl(525, messageText);
    if (offersManual) {
        ShowControl(521, 1165);
        ShowControl(IDCANCEL, 1157);
        SetDefaultButton(GetDlgItem(w, 521));
    } else {
        ShowControl(IDOK, 1155);
        SetDefaultButton(GetDlgItem(w, IDOK));
    }
    BringForward();
    return TRUE;
}

void CAutoAlignResultDialog::OnCommand(HWND w, WPARAM id, LPARAM) {
    if (LOWORD(id) == 521)
        EndDialogHidden(w, 521);
    else
        endOn(*this, w, id);
}
