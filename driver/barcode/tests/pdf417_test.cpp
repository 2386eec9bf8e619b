// PDF417: the compaction choices, sizes, error-correction levels, the job's size retry and the refusals of
// Part 17.108, checked on the codewords and the drawn rows.
#include "barcode_fixture.h"
#include "pdf417_compaction.h"
#include "pdf417_encoder.h"
#include "pdf417_patterns.h"
#include "reed_solomon929.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace barcode;
using namespace barcode::pdf417;
using barcode::testing::make;
using barcode::testing::Outcome;
using barcode::testing::Request;

namespace {

using Words = std::vector<int>;

// The data codewords (without the length descriptor) of the Part's compaction within a capacity.
Words compacted(const std::string& data, int capacity = 928, int* result = nullptr) {
    uint16_t cw[929] = {};
    int count = 0;
    const int r = compact(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int>(data.size()),
                          capacity, cw, count);
    if (result)
        *result = r;
    return Words(cw + 1, cw + count);
}

bool contains(const Words& w, int value) {
    for (int x : w)
        if (x == value)
            return true;
    return false;
}

Pdf417Params params(int rows, int columns, int x = 2, int ecc = 2, int mode = 0, int truncated = 0) {
    return Pdf417Params{static_cast<uint8_t>(rows), static_cast<uint8_t>(columns),
                        static_cast<uint8_t>(x),    static_cast<uint8_t>(ecc),
                        static_cast<uint8_t>(mode), static_cast<uint8_t>(truncated)};
}

int encode(const std::string& data, const Pdf417Params& p, int width = 600, SymbolBlock* out = nullptr) {
    static SymbolBlock block;
    const SymbolData d{reinterpret_cast<const unsigned char*>(data.data()),
                       static_cast<uint16_t>(data.size())};
    const Pdf417Size size{static_cast<uint16_t>(width), 300};
    return EncodePdf417(&d, &size, &p, out ? out : &block);
}

bool bit(const SymbolBlock& b, int x, int y) {
    const int rowBytes = (b.width + 7) / 8;
    return (b.rows[y * rowBytes + (x >> 3)] >> (7 - (x & 7))) & 1;
}

uint32_t modulesAt(const SymbolBlock& b, int x, int y, int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i)
        v = v << 1 | (bit(b, x + i, y) ? 1u : 0u);
    return v;
}

int pair(int a, int b) {
    return 30 * a + b;
}

} // namespace

TEST(Pdf417Compaction, TextOfTheStandardsExample) {
    // "PDF417": P D F, Mixed latch, 4 1 7, padded: 453 178 121 239, the data of the standard's example.
    EXPECT_EQ(compacted("PDF417"), (Words{453, 178, 121, 239}));
    // As a whole symbol at level 1: length descriptor 5 and the check codewords of the worked example.
    ASSERT_EQ(encode("PDF417", params(3, 3, 2, 1)), 0);
    const Layout& l = lastLayout();
    EXPECT_EQ(l.level, 1); // 9 codewords: 5 data, 4 check; no room to raise the level
    EXPECT_EQ(Words(l.codewords, l.codewords + l.codewordCount),
              (Words{5, 453, 178, 121, 239, 452, 327, 657, 619}));
}

TEST(Pdf417Compaction, NumericOfTheStandardsExample) {
    uint16_t out[20];
    const char* digits = "000213298174000";
    const int n = numericCompaction(reinterpret_cast<const uint8_t*>(digits), 15, out);
    EXPECT_EQ(Words(out, out + n), (Words{1, 624, 434, 632, 282, 200}));
    EXPECT_EQ(numericCodewords(15), 6);
}

