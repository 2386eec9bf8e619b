#include "setting_dialogs.h"

#include "resource_ids.h"
#include "spooler_job.h"

BOOL CSettingDialog::Start(HWND w, UINT message, UINT cancelText, UINT okText) {
    if (!StandardSetup(w))
        return FALSE;
    if (context->GetIconId())
        ShowControl(516);
    if (message) {
        CUtResString text;
        if (!LoadText(message, text) || !text.Get())
            return FALSE;
        ShowControl(525);
        SetDlgItemTextW(w, 525, text.Get());
    }
    ShowControl(IDCANCEL, cancelText);
    ShowControl(IDOK, okText);
    SetDefaultButton(GetDlgItem(w, IDOK));
    return TRUE;
}

void CSettingDialog::Radio(int id, UINT text, bool checked) {
    ShowControl(id, text);
    SendDlgItemMessageW(window, id, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool CSettingDialog::Checked(int id) const {
    return IsDlgButtonChecked(window, id) == BST_CHECKED;
}

int CSettingDialog::CheckedIndex(int first, int last) const {
    int found = -1;
    for (int id = first; id <= last; ++id)
        if (Checked(id))
            found = id - first;
    return found;
}

void CSettingDialog::FillList(int id, int from, int to, int index) {
    ShowControl(id);
    for (int n = from; n <= to; ++n) {
        CUtResString entry;
        entry.Format(u"  %d ", n);
        SendDlgItemMessageW(window, id, CB_ADDSTRING, 0, LPARAM(entry.Get()));
    }
    SendDlgItemMessageW(window, id, CB_SETCURSEL, WPARAM(index), 0);
}

int CSettingDialog::ListIndex(int id) const {
    const LRESULT index = SendDlgItemMessageW(window, id, CB_GETCURSEL, 0, 0);
    return index < 0 ? 0 : int(index);
}

INT_PTR CSettingDialog::Send(UINT templateId, const UINT* strings, int count, const WORD* fields) {
    const WORD sent = count ? CSpoolerJob::SendCommandTemplateWithValues(context, strings, count, fields, templateId)
                            : CSpoolerJob::SendCommandTemplate(context, templateId);
    if (sent != 0) {
        ShowMessageBox(carekit::kMessageSendFailed, MB_OK);
        return 399;
    }
    return IDOK;
}

INT_PTR CSettingDialog::SendOne(UINT templateId, UINT string, int index) {
    const WORD field = WORD(index);
    return Send(templateId, &string, 1, &field);
}

BOOL CSettingDialog::Texts(const int* ids, const UINT* texts, int count) {
    bool any = false;
    for (int i = 0; i < count; ++i) {
        CUtResString text;
        if (LoadText(texts[i], text) && text.Get()) {
            ShowControl(ids[i]);
            SetDlgItemTextW(window, ids[i], text.Get());
            any = true;
        }
    }
    return any;
}

bool CSettingDialog::EndOnCancel(HWND w, WPARAM id) {
    if (id == IDCANCEL)
        EndDialogHidden(w, IDCANCEL);
    else if (id == 399)
        EndDialogHidden(w, 399);
    else
        return false;
    return true;
}

// --- choice dialogs ---

BOOL CChoiceDialog::OnInitDialog(HWND w, WPARAM, LPARAM) {
    if (!Start(w, table_.message, table_.cancelText, table_.okText))
        return FALSE;
    for (int i = 0; i < table_.count; ++i)
        if (GetDlgItem(w, 800 + i))
            Radio(800 + i, table_.radios[i], i == 0);
    BringForward();
    return TRUE;
}

void CChoiceDialog::OnCommand(HWND w, WPARAM id, LPARAM) {
    if (id == IDOK) {
        const int checked = CheckedIndex(800, 805);
        choice = checked < 0 ? 0 : checked;
        EndDialogHidden(w, IDOK);
    } else {
        EndOnCancel(w, id);
    }
}

// --- operation 17 ---

BOOL CPrintStartPatternDialog::OnInitDialog(HWND w, WPARAM, LPARAM) {
    if (!Start(w, 10206 + UINT(choice), 10245, 1154))
        return FALSE;
    BringForward();
    return TRUE;
}

void CPrintStartPatternDialog::OnCommand(HWND w, WPARAM id, LPARAM) {
    if (id == IDOK)
        EndDialogHidden(w, Send(10516 + UINT(choice), nullptr, 0, nullptr));
    else
        EndOnCancel(w, id);
}

BOOL CPrintStartValueDialog::OnInitDialog(HWND w, WPARAM, LPARAM) {
    if (!Start(w, 10211 + UINT(choice), 10245, 1153))
        return FALSE;
    if (choice <= 2)
        FillList(620, 1, 13, 6);
    else
        FillList(620, 1, 7, 3);
    BringForward();
    return TRUE;
}

void CPrintStartValueDialog::OnCommand(HWND w, WPARAM id, LPARAM) {
    if (id == IDOK || id == 505 || id == 812) {
        selection = ListIndex(620);
        EndDialogHidden(w, SendOne(10501 + UINT(choice), 10530 + UINT(choice), selection));
    } else {
        EndOnCancel(w, id);
    }
}

// --- operation 18 ---

BOOL CPaperFeedDialog::OnInitDialog(HWND w, WPARAM, LPARAM) {
    if (!Start(w, 10225 + UINT(choice), 1157, 1153))
        return FALSE;
    Radio(800, 10227, current == 2);
    Radio(801, 10228, current == 1);
    if (choice == 0)
        Radio(802, 10229, current == 0);
    else
        ShowWindow(GetDlgItem(w, 802), SW_HIDE);
    BringForward();
    return TRUE;
}

void CPaperFeedDialog::OnCommand(HWND w, WPARAM id, LPARAM) {
    if (id == IDOK) {
        const int checked = CheckedIndex(800, choice == 0 ? 802 : 801);
        selection = checked < 0 ? 0 : checked;
        EndDialogHidden(w, SendOne(10506 + UINT(choice), 10535, selection));
    } else {
        EndOnCancel(w, id);
    }
}

// --- operation 19 ---

BOOL CNotificationDialog::OnInitDialog(HWND w, WPARAM, LPARAM) {
    if (!Start(w, 10246 + UINT(choice), 1157, 1153))
        return FALSE;
    Radio(800, 10249 + 2 * UINT(choice), current == 1);
    Radio(801, 10250 + 2 * UINT(choice), current == 0);
    BringForward();
    return TRUE;
}

void CNotificationDialog::OnCommand(HWND w, WPARAM id, LPARAM) {
    if (id == IDOK) {
        const int checked = CheckedIndex(800, 801);
        selection = checked < 0 ? 0 : checked;
        EndDialogHidden(w, SendOne(10508 + UINT(choice), 10536 + UINT(choice), selection));
    } else {
        EndOnCancel(w, id);
    }
}
