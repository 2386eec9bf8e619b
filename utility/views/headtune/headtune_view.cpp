/*
 * Runs the print head adjustments as step-by-step dialogues with the user. A sheet is announced by
 * Tell and printed by PrintSheet, then CHeadtuneDialog takes a number, which is turned into a
 * correction, sent by SendOneSetting and reported. Cancelling a step or failing to print ends the
 * sequence there, but settings already sent stay sent. Direct entry of the feed correction skips
 * the announcement and the sheet.
 */
#include "headtune_view.h"

#include "headtune_dialog.h"
#include "host_messages.h"

#include <algorithm>
#include <string_view>

IMPLEMENT_DYNAMIC(CHeadtuneView, CSingleFormView)

BEGIN_MESSAGE_MAP(CHeadtuneView, CSingleFormView)
ON_BN_CLICKED(IDC_FEED_START, OnStartFeedAdjustment)
ON_BN_CLICKED(IDC_BIDIRECTIONAL_START, OnStartBidirectionalAdjustment)
ON_BN_CLICKED(IDC_HELP_BUTTON, OnHelpClicked)
END_MESSAGE_MAP()

int32_t PatternToBidirectionalValue(int32_t pattern) {
    // The steps widen away from the middle: pattern 5 means no correction, 4 and 6 give -1 and 1,
    // and 1 and 9 give -6 and 6.
    static constexpr int32_t kValues[9] = {-6, -4, -2, -1, 0, 1, 2, 4, 6};
    return pattern >= 1 && pattern <= 9 ? kValues[pattern - 1] : -7;
}

CString SheetFilePath(LPCWSTR fileName) {
    WCHAR program[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, program, MAX_PATH);
    CString folder(program);
    // The later separator ends the folder, and a separator not found counts as -1. For
    // "C:\Host\App.exe" the backslash at index 7 leaves "C:\Host", to which a backslash and the
    // file name are added.
    const int backslash = folder.ReverseFind(u'\\'), slash = folder.ReverseFind(u'/');
    // A program outside the machine's drives (a test host) has a host path; the file goes beside it alike.
    return folder.Left(std::max(backslash, slash)) + (slash > backslash ? u"/" : u"\\") + fileName;
}

CHeadtuneView::CHeadtuneView() : CSingleFormView(IDD_HEADTUNE_FORM) {}

void CHeadtuneViewCtrl::CreateViews() {
    m_views.push_back(new CHeadtuneView);
}

void CHeadtuneView::DoDataExchange(CDataExchange* dx) {
    CSingleFormView::DoDataExchange(dx);
    DDX_Control(dx, IDC_FEED_GROUP, m_feedGroup);
    DDX_Control(dx, IDC_FEED_NOTE, m_feedNote);
    DDX_Control(dx, IDC_METHOD_GROUP, m_methodGroup);
    DDX_Control(dx, IDC_DIRECT_RADIO, m_directRadio);
    DDX_Control(dx, IDC_SHEET_RADIO, m_sheetRadio);
    DDX_Control(dx, IDC_FEED_START, m_feedStart);
    DDX_Control(dx, IDC_BIDIRECTIONAL_GROUP, m_bidirectionalGroup);
    DDX_Control(dx, IDC_BIDIRECTIONAL_NOTE, m_bidirectionalNote);
    DDX_Control(dx, IDC_BIDIRECTIONAL_LABEL, m_bidirectionalLabel);
    DDX_Control(dx, IDC_BIDIRECTIONAL_START, m_bidirectionalStart);
    DDX_Control(dx, IDC_FEED_PICTURE, m_feedPicture);
    DDX_Control(dx, IDC_BIDIRECTIONAL_PICTURE, m_bidirectionalPicture);
    DDX_Control(dx, IDC_HELP_BUTTON, m_helpButton);
}

void CHeadtuneView::OnInitialUpdate() {
    CSingleFormView::OnInitialUpdate();
    LoadTexts();
    ApplicationTitle();
    // Exactly one of the two is checked from the start, as OnStartFeedAdjustment requires.
    m_sheetRadio.SetCheck(BST_UNCHECKED);
    m_directRadio.SetCheck(BST_CHECKED);
    for (CCXStatic* label : {&m_feedGroup, &m_feedNote, &m_methodGroup, &m_bidirectionalGroup, &m_bidirectionalNote,
                             &m_bidirectionalLabel})
        label->SetBackColor(kPageColour);
    m_helpButton.LoadBitmaps(IDB_HELP_MARK);
}

void CHeadtuneView::LoadTexts() {
    for (const HeadtuneText& t : kHeadtuneTexts)
        if (t.id)
            SetDlgItemText(t.id, Text(t.key, t.english));
}

void CHeadtuneView::RefreshView() {
    SendToHost(UWM_SET_VIEW_CONTEXT, kHelpContext);
    SendToHost(UWM_APPLY_SHOW, 0);
}

