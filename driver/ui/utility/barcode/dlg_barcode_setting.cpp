// The barcode and symbol settings dialog: storing the work record as a barcode font entry and back.
#include "barcode_records.h"

#include <cstring>

namespace barcode {

namespace {

template <typename Params>
Params ParamsOf(const BarcodeFontEntry& entry) {
    Params params;
    std::memcpy(&params, entry.params, sizeof params);
    return params;
}

template <typename Params>
void StoreParams(BarcodeFontEntry* entry, const Params& params) {
    std::memcpy(entry->params, &params, sizeof params);
}

// EAN-13 and EAN-8 with their text printed carry the quiet zone in the symbol itself.
bool QuietZoneInHri(int32_t type, int32_t hriPosition) { return (type == 2 || type == 3) && hriPosition != 0; }

} // namespace

int BuildEntryFromRecord(const BarcodeWorkRecord& work, const SymbolHeights& heights, BarcodeFontEntry* entry,
                         int32_t type) {
    entry->mark = 1;
    if (FindSymbology(type) == nullptr)
        return 0;
    entry->kind = IsLinearType(type) ? kKindBarcode : kKindSymbol;
    entry->fontValue = uint32_t(type);
    entry->value80 = uint16_t(work.Rotation);
    entry->value84 = uint32_t(work.HexInput);
    int32_t height = heights.entry[0];
    switch (ParameterGroupOfType(type)) {
    case ParameterGroup::Linear: {
        LinearParams p{};
        p.hriPosition = work.HriPosition;
        p.hriFont = work.HriFont;
        p.module = work.ModuleWidth;
        p.barHeight = work.BarHeight;
        p.characterSpacing = work.CharacterSpacing;
        p.elementRatio = work.ElementRatio;
        p.adjustBarWidth = work.BarWidthAdjust;
        p.composite = (type >= 4 && type <= 8) || type == 14 || type == 15 ? 0 : work.Composite;
        p.minimizeWidth = type == 8 ? work.MinimizeWidth : 0;
        if (QuietZoneInHri(type, work.HriPosition))
            p.quietZone = 1;
        else if (type >= 10 && type <= 13)
            p.quietZone = work.Composite != 0 ? work.QuietZone : 0;
        else if (type == 15)
            p.quietZone = 0;
        else
            p.quietZone = work.QuietZone;
        StoreParams(entry, p);
        height = p.composite == 1 ? heights.entry[2] : work.SymbolHeight;
        break;
    }
    case ParameterGroup::Pdf417:
        StoreParams(entry, Pdf417Params{work.PdfColumns, work.PdfRows, work.PdfEccLevel, work.PdfModuleWidth,
                                        work.PdfModuleHeight, work.PdfTruncate, work.QuietZone, {}});
        break;
    case ParameterGroup::QrCode: {
        QrParams p{};
        p.eccLevel = work.QrEccLevel;
        p.model = work.QrModel;
        p.version = work.QrVersion;
        p.module = work.QrModule;
        p.quietZone = work.QuietZone;
        StoreParams(entry, p);
        break;
    }
    case ParameterGroup::MaxiCode: {
        MaxiCodeParams p{};
        p.mode = work.MaxiCodeMode;
        p.quietZone = work.QuietZone;
        StoreParams(entry, p);
        break;
    }
    case ParameterGroup::DataBar: {
        const int32_t quietZone = work.Composite != 0 ? work.QuietZone : 0;
        if (type == 262)
            StoreParams(entry, DataBarExpandedParams{work.DataBarSegments, work.DataBarModule, work.Composite,
                                                     quietZone, {}});
        else
            StoreParams(entry, DataBarStackedParams{work.DataBarModule, work.Composite, quietZone, {}});
        height = work.Composite == 1 ? heights.entry[2] : heights.entry[0];
        break;
    }
    case ParameterGroup::Aztec: {
        AztecParams p{};
        p.symbolType = work.AztecType;
        p.minimizeLayers = work.AztecLayersMinimize;
        p.layers = work.AztecLayers;
        p.eccDefault = work.AztecEccDefault;
        p.eccPercent = work.AztecEccPercent;
        p.cellSize = work.AztecCellSize;
        StoreParams(entry, p);
        break;
    }
    case ParameterGroup::DataMatrix: {
        DataMatrixParams p{};
        p.cellSize = work.DmCellSize;
        p.quietZone = work.QuietZone;
        if (type == 264) {
            p.shape = 0;
            p.minimize = work.DmSizeMinimize;
            p.cells = work.DmCells;
        } else {
            p.shape = 1;
            p.minimizeHorizontal = work.DmRectMinimize;
            p.horizontalCells = work.DmRectHorizontal;
            p.verticalCells = work.DmRectVertical;
        }
        StoreParams(entry, p);
        break;
    }
    case ParameterGroup::None:
        return 0;
    }
    entry->value132 = uint32_t(height);
    return 1;
}

void LoadRecordFromEntry(const BarcodeFontEntry& entry, BarcodeWorkRecord& work) {
    const int32_t type = int32_t(entry.fontValue);
    work.Reloaded = 1;
    work.SymbolType = type;
    work.Rotation = int16_t(entry.value80);
    work.HexInput = int32_t(entry.value84);
    switch (ParameterGroupOfType(type)) {
    case ParameterGroup::Linear: {
        const auto p = ParamsOf<LinearParams>(entry);
        work.HriPosition = p.hriPosition;
        work.HriFont = p.hriFont;
        work.ModuleWidth = p.module;
        work.BarHeight = p.barHeight;
        work.CharacterSpacing = p.characterSpacing;
        work.ElementRatio = p.elementRatio;
        work.BarWidthAdjust = p.adjustBarWidth;
        work.Composite = p.composite;
        work.MinimizeWidth = p.minimizeWidth;
        work.QuietZone = QuietZoneInHri(type, p.hriPosition) || type == 15 ? 0 : p.quietZone;
        break;
    }
    case ParameterGroup::Pdf417: {
        const auto p = ParamsOf<Pdf417Params>(entry);
        work.Composite = 0;
        work.PdfColumns = p.columns;
        work.PdfRows = p.rows;
        work.PdfEccLevel = p.eccLevel;
        work.PdfModuleWidth = p.moduleWidth;
        work.PdfModuleHeight = p.moduleHeight;
        work.PdfTruncate = p.truncated;
        work.QuietZone = p.quietZone;
        break;
    }
    case ParameterGroup::QrCode: {
        const auto p = ParamsOf<QrParams>(entry);
        work.Composite = 0;
        work.QrEccLevel = p.eccLevel;
        work.QrModel = p.model;
        work.QrVersion = p.version;
        work.QrModule = p.module;
        work.QuietZone = p.quietZone;
        break;
    }
    case ParameterGroup::MaxiCode: {
        const auto p = ParamsOf<MaxiCodeParams>(entry);
        work.Composite = 0;
        work.MaxiCodeMode = p.mode;
        work.QuietZone = p.quietZone;
        break;
    }
    case ParameterGroup::DataBar:
        if (type == 262) {
            const auto p = ParamsOf<DataBarExpandedParams>(entry);
            work.DataBarSegments = p.segments;
            work.DataBarModule = p.module;
            work.Composite = p.composite;
            work.QuietZone = p.quietZone;
        } else {
            const auto p = ParamsOf<DataBarStackedParams>(entry);
            work.DataBarModule = p.module;
            work.Composite = p.composite;
            work.QuietZone = p.quietZone;
        }
        break;
    case ParameterGroup::Aztec: {
        const auto p = ParamsOf<AztecParams>(entry);
        work.Composite = 0;
        work.QuietZone = 0;
        work.AztecType = p.symbolType;
        work.AztecLayersMinimize = p.minimizeLayers;
        work.AztecLayers = p.layers;
        work.AztecEccDefault = p.eccDefault;
        work.AztecEccPercent = p.eccPercent;
        work.AztecCellSize = p.cellSize;
        break;
    }
    case ParameterGroup::DataMatrix: {
        const auto p = ParamsOf<DataMatrixParams>(entry);
        work.Composite = 0;
        work.QuietZone = p.quietZone;
        work.DmCellSize = p.cellSize;
        if (entry.mark == 0) {
            // Older entries keep a size index where newer ones keep the cell count.
            work.DmSizeMinimize = p.minimize;
            if (const int cells = DataMatrixCellsFromIndex(p.cells); cells != 0)
                work.DmCells = cells;
        } else if (entry.mark == 1) {
            work.DmShape = p.shape;
            if (p.shape == 0) {
                work.DmSizeMinimize = p.minimize;
                work.DmCells = p.cells;
            } else if (p.shape == 1) {
                work.DmRectMinimize = p.minimizeHorizontal;
                work.DmRectHorizontal = p.horizontalCells;
                work.DmRectVertical = p.verticalCells;
            }
        }
        break;
    }
    case ParameterGroup::None:
        break;
    }
}

UserDataSnapshot TakeUserDataSnapshot(CUcf& store) {
    UserDataSnapshot snapshot;
    int total = 0;
    if (!store.GetBarcodeFontTotal(&total))
        return snapshot;
    snapshot.barcodeFontsTaken = true;
    for (int i = 0; i < total; ++i) {
        BarcodeFontEntry entry{};
        if (!store.GetBarcodeFontAt(WORD(i), &entry)) {
            // A list that cannot be read whole is not put back: Cancel leaves it as it is.
            snapshot.barcodeFonts.clear();
            snapshot.barcodeFontsTaken = false;
            break;
        }
        snapshot.barcodeFonts.push_back(entry);
    }
    snapshot.replacementsTaken = true;
    for (WORD i = 0; i < store.ReplacementCount(); ++i) {
        const FontReplacementEntry* entry = store.FontReplacementAt(i);
        if (entry == nullptr) {
            snapshot.replacements.clear();
            snapshot.replacementsTaken = false;
            break;
        }
        snapshot.replacements.push_back(*entry);
    }
    return snapshot;
}

void RestoreUserDataSnapshot(CUcf& store, const UserDataSnapshot& snapshot) {
    if (snapshot.barcodeFontsTaken) {
        int total = 0;
        store.GetBarcodeFontTotal(&total);
        for (int i = total - 1; i >= 0; --i) {
            BarcodeFontEntry entry{};
            if (store.GetBarcodeFontAt(WORD(i), &entry))
                store.DeleteBarcodeFont(entry.id);
        }
        for (const BarcodeFontEntry& entry : snapshot.barcodeFonts) {
            BarcodeFontEntry copy = entry;
            store.AddBarcodeFont(&copy, CUcf::kFlagKeepId);
        }
    }
    if (snapshot.replacementsTaken) {
        for (int i = int(store.ReplacementCount()) - 1; i >= 0; --i)
            if (const FontReplacementEntry* entry = store.FontReplacementAt(WORD(i)); entry != nullptr)
                store.DeleteFontReplacement(entry->id, 0);
        for (const FontReplacementEntry& entry : snapshot.replacements)
            store.AddFontReplacement(&entry, 0);
    }
}

} // namespace barcode
