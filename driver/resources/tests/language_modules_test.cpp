/*
 * Checks the built resource libraries and the picture files that go with them, as the driver and
 * its dialogs would load them. The helpers turn a module into plain values, such as sorted ids,
 * strings by id and the controls of a dialog, so that two modules can be compared with ordinary
 * equality. Libraries are opened as data files from the test output directory, pictures on disk
 * from VKR_PICTURES_DIR. Some tests also run the ImageMagick and ZXing command line tools, which
 * must be on the path. Within a loop SCOPED_TRACE names the module or picture a failure belongs
 * to.
 */
#include "../uitext.h"

#include "vkr/testing/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/modules.h"
#include "vkr/win/resources.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// An empty languageName marks a module without a language of its own; the first test then skips
// the language name and preview caption.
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
        // A size of 0 means that the file is missing or carries no version information; the handle
        // is not used any further.
        DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
        ASSERT_GT(size, 0u);
        std::vector<uint8_t> block(size);
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
        // VerQueryValueW points this into block instead of copying, so block has to outlive its
        // use.
        WORD* translation = nullptr;
        UINT len = 0;
        ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation",
                                   reinterpret_cast<LPVOID*>(&translation), &len));
        // Four bytes are exactly one pair of words, language and code page, so the library claims
        // a single language. 1200 is the code page number of UTF-16.
        ASSERT_EQ(len, 4u);
        EXPECT_EQ(translation[0], mod.language);
        EXPECT_EQ(translation[1], 1200);

        // Opened as data, the library runs no code of its own, and its resources can still be
        // read.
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

namespace {

// Owns the library handle for one scope, so it is freed also when an ASSERT leaves the test early.
// The handle may be null, which the tests check before relying on it, and the object must not be
// copied, as both copies would free the same handle.
struct LoadedModule {
    explicit LoadedModule(const char16_t* file)
        : handle(LoadLibraryExW(outPath(file).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {}
    ~LoadedModule() {
        if (handle)
            FreeLibrary(handle);
    }
    HMODULE handle;
};

BOOL CALLBACK collectName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR out) {
    // A resource is named either by a number, carried in the pointer value itself, or by a string.
    // Only numbers are collected; following a number as a pointer would crash.
    if (IS_INTRESOURCE(name))
        reinterpret_cast<std::vector<int>*>(out)->push_back(int(reinterpret_cast<uintptr_t>(name)));
    return TRUE;
}

// Sorting makes the lists of two modules comparable whatever order their resources are enumerated
// in. A module without resources of the type gives an empty list.
std::vector<int> namesOf(HMODULE module, LPCWSTR type) {
    std::vector<int> names;
    EnumResourceNamesW(module, type, collectName, reinterpret_cast<LONG_PTR>(&names));
    std::sort(names.begin(), names.end());
    return names;
}

// Every string of a module by id, read from its string blocks.
std::map<int, std::u16string> stringsOf(HMODULE module) {
    std::map<int, std::u16string> out;
    for (int block : namesOf(module, RT_STRING))
        for (int i = 0; i < 16; ++i) {
            // Strings are stored in blocks of sixteen, and block numbers start at 1: block 7 holds
            // the ids 96 to 111.
            const int id = (block - 1) * 16 + i;
            WCHAR text[1024] = {};
            // An unused place in a block loads with length 0, so it is left out of the map and
            // later counts as missing.
            if (LoadStringW(module, UINT(id), text, 1024) > 0)
                out[id] = text;
        }
    return out;
}

// What a translation must keep of a text: its printf specifiers in order, its line breaks and whether it
// has an access key.
std::string shapeOf(const std::u16string& text) {
    // The shape is a text of marks in the order they occur, so two translations agree when these
    // texts are equal. For "Page %d\nof %-5d" it is "%d \n %-5d ", with the line break spelt as a
    // backslash and an n.
    std::string shape;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'%' && i + 1 < text.size()) {
            // Skips flags, width, precision and length until the conversion letter: in "%-5d" j
            // stops at d, and "-5d" is kept whole. A change of width or length therefore shows as
            // a difference.
            size_t j = i + 1;
            while (j < text.size() && std::u16string_view(u"-+ #0123456789.hlL").find(text[j]) != std::u16string_view::npos)
                ++j;
            if (j < text.size())
                shape += "%" + vkr::toUtf8(text.substr(i + 1, j - i)) + " ";
            // Continues behind the specifier. For "%%" this also steps over the second sign, which
            // would otherwise be taken as the start of another specifier.
            i = j;
        } else if (text[i] == u'\n') {
            shape += "\\n ";
        } else if (text[i] == u'&' && i + 1 < text.size() && text[i + 1] != u'&') {
            // The letter behind the sign is not recorded, so each language may choose its own
            // access key.
            shape += "& ";
        }
    }
    return shape;
}

