#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "color_table.h"
#include "ht_test_support.h"

using namespace halftone;
using namespace halftone::testing;

namespace {

struct PoolFixture : ::testing::Test {
    FakeResources access;
    FakeModule module = shippedTables();
    HtPool* pool = nullptr;
    HtResContext* context = nullptr;
    int32_t code = 0;
    void SetUp() override {
        pool = HtPoolCreate(&code);
        context = HtResOpen(pool, module.handle(), &code);
    }
    void TearDown() override { HtPoolDestroy(pool); }

    // The colour table of a mode after the source's adjustments, as OxhtInit builds it.
    ColorTable* adjusted(int cmmId, HalftoneSourceDesc source, int32_t& rc,
                         SourceAdjust** adjustOut = nullptr) {
        HalftoneOutputDesc out{};
        out.inkConfig = 1;
        SourceAdjust* a = HtSourceAdjustCreate(pool, &source, &out, 0, &rc);
        if (!a)
            return nullptr;
        ColorTable* t = HtColorTableLoad(a, cmmId, 1, pool, context, &rc);
        if (!t)
            return nullptr;
        if (adjustOut)
            *adjustOut = a;
        if ((rc = HtColorControlsApply(*t, *a, pool)) || (rc = HtGridScale(*t, a->inkScale)))
            return nullptr;
        return t;
    }
    std::vector<uint8_t> rawGrid(int cmmId) {
        HalftoneSourceDesc s{};
        HalftoneOutputDesc out{};
        out.inkConfig = 1;
        int32_t rc = 0;
        SourceAdjust* a = HtSourceAdjustCreate(pool, &s, &out, 0, &rc);
        ColorTable* t = HtColorTableLoad(a, cmmId, 1, pool, context, &rc);
        return t ? std::vector<uint8_t>(t->grid, t->grid + t->gridBytes) : std::vector<uint8_t>();
    }
};

using ColorTableSetup = PoolFixture;

TEST_F(ColorTableSetup, ShippedBlockReadsAsTheModeSays) {
    HalftoneSourceDesc s{};
    int32_t rc = 0;
    ColorTable* t = adjusted(124, s, rc);
    ASSERT_NE(t, nullptr) << rc;
    EXPECT_EQ(t->kind, 3);
    EXPECT_EQ(t->outputs, 4);
    EXPECT_EQ(t->blackChannel, 3);
    EXPECT_EQ(t->nodeCount[0], 17);
    EXPECT_EQ(t->positions[2][1], 15);
    EXPECT_EQ(t->positions[2][16], 255);
    EXPECT_EQ(t->gamma, 220);
    EXPECT_EQ(t->dotGain[0], 444u);
    EXPECT_EQ(t->dotGain[1], 111u);
    EXPECT_EQ(t->gridEncoding, 1);
    ASSERT_NE(t->grayAxis, nullptr);
    EXPECT_EQ(t->grayAxis->nodeCount, 32);
    EXPECT_EQ(t->grayAxis->kind, 8);
    EXPECT_EQ(t->grayAxis->encoding, 1);
}

TEST_F(ColorTableSetup, OwnGammaLeavesTheGridExactlyAndTheDefaultTargetLightens) {
    std::vector<uint8_t> raw = rawGrid(121);
    ASSERT_FALSE(raw.empty());
    int32_t own = 220;
    HalftoneExtensionList gamma{1, {{HT_TAG_GAMMA, &own}}};
    HalftoneSourceDesc s{};
    s.extensions = &gamma;
    int32_t rc = 0;
    ColorTable* same = adjusted(121, s, rc);
    ASSERT_NE(same, nullptr) << rc;
    EXPECT_EQ(std::vector<uint8_t>(same->grid, same->grid + same->gridBytes), raw);

    s.extensions = nullptr;
    ColorTable* lighter = adjusted(121, s, rc);
    ASSERT_NE(lighter, nullptr) << rc;
    long total = 0, rawTotal = 0;
    for (uint32_t i = 0; i < lighter->gridBytes; ++i) {
        total += lighter->grid[i];
        rawTotal += raw[i];
    }
    EXPECT_LT(total, rawTotal);
    // The corners keep their inks: white stays white, the last node keeps its coordinates.
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(lighter->grid[c], raw[c]);
        EXPECT_EQ(lighter->grid[lighter->gridBytes - 4 + c], raw[raw.size() - 4 + c]);
    }
}

TEST_F(ColorTableSetup, InkScaleHalvesRoundingUpAndOffsetsDropTheGrayAxis) {
    int32_t half = 512;
    HalftoneExtensionList scale{1, {{HT_TAG_INK_SCALE, &half}}};
    HalftoneSourceDesc s{};
    int32_t own = 220;
    ExtensionList<2> both{2, {{HT_TAG_GAMMA, &own}, {HT_TAG_INK_SCALE, &half}}};
    s.extensions = both.get();
    std::vector<uint8_t> raw = rawGrid(121);
    int32_t rc = 0;
    ColorTable* t = adjusted(121, s, rc);
    ASSERT_NE(t, nullptr) << rc;
    for (uint32_t i = 0; i < t->gridBytes; ++i)
        ASSERT_EQ(t->grid[i], (raw[i] * 512 + 512) >> 10) << i;
    EXPECT_EQ((255 * 512 + 512) >> 10, 128);

    s.extensions = &scale;
    s.channelOffset[1] = 3;
    ColorTable* noGray = adjusted(121, s, rc);
    ASSERT_NE(noGray, nullptr) << rc;
    EXPECT_EQ(noGray->grayAxis, nullptr);
}

