/*
 * Sends the pattern for the choice that the caller sets before opening the dialog. The choice
 * picks both the first instruction and the template's item, and IDOK is returned only after the
 * send has returned 0; an error shows a message and gives 399.
 */
#include "gap_adjust_pattern_dialog.h"

#include "resource_ids.h"
#include "spooler_job.h"

namespace {
constexpr UINT kPatternTemplate = 1810;
} // namespace

BOOL CGapAdjustPatternDialog::OnInitDialog(HWND w, WPARAM, LPARAM) {
    if (!Start(w, 0, 10245, 1154))
        return FALSE;
    const int ids[] = {525, 526};
    const UINT texts[] = {choice == 1 ? 10414u : 10415u, 10416};
    if (!Texts(ids, texts, 2))
        return FALSE;
    BringForward();
    return TRUE;
}

void CGapAdjustPatternDialog::OnCommand(HWND w, WPARAM id, LPARAM) {
    if (id != IDOK) {
        EndOnCancel(w, id);
        return;
    }
    // Item index 1 makes the template's current item 2 (choice 1); index 0 item 1 (choice 2).
    if (CSpoolerJob::SendCommandTemplateForItem(context, choice == 1 ? 1 : 0, kPatternTemplate) != 0) {
        ShowMessageBox(carekit::kMessageSendFailed, MB_OK);
        EndDialogHidden(w, 399);
        return;
    }
    EndDialogHidden(w, IDOK);
}
