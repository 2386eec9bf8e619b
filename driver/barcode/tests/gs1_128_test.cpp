// GS1-128: the element-string parser and the automatic Code 128 code sets.
#include "code128_sets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace barcode;

namespace {

struct Parsed {
    int result;
    std::string encoded, text;
};

Parsed parse(const std::string& s) {
    Parsed p;
    p.result = ParseGs1ElementString(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int>(s.size()),
                                     p.encoded, p.text);
    return p;
}

std::vector<int> values(const std::string& encoded) {
    std::vector<uint8_t> v;
    if (EncodeCode128Values(encoded, v) < 0)
        return {-1};
    return std::vector<int>(v.begin(), v.end());
}

} // namespace

TEST(Gs1ElementString, CheckDigitAndText) {
    const Parsed p = parse("(01)0950110153000*");
    EXPECT_EQ(p.result, 18);
    EXPECT_EQ(p.encoded, "{10109501101530003");
    EXPECT_EQ(p.text, "(01)09501101530003");
    EXPECT_EQ(parse("").encoded, "{1");
    EXPECT_EQ(parse("(10)AB{1(21)7").encoded, "{110AB{1217");
    EXPECT_EQ(parse("(10)A{{B").encoded, "{110A{{B");
}

TEST(Gs1ElementString, Refusals) {
    EXPECT_EQ(parse("(10)AB*").result, 0);                           // check digit after a letter
    EXPECT_EQ(parse("(01)" + std::string(27, '1') + "*").result, 0); // more than 26 digits
    EXPECT_EQ(parse(")01").result, 0);
    EXPECT_EQ(parse("(1)23").result, 0); // one AI digit
    EXPECT_EQ(parse("(10)A{x").result, 0);
    EXPECT_EQ(parse("(10)A\xC1").result, 0);
}

TEST(Code128Sets, StartAndChanges) {
    EXPECT_EQ(values("{10123"), (std::vector<int>{105, 102, 1, 23}));
    EXPECT_EQ(values("{1012"), (std::vector<int>{104, 102, 16, 17, 18}));
    EXPECT_EQ(values("AB12345a"), (std::vector<int>{104, 33, 34, 17, 99, 23, 45, 100, 65}));
    EXPECT_EQ(values("12"), (std::vector<int>{105, 12}));
    // After a control character, one lower-case letter is shifted; two change the set.
    EXPECT_EQ(values("\x01"
                     "a\x02"),
              (std::vector<int>{103, 65, 98, 65, 66}));
    EXPECT_EQ(values("\x01"
                     "ab"),
              (std::vector<int>{103, 65, 100, 65, 66}));
    // "{", "|", "}" and "~" exist in set B only.
    EXPECT_EQ(values("\x01{{"), (std::vector<int>{103, 65, 98, 91}));
    EXPECT_EQ(values("A{x"), (std::vector<int>{-1}));
}

TEST(Code128Sets, ExtendedCharacters) {
    // Fewer than four in a row: FNC4 before each; four or more: between double FNC4s.
    EXPECT_EQ(values("AB\xC1\xC2\xC3"), (std::vector<int>{104, 33, 34, 100, 33, 100, 34, 100, 35}));
    EXPECT_EQ(values("A\xC1\xC2\xC3\xC4"
                     "B"),
              (std::vector<int>{104, 33, 100, 100, 33, 34, 35, 36, 100, 100, 34}));
    // In set A, FNC4 is 101; the run's end closes the latch.
    EXPECT_EQ(values("\x01\xC1\xC1\xC1\xC1"),
              (std::vector<int>{103, 65, 101, 101, 33, 33, 33, 33, 101, 101}));
    // Classed by the low seven bits: 0xE1 is a lower-case letter, shifted between control characters.
    EXPECT_EQ(values("\xE1"), (std::vector<int>{104, 100, 65}));
    EXPECT_EQ(values("\x01\xE1\x02"), (std::vector<int>{103, 65, 101, 98, 65, 66}));
    // Digits around a run keep their own code C segment.
    EXPECT_EQ(values("\xC1\xC1\xC1\xC1"
                     "1234"),
              (std::vector<int>{104, 100, 100, 33, 33, 33, 33, 100, 100, 99, 12, 34}));
}
