#include "vkr/win/strings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

TEST(Numbers, Wcstol) {
    struct Case {
        const char16_t* text;
        int base;
        LONG value;
        size_t used;
    } cases[] = {
        {u"  42abc", 10, 42, 4},
        {u"-17", 10, -17, 3},
        {u"+8", 10, 8, 2},
        {u"\t\n 330", 10, 330, 6},
        {u"0x1F", 0, 31, 4},
        {u"0x1F", 16, 31, 4},
        {u"1F", 16, 31, 2},
        {u"017", 0, 15, 3},
        {u"zz", 36, 1295, 2},
        {u"abc", 10, 0, 0},
        {u"", 10, 0, 0},
        {u"-", 10, 0, 0},
        {u"99999999999", 10, INT32_MAX, 11},
        {u"-99999999999", 10, INT32_MIN, 12},
        {u"2147483647", 10, INT32_MAX, 10},
        {u"-2147483648", 10, INT32_MIN, 11},
        {u"0x", 16, 0, 1},
        {u"\u3000"
         u"5",
         10, 5, 2},
    };
    for (const auto& c : cases) {
        WCHAR* end = nullptr;
        EXPECT_EQ(wcstol(c.text, &end, c.base), c.value) << c.used;
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.used);
    }
    errno = 0;
    wcstol(u"99999999999", nullptr, 10);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(wcstoul(u"4294967295", nullptr, 10), 4294967295u);
    EXPECT_EQ(wcstoul(u"4294967296", nullptr, 10), 4294967295u);
    EXPECT_EQ(wcstoul(u"-1", nullptr, 10), 4294967295u);
    EXPECT_EQ(_wcstoi64(u"-9000000000", nullptr, 10), -9000000000ll);
    EXPECT_EQ(_wcstoui64(u"ffffffffffffffff", nullptr, 16), ~0ull);
}

TEST(Numbers, AtoiFamily) {
    EXPECT_EQ(_wtoi(u" 12x"), 12);
    EXPECT_EQ(_wtoi(u"x"), 0);
    EXPECT_EQ(_wtoi(nullptr), 0);
    EXPECT_EQ(_wtol(u"-0042"), -42);
    EXPECT_EQ(_wtoi64(u"12345678901"), 12345678901ll);
    EXPECT_EQ(_atoi64("-5"), -5);
    EXPECT_DOUBLE_EQ(_wtof(u" 2.5e2xyz"), 250.0);
    WCHAR* end = nullptr;
    const WCHAR* s = u"1.5 rest";
    EXPECT_DOUBLE_EQ(wcstod(s, &end), 1.5);
    EXPECT_EQ(end, s + 3);
}

TEST(Numbers, ToText) {
    WCHAR buf[70];
    struct Case {
        std::u16string got;
        const char16_t* expected;
    } cases[] = {
        {_itow(-42, buf, 10), u"-42"},
        {_itow(-1, buf, 16), u"ffffffff"},
        {_itow(255, buf, 2), u"11111111"},
        {_ultow(4000000000u, buf, 10), u"4000000000"},
        {_i64tow(-9000000000ll, buf, 10), u"-9000000000"},
        {_ui64tow(~0ull, buf, 16), u"ffffffffffffffff"},
        {_itow(0, buf, 10), u"0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected);
    char a[16];
    EXPECT_STREQ(_itoa(-7, a, 10), "-7");
}

} // namespace
