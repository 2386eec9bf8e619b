// The noise reduction's medians, pixel conversions and blend.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <vector>

#include "engine_double.h"
#include "qc_denoise.h"

namespace {

// Tests the noise reduction from its parts up to the whole stage: medians, pixel conversions,
// blend and edge shapes first, then single filtered lines, then a picture drawn through the chain.
// The line tests build a Window, which turns generated pixels into padded rows of triples for the
// plan's kernel. They compare its filter() with its unfiltered(), the same centre line converted
// there and back, so that conversion rounding does not count as filtering. The last test uses the
// same Window as the reference for what the chain draws. Random input comes from fixed seeds, so a
// failure repeats.
TEST(DenoiseMedian, EachMedianIsTheMiddleOfASortedCopy) {
    using Fn = int32_t (*)(int32_t*);
    const std::pair<int, Fn> medians[] = {
        {3, QCMedian3}, {5, QCMedian5}, {9, QCMedian9}, {11, QCMedian11}, {13, QCMedian13}};
    std::mt19937 rng(49);
    for (auto [n, fn] : medians)
        for (int round = 0; round < 2000; ++round) {
            std::vector<int32_t> v(static_cast<size_t>(n));
            int range = round % 2 ? 4 : 600; // few values: many ties
            // Values run from -200 to 399 in even rounds and from -1 to 2 in odd ones, so negative
            // input is covered too.
            for (auto& x : v)
                x = int32_t(rng() % unsigned(range)) - range / 3;
            // The copy is taken before the call because the median functions take a mutable
            // pointer and may reorder v.
            auto sorted = v;
            std::sort(sorted.begin(), sorted.end());
            ASSERT_EQ(fn(v.data()), sorted[size_t(n / 2)]) << "median of " << n;
        }
    int32_t reversed[3] = {3, 2, 1};
    EXPECT_EQ(QCMedian3(reversed), 2);
}

TEST(DenoisePixel, LumaDiffRoundTripsAndHueFollowsTheMaximum) {
    std::mt19937 rng(3);
    for (int i = 0; i < 5000; ++i) {
        uint8_t px[3] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())}, back[3];
        int32_t t[3];
        QCPixel_ToLumaDiff(0, px, 1, t);
        QCPixel_FromLumaDiff(0, t[0], t[1], t[2], back);
        EXPECT_EQ(back[0], px[0]);
        EXPECT_EQ(back[2], px[2]);
        EXPECT_NEAR(back[1], px[1], 3); // green comes back through the weighted differences
    }
    // Hue is in degrees, with -1 for greys, which have none. For 255, 0, 64 it is -60 * 64 / 255,
    // about -15, which wraps to 345. Saturation is out of 255 and rounds down: 200, 100, 100 gives
    // 100 * 255 / 200 = 127.
    struct Case {
        int r, g, b, hue, sat;
    } cases[] = {{0, 255, 0, 120, 255},  {128, 128, 128, -1, 0}, {0, 0, 0, -1, 0},       {255, 0, 0, 0, 255},
                 {255, 0, 64, 345, 255}, {255, 255, 0, 60, 255}, {200, 100, 100, 0, 127}};
    for (const Case& c : cases) {
        int32_t h, s, v;
        QCPixel_ToHsv(c.r, c.g, c.b, &h, &s, &v);
        EXPECT_EQ(h, c.hue) << c.r << " " << c.g << " " << c.b;
        EXPECT_EQ(s, c.sat);
        EXPECT_EQ(v, std::max({c.r, c.g, c.b}));
    }
}

TEST(DenoiseBlend, MultiplyScreenMix) {
    EXPECT_EQ(QCDenoise_BlendLuma(255, 255), 255);
    EXPECT_EQ(QCDenoise_BlendLuma(0, 0), 0);
    // Averages the product with the screen of the two values. The product is 64 and the screen is
    // 255 - 63 = 192; the 256 is that 255 plus 1 for rounding, so (64 - 63 + 256) >> 1 = 128.
    EXPECT_EQ(QCDenoise_BlendLuma(128, 128), (128 * 128 / 255 - 127 * 127 / 255 + 256) >> 1);
}

