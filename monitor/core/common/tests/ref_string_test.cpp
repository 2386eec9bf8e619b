#include "c_ref_string.h"
#include "resource_modules.h"
#include "test_module.h"

#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

std::u16string text(const CRefString& s) {
    return std::u16string(s.GetString(), size_t(s.GetLength()));
}

const CRefStringData* sharedEmpty() {
    static CRefString empty;
    return empty.GetData();
}

void expectSharedEmpty(const CRefString& s, const char* what) {
    EXPECT_EQ(s.GetData(), sharedEmpty()) << what;
    const CRefStringData* d = s.GetData();
    EXPECT_EQ(d->refs, -1) << what;
    EXPECT_EQ(d->length, 0) << what;
    EXPECT_EQ(d->capacity, 0) << what;
    EXPECT_EQ(s.GetString()[0], 0) << what;
}

} // namespace

TEST(RefString, EmptyResultsStayOnTheSharedEmptyBlock) {
    struct Case {
        const char* what;
        std::function<CRefString()> make;
    };
    const Case cases[] = {
        {"copy of an empty string",
         [] {
             CRefString e;
             return CRefString(e);
         }},
        {"empty text",
         [] {
             CRefString s;
             s = u"";
             return s;
         }},
        {"null text",
         [] {
             CRefString s;
             s = static_cast<const WCHAR*>(nullptr);
             return s;
         }},
        {"Empty on empty",
         [] {
             CRefString s;
             s.Empty();
             return s;
         }},
        {"Empty on a text",
         [] {
             CRefString s(u"abc");
             s.Empty();
             return s;
         }},
        {"assigned an empty string",
         [] {
             CRefString s, e;
             s = e;
             return s;
         }},
        {"empty ANSI text", [] { return CRefString(""); }},
        {"0 + 0",
         [] {
             CRefString e;
             return e + u"";
         }},
        {"appending nothing",
         [] {
             CRefString s;
             s += u"";
             return s;
         }},
        {"Mid past the end", [] { return CRefString(u"abcde").Mid(5, 1); }},
        {"Right1 of empty", [] { return CRefString().Right1(); }},
        {"trimming empty",
         [] {
             CRefString s;
             s.TrimLeft();
             s.TrimRight();
             s.ReleaseBuffer();
             return s;
         }},
    };
    for (const Case& c : cases)
        expectSharedEmpty(c.make(), c.what);
}

