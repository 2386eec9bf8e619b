/*
 * Shows two stored printer times, corrects what is typed and sends the valid values to the printer
 * or into a backup file. OnInitialUpdate reads the stored values and sets the spin ranges, and
 * RefreshView puts the values into the controls. Typing passes through ValidateEdit and then
 * OnEditChange, which tells the host whether Apply may be offered. GetPauseValue and
 * GetStandbyValue turn the controls back into numbers for the Apply state, IsModified and both
 * ways of storing. The stored members change after a successful apply or save, so a failed one
 * still counts as modified.
 */
#include "timersheet_view.h"

#include "host_messages.h"

#include <string_view>

IMPLEMENT_DYNAMIC(CTimersheetView, CSingleFormView)

// The ranges hold the up-down controls and a group box too, which send no edit notifications.
BEGIN_MESSAGE_MAP(CTimersheetView, CSingleFormView)
ON_CBN_SELCHANGE(IDC_PAUSE_LIST, OnPauseModeChange)
ON_CONTROL_RANGE(EN_CHANGE, IDC_HOURS_EDIT, IDC_STANDBY_EDIT, OnEditChange)
ON_CONTROL_RANGE(EN_UPDATE, IDC_HOURS_EDIT, IDC_SECONDS_EDIT, OnTimeEditUpdate)
ON_EN_UPDATE(IDC_STANDBY_EDIT, OnStandbyEditUpdate)
ON_BN_CLICKED(IDC_HELP_BUTTON, OnHelpClicked)
END_MESSAGE_MAP()

namespace {

CString Decimal(int32_t value) {
    CString text;
    text.Format(u"%d", value);
    return text;
}

// The value of a text of digits (0 for an empty one); -1 past what an int holds.
int64_t DigitsValue(const CString& text) {
    // The text must hold digits and nothing else; callers check or cut it first. The test after
    // each digit keeps the next multiplication well inside 64 bits, however long the text is.
    int64_t value = 0;
    for (int i = 0; i < text.GetLength(); ++i) {
        value = value * 10 + (text[i] - u'0');
        if (value > INT32_MAX)
            return -1;
    }
    return value;
}

// A result shorter than the text means that it holds something other than a digit: "12a" gives 2,
// and "-5" gives 0.
int LeadingDigits(const CString& text) {
    int n = 0;
    while (n < text.GetLength() && text[n] >= u'0' && text[n] <= u'9')
        ++n;
    return n;
}

CString TextOf(const CWnd& window) {
    CString text;
    window.GetWindowText(text);
    return text;
}

} // namespace

CTimersheetView::CTimersheetView() : CSingleFormView(IDD_TIMERSHEET_FORM) {}

void CTimersheetViewCtrl::CreateViews() {
    m_views.push_back(new CTimersheetView);
}

// Binds the members to the dialog's controls. Before this has run their m_hWnd is null, which is
// why the methods below test it before using an edit.
void CTimersheetView::DoDataExchange(CDataExchange* dx) {
    CSingleFormView::DoDataExchange(dx);
    DDX_Control(dx, IDC_PAUSE_GROUP, m_pauseGroup);
    DDX_Control(dx, IDC_PAUSE_NOTE, m_pauseNote);
    DDX_Control(dx, IDC_PAUSE_LABEL, m_pauseLabel);
    DDX_Control(dx, IDC_HOURS_LABEL, m_hoursLabel);
    DDX_Control(dx, IDC_MINUTES_LABEL, m_minutesLabel);
    DDX_Control(dx, IDC_SECONDS_LABEL, m_secondsLabel);
    DDX_Control(dx, IDC_PAUSE_LIST, m_pauseList);
    DDX_Control(dx, IDC_HOURS_SPIN, m_hoursSpin);
    DDX_Control(dx, IDC_MINUTES_SPIN, m_minutesSpin);
    DDX_Control(dx, IDC_SECONDS_SPIN, m_secondsSpin);
    DDX_Control(dx, IDC_HOURS_EDIT, m_hoursEdit);
    DDX_Control(dx, IDC_MINUTES_EDIT, m_minutesEdit);
    DDX_Control(dx, IDC_SECONDS_EDIT, m_secondsEdit);
    DDX_Control(dx, IDC_STANDBY_GROUP, m_standbyGroup);
    DDX_Control(dx, IDC_STANDBY_NOTE, m_standbyNote);
    DDX_Control(dx, IDC_STANDBY_LABEL, m_standbyLabel);
    DDX_Control(dx, IDC_STANDBY_UNIT, m_standbyUnit);
    DDX_Control(dx, IDC_STANDBY_SPIN, m_standbySpin);
    DDX_Control(dx, IDC_STANDBY_EDIT, m_standbyEdit);
    DDX_Control(dx, IDC_PAUSE_PICTURE, m_pausePicture);
    DDX_Control(dx, IDC_STANDBY_PICTURE, m_standbyPicture);
    DDX_Control(dx, IDC_HELP_BUTTON, m_helpButton);
}

