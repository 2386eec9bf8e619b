#include "rc.h"

#include "vkr/resource_access.h"
#include "vkr/resource_bundle.h"
#include "vkr/win/resources.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using vkr::rc::Resource;

namespace vkr::resources {
bool validBundle(const uint8_t* data, size_t size);
}

namespace {

// A scratch folder with the files a script names.
class Scratch {
public:
    Scratch() {
        char pattern[] = "/tmp/vkr-rc-XXXXXX";
        dir_ = mkdtemp(pattern);
    }
    ~Scratch() { fs::remove_all(dir_); }
    const fs::path& dir() const { return dir_; }
    void write(const std::string& name, const std::string& bytes) const {
        fs::create_directories((dir_ / name).parent_path());
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }

private:
    fs::path dir_;
};

std::string le16(uint32_t v) {
    return {char(v & 0xFF), char((v >> 8) & 0xFF)};
}
std::string le32(uint32_t v) {
    return le16(v & 0xFFFF) + le16(v >> 16);
}

// A 2x2 24-bit BMP file.
std::string bmpFile() {
    std::string pixels;
    for (int row = 0; row < 2; ++row)
        pixels += std::string("\x10\x20\x30\x40\x50\x60\0\0", 8);
    std::string info = le32(40) + le32(2) + le32(2) + le16(1) + le16(24) + le32(0) + le32(pixels.size()) +
                       le32(2835) + le32(2835) + le32(0) + le32(0);
    return "BM" + le32(14 + info.size() + pixels.size()) + le32(0) + le32(14 + 40) + info + pixels;
}

// An icon (type 1) or cursor (type 2) file with images of the given sizes; each image is a stub
// BITMAPINFOHEADER plus a marker byte.
std::string iconFile(uint16_t type, std::vector<int> sizes) {
    std::string dir = le16(0) + le16(type) + le16(sizes.size());
    std::string images;
    size_t offset = 6 + 16 * sizes.size();
    for (size_t k = 0; k < sizes.size(); ++k) {
        std::string img = le32(40) + le32(sizes[k]) + le32(sizes[k] * 2) + le16(1) + le16(32) +
                          std::string(24, '\0') + std::string(1, char('A' + k));
        dir += std::string(1, char(sizes[k])) + std::string(1, char(sizes[k])) + '\0' + '\0';
        dir += type == 1 ? le16(1) + le16(32) : le16(3 + k) + le16(4 + k); // planes/bits, or the hot spot
        dir += le32(img.size()) + le32(offset + images.size());
        images += img;
    }
    return dir + images;
}

std::vector<Resource> compile(const std::string& script, const fs::path& folder = "/tmp",
                              vkr::rc::Options options = {}) {
    return vkr::rc::compileText(script, "test.rc", folder, options);
}

const Resource* find(const std::vector<Resource>& rs, uint16_t type, uint16_t name, int lang = -1) {
    for (const auto& r : rs)
        if (!r.type.isName() && r.type.number == type && !r.name.isName() && r.name.number == name &&
            (lang < 0 || r.language == lang))
            return &r;
    return nullptr;
}

const Resource* findNamed(const std::vector<Resource>& rs, const std::u16string& type,
                          const std::u16string& name) {
    for (const auto& r : rs)
        if (r.type.text == type && r.name.text == name)
            return &r;
    return nullptr;
}

std::vector<std::u16string> stringBlock(const Resource& r) {
    std::vector<std::u16string> out;
    size_t at = 0;
    while (at + 2 <= r.data.size()) {
        size_t len = r.data[at] | (r.data[at + 1] << 8);
        at += 2;
        std::u16string s;
        for (size_t k = 0; k < len && at + 1 < r.data.size(); ++k, at += 2)
            s += char16_t(r.data[at] | (r.data[at + 1] << 8));
        out.push_back(s);
    }
    return out;
}

std::string bytesOf(const Resource& r) {
    return std::string(r.data.begin(), r.data.end());
}

} // namespace

