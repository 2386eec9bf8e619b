// Barcode font entries built from the work record and loaded back, per family.
#include "utility/barcode/barcode_records.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace barcode;

namespace {

// Three heights that differ from each other and from the sample's own symbol height of 120, so the
// number found in an entry tells which source the builder used.
constexpr SymbolHeights kHeights{{180, 0, 240}};

// Reads by byte offset, not by member name, so the tests pin the stored layout itself: moving a
// member fails here even though the code still compiles. Copying the bytes avoids alignment and
// aliasing trouble; the offset must leave four bytes inside the entry.
int32_t IntAt(const BarcodeFontEntry& entry, size_t offset) {
    int32_t value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&entry) + offset, sizeof value);
    return value;
}
// Needed for the 16-bit fields: a four-byte read at 88 in a linear entry would also take in the
// separate field at 90.
int16_t ShortAt(const BarcodeFontEntry& entry, size_t offset) {
    int16_t value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&entry) + offset, sizeof value);
    return value;
}

// Fills the parameters of all families at once, mostly with nonzero values, so a field that is
// dropped or wrongly cleared shows up. SymbolType and DmShape stay 0; the builder gets the type as
// an argument.
BarcodeWorkRecord SampleRecord() {
    BarcodeWorkRecord work{};
    work.Rotation = 2;
    work.HexInput = 1;
    work.Composite = 1;
    work.QuietZone = 1;
    work.ModuleWidth = 3;
    work.BarHeight = 90;
    work.BarWidthAdjust = 1;
    work.MinimizeWidth = 1;
    work.CharacterSpacing = 1.5f;
    work.ElementRatio = 2.5f;
    work.HriPosition = 1;
    work.HriFont = 2;
    work.SymbolHeight = 120;
    work.PdfColumns = 4, work.PdfRows = 9, work.PdfEccLevel = 2, work.PdfModuleWidth = 3, work.PdfModuleHeight = 5;
    work.PdfTruncate = 1;
    work.AztecType = 1, work.AztecLayersMinimize = 1, work.AztecLayers = 3, work.AztecEccDefault = 1;
    work.AztecEccPercent = 23, work.AztecCellSize = 4;
    work.QrEccLevel = 3, work.QrModel = 2, work.QrVersion = 7, work.QrModule = 5;
    work.DmSizeMinimize = 1, work.DmCells = 26, work.DmRectMinimize = 1, work.DmRectHorizontal = 36;
    work.DmRectVertical = 16, work.DmCellSize = 6;
    // The builder doesn't adjust this module: the entries for 261 and 262 are expected to hold the
    // 2 as given.
    work.DataBarSegments = 4, work.DataBarModule = 2;
    work.MaxiCodeMode = 3;
    return work;
}

TEST(BarcodeFontEntry, CommonFieldsAndUnknownTypes) {
    const BarcodeWorkRecord work = SampleRecord();
    BarcodeFontEntry entry{};
    ASSERT_EQ(BuildBarcodeFontEntry(work, kHeights, &entry, 258), 1);
    EXPECT_EQ(ShortAt(entry, 0), 2);
    EXPECT_EQ(ShortAt(entry, 2), 1);
    EXPECT_EQ(IntAt(entry, 4), 258);
    EXPECT_EQ(ShortAt(entry, 80), 2);
    EXPECT_EQ(IntAt(entry, 84), 1);
    EXPECT_EQ(IntAt(entry, 128), 0); // the id is the user data store's
    // The values sit at the edges of the known ranges: 16 follows the last linear type, 256 and
    // 266 enclose 257 to 265, and -1 is below both. A refused type returns 0 and leaves an entry
    // with nothing but its mark set.
    for (int32_t type : {16, 256, 266, -1}) {
        BarcodeFontEntry unknown{};
        EXPECT_EQ(BuildBarcodeFontEntry(work, kHeights, &unknown, type), 0) << type;
        BarcodeFontEntry expected{};
        expected.mark = 1;
        EXPECT_EQ(std::memcmp(&unknown, &expected, sizeof expected), 0) << type;
    }
}