TEST(DenoiseEdge, ThresholdAndSectors) {
    // The strength compared is |gx| + |gy|, and 75 is the first value that counts as an edge: 40,
    // 34 sums to 74 and gives shape 0, while 40, 35 gives 6. Reversing a gradient keeps its shape,
    // as 75 and -300 along x both give 4, but the two diagonals differ (6 and 10).
    struct Case {
        int gx, gy, shape;
    } cases[] = {{74, 0, 0},  {75, 0, 4},   {0, 75, 8},    {0, -400, 8},    {40, 34, 0},
                 {40, 35, 6}, {-300, 0, 4}, {100, 100, 6}, {100, -100, 10}, {100, 45, 5}};
    for (const Case& c : cases)
        EXPECT_EQ(QCDenoise_EdgeShape(c.gx, c.gy), c.shape) << c.gx << " " << c.gy;
}

// A picture of `rows` lines and `w` pixels in triples, each line with the plan's edge copies.
struct Window {
    QCDenoisePlan plan;
    int w;
    std::vector<std::vector<int32_t>> rows;
    // Points into the buffers of rows, so rows must not be resized or replaced once these are
    // taken.
    std::vector<const int32_t*> ptrs;
    std::vector<uint8_t> centre; // the centre line's pixels as given
    // Calls pixel(x, r) once for each column of each row, margins included. The margins are true
    // copies only if pixel depends on x and r alone; one that draws random numbers gives fresh
    // values there.
    template <class F> Window(QCDenoisePlan p, int width, F pixel) : plan(p), w(width) {
        for (int r = 0; r < plan.rows; ++r) {
            std::vector<uint8_t> line;
            // With margin 2 and w 30, x runs from -2 to 31 and pixel sees 0, 0, 0, 1 and so on up
            // to 29, 29, 29.
            for (int x = -plan.margin; x < w + plan.margin; ++x) {
                auto px = pixel(std::clamp(x, 0, w - 1), r);
                line.insert(line.end(), px.begin(), px.end());
            }
            if (r == plan.rows / 2)
                centre.assign(line.begin() + plan.margin * 3, line.begin() + (plan.margin + w) * 3);
            rows.emplace_back(line.size());
            QCPixel_ToLumaDiff(0, line.data(), int32_t(line.size() / 3), rows.back().data());
        }
        for (auto& r : rows)
            ptrs.push_back(r.data());
    }
    std::vector<uint8_t> filter() {
        std::vector<uint8_t> out(size_t(w) * 3);
        // The row pointers start at the left margin, not at the first picture pixel; the output
        // holds the w picture pixels only.
        QCDenoise_FilterLine(plan, ptrs.data(), w, out.data());
        return out;
    }
    // The centre line through the triples and back, as an unfiltered pixel comes out.
    std::vector<uint8_t> unfiltered() {
        std::vector<uint8_t> out(size_t(w) * 3);
        // Skips the left margin, so that t[0] belongs to the first picture pixel.
        const int32_t* t = rows[size_t(plan.rows / 2)].data() + plan.margin * 3;
        for (int x = 0; x < w; ++x)
            QCPixel_FromLumaDiff(0, t[x * 3], t[x * 3 + 1], t[x * 3 + 2], &out[size_t(x) * 3]);
        return out;
    }
};

// Variance of one channel along a line of 3-byte pixels, as the mean of the squares less the
// square of the mean: 1 and 3 give 5 - 4 = 1. The line must hold at least one pixel, since the
// sums are divided by the count.
double spread(const std::vector<uint8_t>& v, int channel) {
    double s = 0, q = 0;
    int n = 0;
    for (size_t i = size_t(channel); i < v.size(); i += 3, ++n)
        s += v[i], q += double(v[i]) * v[i];
    return q / n - (s / n) * (s / n);
}

