#include "vkr/testing/machine.h"
#include "vkr/machine.h"
#include "vkr/unicode.h"
#include "shlobj.h"
#include "shlwapi.h"
#include "windows.h"

#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using vkr::testing::Machine;

namespace {

// Runs the current folder inside the machine for one test.
struct InFolder {
    explicit InFolder(const fs::path& p) : before(fs::current_path()) {
        fs::create_directories(p);
        fs::current_path(p);
    }
    ~InFolder() { fs::current_path(before); }
    fs::path before;
};

} // namespace

TEST(PathNames, FullPathWithFilePartAndSizes) {
    Machine m;
    InFolder cwd(m.root() / "c/Work");
    WCHAR buf[MAX_PATH];
    LPWSTR part = nullptr;
    DWORD n = GetFullPathNameW(u"sub\\..\\data.ini", MAX_PATH, buf, &part);
    EXPECT_EQ(std::u16string(buf), u"C:\\Work\\data.ini");
    EXPECT_EQ(n, 16u);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(std::u16string(part), u"data.ini");
    EXPECT_EQ(GetFullPathNameW(u"C:\\x\\", MAX_PATH, buf, &part), 5u);
    EXPECT_EQ(part, nullptr); // a folder name has no file part
    // Two calls: the size with the terminator, then the length without it.
    EXPECT_EQ(GetFullPathNameW(u"data.ini", 0, nullptr, nullptr), 17u);
    EXPECT_EQ(GetFullPathNameW(u"data.ini", 16, buf, nullptr), 17u);
    EXPECT_EQ(GetFullPathNameW(u"data.ini", 17, buf, nullptr), 16u);
    EXPECT_EQ(GetFullPathNameW(nullptr, MAX_PATH, buf, nullptr), 0u);

    EXPECT_EQ(GetCurrentDirectoryW(MAX_PATH, buf), 7u);
    EXPECT_EQ(std::u16string(buf), u"C:\\Work");
    EXPECT_EQ(GetCurrentDirectoryW(3, buf), 8u);
    EXPECT_TRUE(SetCurrentDirectoryW(u"C:\\WINDOWS\\system32"));
    GetCurrentDirectoryW(MAX_PATH, buf);
    EXPECT_EQ(std::u16string(buf), u"C:\\Windows\\System32");
    EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\nowhere"));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});
}

TEST(PathNames, LongAndShortFormsNeedAnExistingName) {
    Machine m;
    WCHAR buf[MAX_PATH];
    EXPECT_EQ(GetLongPathNameW(u"C:\\Windows\\Temp", buf, MAX_PATH), 15u);
    EXPECT_EQ(std::u16string(buf), u"C:\\Windows\\Temp");
    EXPECT_EQ(GetShortPathNameW(u"C:\\Program Files", buf, MAX_PATH), 16u);
    EXPECT_EQ(std::u16string(buf), u"C:\\Program Files");
    EXPECT_EQ(GetLongPathNameW(u"C:\\Windows\\Temp", buf, 5), 16u);
    EXPECT_EQ(GetLongPathNameW(u"C:\\Windows\\Nothing", buf, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});
    // The same buffer in and out.
    std::u16string(u"C:\\Windows").copy(buf, 10);
    buf[10] = 0;
    EXPECT_EQ(GetLongPathNameW(buf, buf, MAX_PATH), 10u);
}

TEST(PathNames, SystemAndSpecialFolders) {
    Machine m;
    WCHAR buf[MAX_PATH];
    EXPECT_EQ(GetWindowsDirectoryW(buf, MAX_PATH), 10u);
    EXPECT_EQ(std::u16string(buf), u"C:\\Windows");
    EXPECT_EQ(GetSystemDirectoryW(buf, MAX_PATH), 19u);
    EXPECT_EQ(GetSystemDirectoryW(buf, 10), 20u);
    char narrow[MAX_PATH];
    EXPECT_EQ(GetSystemDirectoryA(narrow, MAX_PATH), 19u);
    EXPECT_STREQ(narrow, "C:\\Windows\\System32");
    EXPECT_EQ(GetSystemWow64DirectoryW(buf, MAX_PATH), 19u);

    struct Case {
        int csidl;
        std::u16string path;
    } cases[] = {
        {CSIDL_COMMON_APPDATA, u"C:\\ProgramData"},
        {CSIDL_PROGRAM_FILES, u"C:\\Program Files"},
        {CSIDL_PROGRAM_FILESX86, u"C:\\Program Files (x86)"},
        {CSIDL_PERSONAL, u"C:\\Users\\" + vkr::toUtf16(vkr::machine::userName()) + u"\\Documents"},
        {CSIDL_SYSTEM, u"C:\\Windows\\System32"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, buf, c.csidl, FALSE)) << c.csidl;
        EXPECT_EQ(std::u16string(buf), c.path);
        EXPECT_EQ(SHGetFolderPathW(nullptr, c.csidl, nullptr, SHGFP_TYPE_CURRENT, buf), S_OK);
        EXPECT_EQ(std::u16string(buf), c.path);
    }
    // The Internet cache is not there until someone asks for it to be made.
    EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, buf, CSIDL_INTERNET_CACHE, FALSE));
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_INTERNET_CACHE, nullptr, SHGFP_TYPE_CURRENT, buf), E_FAIL);
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, buf, CSIDL_INTERNET_CACHE, TRUE));
    EXPECT_NE(GetFileAttributesW(buf), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, buf, 0x7F, TRUE));
    EXPECT_EQ(SHGetFolderPathW(nullptr, 0x7F, nullptr, 0, buf), E_INVALIDARG);

    PIDLIST_ABSOLUTE pidl = nullptr;
    ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_COMMON_APPDATA, &pidl), S_OK);
    ASSERT_TRUE(SHGetPathFromIDListW(pidl, buf));
    EXPECT_EQ(std::u16string(buf), u"C:\\ProgramData");
    ILFree(pidl);
    EXPECT_EQ(SHGetSpecialFolderLocation(nullptr, 0x7F, &pidl), E_INVALIDARG);
    EXPECT_EQ(pidl, nullptr);

    WCHAR temp[MAX_PATH];
    DWORD n = GetTempPathW(MAX_PATH, temp);
    EXPECT_EQ(std::u16string(temp),
              u"C:\\Users\\" + vkr::toUtf16(vkr::machine::userName()) + u"\\AppData\\Local\\Temp\\");
    EXPECT_EQ(GetTempPathW(0, nullptr), n + 1);
    EXPECT_EQ(GetTempPathW(n, temp), n + 1);

    EXPECT_EQ(GetDriveTypeW(u"C:\\"), UINT{DRIVE_FIXED});
    EXPECT_EQ(GetDriveTypeW(u"Q:\\"), UINT{DRIVE_NO_ROOT_DIR});
    EXPECT_EQ(GetDriveTypeW(u"C:\\Windows\\"), UINT{DRIVE_NO_ROOT_DIR});
    ULARGE_INTEGER avail, total, free;
    EXPECT_TRUE(GetDiskFreeSpaceExW(u"C:\\", &avail, &total, &free));
    EXPECT_GT(total.QuadPart, 0u);
}