TEST(ResourceCompiler, RejectsBrokenScriptsWithLineAndReason) {
    struct Case {
        const char* script;
        int line;
        const char* reason;
    } cases[] = {
        {"STRINGTABLE\nBEGIN\n 1 \"open\nEND\n", 3, "unterminated string"},
        {"STRINGTABLE\nBEGIN\n 1 \"a\"\n 1 \"b\"\nEND\n", 4, "used twice"},
        {"STRINGTABLE\nBEGIN\n IDS_NOPE \"a\"\nEND\n", 3, "'IDS_NOPE' is not defined"},
        {"STRINGTABLE\nBEGIN\n 1 \"a\"\n", 4, "missing END"},
        {"1 DIALOGEX 0, 0, 10\nBEGIN\nEND\n", 2, "expected ',' before 'BEGIN'"},
        {"1 DIALOGEX 0,0,10,10\nBEGIN\n  FANCYBOX \"x\", 1, 0, 0, 1, 1\nEND\n", 3,
         "unknown control statement 'FANCYBOX'"},
        {"1 DIALOGEX 0,0,10,10\nBEGIN\n  LTEXT \"x\", 1, 0, 0, 100000, 1\nEND\n", 3,
         "coordinate out of range"},
        {"1 DIALOG 0,0,10,10\nFONT 8, \"A\", 400\nBEGIN\nEND\n", 2, "need DIALOGEX"},
        {"1 MENU\nBEGIN\nEND\n", 2, "empty menu"},
        {"1 MENU\nBEGIN\n  MENUITEM \"x\"\nEND\n", 4, "',' before the menu item id"},
        {"1 ACCELERATORS\nBEGIN\n \"ab\", 1\nEND\n", 3, "one character"},
        {"1 ACCELERATORS\nBEGIN\n \"a\", 1, SHIFT\nEND\n", 3, "need VIRTKEY"},
        {"1 BITMAP \"missing.bmp\"\n", 1, "cannot find file 'missing.bmp'"},
        {"1 BITMAP \"notbmp.bin\"\n", 1, "is not a BMP file"},
        {"1 ICON \"notbmp.bin\"\n", 1, "is not an icon file"},
        {"1 RCDATA\nBEGIN\n 1 2\nEND\n", 3, "expected ',' or END"},
        {"1 RCDATA { 1 }\n1 RCDATA { 2 }\n", 2, "duplicate resource"},
        {"1 0 \"x\"\n", 1, "type 0"},
        {"1 VERSIONINFO\nBEGIN\n VALUE \"a\", \"b\", 1\nEND\n", 3, "mixes text and numbers"},
        {"#include \"nothere.h\"\n", 1, "cannot open include file 'nothere.h'"},
        {"#if 1\n1 RCDATA { 1 }\n", 1, "#if without #endif"},
        {"#endif\n", 1, "#endif without #if"},
        {"#define F(x) x\n1 RCDATA { F(1) }\n", 2, "takes arguments"},
        {"#if 1/0\n#endif\n", 1, "division by zero"},
        {"#error stop here\n", 1, "#error stop here"},
        {"LANGUAGE 0x400, 0\n", 1, "language out of range"},
        {"1 RCDATA { 0x1FFFFFFFF }\n", 1, "number too large"},
        {"1 RCDATA { 12ab }\n", 1, "malformed number"},
        {"\n\n1 RCDATA { @ }\n", 3, "unexpected character '@'"},
        {"1 RCDATA\n", 2, "expected a file name or BEGIN"},
        {"BEGIN\n", 1, "outside a resource"},
        {"1 TOOLBAR 16, 15\nBEGIN\n  BUTTON\nEND\n", 4, "expected a number"},
    };
    Scratch s;
    s.write("notbmp.bin", "hello, not an image");
    for (const auto& c : cases) {
        try {
            compile(c.script, s.dir());
            ADD_FAILURE() << "accepted: " << c.script;
        } catch (const vkr::rc::Error& e) {
            EXPECT_EQ(e.file(), "test.rc") << c.script;
            EXPECT_EQ(e.line(), c.line) << c.script << " -> " << e.what();
            EXPECT_NE(e.reason().find(c.reason), std::string::npos) << c.script << " -> " << e.what();
        }
    }
}

