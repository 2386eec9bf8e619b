/*
 * Runs the paper page, where the chosen feeder decides which detection values are offered and each
 * choice has its own picture. OnInitialUpdate reads the stored values into m_feeder and
 * m_detection, and RefreshView fills the lists from them on every entry. The change handlers set
 * picture numbers and force a repaint, which OnPaint turns into bitmaps. ApplySettings or
 * SaveToFile sends the valid selections, and the stored members take them over only after success,
 * which is what makes IsModified answer 0 again.
 */
#include "papersheet_view.h"

#include "host_messages.h"
#include "view_settings.h"

#include <windows.h>

#include <iterator>

IMPLEMENT_DYNAMIC(CPapersheetView, CSingleFormView)

BEGIN_MESSAGE_MAP(CPapersheetView, CSingleFormView)
ON_CBN_SELCHANGE(IDC_FEEDER_LIST, OnFeederChange)
ON_CBN_SELCHANGE(IDC_DETECTION_LIST, OnDetectionChange)
ON_BN_CLICKED(IDC_HELP_BUTTON, OnHelpClicked)
ON_WM_PAINT()
END_MESSAGE_MAP()

namespace {

// The bitmaps of the picture numbers 1 to 3 (feeder values 0, 1, 2) and 1 to 4 (detection values 0, 3, 2, 1).
const UINT kFeederBitmaps[3] = {IDB_ROLL_PAPER, IDB_FANFOLD_PAPER, IDB_LARGE_ROLL_PAPER};
const UINT kDetectionBitmaps[4] = {IDB_CONTINUOUS, IDB_BLACK_MARK_LABEL, IDB_GAP_LABEL, IDB_BLACK_MARK_CONTINUOUS};

// Copies the bitmap at its own size with its top-left corner at the placeholder's.
void CopyAtPlaceholder(CDC& dc, HWND page, const CCXStatic& placeholder, const CBitmap& bitmap) {
    BITMAP info{};
    // Nothing is drawn when the placeholder has no window or the bitmap was not loaded.
    if (!placeholder.m_hWnd || !bitmap.m_hObject || !bitmap.GetObject(sizeof info, &info))
        return;
    // The placeholder's rectangle comes in screen coordinates and is mapped to the page, whose
    // device context is drawn on.
    RECT at{};
    ::GetWindowRect(placeholder.m_hWnd, &at);
    ::MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&at), 2);
    CDC memory;
    memory.CreateCompatibleDC(&dc);
    HGDIOBJ old = memory.SelectObject(bitmap.m_hObject);
    dc.BitBlt(at.left, at.top, info.bmWidth, info.bmHeight, &memory, 0, 0, SRCCOPY);
    // The bitmap has to be selected out before the memory context goes, as it is a member that
    // will be selected again at the next paint.
    memory.SelectObject(old);
    memory.DeleteDC();
}

} // namespace

CPapersheetView::CPapersheetView() : CSingleFormView(IDD_PAPERSHEET_FORM) {}

CPapersheetView::~CPapersheetView() {
    FreePictures();
}

void CPapersheetViewCtrl::CreateViews() {
    m_views.push_back(new CPapersheetView);
}

void CPapersheetView::DoDataExchange(CDataExchange* dx) {
    CSingleFormView::DoDataExchange(dx);
    DDX_Control(dx, IDC_SOURCE_GROUP, m_sourceGroup);
    DDX_Control(dx, IDC_SOURCE_NOTE, m_sourceNote);
    DDX_Control(dx, IDC_FEEDER_LABEL, m_feederLabel);
    DDX_Control(dx, IDC_FEEDER_LIST, m_feederList);
    DDX_Control(dx, IDC_DETECTION_GROUP, m_detectionGroup);
    DDX_Control(dx, IDC_DETECTION_LABEL, m_detectionLabel);
    DDX_Control(dx, IDC_DETECTION_LIST, m_detectionList);
    DDX_Control(dx, IDC_FEEDER_PICTURE_SMALL, m_feederSmallPicture);
    DDX_Control(dx, IDC_DETECTION_PICTURE_SMALL, m_detectionSmallPicture);
    DDX_Control(dx, IDC_HELP_BUTTON, m_helpButton);
    DDX_Control(dx, IDC_FEEDER_PLACEHOLDER, m_feederPlaceholder);
    DDX_Control(dx, IDC_DETECTION_PLACEHOLDER, m_detectionPlaceholder);
}