int CHeadtuneView::Tell(LPCWSTR key, UINT type) const {
    // IDOK lets the sequences go on unattended as if the user had agreed.
    if (Quiet())
        return IDOK;
    // Only rows without a control are messages. A key that is not among them ends in IDCANCEL,
    // which stops a sequence instead of continuing it unannounced.
    for (const HeadtuneText& t : kHeadtuneTexts)
        if (t.id == 0 && std::u16string_view(t.key) == key)
            return Ask(Text(t.key, t.english), type);
    return IDCANCEL;
}

// Puts a single setting in the update list and applies it at once. Returns 0 for success, -5
// without the host's table, or else the code RunApply stored.
int32_t CHeadtuneView::SendOneSetting(int32_t setting, int32_t value) {
    HostSharedBlock* block = Block();
    if (!block || !block->ManagerTable)
        return -5;
    if (ManagerEntryTable* table = Manager()) {
        // The list is emptied before the new entry, so leftovers of an earlier run are not applied
        // with it.
        if (table->ClearUpdateList)
            table->ClearUpdateList();
        if (table->SetUpdateList)
            table->SetUpdateList(setting, value);
    }
    int32_t result = 0;
    RunApply(&result);
    return result;
}

void CHeadtuneView::Report(int32_t result) {
    // Success has its own message here, which quiet mode suppresses through Tell.
    if (result != 0)
        ShowResult(result);
    else
        Tell(u"MSG_031_00", MB_OK | MB_ICONINFORMATION);
}

bool CHeadtuneView::PrintSheet(LPCWSTR fileName) {
    ManagerEntryTable* table = Manager();
    if (!table || !table->SendPrnFile)
        return true;
    // Picking a pattern from a sheet that never printed would send a guess to the printer.
    const int32_t result = table->SendPrnFile(SheetFilePath(fileName));
    if (result != 0)
        ShowResult(result);
    return result == 0;
}

void CHeadtuneView::OnStartFeedAdjustment() {
    HostSharedBlock* block = Block();
    if (!block || !block->ManagerTable) {
        ShowResult(-5);
        return;
    }
    // The start needs one button checked and the other not; with both or neither, nothing happens.
    const int direct = m_directRadio.GetCheck(), sheet = m_sheetRadio.GetCheck();
    int32_t kind;
    if (sheet == BST_CHECKED && direct == BST_UNCHECKED)
        kind = kFeedFromSheet;
    else if (direct == BST_CHECKED && sheet == BST_UNCHECKED)
        kind = kFeedDirect;
    else
        return;
    if (kind == kFeedFromSheet) {
        // Cancel is the default button, so pressing Enter by habit does not start a print.
        if (Tell(u"MSG_1100_00", MB_OKCANCEL | MB_ICONINFORMATION | MB_DEFBUTTON2) != IDOK)
            return;
        if (!PrintSheet(kFeedSheet))
            return;
    }
    CHeadtuneDialog dialog(&m_moduleTexts);
    dialog.m_kind = kind;
    dialog.m_quiet = block->QuietFlag;
    if (dialog.DoModal() != IDOK)
        return;
    // Both ways end in the range -2 to 2. A direct 2 is sent as -2; pattern 3 of the sheet is sent
    // as 0, pattern 1 as 2 and pattern 5 as -2.
    const int32_t value = kind == kFeedDirect ? -dialog.m_value : 3 - dialog.m_value;
    Report(SendOneSetting(kFeedSetting, value));
}

void CHeadtuneView::OnStartBidirectionalAdjustment() {
    HostSharedBlock* block = Block();
    if (!block || !block->ManagerTable) {
        ShowResult(-5); // reported as the feed button does
        return;
    }
    if (Tell(u"MSG_1110_00", MB_OKCANCEL | MB_ICONINFORMATION | MB_DEFBUTTON2) != IDOK)
        return;
    if (!PrintSheet(kBidirectionalSheet360))
        return;
    CHeadtuneDialog dialog(&m_moduleTexts);
    dialog.m_kind = kBidirectional360;
    dialog.m_quiet = block->QuietFlag;
    // Cancelling here also drops the second round.
    if (dialog.DoModal() != IDOK)
        return;
    // The preselected pattern 5 sends 0; pattern 9 sends 6.
    Report(SendOneSetting(kBidirectional360Setting, PatternToBidirectionalValue(dialog.m_value)));
    // The second sheet is offered whatever the first round's result was.
    if (Tell(u"MSG_1120_00", MB_OKCANCEL | MB_ICONINFORMATION | MB_DEFBUTTON2) != IDOK)
        return;
    if (!PrintSheet(kBidirectionalSheet720))
        return;
    // The same dialog object is run again. Its opening resets the selection to pattern 5, so the
    // first round's choice does not carry over, while the quiet flag does.
    dialog.m_kind = kBidirectional720;
    if (dialog.DoModal() != IDOK)
        return;
    Report(SendOneSetting(kBidirectional720Setting, PatternToBidirectionalValue(dialog.m_value)));
}
