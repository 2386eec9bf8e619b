// The records the barcode and symbol settings dialog works on: the symbology table, the parameter
// blocks of a barcode font entry, the settings object's work record and the dialog's selection.
#pragma once

#include "config/c_ucf.h"
#include "pages/c_com_prop_sheet.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace barcode {

// The size family of a symbology: which size rules measure it.
enum class SymbolFamily : uint8_t { Linear, Stacked, Matrix, MaxiCode };

// The parameter group of dialog 7500 that edits a symbology.
enum class ParameterGroup : uint8_t { None, Linear, Pdf417, QrCode, MaxiCode, DataBar, Aztec, DataMatrix };

struct SymbologyRow {
    int32_t type;
    uint16_t nameString;
    SymbolFamily family;
    uint8_t sampleIndex;
    uint16_t sampleBitmap;
};

// One row a symbology; the frame, the test print and the size dialog share it.
inline constexpr SymbologyRow kSymbologies[] = {
    {0, 9310, SymbolFamily::Linear, 0, 27710},     {1, 9311, SymbolFamily::Linear, 1, 27711},
    {2, 9312, SymbolFamily::Linear, 2, 27712},     {3, 9313, SymbolFamily::Linear, 3, 27713},
    {4, 9314, SymbolFamily::Linear, 4, 27714},     {5, 9315, SymbolFamily::Linear, 5, 27715},
    {6, 9316, SymbolFamily::Linear, 6, 27716},     {7, 9317, SymbolFamily::Linear, 7, 27717},
    {8, 9318, SymbolFamily::Linear, 8, 27718},     {9, 9320, SymbolFamily::Linear, 10, 27719},
    {10, 9321, SymbolFamily::Linear, 11, 27721},   {11, 9322, SymbolFamily::Linear, 12, 27722},
    {12, 9325, SymbolFamily::Linear, 15, 27725},   {13, 9324, SymbolFamily::Linear, 14, 27724},
    {14, 9319, SymbolFamily::Linear, 9, 27720},    {15, 9323, SymbolFamily::Linear, 13, 27723},
    {257, 9567, SymbolFamily::Stacked, 16, 27726}, {258, 9568, SymbolFamily::Matrix, 17, 27727},
    {259, 9569, SymbolFamily::MaxiCode, 18, 27728}, {260, 9570, SymbolFamily::Stacked, 19, 27729},
    {261, 9571, SymbolFamily::Stacked, 20, 27730}, {262, 9572, SymbolFamily::Stacked, 21, 27731},
    {263, 9573, SymbolFamily::Matrix, 22, 27732},  {264, 9574, SymbolFamily::Matrix, 23, 27733},
    {265, 9575, SymbolFamily::Stacked, 24, 27734},
};
static_assert(std::size(kSymbologies) == 25);

constexpr const SymbologyRow* FindSymbology(int32_t type) {
    for (const SymbologyRow& row : kSymbologies)
        if (row.type == type)
            return &row;
    return nullptr;
}

constexpr int SampleTextIndexOfType(int32_t type) {
    const SymbologyRow* row = FindSymbology(type);
    return row != nullptr ? row->sampleIndex : 1;
}

constexpr bool IsLinearType(int32_t type) { return type >= 0 && type <= 15; }

constexpr ParameterGroup ParameterGroupOfType(int32_t type) {
    if (IsLinearType(type))
        return ParameterGroup::Linear;
    switch (type) {
    case 257: return ParameterGroup::Pdf417;
    case 258: return ParameterGroup::QrCode;
    case 259: return ParameterGroup::MaxiCode;
    case 260: case 261: case 262: return ParameterGroup::DataBar;
    case 263: return ParameterGroup::Aztec;
    case 264: case 265: return ParameterGroup::DataMatrix;
    default: return ParameterGroup::None;
    }
}

// Entry kinds: 1 barcode (types 0-15), 2 two-dimensional or stacked symbol.
inline constexpr int16_t kKindBarcode = 1;
inline constexpr int16_t kKindSymbol = 2;
// The id of the temporary test-print entry, also the first id the user data store assigns.
inline constexpr int16_t kTestEntryId = 1024;

