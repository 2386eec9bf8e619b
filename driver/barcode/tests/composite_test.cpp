// GS1 Composite symbols: the component's bit field and sizes, the rows of CC-A, CC-B and CC-C, separators,
// offsets, heights and the failure codes.
#include "cc_component.h"
#include "composite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace barcode;

namespace {

std::string bitString(const std::vector<uint8_t>& bits) {
    std::string s;
    for (uint8_t b : bits)
        s.push_back(static_cast<char>('0' + b));
    return s;
}

std::string bitsOf(uint32_t value, int n) {
    std::string s;
    for (int i = n - 1; i >= 0; --i)
        s.push_back(static_cast<char>('0' + ((value >> i) & 1)));
    return s;
}

struct Built {
    int result = -1;
    CompositePieces pieces;
    std::string text;
    std::vector<std::string> rows; // distinct consecutive lines of the assembled symbol
    int width = 0, lines = 0;
};

Built build(int type, const std::string& linear, const std::string& component, int kind = 1,
            int segments = 0) {
    Built b;
    b.result = BuildCompositeSymbol(type, kind, reinterpret_cast<const uint8_t*>(linear.data()),
                                    static_cast<int>(linear.size()),
                                    reinterpret_cast<const uint8_t*>(component.data()),
                                    static_cast<int>(component.size()), segments, b.pieces, b.text);
    if (b.result)
        return b;
    static SymbolBlock block;
    b.lines = AssembleCompositeSymbol(b.pieces, &block);
    b.width = block.width;
    const int stride = (block.width + 7) / 8;
    for (int y = 0; y < b.lines; ++y) {
        std::string s;
        for (int x = 0; x < block.width; ++x)
            s.push_back((block.rows[y * stride + x / 8] >> (7 - x % 8)) & 1 ? '1' : '0');
        if (b.rows.empty() || s != b.rows.back())
            b.rows.push_back(s);
    }
    return b;
}

// Symbols of an independent encoder, module for module: EAN-13 with a four-column CC-A (centre pattern),
// DataBar Limited with a three-column CC-A (no left pattern, the component moved right by one), UPC-E with a
// two-column CC-A of 12 rows (no centre pattern).
const char* const kEan13CcA[] = {
    "110110111011100110111011110111100010101111001001110100100010100001000001100010110111000011011000101",
    "110110110010110000111110010111000101100100001001100100110100000011101001001011111100111011001000101",
    "110110100010000010100111100100110111001111101001100110100111111011100101000111100011011011101000101",
    "000100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000010",
    "001000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001",
    "000100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000010",
    "000101011110100110010011011010000100111010110001010101010000100010010010001110100111001010000101010",
};
const char* const kLimitedCcA[] = {
    "01001000011110100010100110001110010001101000011110110011100110111010011010",
    "01011101101110000010101110001001100000101110011111000010111010111010111010",
    "01100100110111000010101100001110010001101111011000110100001000111010110010",
    "01011001001111110010100100001011111101101110011110001110111010111010100010",
    "00001110100110100010101111001010101010001110101101110100100110110001100000",
    "01000001011001011101010000110101010101110001010010001011011001001110011101",
};
const char* const kUpcECcA[] = {
    "1110010100110111001111101001111100101100111011011000101",
    "1110110100100011100010001101100010111111001011001000101",
    "1110100100100010000111011101101111001110010011101000101",
    "1110100110111000010110100001110101100100000011101100101",
    "1110101110100001111101100101000011100110111011001100101",
    "1110101100111101111001000101010100000100000011011100101",
    "1110101000111000101110001101110000001011010011011110101",
    "1100101000101100001011100001001000100111100011001110101",
    "1100101100110110001000010001000100010010000011101110101",
    "1100101110110000101110000101001110101111100011100110101",
    "1100100110110111010001110001111011111101011011110110101",
    "1100110110111001101000011001110100101110000011110010101",
    "0001000000000000000000000000000000000000000000000000010",
    "0010000000000000000000000000000000000000000000000000001",
    "0001000000000000000000000000000000000000000000000000010",
    "0001010110011001001101111010011101011100101011110101010",
};

// A four-column CC-B of 20 rows from the 62 bytes of a bit field padded to the size, as the independent
// encoder draws it.
const char kCcBBytes[] = "B08218A39259A7A29AABB2DBAFC31CB379F025AB772EDEBF830E2C7932E6CFA34EAD7B36BD1082AB62D"
                         "D076FC72421084210842108421084210842108421";
const char* const kCcB4x20[] = {
    "110010001011101111101110100100000100001000101011110010110010000101100001111011110110011011100101101",
    "111010001010000100011110100111110010010110001011110110101111011001111101111001001001000011000101101",
    "111011001010001111000100100111001010111111001001110110100010000101111001001111000010001011000101001",
    "110011001010010000101000000100110011100001101001110100101110001110001001001100111100111011001101001",
    "110111001011111011000010100110101111110111101001100100101001111100110001111011011000001011011101001",
    "110111101010100001101111100110111001100111101001100110111011011111100101110111100100111011011001001",
    "110011101011111011110101100101001111011110001001000110110001110011001001011000011100011011011001101",
    "111011101010111110010111000111010001101000001001000010111110110010001001111100110100100011011011101",
    "111001101011000101111110010101111100011101101011000010100111100000101001000010100011110011011011001",
    "111101101010000100110011000110101101110000001011100010111000100110111101110010001011100011011010001",
    "111100101011011101111100010100001001111101101011100110101001111000010001001100011111010011010010001",
    "111000101010001100110111100101111110111000101011100100100110010111000001010111001111110011010110001",
    "110000101010000101100000110100100000010010001011101100110000110001010001101100011100111011010111001",
    "110001101011111010001101110110101110001000001001101100111111001010011101100111010111111011010111101",
    "110001001010100010111100000101100000010111001000101100110111110001010001001101000111000011010011101",
    "111001001011100110001011000110011101100001001000101000111100011010111001010000110000011011010011001",
    "111101001011110100110000110111100001101101001001101000110111011111010001001100001111101011010001001",
    "111101011010001110010011000101111000101000001011101000101011011111000001110111110010011011010001101",
    "111101010010011011100011000101000110001100001011001000111101001011110001011001100100000011010000101",
    "111001010010111001101111110110010000111000101011001100100111011111100101111010000001010011011000101",
};

} // namespace