TEST(ResourceCompiler, DeepNestingIsAnErrorNotACrash) {
    const std::string deep(20000, '(');
    struct Case {
        std::string script;
        std::string reason;
    } cases[] = {
        {"\n1 RCDATA { " + deep + "1 }\n", "nested deeper than 256 levels at column 268"},
        {"\n#if " + deep + "1\n#endif\n", "nested deeper than 256 levels at column 261"},
        {"\n1 RCDATA { " + std::string(20000, '-') + "1 }\n", "nested deeper than 256 levels"},
    };
    Scratch s;
    for (const auto& c : cases) {
        try {
            compile(c.script, s.dir());
            ADD_FAILURE() << "accepted";
        } catch (const vkr::rc::Error& e) {
            EXPECT_EQ(e.line(), 2);
            EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.reason().substr(0, 200);
        }
    }
    // Nesting a script really uses still compiles.
    EXPECT_NO_THROW(
        compile("1 RCDATA { " + std::string(100, '(') + "1" + std::string(100, ')') + " }\n", s.dir()));
}

TEST(ResourceCompiler, ErrorsInIncludedFilesNameThatFile) {
    Scratch s;
    s.write("inner.rc", "\n1 RCDATA { NOT_DEFINED }\n");
    s.write("outer.rc", "// outer\n#include \"inner.rc\"\n");
    try {
        vkr::rc::compileFile(s.dir() / "outer.rc", {});
        FAIL();
    } catch (const vkr::rc::Error& e) {
        EXPECT_EQ(fs::path(e.file()).filename(), "inner.rc");
        EXPECT_EQ(e.line(), 2);
    }
    // The program reports the same and writes nothing.
    std::string cmd = std::string(VKRC_PROGRAM) + " -o " + (s.dir() / "out.bin").string() + " " +
                      (s.dir() / "outer.rc").string() + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[512] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    int status = pclose(p);
    EXPECT_NE(status, 0);
    EXPECT_NE(std::string(buf, n).find("inner.rc:2: error: 'NOT_DEFINED' is not defined"), std::string::npos)
        << buf;
    EXPECT_FALSE(fs::exists(s.dir() / "out.bin"));
}

TEST(ResourceCompiler, PreprocessorDefinesIncludesAndConditions) {
    Scratch s;
    s.write("ids.h",
            "#pragma once\n/* ids of the test */\n#define IDS_BASE 100\n#define IDS_NEXT (IDS_BASE + 2 * 3)\n"
            "typedef struct { int a; } NotForScripts; // C code is skipped\n#define WIDE 1 | \\\n 2\n");
    vkr::rc::Options options;
    options.defines["FROM_COMMAND_LINE"] = "7";
    auto rs = compile("#include \"ids.h\"\n#include <windows.h>\n"
                      "#if defined(IDS_BASE) && IDS_BASE > 50\n#define PICK 1\n#elif 1\n#define PICK "
                      "2\n#else\n#define PICK 3\n#endif\n"
                      "#ifdef UNDEFINED_THING\n#error not taken\n#endif\n"
                      "#if 0\n this is skipped 'even with odd text\n#endif\n"
                      "STRINGTABLE\nBEGIN\n IDS_BASE \"base\"\n IDS_NEXT, \"next\"\nEND\n"
                      "1 RCDATA { PICK, WIDE, FROM_COMMAND_LINE, IDS_NEXT - IDS_BASE, (10 | 5) & ~1, -1 }\n",
                      s.dir(), options);
    const Resource* block = find(rs, 6, 100 / 16 + 1);
    ASSERT_NE(block, nullptr);
    auto strings = stringBlock(*block);
    ASSERT_EQ(strings.size(), 16u);
    EXPECT_EQ(strings[100 % 16], u"base");
    EXPECT_EQ(strings[106 % 16], u"next");
    EXPECT_EQ(strings[0], u"");
    const Resource* data = find(rs, 10, 1);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(bytesOf(*data), le16(1) + le16(3) + le16(7) + le16(6) + le16(14) + le16(0xFFFF));
}

