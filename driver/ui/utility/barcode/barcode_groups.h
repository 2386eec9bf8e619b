// The control groups of the barcode dialog's common area: common settings, test text and point size.
#pragma once

#include "barcode_records.h"

#include <commctrl.h>

#include <string>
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

namespace barcode {

// What every symbology group and the font-list group offer the frame; the groups derive it.
class CBarcodeGroup : public CCtrlGroup {
public:
    virtual ~CBarcodeGroup() = default;
    virtual void Update() = 0;
    // 1 when the work record or the selection changed.
    virtual int OnCommand(int controlId, int code) = 0;
    virtual int OnDeltaPos(int, NMHDR*) { return 0; }
};

// The test text 7513, its Print button 7514 and the size display 7640.
class CTestPrintCtrl : public CCtrlGroup {
public:
    CTestPrintCtrl(HWND dialog, PageState* state);
    void Update();
    int OnCommand(int controlId, int code);
    // The sample text of the current symbology into the buffer and the edit.
    void ComposeSampleText();
    // Prints the test text in the work record's symbology; the lists are restored on every path.
    void Print();
    void ShowSizeDialog();
    const std::u16string& Text() const { return text_; }
    size_t Capacity() const { return capacity_; }

private:
    std::u16string text_;
    size_t capacity_ = 0;
    bool ownChange_ = false;
};

// The DEVMODE's copy of the barcode font list: the count and the entries.
void SetBarcodeFontCount(CData& settings, int count);
void SetBarcodeFontList(CData& settings, const BarcodeFontEntry* entries, int count);

} // namespace barcode
