// The font list group of the barcode dialog: display filter 7502, font list 7504, name 7506, type 7508.
#pragma once

#include "symbology_group.h"

namespace barcode {

// What the font list asks of the dialog frame.
class FontListHost {
public:
    virtual int LoadBarcodeFontEntry() = 0;
    virtual void ShowRecommendedText(int controlId) = 0;

protected:
    ~FontListHost() = default;
};

// The rows the font list shows for a display filter, as entry indices: 0 every barcode entry then every
// two-dimensional one, 1 the barcodes, 2 the two-dimensional entries, each in file order.
std::vector<int> FontListRows(CUcf& store, int displayFilter);

class CBarcodeFontListCtrl final : public CSymbologyGroup {
public:
    CBarcodeFontListCtrl(HWND dialog, PageState* state, BarcodeSelection* selection, FontListHost* host);
    void Update() override;
    int OnCommand(int controlId, int code) override;
    void DrawFontListItem(const DRAWITEMSTRUCT* item);
    void SelectListItem(int row);

    int32_t FirstFill = 1;
    int32_t RefillRequest = 1;
    int32_t SelectPending = 0;
    int32_t NameChanged = 0;

private:
    void FillFontList();
    void SyncName();
    void FillTypeCombo();
    void FillDisplayCombo();
    FontListHost* host_;
};

} // namespace barcode
