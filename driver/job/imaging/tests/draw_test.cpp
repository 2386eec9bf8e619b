// Pictures drawn through the chain: splits, layouts, pass-through, correction faults and sharpening.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "engine_double.h"

namespace {

constexpr uint32_t DPI360 = 0x1680000;

struct Picture {
    int w, h, bpp;
    uint32_t layout;
    std::vector<uint8_t> data; // top-down in memory unless bottom-up
};

Picture MakePicture(int w, int h, uint32_t layout, unsigned seed) {
    int bpp = (layout & 0xFFFF) >= 4 ? 4 : 3;
    Picture p{w, h, bpp, layout, std::vector<uint8_t>(size_t(w) * h * bpp)};
    std::mt19937 rng(seed);
    for (auto& b : p.data)
        b = uint8_t(rng());
    return p;
}

struct Drawn {
    EngineDouble engine;
    QCSession* session = nullptr;
    QCPipeline* pipe = nullptr;
    int rc = 0;
    Drawn(const QCCorrRequest& r, const Picture& pic, int kind, int dw, int dh,
          const QCCorrRequest* pipeRequest = nullptr) {
        EXPECT_EQ(QCSession_Create(1, &r, nullptr, &session), 0);
        EXPECT_EQ(QCPipe_Create(session, pipeRequest, &pipe), 0);
        pipe->analysisState = 2; // the analysis is someone else's test
        QCBitmapGeometry src = Geometry(pic.w, pic.h, pic.layout), dst = Geometry(dw, dh, pic.layout);
        uint32_t res = DPI360;
        int32_t m[4], f;
        rc = QCPipe_Begin(pipe, kind, &src, &dst, &res, &m[0], &m[1], &m[2], &m[3], &f, 0);
        // Bands of 7 lines, bottom-up bands where the picture is.
        QCBitmapGeometry band = Geometry(pic.w, 7, pic.layout);
        if (pipe->chain)
            for (int y = 0; y < pic.h; y += 7) {
                band.height = std::min(7, pic.h - y);
                bool up = pic.layout & QC_BOTTOM_UP;
                size_t row = up ? size_t(pic.h - y - band.height) : size_t(y);
                QCTileList_AddBand(pipe->source, 0, y, &band, pic.data.data() + row * pic.w * pic.bpp);
            }
    }
    ~Drawn() {
        QCPipe_Destroy(pipe);
        QCSession_Destroy(session);
    }
    // Draws the rectangle into a canvas of width cw at (x, y), in the picture's layout word.
    int draw(std::vector<uint8_t>& canvas, int cw, int bpp, uint32_t layout, int x, int y, int w, int h) {
        std::vector<uint8_t> rect(size_t(w) * h * bpp);
        bool up = layout & QC_BOTTOM_UP;
        for (int j = 0; j < h; ++j)
            std::memcpy(&rect[size_t(up ? h - 1 - j : j) * w * bpp], &canvas[(size_t(y + j) * cw + x) * bpp],
                        size_t(w) * bpp);
        QCBitmapGeometry g = Geometry(w, h, layout);
        int r = QCStageChain_Draw(pipe->chain, &g, rect.data(), x, y);
        for (int j = 0; j < h; ++j)
            std::memcpy(&canvas[(size_t(y + j) * cw + x) * bpp], &rect[size_t(up ? h - 1 - j : j) * w * bpp],
                        size_t(w) * bpp);
        return r;
    }
};

// Picture bytes as top-down rows.
std::vector<uint8_t> TopDown(const Picture& p) {
    if (!(p.layout & QC_BOTTOM_UP))
        return p.data;
    std::vector<uint8_t> out(p.data.size());
    size_t row = size_t(p.w) * p.bpp;
    for (int j = 0; j < p.h; ++j)
        std::memcpy(&out[j * row], &p.data[(p.h - 1 - j) * row], row);
    return out;
}

TEST(ImagingDraw, SplitsEqualWholeInEveryLayout) {
    // With noise reduction the stage's window, edge copies and output ring are in the way; its level-0
    // pass must still give the picture back, and the strong filter must not depend on the split.
    for (int noise : {0, 1, 2})
        for (uint32_t code : {1u, 2u, 4u, 8u})
            for (uint32_t up : {0u, QC_BOTTOM_UP}) {
                Picture pic = MakePicture(37, 23, code | up, code + up);
                Drawn d(MakeRequest(6, -1, 0, noise), pic, 0, pic.w, pic.h);
                ASSERT_EQ(d.rc, noise ? 0 : 0x10000);
                ASSERT_NE(d.pipe->chain, nullptr);
                std::vector<uint8_t> whole(pic.data.size(), 0x5A), split(pic.data.size(), 0x5A);
                EXPECT_EQ(d.draw(whole, pic.w, pic.bpp, pic.layout, 0, 0, pic.w, pic.h), 0);
                int xs[] = {0, 5, 6, 30, 37}, ys[] = {0, 1, 9, 23};
                for (int j = 0; j + 1 < 4; ++j)
                    for (int i = 0; i + 1 < 5; ++i)
                        d.draw(split, pic.w, pic.bpp, pic.layout, xs[i], ys[j], xs[i + 1] - xs[i],
                               ys[j + 1] - ys[j]);
                EXPECT_EQ(whole, split) << code << " " << up;
                // Identity correction: colour bytes are the source's, the fourth byte stays as it was.
                std::vector<uint8_t> src = TopDown(pic);
                int pad = code == 4 ? 0 : code == 8 ? 3 : -1;
                bool filters = noise && (d.pipe->session->request[5] == 2 || d.pipe->decision.noiseReduction);
                for (size_t i = 0; !filters && i < src.size(); ++i)
                    EXPECT_EQ(whole[i], int(i % pic.bpp) == pad ? 0x5A : src[i])
                        << code << " " << up << " " << i;
            }
}

TEST(ImagingDraw, RedOnlyCorrectionIsTheSameForRgbAndBgr) {
    Picture rgb = MakePicture(20, 12, 1, 9);
    Picture bgr = rgb;
    bgr.layout = 2;
    for (size_t i = 0; i < bgr.data.size(); i += 3)
        std::swap(bgr.data[i], bgr.data[i + 2]);
    std::vector<uint8_t> a(rgb.data.size()), b(rgb.data.size());
    {
        Drawn d(MakeRequest(6, -1, 0, 0), rgb, 0, 20, 12);
        d.engine.redOnly = true;
        d.draw(a, 20, 3, 1, 0, 0, 20, 12);
    }
    {
        Drawn d(MakeRequest(6, -1, 0, 0), bgr, 0, 20, 12);
        d.engine.redOnly = true;
        d.draw(b, 20, 3, 2, 0, 0, 20, 12);
    }
    for (size_t i = 0; i < b.size(); i += 3)
        std::swap(b[i], b[i + 2]);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[0], uint8_t(rgb.data[0] ^ 0xFF));
}

