// The print head adjustment page: the media feed adjustment, entered directly or picked from a printed
// sheet, and the two rounds of the bidirectional printing adjustment, each sent at once.
#pragma once

#include "c_common_form_view.h"
#include "c_form_view_ctrl.h"
#include "resource.h"
#include "view_controls.h"

#include <cstdint>

struct HeadtuneText {
    int id;
    LPCWSTR key;
    LPCWSTR english;
};
inline constexpr HeadtuneText kHeadtuneTexts[] = {
    {IDC_FEED_GROUP, u"STR_1300_00", u"Media Feed Adjustment"},
    {IDC_FEED_NOTE, u"STR_1310_00",
     u"This may resolve the following problems. \n -When print result shows gaps between lines or prints over "
     u"the previous line."},
    {IDC_METHOD_GROUP, u"STR_1320_00", u"Adjustment Method:"},
    {IDC_DIRECT_RADIO, u"STR_1321_00", u"Not print adjustment sheet"},
    {IDC_SHEET_RADIO, u"STR_1321_01", u"Print adjustment sheet"},
    {IDC_FEED_START, u"STR_1330_00", u"Start adjustment"},
    {IDC_BIDIRECTIONAL_GROUP, u"STR_1301_00", u"Bi-directional Printing Adjustment"},
    {IDC_BIDIRECTIONAL_NOTE, u"STR_1311_00",
     u"Execute this if a problem such as the following occurs. \n -The vertical border lines are offset or the "
     u"print result is blurred in bidirectional printing. \n\nExecute adjustment (print a sheet) twice."},
    {IDC_BIDIRECTIONAL_LABEL, u"STR_1340_00", u"Bi-directional Printing Adjustment"},
    {IDC_BIDIRECTIONAL_START, u"STR_1341_00", u"Start adjustment"},
    {0, u"MSG_031_00", u"Configuration completed successfully."},
    {0, u"MSG_1100_00",
     u"The feed adjustment sheet will be printed. \n\nLoad a die-cut label, continuous paper, or full-page label "
     u"that is 140 mm (5.51 inch) long into the printer. \n\nConfigure \"Media Position Detection Setting\" to "
     u"match the media to be used. \n\nPress the OK button to start printing."},
    {0, u"MSG_1110_00",
     u"A sheet for bidirectional (360 x 360) adjustment will be printed.\n\nLoad a die-cut label, continuous "
     u"paper, or full-page label that is 140 mm (5.51 inch) long into the printer.\n\nConfigure \"Media Position "
     u"Detection Setting\" to match the media to be used.\n\nPress the OK button to start printing."},
    {0, u"MSG_1120_00",
     u"Next, a sheet for bidirectional (720 x 360) adjustment will be printed. \n\nLoad a die-cut label, "
     u"continuous paper, or full-page label that is 140 mm (5.51 inch) long into the printer. \n\nConfigure "
     u"\"Media Position Detection Setting\" to match the media to be used. \n\nPress the OK button to start "
     u"printing."},
};

// The sheets printed before a pattern is picked, beside the host program.
inline constexpr const char16_t* kFeedSheet = u"PF.prn";
inline constexpr const char16_t* kBidirectionalSheet360 = u"BID1.prn";
inline constexpr const char16_t* kBidirectionalSheet720 = u"BID4.prn";

// Patterns 1 to 9 of a bidirectional sheet as the printer's correction; -7 for any other number.
int32_t PatternToBidirectionalValue(int32_t pattern);
// The host program's folder (the running executable's, not the plug-in's) and the file name.
CString SheetFilePath(LPCWSTR fileName);

class CHeadtuneView : public CSingleFormView {
    DECLARE_DYNAMIC(CHeadtuneView)
public:
    static constexpr int32_t kFeedSetting = 531, kBidirectional360Setting = 532, kBidirectional720Setting = 533;
    static constexpr int32_t kHelpContext = 34;

    CHeadtuneView();

    void OnInitialUpdate() override;
    void RefreshView() override;
    int32_t IsModified() override { return 0; }
    int32_t ApplySettings() override { return 1; }
    int32_t InitializeUpdatePrinter() override { return 0; }
    void LoadTexts();
    int32_t SendOneSetting(int32_t setting, int32_t value);
    void OnStartFeedAdjustment();
    void OnStartBidirectionalAdjustment();

    CCXStatic m_feedGroup, m_feedNote, m_methodGroup;
    CCXButton m_directRadio, m_sheetRadio, m_feedStart;
    CCXStatic m_bidirectionalGroup, m_bidirectionalNote, m_bidirectionalLabel;
    CCXButton m_bidirectionalStart;
    CStaticPictureItem m_feedPicture, m_bidirectionalPicture;

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    void OnHelpClicked() { OnHelpButton(); }
    // The message box of a key of the table; the answer, or IDOK in quiet mode.
    int Tell(LPCWSTR key, UINT type) const;
    // Prints the sheet; a sheet that did not print is reported and nothing more is done.
    bool PrintSheet(LPCWSTR fileName);
    void Report(int32_t result);
};

class CHeadtuneViewCtrl : public CSingleViewCtrl {
public:
    void CreateViews() override;
};