// The parameter blocks of entry bytes 88-127, one a family; offsets are those of the entry less 88.
struct LinearParams {
    int16_t hriPosition, hriFont;
    int32_t module, barHeight;
    float characterSpacing, elementRatio;
    int32_t adjustBarWidth, quietZone, composite, minimizeWidth;
    uint8_t reserved[4];
};
static_assert(offsetof(LinearParams, module) == 92 - 88 && offsetof(LinearParams, characterSpacing) == 100 - 88);
static_assert(offsetof(LinearParams, quietZone) == 112 - 88 && offsetof(LinearParams, minimizeWidth) == 120 - 88);

struct Pdf417Params {
    int32_t columns, rows, eccLevel, moduleWidth, moduleHeight, truncated, quietZone;
    uint8_t reserved[12];
};
static_assert(offsetof(Pdf417Params, moduleWidth) == 100 - 88 && offsetof(Pdf417Params, quietZone) == 112 - 88);

struct QrParams {
    int32_t eccLevel;
    int16_t model;
    uint8_t pad6[2];
    int32_t version, module, quietZone;
    uint8_t reserved[20];
};
static_assert(offsetof(QrParams, model) == 92 - 88 && offsetof(QrParams, version) == 96 - 88);
static_assert(offsetof(QrParams, quietZone) == 104 - 88);

struct MaxiCodeParams {
    int16_t mode;
    uint8_t pad2[2];
    int32_t quietZone;
    uint8_t reserved[32];
};
static_assert(offsetof(MaxiCodeParams, quietZone) == 92 - 88);

// GS1 DataBar Stacked and Stacked Omnidirectional (260, 261).
struct DataBarStackedParams {
    int32_t module, composite, quietZone;
    uint8_t reserved[28];
};
static_assert(offsetof(DataBarStackedParams, quietZone) == 96 - 88);

// GS1 DataBar Expanded Stacked (262).
struct DataBarExpandedParams {
    int32_t segments, module, composite, quietZone;
    uint8_t reserved[24];
};
static_assert(offsetof(DataBarExpandedParams, quietZone) == 100 - 88);

struct AztecParams {
    int16_t symbolType;
    uint8_t pad2[2];
    int32_t minimizeLayers, layers, eccDefault, eccPercent, cellSize;
    uint8_t reserved[16];
};
static_assert(offsetof(AztecParams, minimizeLayers) == 92 - 88 && offsetof(AztecParams, cellSize) == 108 - 88);

struct DataMatrixParams {
    int32_t minimize, cells, cellSize, quietZone;
    int16_t shape;
    uint8_t pad18[2];
    int32_t minimizeHorizontal, horizontalCells, verticalCells;
    uint8_t reserved[8];
};
static_assert(offsetof(DataMatrixParams, shape) == 104 - 88 && offsetof(DataMatrixParams, minimizeHorizontal) == 108 - 88);
static_assert(offsetof(DataMatrixParams, verticalCells) == 116 - 88);

static_assert(sizeof(LinearParams) == 40 && sizeof(Pdf417Params) == 40 && sizeof(QrParams) == 40 &&
              sizeof(MaxiCodeParams) == 40 && sizeof(DataBarStackedParams) == 40 &&
              sizeof(DataBarExpandedParams) == 40 && sizeof(AztecParams) == 40 && sizeof(DataMatrixParams) == 40);