TEST(DenoiseFilter, FlatStaysFlatAndLevelZeroPassesTheLine) {
    std::mt19937 rng(11);
    for (auto [setting, level] : {std::pair{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {2, 5}}) {
        QCDenoisePlan plan = QCDenoise_Plan(setting, level);
        Window flat(plan, 30, [](int, int) { return std::array<uint8_t, 3>{180, 150, 140}; });
        // Compared with the converted line rather than with 180, 150, 140, because green may come
        // back slightly changed.
        EXPECT_EQ(flat.filter(), flat.unfiltered()) << setting << " " << level;
        if (level == 0) {
            Window noisy(plan, 30, [&](int, int) {
                return std::array<uint8_t, 3>{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
            });
            EXPECT_EQ(noisy.filter(), noisy.unfiltered());
        }
    }
}

TEST(DenoiseFilter, ColourNoiseIsReducedAtEveryLevel) {
    for (auto [setting, level] : {std::pair{1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {2, 5}}) {
        // Generator and distribution are made anew for each pair, since both carry state; each
        // level then starts from the same noise whatever the order of the list.
        std::mt19937 rng(5);
        std::normal_distribution<double> noise(0, 6);
        // A warm, low-saturation area (the strong variant's reach) with chroma noise.
        Window w(QCDenoise_Plan(setting, level), 40, [&](int, int) {
            // One draw moves red and green in opposite directions, so the noise is mostly in
            // colour: n = 6 gives 176, 144, 143.
            int n = int(noise(rng));
            return std::array<uint8_t, 3>{uint8_t(170 + n), uint8_t(150 - n), uint8_t(140 + n / 2)};
        });
        auto out = w.filter(), in = w.unfiltered();
        // The variance, not the deviation, has to fall by more than a fifth.
        EXPECT_LT(spread(out, 0), spread(in, 0) * 0.8) << setting << " " << level;
    }
}

TEST(DenoiseFilter, StrongVariantLeavesGreenAndFiltersGrey) {
    // Setting 2 decides the level itself: 0 is passed in and the plan comes back with 5.
    QCDenoisePlan plan = QCDenoise_Plan(2, 0);
    EXPECT_EQ(plan.kernel, QC_DENOISE_K21S);
    EXPECT_EQ(plan.level, 5);
    std::mt19937 rng(9);
    // Red and blue stay below 30 and green is at least 200, so each pixel is strongly green, yet
    // noisy enough that any filtering would show.
    Window green(plan, 30, [&](int, int) {
        return std::array<uint8_t, 3>{uint8_t(rng() % 30), uint8_t(200 + rng() % 40), uint8_t(rng() % 30)};
    });
    EXPECT_EQ(green.filter(), green.unfiltered());
    Window grey(plan, 30, [&](int, int) {
        uint8_t v = uint8_t(150 + rng() % 60);
        return std::array<uint8_t, 3>{v, v, v};
    });
    auto out = grey.filter();
    EXPECT_NE(out, grey.unfiltered());
    EXPECT_LT(spread(out, 1), spread(grey.unfiltered(), 1));
}

TEST(DenoiseFilter, UniformAreaTakesTheWidestFlatShape) {
    // Blue points on grey, outside the 5 x 5 variance square: with variance 0 only the widest flat filter
    // reads them, K7's at offsets 3 and K21's on its step-2 grid out to 10 (the 37-point grid of the shape
    // below ends at 6). K5 has no such shape, and an odd offset is off K21's grid.
    struct Case {
        int level, reach;
        bool read;
    } cases[] = {{2, 3, true}, {3, 10, true}, {5, 10, true}, {1, 3, false}, {3, 7, false}};
    for (const Case& c : cases) {
        const QCDenoisePlan plan = QCDenoise_Plan(1, c.level);
        // With the centre at column 15, a reach of 10 lands on columns 5 and 25, inside the
        // picture, so the side copies stay grey.
        const int w = 31, cx = 15, cy = plan.rows / 2;
        auto centre = [&](bool points) {
            Window win(plan, w, [&](int x, int r) {
                const int dx = x - cx, dy = r - cy;
                // Marks up to eight points, the corners and side midpoints of a square around the
                // centre; those on rows outside the window drop out. The centre itself stays grey.
                const bool blue = points && (dx || dy) && (dx == 0 || std::abs(dx) == c.reach) &&
                                  (dy == 0 || std::abs(dy) == c.reach);
                return blue ? std::array<uint8_t, 3>{0, 0, 255} : std::array<uint8_t, 3>{128, 128, 128};
            });
            const auto out = win.filter();
            return std::array<uint8_t, 3>{out[size_t(cx) * 3], out[size_t(cx) * 3 + 1],
                                          out[size_t(cx) * 3 + 2]};
        };
        const auto grey = centre(false), pulled = centre(true);
        EXPECT_EQ(grey, (std::array<uint8_t, 3>{128, 128, 128}));
        // Works both ways: a point the kernel should not read must leave the centre exactly as in
        // the plain grey run.
        EXPECT_EQ(pulled != grey, c.read) << "level " << c.level << " reach " << c.reach;
        if (c.read) {
            EXPECT_GT(pulled[2], pulled[0]) << c.level; // bluer
        }
    }
}

// A noisy reddish grey picture (the strong variant filters it) through the noise stage, drawn whole: its
// first, second and last lines, every pixel up to the right edge, equal the kernel run on a window whose rows
// above and below the picture repeat its first and last line and whose columns past either side repeat the
// first and last pixel.
TEST(DenoiseFilter, StageRepeatsTheEdgesOfThePicture) {
    // Declared first so that its functions are in place before the session is made and until the
    // destroy calls at the end have run.
    EngineDouble engine;
    const int w = 37, h = 26;
    std::mt19937 rng(7);
    std::vector<uint8_t> pic(size_t(w) * h * 3);
    for (size_t i = 0; i < pic.size(); i += 3) {
        // The base runs from 120 to 195 and the channels move at most 11 from it, so no byte
        // wraps. Red never falls below green or blue.
        const int v = 120 + int(i / 3 % w) + int(rng() % 40);
        pic[i] = uint8_t(v + int(rng() % 12)), pic[i + 1] = uint8_t(v - int(rng() % 12)),
        pic[i + 2] = uint8_t(v - int(rng() % 12));
    }
    const QCCorrRequest request = MakeRequest(-1, 0, 0, 2);
    QCSession* session = nullptr;
    QCPipeline* pipe = nullptr;
    ASSERT_EQ(QCSession_Create(1, &request, nullptr, &session), 0);
    ASSERT_EQ(QCPipe_Create(session, nullptr, &pipe), 0);
    // Set by hand before the pipeline begins, as this test feeds no analysis.
    pipe->analysisState = 2;
    // Layout 1 without a stride gives 37 * 3 = 111 bytes a line with no padding, which the index
    // into drawn relies on.
    QCBitmapGeometry src = Geometry(w, h, 1), dst = src;
    uint32_t res = 0x1680000;
    int32_t m[4], f;
    ASSERT_EQ(QCPipe_Begin(pipe, 0, &src, &dst, &res, &m[0], &m[1], &m[2], &m[3], &f, 0), 0);
    ASSERT_NE(pipe->chain, nullptr);
    QCTileList_AddBand(pipe->source, 0, 0, &src, pic.data());
    std::vector<uint8_t> drawn(pic.size());
    ASSERT_EQ(QCStageChain_Draw(pipe->chain, &src, drawn.data(), 0, 0), 0);
    const QCDenoisePlan plan = QCDenoise_Plan(2, 0);
    for (int y : {0, 1, h / 2, h - 1}) {
        Window win(plan, w, [&](int x, int r) {
            const uint8_t* p =
                &pic[(size_t(std::clamp(y + r - plan.rows / 2, 0, h - 1)) * w + size_t(x)) * 3];
            return std::array<uint8_t, 3>{p[0], p[1], p[2]};
        });
        const auto expected = win.filter();
        // Makes sure the kernel changed the line; otherwise a stage that merely copied its input
        // could pass the next check.
        EXPECT_TRUE(expected != win.unfiltered()) << y;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), &drawn[size_t(y) * w * 3])) << "line " << y;
    }
    QCPipe_Destroy(pipe);
    QCSession_Destroy(session);
}

} // namespace
