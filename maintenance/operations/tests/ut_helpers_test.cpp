// Carekit's strings and helpers: the item lists, byte fields, padded numbers and formats of the
// maintenance texts, and the parameter file and start of a helper program.
#include "ut_string.h"
#include "ut_system.h"

#include "vkr/machine.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Takes over a heap text from the helpers and frees it, so a test can compare results without
// leaking. A null becomes "<null>", which lets a table row expect a failure.
std::u16string take(WCHAR* heapText) {
    std::u16string s = heapText ? std::u16string(heapText) : u"<null>";
    UtFree(heapText);
    return s;
}

// Binary mode keeps the bytes as written, which the UTF-16 check needs. A file that is missing
// gives an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(UtResString, ItemListsByteFieldsAndPaddedNumbers) {
    // One item stands alone, two are joined by "and", and three to fifteen become a range with
    // "through". A count of 0 or 16 gives null, but a text without a placeholder is returned
    // unchanged.
    struct {
        const char16_t* text;
        int count;
        const char16_t* want;
    } lists[] = {
        {u"Cartridges %s are low.", 2, u"Cartridges #1 and #2 are low."},
        {u"Cartridges %s are low.", 1, u"Cartridges #1 are low."},
        {u"Cartridges %s are low.", 5, u"Cartridges #1 through #5 are low."},
        {u"Cartridges %s are low.", 15, u"Cartridges #1 through #15 are low."},
        {u"Cartridges %s are low.", 16, u"<null>"},
        {u"Cartridges %s are low.", 0, u"<null>"},
        {u"%d cartridges are low.", 4, u"4 cartridges are low."},
        {u"No cartridge is low.", 3, u"No cartridge is low."},
    };
    for (const auto& c : lists) {
        CUtResString s; // no module: the joiners are the built-in "and" and "through"
        s.Assign(c.text);
        EXPECT_EQ(take(s.FormatItemList(c.count)), c.want) << c.count;
    }

    CUtResString bytes;
    // Blanks before a field and lower-case digits are accepted. Field 3 is empty and field 5 lies
    // past the end; both read as 0x00, so a caller cannot tell them from a real zero.
    bytes.Assign(u"03, 1B,2c,,7");
    const BYTE want[] = {0x03, 0x1B, 0x2C, 0x00, 0x07, 0x00};
    for (int field = 0; field < 6; ++field)
        EXPECT_EQ(bytes.GetHexByte(field), want[field]) << field;

    // The number gets two blanks before it and one after. For 123456789 that text is cut to 7
    // characters, which leaves the two blanks and the digits 12345.
    EXPECT_EQ(take(FormatPaddedNumber(7)), u"  7 ");
    EXPECT_EQ(take(FormatPaddedNumber(123456789)), u"  12345") << "at most 7 characters";

    CUtResString value;
    value.Assign(u"  Careres.dll  #comment");
    value.TrimValue();
    EXPECT_EQ(std::u16string(value.Get()), u"Careres.dll");
    // The value ends at the first blank or "#" after its start, so "#B C" is dropped as a whole.
    value.Assign(u"\tA#B C");
    value.TrimValue();
    EXPECT_EQ(std::u16string(value.Get()), u"A");
}

TEST(UtResString, FormatSizesItsBufferFromTheFormat) {
    CUtResString s;
    ASSERT_TRUE(s.Format(u"%-40s|", u"abc"));
    EXPECT_EQ(s.GetLength(), 41);
    EXPECT_EQ(std::u16string(s.Get()).substr(0, 4), u"abc ");
    // The width 50 comes from the arguments, so the buffer size cannot be read off the format text
    // alone. A null string prints as "(null)", 6 characters, and the sum is 71.
    ASSERT_TRUE(s.Format(u"%*d:%.2f:%c:%s:%S", 50, 7, 2.5, u'x', nullptr, "narrow"));
    EXPECT_EQ(s.GetLength(), 50 + 1 + 4 + 1 + 1 + 1 + 6 + 1 + 6);
    // Format succeeds although Get() is null afterwards, so success must be read from the return
    // value and not from the pointer.
    ASSERT_TRUE(s.Format(u"%s", u"")) << "an empty result";
    EXPECT_EQ(s.Get(), nullptr);
    EXPECT_EQ(s.GetLength(), 0);
    s.Assign(u"keep");
    s.Append(u" me");
    EXPECT_EQ(std::u16string(s.Get()), u"keep me");
    EXPECT_EQ(s.Find(u"me"), 5);
    EXPECT_EQ(s.FindBackslash(), -1);
    s.Assign(u"");
    EXPECT_EQ(s.Get(), nullptr) << "an empty text is null";
    EXPECT_EQ(s.Find(u"x"), -1);
}