TEST(BarcodeFontEntry, ParameterBytesPerFamily) {
    struct Field {
        size_t offset;
        int32_t value;
        // Without this flag a row is read as 32 bits, so a row for a 16-bit field has to set it or
        // its neighbour's bytes join the value.
        bool isShort = false;
    };
    struct Case {
        int32_t type;
        int16_t kind;
        int32_t height;
        std::vector<Field> fields;
    } cases[] = {
        // JAN13 with HRI keeps the quiet zone in the symbol; the composite height replaces the symbol's.
        {2, 1, 240, {{88, 1, true}, {90, 2, true}, {92, 3}, {96, 90}, {108, 1}, {112, 1}, {116, 1}, {120, 0}}},
        {8, 1, 120, {{112, 1}, {116, 0}, {120, 1}}},
        {15, 1, 120, {{112, 0}, {116, 0}}},
        {10, 1, 240, {{112, 1}, {116, 1}}},
        {257, 2, 180, {{88, 4}, {92, 9}, {96, 2}, {100, 3}, {104, 5}, {108, 1}, {112, 1}, {116, 0}}},
        {258, 2, 180, {{88, 3}, {92, 2, true}, {96, 7}, {100, 5}, {104, 1}, {108, 0}}},
        {259, 2, 180, {{88, 3, true}, {92, 1}, {96, 0}}},
        {261, 2, 240, {{88, 2}, {92, 1}, {96, 1}, {100, 0}}},
        {262, 2, 240, {{88, 4}, {92, 2}, {96, 1}, {100, 1}}},
        {263, 2, 180, {{88, 1, true}, {92, 1}, {96, 3}, {100, 1}, {104, 23}, {108, 4}, {112, 0}}},
        {264, 2, 180, {{88, 1}, {92, 26}, {96, 6}, {100, 1}, {104, 0, true}, {108, 0}, {112, 0}, {116, 0}}},
        {265, 2, 180, {{88, 0}, {92, 0}, {96, 6}, {100, 1}, {104, 1, true}, {108, 1}, {112, 36}, {116, 16}}},
    };
    // The type decides which parameters survive. For 264 the sample's 26 cells are stored and the
    // rectangle fields are 0; for 265 the cells are 0 and 36 by 16 is stored, with shape 1
    // although the record's DmShape is 0.
    for (const Case& c : cases) {
        BarcodeFontEntry entry{};
        ASSERT_EQ(BuildBarcodeFontEntry(SampleRecord(), kHeights, &entry, c.type), 1) << c.type;
        EXPECT_EQ(entry.kind, c.kind) << c.type;
        EXPECT_EQ(IntAt(entry, 132), c.height) << c.type;
        for (const Field& f : c.fields)
            EXPECT_EQ(f.isShort ? ShortAt(entry, f.offset) : IntAt(entry, f.offset), f.value)
                << "type " << c.type << " offset " << f.offset;
    }
}

TEST(BarcodeFontEntry, CompositeOffStoresNoQuietZoneOrCompositeHeight) {
    BarcodeWorkRecord work = SampleRecord();
    work.Composite = 0;
    // The quiet zone lies at a different offset in each parameter layout. The sample asks for one,
    // yet 0 is stored for these types once the composite part is off.
    for (auto [type, quietOffset] : {std::pair{11, 112}, std::pair{260, 96}, std::pair{262, 100}}) {
        BarcodeFontEntry entry{};
        ASSERT_EQ(BuildBarcodeFontEntry(work, kHeights, &entry, type), 1);
        EXPECT_EQ(IntAt(entry, quietOffset), 0) << type;
        // Without a composite part the height 240 no longer applies: the linear type falls back to
        // the record's own 120, the two others to the first model height, 180.
        EXPECT_EQ(IntAt(entry, 132), type < 16 ? 120 : 180) << type;
    }
}