TEST(ImagingDraw, FailedCorrectionLinePassesUnchanged) {
    Picture pic = MakePicture(16, 8, 1, 3);
    Drawn d(MakeRequest(6, -1, 0, 0), pic, 0, 16, 8);
    d.engine.applyCode = 1298;
    std::vector<uint8_t> out(pic.data.size());
    EXPECT_EQ(d.draw(out, 16, 3, 1, 0, 0, 16, 8), 20);
    EXPECT_EQ(out, pic.data);
    // The pass-through copy likewise.
    QCBitmapGeometry g = Geometry(16, 8, 1);
    std::vector<uint8_t> copy(pic.data.size());
    EXPECT_EQ(QCStageChain_CopyLines(d.pipe->chain, &g, pic.data.data(), &g, copy.data()), 20);
    EXPECT_EQ(copy, pic.data);
    d.engine.applyCode = 0;
    std::fill(copy.begin(), copy.end(), 0);
    EXPECT_EQ(QCStageChain_CopyLines(d.pipe->chain, &g, pic.data.data(), &g, copy.data()), 0);
    EXPECT_EQ(copy, pic.data);
}

TEST(ImagingDraw, SharpeningStrengthTenAddsTen) {
    Picture pic{9, 9, 3, 1, std::vector<uint8_t>(9 * 9 * 3, 100)};
    std::memset(&pic.data[(4 * 9 + 4) * 3], 113, 3);
    QCCorrRequest r = MakeRequest(6, 0, 10, 0);
    // The double fills the tables at the build, so they are set before the pipeline is begun.
    EngineDouble engine;
    engine.tables.sharpAmount = 10;
    QCSession* s = nullptr;
    ASSERT_EQ(QCSession_Create(1, &r, nullptr, &s), 0);
    QCPipeline* p = nullptr;
    ASSERT_EQ(QCPipe_Create(s, nullptr, &p), 0);
    p->analysisState = 2;
    QCBitmapGeometry src = Geometry(9, 9, 1), dst = src;
    uint32_t res = DPI360;
    int32_t m[4], f;
    ASSERT_EQ(QCPipe_Begin(p, 0, &src, &dst, &res, &m[0], &m[1], &m[2], &m[3], &f, 0), 0);
    ASSERT_EQ(QCTileList_AddBand(p->source, 0, 0, &src, pic.data.data()), 0);
    std::vector<uint8_t> out(pic.data.size());
    // Drawn in two pieces around the pixel: the window's top repeats and the region's edges must agree.
    QCBitmapGeometry top = Geometry(9, 4, 1), bottom = Geometry(9, 5, 1);
    EXPECT_EQ(QCStageChain_Draw(p->chain, &top, out.data(), 0, 0), 0);
    EXPECT_EQ(QCStageChain_Draw(p->chain, &bottom, out.data() + 4 * 27, 0, 4), 0);
    EXPECT_EQ(out[(4 * 9 + 4) * 3], 123);
    EXPECT_EQ(out[(4 * 9 + 4) * 3 + 2], 123);
    EXPECT_EQ(out[0], 100);
    QCPipe_Destroy(p);
    QCSession_Destroy(s);
}

