#include "../internal.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"
#include "windows.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;
using vkr::testing::Machine;

namespace {

void writeHost(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string readHost(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

HANDLE open(const char16_t* name, DWORD access, DWORD disposition, DWORD share = 0, DWORD flags = 0) {
    return CreateFileW(name, access, share, nullptr, disposition, flags, nullptr);
}

} // namespace

TEST(CreateFile, DispositionsOnExistingAndMissingFiles) {
    struct Case {
        DWORD disposition;
        bool exists;
        bool opens;
        DWORD error;       // last error after the call
        const char* after; // file content afterwards, null when there is no file
    } cases[] = {
        {CREATE_NEW, false, true, 0, ""},
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        {CREATE_ALWAYS, false, true, 0, ""},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {OPEN_EXISTING, true, true, 0, "old"},
        {OPEN_ALWAYS, false, true, 0, ""},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {TRUNCATE_EXISTING, true, true, 0, ""},
    };
    for (const auto& c : cases) {
        Machine m;
        fs::path host = m.root() / "c/data/f.bin";
        fs::create_directories(host.parent_path());
        if (c.exists)
            writeHost(host, "old");
        SetLastError(12345);
        HANDLE h = open(u"C:\\DATA\\F.BIN", GENERIC_READ | GENERIC_WRITE, c.disposition);
        DWORD error = GetLastError();
        SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << " exists " << c.exists);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
        EXPECT_EQ(error, c.error);
        if (h != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(h));
        }
        if (c.after) {
            EXPECT_EQ(readHost(host), c.after);
        } else {
            EXPECT_FALSE(fs::exists(host));
        }
    }
}

// A name that is a link opens what it points to, also once the name was found before: a link to a folder
// is a folder, one to nothing is a missing file.
TEST(CreateFile, ALinkOpensWhatItPointsTo) {
    Machine m;
    const fs::path folder = m.root() / "c/data";
    writeHost(folder / "a.txt", "linked");
    fs::create_directories(folder / "sub");
    fs::create_symlink(folder / "a.txt", folder / "link");
    for (int pass = 0; pass < 2; ++pass) {
        HANDLE h = open(u"C:\\data\\link", GENERIC_READ, OPEN_EXISTING);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << pass;
        char buf[16] = {};
        DWORD got = 0;
        EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &got, nullptr));
        EXPECT_EQ(std::string(buf, got), "linked");
        CloseHandle(h);
    }
    fs::remove(folder / "link");
    fs::create_directory_symlink(folder / "sub", folder / "link");
    SetLastError(0);
    EXPECT_EQ(open(u"C:\\data\\link", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED}) << "a folder opens only with backup semantics";
    fs::remove(folder / "link");
    fs::create_symlink(folder / "gone.txt", folder / "link");
    SetLastError(0);
    EXPECT_EQ(open(u"C:\\data\\link", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});
}

