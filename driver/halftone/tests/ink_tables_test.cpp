#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ink_tables.h"
#include "ht_test_support.h"

using namespace halftone;
using namespace halftone::testing;

namespace {

void put16(Bytes& b, size_t at, uint32_t v) {
    if (b.size() < at + 2)
        b.resize(at + 2);
    b[at] = v & 255;
    b[at + 1] = (v >> 8) & 255;
}
void put32(Bytes& b, size_t at, uint32_t v) {
    if (b.size() < at + 4)
        b.resize(at + 4);
    for (int i = 0; i < 4; ++i)
        b[at + i] = (v >> (8 * i)) & 255;
}
Bytes inkHeader(uint32_t version) {
    Bytes b(32, 0);
    const uint8_t magic[4] = {0xFB, 0x69, 0xF7, 0xDC};
    std::memcpy(&b[4], magic, 4);
    put32(b, 8, version);
    return b;
}

struct InkFixture : ::testing::Test {
    FakeResources access;
    FakeModule module = shippedTables();
    HtPool* pool = nullptr;
    HtResContext* context = nullptr;
    int32_t code = 0;
    PlaneList cmyk;
    void SetUp() override {
        pool = HtPoolCreate(&code);
        context = HtResOpen(pool, module.handle(), &code);
        HtPlaneListFor(1, 0, false, cmyk);
    }
    void TearDown() override { HtPoolDestroy(pool); }
    InkTableSet* load(int tableId, int outBits = 2, InkExtras extras = {}, int inkId = -1,
                      int inkConfig = 1) {
        PlaneList planes;
        HtPlaneListFor(inkConfig, 0, false, planes);
        return HtInkTablesLoad(pool, context, tableId, inkId, "", "size17", extras, planes, outBits,
                               inkConfig, &code);
    }
    // A set parsed straight from a block, for the readers' cases.
    bool parse(const Bytes& block, InkTableSet& set, std::vector<int32_t>& amounts, const PlaneList& planes) {
        amounts.assign(size_t(kMaxTables) * kLevels * kMaxDots, 0);
        set = InkTableSet{};
        set.amountBlock = amounts.data();
        return HtInkTablesParse(set, ByteView(block.data(), block.size()), planes);
    }
};

using InkTables = InkFixture;

TEST_F(InkTables, ShippedVersionThreeBlocks) {
    InkTableSet* s = load(211);
    ASSERT_NE(s, nullptr) << code;
    EXPECT_EQ(s->tableCount, 1);
    EXPECT_EQ(s->planeCount, 4);
    const DotTable& t = s->tables[0];
    EXPECT_EQ(t.dotCount, 3);
    EXPECT_EQ(t.maxValue, 4080);
    EXPECT_EQ(t.dotSizes[0], 100);
    EXPECT_EQ(t.dotSizes[1], 220);
    EXPECT_EQ(t.dotSizes[2], 440);
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(s->planes[p].table, 0);
        EXPECT_EQ(s->planes[p].tone[200], 200 * 256);
    }
    EXPECT_EQ(s->planes[3].code, 0);
    EXPECT_EQ(s->planes[4].code, 255);
    EXPECT_EQ(t.amounts[255 * kMaxDots + 2], 4080);
    EXPECT_EQ(t.amounts[0], 0);
}

TEST_F(InkTables, OneBitOutputKeepsTheThirdDotSize) {
    InkTableSet* wide = load(211, 1);
    ASSERT_NE(wide, nullptr) << code;
    EXPECT_EQ(wide->tables[0].dotCount, 1);
    EXPECT_EQ(wide->tables[0].dotSizes[0], 440);
    EXPECT_EQ(wide->tables[0].amounts[255 * kMaxDots], 4080);
    EXPECT_EQ(wide->tables[0].amounts[255 * kMaxDots + 2], 0);
    // The 720 x 360 blocks print with two dot sizes; their third is empty, so one bit prints nothing.
    InkTableSet* narrow = load(224, 1);
    ASSERT_NE(narrow, nullptr) << code;
    EXPECT_EQ(narrow->tables[0].dotSizes[0], 0);
    for (int level = 0; level < kLevels; ++level)
        ASSERT_EQ(narrow->tables[0].amounts[level * kMaxDots], 0);
}

