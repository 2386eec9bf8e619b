#include "bounded_format.h"
#include "c_ref_string.h"
#include "format_measure.h"

#include <gtest/gtest.h>

#include <strsafe.h>

#include <string>

namespace {

int64_t measure(const WCHAR* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int64_t n = watch::MeasureFormat(format, arguments);
    va_end(arguments);
    return n;
}

std::u16string formatText(const CRefString& s) {
    return std::u16string(s.GetString(), size_t(s.GetLength()));
}

template <class... Args> std::u16string formatted(const WCHAR* format, Args... args) {
    CRefString s(u"previous text");
    s.Format(format, args...);
    return formatText(s);
}

} // namespace

TEST(FormatMeasure, RulesOfTheWalk) {
    struct Case {
        const char* what;
        int64_t measured;
        int64_t expected;
    };
    const Case cases[] = {
        {"each literal counts the rest of the format", measure(u"abc"), 3 + 2 + 1},
        {"%% from its second %", measure(u"%%"), 1},
        {"null text", measure(u"%s", static_cast<const WCHAR*>(nullptr)), 6},
        {"null ANSI text", measure(u"%hs", static_cast<const char*>(nullptr)), 6},
        {"empty text is at least 1", measure(u"%s", u""), 1},
        {"text cut to the precision, raised to the width", measure(u"%10.3s", u"abcdef"), 10},
        {"text cut to the precision", measure(u"%.2s", u"abcdef"), 2},
        {"narrow text by lstrlenA", measure(u"%S", "abcd"), 4},
        {"wide text through l", measure(u"%lS", u"abcde"), 5},
        {"star width", measure(u"%*s", 40, u"x"), 40},
        {"negative star width counts its size", measure(u"%*s", -40, u"x"), 40},
        {"star precision", measure(u"%.*s", 2, u"abcdef"), 2},
        {"number at least 32", measure(u"%5d", 7), 32},
        {"number width + precision", measure(u"%40.10d", 7), 50},
        {"# adds 2", measure(u"%#x", 7), 2 + 32},
        {"floating at least 128", measure(u"%e", 1.0), 128},
        {"floating width + precision", measure(u"%100.50f", 1.0), 150},
        {"character", measure(u"%c", u'x'), 2},
        {"%n counts nothing", measure(u"%n", nullptr), 0},
        {"I is an unknown letter", measure(u"%I64d", 7LL), 3 + 2 + 1},
        {"a width at the limit leaves its digits", measure(u"%2147483647d", 7), 55},
        {"a clamped width leaves its digits", measure(u"%99999999999d", 7), 66},
        {"ends inside a conversion", measure(u"ab%", 7), 3 + 2},
        {"ends after flags", measure(u"%-"), 0},
        {"doubles walked apart from pointers", measure(u"%f %s", 1.5, u"abc"), 128 + 3 + 3},
        {"pointers and ints in step", measure(u"%d%p%s", 1, nullptr, u"abcdefgh"), 32 + 32 + 8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.measured, c.expected) << c.what;
}

TEST(FormatV, GivesTheTextOrNothing) {
    EXPECT_EQ(formatted(u"%10.3s", u"abcdef"), u"       abc");
    EXPECT_EQ(formatted(u"%s", static_cast<const WCHAR*>(nullptr)), u"(null)");
    EXPECT_EQ(formatted(u"%f", 1e200), u"") << "a floating item past its 128 gives the empty string";
    int count = 0;
    EXPECT_EQ(formatted(u"ab%n", &count), u"") << "%n is refused";
    EXPECT_EQ(formatted(u"%S|%hs|%ls", "narrow", "ansi", u"wide"), u"narrow|ansi|wide");
    EXPECT_EQ(formatted(u"%-6s|%*d", u"ab", 5, 42), u"ab    |   42");
    EXPECT_EQ(formatted(u"100%%"), u"100%");
    EXPECT_EQ(formatted(u""), u"");
    EXPECT_EQ(formatted(u"%E", 1.0), u"") << "an unknown letter measures nothing";

    // The arguments of every type land where the platform's formatter takes them.
    WCHAR expected[512];
    const WCHAR* format = u"%d %.2f %s %S %5.1f %x %c %-8s| %e %hs %u";
    ASSERT_EQ(StringCchPrintfW(expected, 512, format, -42, 3.14159, u"wide", "narrow", 2.5, 255u, u'Z', u"l",
                               6.02e23, "tail", 7u),
              S_OK);
    EXPECT_EQ(formatted(format, -42, 3.14159, u"wide", "narrow", 2.5, 255u, u'Z', u"l", 6.02e23, "tail", 7u),
              std::u16string(expected));

    // A null format leaves the string alone; the string's own text can be its format.
    CRefString s(u"keep %d");
    s.Format(static_cast<const WCHAR*>(nullptr));
    EXPECT_EQ(formatText(s), u"keep %d");
    s.Format(s.GetString(), 5);
    EXPECT_EQ(formatText(s), u"keep 5");
}

TEST(BoundedFormat, ResultsOfTheThreeFunctions) {
    WCHAR small[4] = {u'q', u'q', u'q', u'q'};
    EXPECT_EQ(FormatToBuffer(small, 4, u"%s", u"abcdef"), HRESULT(0x8007007A));
    EXPECT_EQ(std::u16string(small), u"abc");

    WCHAR untouched[4] = {u'q', u'q', u'q', 0};
    EXPECT_EQ(FormatToBuffer(untouched, 0, u"%s", u"abcdef"), HRESULT(0x80070057));
    EXPECT_EQ(std::u16string(untouched), u"qqq");

    WCHAR fits[16];
    EXPECT_EQ(FormatToBuffer(fits, 16, u"%d-%s", 7, u"ab"), S_OK);
    EXPECT_EQ(std::u16string(fits), u"7-ab");

    WCHAR unterminated[3] = {u'a', u'b', u'c'};
    EXPECT_EQ(AppendToBuffer(unterminated, 3, u"d"), HRESULT(0x80070057));
    WCHAR tail[6] = u"ab";
    EXPECT_EQ(AppendToBuffer(tail, 6, u"cdefg"), HRESULT(0x8007007A));
    EXPECT_EQ(std::u16string(tail), u"abcde");
    EXPECT_EQ(AppendToBuffer(tail, 6, u""), S_OK);

    char narrow[4];
    EXPECT_EQ(FormatToBufferA(narrow, 4, "%d", 123456), HRESULT(0x8007007A));
    EXPECT_EQ(std::string(narrow), "123");
    EXPECT_EQ(FormatToBufferA(narrow, 4, "%s", "ok"), S_OK);
    EXPECT_EQ(std::string(narrow), "ok");
}
