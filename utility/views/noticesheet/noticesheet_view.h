// The notification page: the beep at an error (setting 517), the LED at ink low (518) and the error at a
// media size or type mismatch (519).
#pragma once

#include "c_common_form_view.h"
#include "c_form_view_ctrl.h"
#include "list_settings.h"
#include "resource.h"
#include "view_controls.h"

#include <cstdint>

using NoticeOption = OptionRow;

// The printer beeps for 0xFFFF, not for 1.
inline constexpr NoticeOption BeepOptions[] = {
    {u"STR_721_00", u"Beep", 0xFFFF},
    {u"STR_721_01", u"No Beep", 0},
};
inline constexpr NoticeOption InkLowLedOptions[] = {
    {u"STR_731_00", u"LED On", 1},
    {u"STR_731_01", u"No LED Notification", 0},
};
inline constexpr NoticeOption MediaErrorOptions[] = {
    {u"STR_741_00", u"Notify an Error", 1},
    {u"STR_741_01", u"No Error Notification", 0},
};

// The labels, in the order of their controls.
inline constexpr ViewText kNoticesheetTexts[] = {
    {u"STR_700_00", u"Notification Settings"},
    {u"STR_720_00", u"Beep Notification Setting at an Error:"},
    {u"STR_730_00", u"LED Notification Setting at Ink Low:"},
    {u"STR_740_00", u"Notification Setting at a Media Size/Type Error:"},
};

class CNoticesheetView : public CSingleFormView {
    DECLARE_DYNAMIC(CNoticesheetView)
public:
    static constexpr int32_t kBeepSetting = 517, kInkLowLedSetting = 518, kMediaErrorSetting = 519;
    static constexpr int32_t kHelpContext = 18;

    CNoticesheetView();

    void RefreshView() override;
    int32_t IsModified() override;
    int32_t ApplySettings() override;
    void OnInitialUpdate() override;
    void SetupTexts();
    void SelectStoredValues();
    // list 0 beep, 1 LED, 2 media error: the selected value, or the stored one when nothing is selected
    int32_t GetSelectedValue(int32_t list) const { return m_settings.Current((size_t)list); }
    void WarnUnsupportedValues();
    int32_t SaveToFile();
    void UpdateApplyButton();

    CCXStatic m_group;
    CCXStatic m_beepLabel;
    CCXComboBox m_beepList;
    CCXStatic m_ledLabel;
    CCXComboBox m_ledList;
    CCXStatic m_mediaLabel;
    CCXComboBox m_mediaList;
    CStaticPictureItem m_beepPicture;
    CStaticPictureItem m_ledPicture;
    CStaticPictureItem m_mediaPicture;
    int32_t m_beep = 0xFFFF;
    int32_t m_inkLowLed = 1;
    int32_t m_mediaError = 1;

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    void OnHelpClicked() { OnHelpButton(); }
    void OnListChange();
    ListSettings m_settings;
};

class CNoticesheetViewCtrl : public CSingleViewCtrl {
public:
    void CreateViews() override;
};
