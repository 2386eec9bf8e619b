#include "kernel_test_util.h"
#include "kernel/shared.h"
#include "vkr/win/shellapi.h"

#include <filesystem>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <sstream>

using namespace kerneltest;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> readLines(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

class Processes : public ::testing::Test {
protected:
    // Runs the child with its "cmdline" action and answers what it saw, line by line.
    std::vector<std::string> run(const std::u16string* app, std::u16string line, DWORD flags = 0,
                                 const STARTUPINFOW* si = nullptr, const WCHAR* folder = nullptr,
                                 LPVOID env = nullptr, BOOL inherit = FALSE) {
        fs::path out = machine.root() / "seen.txt";
        fs::remove(out);
        setenv("VKR_CHILD", "cmdline", 1);
        setenv("VKR_CHILD_OUT", out.c_str(), 1);
        STARTUPINFOW plain{};
        plain.cb = sizeof plain;
        PROCESS_INFORMATION pi{};
        BOOL ok = CreateProcessW(app ? app->c_str() : nullptr, line.data(), nullptr, nullptr, inherit, flags,
                                 env, folder, const_cast<STARTUPINFOW*>(si ? si : &plain), &pi);
        unsetenv("VKR_CHILD");
        unsetenv("VKR_CHILD_OUT");
        EXPECT_TRUE(ok) << vkr::toUtf8(line) << " error " << GetLastError();
        if (!ok)
            return {};
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        EXPECT_EQ(code, 7u);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        return readLines(out);
    }
    // The child installed in the machine under a folder with blanks, as a symbolic link.
    std::u16string install() {
        fs::path folder = machine.path(u"C:\\Program Files\\Vk Tools");
        fs::create_directories(folder);
        fs::create_symlink(childPath(), folder / "kernel_child");
        return u"C:\\Program Files\\Vk Tools\\kernel_child.exe";
    }
    vkr::testing::Machine machine;
};

} // namespace

TEST_F(Processes, ChildSeesItsExactCommandLine) {
    std::u16string program = install();
    const std::u16string lines[] = {
        u"\"" + program + u"\" a \"b c\" \"\" d\\\"e f\\\\\"",
        u"\"" + program + u"\"",
        u"\"" + program + u"\"   two  blanks\t\ttab ",
        program + u" unquoted path with blanks",
        u"kernel_child.exe bare \"name\"",
    };
    for (const auto& line : lines) {
        auto seen = run(nullptr, line);
        ASSERT_FALSE(seen.empty()) << vkr::toUtf8(line);
        EXPECT_EQ(seen[0], vkr::toUtf8(line));
    }
    // With an application name the command line may say anything.
    auto seen = run(&program, u"whatever \"first\" token");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0], "whatever \"first\" token");

    PROCESS_INFORMATION pi{};
    STARTUPINFOW si{};
    si.cb = sizeof si;
    std::u16string missing = u"C:\\Program Files\\Vk Tools\\nothing.exe";
    EXPECT_FALSE(
        CreateProcessW(nullptr, missing.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});
}

TEST_F(Processes, StartupFlagsFolderAndEnvironmentReachTheChild) {
    std::u16string program = install();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    std::u16string block;
    for (const char* e : {"VKR_CHILD=cmdline", "VKR_CHILD_EXTRA=from the block"}) {
        block += vkr::toUtf16(e);
        block += u'\0';
    }
    block += vkr::toUtf16("VKR_CHILD_OUT=" + (machine.root() / "seen.txt").string());
    block += u'\0';
    block += u'\0';
    auto seen =
        run(nullptr, u"\"" + program + u"\"", CREATE_UNICODE_ENVIRONMENT, &si, u"C:\\Windows", block.data());
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[1], "1,0");
    EXPECT_EQ(fs::canonical(seen[2]), fs::canonical(machine.path(u"C:\\Windows")));
    EXPECT_EQ(seen[3], "from the block");

    PROCESS_INFORMATION pi{};
    std::u16string line = u"\"" + program + u"\"";
    EXPECT_FALSE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                u"C:\\NoSuchFolder", &si, &pi));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_DIRECTORY});
}