void CPapersheetView::FreePictures() {
    for (CBitmap& b : m_feederPictures)
        b.DeleteObject();
    for (CBitmap& b : m_detectionPictures)
        b.DeleteObject();
}

void CPapersheetView::OnInitialUpdate() {
    CSingleFormView::OnInitialUpdate();
    // Releases bitmaps from an earlier run, since LoadBitmap needs CBitmap objects without a
    // handle.
    FreePictures();
    for (size_t i = 0; i < std::size(kFeederBitmaps); ++i)
        m_feederPictures[i].LoadBitmap(kFeederBitmaps[i]);
    for (size_t i = 0; i < std::size(kDetectionBitmaps); ++i)
        m_detectionPictures[i].LoadBitmap(kDetectionBitmaps[i]);
    ApplicationTitle();
    // Without a manager table both members keep their initial 0, so the page shows the first entry
    // of each list.
    if (ManagerEntryTable* table = Manager(); table && table->GetSettingValue) {
        // The same steps run for both settings. The answer -26 marks a value that could not be
        // read, kept as -1; after other results the member stays as the call left it.
        for (auto [setting, stored] : {std::pair{kFeederSetting, &m_feeder}, std::pair{kDetectionSetting, &m_detection}}) {
            if (table->GetSettingValue(setting, stored) != -26)
                continue;
            *stored = -1;
            // A backup file gets a complete set: 0 stands in for a value never read.
            if (SaveToFileMode()) {
                *stored = 0;
                if (table->UpdateBackupValue)
                    table->UpdateBackupValue(setting, 0);
            }
        }
    }
    WarnUnsupportedValues();
    SetupTexts();
    for (CCXStatic* label : {&m_sourceGroup, &m_sourceNote, &m_feederLabel, &m_detectionGroup, &m_detectionLabel})
        label->SetBackColor(kPageColour);
    m_helpButton.LoadBitmaps(IDB_HELP_MARK);
}

void CPapersheetView::WarnUnsupportedValues() {
    // -1 means not read and is no reason to warn; only a value that was read and lies outside the
    // range is.
    bool unsupported = (m_feeder != -1 && !ValidFeeder(m_feeder)) || (m_detection != -1 && !ValidDetection(m_detection));
    if (unsupported && !Quiet())
        Ask(Text(kUnsupportedValuesText.key, kUnsupportedValuesText.english), MB_OK | MB_ICONWARNING);
}

void CPapersheetView::SetupTexts() {
    m_sourceGroup.SetWindowText(Text(kPapersheetTexts[0].key, kPapersheetTexts[0].english));
    m_sourceNote.SetWindowText(Text(kPapersheetTexts[1].key, kPapersheetTexts[1].english));
    m_feederLabel.SetWindowText(Text(kPapersheetTexts[2].key, kPapersheetTexts[2].english));
    FillFeederList();
    m_detectionGroup.SetWindowText(Text(kPapersheetTexts[3].key, kPapersheetTexts[3].english));
    m_detectionLabel.SetWindowText(Text(kPapersheetTexts[4].key, kPapersheetTexts[4].english));
    // The detection rows depend on the feeder, and both lists must be filled before a value can be
    // selected in them.
    FillDetectionList(m_feeder);
    m_feederList.SelectByItemData(m_feeder);
    m_detectionList.SelectByItemData(m_detection);
}

void CPapersheetView::FillFeederList() {
    bool largeRoll = ::GetPrivateProfileIntW(u"MediaSourceSettingsOption", u"EnableLargeRollPaper", 0,
                                             GetOptionIniPath()) == 1;
    FillOptionList(*this, m_feederList, largeRoll ? OptionTable(FeederOptionsLargeRoll) : OptionTable(FeederOptions));
}

