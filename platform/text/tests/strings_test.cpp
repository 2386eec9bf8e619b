#include "vkr/win/strings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(StringCch, CopyAndCat) {
    WCHAR buf[6];
    struct CopyCase {
        size_t size;
        const char16_t* src;
        size_t max; // STRSAFE_MAX_CCH: the plain copy
        HRESULT hr;
        const char16_t* text;
    } copies[] = {
        {6, u"abc", STRSAFE_MAX_CCH, S_OK, u"abc"},
        {6, u"abcde", STRSAFE_MAX_CCH, S_OK, u"abcde"},
        {6, u"abcdef", STRSAFE_MAX_CCH, STRSAFE_E_INSUFFICIENT_BUFFER, u"abcde"},
        {1, u"abc", STRSAFE_MAX_CCH, STRSAFE_E_INSUFFICIENT_BUFFER, u""},
        {6, nullptr, STRSAFE_MAX_CCH, S_OK, u""},
        {6, u"abcdef", 2, S_OK, u"ab"},
        {6, u"abcdef", 5, S_OK, u"abcde"},
        {6, u"abcdef", 6, STRSAFE_E_INSUFFICIENT_BUFFER, u"abcde"},
    };
    for (const auto& c : copies) {
        wmemset(buf, u'#', 6);
        HRESULT hr = c.max == STRSAFE_MAX_CCH ? StringCchCopyW(buf, c.size, c.src)
                                              : StringCchCopyNW(buf, c.size, c.src, c.max);
        EXPECT_EQ(hr, c.hr) << c.size << " " << c.max;
        EXPECT_EQ(std::u16string(buf), c.text);
    }
    wmemset(buf, u'#', 6);
    EXPECT_EQ(StringCchCopyW(buf, 0, u"a"), STRSAFE_E_INVALID_PARAMETER);
    EXPECT_EQ(buf[0], u'#');
    EXPECT_EQ(StringCchCopyW(nullptr, 5, u"a"), STRSAFE_E_INVALID_PARAMETER);

    struct CatCase {
        const char16_t* start;
        const char16_t* add;
        HRESULT hr;
        const char16_t* text;
    } cats[] = {
        {u"ab", u"cd", S_OK, u"abcd"},
        {u"ab", u"cde", S_OK, u"abcde"},
        {u"ab", u"cdef", STRSAFE_E_INSUFFICIENT_BUFFER, u"abcde"},
        {u"abcde", u"x", STRSAFE_E_INSUFFICIENT_BUFFER, u"abcde"},
        {u"", u"", S_OK, u""},
    };
    for (const auto& c : cats) {
        wmemset(buf, u'#', 6);
        StringCchCopyW(buf, 6, c.start);
        EXPECT_EQ(StringCchCatW(buf, 6, c.add), c.hr);
        EXPECT_EQ(std::u16string(buf), c.text);
    }
    // A destination without a terminator in its count is refused and left alone.
    wmemset(buf, u'#', 6);
    EXPECT_EQ(StringCchCatW(buf, 6, u"x"), STRSAFE_E_INVALID_PARAMETER);
    EXPECT_EQ(buf[5], u'#');
    StringCchCopyW(buf, 6, u"ab");
    EXPECT_EQ(StringCchCatNW(buf, 6, u"cdef", 1), S_OK);
    EXPECT_EQ(std::u16string(buf), u"abc");

    char a[4];
    EXPECT_EQ(StringCchCopyA(a, 4, "abcd"), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_STREQ(a, "abc");
    EXPECT_EQ(StringCbCopyW(buf, sizeof(buf), u"abcdefgh"), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(buf), u"abcde");
    EXPECT_EQ(StringCbCopyW(buf, 1, u"a"), STRSAFE_E_INVALID_PARAMETER); // less than one unit
}

TEST(StringCch, Length) {
    size_t n = 99;
    EXPECT_EQ(StringCchLengthW(u"abc", 4, &n), S_OK);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(StringCchLengthW(u"abc", 3, &n), STRSAFE_E_INVALID_PARAMETER);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(StringCchLengthW(nullptr, 3, &n), STRSAFE_E_INVALID_PARAMETER);
    EXPECT_EQ(StringCbLengthW(u"abc", 8, &n), S_OK);
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(StringCchLengthA("ab", STRSAFE_MAX_CCH, nullptr), S_OK);
}