// The settings shown in the dialog, for every symbology at once; the settings object owns the block.
struct BarcodeWorkRecord {
    int32_t SymbolType;
    int16_t Rotation;
    int32_t Composite, QuietZone, ModuleWidth, BarHeight, BarWidthAdjust, MinimizeWidth;
    float CharacterSpacing, ElementRatio;
    int16_t HriPosition, HriFont;
    int32_t PdfColumns, PdfRows, PdfEccLevel, PdfModuleWidth, PdfModuleHeight, PdfTruncate;
    int16_t AztecType;
    int32_t AztecLayersMinimize, AztecLayers, AztecEccDefault, AztecEccPercent, AztecCellSize;
    int32_t QrEccLevel;
    int16_t QrModel;
    int32_t QrVersion, QrModule;
    int32_t DmSizeMinimize, DmCells;
    int16_t DmShape;
    int32_t DmRectMinimize, DmRectHorizontal, DmRectVertical, DmCellSize;
    int32_t DataBarSegments, DataBarModule;
    int16_t MaxiCodeMode;
    int16_t DisplayFilter;
    int32_t Reloaded, HexInput, SymbolHeight;
    uint32_t SampleTextLength;
    WCHAR* SampleText;
};
static_assert(offsetof(BarcodeWorkRecord, HriPosition) == 40 && offsetof(BarcodeWorkRecord, AztecType) == 68);
static_assert(offsetof(BarcodeWorkRecord, QrModel) == 96 && offsetof(BarcodeWorkRecord, DmShape) == 116);
static_assert(offsetof(BarcodeWorkRecord, MaxiCodeMode) == 144 && offsetof(BarcodeWorkRecord, SampleTextLength) == 160);
static_assert(sizeof(void*) != 8 || (offsetof(BarcodeWorkRecord, SampleText) == 168 && sizeof(BarcodeWorkRecord) == 176));
static_assert(sizeof(BarcodeWorkRecord) <= 176, "the settings object allocates 176 bytes");

// The dialog's selection and button state, shared with every group; bound to the text control 7629.
struct BarcodeSelection : CCtrlGroup {
    WCHAR Name[32] = {};
    int16_t ListIndex = -1;
    int32_t EntryIndex = -1;
    int32_t OverwriteIndex = 0;
    int32_t SelectByEntryIndex = 0;
    int16_t DisplayFilter = 0;
    int32_t Modified = 0;
    int32_t DeleteEnabled = 0;
    int32_t IsNew = 1;
    int32_t TypeChanged = 0;
    int32_t SkipGeneralUpdate = 0;
    int32_t EntryJustLoaded = 0;
};

// The model's symbol heights in dots (the symbol-height table): index 0 two-dimensional symbols,
// index 2 composite symbols.
struct SymbolHeights {
    int32_t entry[3] = {};
};

// Fills a zeroed entry from the work record for `type`; 0 (only the version written) for a type not in
// the symbology table.
int BuildBarcodeFontEntry(const BarcodeWorkRecord& work, const SymbolHeights& heights,
                          BarcodeFontEntry* entry, int32_t type);
// Loads the fields of `entry` into the work record by the entry's family.
void LoadRecordFromEntry(const BarcodeFontEntry& entry, BarcodeWorkRecord& work);

// The two lists of the user data the dialog changes, as they stood when it opened; Cancel puts them back.
struct UserDataSnapshot {
    std::vector<BarcodeFontEntry> barcodeFonts;
    std::vector<FontReplacementEntry> replacements;
    bool barcodeFontsTaken = false;
    bool replacementsTaken = false;
};
UserDataSnapshot TakeUserDataSnapshot(CUcf& store);
// Deletes every entry of a list that was taken, last to first, and adds the snapshot's back with their ids.
void RestoreUserDataSnapshot(CUcf& store, const UserDataSnapshot& snapshot);

// Square DataMatrix cells of a size index 1-24 of older entries; 0 for any other index.
int DataMatrixCellsFromIndex(int index);

// Size and capacity of a QR Code symbol: width and height in 0.1 mm (metric) or 0.01 inch; 0 without
// output for values outside the symbol's ranges.
int QrSymbolMetrics(float* width, float* height, int* capacity, int metric, int model, int version, int eccLevel,
                    int moduleDots);

// The point-size text of a symbol `heightDots` high ("%d.%d", tenths 0 or 5) for the symbol resolution
// pair and the print mode's first resolution; -1 when the pair is not shown, else the whole points.
int FormatPointSize(WCHAR* text, size_t capacity, int symbolX, int symbolY, int printModeResolution,
                    int heightDots, int scalingPercent);

// The recommended-value string of a control for a symbology (0 the general text of the type).
int RecommendedTextId(int32_t type, int controlId);

// The string ids of the test text: the composite part and the main part (0: empty part). The QR model
// and MaxiCode mode name indices come from the model's tables (-1 when the value is not listed).
struct SampleTextIds {
    int composite = 0;
    int main = 0;
};
SampleTextIds SampleTextStringIds(const BarcodeWorkRecord& work, int qrModelNameIndex, int maxiModeNameIndex);

} // namespace barcode