// Only feeder 1 gets the short list without value 0; 0, 2 and an unread -1 get all four rows.
void CPapersheetView::FillDetectionList(int32_t feeder) {
    FillOptionList(*this, m_detectionList,
                   feeder == 1 ? OptionTable(DetectionOptionsFanfold) : OptionTable(DetectionOptions));
}

void CPapersheetView::RefreshView() {
    SendToHost(UWM_SET_VIEW_CONTEXT, kHelpContext);
    // Refilled on every entry: the option page may have changed what the feeder list offers.
    FillFeederList();
    FillDetectionList(m_feeder);
    if (m_feeder != -1)
        m_feederList.SelectByItemData(m_feeder);
    if (m_detection != -1)
        m_detectionList.SelectByItemData(m_detection);
    SendToHost(UWM_APPLY_SHOW, 1);
    UpdateFeederPicture();
    UpdateDetectionPicture();
    UpdateApplyButton();
}

void CPapersheetView::OnFeederChange() {
    const int32_t feeder = SelectedFeeder();
    // Read before the list is refilled, because refilling replaces the rows the selection belongs
    // to.
    const int32_t previous = SelectedDetection();
    FillDetectionList(feeder);
    if (feeder == 0 || feeder == 2) {
        // Value 0 is the first row here, so a blank detection becomes 0. Any other earlier choice
        // exists in the full list and is selected again.
        if (previous == -1)
            m_detectionList.SetCurSel(0);
        else
            m_detectionList.SelectByItemData(previous);
    } else if (feeder == 1) {
        // Fanfold paper keeps black mark detection; anything else becomes black-mark labels.
        m_detectionList.SetCurSel(previous == 1 ? 1 : 0);
    }
    // SetCurSel sends no change notification, so OnDetectionChange does not run by itself and its
    // updates are made here.
    UpdateFeederPicture();
    UpdateDetectionPicture();
    UpdateApplyButton();
}

void CPapersheetView::OnDetectionChange() {
    UpdateDetectionPicture();
    UpdateApplyButton();
}

void CPapersheetView::UpdateApplyButton() {
    SendToHost(UWM_APPLY_SHOW, 1);
    // One valid value is enough to enable Apply, since ApplySettings skips the invalid one and
    // reports a partial result.
    SendToHost(UWM_APPLY_ENABLE, ValidFeeder(SelectedFeeder()) || ValidDetection(SelectedDetection()) ? 1 : 0);
}

void CPapersheetView::UpdateFeederPicture() {
    const int32_t feeder = SelectedFeeder();
    // Picture numbers are one above the feeder value, which leaves 0 free for no picture.
    m_feederPicture = ValidFeeder(feeder) ? feeder + 1 : 0;
    Redraw();
}

void CPapersheetView::UpdateDetectionPicture() {
    // Indexed by detection value: 1 gives picture 4, which OnPaint takes from index 3 of the
    // bitmaps, the continuous paper with black marks. Keep it in step with kDetectionBitmaps.
    static const int32_t kPictureOfValue[4] = {1, 4, 3, 2};
    const int32_t detection = SelectedDetection();
    m_detectionPicture = ValidDetection(detection) ? kPictureOfValue[detection] : 0;
    Redraw();
}