TEST(CreateFile, BadNamesAndArguments) {
    Machine m;
    struct Case {
        const char16_t* name;
        DWORD access, disposition, flags, error;
    } cases[] = {
        {nullptr, GENERIC_READ, OPEN_EXISTING, 0, ERROR_PATH_NOT_FOUND},
        {u"", GENERIC_READ, OPEN_EXISTING, 0, ERROR_PATH_NOT_FOUND},
        {u"C:\\nofolder\\f.txt", GENERIC_WRITE, CREATE_ALWAYS, 0, ERROR_PATH_NOT_FOUND},
        {u"C:\\Windows\\*.txt", GENERIC_READ, OPEN_EXISTING, 0, ERROR_INVALID_NAME},
        {u"C:\\Windows\\a.txt", GENERIC_READ, 0, 0, ERROR_INVALID_PARAMETER},
        {u"C:\\Windows\\a.txt", GENERIC_READ, 6, 0, ERROR_INVALID_PARAMETER},
        {u"C:\\Windows\\a.txt", GENERIC_READ, TRUNCATE_EXISTING, 0, ERROR_INVALID_PARAMETER},
        {u"C:\\Windows", GENERIC_READ, OPEN_EXISTING, 0,
         ERROR_ACCESS_DENIED}, // a folder needs backup semantics
        {u"C:\\Windows", GENERIC_READ, CREATE_NEW, FILE_FLAG_BACKUP_SEMANTICS, ERROR_FILE_EXISTS},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(CreateFileW(c.name, c.access, 0, nullptr, c.disposition, c.flags, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error) << (c.name ? vkr::toUtf8(c.name) : "(null)");
    }
    HANDLE dir = open(u"C:\\Windows", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_SHARE_READ,
                      FILE_FLAG_BACKUP_SEMANTICS);
    ASSERT_NE(dir, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    char b[4];
    EXPECT_FALSE(ReadFile(dir, b, 4, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});
    FILETIME ft;
    ASSERT_TRUE(DosDateTimeToFileTime(0x5A8F, 0, &ft));
    EXPECT_TRUE(SetFileTime(dir, nullptr, nullptr, &ft)); // a folder's times through its handle
    CloseHandle(dir);
}

TEST(FileIo, ReadWriteSeekAndSize) {
    Machine m;
    HANDLE h = open(u"C:\\io.bin", GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
    EXPECT_EQ(n, 11u);
    EXPECT_EQ(GetFileSize(h, nullptr), 11u);
    EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
    char buf[16] = {};
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "world");
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr)); // at the end: success with nothing read
    EXPECT_EQ(n, 0u);

    EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_END), 6u);
    EXPECT_EQ(SetFilePointer(h, -100, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_NEGATIVE_SEEK});
    LARGE_INTEGER to, at;
    to.QuadPart = 5;
    ASSERT_TRUE(SetFilePointerEx(h, to, &at, FILE_BEGIN));
    EXPECT_EQ(at.QuadPart, 5);
    ASSERT_TRUE(SetEndOfFile(h));
    LARGE_INTEGER size;
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 5);

    // An offset read leaves the pointer after what it read; past the end it reports the end.
    OVERLAPPED ov = {};
    ov.Offset = 1;
    ASSERT_TRUE(ReadFile(h, buf, 3, &n, &ov));
    EXPECT_EQ(std::string(buf, n), "ell");
    ov.Offset = 50;
    EXPECT_FALSE(ReadFile(h, buf, 3, &n, &ov));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_HANDLE_EOF});
    EXPECT_TRUE(FlushFileBuffers(h));
    EXPECT_EQ(GetFileType(h), DWORD{FILE_TYPE_DISK});
    CloseHandle(h);
    EXPECT_EQ(readHost(m.root() / "c/io.bin"), "hello");

    // Access is checked per handle.
    h = open(u"C:\\io.bin", GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});
    EXPECT_FALSE(SetEndOfFile(h));
    CloseHandle(h);
    EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
    EXPECT_EQ(GetFileSize(nullptr, nullptr), INVALID_FILE_SIZE);
    EXPECT_EQ(GetFileType(nullptr), DWORD{FILE_TYPE_UNKNOWN});
}

TEST(FileIo, DeleteOnCloseAndAppendOnly) {
    Machine m;
    HANDLE h = open(u"C:\\gone.tmp", GENERIC_WRITE, CREATE_ALWAYS, 0, FILE_FLAG_DELETE_ON_CLOSE);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(fs::exists(m.root() / "c/gone.tmp"));
    CloseHandle(h);
    EXPECT_FALSE(fs::exists(m.root() / "c/gone.tmp"));

    writeHost(m.root() / "c/log.txt", "a");
    h = open(u"C:\\log.txt", FILE_APPEND_DATA, OPEN_EXISTING, FILE_SHARE_READ);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "b", 1, &n, nullptr));
    CloseHandle(h);
    EXPECT_EQ(readHost(m.root() / "c/log.txt"), "ab");
}

