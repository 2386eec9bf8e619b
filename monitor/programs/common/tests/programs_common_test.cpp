// The programs' common part: the parameter block, the program log, the switch table as the programs see
// it, the fills and the fixed-buffer registry key.
#include "command_param.h"
#include "lamp_language.h"
#include "param_block.h"
#include "program_log.h"
#include "program_params.h"

#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <shlobj.h>
#include <sstream>

namespace {

using namespace param_block;

// A text of the block, which the layout may place at an odd offset: read byte-wise.
std::u16string textAt(const Block& block, size_t offset) {
    std::u16string text;
    // The bound on offset + 1 keeps both bytes of a character inside the block, so a text without
    // a terminator ends with the block.
    for (char16_t c; offset + 1 < block.size(); offset += 2) {
        std::memcpy(&c, block.data() + offset, sizeof c);
        if (!c)
            break;
        text += c;
    }
    return text;
}

TEST(ParamBlock, LayoutOfTheWrittenBlock) {
    const Block block = Build(kFlagJobStart, u"12", u"oxm");
    // The total of 593 is 40 bytes of header, 32 of index, the single byte at 72 and two text
    // slots of 260: the first text starts at 73, the second at 73 + 260 = 333.
    const uint32_t header[] = {593, 40, 32, 260, 2, 1};
    for (size_t i = 0; i < std::size(header); ++i)
        EXPECT_EQ(get32(block.data() + 4 * i), header[i]) << i;
    EXPECT_EQ(block[72], 2);
    // Index entries at 40 and 56: offset, size with terminator, type.
    EXPECT_EQ(get32(block.data() + 40), 73u);
    // Two characters and the terminator make 3 * 2 = 6 bytes; the three characters of the second
    // text make 8.
    EXPECT_EQ(get32(block.data() + 44), 6u);
    EXPECT_EQ(get32(block.data() + 48), 10u);
    EXPECT_EQ(get32(block.data() + 56), 333u);
    EXPECT_EQ(get32(block.data() + 60), 8u);
    EXPECT_EQ(get32(block.data() + 64), 11u);
    EXPECT_EQ(textAt(block, 333), u"oxm");
    // Empty texts are still entries of size 2.
    const Block empty = Build(kFlagStatusPopup, nullptr, u"");
    // Null and the empty string are written alike: the size of 2 is the terminator alone.
    EXPECT_EQ(get32(empty.data() + 44), 2u);
    EXPECT_EQ(get32(empty.data() + 60), 2u);
}

TEST(ParamBlock, ATextLongerThanItsSlotIsRefused) {
    // 129 characters and a terminator take 130 * 2 = 260 bytes and fill the slot exactly; one more
    // character needs 262.
    const std::u16string fits(129, u'a'), tooLong(130, u'a');
    Block block = Build(kFlagJobStart, fits.c_str(), tooLong.c_str());
    EXPECT_EQ(get32(block.data() + 44), 260u);
    // The refused text leaves its whole 16-byte index entry zero, which the reader reports as no
    // entry; the text before it stays readable.
    for (int i = 56; i < 72; ++i)
        EXPECT_EQ(block[size_t(i)], 0) << i;
    EXPECT_EQ(block[333], 0);
    Reader reader{block.data(), block.size()};
    EXPECT_EQ(reader.At(0)->text, fits);
    EXPECT_FALSE(reader.At(1).has_value());
}

TEST(ParamBlock, ReaderChecksEverySizeAgainstTheBlock) {
    const Block good = Build(kFlagFileOutput, u"job", u"text");
    const Reader reader{good.data(), good.size()};
    EXPECT_EQ(reader.Flag(), kFlagFileOutput);
    EXPECT_EQ(reader.At(1)->text, u"text");
    // A case overwrites one 32-bit field of a good block and tells the reader a size. The first
    // two write 593 over 593, so only the shortened size is wrong there.
    struct Case {
        const char* what;
        size_t size;
        size_t patchAt;
        uint32_t value;
    } cases[] = {
        {"shorter than its total", 592, 0, 593},
        {"shorter than a header", 20, 0, 593},
        {"index beyond the total", 593, 8, 0xFFFFFF00u},
        {"header smaller than its own fields", 593, 4, 8},
        {"entry beyond the block", 593, 56, 590},
        {"entry size beyond the block", 593, 60, 0x7FFFFFFEu},
        {"entry count naming a third entry", 593, 16, 3},
    };
    for (const Case& c : cases) {
        Block bad = good;
        put32(bad.data() + c.patchAt, c.value);
        const Reader broken{bad.data(), c.size};
        // With a count of 3 the third entry would start at 40 + 2 * 16 = 72, past the 32-byte
        // index, so asking for it must give nothing. The checks below concern the second entry and
        // the flag, which this case does not damage.
        if (c.patchAt == 16) {
            EXPECT_FALSE(broken.At(2).has_value()) << c.what;
            continue;
        }
        EXPECT_FALSE(broken.At(1).has_value()) << c.what;
        // Offsets 56 and 60 belong to the second entry alone, so nothing is asked of the flag
        // there; a wrong header field or block size must lose the flag too.
        if (c.patchAt != 56 && c.patchAt != 60) {
            EXPECT_FALSE(broken.Flag().has_value()) << c.what;
        }
    }
    const Reader none{nullptr, 593};
    EXPECT_FALSE(none.Flag().has_value());
}

// Writes the log switches into the current user's registry and reads the resulting files back
// through the machine's path mapping. GoogleTest builds a new fixture, and with it a new machine,
// for each test.
class ProgramLog : public ::testing::Test {
protected:
    void switchOn(const WCHAR* name, DWORD value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kProgramLogKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(key);
    }
    std::string read(const WCHAR* path) {
        std::ifstream in(machine.path(path), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    vkr::testing::Machine machine;
};

TEST_F(ProgramLog, LinesOfEachKindInTheirFile) {
    WCHAR common[MAX_PATH];
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common)));
    WCHAR temp[MAX_PATH];
    // GetTempPathW ends its result with a backslash, so the Watchloop name is appended without
    // one.
    GetTempPathW(MAX_PATH, temp);
    struct Case {
        ProgramLogKind kind;
        const WCHAR* switchName;
        std::u16string file;
    } cases[] = {
        {ProgramLogKind::Watchtray, u"O_SIC", std::u16string(common) + u"\\Orvex\\WLN3\\Watchtray.LOG"},
        {ProgramLogKind::LampctlControl, u"LampctlS",
         std::u16string(common) + u"\\Orvex\\WLN3\\Lampctl_wln.LOG"},
        {ProgramLogKind::LampctlSettings, u"LampctlD",
         std::u16string(common) + u"\\Orvex\\WLN3\\Lampctl_drv.LOG"},
        {ProgramLogKind::Watchlaunch, u"O_SRN", std::u16string(common) + u"\\Orvex\\WLN3\\Watchlaunch.LOG"},
        {ProgramLogKind::Watchloop, u"O_SMT", std::u16string(temp) + u"Watchloop.LOG"},
    };
    // The prefix is checked for its form only; the group captures the text behind it, which is
    // compared exactly.
    const std::regex line("[0-9A-F]{4};[ 0-9]{5}:[0-9]{2}\\.[0-9]{3}; (.*)");
    for (const Case& c : cases) {
        // The switch is set before Open, and the file is read after Close so that the end line is
        // in it.
        switchOn(c.switchName, 1);
        CProgramLog::Open(c.kind);
        EXPECT_TRUE(CProgramLog::IsOn());
        EXPECT_EQ(std::u16string(CProgramLog::FileName()), c.file);
        CProgramLog::DebugLogText(u"plain");
        CProgramLog::DebugLogText2(u"name", u"value");
        CProgramLog::DebugLogNumber(u"number", -5);
        // A null in either of these two calls adds no line: the expected list goes from the number
        // straight to the end line.
        CProgramLog::DebugLogText2(u"name", nullptr);
        CProgramLog::DebugLogText(nullptr);
        CProgramLog::Close();
        std::istringstream lines(read(c.file.c_str()));
        std::vector<std::string> texts;
        for (std::string l; std::getline(lines, l);) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(l, m, line)) << l;
            texts.push_back(m[1]);
        }
        EXPECT_EQ(texts, (std::vector<std::string>{"***** LOG START ******", "plain", "name : value",
                                                   "number : -5", "***** LOG END ******"}));
    }
}