TEST(Composite, SymbolsModuleForModule) {
    struct {
        int type;
        std::string linear, component;
        const char* const* rows;
        size_t count;
        int cc;
    } const cases[] = {
        {BarcodeType::Ean13, "331234567890", "99123abcd", kEan13CcA, std::size(kEan13CcA), CcType::A},
        {BarcodeType::DataBarLimited, "0950110153000", "99123abcd", kLimitedCcA, std::size(kLimitedCcA),
         CcType::A},
        {BarcodeType::UpcE, "123456", "10ABCDEFGH{121abcdefgh99", kUpcECcA, std::size(kUpcECcA), CcType::A},
    };
    for (const auto& c : cases) {
        const Built b = build(c.type, c.linear, c.component);
        ASSERT_EQ(b.result, 0) << c.linear;
        EXPECT_EQ(b.pieces.ccKind, c.cc);
        ASSERT_EQ(b.rows.size(), c.count) << c.linear;
        for (size_t i = 0; i < c.count; ++i)
            EXPECT_EQ(b.rows[i], c.rows[i]) << c.linear << " row " << i;
    }
}

TEST(Composite, BitFieldMethods) {
    std::vector<uint8_t> bits;
    // AI 17 with 31 December 2023, then AI 10: method 10, the date, the AI bit, ABC in the general field.
    ASSERT_EQ(EncodeCompositeBitField("1723123110ABC", CcType::A, 4, bits), 0);
    EXPECT_EQ(bitString(bits).substr(0, 19), "10" + bitsOf(23 * 384 + 11 * 32 + 31, 16) + "1");
    EXPECT_EQ(bitString(bits).substr(19, 4 + 18), "0000" + bitsOf(32, 6) + bitsOf(33, 6) + bitsOf(34, 6));
    // Month 13: method 0.
    ASSERT_EQ(EncodeCompositeBitField("17231331", CcType::A, 4, bits), 0);
    EXPECT_EQ(bits[0], 0);
    // AI 10 first: method 10 with 11 in place of the date.
    ASSERT_EQ(EncodeCompositeBitField("10ABC", CcType::A, 4, bits), 0);
    EXPECT_EQ(bitString(bits).substr(0, 4), "1011");
    // AI 90, number 12 and letter A (not one of the 16 common letters): method 11, capitals mode, the long
    // form of number and letter, then B C D E and the terminator.
    ASSERT_EQ(EncodeCompositeBitField("9012ABCDE", CcType::A, 4, bits), 0);
    EXPECT_EQ(bitString(bits).substr(0, 5 + 20 + 20 + 5), "11110" + bitsOf(31, 5) + bitsOf(12, 10) +
                                                              bitsOf(0, 5) + bitsOf(1, 5) + bitsOf(2, 5) +
                                                              bitsOf(3, 5) + bitsOf(4, 5) + bitsOf(31, 5));
    // A common letter takes the short form; AI 21 after the FNC1 is told by its two bits.
    ASSERT_EQ(EncodeCompositeBitField("9012B1234{121XYZ", CcType::A, 4, bits), 0);
    // ... and the rest of the AI 90 data goes on in numeric mode, ended by its FNC1, which 21 follows
    // unwritten.
    EXPECT_EQ(bitString(bits).substr(0, 15 + 14 + 9),
              "111010" + bitsOf(12, 5) + bitsOf(0, 4) + bitsOf(21, 7) + bitsOf(45, 7) + "0000" + "01111");
    // In capitals mode the terminator ends the AI 90 data: no FNC1 before the next AI's digits.
    ASSERT_EQ(EncodeCompositeBitField("9012BXYZ{11099", CcType::A, 4, bits), 0);
    EXPECT_EQ(bitString(bits).substr(0, 5 + 9 + 15 + 5 + 7),
              "11110" + bitsOf(12, 5) + bitsOf(0, 4) + bitsOf(23, 5) + bitsOf(24, 5) + bitsOf(25, 5) +
                  bitsOf(31, 5) + bitsOf(11 * 1 + 0 + 8, 7));
    // Three digits before the letter: method 0.
    ASSERT_EQ(EncodeCompositeBitField("90123ABC", CcType::A, 4, bits), 0);
    EXPECT_EQ(bits[0], 0);
    // CC-A is padded to its exact size; CC-B and CC-C to a byte.
    ASSERT_EQ(EncodeCompositeBitField("99123abcd", CcType::A, 4, bits), 0);
    EXPECT_EQ(bits.size(), 78u); // the 8-codeword size
    ASSERT_EQ(EncodeCompositeBitField("99123abcd", CcType::B, 4, bits), 0);
    EXPECT_EQ(bits.size() % 8, 0u);
    EXPECT_LT(bits.size(), 78u);
    ASSERT_EQ(EncodeCompositeBitField(std::string(60, '1'), CcType::A, 2, bits),
              CompositeFailure::ComponentTooLong);
}