TEST(Pdf417Compaction, ThirteenDigitsStayTextFourteenGoNumeric) {
    const Words thirteen = compacted("AB1234567890123CD");
    EXPECT_FALSE(contains(thirteen, kLatchNumeric));
    // A B, Mixed latch, 13 digits, Alpha latch, C D: 18 values, 9 codewords.
    EXPECT_EQ(thirteen, (Words{pair(0, 1), pair(28, 1), pair(2, 3), pair(4, 5), pair(6, 7), pair(8, 9),
                               pair(0, 1), pair(2, 3), pair(28, 2), pair(3, 29)}));
    const Words fourteen = compacted("AB12345678901234CD");
    // A B, then 902 and the 14 digits (five codewords), 900 and C D.
    ASSERT_EQ(fourteen.size(), 1u + 1u + 5u + 1u + 1u);
    EXPECT_EQ(fourteen[0], pair(0, 1));
    EXPECT_EQ(fourteen[1], kLatchNumeric);
    EXPECT_EQ(fourteen[7], kLatchText);
    EXPECT_EQ(fourteen[8], pair(2, 3));
    uint16_t digits[5];
    numericCompaction(reinterpret_cast<const uint8_t*>("12345678901234"), 14, digits);
    EXPECT_EQ(Words(fourteen.begin() + 2, fourteen.begin() + 7), Words(digits, digits + 5));
    // Digits alone: 13 are text from the start (Mixed latch first), 14 numeric.
    EXPECT_FALSE(contains(compacted("1234567890123"), kLatchNumeric));
    EXPECT_EQ(compacted("12345678901234")[0], kLatchNumeric);
}

TEST(Pdf417Compaction, ByteShiftAndByteLatch) {
    // Five letters, 0x80, five letters: 913 and the byte; the text goes on without a new 900.
    EXPECT_EQ(
        compacted("ABCDE\x80"
                  "FGHIJ"),
        (Words{pair(0, 1), pair(2, 3), pair(4, 29), kShiftByte, 0x80, pair(5, 6), pair(7, 8), pair(9, 29)}));
    // Two letters, the byte and five letters: one byte run of three latched with 901, then 900.
    EXPECT_EQ(compacted("AB\x80"
                        "FGHIJ"),
              (Words{kLatchByte, 'A', 'B', 0x80, kLatchText, pair(5, 6), pair(7, 8), pair(9, 29)}));
    // Six bytes that are not text: 924 and five codewords; seven: 901, five codewords and one.
    const std::string six = "\x80\x81\x82\x83\x84\x85";
    Words w = compacted(six);
    ASSERT_EQ(w.size(), 6u);
    EXPECT_EQ(w[0], kLatchByteSix);
    w = compacted(six + "\x86");
    ASSERT_EQ(w.size(), 7u);
    EXPECT_EQ(w[0], kLatchByte);
    EXPECT_EQ(w[6], 0x86);
    // The five codewords are the six bytes in base 900.
    uint64_t value = 0;
    for (int i = 1; i <= 5; ++i)
        value = value * 900 + w[i];
    EXPECT_EQ(value, 0x808182838485ull);
}

TEST(Pdf417Compaction, PunctuationLatchAndShift) {
    // Four punctuation characters after letters latch to Punctuation (28, 25).
    EXPECT_EQ(compacted("AB;<>@"), (Words{pair(0, 1), pair(28, 25), pair(0, 1), pair(2, 3)}));
    // Three are shifted one by one (29 each).
    EXPECT_EQ(compacted("AB;<>"), (Words{pair(0, 1), pair(29, 0), pair(29, 1), pair(29, 2)}));
    // A character of both Mixed and Punctuation counts as punctuation from Alpha: ", " shifted.
    EXPECT_EQ(compacted("AB,CD"), (Words{pair(0, 1), pair(29, 13), pair(2, 3)}));
    // Ending in Punctuation with an odd count: the pad 29 is the Alpha latch.
    EXPECT_EQ(compacted("AB;<>@!"), (Words{pair(0, 1), pair(28, 25), pair(0, 1), pair(2, 3), pair(10, 29)}));
}

TEST(Pdf417Compaction, LowerAndAlphaSwitches) {
    // a b, then A shifted (27), then lower again.
    EXPECT_EQ(compacted("abAcd"), (Words{pair(27, 0), pair(1, 27), pair(0, 2), pair(3, 29)}));
    // Five capitals after lower case: Mixed latch then Alpha latch (28, 28).
    EXPECT_EQ(compacted("abABCDE"), (Words{pair(27, 0), pair(1, 28), pair(28, 0), pair(1, 2), pair(3, 4)}));
    // From Punctuation: to Lower through Alpha (29, 27), to Mixed through Alpha (29, 28).
    const Words w = compacted("A;<>@a;<>@1");
    EXPECT_EQ(w, (Words{pair(0, 28), pair(25, 0), pair(1, 2), pair(3, 29), pair(27, 0), pair(28, 25),
                        pair(0, 1), pair(2, 3), pair(29, 28), pair(1, 29)}));
    // Space stays in the current sub-mode.
    EXPECT_EQ(compacted("a b"), (Words{pair(27, 0), pair(26, 1)}));
}

