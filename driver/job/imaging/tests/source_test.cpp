// The source stage's tile list and line ring.
#include <gtest/gtest.h>

#include <vector>

#include "engine_double.h"
#include "qc_stage.h"

namespace {

struct Source {
    QCPipeline pipe{};
    QCSourceStage* stage = nullptr;
    QCStageOps ops{};
    Source(int w, int h, uint32_t layout = 1, int ring = 3) {
        pipe.sourceGeometry = Geometry(w, h, layout);
        pipe.sourceBytesPerPixel = pipe.sourceGeometry.bitsPerPixel / 8;
        EXPECT_EQ(QCSourceStage_Create(&pipe, &stage, &ops, ring), 0);
    }
    ~Source() { EXPECT_EQ(ops.Release(stage), 0); }
    std::vector<std::vector<uint8_t>> lines(int x0, int y0, int x1, int y1, int extra = 0) {
        ops.SetRegion(stage, x0, y0, x1, y1);
        std::vector<std::vector<uint8_t>> out;
        uint8_t* l = nullptr;
        for (int y = y0; y <= y1 + extra; ++y) {
            if (y == y0)
                ops.FirstLine(stage, &l);
            else
                ops.NextLine(stage, &l);
            out.emplace_back(l, l + (x1 - x0 + 3) * 3);
        }
        return out;
    }
};

// A band whose pixel (i, j) holds (i, j, 7) in R, G, B order of layout 1.
std::vector<uint8_t> Band(int w, int h) {
    std::vector<uint8_t> b(size_t(w) * h * 3);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            uint8_t* p = &b[(size_t(j) * w + i) * 3];
            p[0] = uint8_t(i), p[1] = uint8_t(j), p[2] = 7;
        }
    return b;
}

TEST(ImagingSource, TilesOffTheImageTakeNoNode) {
    Source s(10, 10);
    auto band = Band(4, 4);
    QCBitmapGeometry g = Geometry(4, 4, 1);
    struct Case {
        int x, y;
    } off[] = {{-4, 0}, {10, 0}, {0, -4}, {0, 10}};
    for (const auto& c : off)
        EXPECT_EQ(QCTileList_AddBand(s.stage, c.x, c.y, &g, band.data()), 0);
    EXPECT_EQ(QCTileList_Count(s.stage), 0);
    QCBitmapGeometry thin = Geometry(4, 4, 1, 11);
    EXPECT_EQ(QCTileList_AddBand(s.stage, 0, 0, &thin, band.data()), 11);
    QCBitmapGeometry empty = Geometry(0, 4, 1);
    EXPECT_EQ(QCTileList_AddBand(s.stage, 0, 0, &empty, band.data()), 11);
}

TEST(ImagingSource, LeftClipWhiteAndEdgeCopies) {
    Source s(10, 4);
    auto band = Band(8, 4);
    QCBitmapGeometry g = Geometry(8, 4, 1);
    ASSERT_EQ(QCTileList_AddBand(s.stage, -5, 0, &g, band.data()), 0);
    auto lines = s.lines(0, 0, 9, 3, 1);
    // Column 0 is the band's column 5; columns 3.. have no tile and are white.
    EXPECT_EQ(lines[0][0], 5);
    EXPECT_EQ(lines[0][2 * 3], 7);
    EXPECT_EQ(lines[1][1], 1);
    for (int c = 3; c < 10; ++c)
        EXPECT_EQ(lines[2][c * 3], 255);
    // Two copies of the last pixel after x1, and a line past the end repeats the last.
    EXPECT_EQ(lines[3][10 * 3], lines[3][9 * 3]);
    EXPECT_EQ(lines[3][11 * 3 + 2], lines[3][9 * 3 + 2]);
    EXPECT_EQ(lines[4], lines[3]);
}

TEST(ImagingSource, BottomUpSkipsRowsBelowTheImage) {
    Source s(4, 6, 1 | QC_BOTTOM_UP);
    // The band holds image rows 3..7 bottom-up; rows 7 and 6 lie below the image and come first.
    std::vector<uint8_t> band(4 * 5 * 3);
    for (int r = 0; r < 5; ++r)
        for (int i = 0; i < 4; ++i)
            band[(r * 4 + i) * 3 + 1] = uint8_t(7 - r);
    QCBitmapGeometry g = Geometry(4, 5, 1 | QC_BOTTOM_UP);
    ASSERT_EQ(QCTileList_AddBand(s.stage, 0, 3, &g, band.data()), 0);
    auto lines = s.lines(0, 3, 3, 5);
    EXPECT_EQ(lines[0][1], 3);
    EXPECT_EQ(lines[1][1], 4);
    EXPECT_EQ(lines[2][1], 5);
}

TEST(ImagingSource, ReleaseDoneRecyclesNodes) {
    Source s(8, 600);
    auto band = Band(8, 1);
    QCBitmapGeometry g = Geometry(8, 1, 1);
    for (int y = 0; y < 600; ++y)
        ASSERT_EQ(QCTileList_AddBand(s.stage, 0, y, &g, band.data()), 0);
    EXPECT_EQ(QCTileList_Count(s.stage), 600);
    EXPECT_EQ(QCTileList_ReleaseDone(s.stage, 7, 299), 0);
    EXPECT_EQ(QCTileList_Count(s.stage), 300);
    for (int y = 0; y < 300; ++y)
        ASSERT_EQ(QCTileList_AddBand(s.stage, 0, y, &g, band.data()), 0);
    auto lines = s.lines(0, 298, 7, 301);
    // A pool used to its last node releases that node too.
    Source full(8, 256);
    for (int y = 0; y < 256; ++y)
        ASSERT_EQ(QCTileList_AddBand(full.stage, 0, y, &g, band.data()), 0);
    EXPECT_EQ(QCTileList_ReleaseDone(full.stage, 7, 255), 0);
    EXPECT_EQ(QCTileList_Count(full.stage), 0);
    EXPECT_EQ(lines[0][3], 1);
    EXPECT_EQ(lines[3][0], 0);
}

} // namespace
