/*
 * Runs CLangResMgr, its entry types and the line-parsing helpers through language files of known
 * content, and checks the result codes as closely as the texts. The manager tests share one path:
 * a LangFolder writes DAT files into a Machine, SetLanguage picks one of them, LoadSection and
 * LoadCommonSections fill the lists, and GetString or GetListText looks entries up by key or by
 * number. The SampleFile tests share one text that mixes valid lines with lines that must be
 * dropped, so a change to kSample moves the counts and positions they expect. The control test
 * works on real windows instead, and the last tests call the parsing functions directly.
 */
#include "c_lang_res_mgr.h"
#include "lang_fixture.h"
#include "lang_line.h"

#include <gtest/gtest.h>

using vkr::testing::Machine;
using vkr::views::testing::kLangFolder;
using vkr::views::testing::LangFolder;

namespace {

std::u16string Text(const CString& s) {
    return s.str();
}

// --- choosing the file ------------------------------------------------------------------------------

struct LanguageCase {
    // Doubles as the GoogleTest case name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    std::vector<std::u16string> files;
    // The file name comes from this id as four hexadecimal digits: 0x0C0A asks for 0C0A.DAT.
    uint32_t asked;
    // 2 when the asked language has its own file, 1 when 0409.DAT stands in for it, -1 when
    // neither exists.
    int32_t result;
    uint32_t languageId;
    // Null in the failing cases, where the test does not read it; languageId is 0 there for the
    // same reason.
    const char16_t* fileName;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const LanguageCase& c, std::ostream* os) {
    *os << c.name;
}

class SetLanguageTest : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(SetLanguageTest, PicksOwnThenEnglishFile) {
    const LanguageCase& c = GetParam();
    Machine machine;
    LangFolder folder(machine);
    // Each file gets the same content, so the cases differ only in which file is chosen.
    for (const auto& f : c.files)
        folder.WriteUtf16(f, u"[COMMON]\nSTR_001_00=x\n");
    CLangResMgr mgr;
    EXPECT_EQ(mgr.SetLanguage(kLangFolder, c.asked), c.result);
    EXPECT_EQ(mgr.IsLoaded(), c.result > 0);
    if (c.result > 0) {
        // After a fallback this is the language in use, not the one asked for: asking 0x0411 with
        // only 0409.DAT present gives 1033, which is 0x0409.
        EXPECT_EQ(mgr.LanguageId(), c.languageId);
        EXPECT_EQ(Text(mgr.FileName()), c.fileName);
        EXPECT_EQ(Text(mgr.Folder()), kLangFolder);
        EXPECT_EQ(mgr.LoadCommonSections(), 0);
    } else {
        // With no file chosen, both loads answer -2, which keeps this state apart from a missing
        // section.
        EXPECT_EQ(mgr.LoadSection(u"VK_UTILITY_APP"), -2);
        EXPECT_EQ(mgr.LoadCommonSections(), -2);
        CString text(u"before");
        // The lookup answers 0 even with nothing loaded, so its result cannot tell a caller
        // whether the key exists.
        EXPECT_EQ(mgr.GetString(u"STR_001_00", text), 0);
    }
}

// NoFile holds only 0804.DAT: a file of some third language is not taken when both the asked one
// and 0409.DAT are absent.
INSTANTIATE_TEST_SUITE_P(
    Files, SetLanguageTest,
    ::testing::Values(LanguageCase{"OwnFile", {u"0411.DAT", u"0409.DAT"}, 0x0411, 2, 0x0411, u"0411.DAT"},
                      LanguageCase{"OnlyEnglish", {u"0409.DAT"}, 0x0411, 1, 1033, u"0409.DAT"},
                      LanguageCase{"EnglishAsked", {u"0409.DAT"}, 0x0409, 2, 0x0409, u"0409.DAT"},
                      // Upper-case hexadecimal in the name; the folder finds a lower-case file too.
                      LanguageCase{"HexDigits", {u"0c0a.dat"}, 0x0C0A, 2, 0x0C0A, u"0C0A.DAT"},
                      LanguageCase{"NoFile", {u"0804.DAT"}, 0x0411, -1, 0, nullptr},
                      LanguageCase{"Nothing", {}, 0x0409, -1, 0, nullptr}),
    [](const auto& info) { return info.param.name; });

TEST(CLangResMgrTest, EmptyFolderAndEmptySectionName) {
    Machine machine;
    // The temporary LangFolder is needed only for the writing; the file stays on the machine after
    // it is gone.
    LangFolder(machine).WriteUtf16(u"0409.DAT", u"[COMMON]\nSTR_001_00=x\n");
    CLangResMgr mgr;
    EXPECT_EQ(mgr.SetLanguage(u"", 0x0409), -1);
    EXPECT_EQ(mgr.SetLanguage(nullptr, 0x0409), -1);
    ASSERT_EQ(mgr.SetLanguage(kLangFolder, 0x0409), 2);
    // A language is selected first, because without one the answer would be -2 and the check of
    // the name would not show.
    EXPECT_EQ(mgr.LoadSection(u""), -3);
    EXPECT_EQ(mgr.LoadSection(nullptr), -3);
}

TEST(CLangResMgrTest, SelectingAgainClearsTheLists) {
    Machine machine;
    LangFolder(machine).WriteUtf16(u"0409.DAT", u"[COMMON]\nSTR_001_00=x\n[CMN_STR]\nS_0=a\n");
    CLangResMgr mgr;
    ASSERT_EQ(mgr.SetLanguage(kLangFolder, 0x0409), 2);
    mgr.LoadSection(u"APP");
    mgr.LoadCommonSections();
    // Confirms that a list has content first; otherwise the empty lists below would prove nothing.
    ASSERT_EQ(mgr.KeyTexts().size(), 1u);
    // No 0411.DAT exists, so this falls back to the same 0409.DAT as before, and the lists must be
    // emptied all the same.
    EXPECT_EQ(mgr.SetLanguage(kLangFolder, 0x0411), 1);
    EXPECT_TRUE(mgr.KeyTexts().empty());
    EXPECT_TRUE(mgr.CommonStrings().empty());
    // A failed choice also gives up the earlier one: the manager does not go on with the file it
    // had.
    EXPECT_EQ(mgr.SetLanguage(u"C:\\Nowhere", 0x0409), -1);
    EXPECT_FALSE(mgr.IsLoaded());
}

TEST(CLangResMgrTest, CommonMissingOrEmpty) {
    Machine machine;
    LangFolder folder(machine);
    // Here the [COMMON] header stands with no lines under it; the second file below lacks the
    // section altogether. Both give -1.
    folder.WriteUtf16(u"0409.DAT", u"[COMMON]\n[APP_STR]\nS_0=a\n");
    CLangResMgr mgr;
    ASSERT_EQ(mgr.SetLanguage(kLangFolder, 0x0409), 2);
    EXPECT_EQ(mgr.LoadCommonSections(), -1);
    folder.WriteUtf16(u"0409.DAT", u"[APP_STR]\nS_0=a\n");
    EXPECT_EQ(mgr.LoadCommonSections(), -1);
    // A missing section adds nothing and does not change LoadSection's result.
    EXPECT_EQ(mgr.LoadSection(u"OTHER"), 0);
    EXPECT_TRUE(mgr.ModuleStrings().empty());
}

// --- one file with every kind ----------------------------------------------------------------------

constexpr const char16_t* kSample = u"[CMN_STR]\n"
                                    u"CMN_STR_0=Enable\n"
                                    u"CMN_STR_3=Disable\n"
                                    u"CMN_STR_1=]CMN_STR_0\n" // no expansion inside the common lists
                                    u"[CMN_MSG]\n"
                                    u"CMN_MSG_2=Done.\n"
                                    u"[APP_CAP]\n"
                                    u"CAP_10=Caption||77\n"
                                    u"CAP_11=Plain\n"
                                    u"CAP_12=Odd||x\n"
                                    u"[APP_CMB]\n"
                                    u"CMB_1=Single\n"
                                    u"CMB_2=Pair||1005\n"
                                    u"CMB_3=Triple||0x10||9||ignored\n"
                                    u"CMB_4=]CMN_STR_3||abc\n"
                                    u"[APP_LSTCTRL]\n"
                                    u"LST_1=Three||1||2\n"
                                    u"LST_2=Column||1||100||2\n"
                                    u"LST_3=Wide||||200||3||4\n"
                                    u"[APP_MSG]\n"
                                    u"MSG_1=Message one\n"
                                    u"[APP_STR]\n"
                                    u"STR_001_00=Zero\n"
                                    u"LIST_2=Two\n"
                                    u"LIST_2=Two again\n"
                                    u"LIST_0x5=Five\n"
                                    u"LIST_6=]CMN_STR_3\n"
                                    u"LIST_7=]CMN_STR_9\n"
                                    u"LIST_8=]CMN_STR\n"
                                    u"LIST_9=]CMN_MSG_2\n"
                                    u"LIST_10=Split||text\n"
                                    u"LIST_X=No number\n"
                                    u"LIST_=Empty number\n"
                                    u"LIST_11=\n"
                                    u"=no key\n"
                                    u"no equals\n"
                                    u"[COMMON]\n"
                                    u"STR_001_00=%s Calibrix\n"
                                    u"STR_NONUMBER=Lost\n"
                                    u"MSG_010_00=First\\nSecond\\tTabbed\n"
                                    u"STR_002_00=]CMN_STR_3\n"
                                    u"STR_003_00=]CMN_STR_99\n"
                                    u"STR_004_00=]CMN_STR\n"
                                    u"STR_005_00=Two||parts\n"
                                    u"STR_001_00=Second copy\n"
                                    u"STR_006_00=back\\\\n slash\n";

// GoogleTest builds a new fixture for each test, so each one starts from a single load of kSample
// and the expected list sizes do not add up across tests.
class SampleFile : public ::testing::Test {
protected:
    void SetUp() override {
        LangFolder(machine).WriteUtf16(u"0409.DAT", kSample);
        // A failed ASSERT in SetUp keeps the test body from running, so the tests may index the
        // lists without checking the load again.
        ASSERT_EQ(mgr.SetLanguage(kLangFolder, 0x0409), 2);
        ASSERT_EQ(mgr.LoadSection(u"APP"), 0);
        // Loading the module's sections before the common ones still gives resolved references:
        // LIST_6=]CMN_STR_3 is read as "Disable".
        ASSERT_EQ(mgr.LoadCommonSections(), 0);
    }
    // The text starts empty and GetString answers 0 for a miss too, so "" here stands for an
    // unknown key as well as for an empty text.
    std::u16string Key(const char16_t* key) {
        CString text;
        EXPECT_EQ(mgr.GetString(key, text), 0);
        return Text(text);
    }
    // The text starts as "?" so that a lookup that leaves it alone can be told from one that
    // succeeds with an empty text.
    std::u16string List(int32_t index, int32_t expect = 0) {
        CString text(u"?");
        EXPECT_EQ(mgr.GetListText(index, &text), expect) << index;
        return Text(text);
    }
    // Declared before the manager, so the machine with its files is destroyed after it.
    Machine machine;
    CLangResMgr mgr;
};

TEST_F(SampleFile, CommonKeysInFileOrder) {
    EXPECT_EQ(Key(u"STR_001_00"), u"%s Calibrix"); // the first of two equal keys
    EXPECT_EQ(Key(u"str_001_00"), u"");            // keys compare exactly
    EXPECT_EQ(Key(u"STR_NONUMBER"), u"");          // a key without a number is not stored
    EXPECT_EQ(Key(u"STR_005_00"), u"");            // two parts where one is required
    // The file holds a backslash and a letter, not control characters: \n becomes CR LF and \t
    // becomes a tab.
    EXPECT_EQ(Key(u"MSG_010_00"), u"First\r\nSecond\tTabbed");
    // A backslash does not protect the one after it: two backslashes and an n give one backslash
    // and then a line break.
    EXPECT_EQ(Key(u"STR_006_00"), u"back\\\r\n slash");
    // [COMMON] has nine lines; STR_NONUMBER and the two-part STR_005_00 are dropped, which leaves
    // seven. The second STR_001_00 keeps a slot of its own, though a search stops at the first. In
    // this list m_number is the position, not the number in the key.
    ASSERT_EQ(mgr.KeyTexts().size(), 7u);
    for (size_t i = 0; i < mgr.KeyTexts().size(); ++i)
        EXPECT_EQ(mgr.KeyTexts()[i]->m_number, static_cast<int32_t>(i));
    EXPECT_EQ(Text(mgr.KeyTexts()[6]->m_key), u"STR_006_00");
}

TEST_F(SampleFile, ReferencesIntoTheCommonLists) {
    EXPECT_EQ(Key(u"STR_002_00"), u"Disable");
    // Entry 99 lies past the end of CMN_STR, and a reference to an unknown entry gives an empty
    // text, not the reference itself.
    EXPECT_EQ(Key(u"STR_003_00"), u"");
    // Without a number the text is no reference at all and stays as written.
    EXPECT_EQ(Key(u"STR_004_00"), u"]CMN_STR");
    EXPECT_EQ(List(6), u"Disable");
    EXPECT_EQ(List(7), u"");
    EXPECT_EQ(List(8), u"]CMN_STR");
    EXPECT_EQ(List(9), u"Done.");
    // An empty slot of the list (entry 2 of CMN_STR) is an unknown entry too.
    ASSERT_EQ(mgr.CommonStrings().size(), 4u);
    // CMN_STR gives the numbers 0, 1 and 3, so the list has four slots and slot 2 is null. Code
    // that walks a numbered list must check each slot.
    EXPECT_EQ(mgr.CommonStrings()[2], nullptr);
    EXPECT_EQ(Text(mgr.CommonStrings()[1]->m_text), u"]CMN_STR_0");
    ASSERT_EQ(mgr.ComboBoxes().size(), 3u);
    // In CMB_4=]CMN_STR_3||abc the reference is only the first of two parts, and it is resolved on
    // its own.
    EXPECT_EQ(Text(mgr.ComboBoxes()[2]->m_text), u"Disable");
}

TEST_F(SampleFile, ModuleStringsByNumber) {
    EXPECT_EQ(List(0), u"Zero"); // "STR_001_00" ends in 00
    // No line of APP_STR has the number 1. A gap inside the list answers -1 and leaves the text
    // alone, unlike LIST_7, which exists and succeeds with an empty text.
    EXPECT_EQ(List(1, -1), u"?");
    // In the numbered lists the later of two equal numbers wins, the opposite of the search by
    // key.
    EXPECT_EQ(List(2), u"Two again");
    EXPECT_EQ(List(5), u"Five");
    // "LIST_10" holds "||", which the numbered kinds do not allow, so the list ends at 9.
    ASSERT_EQ(mgr.ModuleStrings().size(), 10u);
    // Outside the list the answer is -3, not the -1 of a gap. Index 10 is the first one past the
    // end; LIST_11= has no text and is not stored either, or the list would reach 12 slots.
    EXPECT_EQ(List(10, -3), u"?");
    EXPECT_EQ(List(-1, -3), u"?");
    // Entry 0 exists, so the -3 comes from the null output alone.
    EXPECT_EQ(mgr.GetListText(0, nullptr), -3);
    ASSERT_EQ(mgr.ModuleMessages().size(), 2u);
    EXPECT_EQ(Text(mgr.ModuleMessages()[1]->m_text), u"Message one");
    ASSERT_EQ(mgr.CommonMessages().size(), 3u);
    // Here m_number is the number from the key and equals the slot, while KeyTexts counts
    // positions.
    EXPECT_EQ(mgr.CommonMessages()[2]->m_number, 2);
}

TEST_F(SampleFile, PartsOfCaptionsCombosAndColumns) {
    // Captions, combo boxes and list columns are kept in file order without gaps: CAP_10 sits at
    // index 0 and carries its 10 in m_number.
    const auto& caps = mgr.Captions();
    ASSERT_EQ(caps.size(), 3u);
    EXPECT_EQ(Text(caps[0]->m_text), u"Caption");
    EXPECT_EQ(caps[0]->m_number, 10);
    EXPECT_EQ(caps[0]->m_extra, 77);
    // -1 stands for a part that is not there.
    EXPECT_EQ(caps[1]->m_extra, -1);
    EXPECT_EQ(caps[2]->m_extra, -1); // not a number

    const auto& cmb = mgr.ComboBoxes();
    ASSERT_EQ(cmb.size(), 3u); // the single-part line is dropped
    EXPECT_EQ(Text(cmb[0]->m_text), u"Pair");
    EXPECT_EQ(cmb[0]->m_first, 1005);
    EXPECT_EQ(cmb[0]->m_extra, -1);
    // CMB_3=Triple||0x10||9||ignored: hexadecimal is accepted, so 0x10 is 16, and the fourth part
    // has no effect.
    EXPECT_EQ(cmb[1]->m_first, 16);
    EXPECT_EQ(cmb[1]->m_extra, 9);
    // "abc" is not a number, yet the line is kept, because what decides is how many parts it has.
    EXPECT_EQ(cmb[2]->m_first, -1);

    const auto& lst = mgr.ListCtrls();
    // A column needs its text and three numbers, so LST_1=Three||1||2 is dropped. A fifth part is
    // optional and goes to m_extra.
    ASSERT_EQ(lst.size(), 2u); // three parts are too few
    EXPECT_EQ(Text(lst[0]->m_text), u"Column");
    EXPECT_EQ(lst[0]->m_numbers[0], 1);
    EXPECT_EQ(lst[0]->m_numbers[1], 100);
    EXPECT_EQ(lst[0]->m_numbers[2], 2);
    EXPECT_EQ(lst[0]->m_extra, -1);
    // LST_3=Wide||||200||3||4 splits into "Wide", "", 200, 3 and 4; without the empty part, 200
    // would move into m_numbers[0].
    EXPECT_EQ(lst[1]->m_numbers[0], -1); // an empty part between separators still counts
    EXPECT_EQ(lst[1]->m_numbers[1], 200);
    EXPECT_EQ(lst[1]->m_extra, 4);
}

// --- sizes -----------------------------------------------------------------------------------------

TEST(CLangResMgrTest, LargeSectionsAreReadWhole) {
    Machine machine;
    std::u16string file = u"[COMMON]\n";
    // With a zero after each line the section comes to 10,580 characters, far more than the
    // lengths tried below, so the reader has to go beyond its first buffer.
    for (int i = 0; i < 400; ++i)
        file += u"STR_" + vkr::toUtf16(std::to_string(i)) + u"_00=Text number " +
                vkr::toUtf16(std::to_string(i)) + u"\n";
    LangFolder(machine).WriteUtf16(u"0409.DAT", file);
    CLangResMgr mgr;
    ASSERT_EQ(mgr.SetLanguage(kLangFolder, 0x0409), 2);
    ASSERT_EQ(mgr.LoadCommonSections(), 0);
    ASSERT_EQ(mgr.KeyTexts().size(), 400u);
    CString text;
    // The last key is the one that would be missing or cut if the end of the section were lost.
    mgr.GetString(u"STR_399_00", text);
    EXPECT_EQ(Text(text), u"Text number 399");

    // Sizes around the first buffer, where the profile answer fills it exactly or just fits.
    for (size_t len : {505u, 519u, 520u, 521u, 522u, 780u, 1300u}) {
        std::u16string value(len - 7, u'a'); // the answer holds len - 2 characters
        // Replaces the file of the previous round, so each length is read from a section with a
        // single line.
        LangFolder(machine).WriteUtf16(u"0409.DAT", u"[COMMON]\nK_1=" + value + u"\n");
        std::vector<WCHAR> buffer;
        DWORD length = 0;
        const std::u16string path = std::u16string(kLangFolder) + u"\\0409.DAT";
        ASSERT_EQ(CLangResMgr::ReadSection(u"COMMON", path.c_str(), buffer, length), 0) << len;
        // Four characters of "K_1=", the value and the zero that ends the line; the zero that
        // closes the whole list is not counted. For len 520 the value has 513 characters and the
        // length is 518.
        EXPECT_EQ(length, value.size() + 5) << len;
        // Steps over "K_1="; the view then ends at the line's zero, so the value has to be whole
        // and terminated.
        EXPECT_EQ(std::u16string_view(buffer.data() + 4), value) << len;
    }
}

TEST(CLangResMgrTest, ReadSectionArguments) {
    Machine machine;
    LangFolder(machine).WriteUtf16(u"0409.DAT", u"[COMMON]\nK_1=v\n");
    const std::u16string path = std::u16string(kLangFolder) + u"\\0409.DAT";
    std::vector<WCHAR> buffer;
    // Starts at a value other than 0, so the 0 expected after the missing section must have been
    // set by the call.
    DWORD length = 7;
    EXPECT_EQ(CLangResMgr::ReadSection(u"", path.c_str(), buffer, length), -3);
    EXPECT_EQ(CLangResMgr::ReadSection(u"COMMON", u"", buffer, length), -3);
    // A section that is not in the file gives -1, apart from the -3 for an empty name or path.
    EXPECT_EQ(CLangResMgr::ReadSection(u"MISSING", path.c_str(), buffer, length), -1);
    EXPECT_EQ(length, 0u);
}

TEST(CLangResMgrTest, OverlongLinesAreSkippedWhole) {
    Machine machine;
    // The longest line that is still read. K_2 below gets one more character, 2048 in all, and
    // must vanish as a whole rather than arrive cut short.
    const std::u16string longest(2047 - 4, u'x'); // "K_1=" plus this is 2047 characters
    LangFolder(machine).WriteUtf16(u"0409.DAT", u"[COMMON]\nK_1=" + longest + u"\nK_2=" + longest +
                                                    u"y\n[APP_STR]\nS_0x10000=far\nS_0xFFFF=near\n");
    CLangResMgr mgr;
    ASSERT_EQ(mgr.SetLanguage(kLangFolder, 0x0409), 2);
    ASSERT_EQ(mgr.LoadCommonSections(), 0);
    ASSERT_EQ(mgr.KeyTexts().size(), 1u);
    EXPECT_EQ(Text(mgr.KeyTexts()[0]->m_text), longest);
    mgr.LoadSection(u"APP");
    // 0xFFFF is the highest number stored, which makes 0x10000 slots. Had S_0x10000 been taken
    // too, the size would be one more.
    EXPECT_EQ(mgr.ModuleStrings().size(), 0x10000u);
}

// --- encodings -------------------------------------------------------------------------------------

TEST(CLangResMgrTest, Utf16AndAnsiFilesReadTheSame) {
    // The same text once as the generator writes it and once in the ANSI code page (1252).
    const std::u16string text = u"[APP_STR]\nS_1=Caf\u00e9 \u00bd\n[COMMON]\nSTR_1_00=Stra\u00dfe\\n2\n";
    // Casting to one byte is right only because the accented characters used here have the same
    // value in code page 1252 as in Unicode, such as 0xE9 for the e with acute. Other characters
    // in the text would need a real conversion.
    std::string ansi;
    for (char16_t c : text)
        ansi += c == u'\n' ? std::string("\r\n") : std::string(1, static_cast<char>(c));
    Machine machine;
    LangFolder folder(machine);
    folder.WriteUtf16(u"0409.DAT", text);
    folder.Write(u"0411.DAT", ansi);
    std::vector<std::u16string> seen;
    // Each id has its own file, so both selections answer 2, and a new manager each time keeps the
    // first file's entries out of the second reading.
    for (uint32_t id : {0x0409u, 0x0411u}) {
        CLangResMgr mgr;
        ASSERT_EQ(mgr.SetLanguage(kLangFolder, id), 2);
        mgr.LoadSection(u"APP");
        mgr.LoadCommonSections();
        CString a, b;
        ASSERT_EQ(mgr.GetListText(1, &a), 0);
        mgr.GetString(u"STR_1_00", b);
        seen.push_back(Text(a) + u"|" + Text(b));
    }
    EXPECT_EQ(seen[0], u"Caf\u00e9 \u00bd|Stra\u00dfe\r\n2");
    EXPECT_EQ(seen[1], seen[0]);
}

// --- flavour and controls --------------------------------------------------------------------------

TEST(CLangResMgrTest, PluginLookupEmptiesTheOutput) {
    Machine machine;
    LangFolder(machine).WriteUtf16(u"0409.DAT", u"[COMMON]\nSTR_1_00=x\n");
    CLangResMgr mgr;
    ASSERT_EQ(mgr.SetLanguage(kLangFolder, 0x0409), 2);
    mgr.LoadCommonSections();
    // Filled beforehand to show that a miss overwrites it. The build with VKR_VIEWS_HOST keeps the
    // caller's text instead, so callers shared by both builds cannot rely on either behaviour.
    CString text(u"caller's");
    EXPECT_EQ(mgr.GetString(u"STR_2_00", text), 0);
    EXPECT_EQ(Text(text), u"");
}

TEST(CLangInfoTest, ControlKindsByChildClass) {
    HWND parent =
        CreateWindowExW(0, u"Static", u"page", 0, 0, 0, 200, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    // For a child window the menu argument of CreateWindowExW carries the control id, the number
    // the entries are matched against.
    auto child = [&](LPCWSTR cls, int id) {
        return CreateWindowExW(0, cls, u"", WS_CHILD, 0, 0, 50, 20, parent, (HMENU)(uintptr_t)id, nullptr,
                               nullptr);
    };
    ASSERT_NE(child(u"ComboBox", 5), nullptr);
    ASSERT_NE(child(u"SysListView32", 6), nullptr);
    ASSERT_NE(child(u"Edit", 7), nullptr);

    CComboBoxResInfo combo;
    CListCtrlResInfo list;
    CCaptionResInfo caption;
    CStringResInfo string;
    struct Case {
        CLangInfoBase* entry;
        int32_t number;
        int expected;
    } cases[] = {{&combo, 5, 1}, {&combo, 6, 0},   {&combo, 9, 0},  {&combo, -1, 0}, {&list, 6, 1},
                 {&list, 5, 0},  {&caption, 5, 0}, {&string, 6, 0}, {&list, 7, 0}};
    for (const Case& c : cases) {
        // An entry finds its control by using m_number as the child's id. Ids 9 and -1 belong to
        // no child and give 0, the same answer as for a child of another class.
        c.entry->m_number = c.number;
        EXPECT_EQ(c.entry->IsControlOfKind(parent), c.expected) << c.number;
    }
    combo.m_number = 5;
    EXPECT_EQ(combo.CheckControlClass(parent, u"ComboBox"), 1);
    EXPECT_EQ(combo.CheckControlClass(parent, u"combobox"), 0); // exact comparison
    EXPECT_EQ(combo.CheckControlClass(parent, u""), 0);
    // The loop left this entry at number 5, the combo box, so "Edit" does not match until the
    // number is set to 7.
    EXPECT_EQ(caption.CheckControlClass(parent, u"Edit"), 0);
    caption.m_number = 7;
    EXPECT_EQ(caption.CheckControlClass(parent, u"Edit"), 1);
    // Destroying the parent destroys its three children with it.
    DestroyWindow(parent);
}

// --- the line syntax on its own --------------------------------------------------------------------

TEST(LangLineTest, Numbers) {
    using vkr::views::ParseEntryNumber;
    // The number is what follows the last underscore, or the whole key if there is none:
    // "STR_001_00" gives 0, and 0XaB gives 10 * 16 + 11 = 171. A sign, a space, a stray letter or
    // a value above INT32_MAX gives no number at all.
    struct {
        const char16_t* key;
        int32_t number; // -2: none
    } cases[] = {{u"STR_001_00", 0},
                 {u"K_12", 12},
                 {u"K_0x1F", 31},
                 {u"K_0XaB", 171},
                 {u"7", 7},
                 {u"K_", -2},
                 {u"K_0x", -2},
                 {u"K_1a", -2},
                 {u"K_-1", -2},
                 {u"K_2147483647", INT32_MAX},
                 {u"K_2147483648", -2},
                 {u"K_0x80000000", -2},
                 {u"K_ 1", -2}};
    for (const auto& c : cases)
        EXPECT_EQ(ParseEntryNumber(c.key).value_or(-2), c.number) << vkr::toUtf8(c.key);
}

TEST(LangLineTest, PartsAndReferences) {
    using namespace vkr::views;
    auto parts = SplitText(u"a||||b||");
    // "a||||b||" has three separators and so four parts: "a", "", "b" and "". The empty ones stay,
    // because later parts are told apart by position.
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[1], u"");
    EXPECT_EQ(parts[3], u"");
    EXPECT_EQ(SplitText(u"a|b").size(), 1u);
    std::u16string_view key, value;
    // Only the first equals sign separates, so a value may contain more of them.
    EXPECT_TRUE(SplitKeyValue(u"K_1=a=b", key, value));
    EXPECT_EQ(value, u"a=b");

    // A list without a number differs from no reference: "]CMN_STR_x" names the list but no entry,
    // while "]CMN_STR_3_4" and "]CMN_STR" are plain text.
    struct {
        const char16_t* text;
        RefList list;
        int32_t number; // -2: none
    } refs[] = {{u"]CMN_STR_3", RefList::CmnStr, 3},  {u"]CMN_MSG_0x2", RefList::CmnMsg, 2},
                {u"]CMN_STR", RefList::None, -2},     {u"]CMN_STR_3_4", RefList::None, -2},
                {u"]CMN_STR_x", RefList::CmnStr, -2}, {u"CMN_STR_3", RefList::None, -2},
                {u"]OTHER_STR_3", RefList::None, -2}, {u"]CMN_MSG_CMN_STR", RefList::None, -2}};
    for (const auto& r : refs) {
        const Reference got = ParseReference(r.text);
        EXPECT_EQ(got.list, r.list) << vkr::toUtf8(r.text);
        EXPECT_EQ(got.number.value_or(-2), r.number) << vkr::toUtf8(r.text);
    }
}

} // namespace