TEST(Attributes, StoredAndEnforced) {
    Machine m;
    writeHost(m.root() / "c/a.txt", "x");
    EXPECT_EQ(GetFileAttributesW(u"C:\\a.txt"), DWORD{FILE_ATTRIBUTE_ARCHIVE});
    EXPECT_EQ(GetFileAttributesW(u"c:\\WINDOWS"), DWORD{FILE_ATTRIBUTE_DIRECTORY});
    EXPECT_EQ(GetFileAttributesW(u"C:\\missing.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});
    EXPECT_EQ(GetFileAttributesW(u"C:\\missing\\x.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_PATH_NOT_FOUND});

    ASSERT_TRUE(SetFileAttributesW(u"C:\\a.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY));
    EXPECT_EQ(GetFileAttributesW(u"C:\\A.TXT"), DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY});
    ASSERT_TRUE(SetFileAttributesW(u"C:\\a.txt", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesW(u"C:\\a.txt"), DWORD{FILE_ATTRIBUTE_NORMAL});

    // Read-only refuses writing opens, replacement and deletion, even to the host's super-user.
    ASSERT_TRUE(SetFileAttributesW(u"C:\\a.txt", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributesW(u"C:\\a.txt"), DWORD{FILE_ATTRIBUTE_READONLY});
    for (DWORD disposition : {DWORD{OPEN_EXISTING}, DWORD{CREATE_ALWAYS}, DWORD{OPEN_ALWAYS}}) {
        EXPECT_EQ(open(u"C:\\a.txt", GENERIC_WRITE, disposition), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});
    }
    EXPECT_FALSE(DeleteFileW(u"C:\\a.txt"));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});
    HANDLE h = open(u"C:\\a.txt", GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    ASSERT_TRUE(SetFileAttributesW(u"C:\\a.txt", FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_TRUE(DeleteFileW(u"C:\\a.txt"));

    // A file created hidden must be replaced as hidden.
    h = open(u"C:\\h.dat", GENERIC_WRITE, CREATE_NEW, 0, FILE_ATTRIBUTE_HIDDEN);
    CloseHandle(h);
    EXPECT_EQ(GetFileAttributesW(u"C:\\h.dat"), DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE});
    EXPECT_EQ(open(u"C:\\h.dat", GENERIC_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});

    WIN32_FILE_ATTRIBUTE_DATA data = {};
    ASSERT_TRUE(GetFileAttributesExW(u"C:\\Windows", GetFileExInfoStandard, &data));
    EXPECT_EQ(data.dwFileAttributes, DWORD{FILE_ATTRIBUTE_DIRECTORY});
    EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
}

TEST(Attributes, KeptInRecordsWhereTheFileSystemHasNoUserAttributes) {
    Machine m;
    vkr::files::useAttributeRecords(true);
    writeHost(m.root() / "c/a.txt", "x");
    ASSERT_TRUE(SetFileAttributesW(u"C:\\a.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    EXPECT_EQ(GetFileAttributesW(u"C:\\a.txt"), DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM});
    EXPECT_TRUE(MoveFileW(u"C:\\a.txt", u"C:\\b.txt")); // the record follows the file
    EXPECT_EQ(GetFileAttributesW(u"C:\\b.txt"), DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM});
    ASSERT_TRUE(SetFileAttributesW(u"C:\\b.txt", FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(DeleteFileW(u"C:\\b.txt"));
    EXPECT_TRUE(fs::is_empty(m.root() / "run/attributes")); // and goes with it
    vkr::files::useAttributeRecords(false);
}

TEST(Folders, CreateRemoveDeleteMoveCopy) {
    Machine m;
    EXPECT_TRUE(CreateDirectoryW(u"C:\\Data", nullptr));
    EXPECT_FALSE(CreateDirectoryW(u"c:\\data", nullptr));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ALREADY_EXISTS});
    EXPECT_FALSE(CreateDirectoryW(u"C:\\No\\Such", nullptr));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_PATH_NOT_FOUND});

    writeHost(m.root() / "c/Data/one.txt", "1");
    EXPECT_FALSE(RemoveDirectoryW(u"C:\\Data"));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_DIR_NOT_EMPTY});
    EXPECT_FALSE(RemoveDirectoryW(u"C:\\Data\\one.txt"));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_DIRECTORY});
    EXPECT_FALSE(DeleteFileW(u"C:\\Data"));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});
    EXPECT_FALSE(DeleteFileW(u"C:\\Data\\none.txt"));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});

    EXPECT_TRUE(CopyFileW(u"C:\\Data\\one.txt", u"C:\\Data\\two.txt", TRUE));
    EXPECT_FALSE(CopyFileW(u"C:\\Data\\one.txt", u"C:\\Data\\TWO.txt", TRUE));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_FILE_EXISTS});
    EXPECT_FALSE(CopyFileW(u"C:\\Data\\none.txt", u"C:\\Data\\x.txt", FALSE));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});
    writeHost(m.root() / "c/Data/one.txt", "one");
    EXPECT_TRUE(CopyFileW(u"C:\\Data\\one.txt", u"C:\\Data\\two.txt", FALSE));
    EXPECT_EQ(readHost(m.root() / "c/Data/two.txt"), "one");

    EXPECT_FALSE(MoveFileExW(u"C:\\Data\\one.txt", u"C:\\Data\\two.txt", 0));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ALREADY_EXISTS});
    writeHost(m.root() / "c/Data/one.txt", "new");
    EXPECT_TRUE(MoveFileExW(u"C:\\Data\\one.txt", u"C:\\Data\\two.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(readHost(m.root() / "c/Data/two.txt"), "new");
    EXPECT_FALSE(fs::exists(m.root() / "c/Data/one.txt"));
    EXPECT_TRUE(MoveFileW(u"C:\\Data\\two.txt", u"C:\\Data\\Two.TXT")); // a new spelling of the same name
    EXPECT_TRUE(fs::exists(m.root() / "c/Data/Two.TXT"));
    EXPECT_FALSE(MoveFileW(u"C:\\Data\\none", u"C:\\Data\\x"));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});

    EXPECT_TRUE(DeleteFileW(u"C:\\data\\two.txt"));
    EXPECT_TRUE(RemoveDirectoryW(u"C:\\DATA"));
    EXPECT_FALSE(fs::exists(m.root() / "c/Data"));
}

