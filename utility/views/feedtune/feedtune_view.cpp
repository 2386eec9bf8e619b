/*
 * Shows the three feed adjustments and sends each one as soon as its dialog is confirmed.
 * OnInitialUpdate reads the printer's values into m_values in dialog steps; a start button hands
 * the value of its kind to the dialog and converts the answer back to printer units. The result
 * goes either into the backup file or through the update list to the printer, depending on the
 * host's mode. m_values changes only after success, so the next dialog opens on the last value
 * that went through.
 */
#include "feedtune_view.h"

#include "feedtune_dialog.h"
#include "host_messages.h"

IMPLEMENT_DYNAMIC(CFeedtuneView, CSingleFormView)

BEGIN_MESSAGE_MAP(CFeedtuneView, CSingleFormView)
ON_BN_CLICKED(IDC_CUT_START, OnCutStart)
ON_BN_CLICKED(IDC_VERTICAL_START, OnVerticalStart)
ON_BN_CLICKED(IDC_HORIZONTAL_START, OnHorizontalStart)
ON_BN_CLICKED(IDC_HELP_BUTTON, OnHelpClicked)
END_MESSAGE_MAP()

CFeedtuneView::CFeedtuneView() : CSingleFormView(IDD_FEEDTUNE_FORM) {}

void CFeedtuneViewCtrl::CreateViews() {
    m_views.push_back(new CFeedtuneView);
}

void CFeedtuneView::DoDataExchange(CDataExchange* dx) {
    CSingleFormView::DoDataExchange(dx);
    DDX_Control(dx, IDC_FEED_GROUP, m_group);
    DDX_Control(dx, IDC_CUT_LABEL, m_cutLabel);
    DDX_Control(dx, IDC_CUT_START, m_cutStart);
    DDX_Control(dx, IDC_VERTICAL_LABEL, m_verticalLabel);
    DDX_Control(dx, IDC_VERTICAL_START, m_verticalStart);
    DDX_Control(dx, IDC_HORIZONTAL_LABEL, m_horizontalLabel);
    DDX_Control(dx, IDC_HORIZONTAL_START, m_horizontalStart);
    DDX_Control(dx, IDC_CUT_PICTURE, m_cutPicture);
    DDX_Control(dx, IDC_VERTICAL_PICTURE, m_verticalPicture);
    DDX_Control(dx, IDC_HORIZONTAL_PICTURE, m_horizontalPicture);
    DDX_Control(dx, IDC_HELP_BUTTON, m_helpButton);
}

void CFeedtuneView::OnInitialUpdate() {
    CSingleFormView::OnInitialUpdate();
    HostSharedBlock* block = Block();
    for (int32_t kind = kCutPosition; kind <= kHorizontalStart; ++kind) {
        // Without the host's table the values keep their initial 0.
        if (!block || !block->ManagerTable)
            continue;
        const int32_t setting = kFeedAdjustKinds[kind].setting;
        ManagerEntryTable* table = Manager();
        int32_t printer = 0;
        // A return of 0 means the value was read. For the cut position 0xFFFC is above 254, so its
        // low byte gives 252 - 256 = -4, which is -1 in dialog steps.
        if (table && table->GetSettingValue && table->GetSettingValue(setting, &printer) == 0) {
            m_values[kind] = FeedDialogValue(kind, printer);
            continue;
        }
        m_values[kind] = kFeedValueNotRead;
        // The backup file carries 0 for a value the printer did not give.
        if (SaveToFileMode()) {
            // Replaces the not-read marker, so in this mode the dialog opens on 0 with OK enabled.
            m_values[kind] = 0;
            if (table && table->UpdateBackupValue)
                table->UpdateBackupValue(setting, 0);
        }
    }
    LoadTexts();
    ApplicationTitle();
    for (CCXStatic* label : {&m_group, &m_cutLabel, &m_verticalLabel, &m_horizontalLabel})
        label->SetBackColor(kPageColour);
    m_helpButton.LoadBitmaps(IDB_HELP_MARK);
}

void CFeedtuneView::LoadTexts() {
    for (const FeedtuneText& t : kFeedtuneTexts)
        if (t.id)
            SetDlgItemText(t.id, Text(t.key, t.english));
}

void CFeedtuneView::RefreshView() {
    SendToHost(UWM_SET_VIEW_CONTEXT, kHelpContext);
    SendToHost(UWM_APPLY_SHOW, 0);
}

void CFeedtuneView::OnStartAdjustment(int32_t kind) {
    HostSharedBlock* block = Block();
    CFeedtuneDialog dialog(&m_moduleTexts);
    dialog.m_kind = kind;
    // The not-read marker passes through unchanged and opens the dialog with an empty field.
    dialog.m_value = m_values[kind];
    dialog.m_saveToFile = block ? block->SaveToFileFlag : 0;
    dialog.m_quiet = block ? block->QuietFlag : 0;
    if (dialog.DoModal() != IDOK)
        return;
    const int32_t chosen = dialog.m_value;
    const int32_t setting = kFeedAdjustKinds[kind].setting;
    // A cut position of 10 becomes 10 * 4 = 40; a horizontal start of -4 becomes -32, masked to
    // 0xE0.
    const int32_t printer = FeedPrinterValue(kind, chosen);
    ManagerEntryTable* table = Manager();
    if (SaveToFileMode()) {
        if (!block->ManagerTable) {
            ShowResult(-5);
            return;
        }
        if (table && table->UpdateBackupValue)
            table->UpdateBackupValue(setting, printer);
        // The host reports through this address, so the backup has to finish before the next
        // message passes the result on. A code left at 0 counts as success.
        int32_t result = 0;
        SendToHost(UWM_RUN_BACKUP, (WPARAM)block->TargetFilePath, (LPARAM)&result);
        SendToHost(UWM_BACKUP_FLOW, (WPARAM)(intptr_t)result);
        if (result == 0)
            m_values[kind] = chosen;
        return;
    }
    // Stays -5 when the host's block or its table is absent, and ShowResult then reports that.
    int32_t result = -5;
    if (block && block->ManagerTable) {
        result = 0;
        if (table) {
            // Emptied first so that entries from an earlier run do not go along with this setting.
            if (table->ClearUpdateList)
                table->ClearUpdateList();
            if (table->SetUpdateList)
                table->SetUpdateList(setting, printer);
        }
        RunApply(&result);
        if (result == 0) {
            m_values[kind] = chosen;
            // Row 7 is the success message, so the table's order must not change without this
            // index.
            if (!Quiet())
                Ask(Text(kFeedtuneTexts[7].key, kFeedtuneTexts[7].english), MB_OK | MB_ICONINFORMATION);
        }
    }
    ShowResult(result);
}
