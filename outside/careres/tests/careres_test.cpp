// The maintenance resource and language modules as Carekit reads them: every id it names is there, the
// templates decode, the byte lists hold as many fields as they count, and a malformed template source
// fails the generator with its file and line.
#include "resource_ids.h"

#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace carekit;

namespace {

// Opens the built resource modules as data and checks that what they hold fits together. Module
// turns a handle into copied strings, bytes and a language id; expectByteList and expectTemplate
// judge two of the formats, while isTable and forModel read a template's source to decide which
// check applies to a model. The words and records helpers turn raw tables into rows, which the
// alignment test joins by their ids. The last test instead runs the generator as a separate
// process and reads its messages. Each test builds a Machine before it loads a module or starts
// the generator.
class Module {
public:
    explicit Module(const std::string& name) {
        // Loading as a data file maps the module for resource lookups without running its code. A
        // failed load is not reported here: it leaves h null, which tests can assert on before
        // they read anything.
        h = LoadLibraryExW(vkr::toUtf16((vkr::testing::outDir() / (name + ".so")).string()).c_str(), nullptr,
                           LOAD_LIBRARY_AS_DATAFILE);
    }
    ~Module() {
        // Module owns its handle, so helpers take a Module by reference; a copy would release the
        // same handle a second time.
        if (h)
            FreeLibrary(h);
    }
    std::u16string text(unsigned id) const {
        const WCHAR* p = nullptr;
        // A buffer size of 0 makes LoadStringW store a pointer into the resource itself in p,
        // instead of copying text. That text has no terminating zero, so the returned length n
        // must bound the string.
        int n = LoadStringW(h, id, reinterpret_cast<LPWSTR>(&p), 0);
        // A missing id and a blank string both come out empty, so a test for empty text covers the
        // two together.
        return n > 0 ? std::u16string(p, size_t(n)) : std::u16string();
    }
    std::vector<BYTE> data(unsigned id, LPCWSTR type) const {
        HRSRC r = FindResourceW(h, MAKEINTRESOURCEW(id), type);
        // A missing resource gives an empty vector, the same as one of length 0. Otherwise the
        // bytes are copied, so the result outlives the module.
        if (!r)
            return {};
        const BYTE* p = static_cast<const BYTE*>(LockResource(LoadResource(h, r)));
        return std::vector<BYTE>(p, p + SizeofResource(h, r));
    }
    WORD language() const {
        HRSRC r = FindResourceW(h, MAKEINTRESOURCEW(1), RT_VERSION);
        if (!r)
            return 0;
        // VerQueryValueW returns a pointer into the block it is given, so the copy has to stay
        // alive until the word has been read.
        std::vector<BYTE> block(static_cast<const BYTE*>(LockResource(LoadResource(h, r))),
                                static_cast<const BYTE*>(LockResource(LoadResource(h, r))) + SizeofResource(h, r));
        void* value = nullptr;
        UINT length = 0;
        // The translation entry begins with the language id and the code page follows: bytes 09 04
        // B0 04 give 0x0409. The length check makes sure that the first word is there; 0 stands
        // for no language found.
        if (!VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length) || length < 2)
            return 0;
        return *static_cast<WORD*>(value);
    }
    HMODULE h = nullptr;
};

// Fields of a byte list: the count, then that many two-digit hexadecimal bytes.
void expectByteList(const std::u16string& text, unsigned id) {
    std::vector<std::string> fields;
    std::string s = vkr::toUtf8(text), field;
    // The loop runs one step past the text so that the last field is stored without a trailing
    // comma. Spaces are dropped: "02, 1B, 40" gives 02, 1B and 40. An empty text gives one empty
    // field, which fails the two-digit check.
    for (size_t at = 0; at <= s.size(); ++at) {
        if (at == s.size() || s[at] == ',') {
            fields.push_back(field);
            field.clear();
        } else if (s[at] != ' ')
            field += s[at];
    }
    // An ASSERT in a helper leaves only the helper; the calling test goes on to its next id.
    ASSERT_FALSE(fields.empty()) << id;
    for (const auto& f : fields)
        EXPECT_TRUE(f.size() == 2 && std::isxdigit(f[0]) && std::isxdigit(f[1])) << id << ": " << f;
    // The count is hexadecimal and does not count itself: "02,1B,40" has 2 + 1 = 3 fields, and a
    // count of 10 calls for 17.
    EXPECT_EQ(std::strtoul(fields[0].c_str(), nullptr, 16) + 1, fields.size()) << id;
}

