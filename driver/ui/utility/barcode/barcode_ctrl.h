// The "Barcode" parameter group (7521) of the barcode dialog: the linear symbologies 0-15.
#pragma once

#include "symbology_group.h"

namespace barcode {

// Whether the HRI placement kind (0 none, 1 above, 2 below, 3 above and below) suits the type's symbol.
constexpr bool HriKindSuitsType(int32_t type, int kind) {
    if (type == 2 || type == 3)
        return kind == 0 || kind == 2;
    if (type >= 4 && type <= 6)
        return kind != 3;
    return true;
}

// The HRI text height in dots for the type and HRI font (0 for a font outside the three).
int HriTextHeight(int32_t type, int hriFont);
// The linear symbol's height in dots: bars plus the HRI text.
int LinearSymbolHeight(const BarcodeWorkRecord& work);

class CBarcodeCtrl final : public CSymbologyGroup {
public:
    CBarcodeCtrl(HWND dialog, PageState* state, BarcodeSelection* selection);
    void Update() override;
    int OnCommand(int controlId, int code) override;
    int OnDeltaPos(int upDownId, NMHDR* header) override;
    // WM_VSCROLL (SB_THUMBPOSITION) of the decimal up-downs 7538 and 7541.
    void OnScroll(int upDownId);

private:
    // The private copies: module, bar height, element ratio and character spacing in tenths.
    int32_t copies_[4] = {};
    void TakeCopies(const BarcodeWorkRecord& work);
    void StoreCopy(BarcodeWorkRecord& work, int value) const;
    void CopyText(int value, WCHAR* text) const;
    int CommitDecimal(int value);
    int OnDecimalChange(int editId);
    void FillHriPositions(BarcodeWorkRecord& work);
    void FillHriFonts(const BarcodeWorkRecord& work);
};

CBarcodeGroup* MakeBarcodeCtrl(HWND dialog, PageState* state, BarcodeSelection* selection);

} // namespace barcode