TEST(Pdf417Compaction, TextRunsAndByteRunsByTheirLengths) {
    // A short text run at the end of the data is text; after a byte it goes into the byte run, which takes
    // everything up to five text characters.
    EXPECT_EQ(compacted("AB"), (Words{pair(0, 1)}));
    EXPECT_EQ(compacted("\x80"
                        "AB"),
              (Words{kLatchByte, 0x80, 'A', 'B'}));
    const Words w = compacted("\x80"
                              "ABCD\x81"
                              "ABCDE");
    ASSERT_EQ(w.size(), 10u);
    EXPECT_EQ(w[0], kLatchByteSix); // 0x80 A B C D 0x81: six bytes
    EXPECT_EQ(Words(w.begin() + 6, w.end()), (Words{kLatchText, pair(0, 1), pair(2, 3), pair(4, 29)}));
    EXPECT_EQ(compacted("A\x80"
                        "B\x81"),
              (Words{kLatchByte, 'A', 0x80, 'B', 0x81}));
}

TEST(Pdf417Compaction, CapacityEndsTheData) {
    int r = 0;
    // 10 letters need 5 codewords and the descriptor: a capacity of 6 holds them, 5 does not.
    compacted("ABCDEFGHIJ", 6, &r);
    EXPECT_EQ(r, 0);
    compacted("ABCDEFGHIJ", 5, &r);
    EXPECT_EQ(r, 4);
    // Numeric: 44 digits in 15 codewords and the latch.
    const std::string digits(44, '7');
    EXPECT_EQ(compacted(digits, 17, &r).size(), 16u);
    EXPECT_EQ(r, 0);
    compacted(digits, 16, &r);
    EXPECT_EQ(r, 4);
}

TEST(Pdf417Compaction, DigitsAndBytesThatFit) {
    const int expected[15] = {0, 2, 5, 8, 11, 14, 17, 20, 23, 26, 29, 32, 35, 38, 41};
    for (int n = 0; n < 15; ++n)
        EXPECT_EQ(numericDigitsFit(n), expected[n]);
    EXPECT_EQ(numericDigitsFit(15), 44);
    EXPECT_EQ(numericDigitsFit(17), 49);
    EXPECT_EQ(bytesFit(5), 6);
    EXPECT_EQ(bytesFit(7), 8);
    // Numeric compaction writes exactly numericCodewords(n), the most digits fitting n codewords included.
    std::string digits(100, '9');
    for (int n = 1; n <= 100; ++n) {
        uint16_t out[40];
        EXPECT_EQ(numericCompaction(reinterpret_cast<const uint8_t*>(digits.data()), n, out),
                  numericCodewords(n))
            << n;
        for (int k = 0; k < numericCodewords(n); ++k)
            EXPECT_LT(out[k], 900);
    }
    for (int c = 1; c <= 30; ++c)
        EXPECT_LE(numericCodewords(numericDigitsFit(c)), c);
}

TEST(Pdf417Sizes, AutomaticColumnsFromTheWidth) {
    EXPECT_EQ(autoColumns(600, 2, false), 13); // (600 - 2) / 34 - 4
    EXPECT_EQ(autoColumns(600, 2, true), 15);
    EXPECT_EQ(autoColumns(579 * 2, 2, false), 30);
    EXPECT_EQ(autoColumns(579 * 2 + 1, 2, false), 30);
    EXPECT_EQ(autoColumns(5000, 2, false), 30);
    EXPECT_EQ(autoColumns(85 * 2 + 1, 2, false), 0);
    EXPECT_EQ(autoColumns(86 * 2, 2, false), 1);
    EXPECT_EQ(autoColumns(1, 2, false), 0);
}