// What is compared of a control. Its text counts only as present or absent, because the wording
// differs between languages; position and size are left out, so a translation may move or widen a
// control.
struct Control {
    int id;
    std::u16string cls;
    LONG style;
    bool hasText;
    bool operator==(const Control&) const = default;
};

BOOL CALLBACK collectControl(HWND control, LPARAM out) {
    WCHAR cls[64] = {};
    GetClassNameW(control, cls, 64);
    reinterpret_cast<std::vector<Control>*>(out)->push_back(
        {GetDlgCtrlID(control), cls, LONG(GetWindowLongW(control, GWL_STYLE)), GetWindowTextLengthW(control) > 0});
    // A nonzero result keeps the enumeration going; FALSE would end it after the first control.
    return TRUE;
}

// A template's window style, caption presence and controls, read from the dialog it makes.
struct Template {
    LONG style = 0;
    bool caption = false;
    std::vector<Control> controls;
};

// Makes the dialog without a parent and reads the live windows, so the system does the parsing of
// the template. The dialog procedure handles nothing and returns FALSE. If the dialog cannot be
// made, the result is a blank Template with style 0 and no controls.
Template templateOf(HMODULE module, int id) {
    Template t;
    HWND dialog = CreateDialogParamW(module, MAKEINTRESOURCEW(id), nullptr,
                                     [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
    if (!dialog)
        return t;
    t.style = LONG(GetWindowLongW(dialog, GWL_STYLE));
    t.caption = GetWindowTextLengthW(dialog) > 0;
    // Must come before DestroyWindow, which destroys the child windows as well. Controls are kept
    // in enumeration order, so their order is part of the comparison.
    EnumChildWindows(dialog, collectControl, reinterpret_cast<LPARAM>(&t.controls));
    DestroyWindow(dialog);
    return t;
}

} // namespace

// The translations hold what the English module holds: the same string ids with texts of the same
// shape, the same templates with the same controls and styles, and the page icons. (A language may name
// papers of its own besides.)
TEST(LanguageModules, TranslationsMatchTheEnglishModule) {
    vkr::testing::Machine m;
    // The first module of each group is the English one that the others are measured against.
    const std::vector<std::vector<const char16_t*>> groups = {
        {u"UitextE.dll", u"UitextJ.dll", u"UitextC.dll", u"UitextT.dll"},
        {u"PtresE.dll", u"PtresJ.dll", u"PtresC.dll", u"PtresT.dll"},
    };
    for (const auto& group : groups) {
        LoadedModule english(group[0]);
        ASSERT_NE(english.handle, nullptr);
        const auto strings = stringsOf(english.handle);
        ASSERT_FALSE(strings.empty());
        const std::vector<int> dialogs = namesOf(english.handle, RT_DIALOG);
        // The English module passes through the loop too; its comparisons are trivially equal, but
        // its icons are checked here like the others'.
        for (const char16_t* file : group) {
            SCOPED_TRACE(vkr::toUtf8(file));
            LoadedModule translated(file);
            ASSERT_NE(translated.handle, nullptr);
            const auto texts = stringsOf(translated.handle);
            for (const auto& [id, text] : strings) {
                // Looked up from the English side, so further strings in a translation do no harm.
                auto it = texts.find(id);
                // An ASSERT, since the next line reads through the iterator and the end iterator
                // must not be followed.
                ASSERT_NE(it, texts.end()) << "string " << id << " missing";
                EXPECT_EQ(shapeOf(it->second), shapeOf(text)) << "string " << id;
            }
            // Unlike the strings, the dialog ids must agree in both directions; an additional
            // template fails as well.
            EXPECT_EQ(namesOf(translated.handle, RT_DIALOG), dialogs);
            for (int id : dialogs) {
                SCOPED_TRACE(id);
                const Template mine = templateOf(translated.handle, id), theirs = templateOf(english.handle, id);
                EXPECT_EQ(mine.style, theirs.style);
                EXPECT_EQ(mine.caption, theirs.caption);
                EXPECT_EQ(mine.controls, theirs.controls);
            }
            // The icons are asked only of a group whose English module has dialogs. LoadIconW
            // returns shared icons, so there is nothing to destroy.
            for (int icon : {920, 921, 922, 923})
                if (!dialogs.empty()) {
                    EXPECT_NE(LoadIconW(translated.handle, MAKEINTRESOURCEW(icon)), nullptr) << icon;
                }
        }
    }
}

// Every language module holds the ink marks, four sizes largest first, and the ink labels.
TEST(LanguageModules, TheInkMarksAndLabelsAreInEveryLanguage) {
    vkr::testing::Machine m;
    for (const char16_t* file : {u"UitextE.dll", u"UitextJ.dll", u"UitextC.dll", u"UitextT.dll"}) {
        SCOPED_TRACE(vkr::toUtf8(file));
        LoadedModule module(file);
        ASSERT_NE(module.handle, nullptr);
        // Sixteen ids, four pictures for each of the four sizes.
        for (int id = 15000; id <= 15015; ++id) {
            HBITMAP mark = LoadBitmapW(module.handle, MAKEINTRESOURCEW(id));
            BITMAP info{};
            ASSERT_NE(mark, nullptr) << id;
            ASSERT_TRUE(GetObjectW(mark, sizeof info, &info));
            // Whole-number division groups the ids by four: 15000 to 15003 give 32, 15004 to 15007
            // give 24, 15008 to 15011 give 16. The last four give 8 by this rule, but the pictures
            // are 12 wide, which the next line allows for.
            const int size = 32 - 8 * ((id - 15000) / 4);
            EXPECT_EQ(info.bmWidth, size == 8 ? 12 : size) << id;
            EXPECT_EQ(info.bmWidth, info.bmHeight) << id;
            DeleteObject(mark);
        }
        WCHAR text[16] = {};
        EXPECT_GT(LoadStringW(module.handle, 2300, text, 16), 0);
        EXPECT_EQ(std::u16string(text), u"BK");
        EXPECT_GT(LoadStringW(module.handle, 2314, text, 16), 0);
        EXPECT_EQ(std::u16string(text), u"OR");
    }
}

// The pictures the generator drew are plain BMP and ICO files that ImageMagick reads.
TEST(LanguageModules, TheGeneratedPicturesAreReadable) {
    // The depth identify prints is per colour channel, so 8 stands for palette and true colour
    // pictures alike. Bits per pixel are read from the file header further down.
    struct Case {
        const char* file;
        const char* expected; // width height depth
    };
    const Case cases[] = {
        {"envelope_2362.bmp", "40 32 8"},
        {"page_general_920.ico", "32 32 8"},
        {"page_options_921.ico", "32 32 8"},
        {"page_printer_utilities_922.ico", "32 32 8"},
        {"page_driver_utilities_923.ico", "32 32 8"},
        {"media_gap_label_24500.bmp", "148 132 8"},
        {"media_mark_label_24501.bmp", "148 132 8"},
        {"media_continuous_label_24502.bmp", "148 132 8"},
        {"media_continuous_paper_24503.bmp", "148 132 8"},
        {"media_mark_paper_24504.bmp", "148 132 8"},
        {"media_width_arrow_24505.bmp", "148 132 8"},
        {"media_length_arrow_24506.bmp", "148 132 8"},
        {"ink_mark_32_low_15000.bmp", "32 32 8"},
        {"ink_mark_32_empty_mask_15003.bmp", "32 32 8"},
        {"ink_mark_24_empty_15005.bmp", "24 24 8"},
        {"ink_mark_16_low_mask_15010.bmp", "16 16 8"},
        {"ink_mark_12_empty_mask_15015.bmp", "12 12 8"},
        {"utility_monitor_24100.bmp", "32 32 8"},
        {"utility_import_export_24108.bmp", "32 32 8"},
        {"utility_settings_utility_24212.bmp", "32 32 8"},
        {"folder_fixed_3.bmp", "16 16 8"},
        {"folder_current_12.bmp", "16 16 8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = std::string(VKR_PICTURES_DIR) + "/" + c.file;
        // Error output is joined to the normal output, so a failing comparison shows the tool's
        // own message.
        FILE* p = popen(("identify -format '%w %h %z' '" + path + "' 2>&1").c_str(), "r");
        ASSERT_NE(p, nullptr);
        char out[256] = {};
        const size_t n = fread(out, 1, sizeof out - 1, p);
        // The exit status is checked besides the text, as the tool may print something and still
        // fail.
        EXPECT_EQ(pclose(p), 0);
        EXPECT_EQ(std::string(out, n), c.expected);
    }
    // The media pictures are palette bitmaps of 8 bits a pixel (biBitCount at byte 28 of the file).
    for (int id = 24500; id <= 24506; ++id) {
        // The words before the number differ from file to file, so a file is found by its ending.
        // The underscore keeps a longer number that ends in the same digits from matching.
        const std::string pattern = "_" + std::to_string(id) + ".bmp";
        for (const auto& entry : std::filesystem::directory_iterator(VKR_PICTURES_DIR)) {
            const std::string name = entry.path().filename().string();
            // The length is tested first because the subtraction behind it would wrap around for a
            // shorter name. compare gives 0 for a match, so any other value skips the file.
            if (name.size() < pattern.size() || name.compare(name.size() - pattern.size(), pattern.size(), pattern))
                continue;
            std::ifstream file(entry.path(), std::ios::binary);
            char header[30] = {};
            ASSERT_TRUE(file.read(header, sizeof header)) << name;
            // The count is two bytes, low byte first. The casts to uint8_t stop a byte above 127
            // from turning negative.
            EXPECT_EQ(int(uint8_t(header[28])) | int(uint8_t(header[29])) << 8, 8) << name;
        }
    }
    // The notice picture in the common module, on the transparent colour (COLORREF 0x808000).
    vkr::testing::Machine m;
    LoadedModule pictures(u"Uipictures.dll");
    HBITMAP envelope = LoadBitmapW(pictures.handle, MAKEINTRESOURCEW(2362));
    ASSERT_NE(envelope, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, envelope);
    // A COLORREF holds red in its lowest byte, so red 0, green 0x80 and blue 0x80 make 0x808000.
    // The corner must be background, and a point inside the envelope must not be.
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0x00, 0x80, 0x80));
    EXPECT_NE(GetPixel(dc, 20, 20), RGB(0x00, 0x80, 0x80));
    SelectObject(dc, old);
    DeleteObject(envelope);
    // A media form keeps the transparent colour beside the strip; the width arrow crosses the strip.
    struct Probe {
        int id, x, y;
        bool transparent;
    };
    // The first entry names its type, from which the list takes the type of the bare braces after
    // it. Picture 24505 is probed twice in column 74, at row 60 on the background and at row 34 on
    // something drawn.
    for (const Probe& p : {Probe{24500, 2, 2, true}, {24500, 74, 30, false}, {24503, 74, 2, false},
                           {24505, 74, 60, true}, {24505, 74, 34, false}, {24506, 126, 30, false}}) {
        SCOPED_TRACE(p.id);
        HBITMAP bitmap = LoadBitmapW(pictures.handle, MAKEINTRESOURCEW(p.id));
        ASSERT_NE(bitmap, nullptr);
        BITMAP info{};
        GetObjectW(bitmap, sizeof info, &info);
        EXPECT_EQ(info.bmWidth, 148);
        EXPECT_EQ(info.bmHeight, 132);
        old = SelectObject(dc, bitmap);
        EXPECT_EQ(GetPixel(dc, p.x, p.y) == RGB(0x00, 0x80, 0x80), p.transparent) << p.x << "," << p.y;
        // Taken out of the context before it is deleted, and the context is then free for the next
        // picture.
        SelectObject(dc, old);
        DeleteObject(bitmap);
    }
    DeleteDC(dc);
}