TEST(RefString, CopiesShareUntilTheFirstWrite) {
    CRefString a(u"hello");
    EXPECT_EQ(a.GetData()->refs, 1);
    EXPECT_EQ(a.GetData()->capacity, 5);
    CRefString b(a);
    CRefString c(u"other");
    c = a;
    CRefString fromEmpty;
    fromEmpty = a;
    EXPECT_NE(fromEmpty.GetData(), a.GetData()) << "an empty string takes a copy of what it is given";
    EXPECT_EQ(a.GetData(), b.GetData());
    EXPECT_EQ(a.GetData(), c.GetData());
    EXPECT_EQ(a.GetData()->refs, 3);

    WCHAR* buffer = b.GetBuffer(0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_NE(b.GetData(), a.GetData());
    buffer[0] = u'j';
    b.ReleaseBuffer();
    EXPECT_EQ(text(b), u"jello");
    EXPECT_EQ(text(a), u"hello");
    EXPECT_EQ(a.GetData()->refs, 2);

    c.TrimRight();
    EXPECT_NE(c.GetData(), a.GetData()) << "trimming un-shares even with nothing to trim";
    EXPECT_EQ(a.GetData()->refs, 1);

    // A private block of enough room is reused by a copy of a text.
    CRefString d(u"abcdef");
    const CRefStringData* block = d.GetData();
    d = u"xy";
    EXPECT_EQ(d.GetData(), block);
    EXPECT_EQ(d.GetData()->capacity, 6);
    EXPECT_EQ(text(d), u"xy");
}

TEST(RefString, AppendsInPlaceOnlyWhileThereIsRoom) {
    CRefString s;
    WCHAR* buffer = s.GetBuffer(20);
    ASSERT_NE(buffer, nullptr);
    buffer[0] = u'a', buffer[1] = u'b', buffer[2] = 0;
    s.ReleaseBuffer();
    const CRefStringData* roomy = s.GetData();
    EXPECT_EQ(roomy->capacity, 20);
    s += u"cd";
    EXPECT_EQ(s.GetData(), roomy);
    EXPECT_EQ(text(s), u"abcd");

    CRefString t(u"abc");
    t += u"d";
    const CRefStringData* grown = t.GetData();
    EXPECT_EQ(grown->capacity, 4) << "a grown block has no spare room";
    t += u"e";
    EXPECT_NE(t.GetData(), grown);
    EXPECT_EQ(t.GetData()->capacity, 5);
    EXPECT_EQ(text(t), u"abcde");

    // A shared block is never appended to.
    CRefString u(t);
    u += u"f";
    EXPECT_EQ(text(t), u"abcde");
    EXPECT_EQ(text(u), u"abcdef");

    CRefString joined = CRefString(u"ab") + CRefString(u"cd");
    EXPECT_EQ(text(joined), u"abcd");
    EXPECT_EQ(joined.GetData()->capacity, 4);
}

TEST(RefString, ExtractionAndSearch) {
    struct Case {
        const char16_t* source;
        std::function<CRefString(const CRefString&)> take;
        const char16_t* expected;
    };
    const Case cases[] = {
        {u"abcde", [](const CRefString& s) { return s.Mid(7, 1); }, u""},
        {u"abcde", [](const CRefString& s) { return s.Mid(3, 10); }, u"de"},
        {u"abcde", [](const CRefString& s) { return s.Mid(1, 2); }, u"bc"},
        {u"abcde", [](const CRefString& s) { return s.Mid(2); }, u"cde"},
        {u"abcde", [](const CRefString& s) { return s.Mid(1, UINT64_MAX); }, u"bcde"},
        {u"abcde", [](const CRefString& s) { return s.Left(2); }, u"ab"},
        {u"abcde", [](const CRefString& s) { return s.Left(9); }, u"abcde"},
        {u"ab", [](const CRefString& s) { return s.Right1(); }, u"b"},
    };
    for (const Case& c : cases) {
        CRefString source(c.source);
        CRefString result = c.take(source);
        EXPECT_EQ(text(result), c.expected)
            << std::string(c.source, c.source + std::char_traits<char16_t>::length(c.source));
        EXPECT_EQ(text(source), c.source);
    }
    EXPECT_EQ(CRefString(u"C:\\a\\b").ReverseFindBackslash(), 4);
    EXPECT_EQ(CRefString(u"ab").ReverseFindBackslash(), -1);
}

TEST(RefString, TrimmingKeepsInnerBlanks) {
    struct Case {
        const char16_t* source;
        bool left;
        const char16_t* expected;
    };
    const Case cases[] = {
        {u"a b\t c \t \r\n", false, u"a b\t c"},
        {u" \t a b ", true, u"a b "},
        {u" \t\n ", true, u""},
        {u" \t\n ", false, u""},
        {u"\u3000a", true, u"a"},
        {u"ab", true, u"ab"},
    };
    for (const Case& c : cases) {
        CRefString s(c.source);
        CRefString shared(s);
        c.left ? s.TrimLeft() : s.TrimRight();
        EXPECT_EQ(text(s), c.expected);
        EXPECT_EQ(s.GetString()[s.GetLength()], 0);
        EXPECT_EQ(text(shared), c.source) << "the other holder keeps the text";
    }
}

TEST(RefString, AnsiTextUnderADoubleByteCodePage) {
    vkr::testing::Machine machine;
    machine.setSetting("acp", "932");
    CRefStringA a(u"日本語");
    EXPECT_EQ(a.GetData()->capacity, 6);
    EXPECT_EQ(a.GetLength(), 6) << "every character converted";
    EXPECT_EQ(std::string(a.GetString()), "\x93\xfa\x96\x7b\x8c\xea");
    const CRefStringData* block = a.GetData();
    a = u"日本";
    EXPECT_EQ(a.GetData(), block) << "an unshared block of enough capacity is reused";
    EXPECT_EQ(std::string(a.GetString()), "\x93\xfa\x96\x7b");
    CRefStringA b(a);
    EXPECT_EQ(b.GetData(), block);
    b = u"語";
    EXPECT_NE(b.GetData(), block) << "a shared block is not written";
    EXPECT_EQ(std::string(a.GetString()), "\x93\xfa\x96\x7b");
    b.ConcatInPlace(2, "xy");
    EXPECT_EQ(std::string(b.GetString()), "\x8c\xeaxy");

    CRefString wide("\x93\xfa\x96\x7b\x8c\xea");
    EXPECT_EQ(text(wide), u"日本語");
    EXPECT_EQ(wide.GetData()->capacity, 6);
    wide = "ab";
    EXPECT_EQ(text(wide), u"ab");
    CRefStringA none(static_cast<const WCHAR*>(nullptr));
    EXPECT_EQ(none.GetData()->refs, -1);
}

using StringModule = WithTestModule<SetCurrentStringModule>;

TEST_F(StringModule, LoadsTextsOnBothSidesOfTheGrowthSteps) {
    for (int n : {510, 511, 767, 1000}) {
        CRefString s;
        EXPECT_TRUE(s.LoadString(UINT(n)));
        EXPECT_EQ(text(s), std::u16string(size_t(n), u'x')) << n;
        CRefString implicit(MAKEINTRESOURCEW(n));
        EXPECT_EQ(implicit.GetLength(), n);
    }
    CRefString grown;
    grown.LoadString(511);
    EXPECT_EQ(grown.GetData()->capacity, 767) << "511 characters take the 768-unit buffer";

    CRefString formatted;
    formatted.Format(UINT(100), u"Queue", 3);
    EXPECT_EQ(text(formatted), u"Queue has 3 pages");
    formatted.Format(UINT(4242), u"Queue", 3);
    EXPECT_EQ(text(formatted), u"");
}

TEST_F(StringModule, AMissingStringIsEmptyAndTraced) {
    std::filesystem::path log = machine.root() / "trace.log";
    const char* previous = std::getenv("VKR_LOG");
    std::string kept = previous ? previous : "";
    setenv("VKR_LOG", log.c_str(), 1);
    CRefString s;
    EXPECT_FALSE(s.LoadString(4242));
    expectSharedEmpty(s, "explicit load");
    CRefString implicit(MAKEINTRESOURCEW(4243));
    expectSharedEmpty(implicit, "implicit load");
    if (previous)
        setenv("VKR_LOG", kept.c_str(), 1);
    else
        unsetenv("VKR_LOG");

    std::ifstream in(log);
    std::string line, found;
    int lines = 0;
    while (std::getline(in, line))
        if (line.find("LoadString") != std::string::npos) {
            ++lines;
            found = line;
        }
    EXPECT_EQ(lines, 1);
    EXPECT_NE(found.find("Warning: implicit LoadString(4243) failed"), std::string::npos) << found;
}

TEST(RefString, SharedAcrossThreadsCountsRightAndIsFreedOnce) {
    CRefString source(u"shared between threads");
    const CRefStringData* block = source.GetData();
    std::atomic<bool> mismatch{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                CRefString a(source);
                CRefString b;
                b = a;
                CRefString c(b);
                c += u"!";
                a = c;
                b.Release();
                if (text(c) != u"shared between threads!" || c.GetData() == block)
                    mismatch = true;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(mismatch);
    EXPECT_EQ(source.GetData()->refs, 1);
    EXPECT_NE(HeapSize(GetProcessHeap(), 0, block), SIZE_T(-1));
    source.Release();
    EXPECT_EQ(HeapSize(GetProcessHeap(), 0, block), SIZE_T(-1)) << "the last holder freed the block";
}
