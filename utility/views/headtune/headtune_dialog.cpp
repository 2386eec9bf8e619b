/*
 * Offers the numbers of one adjustment kind in a drop-down list and keeps the chosen one in
 * m_value. OnInitDialog settles the kind first, then sets the texts and fills the list from the
 * kind's table row; OnPatternChange follows the user's selection, and OnOK closes after a
 * confirmation.
 */
#include "headtune_dialog.h"

BEGIN_MESSAGE_MAP(CHeadtuneDialog, CDialog)
ON_CBN_SELCHANGE(IDC_PATTERN_LIST, OnPatternChange)
END_MESSAGE_MAP()

CString CHeadtuneDialog::Text(const HeadtuneDialogText& t) const {
    CString text;
    if (m_texts)
        m_texts->GetString(t.key, text);
    return text.IsEmpty() ? CString(t.english) : text;
}

BOOL CHeadtuneDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    // Corrected in the member itself, because FillPatterns indexes the table with it again.
    if (m_kind < kFeedDirect || m_kind > kBidirectional720)
        m_kind = kFeedDirect;
    const HeadtuneDialogKindRow& row = kHeadtuneDialogKinds[m_kind];
    if (m_texts) {
        SetWindowText(Text({row.captionKey, row.caption}));
        SetDlgItemText(IDC_PATTERN_TEXT, Text({row.descriptionKey, row.description}));
        SetDlgItemText(IDOK, Text(kHeadtuneOk));
        SetDlgItemText(IDCANCEL, Text(kHeadtuneCancel));
    }
    FillPatterns();
    return TRUE;
}

void CHeadtuneDialog::FillPatterns() {
    auto* list = static_cast<CComboBox*>(GetDlgItem(IDC_PATTERN_LIST));
    if (!list)
        return;
    const HeadtuneDialogKindRow& row = kHeadtuneDialogKinds[m_kind];
    list->ResetContent();
    for (int32_t n = row.first; n <= row.last; ++n) {
        CString text;
        text.Format(u"%d", n);
        int at = list->AddString(text);
        // The number travels with the entry, so reading it does not depend on list positions.
        // Through the unsigned cast -2 is stored as 0xFFFFFFFE and comes back as -2.
        list->SetItemData(at, (DWORD_PTR)(uint32_t)n);
        if (n == row.preselected)
            list->SetCurSel(at);
    }
    // Selecting by code raises no change notification, so the value is set here for a user who
    // accepts the preselection.
    m_value = row.preselected;
}

void CHeadtuneDialog::OnPatternChange() {
    auto* list = static_cast<CComboBox*>(GetDlgItem(IDC_PATTERN_LIST));
    int sel = list ? list->GetCurSel() : -1;
    if (sel >= 0)
        m_value = (int32_t)(uint32_t)list->GetItemData(sel);
}

void CHeadtuneDialog::OnOK() {
    if (!m_texts) {
        CDialog::OnOK();
        return;
    }
    CWinApp* app = AfxGetApp();
    // Quiet mode confirms by itself; No keeps the dialog open.
    if (m_quiet || ::MessageBoxW(m_hWnd, Text(kHeadtuneQuestion), app ? app->m_pszAppName : nullptr,
                                 MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES)
        CDialog::OnOK();
}