TEST(Pdf417Sizes, OneByteInThreeColumnsIsThreeRows) {
    SymbolBlock b{};
    ASSERT_EQ(encode("A", params(0, 3, 2, 0), 600, &b), 0);
    EXPECT_EQ(lastLayout().rows, 3);
    EXPECT_EQ(b.height, 3);
    EXPECT_EQ(b.width, symbolWidth(3, false));
    EXPECT_EQ(b.width, (3 + 4) * 17 + 1);
    // 9 codewords: the descriptor and "A" padded, 7 left by level 0's two check codewords: 5 spare, of
    // which level 1 takes 2; the other 3 are pads.
    const Layout& l = lastLayout();
    EXPECT_EQ(l.codewordCount, 9);
    EXPECT_EQ(l.dataCount, 2);
    EXPECT_EQ(l.level, 1);
    EXPECT_EQ(l.pads, 3);
}

TEST(Pdf417Sizes, RowsByTheDataAndTheLevel) {
    // 26 letters: 13 codewords and the descriptor; level 2 (8 check): 22 in 4 columns is 6 rows.
    ASSERT_EQ(encode("ABCDEFGHIJKLMNOPQRSTUVWXYZ", params(0, 4, 2, 2)), 0);
    EXPECT_EQ(lastLayout().rows, 6);
    EXPECT_EQ(lastLayout().columns, 4);
    EXPECT_EQ(lastLayout().level, 2); // 24 - 8 - 14 = 2 spare: not the 8 more of level 3
    EXPECT_EQ(lastLayout().pads, 2);
    // Given rows and columns: the size stays, the level rises into the room.
    ASSERT_EQ(encode("ABCDE", params(10, 5, 2, 0)), 0);
    EXPECT_EQ(lastLayout().rows, 10);
    EXPECT_EQ(lastLayout().dataCount, 4);
    // 50 - 2 - 4 = 44 spare: +2, +4, +8, +16 (level 4) leaves 14, fewer than the 32 of level 5.
    EXPECT_EQ(lastLayout().level, 4);
    EXPECT_EQ(lastLayout().pads, 14);
    EXPECT_EQ(lastLayout().codewords[0], 4 + 14); // the length descriptor counts the pads
    for (int i = 4; i < 18; ++i)
        EXPECT_EQ(lastLayout().codewords[i], 900);
}

TEST(Pdf417Sizes, PercentageLevels) {
    // Rows and columns given: 10 x 5 = 50, 100 %: the target is 50 - 5000 / 200 = 25: level 4 (16), then
    // raised into the room.
    ASSERT_EQ(encode("ABCDE", params(10, 5, 2, 10, 1)), 0);
    EXPECT_EQ(lastLayout().level, 4);
    // Automatic rows: 4 codewords in 5 columns is 3 rows, A = 15; 10 % is (150 + 50) / 100 = 2: level 1 (4
    // check codewords); rows (4 + 4) / 5 -> 3; 15 - 4 - 4 = 7 spare: +4 (level 2) leaves 3.
    ASSERT_EQ(encode("ABCDE", params(0, 5, 2, 1, 1)), 0);
    EXPECT_EQ(lastLayout().rows, 3);
    EXPECT_EQ(lastLayout().level, 2);
    // 400 %: A = 15, target (6000 + 50) / 100 = 60: level 5 (64 check): 68 in 5 columns is 14 rows.
    ASSERT_EQ(encode("ABCDE", params(0, 5, 2, 40, 1)), 0);
    EXPECT_EQ(lastLayout().level, 5);
    EXPECT_EQ(lastLayout().rows, 14);
    EXPECT_EQ(levelForTarget(0), 1);
    EXPECT_EQ(levelForTarget(3), 1);
    EXPECT_EQ(levelForTarget(4), 2);
    EXPECT_EQ(levelForTarget(400), 7);
    EXPECT_EQ(levelForTarget(401), 8);
}

TEST(Pdf417Sizes, EveryFixedLevelHasItsCheckCodewords) {
    for (int level = 0; level <= 8; ++level) {
        ASSERT_EQ(encode("Level test", params(0, 10, 2, level)), 0) << level;
        const Layout& l = lastLayout();
        EXPECT_GE(l.level, level);
        EXPECT_EQ(l.rows * l.columns, l.codewordCount);
        // The check codewords are those of the final level over the data and pads.
        const int check = gf929::checkCount(l.level);
        uint16_t expected[512];
        gf929::checkWords(l.codewords, l.codewordCount - check, check, expected);
        EXPECT_EQ(Words(l.codewords + l.codewordCount - check, l.codewords + l.codewordCount),
                  Words(expected, expected + check));
    }
}

