/*
 * Shows three printer settings as drop-down lists and sends the choices to the printer or into a
 * backup file. An index from 0 to 2 ties together a row of kSettings, an entry of m_stored and the
 * list that List returns. OnInitialUpdate reads the stored values and fills the lists, which has
 * to happen before RefreshView can select anything. From then on m_stored changes only after a
 * successful apply or save, so IsModified compares the lists with the last values known to be set.
 * The range check decides what is shown, what is sent and whether Apply is enabled.
 */
#include "buttonsheet_view.h"

#include "host_messages.h"

#include <iterator>

IMPLEMENT_DYNAMIC(CButtonsheetView, CSingleFormView)

BEGIN_MESSAGE_MAP(CButtonsheetView, CSingleFormView)
ON_CBN_SELCHANGE(IDC_FEED_LIST, UpdateApplyButton)
ON_CBN_SELCHANGE(IDC_CUT_LIST, UpdateApplyButton)
ON_CBN_SELCHANGE(IDC_CLEANING_LIST, UpdateApplyButton)
ON_BN_CLICKED(IDC_HELP_BUTTON, OnHelpClicked)
END_MESSAGE_MAP()

namespace {

struct ButtonSetting {
    int32_t setting;
    // Both bounds are inclusive.
    int32_t lowest, highest;
    int32_t fileDefault;
};
// The order must match List and m_stored. The upper bounds differ: 2 is valid for the cleaning
// setting only.
const ButtonSetting kSettings[3] = {
    {CButtonsheetView::kFeedSetting, 0, 1, 1},
    {CButtonsheetView::kCutSetting, 0, 1, 1},
    {CButtonsheetView::kCleaningSetting, 0, 2, 2},
};

// Every lower bound is 0, so -1 for no value also fails here and callers need no separate test
// before sending.
bool InRange(int32_t list, int32_t value) {
    return value >= kSettings[list].lowest && value <= kSettings[list].highest;
}

} // namespace

CButtonsheetView::CButtonsheetView() : CSingleFormView(IDD_BUTTONSHEET_FORM) {}

void CButtonsheetViewCtrl::CreateViews() {
    m_views.push_back(new CButtonsheetView);
}

// The members have no window until this has run, so texts, rows, selections and colours can be set
// only afterwards.
void CButtonsheetView::DoDataExchange(CDataExchange* dx) {
    CSingleFormView::DoDataExchange(dx);
    DDX_Control(dx, IDC_PANEL_GROUP, m_group);
    DDX_Control(dx, IDC_FEED_LABEL, m_feedLabel);
    DDX_Control(dx, IDC_FEED_LIST, m_feedList);
    DDX_Control(dx, IDC_CUT_LABEL, m_cutLabel);
    DDX_Control(dx, IDC_CUT_LIST, m_cutList);
    DDX_Control(dx, IDC_CLEANING_LABEL, m_cleaningLabel);
    DDX_Control(dx, IDC_CLEANING_LIST, m_cleaningList);
    DDX_Control(dx, IDC_FEED_PICTURE, m_feedPicture);
    DDX_Control(dx, IDC_CUT_PICTURE, m_cutPicture);
    DDX_Control(dx, IDC_CLEANING_PICTURE, m_cleaningPicture);
    DDX_Control(dx, IDC_HELP_BUTTON, m_helpButton);
}

// Any index other than 0 and 1 gives the cleaning list; callers keep to 0 to 2.
CCXComboBox& CButtonsheetView::List(int32_t list) {
    return list == 0 ? m_feedList : list == 1 ? m_cutList : m_cleaningList;
}

const CCXComboBox& CButtonsheetView::List(int32_t list) const {
    return list == 0 ? m_feedList : list == 1 ? m_cutList : m_cleaningList;
}

void CButtonsheetView::OnInitialUpdate() {
    CSingleFormView::OnInitialUpdate();
    ApplicationTitle();
    // Without a table or its read entry, m_stored keeps its initial values.
    if (ManagerEntryTable* table = Manager(); table && table->GetSettingValue) {
        for (int32_t i = 0; i < 3; ++i) {
            int32_t value = m_stored[i];
            // Only -26 is taken as never read. After any other result the value is kept as the
            // call left it, which is the old stored one if the call did not write it.
            if (table->GetSettingValue(kSettings[i].setting, &value) == -26) {
                value = -1;
                // A backup file gets a complete set: the default stands in for a value never read.
                if (SaveToFileMode()) {
                    value = kSettings[i].fileDefault;
                    if (table->UpdateBackupValue)
                        table->UpdateBackupValue(kSettings[i].setting, value);
                }
            }
            m_stored[i] = value;
        }
    }
    WarnUnsupportedValues();
    SetupTexts();
    for (CCXStatic* label : {&m_group, &m_feedLabel, &m_cutLabel, &m_cleaningLabel})
        label->SetBackColor(kPageColour);
    m_helpButton.LoadBitmaps(IDB_HELP_MARK);
}

// A value of -1 leaves its list blank without a warning; a cleaning value of 3, for example, is
// blank with one. However many values are out of range, a single box appears.
void CButtonsheetView::WarnUnsupportedValues() {
    bool unsupported = false;
    for (int32_t i = 0; i < 3; ++i)
        if (m_stored[i] != -1 && !InRange(i, m_stored[i]))
            unsupported = true;
    if (!unsupported || Quiet())
        return;
    Ask(Text(u"MSG_300_00",
             u"The printer to be set contains settings that cannot be displayed with the current version of "
             u"Calibrix. \nThe corresponding settings will be displayed as blanks. \n\nTo configure those "
             u"settings correctly, use the new version of Calibrix."),
        MB_OK | MB_ICONWARNING);
}

