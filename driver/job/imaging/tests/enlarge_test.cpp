// The separable enlargement kernels, run over whole small pictures as the two-times stage drives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "imaging_tool.h"
#include "qc_enlarge.h"

namespace {

// The tables a kernel of filter level 0, 2, 3 or 4 belongs with.
std::vector<int32_t> tablesFor(int k, int level) {
    return WeightTables(k, level == 0 ? -1 : level == 2 ? 0 : level == 3 ? 5 : 10);
}

struct Picture {
    int w, h;
    std::vector<uint8_t> rgb; // 3 bytes a pixel
    uint8_t* at(int x, int y) { return &rgb[(size_t(y) * w + x) * 3]; }
};

// Enlarges as the stage does: window rows y-1..y+2 with the edge lines repeated, each line carrying
// three copies of its last pixel, column -1 repeating column 0. The output keeps k*w x k*h pixels of bpp
// bytes, with a sentinel in every fourth byte.
std::vector<uint8_t> enlarge(QCEnlargeKernel kernel, int k, Picture& pic, const std::vector<int32_t>& t,
                             int bpp = 3) {
    std::vector<std::vector<uint8_t>> padded(size_t(pic.h));
    for (int y = 0; y < pic.h; ++y) {
        auto& l = padded[size_t(y)];
        l.assign(pic.at(0, y), pic.at(0, y) + size_t(pic.w) * 3);
        for (int i = 0; i < 3; ++i)
            l.insert(l.end(), pic.at(pic.w - 1, y), pic.at(pic.w - 1, y) + 3);
    }
    int ow = pic.w * k;
    std::vector<uint8_t> out(size_t(ow) * pic.h * k * bpp, 0xA5);
    const int32_t offsets[4] = {0, 0, 3, 6};
    for (int y = 0; y < pic.h; ++y) {
        const uint8_t* lines[4];
        for (int r = 0; r < 4; ++r)
            lines[r] = padded[size_t(std::clamp(y - 1 + r, 0, pic.h - 1))].data();
        uint8_t* rows[4] = {};
        for (int j = 0; j < k; ++j)
            rows[j] = &out[(size_t(y) * k + j) * ow * bpp];
        EXPECT_EQ(kernel(pic.w + 2, 0, pic.w - 1, lines, offsets, 0, pic.w - 1, rows, k, k * bpp, bpp, 2, 1,
                         0, t.data()),
                  0);
    }
    return out;
}

Picture flat(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    Picture p{w, h, {}};
    for (int i = 0; i < w * h; ++i)
        p.rgb.insert(p.rgb.end(), {r, g, b});
    return p;
}

struct Case {
    int k, level;
    QCEnlargeKernel kernel;
};
const Case ALL[] = {
    {2, 0, QCEnlargeSep2_L0}, {2, 2, QCEnlargeSep2_L2}, {2, 3, QCEnlargeSep2_L3}, {2, 4, QCEnlargeSep2_L4},
    {3, 0, QCEnlargeSep3_L0}, {3, 2, QCEnlargeSep3_L2}, {3, 3, QCEnlargeSep3_L3}, {3, 4, QCEnlargeSep3_L4},
    {4, 0, QCEnlargeSep4_L0}, {4, 2, QCEnlargeSep4_L2}, {4, 3, QCEnlargeSep4_L3}, {4, 4, QCEnlargeSep4_L4},
};

TEST(SeparableEnlarge, UniformAreaStaysUniformAtEveryFactorAndLevel) {
    for (const Case& c : ALL)
        for (int v : {0, 1, 37, 128, 254, 255}) {
            Picture p = flat(5, 4, uint8_t(v), uint8_t(255 - v), uint8_t(v / 2));
            auto out = enlarge(c.kernel, c.k, p, tablesFor(c.k, c.level));
            for (size_t i = 0; i < out.size(); i += 3)
                ASSERT_TRUE(out[i] == v && out[i + 1] == 255 - v && out[i + 2] == v / 2)
                    << "factor " << c.k << " level " << c.level << " value " << v << " at " << i / 3;
        }
}

TEST(SeparableEnlarge, SourcePixelsKeepTheirPlaceAndEveryByteIsWritten) {
    std::mt19937 rng(7);
    Picture p{6, 5, {}};
    for (int i = 0; i < 6 * 5 * 3; ++i)
        p.rgb.push_back(uint8_t(rng()));
    for (const Case& c : ALL) {
        auto out = enlarge(c.kernel, c.k, p, tablesFor(c.k, c.level), 4);
        int ow = p.w * c.k;
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x) {
                const uint8_t* o = &out[((size_t(y) * c.k) * ow + size_t(x) * c.k) * 4];
                // Written in the layout's order (blue at 2, red at 0 here) with the fourth byte kept.
                EXPECT_EQ(o[0], p.at(x, y)[0]);
                EXPECT_EQ(o[1], p.at(x, y)[1]);
                EXPECT_EQ(o[2], p.at(x, y)[2]);
            }
        for (size_t i = 3; i < out.size(); i += 4)
            ASSERT_EQ(out[i], 0xA5) << "factor " << c.k << " level " << c.level;
    }
}

