/*
 * Turns a message descriptor into a dialog. Setup or SetupWithNumber has to run first: it clears
 * the old choice and picks the template, the texts and the buttons. A text id of 0 means that its
 * control is not wanted, so OnInitDialog shows just the controls with an id, and OnCommand ends
 * the dialog with the answer for the button pressed.
 */
#include "message_dialog.h"

#include <string_view>

namespace {
bool hasString(HMODULE module, UINT id) {
    CUtResString s;
    return module && s.LoadString(module, id) > 0;
}
} // namespace

// Needs the path of the ink replacement module and text 5000 in the resource module; on packet
// channel 1, text 5001 will do instead.
int UtInkReplacementOffered(const CUtContext* c) {
    if (!c || !c->Path(CUtContext::kInkReplace))
        return 0;
    return hasString(c->resourceModule, 5000) || (c->packetChannel == 1 && hasString(c->resourceModule, 5001));
}

void CUtMessageDialog::clear() {
    messageText = secondMessageText = okText = cancelText = inkText = monitorText = repeatText = 0;
    templateId = 0;
}

int CUtMessageDialog::Setup(CUtContext* c, const UtMessageDescriptor& d) {
    clear();
    switch (d.kind) {
    case 1: {
        // The second text and the monitor button come only with the main template; without a
        // program path the alternate template has the message and OK. Kind 3 chooses in the same
        // way.
        const bool program = c && c->Path(CUtContext::kMonitorProgram);
        templateId = program ? d.templateId : d.alternateTemplate;
        messageText = d.messageId;
        okText = 1153;
        if (program)
            secondMessageText = d.secondMessageId, monitorText = 1169;
        break;
    }
    case 2:
    case 5:
        templateId = d.templateId, messageText = d.messageId, okText = 1153;
        break;
    case 3: {
        const bool offered = UtInkReplacementOffered(c);
        templateId = offered ? d.templateId : d.alternateTemplate;
        messageText = d.messageId;
        if (offered)
            secondMessageText = d.secondMessageId, okText = 1170, inkText = 1171;
        else
            okText = 1153;
        break;
    }
    case 4:
        templateId = d.templateId, messageText = d.messageId, secondMessageText = d.secondMessageId;
        repeatText = 1162, cancelText = 1157;
        break;
    case 6:
        templateId = d.templateId, messageText = d.messageId, okText = 1153, cancelText = 1157;
        break;
    case 7:
        templateId = d.templateId, messageText = d.messageId, secondMessageText = d.secondMessageId, okText = 1153;
        break;
    default:
        // Kind 8 (a busy printer that is waited for) and anything else are no dialog.
        break;
    }
    // An unknown kind leaves everything cleared and returns 0, as does a descriptor without a
    // template or message.
    const bool button = okText || cancelText || inkText || monitorText || repeatText;
    return templateId && messageText && button;
}

int CUtMessageDialog::SetupWithNumber(const UtMessageDescriptor& d, int n) {
    clear();
    templateId = d.templateId, messageText = d.messageId;
    okText = 1153, cancelText = 1157;
    number = n;
    return templateId && messageText;
}

INT_PTR CUtMessageDialog::DoModal(CUtContext* c, HWND owner, UINT t) {
    if (!c || !t)
        return 399;
    return CUtDialog::DoModal(c, owner, t);
}

// Without a template from Setup the answer is 399 and no window opens.
INT_PTR CUtMessageDialog::DoModalDescriptor(CUtContext* c, HWND owner) {
    return templateId ? DoModal(c, owner, UINT(templateId)) : 399;
}

BOOL CUtMessageDialog::OnInitDialog(HWND w, WPARAM, LPARAM) {
    window = w;
    if (!context || !w)
        return FALSE;
    SetWindowLongPtrW(w, DWLP_USER, LONG_PTR(this));
    ApplyDialogStyles();
    // With the close item greyed, the dialog is left through its buttons.
    if (HMENU menu = GetSystemMenu(w, FALSE))
        EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
    // Centred for itself; the position of the operation's own dialogs is put back at the end.
    const int keptX = context->dialogX, keptY = context->dialogY;
    PlaceWindow(false);
    HideOptionalControls(w);
    SetOperationTitle();
    if (messageText) {
        CUtResString text;
        LoadText(UINT(messageText), text);
        // Only a text that contains %d is formatted, and if that fails it appears with the
        // placeholder. The text is set directly below because passing its id to ShowControl would
        // bring the unformatted one.
        if (text.Get() && std::u16string_view(text.Get()).find(u"%d") != std::u16string_view::npos) {
            CUtResString formatted;
            if (formatted.Format(text.Get(), number))
                text.Assign(formatted.Get());
        }
        ShowControl(525);
        SetDlgItemTextW(w, 525, text.Get() ? text.Get() : u"");
    }
    if (secondMessageText)
        ShowControl(526, UINT(secondMessageText));
    if (okText)
        ShowControl(IDOK, UINT(okText));
    if (cancelText)
        ShowControl(IDCANCEL, UINT(cancelText));
    if (inkText)
        ShowControl(509, UINT(inkText));
    if (monitorText)
        ShowControl(508, UINT(monitorText));
    // In a template without control 510 the repeat text goes on the OK button, provided OK has no
    // text of its own. OnCommand then turns IDOK into 510, so the caller gets the same answer from
    // either layout.
    if (repeatText)
        ShowControl(!GetDlgItem(w, 510) && !okText ? IDOK : 510, UINT(repeatText));
    ShowControl(516);
    BringForward();
    context->dialogX = keptX, context->dialogY = keptY;
    return TRUE;
}

void CUtMessageDialog::OnDrawItem(HWND, WPARAM wParam, LPARAM lParam) {
    const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    if (wParam != 516 || !item || !context || !context->resourceModule)
        return;
    // An icon from LoadIconW is shared and must not be destroyed; size 0 with DI_DEFAULTSIZE draws
    // it at the system's icon size.
    if (HICON icon = LoadIconW(context->resourceModule, MAKEINTRESOURCEW(1000)))
        DrawIconEx(item->hDC, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL | DI_DEFAULTSIZE);
}

void CUtMessageDialog::OnCommand(HWND w, WPARAM id, LPARAM) {
    switch (id) {
    case IDOK:
    case 500: EndDialogHidden(w, !okText && repeatText ? 510 : IDOK); break;
    case 510: EndDialogHidden(w, 510); break;
    // A 399 command ends as a cancel here, not as the failure code 399.
    case IDCANCEL:
    case 399: EndDialogHidden(w, IDCANCEL); break;
    case 508: EndDialogHidden(w, 508); break;
    case 509: EndDialogHidden(w, 509); break;
    default: break;
    }
}
