#include "config/ox_file.h"
#include "entry/debug_hook.h"
#include "probe.h"

#include "vkr/clock.h"
#include "vkr/testing/machine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <windows.h>

using vkr::testing::Machine;

namespace {

constexpr const WCHAR* kFile = u"C:\\ProgramData\\Orvex\\test.dat";

class OXFileTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(machine.path(u"C:\\ProgramData\\Orvex")); }
    void write(const WCHAR* path, const std::string& text) {
        std::ofstream(machine.path(path), std::ios::binary) << text;
    }
    Machine machine;
};

// Holds a file open without sharing, as another process printing at the same time would.
HANDLE holdExclusively(const WCHAR* path) {
    return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

} // namespace

// First in this program: the per-user debug value is read once per process. Set, it must not stop a
// process that has no debugger.
TEST(DebugHook, ReturnsWithoutADebuggerAlsoWhenSwitchedOn) {
    Machine m;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\Orvex\\PRINTER", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              0);
    DWORD on = 1;
    RegSetValueExW(key, u"OXDRV_DEBUG", 0, REG_DWORD, reinterpret_cast<BYTE*>(&on), 4);
    RegCloseKey(key);
    unsigned long before = DebugHookCallCount();
    DebugHook();
    DebugHook();
    EXPECT_EQ(DebugHookCallCount() - before, 2u);
}

TEST_F(OXFileTest, MissingFileFailsAtOnce) {
    COXFile file(kFile);
    uint64_t start = vkr::clock::nowMs();
    EXPECT_EQ(file.OpenWithRetry(0, 10), 0);
    // Ten retries would take at least 500 ms; the margin keeps a loaded machine from failing the test.
    EXPECT_LT(vkr::clock::nowMs() - start, 250u);
    EXPECT_EQ(file.IsPresent(), 0);
}

