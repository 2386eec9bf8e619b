// Updates the printer did not take are never reported done: `vkctl firmware update` against the
// emulator with its scripted faults (a connection reset, a power cut mid-stream, a printer that never
// comes back from its restart), for the settings and firmware packages over USB and the network. Each
// run ends with one line naming the failure and a non-zero exit; the printer's own word decides.
#include "sim_fixture.h"
#include "vkctl_run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

using namespace simtest;

namespace {

const fs::path kPackages = VKR_FIRMWARE_DIR;

struct Road {
    const char* what;
    const char* model;        // the emulator's model file
    const char* package;      // the generated package
    bool network;             // --address, else the USB printer
    const char* faults;       // the state file's lines
    const char* expectedLine; // what the entry's line says, as a pattern
};

class Faults : public SimMachine {
protected:
    void SetUp() override {
        SimMachine::SetUp();
        // The package's waits (restart, verification) in tenths of a second, the input drain short.
        m.setSetting("romwriter_restart_second_ms", "100");
        m.setSetting("romwriter_drain_pause_ms", "50");
    }
    vkctltest::Result update(const Road& r) {
        const fs::path copy = m.root() / r.package;
        std::error_code ec;
        fs::remove(copy, ec);
        fs::copy_file(kPackages / r.package, copy);
        std::vector<std::string> args = {"firmware", "update", copy.string()};
        if (r.network)
            args.insert(args.end(), {"--address", "192.0.2.41"});
        else
            args.insert(args.end(), {"--kind", "usb"});
        return vkctltest::vkctl(m, args);
    }
    // Each road on a fresh emulator: its update's exit and its entry's line.
    void drive(const std::vector<Road>& roads) {
        for (const Road& r : roads) {
            SCOPED_TRACE(r.what);
            sim.reset();
            std::error_code ec;
            fs::remove_all(out, ec);
            serve(r);
            const auto result = update(r);
            const bool taken = std::string(r.expectedLine).find("result=0") == 0;
            EXPECT_EQ(result.status, taken ? 0 : 1) << result.out << result.err << slurp(out / "device.json");
            EXPECT_TRUE(std::regex_search(result.out,
                                          std::regex("\nentry=0 name=[^ ]+ " + std::string(r.expectedLine))))
                << result.out << result.err << slurp(out / "device.json");
        }
    }
    void serve(const Road& r) {
        // A preset leads the state file; the test's faults come after the printer's idle status.
        const fs::path tmp = m.root() / "state.tmp";
        std::ofstream(tmp) << (r.network ? "preset = network\n" : "")
                           << "[status]\nstatus = 4\n[firmware]\nrestart-ms = 300\n"
                           << r.faults;
        fs::rename(tmp, state);
        std::vector<std::string> extra = {"--usb", "--hid"};
        if (r.network)
            extra = {"--net", "192.0.2.41", "--snmp", "0", "--tcp", "0", "--udp-device", "0", "--http", "0"};
        start(model(r.model), extra);
    }
};

// The same package with no fault is taken and reported so; with each fault the entry fails, named.
TEST_F(Faults, SettingsOverUsb) {
    drive({
        {"settings over USB, taken", "vk-r2210", "settings900.rcx", false, "", "result=0 meaning=succeeded"},
        {"settings over USB, power cut", "vk-r2210", "settings900.rcx", false,
         "[faults]\npower-cut-after = 60\n", "result=[1-9][0-9]* "},
        {"settings over USB, reset", "vk-r2210", "settings900.rcx", false, "[faults]\nunplug-after = 1\n",
         "result=[1-9][0-9]* "},
        {"settings over USB, never back", "vk-r2210", "settings900.rcx", false,
         "[firmware]\nrestart-ms = 600000\n[faults]\npower-cut-after = 60\n", "result=[1-9][0-9]* "},
    });
}

TEST_F(Faults, SettingsOverTheNetwork) {
    drive({
        {"settings over the network, taken", "vk-r2210", "settings900.rcx", true, "",
         "result=0 meaning=succeeded"},
        {"settings over the network, reset", "vk-r2210", "settings900.rcx", true,
         "[faults]\nreset-9100 = yes\n", "result=[1-9][0-9]* "},
        {"settings over the network, power cut", "vk-r2210", "settings900.rcx", true,
         "[faults]\npower-cut-after = 60\n", "result=[1-9][0-9]* "},
        {"settings over the network, never back", "vk-r2210", "settings900.rcx", true,
         "[firmware]\nrestart-ms = 600000\n[faults]\npower-cut-after = 60\n", "result=[1-9][0-9]* "},
    });
}

TEST_F(Faults, FirmwareOverUsb) {
    drive({
        {"firmware over USB, power cut", "vk-r2200", "fw120.rcx", false, "[faults]\npower-cut-after = 5500\n",
         "result=[1-9][0-9]* "},
        {"firmware over USB, never back", "vk-r2200", "fw120.rcx", false, "[firmware]\nrestart-ms = 600000\n",
         "result=[1-9][0-9]* "},
    });
}

} // namespace

namespace {

// The writer's work folders in the machine's temporary folder.
std::vector<fs::path> workFolders(const vkr::testing::Machine& m) {
    WCHAR temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(m.path(temp), ec))
        if (e.path().filename().string().rfind("RomwriterWork", 0) == 0)
            found.push_back(e.path());
    return found;
}

// A writer killed in the middle of its transfer leaves nothing beside the user's package; what it left
// in its own folder goes with the next run, which leaves none of its own.
TEST_F(Faults, AKilledUpdateLeavesNoConvertedParts) {
    serve({"", "vk-r2200", "fw120.rcx", false, "", ""});
    const fs::path folder = m.root() / "user";
    fs::create_directories(folder);
    const fs::path package = folder / "fw120.rcx";
    fs::copy_file(kPackages / "fw120.rcx", package);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, ends[1], 1);
    const pid_t writer =
        vkctltest::spawnProgram("vkctl", {"firmware", "update", package.string(), "--kind", "usb"}, &fa);
    posix_spawn_file_actions_destroy(&fa);
    ::close(ends[1]);
    ASSERT_GT(writer, 0);
    // Killed at its first report of the transfer under way.
    std::string said;
    char b[256];
    for (ssize_t n; said.find(" stage=2 ") == std::string::npos && (n = ::read(ends[0], b, sizeof b)) > 0;)
        said.append(b, size_t(n));
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    ::close(ends[0]);
    ASSERT_NE(said.find(" stage=2 "), std::string::npos) << said;
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(folder))
        beside.push_back(e.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"fw120.rcx"});
    EXPECT_EQ(workFolders(m).size(), 1u) << "the killed run's own folder";

    sim.reset();
    serve({"", "vk-r2200", "fw120.rcx", false, "", ""});
    const auto r = vkctltest::vkctl(m, {"firmware", "update", package.string(), "--kind", "usb"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(workFolders(m).empty());
}

} // namespace
