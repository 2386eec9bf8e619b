#include "vkr/resource_access.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/error.h"
#include "vkr/win/modules.h"
#include "vkr/win/resources.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <set>

namespace fs = std::filesystem;
using vkr::testing::Machine;

namespace {

const fs::path kModule = vkr::testing::outDir() / "vkrtestmod.so";
const fs::path kFixtures = fs::path(VKR_TEST_DIR) / "../../modules/tests";

constexpr WORD kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
constexpr WORD kJapanese = MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT);

std::string fileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The test module as a data file at C:\Data\Strings.dll of a fresh machine.
class DataFile : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(machine.path(u"C:\\Data"));
        fs::copy_file(kModule, machine.path(u"C:\\Data") / "Strings.dll");
        module = LoadLibraryExW(u"C:\\Data\\Strings.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module, nullptr) << GetLastError();
    }
    void TearDown() override { FreeLibrary(module); }
    std::u16string load(UINT id) {
        WCHAR buf[64];
        int n = LoadStringW(module, id, buf, 64);
        return std::u16string(buf, static_cast<size_t>(n));
    }
    Machine machine;
    HMODULE module = nullptr;
};

} // namespace

TEST_F(DataFile, StringsFollowTheUserLanguage) {
    struct Case {
        const char* uilang;
        UINT id;
        std::u16string text;
    } cases[] = {
        {"0x0409", 100, u"Hello"},
        {"0x0411", 100, u"こんにちは"},
        {"0x0407", 100, u"Hello"},        // no German: English
        {"0x0411", 117, u"Second block"}, // Japanese block lacks it: the English block
        {"0x0409", 101, u""},             // an empty slot of a present block
        {"0x0409", 4000, u""},            // no such block
    };
    for (const auto& c : cases) {
        machine.setSetting("uilang", c.uilang);
        EXPECT_EQ(load(c.id), c.text) << c.uilang << " " << c.id;
    }
    machine.setSetting("uilang", "0x0409");
    const WCHAR* direct = nullptr;
    EXPECT_EQ(LoadStringW(module, 100, reinterpret_cast<LPWSTR>(&direct), 0), 5);
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(std::u16string(direct, 5), u"Hello");
    WCHAR tiny[3];
    EXPECT_EQ(LoadStringW(module, 100, tiny, 3), 2);
    EXPECT_EQ(std::u16string(tiny), u"He");
    char narrow[16];
    EXPECT_EQ(LoadStringA(module, 100, narrow, 16), 5);
    EXPECT_STREQ(narrow, "Hello");
}

