/*
 * Shows the notification page, three drop-down lists whose values are read, compared and sent by
 * one shared ListSettings object. The constructor ties each list to its setting number, its option
 * table and the member that holds the stored value, so the methods here mostly forward to that
 * object. A list change only refreshes the Apply button; ApplySettings then chooses between the
 * printer and the backup file.
 */
#include "noticesheet_view.h"

#include "host_messages.h"

#include <iterator>

IMPLEMENT_DYNAMIC(CNoticesheetView, CSingleFormView)

BEGIN_MESSAGE_MAP(CNoticesheetView, CSingleFormView)
ON_CBN_SELCHANGE(IDC_BEEP_LIST, OnListChange)
ON_CBN_SELCHANGE(IDC_LED_LIST, OnListChange)
ON_CBN_SELCHANGE(IDC_MEDIA_LIST, OnListChange)
ON_BN_CLICKED(IDC_HELP_BUTTON, OnHelpClicked)
END_MESSAGE_MAP()

CNoticesheetView::CNoticesheetView()
    : CSingleFormView(IDD_NOTICESHEET_FORM),
      m_settings(*this, {{kBeepSetting, BeepOptions, 0xFFFF, &m_beepList, &m_beep},
                         {kInkLowLedSetting, InkLowLedOptions, 1, &m_ledList, &m_inkLowLed},
                         {kMediaErrorSetting, MediaErrorOptions, 1, &m_mediaList, &m_mediaError}}) {}

void CNoticesheetViewCtrl::CreateViews() {
    m_views.push_back(new CNoticesheetView);
}

void CNoticesheetView::DoDataExchange(CDataExchange* dx) {
    CSingleFormView::DoDataExchange(dx);
    DDX_Control(dx, IDC_NOTICE_GROUP, m_group);
    DDX_Control(dx, IDC_BEEP_LABEL, m_beepLabel);
    DDX_Control(dx, IDC_BEEP_LIST, m_beepList);
    DDX_Control(dx, IDC_LED_LABEL, m_ledLabel);
    DDX_Control(dx, IDC_LED_LIST, m_ledList);
    DDX_Control(dx, IDC_MEDIA_LABEL, m_mediaLabel);
    DDX_Control(dx, IDC_MEDIA_LIST, m_mediaList);
    DDX_Control(dx, IDC_BEEP_PICTURE, m_beepPicture);
    DDX_Control(dx, IDC_LED_PICTURE, m_ledPicture);
    DDX_Control(dx, IDC_MEDIA_PICTURE, m_mediaPicture);
    DDX_Control(dx, IDC_HELP_BUTTON, m_helpButton);
}

// The stored values are read first, because both the warning and the lists filled in SetupTexts
// work from them.
void CNoticesheetView::OnInitialUpdate() {
    CSingleFormView::OnInitialUpdate();
    ApplicationTitle();
    m_settings.ReadStored();
    WarnUnsupportedValues();
    SetupTexts();
    for (CCXStatic* label : {&m_group, &m_beepLabel, &m_ledLabel, &m_mediaLabel})
        label->SetBackColor(kPageColour);
    m_helpButton.LoadBitmaps(IDB_HELP_MARK);
}

void CNoticesheetView::WarnUnsupportedValues() {
    m_settings.WarnUnsupported();
}

void CNoticesheetView::SetupTexts() {
    CCXStatic* labels[] = {&m_group, &m_beepLabel, &m_ledLabel, &m_mediaLabel};
    // Labels and texts are paired by index alone, so a label added or moved here needs the same
    // change in kNoticesheetTexts.
    for (size_t i = 0; i < std::size(labels); ++i)
        labels[i]->SetWindowText(Text(kNoticesheetTexts[i].key, kNoticesheetTexts[i].english));
    m_settings.FillLists();
}

void CNoticesheetView::RefreshView() {
    SendToHost(UWM_SET_VIEW_CONTEXT, kHelpContext);
    SelectStoredValues();
    SendToHost(UWM_APPLY_SHOW, 1);
    UpdateApplyButton();
}

void CNoticesheetView::SelectStoredValues() {
    m_settings.SelectStored();
}

// Without a window there is no page to report on, so the notification is dropped.
void CNoticesheetView::OnListChange() {
    if (m_hWnd)
        UpdateApplyButton();
}

void CNoticesheetView::UpdateApplyButton() {
    m_settings.UpdateApplyButton();
}

int32_t CNoticesheetView::IsModified() {
    return m_settings.Modified() ? 1 : 0;
}

int32_t CNoticesheetView::SaveToFile() {
    return m_settings.SaveToFile();
}

// In file mode the printer is left alone and the result is that of the backup.
int32_t CNoticesheetView::ApplySettings() {
    return SaveToFileMode() ? SaveToFile() : m_settings.ApplyToPrinter();
}