TEST(FindFile, WildcardsFollowWindowsRules) {
    Machine m;
    for (const char* n : {"Setup.INI", "setup.log", "readme", "a.b.txt", "file1.txt", "file12.txt",
                          "file.txt", "x.txtx", "notes.TXT"})
        writeHost(m.root() / "c/Pool" / n, "12345");
    fs::create_directories(m.root() / "c/Pool/Sub.dir");
    struct Case {
        const char16_t* pattern;
        std::vector<std::string> names;
    } cases[] = {
        {u"C:\\Pool\\*",
         {".", "..", "a.b.txt", "file.txt", "file1.txt", "file12.txt", "notes.TXT", "readme", "Setup.INI",
          "setup.log", "Sub.dir", "x.txtx"}},
        {u"C:\\Pool\\*.*",
         {".", "..", "a.b.txt", "file.txt", "file1.txt", "file12.txt", "notes.TXT", "readme", "Setup.INI",
          "setup.log", "Sub.dir", "x.txtx"}},
        {u"C:\\Pool\\*.txt", {"a.b.txt", "file.txt", "file1.txt", "file12.txt", "notes.TXT"}},
        {u"C:\\pool\\SETUP.*", {"Setup.INI", "setup.log"}},
        {u"C:\\Pool\\file?.txt", {"file.txt", "file1.txt"}},
        {u"C:\\Pool\\file??.txt", {"file.txt", "file1.txt", "file12.txt"}},
        {u"C:\\Pool\\*.", {".", "..", "readme"}},
        {u"C:\\Pool\\??????", {"readme"}},
        {u"C:\\Pool\\setup.ini", {"Setup.INI"}},
        {u"C:\\Pool\\sub.dir", {"Sub.dir"}},
    };
    for (const auto& c : cases) {
        WIN32_FIND_DATAW d;
        std::vector<std::string> got;
        HANDLE h = FindFirstFileW(c.pattern, &d);
        if (h != INVALID_HANDLE_VALUE) {
            do
                got.push_back(vkr::toUtf8(d.cFileName));
            while (FindNextFileW(h, &d));
            EXPECT_EQ(GetLastError(), DWORD{ERROR_NO_MORE_FILES});
            EXPECT_TRUE(FindClose(h));
        }
        EXPECT_EQ(got, c.names) << vkr::toUtf8(c.pattern);
    }

    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileW(u"C:\\Pool\\setup.log", &d);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(d.nFileSizeLow, 5u);
    EXPECT_EQ(d.dwFileAttributes, DWORD{FILE_ATTRIBUTE_ARCHIVE});
    EXPECT_EQ(d.cAlternateFileName[0], 0);
    FindClose(h);
    h = FindFirstFileW(u"C:\\*", &d); // the root of a drive lists no "." or ".."
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_NE(std::u16string(d.cFileName), u".");
    FindClose(h);

    EXPECT_EQ(FindFirstFileW(u"C:\\Pool\\*.zip", &d), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});
    EXPECT_EQ(FindFirstFileW(u"C:\\NoPool\\*", &d), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_PATH_NOT_FOUND});
    EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
}