// The texts are taken by position: 0 to 3 are the labels and 4 is the completion message in
// ApplySettings, so reordering the table changes what is shown where.
void CButtonsheetView::SetupTexts() {
    m_group.SetWindowText(Text(kButtonsheetTexts[0].key, kButtonsheetTexts[0].english));
    m_feedLabel.SetWindowText(Text(kButtonsheetTexts[1].key, kButtonsheetTexts[1].english));
    m_cutLabel.SetWindowText(Text(kButtonsheetTexts[2].key, kButtonsheetTexts[2].english));
    m_cleaningLabel.SetWindowText(Text(kButtonsheetTexts[3].key, kButtonsheetTexts[3].english));
    // Emptying the list first lets the texts be set again without doubling the rows, but it also
    // drops the selection. The value is attached at the index AddString returns, so it stays with
    // its text wherever the list puts it.
    auto fill = [this](CCXComboBox& list, const PanelButtonOption* rows, size_t count) {
        list.ResetContent();
        for (size_t i = 0; i < count; ++i) {
            int at = list.AddString(Text(rows[i].key, rows[i].english));
            list.SetItemData(at, (DWORD_PTR)(uint32_t)rows[i].value);
        }
    };
    fill(m_feedList, FeedButtonOptions, std::size(FeedButtonOptions));
    fill(m_cutList, CutButtonOptions, std::size(CutButtonOptions));
    fill(m_cleaningList, CleaningButtonOptions, std::size(CleaningButtonOptions));
}

void CButtonsheetView::RefreshView() {
    SendToHost(UWM_SET_VIEW_CONTEXT, kHelpContext);
    SelectStoredValues();
    SendToHost(UWM_APPLY_SHOW, 1);
    UpdateApplyButton();
}

void CButtonsheetView::SelectStoredValues() {
    for (int32_t i = 0; i < 3; ++i) {
        if (m_stored[i] == -1 || !InRange(i, m_stored[i]))
            List(i).SetCurSel(-1);
        else
            List(i).SelectByItemData(m_stored[i]);
    }
}

// A blank list answers with its stored value. It therefore never counts as modified, and a stored
// value out of range stays so and is skipped on apply.
int32_t CButtonsheetView::GetSelectedValue(int32_t list) const {
    int sel = List(list).GetCurSel();
    return sel >= 0 ? (int32_t)(uint32_t)List(list).GetItemData(sel) : m_stored[list];
}

// One valid value is enough: stored values of -1, -1 and 1 enable the button, although the apply
// will then be partial.
void CButtonsheetView::UpdateApplyButton() {
    bool any = false;
    for (int32_t i = 0; i < 3; ++i)
        if (InRange(i, GetSelectedValue(i)))
            any = true;
    SendToHost(UWM_APPLY_ENABLE, any ? 1 : 0);
}

int32_t CButtonsheetView::IsModified() {
    for (int32_t i = 0; i < 3; ++i)
        if (GetSelectedValue(i) != m_stored[i])
            return 1;
    return 0;
}

int32_t CButtonsheetView::SaveToFile() {
    int32_t chosen[3] = {GetSelectedValue(0), GetSelectedValue(1), GetSelectedValue(2)};
    ManagerEntryTable* table = Manager();
    if (!table) {
        ShowResult(-5);
        return -5;
    }
    for (int32_t i = 0; i < 3; ++i)
        if (InRange(i, chosen[i]) && table->UpdateBackupValue)
            table->UpdateBackupValue(kSettings[i].setting, chosen[i]);
    int32_t result = 0;
    // The host writes its outcome into the local variable through the pointer, so the message must
    // be finished before this function goes on.
    SendToHost(UWM_RUN_BACKUP, (WPARAM)Block()->TargetFilePath, (LPARAM)&result);
    SendToHost(UWM_BACKUP_FLOW, (WPARAM)(intptr_t)result);
    // After a failed backup the stored values stay as they were, so the page still counts as
    // modified and the user can try again.
    if (result == 0)
        for (int32_t i = 0; i < 3; ++i)
            if (InRange(i, chosen[i]))
                m_stored[i] = chosen[i];
    return result;
}

// Returns 0 when all three values were applied, 1 when some were skipped, -5 without a manager
// table, and otherwise the error from RunApply.
int32_t CButtonsheetView::ApplySettings() {
    if (SaveToFileMode())
        return SaveToFile();
    int32_t chosen[3] = {GetSelectedValue(0), GetSelectedValue(1), GetSelectedValue(2)};
    ManagerEntryTable* table = Manager();
    int32_t result = -5;
    if (table) {
        bool partial = false;
        // Removes entries left from an earlier apply, which would otherwise be sent along with
        // this one.
        if (table->ClearUpdateList)
            table->ClearUpdateList();
        for (int32_t i = 0; i < 3; ++i) {
            if (!InRange(i, chosen[i])) {
                partial = true;
                continue;
            }
            if (table->SetUpdateList)
                table->SetUpdateList(kSettings[i].setting, chosen[i]);
        }
        result = 0;
        RunApply(&result);
        if (result == 0) {
            // Skipped settings keep their old stored value, so their lists stay blank on the next
            // refresh.
            for (int32_t i = 0; i < 3; ++i)
                if (InRange(i, chosen[i]))
                    m_stored[i] = chosen[i];
            if (partial)
                result = 1;
            else if (!Quiet())
                Ask(Text(kButtonsheetTexts[4].key, kButtonsheetTexts[4].english), MB_OK | MB_ICONINFORMATION);
        }
    }
    ShowResult(result);
    return result;
}
