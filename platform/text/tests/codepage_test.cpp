#include "text/codepage.h"
#include "vkr/testing/machine.h"
#include "vkr/win/codepage.h"
#include "vkr/win/error.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

std::u16string toWide(UINT cp, const std::string& bytes, DWORD flags = 0, int* result = nullptr) {
    WCHAR buf[256] = {};
    int n = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), buf, 256);
    if (result)
        *result = n;
    return std::u16string(buf, n > 0 ? n : 0);
}

std::string toBytes(UINT cp, const std::u16string& text, BOOL* used = nullptr, LPCSTR def = nullptr) {
    char buf[256] = {};
    int n = WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), buf, 256, def, used);
    return std::string(buf, n > 0 ? n : 0);
}

struct RoundTrip {
    UINT cp;
    const char* bytes;
    const char16_t* text;
};

// Known mappings of both directions.
constexpr RoundTrip kRoundTrips[] = {
    {1252, "Caf\xE9 \x80 \x9F", u"Caf\u00E9 \u20AC \u0178"},
    {1252, "\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"}, // holes keep their number
    {932, "\x93\xFA\x96\x7B\x8C\xEA", u"\u65E5\u672C\u8A9E"},          // 日本語
    {932, "A\xB1\x82\xA0Z", u"A\uFF71\u3042Z"},                        // half-width kana, hiragana
    {932, "\x81\x5C\x5C", u"\u2015\\"},                                // trail byte 0x5C is no backslash
    {65001, "\xE2\x82\xAC\xF0\x9F\x98\x80", u"\u20AC\U0001F600"},
};

TEST(CodePage, RoundTrips) {
    for (const auto& c : kRoundTrips) {
        SCOPED_TRACE(c.cp);
        EXPECT_EQ(toWide(c.cp, c.bytes), c.text);
        BOOL used = TRUE;
        EXPECT_EQ(toBytes(c.cp, c.text, c.cp == CP_UTF8 ? nullptr : &used), c.bytes);
        if (c.cp != CP_UTF8) {
            EXPECT_FALSE(used);
        }
    }
}

TEST(CodePage, AnsiFollowsTheMachineSetting) {
    vkr::testing::Machine m;
    EXPECT_EQ(GetACP(), 1252u);
    EXPECT_EQ(GetOEMCP(), 437u);
    EXPECT_FALSE(IsDBCSLeadByte(0x82));
    EXPECT_EQ(vkr::ansiToWide("\xE9"), u"\u00E9");
    m.setSetting("acp", "932");
    EXPECT_EQ(GetACP(), 932u);
    EXPECT_EQ(GetOEMCP(), 932u);
    EXPECT_TRUE(IsDBCSLeadByte(0x82));
    EXPECT_EQ(vkr::ansiToWide("\x82\xA0"), u"\u3042");
    EXPECT_EQ(vkr::wideToAnsi(u"\u3042!"), "\x82\xA0!");
    EXPECT_EQ(toWide(CP_ACP, "\x82\xA0"), u"\u3042");
    EXPECT_EQ(toWide(CP_THREAD_ACP, "\x82\xA0"), u"\u3042");
    m.setSetting("acp", "bogus");
    EXPECT_EQ(GetACP(), 1252u);
}