TEST(ResourceCompiler, StringsKeepEscapesAndNonAsciiText) {
    auto rs =
        compile("#pragma code_page(65001)\nLANGUAGE LANG_JAPANESE, SUBLANG_DEFAULT\nSTRINGTABLE\nBEGIN\n"
                " 1 \"印刷設定\"\n 2 \"tab\\there\\nnew \"\"q\"\" \\x41\\101\"\n 3 \"简体中文 繁體中文\"\n"
                " 4 \"joined \" \"parts\"\n 5 \"\\\\path\"\nEND\n");
    const Resource* block = find(rs, 6, 1, 0x0411);
    ASSERT_NE(block, nullptr);
    auto strings = stringBlock(*block);
    EXPECT_EQ(strings[1], u"印刷設定");
    EXPECT_EQ(strings[2], u"tab\there\nnew \"q\" AA");
    EXPECT_EQ(strings[3], u"简体中文 繁體中文");
    EXPECT_EQ(strings[4], u"joined parts");
    EXPECT_EQ(strings[5], u"\\path");
}

TEST(ResourceCompiler, DialogsRoundTrip) {
    auto rs = compile(R"(
#define IDC_LIST 1010
LANGUAGE LANG_ENGLISH, SUBLANG_ENGLISH_US
10 DIALOGEX 1, 2, 300, 200, 77
STYLE DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION
EXSTYLE WS_EX_CONTEXTHELP
CAPTION "Ex dialog"
MENU 55
CLASS "MyClass"
FONT 9, "Segoe UI", 700, 1, 128
BEGIN
    LTEXT "l", -1, 1, 1, 10, 8
    RTEXT "r", 2, 1, 1, 10, 8
    CTEXT "c", 3, 1, 1, 10, 8, SS_NOPREFIX
    PUSHBUTTON "p", 4, 1, 1, 10, 8, NOT WS_TABSTOP | WS_DISABLED
    DEFPUSHBUTTON "d", IDOK, 1, 1, 10, 8
    PUSHBOX "pb", 5, 1, 1, 10, 8
    CHECKBOX "cb", 6, 1, 1, 10, 8
    AUTOCHECKBOX "acb", 7, 1, 1, 10, 8
    RADIOBUTTON "rb", 8, 1, 1, 10, 8
    AUTORADIOBUTTON "arb", 9, 1, 1, 10, 8, WS_GROUP, WS_EX_STATICEDGE, 99
    STATE3 "s3", 11, 1, 1, 10, 8
    AUTO3STATE "a3", 12, 1, 1, 10, 8
    GROUPBOX "g", 13, 1, 1, 10, 8
    EDITTEXT 14, 1, 1, 10, 8, ES_AUTOHSCROLL | NOT WS_BORDER
    COMBOBOX 15, 1, 1, 10, 80, CBS_DROPDOWNLIST | WS_VSCROLL
    LISTBOX 16, 1, 1, 10, 80, LBS_SORT
    SCROLLBAR 17, 1, 1, 10, 8, SBS_VERT
    ICON 300, 18, 1, 1
    ICON "APPICON", 19, 1, 1, 20, 20
    CONTROL "", IDC_LIST, WC_LISTVIEW, LVS_REPORT | WS_BORDER, 1, 1, 100, 50, WS_EX_CLIENTEDGE
    CONTROL "Spin", 21, "msctls_updown32", UDS_ALIGNRIGHT, 1, 1, 10, 10
    CONTROL "Check", 22, "button", BS_AUTOCHECKBOX | WS_TABSTOP, 1, 1, 10, 10
    CONTROL "Plain", 23, STATIC, SS_BLACKFRAME, 1, 1, 10, 10
END
11 DIALOG 0, 0, 100, 50
CAPTION "Old"
FONT 8, "MS Sans Serif"
BEGIN
    PUSHBUTTON "Go", 1, 5, 5, 40, 14
    CONTROL "Track", 2, TRACKBAR_CLASS, TBS_AUTOTICKS, 5, 25, 80, 14
END
)");
    const Resource* ex = find(rs, 5, 10, 0x0409);
    ASSERT_NE(ex, nullptr);
    vkr::resources::DialogTemplate t;
    ASSERT_TRUE(vkr::resources::parseDialogTemplate(ex->data.data(), ex->data.size(), t));
    EXPECT_TRUE(t.extended);
    EXPECT_EQ(t.helpId, 77u);
    EXPECT_EQ(t.exStyle, 0x400u);
    EXPECT_EQ(t.style, 0x40u | 0x80u | 0x80000000u | 0x00C00000u);
    EXPECT_EQ(t.x, 1);
    EXPECT_EQ(t.y, 2);
    EXPECT_EQ(t.cy, 200);
    EXPECT_TRUE(t.menu.isOrdinal);
    EXPECT_EQ(t.menu.ordinal, 55);
    EXPECT_EQ(t.windowClass.text, u"MyClass");
    EXPECT_EQ(t.title, u"Ex dialog");
    EXPECT_EQ(t.pointSize, 9);
    EXPECT_EQ(t.weight, 700);
    EXPECT_EQ(t.italic, 1);
    EXPECT_EQ(t.charset, 128);
    EXPECT_EQ(t.face, u"Segoe UI");

    struct Item {
        DWORD id;
        WORD atom;           // 0: by name
        const char16_t* cls; // when by name
        DWORD style, exStyle, helpId;
        const char16_t* title; // nullptr: ordinal title
        WORD titleOrdinal;
    } items[] = {
        {0xFFFFFFFF, 0x82, nullptr, 0x50020000, 0, 0, u"l", 0},
        {2, 0x82, nullptr, 0x50020002, 0, 0, u"r", 0},
        {3, 0x82, nullptr, 0x50020081, 0, 0, u"c", 0},
        {4, 0x80, nullptr, 0x58000000, 0, 0, u"p", 0},
        {1, 0x80, nullptr, 0x50010001, 0, 0, u"d", 0},
        {5, 0x80, nullptr, 0x5001000A, 0, 0, u"pb", 0},
        {6, 0x80, nullptr, 0x50010002, 0, 0, u"cb", 0},
        {7, 0x80, nullptr, 0x50010003, 0, 0, u"acb", 0},
        {8, 0x80, nullptr, 0x50000004, 0, 0, u"rb", 0},
        {9, 0x80, nullptr, 0x50020009, 0x20000, 99, u"arb", 0},
        {11, 0x80, nullptr, 0x50010005, 0, 0, u"s3", 0},
        {12, 0x80, nullptr, 0x50010006, 0, 0, u"a3", 0},
        {13, 0x80, nullptr, 0x50000007, 0, 0, u"g", 0},
        {14, 0x81, nullptr, 0x50010080, 0, 0, u"", 0},
        {15, 0x85, nullptr, 0x50210003, 0, 0, u"", 0},
        {16, 0x83, nullptr, 0x50800003, 0, 0, u"", 0},
        {17, 0x84, nullptr, 0x50000001, 0, 0, u"", 0},
        {18, 0x82, nullptr, 0x50000003, 0, 0, nullptr, 300},
        {19, 0x82, nullptr, 0x50000003, 0, 0, u"APPICON", 0},
        {1010, 0, u"SysListView32", 0x50800001, 0x200, 0, u"", 0},
        {21, 0, u"msctls_updown32", 0x50000004, 0, 0, u"Spin", 0},
        {22, 0x80, nullptr, 0x50010003, 0, 0, u"Check", 0},
        {23, 0x82, nullptr, 0x50000007, 0, 0, u"Plain", 0},
    };
    ASSERT_EQ(t.items.size(), std::size(items));
    for (size_t k = 0; k < std::size(items); ++k) {
        const auto& got = t.items[k];
        const auto& want = items[k];
        SCOPED_TRACE(k);
        EXPECT_EQ(got.id, want.id);
        if (want.atom) {
            EXPECT_TRUE(got.windowClass.isOrdinal);
            EXPECT_EQ(got.windowClass.ordinal, want.atom);
        } else {
            EXPECT_EQ(got.windowClass.text, want.cls);
        }
        EXPECT_EQ(got.style, want.style);
        EXPECT_EQ(got.exStyle, want.exStyle);
        EXPECT_EQ(got.helpId, want.helpId);
        if (want.title) {
            EXPECT_EQ(got.title.text, want.title);
        } else {
            EXPECT_TRUE(got.title.isOrdinal);
            EXPECT_EQ(got.title.ordinal, want.titleOrdinal);
        }
    }
    EXPECT_EQ(t.items[2].x, 1);
    EXPECT_EQ(t.items[14].cy, 80);

    const Resource* old = find(rs, 5, 11);
    ASSERT_NE(old, nullptr);
    vkr::resources::DialogTemplate o;
    ASSERT_TRUE(vkr::resources::parseDialogTemplate(old->data.data(), old->data.size(), o));
    EXPECT_FALSE(o.extended);
    EXPECT_EQ(o.style, 0x80880000u | 0x00C00000u | 0x40u); // default style, caption and font
    EXPECT_EQ(o.face, u"MS Sans Serif");
    ASSERT_EQ(o.items.size(), 2u);
    EXPECT_EQ(o.items[1].windowClass.text, u"msctls_trackbar32");
    EXPECT_EQ(o.items[1].style, 0x50000001u);
    // The old layout: style first, 16-bit control ids.
    EXPECT_EQ(old->data[0] | (old->data[1] << 8) | (old->data[2] << 16) | (uint32_t(old->data[3]) << 24),
              0x80C80040u | 0x00080000u);
}

