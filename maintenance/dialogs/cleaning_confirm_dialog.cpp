/*
 * Asks before a cleaning and turns the answer into the dialog's code. OnInitDialog chooses text
 * and buttons by form, and OnCommand sends the maintenance command on OK unless the form only
 * asks. A 1 from the other forms therefore means that the command has already gone out.
 */
#include "cleaning_confirm_dialog.h"

#include "resource_ids.h"
#include "spooler_job.h"

namespace {
constexpr int kConfirmMaintenanceCleaning = 2;
} // namespace

BOOL CCleaningConfirmDialog::OnInitDialog(HWND w, WPARAM, LPARAM) {
    if (!StandardSetup(w))
        return FALSE;
    if (context->GetIconId())
        ShowControl(516);
    CUtResString text;
    if (form == kConfirmOnly) {
        LoadText(1410, text);
        ShowControl(IDCANCEL, 1157);
        ShowControl(IDOK, 1158);
        SetDefaultButton(GetDlgItem(w, IDOK));
    } else if (form == kExtended) {
        LoadText(10400, text);
        ShowControl(IDOK, 1185);
        ShowControl(IDCANCEL, 1157);
        SetDefaultButton(GetDlgItem(w, IDOK));
    } else {
        // A strong cleaning tries text 4206 first; if that cannot be loaded, it falls back to the
        // choice between 4200 and 4201 like a normal one.
        if (!strong || !LoadText(4206, text))
            LoadText(channelOpen ? 4200 : 4201, text);
        ShowControl(501, 1157);
        ShowControl(500, 1158);
        SetDefaultButton(GetDlgItem(w, 500));
    }
    // Without a question text the setup fails rather than ask with an empty field.
    if (text.GetLength() == 0)
        return FALSE;
    ShowControl(525);
    SetDlgItemTextW(w, 525, text.Get());
    BringForward();
    return TRUE;
}

void CCleaningConfirmDialog::OnCommand(HWND w, WPARAM id, LPARAM) {
    if (id == IDOK || id == 500) {
        if (form != kConfirmOnly &&
            CSpoolerJob::SendMaintenanceCommand(context, kConfirmMaintenanceCleaning) != 0) {
            ShowMessageBox(carekit::kMessageSendFailed, MB_OK);
            EndDialogHidden(w, 399);
            return;
        }
        EndDialogHidden(w, 1);
    } else if (id == IDCANCEL || id == 501 || id == 502) {
        EndDialogHidden(w, IDCANCEL);
    } else if (id == 399) {
        EndDialogHidden(w, 399);
    }
}
