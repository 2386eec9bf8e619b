// The emulator and the other programs as tests meet them: real processes, started and stopped by pid,
// their output read with bounded waits.
#pragma once

#include "vkr/testing/machine.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace simtest {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// `key value` lines of an endpoints file.
inline std::map<std::string, std::string> endpoints(const fs::path& file) {
    std::map<std::string, std::string> m;
    std::istringstream in(slurp(file));
    for (std::string line; std::getline(in, line);) {
        size_t sp = line.find(' ');
        m[line.substr(0, sp)] = sp == std::string::npos ? "" : line.substr(sp + 1);
    }
    return m;
}

inline pid_t spawn(std::vector<std::string> all, int out, int err) {
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out, 1);
    posix_spawn_file_actions_adddup2(&fa, err, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

inline int waitExit(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Result {
    int status = -1;
    std::string out, err;
};

// Runs `path` to its end, its output kept in files of the machine.
inline Result runPath(const vkr::testing::Machine& m, const fs::path& path, std::vector<std::string> args) {
    fs::path out = m.root() / "run.out", err = m.root() / "run.err";
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
        e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    args.insert(args.begin(), path.string());
    pid_t pid = spawn(args, o, e);
    close(o);
    close(e);
    Result r;
    r.status = pid > 0 ? waitExit(pid) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

// One of the build's programs.
inline Result run(const vkr::testing::Machine& m, const std::string& program, std::vector<std::string> args) {
    return runPath(m, vkr::testing::outDir() / program, std::move(args));
}

// A running `printer-sim serve`, its standard output read line by line.
class Emulator {
public:
    // Standard error goes to `err`, or nowhere.
    explicit Emulator(std::vector<std::string> args, const fs::path& err = {}) {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        args.insert(args.begin(), {(vkr::testing::outDir() / "printer-sim").string(), "serve"});
        int devnull = err.empty() ? open("/dev/null", O_WRONLY) : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_ = spawn(args, fds[1], devnull);
        close(devnull);
        close(fds[1]);
        out_ = fds[0];
    }
    ~Emulator() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitExit(pid_);
        }
        if (out_ >= 0)
            close(out_);
    }
    // The next line, or "" after ten seconds without one.
    std::string line() {
        for (;;) {
            size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string l = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return l;
            }
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0)
                return "";
            char b[512];
            ssize_t n = read(out_, b, sizeof b);
            if (n <= 0)
                return "";
            buffer_.append(b, static_cast<size_t>(n));
        }
    }
    pid_t pid() const { return pid_; }
    // Stops it as a user would (SIGTERM) and gives its exit code.
    int stop() {
        if (pid_ > 0)
            kill(pid_, SIGTERM);
        return exitCode();
    }
    int exitCode() {
        int code = waitExit(pid_);
        pid_ = -1;
        return code;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

inline void writeFile(const fs::path& p, const std::vector<uint8_t>& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<long>(b.size()));
}

// "40 42 44" as bytes: the printer-sim status-reply form.
inline std::vector<uint8_t> fromHex(const std::string& s) {
    std::vector<uint8_t> b;
    std::istringstream in(s);
    for (std::string x; in >> x;)
        b.push_back(static_cast<uint8_t>(std::stoi(x, nullptr, 16)));
    return b;
}

} // namespace simtest
