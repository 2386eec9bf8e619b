/*
 * Lets one adjustment value be typed in a modal dialog and filters each edit. The caller sets the
 * kind, starting value and flags, then runs the dialog; OnInitDialog turns the kind into texts,
 * picture and range before anything is shown. From then on m_value is the shared state:
 * OnEditChange sets it from the field, ShowValue writes it back when the text has to be corrected,
 * and UpdateOkButton enables OK just while it is in range. Writing the field raises another change
 * notification, so corrections run OnEditChange a second time, nested in the first.
 */
#include "feedtune_dialog.h"

#include <afxcmn.h>

#include <algorithm>
#include <string_view>
#include <utility>

BEGIN_MESSAGE_MAP(CFeedtuneDialog, CDialog)
ON_EN_CHANGE(IDC_VALUE_EDIT, OnEditChange)
END_MESSAGE_MAP()

namespace {

// Keys are compared by content, not by pointer. An unknown key yields the first row, so the
// returned reference is always valid.
const FeedDialogText& DialogText(LPCWSTR key) {
    for (const FeedDialogText& t : kFeedDialogTexts)
        if (std::u16string_view(t.key) == key)
            return t;
    return kFeedDialogTexts[0];
}

} // namespace

CFeedtuneDialog::CFeedtuneDialog(const CLangResMgr* texts) : CDialog(IDD_FEEDTUNE_DIALOG), m_texts(texts) {}

// The English default stands in both when there is no text source and when the source leaves the
// string empty.
CString CFeedtuneDialog::Text(LPCWSTR key, LPCWSTR english) const {
    CString text;
    if (m_texts)
        m_texts->GetString(key, text);
    return text.IsEmpty() ? CString(english) : text;
}

void CFeedtuneDialog::SetupKind() {
    // Both tables below are indexed by the kind, so another number must not get past here. The
    // members then keep their defaults: empty texts, no picture and a range of 0 to 0.
    if (m_kind < kCutPosition || m_kind > kHorizontalStart)
        return;
    const FeedDialogKindText& t = kFeedDialogKinds[m_kind];
    m_captionKey = t.captionKey;
    m_caption = t.caption;
    m_descriptionKey = t.descriptionKey;
    m_description = t.description;
    m_bitmapId = t.bitmap;
    m_minimum = kFeedAdjustKinds[m_kind].minimum;
    m_maximum = kFeedAdjustKinds[m_kind].maximum;
}

void CFeedtuneDialog::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_AREA_LEFT, m_areaLeft);
    DDX_Control(dx, IDC_AREA_MIDDLE, m_areaMiddle);
    DDX_Control(dx, IDC_AREA_RIGHT, m_areaRight);
    DDX_Control(dx, IDC_FEED_DIRECTION, m_feedDirection);
}

BOOL CFeedtuneDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    // Has to run before the texts, the spin range and the InRange tests, which all use what it
    // fills in.
    SetupKind();
    if (m_texts)
        ApplyTexts();
    if (auto* spin = static_cast<CSpinButtonCtrl*>(GetDlgItem(IDC_VALUE_SPIN)))
        spin->SetRange(m_minimum, m_maximum);
    if (CWnd* field = GetDlgItem(IDC_VALUE_EDIT)) {
        CString shown;
        // A starting value of 256 (not read) fails this test, so the field opens empty and OK
        // stays disabled until a number is entered.
        if (InRange(m_value))
            shown.Format(u"%d", m_value);
        field->SetWindowText(shown);
    }
    UpdateOkButton();
    m_feedDirection.SetBackColor(RGB(0xFF, 0xFF, 0xFF));
    for (CCXStatic* area : {&m_areaLeft, &m_areaRight, &m_areaMiddle})
        area->SetBackColor(RGB(0xCC, 0xCC, 0xCC));
    for (CCXStatic* label : {&m_feedDirection, &m_areaLeft, &m_areaRight, &m_areaMiddle})
        label->SetTransparent(1);
    return TRUE;
}