TEST(Pdf417Drawing, RowsOfStartIndicatorsCodewordsStop) {
    SymbolBlock b{};
    ASSERT_EQ(encode("ABCDEFGHIJKLMNOPQRSTUVWXYZ", params(0, 4, 2, 2), 600, &b), 0);
    const Layout& l = lastLayout();
    ASSERT_EQ(b.width, 8 * 17 + 1);
    for (int r = 0; r < l.rows; ++r) {
        const int cluster = rowCluster(r);
        int left, right;
        rowIndicators(r, l.rows, l.columns, l.level, left, right);
        EXPECT_EQ(modulesAt(b, 0, r, 17), kStartBits);
        EXPECT_EQ(modulesAt(b, 17, r, 17), codewordBits(cluster, left));
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(codewordValue(cluster, modulesAt(b, 34 + 17 * c, r, 17)), l.codewords[r * 4 + c]);
        EXPECT_EQ(modulesAt(b, 102, r, 17), codewordBits(cluster, right));
        EXPECT_EQ(modulesAt(b, 119, r, 18), kStopBits);
    }
}

TEST(Pdf417Drawing, TruncatedEndsWithOneBar) {
    SymbolBlock b{};
    ASSERT_EQ(encode("ABCDEFGHIJKLMNOPQRSTUVWXYZ", params(0, 4, 2, 2, 0, 1), 600, &b), 0);
    const Layout& l = lastLayout();
    ASSERT_EQ(b.width, (4 + 2) * 17 + 1);
    for (int r = 0; r < l.rows; ++r) {
        int left, right;
        rowIndicators(r, l.rows, l.columns, l.level, left, right);
        EXPECT_EQ(modulesAt(b, 0, r, 17), kStartBits);
        EXPECT_EQ(modulesAt(b, 17, r, 17), codewordBits(rowCluster(r), left));
        EXPECT_TRUE(bit(b, b.width - 1, r));
        EXPECT_FALSE(bit(b, b.width - 2, r)); // the last codeword's closing space
    }
}

TEST(Pdf417Drawing, NothingBeyondTheRows) {
    // The widest and the tallest symbols: no bit past the width of a row, no byte past the last row.
    for (const Pdf417Params& p : {params(30, 30, 1, 0), params(90, 10, 1, 0), params(0, 30, 1, 8, 0, 1)}) {
        SymbolBlock b;
        std::memset(&b, 0xA5, sizeof b);
        ASSERT_EQ(encode(std::string(500, 'x'), p, 2000, &b), 0);
        const int rowBytes = (b.width + 7) / 8;
        ASSERT_LE(rowBytes, 73);
        for (int r = 0; r < b.height; ++r)
            for (int x = b.width; x < rowBytes * 8; ++x)
                EXPECT_FALSE(bit(b, x, r));
        for (size_t i = static_cast<size_t>(rowBytes) * b.height; i < sizeof b.rows; ++i)
            ASSERT_EQ(b.rows[i], 0) << i;
    }
}

