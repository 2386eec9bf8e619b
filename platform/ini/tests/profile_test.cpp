#include "vkr/testing/machine.h"
#include "vkr/unicode.h"
#include "windows.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using vkr::testing::Machine;

namespace {

void writeHost(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string readHost(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string utf16le(const std::u16string& text) {
    std::string out = "\xFF\xFE";
    for (char16_t c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

// Text of a returned list, with each terminator shown as '|'.
std::string listText(const WCHAR* buf, DWORD n) {
    std::string out;
    for (DWORD i = 0; i < n; ++i)
        out += buf[i] ? static_cast<char>(buf[i]) : '|';
    return out;
}

constexpr const char* sample = "; settings\r\n"
                               "[General]\r\n"
                               "  Name = Label Printer  \r\n"
                               "Quoted=\"  padded  \"\r\n"
                               "Single='x'\r\n"
                               "Half=\"open\r\n"
                               "name=second wins never\r\n"
                               "Flag\r\n"
                               "Empty=\r\n"
                               "\r\n"
                               "[Paths]\n"
                               "Temp=C:\\Temp\n";

// [A] Key of the file, or empty.
std::u16string keyOfA(const char16_t* file) {
    WCHAR buf[16] = {};
    GetPrivateProfileStringW(u"A", u"Key", u"", buf, 16, file);
    return std::u16string(buf);
}

} // namespace

TEST(ProfileRead, ValuesDefaultsAndTruncation) {
    Machine m;
    writeHost(m.root() / "c/data/s.ini", sample);
    struct Case {
        const char16_t *app, *key, *deflt;
        DWORD size;
        std::u16string text;
        DWORD result;
    } cases[] = {
        {u"General", u"Name", u"", 64, u"Label Printer", 13},
        {u"GENERAL", u"name", u"", 64, u"Label Printer", 13}, // names without regard to case; the first wins
        {u"General", u"Quoted", u"", 64, u"  padded  ", 10},  // quotes come off, the inside stays
        {u"General", u"Single", u"", 64, u"x", 1},
        {u"General", u"Half", u"", 64, u"\"open", 5}, // an unmatched quote stays
        {u"General", u"Flag", u"dflt", 64, u"", 0},   // a key without "=" is there, empty
        {u"General", u"Empty", u"dflt", 64, u"", 0},
        {u"General", u"Missing", u"fallback  ", 64, u"fallback", 8}, // defaults lose trailing blanks
        {u"General", u"Missing", nullptr, 64, u"", 0},
        {u"Nowhere", u"Name", u"d", 64, u"d", 1},
        {u"Paths", u"Temp", u"", 64, u"C:\\Temp", 7}, // bare line feeds end lines too
        {u"General", u"Name", u"", 6, u"Label", 5},   // cut: nSize - 1 characters
        {u"General", u"Name", u"", 1, u"", 0},
        {u"General", u"Missing", u"fallback", 4, u"fal", 3}, // a long default is cut alike
    };
    for (const auto& c : cases) {
        WCHAR buf[64];
        std::fill(std::begin(buf), std::end(buf), u'#');
        DWORD n = GetPrivateProfileStringW(c.app, c.key, c.deflt, buf, c.size, u"C:\\data\\s.ini");
        SCOPED_TRACE(vkr::toUtf8(c.app) + "/" + vkr::toUtf8(c.key) + " size " + std::to_string(c.size));
        EXPECT_EQ(n, c.result);
        EXPECT_EQ(std::u16string(buf), c.text);
    }
    WCHAR buf[8];
    EXPECT_EQ(GetPrivateProfileStringW(u"General", u"Name", u"", nullptr, 8, u"C:\\data\\s.ini"), 0u);
    EXPECT_EQ(GetPrivateProfileStringW(u"General", u"Name", u"d", buf, 8, u"C:\\data\\none.ini"), 1u);
}

TEST(ProfileRead, ListsAreDoubleTerminatedAndCut) {
    Machine m;
    writeHost(m.root() / "c/data/s.ini", sample);
    struct Case {
        const char16_t *app, *key;
        DWORD size;
        std::string text; // the returned characters plus the final terminator
        DWORD result;
    } cases[] = {
        {nullptr, nullptr, 64, "General|Paths||", 14},
        {nullptr, nullptr, 15, "General|Paths||", 14},
        {nullptr, nullptr, 14, "General|Path||", 12}, // cut: nSize - 2, closed by two terminators
        {nullptr, nullptr, 4, "Ge||", 2},
        {nullptr, nullptr, 2, "||", 0},
        {u"general", nullptr, 64, "Name|Quoted|Single|Half|name|Flag|Empty||", 40},
        {u"General", nullptr, 8, "Name|Q||", 6},
        {u"Nowhere", nullptr, 64, "||", 0},
    };
    for (const auto& c : cases) {
        WCHAR buf[64];
        std::fill(std::begin(buf), std::end(buf), u'#');
        DWORD n = GetPrivateProfileStringW(c.app, c.key, u"ignored", buf, c.size, u"C:\\data\\s.ini");
        SCOPED_TRACE(std::string(c.app ? "keys" : "sections") + " size " + std::to_string(c.size));
        EXPECT_EQ(n, c.result);
        EXPECT_EQ(listText(buf, static_cast<DWORD>(c.text.size())), c.text);
    }

    WCHAR buf[64];
    DWORD n = GetPrivateProfileSectionW(u"Paths", buf, 64, u"C:\\data\\s.ini");
    EXPECT_EQ(listText(buf, n + 1), "Temp=C:\\Temp||");
    n = GetPrivateProfileSectionW(u"General", buf, 20, u"C:\\data\\s.ini");
    EXPECT_EQ(n, 18u);
    EXPECT_EQ(listText(buf, 20), "Name=Label Printer||");
    n = GetPrivateProfileSectionNamesW(buf, 64, u"C:\\data\\s.ini");
    EXPECT_EQ(listText(buf, n + 1), "General|Paths||");
    n = GetPrivateProfileSectionNamesW(buf, 64, u"C:\\data\\none.ini");
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(buf[0], 0);
}

TEST(ProfileRead, Integers) {
    Machine m;
    writeHost(m.root() / "c/Windows/n.ini", "[N]\nplain=42\nneg=-7\nhex=0x1F\nlead=12abc\nword=abc\nempty=\n"
                                            "spaced=  9  \nquoted=\"5\"\n");
    struct Case {
        const char16_t* key;
        UINT value;
    } cases[] = {
        {u"plain", 42},   {u"neg", static_cast<UINT>(-7)},
        {u"hex", 31},     {u"lead", 12},
        {u"word", 0},     {u"empty", 77},
        {u"missing", 77}, {u"spaced", 9},
        {u"quoted", 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetPrivateProfileIntW(u"N", c.key, 77, u"n.ini"), c.value) << vkr::toUtf8(c.key);
}

TEST(ProfileWrite, CreatesReplacesAndDeletesKeepingOrder) {
    Machine m;
    const fs::path file = m.root() / "c/data/W.ini"; // created with the spelling of its first writer
    fs::create_directories(file.parent_path());
    const char16_t* name = u"C:\\Data\\W.ini";
    EXPECT_TRUE(WritePrivateProfileStringW(u"One", u"a", u"1", name));
    EXPECT_EQ(readHost(file), "[One]\r\na=1\r\n");
    EXPECT_TRUE(WritePrivateProfileStringW(u"One", u"b", u"2", name));
    EXPECT_TRUE(WritePrivateProfileStringW(u"Two", u"c", u"3", name));
    EXPECT_TRUE(WritePrivateProfileStringW(u"one", u"c", u"4", name));   // into the first section, before Two
    EXPECT_TRUE(WritePrivateProfileStringW(u"ONE", u"A", u"new", name)); // replaced where it stands
    EXPECT_EQ(readHost(file), "[One]\r\nA=new\r\nb=2\r\nc=4\r\n\r\n[Two]\r\nc=3\r\n");
    EXPECT_TRUE(WritePrivateProfileStringW(u"One", u"b", nullptr, name));
    EXPECT_EQ(readHost(file), "[One]\r\nA=new\r\nc=4\r\n\r\n[Two]\r\nc=3\r\n");
    EXPECT_TRUE(WritePrivateProfileStringW(u"One", nullptr, nullptr, name));
    EXPECT_EQ(readHost(file), "[Two]\r\nc=3\r\n");
    EXPECT_TRUE(WritePrivateProfileStringW(u"Two", u"evil", u"x\r\n[Injected]\r\nk=v", name));
    WCHAR buf[8];
    EXPECT_EQ(GetPrivateProfileSectionNamesW(buf, 8, name), 4u); // "Two" only

    // Sections written whole.
    EXPECT_TRUE(WritePrivateProfileSectionW(u"Two", u"p=1\0q=2\0", name));
    EXPECT_EQ(readHost(file), "[Two]\r\np=1\r\nq=2\r\n");
    EXPECT_TRUE(WritePrivateProfileSectionW(u"Three", u"r=3\0", name));
    EXPECT_EQ(GetPrivateProfileIntW(u"Three", u"r", 0, name), 3u);
    EXPECT_TRUE(WritePrivateProfileSectionW(u"Two", nullptr, name));
    EXPECT_EQ(readHost(file), "[Three]\r\nr=3\r\n");

    // No folder, no file; a read-only file refuses, and no temporary file is left behind.
    EXPECT_FALSE(WritePrivateProfileStringW(u"S", u"k", u"v", u"C:\\NoFolder\\x.ini"));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_PATH_NOT_FOUND});
    ASSERT_TRUE(SetFileAttributesW(name, FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(WritePrivateProfileStringW(u"S", u"k", u"v", name));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});
    EXPECT_FALSE(WritePrivateProfileStringW(nullptr, u"k", u"v", name));
    ASSERT_TRUE(SetFileAttributesW(name, FILE_ATTRIBUTE_NORMAL));
    HANDLE held = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_FALSE(WritePrivateProfileStringW(u"S", u"k", u"v", name));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
    CloseHandle(held);
    ASSERT_TRUE(SetFileAttributesW(name, FILE_ATTRIBUTE_HIDDEN));
    EXPECT_TRUE(WritePrivateProfileStringW(u"S", u"k", u"v", name));
    EXPECT_EQ(GetFileAttributesW(name), DWORD{FILE_ATTRIBUTE_HIDDEN}); // the rewrite keeps attributes
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);

    // A bare name and the profile forms live in the Windows folder.
    EXPECT_TRUE(WritePrivateProfileStringW(u"S", u"k", u"v", u"bare.ini"));
    EXPECT_TRUE(fs::exists(m.root() / "c/Windows/bare.ini"));
    EXPECT_TRUE(WriteProfileStringW(u"windows", u"device", u"VK-R2200,winspool,USB001"));
    EXPECT_EQ(readHost(m.root() / "c/Windows/win.ini"), "[windows]\r\ndevice=VK-R2200,winspool,USB001\r\n");
    WCHAR dev[64];
    EXPECT_EQ(GetProfileStringW(u"Windows", u"Device", u"", dev, 64), 24u);
    EXPECT_EQ(GetProfileIntW(u"windows", u"none", 3), 3u);

    // The printer sections are the user's registry keys the spooler writes, not the file's.
    HKEY ports = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER,
                              u"Software\\Microsoft\\Windows NT\\CurrentVersion\\PrinterPorts", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &ports, nullptr),
              ERROR_SUCCESS);
    const std::u16string entry = u"winspool,SIM:1,15,45";
    RegSetValueExW(ports, u"VK-R2200", 0, REG_SZ, reinterpret_cast<const BYTE*>(entry.c_str()),
                   DWORD((entry.size() + 1) * 2));
    RegSetValueExW(ports, u"Other", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"winspool,FILE:"), 30);
    RegCloseKey(ports);
    EXPECT_TRUE(WriteProfileStringW(u"PrinterPorts", u"VK-R2200", u"from the file"));
    EXPECT_EQ(GetProfileStringW(u"printerports", u"vk-r2200", u"", dev, 64), 20u);
    EXPECT_EQ(std::u16string(dev), entry);
    EXPECT_EQ(GetProfileStringW(u"PrinterPorts", u"VK-R2200", u"", dev, 9), 8u) << "cut to the buffer";
    EXPECT_EQ(std::u16string(dev), u"winspool");
    EXPECT_EQ(GetProfileStringW(u"PrinterPorts", u"None", u"dflt", dev, 64), 4u);
    EXPECT_EQ(std::u16string(dev), u"dflt");
    EXPECT_EQ(GetProfileStringW(u"PrinterPorts", nullptr, u"", dev, 64), 14u);
    EXPECT_EQ(std::u16string(dev, 14), std::u16string(u"VK-R2200\0Other", 14));
    EXPECT_EQ(GetProfileStringW(u"Devices", u"VK-R2200", u"none", dev, 64), 4u) << "no Devices entry";
}

