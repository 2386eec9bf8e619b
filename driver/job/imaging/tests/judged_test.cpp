// Noise reduction and enlargement judged by ImageMagick's PSNR against the clean picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <random>
#include <string>

#include "imaging_tool.h"

namespace {

// PSNR in dB of a against b by `compare`; NaN when ImageMagick is missing.
double Psnr(const RgbPicture& a, const RgbPicture& b, const std::string& tag) {
    std::string dir = VKR_OUT_DIR, pa = dir + "/judged_" + tag + "_a.png",
                pb = dir + "/judged_" + tag + "_b.png";
    if (!WritePng(pa, a) || !WritePng(pb, b))
        return NAN;
    std::string cmd = "compare -metric PSNR '" + pa + "' '" + pb + "' null: 2>&1";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f)
        return NAN;
    char buf[128] = {};
    size_t n = fread(buf, 1, sizeof(buf) - 1, f);
    pclose(f);
    buf[n] = 0;
    char* end = nullptr;
    double v = std::strtod(buf, &end);
    return end == buf ? NAN : v;
}

// A smooth photo-like picture: soft gradients and blobs.
RgbPicture Photo(int w, int h) {
    RgbPicture p{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double u = x / double(w), v = y / double(h);
            double r = 150 + 60 * std::sin(5 * u + 2 * v), g = 120 + 50 * std::cos(3 * v - u),
                   b = 100 + 40 * std::sin(4 * u * v + 1);
            uint8_t* o = &p.rgb[(size_t(y) * w + x) * 3];
            o[0] = uint8_t(r), o[1] = uint8_t(g), o[2] = uint8_t(b);
        }
    return p;
}

TEST(JudgedDenoise, EveryLevelComesCloserToTheCleanPhoto) {
    RgbPicture clean = Photo(160, 120), noisy = clean;
    std::mt19937 rng(17);
    std::normal_distribution<double> luma(0, 3), colour(0, 9);
    for (size_t i = 0; i < noisy.rgb.size(); i += 3) {
        double l = luma(rng), cr = colour(rng), cb = colour(rng);
        double d[3] = {l + cr, l - 0.5 * cr - 0.2 * cb, l + cb};
        for (int c = 0; c < 3; ++c)
            noisy.rgb[i + c] = uint8_t(std::clamp(noisy.rgb[i + c] + d[c], 0.0, 255.0));
    }
    double before = Psnr(noisy, clean, "noisy");
    if (std::isnan(before))
        GTEST_SKIP() << "ImageMagick compare is not available";
    double gain[6] = {};
    for (int level = 1; level <= 5; ++level) {
        gain[level] = Psnr(Denoise(noisy, 1, level), clean, "level") - before;
        EXPECT_GT(gain[level], 0) << "level " << level;
    }
    EXPECT_GE(gain[3], gain[1]);
    EXPECT_GT(Psnr(Denoise(noisy, 2, 5), clean, "strong"), before);
}

TEST(JudgedEnlarge, TwiceEnlargedBeatsPixelReplication) {
    RgbPicture full = Photo(161, 121), half{81, 61, {}};
    for (int y = 0; y < half.h; ++y)
        for (int x = 0; x < half.w; ++x) {
            const uint8_t* p = &full.rgb[(size_t(2 * y) * full.w + 2 * x) * 3];
            half.rgb.insert(half.rgb.end(), p, p + 3);
        }
    // Both enlargements cropped to the original's 161 x 121.
    auto crop = [&](const RgbPicture& p) {
        RgbPicture c{full.w, full.h, {}};
        for (int y = 0; y < full.h; ++y)
            c.rgb.insert(c.rgb.end(), &p.rgb[size_t(y) * p.w * 3], &p.rgb[size_t(y) * p.w * 3] + full.w * 3);
        return c;
    };
    RgbPicture replicated{half.w * 2, half.h * 2, std::vector<uint8_t>(size_t(half.w) * half.h * 12)};
    for (int y = 0; y < replicated.h; ++y)
        for (int x = 0; x < replicated.w; ++x)
            std::copy_n(&half.rgb[(size_t(y / 2) * half.w + x / 2) * 3], 3,
                        &replicated.rgb[(size_t(y) * replicated.w + x) * 3]);
    double plain = Psnr(crop(replicated), full, "replicated");
    if (std::isnan(plain))
        GTEST_SKIP() << "ImageMagick compare is not available";
    for (int level : {0, 2, 3, 4})
        EXPECT_GT(Psnr(crop(Enlarge(half, "sep2", level)), full, "sep2"), plain + 1) << "level " << level;
}


