// The lists of the two-dimensional groups as the model configuration gives them.
#include "cfg_dat_fixture.h"

#include "model_data.h"
#include "utility/barcode/two_dimensional_groups.h"

#include <gtest/gtest.h>

using namespace barcode;

namespace {

// Each call builds a new model, so a test can cut or replace its tables without changing what the
// other tests see.
models::ModelData Family() { return models::buildModel(models::vkR2200()); }

// Reduces each item to its value and text id, which lets one EXPECT_EQ check the content, length
// and order of a whole list.
std::vector<std::pair<LPARAM, int>> Pairs(const std::vector<ComboItem>& items) {
    std::vector<std::pair<LPARAM, int>> pairs;
    for (const ComboItem& item : items)
        pairs.emplace_back(item.value, item.textId);
    return pairs;
}

using Pairs_ = std::vector<std::pair<LPARAM, int>>;

} // namespace

// Lists that are fixed in the groups are cut to the model's count.
TEST(TwoDimensionalLists, CountOnlyListsAreCutToTheModel) {
    models::ModelData m = Family();
    // The tables are edited before layOut runs, because the configuration is constructed from its
    // result. Table 22 keeps one record and table 23 keeps two.
    m.table(22).erase(m.table(22).begin() + 1, m.table(22).end());
    m.table(23).erase(m.table(23).begin() + 2, m.table(23).end());
    // Twelve copies of the first record make the model's count larger than the fixed list, the
    // opposite case to the two cuts above.
    m.table(21).resize(12, m.table(21)[0]);
    m.table(25).clear();
    MemoryCfgDat cfg(models::layOut(m));
    EXPECT_EQ(Pairs(QrModelItems(cfg)), (Pairs_{{1, 9390}}));
    EXPECT_EQ(Pairs(QrLevelItems(cfg)), (Pairs_{{0, 9400}, {1, 9401}}));
    EXPECT_EQ(Pdf417LevelItems(cfg).size(), 9u) << "no more than the fixed list";
    EXPECT_EQ(Pdf417LevelItems(cfg).back().textId, 9388);
    EXPECT_TRUE(AztecTypeItems(cfg).empty());
}

TEST(TwoDimensionalLists, ModelListsOfTheFamily) {
    MemoryCfgDat cfg(models::layOut(Family()));
    // Modes 4 to 6 are offered without hexadecimal input. With it the list grows by two, to five.
    EXPECT_EQ(Pairs(MaxiCodeModeItems(cfg, false)), (Pairs_{{4, 9412}, {5, 9413}, {6, 9414}}));
    EXPECT_EQ(MaxiCodeModeItems(cfg, true).size(), 5u);
    EXPECT_EQ(Pairs(AztecTypeItems(cfg)), (Pairs_{{0, 9420}, {1, 9421}}));
    const auto segments = DataBarSegmentItems(cfg);
    // ASSERT stops the test here on a wrong length, so the loop below compares exactly ten
    // entries.
    ASSERT_EQ(segments.size(), 10u);
    for (size_t i = 0; i < segments.size(); ++i) {
        // The values are the even numbers from 2 (i = 0) to 20 (i = 9), with text ids running from
        // 9460 to 9469.
        EXPECT_EQ(segments[i].value, LPARAM(2 * (i + 1)));
        EXPECT_EQ(segments[i].textId, int(9460 + i));
    }
    int count = 0, value = 0;
    ASSERT_TRUE(cfg.GetDataBarSegmentCount(&count));
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(cfg.GetOptionList12At0(WORD(i), &value));
        // The test for 1 must succeed for a record with value 4 and fail for every other record.
        EXPECT_EQ(cfg.TestOptionList12At4(WORD(i), 1), value == 4) << "the defaults record's segments flagged";
    }
    EXPECT_EQ(DmSquareItems(cfg).size(), 24u);
    EXPECT_EQ(DmSquareItems(cfg)[9].value, 32);
    EXPECT_EQ(DmSquareItems(cfg)[23].textId, 9453);
    EXPECT_EQ(Pairs(DmRectVerticalItems(cfg)), (Pairs_{{8, 9480}, {12, 9481}, {16, 9482}}));
    // The column texts "18", "32", "26", "36", "48": both 36s share one.
    EXPECT_EQ(Pairs(DmRectHorizontalItems(cfg, 8)), (Pairs_{{18, 9490}, {32, 9491}}));
    EXPECT_EQ(Pairs(DmRectHorizontalItems(cfg, 12)), (Pairs_{{26, 9492}, {36, 9493}}));
    // The value 36 belongs to 12 rows and to 16 rows, so the filter has to go by the row count and
    // not by the column value.
    EXPECT_EQ(Pairs(DmRectHorizontalItems(cfg, 16)), (Pairs_{{36, 9493}, {48, 9494}}));
    // No vertical entry has 10 rows, so nothing matches and the list is empty.
    EXPECT_TRUE(DmRectHorizontalItems(cfg, 10).empty());
}

