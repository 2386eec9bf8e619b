#include "vkr/testing/machine.h"
#include "vkr/win/strings.h"
#include "vkr/win/wprintf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

std::u16string W(const WCHAR* fmt, ...) {
    WCHAR buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = _vsnwprintf(buf, 511, fmt, ap);
    va_end(ap);
    if (n < 0)
        return u"<refused>";
    buf[n] = 0;
    return buf;
}

std::string A(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = _vsnprintf(buf, 511, fmt, ap);
    va_end(ap);
    if (n < 0)
        return "<refused>";
    buf[n] = 0;
    return buf;
}

struct WideCase {
    std::u16string got;
    const char16_t* expected;
};

TEST(WidePrintf, Conversions) {
    void* p = reinterpret_cast<void*>(static_cast<uintptr_t>(0x12AB));
    const WideCase cases[] = {
        {W(u"%d|%i|%u", -42, 7, 3000000000u), u"-42|7|3000000000"},
        {W(u"%5d|%-5d|%05d|%+d|% d", 42, 42, -42, 42, 42), u"   42|42   |-0042|+42| 42"},
        {W(u"%x|%X|%#x|%#X|%#x|%o|%#o", 255, 255, 255, 255, 0, 8, 8), u"ff|FF|0xff|0XFF|0|10|010"},
        {W(u"%08X|%04x|%.3d|%.0d|%5.3d", 0xBEEFu, 0x1Fu, 7, 0, -7), u"0000BEEF|001f|007|| -007"},
        {W(u"%ld|%lu|%lx", static_cast<LONG>(-5), static_cast<ULONG>(4000000000u), static_cast<LONG>(-1)),
         u"-5|4000000000|ffffffff"},
        {W(u"%I64d|%I64u|%lld|%llx", -9000000000ll, 18000000000000000000ull, 1ll << 40, 1ull << 36),
         u"-9000000000|18000000000000000000|1099511627776|1000000000"},
        {W(u"%zu|%Iu|%I32d", static_cast<size_t>(123456789012ull), static_cast<size_t>(5), -3),
         u"123456789012|5|-3"},
        {W(u"%hd|%hu|%hhd", 70000, 70000, 300), u"4464|4464|44"},
        {W(u"%p", p), u"00000000000012AB"},
        {W(u"%s|%ls|%ws|%S|%hs", u"wide", u"wl", u"ww", "narrow", "hn"), u"wide|wl|ww|narrow|hn"},
        {W(u"[%6s][%-6s][%.2s][%6.2s]", u"abc", u"abc", u"abc", u"abc"), u"[   abc][abc   ][ab][    ab]"},
        {W(u"%s|%S", static_cast<const WCHAR*>(nullptr), static_cast<const char*>(nullptr)),
         u"(null)|(null)"},
        {W(u"%c%c%C%hc|%3c", u'\u00E9', u'x', 'y', 'z', u'q'), u"\u00E9xyz|  q"},
        {W(u"%*d|%-*d|%.*s|%*d", 4, 1, 4, 2, 2, u"abcdef", -3, 9), u"   1|2   |ab|9  "},
        {W(u"%.1f|%f|%e|%g|%G|%5.2f", 3.14159, 1.5, 12345.678, 0.0001, 1e20, -1.005),
         u"3.1|1.500000|1.234568e+04|0.0001|1E+20|-1.00"},
        {W(u"100%%|%%d"), u"100%|%d"},
        {W(u"%05s", u"ab"), u"000ab"},
        {W(u"[%08.2f][%-7.1f][%7.1f][%+.0e][%010.1f]", -3.14159, 2.25, 2.25, 5.0, 1.0 / 0.0),
         u"[-0003.14][2.2    ][    2.2][+5e+00][       inf]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

TEST(WidePrintf, NarrowArgumentsUseTheAnsiCodePage) {
    vkr::testing::Machine m;
    EXPECT_EQ(W(u"%S", "caf\xE9"), u"caf\u00E9");
    m.setSetting("acp", "932");
    EXPECT_EQ(W(u"%S|%hs", "\x82\xA0", "\x93\xFA"), u"\u3042|\u65E5");
    EXPECT_EQ(A("%S|%ls|%C", u"\u3042", u"\u65E5", u'\u3042'), "\x82\xA0|\x93\xFA|\x82\xA0");
}

TEST(WidePrintf, RefusedFormats) {
    int count = 0;
    const std::u16string refused[] = {
        W(u"abc%n", &count),
        W(u"%y", 1),
        W(u"%2147483648d", 1),
    };
    for (const auto& r : refused)
        EXPECT_EQ(r, u"<refused>");
    EXPECT_EQ(count, 0);
    WCHAR buf[32] = u"untouched";
    EXPECT_EQ(wsprintfW(buf, u"x%n", &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(StringCchPrintfW(buf, 32, u"x%n", &count), STRSAFE_E_INVALID_PARAMETER);
    EXPECT_EQ(buf[0], 0);
    // wsprintf copies a conversion it does not know.
    EXPECT_EQ(wsprintfW(buf, u"a%yb"), 3);
    EXPECT_EQ(std::u16string(buf), u"ayb");
}

TEST(NarrowPrintf, Conversions) {
    struct Case {
        std::string got;
        const char* expected;
    } cases[] = {
        {A("%s|%S|%ls|%hs", "n", u"w", u"l", "h"), "n|w|l|h"},
        {A("%c|%C|%lc", 'a', u'b', u'c'), "a|b|c"},
        {A("%04d/%02d/%02d %02d:%02d:%02d.%03d,%s", 2024, 1, 2, 3, 4, 5, 6, "x"),
         "2024/01/02 03:04:05.006,x"},
        {A("%016d|%016u|%08ld", 12, 34u, static_cast<LONG>(-56)),
         "0000000000000012|0000000000000034|-0000056"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

TEST(WidePrintf, Truncation) {
    WCHAR buf[8];
    // _snwprintf: terminated only when there is room; -1 when cut.
    EXPECT_EQ(_snwprintf(buf, 8, u"%s", u"abc"), 3);
    EXPECT_EQ(std::u16string(buf), u"abc");
    wmemset(buf, u'#', 8);
    EXPECT_EQ(_snwprintf(buf, 4, u"%s", u"abcd"), 4);
    EXPECT_EQ(std::u16string(buf, 5), u"abcd#");
    EXPECT_EQ(_snwprintf(buf, 4, u"%s", u"abcdef"), -1);
    EXPECT_EQ(std::u16string(buf, 5), u"abcd#");

    // swprintf_s: the text must fit with its terminator.
    EXPECT_EQ(swprintf_s(buf, 8, u"%d", 1234567), 7);
    EXPECT_EQ(swprintf_s(buf, 8, u"%d", 12345678), -1);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(_snwprintf_s(buf, 8, _TRUNCATE, u"%s", u"abcdefghij"), -1);
    EXPECT_EQ(std::u16string(buf), u"abcdefg");
    EXPECT_EQ(swprintf(buf, 8, u"%s", u"abcdefghij"), -1);
    EXPECT_EQ(std::u16string(buf), u"abcdefg");
    EXPECT_EQ(_scwprintf(u"%s-%d", u"abc", 12345), 9);
    EXPECT_EQ(_snwprintf(nullptr, 0, u"%s-%d", u"abc", 12345), 9);
    // A wide field is counted, not built.
    EXPECT_EQ(_scwprintf(u"%100000000f", 1.0), 100000000);

    // wsprintf stops at 1024 units with its terminator.
    std::u16string big(2000, u'x');
    std::u16string out(2048, u'#');
    EXPECT_EQ(wsprintfW(out.data(), u"%s", big.c_str()), 1023);
    EXPECT_EQ(out[1023], 0);
    EXPECT_EQ(out[1024], u'#');
    char narrow[2048];
    EXPECT_EQ(wsprintfA(narrow, "%s%d", std::string(1030, 'y').c_str(), 5), 1023);
}

TEST(StringCchPrintf, FitsCutsAndRefuses) {
    WCHAR buf[6];
    struct Case {
        size_t size;
        int value;
        HRESULT hr;
        const char16_t* text;
    } cases[] = {
        {6, 12345, S_OK, u"12345"},
        {6, 123456, STRSAFE_E_INSUFFICIENT_BUFFER, u"12345"},
        {1, 9, STRSAFE_E_INSUFFICIENT_BUFFER, u""},
        {2, 9, S_OK, u"9"},
    };
    for (const auto& c : cases) {
        wmemset(buf, u'#', 6);
        EXPECT_EQ(StringCchPrintfW(buf, c.size, u"%d", c.value), c.hr) << c.value;
        EXPECT_EQ(std::u16string(buf), c.text);
    }
    wmemset(buf, u'#', 6);
    EXPECT_EQ(StringCchPrintfW(buf, 0, u"%d", 1), STRSAFE_E_INVALID_PARAMETER);
    EXPECT_EQ(buf[0], u'#'); // untouched
    EXPECT_EQ(StringCchPrintfW(nullptr, 4, u"%d", 1), STRSAFE_E_INVALID_PARAMETER);
    EXPECT_EQ(StringCchPrintfW(buf, size_t(STRSAFE_MAX_CCH) + 1, u"%d", 1), STRSAFE_E_INVALID_PARAMETER);
    char a[4];
    EXPECT_EQ(StringCchPrintfA(a, 4, "%s", "abcdef"), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_STREQ(a, "abc");
    WCHAR b[8];
    EXPECT_EQ(StringCbPrintfW(b, sizeof(b), u"%s", u"abcdefghij"), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(b), u"abcdefg");
}

} // namespace
