// The dialog in which one paper feed adjustment value is entered: a picture and explanation of the
// adjustment, a filtered value field with an up-down control, and OK after a confirmation.
#pragma once

#include "c_lang_res_mgr.h"
#include "feedtune_kinds.h"
#include "view_controls.h"

#include <afxwin.h>

#include <cstdint>

// Set m_kind, m_value and the two flags before DoModal, because OnInitDialog reads the first two
// once. After IDOK, m_value holds the chosen number.
class CFeedtuneDialog : public CDialog {
public:
    // Markers for a field without a number. Both lie outside the widest range, -63 to 63, so
    // InRange rejects them; a new kind's range must stay clear of them. kEmpty equals
    // kFeedValueNotRead, so an unread value needs no conversion.
    static constexpr int32_t kEmpty = 256, kMinusOnly = 257;

    explicit CFeedtuneDialog(const CLangResMgr* texts);

    BOOL OnInitDialog() override;
    void OnOK() override;

    // Borrowed, so it must outlive the dialog. When null, the template's own texts stay and OK
    // closes without a question.
    const CLangResMgr* m_texts;
    // In dialog steps, not printer units, or one of the markers above.
    int32_t m_value = 0;
    int32_t m_kind = 0;
    // The value 1 selects the question about saving; any other value selects the one about
    // starting the adjustment.
    uint8_t m_saveToFile = 0;
    uint8_t m_quiet = 0;
    CBitmap m_picture;
    // The texts, picture number and range are copied from the kind's table rows by SetupKind.
    LPCWSTR m_captionKey = u"", m_caption = u"";
    LPCWSTR m_descriptionKey = u"", m_description = u"";
    int32_t m_bitmapId = 0;
    // Both ends are included in the range.
    int16_t m_minimum = 0, m_maximum = 0;

    CCXStatic m_areaLeft, m_areaMiddle, m_areaRight, m_feedDirection;

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    void OnEditChange();
    void SetupKind();
    void ApplyTexts();
    CString Text(LPCWSTR key, LPCWSTR english) const;
    bool InRange(int32_t value) const { return value >= m_minimum && value <= m_maximum; }
    void ShowValue();
    void MoveCaretToEnd();
    void UpdateOkButton();
};

// The dialog's texts, with their English defaults, by kind where they differ.
struct FeedDialogKindText {
    LPCWSTR captionKey, caption, descriptionKey, description;
    int32_t bitmap;
};
// Indexed by FeedAdjustKind, so the rows must keep the order of that enum.
inline constexpr FeedDialogKindText kFeedDialogKinds[] = {
    {u"STR_1100_00", u"Cut Position Adjustment", u"STR_1110_00",
     u"The amount of paper to feed to the cut position after printing can be adjusted in order to offset the "
     u"cut position. \nWhen using media with a perforated line, adjust the media feed amount so that the "
     u"perforated line is not cut.",
     IDB_CUT_PATH},
    {u"STR_1101_00", u"Print Start Position Adjustment (Vertical Direction)", u"STR_1111_00",
     u"The amount of paper to feed to the cut position and print position can be adjusted in order to adjust "
     u"the print start position in the vertical direction for the label or black mark.",
     IDB_VERTICAL_PATH},
    {u"STR_1102_00", u"Print Start Position Adjustment (Horizontal Direction)", u"STR_1112_00",
     u"The printout start position can be adjusted in order to adjust the print start position in the "
     u"horizontal direction for the label.",
     IDB_HORIZONTAL_PATH},
};

struct FeedDialogText {
    // 0 marks a text that belongs to no control, such as a confirmation question; ApplyTexts
    // passes over it.
    int id;
    LPCWSTR key;
    LPCWSTR english;
};
// The first row doubles as the fallback for an unknown key. The three area labels share one key
// and so one translation.
inline constexpr FeedDialogText kFeedDialogTexts[] = {
    {IDC_VALUE_LABEL, u"STR_1130_00", u"Adjustment Value:"},
    {IDC_VALUE_UNIT, u"STR_1130_01", u"(1/180 in.)"},
    {IDOK, u"STR_1140_00", u"OK"},
    {IDCANCEL, u"STR_1140_01", u"Cancel"},
    {IDC_FEED_DIRECTION, u"STR_1120_00", u"Media Feed Direction"},
    {IDC_AREA_LEFT, u"STR_1120_01", u"Printable Area"},
    {IDC_AREA_MIDDLE, u"STR_1120_01", u"Printable Area"},
    {IDC_AREA_RIGHT, u"STR_1120_01", u"Printable Area"},
    {0, u"MSG_1200_00", u"The printer settings will be saved. Are you sure?"},
    {0, u"MSG_310_00", u"Adjustment will begin. Are you sure?"},
};