// Reduced by three with a box average and enlarged back: each pattern kernel against ImageMagick's
// replication (-scale) and Catmull-Rom (-filter Catrom -resize) of the same reduced picture.
TEST(JudgedEnlarge, ThriceEnlargedAgainstReplicationAndCatrom) {
    // Detail at several scales and a few hard-edged shapes over the smooth photo.
    RgbPicture full = Photo(162, 120), third{54, 40, std::vector<uint8_t>(size_t(54) * 40 * 3)};
    for (int y = 0; y < full.h; ++y)
        for (int x = 0; x < full.w; ++x) {
            uint8_t* o = &full.rgb[(size_t(y) * full.w + x) * 3];
            const double d = 40 * std::sin(x * 0.31) * std::cos(y * 0.23) + 25 * std::sin((x + 2 * y) * 0.11);
            const bool disc = (x - 50) * (x - 50) + (y - 60) * (y - 60) < 900, bar = x > 100 && x < 130 && y > 20;
            for (int c = 0; c < 3; ++c)
                o[c] = disc ? uint8_t(30 + 40 * c) : bar ? uint8_t(230 - 30 * c) : uint8_t(std::clamp(o[c] + d, 0.0, 255.0));
        }
    for (int y = 0; y < third.h; ++y)
        for (int x = 0; x < third.w; ++x)
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int j = 0; j < 3; ++j)
                    for (int i = 0; i < 3; ++i)
                        sum += full.rgb[(size_t(3 * y + j) * full.w + 3 * x + i) * 3 + size_t(c)];
                third.rgb[(size_t(y) * third.w + x) * 3 + size_t(c)] = uint8_t((sum + 4) / 9);
            }
    const std::string dir = VKR_OUT_DIR, small = dir + "/judged_third.png";
    ASSERT_TRUE(WritePng(small, third));
    auto magick = [&](const std::string& how, const std::string& tag) {
        const std::string out = dir + "/judged_" + tag + ".png";
        RgbPicture p;
        if (std::system(("convert '" + small + "' " + how + " '" + out + "' 2>/dev/null").c_str()) != 0 ||
            !ReadPng(out, &p))
            return RgbPicture{};
        return p;
    };
    const RgbPicture scaled = magick("-scale 300%", "scale"), catrom = magick("-filter Catrom -resize 300%", "catrom");
    if (scaled.rgb.empty() || catrom.rgb.empty())
        GTEST_SKIP() << "ImageMagick convert is not available";
    const double replication = Psnr(scaled, full, "scale"), cubic = Psnr(catrom, full, "catrom");
    for (int level : {0, 3, 4}) {
        const double adaptive = Psnr(Enlarge(third, "adapt3", level), full, "adapt3");
        std::printf("adapt3 level %d: %.1f dB, replication %.1f dB, Catrom %.1f dB\n", level, adaptive,
                    replication, cubic);
        EXPECT_GT(adaptive, replication + 1) << "level " << level;
        // Levels 0 and 3 come within 1 dB of Catrom; level 4's stronger cubic overshoots more (1.5 dB here).
        EXPECT_GT(adaptive, cubic - (level == 4 ? 2.0 : 1.0)) << "level " << level;
    }
}

// Black text on white: the pattern kernels keep edges hard, leaving fewer in-between greys than the
// separable cubic kernel of the same factor and level.
TEST(JudgedEnlarge, PatternKernelsKeepTextEdges) {
    RgbPicture text{60, 40, std::vector<uint8_t>(size_t(60) * 40 * 3, 255)};
    auto ink = [&](int x, int y) {
        if (x >= 0 && y >= 0 && x < text.w && y < text.h)
            std::fill_n(&text.rgb[(size_t(y) * text.w + x) * 3], 3, uint8_t(0));
    };
    for (int i = 0; i < 30; ++i) {
        ink(5, 5 + i), ink(6, 5 + i);     // a stem
        ink(5 + i / 2, 5), ink(5 + i, 20); // bars
        ink(20 + i / 2, 5 + i);            // a diagonal
        ink(45 - i / 3, 5 + i);            // a steep one
    }
    auto greys = [](const RgbPicture& p) {
        int n = 0;
        for (size_t i = 0; i < p.rgb.size(); i += 3)
            n += p.rgb[i] > 40 && p.rgb[i] < 215;
        return n;
    };
    for (int level : {0, 3, 4}) {
        EXPECT_LT(greys(Enlarge(text, "adapt2", level)), greys(Enlarge(text, "sep2", level))) << level;
        EXPECT_LT(greys(Enlarge(text, "adapt3", level)), greys(Enlarge(text, "sep3", level))) << level;
    }
}


// A hard vertical edge under light noise keeps its place: its 10-90 per cent width, averaged over the
// rows, grows by at most one pixel at levels 1 to 4 and in the strong variant.
TEST(JudgedDenoise, HardEdgeKeepsItsWidth) {
    RgbPicture edge{64, 48, std::vector<uint8_t>(size_t(64) * 48 * 3)};
    std::mt19937 rng(23);
    std::normal_distribution<double> noise(0, 2);
    for (int y = 0; y < edge.h; ++y)
        for (int x = 0; x < edge.w; ++x)
            for (int c = 0; c < 3; ++c)
                edge.rgb[(size_t(y) * edge.w + x) * 3 + size_t(c)] =
                    uint8_t(std::clamp((x < 32 ? 50.0 : 200.0) + noise(rng), 0.0, 255.0));
    // Where the green channel crosses a level between the two sides, interpolated, left to right.
    auto width = [](const RgbPicture& p) {
        double sum = 0;
        for (int y = 4; y < p.h - 4; ++y) {
            auto at = [&](int x) { return double(p.rgb[(size_t(y) * p.w + x) * 3 + 1]); };
            auto cross = [&](double level) {
                for (int x = 16; x < 48; ++x)
                    if (at(x) < level && at(x + 1) >= level)
                        return x + (level - at(x)) / (at(x + 1) - at(x));
                return 32.0;
            };
            sum += cross(50 + 0.9 * 150) - cross(50 + 0.1 * 150);
        }
        return sum / (p.h - 8);
    };
    const double before = width(edge);
    for (int level = 1; level <= 4; ++level)
        EXPECT_LE(width(Denoise(edge, 1, level)), before + 1) << "level " << level;
    // Level 5 takes the mean of the 21-point square wherever the 3 x 3 gradient is flat, which two pixels
    // from the edge still reaches across it: the edge widens by about three pixels there (1.8 to 4.5 here).
    EXPECT_LE(width(Denoise(edge, 1, 5)), before + 4);
    EXPECT_LE(width(Denoise(edge, 2, 5)), before + 1) << "strong";
}

} // namespace
