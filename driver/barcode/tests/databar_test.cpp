// GS1 DataBar rows: widths, module counts, the element-string forms and the failure codes.
#include "code128_sets.h"
#include "databar.h"

#include <gtest/gtest.h>

#include <string>

using namespace barcode;

namespace {
ModuleRowList rowsOf(int kind, const std::string& element, int* failure = nullptr) {
    ModuleRowList list;
    const int f = EncodeDataBarRow(kind, reinterpret_cast<const uint8_t*>(element.data()),
                                   static_cast<int>(element.size()), list);
    if (failure)
        *failure = f;
    return list;
}
} // namespace

TEST(DataBar, OmnidirectionalAndTruncatedShareTheirRow) {
    const ModuleRowList a = rowsOf(10, "010950110153000"), b = rowsOf(11, "010950110153000");
    ASSERT_EQ(a.size(), 2u + 96u);
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(a[1], 96);
    EXPECT_EQ(a, b);
}

TEST(DataBar, ExpandedMethodOneAlone) {
    int failure = -1;
    const ModuleRowList a = rowsOf(13, "0109501101530003", &failure);
    EXPECT_EQ(failure, 0);
    // 4 data characters and the check character: 5 characters, 3 finders
    ASSERT_GE(a.size(), 2u);
    EXPECT_EQ(a[1], 2 + 17 * 5 + 15 * 3 + 2);
}

TEST(DataBar, FailureCodes) {
    struct {
        int kind;
        std::string element;
        int failure;
    } const cases[] = {
        {10, "01095011015300", DataBarFailure::Omni15},   // too short
        {10, "0209501101530003", DataBarFailure::Omni15}, // 16 characters where 15 are expected
        {11, "01095011015300A", DataBarFailure::Omni15},
        {13, "0109501101530004", DataBarFailure::CheckDigit},
        {13, "0199501101530006310501234511231331", DataBarFailure::Month},
        {13, "0199501101530006310501234511230000", DataBarFailure::Month},
        {13, "0199501101530006310501234511231200", 0}, // day 00 passes
        {13, "0199501101530006310501234511231231", 0},
        {13, "10AB#", DataBarFailure::Character},
        {13, "10AB{2", DataBarFailure::Character},
        {13, "10" + std::string(60, 'a'), DataBarFailure::TooMany},
    };
    for (const auto& c : cases) {
        int failure = -1;
        rowsOf(c.kind, c.element, &failure);
        EXPECT_EQ(failure, c.failure) << c.element;
    }
}

TEST(DataBar, ExpandedMethodsBySize) {
    // Characters in one row: 2 guards, 17 modules a character, 15 a finder per pair.
    auto characters = [](const ModuleRowList& list) {
        const int w = list[1] - 4;
        for (int n = 3; n <= 22; ++n)
            if (17 * n + 15 * ((n + 1) / 2) == w)
                return n;
        return -1;
    };
    // 0100: 4 + 1 + 40 + 15 = 60 bits, 5 data characters; 0111000 adds 5 bits of weight and 16 of date.
    EXPECT_EQ(characters(rowsOf(13, "01995011015300063103032767")), 6);
    EXPECT_EQ(characters(rowsOf(13, "01995011015300063103032768")), 8);
    EXPECT_EQ(characters(rowsOf(13, "0109501101530003")), 5);
}

TEST(DataBar, ElementStringForms) {
    std::string encoded, text;
    const std::string in = "(01)0950110153000*{(x{)(10)A{*";
    EXPECT_GT(SplitElementString(reinterpret_cast<const uint8_t*>(in.data()), static_cast<int>(in.size()),
                                 encoded, text),
              0);
    EXPECT_EQ(encoded, "010950110153000(x)10A*");
    EXPECT_EQ(text, "(01)0950110153000(x)(10)A*");
    const std::string bad = "(01)12{x";
    EXPECT_EQ(SplitElementString(reinterpret_cast<const uint8_t*>(bad.data()), static_cast<int>(bad.size()),
                                 encoded, text),
              0);
    const uint8_t digits[] = "0950110153000";
    EXPECT_EQ(BuildGtinElementString(digits, encoded, text), 15);
    EXPECT_EQ(encoded, "010950110153000");
    EXPECT_EQ(text, "(01)09501101530003");
}

namespace {
std::string modules(const ModuleRowList& list) {
    std::string s;
    for (size_t i = 1 + list[0]; i < list.size(); ++i)
        s.push_back(list[i] ? '1' : '0');
    return s;
}
} // namespace

