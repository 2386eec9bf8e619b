/*
 * Shows the pattern picture and sends the maintenance command behind the chosen button, closing
 * with a code that tells the flow which pattern went out.
 */
#include "nozzle_check_print_dialog.h"

#include "resource_ids.h"
#include "spooler_job.h"

namespace {
constexpr UINT kPatternPicture = 6500;
constexpr int kMaintenanceNozzleCheck = 1, kMaintenanceSecondPattern = 30;
} // namespace

BOOL CNozzleCheckPrintDialog::OnInitDialog(HWND w, WPARAM, LPARAM) {
    if (!StandardSetup(w))
        return FALSE;
    ShowControl(525, 4210);
    ShowControl(500, 1155);
    ShowControl(501, 1154);
    // The second pattern only where the printer's module offers it.
    const bool second = UtHasString(context->resourceModule, 4214);
    if (second)
        ShowControl(502, 1164);
    ShowControl(516);
    ShowControl(517);
    // Where the second pattern is offered, its button becomes the default, so Enter prints that
    // one; otherwise it is 501.
    SetDefaultButton(GetDlgItem(w, second ? 502 : 501));
    BringForward();
    return TRUE;
}

void CNozzleCheckPrintDialog::OnDrawItem(HWND w, WPARAM id, LPARAM lParam) {
    if (id == 517)
        PaintBitmap(w, reinterpret_cast<const DRAWITEMSTRUCT*>(lParam), kPatternPicture);
    else
        CUtDialog::OnDrawItem(w, id, lParam);
}

// The dialog closes whether or not the send works. A nonzero answer from the spooler shows the
// message first and then replaces the caller's code with 399, so the flow does not go on to the
// result dialog.
void CNozzleCheckPrintDialog::send(HWND w, int kind, INT_PTR code) {
    if (CSpoolerJob::SendMaintenanceCommand(context, kind) != 0) {
        ShowMessageBox(carekit::kMessageSendFailed, MB_OK);
        code = 399;
    }
    EndDialogHidden(w, code);
}

void CNozzleCheckPrintDialog::OnCommand(HWND w, WPARAM id, LPARAM) {
    if (id == IDOK || id == 501)
        send(w, kMaintenanceNozzleCheck, 501);
    else if (id == 502)
        send(w, kMaintenanceSecondPattern, 502);
    else if (id == IDCANCEL || id == 500)
        EndDialogHidden(w, 500);
    else if (id == 399)
        EndDialogHidden(w, 399);
}
