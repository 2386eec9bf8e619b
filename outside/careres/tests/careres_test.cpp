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
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace carekit;

namespace {

class Module {
public:
    explicit Module(const std::string& name) {
        h = LoadLibraryExW(vkr::toUtf16((vkr::testing::outDir() / (name + ".so")).string()).c_str(), nullptr,
                           LOAD_LIBRARY_AS_DATAFILE);
    }
    ~Module() {
        if (h)
            FreeLibrary(h);
    }
    std::u16string text(unsigned id) const {
        const WCHAR* p = nullptr;
        int n = LoadStringW(h, id, reinterpret_cast<LPWSTR>(&p), 0);
        return n > 0 ? std::u16string(p, size_t(n)) : std::u16string();
    }
    std::vector<BYTE> data(unsigned id, LPCWSTR type) const {
        HRSRC r = FindResourceW(h, MAKEINTRESOURCEW(id), type);
        if (!r)
            return {};
        const BYTE* p = static_cast<const BYTE*>(LockResource(LoadResource(h, r)));
        return std::vector<BYTE>(p, p + SizeofResource(h, r));
    }
    WORD language() const {
        HRSRC r = FindResourceW(h, MAKEINTRESOURCEW(1), RT_VERSION);
        if (!r)
            return 0;
        std::vector<BYTE> block(static_cast<const BYTE*>(LockResource(LoadResource(h, r))),
                                static_cast<const BYTE*>(LockResource(LoadResource(h, r))) + SizeofResource(h, r));
        void* value = nullptr;
        UINT length = 0;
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
    for (size_t at = 0; at <= s.size(); ++at) {
        if (at == s.size() || s[at] == ',') {
            fields.push_back(field);
            field.clear();
        } else if (s[at] != ' ')
            field += s[at];
    }
    ASSERT_FALSE(fields.empty()) << id;
    for (const auto& f : fields)
        EXPECT_TRUE(f.size() == 2 && std::isxdigit(f[0]) && std::isxdigit(f[1])) << id << ": " << f;
    EXPECT_EQ(std::strtoul(fields[0].c_str(), nullptr, 16) + 1, fields.size()) << id;
}

// A template: N, then N entries of three words, the last of them the end (code 0).
void expectTemplate(const std::vector<BYTE>& bytes, unsigned id) {
    ASSERT_GE(bytes.size(), 2u) << id;
    ASSERT_EQ(bytes.size() % 2, 0u) << id;
    const size_t n = bytes[0] | bytes[1] << 8;
    EXPECT_EQ(bytes.size(), 2 + 6 * n) << id;
    if (bytes.size() == 2 + 6 * n && n > 0) {
        EXPECT_EQ(bytes[2 + 6 * (n - 1)] | bytes[3 + 6 * (n - 1)] << 8, 0) << id << ": ends with the end entry";
    }
}

// A table's source says "table" on its first line that is not a comment.
bool isTable(const fs::path& source) {
    std::ifstream in(source);
    for (std::string line; std::getline(in, line);) {
        line = line.substr(0, line.find('#'));
        line.erase(0, line.find_first_not_of(" \t\r"));
        line.erase(line.find_last_not_of(" \t\r") + 1);
        if (!line.empty())
            return line == "table";
    }
    return false;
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
        EXPECT_TRUE(r.text(kSwitchAbsorberUtility).empty()) << "no absorber tank in the family";
        for (unsigned id : {kBytesExitPacketMode, kBytesJobStart, kBytesJobEnd})
            expectByteList(r.text(id), id);
        for (unsigned id = kIconFirst; id <= kIconLast; ++id)
            EXPECT_NE(LoadImageW(r.h, MAKEINTRESOURCEW(id), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE), nullptr) << id;
        for (const auto& e : fs::directory_iterator(TEMPLATES_DIR)) {
            const unsigned id = unsigned(std::stoul(e.path().stem().string()));
            if (!isTable(e.path()))
                expectTemplate(r.data(id, RT_RCDATA), id);
            else
                EXPECT_FALSE(r.data(id, RT_RCDATA).empty()) << id;
        }
        expectTemplate(r.data(kTemplateNozzleCheck, RT_RCDATA), kTemplateNozzleCheck);
    }
}

TEST(CaretextModules, HoldTheTextsInTheirLanguages) {
    vkr::testing::Machine m;
    for (auto [name, language] : {std::pair{"CaretextE", 0x0409}, std::pair{"CaretextJ", 0x0411}}) {
        SCOPED_TRACE(name);
        Module t(name);
        ASSERT_NE(t.h, nullptr);
        EXPECT_EQ(t.language(), language);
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
        for (unsigned id : {210, 211, 220, 223, 224, 226, 227, 250, 265, 302, 304, 305, 306, 410, 412, 440, 441, 442})
            EXPECT_NE(FindResourceW(t.h, MAKEINTRESOURCEW(id), RT_DIALOG), nullptr) << id;
    }
    EXPECT_EQ(Module("CaretextE").text(kTextJoinThrough), u"through");
}

// The generator judges template sources: a good one gives its words, a bad line names file and line.
TEST(RcdataGenerator, RejectsAMalformedLineWithItsFileAndLine) {
    vkr::testing::Machine m;
    const fs::path dir = m.root() / "templates";
    fs::create_directories(dir);
    const fs::path features = m.root() / "models.txt";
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
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::ofstream(dir / "1234.txt") << c.source;
        const fs::path log = m.root() / "gen.log";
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
        EXPECT_NE(err.find((dir / "1234.txt").string() + c.error), std::string::npos) << err;
    }
    std::ifstream bin(m.root() / "out" / "rcdata1234.bin", std::ios::binary);
    EXPECT_TRUE(bin.good());
}

} // namespace
