// The automatic correction end to end on a seeded synthetic photo and three degraded copies, through the
// session, analysis, calculation and transform, judged by ImageMagick on the written PNGs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>

#include "engine_double.h"
#include "photo_fix.h"

namespace {

std::string Shell(const std::string& cmd) {
    std::string out;
    if (FILE* f = popen((cmd + " 2>&1").c_str(), "r")) {
        char buf[256];
        while (size_t n = fread(buf, 1, sizeof buf, f))
            out.append(buf, n);
        pclose(f);
    }
    return out;
}

struct Judged {
    double luma = NAN, sd = NAN, mean[3] = {NAN, NAN, NAN};
    double imbalance() const { return *std::max_element(mean, mean + 3) - *std::min_element(mean, mean + 3); }
};

// ImageMagick's reading of a PNG: Rec. 601 luma mean and deviation, channel means, in levels of 255.
Judged Judge(const std::string& path) {
    Judged j;
    std::istringstream luma(Shell("convert '" + path +
                                "' -grayscale Rec601Luma -format '%[fx:255*mean] %[fx:255*standard_deviation]' info:"));
    luma >> j.luma >> j.sd;
    std::istringstream rgb(
        Shell("convert '" + path + "' -format '%[fx:255*mean.r] %[fx:255*mean.g] %[fx:255*mean.b]' info:"));
    rgb >> j.mean[0] >> j.mean[1] >> j.mean[2];
    return j;
}

double Rmse(const std::string& a, const std::string& b) {
    std::istringstream in(Shell("compare -metric RMSE '" + a + "' '" + b + "' null:"));
    double v = NAN;
    in >> v;
    return v;
}

uint8_t Clamp(double v) {
    return uint8_t(std::clamp(v + 0.5, 0.0, 255.0));
}

// A photo-like picture: soft light and shade over the full range of levels, patches of every hue at a
// moderate saturation, and a fine seeded grain.
RgbPicture SyntheticPhoto(int w, int h, unsigned seed) {
    RgbPicture p{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
    std::mt19937 rng(seed);
    std::normal_distribution<double> grain(0, 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double u = x / double(w), v = y / double(h);
            const double light = 0.59 + 0.36 * std::sin(3.1 * u + 1.3) * std::cos(2.3 * v - 0.4) +
                                 0.06 * std::sin(17 * u * v);
            // Every hue as often as any other, so that the photo is neutral on the whole.
            const double hue = 360 * std::fmod(2 * u + v + 0.05 * std::sin(6 * v), 1.0);
            // Neutral stretches (walls, road, cloud) between coloured ones.
            const double sat = std::max(0.0, 0.5 * std::sin(5 * u + 3 * v) + 0.1 * std::cos(9 * v));
            const double value = std::clamp(light, 0.0, 1.0);
            // HSV to RGB.
            const double c = value * sat, hp = hue / 60, xx = c * (1 - std::fabs(std::fmod(hp, 2) - 1)),
                         m = value - c;
            double r = 0, g = 0, b = 0;
            switch (int(hp) % 6) {
            case 0: r = c, g = xx; break;
            case 1: r = xx, g = c; break;
            case 2: g = c, b = xx; break;
            case 3: g = xx, b = c; break;
            case 4: r = xx, b = c; break;
            default: r = c, b = xx; break;
            }
            uint8_t* o = &p.rgb[(size_t(y) * w + x) * 3];
            const double n = grain(rng);
            o[0] = Clamp(255 * (r + m) + n), o[1] = Clamp(255 * (g + m) + n), o[2] = Clamp(255 * (b + m) + n);
        }
    return p;
}

template <typename F> RgbPicture Degrade(const RgbPicture& in, F f) {
    RgbPicture out = in;
    for (size_t i = 0; i < out.rgb.size(); i += 3) {
        double rgb[3] = {double(in.rgb[i]), double(in.rgb[i + 1]), double(in.rgb[i + 2])};
        f(rgb);
        for (int c = 0; c < 3; ++c)
            out.rgb[i + c] = Clamp(rgb[c]);
    }
    return out;
}

struct Case {
    std::string name;
    RgbPicture in, out;
    PhotoFix fix;
    Judged before, after;
    double rmseBefore = NAN, rmseAfter = NAN;
};

} // namespace

TEST(CorrectionJudged, DegradedPhotosComeBackAndThePhotoStays) {
    if (Shell("compare -version").find("ImageMagick") == std::string::npos)
        GTEST_SKIP() << "ImageMagick is not available";
    const RgbPicture photo = SyntheticPhoto(480, 360, 11);
    const std::string dir = VKR_OUT_DIR, photoPath = dir + "/qc_judged_photo.png";
    ASSERT_TRUE(WritePng(photoPath, photo));
    Case cases[] = {
        {"photo", photo, {}, {}, {}, {}},
        {"dark", Degrade(photo, [](double* c) { for (int i = 0; i < 3; ++i) c[i] *= 0.55; }), {}, {}, {}, {}},
        {"blue", Degrade(photo, [](double* c) { c[0] *= 0.93, c[1] *= 0.98, c[2] = c[2] * 0.97 + 14; }), {}, {},
         {}, {}},
        {"flat", Degrade(photo, [](double* c) { for (int i = 0; i < 3; ++i) c[i] = 128 + (c[i] - 128) * 0.5; }),
         {}, {}, {}, {}},
    };
    for (Case& c : cases) {
        c.fix = FixPhoto(c.in, 6, 0);
        const std::string in = dir + "/qc_judged_" + c.name + "_in.png", out = dir + "/qc_judged_" + c.name + ".png";
        ASSERT_TRUE(WritePng(in, c.in) && WritePng(out, c.fix.out));
        c.before = Judge(in), c.after = Judge(out);
        c.rmseBefore = Rmse(in, photoPath), c.rmseAfter = Rmse(out, photoPath);
        const QCAmounts& a = c.fix.amounts;
        std::printf("%-5s finish %d calc %d: luma %.1f -> %.1f, sd %.1f -> %.1f, RGB %.1f %.1f %.1f -> %.1f %.1f "
                    "%.1f, RMSE %.0f -> %.0f; contrast %d brightness %d shift %d %d %d %d\n",
                    c.name.c_str(), c.fix.finish, c.fix.calculate, c.before.luma, c.after.luma, c.before.sd,
                    c.after.sd, c.before.mean[0], c.before.mean[1], c.before.mean[2], c.after.mean[0],
                    c.after.mean[1], c.after.mean[2], c.rmseBefore, c.rmseAfter, a.contrast, a.brightness,
                    a.toneShift[0], a.toneShift[1], a.toneShift[2], a.toneShift[3]);
        EXPECT_EQ(c.fix.finish, 0) << c.name;
        EXPECT_EQ(c.fix.calculate, 0) << c.name;
        EXPECT_TRUE(c.fix.corrected) << c.name;
        EXPECT_EQ(c.fix.failedLines, 0) << c.name;
    }
    const Case &plain = cases[0], &dark = cases[1], &blue = cases[2], &flat = cases[3];
    EXPECT_LE(std::fabs(plain.after.luma - plain.before.luma), 6.0);
    EXPECT_GE(dark.after.luma - dark.before.luma, 15.0);
    // The colour balance moves each channel by half the balance colour's difference from its luma, times
    // CbCoefficient / 5 (4 / 5 at the standard setting), at the tone curve's 192 point: about a sixth of a
    // grey-world imbalance comes off, not a quarter.
    EXPECT_LE(blue.after.imbalance(), 0.9 * blue.before.imbalance());
    for (int ch = 0; ch < 3; ++ch) {
        // The cast moved red down and blue up by more than 5 levels (green by 3); the correction pushes
        // neither of the two further (within a level).
        const double cast = blue.before.mean[ch] - plain.before.mean[ch],
                     moved = blue.after.mean[ch] - blue.before.mean[ch];
        if (std::fabs(cast) > 5) {
            EXPECT_LE(cast > 0 ? moved : -moved, 1.0) << "channel " << ch;
        }
    }
    EXPECT_GE(flat.after.sd, 1.15 * flat.before.sd);
    for (const Case* c : {&dark, &blue, &flat})
        EXPECT_LT(c->rmseAfter, c->rmseBefore) << c->name;
}

namespace {

RgbPicture DarkPhoto(unsigned seed) {
    return Degrade(SyntheticPhoto(300, 240, seed), [](double* c) {
        for (int i = 0; i < 3; ++i)
            c[i] *= 0.6;
    });
}

// A photo's pipeline with the real engine: analysis fed in bands of 16 lines, the chain built by the final
// feed, the bands handed to the source stage.
struct CorrectedPipe {
    QCSession* session = nullptr;
    QCPipeline* pipe = nullptr;
    int begun = -1;
    bool fed = false;
    CorrectedPipe(const RgbPicture& photo, int noise) {
        const QCCorrRequest request = MakeRequest(6, -1, 0, noise);
        if (QCSession_Create(1, &request, nullptr, &session) || QCPipe_Create(session, nullptr, &pipe))
            return;
        QCBitmapGeometry src = Geometry(photo.w, photo.h, 1), dst = src;
        uint32_t resolution = 0x1680000;
        int32_t m[4], factor = 0;
        begun = QCPipe_Begin(pipe, 1, &src, &dst, &resolution, &m[0], &m[1], &m[2], &m[3], &factor, 0);
        const int band = 16;
        fed = true;
        for (int y = 0; y < photo.h; y += band) {
            QCBitmapGeometry piece = Geometry(photo.w, std::min(band, photo.h - y), 1);
            const uint8_t* at = &photo.rgb[size_t(y) * photo.w * 3];
            fed &= QCPipe_FeedAnalysisLines(pipe, 0, y, &piece, at, y + band >= photo.h) == 0;
            QCTileList_AddBand(pipe->source, 0, y, &piece, at);
        }
        fed &= pipe->chain != nullptr;
    }
    ~CorrectedPipe() {
        QCPipe_Destroy(pipe);
        QCSession_Destroy(session);
    }
};

} // namespace

// The pipeline with the real engine copies a photo through the correction as the engine corrects it line
// by line; the picture is copied in two halves.
TEST(CorrectionJudged, ThePipelineDrawsWhatTheEngineCorrects) {
    const RgbPicture dark = DarkPhoto(3);
    const PhotoFix direct = FixPhoto(dark, 6, 0);
    ASSERT_TRUE(direct.corrected);
    ASSERT_NE(direct.out.rgb, dark.rgb);
    CorrectedPipe c(dark, 0);
    // Without enlargement, sharpening or noise reduction the lines are copied through the correction.
    ASSERT_EQ(c.begun, QCP_PASS_THROUGH);
    ASSERT_TRUE(c.fed);
    std::vector<uint8_t> out(dark.rgb.size());
    for (int y : {0, dark.h / 2}) {
        const int h = y ? dark.h - y : dark.h / 2;
        const QCBitmapGeometry g = Geometry(dark.w, h, 1);
        ASSERT_EQ(QCStageChain_CopyLines(c.pipe->chain, &g, &dark.rgb[size_t(y) * dark.w * 3], &g,
                                         &out[size_t(y) * dark.w * 3]),
                  0);
    }
    EXPECT_EQ(out, direct.out.rgb);
}

// One region of a corrected photo drawn twice, and the photo drawn whole and in pieces, give the same
// pixels: the transform's dither follows the pixel's place in the picture, not the lines converted before.
TEST(CorrectionJudged, RegionsDrawTheSamePixelsWhateverWasDrawnBefore) {
    const RgbPicture dark = DarkPhoto(5);
    for (int noise : {0, 1}) {
        CorrectedPipe c(dark, noise);
        ASSERT_TRUE(c.begun == 0 || c.begun == QCP_PASS_THROUGH) << c.begun;
        ASSERT_TRUE(c.fed);
        ASSERT_EQ(c.pipe->correction, 1);
        const size_t row = size_t(dark.w) * 3;
        auto draw = [&](std::vector<uint8_t>& canvas, int x, int y, int w, int h) {
            std::vector<uint8_t> rect(size_t(w) * h * 3);
            const QCBitmapGeometry g = Geometry(w, h, 1);
            EXPECT_EQ(QCStageChain_Draw(c.pipe->chain, &g, rect.data(), x, y), 0);
            for (int j = 0; j < h; ++j)
                std::memcpy(&canvas[(y + j) * row + size_t(x) * 3], &rect[size_t(j) * w * 3], size_t(w) * 3);
        };
        std::vector<uint8_t> first(dark.rgb.size()), again(dark.rgb.size()), split(dark.rgb.size());
        draw(first, 0, 0, dark.w, dark.h);
        EXPECT_NE(first, dark.rgb) << noise;
        // Something else in between, then the whole again.
        draw(split, 7, 9, 31, 17);
        draw(again, 0, 0, dark.w, dark.h);
        const int xs[] = {0, 33, 180, 181, dark.w}, ys[] = {0, 1, 150, dark.h};
        for (int j = 0; j < 3; ++j)
            for (int i = 3; i >= 0; --i)
                draw(split, xs[i], ys[j], xs[i + 1] - xs[i], ys[j + 1] - ys[j]);
        EXPECT_EQ(first, again) << "noise " << noise;
        EXPECT_EQ(first, split) << "noise " << noise;
    }
}
