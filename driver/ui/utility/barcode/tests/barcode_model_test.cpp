// The dialog's view of the model configuration: lists, defaults and symbol heights of every model.
#include "cfg_dat_fixture.h"

#include "model_data.h"
#include "utility/barcode/barcode_model.h"

#include <gtest/gtest.h>

using namespace barcode;

namespace {

// Builds a fresh model by value on each call, so a test can overwrite its tables without touching
// what another test or loop turn sees. The index isn't checked: only 0, 1 and 2 have a trait set.
models::ModelData FamilyModel(int which) {
    const models::ModelTraits traits[] = {models::vkR2200(), models::vkR2210(), models::vkR2220()};
    return models::buildModel(traits[which]);
}

// The table behind each list name, pinned: a row written into that table must come back by name.
TEST(BarcodeModel, ListNamesReadTheirTables) {
    const struct {
        ModelList list;
        int table;
    } pins[] = {{ModelList::DisplayFilter, 16}, {ModelList::Symbology, 17},   {ModelList::Rotation, 18},
                {ModelList::HriPosition, 19},   {ModelList::HriFont, 20},     {ModelList::Pdf417Ecc, 21},
                {ModelList::QrModel, 22},       {ModelList::QrEcc, 23},       {ModelList::MaxiCodeMode, 24},
                {ModelList::AztecType, 25},     {ModelList::DataMatrixSize, 26}, {ModelList::DmRectVertical, 30}};
    for (const auto& pin : pins) {
        // A new model per pin keeps the rows replaced for one list out of the next turn, so a name
        // that reads a wrong table can't be satisfied by rows left over from an earlier pin.
        models::ModelData m = FamilyModel(0);
        // The width has to be read before the table is cleared, because it comes from the first
        // existing row. The two new rows then have the size of the family's own; 8 bytes serve
        // only when the table starts empty.
        const size_t width = m.table(pin.table).empty() ? 8 : m.table(pin.table)[0].bytes.size();
        m.table(pin.table) = {};
        // The word at 0 is the value, the one at 2 its name index, and a 1 at 4 flags the default.
        // The flag sits on the second row, so the default must come out as 1234; taking the first
        // row would give 4321.
        m.table(pin.table).push_back(std::move(models::Record(width).u16(0, 4321).u16(2, 7)));
        m.table(pin.table).push_back(std::move(models::Record(width).u16(0, 1234).u16(2, 9).u16(4, 1)));
        MemoryCfgDat cfg(models::layOut(m));
        EXPECT_EQ(ModelListCount(cfg, pin.list), 2) << pin.table;
        int value = 0;
        ASSERT_TRUE(ModelListDefault(cfg, pin.list, &value)) << pin.table;
        EXPECT_EQ(value, 1234) << pin.table;
        // The lookup goes by value and returns the name index: 4321 is in the first row, whose
        // word at 2 is 7. The value 55 is in neither row and gives -1, which callers must tell
        // apart from a real index.
        EXPECT_EQ(ModelListNameIndexOfValue(cfg, pin.list, 4321), 7) << pin.table;
        EXPECT_EQ(ModelListNameIndexOfValue(cfg, pin.list, 55), -1) << pin.table;
    }
}

// The names the font list and the linear group read, pinned to their tables and words.
TEST(BarcodeModel, AliasNamesReadTheirTablesAndWords) {
    models::ModelData m = FamilyModel(0);
    m.table(16) = {std::move(models::Record(8).u16(0, 5).u16(2, 6))};
    // In the symbology table the word at 6 is the kind and the word at 8 holds the flags. The two
    // rows differ in both, so a getter that ignores its index or reads the neighbouring word fails
    // one of the checks below.
    m.table(17) = {std::move(models::Record(16).u16(0, 263).u16(2, 11).u16(6, 1).u16(8, 2)),
                   std::move(models::Record(16).u16(0, 3).u16(2, 12).u16(6, 0).u16(8, 1))};
    m.table(19) = {std::move(models::Record(8).u16(0, 3).u16(2, 13))};
    // The second font row has no field set, yet it counts: the number of fonts is the number of
    // rows, not of filled ones.
    m.table(20) = {std::move(models::Record(8).u16(0, 7).u16(2, 14)), std::move(models::Record(8))};
    MemoryCfgDat cfg(models::layOut(m));
    int value = 0;
    EXPECT_TRUE(cfg.GetBarcodeDisplayCount(&value) && value == 1);
    EXPECT_TRUE(cfg.GetBarcodeDisplayName(0, &value) && value == 6);
    EXPECT_TRUE(cfg.GetSymbologyCount(&value) && value == 2);
    EXPECT_TRUE(cfg.GetSymbologyType(0, &value) && value == 263);
    EXPECT_TRUE(cfg.GetSymbologyName(1, &value) && value == 12);
    EXPECT_TRUE(cfg.IsSymbologyKind(0, 1) && cfg.IsSymbologyKind(1, 0) && !cfg.IsSymbologyKind(0, 0));
    EXPECT_TRUE(cfg.TestSymbologyFlags(0, 2) && !cfg.TestSymbologyFlags(1, 2));
    EXPECT_TRUE(cfg.GetHriPositionCount(&value) && value == 1);
    EXPECT_TRUE(cfg.GetHriPositionKind(0, &value) && value == 3);
    EXPECT_TRUE(cfg.GetHriPositionName(0, &value) && value == 13);
    EXPECT_TRUE(cfg.GetHriFontCount(&value) && value == 2);
    EXPECT_TRUE(cfg.GetHriFontName(0, &value) && value == 14);
    // With two rows the valid indices are 0 and 1, so 2 is the first that must be refused.
    EXPECT_FALSE(cfg.GetHriFontName(2, &value)) << "past the count";
}

// The family's HRI lists: the four placements in the order of their kinds, three fonts.
TEST(BarcodeModel, HriListsOfTheFamily) {
    for (int which = 0; which < 3; ++which) {
        MemoryCfgDat cfg(models::layOut(FamilyModel(which)));
        int count = 0, value = 0;
        ASSERT_TRUE(cfg.GetHriPositionCount(&count));
        ASSERT_EQ(count, 4);
        for (int i = 0; i < 4; ++i) {
            // Kind and name index both equal the position, 0 to 3. Reordering the rows of this
            // table breaks the check even if every row is still there.
            EXPECT_TRUE(cfg.GetHriPositionKind(WORD(i), &value) && value == i);
            EXPECT_TRUE(cfg.GetHriPositionName(WORD(i), &value) && value == i);
        }
        EXPECT_TRUE(cfg.GetHriFontCount(&count) && count == 3);
    }
}

TEST(BarcodeModel, UnflaggedListDefaultsToItsFirstEntry) {
    models::ModelData m = FamilyModel(0);
    m.table(18) = {};
    // Neither row carries the default flag, and the first holds the larger value. A result of 3
    // therefore shows that position decides, not the smallest value.
    m.table(18).push_back(std::move(models::Record(8).u16(0, 3).u16(2, 3)));
    m.table(18).push_back(std::move(models::Record(8).u16(0, 1).u16(2, 1)));
    MemoryCfgDat cfg(models::layOut(m));
    int value = -1;
    ASSERT_TRUE(ModelListDefault(cfg, ModelList::Rotation, &value));
    EXPECT_EQ(value, 3);
    m.table(18) = {};
    MemoryCfgDat empty(models::layOut(m));
    // An empty table has no first entry to fall back on, so the call reports failure and the
    // caller has to have a value of its own.
    EXPECT_FALSE(ModelListDefault(empty, ModelList::Rotation, &value));
}

// Every model's defaults lie inside the ranges the parameter groups accept.
TEST(BarcodeModel, ResetGivesDefaultsInsideTheGroupsRanges) {
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(which);
        MemoryCfgDat cfg(models::layOut(FamilyModel(which)));
        BarcodeWorkRecord work{};
        // Set before the reset on purpose: the check for 1 further down shows that the reset
        // leaves the shape alone while it fills in the other fields.
        work.DmShape = 1;
        ResetBarcodeWorkRecord(cfg, work);
        EXPECT_EQ(work.SymbolType, 0) << "UPC-A is the flagged symbology";
        EXPECT_EQ(work.Reloaded, 1);
        EXPECT_EQ(work.DmShape, 1);
        EXPECT_EQ(work.QuietZone, 1);
        EXPECT_EQ(work.ModuleWidth, 3);
        EXPECT_FLOAT_EQ(work.CharacterSpacing, 1.0f);
        EXPECT_FLOAT_EQ(work.ElementRatio, 2.5f);
        EXPECT_TRUE(work.PdfColumns >= 0 && work.PdfColumns <= 30);
        // Zero is accepted beside the range 3 to 90, but 1 and 2 are not, so a plain lower bound
        // of zero would be too loose.
        EXPECT_TRUE(work.PdfRows == 0 || (work.PdfRows >= 3 && work.PdfRows <= 90));
        EXPECT_TRUE(work.PdfModuleWidth >= 3 && work.PdfModuleWidth <= 15) << work.PdfModuleWidth;
        EXPECT_TRUE(work.PdfModuleHeight >= 2 && work.PdfModuleHeight <= 8);
        EXPECT_TRUE(work.PdfEccLevel >= 0 && work.PdfEccLevel <= 8);
        EXPECT_TRUE(work.QrModel == 1 || work.QrModel == 2);
        // The upper limit hangs on the model chosen in the same reset: version 20 would pass with
        // model 2 and fail with model 1, which ends at 14.
        EXPECT_TRUE(work.QrVersion >= 1 && work.QrVersion <= (work.QrModel == 1 ? 14 : 40)) << work.QrVersion;
        EXPECT_TRUE(work.QrModule >= 3 && work.QrModule <= 29);
        EXPECT_TRUE(work.QrEccLevel >= 0 && work.QrEccLevel <= 3);
        EXPECT_TRUE(work.DataBarModule >= 3 && work.DataBarModule <= 9) << work.DataBarModule;
        EXPECT_TRUE(work.AztecCellSize >= 3 && work.AztecCellSize <= 29);
        // The layer range depends on the type: 4 to 32 for type 0, otherwise 1 to 4. Only a count
        // of 4 fits both, so a changed default type usually needs a changed layer default too.
        EXPECT_TRUE(work.AztecType == 0 ? work.AztecLayers >= 4 && work.AztecLayers <= 32
                                        : work.AztecLayers >= 1 && work.AztecLayers <= 4)
            << work.AztecLayers;
        EXPECT_TRUE(work.AztecEccPercent >= 1 && work.AztecEccPercent <= 99);
        EXPECT_TRUE(work.DmCellSize >= 3 && work.DmCellSize <= 29);
        EXPECT_EQ(work.DmCells, 12) << "the smallest square that holds the ten-digit sample";
        EXPECT_EQ(work.DmRectVertical, 8);
        EXPECT_EQ(work.DmRectHorizontal, 18);
        // The record stores the mode's value while the list is shown by name index, so the check
        // goes through the lookup instead of comparing the mode with 2 directly.
        EXPECT_EQ(ModelListNameIndexOfValue(cfg, ModelList::MaxiCodeMode, work.MaxiCodeMode), 2);
        EXPECT_EQ(work.DisplayFilter, 0);
        // Every offered symbology finds a device-font record; the three sized ones keep theirs.
        for (int i = 0; i < ModelListCount(cfg, ModelList::Symbology); ++i) {
            int type = 0, record = -1;
            ASSERT_TRUE(ModelListValue(cfg, ModelList::Symbology, i, &type));
            EXPECT_TRUE(cfg.FindCodeListValue(WORD(type), &record)) << type;
            // Types below 257 share record 0, those from 257 up share record 1, and 259 alone has
            // record 2. Type 11 thus gives 0 and 263 gives 1; the start value of -1 shows up if
            // nothing was written.
            EXPECT_EQ(record, type == 259 ? 2 : type >= 257 ? 1 : 0) << type;
        }
        const SymbolHeights heights = ModelSymbolHeights(cfg);
        EXPECT_GT(heights.entry[0], 0);
        EXPECT_GT(heights.entry[2], 0);
    }
}

} // namespace
