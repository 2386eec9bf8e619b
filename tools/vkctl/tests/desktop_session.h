// A desktop session of the test's own: an X display (Xvfb on a display number it picks itself) with trayer
// as the desktop's tray, and a private session bus; each started and stopped by its pid, named to the
// programs the test starts through DISPLAY and DBUS_SESSION_BUS_ADDRESS. The outside programs that judge
// what is shown (xdotool, xwininfo, ImageMagick's import) are run through `tool`.
#pragma once

#include "vkctl_run.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <sstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vkctltest {

// Waits, at most `seconds`, until the condition holds.
inline bool waitFor(int seconds, const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// An outside program by its name on PATH, its output kept in a file of the folder.
inline Result tool(const std::filesystem::path& folder, std::vector<std::string> args) {
    static std::atomic<unsigned> runs{0};
    const std::filesystem::path out = folder / ("tool." + std::to_string(runs++) + ".out");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    Result r;
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = slurp(out);
    std::error_code ec;
    std::filesystem::remove(out, ec);
    return r;
}

class DesktopSession {
public:
    explicit DesktopSession(std::filesystem::path folder) : folder_(std::move(folder)) {}
    ~DesktopSession() {
        for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) {
            ::kill(*it, SIGTERM);
            waitpid(*it, nullptr, 0);
        }
    }
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    // Xvfb with a screen of the size given and trayer; false (with the reason in error()) when either
    // does not start.
    bool startDisplay(const std::string& screen = "800x600x24") {
        std::string number;
        if (!startReporting({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"},
                            number) ||
            number.empty())
            return fail("Xvfb did not start: " + number);
        display_ = ":" + number;
        setenv("DISPLAY", display_.c_str(), 1);
        if (start({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                   "24"}) <= 0)
            return fail("trayer did not start");
        if (!waitFor(20, [&] {
                return !tool(folder_, {"xdotool", "search", "--classname", "trayer"}).out.empty();
            }))
            return fail("trayer showed no window");
        return true;
    }
    // A private session bus.
    bool startBus() {
        std::string address;
        if (!startReporting({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"},
                            address) ||
            address.empty())
            return fail("dbus-daemon did not start: " + address);
        bus_ = address;
        setenv("DBUS_SESSION_BUS_ADDRESS", bus_.c_str(), 1);
        return true;
    }
    const std::string& display() const { return display_; }
    const std::string& bus() const { return bus_; }
    const std::string& error() const { return error_; }

    // The tray icon window named `name` (its tip), 0 while there is none.
    unsigned long iconWindow(const std::string& name) const {
        std::istringstream windows(tool(folder_, {"xdotool", "search", "--classname", "vkr-tray"}).out);
        for (std::string w; windows >> w;) {
            std::string shown = tool(folder_, {"xdotool", "getwindowname", w}).out;
            if (!shown.empty() && shown.back() == '\n')
                shown.pop_back();
            if (shown == name)
                return std::strtoul(w.c_str(), nullptr, 10);
        }
        return 0;
    }
    // Whether the window sits inside another window than the root: the tray took it.
    bool embedded(unsigned long window) const {
        const std::string tree = tool(folder_, {"xwininfo", "-tree", "-id", std::to_string(window)}).out;
        auto id = [&](const std::string& label) {
            const size_t at = tree.find(label);
            return at == std::string::npos
                       ? std::string()
                       : tree.substr(at + label.size(),
                                     tree.find(' ', at + label.size()) - at - label.size());
        };
        return !id("Parent window id: ").empty() && id("Parent window id: ") != id("Root window id: ");
    }
    // The window's picture as rows of RGB bytes, as ImageMagick reads it from the display.
    std::string picture(unsigned long window) const {
        const std::filesystem::path file = folder_ / ("window-" + std::to_string(window) + ".rgb");
        tool(folder_, {"import", "-window", std::to_string(window), "-depth", "8", "rgb:" + file.string()});
        const std::string bytes = slurp(file);
        std::error_code ec;
        std::filesystem::remove(file, ec);
        return bytes;
    }
    // A click of the pointer's button in the middle of the window, as a person makes it.
    bool click(unsigned long window, int button) const {
        return tool(folder_, {"xdotool", "mousemove", "--window", std::to_string(window), "11", "11", "click",
                              std::to_string(button)})
                   .status == 0;
    }

private:
    bool fail(const std::string& why) {
        error_ = why;
        return false;
    }
    pid_t start(std::vector<std::string> args, const posix_spawn_file_actions_t* fa = nullptr) {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, argv[0], fa, nullptr, argv.data(), environ) != 0)
            return -1;
        pids_.push_back(pid);
        return pid;
    }
    // Starts a server that writes one line to its descriptor 3 once it is ready; that line.
    bool startReporting(std::vector<std::string> args, std::string& line) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, p[1], 3);
        const std::filesystem::path log = folder_ / (args[0] + ".log");
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const pid_t pid = start(args, &fa);
        posix_spawn_file_actions_destroy(&fa);
        ::close(p[1]);
        line.clear();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (pid > 0 && line.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd f{p[0], POLLIN, 0};
            if (::poll(&f, 1, 200) <= 0)
                continue;
            char buf[256];
            const ssize_t n = ::read(p[0], buf, sizeof buf);
            if (n <= 0)
                break;
            line.append(buf, size_t(n));
        }
        ::close(p[0]);
        if (line.find('\n') == std::string::npos) {
            line = slurp(log);
            return false;
        }
        line.erase(line.find('\n'));
        return pid > 0;
    }

    std::filesystem::path folder_;
    std::vector<pid_t> pids_;
    std::string display_, bus_, error_;
};

} // namespace vkctltest
