// Noise reduction and enlargement judged by ImageMagick's PSNR against the clean picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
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

} // namespace
