// The printer behaviour page: the nozzle check mode (setting 514) and the paper loading at start-up (515)
// and when the roll paper cover is closed (516).
#pragma once

#include "c_common_form_view.h"
#include "c_form_view_ctrl.h"
#include "list_settings.h"
#include "resource.h"
#include "view_controls.h"

#include <cstdint>

using BehaviourOption = OptionRow;

// The rows stand in display order, which is not value order: a stored 5 is index 0 and a stored 0
// is index 3. Selection therefore has to go through the item data, not the index. A value without
// a row, such as 3, counts as unsupported in OptionTable::Lists.
inline constexpr BehaviourOption NozzleCheckModeOptions[] = {
    {u"STR_621_02", u"Anti-missing dot mode", 5},
    {u"STR_621_01", u"Anti-missing read mode", 2},
    {u"STR_621_00", u"Anti-missing color mode", 1},
    {u"STR_621_03", u"No missing dot detection mode", 0},
};
// 1 and 2 mean opposite things in the two loading settings.
inline constexpr BehaviourOption StartupLoadingOptions[] = {
    {u"STR_631_00", u"No paper feed for positioning", 0},
    {u"STR_631_01", u"Paper feed for positioning (Without cutting)", 1},
    {u"STR_631_02", u"Paper feed for positioning (With cutting)", 2},
};
inline constexpr BehaviourOption CoverCloseLoadingOptions[] = {
    {u"STR_641_00", u"No paper feed for positioning", 0},
    {u"STR_641_01", u"Paper feed for positioning (With cutting)", 1},
    {u"STR_641_02", u"Paper feed for positioning (Without cutting)", 2},
};

// The labels, in the order of their controls, and the page's own message.
inline constexpr ViewText kBehavesheetTexts[] = {
    {u"STR_600_00", u"Nozzle Check Mode Settings"},
    {u"STR_620_00", u"Nozzle Check Mode:"},
    {u"STR_601_00", u"Paper Loading Settings"},
    {u"STR_630_00", u"Paper loading at Start up:"},
    {u"STR_640_00", u"Paper loading aroll paper cover close:"},
};
inline constexpr ViewText kNoDetectionModeText = {
    u"MSG_500_00", u"The mode without missing dot prevention has been selected.\nMissing dots may occur."};

class CBehavesheetView : public CSingleFormView, public ICommonView {
    DECLARE_DYNAMIC(CBehavesheetView)
public:
    // The numbers are decimal here but appear in hexadecimal in a backup file: 514 is 0x202, so
    // its line begins Setting00000202.
    static constexpr int32_t kNozzleCheckSetting = 514, kStartupSetting = 515, kCoverCloseSetting = 516;
    static constexpr int32_t kHelpContext = 17;

    CBehavesheetView();

    void RefreshView() override;
    int32_t IsModified() override;
    int32_t ApplySettings() override;
    int32_t InitializeUpdatePrinter() override { return 0; }
    void OnInitialUpdate() override;
    void SetupTexts() override;
    void SelectStoredValues();
    void UpdateApplyButton();
    void OnNozzleCheckModeChange();

    CCXStatic m_nozzleGroup;
    CCXStatic m_nozzleLabel;
    CCXComboBox m_nozzleList;
    CCXStatic m_loadingGroup;
    CCXStatic m_startupLabel;
    CCXComboBox m_startupList;
    CCXStatic m_coverLabel;
    CCXComboBox m_coverList;
    CStaticPictureItem m_nozzlePicture;
    CStaticPictureItem m_loadingPicture;
    // Starting values of the stored settings, where -1 would mean no value.
    // ListSettings::ReadStored returns early without a manager table, so what a stored value held
    // before the read then stays.
    int32_t m_nozzleCheckMode = 1;
    int32_t m_startupLoading = 0;
    int32_t m_coverCloseLoading = 1;

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    // Gives the click a handler without arguments or result, the shape a button entry in the
    // message map takes.
    void OnHelpClicked() { OnHelpButton(); }
    // ListSettings keeps a reference to its view and raw pointers to lists and stored values, so
    // whatever it is given must outlive it. As the last member it is constructed after the
    // controls and values above and destroyed before them.
    ListSettings m_settings;
};

class CBehavesheetViewCtrl : public CSingleViewCtrl {
public:
    void CreateViews() override;
};