void CFeedtuneDialog::ApplyTexts() {
    SetWindowText(Text(m_captionKey, m_caption));
    SetDlgItemText(IDC_DESCRIPTION, Text(m_descriptionKey, m_description));
    // Loaded once per dialog object. The static control only borrows the handle, so the bitmap is
    // kept in a member that outlives the control.
    if (m_bitmapId && !m_picture.m_hObject)
        m_picture.LoadBitmap((UINT)m_bitmapId);
    if (auto* picture = static_cast<CStatic*>(GetDlgItem(IDC_PATH_PICTURE)); picture && m_picture.m_hObject) {
        picture->SetBitmap((HBITMAP)m_picture.m_hObject);
        // A bitmap static takes the size of its bitmap.
        BITMAP info{};
        ::GetObjectW(m_picture.m_hObject, sizeof info, &info);
        ::SetWindowPos(picture->m_hWnd, nullptr, 0, 0, info.bmWidth, info.bmHeight,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    for (const FeedDialogText& t : kFeedDialogTexts)
        if (t.id)
            SetDlgItemText(t.id, Text(t.key, t.english));
    if (m_kind == kHorizontalStart) {
        // The horizontal picture's printable areas lie further apart.
        RECT dialog{};
        GetWindowRect(&dialog);
        const int caption = ::GetSystemMetrics(SM_CYCAPTION);
        // MoveWindow takes parent coordinates, so the label's screen position is reduced by the
        // dialog's corner and the caption height. The left label then goes 5 pixels left and the
        // right one 4 pixels right, their sizes unchanged.
        for (auto [label, shift] : {std::pair<CCXStatic*, int>{&m_areaLeft, -5}, {&m_areaRight, 4}}) {
            RECT at{};
            label->GetWindowRect(&at);
            label->MoveWindow(at.left - dialog.left + shift, at.top - dialog.top - caption, at.right - at.left,
                              at.bottom - at.top);
        }
    }
    Invalidate();
}

// Rewrites the field from m_value, with the two markers shown as "-" and as nothing. Replacing the
// text resets the caret, so it is put back at the end for further typing.
void CFeedtuneDialog::ShowValue() {
    CString shown;
    if (m_value == kMinusOnly)
        shown = u"-";
    else if (m_value != kEmpty)
        shown.Format(u"%d", m_value);
    SetDlgItemText(IDC_VALUE_EDIT, shown);
    MoveCaretToEnd();
}

void CFeedtuneDialog::MoveCaretToEnd() {
    if (CWnd* field = GetDlgItem(IDC_VALUE_EDIT)) {
        const int length = field->GetWindowTextLength();
        field->SendMessage(EM_SETSEL, (WPARAM)length, (LPARAM)length);
    }
}

void CFeedtuneDialog::UpdateOkButton() {
    if (CWnd* ok = GetDlgItem(IDOK))
        ok->EnableWindow(InRange(m_value));
}

// Keeps the field at a number in range, a lone minus sign or nothing, in this order of checks.
void CFeedtuneDialog::OnEditChange() {
    CWnd* field = GetDlgItem(IDC_VALUE_EDIT);
    if (!field)
        return;
    CString t;
    field->GetWindowText(t);
    const std::u16string& text = t.str();
    if (text.empty()) {
        m_value = kEmpty;
        UpdateOkButton();
        return;
    }
    // A foreign character undoes the edit by showing the last state again: "12x" after 12 becomes
    // "12".
    if (text.find_first_not_of(u"0123456789-") != std::u16string::npos) {
        ShowValue();
        return;
    }
    const bool leadingMinus = text[0] == u'-';
    bool misplacedMinus = false;
    for (size_t i = 1; i < text.size(); ++i)
        if (text[i] == u'-') {
            // A minus beyond the first place keeps a valid earlier number, so "5-" after 5 returns
            // to "5". Without one the field falls back to what its start allows: "--" becomes "-".
            if (!InRange(m_value))
                m_value = leadingMinus ? kMinusOnly : kEmpty;
            misplacedMinus = true;
        }
    // Tested before the misplaced minus, so "00-" also ends as 0. A single "0" does not match and
    // is read as a number below.
    if (text.rfind(u"-0", 0) == 0 || text.rfind(u"00", 0) == 0) {
        m_value = 0;
        ShowValue();
        UpdateOkButton();
        return;
    }
    if (misplacedMinus) {
        ShowValue();
        UpdateOkButton();
        return;
    }
    if (text == u"-") {
        m_value = kMinusOnly;
        UpdateOkButton();
        MoveCaretToEnd();
        return;
    }
    // The number the text starts with, held at a bound once past the range.
    int64_t number = 0;
    // The cap on each round keeps a long run of digits from overflowing the 64-bit number.
    for (size_t i = leadingMinus ? 1 : 0; i < text.size() && text[i] != u'-'; ++i)
        number = std::min<int64_t>(number * 10 + (text[i] - u'0'), INT32_MAX);
    if (leadingMinus)
        number = -number;
    // An accepted number leaves the text untouched. This also ends the nested pass after a
    // correction, since the rewritten number is in range.
    if (number >= m_minimum && number <= m_maximum) {
        m_value = (int32_t)number;
        UpdateOkButton();
        return;
    }
    // For a range of -63 to 63, "70" becomes 63 and "-70" becomes -63. OK is updated by the nested
    // pass.
    m_value = number < m_minimum ? m_minimum : m_maximum;
    ShowValue(); // the rewritten field comes through here again and is accepted
}

void CFeedtuneDialog::OnOK() {
    if (!m_texts) {
        CDialog::OnOK();
        return;
    }
    const FeedDialogText& question = DialogText(m_saveToFile == 1 ? u"MSG_1200_00" : u"MSG_310_00");
    CWinApp* app = AfxGetApp();
    // Quiet mode skips the question. Answering No, the default button, leaves the dialog open with
    // its value.
    if (m_quiet || ::MessageBoxW(m_hWnd, Text(question.key, question.english), app ? app->m_pszAppName : nullptr,
                                 MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES)
        CDialog::OnOK();
}