TEST(TempFiles, UniqueNamesAreCreated) {
    Machine m;
    WCHAR folder[MAX_PATH];
    DWORD len = GetTempPathW(MAX_PATH, folder);
    ASSERT_GT(len, 0u);
    EXPECT_EQ(folder[len - 1], u'\\');
    std::set<std::u16string> names;
    for (int i = 0; i < 40; ++i) {
        WCHAR name[MAX_PATH];
        UINT n = GetTempFileNameW(folder, u"O_Sxx", 0, name);
        ASSERT_NE(n, 0u);
        std::u16string s(name);
        EXPECT_EQ(s.substr(0, len + 3), std::u16string(folder) + u"O_S");
        EXPECT_TRUE(vkr::equalsNoCase(s.substr(s.size() - 4), u".tmp"));
        EXPECT_NE(GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES); // created
        names.insert(s);
    }
    EXPECT_EQ(names.size(), 40u);

    WCHAR name[MAX_PATH];
    EXPECT_EQ(GetTempFileNameW(u"C:\\Windows\\Temp", u"ab", 0x1A2B, name), 0x1A2Bu);
    EXPECT_EQ(std::u16string(name), u"C:\\Windows\\Temp\\ab1A2B.TMP");
    EXPECT_EQ(GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES); // a given number creates nothing
    EXPECT_EQ(GetTempFileNameW(u"C:\\NoFolder", u"ab", 0, name), 0u);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_DIRECTORY});
}

TEST(FileTimes, DosDateTimeAndHandleTimes) {
    struct Case {
        WORD date, time;
    } cases[] = {{0x0021, 0x0000}, {0x5A8F, 0x8C2E}, {0xFF9F, 0xBF7D}};
    for (const auto& c : cases) {
        FILETIME ft;
        ASSERT_TRUE(DosDateTimeToFileTime(c.date, c.time, &ft));
        WORD d = 0, t = 0;
        ASSERT_TRUE(FileTimeToDosDateTime(&ft, &d, &t));
        EXPECT_EQ(d, c.date);
        EXPECT_EQ(t, c.time);
    }
    FILETIME ft;
    EXPECT_FALSE(DosDateTimeToFileTime(0x0020, 0, &ft)); // day 0
    FILETIME early = {0, 0};
    WORD d, t;
    EXPECT_FALSE(FileTimeToDosDateTime(&early, &d, &t)); // before 1980
    ASSERT_TRUE(DosDateTimeToFileTime(0x0021, 0, &ft));  // 1980-01-01 00:00
    EXPECT_EQ((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, 119600064000000000ull);

    Machine m;
    HANDLE h = open(u"C:\\t.bin", GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    ASSERT_TRUE(DosDateTimeToFileTime(0x5A8F, 0x8C2E, &ft));
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
    FILETIME write;
    ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &write));
    EXPECT_EQ(write.dwLowDateTime, ft.dwLowDateTime);
    EXPECT_EQ(write.dwHighDateTime, ft.dwHighDateTime);
    CloseHandle(h);
}

TEST(FileIo, DeviceNamesOpenStreamsBelowDev) {
    Machine m;
    ASSERT_EQ(mkfifo((m.root() / "dev/PIPE1").c_str(), 0600), 0);
    HANDLE h = open(u"\\\\.\\pipe1", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileType(h), DWORD{FILE_TYPE_PIPE});
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "abc", 3, &n, nullptr));
    char buf[8];
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "abc");
    CloseHandle(h);
}

TEST(Attributes, AnsiFormsSetTheReadOnlyBitAndGiveTheShortPath) {
    Machine m;
    fs::path host = m.path(u"C:\\Program Files\\Vk Tools\\a b.txt");
    fs::create_directories(host.parent_path());
    std::ofstream(host) << "x";
    const char* path = "C:\\Program Files\\Vk Tools\\a b.txt";
    ASSERT_TRUE(SetFileAttributesA(path, FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(GetFileAttributesA(path) & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL));
    EXPECT_FALSE(GetFileAttributesA(path) & FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(SetFileAttributesA("C:\\missing.txt", FILE_ATTRIBUTE_READONLY));

    // Names have no short forms here: the short path is the long one, with the two-call sizes.
    DWORD need = GetShortPathNameA(path, nullptr, 0);
    EXPECT_EQ(need, std::strlen(path) + 1);
    std::string out(need, '\0');
    EXPECT_EQ(GetShortPathNameA(path, out.data(), need - 1), need) << "too small: the size again";
    EXPECT_EQ(GetShortPathNameA(path, out.data(), need), need - 1);
    EXPECT_STREQ(out.c_str(), path);
    EXPECT_EQ(GetShortPathNameA("C:\\missing.txt", out.data(), need), 0u);
}