TEST(Composite, ComponentSizes) {
    // CC-A, two columns: 5 rows hold 6 data codewords, 6 rows 8, 7 rows 9; 18 exceed the largest (17).
    std::vector<uint16_t> cw(18, 1);
    for (const auto& [count, rows, failure] :
         {std::tuple{9, 7, 0}, std::tuple{6, 5, 0}, std::tuple{17, 12, 0},
          std::tuple{18, 0, int(CcFailure::NoFit)}}) {
        CompositeComponentRequest r;
        r.type = CcType::A;
        r.columns = 2;
        r.codewords = cw.data();
        r.codewordCount = count;
        WidthList w;
        EXPECT_EQ(BuildCompositeComponent(r, w), failure) << count;
        EXPECT_EQ(r.rows, rows) << count;
    }
    // Row widths and element counts: a centre pattern from three columns on; CC-A with three columns has no
    // left pattern.
    struct {
        int type, columns, width, elements;
    } const shapes[] = {
        {CcType::A, 2, 17 * 2 + 21, 8 * 2 + 13}, {CcType::A, 3, 17 * 3 + 21, 8 * 3 + 13},
        {CcType::A, 4, 17 * 4 + 31, 8 * 4 + 19}, {CcType::B, 2, 17 * 2 + 21, 8 * 2 + 13},
        {CcType::B, 3, 17 * 3 + 31, 8 * 3 + 19}, {CcType::B, 4, 17 * 4 + 31, 8 * 4 + 19},
    };
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const auto& s : shapes) {
        CompositeComponentRequest r;
        r.type = s.type;
        r.columns = s.columns;
        r.codewords = cw.data();
        r.codewordCount = 4;
        r.bytes = bytes;
        r.byteCount = 8;
        WidthList w;
        ASSERT_EQ(BuildCompositeComponent(r, w), 0);
        EXPECT_EQ(w[0], s.elements) << s.type << "/" << s.columns;
        EXPECT_EQ(w[1], s.width) << s.type << "/" << s.columns;
        ASSERT_EQ(w.size(), 2u + static_cast<size_t>(r.rows) * w[0]);
        for (int row = 0; row < r.rows; ++row) {
            int sum = 0;
            for (int k = 0; k < w[0]; ++k)
                sum += w[2 + row * w[0] + k];
            EXPECT_EQ(sum, s.width);
        }
    }
    // CC-C: 116 bytes are 100 codewords with the descriptor, 920 and 901; ten columns give 11 rows and the
    // spare room raises the level to 2.
    std::vector<uint8_t> many(116, 0x41);
    CompositeComponentRequest c;
    c.type = CcType::C;
    c.columns = 10;
    c.bytes = many.data();
    c.byteCount = 116;
    WidthList w;
    ASSERT_EQ(BuildCompositeComponent(c, w), 0);
    EXPECT_EQ(c.rows, 11);
    EXPECT_EQ(c.level, 2);
    EXPECT_EQ(w[1], 17 * 10 + 69);
    // More bytes than the largest CC-B of two columns holds.
    std::vector<uint8_t> tooMany(60, 0x41);
    CompositeComponentRequest b;
    b.type = CcType::B;
    b.columns = 2;
    b.bytes = tooMany.data();
    b.byteCount = 60;
    EXPECT_EQ(BuildCompositeComponent(b, w), CcFailure::NoFit);
}