TEST(ProfileEncoding, Utf16AndAnsiFiles) {
    Machine m;
    const fs::path file = m.root() / "c/Windows/u.ini";
    writeHost(file, utf16le(u"[Grüße]\r\nKey=Wert ✓\r\n"));
    WCHAR buf[32];
    EXPECT_EQ(GetPrivateProfileStringW(u"GRÜSSE", u"key", u"", buf, 32, u"u.ini"), 0u); // no ß folding
    EXPECT_EQ(GetPrivateProfileStringW(u"GRÜßE", u"key", u"", buf, 32, u"u.ini"), 6u);
    EXPECT_EQ(std::u16string(buf), u"Wert ✓");
    EXPECT_TRUE(WritePrivateProfileStringW(u"Grüße", u"Neu", u"日本", u"u.ini"));
    EXPECT_EQ(readHost(file), utf16le(u"[Grüße]\r\nKey=Wert ✓\r\nNeu=日本\r\n"));

    // Without a mark the file is in the ANSI code page: 1252 by default.
    writeHost(m.root() / "c/Windows/a.ini", "[S]\r\nk=caf\xE9\r\n");
    EXPECT_EQ(GetPrivateProfileStringW(u"S", u"k", u"", buf, 32, u"a.ini"), 4u);
    EXPECT_EQ(std::u16string(buf), u"café");
    EXPECT_TRUE(WritePrivateProfileStringW(u"S", u"m", u"naïve", u"a.ini"));
    EXPECT_EQ(readHost(m.root() / "c/Windows/a.ini"), "[S]\r\nk=caf\xE9\r\nm=na\xEFve\r\n");
    char narrow[32];
    EXPECT_EQ(GetPrivateProfileStringA("S", "k", "", narrow, 32, "a.ini"), 4u);
    EXPECT_STREQ(narrow, "caf\xE9");

    // Code page 932: double-byte characters, one with a trail byte that is a backslash.
    m.setSetting("acp", "932");
    writeHost(m.root() / "c/Windows/j.ini", "[\x93\xFA\x96\x7B]\r\n\x95\x5C=\x83\x65\x83\x58\x83\x67\r\n");
    EXPECT_EQ(GetPrivateProfileStringW(u"日本", u"表", u"", buf, 32, u"j.ini"), 3u);
    EXPECT_EQ(std::u16string(buf), u"テスト");
    EXPECT_TRUE(WritePrivateProfileStringW(u"日本", u"表", u"表示", u"j.ini"));
    EXPECT_EQ(readHost(m.root() / "c/Windows/j.ini"), "[\x93\xFA\x96\x7B]\r\n\x95\x5C=\x95\x5C\x8E\xA6\r\n");
    EXPECT_EQ(GetPrivateProfileStringA("\x93\xFA\x96\x7B", nullptr, "", narrow, 32, "j.ini"), 3u);
    EXPECT_EQ(std::string(narrow, 4), std::string("\x95\x5C\0\0", 4));
}

