// The control groups of the barcode dialog's common area: common settings, test text and point size.
#pragma once

#include "barcode_records.h"

#include <vector>

class CData;

namespace barcode {

// The state of one check box.
struct CheckState {
    bool enabled = false;
    bool checked = false;
};

// What the common-settings check boxes show for the work record.
struct CommonSettingsView {
    CheckState hexInput;   // 7518
    CheckState composite;  // 7519
    CheckState quietZone;  // 7520
};
CommonSettingsView ViewOfCommonSettings(const BarcodeWorkRecord& work);

// A command of the common-settings group on the work record: `checked` is the check state of the button,
// `itemData` the rotation list's selected item data (-1 none). 1 when the record changed.
int ApplyCommonSettingsCommand(BarcodeWorkRecord& work, BarcodeSelection& selection, int controlId, int code,
                               bool checked, LPARAM itemData);

// The barcode dialog's work record held by a settings object; null without one.
BarcodeWorkRecord* WorkRecordOf(CData* settings);

// "Common Settings": rotation 7517, hexadecimal input 7518, composite 7519, quiet zone 7520.
class CCommonSettingsCtrl : public CCtrlGroup {
public:
    CCommonSettingsCtrl(HWND dialog, PageState* state, BarcodeSelection* selection);
    void Update();
    int OnCommand(int controlId, int code);

private:
    void FillRotationList(const BarcodeWorkRecord& work);
    BarcodeSelection* selection_;
};

// The read-only point size 7510; decides last whether Print 7514 is enabled.
class CPointSizeCtrl : public CCtrlGroup {
public:
    CPointSizeCtrl(HWND dialog, PageState* state);
    void Update();
};

// The symbol height in dots the point size shows for the work record; -1 for types without one.
int PointSizeHeight(const BarcodeWorkRecord& work, const SymbolHeights& heights);

} // namespace barcode