TEST(Composite, ComponentChoiceAndFallback) {
    const std::string digits56 = "99" + std::string(54, '7');
    struct {
        int type;
        std::string linear, component;
        int kind, result, cc;
    } const cases[] = {
        {BarcodeType::Ean13, "331234567890", digits56, 1, 0, CcType::A},
        {BarcodeType::Ean13, "331234567890", digits56 + "7", 1, 0, CcType::B},
        {BarcodeType::Ean13, "331234567890", std::string(339, '7'), 1, CompositeFailure::NeedsGs1128, 0},
        {BarcodeType::Gs1128, "(01)09501101530003", std::string(339, '7'), 1, 0, CcType::C},
        // letters do not fit CC-A: CC-B
        {BarcodeType::Ean13, "331234567890", "99" + std::string(40, 'a'), 1, 0, CcType::B},
        // too much for CC-B: CC-C with GS1-128, a failure with the others
        {BarcodeType::Gs1128, "(01)09501101530003", "99" + std::string(200, 'a'), 1, 0, CcType::C},
        {BarcodeType::Ean13, "331234567890", "99" + std::string(200, 'a'), 1, CompositeFailure::Component, 0},
        {BarcodeType::Ean13, "331234567890", "{1", 1, CompositeFailure::Component, 0},
        {BarcodeType::Ean13, "331234567890", "99#12", 1, CompositeFailure::Component, 0},
        {BarcodeType::Ean13, "331234567890", "99123", 3, CompositeFailure::CcCNeedsGs1128, 0},
        {BarcodeType::Gs1128, "(01)09501101530003", "99123", 3, 0, CcType::C},
        // linear data too short, a bad UPC-A for UPC-E, a GS1-128 too short for CC-A
        {BarcodeType::Ean13, "33123456789", "99123", 1, CompositeFailure::Linear, 0},
        {BarcodeType::UpcE, "12345678901", "99123", 1, CompositeFailure::Linear, 0},
        {BarcodeType::Gs1128, "(10)1", "99123", 1, CompositeFailure::Linear, 0},
        {BarcodeType::DataBarLimited, "2950110153000", "99123", 1, CompositeFailure::Linear, 0},
    };
    for (const auto& c : cases) {
        const Built b = build(c.type, c.linear, c.component, c.kind);
        EXPECT_EQ(b.result, c.result) << c.linear << " + " << c.component.size();
        if (c.result == 0) {
            EXPECT_EQ(b.pieces.ccKind, c.cc) << c.linear << " + " << c.component.size();
        }
    }
}

