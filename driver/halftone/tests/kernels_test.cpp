// The separation kernel's block rules on a grid whose first plane reads channel 0's node index.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "ht_kernels.h"

using namespace halftone;

namespace {

struct Kernel {
    std::vector<uint32_t> nodes = std::vector<uint32_t>(kGridSize); // plane 0 in byte 3
    GridTable grid{};
    std::vector<uint32_t> words = std::vector<uint32_t>(64 * 4), detail = std::vector<uint32_t>(4);
    SeparatedBand band{words.data(), 64, detail.data(), 4};
    ColumnPattern pattern{};
    Kernel() {
        for (int v = 0, j = 0; v < 256; ++v) {
            while (kGridPositions[j] < v)
                ++j;
            grid.curve[v] =
                v == kGridPositions[j]
                    ? 256 * j
                    : 256 * j + (256 * (v - kGridPositions[j])) / (kGridPositions[j] - kGridPositions[j - 1]);
        }
        for (int x = 0; x < 32; ++x)
            for (int i = 0; i < 1024; ++i)
                nodes[size_t(x) * 1024 + i] = uint32_t(8 * x) << 24;
        grid.grid = grid.gridCopy = nodes.data();
        HtColumnPatternSet(0, pattern);
    }
    // Two lines of pixels (4 bytes each); answers the seed after the call.
    uint32_t run(const std::vector<uint8_t>& upper, const std::vector<uint8_t>& lower, uint32_t seed,
                 int columns) {
        SourceLines lines{{upper.data(), lower.data(), nullptr, nullptr}};
        HtSep_RunPair({SepKind::Colour, 4}, band, seed, lines, pattern, &grid, 0, columns);
        return seed;
    }
    bool detailed(int block) const { return (detail[block / 32] >> (block % 32)) & 1u; }
};

std::vector<uint8_t> pixels(std::initializer_list<std::array<uint8_t, 3>> list) {
    std::vector<uint8_t> b;
    for (auto& p : list)
        b.insert(b.end(), {p[0], p[1], p[2], 0});
    return b;
}

TEST(SeparationKernel, DetailLimitIs25) {
    Kernel k;
    auto up = pixels({{100, 100, 100}, {100, 100, 100}});
    k.run(up, pixels({{100, 100, 100}, {100, 100, 125}}), 0x12345678, 2);
    EXPECT_FALSE(k.detailed(0));
    k.run(up, pixels({{100, 100, 100}, {100, 100, 126}}), 0x12345678, 2);
    EXPECT_TRUE(k.detailed(0));
}

TEST(SeparationKernel, FlatBlocksMergeWithinTheLimits) {
    struct Case {
        std::array<uint8_t, 3> second;
        bool merged;
    } cases[] = {{{8, 0, 0}, true},   {{9, 0, 0}, false}, {{8, 0, 20}, true},
                 {{8, 0, 21}, false}, {{8, 8, 0}, true},  {{8, 9, 0}, false}};
    for (const Case& c : cases)
        for (uint32_t seed : {0x01000000u, 0x8F3A2B1Cu, 0xFEFFFFFFu}) {
            Kernel k;
            auto line = pixels({{0, 0, 0}, {0, 0, 0}, c.second, c.second});
            k.run(line, line, seed, 4);
            ASSERT_FALSE(k.detailed(0));
            ASSERT_FALSE(k.detailed(1));
            uint32_t amount = k.words[1] & 255;
            EXPECT_EQ(amount == 4, c.merged) << int(c.second[0]) << "," << int(c.second[1]) << ","
                                             << int(c.second[2]) << " amount " << amount;
        }
}

TEST(SeparationKernel, SeedStepsOncePerBlockAndFirstBlockIsNeverMerged) {
    Kernel k;
    std::vector<uint8_t> line;
    for (int i = 0; i < 20; ++i)
        line.insert(line.end(), {uint8_t(8 * (i / 2)), 0, 0, 0});
    uint32_t seed = 0x0ABCDEF1, expected = seed;
    for (int i = 0; i < 10; ++i)
        expected = expected * 17 - 1;
    EXPECT_EQ(k.run(line, line, seed, 20), expected);
    EXPECT_EQ(k.words[0] & 255, 0u);
    // Block 1 (all 8) follows a flat block within 8: merged with 0.
    EXPECT_EQ(k.words[1] & 255, 4u);
    // A detailed block leaves its four amounts, upper-left in byte 3.
    Kernel d;
    d.run(pixels({{0, 0, 0}, {255, 0, 0}}), pixels({{255, 0, 0}, {0, 0, 0}}), 0x01000000, 2);
    ASSERT_TRUE(d.detailed(0));
    EXPECT_EQ(d.words[0] >> 24, 0u);
    EXPECT_EQ((d.words[0] >> 16) & 255, 248u);
    EXPECT_EQ((d.words[0] >> 8) & 255, 248u);
    EXPECT_EQ(d.words[0] & 255, 0u);
}

// The pair kernel against the dot rules, dot by dot: with levels that fit 16 bits and with levels outside
// them (negative, above 32767), which take another path through the kernel.
TEST(ScreeningKernel, PairCodesFollowTheDotRules) {
    constexpr int W = 64, columns = 56;
    std::mt19937 rng(3);
    std::vector<uint16_t> th(size_t(W) * 4);
    for (auto& t : th)
        t = static_cast<uint16_t>(rng() % 4080);
    th[0] = 0;
    th[1] = 4079;
    ScreenTile tile{th.data(), W, 4, 0, 0};
    std::vector<uint32_t> words(columns / 2), detail(1);
    for (auto& w : words)
        w = rng() % 5 == 0 ? 0 : (rng() % 3 == 0 ? rng() % 256 : rng());
    detail[0] = rng();
    for (bool wide : {true, false})
        for (int bits : {1, 2}) {
            int32_t levels[256][3];
            for (auto& e : levels)
                for (int k = 0; k < 3; ++k)
                    e[k] = int32_t(rng() % 4081);
            levels[0][0] = 4080; // a flat amount 0 prints nothing all the same
            if (!wide) {
                levels[7][1] = -5;
                levels[9][0] = 70000;
            }
            DotLevels L{bits == 2 ? 3 : 1, levels};
            ScreenCall call{&tile, {0, 0}, words.data(), detail.data(), columns, 0, 0};
            std::vector<uint8_t> up(columns / 4 + 1, 0xEE), low(columns / 4 + 1, 0xEE);
            HtScreen_Pair(bits, up.data(), low.data(), call, L, L);
            for (int row = 0; row < 2; ++row)
                for (int x = 0; x < columns; ++x) {
                    const uint32_t v = words[x / 2];
                    const bool detailed = (detail[0] >> (x / 2)) & 1u;
                    const uint32_t amount = detailed ? (v >> (24 - 16 * row - 8 * (x % 2))) & 255u : v & 255u;
                    uint32_t code = 0;
                    if (detailed || amount != 0)
                        for (int k = 0; k < (bits == 2 ? 3 : 1); ++k)
                            code += th[size_t(row) * W + x] < uint32_t(levels[amount][k]);
                    const uint8_t byte = (row ? low : up)[x * bits / 8];
                    const uint32_t got = (byte >> (8 - bits - (x * bits) % 8)) & ((1u << bits) - 1);
                    ASSERT_EQ(got, code)
                        << "bits " << bits << " row " << row << " x " << x << " wide " << wide;
                }
            // 14 groups: seven one-bit bytes per line, no half-filled byte.
            EXPECT_EQ(up[bits == 2 ? 14 : 7], 0xEE);
        }
}

// The run of a band's screening: whole groups of four from the lead dots on, starting lead dots before x,
// through the kernel of the levels' mode; a refused run writes nothing.
TEST(ScreeningKernel, RunsScreenWholeGroupsFromTheLeadAndRefuseBadArguments) {
    constexpr int W = 16, H = 4;
    std::mt19937 rng(12);
    std::vector<uint16_t> th(size_t(W) * H);
    for (auto& t : th)
        t = static_cast<uint16_t>(rng() % 4080);
    std::vector<uint32_t> words(32), detail(1, 0x0F0F0F0Fu);
    for (auto& w : words)
        w = rng();
    int32_t levels[256][3];
    for (int a = 0; a < 256; ++a)
        levels[a][0] = 16 * a, levels[a][1] = 8 * a, levels[a][2] = 4 * a;
    ScreenTile tile{th.data(), W, H, 0, 2};
    const ScreenOffset offset{3, 1};
    for (const int mode : {1, 3}) {
        const DotLevels L{mode, levels};
        const int bits = mode == 3 ? 2 : 1;
        const ScreenKernelSet set = bits == 2 ? ScreenKernelSet{HtScreen_Pair2Bit, HtScreen_Line2Bit}
                                              : ScreenKernelSet{HtScreen_Pair1Bit, HtScreen_Line1Bit};
        // Lead 3 and 38 dots: 44 columns (11 groups) from x - 3 on.
        const ScreenCall call{&tile, offset, words.data(), detail.data(), 44, 7 - 3, 5};
        std::vector<uint8_t> up(16, 0xEE), low(16, 0xEE), single(16, 0xEE), runUp(16, 0xEE), runLow(16, 0xEE),
            runLine(16, 0xEE);
        HtScreen_Pair(bits, up.data(), low.data(), call, L, L);
        ASSERT_EQ(HtScreen_RunPair(runUp.data(), runLow.data(), &set, &tile, offset, words.data(),
                                   detail.data(), L, L, 3, 38, 7, 5),
                  0);
        EXPECT_EQ(runUp, up);
        EXPECT_EQ(runLow, low);
        HtScreen_Line(bits, single.data(), call, L, 1);
        ASSERT_EQ(HtScreen_RunLine(runLine.data(), &set, &tile, offset, words.data(), detail.data(), L, 3, 38,
                                   7, 5, 1),
                  0);
        EXPECT_EQ(runLine, single);

        std::vector<uint8_t> untouched(16, 0xEE), out(16, 0xEE);
        const DotLevels two{2, levels};
        EXPECT_EQ(HtScreen_RunPair(out.data(), out.data(), &set, &tile, offset, words.data(), detail.data(),
                                   two, two, 3, 38, 7, 5),
                  19);
        EXPECT_EQ(HtScreen_RunPair(out.data(), out.data(), &set, nullptr, offset, words.data(), detail.data(),
                                   L, L, 3, 38, 7, 5),
                  19);
        EXPECT_EQ(
            HtScreen_RunLine(out.data(), &set, &tile, offset, words.data(), detail.data(), L, 3, 38, 7, 5, 2),
            19);
        EXPECT_EQ(HtScreen_RunPair(out.data(), out.data(), nullptr, &tile, offset, words.data(),
                                   detail.data(), L, L, 3, 38, 7, 5),
                  19);
        EXPECT_EQ(
            HtScreen_RunLine(nullptr, &set, &tile, offset, words.data(), detail.data(), L, 3, 38, 7, 5, 0),
            19);
        EXPECT_EQ(out, untouched);
    }
}

// The matrix walk of the screening kernels against the start and wrap rules, computed here step by step:
// the row pair p = ((oy + yShift x ((ox + x) / W) + (line & ~1)) mod H) / 2, the column
// ((ox + ((oy + line) / H) x xShift + x) mod W) & ~3, divisions truncating and the modulo positive; at the
// tile's right edge the column restarts and p moves on by yShift / 2 (mod H / 2); an odd line reads the
// pairs (2p + 1, 2p + 2), where row H is row 0 read from column xShift on.
TEST(ScreeningKernel, WalkFollowsTheStartAndWrapRules) {
    constexpr int W = 16, H = 6, columns = 56;
    auto mod = [](int64_t a, int64_t m) { return int32_t(((a % m) + m) % m); };
    std::mt19937 rng(11);
    std::vector<uint16_t> th(size_t(W) * H);
    for (auto& t : th)
        t = static_cast<uint16_t>(rng() % 4080);
    std::vector<uint32_t> words(columns / 2, 0), detail(1, ~0u);
    for (auto& w : words)
        w = rng();
    int32_t levels[256][3];
    for (int a = 0; a < 256; ++a)
        levels[a][0] = levels[a][1] = levels[a][2] = 16 * a;
    const DotLevels L{1, levels};
    struct Case {
        int xShift, yShift, ox, oy, x, line;
    } cases[] = {
        {0, 0, 0, 0, 0, 0},   {8, 0, 0, 0, 0, 1},     {0, 2, 3, 1, 5, 2},         {0, 4, 0, 0, 14, 7},
        {-8, 0, 0, 0, 0, 5},  {0, -2, 0, 0, 0, 0},    {-4, 0, 2, 4, 9, 11},       {0, -4, 6, 0, -3, 3},
        {4, 0, -5, -7, 0, 9}, {0, 2, -12, -1, -6, 4}, {12, 0, 0, 0, 15, 12},      {0, 2, 0, 0, W - 1, 5},
        {0, -2, 0, 0, -1, 1}, {8, 0, 1, 5, 2 * W, 6}, {-12, 0, 0, 3, -W - 2, 13},
    };
    for (const Case& k : cases) {
        ScreenTile tile{th.data(), W, H, k.xShift, k.yShift};
        ScreenCall call{&tile, {k.ox, k.oy}, words.data(), detail.data(), columns, k.x, k.line};
        std::vector<uint8_t> up(columns / 8 + 1), low(columns / 8 + 1), single(columns / 8 + 1);
        HtScreen_Pair(1, up.data(), low.data(), call, L, L);
        HtScreen_Line(1, single.data(), call, L, 0);
        int32_t p = mod(k.oy + int64_t(k.yShift) * ((k.ox + k.x) / W) + (k.line & ~1), H) / 2;
        int32_t c = mod(k.ox + int64_t((k.oy + k.line) / H) * k.xShift + k.x, W) & ~3;
        for (int g = 0; g < columns / 4; ++g) {
            for (int row = 0; row < 2; ++row)
                for (int d = 0; d < 4; ++d) {
                    int r = 2 * p + (k.line & 1) + row, col = c + d;
                    if (r == H) {
                        r = 0;
                        col = mod(col + k.xShift, W);
                    }
                    const int x = 4 * g + d;
                    const uint32_t amount = (words[x / 2] >> (24 - 16 * row - 8 * (x % 2))) & 255u;
                    const uint32_t dot = th[size_t(r) * W + col] < 16 * amount;
                    const uint32_t got = ((row ? low : up)[x / 8] >> (7 - x % 8)) & 1u;
                    ASSERT_EQ(got, dot) << "case " << (&k - cases) << " group " << g << " row " << row;
                    if (row == 0) {
                        ASSERT_EQ((single[x / 8] >> (7 - x % 8)) & 1u, dot)
                            << "line kernel, case " << (&k - cases);
                    }
                }
            c += 4;
            if (c == W) {
                c = 0;
                p = mod(p + k.yShift / 2, H / 2);
            }
        }
    }
}

} // namespace

