/*
 * Tests the sampling stage that turns source lines into a reduced RGB buffer and then computes
 * statistics on it. A fixture describes the source image, its set-up chooses buffer size, crop and
 * resampling mode, lines are fed in row order, and the analysis writes histogram results into the
 * tree. The tests check each of these steps, the error codes for bad input, the statistics against
 * ImageMagick's convert tool, and clean-up after refused allocations.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "analysis_fixture.h"
#include "qc_pixel.h"

namespace {

// A photo-like RGB24 line: smooth ramps with texture.
std::vector<uint8_t> photoLine(uint32_t y, uint32_t width) {
    // Red ramps from 0 to 255 across the line, green rises with y and carries a texture of 0 to
    // 10, and blue alternates between 78 and 178 in squares of 16 pixels. The width must be at
    // least 2, as red divides by width - 1.
    std::vector<uint8_t> line(3 * width);
    for (uint32_t x = 0; x < width; ++x) {
        line[3 * x] = uint8_t((x * 255) / (width - 1));
        line[3 * x + 1] = uint8_t((y * 200) / 480 + ((x * 7 + y * 3) % 11));
        line[3 * x + 2] = uint8_t(128 + 100 * ((x / 16 + y / 16) % 2) - 50);
    }
    return line;
}

} // namespace

TEST(ImageSampling, SizesCropsAndModes) {
    struct Case {
        uint32_t w, h;
        uint32_t sw, sh;
        int32_t top, bottom, left, right;
        int resample;
    };
    // The crop brings the source to the buffer's proportions. 1000 x 1000 loses 125 rows at top
    // and bottom, leaving 1000 x 750, which is 4:3. 999 x 1000 takes the upright 240 x 320 buffer
    // and keeps 750 columns; the 249 dropped ones split as 124 left and 125 right. 400 x 240 needs
    // no scaling once 40 columns go from each side, and 300 x 100 keeps its own size.
    const Case cases[] = {
        {640, 480, 320, 240, 0, 0, 0, 0, 1},       {400, 240, 320, 240, 0, 0, 40, 40, 0},
        {1000, 1000, 320, 240, 125, 125, 0, 0, 1}, {999, 1000, 240, 320, 0, 0, 124, 125, 1},
        {300, 100, 300, 100, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        AnalysisFixture f;
        f.basicInfo(c.w, c.h, "RGB24");
        ASSERT_EQ(f.setup(), 0) << c.w << " x " << c.h;
        EXPECT_EQ(f.sampling->samplingWidth, c.sw);
        EXPECT_EQ(f.sampling->samplingHeight, c.sh);
        const QCImageGeometry& g = f.sampling->resampler->source;
        EXPECT_EQ(g.top, c.top) << c.w << " x " << c.h;
        EXPECT_EQ(g.bottom, c.bottom);
        EXPECT_EQ(g.left, c.left);
        EXPECT_EQ(g.right, c.right);
        EXPECT_EQ(f.sampling->resampler->resample, c.resample);
        EXPECT_EQ(QCTree_GetUInt(f.root, ".Sampling.InSideBuffer.0.Width", nullptr), c.sw);
        // The node holds the address of the buffer pointer, not the pixels, so one more
        // dereference is needed before comparing.
        auto** held =
            static_cast<uint8_t**>(QCTree_GetArray(f.root, ".Sampling.InSideBuffer.0.Pixcel", nullptr));
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(*held, f.sampling->buffer);
    }
}

TEST(ImageSampling, RowsAndPixels) {
    AnalysisFixture f;
    f.basicInfo(640, 480, "RGB24");
    ASSERT_EQ(f.setup(), 0);
    // Red alternates 10 and 30 so that an average of two neighbours gives 20. Blue is x / 4, so
    // buffer column 100, made from source columns 200 and 201, reads 50.
    std::vector<uint8_t> line(3 * 640);
    for (uint32_t x = 0; x < 640; ++x)
        line[3 * x] = uint8_t(x / 2 * 2 == x ? 10 : 30), line[3 * x + 1] = 100,
                 line[3 * x + 2] = uint8_t(x / 4);
    // Two source rows make one buffer row, and the call on the even row is the one that reports a
    // stored row: 480 calls give 240.
    for (int32_t row = 0; row < 480; ++row)
        EXPECT_EQ(QCSampling_FeedLine(f.sampling, line.data(), row, 0, 640), row % 2 == 0 ? 1 : 0) << row;
    EXPECT_EQ(f.sampling->rowsStored, 240u);
    EXPECT_EQ(f.pixel(0, 0)[0], 20) << "each buffer pixel averages two source pixels";
    EXPECT_EQ(f.pixel(100, 239)[2], 50);
    // Row 480, just past the last one, is accepted and stores nothing; row 481 is refused. In the
    // third call, 600 + 41 = 641 pixels pass the width by one.
    EXPECT_EQ(QCSampling_FeedLine(f.sampling, line.data(), 480, 0, 640), 0);
    EXPECT_EQ(QCSampling_FeedLine(f.sampling, line.data(), 481, 0, 640), QCRS_GEOMETRY);
    EXPECT_EQ(QCSampling_FeedLine(f.sampling, line.data(), 0, 600, 41), QCRS_GEOMETRY);

    // The middle 320 of a 400-pixel line, pixel for pixel.
    AnalysisFixture crop;
    crop.basicInfo(400, 240, "BGR24");
    ASSERT_EQ(crop.setup(), 0);
    std::vector<uint8_t> bgr(3 * 400);
    for (uint32_t x = 0; x < 400; ++x)
        bgr[3 * x] = uint8_t(x), bgr[3 * x + 2] = uint8_t(255 - x % 256);
    // Blue is byte 0 in the BGR source and byte 2 in the buffer, so the checks below cover the
    // channel swap as well as the crop. Buffer column 319 is source column 359, whose blue has
    // wrapped to 103.
    ASSERT_EQ(QCSampling_FeedLine(crop.sampling, bgr.data(), 5, 0, 400), 1);
    EXPECT_EQ(crop.pixel(0, 5)[2], 40) << "blue of source column 40";
    EXPECT_EQ(crop.pixel(319, 5)[2], uint8_t(359));

    // XRGB32 of the sampling size is resampled one to one.
    AnalysisFixture padded;
    padded.basicInfo(320, 240, "XRGB32");
    ASSERT_EQ(padded.setup(), 0);
    EXPECT_EQ(padded.sampling->resampler->resample, 1);
    std::vector<uint8_t> xrgb(4 * 320);
    // The 99 in byte 0 is padding; if it were taken for a colour, the channels would shift and
    // pixel 200 would not read 200 in red and 8 in blue.
    for (uint32_t x = 0; x < 320; ++x)
        xrgb[4 * x] = 99, xrgb[4 * x + 1] = uint8_t(x), xrgb[4 * x + 2] = 7, xrgb[4 * x + 3] = 8;
    ASSERT_EQ(QCSampling_FeedLine(padded.sampling, xrgb.data(), 3, 0, 320), 1);
    EXPECT_EQ(padded.pixel(200, 3)[0], 200);
    EXPECT_EQ(padded.pixel(200, 3)[2], 8);
}

TEST(ImageSampling, RefusedSetups) {
    {
        AnalysisFixture f;
        f.basicInfo(320, 240, "RGB24", 400, 240);
        EXPECT_EQ(f.setup(), -3);
    }
    {
        AnalysisFixture f;
        f.basicInfo(320, 240, "RGB16");
        EXPECT_EQ(f.setup(), -3);
    }
    {
        AnalysisFixture f;
        EXPECT_EQ(f.setup(), -3) << "no pixel format at all";
    }
    // Called without a fixture: a null tree gives -2, unlike the -3 of the refused image
    // descriptions above, and a zeroed resampler gives QCRS_BAD.
    QCSampling s{};
    EXPECT_EQ(QCSampling_Setup(nullptr, &s), -2);
    QCResampler bad{};
    EXPECT_EQ(QCSampling_StoreRows(&bad, nullptr, nullptr, 0, 0, 0, nullptr), QCRS_BAD);
}

TEST(ImageSampling, YccSourcesOfBothDepthsReachTheBuffer) {
    for (const char* name : {"YCC24", "YCC48"}) {
        AnalysisFixture f;
        f.basicInfo(640, 480, name);
        ASSERT_EQ(f.setup(), 0) << name;
        // The fourth character tells the names apart: YCC48 has two bytes per sample and 6 per
        // pixel, YCC24 has 3 per pixel.
        bool wide = name[3] == '4';
        std::vector<uint8_t> line(640 * (wide ? 6 : 3));
        for (uint32_t x = 0; x < 640; ++x)
            for (int k = 0; k < 3; ++k) {
                // Luma 150 with both chroma samples at the neutral 128 is a grey, so red, green
                // and blue must each come out near 150; the tolerance of 2 allows for rounding.
                unsigned v = k == 0 ? 150 : 128;
                // Wide samples are stored low byte first: 0 then 150 makes 0x9600, the same level
                // as 150 in eight bits.
                if (wide)
                    line[6 * x + 2 * k] = 0, line[6 * x + 2 * k + 1] = uint8_t(v);
                else
                    line[3 * x + k] = uint8_t(v);
            }
        ASSERT_EQ(QCSampling_FeedLine(f.sampling, line.data(), 0, 0, 640), 1) << name;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(f.pixel(10, 0)[k], 150, 2) << name << " channel " << k;
    }
}

// ImageMagick judges the statistics of the in-side buffer of a synthetic photo.
TEST(ImageSampling, StatisticsAgreeWithImageMagick) {
    AnalysisFixture f;
    f.basicInfo(640, 480, "RGB24");
    // A definition of its own beside the built-in ones.
    const QCParamEntry defs[] = {
        {".Sampling.Histogram.1.AreaNumX", QCV_UINT_IMM, 0, {.u = 1}},
        {".Sampling.Histogram.1.AreaNumY", QCV_UINT_IMM, 0, {.u = 1}},
        {".Sampling.Histogram.1.Ave", QCV_NONE, 0, {}},
        {".Sampling.Histogram.1.Std", QCV_NONE, 0, {}},
        {".Sampling.Histogram.1.Max.0", QCV_NONE, 0, {}},
        {".Sampling.Histogram.1.Min.0", QCV_NONE, 0, {}},
        {".Sampling.Histogram.2.AreaNumX", QCV_UINT_IMM, 0, {.u = 5}},
        {".Sampling.Histogram.2.AreaNumY", QCV_UINT_IMM, 0, {.u = 5}},
        {".Sampling.Histogram.2.Ave", QCV_NONE, 0, {}},
        {nullptr, 0, 0, {}},
    };
    QCPreset_InitTables(f.root);
    QCPreset_InitAreas(f.root);
    // The definitions must be in the tree before the analysis runs. The entries without a value
    // name the results wanted, which are read back below as arrays of unsigned integers.
    QCTree_SetValues(f.zone, f.root, defs);
    ASSERT_EQ(f.setup(false), 0);
    EXPECT_EQ(f.feed(
                  480, [](uint32_t y) { return photoLine(y, 640); }, 640),
              240);

    auto dir = std::filesystem::temp_directory_path();
    // The process id keeps test processes that run at the same time from writing to one file.
    auto ppm = dir / ("qc_inside_" + std::to_string(::getpid()) + ".ppm");
    {
        // The stream closes at the end of this block, so the whole picture is on disk before
        // convert opens it.
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n320 240\n255\n";
        out.write(reinterpret_cast<const char*>(f.sampling->buffer), 320 * 240 * 3);
    }
    ASSERT_EQ(QCSampling_Analyze(f.sampling, f.root), 0);
    // Gathers a command's output in pieces of up to 4096 bytes. If the pipe cannot be opened the
    // text stays empty, and the parse that follows then fails the test.
    auto run = [](const std::string& cmd) {
        std::string text;
        FILE* p = popen(cmd.c_str(), "r");
        char buf[4096];
        size_t n;
        while (p && (n = fread(buf, 1, sizeof(buf), p)) > 0)
            text.append(buf, n);
        if (p)
            pclose(p);
        return text;
    };
    // Histogram 1 has one area, so area 0 is the whole buffer; histogram 2 has 25. A key that is
    // missing or holds another type gives -1.
    auto value = [&](const std::string& key, size_t area = 0) {
        QCTreeNode* n = QCTree_Find(f.root, key.c_str());
        return n && n->type == QCV_UINTS ? double(static_cast<const uint32_t*>(n->data)[area]) : -1.0;
    };
    const char* channels[3] = {"r", "g", "b"};
    for (int c = 0; c < 3; ++c) {
        // ImageMagick's fx values run from 0 to 1, so they are scaled by 255 to compare with 8-bit
        // statistics.
        std::string fx = std::string("%[fx:255*mean.") + channels[c] + "] %[fx:255*standard_deviation." +
                         channels[c] + "] %[fx:255*minima." + channels[c] + "] %[fx:255*maxima." +
                         channels[c] + "]";
        std::string text = run("convert " + ppm.string() + " -format '" + fx + "' info: 2>/dev/null");
        double mean, std, min, max;
        ASSERT_EQ(std::sscanf(text.c_str(), "%lf %lf %lf %lf", &mean, &std, &min, &max), 4) << text;
        const std::string d = ".Sampling.Histogram.1";
        // The tree holds whole numbers, so mean and deviation may differ by up to 1 from the
        // fractional ones; minimum and maximum are real pixel values and must match exactly.
        EXPECT_NEAR(value(d + ".Ave." + std::to_string(c)), mean, 1.0) << channels[c];
        EXPECT_NEAR(value(d + ".Std." + std::to_string(c)), std, 1.0) << channels[c];
        EXPECT_EQ(value(d + ".Min.0." + std::to_string(c)), std::round(min)) << channels[c];
        EXPECT_EQ(value(d + ".Max.0." + std::to_string(c)), std::round(max)) << channels[c];
    }
    // 5x5@ cuts the picture into 25 equal tiles of 64 x 48, listed left to right and top to
    // bottom, which is the order of the area index.
    std::string tiles =
        run("convert " + ppm.string() +
            " -crop 5x5@ +repage -format '%[fx:255*mean.r] %[fx:255*mean.g] %[fx:255*mean.b]\\n' info: "
            "2>/dev/null");
    std::istringstream lines(tiles);
    size_t area = 0;
    for (double r, g, b; lines >> r >> g >> b; ++area) {
        EXPECT_NEAR(value(".Sampling.Histogram.2.Ave.0", area), r, 1.0) << area;
        EXPECT_NEAR(value(".Sampling.Histogram.2.Ave.1", area), g, 1.0) << area;
        EXPECT_NEAR(value(".Sampling.Histogram.2.Ave.2", area), b, 1.0) << area;
    }
    // Without this count, empty output from convert would skip the loop and pass.
    EXPECT_EQ(area, 25u);
    std::filesystem::remove(ppm);
}

// The refused allocations are shared out among 14 tests, each taking every 14th of them.
class ImageSamplingFaults : public ::testing::TestWithParam<int> {};

TEST_P(ImageSamplingFaults, EveryAllocationOfTheAnalysisRefusedInTurn) {
    // The analysis start with its definitions, then set-up, every line and the analysis with faults from
    // the n-th allocation after the definitions (0: none).
    auto analysis = [](AnalysisFixture& f, long n) {
        f.basicInfo(64, 48, "YCC24");
        QCPreset_InitTables(f.root);
        QCPreset_InitAreas(f.root);
        long before = f.guard.faults.allocCalls;
        // n is relative to this point while failAlloc counts from the guard's start, so the calls
        // made so far are added; 0 leaves the fault off.
        f.guard.faults.failAlloc = n ? before + n : 0;
        int rc = f.setup(false);
        if (rc == 0) {
            // The results of the feed calls are not looked at: only the set-up's or the analysis's
            // code reaches the caller.
            std::vector<uint8_t> line(3 * 64, 100);
            for (int32_t y = 0; y < 48; ++y)
                QCSampling_FeedLine(f.sampling, line.data(), y, 0, 64);
            rc = QCSampling_Analyze(f.sampling, f.root);
        }
        return std::pair{rc, f.guard.faults.allocCalls - before};
    };
    long total;
    {
        AnalysisFixture f;
        auto [rc, calls] = analysis(f, 0);
        ASSERT_EQ(rc, 0);
        total = calls;
    }
    int turn = 0;
    // Up to 60 each allocation has its turn, then every 11th: 60, 71, 82. Sharing goes by turn and
    // not by n, so parameter 2 takes turns 2, 16 and 30, which are allocations 3, 17 and 31.
    for (long n = 1; n <= total; n += n < 60 ? 1 : 11) {
        if (turn++ % 14 != GetParam())
            continue;
        AnalysisFixture f;
        int rc = analysis(f, n).first;
        // 0 is allowed because a refused allocation need not stop the analysis; any other result
        // must be one of the three error codes.
        EXPECT_TRUE(rc == 0 || rc == -2 || rc == -3 || rc == -4) << "allocation " << n << " gives " << rc;
        // The fixture still owns its zone and tree here, so it has to be closed before the live
        // count can be 0.
        f.close();
        EXPECT_EQ(f.guard.faults.live, 0) << "allocation " << n;
    }
}
// The range ends before 14, giving 0 to 13. It must match the 14 in the turn test, or some turns
// would run in no test.
INSTANTIATE_TEST_SUITE_P(ImageSampling, ImageSamplingFaults, ::testing::Range(0, 14));
