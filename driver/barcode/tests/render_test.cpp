// The symbol bitmap: plans, bar width reduction, text bands, minimum bar height and rotation.
#include "barcode_fixture.h"
#include "c_rotate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace barcode;
using namespace barcode::testing;

namespace {

// Run lengths of one image row, starting with the dark run at the left edge (0 when the row starts light).
std::vector<int> runs(const Outcome& o, int y) {
    std::vector<int> out;
    bool dark = true;
    int n = 0;
    for (int x = 0; x < o.bmpWidth(); ++x) {
        if (o.dark(x, y) != dark) {
            out.push_back(n);
            dark = !dark;
            n = 0;
        }
        ++n;
    }
    out.push_back(n);
    return out;
}

Request plain(const char* data) {
    Request r;
    r.type = BarcodeType::Code128;
    r.data = data;
    r.moduleWidth = 1;
    r.quietZones = 0;
    r.width = 100;
    r.height = 20;
    return r;
}

} // namespace

TEST(Render, ScaledWithoutTextIsDrawnInOnePassAtDoubleSize) {
    Request r = plain("{BVKR");
    const Outcome once = make(r);
    r.deviceX = r.deviceY = 406;
    r.width = 200, r.height = 40;
    const Outcome twice = make(r);
    ASSERT_EQ(once.result, 0);
    ASSERT_EQ(twice.result, 0);
    ASSERT_EQ(twice.bmpWidth(), 2 * once.bmpWidth());
    ASSERT_EQ(twice.bmpHeight(), 2 * once.bmpHeight());
    for (int y = 0; y < twice.bmpHeight(); ++y)
        for (int x = 0; x < twice.bmpWidth(); ++x)
            ASSERT_EQ(twice.dark(x, y), once.dark(x / 2, y / 2)) << x << "," << y;
    EXPECT_EQ(twice.width, 2 * once.width);
}

TEST(Render, BarWidthReductionKeepsTheLeftEdge) {
    // Start C is 2 1 1 2 3 2 modules: with X = 1, scale 2 and one dot less per bar, the bars are 3, 1
    // and 5 dots and each following space gains the dot.
    Request r = plain("{C\\x0c");
    r.deviceX = r.deviceY = 406;
    r.moduleUnit = 406;
    r.moduleWidth = 2;
    r.linear.barReduction = 1;
    r.width = 200, r.height = 40;
    const Outcome o = make(r);
    ASSERT_EQ(o.result, 0);
    const std::vector<int> row = runs(o, 0);
    ASSERT_GE(row.size(), 6u);
    EXPECT_EQ(std::vector<int>(row.begin(), row.begin() + 6), (std::vector<int>{3, 3, 1, 5, 5, 5}));
    EXPECT_EQ(o.bmpWidth(), 2 * (3 * 11 + 13));
}

TEST(Render, LowTargetHeightBecomesFiveDots) {
    Request r = plain("{B12");
    r.height = 3;
    const Outcome o = make(r);
    EXPECT_EQ(o.result, -10);
    EXPECT_EQ(o.bmpHeight(), 5);
    EXPECT_EQ(o.height, 5);
}

TEST(Render, TextBandsAndJobModes) {
    Request r = plain("{B12");
    r.linear.textPosition = 3;
    r.linear.textSize = 10; // 28 dots at 203 dpi; bands of 35
    r.height = 100;
    r.mode = 0;
    const Outcome outside = make(r);
    ASSERT_EQ(outside.result, 0);
    EXPECT_EQ(outside.bmpHeight(), 100 + 2 * 35);
    EXPECT_FALSE(outside.dark(0, 10));
    EXPECT_TRUE(outside.dark(0, 35));
    EXPECT_TRUE(outside.dark(0, 134));
    EXPECT_FALSE(outside.dark(0, 135));
    r.mode = 1;
    const Outcome inside = make(r);
    ASSERT_EQ(inside.result, 0);
    EXPECT_EQ(inside.bmpHeight(), 100);
    EXPECT_TRUE(inside.dark(0, 35));
    EXPECT_FALSE(inside.dark(0, 65));
}

