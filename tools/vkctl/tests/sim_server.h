// `printer-sim serve` on a test machine's SIM: port, stopped by its pid when the test ends. Each job it
// takes becomes a folder of decoded pages, announced by a line on its standard output.
#pragma once

#include "vkctl_run.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vkctltest {

class SimServer {
public:
    SimServer(const vkr::testing::Machine& m, std::string name, std::vector<std::string> extra = {})
        : machine_(m.root()), name_(std::move(name)), out_(m.root() / ("pages-" + name_)) {
        int fds[2];
        // Neither end stays open in the emulator but its standard output.
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, (m.root() / ("sim-" + name_ + ".err")).c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        std::vector<std::string> args{"serve", "--model", "VK-R2200", "--machine", machine_.string(),
                                      "--name", name_, "--out", out_.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        pid_ = spawnProgram("printer-sim", args, &fa);
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        in_ = fds[0];
        const std::string first = line();
        EXPECT_EQ(first.rfind("listening on ", 0), 0u) << first;
    }
    ~SimServer() { stop(); }
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // Ends the emulator and answers its exit status (-1 when it was killed or never ran).
    int stop() {
        int status = 0;
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, &status, 0);
            pid_ = -1;
            exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (in_ >= 0)
            close(in_);
        in_ = -1;
        return exit_;
    }

    // The next line it prints, or "" once it ends or after a minute without one.
    std::string line() {
        for (;;) {
            size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string l = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return l;
            }
            pollfd p{in_, POLLIN, 0};
            char b[512];
            ssize_t n = in_ >= 0 && poll(&p, 1, 60000) > 0 ? read(in_, b, sizeof b) : 0;
            if (n <= 0)
                return "";
            buffer_.append(b, static_cast<size_t>(n));
        }
    }

    // The folder of the job an announcement names, and its summary; a failing test shows the summary.
    std::filesystem::path jobFolder(const std::string& announcement) const {
        return out_ / announcement.substr(0, announcement.find(' '));
    }
    std::string summary(const std::string& announcement) const {
        return slurp(jobFolder(announcement) / "summary.json");
    }
    const std::filesystem::path& out() const { return out_; }
    pid_t pid() const { return pid_; }

private:
    std::filesystem::path machine_;
    std::string name_;
    std::filesystem::path out_;
    pid_t pid_ = -1;
    int in_ = -1;
    int exit_ = -1;
    std::string buffer_;
};

} // namespace vkctltest
