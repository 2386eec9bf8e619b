/*
 * Lets the user pick a value and sends its list index, using one table row per choice for both the
 * filling and the sending.
 */
#include "gap_adjust_value_dialog.h"

namespace {

constexpr UtGapValueRow kRows[] = {{-2, 2, 2, 1817, 1862}, {1, 5, 2, 1817, 1861}, {1, 9, 4, 1811, 1860}};
constexpr UINT kKeepTemplate = 1812;

} // namespace

// Null for a choice outside 0 to 2. OnInitDialog fails on that, and OnCommand relies on it when it
// reads the row.
const UtGapValueRow* UtGapValueRowOf(int choice) {
    return choice >= 0 && choice < 3 ? &kRows[choice] : nullptr;
}

BOOL CGapAdjustValueDialog::OnInitDialog(HWND w, WPARAM, LPARAM) {
    const UtGapValueRow* row = UtGapValueRowOf(choice);
    if (!row || !Start(w, 10417 + UINT(choice), 10245, 1153))
        return FALSE;
    // The preselected index is the middle of the list: for choice 0, index 2 of -2 to 2 is the
    // number 0.
    FillList(620, row->from, row->to, row->preselected);
    BringForward();
    return TRUE;
}

void CGapAdjustValueDialog::OnCommand(HWND w, WPARAM id, LPARAM) {
    if (id != IDOK && id != 505 && id != 812) {
        EndOnCancel(w, id);
        return;
    }
    const UtGapValueRow* row = UtGapValueRowOf(choice);
    INT_PTR code = SendOne(row->templateId, row->parameters, ListIndex(620));
    // The value is kept only when it reached the printer.
    if (code == IDOK)
        code = Send(kKeepTemplate, nullptr, 0, nullptr);
    EndDialogHidden(w, code);
}
