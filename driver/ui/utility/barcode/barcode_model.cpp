// The model configuration as the barcode dialog reads it.
#include "barcode_model.h"

#include <type_traits>

namespace barcode {

namespace {

using Count = bool (CCfgDat::*)(int*);
using Get = bool (CCfgDat::*)(WORD, int*);
using Test = bool (CCfgDat::*)(WORD, DWORD);

// Gives the dialog one way to read the numbered barcode lists of the configuration store and
// builds the default work record from them. A table of member function pointers ties each
// ModelList value to its count, value, name and flag readers; the ModelList functions look up the
// row and call through it. ResetBarcodeWorkRecord() combines these list defaults with the single
// defaults record of table 27. Nothing is cached, so each call reads the store again.
struct ListRow {
    ModelList list;
    Count count;
    Get value, nameIndex;
    Test flags;
};

// The four readers of a row must belong to the same numbered list. List 31 tests its flags through
// At6, because its At4 word holds the vertical cell count that ResetBarcodeWorkRecord() compares.
constexpr ListRow kLists[] = {
    {ModelList::DisplayFilter, &CCfgDat::GetBarcodeList16Count, &CCfgDat::GetBarcodeList16At0,
     &CCfgDat::GetBarcodeList16At2, &CCfgDat::TestBarcodeList16At4},
    {ModelList::Symbology, &CCfgDat::GetBarcodeList17Count, &CCfgDat::GetBarcodeList17At0,
     &CCfgDat::GetBarcodeList17At2, &CCfgDat::TestBarcodeList17At4},
    {ModelList::Rotation, &CCfgDat::GetBarcodeList18Count, &CCfgDat::GetBarcodeList18At0,
     &CCfgDat::GetBarcodeList18At2, &CCfgDat::TestBarcodeList18At4},
    {ModelList::HriPosition, &CCfgDat::GetBarcodeList19Count, &CCfgDat::GetBarcodeList19At0,
     &CCfgDat::GetBarcodeList19At2, &CCfgDat::TestBarcodeList19At4},
    {ModelList::HriFont, &CCfgDat::GetBarcodeList20Count, &CCfgDat::GetBarcodeList20At0,
     &CCfgDat::GetBarcodeList20At2, &CCfgDat::TestBarcodeList20At4},
    {ModelList::Pdf417Ecc, &CCfgDat::GetBarcodeList21Count, &CCfgDat::GetBarcodeList21At0,
     &CCfgDat::GetBarcodeList21At2, &CCfgDat::TestBarcodeList21At4},
    {ModelList::QrModel, &CCfgDat::GetBarcodeList22Count, &CCfgDat::GetBarcodeList22At0,
     &CCfgDat::GetBarcodeList22At2, &CCfgDat::TestBarcodeList22At4},
    {ModelList::QrEcc, &CCfgDat::GetBarcodeList23Count, &CCfgDat::GetBarcodeList23At0,
     &CCfgDat::GetBarcodeList23At2, &CCfgDat::TestBarcodeList23At4},
    {ModelList::MaxiCodeMode, &CCfgDat::GetBarcodeList24Count, &CCfgDat::GetBarcodeList24At0,
     &CCfgDat::GetBarcodeList24At2, &CCfgDat::TestBarcodeList24At4},
    {ModelList::AztecType, &CCfgDat::GetBarcodeList25Count, &CCfgDat::GetBarcodeList25At0,
     &CCfgDat::GetBarcodeList25At2, &CCfgDat::TestBarcodeList25At4},
    {ModelList::DataMatrixSize, &CCfgDat::GetBarcodeList26Count, &CCfgDat::GetBarcodeList26At0,
     &CCfgDat::GetBarcodeList26At2, &CCfgDat::TestBarcodeList26At4},
    {ModelList::DmRectVertical, &CCfgDat::GetBarcodeList30Count, &CCfgDat::GetBarcodeList30At0,
     &CCfgDat::GetBarcodeList30At2, &CCfgDat::TestBarcodeList30At4},
    {ModelList::DmRectHorizontal, &CCfgDat::GetBarcodeList31Count, &CCfgDat::GetBarcodeList31At0,
     &CCfgDat::GetBarcodeList31At2, &CCfgDat::TestBarcodeList31At6},
};

const ListRow& RowOf(ModelList list) {
    for (const ListRow& row : kLists)
        if (row.list == list)
            return row;
    // A list without a row silently reads as the first one, DisplayFilter, so a new ModelList
    // value needs its row in kLists as well.
    return kLists[0];
}

// The barcode defaults record (table 27): flag word at 0, then 16-bit values.
enum DefaultsFlag : DWORD {
    kDefaultComposite = 0x1,
    kDefaultMinimizeWidth = 0x2,
    kDefaultQuietZone = 0x10,
    kDefaultHexInput = 0x100,
    kDefaultPdfTruncate = 0x1000,
};

// Reads record 0, the only one used here. A failed read gives 0 and cannot be told from a stored
// 0, which matters for the inverted fields in ResetBarcodeWorkRecord().
int DefaultsValue(CCfgDat& cfg, Get get) {
    int value = 0;
    return (cfg.*get)(0, &value) ? value : 0;
}

int FlagSet(CCfgDat& cfg, DWORD mask) { return cfg.TestBarcodeList27At0(0, mask) ? 1 : 0; }

} // namespace

// A failed read counts as an empty list, so the loops built on this count simply do not run.
int ModelListCount(CCfgDat& cfg, ModelList list) {
    int count = 0;
    return (cfg.*RowOf(list).count)(&count) ? count : 0;
}

bool ModelListValue(CCfgDat& cfg, ModelList list, int index, int* value) {
    // Negative indices are refused before the cast to WORD, which would turn -1 into 65535. The
    // upper bound is left to the store's reader.
    return index >= 0 && (cfg.*RowOf(list).value)(WORD(index), value);
}

bool ModelListNameIndex(CCfgDat& cfg, ModelList list, int index, int* nameIndex) {
    return index >= 0 && (cfg.*RowOf(list).nameIndex)(WORD(index), nameIndex);
}

bool ModelListIsDefault(CCfgDat& cfg, ModelList list, int index) {
    // The mask 1 is flag bit 0, the default mark of an entry.
    return index >= 0 && (cfg.*RowOf(list).flags)(WORD(index), 1);
}

bool ModelListDefault(CCfgDat& cfg, ModelList list, int* value) {
    const int count = ModelListCount(cfg, list);
    for (int i = 0; i < count; ++i)
        if (ModelListIsDefault(cfg, list, i))
            return ModelListValue(cfg, list, i, value);
    return count > 0 && ModelListValue(cfg, list, 0, value);
}

int ModelListNameIndexOfValue(CCfgDat& cfg, ModelList list, int value) {
    const int count = ModelListCount(cfg, list);
    for (int i = 0; i < count; ++i) {
        int v = 0, name = 0;
        // An entry with the right value but no readable name does not end the search; a later
        // entry with the same value can still answer.
        if (ModelListValue(cfg, list, i, &v) && v == value && ModelListNameIndex(cfg, list, i, &name))
            return name;
    }
    return -1;
}

// Each height is read on its own, and one that cannot be read keeps the initial value of
// SymbolHeights.
SymbolHeights ModelSymbolHeights(CCfgDat& cfg) {
    SymbolHeights heights;
    int value = 0;
    if (cfg.GetAuxTable7At0(0, &value))
        heights.entry[0] = value;
    if (cfg.GetAuxTable7At2(0, &value))
        heights.entry[1] = value;
    if (cfg.GetAuxTable7At4(0, &value))
        heights.entry[2] = value;
    return heights;
}

// Missing data is treated in two ways. A field set through listDefault keeps its old content when
// the list gives no value, while DefaultsValue() and FlagSet() overwrite theirs with 0. The record
// should therefore hold usable values before the call.
void ResetBarcodeWorkRecord(CCfgDat& cfg, BarcodeWorkRecord& work) {
    auto listDefault = [&cfg](ModelList list, auto& field) {
        int value = 0;
        if (ModelListDefault(cfg, list, &value))
            field = static_cast<std::remove_reference_t<decltype(field)>>(value);
    };
    listDefault(ModelList::Symbology, work.SymbolType);
    // The rotation list's item data is the entry position; every model's rotation values equal their
    // positions, so the default value is also the position.
    listDefault(ModelList::Rotation, work.Rotation);
    work.Composite = FlagSet(cfg, kDefaultComposite);
    work.MinimizeWidth = FlagSet(cfg, kDefaultMinimizeWidth);
    work.QuietZone = FlagSet(cfg, kDefaultQuietZone);
    work.HexInput = FlagSet(cfg, kDefaultHexInput);
    work.PdfTruncate = FlagSet(cfg, kDefaultPdfTruncate);
    work.ModuleWidth = DefaultsValue(cfg, &CCfgDat::GetBarcodeList27At4);
    work.BarHeight = DefaultsValue(cfg, &CCfgDat::GetBarcodeList27At6);
    work.BarWidthAdjust = DefaultsValue(cfg, &CCfgDat::GetBarcodeList27At8);
    // The store keeps this value and the element ratio in tenths: 25 becomes 2.5.
    work.CharacterSpacing = float(DefaultsValue(cfg, &CCfgDat::GetBarcodeList27At10)) / 10.0f;
    work.ElementRatio = float(DefaultsValue(cfg, &CCfgDat::GetBarcodeList27At12)) / 10.0f;
    listDefault(ModelList::HriPosition, work.HriPosition);
    listDefault(ModelList::HriFont, work.HriFont);
    work.PdfColumns = DefaultsValue(cfg, &CCfgDat::GetBarcodeList27At14);
    work.PdfRows = DefaultsValue(cfg, &CCfgDat::GetBarcodeList27At16);
    work.PdfModuleWidth = DefaultsValue(cfg, &CCfgDat::GetBarcodeList27At18);
    work.PdfModuleHeight = DefaultsValue(cfg, &CCfgDat::GetBarcodeList27At20);
    listDefault(ModelList::Pdf417Ecc, work.PdfEccLevel);
    listDefault(ModelList::AztecType, work.AztecType);
    work.QrVersion = DefaultsValue(cfg, &CCfgDat::GetBarcodeList27At22);
    work.QrModule = DefaultsValue(cfg, &CCfgDat::GetBarcodeList27At24);
    // The stored value has the opposite sense: 0 turns minimizing on and any other value turns it
    // off. An unreadable value reads as 0 and so turns it on. The layer count below is filled in
    // either case.
    work.AztecLayersMinimize = DefaultsValue(cfg, &CCfgDat::GetBarcodeList27At26) == 0 ? 1 : 0;
    work.AztecLayers = DefaultsValue(cfg, &CCfgDat::GetBarcodeList27At28);
    // Inverted in the same way: a stored 0 selects the default error correction, and the
    // percentage is still loaded beside it.
    work.AztecEccDefault = DefaultsValue(cfg, &CCfgDat::GetBarcodeList27At30) == 0 ? 1 : 0;
    work.AztecEccPercent = DefaultsValue(cfg, &CCfgDat::GetBarcodeList27At32);
    work.AztecCellSize = DefaultsValue(cfg, &CCfgDat::GetBarcodeList27At34);
    listDefault(ModelList::QrEcc, work.QrEccLevel);
    listDefault(ModelList::QrModel, work.QrModel);
    // Both Data Matrix switches are inverted too, so a stored 0 gives 1. The cell values that
    // follow are set whatever the switches say.
    work.DmSizeMinimize = DefaultsValue(cfg, &CCfgDat::GetBarcodeList27At36) == 0 ? 1 : 0;
    work.DmRectMinimize = DefaultsValue(cfg, &CCfgDat::GetBarcodeList27At38) == 0 ? 1 : 0;
    listDefault(ModelList::DataMatrixSize, work.DmCells);
    work.DmCellSize = DefaultsValue(cfg, &CCfgDat::GetBarcodeList27At40);
    // The rectangle defaults stay as they are when the model flags none.
    const int verticals = ModelListCount(cfg, ModelList::DmRectVertical);
    // listDefault would not do here, as it falls back to the first entry when none is flagged. The
    // first flagged entry with a readable value ends the search.
    for (int i = 0; i < verticals; ++i) {
        int value = 0;
        if (ModelListIsDefault(cfg, ModelList::DmRectVertical, i) &&
            ModelListValue(cfg, ModelList::DmRectVertical, i, &value)) {
            work.DmRectVertical = value;
            break;
        }
    }
    const int horizontals = ModelListCount(cfg, ModelList::DmRectHorizontal);
    for (int i = 0; i < horizontals; ++i) {
        int value = 0;
        // An entry counts only if it belongs to the vertical cell count now in the record, so the
        // vertical loop has to run first. With 8 chosen there, a flagged entry that belongs to 12
        // is passed over. If no vertical default was found, the count already in the record is the
        // one compared.
        if (cfg.IsBarcodeList31At4Equal(WORD(i), DWORD(work.DmRectVertical)) &&
            ModelListIsDefault(cfg, ModelList::DmRectHorizontal, i) &&
            ModelListValue(cfg, ModelList::DmRectHorizontal, i, &value)) {
            work.DmRectHorizontal = value;
            break;
        }
    }
    work.DataBarSegments = DefaultsValue(cfg, &CCfgDat::GetBarcodeList27At42);
    work.DataBarModule = DefaultsValue(cfg, &CCfgDat::GetBarcodeList27At44);
    listDefault(ModelList::MaxiCodeMode, work.MaxiCodeMode);
    listDefault(ModelList::DisplayFilter, work.DisplayFilter);
    work.Reloaded = 1;
    work.SymbolHeight = 0;
}

} // namespace barcode
