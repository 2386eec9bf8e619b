// The symbol bitmap: plans, bar width reduction, text bands, minimum bar height and rotation.
#include "barcode_fixture.h"
#include "c_rotate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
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

namespace {

uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes)
        h = (h ^ b) * 1099511628211ull;
    return h;
}

struct ImageCase {
    int type;
    const char* data;
    int device, moduleWidth, rotation, textPosition, barReduction, mode;
    int compositeKind = 0;
    const char* component = "";
};

// Every type, rotation and scale, with text, bar width reduction and the EAN glyphs.
const ImageCase kImageCases[] = {
    {BarcodeType::UpcA, "01234567890", 203, 2, 0, 1, 0, 0},
    {BarcodeType::UpcE, "0123456", 406, 2, 1, 1, 0, 1},
    {BarcodeType::Ean13, "4901234567894", 203, 2, 0, 1, 0, 0},
    {BarcodeType::Ean13, "490123456789", 406, 3, 2, 1, 1, 1},
    {BarcodeType::Ean8, "1234567", 609, 2, 3, 1, 0, 0},
    {BarcodeType::Code39, "*VKR-2200*", 203, 1, 0, 2, 0, 0},
    {BarcodeType::Itf, "12345678", 406, 2, 1, 3, 1, 0},
    {BarcodeType::Codabar, "A1234B", 406, 2, 0, 1, 0, 1},
    {BarcodeType::Code93, "Label 93", 203, 2, 2, 2, 0, 0},
    {BarcodeType::Code93, "x+Y", 406, 2, 0, 3, 1, 1},
    {BarcodeType::Code128, "{BInkjet 2210", 406, 2, 0, 0, 1, 0},
    {BarcodeType::Code128, "{C123456", 812, 1, 3, 2, 2, 1},
    {BarcodeType::Gs1128, "(01)09501101530003(10)AB1", 203, 2, 0, 2, 0, 0},
    {BarcodeType::DataBarOmni, "0950110153000", 406, 2, 1, 2, 0, 0},
    {BarcodeType::DataBarTruncated, "0950110153000", 203, 2, 0, 0, 0, 0},
    {BarcodeType::DataBarLimited, "1501234567890", 203, 3, 2, 1, 0, 1},
    {BarcodeType::DataBarExpanded, "(01)09501101530003(10)ABC", 406, 2, 0, 2, 1, 0},
    {BarcodeType::Gs1128Fixed, "(01)0950110153000*(17)250101(30)8(21)X1", 203, 2, 0, 2, 0, 0},
    {BarcodeType::DataBarExpandedFixed, "(01)09501101530003(17)250101(30)8(10)AB", 203, 2, 1, 0, 0, 0},
    {BarcodeType::Pdf417, "VK-R2200 colour label printer", 406, 2, 0, 0, 0, 0},
    {BarcodeType::QrCode, "https://example.com/label", 203, 3, 1, 0, 0, 0},
    {BarcodeType::MaxiCode, "MaxiCode mode 4", 360, 0, 0, 0, 0, 0},
    {BarcodeType::DataBarStacked, "0950110153000", 406, 2, 0, 2, 0, 0},
    {BarcodeType::DataBarStackedOmni, "0950110153000", 203, 2, 3, 0, 0, 0},
    {BarcodeType::DataBarExpandedStacked, "(01)09501101530003(10)ABC123", 203, 2, 0, 2, 0, 1},
    {BarcodeType::Ean13, "331234567890", 406, 2, 0, 0, 0, 0, 1, "99123abcd"},
    {BarcodeType::Gs1128, "(01)09501101530003", 203, 2, 2, 2, 0, 0, 1, "(21)A12345678"},
};

} // namespace

TEST(Render, ImagesKeepTheirBytes) {
    // Digests of the BMP files as the byte-a-pixel canvas drew them.
    const uint64_t kDigests[] = {
        0x0cd685408b3907b9ull, 0x251e2937a7b2e758ull, 0xd575cd1849f11c3dull, 0x6bf3ecd8cd83a66aull,
        0xd3027022fdfad1dbull, 0x0a6fa1648107ff9cull, 0xa4b2c55b4c86d0eaull, 0x3f4fab0b13e27e2cull,
        0xb354c9ccfe85f029ull, 0x624c8f1859778946ull, 0x3a813f48361fcd51ull, 0x91ac1c8b1e589d27ull,
        0x679ffa2fd15b92a6ull, 0x354eb0d75824d531ull, 0xf708fc9bd9dbc3fbull, 0x589da356028edfd8ull,
        0xa408d25a18a8753cull, 0x3cd9b50af837f6edull, 0x096a0fc7f905806bull, 0x6eaff93b9dd2c117ull,
        0x4939060e9a40189aull, 0x75ff44b59b17b73aull, 0xe9c9df954c50e513ull, 0x6c9873499212df60ull,
        0x2eb7e04a12a58a1eull, 0x9883d022fd3a4824ull, 0x943c99d213c2963cull,
    };
    std::string table;
    size_t i = 0;
    for (const ImageCase& c : kImageCases) {
        Request r;
        r.type = c.type;
        r.data = c.data;
        r.deviceX = r.deviceY = c.device;
        r.resolution = r.moduleUnit = r.textUnit = c.type == BarcodeType::MaxiCode ? 360 : 203;
        if (c.type == BarcodeType::MaxiCode)
            r.deviceX = r.deviceY = 360, r.twoD.maxiMode = 4;
        r.moduleWidth = c.moduleWidth;
        r.rotation = c.rotation;
        r.linear.textPosition = c.textPosition;
        r.linear.textSize = 8;
        r.linear.barReduction = c.barReduction;
        r.linear.compositeKind = c.compositeKind;
        r.linear.compositeData = reinterpret_cast<const unsigned char*>(c.component);
        r.linear.compositeLength = static_cast<int32_t>(std::strlen(c.component));
        r.linear.rowWidth = 2 * (4 + 49 * 2);
        r.mode = c.mode;
        r.width = 300, r.height = 80;
        const Outcome o = make(r);
        EXPECT_TRUE(o.result == 0 || o.result == Result::Enlarged)
            << c.type << " " << c.data << ": " << o.result;
        char line[64];
        std::snprintf(line, sizeof line, "0x%016llxull,\n", static_cast<unsigned long long>(fnv1a(o.bmp)));
        table += line;
        if (i < std::size(kDigests)) {
            EXPECT_EQ(fnv1a(o.bmp), kDigests[i]) << c.type << " " << c.data;
        }
        ++i;
    }
    EXPECT_EQ(i, std::size(kDigests)) << table;
}
