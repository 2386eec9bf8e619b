/*
 * Shows the instructions and, on OK, sends the cleaning command through the spooler. IDOK is the
 * result only when the send returned 0; otherwise a message comes first and the dialog ends with
 * 399.
 */
#include "cutter_cleaning_dialog.h"

#include "resource_ids.h"
#include "spooler_job.h"

namespace {
constexpr int kMaintenanceCutterCleaning = 10;
} // namespace

BOOL CCutterCleaningDialog::OnInitDialog(HWND w, WPARAM, LPARAM) {
    if (!StandardSetup(w))
        return FALSE;
    ShowControl(516);
    // A missing text leaves its line empty; the dialog opens all the same.
    static constexpr struct {
        int control;
        UINT text;
    } kLines[] = {{525, 7060}, {526, 7061}, {527, 7062}};
    // A template may lack one of these controls, and its line is then skipped.
    for (const auto& line : kLines)
        if (GetDlgItem(w, line.control))
            ShowControl(line.control, line.text);
    // The owner is raised first and the dialog last, so that the dialog ends up in front.
    if (ownerWindow)
        SetForegroundWindow(ownerWindow);
    ShowControl(IDCANCEL, 1181);
    ShowControl(IDOK, 1180);
    SetDefaultButton(GetDlgItem(w, IDOK));
    SetFocus(GetDlgItem(w, IDOK));
    SetForegroundWindow(w);
    return TRUE;
}

void CCutterCleaningDialog::OnCommand(HWND w, WPARAM id, LPARAM) {
    if (id == IDOK) {
        if (CSpoolerJob::SendMaintenanceCommand(context, kMaintenanceCutterCleaning) != 0) {
            ShowMessageBox(carekit::kMessageSendFailed, MB_OK);
            EndDialogHidden(w, 399);
            return;
        }
        EndDialogHidden(w, IDOK);
    } else if (id == IDCANCEL) {
        EndDialogHidden(w, IDCANCEL);
    } else if (id == 399 || id == 500 || id == 501 || id == 502) {
        EndDialogHidden(w, 399);
    }
}
