// The dialog in which the user picks a number for a print head adjustment: a correction entered
// directly or the best pattern of a printed adjustment sheet.
#pragma once

#include "c_lang_res_mgr.h"
#include "resource.h"

#include <afxwin.h>

#include <cstdint>

// The values index kHeadtuneDialogKinds, and the first is the fallback for a number out of range.
enum HeadtuneDialogKind : int32_t { kFeedDirect = 0, kFeedFromSheet = 1, kBidirectional360 = 2, kBidirectional720 = 3 };

struct HeadtuneDialogKindRow {
    LPCWSTR captionKey, caption, descriptionKey, description;
    // The list runs from first to last, both included. The preselected number must lie between
    // them, or no entry would be selected while m_value still held it.
    int32_t first, last, preselected;
};

// Shared by the two bidirectional kinds, which differ in their description keys.
inline constexpr const char16_t* kPatternDescription =
    u"Examine the print result, then select the number of the pattern without vertical lines from the list. "
    u"\nIf none is applicable, select ones with the least vertical lines.";
// One row per HeadtuneDialogKind, in the order of the enum. Directly entered corrections run from
// -2 to 2; sheet patterns start at 1 and preselect the middle one, 3 of 5 or 5 of 9.
inline constexpr HeadtuneDialogKindRow kHeadtuneDialogKinds[] = {
    {u"STR_1400_00", u"Media Feed Adjustment", u"STR_1410_00",
     u"If there is any gap on the print result, you can adjust to a positive number to reduce the gap. \nIf "
     u"there is any overlap on the print result, you can adjust to a negative number to reduce the overlap. "
     u"\n\nSelect the number.",
     -2, 2, 0},
    {u"STR_1400_00", u"Media Feed Adjustment", u"STR_1411_00",
     u"Examine the print result, then select the number of the pattern without gap or overlap from the list. "
     u"\nIf none is applicable, select ones with the least gap or the least overlap.",
     1, 5, 3},
    {u"STR_1401_00", u"Bi-directional Printing Adjustment", u"STR_1412_00", kPatternDescription, 1, 9, 5},
    {u"STR_1401_00", u"Bi-directional Printing Adjustment", u"STR_1413_00", kPatternDescription, 1, 9, 5},
};

struct HeadtuneDialogText {
    LPCWSTR key;
    LPCWSTR english;
};
inline constexpr HeadtuneDialogText kHeadtuneOk = {u"STR_1420_00", u"OK"};
inline constexpr HeadtuneDialogText kHeadtuneCancel = {u"STR_1421_00", u"Cancel"};
inline constexpr HeadtuneDialogText kHeadtuneQuestion = {u"MSG_310_00", u"Adjustment will begin. Are you sure?"};

// Set the kind and the quiet flag before DoModal and read m_value after IDOK. An object can be run
// again with another kind, since each opening refills the list and resets the value.
class CHeadtuneDialog : public CDialog {
public:
    explicit CHeadtuneDialog(const CLangResMgr* texts) : CDialog(IDD_HEADTUNE_DIALOG), m_texts(texts) {}

    BOOL OnInitDialog() override;
    void OnOK() override;

    int32_t m_kind = 0;
    // The number as listed, not yet the printer's correction; the caller converts it.
    int32_t m_value = 0;
    // Borrowed for the dialog's lifetime. When null, the template's texts remain and OK asks
    // nothing.
    const CLangResMgr* m_texts;
    uint8_t m_quiet = 0;

protected:
    DECLARE_MESSAGE_MAP()
    void OnPatternChange();
    void FillPatterns();
    CString Text(const HeadtuneDialogText& text) const;
};
