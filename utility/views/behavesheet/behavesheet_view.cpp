/*
 * Shows three drop-down lists, one for each printer setting, and leaves nearly all the work to
 * m_settings, which the constructor ties to the lists and to the members holding their values. The
 * stored values are read once on the first update, before the lists are filled, and are selected
 * on each refresh. Each change of a list brings the apply button up to date, and applying sends
 * the choices either to a file or to the printer.
 */
#include "behavesheet_view.h"

#include "host_messages.h"

#include <iterator>

IMPLEMENT_DYNAMIC(CBehavesheetView, CSingleFormView)

BEGIN_MESSAGE_MAP(CBehavesheetView, CSingleFormView)
ON_CBN_SELCHANGE(IDC_NOZZLE_LIST, OnNozzleCheckModeChange)
ON_CBN_SELCHANGE(IDC_STARTUP_LIST, UpdateApplyButton)
ON_CBN_SELCHANGE(IDC_COVER_LIST, UpdateApplyButton)
ON_BN_CLICKED(IDC_HELP_BUTTON, OnHelpClicked)
END_MESSAGE_MAP()

CBehavesheetView::CBehavesheetView()
    : CSingleFormView(IDD_BEHAVESHEET_FORM),
      m_settings(*this, {{kNozzleCheckSetting, NozzleCheckModeOptions, 2, &m_nozzleList, &m_nozzleCheckMode},
                         {kStartupSetting, StartupLoadingOptions, 0, &m_startupList, &m_startupLoading},
                         {kCoverCloseSetting, CoverCloseLoadingOptions, 0, &m_coverList, &m_coverCloseLoading}}) {}

void CBehavesheetViewCtrl::CreateViews() {
    m_views.push_back(new CBehavesheetView);
}

void CBehavesheetView::DoDataExchange(CDataExchange* dx) {
    CSingleFormView::DoDataExchange(dx);
    DDX_Control(dx, IDC_NOZZLE_GROUP, m_nozzleGroup);
    DDX_Control(dx, IDC_NOZZLE_LABEL, m_nozzleLabel);
    DDX_Control(dx, IDC_NOZZLE_LIST, m_nozzleList);
    DDX_Control(dx, IDC_LOADING_GROUP, m_loadingGroup);
    DDX_Control(dx, IDC_STARTUP_LABEL, m_startupLabel);
    DDX_Control(dx, IDC_STARTUP_LIST, m_startupList);
    DDX_Control(dx, IDC_COVER_LABEL, m_coverLabel);
    DDX_Control(dx, IDC_COVER_LIST, m_coverList);
    DDX_Control(dx, IDC_NOZZLE_PICTURE, m_nozzlePicture);
    DDX_Control(dx, IDC_LOADING_PICTURE, m_loadingPicture);
    DDX_Control(dx, IDC_HELP_BUTTON, m_helpButton);
}

void CBehavesheetView::OnInitialUpdate() {
    CSingleFormView::OnInitialUpdate();
    ApplicationTitle();
    m_settings.ReadStored();
    m_settings.WarnUnsupported();
    SetupTexts();
    for (CCXStatic* label : {&m_nozzleGroup, &m_nozzleLabel, &m_loadingGroup, &m_startupLabel, &m_coverLabel})
        label->SetBackColor(kPageColour);
    m_helpButton.LoadBitmaps(IDB_HELP_MARK);
}

void CBehavesheetView::SetupTexts() {
    // Labels and texts are paired by index, so this order must match the first five rows of
    // kBehavesheetTexts.
    CCXStatic* labels[] = {&m_nozzleGroup, &m_nozzleLabel, &m_loadingGroup, &m_startupLabel, &m_coverLabel};
    for (size_t i = 0; i < std::size(labels); ++i)
        labels[i]->SetWindowText(Text(kBehavesheetTexts[i].key, kBehavesheetTexts[i].english));
    m_settings.FillLists();
}

void CBehavesheetView::RefreshView() {
    SendToHost(UWM_SET_VIEW_CONTEXT, kHelpContext);
    SendToHost(UWM_APPLY_SHOW, 1);
    SelectStoredValues();
    // A selection made from code raises no change notification, so the button has to be updated by
    // hand afterwards.
    UpdateApplyButton();
}

void CBehavesheetView::SelectStoredValues() {
    m_settings.SelectStored();
}

void CBehavesheetView::UpdateApplyButton() {
    m_settings.UpdateApplyButton();
}

void CBehavesheetView::OnNozzleCheckModeChange() {
    // Index 0 is the nozzle check entry, the first in the constructor's list; reordering that list
    // would tie this notice to another setting. The notice has only an OK button, so the choice
    // stands.
    if (m_settings.Current(0) == 0 && !Quiet())
        Ask(Text(kNoDetectionModeText.key, kNoDetectionModeText.english), MB_OK | MB_ICONINFORMATION);
    UpdateApplyButton();
}

int32_t CBehavesheetView::IsModified() {
    return m_settings.Modified() ? 1 : 0;
}

int32_t CBehavesheetView::ApplySettings() {
    return SaveToFileMode() ? m_settings.SaveToFile() : m_settings.ApplyToPrinter();
}
