// QR Code: segmentation, version choice and the encoder's answers.
#include "barcode_fixture.h"
#include "qr_encoder.h"

#include <gtest/gtest.h>

#include <string>

using namespace barcode;
using namespace barcode::qr;

namespace {

std::string modes(const std::string& data, int range = 0) {
    std::string out;
    for (const Segment& s :
         segment(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int>(data.size()), range))
        out += std::string("NABK").substr(s.mode, 1) + std::to_string(s.length) + " ";
    return out;
}

int encode(const std::string& data, QrParams& params) {
    SymbolData d{reinterpret_cast<const unsigned char*>(data.data()), static_cast<uint16_t>(data.size())};
    static SymbolBlock block;
    return EncodeQrCode(&d, &params, &block);
}

} // namespace

TEST(QrSegments, CheaperMergesWin) {
    EXPECT_EQ(modes("ABC123"), "A6 ");
    EXPECT_EQ(modes("ABC" + std::string(15, '1') + "XYZ"), "A3 N15 A3 ");
    EXPECT_EQ(modes("ABC" + std::string(12, '1') + "XYZ"), "A18 ");
    EXPECT_EQ(modes("hello world"), "B11 ");
    EXPECT_EQ(modes("\x88\x9f\x88\xa0"), "K4 ");
    EXPECT_EQ(modes(std::string("AB\x88", 3)), "B3 "); // a lone lead byte at the end is a byte
    EXPECT_EQ(modes("123456789012"), "N12 ");
}

TEST(QrSegments, KanjiCostsThirteenBitsACharacter) {
    const Segment k{Kanji, 0, 4};
    EXPECT_EQ(segmentBits(k, 0), 4 + 8 + 26);
    EXPECT_EQ(segmentBits(k, 1), 4 + 10 + 26);
    EXPECT_EQ(segmentBits(Segment{Numeric, 0, 5}, 2), 4 + 14 + 10 + 7);
}

TEST(QrEncoder, VersionIsWrittenBack) {
    const std::string data(60, 'A'); // alphanumeric, version 3 at level M
    QrParams p{2, 1, 1};
    ASSERT_EQ(encode(data, p), 0);
    EXPECT_EQ(p.version, 3);
    p = {2, 1, 5};
    ASSERT_EQ(encode(data, p), 0);
    EXPECT_EQ(p.version, 5);
    p = {2, 1, 0};
    ASSERT_EQ(encode(data, p), 0);
    EXPECT_EQ(p.version, 3);
}

TEST(QrEncoder, Refusals) {
    QrParams p{2, 0, 0};
    EXPECT_EQ(encode(std::string(7090, '1'), p), 4);
    EXPECT_EQ(encode(std::string(7089, '1'), p), 0);
    p = {2, 3, 0};
    EXPECT_EQ(encode(std::string(3000, 'x'), p), 4); // more than version 40-H holds
    p = {3, 0, 0};
    EXPECT_EQ(encode("A", p), 2);
    p = {2, 4, 0};
    EXPECT_EQ(encode("A", p), 2);
    p = {2, 0, 41};
    EXPECT_EQ(encode("A", p), 4);
    SymbolBlock block;
    EXPECT_EQ(EncodeQrCode(nullptr, &p, &block), 1);
    EXPECT_EQ(encode("", p), 1);
}

TEST(QrEncoder, JobSizesTheSymbol) {
    using namespace barcode::testing;
    Request r;
    r.type = BarcodeType::QrCode;
    r.data = "VKR";
    r.moduleWidth = 4;
    r.twoD.qrVersion = 2; // 25 modules of 4 dots
    r.width = r.height = 50;
    Outcome o = make(r);
    EXPECT_EQ(o.result, -10);
    EXPECT_EQ(o.width, 100);
    EXPECT_EQ(o.margins[0], 16);
    EXPECT_EQ(o.margins[1], 16);
    EXPECT_EQ(o.bmpWidth(), 100 + 32);
    r.width = r.height = 300;
    o = make(r);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.width, 132);
    // Automatic version: the module is the target divided by the symbol's modules, at most ten times.
    r.twoD.qrVersion = 0;
    r.width = r.height = 500;
    o = make(r);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.bmpWidth(), 210 + 32);
}

TEST(QrModel1, StructureOfTheLayout) {
    // No reader at hand decodes Model 1; its fixed parts are checked here.
    const std::string data = "MODEL 1 TEST";
    SymbolData d{reinterpret_cast<const unsigned char*>(data.data()), static_cast<uint16_t>(data.size())};
    QrParams p{1, 1, 3};
    static SymbolBlock block;
    ASSERT_EQ(EncodeQrCode(&d, &p, &block), 0);
    EXPECT_EQ(p.version, 3);
    const int size = 29;
    ASSERT_EQ(block.width, size);
    const int rowBytes = (size + 7) / 8;
    auto dark = [&](int x, int y) { return (block.rows[y * rowBytes + x / 8] >> (7 - x % 8)) & 1; };
    // Format information, both copies, with the Model 1 mask.
    int first = 0, second = 0;
    const int firstAt[15][2] = {{8, 0}, {8, 1}, {8, 2}, {8, 3}, {8, 4}, {8, 5}, {8, 7}, {8, 8},
                                {7, 8}, {5, 8}, {4, 8}, {3, 8}, {2, 8}, {1, 8}, {0, 8}};
    for (int i = 0; i < 15; ++i) {
        first |= dark(firstAt[i][0], firstAt[i][1]) << i;
        second |= dark(i < 8 ? size - 1 - i : 8, i < 8 ? 8 : size - 15 + i) << i;
    }
    EXPECT_EQ(first, second);
    const int format = first ^ 0x2825;
    EXPECT_EQ(format >> 13, 0) << "level M";
    int rem = format >> 10;
    for (int i = 0; i < 10; ++i)
        rem = (rem << 1) ^ ((rem >> 9) * 0x537);
    EXPECT_EQ(rem, format & 0x3FF);
    // Extension blocks: 0xAA in the two right columns above row 20, 0xF0 along the bottom row.
    for (int y = 17; y <= 20; ++y) {
        EXPECT_TRUE(dark(28, y)) << y;
        EXPECT_FALSE(dark(27, y)) << y;
    }
    for (int x = 17; x <= 20; ++x)
        EXPECT_TRUE(dark(x, 28)) << x;
    EXPECT_TRUE(dark(28, 28));
    EXPECT_TRUE(dark(8, size - 8));
    for (int i = 8; i < size - 8; ++i) {
        EXPECT_EQ(dark(i, 6), i % 2 == 0) << i;
        EXPECT_EQ(dark(6, i), i % 2 == 0) << i;
    }
    p = {1, 1, 15};
    EXPECT_EQ(EncodeQrCode(&d, &p, &block), 2);
}