TEST_F(InkTables, RefusedBlocks) {
    Bytes shipped = module.resources.at(311);
    auto with = [&](auto change) {
        Bytes b = shipped;
        change(b);
        return b;
    };
    struct Case {
        const char* what;
        Bytes block;
    } cases[] = {
        {"no magic", with([](Bytes& b) { b[4] = 0; })},
        {"version 6", with([](Bytes& b) { b[8] = 6; })},
        {"version 1", with([](Bytes& b) { b[8] = 1; })},
        {"7 dot sizes", with([](Bytes& b) { b[16] = 7; })},
        {"12-bit values", with([](Bytes& b) { b[20] = 12; })},
        {"maximum selector 2", with([](Bytes& b) { b[24] = 2; })},
        {"cut inside the amounts", with([](Bytes& b) { b.resize(1000); })},
        {"cut before the dot sizes", with([](Bytes& b) { b.resize(1574); })},
        {"too short for a header", Bytes(6, 0)},
    };
    for (const Case& c : cases) {
        InkTableSet set;
        std::vector<int32_t> amounts;
        EXPECT_FALSE(parse(c.block, set, amounts, cmyk)) << c.what;
    }
    // Through the loader the refusal reads 15; five dot sizes cannot be reduced to one bit.
    module.resources[311] = with([](Bytes& b) { b[8] = 9; });
    EXPECT_EQ(load(211), nullptr);
    EXPECT_EQ(code, HT_BAD_INK_TABLE);
    Bytes five = inkHeader(3);
    put16(five, 16, 5);
    put16(five, 18, 256);
    put16(five, 20, 8);
    five.resize(32 + 256 * 5 + 4 + 10, 0);
    module.resources[311] = five;
    EXPECT_NE(load(211, 2), nullptr);
    EXPECT_EQ(load(211, 1), nullptr);
    EXPECT_EQ(code, HT_BAD_INK_TABLE);
    EXPECT_EQ(load(251), nullptr); // resource 351 is not there
    EXPECT_EQ(code, HT_NO_RESOURCE);
}

TEST_F(InkTables, VersionTwoGivesBlackItsOwnTable) {
    Bytes b = inkHeader(2);
    b[16] = 3; // colour dot count
    b[17] = 1; // black dot count
    put16(b, 18, 256);
    b[20] = 2;
    b[21] = 1;
    b.resize(32 + 256 * 3 * 2 + 256, 0);
    for (int level = 0; level < 256; ++level) {
        put16(b, 32 + 2 * (level * 3 + 1), level * 10);
        b[32 + 256 * 6 + level] = static_cast<uint8_t>(level);
    }
    InkTableSet set;
    std::vector<int32_t> amounts;
    ASSERT_TRUE(parse(b, set, amounts, cmyk));
    EXPECT_EQ(set.tableCount, 2);
    EXPECT_EQ(set.planes[3].table, 0);
    EXPECT_EQ(set.planes[0].table, 1);
    EXPECT_EQ(set.tables[1].maxValue, 65535);
    EXPECT_EQ(set.tables[0].maxValue, 255);
    EXPECT_EQ(set.tables[1].amounts[100 * kMaxDots + 1], 1000);
    EXPECT_EQ(set.tables[0].amounts[100 * kMaxDots], 100);
    b[17] = 4;
    EXPECT_FALSE(parse(b, set, amounts, cmyk)); // black with more dot sizes than colour
}

// Version 4: four planes whose entries point to two tables.
Bytes versionFour() {
    Bytes b = inkHeader(4);
    put16(b, 18, 256);
    put16(b, 20, 16);
    b[22] = 4;
    put16(b, 24, 0);
    put16(b, 32, 2);
    put16(b, 34, 4);
    const uint8_t codes[4] = {1, 2, 3, 0};
    const uint32_t offsets[4] = {96, 96, 96, 96 + 96 + 1024};
    for (int e = 0; e < 4; ++e) {
        b.resize(48 + 8 * (e + 1), 0);
        b[48 + 8 * e] = codes[e];
        put32(b, 48 + 8 * e + 4, offsets[e]);
    }
    for (uint32_t off : {96u, 96u + 96 + 1024}) {
        put16(b, off + 8, 2);
        put16(b, off + 32, 1000);
        put16(b, off + 36, 2390);
        for (int level = 0; level < 256; ++level) {
            put16(b, off + 96 + 2 * level, level * 8);
            put16(b, off + 96 + 512 + 2 * level, off == 96 ? level : 0);
        }
    }
    return b;
}