TEST(Composite, Heights) {
    // Component lines (2 a row for CC-A and CC-B, 3 for CC-C), separator lines and linear lines.
    struct {
        int type;
        std::string linear;
        int kind, separator, linear_;
    } const cases[] = {
        {BarcodeType::Ean13, "331234567890", 1, 6, 33},
        {BarcodeType::Ean8, "1234567", 1, 6, 33},
        {BarcodeType::UpcA, "12345678901", 1, 6, 33},
        {BarcodeType::UpcE, "123456", 1, 6, 33},
        {BarcodeType::DataBarOmni, "0950110153000", 1, 1, 33},
        {BarcodeType::DataBarTruncated, "0950110153000", 1, 1, 13},
        {BarcodeType::DataBarStacked, "0950110153000", 1, 1, 15 + 1 + 17},
        {BarcodeType::DataBarStackedOmni, "0950110153000", 1, 1, 33 + 3 + 33},
        {BarcodeType::DataBarLimited, "0950110153000", 1, 1, 10},
        {BarcodeType::DataBarExpanded, "(01)09501101530003", 1, 1, 33},
        {BarcodeType::Gs1128, "(01)09501101530003", 1, 1, 33},
        {BarcodeType::Gs1128, "(01)09501101530003", 3, 1, 33},
    };
    for (const auto& c : cases) {
        const Built b = build(c.type, c.linear, "99123abcd", c.kind);
        ASSERT_EQ(b.result, 0) << c.type;
        const int perRow = b.pieces.ccKind == CcType::C ? 3 : 2;
        EXPECT_EQ(b.lines, perRow * b.pieces.ccRows + c.separator + c.linear_) << c.type;
    }
    // Expanded Stacked, two segments a row: 5 characters in 3 rows of 34 lines and two separator groups.
    const Built es = build(BarcodeType::DataBarExpandedStacked, "(01)09501101530003", "99123abcd", 1, 2);
    ASSERT_EQ(es.result, 0);
    EXPECT_EQ(es.lines, 2 * es.pieces.ccRows + 1 + 3 * 34 + 2 * 3);
}