// A template: N, then N entries of three words, the last of them the end (code 0).
void expectTemplate(const std::vector<BYTE>& bytes, unsigned id) {
    ASSERT_GE(bytes.size(), 2u) << id;
    ASSERT_EQ(bytes.size() % 2, 0u) << id;
    // Words are stored low byte first. With n = 2 the resource must be 2 + 6 * 2 = 14 bytes long.
    const size_t n = bytes[0] | bytes[1] << 8;
    EXPECT_EQ(bytes.size(), 2 + 6 * n) << id;
    // The size is tested again because a failed EXPECT does not stop the function, and the index
    // below would then run outside the bytes. For n = 2 the last entry's code lies in bytes 8 and
    // 9.
    if (bytes.size() == 2 + 6 * n && n > 0) {
        EXPECT_EQ(bytes[2 + 6 * (n - 1)] | bytes[3 + 6 * (n - 1)] << 8, 0) << id << ": ends with the end entry";
    }
}

// A table's source says "table" on its first line that is not a comment.
bool isTable(const fs::path& source) {
    std::ifstream in(source);
    for (std::string line; std::getline(in, line);) {
        // With no '#' in the line, find gives npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        // On a blank line the search gives npos, so the erase empties the line and the loop moves
        // on. Stripping the carriage return lets sources with Windows line ends match as well.
        line.erase(0, line.find_first_not_of(" \t\r"));
        line.erase(line.find_last_not_of(" \t\r") + 1);
        if (!line.empty())
            return line == "table";
    }
    // A source that cannot be opened, or that holds only comments, counts as a template and not as
    // a table.
    return false;
}

// The models a template source belongs to: all, unless its first line is "models M...".
bool forModel(const fs::path& source, const std::string& model) {
    std::ifstream in(source);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string w;
        // Blank lines and pure comments do not count as the first line, so a "models" line may
        // stand below a heading comment.
        if (!(words >> w))
            continue;
        if (w != "models")
            return true;
        // A "models" line is a complete list: "models VKR2210 VKR2220" leaves out VKR2200, and a
        // line with no names leaves out every model.
        while (words >> w)
            if (w == model)
                return true;
        return false;
    }
    return true;
}

TEST(CareresModules, HoldWhatCarekitReadsForEveryModel) {
    vkr::testing::Machine m;
    for (const char* model : {"VKR2200", "VKR2210", "VKR2220"}) {
        SCOPED_TRACE(model);
        Module r(std::string("Careres") + model);
        ASSERT_NE(r.h, nullptr);
        for (unsigned id : {kSwitchInkReplaceWindow, kSwitchInkReplaceUtility, kSwitchTankWindow,
                            kSwitchPaperJamWindow, kSwitchAlwaysCheckCartridges, kSwitchDeviceChannel,
                            kSwitchRegistryDeviceLibrary, kSwitchRomVersions, kSwitchDataOperations})
            EXPECT_FALSE(r.text(id).empty()) << id;
        // The extended cleaning ends with the AID unit's check: the VK-R2220's.
        EXPECT_EQ(r.text(kSwitchExtendedCleaning), std::string(model) == "VKR2220" ? u"YES" : u"");
        expectByteList(r.text(5012), 5012);
        for (unsigned id : {6500u, 6505u, 6506u})
            EXPECT_NE(FindResourceW(r.h, MAKEINTRESOURCEW(id), RT_BITMAP), nullptr) << id;
        // For this switch the empty text is the expected answer, since an absent string means that
        // the feature is off.
        EXPECT_TRUE(r.text(kSwitchAbsorberUtility).empty()) << "no absorber tank in the family";
        for (unsigned id : {kBytesExitPacketMode, kBytesJobStart, kBytesJobEnd})
            expectByteList(r.text(id), id);
        // LoadImageW has to build the icon, so this asks more of the resource than finding its id
        // would.
        for (unsigned id = kIconFirst; id <= kIconLast; ++id)
            EXPECT_NE(LoadImageW(r.h, MAKEINTRESOURCEW(id), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE), nullptr) << id;
        for (const auto& e : fs::directory_iterator(TEMPLATES_DIR)) {
            // The file name is the resource id: 1840.txt belongs to resource 1840. A name that
            // does not begin with a number makes stoul throw, so the folder must hold only
            // numbered sources.
            const unsigned id = unsigned(std::stoul(e.path().stem().string()));
            // Absence is checked too, so a template packed into the wrong model's module fails
            // here.
            if (!forModel(e.path(), model))
                EXPECT_TRUE(r.data(id, RT_RCDATA).empty()) << id << " is another model's";
            else if (!isTable(e.path()))
                expectTemplate(r.data(id, RT_RCDATA), id);
            else
                EXPECT_FALSE(r.data(id, RT_RCDATA).empty()) << id;
        }
        // The loop above covers only the sources it finds. Naming this template directly makes the
        // test fail if its source is gone.
        expectTemplate(r.data(kTemplateNozzleCheck, RT_RCDATA), kTemplateNozzleCheck);
    }
}

