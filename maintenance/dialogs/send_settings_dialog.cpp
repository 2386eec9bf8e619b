/*
 * Shows a completion message whose template and texts are chosen beforehand. SetKind or
 * SetSensorResult fills the fields and checks that the strings exist, then Run opens the dialog
 * with them. The context must be set before either setter, since both look strings up in its
 * language module.
 */
#include "send_settings_dialog.h"

#include <iterator>

namespace {

struct Kind {
    WORD templateId, message;
};
// By kind 0 to 11; every kind's OK text is 1153.
constexpr Kind kKinds[] = {{428, 10217}, {427, 10361}, {426, 10361}, {428, 10361}, {428, 10318}, {428, 10319},
                           {428, 10328}, {427, 10361}, {428, 10360}, {426, 10361}, {428, 10420}, {427, 10444}};
constexpr UINT kOkText = 1153, kSensorTemplate = 463;

} // namespace

int CSendSettingsDialog::found(UINT id) const {
    CUtResString s;
    return context && context->languageModule && s.LoadString(context->languageModule, id) > 0;
}

int CSendSettingsDialog::SetKind(int kind) {
    templateId = messageText = okText = secondMessageText = 0;
    // A kind outside the table leaves templateId at 0, so a later Run answers 399.
    if (kind < 0 || kind >= int(std::size(kKinds)))
        return 0;
    templateId = kKinds[kind].templateId, messageText = kKinds[kind].message, okText = kOkText;
    return found(messageText) && found(okText);
}

int CSendSettingsDialog::SetSensorResult(SHORT result, SHORT detail) {
    templateId = kSensorTemplate, okText = kOkText;
    // Result 4 with detail 3 gives texts 10462 and 10473. A result out of range makes the call
    // fail, while a detail out of range just drops the second message.
    messageText = result >= 0 && result <= 5 ? UINT(10458 + result) : 0;
    secondMessageText = detail >= 1 && detail <= 6 ? UINT(10471 + detail - 1) : 0;
    return messageText && found(messageText) && (!secondMessageText || found(secondMessageText));
}

INT_PTR CSendSettingsDialog::Run(CUtContext* c, HWND owner) {
    if (!c || !templateId)
        return 399;
    return DoModal(c, owner, templateId);
}

BOOL CSendSettingsDialog::OnInitDialog(HWND w, WPARAM, LPARAM) {
    if (!StandardSetup(w))
        return FALSE;
    ShowControl(516);
    ShowControl(525, messageText);
    if (secondMessageText)
        ShowControl(526, secondMessageText);
    ShowControl(IDOK, okText);
    SetDefaultButton(GetDlgItem(w, IDOK));
    BringForward();
    return TRUE;
}

void CSendSettingsDialog::OnCommand(HWND w, WPARAM id, LPARAM) {
    // IDCANCEL has no branch here; the codes that close the dialog are OK, 812 and 399.
    if (id == IDOK)
        EndDialogHidden(w, 1);
    else if (id == 812 || id == 399)
        EndDialogHidden(w, INT_PTR(id));
}