TEST(Composite, SeparatorsAndOffsets) {
    // GS1-128: the separator is the complement of the linear row but for its first and last two modules.
    const Built g = build(BarcodeType::Gs1128, "(01)09501101530003(10)ABCDEF", "99123abcd");
    ASSERT_EQ(g.result, 0);
    const auto& lin = g.pieces.linear.front();
    const auto& sep = g.pieces.separator.front();
    ASSERT_EQ(sep.size(), lin.size());
    EXPECT_EQ(sep[0] + sep[sep.size() - 1] + sep[sep.size() - 2], 0);
    for (size_t i = 1; i + 2 < sep.size(); ++i)
        ASSERT_NE(sep[i], lin[i]) << i;
    // CC-C over GS1-128: linear and separator move right by the start pattern's first bar less one.
    const Built c = build(BarcodeType::Gs1128, "(01)09501101530003", "99123abcd", 3);
    ASSERT_EQ(c.result, 0);
    EXPECT_EQ(c.pieces.offsets[0], 0);
    EXPECT_EQ(c.pieces.offsets[1], 7);
    EXPECT_EQ(c.pieces.offsets[2], 7);
    // EAN/UPC: three separator rows two modules wider than the linear symbol, guard extensions only.
    const Built e = build(BarcodeType::Ean13, "331234567890", "99123abcd");
    ASSERT_EQ(e.result, 0);
    ASSERT_EQ(e.pieces.separator.size(), 3u);
    EXPECT_EQ(e.pieces.separator[0].size(), 95u + 2);
    EXPECT_EQ(e.pieces.offsets[2], 99 - 1 - 95);
    EXPECT_EQ(e.pieces.offsets[1], 99 - 1 - 95 - 1);
    // A long GS1-128 symbol: the component stands over its right part, further in than its own width.
    const Built l = build(BarcodeType::Gs1128, "(01)09501101530003(10)ABCDEFGHIJKLMNOP", "99123abcd");
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.pieces.offsets[0], 120);
    EXPECT_EQ(l.rows.front().find('1'), 120u);
    EXPECT_EQ(l.width, static_cast<int>(l.pieces.linear.front().size()));
    // Expanded: the component starts over the first light module after the guard's bar.
    const Built x = build(BarcodeType::DataBarExpanded, "(01)09501101530003", "99123abcd");
    ASSERT_EQ(x.result, 0);
    EXPECT_EQ(x.pieces.offsets[0], 2);
}

TEST(Composite, TextAndUpcE) {
    EXPECT_EQ(build(BarcodeType::Ean13, "331234567890", "99123").text, "3312345678903");
    EXPECT_EQ(build(BarcodeType::DataBarOmni, "0950110153000", "99123").text, "(01)09501101530003");
    EXPECT_EQ(build(BarcodeType::Gs1128, "(01)09501101530003", "99123").text, "(01)09501101530003");
    uint8_t e[6];
    struct {
        std::string upcA, upcE;
    } const forms[] = {{"01200000345", "123450"}, {"01230000045", "123453"}, {"01234000005", "123454"},
                       {"01234500006", "123456"}, {"01210000345", "123451"}, {"01234500001", ""},
                       {"11234500006", ""}};
    for (const auto& f : forms) {
        const bool ok = CompressUpcE(reinterpret_cast<const uint8_t*>(f.upcA.data()), e);
        EXPECT_EQ(ok, !f.upcE.empty()) << f.upcA;
        if (ok) {
            EXPECT_EQ(std::string(e, e + 6), f.upcE) << f.upcA;
        }
    }
}

TEST(Composite, CcBRowsModuleForModule) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; kCcBBytes[i]; i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(kCcBBytes + i, 2), nullptr, 16)));
    CompositeComponentRequest r;
    r.type = CcType::B;
    r.columns = 4;
    r.bytes = bytes.data();
    r.byteCount = static_cast<int>(bytes.size());
    WidthList w;
    ASSERT_EQ(BuildCompositeComponent(r, w), 0);
    ASSERT_EQ(r.rows, static_cast<int>(std::size(kCcB4x20)));
    for (int row = 0; row < r.rows; ++row) {
        std::string s;
        for (int k = 0; k < w[0]; ++k)
            s.append(w[2 + row * w[0] + k], k % 2 ? '0' : '1');
        EXPECT_EQ(s, kCcB4x20[row]) << row;
    }
}