TEST_F(ProgramLog, OffUnlessTheSwitchIsANonZeroDword) {
    // The value 2 shows that a DWORD other than 1 also switches the log on.
    for (DWORD value : {0u, 2u}) {
        switchOn(u"O_SRN", value);
        CProgramLog::Open(ProgramLogKind::Watchlaunch);
        EXPECT_EQ(CProgramLog::IsOn(), value != 0);
        CProgramLog::Close();
    }
    HKEY key = nullptr;
    RegOpenKeyExW(HKEY_CURRENT_USER, kProgramLogKey, 0, KEY_ALL_ACCESS, &key);
    // The text replaces the DWORD 2 left by the loop. Its 4 bytes are the digit and the
    // terminator; a string does not switch the log on even when it reads 1.
    const std::u16string text = u"1";
    RegSetValueExW(key, u"O_SRN", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), 4);
    RegCloseKey(key);
    CProgramLog::Open(ProgramLogKind::Watchlaunch);
    EXPECT_FALSE(CProgramLog::IsOn());
    CProgramLog::DebugLogText(u"lost");
    CProgramLog::Close();
}

// Every switch of the programs' command lines reaches its field through the shared parser's table.
TEST(CommandSwitches, AllThirtyFourReachTheirFields) {
    using P = CCommandParam;
    struct Text {
        const WCHAR* name;
        CRefString P::*field;
    } texts[] = {{u"P", &P::m_printer}, {u"D", &P::m_driver}, {u"O", &P::m_port}, {u"M", &P::m_model},
                 {u"J", &P::m_job},     {u"OXM", &P::m_oxm},  {u"T", &P::m_t},    {u"L", &P::m_l},
                 {u"N", &P::m_n},       {u"IC", &P::m_ic},    {u"CN", &P::m_cn},  {u"TC", &P::m_tc},
                 {u"X", &P::m_x},       {u"PS", &P::m_ps},    {u"RP", &P::m_rp},  {u"FU", &P::m_paramFile}};
    struct Flag {
        const WCHAR* name;
        int P::*field;
    } flags[] = {{u"R", &P::m_r},   {u"S", &P::m_s},         {u"U", &P::m_u},       {u"C", &P::m_c},
                 {u"E", &P::m_e},   {u"I", &P::m_i},         {u"SPL", &P::m_spl},   {u"DP", &P::m_dp},
                 {u"A", &P::m_a},   {u"ASMRT", &P::m_asmrt}, {u"PPOP", &P::m_ppop}, {u"BSR", &P::m_bsr},
                 {u"TD", &P::m_td}, {u"PLU", &P::m_plu},     {u"FE", &P::m_fe},     {u"FS", &P::m_fs}};
    // 16 texts and 16 flags, with the two switches tested at the end: 16 + 16 + 2 = 34.
    EXPECT_EQ(std::size(texts) + std::size(flags) + 2, 34u); // with EF and HWND
    for (const Text& t : texts) {
        CCommandParam p;
        p.ApplySwitch(t.name, u"value");
        EXPECT_EQ(std::u16string((p.*t.field).GetString()), u"value") << vkr::toUtf8(t.name);
    }
    for (const Flag& f : flags) {
        CCommandParam p;
        // A flag is set by being named: this text and the empty one below both give 1.
        p.ApplySwitch(f.name, u"anything");
        EXPECT_EQ(p.*f.field, 1) << vkr::toUtf8(f.name);
        CCommandParam lower;
        std::u16string name(f.name);
        for (auto& c : name)
            c = char16_t(c | 0x20);
        lower.ApplySwitch(name.c_str(), u"");
        EXPECT_EQ(lower.*f.field, 1) << vkr::toUtf8(name);
    }
    CCommandParam p;
    p.ApplySwitch(u"EF", u"HKLM");
    EXPECT_EQ(p.m_registryRoot, 2);
    // The number needs more than 32 bits, so it shows that the window value is kept at full width.
    p.ApplySwitch(u"HWND", u"1311768467463790320");
    EXPECT_EQ(p.m_window, 1311768467463790320LL);
}

