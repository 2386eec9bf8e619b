/*
 * Shows the roller cleaning instruction and sends maintenance command 15 when the user confirms,
 * answering IDOK, IDCANCEL or 399 for the flow to translate.
 */
#include "roller_cleaning_dialog.h"

#include "resource_ids.h"
#include "spooler_job.h"

namespace {
constexpr int kMaintenanceRollerCleaning = 15;
} // namespace

BOOL CRollerCleaningDialog::OnInitDialog(HWND w, WPARAM, LPARAM) {
    if (!StandardSetup(w))
        return FALSE;
    if (context->GetIconId())
        ShowControl(516);
    ShowControl(525, 4220);
    ShowControl(501, 1157);
    ShowControl(500, UtHasString(context->languageModule, 1182) ? 1182 : 1156);
    // Button 500 starts the cleaning and is the default if the template has it; otherwise the
    // default is 501, which cancels.
    SetDefaultButton(GetDlgItem(w, GetDlgItem(w, 500) ? 500 : 501));
    BringForward();
    return TRUE;
}

void CRollerCleaningDialog::OnCommand(HWND w, WPARAM id, LPARAM) {
    if (id == IDOK || id == 500) {
        if (CSpoolerJob::SendMaintenanceCommand(context, kMaintenanceRollerCleaning) != 0) {
            ShowMessageBox(carekit::kMessageSendFailed, MB_OK);
            // A failed send closes with 399, which RunRollerCleaning reports as 10.
            EndDialogHidden(w, 399);
            return;
        }
        EndDialogHidden(w, IDOK);
    } else if (id == IDCANCEL || id == 501 || id == 502) {
        EndDialogHidden(w, IDCANCEL);
    } else if (id == 399) {
        EndDialogHidden(w, 399);
    }
}