TEST(CaretextModules, HoldTheTextsInTheirLanguages) {
    vkr::testing::Machine m;
    // The numbers are the Windows language ids of U.S. English and Japanese.
    for (auto [name, language] : {std::pair{"CaretextE", 0x0409}, std::pair{"CaretextJ", 0x0411}}) {
        SCOPED_TRACE(name);
        Module t(name);
        ASSERT_NE(t.h, nullptr);
        EXPECT_EQ(t.language(), language);
        // The range includes both ends and allows no gap, so an unused number between the first
        // and last title fails.
        for (unsigned id = kTitleFirst; id <= kTitleLast; ++id)
            EXPECT_FALSE(t.text(id).empty()) << id;
        for (unsigned id = kButtonFirst; id <= kButtonLast; ++id)
            EXPECT_FALSE(t.text(id).empty()) << id;
        for (unsigned id : {kTextJoinAnd, kTextJoinThrough, kMessageSendFailed})
            EXPECT_FALSE(t.text(id).empty()) << id;
        // The texts of the nozzle check, cleaning, AID and gap adjustment dialogs.
        std::vector<unsigned> ids{4200, 4201, 4202, 4203, 4204, 4205, 4206, 4210, 4211, 4212, 4213, 4220, 7060, 7061, 7062};
        for (unsigned id = 1410; id <= 1417; ++id)
            ids.push_back(id);
        for (unsigned id = 10300; id <= 10328; ++id)
            ids.push_back(id);
        for (unsigned id : {10400u, 10401u, 10402u})
            ids.push_back(id);
        for (unsigned id = 10410; id <= 10419; ++id)
            ids.push_back(id);
        for (unsigned id : ids)
            EXPECT_FALSE(t.text(id).empty()) << id;
        // Only the presence of each dialog is checked here; its controls are not decoded.
        for (unsigned id : {210, 211, 220, 223, 224, 226, 227, 250, 265, 302, 304, 305, 306, 410, 412, 440, 441, 442})
            EXPECT_NE(FindResourceW(t.h, MAKEINTRESOURCEW(id), RT_DIALOG), nullptr) << id;
    }
    EXPECT_EQ(Module("CaretextE").text(kTextJoinThrough), u"through");
}