// Factor 3 runs the pattern kernels on a 5-line window: a flat picture stays flat, and rectangles of
// any split, single lines at any phase included, give the pixels of one whole draw.
TEST(ImagingDraw, ThriceEnlargedPictureSplitsAlikeAndKeepsFlatAreas) {
    Picture pic = MakePicture(10, 10, 2, 5);
    Drawn d(MakeRequest(-1, -1, 0, 0), pic, 1, 50, 50);
    ASSERT_EQ(d.rc, 0);
    ASSERT_EQ(d.pipe->factor, 3);
    std::vector<uint8_t> whole(30 * 30 * 3), parts(30 * 30 * 3);
    EXPECT_EQ(d.draw(whole, 30, 3, 2, 0, 0, 30, 30), 0);
    for (auto [x, y, w, h] :
         {std::array{0, 0, 4, 8}, {4, 0, 26, 8}, {0, 8, 30, 1}, {0, 9, 17, 21}, {17, 9, 13, 21}})
        EXPECT_EQ(d.draw(parts, 30, 3, 2, x, y, w, h), 0);
    EXPECT_EQ(parts, whole);

    Picture flat = pic;
    for (size_t i = 0; i < flat.data.size(); ++i)
        flat.data[i] = uint8_t(40 + 60 * (i % 3));
    Drawn f(MakeRequest(-1, -1, 0, 0), flat, 1, 50, 50);
    std::vector<uint8_t> out(30 * 30 * 3);
    EXPECT_EQ(f.draw(out, 30, 3, 2, 0, 0, 30, 30), 0);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], 40 + 60 * (i % 3)) << i;
}

// Factor 2 runs the separable kernels: source pixels keep their even places, and any split of the
// picture into rectangles gives the same pixels as one draw.
TEST(ImagingDraw, TwiceEnlargedPictureInterpolatesAndSplitsAlike) {
    Picture pic = MakePicture(11, 9, 1, 8);
    for (int level : {0, 5, 10}) {
        Drawn d(MakeRequest(-1, 0, level, 0), pic, 1, 21, 21);
        ASSERT_EQ(d.rc, 0);
        ASSERT_EQ(d.pipe->factor, 2);
        std::vector<uint8_t> whole(21 * 17 * 3), parts(21 * 17 * 3);
        EXPECT_EQ(d.draw(whole, 21, 3, 1, 0, 0, 21, 17), 0);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 11; ++x)
                ASSERT_EQ(0, std::memcmp(&whole[(y * 2 * 21 + x * 2) * 3], &pic.data[(y * 11 + x) * 3], 3));
        for (auto [x, y, w, h] :
             {std::array{0, 0, 7, 5}, {7, 0, 14, 5}, {0, 5, 3, 12}, {3, 5, 18, 1}, {3, 6, 18, 11}})
            EXPECT_EQ(d.draw(parts, 21, 3, 1, x, y, w, h), 0);
        EXPECT_EQ(parts, whole) << "level " << level;
    }
}