TEST(Composite, EntryChecksAndBlockLimit) {
    const std::string linear = "331234567890", component = "99123abcd";
    static SymbolBlock block;
    auto encode = [&](int type, const std::string* lin, const std::string* comp, int kind = 1) {
        const SymbolData d{lin ? reinterpret_cast<const uint8_t*>(lin->data()) : nullptr,
                           static_cast<uint16_t>(lin ? lin->size() : 5)};
        CompositeSymbolRequest r{};
        r.type = static_cast<uint16_t>(type);
        r.compositeKind = static_cast<uint16_t>(kind);
        r.moduleWidth = 2;
        r.compositeData = comp ? reinterpret_cast<const uint8_t*>(comp->data()) : nullptr;
        r.compositeLength = static_cast<uint16_t>(comp ? comp->size() : 5);
        const int result = EncodeCompositeSymbol(&d, &r, &block);
        return std::pair{result, r};
    };
    const std::string empty;
    EXPECT_EQ(encode(BarcodeType::Ean13, &linear, &empty).first, EncoderResult::BadParameter);
    EXPECT_EQ(encode(BarcodeType::Ean13, &empty, &component).first, EncoderResult::BadParameter);
    EXPECT_EQ(encode(BarcodeType::Ean13, &linear, nullptr).first, EncoderResult::NoData);
    EXPECT_EQ(encode(BarcodeType::Ean13, nullptr, &component).first, EncoderResult::NoData);
    const std::string huge(3001, '1');
    EXPECT_EQ(encode(BarcodeType::Ean13, &huge, &component).first, EncoderResult::TooLong);
    EXPECT_EQ(encode(BarcodeType::Code39, &linear, &component).first, EncoderResult::NoData);
    EXPECT_EQ(encode(BarcodeType::Ean13, &linear, &component, 3).first, EncoderResult::Failed);
    const auto [done, request] = encode(BarcodeType::Ean13, &linear, &component);
    ASSERT_EQ(done, EncoderResult::Done);
    EXPECT_EQ(std::string(request.text), "3312345678903");
    EXPECT_EQ(request.textHeightOrLength, 13);
    const uint32_t height = request.height; // a packed field
    EXPECT_EQ(height, 2u * block.height);
    EXPECT_EQ(block.width, 99);
    // Pieces larger than the block are refused before a row is written.
    CompositePieces big;
    big.component.assign(1, std::vector<uint8_t>(2000, 1));
    big.componentLines = {60};
    big.separator.assign(1, std::vector<uint8_t>(10, 0));
    big.separatorLines = {1};
    big.linear.assign(1, std::vector<uint8_t>(10, 1));
    big.linearLines = {20};
    block.width = 7;
    EXPECT_EQ(AssembleCompositeSymbol(big, &block), -1);
    EXPECT_EQ(block.width, 7);
}