TEST_F(Processes, DescriptorsCrossOnlyWhenHandlesAreInherited) {
    std::u16string program = install();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0); // without close-on-exec, as a careless library would open one
    setenv("VKR_CHILD_FD", std::to_string(fds[0]).c_str(), 1);
    auto closed = run(nullptr, u"\"" + program + u"\"");
    auto inherited = run(nullptr, u"\"" + program + u"\"", 0, nullptr, nullptr, nullptr, TRUE);
    unsetenv("VKR_CHILD_FD");
    close(fds[0]);
    close(fds[1]);
    ASSERT_EQ(closed.size(), 5u);
    ASSERT_EQ(inherited.size(), 5u);
    EXPECT_EQ(closed[4], "closed");
    EXPECT_EQ(inherited[4], "open");
}

TEST_F(Processes, SuspendedStartWaitsForResume) {
    std::u16string name = uniqueName("Susp");
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    Child child;
    startChild(child, "set-event", name, {}, CREATE_SUSPENDED);
    EXPECT_EQ(WaitForSingleObject(e, 300), WAIT_TIMEOUT) << "the child must not run before it is resumed";
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(child.pi.hThread, &code));
    EXPECT_EQ(code, DWORD{STILL_ACTIVE});
    EXPECT_EQ(ResumeThread(child.pi.hThread), 1u);
    EXPECT_EQ(WaitForSingleObject(e, 20000), WAIT_OBJECT_0);
    EXPECT_EQ(child.waitExit(), 0u);
    EXPECT_EQ(WaitForSingleObject(child.pi.hThread, 0), WAIT_OBJECT_0);
    CloseHandle(e);
}

TEST_F(Processes, ExitCodesTerminateAndOpenProcess) {
    {
        Child child;
        startChild(child, "exit-code", u"", {{"VKR_CHILD_CODE", "0x12345678"}});
        EXPECT_EQ(child.waitExit(), 0x12345678u) << "all 32 bits of ExitProcess";
    }
    {
        Child child;
        startChild(child, "exit-busy", u"");
        EXPECT_EQ(child.waitExit(), 42u) << "ExitProcess ends the process whatever its other threads hold";
    }
    Child child;
    startChild(child, "sleep", u"");
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(child.pi.hProcess, &code));
    EXPECT_EQ(code, DWORD{STILL_ACTIVE});
    HANDLE other = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, child.pi.dwProcessId);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(GetProcessId(other), child.pi.dwProcessId);
    EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(TerminateProcess(other, 42));
    EXPECT_EQ(WaitForSingleObject(other, 20000), WAIT_OBJECT_0);
    EXPECT_EQ(child.waitExit(), 42u);
    EXPECT_TRUE(GetExitCodeThread(child.pi.hThread, &code));
    EXPECT_EQ(code, 42u);
    CloseHandle(other);
    EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, 0), nullptr);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
}

namespace {
DWORD WINAPI waitForRelease(LPVOID p) {
    WaitForSingleObject(static_cast<HANDLE>(p), INFINITE);
    return 5;
}
} // namespace

TEST_F(Processes, WaitForAnyOverAThreadAProcessAndAnEvent) {
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, waitForRelease, release, 0, nullptr);
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    Child child;
    startChild(child, "sleep", u"");
    HANDLE mix[] = {thread, child.pi.hProcess, event};

    EXPECT_EQ(WaitForMultipleObjects(3, mix, FALSE, 0), WAIT_TIMEOUT);
    SetEvent(event);
    EXPECT_EQ(WaitForMultipleObjects(3, mix, FALSE, 20000), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, mix, FALSE, 0), WAIT_TIMEOUT) << "the auto-reset event was taken";
    TerminateProcess(child.pi.hProcess, 3);
    EXPECT_EQ(WaitForMultipleObjects(3, mix, FALSE, 20000), WAIT_OBJECT_0 + 1);
    SetEvent(release);
    EXPECT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(3, mix, FALSE, 0), WAIT_OBJECT_0) << "the lowest index wins";
    EXPECT_EQ(WaitForMultipleObjects(3, mix, TRUE, 0), WAIT_TIMEOUT);
    SetEvent(event);
    EXPECT_EQ(WaitForMultipleObjects(3, mix, TRUE, 20000), WAIT_OBJECT_0);
    CloseHandle(thread);
    CloseHandle(event);
    CloseHandle(release);
}