// The drives and folders of the folder selection group: 16 x 16 on pure blue, each its own picture, and
// none using that blue for what it draws (the group would show the background through it).
TEST(LanguageModules, TheFolderPicturesAreDrawnOnPureBlue) {
    vkr::testing::Machine m;
    LoadedModule pictures(u"Uipictures.dll");
    HDC dc = CreateCompatibleDC(nullptr);
    // The pixels of the pictures already passed; each new picture is compared with the whole list,
    // so two ids with the same image fail.
    std::vector<std::vector<COLORREF>> seen;
    for (const int id : {2, 3, 4, 5, 6, 10, 11, 12}) {
        SCOPED_TRACE(id);
        HBITMAP bitmap = LoadBitmapW(pictures.handle, MAKEINTRESOURCEW(id));
        ASSERT_NE(bitmap, nullptr);
        BITMAP info{};
        GetObjectW(bitmap, sizeof info, &info);
        EXPECT_EQ(info.bmWidth, 16);
        EXPECT_EQ(info.bmHeight, 16);
        HGDIOBJ old = SelectObject(dc, bitmap);
        std::vector<COLORREF> pixels;
        // Row by row from the top, so pixels[0] is the top left corner and the list has 256
        // entries.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                pixels.push_back(GetPixel(dc, x, y));
        SelectObject(dc, old);
        DeleteObject(bitmap);
        EXPECT_EQ(pixels[0], RGB(0, 0, 255)) << "the corner shows the background";
        const auto blue = std::count(pixels.begin(), pixels.end(), RGB(0, 0, 255));
        EXPECT_GT(blue, 0);
        // More than 40 of the 256 pixels must differ from the background, which means at most 215
        // blue ones.
        EXPECT_GT(256 - blue, 40) << "something drawn";
        EXPECT_EQ(std::find(seen.begin(), seen.end(), pixels), seen.end()) << "a picture of its own";
        seen.push_back(pixels);
    }
    DeleteDC(dc);
}