TEST_F(ColorTableSetup, RefusedBlocksAndSettings) {
    struct Case {
        const char* what;
        void (*change)(Bytes&);
        int32_t code;
    } cases[] = {
        {"byte 15 not 5", [](Bytes& b) { b[15] = '4'; }, HT_BAD_PARAM_BLOCK},
        {"no encd", [](Bytes& b) { std::memcpy(&b[24 + 8 * 5], "xncd", 4); }, HT_BAD_PARAM_BLOCK},
        {"grid kind 4", [](Bytes& b) { b[b.size() - 19717 + 4] = 4; }, HT_BAD_PARAM_BLOCK},
        {"65 nodes", [](Bytes& b) { b[b.size() - 19717 + 7] = 65; }, HT_BAD_PARAM_BLOCK},
        {"17 outputs", [](Bytes& b) { b[b.size() - 19717 + 5] = 17; }, HT_BAD_PARAM_BLOCK},
        {"tag count beyond the block", [](Bytes& b) { b[22] = 1; }, HT_BAD_PARAM_BLOCK},
        {"record offset beyond the block", [](Bytes& b) { b[24 + 8 * 6 + 7] = 1; }, HT_BAD_PARAM_BLOCK},
        {"grid cut short", [](Bytes& b) { b.resize(b.size() - 1); }, HT_BAD_PARAM_BLOCK},
        {"positions not rising", [](Bytes& b) { b[b.size() - 19717 + 14 + 3] = 15; }, HT_BAD_PARAM_BLOCK},
    };
    for (const Case& c : cases) {
        FakeModule m = module;
        c.change(m.resources[111]);
        HtResContext* ctx = HtResOpen(pool, m.handle(), &code);
        HalftoneSourceDesc s{};
        HalftoneOutputDesc out{};
        out.inkConfig = 1;
        int32_t rc = 0;
        SourceAdjust* a = HtSourceAdjustCreate(pool, &s, &out, 0, &rc);
        EXPECT_EQ(HtColorTableLoad(a, 11, 1, pool, ctx, &rc), nullptr) << c.what;
        EXPECT_EQ(rc, c.code) << c.what;
        HtResClose(ctx);
    }
    // Monochrome output reads "mlut": one black channel whose gray diagonal holds its amounts, white
    // (the last node) without ink; a block without "mlut" is refused.
    HalftoneSourceDesc s{};
    HalftoneOutputDesc mono{};
    int32_t rc = 0;
    SourceAdjust* a = HtSourceAdjustCreate(pool, &s, &mono, 0, &rc);
    const ColorTable* black = HtColorTableLoad(a, 111, 0, pool, context, &rc);
    ASSERT_NE(black, nullptr) << rc;
    ASSERT_EQ(black->outputs, 1);
    const size_t n = size_t(black->nodeCount[0]);
    EXPECT_EQ(black->gridBytes, n * n * n);
    EXPECT_EQ(black->grid[0], 255);
    EXPECT_EQ(black->grid[(n - 1) * (n * n + n + 1)], 0);
    EXPECT_EQ(black->grid[1], 0); // off the diagonal
    {
        FakeModule m = module;
        Bytes& b = m.resources[211];
        for (uint32_t e = 0; e < b[20]; ++e)
            if (std::memcmp(&b[24 + 8 * e], "mlut", 4) == 0)
                std::memcpy(&b[24 + 8 * e], "xlut", 4);
        HtResContext* ctx = HtResOpen(pool, m.handle(), &code);
        a = HtSourceAdjustCreate(pool, &s, &mono, 0, &rc);
        EXPECT_EQ(HtColorTableLoad(a, 111, 0, pool, ctx, &rc), nullptr);
        EXPECT_EQ(rc, HT_BAD_PARAM_BLOCK);
        HtResClose(ctx);
    }
    // A colour "GRAPH" source needs "cgry", which only the blocks of its own rows ("BASE") carry.
    s.docType = 2;
    HalftoneOutputDesc colour{};
    colour.inkConfig = 1;
    a = HtSourceAdjustCreate(pool, &s, &colour, 0, &rc);
    EXPECT_EQ(HtColorTableLoad(a, 111, 1, pool, context, &rc), nullptr);
    EXPECT_EQ(rc, HT_BAD_PARAM_BLOCK);
    a = HtSourceAdjustCreate(pool, &s, &colour, 0, &rc);
    EXPECT_NE(HtColorTableLoad(a, 11, 1, pool, context, &rc), nullptr) << rc;
    // A missing block.
    a = HtSourceAdjustCreate(pool, &s, &colour, 0, &rc);
    EXPECT_EQ(HtColorTableLoad(a, 99, 1, pool, context, &rc), nullptr);
    EXPECT_EQ(rc, HT_NO_RESOURCE);
    HalftoneSourceDesc reserved{};
    reserved.reserved0 = 1;
    EXPECT_EQ(HtSourceAdjustCreate(pool, &reserved, &colour, 0, &rc), nullptr);
    EXPECT_EQ(rc, HT_BAD_RECORD);
}