TEST(Pdf417Encoder, Refusals) {
    const std::string data = "ABC";
    const SymbolData d{reinterpret_cast<const unsigned char*>(data.data()), 3};
    const Pdf417Size size{600, 300};
    Pdf417Params p = params(0, 0);
    SymbolBlock b;
    std::memset(&b, 0x5A, sizeof b);
    auto untouched = [&] {
        for (uint8_t x : b.rows)
            if (x != 0x5A)
                return false;
        return b.width == 0x5A5A && b.height == 0x5A5A;
    };
    EXPECT_EQ(EncodePdf417(nullptr, &size, &p, &b), EncoderResult::NoData);
    const SymbolData none{nullptr, 3}, empty{d.data, 0};
    EXPECT_EQ(EncodePdf417(&none, &size, &p, &b), EncoderResult::NoData);
    EXPECT_EQ(EncodePdf417(&empty, &size, &p, &b), EncoderResult::NoData);
    const std::string tooLong(7090, 'A');
    const SymbolData longData{reinterpret_cast<const unsigned char*>(tooLong.data()), 7090};
    EXPECT_EQ(EncodePdf417(&longData, &size, &p, &b), EncoderResult::TooLong);
    EXPECT_EQ(EncodePdf417(&d, nullptr, &p, &b), EncoderResult::BadParameter);
    EXPECT_EQ(EncodePdf417(&d, &size, nullptr, &b), EncoderResult::BadParameter);
    for (const Pdf417Params& bad :
         {params(2, 0), params(91, 0), params(0, 31), params(0, 0, 0), params(0, 0, 2, 9, 0),
          params(0, 0, 2, 0, 1), params(0, 0, 2, 41, 1), params(0, 0, 2, 1, 2), params(0, 0, 2, 2, 0, 2),
          params(90, 30), params(31, 30)})
        EXPECT_EQ(EncodePdf417(&d, &size, &bad, &b), EncoderResult::BadParameter);
    // No columns: too narrow a target for one.
    const Pdf417Size narrow{171, 300};
    EXPECT_EQ(EncodePdf417(&d, &narrow, &p, &b), EncoderResult::BadParameter);
    // Given rows with automatic columns above 928 codewords: the columns become 928 / rows.
    Pdf417Params tall = params(90, 0);
    const Pdf417Size wide{2000, 300};
    SymbolBlock ok{};
    EXPECT_EQ(EncodePdf417(&d, &wide, &tall, &ok), EncoderResult::Done);
    EXPECT_EQ(lastLayout().columns, 10);
    // The check codewords of the budget level reach the capacity: level 8 in 3 x 5.
    Pdf417Params small = params(3, 5, 2, 8);
    EXPECT_EQ(EncodePdf417(&d, &size, &small, &b), EncoderResult::Failed);
    // Level 8 in one column: 512 check codewords and more than 90 rows.
    Pdf417Params one = params(0, 1, 2, 8);
    EXPECT_EQ(EncodePdf417(&d, &size, &one, &b), EncoderResult::Failed);
    // Data that does not fit: too long.
    const std::string many(1200, '\x80');
    const SymbolData manyData{reinterpret_cast<const unsigned char*>(many.data()), 1200};
    Pdf417Params level0 = params(0, 30, 1, 0);
    EXPECT_EQ(EncodePdf417(&manyData, &wide, &level0, &b), EncoderResult::TooLong);
    EXPECT_TRUE(untouched());
}

TEST(Pdf417Encoder, CapacityLimits) {
    // The largest data: 928 codewords (29 columns, 32 rows) less the descriptor and two check codewords at
    // level 0, 925. 30 columns hold only 900 (30 rows).
    // Bytes: a run fits in 924 codewords after its latch: 184 groups of six and four bytes.
    EXPECT_EQ(encode(std::string(1108, '\x80'), params(0, 29, 1, 0), 2000), 0);
    EXPECT_EQ(lastLayout().codewordCount, 928);
    EXPECT_EQ(encode(std::string(1109, '\x80'), params(0, 29, 1, 0), 2000), EncoderResult::TooLong);
    EXPECT_EQ(encode(std::string(1108, '\x80'), params(0, 30, 1, 0), 2000), EncoderResult::TooLong);
    // Digits: 924 codewords after 902: 61 groups of 44 in 915, and 9 more codewords of 26 digits.
    EXPECT_EQ(encode(std::string(2710, '1'), params(0, 29, 1, 0), 2000), 0);
    EXPECT_EQ(encode(std::string(2711, '1'), params(0, 29, 1, 0), 2000), EncoderResult::TooLong);
    // Capitals: two a codeword, 925 codewords.
    EXPECT_EQ(encode(std::string(1850, 'A'), params(0, 29, 1, 0), 2000), 0);
    EXPECT_EQ(encode(std::string(1851, 'A'), params(0, 29, 1, 0), 2000), EncoderResult::TooLong);
}

