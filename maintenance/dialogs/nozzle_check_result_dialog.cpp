/*
 * Shows sample pictures of the check pattern and returns the user's verdict, 500 to stop or 501 to
 * clean, which the nozzle check flow turns into its next operation.
 */
#include "nozzle_check_result_dialog.h"

namespace {
constexpr UINT kGoodSample = 6505, kBadSample = 6506;
} // namespace

BOOL CNozzleCheckResultDialog::OnInitDialog(HWND w, WPARAM, LPARAM) {
    if (!StandardSetup(w))
        return FALSE;
    ShowControl(535, 4212);
    ShowControl(536, 4213);
    ShowControl(525, 4211);
    // Text 1185 is used when the language module has it, with 1156 as the fallback.
    ShowControl(501, UtHasString(context->languageModule, 1185) ? 1185 : 1156);
    ShowControl(500, 1155);
    SetDefaultButton(GetDlgItem(w, 500));
    // The sample controls are owner-drawn, so each is shown only if the bitmap that OnDrawItem
    // paints into it exists.
    if (UtHasBitmap(context->resourceModule, kGoodSample))
        ShowControl(518);
    if (UtHasBitmap(context->resourceModule, kBadSample))
        ShowControl(519);
    if (context->GetIconId())
        ShowControl(516);
    BringForward();
    return TRUE;
}

void CNozzleCheckResultDialog::OnDrawItem(HWND w, WPARAM id, LPARAM lParam) {
    const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    if (id == 518)
        PaintBitmap(w, item, kGoodSample);
    else if (id == 519)
        PaintBitmap(w, item, kBadSample);
    else
        CUtDialog::OnDrawItem(w, id, lParam);
}

void CNozzleCheckResultDialog::OnCommand(HWND w, WPARAM id, LPARAM) {
    // Escape is a wish to clean.
    if (id == IDOK || id == 500)
        EndDialogHidden(w, 500);
    else if (id == IDCANCEL || id == 501)
        EndDialogHidden(w, 501);
    else if (id == 399)
        EndDialogHidden(w, 399);
}
