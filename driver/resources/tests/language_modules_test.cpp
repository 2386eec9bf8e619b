#include "../uitext.h"

#include "vkr/testing/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/modules.h"
#include "vkr/win/resources.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

struct Module {
    const char16_t* file;
    WORD language;
    std::u16string languageName;
};

const Module kModules[] = {
    {u"UitextE.dll", 0x0409, u"English"},  {u"UitextJ.dll", 0x0411, u"日本語"},
    {u"UitextC.dll", 0x0804, u"简体中文"}, {u"UitextT.dll", 0x0404, u"繁體中文"},
    {u"Uipictures.dll", 0x0000, u""},
};

std::u16string outPath(const char16_t* file) {
    return vkr::toUtf16((vkr::testing::outDir()).string()) + u"/" + file;
}

} // namespace

// Each library names its language in its version information, which is how the driver picks one.
TEST(LanguageModules, VersionTranslationAndStrings) {
    vkr::testing::Machine m;
    m.setSetting("uilang", "0x0409"); // the libraries answer in their own language whatever the user's is
    for (const auto& mod : kModules) {
        SCOPED_TRACE(vkr::toUtf8(mod.file));
        std::u16string path = outPath(mod.file);
        DWORD handle = 0;
        DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
        ASSERT_GT(size, 0u);
        std::vector<uint8_t> block(size);
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
        WORD* translation = nullptr;
        UINT len = 0;
        ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation",
                                   reinterpret_cast<LPVOID*>(&translation), &len));
        ASSERT_EQ(len, 4u);
        EXPECT_EQ(translation[0], mod.language);
        EXPECT_EQ(translation[1], 1200);

        HMODULE h = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(h, nullptr);
        WCHAR text[128];
        EXPECT_GT(LoadStringW(h, IDS_PRODUCT_NAME, text, 128), 0);
        if (!mod.languageName.empty()) {
            ASSERT_GT(LoadStringW(h, IDS_LANGUAGE_NAME, text, 128), 0);
            EXPECT_EQ(std::u16string(text), mod.languageName);
            ASSERT_GT(LoadStringW(h, IDS_PREVIEW_CAPTION, text, 128), 0);
            EXPECT_EQ(std::u16string(text), u"ORVEX Print Preview");
        }
        EXPECT_TRUE(FreeLibrary(h));
    }
}