// A linear grid (each channel equals one coordinate) shows where a node's coordinates went.
ColorTable linearTable(std::vector<uint8_t>& grid, const std::vector<uint8_t>& positions) {
    ColorTable t{};
    t.kind = 3;
    t.outputs = 3;
    int n = static_cast<int>(positions.size());
    for (int a = 0; a < 3; ++a) {
        t.nodeCount[a] = n;
        std::memcpy(t.positions[a], positions.data(), n);
    }
    grid.resize(size_t(n) * n * n * 3);
    size_t at = 0;
    for (int i0 = 0; i0 < n; ++i0)
        for (int i1 = 0; i1 < n; ++i1)
            for (int i2 = 0; i2 < n; ++i2) {
                grid[at++] = positions[i0];
                grid[at++] = positions[i1];
                grid[at++] = positions[i2];
            }
    t.grid = grid.data();
    t.gridBytes = static_cast<uint32_t>(grid.size());
    return t;
}

TEST(GridResample, SaturationMovesTheLargerCoordinatesAwayFromTheSmallest) {
    std::vector<uint8_t> grid;
    const std::vector<uint8_t> positions = {0, 50, 100, 150, 200, 250, 255};
    ColorTable t = linearTable(grid, positions);
    int32_t identity[256];
    for (int i = 0; i < 256; ++i)
        identity[i] = i;
    std::vector<uint8_t> out(grid.size());
    ResampleMode mode{1, 50, {identity, identity, identity}, nullptr, 0};
    HtGridResample(out.data(), grid.data(), mode, t);
    auto node = [&](int i0, int i1, int i2) { return &out[((size_t(i0) * 7 + i1) * 7 + i2) * 3]; };
    const uint8_t* v = node(4, 2, 3); // (200, 100, 150)
    EXPECT_EQ(v[0], 250);
    EXPECT_EQ(v[1], 100);
    EXPECT_EQ(v[2], 175);
    // The smallest is x2: the factor is 50 x 80 / 100 + 100 = 140.
    v = node(3, 4, 1); // (150, 200, 50)
    EXPECT_EQ(v[0], 50 + 100 * 140 / 100);
    EXPECT_EQ(v[1], 255);
    EXPECT_EQ(v[2], 50);
    // Neutral nodes and the two corners stay.
    EXPECT_EQ(node(3, 3, 3)[0], 150);
    EXPECT_EQ(node(6, 6, 6)[2], 255);
}

TEST(Curves, BrightnessContrastAndGammaShapes) {
    int32_t c[256];
    for (int i = 0; i < 256; ++i)
        c[i] = i;
    HtBrightnessCurve(c, 0);
    HtContrastCurve(c, 0);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(c[i], i);
    for (int a : {-50, -20, 20, 50}) {
        int32_t b[256], k[256];
        for (int i = 0; i < 256; ++i)
            b[i] = k[i] = i;
        HtBrightnessCurve(b, a);
        HtContrastCurve(k, a);
        for (int i = 1; i < 256; ++i) {
            ASSERT_GE(b[i], b[i - 1]) << a;
            ASSERT_GE(k[i], k[i - 1]) << a;
        }
        EXPECT_EQ(a > 0, b[128] > 128) << a;
        EXPECT_EQ(a > 0, k[64] < 64) << a;
    }
    EXPECT_EQ(HtLogFixed(1), 0);
    EXPECT_EQ(HtLogFixed(2), 3466);
    EXPECT_EQ(HtLogFixed(12), 2 * 3466 + 5493);
    EXPECT_EQ(HtLogFixed(251), std::lround(5000 * std::log(251.0)));
    EXPECT_EQ(HtLogFixed(255), HtLogFixed(3) + HtLogFixed(5) + HtLogFixed(17));
    int32_t g1[256], g2[256], g3[256];
    for (int i = 0; i < 256; ++i)
        g1[i] = g2[i] = g3[i] = i;
    HtGammaOffsetCurves(g1, g2, g3, 0, 5, -5, 150, 220);
    for (int i = 0; i < 256; ++i) {
        double f = 255 * std::pow(i / 255.0, 150.0 / 220.0);
        ASSERT_NEAR(g1[i], f, 1.01) << i;
        ASSERT_EQ(g2[i], std::min(255, g1[i] + 5)) << i;
        ASSERT_EQ(g3[i], std::max(0, g1[i] - 5)) << i;
    }
}

} // namespace