TEST(Render, WideTextWidensTheCanvasUnlessKeptWithin) {
    // "{C" and one value: 46 dots of symbol under two characters of 72 points (101 dots each).
    Request r = plain("{C\\x0c");
    r.linear.textPosition = 2;
    r.linear.textSize = 72;
    r.height = 30;
    const Outcome wide = make(r);
    ASSERT_EQ(wide.result, 0);
    EXPECT_EQ(wide.bmpWidth(), 202);
    int first = 0;
    while (!wide.dark(first, 0))
        ++first;
    EXPECT_EQ(first, (202 - 46) / 2);
    r.linear.keepTextWithin = 1;
    const Outcome kept = make(r);
    ASSERT_EQ(kept.result, 0);
    EXPECT_EQ(kept.bmpWidth(), 46);
    EXPECT_TRUE(kept.dark(0, 0));
}

TEST(Render, Code93MarksBoxTheStartAndStopCharacters) {
    Request r;
    r.type = BarcodeType::Code93;
    r.data = "A\\x01";
    r.moduleWidth = 2;
    r.quietZones = 0;
    r.linear.textPosition = 2;
    r.linear.textSize = 10;
    r.height = 60;
    const Outcome o = make(r);
    ASSERT_EQ(o.result, 0);
    // Bars down to row 59, then the band. Five characters of 14 dots (start, A, the mark of the control
    // character, its letter, stop) spread over the 128 dots of the symbol: 14 dots apart, starting at 1.
    const int boxTop = 60 + 35 - 22; // band bottom minus the ascent
    EXPECT_EQ(o.bmpWidth(), 128);
    EXPECT_TRUE(o.dark(1, boxTop));
    EXPECT_FALSE(o.dark(1, boxTop - 2));
    EXPECT_FALSE(o.dark(0, boxTop));
    EXPECT_TRUE(o.dark(1 + 2 * 28 + 5, boxTop + 5)); // the control character's mark is filled
    EXPECT_FALSE(o.dark(1 + 5, boxTop + 5));         // the start box is an outline
    EXPECT_TRUE(o.dark(1 + 4 * 28, boxTop + 5));     // the stop box
}

TEST(Rotate, QuarterTurnsMapPixelsAsSeen) {
    // 300 x 100 source with one dark pixel at (x, y) from the top.
    const int W = 300, H = 100;
    auto source = [&](int px, int py) {
        Dib d = makeMonoDib(W, H, kBlack, kWhite, 0, 0);
        uint8_t* bits = dibBits(d);
        const uint32_t stride = dibStride(W, 1);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (x != px || y != py)
                    bits[(H - 1 - y) * stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        return d;
    };
    const Dib d = source(0, 99); // bottom-left corner
    struct Row {
        int angle, w, h, x, y;
    };
    // Clockwise: the bottom-left corner goes to the top-left, then the top-right, then the bottom-right.
    for (const Row& row : {Row{0, 300, 100, 0, 99}, Row{1, 100, 300, 0, 0}, Row{2, 300, 100, 299, 0},
                           Row{3, 100, 300, 99, 299}}) {
        CRotate rotate;
        ASSERT_EQ(rotate.SetAngle(row.angle), 0);
        ASSERT_EQ(rotate.SetWidth(W), 0);
        ASSERT_EQ(rotate.SetHeight(H), 0);
        ASSERT_EQ(rotate.Rotate(d), 0);
        const Dib out = rotate.DetachResult();
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(dibHeader(out)->width, row.w);
        EXPECT_EQ(dibHeader(out)->height, row.h);
        EXPECT_EQ(dibHeader(out)->sizeImage, dibStride(row.w, 1) * row.h);
        for (int y = 0; y < row.h; ++y)
            for (int x = 0; x < row.w; ++x)
                ASSERT_EQ(dibDark(out, x, y), x == row.x && y == row.y) << row.angle << ": " << x << "," << y;
    }
    // The top row after a quarter turn is the left column read from the bottom up.
    const Dib column = source(0, 40);
    CRotate rotate;
    rotate.SetAngle(1), rotate.SetWidth(W), rotate.SetHeight(H);
    ASSERT_EQ(rotate.Rotate(column), 0);
    const Dib out = rotate.DetachResult();
    for (int x = 0; x < 100; ++x)
        EXPECT_EQ(dibDark(out, x, 0), x == 99 - 40) << x;
}

TEST(Rotate, BadAngleAndNegativeSizesAreRefused) {
    CRotate rotate;
    EXPECT_EQ(rotate.SetAngle(4), -5);
    EXPECT_EQ(rotate.SetWidth(-1), -5);
    EXPECT_EQ(rotate.SetHeight(-1), -5);
    EXPECT_TRUE(rotate.DetachResult().empty());
    Request r = plain("{B12");
    r.rotation = 4;
    EXPECT_EQ(make(r).result, -3);
}
