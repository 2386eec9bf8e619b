// The linear encoder's values, text and row for the worked examples.
#include "linear_encoder.h"
#include "linear_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace barcode;

namespace {

struct Encoded {
    uint8_t flags;
    std::vector<int> values;
    std::string text;
    int rowLength;
    std::string row; // "1" bar, "0" space, one character a dot
};

Encoded encode(int type, const std::string& data, int x = 1) {
    LinearEncoder e;
    e.data = reinterpret_cast<const unsigned char*>(data.c_str());
    e.dataLength = static_cast<int32_t>(data.size());
    e.moduleWidth = static_cast<uint8_t>(x);
    e.wideWidth = LinearEncoder::wideFor(x);
    e.EncodeLinearSymbol(type);
    Encoded out{e.flags(),
                {},
                std::string(reinterpret_cast<const char*>(e.text()), e.textLength()),
                e.rowLength(),
                {}};
    for (int i = 0; i < e.valueCount(); ++i)
        out.values.push_back(e.values()[i]);
    for (int i = 0; i < e.rowLength(); ++i)
        out.row.push_back((e.row()[i >> 3] >> (7 - (i & 7))) & 1 ? '1' : '0');
    return out;
}

} // namespace

TEST(Linear, WideElementWidths) {
    const int expected[] = {3, 5, 8, 10, 13, 16};
    for (int x = 1; x <= 6; ++x)
        EXPECT_EQ(LinearEncoder::wideFor(x), expected[x - 1]) << x;
}

TEST(Linear, EanCheckDigitAppendedOrTakenAsGiven) {
    Encoded e = encode(2, "400638133393");
    EXPECT_EQ(e.text, "4006381333931");
    EXPECT_EQ(e.rowLength, 95);
    e = encode(2, "4006381333932"); // wrong check digit, drawn as given
    EXPECT_EQ(e.flags & LinearEncoder::BadCharacter, 0);
    EXPECT_EQ(e.values.back(), 2);
    EXPECT_EQ(encode(3, "9638507", 2).rowLength, 67 * 2);
    EXPECT_EQ(encode(0, "03600029145").text, "036000291452");
    EXPECT_NE(encode(2, "40063813339").flags & LinearEncoder::BadCharacter, 0);
}

TEST(Linear, UpcEExpandsAndRecompresses) {
    const Encoded e = encode(1, "123450");
    EXPECT_EQ(e.values, (std::vector<int>{0, 1, 2, 0, 0, 0, 0, 0, 3, 4, 5, 5}));
    EXPECT_EQ(e.text, "123450");
    EXPECT_EQ(e.rowLength, 51);
    // The end guard of six modules.
    EXPECT_EQ(e.row.substr(45), "010101");
    EXPECT_EQ(encode(1, "01234500006").text, "123456");
}

TEST(Linear, EanNumberSetsAreDerived) {
    // Set A 0 = 0001101, set C the complement, set B set C reversed.
    EXPECT_EQ(tables::kEanSetA[0], 0b0001101);
    EXPECT_EQ(tables::eanSetC(0), 0b1110010);
    EXPECT_EQ(tables::eanSetB(0), 0b0100111);
}

TEST(Linear, Code39StartAndStop) {
    const Encoded e = encode(4, "ABC");
    EXPECT_EQ(e.text, "*ABC*");
    EXPECT_EQ(e.values, (std::vector<int>{43, 10, 11, 12, 43}));
    const Encoded stars = encode(4, "*ABC*");
    EXPECT_EQ(stars.values, e.values);
    EXPECT_EQ(stars.text, e.text);
    // Five characters of 3 wide and 6 narrow elements and 4 gaps: X = 1, wide = 3.
    EXPECT_EQ(e.rowLength, 5 * (3 * 3 + 6) + 4);
}

TEST(Linear, ItfRow) {
    const Encoded e = encode(5, "1234");
    EXPECT_EQ(e.rowLength, 45);
    EXPECT_EQ(e.row.substr(0, 4), "1010");
    EXPECT_EQ(e.row.substr(40), "11101");
}

TEST(Linear, Code128ValuesAndCheck) {
    Encoded e = encode(8, "{Bab");
    EXPECT_EQ(e.values, (std::vector<int>{104, 65, 66, 95}));
    EXPECT_EQ(e.text, "ab");
    EXPECT_EQ(e.rowLength, 4 * 11 + 13);
    e = encode(8, std::string("{C\x0c\x22"));
    EXPECT_EQ(e.values, (std::vector<int>{105, 12, 34, (105 + 12 + 2 * 34) % 103}));
    EXPECT_EQ(e.text, "1234");
    EXPECT_NE(encode(8, "{Aa").flags & LinearEncoder::BadCharacter, 0);
    EXPECT_NE(encode(8, "{BA{BC").flags & LinearEncoder::BadCharacter, 0);
    e = encode(8, "{AA{Sb{1C");
    EXPECT_EQ(e.values, (std::vector<int>{103, 33, 98, 66, 102, 35,
                                          (103 + 33 + 2 * 98 + 3 * 66 + 4 * 102 + 5 * 35) % 103}));
    EXPECT_EQ(e.text, "Ab C");
    EXPECT_NE(encode(8, "{B" + std::string(140, 'x')).flags & LinearEncoder::TooLong, 0);
}

TEST(Linear, Code93FullAsciiAndText) {
    const Encoded e = encode(7, "a\x01");
    // "a" is (+)A, 0x01 is ($)A; two check values follow.
    ASSERT_EQ(e.values.size(), 6u);
    EXPECT_EQ(std::vector<int>(e.values.begin(), e.values.begin() + 4), (std::vector<int>{46, 10, 43, 10}));
    EXPECT_EQ(e.text, std::string("\xff"
                                  "a\xfe"
                                  "A\xff"));
    EXPECT_EQ(e.rowLength, 9 + 6 * 9 + 10);
}

TEST(Linear, RowOverflowIsTooLong) {
    // 130 Code 39 values of 16 modules at X = 6 need far more than 4264 dots.
    EXPECT_NE(encode(4, std::string(120, 'A'), 6).flags & LinearEncoder::TooLong, 0);
}