// The Options page: its template with the borderless note, the texts it and the settings summary load,
// and the pictures they draw, 24 bits a pixel, in sizes ImageMagick reads back.
TEST(LanguageModules, TheOptionsPageTextsAndPicturesArePresent) {
    vkr::testing::Machine m;
    for (const char16_t* file : {u"UitextE.dll", u"UitextJ.dll", u"UitextC.dll", u"UitextT.dll"}) {
        SCOPED_TRACE(vkr::toUtf8(file));
        LoadedModule module(file);
        ASSERT_NE(module.handle, nullptr);
        WCHAR text[1024] = {};
        for (int id : {14352, 14353, 14501, 14502, 14504, 14505, 14507, 14508, 16406, 8025, 1703, 1704, 1706, 1710,
                       1711, 1712})
            EXPECT_GT(LoadStringW(module.handle, UINT(id), text, 1024), 0) << id;
        // LoadStringW returns 0 for an id the module lacks, so an added string with one of these
        // ids fails the test.
        for (int id : {2039, 5204, 5205, 5206})
            EXPECT_EQ(LoadStringW(module.handle, UINT(id), text, 1024), 0) << id << " stays absent";
        // The template holds the borderless note (control 4517) as its text.
        HRSRC found = FindResourceW(module.handle, MAKEINTRESOURCEW(901), RT_DIALOG);
        ASSERT_NE(found, nullptr);
        // Texts in a dialog template are stored as UTF-16 on two-byte boundaries, so the whole
        // resource can be searched as one string. The memory belongs to the module and is not
        // freed here.
        const auto* bytes = static_cast<const char16_t*>(LockResource(LoadResource(module.handle, found)));
        // SizeofResource counts bytes, the string counts units of two bytes, hence the halving.
        const std::u16string body(bytes, SizeofResource(module.handle, found) / 2);
        // Only the figures are looked for, since the words around them are translated.
        EXPECT_NE(body.find(u"1.5 mm (0.06"), std::u16string::npos);
    }
    LoadedModule english(u"UitextE.dll");
    HRSRC found = FindResourceW(english.handle, MAKEINTRESOURCEW(901), RT_DIALOG);
    ASSERT_NE(found, nullptr);
    const auto* bytes = static_cast<const char16_t*>(LockResource(LoadResource(english.handle, found)));
    const std::u16string body(bytes, SizeofResource(english.handle, found) / 2);
    // In the English module the complete note must match letter by letter, line break included.
    EXPECT_NE(body.find(u"[Borderless Printing]\nThe printable area will be enlarged and may extend beyond the edges of "
                        u"the print media.To prevent this, it is recommended that the print margins are set to 1.5 mm "
                        u"(0.06 inch)."),
              std::u16string::npos);

    // One row stands for the ids first to last, both included; prefix, id and ".bmp" form the file
    // name, so 2646 is copies_2646.bmp.
    struct Case {
        int first, last;
        const char* prefix;
        const char* expected;
    };
    const Case cases[] = {{2646, 2653, "copies_", "64 40 8"},     {2654, 2658, "sample_", "48 64 8"},
                          {2659, 2663, "sample_", "64 48 8"},     {3100, 3100, "feed_", "64 64 8"},
                          {3250, 3250, "feed_", "64 64 8"},       {3101, 3101, "feed_overlay_", "24 24 8"},
                          {3166, 3166, "feed_overlay_", "24 24 8"}, {16001, 16012, "watermark_picture_", "128 48 8"}};
    // Returns what the tool printed, error messages included, or an empty text if it could not be
    // started. Neither equals an expected size, so the caller's comparison is enough and the exit
    // status is not looked at.
    auto identify = [](const std::string& path) {
        FILE* p = popen(("identify -format '%w %h %z' '" + path + "' 2>&1").c_str(), "r");
        char out[256] = {};
        const size_t n = p ? fread(out, 1, sizeof out - 1, p) : 0;
        if (p)
            pclose(p);
        return std::string(out, n);
    };
    for (const Case& c : cases)
        for (int id = c.first; id <= c.last; ++id) {
            const std::string path = std::string(VKR_PICTURES_DIR) + "/" + c.prefix + std::to_string(id) + ".bmp";
            SCOPED_TRACE(path);
            EXPECT_EQ(identify(path), c.expected);
            std::ifstream file(path, std::ios::binary);
            char header[30] = {};
            ASSERT_TRUE(file.read(header, sizeof header));
            // Three channels of 8 bits each, which is why identify prints 8 for the same file.
            EXPECT_EQ(int(uint8_t(header[28])), 24) << "true colour";
        }
    EXPECT_EQ(identify(std::string(VKR_PICTURES_DIR) + "/orientation_landscape_turned_2633.bmp"), "48 48 8");

    // In the common module: the orientation and feed pictures on the dialog grey; the copies, media form,
    // envelope and utility pictures on the transparent colour the resource holder names for them (a
    // COLORREF: red 0, green and blue 0x80); the watermark pictures as type 16000.
    LoadedModule pictures(u"Uipictures.dll");
    HDC dc = CreateCompatibleDC(nullptr);
    // The grey 0xC6C3C6 reads the same in either byte order. 0x808000 does not: as a COLORREF its
    // red is 0, while as RRGGBB its blue would be.
    for (const auto& [id, key] : std::vector<std::pair<int, COLORREF>>{
             {2630, 0xC6C3C6}, {2633, 0xC6C3C6}, {3100, 0xC6C3C6}, {3250, 0xC6C3C6}, {2646, 0x808000}, {2653, 0x808000},
             {24500, 0x808000}, {24506, 0x808000}, {2362, 0x808000}, {24100, 0x808000}}) {
        SCOPED_TRACE(id);
        HBITMAP bitmap = LoadBitmapW(pictures.handle, MAKEINTRESOURCEW(id));
        ASSERT_NE(bitmap, nullptr);
        HGDIOBJ old = SelectObject(dc, bitmap);
        EXPECT_EQ(GetPixel(dc, 0, 0), key);
        SelectObject(dc, old);
        DeleteObject(bitmap);
    }
    DeleteDC(dc);
    for (int n = 0; n < 12; ++n) {
        // The type is a number of the library's own, not the standard bitmap type, so LoadBitmapW
        // does not find these and the bytes are fetched directly.
        HRSRC found = FindResourceW(pictures.handle, MAKEINTRESOURCEW(16001 + n), MAKEINTRESOURCEW(16000));
        ASSERT_NE(found, nullptr) << n;
        const auto* bytes = static_cast<const char*>(LockResource(LoadResource(pictures.handle, found)));
        ASSERT_NE(bytes, nullptr);
        // A standard bitmap resource is stored without the file header that begins with BM; its
        // presence shows that the file was taken in unchanged.
        EXPECT_EQ(std::string(bytes, 2), "BM") << "a whole bitmap file";
    }
}