TEST(ResourceCompiler, MenusAndAcceleratorsInWindowsLayout) {
    auto rs = compile(R"(
1 MENU
BEGIN
    POPUP "&File"
    BEGIN
        MENUITEM "&Open", 100, CHECKED
        MENUITEM SEPARATOR
        MENUITEM "E&xit", 101, GRAYED
    END
    MENUITEM "&Help", 102, HELP
END
2 MENUEX
BEGIN
    POPUP "P", 200, MFT_STRING, MFS_ENABLED, 7
    BEGIN
        MENUITEM "A", 201, MFT_RADIOCHECK, MFS_CHECKED
        MENUITEM SEPARATOR
    END
END
4 TOOLBAR 16, 15
BEGIN
    BUTTON 500
    SEPARATOR
    BUTTON 501
END
3 ACCELERATORS
BEGIN
    "^C", 300
    "a", 301
    "B", 302, VIRTKEY, CONTROL, SHIFT
    VK_F5, 303, VIRTKEY, NOINVERT, ALT
END
)");
    auto w = [](const std::u16string& s) {
        std::string out;
        for (char16_t c : s)
            out += le16(c);
        return out + le16(0);
    };
    const Resource* menu = find(rs, 4, 1);
    ASSERT_NE(menu, nullptr);
    std::string expected = le16(0) + le16(0) +                     // header
                           le16(0x10) + w(u"&File") +              // popup
                           le16(0x08) + le16(100) + w(u"&Open") +  // checked
                           le16(0) + le16(0) + w(u"") +            // separator
                           le16(0x81) + le16(101) + w(u"E&xit") +  // grayed, last of its level
                           le16(0x4080) + le16(102) + w(u"&Help"); // help, last
    EXPECT_EQ(bytesOf(*menu), expected);

    const Resource* ex = find(rs, 4, 2);
    ASSERT_NE(ex, nullptr);
    std::string exExpected = le16(1) + le16(4) + le32(0) + le32(0) + le32(0) + le32(200) + le16(0x81) +
                             w(u"P") + le16(0) /*pad*/ + le32(7) + le32(0x200) + le32(8) + le32(201) +
                             le16(0) + w(u"A") + le16(0) /*pad*/ + le32(0x800) + le32(0) + le32(0) +
                             le16(0x80) + w(u"");
    EXPECT_EQ(bytesOf(*ex), exExpected);

    // The platform reads both layouts back into the same tree.
    vkr::resources::MenuTemplate parsed;
    ASSERT_TRUE(vkr::resources::parseMenuTemplate(menu->data.data(), menu->data.size(), parsed));
    EXPECT_FALSE(parsed.extended);
    ASSERT_EQ(parsed.items.size(), 2u);
    ASSERT_EQ(parsed.items[0].children.size(), 3u);
    EXPECT_EQ(parsed.items[0].text, u"&File");
    EXPECT_EQ(parsed.items[0].children[2].id, 101u);
    EXPECT_EQ(parsed.items[0].children[2].flags, 0x01);
    EXPECT_EQ(parsed.items[1].flags, 0x4000);
    ASSERT_TRUE(vkr::resources::parseMenuTemplate(ex->data.data(), ex->data.size(), parsed));
    EXPECT_TRUE(parsed.extended);
    ASSERT_EQ(parsed.items.size(), 1u);
    EXPECT_EQ(parsed.items[0].helpId, 7u);
    ASSERT_EQ(parsed.items[0].children.size(), 2u);
    EXPECT_EQ(parsed.items[0].children[0].type, 0x200u);
    EXPECT_EQ(parsed.items[0].children[0].state, 8u);
    EXPECT_EQ(parsed.items[0].children[1].type, 0x800u);
    for (size_t cut = 0; cut < menu->data.size(); ++cut)
        EXPECT_FALSE(vkr::resources::parseMenuTemplate(menu->data.data(), cut, parsed)) << cut;
    for (size_t cut = 0; cut < ex->data.size(); ++cut)
        EXPECT_FALSE(vkr::resources::parseMenuTemplate(ex->data.data(), cut, parsed)) << cut;

    const Resource* bar = find(rs, 241, 4);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bytesOf(*bar), le16(1) + le16(16) + le16(15) + le16(3) + le16(500) + le16(0) + le16(501));

    const Resource* acc = find(rs, 9, 3);
    ASSERT_NE(acc, nullptr);
    std::string accExpected = le16(0) + le16(3) + le16(300) + le16(0) + le16(0) + le16('a') + le16(301) +
                              le16(0) + le16(0x0D) + le16('B') + le16(302) + le16(0) + le16(0x93) +
                              le16(0x74) + le16(303) + le16(0);
    EXPECT_EQ(bytesOf(*acc), accExpected);
}

