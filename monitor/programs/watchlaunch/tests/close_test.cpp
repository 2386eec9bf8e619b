// /U: the launcher closes the monitors of one printer or of all, seen from the monitors' own process.
#include "launcher_fixture.h"

#include <sys/wait.h>

#include <csignal>
#include <sstream>

namespace {

// Runs the monitors in a child process, which records each WM_CLOSE its windows receive.
class CloseMonitors : public LauncherTest {
protected:
    void TearDown() override {
        // A child that was already waited for is left alone, since its process id may belong to
        // another process by now.
        if (child > 0 && !reaped) {
            ::kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        LauncherTest::TearDown();
    }
    // The ASSERT macros need a void function; a failure here ends start but not the test that
    // called it.
    void start(const std::vector<std::string>& printers) {
        std::vector<std::string> args{"monitors", record.string(), ready.string()};
        args.insert(args.end(), printers.begin(), printers.end());
        child = vkctltest::spawnProgram("launch_fixture", args, nullptr);
        ASSERT_GT(child, 0);
        // The child writes this file after registering its windows, so the launcher cannot run too
        // early.
        for (int i = 0; i < 3000 && !fs::exists(ready); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(fs::exists(ready)) << "the monitors did not come up";
    }
    std::vector<std::string> closed() {
        std::vector<std::string> lines;
        std::istringstream in(vkctltest::slurp(record));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        // Removing the record makes the next call return only the closes that came after this one.
        fs::remove(record);
        return lines;
    }
    // The child's exit status within 30 s; -1 when it did not end.
    int reap() {
        for (int i = 0; i < 3000; ++i) {
            int status = 0;
            if (waitpid(child, &status, WNOHANG) == child) {
                reaped = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    fs::path record = machine.root() / "closed.txt";
    fs::path ready = machine.root() / "ready.txt";
    pid_t child = -1;
    bool reaped = false;
};

TEST_F(CloseMonitors, OnePrinterThenAllInSlotOrder) {
    start({"VK-R2200", "Other Queue"});
    auto r = launch({"/U", "/P", "VK-R2200"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(closed(), (std::vector<std::string>{"VK-R2200 monitor", "VK-R2200 kind 0", "VK-R2200 kind 1",
                                                  "VK-R2200 kind 3", "VK-R2200 kind 5"}));
    r = launch({"/U"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(closed(),
              (std::vector<std::string>{"Other Queue monitor", "Other Queue kind 0", "Other Queue kind 1",
                                        "Other Queue kind 3", "Other Queue kind 5"}));
    // The child ends with 0 once its last window is gone, which shows that nothing was left open.
    EXPECT_EQ(reap(), 0);
    EXPECT_TRUE(calls().empty());
}

// A background monitor that never closes is given up; the windows of the map are closed all the same.
TEST_F(CloseMonitors, AMonitorThatNeverClosesIsGivenUp) {
    start({"!VK-R2200"});
    const auto r = launch({"/U"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto lines = closed();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines.front(), "VK-R2200 monitor ignored");
    // The record ends with the four windows of the map, so they were closed after the last attempt
    // on the monitor.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
              (std::vector<std::string>{"VK-R2200 kind 0", "VK-R2200 kind 1", "VK-R2200 kind 3",
                                        "VK-R2200 kind 5"}));
    // Eleven WM_CLOSE messages to the stubborn monitor and one to each of the four other windows
    // make 15 lines. The monitor's window stays, so TearDown has to end the child.
    EXPECT_EQ(lines.size(), 4u + 11u);
}

} // namespace
