#include "config/safe_string.h"
#include "entry/debug_hook.h"

#include "vkr/testing/machine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The debug hook reads its switch from the per-user registry: the tests read a machine of their own,
// never the one other programs of this host share.
class OwnMachine : public ::testing::Environment {
    vkr::testing::Machine machine_;
};
::testing::Environment* const kOwnMachine = ::testing::AddGlobalTestEnvironment(new OwnMachine);

} // namespace

namespace {

// Counts the DebugHook calls one operation makes.
struct HookCounter {
    unsigned long before = DebugHookCallCount();
    unsigned long calls() const { return DebugHookCallCount() - before; }
};

std::u16string repeat(char16_t c, size_t n) {
    return std::u16string(n, c);
}

constexpr size_t kInvalid = kMaxSafeCapacity + 1;

} // namespace

TEST(SafeStrCopy, WideAndAnsiCases) {
    struct Case {
        const char* name;
        size_t capacity;
        const char16_t* src;
        int result;
        const char16_t* expected; // nullptr: destination untouched
        unsigned long hooks;
    } cases[] = {
        {"fits", 8, u"abc", 1, u"abc", 0},           {"exactly capacity-1", 4, u"abc", 1, u"abc", 0},
        {"cut", 3, u"abcdef", 0, u"ab", 1},          {"null source", 8, nullptr, 0, u"", 1},
        {"zero capacity", 0, u"abc", 0, nullptr, 1}, {"capacity too large", kInvalid, u"abc", 0, nullptr, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char16_t wide[16];
        std::fill(std::begin(wide), std::end(wide), u'#');
        wide[15] = 0;
        HookCounter hooks;
        EXPECT_EQ(SafeStrCopyW(wide, c.capacity, c.src), c.result);
        EXPECT_EQ(hooks.calls(), c.hooks);
        EXPECT_EQ(std::u16string(wide), c.expected ? c.expected : repeat(u'#', 15));

        char narrow[16];
        std::fill(std::begin(narrow), std::end(narrow), '#');
        narrow[15] = 0;
        std::string src8;
        if (c.src)
            src8.assign(c.src, c.src + std::char_traits<char16_t>::length(c.src));
        HookCounter hooksA;
        EXPECT_EQ(SafeStrCopyA(narrow, c.capacity, c.src ? src8.c_str() : nullptr), c.result);
        EXPECT_EQ(hooksA.calls(), c.hooks);
        std::u16string got(narrow, narrow + std::char_traits<char>::length(narrow));
        EXPECT_EQ(got, c.expected ? c.expected : repeat(u'#', 15));
    }
}

TEST(SafeStrCopy, ThreeHundredCharactersIntoTwoHundredSixty) {
    std::u16string src = repeat(u'x', 300);
    char16_t dst[260];
    HookCounter hooks;
    EXPECT_EQ(SafeStrCopyW(dst, 260, src.c_str()), 0);
    EXPECT_EQ(std::u16string(dst), repeat(u'x', 259));
    EXPECT_EQ(hooks.calls(), 1u);
}

TEST(SafeStrNCopy, Cases) {
    struct Case {
        const char* name;
        size_t capacity;
        const char16_t* src;
        size_t n;
        int result;
        const char16_t* expected;
    } cases[] = {
        {"n shorter than source", 8, u"abcdef", 3, 1, u"abc"},
        {"source shorter than n", 8, u"ab", 5, 1, u"ab"},
        {"n fills capacity-1", 4, u"abcdef", 3, 1, u"abc"},
        {"cut by capacity", 3, u"abcdef", 5, 0, u"ab"},
        {"null source", 8, nullptr, 3, 0, u""},
        {"n too large empties", 8, u"abc", kMaxSafeCapacity, 0, u""},
        {"zero capacity", 0, u"abc", 2, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char16_t wide[8] = u"#######";
        char narrow[8] = "#######";
        std::string src8;
        if (c.src)
            src8.assign(c.src, c.src + std::char_traits<char16_t>::length(c.src));
        HookCounter hooks;
        EXPECT_EQ(SafeStrNCopyW(wide, c.capacity, c.src, c.n), c.result);
        EXPECT_EQ(SafeStrNCopyA(narrow, c.capacity, c.src ? src8.c_str() : nullptr, c.n), c.result);
        EXPECT_EQ(hooks.calls(), c.result ? 0u : 2u);
        std::u16string expected = c.expected ? c.expected : u"#######";
        EXPECT_EQ(std::u16string(wide), expected);
        EXPECT_EQ(std::u16string(narrow, narrow + std::char_traits<char>::length(narrow)), expected);
    }
}

TEST(SafeStrCatW, Cases) {
    struct Case {
        const char* name;
        size_t capacity;
        bool terminated;
        const char16_t* src;
        HRESULT result;
        const char16_t* expected; // nullptr: untouched
    } cases[] = {
        {"fits", 8, true, u"cd", 0, u"abcd"},
        {"fills capacity-1", 5, true, u"cd", 0, u"abcd"},
        {"cut", 4, true, u"cdef", static_cast<HRESULT>(0x8007007A), u"abc"},
        {"not terminated within capacity", 2, false, u"cd", static_cast<HRESULT>(0x80070057), nullptr},
        {"null source", 8, true, nullptr, static_cast<HRESULT>(0x80070057), nullptr},
        {"zero capacity", 0, true, u"cd", static_cast<HRESULT>(0x80070057), nullptr},
        {"capacity too large", kInvalid, true, u"cd", static_cast<HRESULT>(0x80070057), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char16_t dst[8] = u"ab";
        HookCounter hooks;
        EXPECT_EQ(SafeStrCatW(dst, c.capacity, c.src), c.result);
        EXPECT_EQ(hooks.calls(), 0u); // the callers report
        EXPECT_EQ(std::u16string(dst), c.expected ? c.expected : u"ab");
    }
}

TEST(SafeStrCatA520, Cases) {
    char dst[520];
    std::string start(500, 'a');
    struct Case {
        const char* name;
        std::string src;
        int result;
        size_t length;
    } cases[] = {
        {"fits", std::string(19, 'b'), 1, 519},
        {"cut at byte 519", std::string(30, 'b'), 0, 519},
        {"short", "bc", 1, 502},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::memcpy(dst, start.c_str(), start.size() + 1);
        HookCounter hooks;
        EXPECT_EQ(SafeStrCatA520(dst, c.src.c_str()), c.result);
        EXPECT_EQ(std::strlen(dst), c.length);
        EXPECT_EQ(hooks.calls(), c.result ? 0u : 1u);
    }
    std::memset(dst, 'z', sizeof(dst));
    HookCounter hooks;
    EXPECT_EQ(SafeStrCatA520(dst, "x"), 0);
    EXPECT_EQ(dst[519], 'z'); // untouched
    EXPECT_EQ(hooks.calls(), 1u);
    EXPECT_EQ(SafeStrCatA520(nullptr, "x"), 0);
}

TEST(SafeFormatW, Cases) {
    struct Case {
        const char* name;
        size_t capacity;
        int value;
        int result;
        const char16_t* expected;
    } cases[] = {
        {"fits", 16, 42, 1, u"n=42"},
        {"exactly capacity-1", 5, 42, 1, u"n=42"},
        {"one more is cut", 5, 421, 0, u"n=42"},
        {"zero capacity", 0, 1, 0, u"keep"},
        {"capacity too large", kInvalid, 1, 0, u"keep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char16_t dst[16] = u"keep";
        HookCounter hooks;
        EXPECT_EQ(SafeFormatW(dst, c.capacity, u"n=%d", c.value), c.result);
        EXPECT_EQ(std::u16string(dst), c.expected);
        EXPECT_EQ(hooks.calls(), c.result ? 0u : 1u);
    }
    char16_t dst[16] = u"keep";
    EXPECT_EQ(SafeFormatW(dst, 16, nullptr), 0);
    EXPECT_EQ(SafeFormatW(dst, 16, u"%s|%S", u"wide", "narrow"), 1);
    EXPECT_EQ(std::u16string(dst), u"wide|narrow");
}

TEST(SafeStrLen, Cases) {
    const char16_t unterminated[3] = {u'a', u'b', u'c'};
    struct Case {
        const char* name;
        const char16_t* s;
        size_t capacity;
        size_t result;
        unsigned long hooks;
    } cases[] = {
        {"terminated", u"abc", 8, 3, 0},
        {"empty", u"", 8, 0, 0},
        {"no terminator within capacity", unterminated, 3, 0, 1},
        {"null", nullptr, 8, 0, 1},
        {"zero capacity", u"abc", 0, 0, 1},
        {"capacity too large", u"abc", kInvalid, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HookCounter hooks;
        EXPECT_EQ(SafeStrLenW(c.s, c.capacity), c.result);
        EXPECT_EQ(hooks.calls(), c.hooks);
    }
    const char unterminatedA[3] = {'a', 'b', 'c'};
    EXPECT_EQ(SafeStrLenA("abc", 8), 3u);
    EXPECT_EQ(SafeStrLenA(unterminatedA, 3), 0u);
    EXPECT_EQ(SafeStrLenA(nullptr, 3), 0u);
}

TEST(CWideBuffer, SizesAssignAndFormat) {
    CWideBuffer empty(0);
    EXPECT_TRUE(empty.Empty());
    EXPECT_EQ(empty.Assign(u"x"), 0);
    EXPECT_EQ(empty.Format(u"x"), 0);
    CWideBuffer negative(-3);
    EXPECT_TRUE(negative.Empty());

    CWideBuffer b(5);
    ASSERT_FALSE(b.Empty());
    EXPECT_EQ(b.CharSize(), 5u);
    EXPECT_EQ(b.ByteSize(), 10u);
    EXPECT_EQ(b.Assign(nullptr), 0);
    EXPECT_EQ(b.Assign(u"abcd"), 1);
    EXPECT_EQ(std::u16string(b.Data()), u"abcd");
    HookCounter hooks;
    EXPECT_EQ(b.Assign(u"abcdef"), 0);
    EXPECT_EQ(std::u16string(b.Data()), u"abcd");
    EXPECT_EQ(b.Format(u"%d-%d", 12, 3456), 0);
    EXPECT_EQ(std::u16string(b.Data()), u"12-3");
    EXPECT_EQ(hooks.calls(), 2u);
    EXPECT_EQ(b.Format(u"%d", 7), 1);
    EXPECT_EQ(std::u16string(b.Data()), u"7");
    EXPECT_EQ(b.Data()[4], 0); // cleared before formatting
    b.Free();
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.CharSize(), 0u);
}

TEST(Conversions, AnsiAndWide) {
    EXPECT_EQ(AnsiToWideAlloc(nullptr), nullptr);
    EXPECT_EQ(WideToAnsiAlloc(nullptr), nullptr);

    WCHAR* emptyW = AnsiToWideAlloc("");
    ASSERT_NE(emptyW, nullptr);
    EXPECT_EQ(emptyW[0], 0);
    EXPECT_EQ(GlobalSize(emptyW), sizeof(WCHAR));
    GlobalFree(emptyW);
    char* emptyA = WideToAnsiAlloc(u"");
    ASSERT_NE(emptyA, nullptr);
    EXPECT_EQ(emptyA[0], 0);
    EXPECT_EQ(GlobalSize(emptyA), 1u);
    GlobalFree(emptyA);

    // Code page 1252: e acute is one byte.
    WCHAR* wide = AnsiToWideAlloc("caf\xE9");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::u16string(wide), u"caf\u00E9");
    char* back = WideToAnsiAlloc(wide);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back, "caf\xE9");
    EXPECT_EQ(GlobalSize(back), 5u);
    GlobalFree(back);
    GlobalFree(wide);
}