namespace {

// A reader's view of a component bit field of encodation method 0, from the standard's decoding tables:
// numeric pairs (value - 8 = 11 x first + second, 10 = FNC1), with fewer than 7 bits left a 4-bit digit
// (value - 1, 0 ends) or, below 4 bits, the end; latches 0000 (numeric to alphanumeric), 000 (to numeric),
// 00100 (between alphanumeric and ISO/IEC 646) and 01111 (FNC1). Bits left in the other modes that
// only begin a latch are padding, and an FNC1 at the very end ends the data. FNC1 comes back as "{1"; a
// field it cannot read as "?".
std::string readGeneralField(const std::vector<uint8_t>& bits) {
    const int size = static_cast<int>(bits.size());
    auto value = [&](int at, int n) {
        int v = 0;
        for (int i = 0; i < n; ++i)
            v = v << 1 | bits[at + i];
        return v;
    };
    auto padding = [&](int at) {
        // What is left begins 000 or 00100.
        for (int i = at; i < size; ++i)
            if (bits[i] != ((i - at == 2) ? (size - at >= 5 ? 1 : bits[i]) : 0))
                return false;
        return true;
    };
    if (size < 1 || bits[0] != 0)
        return "?";
    std::string out;
    enum { Numeric, Alnum, Iso } mode = Numeric;
    int at = 1;
    while (at < size) {
        if (mode == Numeric) {
            if (at + 7 > size) {
                if (at + 4 <= size && value(at, 4) != 0)
                    out += static_cast<char>('0' + value(at, 4) - 1);
                break;
            }
            if (value(at, 4) == 0) {
                mode = Alnum, at += 4;
                continue;
            }
            const int v = value(at, 7) - 8;
            at += 7;
            for (int d : {v / 11, v % 11})
                out += d == 10 ? std::string("{1") : std::string(1, static_cast<char>('0' + d));
            continue;
        }
        if (padding(at))
            break;
        if (at + 3 <= size && value(at, 3) == 0) {
            mode = Numeric, at += 3;
            continue;
        }
        if (at + 5 > size)
            return out + "?";
        const int five = value(at, 5);
        if (five == 4) {
            mode = mode == Alnum ? Iso : Alnum, at += 5;
            continue;
        }
        if (five == 15) {
            out += "{1", mode = Numeric, at += 5;
            continue;
        }
        if (five >= 5 && five < 15) {
            out += static_cast<char>('0' + five - 5), at += 5;
            continue;
        }
        if (mode == Alnum) {
            const int six = at + 6 <= size ? value(at, 6) : -1;
            static const char kSix[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ*,-./";
            if (six < 32 || six > 62)
                return out + "?";
            out += kSix[six - 32], at += 6;
            continue;
        }
        const int seven = at + 7 <= size ? value(at, 7) : -1;
        if (seven >= 64 && seven < 116) {
            out += static_cast<char>(seven < 90 ? 'A' + seven - 64 : 'a' + seven - 90), at += 7;
            continue;
        }
        const int eight = at + 8 <= size ? value(at, 8) : -1;
        static const char kEight[] = "!\"%&'()*+,-./:;<=>?_ ";
        if (eight < 232 || eight > 252)
            return out + "?";
        out += kEight[eight - 232], at += 8;
    }
    // A last digit paired with FNC1: the FNC1 only ends the data.
    if (out.size() >= 2 && out.compare(out.size() - 2, 2, "{1") == 0)
        out.resize(out.size() - 2);
    return out;
}

} // namespace

TEST(CompositeBitField, NumericEndingsReadBackAtEverySize) {
    // Method 0 data (AI 21, then 99) that end in numeric mode after every kind of run, in CC-A and CC-B at
    // each column count and in CC-C: the zeros, the 4-bit digit and the latch must leave nothing a reader
    // takes for data.
    const std::string digits = "3141592653589793238462643383279502884197";
    std::vector<std::string> cases;
    for (int n = 1; n <= 40; ++n) {
        cases.push_back("21" + digits.substr(0, n));
        cases.push_back("21AB" + digits.substr(0, n));
        cases.push_back("21ab" + digits.substr(0, n));
        cases.push_back("21x{199" + digits.substr(0, n));
    }
    for (const std::string& data : cases) {
        for (int kind : {CcType::A, CcType::B, CcType::C}) {
            for (int columns : {2, 3, 4}) {
                if (kind == CcType::C && columns != 4)
                    continue;
                std::vector<uint8_t> bits;
                if (EncodeCompositeBitField(data, kind, columns, bits) != 0)
                    continue; // does not fit
                EXPECT_EQ(readGeneralField(bits), data) << "kind " << kind << " columns " << columns;
            }
        }
    }
}
