// The panel button page: which of the printer's operation panel buttons (Feed, Cut, Cleaning) work.
#pragma once

#include "c_common_form_view.h"
#include "c_form_view_ctrl.h"
#include "resource.h"
#include "view_controls.h"

#include <cstdint>

// One choice of a list: its language key, English text and setting value.
struct PanelButtonOption {
    LPCWSTR key;
    LPCWSTR english;
    int32_t value;
};

inline constexpr PanelButtonOption FeedButtonOptions[] = {
    {u"STR_821_00", u"Enable", 1},
    {u"STR_821_01", u"Disable", 0},
};
inline constexpr PanelButtonOption CutButtonOptions[] = {
    {u"STR_831_00", u"Enable", 1},
    {u"STR_831_01", u"Disable", 0},
};
inline constexpr PanelButtonOption CleaningButtonOptions[] = {
    {u"STR_841_00", u"Enable (Also Enabled During Printing)", 2},
    {u"STR_841_01", u"Enable (Disabled During Printing)", 1},
    {u"STR_841_02", u"Disable", 0},
};

// The page's texts outside the option tables, with their English defaults.
struct PageText {
    LPCWSTR key;
    LPCWSTR english;
};
inline constexpr PageText kButtonsheetTexts[] = {
    {u"STR_800_00", u"Panel Button Settings"},
    {u"STR_820_00", u"Enable/Disable the Feed Button:"},
    {u"STR_830_00", u"Enable/Disable the Cut Button:"},
    {u"STR_840_00", u"Enable/Disable the Cleaning Button:"},
    {u"MSG_031_00", u"Configuration completed successfully."},
};

class CButtonsheetView : public CSingleFormView, public ICommonView {
    DECLARE_DYNAMIC(CButtonsheetView)
public:
    // Setting numbers, valid ranges and the defaults of save-to-file mode.
    static constexpr int32_t kFeedSetting = 520, kCutSetting = 521, kCleaningSetting = 522;
    static constexpr int32_t kHelpContext = 19;

    CButtonsheetView();

    void RefreshView() override;
    int32_t IsModified() override;
    int32_t ApplySettings() override;
    void OnInitialUpdate() override;
    void SetupTexts() override;
    void SelectStoredValues();
    int32_t GetSelectedValue(int32_t list) const; // list 0 Feed, 1 Cut, 2 Cleaning
    void WarnUnsupportedValues();
    int32_t SaveToFile();
    void UpdateApplyButton();

    CCXStatic m_group;
    CCXStatic m_feedLabel;
    CCXComboBox m_feedList;
    CCXStatic m_cutLabel;
    CCXComboBox m_cutList;
    CCXStatic m_cleaningLabel;
    CCXComboBox m_cleaningList;
    CStaticPictureItem m_feedPicture;
    CStaticPictureItem m_cutPicture;
    CStaticPictureItem m_cleaningPicture;
    int32_t m_stored[3] = {1, 1, 2}; // Feed, Cut, Cleaning

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    void OnHelpClicked() { OnHelpButton(); }
    CCXComboBox& List(int32_t list);
    const CCXComboBox& List(int32_t list) const;
};

class CButtonsheetViewCtrl : public CSingleViewCtrl {
public:
    void CreateViews() override;
};