TEST(PathNames, ShellHelpers) {
    struct Combine {
        const char16_t *dir, *file, *out;
    } combines[] = {
        {u"C:\\a", u"b.txt", u"C:\\a\\b.txt"},
        {u"C:\\a\\", u"b.txt", u"C:\\a\\b.txt"},
        {u"C:\\a\\b", u"..\\c", u"C:\\a\\c"},
        {u"C:\\a", u"\\c", u"C:\\c"},
        {u"C:\\a", u"D:\\x", u"D:\\x"},
        {u"C:\\", u"..\\..", u"C:\\"},
        {u"\\\\srv\\share", u"f", u"\\\\srv\\share\\f"},
    };
    for (const auto& c : combines) {
        WCHAR out[MAX_PATH];
        ASSERT_NE(PathCombineW(out, c.dir, c.file), nullptr);
        EXPECT_EQ(std::u16string(out), c.out) << vkr::toUtf8(c.dir) << " + " << vkr::toUtf8(c.file);
    }
    WCHAR p[MAX_PATH] = u"C:\\a";
    EXPECT_TRUE(PathAppendW(p, u"\\b"));
    EXPECT_EQ(std::u16string(p), u"C:\\a\\b");

    struct Removal {
        const char16_t *in, *out;
        BOOL changed;
    } removals[] = {
        {u"C:\\a\\b.txt", u"C:\\a", TRUE}, {u"C:\\a", u"C:\\", TRUE},
        {u"C:\\", u"C:\\", FALSE},         {u"b.txt", u"", TRUE},
        {u"C:\\a\\", u"C:\\a", TRUE},
    };
    for (const auto& s : removals) {
        WCHAR buf[MAX_PATH];
        std::u16string(s.in).copy(buf, MAX_PATH);
        buf[std::u16string(s.in).size()] = 0;
        EXPECT_EQ(PathRemoveFileSpecW(buf), s.changed) << vkr::toUtf8(s.in);
        EXPECT_EQ(std::u16string(buf), s.out) << vkr::toUtf8(s.in);
    }
    EXPECT_EQ(std::u16string(PathFindFileNameW(u"C:\\a\\b.txt")), u"b.txt");
    EXPECT_EQ(std::u16string(PathFindFileNameW(u"C:\\a\\dir\\")), u"dir\\");
    EXPECT_EQ(std::u16string(PathFindExtensionW(u"C:\\a.b\\c.txt")), u".txt");
    EXPECT_EQ(std::u16string(PathFindExtensionW(u"C:\\a.b\\c")), u"");
    WCHAR q[MAX_PATH] = u"C:\\a";
    EXPECT_EQ(*(PathAddBackslashW(q) - 1), u'\\');
    EXPECT_EQ(std::u16string(q), u"C:\\a\\");
    PathRemoveBackslashW(q);
    EXPECT_EQ(std::u16string(q), u"C:\\a");
    EXPECT_TRUE(PathIsRelativeW(u"a\\b"));
    EXPECT_FALSE(PathIsRelativeW(u"C:\\a"));
    EXPECT_EQ(PathGetCharTypeW(u'*'), UINT{GCT_WILD});
    EXPECT_EQ(PathGetCharTypeW(u'\\'), UINT{GCT_SEPARATOR});
    EXPECT_EQ(PathGetCharTypeW(u'|'), UINT{GCT_INVALID});
    EXPECT_NE(PathGetCharTypeW(u'a') & GCT_LFNCHAR, 0u);

    Machine m;
    EXPECT_TRUE(PathFileExistsW(u"C:\\Windows"));
    EXPECT_FALSE(PathFileExistsW(u"C:\\Nope"));
    EXPECT_FALSE(PathFileExistsW(nullptr));
}