// Finds a message by its key among the rows with id 0, comparing the characters and not the
// pointers. A key that is not in the table shows nothing.
void CTimersheetView::Tell(LPCWSTR key, UINT icon) const {
    for (const TimersheetText& t : kTimersheetTexts)
        if (t.id == 0 && std::u16string_view(t.key) == key)
            Ask(Text(t.key, t.english), MB_OK | icon);
}

// The steps depend on their order: the stored values are read before the warning judges them, and
// the spin ranges must be set before numbers go into the edits, since the input check reads them.
void CTimersheetView::OnInitialUpdate() {
    CSingleFormView::OnInitialUpdate();
    ApplicationTitle();
    if (ManagerEntryTable* table = Manager(); table && table->GetSettingValue) {
        struct Read {
            int32_t setting;
            int32_t* stored;
            int32_t fileDefault;
        };
        for (const Read& r : {Read{kPauseSetting, &m_storedPause, kNoPause},
                              Read{kStandbySetting, &m_storedStandby, kShortestStandby}}) {
            // -26 alone marks a setting as not read. It becomes -1, which is shown as blank and
            // raises no warning.
            if (table->GetSettingValue(r.setting, r.stored) != -26)
                continue;
            *r.stored = -1;
            // A backup file gets a complete set: the default stands in for a value never read.
            if (SaveToFileMode()) {
                *r.stored = r.fileDefault;
                // Written at once, so the file data holds 65535 for the pause and 3 for the
                // standby even if the user changes nothing.
                if (table->UpdateBackupValue)
                    table->UpdateBackupValue(r.setting, r.fileDefault);
            }
        }
    }
    WarnUnsupportedValues();
    SetupTexts();
    // These ranges limit the arrows and typed numbers alike, because ValidateEdit asks the spin
    // control for them.
    m_hoursSpin.SetRange(0, 12);
    m_minutesSpin.SetRange(0, 59);
    m_secondsSpin.SetRange(0, 59);
    m_standbySpin.SetRange(kShortestStandby, kLongestStandby);
    for (CCXStatic* label : {&m_pauseGroup, &m_pauseNote, &m_pauseLabel, &m_hoursLabel, &m_minutesLabel,
                             &m_secondsLabel, &m_standbyGroup, &m_standbyNote, &m_standbyLabel, &m_standbyUnit})
        label->SetBackColor(kPageColour);
    m_helpButton.LoadBitmaps(IDB_HELP_MARK);
}

// Judges the stored values, not the controls. -1 was never read and a standby of 0 is shown as 3,
// so neither warns; a pause of 50000 or a standby of 20 does. Quiet mode drops the warning, but
// the control still stays blank.
void CTimersheetView::WarnUnsupportedValues() {
    const bool pauseShown = m_storedPause == -1 || ValidPause(m_storedPause);
    const bool standbyShown = m_storedStandby == -1 || m_storedStandby == 0 || ValidStandby(m_storedStandby);
    if ((pauseShown && standbyShown) || Quiet())
        return;
    Tell(u"MSG_300_00", MB_ICONWARNING);
}

void CTimersheetView::SetupTexts() {
    for (const TimersheetText& t : kTimersheetTexts)
        if (t.id)
            SetDlgItemText(t.id, Text(t.key, t.english));
    // Emptied first, so that a second call does not add the rows twice.
    m_pauseList.ResetContent();
    for (const PauseTimeOption& row : PauseTimeOptions) {
        int at = m_pauseList.AddString(Text(row.key, row.english));
        // The value is tied to the index AddString gave back, so later code can go by item data
        // and does not depend on row positions.
        m_pauseList.SetItemData(at, (DWORD_PTR)(uint32_t)row.value);
    }
}