// The application interface's texts: level names, quality options, colour names and messages, in every
// language; the lead-in 2262 only in the Japanese module.
TEST(LanguageModules, TheSettingsAdapterTextsArePresent) {
    vkr::testing::Machine m;
    for (const char16_t* file : {u"UitextE.dll", u"UitextJ.dll", u"UitextC.dll", u"UitextT.dll"}) {
        SCOPED_TRACE(vkr::toUtf8(file));
        LoadedModule module(file);
        ASSERT_NE(module.handle, nullptr);
        WCHAR text[1024] = {};
        // Presence is enough here; the wording of the translations is not checked.
        for (int id : {1100, 1400, 1431, 1434, 1437, 1440, 1443, 1530, 2200, 2201, 2202, 2255, 2256, 2257, 2263,
                       2276, 5030, 5031, 17018, 17019, 17020})
            EXPECT_GT(LoadStringW(module.handle, UINT(id), text, 1024), 0) << id;
        // The print settings' quality names, 1900 + their quality text index.
        for (int id = 1900; id <= 1911; ++id)
            EXPECT_GT(LoadStringW(module.handle, UINT(id), text, 1024), 0) << id;
        const bool japanese = std::u16string(file) == u"UitextJ.dll";
        // Comparing two truth values tests both sides at once: the string must load from the
        // Japanese module and must not load from the other three.
        EXPECT_EQ(LoadStringW(module.handle, 2262, text, 1024) > 0, japanese);
    }
    LoadedModule english(u"UitextE.dll");
    WCHAR text[64] = {};
    ASSERT_GT(LoadStringW(english.handle, 17020, text, 64), 0);
    EXPECT_EQ(std::u16string(text), u"TBD");
}

