// Shared pieces of the kernel tests: a machine per test and the child program.
#pragma once

#include "vkr/testing/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/error.h"
#include "vkr/win/kernel.h"
#include "vkr/win/process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace kerneltest {

enum class Kind { console, declared, imports };

inline std::string childPath(Kind kind = Kind::console) {
    const char* names[] = {"kernel_child", "kernel_child_gui", "kernel_child_loop"};
    return (vkr::testing::outDir() / names[static_cast<int>(kind)]).string();
}

// Object names unique to the test, so that a leftover of another run never meets it.
inline std::u16string uniqueName(const char* stem) {
    static int counter = 0;
    return vkr::toUtf16(std::string(stem) + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter));
}

struct Child {
    PROCESS_INFORMATION pi{};
    bool started = false;
    ~Child() {
        if (!started)
            return;
        DWORD code = 0;
        if (GetExitCodeProcess(pi.hProcess, &code) && code == STILL_ACTIVE) {
            TerminateProcess(pi.hProcess, 1);
            WaitForSingleObject(pi.hProcess, 10000);
        }
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    DWORD waitExit() {
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        return code;
    }
};

// Starts the child program with the action and settings in its environment.
inline void startChild(Child& child, const std::string& action, const std::u16string& name,
                       std::vector<std::pair<std::string, std::string>> more = {}, DWORD flags = 0,
                       Kind kind = Kind::console) {
    setenv("VKR_CHILD", action.c_str(), 1);
    setenv("VKR_CHILD_NAME", vkr::toUtf8(name).c_str(), 1);
    for (auto& [k, v] : more)
        setenv(k.c_str(), v.c_str(), 1);
    std::u16string line = u"\"" + vkr::toUtf16(childPath(kind)) + u"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si,
                               &child.pi))
        << GetLastError();
    child.started = true;
    unsetenv("VKR_CHILD");
    unsetenv("VKR_CHILD_NAME");
    for (auto& kv : more)
        unsetenv(kv.first.c_str());
}

} // namespace kerneltest