// The Apply state sent here may still come from unfilled controls. Filling the edits next raises
// their change notifications, which send it again with the values shown.
void CTimersheetView::RefreshView() {
    SendToHost(UWM_SET_VIEW_CONTEXT, kHelpContext);
    SendToHost(UWM_APPLY_SHOW, 1);
    UpdateApplyButton();
    SelectStoredValues();
}

// Selecting a list row from code sends no selection notification, so each branch has to enable or
// disable the time edits itself.
void CTimersheetView::SelectStoredValues() {
    if (m_storedPause == kNoPause || m_storedPause == 0) {
        m_pauseList.SelectByItemData(m_storedPause);
        EnableTimeEdits(0);
        ClearTimeEdits();
    } else if (m_storedPause >= 1 && m_storedPause <= kLongestPause && m_pauseList.SelectByItemData(kOwnTime) >= 0) {
        EnableTimeEdits(1);
        // Splits the seconds so that GetEnteredSeconds adds them up to the same number: 3661 gives
        // 1, 61 % 60 = 1 and 1, and 43200 gives 12, 0 and 0.
        m_hoursEdit.SetWindowText(Decimal(m_storedPause / 3600));
        m_minutesEdit.SetWindowText(Decimal(m_storedPause / 60 % 60));
        m_secondsEdit.SetWindowText(Decimal(m_storedPause % 60));
    } else {
        // Reached for a pause not read or not supported. With no row selected GetPauseValue
        // answers the stored value, so the blank list does not count as a change.
        m_pauseList.SetCurSel(-1);
        EnableTimeEdits(0);
        ClearTimeEdits();
    }
    // A stored 0 is shown as 3, which makes the page modified from the start; a standby that is
    // neither valid nor 0 leaves the edit blank.
    if (ValidStandby(m_storedStandby))
        m_standbyEdit.SetWindowText(Decimal(m_storedStandby));
    else if (m_storedStandby == 0)
        m_standbyEdit.SetWindowText(u"3");
    else
        m_standbyEdit.SetWindowText(u"");
}

// Edits and arrows switch together, as an enabled arrow could still change the number in a
// disabled edit.
void CTimersheetView::EnableTimeEdits(int32_t enable) {
    for (CWnd* control : {static_cast<CWnd*>(&m_hoursEdit), static_cast<CWnd*>(&m_hoursSpin),
                          static_cast<CWnd*>(&m_minutesEdit), static_cast<CWnd*>(&m_minutesSpin),
                          static_cast<CWnd*>(&m_secondsEdit), static_cast<CWnd*>(&m_secondsSpin)})
        if (control->m_hWnd)
            control->EnableWindow(enable ? TRUE : FALSE);
}

// Used when stored values are shown without an own time. OnPauseModeChange does not call it, so
// digits survive a switch to another row and back.
void CTimersheetView::ClearTimeEdits() {
    for (CEdit* edit : {&m_hoursEdit, &m_minutesEdit, &m_secondsEdit})
        if (edit->m_hWnd)
            edit->SetWindowText(u"");
    UpdateApplyButton();
}

void CTimersheetView::OnPauseModeChange() {
    int sel = m_pauseList.GetCurSel();
    // The row is recognised by its item data; with nothing selected the edits stay as they are.
    if (sel >= 0)
        EnableTimeEdits((int32_t)(uint32_t)m_pauseList.GetItemData(sel) == kOwnTime ? 1 : 0);
    UpdateApplyButton();
}

void CTimersheetView::OnEditChange(UINT id) {
    CWnd* edit = GetDlgItem((int)id);
    if (!edit || !edit->m_hWnd)
        return;
    const int length = edit->GetWindowTextLength();
    if (length > 0) {
        // Setting an edit's text from code puts the caret at the front. Moving it to the end lets
        // the next digit follow the number after a correction such as "05" to "5".
        edit->SendMessage(EM_SETSEL, (WPARAM)length, (LPARAM)length);
        edit->SendMessage(EM_SCROLLCARET);
    }
    UpdateApplyButton();
}