TEST(ProgramRegistryKey, FixedBuffers) {
    vkr::testing::Machine machine;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Test", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    // 256 bytes with the terminator, 260 and 262.
    const std::u16string small(127, u's'), fits(129, u'f'), tooLong(130, u'l');
    RegSetValueExW(key, u"small", 0, REG_SZ, reinterpret_cast<const BYTE*>(small.c_str()), 256);
    RegSetValueExW(key, u"fits", 0, REG_SZ, reinterpret_cast<const BYTE*>(fits.c_str()), 260);
    RegSetValueExW(key, u"long", 0, REG_SZ, reinterpret_cast<const BYTE*>(tooLong.c_str()), 262);
    RegCloseKey(key);
    CProgramRegistryKey k;
    ASSERT_TRUE(k.Open(HKEY_CURRENT_USER, u"Software\\Test", KEY_READ));
    EXPECT_EQ(std::u16string(k.QueryString(u"fits", u"d").GetString()), fits);
    EXPECT_EQ(std::u16string(k.QueryString(u"long", u"d").GetString()), u"d");
    EXPECT_EQ(std::u16string(k.QueryString(u"none", u"d").GetString()), u"d");
    // Only data of at most 256 bytes fits the enumeration's buffer; the others give two empty texts.
    int found = 0;
    // Three values exist, so the fourth index has none. The loop counts the hits and does not rely
    // on the order of enumeration.
    for (DWORD index = 0; index < 4; ++index) {
        CRefString name(u"x"), data(u"x");
        if (k.EnumValue(index, name, data)) {
            ++found;
            EXPECT_EQ(std::u16string(name.GetString()), u"small");
            EXPECT_EQ(std::u16string(data.GetString()), small);
        } else {
            EXPECT_TRUE(name.IsEmpty() && data.IsEmpty());
        }
    }
    EXPECT_EQ(found, 1);
}

