// The timer page: the printer's platen vacuum operation pause time (523) and data standby time (525).
#pragma once

#include "c_common_form_view.h"
#include "c_form_view_ctrl.h"
#include "resource.h"
#include "view_controls.h"

#include <afxcmn.h>

#include <cstdint>

// One row of the pause time list: its language key, English text and item data.
struct PauseTimeOption {
    LPCWSTR key;
    LPCWSTR english;
    // Doubles as the value sent for the setting, except in the kOwnTime row, where the edits
    // supply the number.
    int32_t value;
};

inline constexpr int32_t kNoPause = 0xFFFF;
inline constexpr int32_t kOwnTime = 0x10000; // the "Set the Time" row; as a value: no time entered
// Twelve hours in seconds: 12 * 3600.
inline constexpr int32_t kLongestPause = 43200;

// The rows appear in the list in this order, and the page's tests select them by index.
inline constexpr PauseTimeOption PauseTimeOptions[] = {
    {u"STR_921_00", u"No Pause", kNoPause},
    {u"STR_921_01", u"Return to Default (0.5 sec)", 0},
    {u"STR_921_02", u"Set the Time (1 sec - 12 hour)", kOwnTime},
};

// A text of the page: the control it goes into (0 for a message), its language key and English default.
struct TimersheetText {
    int id;
    LPCWSTR key;
    LPCWSTR english;
};
// SetupTexts passes over the rows with id 0, and Tell looks at nothing else, so a message must
// keep 0 to be found.
inline constexpr TimersheetText kTimersheetTexts[] = {
    {IDC_PAUSE_GROUP, u"STR_900_00", u"Platen Vacuum Operation Pause Time Settings"},
    {IDC_PAUSE_NOTE, u"STR_910_00",
     u"Set the time until the platen vacuum operation pauses after printing completes. \n* To change the "
     u"setting, apply the setting and then turn the printer off and then back on."},
    {IDC_PAUSE_LABEL, u"STR_920_00", u"Platen Vacuum Operation Pause Time:"},
    {IDC_HOURS_LABEL, u"STR_930_00", u"hour"},
    {IDC_MINUTES_LABEL, u"STR_930_01", u"min"},
    {IDC_SECONDS_LABEL, u"STR_930_02", u"sec"},
    {IDC_STANDBY_GROUP, u"STR_901_00", u"Data Standby Time Settings"},
    {IDC_STANDBY_NOTE, u"STR_911_00",
     u"Set the time to wait for data to arrive. \n* To change the setting, apply the setting and then turn "
     u"the printer off and then back on."},
    {IDC_STANDBY_LABEL, u"STR_940_00", u"Data Standby Time:"},
    {IDC_STANDBY_UNIT, u"STR_940_01", u"sec"},
    {0, u"MSG_031_01",
     u"Configuration completed successfully. \nTo change the printer settings, turn the printer off and then "
     u"back on."},
    {0, u"MSG_300_00",
     u"The printer to be set contains settings that cannot be displayed with the current version of Calibrix. "
     u"\nThe corresponding settings will be displayed as blanks. \n\nTo configure those settings correctly, use "
     u"the new version of Calibrix."},
};

// The page keeps three states apart: the text in the controls, the last accepted text of each
// edit, and the values last read or stored. The get methods read the controls, and IsModified
// compares them with the stored values.
class CTimersheetView : public CSingleFormView {
    DECLARE_DYNAMIC(CTimersheetView)
public:
    static constexpr int32_t kPauseSetting = 523, kStandbySetting = 525;
    // Used for the arrows' range as well as for ValidStandby, so typing and Apply keep the same
    // limits.
    static constexpr int32_t kShortestStandby = 3, kLongestStandby = 15;
    static constexpr int32_t kHelpContext = 20;

    CTimersheetView();

    void OnInitialUpdate() override;
    void RefreshView() override;
    int32_t IsModified() override;
    int32_t ApplySettings() override;

    void SetupTexts();
    void SelectStoredValues();
    void UpdateApplyButton();
    void EnableTimeEdits(int32_t enable);
    void ClearTimeEdits();
    // May answer a value that cannot be sent, such as kOwnTime for an empty own time, or the
    // stored value when no row is selected. Check it with ValidPause before use.
    int32_t GetPauseValue() const;
    int32_t GetEnteredSeconds() const;
    // -1 stands for an empty edit, so this too has to pass ValidStandby before it is sent or
    // saved.
    int32_t GetStandbyValue() const;
    void ValidateTimeEdit(CEdit& edit, CSpinButtonCtrl& spin, CString& accepted);
    void WarnUnsupportedValues();
    int32_t SaveToFile(LPCWSTR targetPath);

    // Two separate areas are valid: 0 to 43200 and 65535. That refuses -1 for a value not read,
    // 43201, and kOwnTime, which is 65536.
    static bool ValidPause(int32_t value) { return value == kNoPause || (value >= 0 && value <= kLongestPause); }
    static bool ValidStandby(int32_t value) { return value >= kShortestStandby && value <= kLongestStandby; }

    CCXStatic m_pauseGroup, m_pauseNote, m_pauseLabel, m_hoursLabel, m_minutesLabel, m_secondsLabel;
    CCXComboBox m_pauseList;
    CSpinButtonCtrl m_hoursSpin, m_minutesSpin, m_secondsSpin;
    CEdit m_hoursEdit, m_minutesEdit, m_secondsEdit;
    CCXStatic m_standbyGroup, m_standbyNote, m_standbyLabel, m_standbyUnit;
    CSpinButtonCtrl m_standbySpin;
    CEdit m_standbyEdit;
    CStaticPictureItem m_pausePicture, m_standbyPicture;

    // Holds the printer's value, also an unsupported one, or -1 when it could not be read. The
    // initial values are what the page shows if there is no manager table to read from.
    int32_t m_storedPause = kNoPause;
    int32_t m_storedStandby = kShortestStandby;
    // The text each edit returns to when a new one is refused. ValidateEdit alone changes them,
    // also when the page itself fills the edits.
    CString m_acceptedHours, m_acceptedMinutes, m_acceptedSeconds, m_acceptedStandby;

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    void OnHelpClicked() { OnHelpButton(); }
    void OnPauseModeChange();
    void OnEditChange(UINT id);
    void OnTimeEditUpdate(UINT id);
    void OnStandbyEditUpdate();
    // The edit's text with the standby edit's rules or the time edits' ones.
    void ValidateEdit(CEdit& edit, CSpinButtonCtrl& spin, CString& accepted, bool standby);
    void Tell(LPCWSTR key, UINT icon) const;
};

class CTimersheetViewCtrl : public CSingleViewCtrl {
public:
    // Adds the single view this controller has; the application object creates the controller.
    void CreateViews() override;
};