// The automatic runs: the VK-R2210 checks in sequence A with both checks and aligns itself, the
// VK-R2220 cleans in sequence C; both with the templates their frame needs.
TEST(CareresModules, TheAutomaticRunsOfEachModel) {
    vkr::testing::Machine m;
    // The language modules do not depend on the model, so one pair is loaded and used after the
    // loop over the models.
    const Module english("CaretextE"), japanese("CaretextJ");
    struct Case {
        const char* model;
        bool cleaning, aligning;
        std::vector<unsigned> templates;
    } cases[] = {{"VKR2200", false, false, {}},
                 {"VKR2210", true, true, {1840, 1841, 1842, 1844, 1845, 1850, 1851, 1852, 1853, 1854, 1857, 1858}},
                 {"VKR2220", true, false, {1840, 1841, 1852, 1857, 1858, 1910, 1911, 1912, 1913, 1914, 1915}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Module r(std::string("Careres") + c.model);
        // A switch that is off has no text, so the expected value is "YES" or empty and never
        // "NO". For the VKR2200, with its empty template list, these two switches are the whole
        // check.
        EXPECT_EQ(r.text(5025), c.cleaning ? u"YES" : u"");
        EXPECT_EQ(r.text(5024), c.aligning ? u"YES" : u"");
        for (unsigned id : c.templates)
            expectTemplate(r.data(id, RT_RCDATA), id);
    }
    for (const Module* t : {&english, &japanese}) {
        for (unsigned id : {303, 307, 308, 309, 310, 460, 461, 462})
            EXPECT_NE(FindResourceW(t->h, MAKEINTRESOURCEW(id), RT_DIALOG), nullptr) << id;
        for (unsigned id : {1400, 1401, 1402, 1411, 1412, 1413, 1414, 1415, 1416, 1417, 1420, 1421, 1422, 1423, 1424,
                            1425, 1426, 1430})
            EXPECT_FALSE(t->text(id).empty()) << id;
        for (unsigned id = 10450; id <= 10457; ++id)
            EXPECT_FALSE(t->text(id).empty()) << id;
    }
}

// Words of a table resource.
std::vector<WORD> words(const Module& m, unsigned id) {
    const std::vector<BYTE> b = m.data(id, RT_RCDATA);
    // The division drops an odd last byte, and a missing resource gives no words. Bytes 34 12
    // become 0x1234.
    std::vector<WORD> w(b.size() / 2);
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = WORD(b[2 * i] | b[2 * i + 1] << 8);
    return w;
}
// Records of a table up to the first whose first word is 0 (or the resource's end).
std::vector<std::vector<WORD>> records(const std::vector<WORD>& w, size_t width) {
    std::vector<std::vector<WORD>> out;
    // A record cut off by the end of the resource is left out. Since a first word of 0 ends the
    // table, no row can have 0 as its key, and anything after such a row is not read.
    for (size_t at = 0; at + width <= w.size() && w[at] != 0; at += width)
        out.emplace_back(w.begin() + long(at), w.begin() + long(at + width));
    return out;
}

// The alignment walks' tables against one another and against the language modules: every page's
// template and texts exist, every command key has a page and every print or value page its commands,
// each item record lies where the search for its pattern looks, the media's raw resources exist.
TEST(CareresModules, TheAlignmentTablesHoldTogether) {
    vkr::testing::Machine m;
    const Module english("CaretextE"), japanese("CaretextJ");
    for (const char* model : {"VKR2200", "VKR2210", "VKR2220"}) {
        SCOPED_TRACE(model);
        Module r(std::string("Careres") + model);
        ASSERT_NE(r.h, nullptr);
        // The resource ids of three tables that refer to one another; the same checks run over
        // both sets.
        struct Walk {
            unsigned pages, patterns, commands;
        };
        for (const Walk w : {Walk{1806, 1805, 1808}, Walk{7001, 7000, 7003}}) {
            SCOPED_TRACE(w.pages);
            const auto pages = records(words(r, w.pages), 17);
            const auto patterns = records(words(r, w.patterns), 4);
            const auto commands = records(words(r, w.commands), 4);
            ASSERT_FALSE(pages.empty());
            ASSERT_FALSE(commands.empty());
            // The result points into patterns, which stays unchanged for the whole pass; null
            // means that no record has this number.
            auto patternOf = [&](int number) -> const std::vector<WORD>* {
                for (const auto& p : patterns)
                    if (p[0] == number)
                        return &p;
                return nullptr;
            };
            // A command record starts with key, kind and template id. The answer is the template
            // id, with 0 for no match. As used below, kind 1 prints, 2 carries values and 3
            // closes.
            auto command = [&](int key, int kind) -> int {
                for (const auto& c : commands)
                    if (c[0] == key && c[1] == kind)
                        return c[2];
                return 0;
            };
            bool grouped = false;
            for (size_t i = 0; i < pages.size(); ++i) {
                const auto& p = pages[i];
                // Page numbers start at 1 without gaps, so page p is the record at index p - 1.
                EXPECT_EQ(p[0], i + 1) << "pages are numbered in order";
                for (const Module* t : {&english, &japanese}) {
                    EXPECT_NE(FindResourceW(t->h, MAKEINTRESOURCEW(p[2]), RT_DIALOG), nullptr) << "page " << p[0];
                    // These words of a page are text ids, and 0 means that the page has no text in
                    // that place. Both languages must supply each id that is used.
                    for (size_t k : {4u, 7u, 10u, 12u, 13u, 14u, 15u, 16u})
                        if (p[k])
                            EXPECT_FALSE(t->text(p[k]).empty()) << "page " << p[0] << " text " << p[k];
                }
                // An id below 100 is both pattern number and command key. A larger one packs the
                // two: 1203 is pattern 12 with key 3, while 7 is pattern 7 with key 7.
                const int id = p[1], number = id < 100 ? id : id / 100, key = id < 100 ? id : id % 100;
                grouped = grouped || id >= 100;
                // Id 0 marks a page without a pattern. Such a page cannot hold 4, 5 or 6 in the
                // words checked below, because no command record can have key 0.
                if (id)
                    EXPECT_NE(patternOf(number), nullptr) << "page " << p[0] << ": pattern " << number;
                for (size_t b : {5u, 8u, 11u}) {
                    // A 4 in one of these words needs a print command; a 5 or 6 needs the values
                    // command and the closing one as well.
                    if (p[b] == 4)
                        EXPECT_NE(command(key, 1), 0) << "page " << p[0] << ": print command of " << key;
                    if (p[b] == 5 || p[b] == 6) {
                        EXPECT_NE(command(key, 2), 0) << "page " << p[0] << ": values of " << key;
                        EXPECT_NE(command(key, 3), 0) << "page " << p[0] << ": closing of " << key;
                    }
                }
            }
            if (w.pages == 1806)
                EXPECT_TRUE(grouped) << "a grouped pattern";
            // The reverse direction: a command whose key no page uses fails, so removing a page
            // means removing its commands too.
            for (const auto& c : commands) {
                bool paged = false;
                for (const auto& p : pages)
                    paged = paged || c[0] == (p[1] < 100 ? p[1] : p[1] % 100);
                EXPECT_TRUE(paged) << "command key " << c[0] << " has a page";
                expectTemplate(r.data(c[2], RT_RCDATA), c[2]);
            }
        }
        // Item records of the gap walk, each within the first n records (n: its pattern's count).
        const auto items = records(words(r, 1880), 5);
        const auto patterns = records(words(r, 1805), 4);
        for (size_t i = 0; i < items.size(); ++i) {
            // Split in the same way as a page's id, but only the pattern number is needed here.
            const int id = items[i][0], number = id < 100 ? id : id / 100;
            int n = 0;
            for (const auto& p : patterns)
                if (p[0] == number)
                    n = p[1];
            // The index i counts through the whole item table, not within one pattern. With a
            // count of 5, a record for that pattern must stand at index 0 to 4. An unknown pattern
            // leaves n at 0, so its record fails.
            EXPECT_LT(int(i), n) << "item record " << i << " of pattern id " << id;
            EXPECT_LE(items[i][1], n);
        }
        for (const auto& f : records(words(r, 1896), 2))
            EXPECT_FALSE(english.text(f[0]).empty()) << "format text " << f[0];
        // Words 1 to 3 of each record are bitmap ids in the model's own module, and 0 means no
        // bitmap.
        for (const auto& p : records(words(r, 1809), 4))
            for (size_t k = 1; k < 4; ++k)
                if (p[k])
                    EXPECT_NE(FindResourceW(r.h, MAKEINTRESOURCEW(p[k]), RT_BITMAP), nullptr) << p[k];
        // Template 1859 is required only of models that have text 5027.
        if (!r.text(5027).empty())
            expectTemplate(r.data(1859, RT_RCDATA), 1859);
        EXPECT_FALSE(r.text(2108).empty()) << "a pattern printed one block at a time";
        // Comparing two truth values checks both directions: the VKR2200 must lack this text and
        // the other models must have it.
        EXPECT_EQ(r.text(5004).empty(), std::string(model) == "VKR2200") << "the cutter alignment";
        // The cutter's media: their raw resources, and the spacing texts.
        const std::vector<WORD> media = words(r, 7015);
        ASSERT_FALSE(media.empty());
        // Word 0 is the count and each record takes 12 words, the last being the resource id.
        // Record 0 fills words 1 to 12, so 13 words are needed; record 1 has its resource id in
        // word 24.
        for (size_t k = 0; k < media[0]; ++k) {
            ASSERT_LE(1 + (k + 1) * 12, media.size()) << "media record " << k;
            EXPECT_FALSE(r.data(media[12 + k * 12], RT_RCDATA).empty()) << "raw resource of media " << media[1 + k * 12];
        }
        const std::vector<WORD> spacing = words(r, 7016);
        ASSERT_FALSE(spacing.empty());
        for (size_t k = 0; k < spacing[0]; ++k) {
            // Pairs follow the count, each starting with a text id. Pair 0 needs 3 words and pair
            // 1 needs 5; the ASSERT ends the test before a read past the end.
            ASSERT_LE(2 + 2 * k + 1, spacing.size());
            EXPECT_FALSE(english.text(spacing[1 + 2 * k]).empty());
            EXPECT_FALSE(japanese.text(spacing[1 + 2 * k]).empty());
        }
    }
    for (const Module* t : {&english, &japanese}) {
        EXPECT_NE(FindResourceW(t->h, MAKEINTRESOURCEW(300), RT_DIALOG), nullptr);
        for (unsigned id : {7100u, 7103u, 7104u, 1400u, 1401u})
            EXPECT_FALSE(t->text(id).empty()) << id;
    }
}

// The generator judges template sources: a good one gives its words, a bad line names file and line.
TEST(RcdataGenerator, RejectsAMalformedLineWithItsFileAndLine) {
    vkr::testing::Machine m;
    const fs::path dir = m.root() / "templates";
    fs::create_directories(dir);
    const fs::path features = m.root() / "models.txt";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // generator reads it.
    std::ofstream(features) << "id X\n5000 YES\n";
    struct Case {
        const char* source;
        const char* error; // null: accepted
    } cases[] = {
        {"# comment\nenter-remote 0 0\n513 0x10 2 # by number\nend 0 0\n", nullptr},
        {"table\n1 2 3\n0xFFFF 5\n", nullptr},
        {"enter-remote 0 0\njump 0 0\n", ":2: unknown operation jump"},
        {"end 0\n", ":1: an entry is operation"},
        {"reset 0 70000\n", ":1: parameter is not a number"},
        {"table\n1 two\n", ":2: not a 16-bit word"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // Emptying the folder leaves the generator just this case's source, so an error from an
        // earlier case cannot come back.
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::ofstream(dir / "1234.txt") << c.source;
        const fs::path log = m.root() / "gen.log";
        // Error output goes to the log, which is read back below. The paths are not quoted, so the
        // machine's root must have no spaces or shell characters.
        const std::string cmd = std::string(RCDATA_GEN) + " --model X --features " + features.string() +
                                " --templates " + dir.string() + " --out " + (m.root() / "out").string() + " 2>" +
                                log.string();
        const int rc = std::system(cmd.c_str());
        std::ifstream in(log);
        const std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!c.error) {
            EXPECT_EQ(rc, 0) << err;
            continue;
        }
        EXPECT_NE(rc, 0);
        // The message must carry the full path followed by the line, as in 1234.txt:2: for a fault
        // on the second line.
        EXPECT_NE(err.find((dir / "1234.txt").string() + c.error), std::string::npos) << err;
    }
    // The out folder is not cleared between cases, so this shows only that some run wrote a file
    // named after the source's number.
    std::ifstream bin(m.root() / "out" / "rcdata1234.bin", std::ios::binary);
    EXPECT_TRUE(bin.good());
}

} // namespace