TEST_F(InkTables, VersionFourSharesTablesByOffset) {
    InkTableSet set;
    std::vector<int32_t> amounts;
    ASSERT_TRUE(parse(versionFour(), set, amounts, cmyk));
    EXPECT_EQ(set.tableCount, 2);
    EXPECT_EQ(set.planes[0].table, 0);
    EXPECT_EQ(set.planes[2].table, 0);
    EXPECT_EQ(set.planes[3].table, 1);
    EXPECT_EQ(set.tables[0].dotSizes[1], 239);
    EXPECT_EQ(set.tables[0].amounts[10 * kMaxDots], 80);
    EXPECT_EQ(set.tables[0].amounts[10 * kMaxDots + 1], 10);
    EXPECT_EQ(set.tables[1].amounts[10 * kMaxDots + 1], 0);
    // A plane whose code no entry has, and no fallback entry: refused.
    PlaneList six;
    HtPlaneListFor(3, 0, false, six);
    EXPECT_FALSE(parse(versionFour(), set, amounts, six));
}

// Version 5 in the section layout of the reader, one table shared by four planes, black with a curve.
Bytes versionFive(uint8_t curveType = 2) {
    Bytes b = inkHeader(5);
    put16(b, 16, 256);
    b[18] = 1; // layout: column i is dot size i
    const uint32_t list = 64;
    put32(b, 12, list);
    // Records (each with a 16-bit length first).
    const uint32_t plane0 = 200, plane1 = 210, set0 = 220, unit = 240, fmt = 250, table0 = 300,
                   curve0 = 300 + 6 + 2 * 512 + 2;
    b.resize(curve0 + 4 + 512, 0);
    b[plane0 + 2] = 0;
    b[plane0 + 3] = 255;
    b[plane1 + 2] = 0;
    b[plane1 + 3] = 0;
    b[set0 + 2] = 2;
    put16(b, set0 + 4, 4080);
    b[set0 + 6] = 2;
    put16(b, set0 + 8, 1000);
    put16(b, set0 + 14, 2200);
    b[unit + 2] = 1;
    b[fmt + 2] = 2;
    b[fmt + 3] = 4;
    b[table0 + 2] = 0;
    b[table0 + 3] = 2;
    b[table0 + 4] = 0;
    for (int level = 0; level < 256; ++level) {
        put16(b, table0 + 6 + 2 * level, level * 16);
        put16(b, table0 + 6 + 512 + 2 * level, level);
    }
    b[curve0 + 2] = 0;
    b[curve0 + 3] = 0;
    for (int i = 0; i < 256; ++i)
        put16(b, curve0 + 4 + 2 * i, (255 - i) * 16);
    b[fmt + 2] = curveType;
    size_t at = list;
    b[at++] = 6;
    auto section = [&](int kind, std::vector<std::pair<int, uint32_t>> items) {
        b[at++] = static_cast<uint8_t>(kind);
        b[at++] = static_cast<uint8_t>(items.size());
        b[at++] = kind == 0 ? 5 : 4;
        for (auto& [c, off] : items) {
            if (kind == 0)
                b[at++] = static_cast<uint8_t>(c);
            put32(b, at, off);
            at += 4;
        }
    };
    section(0, {{1, plane0}, {2, plane0}, {3, plane0}, {0, plane1}});
    section(1, {{0, set0}});
    section(2, {{0, unit}});
    section(3, {{0, table0}});
    section(4, {{0, fmt}});
    section(5, {{0, curve0}});
    return b;
}

TEST_F(InkTables, VersionFiveSectionsAndPlaneCurves) {
    InkTableSet set;
    std::vector<int32_t> amounts;
    ASSERT_TRUE(parse(versionFive(), set, amounts, cmyk));
    EXPECT_EQ(set.tableCount, 1);
    EXPECT_EQ(set.layout, 1);
    EXPECT_EQ(set.tables[0].maxValue, 4080);
    EXPECT_EQ(set.tables[0].dotCount, 2);
    EXPECT_EQ(set.tables[0].dotSizes[1], 220);
    EXPECT_EQ(set.tables[0].amounts[20 * kMaxDots], 320);
    EXPECT_EQ(set.tables[0].amounts[20 * kMaxDots + 1], 20);
    EXPECT_EQ(set.planes[0].tone[10], 10 * 256);             // no curve
    EXPECT_EQ(set.planes[3].tone[10], 245 * 256);            // 1/16 steps to 1/256 steps
    EXPECT_FALSE(parse(versionFive(3), set, amounts, cmyk)); // curve format of another type
}

