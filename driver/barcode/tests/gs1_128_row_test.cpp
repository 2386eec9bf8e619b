// The GS1-128 linear component: linkage characters and the row's widths.
#include "gs1_128_row.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace barcode;

TEST(Gs1128Row, LinkageCharacterByFinalSet) {
    struct {
        std::string encoded;
        int linkage;
        int last;
    } const cases[] = {
        {"{10123", 1, 101},                                // start C took everything: CC-A
        {"{10123", 3, 100},                                // CC-C
        {"{1AB12345a", 1, 99},                             // ends in set B
        {"{1AB12345a", 3, 101},  {"{1ab1234", 2, 101},     // ends in set C
        {"{1ab1234", 3, 100},    {"{1ab\x01\x02", 1, 100}, // ends in set A
        {"{1ab\x01\x02", 3, 99},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> v;
        ASSERT_GT(EncodeLinkedCode128Values(c.encoded, c.linkage, v), 0) << c.encoded;
        EXPECT_EQ(v.back(), c.last) << c.encoded << " linkage " << c.linkage;
    }
}

TEST(Gs1128Row, WidthsAndCheckCharacter) {
    const std::string data = "{10123";
    Code128Request r;
    r.data = reinterpret_cast<const uint8_t*>(data.data());
    r.length = static_cast<uint16_t>(data.size());
    std::vector<uint16_t> w;
    ASSERT_EQ(BuildGs1128Row(r, w), 1);
    // Start C, FNC1, 01, 23, check: 5 characters of 11 modules and the 13-module stop.
    EXPECT_EQ(w[0], 5 * 6 + 7);
    EXPECT_EQ(std::accumulate(w.begin() + 1, w.end(), 0), 5 * 11 + 13);
    EXPECT_EQ(r.check, (105 + 102 + 2 * 1 + 3 * 23) % 103);
    // The check character given with the data is verified.
    std::string checked = data + static_cast<char>(r.check);
    r.checkAbsent = 0;
    r.data = reinterpret_cast<const uint8_t*>(checked.data());
    r.length = static_cast<uint16_t>(checked.size());
    EXPECT_EQ(BuildGs1128Row(r, w), 1);
    checked.back() = static_cast<char>(r.check + 1);
    EXPECT_EQ(BuildGs1128Row(r, w), 0);
    EXPECT_EQ(r.failure, 21001);
    const std::string bad = "{1A{x";
    Code128Request b;
    b.data = reinterpret_cast<const uint8_t*>(bad.data());
    b.length = static_cast<uint16_t>(bad.size());
    EXPECT_EQ(BuildGs1128Row(b, w), 0);
    EXPECT_EQ(b.failure, kCode128Fault);
}