TEST(LampLanguage, TheLooserChoiceOfEntry) {
    WCHAR j[] = u"Japanese", e[] = u"English", c[] = u"SChinese", t[] = u"TChinese";
    WCHAR h11[] = u"11", h09[] = u"09", h04[] = u"04", h01[] = u"01", h02[] = u"02", h03[] = u"03";
    // SChinese stands before TChinese, so 0x0404 shows that an exact match wins over an earlier
    // entry of the same primary language. A LANGID keeps the primary language in its low 10 bits
    // and the sub-language above them: 0x0C04 is primary 0x04 with sub 3, which no entry has.
    const LanguageEntry entries[] = {{j, h11, h03}, {c, h04, h02}, {e, h09, h01}, {t, h04, h01}};
    struct Case {
        LANGID language;
        const WCHAR* expected;
    } cases[] = {
        {0x0404, t}, // primary and sub equal
        {0x0411, j}, // same primary, another sub-language (the status library would not take it)
        {0x0C04, c}, // the first of the same primary language
        {0x0407, e}, // the first English entry
    };
    for (const Case& k : cases)
        EXPECT_EQ(std::u16string(lampctl::SelectLanguageEntry(entries, k.language, 4)), k.expected)
            << k.language;
    // Without a match and without English the first entry is taken; an empty list gives an empty
    // text.
    const LanguageEntry noEnglish[] = {{j, h11, h01}, {c, h04, h02}};
    EXPECT_EQ(std::u16string(lampctl::SelectLanguageEntry(noEnglish, 0x0407, 2)), j);
    EXPECT_EQ(std::u16string(lampctl::SelectLanguageEntry(nullptr, 0x0407, 0)), u"");
}