TEST_F(InkTables, ToneCurveSetsComposeIntoThePlaneTones) {
    // Header: size, -, 400, -, 256, 12, count; curve entries {offset, code}; curves of 256 values.
    auto curveSet = [](uint32_t tag400, uint16_t value) {
        Bytes b(128 + 512, 0);
        put32(b, 0, static_cast<uint32_t>(b.size()));
        put32(b, 8, tag400);
        put32(b, 16, 256);
        put32(b, 20, 12);
        put32(b, 24, 1);
        put32(b, 32, 128);
        put32(b, 36, 2); // magenta
        for (int i = 0; i < 256; ++i)
            put16(b, 128 + 2 * i, value == 0xFFFF ? i * 8 : value);
        return b;
    };
    Bytes full = curveSet(400, 4080);
    InkTableSet* s = load(211, 2, InkExtras{nullptr, full.data(), nullptr});
    ASSERT_NE(s, nullptr) << code;
    EXPECT_EQ(s->planes[1].tone[0], 255 * 256); // 4080 maps to the old tone's last entry
    EXPECT_EQ(s->planes[0].tone[0], 0);
    Bytes half = curveSet(400, 0xFFFF);
    s = load(211, 2, InkExtras{nullptr, half.data(), nullptr});
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->planes[1].tone[100], 50 * 256);
    EXPECT_EQ(s->planes[1].tone[101], 50 * 256 + 128);

    // A set whose field at 8 is not 400 is ignored, and the media calibration is not tried either:
    // the broken media code table below would otherwise give 16.
    module.resources[1091] = Bytes(32, 0);
    Bytes ignored = curveSet(401, 4080);
    uint8_t values[8] = {0, 3, 0, 10, 20, 0, 0, 0};
    s = load(211, 2, InkExtras{values, ignored.data(), nullptr}, 5);
    ASSERT_NE(s, nullptr) << code;
    EXPECT_EQ(s->planes[1].tone[0], 0);
    EXPECT_EQ(load(211, 2, InkExtras{values, nullptr, nullptr}, 5), nullptr);
    EXPECT_EQ(code, HT_BAD_MEDIA_CODES);
}

TEST_F(InkTables, PlaneLimitsRebuildPerPlaneTables) {
    int32_t none[] = {0};
    InkTableSet* s = load(211, 2, InkExtras{nullptr, nullptr, none});
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->tableCount, 1);
    EXPECT_EQ(s->planes[3].table, 0);

    int32_t limits[] = {2, 512, 1024};
    s = load(211, 2, InkExtras{nullptr, nullptr, limits});
    ASSERT_NE(s, nullptr) << code;
    EXPECT_EQ(s->tableCount, 4);
    for (int p = 0; p < 4; ++p)
        EXPECT_EQ(s->planes[p].table, p);
    auto weighted = [&](int table, int level) {
        long w = 0;
        for (int d = 0; d < 3; ++d)
            w += long(s->tables[table].amounts[level * kMaxDots + d]) * s->tables[table].dotSizes[d];
        return w;
    };
    // Cyan at half: its ink at every level is about half of the unchanged magenta's.
    for (int level : {64, 128, 255})
        EXPECT_NEAR(double(weighted(0, level)) / weighted(1, level), 0.5, 0.03) << level;
    EXPECT_EQ(weighted(1, 200), weighted(2, 200));

    int32_t bad[] = {1, 0};
    EXPECT_EQ(load(211, 2, InkExtras{nullptr, nullptr, bad}), nullptr);
    EXPECT_EQ(code, HT_MISSING);
}

