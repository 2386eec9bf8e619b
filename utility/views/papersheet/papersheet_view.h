// The paper page: the paper feeder (setting 512) and the way the printer finds the media's position
// (513), each with a picture of the chosen variant.
#pragma once

#include "c_common_form_view.h"
#include "c_form_view_ctrl.h"
#include "option_rows.h"
#include "resource.h"
#include "view_controls.h"

#include <afxwin.h>

#include <cstdint>

using PaperOption = OptionRow;

// The number in each row is the setting's value, and it also picks the picture and the
// InfoDialogMode.
inline constexpr PaperOption FeederOptions[] = {
    {u"STR_421_00", u"Roll paper", 0},
    {u"STR_421_01", u"Fanfold paper", 1},
};
// Offered only while Option.ini allows large-diameter roll paper.
inline constexpr PaperOption FeederOptionsLargeRoll[] = {
    {u"STR_421_00", u"Roll paper", 0},
    {u"STR_421_01", u"Fanfold paper", 1},
    {u"STR_421_02", u"Large-diameter roll paper (Use the Rear Feed Slot)", 2},
};
// The rows are not in value order (0, 3, 1, 2), so stored values are selected by item data.
// OnFeederChange does use row numbers: row 0 here must be value 0, and in the fanfold table rows 0
// and 1 must be 3 and 1.
inline constexpr PaperOption DetectionOptions[] = {
    {u"STR_431_00", u"Full-page label, Continuous paper, Transparent full-page label", 0},
    {u"STR_431_01", u"Die-cut label (BM)", 3},
    {u"STR_431_02", u"Black mark continuous paper", 1},
    {u"STR_431_03", u"Die-cut label (Gap), Transparent die-cut label", 2},
};
// Fanfold paper has no continuous media.
inline constexpr PaperOption DetectionOptionsFanfold[] = {
    {u"STR_431_01", u"Die-cut label (BM)", 3},
    {u"STR_431_02", u"Black mark continuous paper", 1},
    {u"STR_431_03", u"Die-cut label (Gap), Transparent die-cut label", 2},
};

// The labels, in the order of their controls, and the page's messages.
inline constexpr ViewText kPapersheetTexts[] = {
    {u"STR_400_00", u"Media source settings"},
    {u"STR_410_00", u" -Before changing the setting, remove the media and close the roll paper cover.\n* To change the "
                    u"setting, apply the setting and then turn the printer off and then back on."},
    {u"STR_420_00", u"Media source:"},
    {u"STR_401_00", u"Media position detection settings"},
    {u"STR_430_00", u"Media position detection settings:"},
};
// Shown by InitializeUpdatePrinter for fanfold paper with gap detection.
inline constexpr ViewText kGapNoticeText = {
    u"MSG_400_00", u"Depending on the label being used, the gaps may not be detected.\nFor some labels, using \"Adjust "
                   u"the Label Gap Detection Sensor\" may allow you to use the labels."};
// Used after a full success unless the feeder was unchanged and the printer reports itself
// initialized.
inline constexpr ViewText kCompletedRestartText = {
    u"MSG_031_01",
    u"Configuration completed successfully. \nTo change the printer settings, turn the printer off and then back on."};

// Keeps three states apart: the stored values, the selections in the lists and the picture
// numbers. Changing a list touches only the last two; the stored values move on after a successful
// apply or backup.
class CPapersheetView : public CSingleFormView, public ICommonView {
    DECLARE_DYNAMIC(CPapersheetView)
public:
    static constexpr int32_t kFeederSetting = 512, kDetectionSetting = 513;
    static constexpr int32_t kHelpContext = 16;

    CPapersheetView();
    ~CPapersheetView() override;

    void RefreshView() override;
    int32_t IsModified() override;
    int32_t ApplySettings() override;
    int32_t InitializeUpdatePrinter() override;
    void OnInitialUpdate() override;
    void SetupTexts() override;
    void FillFeederList();
    // Takes the feeder as an argument because OnFeederChange needs the rows for the new selection
    // while m_feeder still holds the stored value.
    void FillDetectionList(int32_t feeder);
    void UpdateFeederPicture();
    void UpdateDetectionPicture();
    void UpdateApplyButton();
    void WarnUnsupportedValues();
    int32_t SaveToFile();
    // May be called repeatedly: it runs before each load and again in the destructor.
    void FreePictures();
    void OnFeederChange();
    void OnDetectionChange();

    // Checks the range of the setting, not the rows on offer, so 2 is valid even while the list
    // leaves out large-diameter roll paper.
    static bool ValidFeeder(int32_t value) { return value >= 0 && value <= 2; }
    // Likewise 0 is valid here although the fanfold list has no row for it.
    static bool ValidDetection(int32_t value) { return value >= 0 && value <= 3; }

    CCXStatic m_sourceGroup;
    CCXStatic m_sourceNote;
    CCXStatic m_feederLabel;
    CCXComboBox m_feederList;
    CCXStatic m_detectionGroup;
    CCXStatic m_detectionLabel;
    CCXComboBox m_detectionList;
    CStaticPictureItem m_feederSmallPicture;
    CStaticPictureItem m_detectionSmallPicture;
    CCXStatic m_feederPlaceholder;
    CCXStatic m_detectionPlaceholder;
    CBitmap m_feederPictures[3];    // picture numbers 1-3
    CBitmap m_detectionPictures[4]; // picture numbers 1-4
    // The last value read or successfully applied or saved; -1 when it could not be read outside
    // file mode.
    int32_t m_feeder = 0;
    int32_t m_detection = 0;
    int32_t m_feederPicture = 0;    // 0 none
    int32_t m_detectionPicture = 0; // 0 none

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    void OnHelpClicked() { OnHelpButton(); }
    void OnPaint();
    int32_t SelectedFeeder() const { return SelectedOption(m_feederList, m_feeder); }
    int32_t SelectedDetection() const { return SelectedOption(m_detectionList, m_detection); }
    void Redraw();
};

class CPapersheetViewCtrl : public CSingleViewCtrl {
public:
    void CreateViews() override;
};

// The numbers equal the feeder values, because ApplySettings assigns m_feeder to the mode without
// converting it.
enum InfoDialogMode : int32_t { kInfoRollPaper = 0, kInfoFanfoldPaper = 1, kInfoLargeRollPaper = 2 };

// Shown after an apply that changed the paper feeder: what to do with the fanfold paper guide.
class CInfoDialog : public CDialog {
public:
    // Keeps only the pointer, so the text table must outlive the dialog.
    explicit CInfoDialog(const CLangResMgr* texts);
    BOOL OnInitDialog() override;

    const CLangResMgr* m_texts; // the page's, not owned
    int32_t m_mode = kInfoFanfoldPaper;
    // A member, not a local in OnInitDialog, because the picture control goes on using the bitmap
    // while the dialog is open.
    CBitmap m_picture;
};