// The names over the two-dimensional lists, pinned to their tables and words.
TEST(TwoDimensionalLists, AliasNamesReadTheirTablesAndWords) {
    models::ModelData m = Family();
    // The words of a record hold different numbers (9, 3 and 1 here), so a name that reads the
    // wrong word returns a number the checks below reject.
    m.table(24) = {std::move(models::Record(8).u16(0, 9).u16(2, 3).u16(4, 1))};
    m.table(26) = {std::move(models::Record(8).u16(0, 77))};
    m.table(30) = {std::move(models::Record(8).u16(0, 20).u16(2, 2))};
    m.table(31) = {std::move(models::Record(16).u16(0, 64).u16(2, 4).u16(4, 20).u16(6, 1))};
    m.table(12) = {std::move(models::Record(8).u16(0, 14))};
    MemoryCfgDat cfg(models::layOut(m));
    int value = 0;
    // The variable is reused throughout, so each check tests the call's result first; a failed
    // call cannot pass on a number left from before.
    EXPECT_TRUE(cfg.GetMaxiModeCount(&value) && value == 1);
    EXPECT_TRUE(cfg.GetMaxiModeValue(0, &value) && value == 9);
    EXPECT_TRUE(cfg.GetMaxiModeName(0, &value) && value == 3);
    EXPECT_TRUE(cfg.TestMaxiModeFlags(0, 1));
    EXPECT_TRUE(cfg.GetDmSquareCount(&value) && value == 1);
    EXPECT_TRUE(cfg.GetDmSquareValue(0, &value) && value == 77);
    EXPECT_TRUE(cfg.GetDmRectVerticalValue(0, &value) && value == 20);
    EXPECT_TRUE(cfg.GetDmRectVerticalName(0, &value) && value == 2);
    EXPECT_TRUE(cfg.GetDmRectHorizontalValue(0, &value) && value == 64);
    EXPECT_TRUE(cfg.GetDmRectHorizontalName(0, &value) && value == 4);
    // The row count is the word at 4, which is 20. Asking for 64, the record's own column value,
    // must fail, which shows that the two words are not mixed up.
    EXPECT_TRUE(cfg.IsDmRectHorizontalFor(0, 20) && !cfg.IsDmRectHorizontalFor(0, 64));
    EXPECT_TRUE(cfg.TestDmRectHorizontalFlags(0, 1));
    EXPECT_TRUE(cfg.GetDataBarSegmentCount(&value) && value == 1);
    EXPECT_TRUE(cfg.GetDataBarSegmentValue(0, &value) && value == 14);
    // These tables keep the family's records, so each count is compared with the size of its table
    // in the model. The table number is printed on failure.
    for (auto [count, table] : {std::pair{&CCfgDat::GetPdf417LevelCount, 21}, std::pair{&CCfgDat::GetQrModelCount, 22},
                                std::pair{&CCfgDat::GetQrLevelCount, 23}, std::pair{&CCfgDat::GetAztecTypeCount, 25}})
        EXPECT_TRUE((cfg.*count)(&value) && value == int(m.table(table).size())) << table;
}
