// Windows of another process: found by class and title, reached by posts, sends and WM_COPYDATA; a
// send to a window whose process has died fails at once.
#include <windows.h>

#include "vkr/machine.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>
#include <vector>

namespace {

uint32_t fnv(const std::vector<uint8_t>& b) {
    uint32_t h = 2166136261u;
    for (uint8_t c : b)
        h = (h ^ c) * 16777619u;
    return h;
}

class OtherProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ready = CreateEventW(nullptr, TRUE, FALSE, u"Local\\user-ready");
        posted = CreateEventW(nullptr, TRUE, FALSE, u"Local\\user-posted");
        ASSERT_TRUE(ready && posted);
        setenv("VKR_USER_READY", "Local\\user-ready", 1);
        setenv("VKR_USER_POSTED", "Local\\user-posted", 1);
        std::u16string app = vkr::toUtf16((vkr::testing::outDir() / "user_child").string());
        std::u16string line = u"user_child VkrProbe \"Probe A\"";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        ASSERT_TRUE(
            CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
    }
    void TearDown() override {
        if (pi.hProcess) {
            TerminateProcess(pi.hProcess, 1);
            WaitForSingleObject(pi.hProcess, 20000);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        }
        CloseHandle(ready);
        CloseHandle(posted);
    }
    vkr::testing::Machine machine;
    HANDLE ready = nullptr, posted = nullptr;
    PROCESS_INFORMATION pi{};
};

TEST_F(OtherProcess, HiddenWindowFoundPostedToAndSentACopyDataBlock) {
    HWND h = FindWindowW(u"vkrprobe", u"Probe A");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(FindWindowW(u"VkrProbe", u"Probe B"), nullptr);
    EXPECT_EQ(FindWindowW(nullptr, u"Probe A"), h);
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    EXPECT_EQ(pid, pi.dwProcessId);
    EXPECT_TRUE(IsWindow(h));
    WCHAR title[32];
    EXPECT_EQ(GetWindowTextW(h, title, 32), 7);
    EXPECT_EQ(std::u16string(title), u"Probe A");
    UINT registered = RegisterWindowMessageW(u"vkr.probe");
    EXPECT_GE(registered, 0xC000u);
    EXPECT_EQ(SendMessageW(h, WM_USER + 4, 0, 0), (LRESULT)registered)
        << "both processes agree on the number";
    EXPECT_NE(RegisterWindowMessageW(u"vkr.other"), registered);

    ASSERT_TRUE(PostMessageW(h, WM_USER + 1, 4242, 0));
    ASSERT_EQ(WaitForSingleObject(posted, 20000), WAIT_OBJECT_0);
    EXPECT_EQ(SendMessageW(h, WM_USER + 2, 0, 0), 4242);

    std::vector<uint8_t> block(593);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = (uint8_t)(i * 7 + 3);
    COPYDATASTRUCT cds{0x55, (DWORD)block.size(), block.data()};
    LRESULT expected = (LRESULT)(fnv(block) ^ (593u << 20) ^ 0x55u);
    EXPECT_EQ(SendMessageW(h, WM_COPYDATA, 0, (LPARAM)&cds), expected);
}

// The run folders are the user's alone; a folder others may enter, or a socket that is a link, is not
// followed to the window behind it.
TEST_F(OtherProcess, RunFolderIsPrivateAndForeignSocketsAreRefused) {
    namespace fs = std::filesystem;
    HWND h = FindWindowW(u"VkrProbe", u"Probe A");
    ASSERT_NE(h, nullptr);
    const fs::path run = vkr::machine::root() / "run", user = run / "user";
    for (const fs::path& p : {run, user, user / "windows"}) {
        struct stat st {};
        ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
    }
    ASSERT_TRUE(PostMessageW(h, WM_USER + 1, 77, 0));
    ASSERT_EQ(WaitForSingleObject(posted, 20000), WAIT_OBJECT_0);
    ASSERT_EQ(SendMessageW(h, WM_USER + 2, 0, 0), 77);

    ::chmod(user.c_str(), 0755);
    SetLastError(0);
    EXPECT_EQ(SendMessageW(h, WM_USER + 2, 0, 0), 0) << "a folder open to others";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    ::chmod(user.c_str(), 0700);

    const fs::path socket = user / (std::to_string(pi.dwProcessId) + ".sock"), moved = user / "moved.sock";
    fs::rename(socket, moved);
    fs::create_symlink(moved, socket);
    EXPECT_EQ(SendMessageW(h, WM_USER + 2, 0, 0), 0) << "a socket reached through a link";
    fs::remove(socket);
    fs::rename(moved, socket);
    EXPECT_EQ(SendMessageW(h, WM_USER + 2, 0, 0), 77);
}

TEST_F(OtherProcess, SendToAWindowWhoseProcessDiedFailsAtOnce) {
    HWND h = FindWindowW(u"VkrProbe", u"Probe A");
    ASSERT_NE(h, nullptr);
    TerminateProcess(pi.hProcess, 1);
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
    // A timeout far beyond the test's run: the failure must come from the death, not the clock.
    DWORD_PTR r = 99;
    SetLastError(0);
    EXPECT_EQ(SendMessageTimeoutW(h, WM_USER + 2, 0, 0, SMTO_NORMAL, 600000, &r), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(SendMessageW(h, WM_USER + 2, 0, 0), 0);
    EXPECT_FALSE(PostMessageW(h, WM_USER + 1, 1, 0));
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(FindWindowW(u"VkrProbe", u"Probe A"), nullptr);
}

TEST_F(OtherProcess, ProcessDyingDuringASendEndsTheSend) {
    HWND h = FindWindowW(u"VkrProbe", u"Probe A");
    ASSERT_NE(h, nullptr);
    DWORD_PTR r = 99;
    SetLastError(0);
    EXPECT_EQ(SendMessageTimeoutW(h, WM_USER + 3, 0, 0, SMTO_NORMAL, 600000, &r), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
}

} // namespace

TEST(StartupShowCommand, TakesTheFirstShowWindowOfAProgram) {
    vkr::testing::Machine machine;
    struct Case {
        DWORD flags;
        WORD show;
        const char16_t* how; // what the program does with its window
        LRESULT visible;
    } cases[] = {
        {STARTF_USESHOWWINDOW, SW_HIDE, u"show", 0},
        {STARTF_USESHOWWINDOW, SW_SHOWMINNOACTIVE, u"show", 1},
        {0, SW_HIDE, u"show", 1},
        // A hide stays a hide (a background monitor's hidden window once came up shown).
        {STARTF_USESHOWWINDOW, SW_SHOWNORMAL, u"hide", 0},
        // A window shown from another thread is not the program's main window (a preview on its UI thread).
        {STARTF_USESHOWWINDOW, SW_HIDE, u"thread", 1},
    };
    HANDLE ready = CreateEventW(nullptr, FALSE, FALSE, u"Local\\show-ready");
    ASSERT_NE(ready, nullptr);
    setenv("VKR_USER_READY", "Local\\show-ready", 1);
    std::u16string app = vkr::toUtf16((vkr::testing::outDir() / "user_child").string());
    for (const auto& c : cases) {
        std::u16string line = std::u16string(u"user_child VkrShow Shown ") + c.how;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = c.flags;
        si.wShowWindow = c.show;
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(
            CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
        HWND h = FindWindowW(u"VkrShow", u"Shown");
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(SendMessageW(h, WM_USER + 5, 0, 0), c.visible) << c.flags << " " << c.show;
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, 20000);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    CloseHandle(ready);
}