TEST(DataBar, LimitedRows) {
    // Rows of an independent encoder: the extremes of the value range, a group-4 left character and the
    // linked form, whose value moves the left character by 1000776 and leaves the right one.
    struct {
        std::string element;
        bool linkage;
        std::string row;
    } const cases[] = {
        {"010000000000000", false,
         "01010101010100000010000001110101110101001001010101010101000000100000011101"},
        {"011999999999999", false,
         "01001111001101101011011111010101011010110001010100001011100011010111100101"},
        {"010950110153000", false,
         "01011000011001111011010100010010101011101001010010001011011001001110011101"},
        {"011501234567890", false,
         "01000110011000110110101001110100101011010011010010010110001101110011001101"},
        {"011501234567890", true,
         "01010001010011110111101001110100101011010011010010010110001101110011001101"},
    };
    for (const auto& c : cases) {
        DataBarRequest r;
        r.computation = 1;
        r.kind = DataBarKind::Limited;
        r.checkDigitAbsent = 1;
        r.linkage = c.linkage;
        r.data = reinterpret_cast<const uint8_t*>(c.element.data());
        r.length = static_cast<int32_t>(c.element.size());
        ModuleRowList list;
        EncodeGtinDataBar(r, list);
        ASSERT_EQ(r.failure, 0) << c.element;
        ASSERT_EQ(list[0], 1);
        EXPECT_EQ(list[1], 74);
        EXPECT_EQ(modules(list), c.row) << c.element << (c.linkage ? " linked" : "");
        EXPECT_EQ(r.columns, 2);
        EXPECT_EQ(r.rows, 1);
        EXPECT_EQ(r.checkDigit, Gs1CheckDigit(r.data + 2, 13));
    }
}

TEST(DataBar, LimitedRefusals) {
    struct {
        std::string element;
        uint16_t checkDigitAbsent;
        int failure;
    } const cases[] = {
        {"012000000000000", 1, DataBarFailure::Limited15}, // indicator digit above 1
        {"01150123456789A", 1, DataBarFailure::Limited15},
        {"0115012345678", 1, DataBarFailure::Limited15},
        {"021501234567890", 1, DataBarFailure::Limited15},
        {"0120000000000004", 0, DataBarFailure::Limited16}, // right check digit, indicator 2
        {"0115012345678907", 0, 0},
        {"0115012345678908", 0, DataBarFailure::CheckDigit},
    };
    for (const auto& c : cases) {
        DataBarRequest r;
        r.computation = 1;
        r.kind = DataBarKind::Limited;
        r.checkDigitAbsent = c.checkDigitAbsent;
        r.data = reinterpret_cast<const uint8_t*>(c.element.data());
        r.length = static_cast<int32_t>(c.element.size());
        ModuleRowList list;
        EncodeGtinDataBar(r, list);
        EXPECT_EQ(r.failure, c.failure) << c.element;
    }
    // Linked, a value beginning with 1 still fits the two characters.
    const std::string top = "011999999999999";
    DataBarRequest r;
    r.computation = 1;
    r.kind = DataBarKind::Limited;
    r.checkDigitAbsent = 1;
    r.linkage = 1;
    r.data = reinterpret_cast<const uint8_t*>(top.data());
    r.length = 15;
    ModuleRowList list;
    EncodeGtinDataBar(r, list);
    EXPECT_EQ(r.failure, 0);
    EXPECT_EQ(list[1], 74);
}

TEST(DataBar, ExpandedStackedSeparatorsFollowEachRowsReadingOrder) {
    // Two rows of two pairs: the second row reads right to left, and the finder modules of its separator
    // alternate from the right. The rows of an independent encoder (its three-line separator without the
    // middle line, which is added when the rows are packed).
    const std::string element = "0198898765432106320201234515991231";
    const char* const expected[] = {
        "010010000110001101101111111100001011100001100101000110100000011000101011111100001110100111000000100101",
        "000001111001110010010000000010100100011110011010111001011111100111010100000010100001011000111111010000",
        "000011101000010011100001000000001011100101100001110110110111110010001001010000001010011000100000110000",
        "101000010111101100011100111111110100011010011110001001001000001101110100001111110001100111011111001010",
    };
    DataBarRequest r;
    r.computation = 2;
    r.kind = DataBarKind::ExpandedStacked;
    r.segments = 4;
    r.data = reinterpret_cast<const uint8_t*>(element.data());
    r.length = static_cast<int32_t>(element.size());
    ModuleRowList list;
    EncodeExpandedDataBar(r, list);
    ASSERT_EQ(r.failure, 0);
    ASSERT_EQ(list[0], std::size(expected));
    size_t at = 1 + list[0];
    for (size_t row = 0; row < std::size(expected); ++row) {
        std::string got;
        for (int m = 0; m < list[1 + row]; ++m)
            got.push_back(list[at++] ? '1' : '0');
        EXPECT_EQ(got, expected[row]) << "row " << row;
    }
}