TEST(ProfileWrite, WritersInTwoProcessesKeepEachOthersKeys) {
    Machine m;
    constexpr int perProcess = 40;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    auto writeKeys = [](const char16_t* prefix) {
        bool ok = true;
        for (int i = 0; i < perProcess; ++i) {
            std::u16string key = prefix + vkr::toUtf16(std::to_string(i));
            ok = WritePrivateProfileStringW(u"S", key.c_str(), u"v", u"race.ini") && ok;
        }
        return ok;
    };
    if (child == 0)
        _exit(writeKeys(u"child") ? 0 : 1);
    EXPECT_TRUE(writeKeys(u"parent"));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::vector<WCHAR> buf(8192);
    DWORD n =
        GetPrivateProfileStringW(u"S", nullptr, u"", buf.data(), static_cast<DWORD>(buf.size()), u"race.ini");
    int keys = 0;
    for (DWORD i = 0; i < n; ++i)
        keys += buf[i] == 0;
    EXPECT_EQ(keys, 2 * perProcess);
}

// A name that is a link reads the file it points to, each time the one it points to now, also when the
// name was found before (a found name's own entry is looked at, and the link is still followed).
TEST(ProfileRead, ALinkIsFollowedToTheFileItPointsToNow) {
    Machine m;
    const fs::path folder = m.root() / "c/data";
    writeHost(folder / "one.ini", "[A]\r\nKey=one\r\n");
    writeHost(folder / "two.ini", "[A]\r\nKey=second\r\n");
    fs::create_symlink(folder / "one.ini", folder / "link.ini");
    auto value = [] { return keyOfA(u"C:\\data\\link.ini"); };
    EXPECT_EQ(value(), u"one");
    EXPECT_EQ(value(), u"one");
    fs::remove(folder / "link.ini");
    fs::create_symlink(folder / "two.ini", folder / "link.ini");
    EXPECT_EQ(value(), u"second");
    fs::remove(folder / "two.ini");
    EXPECT_EQ(value(), u"") << "a link to nothing reads as a missing file";
    EXPECT_EQ(GetPrivateProfileIntW(u"A", u"Key", 7, u"C:\\data\\link.ini"), 7u);
}

// Readers parse a file once; any change of the file, by a writer here or a rewrite in place from
// outside, is read again.
TEST(ProfileRead, ChangedFilesAreReadAgain) {
    Machine m;
    const fs::path file = m.root() / "c/data/c.ini";
    writeHost(file, "[A]\r\nKey=one\r\n");
    auto value = [] { return keyOfA(u"C:\\data\\c.ini"); };
    EXPECT_EQ(value(), u"one");
    EXPECT_EQ(value(), u"one");
    ASSERT_TRUE(WritePrivateProfileStringW(u"A", u"Key", u"two", u"C:\\data\\c.ini"));
    EXPECT_EQ(value(), u"two");
    {
        std::fstream same(file, std::ios::binary | std::ios::in | std::ios::out); // same file, same size
        same.seekp(9);
        same << "six";
    }
    EXPECT_EQ(value(), u"six");
    fs::remove(file);
    EXPECT_EQ(value(), u"");
    EXPECT_EQ(GetPrivateProfileIntW(u"A", u"Key", 7, u"C:\\data\\c.ini"), 7u);
}