TEST_F(Processes, WaitForInputIdle) {
    {
        Child console;
        startChild(console, "sleep", u"");
        EXPECT_EQ(WaitForInputIdle(console.pi.hProcess, 20000), WAIT_FAILED) << "no message loop to wait for";
        EXPECT_EQ(GetLastError(), DWORD{ERROR_NOT_GUI_PROCESS});
        EXPECT_EQ(WaitForInputIdle(console.pi.hProcess, INFINITE), WAIT_FAILED)
            << "an endless wait returns too";
    }
    {
        // Host programs that do not link the platform: no message loop, and exit codes of their own.
        STARTUPINFOW si{};
        si.cb = sizeof si;
        for (std::u16string line : {u"/bin/sh -c \"exec sleep 30\"", u"/bin/sh -c \"exit 3\""}) {
            PROCESS_INFORMATION pi{};
            ASSERT_TRUE(
                CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
            EXPECT_EQ(WaitForInputIdle(pi.hProcess, 20000), WAIT_FAILED);
            const bool sleeper = line.find(u"sleep") != std::u16string::npos;
            if (sleeper)
                TerminateProcess(pi.hProcess, 4);
            EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
            DWORD code = 0;
            GetExitCodeProcess(pi.hProcess, &code);
            EXPECT_EQ(code, sleeper ? 4u : 3u);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        }
    }
    for (Kind kind : {Kind::declared, Kind::imports}) {
        std::u16string name = uniqueName("Idle");
        HANDLE go = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
        Child gui;
        startChild(gui, "idle", name, {}, 0, kind);
        EXPECT_EQ(WaitForInputIdle(gui.pi.hProcess, 0), WAIT_TIMEOUT);
        SetEvent(go);
        EXPECT_EQ(WaitForInputIdle(gui.pi.hProcess, 20000), 0u);
        CloseHandle(go);
    }
}

TEST_F(Processes, ShellExecuteRecordsAddressesAndRunsPrograms) {
    std::u16string program = install();
    std::ofstream(machine.path(u"C:\\label.txt")) << "text";
    fs::path out = machine.root() / "seen.txt";
    struct Case {
        std::u16string file, parameters;
        INT_PTR answer;
        std::string logged; // the line of shell.log, empty when none
    } cases[] = {
        {u"https://www.orvex.example/support?id=1", u"", 42, "open https://www.orvex.example/support?id=1"},
        {u"C:\\Help\\vkr22.chm::/html/0X2000.htm", u"", 42, "open C:\\Help\\vkr22.chm::/html/0X2000.htm"},
        {u"mailto:service@orvex.example", u"", 42, "open mailto:service@orvex.example"},
        {u"C:\\Program Files\\Vk Tools\\missing.exe", u"", SE_ERR_FNF, ""},
        {u"C:\\missing.txt", u"", SE_ERR_FNF, ""},
        {u"C:\\label.txt", u"", SE_ERR_NOASSOC, ""},
    };
    std::vector<std::string> logged;
    for (const auto& c : cases) {
        HINSTANCE h =
            ShellExecuteW(nullptr, u"open", c.file.c_str(), c.parameters.c_str(), nullptr, SW_SHOWNORMAL);
        EXPECT_EQ(reinterpret_cast<INT_PTR>(h), c.answer) << vkr::toUtf8(c.file);
        if (!c.logged.empty())
            logged.push_back(c.logged);
    }
    EXPECT_EQ(readLines(machine.root() / "log" / "shell.log"), logged);

    // A program runs with its exact command line and the show command, and nothing is recorded.
    setenv("VKR_CHILD", "cmdline", 1);
    setenv("VKR_CHILD_OUT", out.c_str(), 1);
    HINSTANCE h =
        ShellExecuteW(nullptr, nullptr, program.c_str(), u"-mp -q\"VK-R2200 Test\"", nullptr, SW_HIDE);
    unsetenv("VKR_CHILD");
    unsetenv("VKR_CHILD_OUT");
    EXPECT_EQ(reinterpret_cast<INT_PTR>(h), 42);
    std::vector<std::string> seen;
    for (int i = 0; i < 2000 && seen.size() < 5; ++i) {
        usleep(5000);
        seen = readLines(out);
    }
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], vkr::toUtf8(u"\"" + program + u"\" -mp -q\"VK-R2200 Test\""));
    EXPECT_EQ(seen[1], std::to_string(STARTF_USESHOWWINDOW) + "," + std::to_string(SW_HIDE));
    EXPECT_EQ(readLines(machine.root() / "log" / "shell.log"), logged);
}

