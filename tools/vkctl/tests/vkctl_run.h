// Runs the built vkctl on a test machine as a user would, and reads what it printed.
#pragma once

#include "vkr/testing/machine.h"

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace vkctltest {

struct Result {
    int status = -1;
    std::string out, err;
    long maxRssKb = 0; // the run's peak memory
};

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Starts a program of the build with its arguments, these file actions and attributes; -1 when it cannot
// start.
inline pid_t spawnProgram(const std::string& program, const std::vector<std::string>& args,
                          const posix_spawn_file_actions_t* fa, const posix_spawnattr_t* attributes = nullptr) {
    std::vector<std::string> all = {(vkr::testing::outDir() / program).string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawn(&pid, argv[0], fa, attributes, argv.data(), environ) == 0 ? pid : -1;
}

// A program of the build with its arguments; standard output and error kept in the machine folder, in
// files of this run's own, as tests start several at once from threads.
inline Result run(const vkr::testing::Machine& m, const std::string& program, std::vector<std::string> args) {
    static std::atomic<unsigned> runs{0};
    const std::string n = std::to_string(runs++);
    std::filesystem::path out = m.root() / ("vkctl." + n + ".out"), err = m.root() / ("vkctl." + n + ".err");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Result r;
    if (pid_t pid = spawnProgram(program, args, &fa); pid > 0) {
        int status = 0;
        rusage use{};
        wait4(pid, &status, 0, &use);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.maxRssKb = use.ru_maxrss;
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = slurp(out);
    r.err = slurp(err);
    std::error_code ec;
    std::filesystem::remove(out, ec);
    std::filesystem::remove(err, ec);
    return r;
}

inline Result vkctl(const vkr::testing::Machine& m, std::vector<std::string> args) {
    return run(m, "vkctl", std::move(args));
}

} // namespace vkctltest