TEST(Lstr, CopiesAndComparisons) {
    WCHAR buf[8];
    EXPECT_EQ(lstrcpynW(buf, u"abcdef", 4), buf);
    EXPECT_EQ(std::u16string(buf), u"abc");
    EXPECT_EQ(lstrcpynW(buf, u"ab", 1), buf);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(lstrcpyW(nullptr, u"a"), nullptr);
    EXPECT_EQ(lstrlenW(nullptr), 0);
    lstrcpyW(buf, u"ab");
    lstrcatW(buf, u"cd");
    EXPECT_EQ(lstrlenW(buf), 4);

    struct Case {
        const char16_t* a;
        const char16_t* b;
        int cmp;
        int cmpi;
    } cases[] = {
        {u"abc", u"abc", 0, 0},  {u"abc", u"ABC", -1, 0},  {u"ABC", u"abd", -1, -1},
        {u"b", u"A", 1, 1},      {u"a_b", u"a1b", -1, -1}, {u"a1", u"aa", -1, -1},
        {u"ab", u"abc", -1, -1}, {nullptr, u"a", -1, -1},  {u"Printer", u"printer", 1, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lstrcmpW(c.a, c.b), c.cmp) << (c.a ? "a" : "null");
        EXPECT_EQ(lstrcmpiW(c.a, c.b), c.cmpi);
        if (c.a) {
            EXPECT_EQ(lstrcmpW(c.b, c.a), -c.cmp);
        }
    }
    EXPECT_EQ(lstrcmpiA("HeLLo", "hello"), 0);
    EXPECT_EQ(CompareStringW(0, NORM_IGNORECASE, u"ABC", -1, u"abc", 3), CSTR_EQUAL);
    EXPECT_EQ(CompareStringOrdinal(u"a", -1, u"B", -1, FALSE), CSTR_GREATER_THAN);
    EXPECT_EQ(_wcsicmp(u"Abc", u"aBC"), 0);
    EXPECT_LT(_wcsnicmp(u"abX", u"ABy", 3), 0);
    EXPECT_EQ(_wcsnicmp(u"abX", u"ABy", 2), 0);
}

TEST(CharFunctions, CaseAndStepping) {
    WCHAR s[] = u"Stra\u00DFe \u00E9t\u00E9";
    CharUpperW(s);
    EXPECT_EQ(std::u16string(s), u"STRA\u00DFE \u00C9T\u00C9");
    CharLowerBuffW(s, 3);
    EXPECT_EQ(std::u16string(s), u"strA\u00DFE \u00C9T\u00C9");
    // The single-character form.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(CharUpperW(reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(u'q')))),
              static_cast<uintptr_t>(u'Q'));
    EXPECT_EQ(
        reinterpret_cast<uintptr_t>(CharLowerW(reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(u'\u00C9')))),
        static_cast<uintptr_t>(u'\u00E9'));

    const WCHAR text[] = u"a\U0001F600e\u0301z";
    const WCHAR* p = text;
    const WCHAR* stops[] = {text + 1, text + 3, text + 5, text + 6, text + 6};
    for (const WCHAR* stop : stops) {
        p = CharNextW(p);
        EXPECT_EQ(p, stop);
    }
    EXPECT_EQ(CharPrevW(text, text + 6), text + 5);
    EXPECT_EQ(CharPrevW(text, text + 5), text + 3); // e and its accent go together
    EXPECT_EQ(CharPrevW(text, text + 3), text + 1); // the surrogate pair as a whole
    EXPECT_EQ(CharPrevW(text, text + 1), text);
    EXPECT_EQ(CharPrevW(text, text), text);
}

TEST(CharFunctions, Types) {
    WORD types[4];
    ASSERT_TRUE(GetStringTypeExW(0, CT_CTYPE2, u"a\u05D0\u0627", 3, types));
    EXPECT_EQ(types[0], C2_LEFTTORIGHT);
    EXPECT_EQ(types[1], C2_RIGHTTOLEFT);
    EXPECT_EQ(types[2], C2_RIGHTTOLEFT);
    ASSERT_TRUE(GetStringTypeW(CT_CTYPE1, u"A1 ", 3, types));
    EXPECT_TRUE(types[0] & C1_UPPER);
    EXPECT_TRUE(types[1] & C1_DIGIT);
    EXPECT_TRUE(types[2] & C1_SPACE);
    EXPECT_FALSE(GetStringTypeW(CT_CTYPE1, nullptr, 3, types));
    const WCHAR spaces[] = {u' ', u'\t', u'\n', 0x00A0, 0x3000, 0x2003};
    for (WCHAR c : spaces)
        EXPECT_TRUE(iswspace(c)) << int(c);
    EXPECT_FALSE(iswspace(WCHAR(u'x')));
    EXPECT_TRUE(iswspace(0x20)); // an int still reaches the C library
    EXPECT_EQ(towupper(u'\u00E9'), u'\u00C9');
    EXPECT_TRUE(IsCharAlphaW(u'\u3042'));
    EXPECT_FALSE(IsCharAlphaNumericW(u'-'));
}

TEST(SecureCopies, Results) {
    WCHAR buf[4];
    EXPECT_EQ(wcscpy_s(buf, 4, u"abc"), 0);
    EXPECT_EQ(wcscpy_s(buf, 4, u"abcd"), ERANGE);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(wcsncpy_s(buf, 4, u"abcdef", 2), 0);
    EXPECT_EQ(std::u16string(buf), u"ab");
    EXPECT_EQ(wcsncpy_s(buf, 4, u"abcdef", _TRUNCATE), STRUNCATE);
    EXPECT_EQ(std::u16string(buf), u"abc");
    EXPECT_EQ(wcscpy_s(nullptr, 4, u"a"), EINVAL);
    wcscpy_s(buf, 4, u"a");
    EXPECT_EQ(wcscat_s(buf, 4, u"bc"), 0);
    EXPECT_EQ(std::u16string(buf), u"abc");
    EXPECT_EQ(wcscat_s(buf, 4, u"d"), ERANGE);
    WCHAR pad[6];
    wmemset(pad, u'#', 6);
    wcsncpy(pad, u"ab", 5);
    EXPECT_EQ(std::u16string(pad, 6), std::u16string(u"ab\0\0\0#", 6));
}

} // namespace