// Empty edits count as 0. The sum is not held to twelve hours here: 12, 59 and 59 give 46799,
// which ValidPause refuses later.
int32_t CTimersheetView::GetEnteredSeconds() const {
    if (!m_hoursEdit.m_hWnd || !m_minutesEdit.m_hWnd || !m_secondsEdit.m_hWnd)
        return kOwnTime;
    // Each edit holds at most a checked number; a longer text from elsewhere cannot wrap the sum.
    int64_t seconds = DigitsValue(TextOf(m_hoursEdit)) * 3600 + DigitsValue(TextOf(m_minutesEdit)) * 60 +
                      DigitsValue(TextOf(m_secondsEdit));
    return seconds < 0 || seconds > INT32_MAX ? INT32_MAX : (int32_t)seconds;
}

int32_t CTimersheetView::GetPauseValue() const {
    int sel = m_pauseList.m_hWnd ? m_pauseList.GetCurSel() : -1;
    if (sel < 0)
        return m_storedPause;
    int32_t value = (int32_t)(uint32_t)m_pauseList.GetItemData(sel);
    if (value != kOwnTime)
        return value;
    int32_t seconds = GetEnteredSeconds();
    // A time of 0 must not leave as 0, because that is the value of "Return to Default". As
    // kOwnTime it fails ValidPause, so Apply is not offered.
    return seconds == 0 ? kOwnTime : seconds;
}

// An empty edit gives -1 and a number too large gives INT32_MAX; ValidStandby refuses both. Text
// after the leading digits is ignored.
int32_t CTimersheetView::GetStandbyValue() const {
    if (!m_standbyEdit.m_hWnd)
        return m_storedStandby;
    CString text = TextOf(m_standbyEdit);
    if (text.IsEmpty())
        return -1;
    int64_t value = DigitsValue(text.Left(LeadingDigits(text)));
    return value < 0 ? INT32_MAX : (int32_t)value;
}

// Both values must be valid, so one blank or unfinished edit is enough to withdraw Apply.
void CTimersheetView::UpdateApplyButton() {
    const int32_t pause = GetPauseValue();
    const bool valid = ValidStandby(GetStandbyValue()) && (ValidPause(pause));
    SendToHost(UWM_APPLY_ENABLE, valid ? 1 : 0);
}

// EN_UPDATE comes before the edit redraws itself, so a refused character is replaced before it is
// seen. Each edit brings its own range and last accepted text.
void CTimersheetView::OnTimeEditUpdate(UINT id) {
    switch (id) {
    case IDC_HOURS_EDIT:
        ValidateTimeEdit(m_hoursEdit, m_hoursSpin, m_acceptedHours);
        break;
    case IDC_MINUTES_EDIT:
        ValidateTimeEdit(m_minutesEdit, m_minutesSpin, m_acceptedMinutes);
        break;
    case IDC_SECONDS_EDIT:
        ValidateTimeEdit(m_secondsEdit, m_secondsSpin, m_acceptedSeconds);
        break;
    }
}

void CTimersheetView::OnStandbyEditUpdate() {
    ValidateEdit(m_standbyEdit, m_standbySpin, m_acceptedStandby, true);
}

void CTimersheetView::ValidateTimeEdit(CEdit& edit, CSpinButtonCtrl& spin, CString& accepted) {
    ValidateEdit(edit, spin, accepted, false);
}