TEST(ResourceCompiler, FilesCustomTypesAndData) {
    Scratch s;
    s.write("pic.bmp", bmpFile());
    s.write("app.ico", iconFile(1, {16, 32}));
    s.write("hand.cur", iconFile(2, {32}));
    s.write("beep.wav", "RIFF....WAVEfmt ");
    s.write("gen/table.bin", std::string("\x00\x01\x02\x03", 4));
    vkr::rc::Options options;
    options.includeDirs.push_back(s.dir() / "gen"); // where generators write
    auto rs = compile(R"(
LANGUAGE LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED
LOGO BITMAP "pic.bmp"
1 ICON DISCARDABLE "app.ico"
2 CURSOR "hand.cur"
NOISE WAVE "beep.wav"
5 2000 "table.bin"
6 MYTYPE { 1, 2L, L"w", "n" }
7 RCDATA LANGUAGE LANG_ENGLISH, SUBLANG_ENGLISH_US { 0x4142 }
8 DLGINIT
BEGIN
    1001, 0x403, 4, 0, "abc\000", 0
END
)",
                      s.dir(), options);
    const Resource* bmp = findNamed(rs, u"", u"LOGO");
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(bmp->type.number, 2);
    EXPECT_EQ(bytesOf(*bmp), bmpFile().substr(14));
    EXPECT_EQ(bmp->language, 0x0804);

    const Resource* group = find(rs, 14, 1);
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->data.size(), 6u + 2 * 14);
    EXPECT_EQ(vkr::resources::bestIconImage(group->data.data(), group->data.size(), 32, 32), 2);
    EXPECT_EQ(vkr::resources::bestIconImage(group->data.data(), group->data.size(), 16, 16), 1);
    const Resource* icon2 = find(rs, 3, 2);
    ASSERT_NE(icon2, nullptr);
    EXPECT_EQ(icon2->data.back(), 'B');
    EXPECT_EQ(icon2->data.size(), 41u);

    const Resource* cursorGroup = find(rs, 12, 2);
    ASSERT_NE(cursorGroup, nullptr);
    const Resource* cursor = find(rs, 1, 1);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(bytesOf(*cursor).substr(0, 4), le16(3) + le16(4)); // hot spot
    EXPECT_EQ(bytesOf(*cursorGroup),
              le16(0) + le16(2) + le16(1) + le16(32) + le16(64) + le16(1) + le16(32) + le32(45) + le16(1));

    const Resource* wave = findNamed(rs, u"WAVE", u"NOISE");
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(bytesOf(*wave), "RIFF....WAVEfmt ");
    const Resource* table = find(rs, 2000, 5);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->data.size(), 4u);
    const Resource* mine = nullptr;
    for (const auto& r : rs)
        if (r.type.text == u"MYTYPE")
            mine = &r;
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(bytesOf(*mine), le16(1) + le32(2) + le16('w') + "n");
    const Resource* init = find(rs, 240, 8);
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(bytesOf(*init),
              le16(1001) + le16(0x403) + le16(4) + le16(0) + std::string("abc\0", 4) + le16(0));
    const Resource* data = find(rs, 10, 7);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->language, 0x0409);

    // The bundle holds them all and reads back through the platform's checks.
    auto bundle = vkr::rc::writeBundle(rs);
    EXPECT_TRUE(vkr::resources::validBundle(bundle.data(), bundle.size()));
    EXPECT_FALSE(vkr::resources::validBundle(bundle.data(), bundle.size() - 8));
    VkrResourceBundleHeader h;
    std::memcpy(&h, bundle.data(), sizeof h);
    EXPECT_EQ(h.entryCount, rs.size());
    for (size_t cut = 0; cut < 24; ++cut)
        EXPECT_FALSE(vkr::resources::validBundle(bundle.data(), cut));
    // Entries pointing outside are refused.
    auto broken = bundle;
    broken[24 + 20] = 0xFF;
    broken[24 + 23] = 0x7F;
    EXPECT_FALSE(vkr::resources::validBundle(broken.data(), broken.size()));
}