TEST_F(OXFileTest, HeldFileIsRetriedInFiftyMillisecondStepsThenFails) {
    write(kFile, "data");
    HANDLE other = holdExclusively(kFile);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    COXFile file(kFile);
    EXPECT_EQ(file.IsPresent(), 1); // held, but present
    uint64_t start = vkr::clock::nowMs();
    EXPECT_EQ(file.OpenWithRetry(0, 4), 0);
    uint64_t waited = vkr::clock::nowMs() - start;
    EXPECT_GE(waited, 200u); // four pauses of 50 ms
    EXPECT_LT(waited, 2000u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(other);
}

// Held by another process of the machine: retried, then given up; opened once the other lets go.
TEST_F(OXFileTest, FileHeldByAnotherProcess) {
    write(kFile, "data");
    auto ready = machine.root() / "ready";
    auto hold = [&](const char* ms) {
        std::filesystem::remove(ready);
        pid_t pid = startProbe({"file", "C:\\ProgramData\\Orvex\\test.dat", ready.string(), ms});
        while (pid > 0 && !std::filesystem::exists(ready))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return pid;
    };
    pid_t pid = hold("600");
    ASSERT_GT(pid, 0);
    COXFile file(kFile);
    uint64_t start = vkr::clock::nowMs();
    EXPECT_EQ(file.OpenWithRetry(0, 3), 0);
    EXPECT_GE(vkr::clock::nowMs() - start, 150u);
    EXPECT_EQ(waitProbe(pid), 0);

    pid = hold("150");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(file.OpenWithRetry(0, 40), 1);
    EXPECT_EQ(waitProbe(pid), 0);
}

TEST_F(OXFileTest, HeldFileOpensWhenTheOtherLetsGo) {
    write(kFile, "data");
    HANDLE other = holdExclusively(kFile);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    std::thread release([other] {
        vkr::clock::sleepMs(120);
        CloseHandle(other);
    });
    COXFile file(kFile);
    EXPECT_EQ(file.OpenWithRetry(1, 50), 1);
    release.join();
    char buf[8] = {};
    EXPECT_EQ(file.Read(buf, sizeof(buf)), 4);
    EXPECT_STREQ(buf, "data");
}

TEST_F(OXFileTest, OpenKeepsTheFirstHandleAndNeedsAPath) {
    write(kFile, "data");
    COXFile file(kFile);
    ASSERT_EQ(file.Open(0), 1);
    HANDLE first = file.Handle();
    EXPECT_EQ(file.Open(1 | 0x10), 1);
    EXPECT_EQ(file.Handle(), first);
    EXPECT_EQ(file.Write("x", 1), -1); // still the read-only handle

    COXFile unnamed;
    EXPECT_EQ(unnamed.Open(0), 0);
    EXPECT_EQ(unnamed.OpenWithRetry(0, 3), 0);
}

TEST_F(OXFileTest, SharingFlagsDecideWhatOthersMayDo) {
    write(kFile, "data");
    struct Case {
        DWORD flags;
        bool otherReads;
    } cases[] = {{0x10, false}, {0x20, true}, {0x30, false}, {0x00, true}, {0x40, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        COXFile file(kFile);
        ASSERT_EQ(file.Open(c.flags), 1);
        EXPECT_EQ(COXFile::PathExists(kFile), c.otherReads ? 1 : 0);
    }
}

TEST_F(OXFileTest, CreateNewAndCreateNewForEveryone) {
    COXFile file(kFile);
    ASSERT_EQ(file.CreateNew(), 1);
    EXPECT_EQ(file.Write("abc", 3), 3);
    file.Close();
    EXPECT_EQ(file.CreateNew(), 0); // exists now

    const WCHAR* other = u"C:\\ProgramData\\Orvex\\everyone.dat";
    COXFile shared(other);
    EXPECT_EQ(shared.CreateNewForEveryone(), 1);
    EXPECT_EQ(shared.Handle(), INVALID_HANDLE_VALUE); // stays closed
    auto host = machine.path(other);
    ASSERT_TRUE(std::filesystem::exists(host));
    auto perms = std::filesystem::status(host).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::others_write, std::filesystem::perms::none);

    write(other, "keep");
    EXPECT_EQ(shared.CreateNewForEveryone(), 1);
    EXPECT_EQ(std::filesystem::file_size(host), 4u); // left untouched
}

TEST_F(OXFileTest, IniReadsTellMissingKeysBySentinel) {
    const WCHAR* ini = u"C:\\ProgramData\\Orvex\\test.ini";
    write(ini, "[S]\r\nkey=value\r\nempty=\r\nsentinel=INI_ERROR_STRING\r\nlong=abcdefghijklmnop\r\n");
    COXIniFile file(ini);
    WCHAR buf[32];
    struct Case {
        const WCHAR* key;
        DWORD size;
        int result;
        const WCHAR* text;
        bool cleared; // the whole buffer, as for a missing key
    } cases[] = {
        {u"key", 32, 5, u"value", false},
        {u"missing", 32, 0, u"", true},
        {u"empty", 32, 0, u"", false},
        {u"sentinel", 32, 0, u"", true},
        {u"missing", 5, 0, u"", true}, // the sentinel cut to the buffer
                                       // still reads as missing
        {u"long", 5, 4, u"abcd", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key, c.key + std::char_traits<char16_t>::length(c.key)));
        std::fill(std::begin(buf), std::end(buf), u'#');
        EXPECT_EQ(file.ReadString(u"S", c.key, buf, c.size), c.result);
        EXPECT_EQ(std::u16string(buf, std::char_traits<char16_t>::length(c.text)), c.text);
        EXPECT_EQ(buf[std::char_traits<char16_t>::length(c.text)], 0);
        for (DWORD i = 0; c.cleared && i < c.size; ++i)
            EXPECT_EQ(buf[i], 0) << i;
    }
    EXPECT_EQ(file.ReadString(u"S", u"key", nullptr, 0), 5); // presence test
    EXPECT_EQ(file.ReadString(u"S", u"missing", nullptr, 0), 0);
    EXPECT_EQ(file.ReadString(u"S", nullptr, buf, 32), 0);

    EXPECT_EQ(file.WriteString(u"S", u"new", u"1"), 1);
    EXPECT_EQ(file.ReadString(u"S", u"new", buf, 32), 1);
    EXPECT_EQ(file.WriteString(u"S", u"new", nullptr), 0);

    COXIniFile absent(u"C:\\ProgramData\\Orvex\\absent.ini");
    EXPECT_EQ(absent.WriteString(u"S", u"k", u"v"), 0);
    EXPECT_FALSE(std::filesystem::exists(machine.path(u"C:\\ProgramData\\Orvex\\absent.ini")));
    EXPECT_EQ(absent.ReadString(u"S", u"k", buf, 32), 0);
}
