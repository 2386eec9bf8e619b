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
