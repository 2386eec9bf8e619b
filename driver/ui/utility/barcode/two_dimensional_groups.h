// The parameter groups of the two-dimensional and stacked symbols: PDF417 (7550), QR Code (7570),
// MaxiCode (7589), GS1 DataBar (7592), AztecCode (7601) and DataMatrix (7619).
#pragma once

#include "pages/c_com_prop_sheet.h"
#include "symbology_group.h"

class CCfgDat;

namespace barcode {

// The lists these groups offer for the model, in list order.
std::vector<ComboItem> Pdf417LevelItems(CCfgDat& cfg);
std::vector<ComboItem> QrModelItems(CCfgDat& cfg);
std::vector<ComboItem> QrLevelItems(CCfgDat& cfg);
// Modes 2 and 3 only with hexadecimal input.
std::vector<ComboItem> MaxiCodeModeItems(CCfgDat& cfg, bool hexInput);
std::vector<ComboItem> AztecTypeItems(CCfgDat& cfg);
std::vector<ComboItem> DataBarSegmentItems(CCfgDat& cfg);
std::vector<ComboItem> DmSquareItems(CCfgDat& cfg);
std::vector<ComboItem> DmRectVerticalItems(CCfgDat& cfg);
// The column counts that belong to `rows`.
std::vector<ComboItem> DmRectHorizontalItems(CCfgDat& cfg, int rows);

class CPdf417Ctrl final : public CSymbologyGroup {
public:
    CPdf417Ctrl(HWND dialog, PageState* state, BarcodeSelection* selection);
    void Update() override;
    int OnCommand(int controlId, int code) override;
    int OnDeltaPos(int upDownId, NMHDR* header) override;

private:
    bool Excluded(int rows) const;
    CIntArray excludedRows_;
};

class CQRCodeCtrl final : public CSymbologyGroup {
public:
    CQRCodeCtrl(HWND dialog, PageState* state, BarcodeSelection* selection);
    void Update() override;
    int OnCommand(int controlId, int code) override;
    int OnDeltaPos(int upDownId, NMHDR* header) override;

private:
    EditRow VersionRow(const BarcodeWorkRecord& work) const;
    void ApplyVersionRange(const BarcodeWorkRecord& work);
};

class CMaxiCodeCtrl final : public CSymbologyGroup {
public:
    CMaxiCodeCtrl(HWND dialog, PageState* state, BarcodeSelection* selection);
    void Update() override;
    // 7591, and 7518 (the hexadecimal input check box changed), which runs CheckModeForHexInput.
    int OnCommand(int controlId, int code) override;
    // True when the mode was not offered any more and was replaced by the model's default.
    bool CheckModeForHexInput();
};

class CDataBarCtrl final : public CSymbologyGroup {
public:
    CDataBarCtrl(HWND dialog, PageState* state, BarcodeSelection* selection);
    void Update() override;
    int OnCommand(int controlId, int code) override;
};

class CAztecCtrl final : public CSymbologyGroup {
public:
    CAztecCtrl(HWND dialog, PageState* state, BarcodeSelection* selection);
    void Update() override;
    int OnCommand(int controlId, int code) override;
    int OnDeltaPos(int upDownId, NMHDR* header) override;

private:
    EditRow LayersRow(const BarcodeWorkRecord& work) const;
};

class CDataMatrixCtrl final : public CSymbologyGroup {
public:
    CDataMatrixCtrl(HWND dialog, PageState* state, BarcodeSelection* selection);
    void Update() override;
    int OnCommand(int controlId, int code) override;

    int32_t VerticalChanged = 0;
    int32_t PickDefaultHorizontal = 1;

private:
    void FillColumns(BarcodeWorkRecord& work);
};

CBarcodeGroup* MakePdf417Ctrl(HWND dialog, PageState* state, BarcodeSelection* selection);
CBarcodeGroup* MakeQrCodeCtrl(HWND dialog, PageState* state, BarcodeSelection* selection);
CBarcodeGroup* MakeMaxiCodeCtrl(HWND dialog, PageState* state, BarcodeSelection* selection);
CBarcodeGroup* MakeDataBarCtrl(HWND dialog, PageState* state, BarcodeSelection* selection);
CBarcodeGroup* MakeAztecCtrl(HWND dialog, PageState* state, BarcodeSelection* selection);
CBarcodeGroup* MakeDataMatrixCtrl(HWND dialog, PageState* state, BarcodeSelection* selection);

} // namespace barcode
