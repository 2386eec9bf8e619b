/*
 * Shows how a cleaning ended and turns the pressed button into the code the flow acts on.
 * OnInitDialog fills the template by form, with the table form taking its texts and controls from
 * pairs. Of the codes OnCommand gives, the flow follows 503 and 504 to another operation.
 */
#include "cleaning_result_dialog.h"

BOOL CCleaningResultDialog::OnInitDialog(HWND w, WPARAM, LPARAM) {
    if (!StandardSetup(w))
        return FALSE;
    if (context->GetIconId())
        ShowControl(516);
    if (form == kTable) {
        if (!worker)
            return FALSE;
        // The message is loaded plainly, without the region's texts.
        CUtResString message;
        message.LoadString(context->languageModule, pairs[0].text);
        ShowControl(pairs[0].control);
        SetDlgItemTextW(w, pairs[0].control, message.Get() ? message.Get() : u"");
        // The first pair is the message, the other two are buttons; a text of 0 marks an unused
        // pair.
        for (int i = 1; i < 3; ++i)
            if (pairs[i].text)
                ShowControl(pairs[i].control, pairs[i].text);
        // The first button in use becomes the default: with 1167 on 503 and 1157 on IDCANCEL, that
        // is 503.
        const TextPair& chosen = pairs[1].text ? pairs[1] : pairs[2];
        if (chosen.text)
            SetDefaultButton(GetDlgItem(w, chosen.control));
    } else if (form == kExtended) {
        ShowControl(525, 10402);
        ShowControl(503, 1102);
        ShowControl(IDCANCEL, 1155);
        SetDefaultButton(GetDlgItem(w, 503));
    } else {
        ShowControl(525, channelOpen && !monitoringFailed ? 4204 : 4205);
        ShowControl(503, 1159);
        ShowControl(500, 1155);
        // In a template without control 503 the default falls to 500.
        SetDefaultButton(GetDlgItem(w, GetDlgItem(w, 503) ? 503 : 500));
    }
    BringForward();
    return TRUE;
}

// IDOK and 500 end alike with 500, and 504 counts only in the table form; elsewhere it cancels.
void CCleaningResultDialog::OnCommand(HWND w, WPARAM id, LPARAM) {
    if (id == IDOK || id == 500)
        EndDialogHidden(w, 500);
    else if (id == 503)
        EndDialogHidden(w, 503);
    else if (id == 504)
        EndDialogHidden(w, form == kTable ? 504 : IDCANCEL);
    else if (id == IDCANCEL)
        EndDialogHidden(w, IDCANCEL);
    else if (id == 399)
        EndDialogHidden(w, 399);
}