// A media code table and a calibration table that halve the factor of every dot size of black.
struct Calibration {
    Bytes media, table;
    Calibration(uint16_t curveValue, uint8_t valueIndex = 0) {
        media.assign(200, 0);
        std::memcpy(media.data(), "HL<c", 4);
        put16(media, 8, 2);
        put32(media, 16, 40); // ink-set names
        put16(media, 20, 60); // micro names
        put16(media, 24, 80); // selection list
        media[40] = 0;
        media[60] = 1;
        media[61] = 6;
        std::memcpy(&media[62], "size17", 6);
        media[68] = 7;
        media[80] = 1;
        const uint8_t entry[4] = {1, 2, 255, 7};
        std::memcpy(&media[81], entry, 4);
        put32(media, 85, 120);
        media[120] = 12; // four planes of three levels
        media[121] = 1;
        for (int i = 0; i < 12; ++i)
            media[122 + i] = i < 3 ? valueIndex : 255;
        const uint8_t magic[8] = {0xA9, 0x81, 0x55, 0x27, 0x40, 0xAA, 0x35, 0x4A};
        table.assign(32, 0);
        std::memcpy(table.data(), magic, 8);
        put16(table, 8, 1);
        put16(table, 14, 1);
        put16(table, 16, 2);
        table[18] = 1;
        table[19] = 3;
        table[20] = 0;
        put16(table, 32, 0); // black
        for (int d = 0; d < 3; ++d)
            put16(table, 34 + 2 * d, 64);
        table.resize(64 + 512, 0);
        for (int i = 0; i < 256; ++i)
            put16(table, 64 + 2 * i, curveValue);
    }
};

TEST_F(InkTables, MediaCalibrationComposesTheBlackTone) {
    Calibration cal(0); // factor (0 + 128) x 256: half the ink per dot
    module.resources[1091] = cal.media;
    module.resources[105] = cal.table;
    uint8_t values[6] = {0, 3, 0, 40, 50, 0};
    InkTableSet* s = load(211, 2, InkExtras{values, nullptr, nullptr}, 5);
    ASSERT_NE(s, nullptr) << code;
    // Black needs about twice the level for the same ink; the other planes are unchanged.
    EXPECT_GT(s->planes[3].tone[60], 100 * 256);
    EXPECT_EQ(s->planes[3].tone[255], 255 * 256);
    EXPECT_EQ(s->planes[0].tone[60], 60 * 256);
    for (int i = 1; i < 256; ++i)
        ASSERT_GE(s->planes[3].tone[i], s->planes[3].tone[i - 1]);

    Calibration flat(128);
    module.resources[105] = flat.table;
    s = load(211, 2, InkExtras{values, nullptr, nullptr}, 5);
    ASSERT_NE(s, nullptr) << code;
    for (int i = 0; i < 256; i += 17)
        EXPECT_NEAR(s->planes[3].tone[i], i * 256, 256) << i;

    struct Case {
        const char* what;
        void (*change)(Calibration&);
        int32_t code;
    } cases[] = {
        {"media code table without its magic", [](Calibration& c) { c.media[0] = 'X'; }, HT_BAD_MEDIA_CODES},
        {"level total not the configuration's", [](Calibration& c) { c.media[120] = 11; },
         HT_BAD_MEDIA_CODES},
        {"calibration table without its magic", [](Calibration& c) { c.table[0] = 0; }, HT_BAD_CALIBRATION},
        {"more levels than values per entry", [](Calibration& c) { c.table[19] = 2; }, HT_BAD_CALIBRATION},
        {"level entry beyond the values", [](Calibration& c) { c.media[122] = 9; }, HT_BAD_CALIBRATION},
        {"curve offset beyond the table", [](Calibration& c) { put16(c.table, 34, 4000); },
         HT_BAD_CALIBRATION},
    };
    for (const Case& c : cases) {
        Calibration bad(0);
        c.change(bad);
        module.resources[1091] = bad.media;
        module.resources[105] = bad.table;
        EXPECT_EQ(load(211, 2, InkExtras{values, nullptr, nullptr}, 5), nullptr) << c.what;
        EXPECT_EQ(code, c.code) << c.what;
    }
    module.resources.erase(105);
    module.resources[1091] = cal.media;
    EXPECT_EQ(load(211, 2, InkExtras{values, nullptr, nullptr}, 5), nullptr);
    EXPECT_EQ(code, HT_NO_RESOURCE);
    // All calibration values 0: nothing is tried.
    uint8_t zeros[6] = {0, 3, 0, 0, 0, 0};
    EXPECT_NE(load(211, 2, InkExtras{zeros, nullptr, nullptr}, 5), nullptr);
}

} // namespace
