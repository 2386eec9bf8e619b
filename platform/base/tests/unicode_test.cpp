#include "vkr/unicode.h"

#include <gtest/gtest.h>

TEST(Unicode, Utf8RoundTripAndReplacement) {
    struct Case {
        std::u16string wide;
        std::string utf8;
    } cases[] = {
        {u"", ""},
        {u"abc", "abc"},
        {u"\u00e9t\u00e9", "\xc3\xa9t\xc3\xa9"},
        {u"\u65e5\u672c", "\xe6\x97\xa5\xe6\x9c\xac"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vkr::toUtf8(c.wide), c.utf8);
        EXPECT_EQ(vkr::toUtf16(c.utf8), c.wide);
    }
    EXPECT_EQ(vkr::toUtf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
    EXPECT_EQ(vkr::toUtf16("\xc0\xaf"), u"\uFFFD\uFFFD"); // overlong form refused
    EXPECT_EQ(vkr::toUtf16("a\xe6\x97"), u"a\uFFFD");     // cut sequence
}

TEST(Unicode, CaseInsensitiveCompare) {
    EXPECT_TRUE(vkr::equalsNoCase(u"Software\\Orvex", u"SOFTWARE\\orvex"));
    EXPECT_TRUE(vkr::equalsNoCase(u"\u00e9cole", u"\u00c9COLE"));
    EXPECT_FALSE(vkr::equalsNoCase(u"abc", u"abcd"));
    EXPECT_LT(vkr::compareNoCase(u"abc", u"ABD"), 0);
    EXPECT_GT(vkr::compareNoCase(u"b", u"A"), 0);
    EXPECT_EQ(vkr::upperCopy(u"ab\u00e9"), u"AB\u00c9");
}
