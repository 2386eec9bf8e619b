#include "band_test_support.h"
#include "mode_select.h"

#include <gtest/gtest.h>

using namespace bandout;
using namespace bandout::testing_support;

namespace {

// The job of the worked example: media value 52, 720 x 360, 2 bits per dot, the second dot variant,
// page length class 1, printable area of the plain kind.
ModeSelector workedExample() {
    ModeSelector s;
    s.Set(1, 2002);
    s.Set(2, 9);
    s.Set(3, 720);
    s.Set(4, 360);
    s.Set(5, 2);
    s.Set(6, 2);
    s.Set(7, 0);
    s.Set(8, 1);
    s.Set(9, 0);
    s.Set(10, 1);
    for (int k : {47, 48, 49, 51, 52, 55, 56, 57})
        s.Set(k, 0);
    s.Set(50, 1);
    s.Set(58, 1);
    return s;
}

TEST(ModeSelect, WorkedExampleSelectsRasterMode70) {
    const auto find = generated().Finder();
    ASSERT_FALSE(generated().byId.empty());
    ModeSelector sel = workedExample();
    ModeItemList first;
    ASSERT_TRUE(ResolveChain(find, sel, 20050, first));
    ASSERT_TRUE(ResolveChain(find, sel, 20000, first));
    EXPECT_EQ(first.Find(10100), 3078);
    EXPECT_EQ(first.Find(10102), 1);
    EXPECT_EQ(first.Find(10000), 52);
    EXPECT_EQ(first.Find(10002), 2);
    sel.Set(10000, first.Find(10000));
    sel.Set(10102, first.Find(10102));
    ModeItemList mode;
    ASSERT_TRUE(ResolveChain(find, sel, 20500, mode));
    EXPECT_EQ(mode.Count(), 15);
    EXPECT_EQ(mode.Find(11025), 70);
    EXPECT_EQ(mode.Find(11032), -1);
    EXPECT_EQ(mode.Find(11002), 24);
    EXPECT_EQ(mode.Find(11005), 36);
    EXPECT_EQ(mode.Find(11010), 20);
    // The colour-mode tables that the data module lacks refuse the chain.
    ModeItemList none;
    EXPECT_FALSE(ResolveChain(find, sel, 20540, none));
}

// Every row of the two raster-mode tables, from their description: per media value, resolution, dot
// variant (key 8), page length class (key 58) and extent kind (key 47).
TEST(ModeSelect, EveryRasterModeRow) {
    const auto find = generated().Finder();
    struct Step {
        int hRes, key8, key58, mode0, mode1;
    };
    const Step colourSteps[] = {{360, 0, 0, 32, 34}, {360, 1, 2, 33, 35}, {720, 0, 1, 65, 67},
                                {720, 1, 0, 65, 67}, {720, 1, 1, 70, 72}, {720, 1, 2, 69, 71}};
    for (int table : {20500, 20520}) {
        const bool black = table == 20520;
        for (int media : {0, 30, 52, 1, 46, 8, 53})
            for (const Step& s : colourSteps)
                for (int key47 : {0, 1}) {
                    SCOPED_TRACE(testing::Message()
                                 << table << " media " << media << " res " << s.hRes << " key8 " << s.key8
                                 << " key58 " << s.key58 << " key47 " << key47);
                    ModeSelector sel = workedExample();
                    sel.Set(10000, static_cast<int16_t>(media));
                    sel.Set(3, static_cast<int16_t>(s.hRes));
                    sel.Set(8, static_cast<int16_t>(s.key8));
                    sel.Set(58, static_cast<int16_t>(s.key58));
                    sel.Set(47, static_cast<int16_t>(key47));
                    int want = key47 ? s.mode1 : s.mode0;
                    if (media == 0 || media == 30) {
                        // Two rows: 360 dpi with any dot variant.
                        want = s.hRes == 360 ? (key47 ? 34 : 32) : -1;
                    } else if (black && s.hRes == 720) {
                        // The 720-dpi rows of any dot variant come first in the black-only table.
                        want = key47 ? 67 : 65;
                    }
                    ModeItemList items;
                    ASSERT_TRUE(ResolveChain(find, sel, table, items));
                    EXPECT_EQ(items.Find(11025), want);
                    EXPECT_EQ(items.Count(), want == -1 ? 0 : 15);
                }
        // Another bits-per-dot value or vertical resolution matches no row.
        ModeSelector sel = workedExample();
        sel.Set(10000, 52);
        sel.Set(6, 1);
        ModeItemList items;
        ASSERT_TRUE(ResolveChain(find, sel, table, items));
        EXPECT_EQ(items.Count(), 0);
    }
}

TEST(ModeSelect, ChainWithMissingRowTablesGoesOn) {
    const auto find = generated().Finder();
    ModeSelector sel = workedExample();
    ModeItemList items;
    ASSERT_TRUE(ResolveChain(find, sel, 21000, items));
    EXPECT_EQ(items.Find(12000), 7);
    EXPECT_EQ(items.Find(12001), 2);
    EXPECT_EQ(items.Find(12003), 0);
    EXPECT_EQ(items.Find(12103), 1);
    EXPECT_EQ(items.Find(12200), 66);
    EXPECT_EQ(items.Find(12240), 1);
    EXPECT_EQ(items.Find(12241), 2);
    EXPECT_EQ(items.Find(12600), 64);
    EXPECT_EQ(items.Count(), 13);
    ModeItemList paper;
    ASSERT_TRUE(ResolveChain(find, sel, 25000, paper));
    EXPECT_EQ(paper.Find(20000), 0);
    sel.Set(2, 307);
    ModeItemList other;
    ASSERT_TRUE(ResolveChain(find, sel, 25000, other));
    EXPECT_EQ(other.Find(20000), 70);
}

// Small authored tables for the reader's own rules.
struct Synthetic : testing::Test {
    Resources res;
    ModeSelector sel;
    ModeResourceFinder find = res.Finder();
    void SetUp() override {
        sel.Set(3, 720);
        sel.Set(4, 360);
        // 1-D lookup over key 3: 360 -> 11, 720 -> 22, default 99.
        res.byId[30001] = words({99, 1, 3, 2, 360, 720, 11, 22});
        // 2-D lookup over keys 3 and 4, values laid out [i1 + n1 * i2].
        res.byId[30003] = words({98, 2, 3, 2, 360, 720, 4, 2, 180, 360, 1, 2, 3, 4});
        // A lookup whose answer names the 1-D one.
        res.byId[30005] = words({0, 1, 4, 1, 360, 30001});
    }
};

TEST_F(Synthetic, LookupTablesAnswerByPositionOrDefault) {
    EXPECT_EQ(ResolveLookupValue(find, sel, static_cast<int16_t>(30001)), 22);
    EXPECT_EQ(ResolveLookupValue(find, sel, static_cast<int16_t>(30003)), 4);
    EXPECT_EQ(ResolveLookupValue(find, sel, static_cast<int16_t>(30005)), 22);
    EXPECT_EQ(ResolveLookupValue(find, sel, 20000), 20000); // not above 20000: stands for itself
    EXPECT_EQ(ResolveLookupValue(find, sel, -1), -1);
    EXPECT_EQ(ResolveLookupValue(find, sel, static_cast<int16_t>(30007)), -2);
    sel.Set(3, 1440);
    EXPECT_EQ(ResolveLookupValue(find, sel, static_cast<int16_t>(30001)), 99);
    EXPECT_EQ(ResolveLookupValue(find, sel, static_cast<int16_t>(30003)), 98);
    res.byId[30009] = words({5, 3, 3, 1, 360, 7});
    EXPECT_EQ(ResolveLookupValue(find, sel, static_cast<int16_t>(30009)), -1);
    // Counts beyond the table's bytes, and a table naming itself, are failures, not reads.
    res.byId[30011] = words({5, 1, 3, 40, 360});
    EXPECT_EQ(ResolveLookupValue(find, sel, static_cast<int16_t>(30011)), -2);
    res.byId[30013] = words({0, 1, 3, 1, 1440, 30013});
    EXPECT_EQ(ResolveLookupValue(find, sel, static_cast<int16_t>(30013)), -2);
}

TEST_F(Synthetic, ChainRules) {
    // Node 30100: item 500 from a lookup, then a row table with a lookup value, then a plain item.
    res.byId[30100] = words({500, 30001, 30102});
    res.byId[30102] = words({0, 30103, 30104});
    res.byId[30103] = words({0, 0, 2, 1, 2, 3, 600, 601, 360, 1, 2, -1, 30003, 7});
    res.byId[30104] = words({700, 5, -1});
    ModeItemList items;
    ASSERT_TRUE(ResolveChain(find, sel, 30100, items));
    EXPECT_EQ(items.Find(500), 22);
    EXPECT_EQ(items.Find(600), 4);
    EXPECT_EQ(items.Find(601), 7);
    EXPECT_EQ(items.Find(700), 5);
    EXPECT_EQ(items.Find(800), -1);

    // A row naming a missing lookup adds nothing; an item node naming one refuses the chain.
    res.byId[30103] = words({0, 0, 1, 1, 1, 3, 600, -1, 30099});
    ModeItemList rowMiss;
    ASSERT_TRUE(ResolveChain(find, sel, 30100, rowMiss));
    EXPECT_EQ(rowMiss.Find(600), -1);
    EXPECT_EQ(rowMiss.Find(700), 5);
    res.byId[30104] = words({700, 30099, -1});
    ModeItemList itemMiss;
    EXPECT_FALSE(ResolveChain(find, sel, 30100, itemMiss));

    // A missing node, a row-table reference that is no table id, a truncated row table refuse it.
    ModeItemList other;
    EXPECT_FALSE(ResolveChain(find, sel, 30200, other));
    res.byId[30202] = words({0, 1000, -1});
    EXPECT_FALSE(ResolveChain(find, sel, 30202, other));
    res.byId[30204] = words({0, 30205, -1});
    res.byId[30205] = words({0, 0, 3, 1, 1, 3, 600, 360, 1});
    EXPECT_FALSE(ResolveChain(find, sel, 30204, other));
    // A chain that loops is refused.
    res.byId[30206] = words({0, 30299, 30206});
    EXPECT_FALSE(ResolveChain(find, sel, 30206, other));
}

TEST_F(Synthetic, HundredPairsAreRefused) {
    auto rowOf = [](int n) {
        std::vector<int> w = {0, 0, 1, 0, n};
        for (int i = 0; i < n; ++i)
            w.push_back(1000 + i);
        for (int i = 0; i < n; ++i)
            w.push_back(i);
        Bytes b;
        for (int v : w) {
            b.push_back(static_cast<uint8_t>(v & 255));
            b.push_back(static_cast<uint8_t>((v >> 8) & 255));
        }
        return b;
    };
    res.byId[30300] = words({0, 30301, -1});
    res.byId[30301] = rowOf(99);
    ModeItemList full;
    ASSERT_TRUE(ResolveChain(find, sel, 30300, full));
    EXPECT_EQ(full.Count(), 99);
    EXPECT_EQ(full.Find(1098), 98);
    res.byId[30301] = rowOf(100);
    ModeItemList over;
    EXPECT_FALSE(ResolveChain(find, sel, 30300, over));
    // The hundredth pair from an item node behind 99 is refused as well.
    res.byId[30301] = rowOf(99);
    res.byId[30300] = words({0, 30301, 30302});
    res.byId[30302] = words({5, 5, -1});
    ModeItemList behind;
    EXPECT_FALSE(ResolveChain(find, sel, 30300, behind));
}

} // namespace