TEST(Pdf417Job, SymbolSizedByRowHeightAndModule) {
    Request r;
    r.type = BarcodeType::Pdf417;
    r.data = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    r.width = 600, r.height = 300;
    r.twoD.pdfColumns = 4, r.twoD.pdfRowHeight = 4;
    r.quietZones = 0;
    const Outcome o = make(r);
    ASSERT_EQ(o.result, 0);
    // 137 modules x X 2; 6 rows x 4 x 2.
    EXPECT_EQ(o.width, 137 * 2);
    EXPECT_EQ(o.height, 6 * 4 * 2);
    EXPECT_EQ(o.bmpWidth(), 274);
    EXPECT_EQ(o.bmpHeight(), 48);
    // Each symbol row is X x row height dots tall; the start pattern's first bar is 8 modules.
    for (int y = 0; y < 48; ++y) {
        EXPECT_TRUE(o.dark(0, y));
        EXPECT_TRUE(o.dark(15, y));
        EXPECT_FALSE(o.dark(16, y));
    }
    r.quietZones = 1;
    const Outcome q = make(r);
    ASSERT_EQ(q.result, 0);
    EXPECT_EQ(q.margins[0], 4);
    EXPECT_EQ(q.margins[1], 4);
    EXPECT_EQ(q.bmpWidth(), 274 + 8);
    EXPECT_EQ(q.bmpHeight(), 48 + 8);
}

TEST(Pdf417Job, RetryFindsTheNarrowestWidth) {
    // A target too narrow for one column: the maximum size holds the data, and the narrowest width that does
    // is one column: 86 modules. The result is -10 with the enlarged size.
    Request r;
    r.type = BarcodeType::Pdf417;
    r.data = "AB";
    r.width = 100, r.height = 10;
    r.quietZones = 0;
    Outcome o = make(r);
    ASSERT_EQ(o.result, -10);
    EXPECT_EQ(o.width, 86 * 2);
    EXPECT_EQ(lastLayout().columns, 1);
    EXPECT_EQ(o.height, lastLayout().rows * 3 * 2);
    // Given rows and more data than the target's columns hold: the columns grow until it fits.
    r.data = std::string(
        200, 'A');      // 100 codewords and the descriptor, level 2 (8): 109 in 3 rows is 37 columns...
    r.twoD.pdfRows = 6; // ... in 6 rows 19 columns
    r.width = 400;      // 9 columns
    o = make(r);
    ASSERT_EQ(o.result, -10);
    EXPECT_EQ(lastLayout().rows, 6);
    EXPECT_EQ(lastLayout().columns, 19);
    EXPECT_EQ(o.width, symbolWidth(19, false) * 2);
    EXPECT_EQ(o.bmpWidth(), symbolWidth(19, false) * 2);
    // A target that is large enough: no retry, no enlargement.
    r.width = symbolWidth(19, false) * 2, r.height = 6 * 3 * 2;
    o = make(r);
    EXPECT_EQ(o.result, 0);
    // Given columns: the width does not matter; too much data is final.
    r.twoD.pdfColumns = 5;
    o = make(r);
    EXPECT_EQ(o.result, -4);
}

TEST(Pdf417Job, ResultCodes) {
    Request r;
    r.type = BarcodeType::Pdf417;
    r.data = std::string(2000, '\x01');
    r.width = 2000, r.height = 900;
    r.moduleWidth = 1;
    EXPECT_EQ(make(r).result, -4) << "more than the largest symbol holds";
    r.data = "ABC";
    r.twoD.pdfRows = 90, r.twoD.pdfColumns = 30;
    EXPECT_EQ(make(r).result, -1) << "90 x 30 above 928";
    r.twoD.pdfRows = 3, r.twoD.pdfColumns = 5, r.twoD.pdfEccValue = 8;
    EXPECT_EQ(make(r).result, -3) << "level 8 in 15 codewords";
    r.twoD.pdfRows = 0, r.twoD.pdfColumns = 1;
    EXPECT_EQ(make(r).result, -3) << "level 8 in one column";
    // Too tall for the maximum height: 90 rows x X 3 x row height 8.
    r.twoD.pdfRows = 90, r.twoD.pdfColumns = 2, r.twoD.pdfEccValue = 2, r.twoD.pdfRowHeight = 8;
    r.moduleWidth = 3;
    EXPECT_EQ(make(r).result, -6);
    r.twoD.pdfRowHeight = 1;
    EXPECT_EQ(make(r).result, -1) << "row height 1";
}