TEST(ResourceCompiler, VersionInfoReadsBackThroughVerQueryValue) {
    auto rs = compile(R"(
1 VERSIONINFO
FILEVERSION 3, 1, 4, 1
PRODUCTVERSION 2, 7
FILEFLAGSMASK VS_FFI_FILEFLAGSMASK
FILEFLAGS VS_FF_PRERELEASE
FILEOS VOS_NT_WINDOWS32
FILETYPE VFT_DRV
FILESUBTYPE VFT2_DRV_PRINTER
BEGIN
    BLOCK "StringFileInfo"
    BEGIN
        BLOCK "080404b0"
        BEGIN
            VALUE "CompanyName", "Orvex"
            VALUE "FileDescription", "打印机驱动程序"
            VALUE "Empty", ""
        END
    END
    BLOCK "VarFileInfo"
    BEGIN
        VALUE "Translation", 0x804, 1200
    END
END
)");
    const Resource* v = find(rs, 16, 1);
    ASSERT_NE(v, nullptr);
    const void* block = v->data.data();
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueW(block, u"\\", reinterpret_cast<LPVOID*>(&fixed), &len));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00030001u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00040001u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00020007u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileFlags, 2u);
    EXPECT_EQ(fixed->dwFileType, 3u);
    EXPECT_EQ(fixed->dwFileSubtype, 1u);
    WORD* tr = nullptr;
    ASSERT_TRUE(VerQueryValueW(block, u"\\VarFileInfo\\Translation", reinterpret_cast<LPVOID*>(&tr), &len));
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(tr[0], 0x0804);
    EXPECT_EQ(tr[1], 1200);
    WCHAR* text = nullptr;
    ASSERT_TRUE(VerQueryValueW(block, u"\\StringFileInfo\\080404b0\\FileDescription",
                               reinterpret_cast<LPVOID*>(&text), &len));
    EXPECT_EQ(std::u16string(text), u"打印机驱动程序");
    ASSERT_TRUE(VerQueryValueW(block, u"\\StringFileInfo\\080404B0\\companyname",
                               reinterpret_cast<LPVOID*>(&text), &len));
    EXPECT_EQ(std::u16string(text), u"Orvex");
    EXPECT_EQ(len, 6u);
    // The root's length covers the whole tree.
    EXPECT_EQ(size_t(v->data[0] | (v->data[1] << 8)), v->data.size());
}