// The size dialog's pictures: all in the common module; the samples a reader knows decode to their text.
TEST(LanguageModules, BarcodeSizePictures) {
    vkr::testing::Machine m;
    LoadedModule pictures(u"Uipictures.dll");
    for (int id = 27700; id <= 27734; ++id) {
        // The ids 27702 to 27709 are skipped, which leaves 27700, 27701 and 27710 to 27734.
        if (id > 27701 && id < 27710)
            continue;
        HBITMAP bitmap = LoadBitmapW(pictures.handle, MAKEINTRESOURCEW(id));
        EXPECT_NE(bitmap, nullptr) << id;
        // The EXPECT above lets the loop go on after a missing picture, so the handle may be null
        // here.
        if (bitmap)
            DeleteObject(bitmap);
    }
    struct Decoded {
        int id;
        const char* format;
        const char* text;
    };
    // The UPC and EAN texts end in their check digit. For 01234567890 the digits in odd places add
    // up to 20 and the others to 25; 3 x 20 + 25 = 85, and 5 more reach the next ten, so the last
    // digit is 5.
    const Decoded decoded[] = {
        {27710, "UPC-A", "012345678905"}, {27712, "EAN-13", "4912345678904"}, {27713, "EAN-8", "49123456"},
        {27714, "Code39", "ABC12"},       {27715, "ITF", "1234567890"},       {27717, "Code93", "ABC12"},
        {27718, "Code128", "ABab"},       {27726, "PDF417", "1234567890"},    {27727, "QRCode", "1234567890"},
        {27728, "MaxiCode", "1234567890"}, {27732, "Aztec", "1234567890"},    {27733, "DataMatrix", "1234567890"},
        {27734, "DataMatrix", "1234567890"},
    };
    for (const Decoded& d : decoded) {
        const std::string path = std::string(VKR_PICTURES_DIR) + "/symbol_" + std::to_string(d.id) + ".bmp";
        // Naming the format limits the reader to that kind of symbol, so a picture of another kind
        // with the same text does not pass.
        FILE* p = popen(("ZXingReader -format '" + std::string(d.format) + "' '" + path + "' 2>&1").c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        // Collects the output line by line, as its length is not known beforehand; it is also
        // shown when the text is not found.
        for (char line[512]; std::fgets(line, sizeof line, p);)
            out += line;
        pclose(p);
        // The spaces are those of the tool's own output and belong to the match. With both
        // quotation marks in the search, a longer text that merely contains the expected one
        // fails.
        EXPECT_NE(out.find("Text:       \"" + std::string(d.text) + "\""), std::string::npos) << d.id << ": " << out;
    }
}