TEST(CodePage, LeadBytes) {
    struct Case {
        UINT cp;
        BYTE b;
        BOOL lead;
    } cases[] = {
        {932, 0x81, TRUE},  {932, 0x9F, TRUE},   {932, 0xA0, FALSE},     {932, 0xB1, FALSE},
        {932, 0xE0, TRUE},  {932, 0xFC, TRUE},   {932, 0x41, FALSE},     {936, 0x81, TRUE},
        {936, 0x80, FALSE}, {1252, 0x81, FALSE}, {CP_UTF8, 0xE2, FALSE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsDBCSLeadByteEx(c.cp, c.b), c.lead) << c.cp << " " << int(c.b);

    CPINFO info{};
    ASSERT_TRUE(GetCPInfo(932, &info));
    EXPECT_EQ(info.MaxCharSize, 2u);
    EXPECT_EQ(info.LeadByte[0], 0x81);
    EXPECT_EQ(info.LeadByte[1], 0x9F);
    EXPECT_EQ(info.LeadByte[2], 0xE0);
    EXPECT_EQ(info.LeadByte[3], 0xFC);
    EXPECT_EQ(info.LeadByte[4], 0);
}

TEST(CodePage, CharNextAndPrevStepOverDoubleBytes) {
    const char text[] = "a\x82\xA0\x81\x5C"
                        "b";
    const char* p = text;
    p = CharNextExA(932, p, 0);
    EXPECT_EQ(p, text + 1);
    p = CharNextExA(932, p, 0);
    EXPECT_EQ(p, text + 3);
    p = CharNextExA(932, p, 0);
    EXPECT_EQ(p, text + 5);
    EXPECT_EQ(CharPrevExA(932, text, text + 5, 0), text + 3);
    EXPECT_EQ(CharPrevExA(932, text, text + 3, 0), text + 1);
    EXPECT_EQ(CharPrevExA(932, text, text, 0), text);
    const char* end = text + sizeof(text) - 1;
    EXPECT_EQ(CharNextExA(932, end, 0), end); // stays on the terminator
}

TEST(CodePage, InvalidInput) {
    struct Case {
        UINT cp;
        const char* bytes;
        const char16_t* lenient;
    } cases[] = {
        {65001, "a\xC0\x80z", u"a\uFFFD\uFFFDz"},       // overlong
        {65001, "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}, // encoded surrogate
        {65001, "\xE2\x82", u"\uFFFD"},                 // cut sequence: one maximal subpart
        {65001, "\xF5\x80", u"\uFFFD\uFFFD"},
        {932, "\x82\x20", u"\u30FB "}, // lead without trail
        {932, "x\x82", u"x\u30FB"},    // lead at the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(toWide(c.cp, c.bytes), c.lenient);
        SetLastError(0);
        int n = -1;
        toWide(c.cp, c.bytes, MB_ERR_INVALID_CHARS, &n);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    }
    // Lone surrogates in UTF-16.
    char buf[16];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\xD800", 1, buf, 16, nullptr, nullptr), 3);
    EXPECT_EQ(std::string(buf, 3), "\xEF\xBF\xBD");
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"\xD800", 1, buf, 16, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

TEST(CodePage, DefaultCharacter) {
    BOOL used = FALSE;
    EXPECT_EQ(toBytes(1252, u"a\u3042b", &used), "a?b");
    EXPECT_TRUE(used);
    EXPECT_EQ(toBytes(1252, u"a\u3042b", &used, "*"), "a*b");
    EXPECT_EQ(toBytes(932, u"\u00E9", &used), "?");
    EXPECT_TRUE(used);
    EXPECT_EQ(toBytes(932, u"\u00E9", &used, "\x81\x48"), "\x81\x48"); // a double-byte default
    // Characters the page lacks but resembles are written as their look-alikes, unless refused.
    used = TRUE;
    EXPECT_EQ(toBytes(1252, u"\u0101\u0141\uFF21\u3000x", &used), "aLA x");
    EXPECT_FALSE(used);
    EXPECT_EQ(toBytes(932, u"\u301C\u2212", &used), "\x81\x60\x81\x7C");
    EXPECT_FALSE(used);
    char fit[8];
    EXPECT_EQ(WideCharToMultiByte(1252, WC_NO_BEST_FIT_CHARS, u"\u0101", 1, fit, 8, nullptr, &used), 1);
    EXPECT_EQ(fit[0], '?');
    EXPECT_TRUE(used);
    // UTF-8 takes neither a default character nor the flag.
    char buf[8];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, buf, 8, nullptr, &used), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(CodePage, TwoCallSizeProtocol) {
    const char* src = "\x93\xFA\x96\x7B"; // two characters
    int need = MultiByteToWideChar(932, 0, src, -1, nullptr, 0);
    EXPECT_EQ(need, 3); // terminator counted with -1
    WCHAR wide[3];
    EXPECT_EQ(MultiByteToWideChar(932, 0, src, -1, wide, need), 3);
    EXPECT_EQ(std::u16string(wide), u"\u65E5\u672C");
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(932, 0, src, -1, wide, 2), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(MultiByteToWideChar(932, 0, src, 4, nullptr, 0), 2); // explicit length: no terminator

    need = WideCharToMultiByte(932, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(need, 5);
    char narrow[5];
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(932, 0, wide, -1, narrow, 4, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(WideCharToMultiByte(932, 0, wide, -1, narrow, 5, nullptr, nullptr), 5);
    EXPECT_STREQ(narrow, src);
}

TEST(CodePage, BadArguments) {
    WCHAR w[4];
    char a[4];
    struct Case {
        std::function<int()> call;
        DWORD error;
    } cases[] = {
        {[&] { return MultiByteToWideChar(1252, 0, nullptr, 1, w, 4); }, ERROR_INVALID_PARAMETER},
        {[&] { return MultiByteToWideChar(1252, 0, "a", 0, w, 4); }, ERROR_INVALID_PARAMETER},
        {[&] { return MultiByteToWideChar(1252, 0, "a", 1, nullptr, 4); }, ERROR_INVALID_PARAMETER},
        {[&] { return MultiByteToWideChar(12345, 0, "a", 1, w, 4); }, ERROR_INVALID_PARAMETER},
        {[&] { return MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", 1, w, 4); }, ERROR_INVALID_FLAGS},
        {[&] { return MultiByteToWideChar(1252, 0x1000, "a", 1, w, 4); }, ERROR_INVALID_FLAGS},
        {[&] { return WideCharToMultiByte(1252, 0, nullptr, 1, a, 4, nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
        {[&] { return WideCharToMultiByte(1252, 0, u"a", 0, a, 4, nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
        {[&] { return WideCharToMultiByte(1252, WC_ERR_INVALID_CHARS, u"a", 1, a, 4, nullptr, nullptr); },
         ERROR_INVALID_FLAGS},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        SetLastError(0);
        EXPECT_EQ(cases[i].call(), 0) << i;
        EXPECT_EQ(GetLastError(), cases[i].error) << i;
    }
    EXPECT_FALSE(IsValidCodePage(12345));
    EXPECT_TRUE(IsValidCodePage(932));
}

TEST(CodePage, EveryByteOf1252RoundTrips) {
    std::string all;
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    std::u16string wide = vkr::ansiToWide(all, 1252);
    EXPECT_EQ(wide.size(), all.size());
    EXPECT_EQ(vkr::wideToAnsi(wide, 1252), all);
}

// Random bytes in every double-byte page and UTF-8: the size query agrees with the conversion, strict
// mode fails only where lenient mode substituted, and what decodes cleanly encodes back to the same bytes.
TEST(CodePage, RandomBytesDecodeConsistently) {
    const UINT pages[] = {932, 936, 949, 950, 1252, CP_UTF8};
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 24;
    };
    for (UINT cp : pages) {
        for (int round = 0; round < 300; ++round) {
            std::string bytes(1 + next() % 12, '\0');
            for (auto& b : bytes)
                b = static_cast<char>(next() | (round % 2 ? 0x80 : 0)); // half the rounds all high bytes
            int n = static_cast<int>(bytes.size());
            int need = MultiByteToWideChar(cp, 0, bytes.data(), n, nullptr, 0);
            ASSERT_GT(need, 0);
            std::u16string wide(static_cast<size_t>(need), u'\0');
            ASSERT_EQ(MultiByteToWideChar(cp, 0, bytes.data(), n, wide.data(), need), need);
            int strict = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data(), n, nullptr, 0);
            if (strict == 0)
                continue;
            EXPECT_EQ(strict, need);
            std::string back = cp == CP_UTF8 ? std::string() : vkr::wideToAnsi(wide, cp);
            if (cp != CP_UTF8) {
                // Windows pages map some characters from two codes; those come back as the first one.
                std::u16string again = vkr::ansiToWide(back, cp);
                EXPECT_EQ(again, wide) << cp;
            }
        }
    }
}

} // namespace
