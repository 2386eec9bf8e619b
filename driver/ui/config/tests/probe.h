// Starts a probe program (the lock probe unless named) as a second process of the machine.
#pragma once

#include "vkr/testing/machine.h"

#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

inline pid_t startProbe(std::vector<std::string> args, const char* program = "lock_probe") {
    std::string probe = (vkr::testing::outDir() / program).string();
    args.insert(args.begin(), probe);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, probe.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

// The probe's exit code, or -1.
inline int waitProbe(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}