TEST_F(DataFile, CustomTypesAndRcdataByIdAndLanguage) {
    struct Case {
        WORD language;
        std::string file;
    } cases[] = {{kEnglish, "grid.bin"},
                 {kJapanese, "grid_ja.bin"},
                 {MAKELANGID(LANG_JAPANESE, SUBLANG_NEUTRAL), "grid_ja.bin"},
                 {MAKELANGID(0x0c, SUBLANG_DEFAULT), "grid.bin"}};
    for (const auto& c : cases) {
        HRSRC r = FindResourceExW(module, MAKEINTRESOURCEW(2000), MAKEINTRESOURCEW(301), c.language);
        ASSERT_NE(r, nullptr) << c.file;
        std::string expected = fileBytes(kFixtures / c.file);
        ASSERT_EQ(SizeofResource(module, r), expected.size());
        auto* p = static_cast<const char*>(LockResource(LoadResource(module, r)));
        EXPECT_EQ(std::string(p, expected.size()), expected);
    }
    // The ANSI form, as the halftoning stage asks for its tables.
    EXPECT_EQ(FindResourceA(module, MAKEINTRESOURCEA(301), MAKEINTRESOURCEA(2000)),
              FindResourceW(module, MAKEINTRESOURCEW(301), MAKEINTRESOURCEW(2000)));
    EXPECT_EQ(FindResourceA(module, "#301", "#2000"),
              FindResourceW(module, MAKEINTRESOURCEW(301), MAKEINTRESOURCEW(2000)));
    // "#301" and a numeric type written as "#2000" find the same resource.
    EXPECT_EQ(FindResourceExW(module, u"#2000", u"#301", kEnglish),
              FindResourceExW(module, MAKEINTRESOURCEW(2000), MAKEINTRESOURCEW(301), kEnglish));

    HRSRC table = FindResourceW(module, MAKEINTRESOURCEW(300), RT_RCDATA);
    ASSERT_NE(table, nullptr);
    const uint8_t expected[] = {1, 0, 2, 0, 0x78, 0x56, 0x34, 0x12, 'a', 'b'};
    ASSERT_EQ(SizeofResource(module, table), sizeof expected);
    EXPECT_EQ(std::memcmp(LockResource(LoadResource(module, table)), expected, sizeof expected), 0);

    struct Missing {
        LPCWSTR type, name;
        DWORD error;
    } missing[] = {{MAKEINTRESOURCEW(2001), MAKEINTRESOURCEW(301), ERROR_RESOURCE_TYPE_NOT_FOUND},
                   {MAKEINTRESOURCEW(2000), MAKEINTRESOURCEW(302), ERROR_RESOURCE_NAME_NOT_FOUND},
                   {u"WAVE", u"NOISE", ERROR_RESOURCE_TYPE_NOT_FOUND}};
    for (const auto& c : missing) {
        EXPECT_EQ(FindResourceW(module, c.name, c.type), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(SizeofResource(module, reinterpret_cast<HRSRC>(&module)), 0u);
}

TEST_F(DataFile, EnumeratesTypesNamesAndLanguages) {
    std::set<WORD> languages;
    ASSERT_TRUE(EnumResourceLanguagesW(
        module, RT_STRING, MAKEINTRESOURCEW(7),
        [](HMODULE, LPCWSTR, LPCWSTR, WORD lang, LONG_PTR p) {
            reinterpret_cast<std::set<WORD>*>(p)->insert(lang);
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&languages)));
    EXPECT_EQ(languages, (std::set<WORD>{kEnglish, kJapanese}));

    std::set<UINT_PTR> names;
    ASSERT_TRUE(EnumResourceNamesW(
        module, RT_STRING,
        [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR p) {
            reinterpret_cast<std::set<UINT_PTR>*>(p)->insert(reinterpret_cast<UINT_PTR>(name));
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&names)));
    EXPECT_EQ(names, (std::set<UINT_PTR>{7, 8})); // ids 100 and 117 live in blocks 7 and 8

    std::set<UINT_PTR> types;
    ASSERT_TRUE(EnumResourceTypesW(
        module,
        [](HMODULE, LPWSTR type, LONG_PTR p) {
            reinterpret_cast<std::set<UINT_PTR>*>(p)->insert(reinterpret_cast<UINT_PTR>(type));
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&types)));
    EXPECT_EQ(types, (std::set<UINT_PTR>{5, 6, 10, 16, 2000}));
}

TEST_F(DataFile, DialogTemplateReadsBack) {
    const uint8_t* data = nullptr;
    DWORD size = 0;
    ASSERT_TRUE(vkr::resources::find(module, RT_DIALOG, MAKEINTRESOURCEW(200), 0, &data, &size));
    vkr::resources::DialogTemplate t;
    ASSERT_TRUE(vkr::resources::parseDialogTemplate(data, size, t));
    EXPECT_TRUE(t.extended);
    EXPECT_EQ(t.title, u"Settings");
    EXPECT_EQ(t.style, 0x40u | 0x80u | 0x80000000u | 0x00C00000u | 0x00080000u);
    EXPECT_EQ(t.cx, 180);
    EXPECT_EQ(t.face, u"MS Shell Dlg");
    EXPECT_EQ(t.pointSize, 8);
    EXPECT_EQ(t.weight, 400);
    EXPECT_EQ(t.charset, 1);
    ASSERT_EQ(t.items.size(), 3u);
    EXPECT_EQ(t.items[0].id, 0xFFFFFFFFu);
    EXPECT_EQ(t.items[0].windowClass.ordinal, 0x82);
    EXPECT_EQ(t.items[0].title.text, u"Name:");
    EXPECT_EQ(t.items[1].id, 1001u);
    EXPECT_EQ(t.items[1].windowClass.ordinal, 0x81);
    EXPECT_EQ(t.items[1].style, 0x50000000u | 0x00810000u | 0x80u);
    EXPECT_EQ(t.items[2].style, 0x50010001u);
    // Every cut of the template is refused rather than read past its end.
    for (DWORD cut = 0; cut < size; ++cut) {
        vkr::resources::DialogTemplate partial;
        EXPECT_FALSE(vkr::resources::parseDialogTemplate(data, cut, partial)) << cut;
    }
}

TEST(Version, TranslationNamesTheModuleLanguage) {
    Machine m;
    fs::create_directories(m.path(u"C:\\Data"));
    fs::copy_file(kModule, m.path(u"C:\\Data") / "Versioned.dll");
    DWORD handle = 1;
    DWORD size = GetFileVersionInfoSizeW(u"C:\\Data\\Versioned.dll", &handle);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(handle, 0u);
    std::vector<uint8_t> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(u"C:\\Data\\Versioned.dll", 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", reinterpret_cast<LPVOID*>(&fixed), &len));
    ASSERT_EQ(len, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00030004u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00050006u);
    EXPECT_EQ(fixed->dwFileType, 2u);

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation",
                               reinterpret_cast<LPVOID*>(&translation), &len));
    ASSERT_EQ(len, 4u);
    EXPECT_EQ(translation[0], 0x0411);
    EXPECT_EQ(translation[1], 1200);

    WCHAR* text = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\StringFileInfo\\041104B0\\FileDescription",
                               reinterpret_cast<LPVOID*>(&text), &len));
    EXPECT_EQ(std::u16string(text), u"Test module");
    EXPECT_EQ(len, 12u); // characters with the terminator
    EXPECT_FALSE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\FileDescription",
                                reinterpret_cast<LPVOID*>(&text), &len));

    // A short copy stays within what was copied.
    std::vector<uint8_t> cut(block.begin(), block.begin() + 120);
    ASSERT_TRUE(GetFileVersionInfoW(u"C:\\Data\\Versioned.dll", 0, 120, cut.data()));
    EXPECT_FALSE(VerQueryValueW(cut.data(), u"\\VarFileInfo\\Translation",
                                reinterpret_cast<LPVOID*>(&translation), &len));

    EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\Data\\Missing.dll", &handle), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(ProgramResources, NullModuleIsTheProgram) {
    Machine m;
    WCHAR buf[32];
    EXPECT_EQ(LoadStringW(nullptr, 1, buf, 32), 16);
    EXPECT_EQ(std::u16string(buf), u"from the program");
    EXPECT_EQ(LoadStringW(GetModuleHandleW(nullptr), 1, buf, 32), 16);

    // The program file read as a data file gives the same, with "X.exe" naming the program X.
    std::u16string self = vkr::toUtf16((vkr::testing::outDir() / "platform_resources_tests.exe").string());
    HMODULE data = LoadLibraryExW(self.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(data, nullptr) << GetLastError();
    EXPECT_NE(data, GetModuleHandleW(nullptr));
    EXPECT_EQ(LoadStringW(data, 1, buf, 32), 16);
    EXPECT_EQ(std::u16string(buf), u"from the program");
    EXPECT_TRUE(FreeLibrary(data));
}
