// What the barcode dialog reads of the model configuration, under the names the dialog uses, over the
// numbered barcode lists of the configuration store.
#pragma once

#include "barcode_records.h"
#include "config/c_cfg_dat.h"

namespace barcode {

// The model's lists of the dialog; entries {value, name index, flag word}, flag bit 0 the default.
enum class ModelList : uint8_t {
    DisplayFilter,     // 16: 0 all, 1 barcodes, 2 two-dimensional symbols
    Symbology,         // 17: value = type, name string 9310 + name index
    Rotation,          // 18: name string 9350 + name index
    HriPosition,       // 19
    HriFont,           // 20
    Pdf417Ecc,         // 21
    QrModel,           // 22
    QrEcc,             // 23
    MaxiCodeMode,      // 24
    AztecType,         // 25
    DataMatrixSize,    // 26: square cells
    DmRectVertical,    // 30
    DmRectHorizontal,  // 31: the vertical cell count it belongs to in the fourth word
};

int ModelListCount(CCfgDat& cfg, ModelList list);
bool ModelListValue(CCfgDat& cfg, ModelList list, int index, int* value);
bool ModelListNameIndex(CCfgDat& cfg, ModelList list, int index, int* nameIndex);
bool ModelListIsDefault(CCfgDat& cfg, ModelList list, int index);
// The value of the first flagged entry, else of the first entry; false for an empty list.
bool ModelListDefault(CCfgDat& cfg, ModelList list, int* value);
// The name index of the entry whose value is `value`; -1 when none.
int ModelListNameIndexOfValue(CCfgDat& cfg, ModelList list, int value);

// The symbol heights in dots (table 7: 2D symbols, spare, composite symbols).
SymbolHeights ModelSymbolHeights(CCfgDat& cfg);

// Fills the work record with the model's defaults; DmShape and the sample text keep their values.
void ResetBarcodeWorkRecord(CCfgDat& cfg, BarcodeWorkRecord& work);

} // namespace barcode
