// The sensor adjustment page: starts the printer's automatic adjustment of its label gap and black mark
// sensors, or sets either back to its default adjustment, one command at once.
#pragma once

#include "c_common_form_view.h"
#include "c_form_view_ctrl.h"
#include "resource.h"
#include "view_controls.h"

#include <cstdint>

// A text of the page: the control it goes into (0 for a message), its language key and English default.
struct SensortuneText {
    int id;
    LPCWSTR key;
    LPCWSTR english;
};
inline constexpr SensortuneText kSensortuneTexts[] = {
    {IDC_GAP_GROUP, u"STR_1200_00", u"Adjust the Label Gap Detection Sensor"},
    {IDC_GAP_NOTE, u"STR_1210_00", u"* Load the media to be used and then start the adjustment."},
    {IDC_GAP_LABEL, u"STR_1220_00", u"Label Gap Detection Sensor:"},
    {IDC_GAP_START, u"STR_1221_00", u"Start adjustment"},
    {IDC_GAP_DEFAULT, u"STR_1221_01", u"Default Settings"},
    {IDC_MARK_GROUP, u"STR_1201_00", u"Adjust the Black Mark Detection Sensor"},
    {IDC_MARK_NOTE, u"STR_1211_00", u"* Load the media to be used and then start the adjustment."},
    {IDC_MARK_LABEL, u"STR_1230_00", u"Black Mark Detection Sensor:"},
    {IDC_MARK_START, u"STR_1231_00", u"Start adjustment"},
    {IDC_MARK_DEFAULT, u"STR_1231_01", u"Default Settings"},
    {0, u"MSG_310_00", u"Adjustment will begin. Are you sure?"},
    {0, u"MSG_311_00", u"The process completed successfully."},
};

// What each button sends: the sensor's command setting and 1 to adjust, 0 for the default adjustment.
struct SensorCommand {
    int button;
    int32_t setting;
    int32_t value;
};
inline constexpr SensorCommand kSensorCommands[] = {
    {IDC_GAP_START, 529, 1},
    {IDC_GAP_DEFAULT, 529, 0},
    {IDC_MARK_START, 530, 1},
    {IDC_MARK_DEFAULT, 530, 0},
};

class CSensortuneView : public CSingleFormView {
    DECLARE_DYNAMIC(CSensortuneView)
public:
    static constexpr int32_t kHelpContext = 33;

    CSensortuneView();

    void OnInitialUpdate() override;
    void RefreshView() override;
    int32_t IsModified() override { return 0; }
    int32_t ApplySettings() override { return 1; }
    int32_t InitializeUpdatePrinter() override { return 0; }
    void LoadTexts();
    // The question, the one command through the host's apply, and its outcome.
    void OnSensorCommand(int32_t setting, int32_t value);

    CCXStatic m_gapGroup, m_gapNote, m_gapLabel;
    CCXButton m_gapStart, m_gapDefault;
    CCXStatic m_markGroup, m_markNote, m_markLabel;
    CCXButton m_markStart, m_markDefault;
    CStaticPictureItem m_gapPicture, m_markPicture;

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    void OnHelpClicked() { OnHelpButton(); }
    void OnCommandButton(UINT button);
};

class CSensortuneViewCtrl : public CSingleViewCtrl {
public:
    void CreateViews() override;
};