TEST(BarcodeFontEntry, RoundTripPerFamily) {
    for (const SymbologyRow& row : kSymbologies) {
        BarcodeWorkRecord work = SampleRecord();
        work.SymbolType = row.type;
        work.HriPosition = 0; // no HRI rule in the way
        BarcodeFontEntry entry{};
        ASSERT_EQ(BuildBarcodeFontEntry(work, kHeights, &entry, row.type), 1);
        BarcodeWorkRecord loaded{};
        LoadRecordFromEntry(entry, loaded);
        EXPECT_EQ(loaded.SymbolType, row.type);
        EXPECT_EQ(loaded.Reloaded, 1);
        EXPECT_EQ(loaded.Rotation, 2);
        EXPECT_EQ(loaded.HexInput, 1);
        BarcodeFontEntry again{};
        // Supplied by hand, so the second build gets the same height whether or not loading
        // restores it.
        loaded.SymbolHeight = work.SymbolHeight;
        // Only type 8 has to bring this flag back from its entry. For the other types it is copied
        // from the source record, which keeps it out of the comparison.
        loaded.MinimizeWidth = row.type == 8 ? loaded.MinimizeWidth : work.MinimizeWidth;
        ASSERT_EQ(BuildBarcodeFontEntry(loaded, kHeights, &again, row.type), 1);
        // Entries are compared, not records, because an entry carries just the parameters of its
        // own type and a loaded record can't match the full sample.
        EXPECT_EQ(std::memcmp(&entry, &again, sizeof entry), 0) << row.type;
    }
}

TEST(BarcodeFontEntry, Ean13WithHriLoadsWithoutQuietZone) {
    BarcodeWorkRecord work = SampleRecord();
    work.QuietZone = 0;
    BarcodeFontEntry entry{};
    ASSERT_EQ(BuildBarcodeFontEntry(work, kHeights, &entry, 2), 1);
    // The record asked for no quiet zone, but type 2 with HRI stores 1 all the same. Loading must
    // undo this, and the preset 1 in the target makes sure that the 0 below was really written.
    EXPECT_EQ(IntAt(entry, 112), 1);
    BarcodeWorkRecord loaded{};
    loaded.QuietZone = 1;
    LoadRecordFromEntry(entry, loaded);
    EXPECT_EQ(loaded.QuietZone, 0);
    EXPECT_EQ(loaded.HriPosition, 1);
    EXPECT_FLOAT_EQ(loaded.CharacterSpacing, 1.5f);
    EXPECT_FLOAT_EQ(loaded.ElementRatio, 2.5f);
}

TEST(BarcodeFontEntry, OlderDataMatrixEntriesKeepSizeIndices) {
    struct Case {
        int32_t sizeIndex, cells;
    } cases[] = {{10, 32}, {1, 10}, {24, 144}, {0, 77}, {25, 77}};
    // In entries with mark 0 the cells field is an index counted from 1: 1 means 10 cells, 10
    // means 32 and 24 means 144. Indices 0 and 25 fall outside the table and must leave the
    // record's previous 77 alone.
    for (const Case& c : cases) {
        BarcodeFontEntry entry{};
        entry.kind = 2;
        entry.mark = 0;
        entry.fontValue = 264;
        DataMatrixParams p{};
        p.minimize = 0;
        p.cells = c.sizeIndex;
        p.cellSize = 5;
        p.quietZone = 1;
        p.shape = 1; // older entries have no shape: not read
        std::memcpy(entry.params, &p, sizeof p);
        BarcodeWorkRecord work{};
        work.DmCells = 77;
        // Preset to the opposite of the entry's value, so the 0 expected after loading can't be a
        // leftover.
        work.DmSizeMinimize = 1;
        LoadRecordFromEntry(entry, work);
        EXPECT_EQ(work.DmCells, c.cells) << c.sizeIndex;
        EXPECT_EQ(work.DmSizeMinimize, 0);
        EXPECT_EQ(work.DmShape, 0);
        EXPECT_EQ(work.DmCellSize, 5);
        EXPECT_EQ(work.QuietZone, 1);
    }
}

TEST(SymbologyTable, RowsAndLookups) {
    EXPECT_EQ(SampleTextIndexOfType(9), 10);
    EXPECT_EQ(SampleTextIndexOfType(12), 15);
    EXPECT_EQ(SampleTextIndexOfType(265), 24);
    // No symbology has type 16, so 1 is the index given for an unknown type, not an error value.
    EXPECT_EQ(SampleTextIndexOfType(16), 1);
    // The result is used without a null check, so removing this row from the table would crash the
    // test instead of failing it.
    EXPECT_EQ(FindSymbology(259)->family, SymbolFamily::MaxiCode);
    EXPECT_EQ(FindSymbology(13)->nameString, 9324);
    EXPECT_EQ(ParameterGroupOfType(262), ParameterGroup::DataBar);
    EXPECT_EQ(ParameterGroupOfType(256), ParameterGroup::None);
}

} // namespace