TEST(LampLanguage, SectionWhoseFileExists) {
    vkr::testing::Machine machine;
    // A line under [Language] names a section, and the ResDll of that section is looked for in the
    // folder of the profile.
    const std::string profile = "[Language]\r\nJapanese=11,01\r\nEnglish=09,01\r\nSChinese=04,02\r\n"
                                "[Japanese]\r\nResDll=J.dll\r\n[English]\r\nResDll=E.dll\r\n"
                                "[SChinese]\r\nResDll=C.dll\r\n";
    std::filesystem::create_directories(machine.path(u"C:\\m"));
    std::ofstream(machine.path(u"C:\\m\\p.ini"), std::ios::binary) << profile;
    WCHAR out[64];
    int size = sizeof out;
    // No file at all: no section; then the last one whose file exists.
    EXPECT_EQ(lampctl::GetLanguageSection(out, &size, u"C:\\m\\p.ini"), 0);
    EXPECT_EQ(std::u16string(out), u"");
    std::ofstream(machine.path(u"C:\\m\\C.dll")) << "x";
    // The size is in bytes and goes both in and out, so it is set anew before the next call.
    size = sizeof out;
    EXPECT_EQ(lampctl::GetLanguageSection(out, &size, u"C:\\m\\p.ini"), 0);
    EXPECT_EQ(std::u16string(out), u"SChinese");
    // US English before any other entry, whatever the file's own language.
    std::ofstream(machine.path(u"C:\\m\\E.dll")) << "x";
    size = sizeof out;
    EXPECT_EQ(lampctl::GetLanguageSection(out, &size, u"C:\\m\\p.ini"), 0);
    EXPECT_EQ(std::u16string(out), u"English");
    // Too small a buffer gives -4 and the size needed: the seven letters of English and the
    // terminator, 8 * 2 = 16 bytes.
    size = 4;
    EXPECT_EQ(lampctl::GetLanguageSection(out, &size, u"C:\\m\\p.ini"), -4);
    EXPECT_EQ(size, 16);
}

TEST(ParamFileReadAll, TheTextEndsAtItsFirstZero) {
    vkr::testing::Machine machine;
    // The second case passes its length of 5 because a plain literal would be cut at the embedded
    // zero. The third shows that an empty file is a successful read of an empty text.
    struct Case {
        std::u16string content;
        std::u16string text;
    } cases[] = {
        {u"/P5 \"Label\"\n/E\n", u"/P5 \"Label\"\n/E\n"}, {std::u16string(u"/S\0/E", 5), u"/S"}, {u"", u""}};
    for (const Case& c : cases) {
        // The temporary stream is closed at the end of the statement, so the content is written
        // out before ReadAll opens the file; opening it again truncates what the case before left.
        std::ofstream(machine.path(u"C:\\param.txt"), std::ios::binary)
            .write(reinterpret_cast<const char*>(c.content.data()), std::streamsize(c.content.size() * 2));
        CParamFile file;
        CRefString text;
        ASSERT_TRUE(ReadAll(file, u"C:\\param.txt", text));
        EXPECT_EQ(std::u16string(text.GetString()), c.text);
    }
    CParamFile file;
    // The old text shows that a failed read does not leave earlier content in place.
    CRefString text(u"old");
    EXPECT_FALSE(ReadAll(file, u"C:\\missing.txt", text));
    EXPECT_TRUE(text.IsEmpty());
}

} // namespace
