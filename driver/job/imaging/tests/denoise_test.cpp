// The noise reduction's medians, pixel conversions and blend.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "qc_denoise.h"

namespace {

TEST(DenoiseMedian, EachMedianIsTheMiddleOfASortedCopy) {
    using Fn = int32_t (*)(int32_t*);
    const std::pair<int, Fn> medians[] = {
        {3, QCMedian3}, {5, QCMedian5}, {9, QCMedian9}, {11, QCMedian11}, {13, QCMedian13}};
    std::mt19937 rng(49);
    for (auto [n, fn] : medians)
        for (int round = 0; round < 2000; ++round) {
            std::vector<int32_t> v(static_cast<size_t>(n));
            int range = round % 2 ? 4 : 600; // few values: many ties
            for (auto& x : v)
                x = int32_t(rng() % unsigned(range)) - range / 3;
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
    EXPECT_EQ(QCDenoise_BlendLuma(128, 128), (128 * 128 / 255 - 127 * 127 / 255 + 256) >> 1);
}

} // namespace