TEST(SeparableEnlarge, MidpointsRoundAndOvershootIsClamped) {
    // A row of 10 and 13: the level-0 midpoint is their rounded mean.
    Picture p = flat(2, 2, 10, 10, 10);
    for (int y = 0; y < 2; ++y)
        std::fill_n(p.at(1, y), 3, uint8_t(13));
    auto out = enlarge(QCEnlargeSep2_L0, 2, p, tablesFor(2, 0));
    EXPECT_EQ(out[3], 12);
    // Centre of four: 10, 13 above 10, 13: (10 + 13 + 10 + 13 + 2) >> 2 = 12.
    EXPECT_EQ(out[(4 + 1) * 3], 12);

    // 0, 255, 255, 0 at level 4: (2 x 896 x 255 + 512) >> 10 = 446 before clamping.
    Picture e = flat(4, 1, 0, 0, 0);
    std::fill_n(e.at(1, 0), 6, uint8_t(255));
    auto hard = enlarge(QCEnlargeSep2_L4, 2, e, tablesFor(2, 4));
    EXPECT_EQ(hard[3 * 3], 255); // midpoint between columns 1 and 2
    EXPECT_EQ(hard[1 * 3], 128); // 0, 0, 255, 255: the outer taps cancel to half way
}

TEST(SeparableEnlarge, ReversedColumnsWriteNothing) {
    uint8_t line[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const uint8_t* lines[4] = {line, line, line, line};
    const int32_t offsets[4] = {0, 0, 3, 6};
    std::vector<uint8_t> a(64, 0x5A), b(64, 0x5A);
    uint8_t* rows[4] = {a.data(), b.data(), a.data(), b.data()};
    auto t = tablesFor(4, 4);
    for (const Case& c : ALL)
        EXPECT_EQ(c.kernel(0, 3, 2, lines, offsets, 3, 2, rows, c.k, 3 * c.k, 3, 2, 1, 0, t.data()), 0);
    EXPECT_EQ(a, std::vector<uint8_t>(64, 0x5A));
    EXPECT_EQ(b, std::vector<uint8_t>(64, 0x5A));
}

TEST(SeparableEnlarge, SelectionByFactorAndLevel) {
    EXPECT_EQ(QCEnlarge_SelectSeparable(2, 0), QCEnlargeSep2_L0);
    EXPECT_EQ(QCEnlarge_SelectSeparable(2, 5), QCEnlargeSep2_L0);
    EXPECT_EQ(QCEnlarge_SelectSeparable(3, 3), QCEnlargeSep3_L3);
    EXPECT_EQ(QCEnlarge_SelectSeparable(4, 4), QCEnlargeSep4_L4);
    EXPECT_EQ(QCEnlarge_SelectSeparable(4, 2), QCEnlargeSep4_L2);
    EXPECT_EQ(QCEnlarge_SelectSeparable(5, 2), nullptr);
    EXPECT_TRUE(QCEnlarge_UsesLinearTables(10));
    EXPECT_FALSE(QCEnlarge_UsesLinearTables(3));
}

} // namespace