// Putting a text back raises the same notification, so this method runs again inside
// SetWindowText. That ends because the text put back is either empty or one that passed these
// checks before.
void CTimersheetView::ValidateEdit(CEdit& edit, CSpinButtonCtrl& spin, CString& accepted, bool standby) {
    if (!edit.m_hWnd || !spin.m_hWnd)
        return;
    const CString typed = TextOf(edit);
    if (typed.IsEmpty()) {
        // Clearing the edit is allowed, and it also clears what a later refusal brings back.
        accepted.Empty();
        return;
    }
    if (LeadingDigits(typed) < typed.GetLength()) {
        edit.SetWindowText(accepted);
        return;
    }
    int32_t low = 0, high = 0;
    // The limits come from the spin control: 0 to 12 for the hours, 0 to 59 for minutes and
    // seconds, 3 to 15 for the standby.
    spin.SendMessage(UDM_GETRANGE32, (WPARAM)&low, (LPARAM)&high);
    const int64_t number = DigitsValue(typed);
    if (number < 0) {
        edit.SetWindowText(accepted);
        return;
    }
    if (number != 0) {
        // Comparing with the plain form finds leading zeros: "012" becomes "12", and the nested
        // call then accepts it. With 0 to 59, "60" is already plain but out of range, so the last
        // accepted text returns.
        const CString plain = Decimal((int32_t)number);
        if (!(typed == plain))
            edit.SetWindowText(plain); // leading zeros; the notification comes again for the plain text
        else if ((number >= low && number <= high) || (standby && number == 1))
            accepted = typed; // the standby edit keeps "1" so that 10 to 15 can be typed
        else
            edit.SetWindowText(accepted);
        return;
    }
    // What is left is zero. The time edits take a single "0"; "00" and a zero in the standby edit
    // are refused.
    if (!standby && typed == u"0")
        accepted = typed;
    else
        edit.SetWindowText(accepted);
}

// Compares what the controls mean, not whether they were touched, so typing the old number again
// leaves the page unmodified.
int32_t CTimersheetView::IsModified() {
    return GetPauseValue() != m_storedPause || GetStandbyValue() != m_storedStandby ? 1 : 0;
}

int32_t CTimersheetView::SaveToFile(LPCWSTR targetPath) {
    // Both values are taken once, so what is written and what is remembered as stored cannot
    // differ.
    const int32_t pause = GetPauseValue(), standby = GetStandbyValue();
    ManagerEntryTable* table = Manager();
    if (!table) {
        ShowResult(-5);
        return -5;
    }
    // An invalid value is not passed on, while a valid one beside it still is.
    if (ValidPause(pause) && table->UpdateBackupValue)
        table->UpdateBackupValue(kPauseSetting, pause);
    if (ValidStandby(standby) && table->UpdateBackupValue)
        table->UpdateBackupValue(kStandbySetting, standby);
    int32_t result = 0;
    // The host writes its answer through the pointer to the local result, which is read on the
    // next line, so the backup must have finished when this returns.
    SendToHost(UWM_RUN_BACKUP, (WPARAM)targetPath, (LPARAM)&result);
    SendToHost(UWM_BACKUP_FLOW, (WPARAM)(intptr_t)result);
    // After a failure the stored values stay as they were and the page still counts as modified.
    if (result == 0) {
        if (ValidPause(pause))
            m_storedPause = pause;
        if (ValidStandby(standby))
            m_storedStandby = standby;
    }
    return result;
}

// In save mode nothing goes to the printer. Otherwise the valid values are listed, sent together
// by RunApply, and the answer is 0, 1 for a value left out, or the error; -5 stays when there is
// no manager.
int32_t CTimersheetView::ApplySettings() {
    if (SaveToFileMode())
        return SaveToFile(Block()->TargetFilePath);
    const int32_t pause = GetPauseValue(), standby = GetStandbyValue();
    int32_t result = -5;
    if (ManagerEntryTable* table = Manager()) {
        // Cleared first, so that entries left in the list do not go out with these.
        if (table->ClearUpdateList)
            table->ClearUpdateList();
        if (ValidPause(pause) && table->SetUpdateList)
            table->SetUpdateList(kPauseSetting, pause);
        if (ValidStandby(standby) && table->SetUpdateList)
            table->SetUpdateList(kStandbySetting, standby);
        result = 0;
        RunApply(&result);
        if (result == 0) {
            if (ValidPause(pause))
                m_storedPause = pause;
            if (ValidStandby(standby))
                m_storedStandby = standby;
            // Apply is not offered with an invalid value, but the host can still call this. The 1
            // keeps a partial change from being reported as complete, and MSG_031_01 is kept for
            // the full one.
            if (!ValidPause(pause) || !ValidStandby(standby))
                result = 1;
            else if (!Quiet())
                Tell(u"MSG_031_01", MB_ICONINFORMATION);
        }
    }
    ShowResult(result);
    return result;
}
