// The child of the two-process tests. What it does comes from the environment (VKR_CHILD and friends),
// so that its command line stays free for the command-line tests.
#include "kernel/process.h"
#include "vkr/unicode.h"
#include "vkr/win/error.h"
#include "vkr/win/kernel.h"
#include "vkr/win/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#ifdef KERNEL_CHILD_GUI
VKR_GUI_PROGRAM;
#endif
#ifdef KERNEL_CHILD_IMPORTS
// Imports a message loop without declaring itself; the reference is never called.
extern "C" __attribute__((weak)) BOOL GetMessageW(void*, void*, UINT, UINT);
#endif

namespace {

std::string env(const char* key) {
    const char* v = std::getenv(key);
    return v ? v : "";
}

std::u16string name(const char* suffix = "") {
    return vkr::toUtf16(env("VKR_CHILD_NAME") + suffix);
}

[[noreturn]] void forever() {
    for (;;)
        pause();
}

void setEvent(const std::u16string& n) {
    HANDLE e = OpenEventW(EVENT_ALL_ACCESS, FALSE, n.c_str());
    if (!e)
        std::exit(90);
    SetEvent(e);
    CloseHandle(e);
}

void waitEvent(const std::u16string& n) {
    HANDLE e = OpenEventW(SYNCHRONIZE, FALSE, n.c_str());
    if (!e || WaitForSingleObject(e, INFINITE) != WAIT_OBJECT_0)
        std::exit(91);
    CloseHandle(e);
}

// A static object whose destructor needs a lock that another thread holds for good: a process end that
// runs static destructors under its other threads never finishes.
std::mutex gHeld;
struct NeedsTheLock {
    ~NeedsTheLock() { std::lock_guard g(gHeld); }
} gNeedsTheLock;

} // namespace

int main() {
    const std::string action = env("VKR_CHILD");
    if (action == "cmdline") {
        std::ofstream out(env("VKR_CHILD_OUT"), std::ios::binary);
        STARTUPINFOW si{};
        GetStartupInfoW(&si);
        char cwd[4096] = {};
        if (!getcwd(cwd, sizeof cwd))
            cwd[0] = 0;
        out << vkr::toUtf8(GetCommandLineW()) << "\n"
            << si.dwFlags << "," << si.wShowWindow << "\n"
            << cwd << "\n"
            << env("VKR_CHILD_EXTRA") << "\n"
            << (env("VKR_CHILD_FD").empty()                                   ? "none"
                : fcntl(std::atoi(env("VKR_CHILD_FD").c_str()), F_GETFD) >= 0 ? "open"
                                                                              : "closed")
            << "\n";
        return 7;
    }
    if (action == "hold-mutex") {
        HANDLE m = CreateMutexW(nullptr, TRUE, name().c_str());
        if (!m || GetLastError() == ERROR_ALREADY_EXISTS)
            return 92;
        setEvent(name("-held"));
        forever();
    }
    if (action == "set-event") {
        setEvent(name());
        return 0;
    }
    if (action == "wait-event") {
        waitEvent(name());
        return 3;
    }
    if (action == "release-semaphore") {
        HANDLE s = OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, name().c_str());
        LONG previous = -1;
        if (!s || !ReleaseSemaphore(s, 2, &previous))
            return 93;
        return static_cast<int>(previous);
    }
    if (action == "map-write") {
        HANDLE m = OpenFileMappingW(FILE_MAP_WRITE, FALSE, name().c_str());
        if (!m)
            return 94;
        char* view = static_cast<char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
        if (!view)
            return 95;
        std::string text = env("VKR_CHILD_TEXT");
        std::memcpy(view, text.c_str(), text.size() + 1);
        UnmapViewOfFile(view);
        CloseHandle(m);
        return 0;
    }
    if (action == "map-hold") {
        HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name().c_str());
        if (!m)
            return 96;
        char* view = static_cast<char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        std::string text = env("VKR_CHILD_TEXT");
        std::memcpy(view, text.c_str(), text.size() + 1);
        setEvent(name("-ready"));
        waitEvent(name("-exit"));
        UnmapViewOfFile(view);
        CloseHandle(m);
        return 0;
    }
    if (action == "exit-code") {
        ExitProcess(static_cast<UINT>(std::strtoul(env("VKR_CHILD_CODE").c_str(), nullptr, 0)));
    }
    if (action == "exit-busy") {
        std::atomic<bool> holding{false};
        std::thread([&] {
            gHeld.lock();
            holding = true;
            forever();
        }).detach();
        while (!holding)
            std::this_thread::yield();
        ExitProcess(42);
    }
    if (action == "idle") {
        waitEvent(name());
        vkr::process::signalInputIdle();
        forever();
    }
    if (action == "sleep")
        forever();
#ifdef KERNEL_CHILD_IMPORTS
    if (action == "never")
        return GetMessageW ? GetMessageW(nullptr, nullptr, 0, 0) : 98;
#endif
    return 99;
}