TEST_F(Processes, AnsiFormStartsAProgramWithBlanksInItsPathAndReadsItsExitCode) {
    std::string program = vkr::toUtf8(install());
    setenv("VKR_CHILD", "exit-code", 1);
    setenv("VKR_CHILD_CODE", "42", 1);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // Unquoted, the path's blanks would split it: the program runs only if nothing but our own
    // command-line rules read it.
    std::string line = "\"" + program + "\" first; echo not-a-shell";
    BOOL ok = CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    unsetenv("VKR_CHILD");
    unsetenv("VKR_CHILD_CODE");
    ASSERT_TRUE(ok) << GetLastError();
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 42u);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    EXPECT_FALSE(CreateProcessA(nullptr, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(AnsiMessages, PostedCharacterArrivesAsTheWideCharacterOfTheAnsiCodePage) {
    vkr::testing::Machine machine; // code page 1252
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE); // the thread's queue, as Windows makes it
    ASSERT_TRUE(PostMessageA(nullptr, WM_CHAR, 0x80, 7));
    ASSERT_TRUE(PostMessageA(nullptr, WM_USER + 1, 0x80, 8));
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, UINT{WM_CHAR});
    EXPECT_EQ(msg.wParam, WPARAM{0x20AC}) << "the euro sign";
    EXPECT_EQ(msg.lParam, LPARAM{7});
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.wParam, WPARAM{0x80}) << "other messages pass unchanged";
}

// The process's and the thread's own ids are kept, and a child made by fork() (which runs no start-up of
// ours) must see its own, not its parent's, even when the parent asked before the fork.
TEST(SelfPid, AForkedChildAndGrandchildSeeTheirOwnIds) {
    const int parent = vkr::kernel::selfPid();
    ASSERT_EQ(parent, int(getpid()));
    ASSERT_EQ(vkr::kernel::selfTid(), int(syscall(SYS_gettid)));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        int seen[5] = {vkr::kernel::selfPid(), int(getpid()), 0, 0, 0};
        seen[4] = vkr::kernel::selfTid() == int(syscall(SYS_gettid)) ? 0 : 1;
        const pid_t grandchild = fork();
        if (grandchild == 0) {
            const int own[2] = {vkr::kernel::selfPid(), int(getpid())};
            const bool ownThread = vkr::kernel::selfTid() == int(syscall(SYS_gettid));
            _exit(own[0] == own[1] && own[0] != seen[0] && ownThread ? 0 : 1);
        }
        int status = 0;
        waitpid(grandchild, &status, 0);
        seen[2] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        seen[3] = vkr::kernel::selfPid();
        _exit(write(fds[1], seen, sizeof seen) == sizeof seen ? 0 : 1);
    }
    close(fds[1]);
    int seen[5] = {};
    const ssize_t got = read(fds[0], seen, sizeof seen);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(got, ssize_t(sizeof seen));
    EXPECT_EQ(seen[0], int(child));
    EXPECT_EQ(seen[1], int(child));
    EXPECT_EQ(seen[2], 0) << "the grandchild saw another process's id";
    EXPECT_EQ(seen[3], int(child));
    EXPECT_EQ(seen[4], 0) << "the child's thread took its parent's thread id";
    EXPECT_EQ(vkr::kernel::selfPid(), parent);
}