// The vector paths against the plain ones on random pictures and bands: photo-like lines (runs of close
// pixels broken by edges) at widths around the vector sizes, odd group counts, and screens walked from
// negative offsets, start columns and shifts.
namespace {

struct FastPaths {
    explicit FastPaths(bool on) { HtKernels_UseFastPaths(on); }
    ~FastPaths() { HtKernels_UseFastPaths(true); }
};

// Steps between neighbours within +-(spread / 2), and now and then a jump; a gentle slope without jumps
// (spread 7) over two close lines makes every block flat and merged with the one before.
std::vector<uint8_t> photoLine(std::mt19937& rng, int pixels, int spread = 13, bool jumps = true) {
    std::vector<uint8_t> line(size_t(pixels) * 4 + 64);
    int v[3] = {int(rng() % 256), int(rng() % 256), int(rng() % 256)};
    for (int x = 0; x < pixels; ++x) {
        for (int c = 0; c < 3; ++c) {
            if (jumps && rng() % 23 == 0)
                v[c] = int(rng() % 256);
            else
                v[c] = std::clamp(v[c] + int(rng() % spread) - spread / 2, 0, 255);
            line[size_t(x) * 4 + c] = static_cast<uint8_t>(v[c]);
        }
        line[size_t(x) * 4 + 3] = static_cast<uint8_t>(rng());
    }
    return line;
}

// Runs of one colour (white most often) from 1 to 40 pixels; the fourth byte of each pixel is noise.
std::vector<uint8_t> runLine(std::mt19937& rng, int pixels) {
    std::vector<uint8_t> line(size_t(pixels) * 4 + 64);
    uint32_t colour = 0xFFFFFF;
    for (int x = 0, left = 0; x < pixels; ++x, --left) {
        if (left <= 0) {
            left = 1 + int(rng() % 40);
            colour = rng() % 2 ? 0xFFFFFFu : rng();
        }
        for (int c = 0; c < 3; ++c)
            line[size_t(x) * 4 + c] = static_cast<uint8_t>(colour >> (8 * c));
        line[size_t(x) * 4 + 3] = static_cast<uint8_t>(rng());
    }
    return line;
}

TEST(FastKernels, SeparationMatchesThePlainPath) {
    std::mt19937 rng(165);
    Kernel k;
    for (auto& n : k.nodes)
        n = rng();
    constexpr int kBlocks = 200;
    for (const int spread : {13, 7, 0}) // 0: runs of one colour, the lower line mostly the upper one
    for (int width : {2, 14, 16, 18, 30, 32, 34, 46, 62, 64, 66, 130, 398})
        for (int first : {0, 2, 4, 6, 34}) {
            if (first >= width)
                continue;
            const auto up = spread ? photoLine(rng, width + 2, spread, spread == 13) : runLine(rng, width + 2);
            auto low = spread ? photoLine(rng, width + 2, spread, spread == 13) : up;
            if (spread == 7) // the lower line close to the upper one: flat blocks
                for (size_t x = 0; x < low.size(); ++x)
                    low[x] = static_cast<uint8_t>(std::clamp(int(up[x]) + int(rng() % 5) - 2, 0, 255));
            if (spread == 0)
                for (size_t x = 0; x < low.size(); ++x)
                    if (rng() % 97 == 0)
                        low[x] = static_cast<uint8_t>(rng());
            const uint32_t seed0 = 0x01000000u + rng() % 0xFE000000u;
            const uint32_t detail0 = rng();
            std::vector<uint32_t> words[2], detail[2];
            uint32_t seeds[2];
            const uint8_t* ends[2][2];
            for (int fast = 0; fast < 2; ++fast) {
                FastPaths paths(fast == 1);
                words[fast].assign(size_t(kBlocks) * 4, 0xA5A5A5A5u);
                detail[fast].assign(kBlocks / 32 + 1, detail0);
                SeparatedBand band{words[fast].data(), kBlocks, detail[fast].data(), 4};
                SourceLines lines{{up.data(), low.data(), nullptr, nullptr}};
                seeds[fast] = seed0;
                HtSep_RunPair({SepKind::Colour, 4}, band, seeds[fast], lines, k.pattern, &k.grid, first, width);
                ends[fast][0] = lines.lines[0];
                ends[fast][1] = lines.lines[1];
            }
            ASSERT_EQ(words[0], words[1]) << "width " << width << " first " << first << " spread " << spread;
            ASSERT_EQ(detail[0], detail[1]) << "width " << width << " first " << first << " spread " << spread;
            EXPECT_EQ(seeds[0], seeds[1]);
            EXPECT_EQ(ends[0][0], ends[1][0]);
            EXPECT_EQ(ends[0][1], ends[1][1]);
        }
}

TEST(FastKernels, PairScreeningMatchesThePlainPath) {
    std::mt19937 rng(1165);
    struct Tile {
        int W, H, xShift, yShift;
    } tiles[] = {{16, 6, 8, 2}, {64, 4, -12, -2}, {32, 8, 0, -4}, {8, 2, 4, 0}};
    for (const Tile& t : tiles) {
        std::vector<uint16_t> th(size_t(t.W) * t.H);
        for (auto& v : th)
            v = static_cast<uint16_t>(rng() % 4080);
        ScreenTile tile{th.data(), t.W, t.H, t.xShift, t.yShift};
        for (bool white : {false, true})
        for (int columns : {4, 8, 12, 28, 32, 36, 60, 124}) {
            std::vector<uint32_t> words(columns / 2), detail(columns / 64 + 1);
            for (auto& w : words)
                w = rng() % 5 == 0 ? rng() % 256 : rng(); // flat amounts 0 and others among the blocks
            for (auto& d : detail)
                d = rng() % 3 == 0 ? 0 : rng() & rng(); // runs of flat blocks and mixed ones
            // Runs of blank blocks (flat, amount 0 under other bytes) at any block, and blocks of amount 0
            // that are detailed, beside them.
            for (size_t b = 0; white && b < words.size();) {
                const size_t run = std::min<size_t>(words.size() - b, 1 + rng() % 12);
                for (size_t k = b; k < b + run; ++k) {
                    words[k] = rng() & 0xFFFFFF00u;
                    detail[k / 32] &= ~(1u << (k % 32));
                }
                b += run;
                if (b < words.size() && rng() % 2) {
                    words[b] &= 0xFFFFFF00u;
                    detail[b / 32] |= 1u << (b % 32);
                }
                b += 1 + rng() % 6;
            }
            for (int bits : {1, 2})
                for (bool packed : {false, true}) {
                    static int32_t levels[256][3], lower[256][3];
                    for (int a = 0; a < 256; ++a)
                        for (int k = 0; k < 3; ++k) {
                            levels[a][k] = int32_t(rng() % 4081);
                            lower[a][k] = int32_t(rng() % 4081);
                        }
                    levels[0][0] = 4080; // a flat amount 0 prints nothing all the same
                    static int16_t pu[kPackedLevels][4];
                    ASSERT_TRUE(HtScreen_PackLevels(bits, pu, levels));
                    DotLevels up{bits == 2 ? 3 : 1, levels, packed ? pu : nullptr};
                    DotLevels low{bits == 2 ? 3 : 1, packed ? levels : lower, packed ? pu : nullptr};
                    const int ox = int(rng() % 41) - 20, oy = int(rng() % 41) - 20;
                    const int x = int(rng() % 201) - 100, line = int(rng() % 40) - 8;
                    ScreenCall call{&tile, {ox, oy}, words.data(), detail.data(), columns, x, line};
                    std::vector<uint8_t> out[2][2];
                    for (int fast = 0; fast < 2; ++fast) {
                        FastPaths paths(fast == 1);
                        out[fast][0].assign(columns / 4 + 2, 0xEE);
                        out[fast][1].assign(columns / 4 + 2, 0xEE);
                        HtScreen_Pair(bits, out[fast][0].data(), out[fast][1].data(), call, up, low);
                    }
                    ASSERT_EQ(out[0][0], out[1][0]) << "tile " << t.W << "x" << t.H << " columns " << columns
                                                    << " bits " << bits << " x " << x << " line " << line;
                    ASSERT_EQ(out[0][1], out[1][1]) << "tile " << t.W << "x" << t.H << " columns " << columns
                                                    << " bits " << bits << " x " << x << " line " << line;
                }
        }
    }
}

} // namespace