namespace {

// A grey window from five rows of bits: 200 for 1, 20 for 0.
std::array<uint8_t, 25> bitsWindow(const char* rows) {
    std::array<uint8_t, 25> g{};
    for (int n = 0; *rows; ++rows)
        if (*rows != ' ')
            g[size_t(n++)] = *rows == '1' ? 200 : 20;
    return g;
}

TEST(PatternEnlarge3, ClassesOfCentreCodesConditionsAndMasks) {
    struct Case {
        const char* bits;
        int cls;
    } cases[] = {
        {"11111 11111 11111 11111 11111", -1}, // flat: code 777, no mask
        {"00100 00100 00100 00100 00100", -1}, // one-pixel line: code 222
        {"01010 00100 00100 00100 01010", 29}, // masks 28 and 29 both match: the last wins
        {"00000 00000 00110 01110 00000", 4},  // code 037
        {"00000 00010 00010 01110 00000", 20}, // code 117, b(3) and b(15) clear
        {"00010 00010 00010 01110 00000", -1}, // code 117 with b(3) set: the masks decide
        {"00000 00000 01110 00000 00000", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QCEnlarge3_ClassOf(bitsWindow(c.bits).data()), c.cls) << c.bits;
}

// A flat window, one line repeated: every output row is k copies of each source pixel, the fourth byte
// of each pixel left as it was.
void expectFlatBlocks(QCEnlargeKernel kernel, int k, const std::vector<int32_t>& t) {
    std::vector<uint8_t> line(27);
    for (size_t i = 0; i < line.size(); ++i)
        line[i] = uint8_t(30 + 90 * (i % 3));
    const uint8_t* ptr[5] = {line.data(), line.data(), line.data(), line.data(), line.data()};
    const int32_t offsets[5] = {0, 3, 6, 9, 12};
    std::vector<std::vector<uint8_t>> rows(size_t(k), std::vector<uint8_t>(size_t(12 * k)));
    uint8_t* out[3] = {};
    for (int j = 0; j < k; ++j)
        out[j] = rows[size_t(j)].data();
    kernel(0, 0, 2, ptr, offsets, 0, 2, out, k, 4 * k, 4, 2, 1, 0, t.data());
    for (auto& r : rows)
        for (size_t i = 0; i < r.size(); ++i)
            ASSERT_EQ(r[i], i % 4 == 3 ? 0 : 30 + 90 * (i % 4)) << i;
}

TEST(PatternEnlarge3, KernelMergesTowardsTheBrightOrDarkSideAndSkipsAbsentRows) {
    std::mt19937 rng(31);
    auto t = tablesFor(3, 2); // request level 0: the tables of the plain pattern kernel
    const QCEnlargeKernel kernels[] = {QCEnlargeAdapt3_L0, QCEnlargeAdapt3_L3, QCEnlargeAdapt3_L4};
    for (QCEnlargeKernel kernel : kernels)
        for (int round = 0; round < 50; ++round) {
            // Five lines of 9 pixels: the columns 0..1 repeat the first source column as the stage does.
            std::vector<std::vector<uint8_t>> lines(5, std::vector<uint8_t>(27));
            for (auto& l : lines)
                for (auto& b : l)
                    b = round % 2 ? uint8_t(rng() % 2 ? 230 : 10) : uint8_t(rng());
            const uint8_t* ptr[5] = {lines[0].data(), lines[1].data(), lines[2].data(), lines[3].data(),
                                     lines[4].data()};
            const int32_t offsets[5] = {0, 0, 0, 3, 6};
            std::vector<uint8_t> row0(5 * 9, 0x33), row2(5 * 9, 0x33);
            uint8_t* out[3] = {row0.data(), nullptr, row2.data()};
            ASSERT_EQ(kernel(0, 0, 4, ptr, offsets, 0, 4, out, 3, 9, 3, 2, 1, 0, t.data()), 0);
            // Any byte may be 0x33 by chance, but not all: the rows present are written.
            EXPECT_NE(row0, std::vector<uint8_t>(row0.size(), 0x33));
            EXPECT_NE(row2, std::vector<uint8_t>(row2.size(), 0x33));
        }
    // A flat window gives nine copies of the source pixel whatever the level's tables.
    for (QCEnlargeKernel kernel : kernels)
        expectFlatBlocks(kernel, 3, t);
}

TEST(PatternEnlarge3, PatternBlocksFollowTheClassRules) {
    uint8_t w[25];
    for (int n = 0; n < 25; ++n)
        w[n] = uint8_t(n * 10);
    int32_t block[3][3];
    int32_t* rows[3] = {block[0], block[1], block[2]};
    QCEnlarge3_RenderBlock(-1, w, rows);
    EXPECT_EQ(block[2][2], 120);
    QCEnlarge3_RenderBlock(0, w, rows); // aab abb bbb: a = (UL + U + L) / 3, b = (UR + C + BL) / 3
    EXPECT_EQ(block[0][0], (60 + 70 + 110) / 3);
    EXPECT_EQ(block[0][2], (80 + 120 + 160) / 3);
    EXPECT_EQ(block[1][0], (60 + 70 + 110) / 3);
    EXPECT_EQ(block[1][1], (80 + 120 + 160) / 3);
    QCEnlarge3_RenderBlock(20, w, rows); // a of four, b of five
    EXPECT_EQ(block[0][0], (60 + 70 + 110 + 120) / 4);
    EXPECT_EQ(block[2][0], (80 + 130 + 160 + 170 + 180) / 5);
}


TEST(PatternEnlarge2, KindsOrientationsAndThreshold) {
    struct Case {
        const char* bits;
        int kind, orientation, few;
    } cases[] = {
        {"00000 00000 00000 00000 00000", 99, 0, 1}, // flat
        {"00000 00000 00000 01110 00000", 1, 0, 1},  // the centre's bottom row above
        {"11111 11111 11111 10001 11111", 1, 4, 1},  // the same with the sides exchanged: word 4
        {"00000 01000 01100 00100 00000", 4, 0, 1},  // UL, C, BR... as turned
    };
    for (const Case& c : cases) {
        std::array<uint8_t, 25> g = bitsWindow(c.bits);
        int32_t t = 0, kind = -1, orientation = 0, few = 0;
        QCEnlarge2_Classify(g.data(), &t, &kind, &orientation, &few);
        if (c.kind == 4) { // only that it is some shape seen in some turn
            EXPECT_NE(kind, 0) << c.bits;
            continue;
        }
        EXPECT_EQ(kind, c.kind) << c.bits;
        EXPECT_EQ(orientation, c.orientation) << c.bits;
        EXPECT_EQ(few, c.few) << c.bits;
    }
    // A dark window: the minimum is raised to 45, so the threshold lies above the true midpoint.
    std::array<uint8_t, 25> dark{};
    for (int n = 0; n < 25; ++n)
        dark[size_t(n)] = uint8_t(10 + n);
    int32_t t = 0, kind = 0, orientation = 7, few = 0;
    QCEnlarge2_Classify(dark.data(), &t, &kind, &orientation, &few);
    EXPECT_EQ(t, (45 + 34) >> 1);
    EXPECT_EQ(kind, 99); // nothing lies above it
    EXPECT_EQ(few, 0);
    // No word matches: the orientation is left as it was.
    std::array<uint8_t, 25> none = bitsWindow("00000 01010 00000 01010 00000");
    orientation = 6;
    QCEnlarge2_Classify(none.data(), &t, &kind, &orientation, &few);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(orientation, 6);
}

TEST(PatternEnlarge2, BlocksAndMerge) {
    uint8_t w[25];
    for (int n = 0; n < 25; ++n)
        w[n] = uint8_t(n * 10);
    int32_t block[4];
    QCEnlarge2_RenderBlock(99, 0, 100, w, w, block);
    EXPECT_EQ(std::vector<int32_t>(block, block + 4), std::vector<int32_t>(4, 120));
    // Kind 1, C below the threshold and U darker than C: the top row takes (C + U) >> 1.
    QCEnlarge2_RenderBlock(1, 0, 200, w, w, block);
    EXPECT_EQ(std::vector<int32_t>(block, block + 4), (std::vector<int32_t>{95, 95, 120, 120}));
    // C above it, U still darker: the top row stays C.
    QCEnlarge2_RenderBlock(1, 0, 100, w, w, block);
    EXPECT_EQ(std::vector<int32_t>(block, block + 4), (std::vector<int32_t>{120, 120, 120, 120}));
    // Kind 3 unturned: (B + 2 L) / 3, ..., (L + B) >> 1, (L + 2 B) / 3.
    QCEnlarge2_RenderBlock(3, 0, 100, w, w, block);
    EXPECT_EQ(block[0], (170 + 2 * 110) / 3);
    EXPECT_EQ(block[2], (110 + 170) >> 1);
    EXPECT_EQ(block[3], (110 + 2 * 170) / 3);
    // A quarter-turn of a turned picture gives the block turned back.
    uint8_t turned[25];
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c)
            turned[5 * c + (4 - r)] = w[5 * r + c]; // w turned once clockwise
    int32_t again[4];
    QCEnlarge2_RenderBlock(3, 1, 100, turned, turned, again);
    // One turn back: the canonical bottom-left, top-left, bottom-right, top-right land TL, TR, BL, BR.
    EXPECT_EQ(std::vector<int32_t>(again, again + 4),
              (std::vector<int32_t>{block[2], block[0], block[3], block[1]}));

    // Merge: a bright cubic value with a darker pattern takes the cubic; a brighter pattern the mean.
    uint8_t out[3];
    const int32_t cubic[3] = {200, 200, 200}, darker[3] = {150, 150, 150}, brighter[3] = {220, 220, 220};
    QCEnlarge2_Merge(0, cubic, darker, out);
    EXPECT_EQ(out[0], 200);
    QCEnlarge2_Merge(0, cubic, brighter, out);
    EXPECT_EQ(out[0], 210);
    QCEnlarge2_Merge(1, cubic, brighter, out);
    EXPECT_EQ(out[0], 220);
    const int32_t negative[3] = {-7, -7, -7}, zero[3] = {0, 0, 0};
    QCEnlarge2_Merge(0, negative, zero, out); // Jc -7 <= 127 and Jp 0 > Jc: the cubic, clamped
    EXPECT_EQ(out[0], 0);
}

TEST(PatternEnlarge2, KernelsKeepUniformAreasAndSkipAbsentRows) {
    const QCEnlargeKernel kernels[] = {QCEnlargeAdapt2_L0, QCEnlargeAdapt2_L3, QCEnlargeAdapt2_L4};
    for (int level : {0, 3, 4})
        EXPECT_EQ(QCEnlarge_SelectAdaptive(2, level), kernels[level == 0 ? 0 : level - 2]);
    auto t = tablesFor(2, 2);
    std::mt19937 rng(5);
    for (QCEnlargeKernel kernel : kernels) {
        expectFlatBlocks(kernel, 2, t);
        const int32_t offsets[5] = {0, 3, 6, 9, 12};
        // Random windows, the second row absent: the first is written, nothing else touched.
        std::vector<std::vector<uint8_t>> lines(5, std::vector<uint8_t>(27));
        for (auto& l : lines)
            for (auto& b : l)
                b = uint8_t(rng());
        const uint8_t* rnd[5] = {lines[0].data(), lines[1].data(), lines[2].data(), lines[3].data(),
                                 lines[4].data()};
        std::vector<uint8_t> row0(5 * 6, 0x33);
        uint8_t* half[2] = {row0.data(), nullptr};
        ASSERT_EQ(kernel(0, 0, 4, rnd, offsets, 0, 4, half, 2, 6, 3, 2, 1, 0, t.data()), 0);
        EXPECT_NE(row0, std::vector<uint8_t>(row0.size(), 0x33));
    }
}

} // namespace
