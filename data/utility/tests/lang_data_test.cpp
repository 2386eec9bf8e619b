// The generated language files, read the way the utility reads them and as raw text.
#include "c_lang_res_mgr.h"
#include "lang_line.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>

namespace {

// Ties the two names of one language together: id is what SetLanguage takes and what the last test
// keys its texts by, code is the name of the .DAT file and the suffix of the test's name.
struct Language {
    uint32_t id;
    const char* code;
};
constexpr Language kLanguages[] = {{0x0409, "0409"}, {0x0411, "0411"}, {0x0804, "0804"}, {0x0404, "0404"}};

// GoogleTest finds this through the namespace of Language, so it has to stay beside the struct.
// Failure messages then show 0411 rather than the bytes of the parameter.
void PrintTo(const Language& language, std::ostream* os) {
    *os << language.code;
}

// The menu's group and page texts, which no other part of the program quotes.
constexpr const char16_t* kMenuKeys[] = {u"STR_1700_00", u"STR_1701_00", u"STR_1702_00", u"STR_1710_00",
                                         u"STR_1711_00", u"STR_1712_00", u"STR_1713_00", u"STR_1714_00",
                                         u"STR_1715_00", u"STR_1716_00", u"STR_1717_00", u"STR_1718_00"};

// One key per line, blank lines dropped. A file that cannot be opened gives an empty list and no
// error here; the caller's check of the count catches that.
std::vector<std::u16string> KeyList() {
    std::vector<std::u16string> keys;
    std::ifstream in(VKR_LANG_KEYS);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            keys.push_back(vkr::toUtf16(line));
    return keys;
}

// The file's lines as written, without the byte-order mark and line ends.
std::vector<std::u16string> RawLines(const char* code) {
    // Binary mode keeps every CR and LF as written, which the line end checks below depend on.
    std::ifstream in(std::string(VKR_LANG_DIR) + "/" + code + ".DAT", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE") << code;
    std::u16string text;
    // Starts behind the two bytes of the mark and joins each pair low byte first: 0x42 0x30
    // becomes 0x3042. The casts to unsigned char stop bytes from 0x80 up from being sign-extended
    // into the other half.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                      static_cast<unsigned char>(bytes[i + 1]) << 8);
    std::vector<std::u16string> lines;
    size_t start = 0;
    // Each turn moves start just past the LF it found. It therefore ends at text.size() only when
    // the last line is terminated, which the check after the loop uses.
    for (size_t lf; (lf = text.find(u'\n', start)) != std::u16string::npos; start = lf + 1) {
        EXPECT_TRUE(lf > start && text[lf - 1] == u'\r') << code << " line " << lines.size() + 1;
        lines.push_back(text.substr(start, lf > start ? lf - start - 1 : 0));
    }
    EXPECT_EQ(start, text.size()) << code << ": last line without its line end";
    return lines;
}

// The generated folder copied into the machine where setup puts it, as the utility finds it there.
constexpr const char16_t* kFolder = u"C:\\Program Files\\Orvex\\Calibrix\\LANG";
void Install(const vkr::testing::Machine& machine) {
    const std::filesystem::path target = machine.path(kFolder);
    std::filesystem::create_directories(target);
    std::filesystem::copy(VKR_LANG_DIR, target, std::filesystem::copy_options::recursive);
}

// Returns the printf conversions in the order they stand, with flags, width, precision and length,
// so "%s" and "%5s" differ; "%%" counts as well. Searching the UTF-8 form is sound because the
// pattern is ASCII and no byte of a multi-byte character is.
std::vector<std::string> Conversions(const std::u16string& text) {
    static const std::regex conversion("%[-+ #0]*[0-9]*(\\.[0-9]+)?(hh|h|ll|l|I64|L)?[diouxXcsSfeEgGp%]");
    const std::string s = vkr::toUtf8(text);
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(s.begin(), s.end(), conversion); it != std::sregex_iterator(); ++it)
        out.push_back(it->str());
    return out;
}

class LanguageFile : public ::testing::TestWithParam<Language> {
protected:
    void SetUp() override {
        // The files must be in place before SetLanguage is pointed at their folder. A failed
        // ASSERT in SetUp keeps the test body from running on a half-loaded manager.
        Install(machine);
        ASSERT_EQ(mgr.SetLanguage(kFolder, GetParam().id), 2);
        ASSERT_EQ(mgr.LoadSection(u"MAIN_WINDOW"), 0);
        ASSERT_EQ(mgr.LoadCommonSections(), 0);
    }
    // Declared before mgr, so the machine is built first and outlives the manager.
    vkr::testing::Machine machine;
    CLangResMgr mgr;
};

// Compares multisets, so a key that is missing, extra or loaded twice fails; a plain set would
// hide the duplicate. Order does not matter.
TEST_P(LanguageFile, HoldsExactlyTheProgramsKeys) {
    std::multiset<std::u16string> seen;
    for (const auto& entry : mgr.KeyTexts())
        seen.insert(entry->m_key.str());
    std::vector<std::u16string> expected = KeyList();
    // Pins the list before the menu keys join it, making 163 + 12 = 175 expected entries. Adding a
    // key to the program means changing this number.
    ASSERT_EQ(expected.size(), 163u);
    expected.insert(expected.end(), std::begin(kMenuKeys), std::end(kMenuKeys));
    EXPECT_EQ(seen, std::multiset<std::u16string>(expected.begin(), expected.end()));
}

TEST_P(LanguageFile, TextsAreUsable) {
    for (const auto& entry : mgr.KeyTexts()) {
        const std::string key = vkr::toUtf8(entry->m_key.str());
        EXPECT_FALSE(entry->m_text.IsEmpty()) << key;
        EXPECT_EQ(entry->m_text.Find(u"||"), -1) << key;
        EXPECT_EQ(entry->m_text.Find(u"]CMN_"), -1) << key;
    }
    // The menu substitutes list entries into texts with an underscore, which its own texts must not have.
    for (const char16_t* key : kMenuKeys) {
        CString text;
        mgr.GetString(key, text);
        EXPECT_EQ(text.Find(u'_'), -1) << vkr::toUtf8(key);
    }
    CString caption;
    EXPECT_EQ(mgr.GetListText(0, &caption), 0);
    EXPECT_FALSE(caption.IsEmpty());
}

// Checks the file's own lines, since the manager's texts no longer show how they were written. The
// length limit covers comments and section headings too, as it is tested before those are skipped.
TEST_P(LanguageFile, RawLinesStayWithinTheFormat) {
    size_t references = 0;
    for (const auto& line : RawLines(GetParam().code)) {
        EXPECT_LE(line.size(), vkr::views::kMaxLangLine) << vkr::toUtf8(line.substr(0, 40));
        std::u16string_view key, value;
        if (line.empty() || line[0] == u';' || line[0] == u'[')
            continue;
        ASSERT_TRUE(vkr::views::SplitKeyValue(line, key, value)) << vkr::toUtf8(line);
        EXPECT_EQ(value.find(u"||"), std::u16string_view::npos) << vkr::toUtf8(key);
        const vkr::views::Reference ref = vkr::views::ParseReference(value);
        // Only a value starting with ] is a reference into a common list; other values are plain
        // text and are done here.
        if (value[0] != u']')
            continue;
        ++references;
        ASSERT_NE(ref.list, vkr::views::RefList::None) << vkr::toUtf8(key);
        ASSERT_TRUE(ref.number) << vkr::toUtf8(key);
        const auto& list =
            ref.list == vkr::views::RefList::CmnStr ? mgr.CommonStrings() : mgr.CommonMessages();
        // The index is proved in range before it is used. A negative number becomes a huge size_t
        // in the cast and fails here too.
        ASSERT_LT(static_cast<size_t>(*ref.number), list.size()) << vkr::toUtf8(key);
        ASSERT_NE(list[*ref.number], nullptr) << vkr::toUtf8(key);
        EXPECT_FALSE(list[*ref.number]->m_text.IsEmpty()) << vkr::toUtf8(key);
    }
    // Without one reference found, the checks above would have passed without testing anything.
    EXPECT_GT(references, 0u);
}

// The code becomes the end of the test's name, as in Languages/LanguageFile.TextsAreUsable/0411.
INSTANTIATE_TEST_SUITE_P(Languages, LanguageFile, ::testing::ValuesIn(kLanguages),
                         [](const auto& info) { return std::string(info.param.code); });

// Gathers the texts of every language first, then holds each against the English one. Order counts
// because printf arguments are matched by position: a translation that swaps %s and %d would read
// the wrong argument.
TEST(LanguageFiles, TranslationsKeepTheConversionsInOrder) {
    vkr::testing::Machine machine;
    Install(machine);
    std::map<uint32_t, std::map<std::u16string, std::u16string>> texts;
    for (const Language& language : kLanguages) {
        CLangResMgr mgr;
        ASSERT_EQ(mgr.SetLanguage(kFolder, language.id), 2);
        mgr.LoadSection(u"VK_UTILITY_APP");
        ASSERT_EQ(mgr.LoadCommonSections(), 0);
        for (const auto& entry : mgr.KeyTexts())
            texts[language.id].emplace(entry->m_key.str(), entry->m_text.str());
    }
    size_t withConversions = 0;
    // English sets the keys to compare. A key absent from a translation reads as an empty text
    // through operator[], which fails only where the English text has conversions.
    for (const auto& [key, english] : texts[0x0409]) {
        const auto expected = Conversions(english);
        withConversions += !expected.empty();
        for (const Language& language : kLanguages)
            EXPECT_EQ(Conversions(texts[language.id][key]), expected)
                << language.code << " " << vkr::toUtf8(key);
    }
    // Keeps the comparison from passing merely because hardly any text with conversions was
    // loaded.
    EXPECT_GE(withConversions, 10u);
    // The translations are real ones: a text the English file spells out reads differently elsewhere.
    for (const Language& language : kLanguages) {
        if (language.id == 0x0409)
            continue;
        EXPECT_NE(texts[language.id][u"MSG_031_00"], texts[0x0409][u"MSG_031_00"]) << language.code;
    }
    EXPECT_EQ(texts[0x0411][u"STR_1140_01"], u"キャンセル");
    EXPECT_EQ(texts[0x0409][u"MSG_012_00"],
              u"The specified printer is not %s. \r\nConnect %s and then try again.");
}

} // namespace