// Erasing removes the previous picture, which matters when the new number is 0 and nothing is
// drawn over it.
void CPapersheetView::Redraw() {
    if (m_hWnd)
        ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

void CPapersheetView::OnPaint() {
    // Must be created even when no picture is drawn, because it marks the area as painted;
    // otherwise WM_PAINT would keep coming.
    CPaintDC dc(this);
    if (m_feederPicture >= 1 && m_feederPicture <= 3)
        CopyAtPlaceholder(dc, m_hWnd, m_feederPlaceholder, m_feederPictures[m_feederPicture - 1]);
    if (m_detectionPicture >= 1 && m_detectionPicture <= 4)
        CopyAtPlaceholder(dc, m_hWnd, m_detectionPlaceholder, m_detectionPictures[m_detectionPicture - 1]);
}

int32_t CPapersheetView::IsModified() {
    return SelectedFeeder() != m_feeder || SelectedDetection() != m_detection ? 1 : 0;
}

// Warns about fanfold paper (1) together with gap detection (2), where gaps may go undetected. The
// answer is 0 in any case, so this is a hint and does not stop the update.
int32_t CPapersheetView::InitializeUpdatePrinter() {
    if (SelectedFeeder() == 1 && SelectedDetection() == 2 && !Quiet())
        Ask(Text(kGapNoticeText.key, kGapNoticeText.english), MB_OK | MB_ICONINFORMATION);
    return 0;
}

int32_t CPapersheetView::SaveToFile() {
    const int32_t feeder = SelectedFeeder(), detection = SelectedDetection();
    ManagerEntryTable* table = Manager();
    if (!table) {
        ShowResult(-5);
        return -5;
    }
    // The backup values are set before UWM_RUN_BACKUP, so that the file is written with the
    // current selections.
    if (table->UpdateBackupValue) {
        if (ValidFeeder(feeder))
            table->UpdateBackupValue(kFeederSetting, feeder);
        if (ValidDetection(detection))
            table->UpdateBackupValue(kDetectionSetting, detection);
    }
    int32_t result = 0;
    // The host receives the address of result and can write its code there; that code is then
    // passed on with UWM_BACKUP_FLOW.
    SendToHost(UWM_RUN_BACKUP, (WPARAM)Block()->TargetFilePath, (LPARAM)&result);
    SendToHost(UWM_BACKUP_FLOW, (WPARAM)(intptr_t)result);
    if (result == 0) {
        if (ValidFeeder(feeder))
            m_feeder = feeder;
        if (ValidDetection(detection))
            m_detection = detection;
    }
    return result;
}

int32_t CPapersheetView::ApplySettings() {
    if (SaveToFileMode())
        return SaveToFile();
    const int32_t feeder = SelectedFeeder(), detection = SelectedDetection();
    // Must be worked out before the apply, because m_feeder takes the new value after success and
    // the comparison would then find no change.
    const bool feederChanged = feeder != m_feeder;
    const bool feederValid = ValidFeeder(feeder), detectionValid = ValidDetection(detection);
    ManagerEntryTable* table = Manager();
    int32_t result = -5;
    if (table) {
        // Empties the list first, so that settings queued by an earlier apply are not sent again.
        if (table->ClearUpdateList)
            table->ClearUpdateList();
        if (table->SetUpdateList) {
            if (feederValid)
                table->SetUpdateList(kFeederSetting, feeder);
            if (detectionValid)
                table->SetUpdateList(kDetectionSetting, detection);
        }
        result = 0;
        RunApply(&result);
        if (result == 0) {
            if (feederValid)
                m_feeder = feeder;
            if (detectionValid)
                m_detection = detection;
            // Result 1 means applied in part: it is set when either value was invalid and
            // therefore not sent, and it skips the completion text below.
            if (feederChanged) {
                if (!feederValid) {
                    result = 1;
                } else if (!Quiet()) {
                    CInfoDialog info(&m_moduleTexts);
                    // m_feeder already holds the new value, which serves directly as the dialog
                    // mode. Going from 0 to 2 shows the large roll text, then the completion text
                    // that asks for a restart.
                    info.m_mode = m_feeder;
                    info.DoModal();
                }
            } else if (!feederValid) {
                result = 1;
            }
            if (result == 0 && !detectionValid)
                result = 1;
            if (result == 0 && !Quiet()) {
                // Only a printer known to be initialized takes an unchanged feeder without a restart.
                uint8_t initialized = 0;
                ManagerEntryTable* loaded = Manager();
                // Each condition must hold: feeder unchanged, query available, query answered with
                // 0 and the flag equal to 1. If one fails, the user is told to restart.
                bool noRestart = !feederChanged && loaded && loaded->IsPrinterInitialized &&
                                 loaded->IsPrinterInitialized(&initialized) == 0 && initialized == 1;
                const ViewText& done = noRestart ? kCompletedText : kCompletedRestartText;
                Ask(Text(done.key, done.english), MB_OK | MB_ICONINFORMATION);
            }
        }
    }
    ShowResult(result);
    return result;
}
