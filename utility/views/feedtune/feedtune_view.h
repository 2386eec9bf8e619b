// The paper feed adjustment page: the cut position and the print start positions across and along the
// feed, each entered in its dialog and sent to the printer (or the backup file) at once.
#pragma once

#include "c_common_form_view.h"
#include "c_form_view_ctrl.h"
#include "feedtune_kinds.h"
#include "resource.h"
#include "view_controls.h"

#include <cstdint>

struct FeedtuneText {
    int id;
    LPCWSTR key;
    LPCWSTR english;
};
inline constexpr FeedtuneText kFeedtuneTexts[] = {
    {IDC_FEED_GROUP, u"STR_1000_00", u"Paper Feed Adjustment"},
    {IDC_CUT_LABEL, u"STR_1020_00", u"Cut Position Adjustment:"},
    {IDC_VERTICAL_LABEL, u"STR_1030_00", u"Print Start Position Adjustment (Vertical Direction):"},
    {IDC_HORIZONTAL_LABEL, u"STR_1040_00", u"Print Start Position Adjustment (Horizontal Direction):"},
    {IDC_CUT_START, u"STR_1021_00", u"Start adjustment..."},
    {IDC_VERTICAL_START, u"STR_1031_00", u"Start adjustment..."},
    {IDC_HORIZONTAL_START, u"STR_1041_00", u"Start adjustment..."},
    {0, u"MSG_311_00", u"The process completed successfully."},
};

class CFeedtuneView : public CSingleFormView {
    DECLARE_DYNAMIC(CFeedtuneView)
public:
    static constexpr int32_t kHelpContext = 32;

    CFeedtuneView();

    void OnInitialUpdate() override;
    void RefreshView() override;
    int32_t IsModified() override { return 0; }
    int32_t ApplySettings() override { return 1; }
    int32_t InitializeUpdatePrinter() override { return 0; }
    void LoadTexts();
    // The kind's dialog, then its value sent at once; nothing is sent unless the dialog ends with OK.
    void OnStartAdjustment(int32_t kind);

    // In dialog steps, by kind; kFeedValueNotRead when the printer did not report one.
    int32_t m_values[3] = {0, 0, 0};

    CCXStatic m_group, m_cutLabel, m_verticalLabel, m_horizontalLabel;
    CCXButton m_cutStart, m_verticalStart, m_horizontalStart;
    CStaticPictureItem m_cutPicture, m_verticalPicture, m_horizontalPicture;

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    void OnHelpClicked() { OnHelpButton(); }
    void OnCutStart() { OnStartAdjustment(kCutPosition); }
    void OnVerticalStart() { OnStartAdjustment(kVerticalStart); }
    void OnHorizontalStart() { OnStartAdjustment(kHorizontalStart); }
};

class CFeedtuneViewCtrl : public CSingleViewCtrl {
public:
    void CreateViews() override;
};