TEST(UtHelpers, HeapConversionsAndHex) {
    void* block = UtAlloc(10);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(UtBlockSize(block), 10u);
    EXPECT_EQ(static_cast<BYTE*>(block)[9], 0);
    UtFree(block);
    UtFree(nullptr);
    EXPECT_EQ(UtAlloc(0), nullptr);
    EXPECT_EQ(UtDupString(u""), nullptr);
    EXPECT_EQ(take(UtAnsiToWide("caf\xE9")), u"café");
    char* a = UtWideToAnsi(u"café");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a, "caf\xE9");
    UtFree(a);

    CUtByteBuffer b;
    ASSERT_TRUE(b.Allocate(3));
    b.Data()[0] = 0x0A;
    b.Data()[1] = 0xFF;
    b.Data()[2] = 0x42;
    // The hex text needs 7 bytes with its terminator where 3 were asked for, so Data() has to be
    // fetched again after ToHex.
    ASSERT_TRUE(b.ToHex(0));
    EXPECT_STREQ(reinterpret_cast<char*>(b.Data()), "0AFF42");
    EXPECT_EQ(UtHasRightToLeftText(u"plain"), 0);
    EXPECT_EQ(UtHasRightToLeftText(u"\u05D0\u05D1"), 1);
}

class Launch : public ::testing::Test {
protected:
    void SetUp() override {
        // The helper program: writes each argument it got on a line of its own.
        fs::path tools = m.path(u"C:\\Tools");
        fs::create_directories(tools);
        // The script writes to a temporary name and renames it at the end, so argsSeen finds
        // either no file or a complete one.
        std::ofstream(tools / "helper")
            << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.tmp\" && mv \"$0.args.tmp\" \"$0.args\"\n";
        fs::permissions(tools / "helper", fs::perms::owner_all);
        fs::create_directories(m.path(u"C:\\ProgramData"));
    }
    // The helper runs as a process of its own, so its output may come after the launch call
    // returns. The wait lasts up to 2000 times 10 ms, about 20 seconds; after that the empty text
    // fails the comparison.
    std::string argsSeen() {
        fs::path p = m.path(u"C:\\Tools") / "helper.args";
        for (int i = 0; i < 2000 && !fs::exists(p); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return slurp(p);
    }
    std::vector<fs::path> paramFiles() {
        std::vector<fs::path> out;
        for (auto& e : fs::directory_iterator(m.path(u"C:\\ProgramData")))
            if (e.path().filename().string().rfind("O_H", 0) == 0)
                out.push_back(e.path());
        return out;
    }
    vkr::testing::Machine m;
};

TEST_F(Launch, AShortPrinterNameGoesOnTheCommandLineAndLeavesNoFile) {
    ASSERT_EQ(LaunchHelperProgram(u"C:\\Tools\\helper", u"VK-R2200"), 1);
    // The 8 is the length of "VK-R2200"; the switch and the name arrive as two separate arguments.
    EXPECT_EQ(argsSeen(), "/P8\nVK-R2200\n");
    EXPECT_TRUE(paramFiles().empty());
}

TEST_F(Launch, ALongPrinterNameGoesInTheParameterFileCountedSoThatQuotesStayInside) {
    // A name with quotes and a switch of its own must stay one value.
    const std::u16string name = u"x\" /U \"Labels on the second floor, east wing, by the door";
    ASSERT_EQ(LaunchHelperProgram(u"C:\\Tools\\helper", name.c_str()), 1);
    std::string args = argsSeen();
    ASSERT_EQ(args.rfind("/FU\n", 0), 0u) << args;
    // Drops the four characters of "/FU" and its newline in front and the newline at the end,
    // which makes five in all.
    std::string file = args.substr(4, args.size() - 5);
    fs::path host = vkr::machine::hostPath(vkr::toUtf16(file));
    ASSERT_TRUE(fs::exists(host)) << file;
    std::string bytes = slurp(host);
    ASSERT_EQ(bytes.size() % 2, 0u);
    std::u16string text(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
    EXPECT_EQ(text, u"/P" + vkr::toUtf16(std::to_string(name.size())) + u" \"" + name + u"\"\n")
        << "UTF-16 without a byte-order mark, one counted switch";
}

TEST(UtHelpersRegistry, WithoutTheDriverHelperTheRegistryCallsAnswerTwelve) {
    vkr::testing::Machine m;
    ASSERT_EQ(UtIsWindowsNt5(), 1);
    HKEY key = nullptr;
    EXPECT_EQ(UtRegOpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE", &key), 12);
    // A null subkey succeeds without the driver helper; only a real open or close needs the
    // helper's entries.
    EXPECT_EQ(UtRegOpenKey(HKEY_LOCAL_MACHINE, nullptr, &key), 0);
    EXPECT_EQ(UtRegCloseKey(key), 12);
}

} // namespace
