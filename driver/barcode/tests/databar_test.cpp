// GS1 DataBar rows: widths, module counts, the element-string forms and the failure codes.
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
        {10, "01095011015300", DataBarFailure::Omni15},  // too short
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
    EXPECT_GT(SplitElementString(reinterpret_cast<const uint8_t*>(in.data()), static_cast<int>(in.size()), encoded,
                                 text),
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
