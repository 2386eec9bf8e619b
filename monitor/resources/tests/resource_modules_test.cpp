// The status monitor's resource modules: each names its language in its version information, and the
// language modules hold the same ids.
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

struct Module {
    const char* file;
    WORD language;
    // True for the language modules, which the string and menu tests go through; the others are
    // checked there for no texts.
    bool texts;
};

constexpr Module kModules[] = {
    {"WatchresE.so", 0x0409, true}, {"WatchresJ.so", 0x0411, true}, {"WatchresC.so", 0x0804, true},
    {"WatchresT.so", 0x0404, true}, {"Watchbmp.so", 0x0000, false}, {"Watchsnd.so", 0x0000, false},
};

std::u16string outPath(const char* file) {
    return vkr::toUtf16((vkr::testing::outDir() / file).string());
}

// The string ids of a module: every block of sixteen that it holds, probed entry by entry.
std::set<UINT> stringIds(HMODULE module) {
    std::set<UINT> ids;
    // Type 6 is RT_STRING, whose resources are blocks of sixteen strings and not single strings.
    // The lambda captures nothing, since it has to convert to a plain callback pointer; the set
    // travels through the LONG_PTR parameter instead.
    EnumResourceNamesW(
        module, MAKEINTRESOURCEW(6),
        [](HMODULE m, LPCWSTR, LPWSTR name, LONG_PTR param) -> BOOL {
            auto* out = reinterpret_cast<std::set<UINT>*>(param);
            const UINT block = UINT(reinterpret_cast<ULONG_PTR>(name));
            for (UINT k = 0; k < 16; ++k) {
                // Blocks are numbered from 1: block 84 starts at 83 * 16 = 1328, so its entry 12
                // is id 1340.
                const UINT id = (block - 1) * 16 + k;
                WCHAR text[512];
                // An unused entry of a block loads with length 0 and is left out, so an id whose
                // text is empty counts as missing.
                if (LoadStringW(m, id, text, 512) > 0)
                    out->insert(id);
            }
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&ids));
    return ids;
}

} // namespace

TEST(MonitorResources, EachModuleNamesItsLanguage) {
    vkr::testing::Machine m;
    for (const auto& mod : kModules) {
        SCOPED_TRACE(mod.file);
        const std::u16string path = outPath(mod.file);
        DWORD handle = 0;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
        ASSERT_GT(size, 0u);
        std::vector<BYTE> block(size);
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
        WORD* translation = nullptr;
        UINT len = 0;
        // The pointer returned here points into block, so block has to outlive the checks below.
        ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", reinterpret_cast<LPVOID*>(&translation),
                                   &len));
        // Four bytes are one pair of words: the language, then the code page, where 1200 is
        // UTF-16. A module listing a second translation would fail here.
        ASSERT_EQ(len, 4u);
        EXPECT_EQ(translation[0], mod.language);
        EXPECT_EQ(translation[1], 1200);
    }
}

TEST(MonitorResources, TheLanguageModulesHoldTheSameIds) {
    vkr::testing::Machine m;
    std::set<UINT> english;
    for (const auto& mod : kModules) {
        if (!mod.texts)
            continue;
        SCOPED_TRACE(mod.file);
        HMODULE h = LoadLibraryExW(outPath(mod.file).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(h, nullptr);
        const std::set<UINT> ids = stringIds(h);
        // The first language module in kModules becomes the reference for the rest, so its place
        // in the table matters. The check for 1340 also keeps an empty set from passing as a
        // reference.
        if (english.empty()) {
            english = ids;
            EXPECT_TRUE(english.count(1340)) << "the polling period's default";
        } else {
            EXPECT_EQ(ids, english);
        }
        WCHAR text[16] = {};
        // LoadStringW returns the length without the terminator, 2 for "10". The value is compared
        // in every language module, so a translation must not change it.
        EXPECT_EQ(LoadStringW(h, 1340, text, 16), 2);
        EXPECT_EQ(std::u16string(text), u"10");
        FreeLibrary(h);
    }
}

// The tray's resources: its menu and entry texts in every language module, its three icons at 16 x 16
// (each drawn differently) and the entries' bitmaps in the picture module.
TEST(MonitorResources, TrayMenuIconsAndEntries) {
    vkr::testing::Machine m;
    for (const auto& mod : kModules) {
        if (!mod.texts)
            continue;
        SCOPED_TRACE(mod.file);
        HMODULE h = LoadLibraryW(outPath(mod.file).c_str());
        ASSERT_NE(h, nullptr);
        HMENU menu = LoadMenuW(h, MAKEINTRESOURCEW(801));
        ASSERT_NE(menu, nullptr);
        // The loaded menu is only the bar; the tray's popup is its first submenu. It belongs to
        // the bar, so DestroyMenu on the bar frees both.
        HMENU tray = GetSubMenu(menu, 0);
        ASSERT_NE(tray, nullptr);
        EXPECT_EQ(GetMenuItemCount(tray), 2);
        EXPECT_EQ(GetMenuItemID(tray, 1), 901u);
        WCHAR text[64] = {};
        GetMenuStringW(tray, 1, text, 64, MF_BYPOSITION);
        // The same English text is expected from each language module, so translating this entry
        // means changing the test.
        EXPECT_EQ(std::u16string(text), u"Monitoring Preferences");
        DestroyMenu(menu);
        for (UINT id : {920u, 921u, 922u, 923u, 950u})
            EXPECT_GT(LoadStringW(h, id, text, 64), 0) << id;
        FreeLibrary(h);
    }
    HMODULE pictures = LoadLibraryW(outPath("Watchbmp.so").c_str());
    ASSERT_NE(pictures, nullptr);
    // Holds the pixel bytes of each icon. Equal pictures collapse into one element, so a size of 3
    // at the end proves that all three differ.
    std::set<std::vector<BYTE>> looks;
    for (UINT id : {700u, 701u, 702u}) {
        SCOPED_TRACE(id);
        HICON icon = static_cast<HICON>(LoadImageW(pictures, MAKEINTRESOURCEW(id), IMAGE_ICON, 16, 16, 0));
        ASSERT_NE(icon, nullptr);
        // GetIconInfo hands out new copies of the colour and mask bitmaps, which the caller must
        // delete apart from the icon.
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP colour{};
        ASSERT_TRUE(GetObjectW(info.hbmColor, sizeof colour, &colour));
        EXPECT_EQ(colour.bmWidth, 16);
        EXPECT_EQ(colour.bmHeight, 16);
        // bmWidthBytes is the length of a whole row with its padding, so the buffer takes sixteen
        // full rows at whatever colour depth the icon has.
        std::vector<BYTE> bits(size_t(colour.bmWidthBytes) * 16);
        GetBitmapBits(info.hbmColor, LONG(bits.size()), bits.data());
        looks.insert(bits);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
    EXPECT_EQ(looks.size(), 3u) << "three icons that tell apart";
    // The same ids as the strings checked above: an entry's text and its picture share one number
    // across the two kinds of module.
    for (UINT id : {920u, 921u, 922u, 923u, 950u}) {
        HBITMAP bitmap = LoadBitmapW(pictures, MAKEINTRESOURCEW(id));
        ASSERT_NE(bitmap, nullptr) << id;
        BITMAP b{};
        GetObjectW(bitmap, sizeof b, &b);
        EXPECT_EQ(b.bmWidth, 16) << id;
        DeleteObject(bitmap);
    }
    FreeLibrary(pictures);
}