// A pipeline whose own request asks for no filtering, in a session with the cubic tables: the plain
// kernel takes the linear tables, so a flat picture stays flat (the cubic ones would give 138 for 100).
TEST(ImagingDraw, PlainKernelKeepsAFlatPictureFlatWhateverTheSession) {
    Picture pic = MakePicture(8, 8, 1, 1);
    std::fill(pic.data.begin(), pic.data.end(), uint8_t(100));
    QCCorrRequest plain = MakeRequest(-1, -1, 0, 0);
    Drawn d(MakeRequest(-1, 0, 0, 0), pic, 1, 15, 18, &plain);
    ASSERT_EQ(d.rc, 0);
    ASSERT_EQ(d.pipe->factor, 2);
    std::vector<uint8_t> out(15 * 15 * 3);
    EXPECT_EQ(d.draw(out, 15, 3, 1, 0, 0, 15, 15), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 100));
}

} // namespace

namespace {

TEST(ImagingDraw, RightEdgeCountsTwoCopies) {
    Picture pic = MakePicture(16, 4, 1, 4);
    Drawn d(MakeRequest(6, -1, 0, 0), pic, 0, 16, 4);
    std::vector<uint8_t> out(pic.data.size());
    d.draw(out, 16, 3, 1, 2, 0, 5, 2);
    d.draw(out, 16, 3, 1, 10, 2, 6, 2);
    std::vector<int> expected = {5, 5, 8, 8};
    EXPECT_EQ(d.engine.widths, expected);
    EXPECT_EQ(d.draw(out, 16, 3, 1, 12, 0, 5, 2), 11); // past the output's right edge
}

TEST(ImagingDraw, NegativeStrengthBlurs) {
    EngineDouble engine;
    engine.tables.sharpAmount = -10;
    QCCorrRequest r = MakeRequest(6, 0, 10, 0);
    QCSession* s = nullptr;
    ASSERT_EQ(QCSession_Create(1, &r, nullptr, &s), 0);
    QCPipeline* p = nullptr;
    ASSERT_EQ(QCPipe_Create(s, nullptr, &p), 0);
    p->analysisState = 2;
    QCBitmapGeometry src = Geometry(9, 9, 1), dst = src;
    uint32_t res = 0x1680000;
    int32_t m[4], f;
    ASSERT_EQ(QCPipe_Begin(p, 0, &src, &dst, &res, &m[0], &m[1], &m[2], &m[3], &f, 0), 0);
    std::vector<uint8_t> pic(9 * 9 * 3, 100), out(pic.size());
    std::memset(&pic[(4 * 9 + 4) * 3], 200, 3);
    ASSERT_EQ(QCTileList_AddBand(p->source, 0, 0, &src, pic.data()), 0);
    EXPECT_EQ(QCStageChain_Draw(p->chain, &src, out.data(), 0, 0), 0);
    int centre = out[(4 * 9 + 4) * 3], beside = out[(4 * 9 + 5) * 3];
    EXPECT_LT(centre, 200);
    EXPECT_GT(centre, 100);
    EXPECT_GT(beside, 100);
    EXPECT_EQ(out[0], 100);
    QCPipe_Destroy(p);
    QCSession_Destroy(s);
}

} // namespace

namespace {

TEST(ImagingDraw, RegionMappingThroughTheStages) {
    Picture pic = MakePicture(100, 80, 1, 2);
    Drawn d(MakeRequest(6, 0, 0, 2), pic, 0, 100, 80); // sharpening, correction and noise reduction
    ASSERT_EQ(d.rc, 0);
    QCStageChain* c = d.pipe->chain;
    // Sharpening reads 2 pixels around, the strong noise filter 10.
    int32_t x0 = 30, y0 = 30, x1 = 40, y1 = 40;
    EXPECT_EQ(c->ops.SourceRegionOf(c->first, &x0, &y0, &x1, &y1), 0);
    EXPECT_EQ(x0, 18);
    EXPECT_EQ(y1, 52);
    EXPECT_EQ(c->ops.OutputRegionOf(c->first, &x0, &y0, &x1, &y1), 0);
    EXPECT_EQ(x0, 30);
    EXPECT_EQ(y1, 40);
    x0 = 0, y0 = 0, x1 = 99, y1 = 79;
    EXPECT_EQ(c->ops.SourceRegionOf(c->first, &x0, &y0, &x1, &y1), 0);
    EXPECT_EQ(c->ops.OutputRegionOf(c->first, &x0, &y0, &x1, &y1), 0);
    EXPECT_EQ(x1, 99);
    EXPECT_EQ(y1, 79);
    x0 = 10, y0 = 10, x1 = 12, y1 = 12;
    EXPECT_EQ(c->ops.OutputRegionOf(c->first, &x0, &y0, &x1, &y1), -1);
}

} // namespace
