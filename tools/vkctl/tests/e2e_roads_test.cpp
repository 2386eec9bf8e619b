// The roads back from the printer as a user drives them with vkctl on a machine that vkctl set up: the
// status monitor during a print, maintenance from the tray and from the driver's Printer Utilities page,
// the firmware writer updating the USB-connected emulator, and the settings utility started from that
// page. A failing test prints what the emulator saw (its state, its command log, its summary) and the
// windows of the machine.
#include "desktop_session.h"
#include "notice_server.h"
#include "sim_server.h"
#include "vkctl_run.h"

#include "vkr/testing/machine.h"

#include "vkr/gdi.h"
#include "vkr/png.h"
#include "vkr/robot.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winspool.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iomanip>
#include <map>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

using vkctltest::Result;
using vkctltest::SimServer;
using vkctltest::slurp;
using vkctltest::vkctl;

const fs::path kFirmware = VKR_FIRMWARE_DIR;
namespace robot = vkr::robot;

// Waits, by the clock and at most `seconds`, until the condition holds.
bool within(int seconds, const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// One printer of the family on its own emulator, scripted by a state file the test rewrites, with the
// package's programs in the machine.
class Road : public ::testing::Test {
protected:
    void serve(const std::string& name, const std::string& state) {
        stateFile = m.root() / "printer-state.ini";
        restate(state);
        shortenWaits();
        // Installed with the monitor off: each road switches it on as it needs it.
        Result r =
            vkctl(m, {"setup", "--printer", "VK-R2200", "--port", "SIM:" + name, "--status-monitor", "off"});
        ASSERT_EQ(r.status, 0) << r.err;
        sim = std::make_unique<SimServer>(m, name, std::vector<std::string>{"--state", stateFile.string()});
    }
    // The programs' pauses that only pace the printer, shorter: the cleaning watch's status reads (the
    // emulator counts reads, not seconds, and 15 reads without the cleaning still leave 6 s for its job
    // to arrive), the pauses of the monitor's channel threads (the cartridge check's, and the status
    // window's second between looks, which it counts), the icon install's waits for an ink order key
    // that this machine never gets, the settings utility's looks at its work, its manager's gaps
    // between status questions, and the settings writer's input drain and its count of the printer's
    // restart. The steps and their order stay.
    void shortenWaits() {
        m.setSetting("carekit_watch_poll_ms", "400");
        m.setSetting("watchcore_channel_pause_ms", "100");
        m.setSetting("watchcore_ink_order_wait_ms", "100");
        m.setSetting("calibrix_exec_tick_ms", "100");
        m.setSetting("calibrixmgr_question_gap_ms", "50");
        m.setSetting("romwriter_drain_pause_ms", "50");
        m.setSetting("romwriter_restart_second_ms", "100");
    }
    void TearDown() override {
        // A road that broke may leave the programs it started running: those with a window in this
        // machine go too.
        for (const auto& w : robot::windows())
            if (pid_t(w.processId) != ::getpid())
                programs.push_back(pid_t(w.processId));
        for (pid_t pid : programs)
            if (::kill(pid, 0) == 0)
                ::kill(pid, SIGKILL);
        sim.reset();
    }
    // A new queue starts with its status monitor off: switched on, as its preferences store it.
    static void monitorOn(const std::u16string& queue) {
        HANDLE printer = nullptr;
        PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
        ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(queue.c_str()), &printer, &all));
        DWORD on = 0;
        EXPECT_EQ(SetPrinterDataW(printer, const_cast<LPWSTR>(u"WLNSetting"), REG_DWORD,
                                  reinterpret_cast<BYTE*>(&on), sizeof on),
                  DWORD(ERROR_SUCCESS));
        ClosePrinter(printer);
    }
    // The emulator's state file replaced as a whole, so that it never reads half of it.
    void restate(const std::string& state) const {
        const fs::path next = stateFile.string() + ".new";
        std::ofstream(next) << state;
        fs::rename(next, stateFile);
    }
    Result play(const std::string& script, const std::string& name) const {
        const fs::path file = m.root() / (name + ".play");
        std::ofstream(file) << script;
        return vkctl(m, {"window", "play", file.string()});
    }
    // What a failure shows: the emulator's side and the machine's windows.
    std::string printerSide() const {
        const fs::path out = sim ? sim->out() : fs::path();
        return "\nstate file:\n" + slurp(stateFile) + "\nprinter-state.json:\n" +
               slurp(out / "printer-state.json") + "\nsummary.json:\n" + slurp(out / "summary.json") +
               "\ncommands.log:\n" + slurp(out / "commands.log") + "\nwindows:\n" +
               vkctl(m, {"window", "list"}).out;
    }
    // The job folders the emulator wrote, oldest first.
    std::vector<fs::path> jobs() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(sim->out()))
            if (e.is_directory() && e.path().filename().string().rfind("job-", 0) == 0)
                out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }
    // The queue's document properties opened as an application opens them, their output going to
    // `out`; the application's pid, ended with the test, or -1 when it did not start.
    pid_t documentProperties(const fs::path& out) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const pid_t application = vkctltest::spawnProgram("vkctl_probe", {"docprops", "VK-R2200"}, &fa);
        posix_spawn_file_actions_destroy(&fa);
        if (application > 0)
            programs.push_back(application);
        return application;
    }
    static std::vector<robot::TrayIcon> icons() {
        std::vector<robot::TrayIcon> out;
        for (const auto& icon : robot::trayIcons())
            if (!icon.hidden)
                out.push_back(icon);
        return out;
    }
    vkr::testing::Machine m;
    fs::path stateFile;
    std::unique_ptr<SimServer> sim;
    std::vector<pid_t> programs; // what the test started beside it, ended with it
};

// A process's command line, its words separated by blanks.
std::string commandLineOf(DWORD pid) {
    std::string line = slurp("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    return line;
}

// A program's command line as the machine gave it, before it was split into words.
std::string windowsCommandLineOf(DWORD pid) {
    const std::string environment = slurp("/proc/" + std::to_string(pid) + "/environ");
    const std::string name = "VKR_COMMAND_LINE=";
    for (size_t at = 0; at < environment.size();) {
        const size_t end = std::min(environment.find('\0', at), environment.size());
        if (environment.compare(at, name.size(), name) == 0)
            return environment.substr(at + name.size(), end - at - name.size());
        at = end + 1;
    }
    return "";
}

class FirmwareRoad : public ::testing::Test {
protected:
    void SetUp() override {
        Result r = vkctl(m, {"setup", "--printer", "VK-R2200", "--port", "USB001"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The firmware version the emulator's device state reports, or "" while it has none.
    std::string version(const SimServer& sim) const {
        std::smatch found;
        const std::string device = slurp(sim.out() / "device.json");
        static const std::regex field(R"re("version": "([^"]*)")re");
        return std::regex_search(device, found, field) ? found[1].str() : "";
    }
    bool versionBecomes(const SimServer& sim, const std::string& wanted) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (version(sim) != wanted && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return version(sim) == wanted;
    }
    std::string printerSide(const SimServer& sim) const {
        return "device.json:\n" + slurp(sim.out() / "device.json") + "\ncommands.log:\n" +
               slurp(sim.out() / "commands.log");
    }
    vkr::testing::Machine m;
};

// The generator's VK-R2200 package over USB: one whose part was damaged on its way is refused and the
// printer keeps its version; the sound package leaves the printer, after its restart, at the package's.
TEST_F(FirmwareRoad, APackageUpdatesTheUsbPrinterAndADamagedOneIsRefused) {
    SimServer sim(m, "fw", {"--usb"});
    ASSERT_TRUE(versionBecomes(sim, "1.00")) << printerSide(sim);

    std::string damaged = slurp(kFirmware / "fw120.rcx");
    ASSERT_GT(damaged.size(), 6200u);
    damaged[172 + 6000] ^= 0x55; // inside the first part's data, past its header
    const fs::path bad = m.root() / "damaged.rcx";
    std::ofstream(bad, std::ios::binary) << damaged;
    Result r = vkctl(m, {"firmware", "update", bad.string(), "--kind", "usb"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(" result=1 meaning="), std::string::npos) << r.out;
    EXPECT_EQ(version(sim), "1.00") << printerSide(sim);

    // A copy in the machine, as a user's package would be, away from the generated data that other
    // tests compare and read at the same time.
    const fs::path sound = m.root() / "fw120.rcx";
    fs::copy_file(kFirmware / "fw120.rcx", sound);
    r = vkctl(m, {"firmware", "update", sound.string(), "--kind", "usb"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(" result=0 meaning=succeeded"), std::string::npos) << r.out;
    EXPECT_TRUE(versionBecomes(sim, "VKR2120")) << printerSide(sim);
}

// Alive unless ended, also when no parent is left to collect it.
bool alive(DWORD pid) {
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return ::kill(pid_t(pid), 0) == 0 && close != std::string::npos && stat.size() > close + 2 &&
           stat[close + 2] != 'Z';
}

// The handle a monitor published for the printer, 0 without its mapping.
UINT64 publishedMonitor() {
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, u"O_WLNS_VK-R2200");
    if (!mapping)
        return 0;
    UINT64 handle = 0;
    if (const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 8)) {
        std::memcpy(&handle, view, 8);
        UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
    return handle;
}

// The status byte of the printer's last status reply, as the monitor keeps it among the printer's live
// values in the registry; -1 before the first.
int liveStatusByte(const std::u16string& printer) {
    HKEY targets = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Orvex\\WLN3\\WLNData\\OXLTarget", 0, KEY_READ,
                      &targets) != ERROR_SUCCESS)
        return -1;
    int found = -1;
    WCHAR sub[64];
    for (DWORD i = 0; found < 0; ++i) {
        DWORD chars = 64;
        if (RegEnumKeyExW(targets, i, sub, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        HKEY key = nullptr;
        if (RegOpenKeyExW(targets, sub, 0, KEY_READ, &key) != ERROR_SUCCESS)
            continue;
        WCHAR name[260] = {};
        DWORD size = sizeof name;
        BYTE reply[512];
        DWORD replySize = sizeof reply;
        // "@BDC ST2\r\n", the reply's length, then its first item: the status byte.
        if (RegQueryValueExW(key, u"Name", nullptr, nullptr, reinterpret_cast<BYTE*>(name), &size) ==
                ERROR_SUCCESS &&
            printer == name &&
            RegQueryValueExW(key, u"Status", nullptr, nullptr, reply, &replySize) == ERROR_SUCCESS &&
            replySize > 14 && std::memcmp(reply, "@BDC ST2\r\n", 10) == 0 && reply[12] == 1 && reply[13] == 1)
            found = reply[14];
        RegCloseKey(key);
    }
    RegCloseKey(targets);
    return found;
}

// The files of the user's temporary folder that a program started with a parameter file would read.
std::vector<std::string> parameterFilesLeft(const vkr::testing::Machine& m) {
    WCHAR temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    std::vector<std::string> left;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(m.path(temp), ec)) {
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (ext == ".tmp")
            left.push_back(e.path().filename().string());
    }
    return left;
}

// A three-page job with the queue's status monitor on: the driver starts the background monitor with
// its parameter file as the job starts; between pages the printer runs out of paper and the status
// window says so; with paper loaded the printer finishes, the window closes and the monitor ends once
// the printer is idle, leaving no parameter file and no window.
TEST_F(Road, TheStatusMonitorFollowsAPrintThroughPaperOut) {
    serve("status", "preset = printing\n");
    monitorOn(u"VK-R2200");
    // Status read every second instead of the setup data's 10, so that the road fits the test's time.
    const fs::path setupData = m.path(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\Bdagent.dat");
    std::string data = slurp(setupData);
    const std::string period = "\"LocalMonitoringTimer\",\"10\"";
    ASSERT_NE(data.find(period), std::string::npos) << setupData;
    for (size_t at; (at = data.find(period)) != std::string::npos;)
        data.replace(at, period.size(), "\"LocalMonitoringTimer\",\"1\"");
    std::ofstream(setupData, std::ios::binary | std::ios::trunc) << data;
    // The monitor's own trace, for a failure to show.
    ASSERT_EQ(
        vkctl(m, {"reg", "set", "HKCU\\SOFTWARE\\Orvex\\WLN3", "O_SMT", "--type", "REG_DWORD", "--data", "1"})
            .status,
        0);
    WCHAR temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const fs::path trace = m.path(std::u16string(temp) + u"Watchloop.LOG");
    auto side = [&] { return printerSide() + "\nWatchloop.LOG:\n" + slurp(trace); };

    const fs::path label = m.root() / "page.vkl";
    std::ofstream(label) << "vk-label 1\nsize 2in 1in\ntext 5mm 5mm \"Page\" size=12pt\n";
    Result r = vkctl(m, {"print", label.string(), label.string(), label.string(), "--printer", "VK-R2200"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string announced = sim->line();
    EXPECT_NE(announced.find(" complete pages 3 "), std::string::npos) << announced << side();

    robot::WindowInfo monitor;
    ASSERT_TRUE(within(30,
                       [&] {
                           for (const auto& w : robot::windows())
                               if (w.className == u"WLN3V4SBackMon01WClass")
                                   monitor = w;
                           return monitor.handle != nullptr;
                       }))
        << "no background monitor came with the job" << side();
    const std::string line = commandLineOf(monitor.processId);
    const size_t fu = line.find("Watchloop.exe /FU ");
    ASSERT_NE(fu, std::string::npos) << "the monitor's command line: " << line;
    std::string parameterFile = line.substr(fu + 18);
    parameterFile.erase(parameterFile.find_last_not_of(' ') + 1);
    EXPECT_TRUE(within(30, [&] { return publishedMonitor() == UINT64(uintptr_t(monitor.handle)); }))
        << "the monitor did not register its window" << side();
    // At the printer's first job the monitor asks whether to show its icon in the notification area;
    // the user declines.
    r = vkctl(m, {"window", "click", "--dialog", "145", "--id", "2", "--wait", "30000"});
    EXPECT_EQ(r.status, 0) << r.err << side();

    // The monitor reads the printer's status while the job prints.
    EXPECT_TRUE(within(30, [] { return liveStatusByte(u"VK-R2200") == 3; }))
        << "no status read while the printer printed" << side();
    restate("preset = paper-out\n");
    HWND status = robot::waitForDialog(102, 30000);
    ASSERT_NE(status, nullptr) << "no status window came when the paper ran out" << side();
    EXPECT_NE(commandLineOf(robot::info(status).processId).find("Watchlaunch"), std::string::npos)
        << commandLineOf(robot::info(status).processId);
    EXPECT_TRUE(within(10, [&] {
        return robot::text(robot::item(status, 384)) == u"The printer is out of paper.";
    })) << robot::dump(status);

    restate("preset = ready\n");
    EXPECT_TRUE(robot::waitGone(status, 30000))
        << "the status window stayed once the printer was ready" << side();
    EXPECT_TRUE(within(30, [&] { return !alive(monitor.processId); }))
        << "the monitor did not end once the printer was idle" << side();
    EXPECT_EQ(publishedMonitor(), 0u) << "the monitor's registration stayed";
    EXPECT_FALSE(fs::exists(m.path(vkr::toUtf16(parameterFile)))) << parameterFile;
    EXPECT_EQ(parameterFilesLeft(m), std::vector<std::string>{}) << "parameter files left behind";
    EXPECT_TRUE(within(30,
                       [&] {
                           return vkctl(m, {"window", "list"}).out.empty();
                       }))
        << "windows left:\n"
        << vkctl(m, {"window", "list"}).out;
    sim->stop();
    // One read while printing, one at paper-out and one once ready, at the least.
    std::smatch reads;
    const std::string summary = slurp(sim->out() / "summary.json");
    ASSERT_TRUE(std::regex_search(summary, reads, std::regex(R"re("status": ([0-9]+))re"))) << summary;
    EXPECT_GE(std::stoi(reads[1].str()), 3) << summary;
}

// The tray program started as its Run entry starts it shows an icon for each printer of the driver; the
// head cleaning of an icon's menu runs the maintenance library's flow, whose command the printer takes
// once and which leaves its head clean.
TEST_F(Road, TheTrayMenusHeadCleaningCleansTheHead) {
    serve("tray", "preset = ready\n[nozzles]\nK = 12\n");
    Result r = vkctl(m, {"add-printer", "VK-R2200 Lab", "--driver", "VK-R2200", "--port", "SIM:tray",
                         "--status-monitor", "off"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Each printer's monitor on and its icon registered, which writes the tray's Run entry; the tray
    // started as the user's logon starts that entry.
    for (const char16_t* printer : {u"VK-R2200", u"VK-R2200 Lab"}) {
        monitorOn(printer);
        r = vkctl(m, {"run", "Watchlaunch", "/P", vkr::toUtf8(printer), "/I"});
        ASSERT_EQ(r.status, 0) << r.err;
        // The install starts the printer's tray itself, and the logon comes later: two trays of one
        // printer starting together both pass its check for a running one on a loaded machine.
        EXPECT_TRUE(within(30,
                           [&] {
                               const auto shown = icons();
                               return std::any_of(shown.begin(), shown.end(),
                                                  [&](const robot::TrayIcon& i) { return i.tip == printer; });
                           }))
            << "the install started no tray for " << vkr::toUtf8(printer) << "\n"
            << vkctl(m, {"tray", "list"}).out;
        HKEY run = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"software\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                                KEY_READ, &run),
                  ERROR_SUCCESS);
        WCHAR entry[1024] = {};
        DWORD size = sizeof entry - sizeof(WCHAR);
        const LONG read =
            RegQueryValueExW(run, printer, nullptr, nullptr, reinterpret_cast<BYTE*>(entry), &size);
        RegCloseKey(run);
        ASSERT_EQ(read, ERROR_SUCCESS) << "no Run entry for " << vkr::toUtf8(printer);
        // "PROGRAM" /FU "FILE" /EF "HKCU"
        std::vector<std::string> words;
        const std::string text = vkr::toUtf8(entry);
        std::istringstream in(text);
        for (std::string word; in >> std::quoted(word, '"', '\x7f');) // no escapes in Windows paths
            words.push_back(word);
        ASSERT_EQ(words.size(), 5u) << text;
        EXPECT_NE(words[0].find("Watchtray.EXE"), std::string::npos) << text;
        words.insert(words.begin(), "run");
        words.push_back("--detach");
        r = vkctl(m, words);
        ASSERT_EQ(r.status, 0) << r.err;
        programs.push_back(pid_t(std::strtol(r.out.c_str(), nullptr, 10)));
    }
    std::vector<std::u16string> tips;
    EXPECT_TRUE(within(30,
                       [&] {
                           tips.clear();
                           for (const auto& icon : icons())
                               tips.push_back(icon.tip);
                           std::sort(tips.begin(), tips.end());
                           return tips == std::vector<std::u16string>{u"VK-R2200", u"VK-R2200 Lab"};
                       }))
        << vkctl(m, {"tray", "list"}).out << printerSide();
    robot::TrayIcon icon;
    for (const auto& i : icons()) {
        programs.push_back(pid_t(i.processId));
        if (i.tip == u"VK-R2200")
            icon = i;
    }
    ASSERT_NE(icon.window, nullptr) << vkctl(m, {"tray", "list"}).out;

    std::ostringstream owner;
    owner << std::hex << uintptr_t(icon.window);
    r = vkctl(m,
              {"tray", "click", std::to_string(icon.id), "--owner", owner.str(), "--right", "--menu", "921"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = play(
        "wait dialog 220 30000\nexpect 525 The print head will be cleaned. This uses some ink. Click Start "
        "to begin.\nclick 500\nwait dialog 224 90000\nexpect 525 The head cleaning has finished. Print a "
        "nozzle check pattern to see whether every nozzle prints.\nclick 500\n",
        "cleaning");
    EXPECT_EQ(r.status, 0) << r.err << r.out << printerSide();

    const std::string announced = sim->line();
    const std::string summary = sim->summary(announced);
    EXPECT_EQ(occurrences(summary, "\"command\": \"CH\", \"parameters\""), 1u) << announced << "\n"
                                                                               << summary << printerSide();
    EXPECT_EQ(occurrences(slurp(sim->out() / "commands.log"), "\tjob\t\t\tCH "), 1u)
        << "the printer's command log shows the cleaning once" << printerSide();
    EXPECT_TRUE(within(30,
                       [&] {
                           const std::string state = slurp(sim->out() / "printer-state.json");
                           return state.find("\"head-cleanings\": 1}") != std::string::npos &&
                                  state.find("\"clogged\": {}") != std::string::npos;
                       }))
        << "the head is not clean" << printerSide();

    for (const char* printer : {"VK-R2200", "VK-R2200 Lab"})
        EXPECT_EQ(vkctl(m, {"run", "Watchtray", "/P", printer, "/R"}).status, 0) << printer;
    EXPECT_TRUE(within(30, [] { return icons().empty(); })) << vkctl(m, {"tray", "list"}).out;
    sim->stop();
    EXPECT_EQ(jobs().size(), 1u) << "the cleaning is the printer's only job" << printerSide();
}

// On a desktop (Xvfb, with trayer as its tray) a queue added with its monitor on shows the tray program's
// icon in the desktop's tray; a new icon choice shows there; a right click opens the tray menu, whose head
// cleaning runs the maintenance library's flow to the printer.
TEST_F(Road, TheTrayOnTheDesktopCleansTheHeadFromItsMenu) {
    vkctltest::DesktopSession session(m.root());
    ASSERT_TRUE(session.startDisplay()) << session.error();
    // The tray program's windows and menus on the display, as a person's desktop has them.
    setenv("VKR_DISPLAY_WINDOWS", "yes", 1);
    struct Headless {
        ~Headless() { setenv("VKR_DISPLAY_WINDOWS", "no", 1); }
    } headlessAfter;
    serve("desk", "preset = ready\n[nozzles]\nK = 12\n");
    const std::string printer = "VK-R2200 Desk";
    Result r = vkctl(m, {"add-printer", printer, "--driver", "VK-R2200", "--port", "SIM:desk"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = vkctl(m, {"run", "Watchtray", "/P", printer, "--detach"});
    ASSERT_EQ(r.status, 0) << r.err;
    programs.push_back(pid_t(std::strtol(r.out.c_str(), nullptr, 10)));
    unsigned long window = 0;
    ASSERT_TRUE(
        within(30, [&] { return (window = session.iconWindow(printer)) && session.embedded(window); }))
        << "no icon in the desktop's tray\n"
        << vkctl(m, {"tray", "list"}).out;
    EXPECT_EQ(icons().size(), 1u) << vkctl(m, {"tray", "list"}).out;

    // The icon's opaque pixels, from the picture module as the tray program loads them, show in the middle
    // of the 22 by 22 window.
    // The icon's opaque pixels ("x,y=rrggbb"), from the picture module as the tray program loads them, in
    // the middle of the 22 by 22 window.
    auto expected = [&](int choice) {
        const std::u16string module =
            m.path(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\Watchbmp.dll").u16string();
        HMODULE pictures = LoadLibraryExW(module.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        HICON icon =
            static_cast<HICON>(LoadImageW(pictures, MAKEINTRESOURCEW(700 + choice), IMAGE_ICON, 16, 16, 0));
        std::vector<uint32_t> argb;
        EXPECT_TRUE(vkr::gdi::iconPixels(icon, 16, argb)) << "icon " << 700 + choice;
        DestroyIcon(icon);
        FreeLibrary(pictures);
        std::vector<std::string> opaque;
        for (size_t i = 0; i < argb.size(); ++i)
            if (argb[i] >> 24 == 0xFF) {
                char text[32];
                std::snprintf(text, sizeof text, "%zu,%zu=%06x", 3 + i % 16, 3 + i / 16,
                              unsigned(argb[i] & 0xFFFFFF));
                opaque.push_back(text);
            }
        return opaque;
    };
    auto shown = [&](const std::vector<std::string>& like) {
        const std::string rgb = session.picture(window);
        std::vector<std::string> out;
        for (const std::string& p : like) {
            const size_t x = std::stoul(p), y = std::stoul(p.substr(p.find(',') + 1));
            const size_t at = (y * 22 + x) * 3;
            char text[32] = "none";
            if (rgb.size() >= at + 3)
                std::snprintf(text, sizeof text, "%zu,%zu=%02x%02x%02x", x, y, uint8_t(rgb[at]),
                              uint8_t(rgb[at + 1]), uint8_t(rgb[at + 2]));
            out.push_back(text);
        }
        return out;
    };
    const auto first = expected(0);
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(within(10, [&] { return shown(first) == first; })) << ::testing::PrintToString(shown(first));
    // Another icon chosen for the printer: a second start of the tray tells the running one, which shows it.
    WCHAR target[MAX_PATH] = {};
    for (DWORD i = 0; !target[0]; ++i) {
        WCHAR name[64];
        DWORD chars = 64;
        HKEY list = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Orvex\\WLN3\\WLNData\\OXLTarget", 0, KEY_READ,
                                &list),
                  ERROR_SUCCESS);
        const LONG e = RegEnumKeyExW(list, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
        RegCloseKey(list);
        ASSERT_EQ(e, ERROR_SUCCESS) << "no monitoring target of " << printer;
        const std::u16string path = std::u16string(u"Software\\Orvex\\WLN3\\WLNData\\OXLTarget\\") + name;
        WCHAR value[260] = {};
        DWORD size = sizeof value - sizeof(WCHAR);
        if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), u"Name", RRF_RT_REG_SZ, nullptr, value, &size) ==
                ERROR_SUCCESS &&
            vkr::toUtf8(value) == printer)
            std::copy(path.begin(), path.end(), target);
    }
    const DWORD choice = 2;
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, target, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, u"TrayIconSelected", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&choice),
                             sizeof choice),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(vkctl(m, {"run", "Watchtray", "/P", printer}).status, 0);
    const auto second = expected(2);
    ASSERT_NE(second, first);
    EXPECT_TRUE(within(10, [&] { return shown(second) == second; }))
        << ::testing::PrintToString(shown(second));

    // The person's right click opens the menu on the display, where it waits; the arrows go down to the
    // head cleaning (separators passed over) and Return chooses it.
    const HWND owner = icons().at(0).window;
    const unsigned before = robot::lastPopupMenu(owner).serial;
    ASSERT_TRUE(session.click(window, 3));
    ASSERT_TRUE(within(10, [&] { return robot::lastPopupMenu(owner).serial != before; })) << "no menu opened";
    const auto menu = robot::lastPopupMenu(owner);
    ASSERT_FALSE(menu.items.empty());
    EXPECT_EQ(vkr::toUtf8(menu.items[0].text), printer);
    EXPECT_FALSE(menu.answered);
    std::vector<std::string> keys{"xdotool", "key", "--delay", "30"};
    for (const auto& item : menu.items)
        if (!item.separator && (keys.push_back("Down"), item.command == 921))
            break;
    ASSERT_GT(keys.size(), 4u);
    keys.push_back("Return");
    std::string menuWindow;
    ASSERT_TRUE(within(10, [&] {
        menuWindow =
            vkctltest::tool(m.root(), {"xdotool", "search", "--onlyvisible", "--classname", "^vkr-menu$"})
                .out;
        return !menuWindow.empty();
    })) << "the menu has no X window";
    const std::string menuPicture = session.picture(std::stoul(menuWindow));
    EXPECT_GT(menuPicture.size(), 3u * 50 * 50) << "the menu's X window shows nothing";
    ASSERT_EQ(vkctltest::tool(m.root(), keys).status, 0);
    ASSERT_TRUE(within(10, [&] { return robot::lastPopupMenu(owner).chosen == 921; }))
        << "the menu's choice is " << robot::lastPopupMenu(owner).chosen;
    // The maintenance library's question shows on the display as `vkctl window png` draws it, and the
    // person's Return there starts the cleaning.
    const HWND question = robot::waitForDialog(220, 30000);
    ASSERT_NE(question, nullptr) << printerSide();
    // A dialog's X window is the shown window whose picture is `vkctl window png`'s of it, pixel for pixel
    // (the question has no title to find it by).
    auto xWindowOf = [&](int dialog) {
        const std::string drawn = (m.root() / "drawn.png").string(),
                          onDisplay = (m.root() / "shown.png").string();
        std::string found;
        within(10, [&] {
            if (vkctl(m, {"window", "png", "--dialog", std::to_string(dialog), drawn}).status != 0)
                return false;
            std::istringstream shown(
                vkctltest::tool(m.root(), {"xdotool", "search", "--onlyvisible", "--classname", "."}).out);
            for (std::string id; shown >> id;)
                if (vkctltest::tool(m.root(), {"import", "-window", id, onDisplay}).status == 0 &&
                    vkctltest::tool(m.root(), {"compare", "-metric", "AE", drawn, onDisplay, "null:"})
                            .status == 0)
                    return !(found = id).empty();
            return false;
        });
        return found;
    };
    const std::string questionWindow = xWindowOf(220);
    ASSERT_FALSE(questionWindow.empty()) << "no X window shows vkctl's picture of the question";
    ASSERT_EQ(vkctltest::tool(m.root(), {"xdotool", "windowfocus", "--sync", questionWindow, "key", "Return"})
                  .status,
              0);
    r = play(
        "wait dialog 224 90000\nexpect 525 The head cleaning has finished. Print a nozzle check pattern to "
        "see whether every nozzle prints.\nclick 500\n",
        "cleaning");
    EXPECT_EQ(r.status, 0) << r.err << r.out << printerSide();
    EXPECT_EQ(occurrences(slurp(sim->out() / "commands.log"), "\tjob\t\t\tCH "), 1u)
        << "the printer's command log shows the cleaning once" << printerSide();

    // A double click on the icon opens the status window, which the display shows as vkctl draws it.
    ASSERT_EQ(vkctltest::tool(m.root(), {"xdotool", "mousemove", "--window", std::to_string(window), "11",
                                         "11", "click", "--repeat", "2", "--delay", "80", "1"})
                  .status,
              0);
    const HWND status = robot::waitForDialog(102, 30000);
    ASSERT_NE(status, nullptr) << "no status window" << printerSide();
    programs.push_back(pid_t(robot::info(status).processId));
    EXPECT_FALSE(xWindowOf(102).empty()) << "no X window shows vkctl's picture of the status window";

    EXPECT_EQ(vkctl(m, {"monitor", printer, "off"}).status, 0);
    EXPECT_TRUE(within(30, [&] { return !session.iconWindow(printer); })) << "the icon stayed in the tray";
}

// Where the session has a StatusNotifierItem host, the tray program's icon is offered there; the host's
// activation opens the printer's status window, as a double click on the icon does.
TEST_F(Road, TheTrayOffersItsIconToAStatusNotifierHostWhoseActivationOpensTheStatusWindow) {
    vkctltest::DesktopSession session(m.root());
    ASSERT_TRUE(session.startBus()) << session.error();
    vkctltest::ItemWatcher watcher;
    ASSERT_TRUE(watcher.start(session.bus()));
    serve("host", "preset = ready\n");
    const std::string printer = "VK-R2200 Host";
    Result r = vkctl(m, {"add-printer", printer, "--driver", "VK-R2200", "--port", "SIM:host"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = vkctl(m, {"run", "Watchtray", "/P", printer, "--detach"});
    ASSERT_EQ(r.status, 0) << r.err;
    programs.push_back(pid_t(std::strtol(r.out.c_str(), nullptr, 10)));
    ASSERT_TRUE(within(30, [&] { return watcher.items().size() == 1; })) << "no item registered\n"
                                                                         << vkctl(m, {"tray", "list"}).out;
    const auto item = watcher.items()[0];
    EXPECT_EQ(watcher.text(item, "Title"), printer);
    int width = 0;
    EXPECT_EQ(watcher.pixmap(item, width).size(), 16u * 16 * 4);
    EXPECT_EQ(width, 16);
    ASSERT_TRUE(watcher.act(item, "Activate"));
    HWND status = robot::waitForDialog(102, 30000);
    ASSERT_NE(status, nullptr) << "no status window" << printerSide();
    programs.push_back(pid_t(robot::info(status).processId));
    EXPECT_NE(commandLineOf(robot::info(status).processId).find("Watchlaunch"), std::string::npos);
    EXPECT_EQ(vkctl(m, {"monitor", printer, "off"}).status, 0);
}

// The nozzles a nozzle check page shows missing for one ink's row, as the emulator's decoder read it
// ("?" when the summary has no such row).
std::string missingNozzles(const std::string& summary, const std::string& ink, int row) {
    const size_t inkAt = summary.find("\"" + ink + "\": [{\"row\"");
    if (inkAt == std::string::npos)
        return "?";
    const size_t rowAt = summary.find("{\"row\": " + std::to_string(row) + ",", inkAt);
    const size_t list = rowAt == std::string::npos ? rowAt : summary.find("\"missing\": [", rowAt);
    if (list == std::string::npos)
        return "?";
    return summary.substr(list + 12, summary.find(']', list) - list - 12);
}

// The queue's document properties as an application shows them, their Printer Utilities page turned
// to and played from the terminal: the nozzle check prints a page whose missing nozzles are the
// printer's clogged ones; the cleaning offered from its result, then the check again from the
// cleaning's result, prints a page with every nozzle.
TEST_F(Road, ThePrinterUtilitiesPageChecksCleansAndChecksTheNozzlesAgain) {
    serve("care", "preset = ready\n[nozzles]\nK = 12, 45\nC1 = 100\n");
    const fs::path out = m.root() / "docprops.out";
    const pid_t application = documentProperties(out);
    ASSERT_GT(application, 0);

    Result r = play("wait dialog 900 30000\npage 3\nwait dialog 902\nclick 4204\n"
                    "wait dialog 210 30000\nclick 501\nwait dialog 211 60000\nclick 501\n"
                    "wait dialog 220 30000\nclick 500\nwait dialog 224 90000\nclick 503\n"
                    "wait dialog 210 30000\nclick 501\nwait dialog 211 60000\nclick 500\n"
                    "wait dialog 902 30000\nclick 2\n",
                    "utilities");
    EXPECT_EQ(r.status, 0) << r.err << r.out << printerSide();
    int status = -1;
    EXPECT_TRUE(within(30, [&] { return waitpid(application, &status, WNOHANG) == application; }))
        << "the document properties did not close";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(out);

    sim->stop();
    const auto folders = jobs();
    ASSERT_EQ(folders.size(), 3u) << "a check, a cleaning and a check" << printerSide();
    const std::string first = slurp(folders[0] / "summary.json"),
                      cleaning = slurp(folders[1] / "summary.json"),
                      second = slurp(folders[2] / "summary.json");
    EXPECT_TRUE(fs::exists(folders[0] / "page-001.png")) << folders[0];
    EXPECT_EQ(missingNozzles(first, "K", 0), "12, 45") << first;
    EXPECT_EQ(missingNozzles(first, "C", 1), "100") << first;
    EXPECT_EQ(missingNozzles(first, "K", 1), "") << first;
    EXPECT_EQ(occurrences(cleaning, "\"command\": \"CH\", \"parameters\""), 1u) << cleaning;
    EXPECT_TRUE(fs::exists(folders[2] / "page-001.png")) << folders[2];
    for (const char* ink : {"K", "C", "M", "Y"})
        for (int row : {0, 1})
            EXPECT_EQ(missingNozzles(second, ink, row), "") << ink << row << "\n" << second;
}

// On a desktop the nozzle check is played with the display's mouse and keys alone: its dialog shows as an
// X window, a click where the window shows Print prints the pattern (the emulator decodes the page with the
// printer's clogged nozzle), and Return on the result's window, its default Finish, ends the operation.
TEST_F(Road, TheNozzleCheckOnTheDesktopIsPlayedWithTheDisplaysMouseAndKeys) {
    vkctltest::DesktopSession session(m.root());
    ASSERT_TRUE(session.startDisplay()) << session.error();
    setenv("VKR_DISPLAY_WINDOWS", "yes", 1);
    struct Headless {
        ~Headless() { setenv("VKR_DISPLAY_WINDOWS", "no", 1); }
    } headlessAfter;
    serve("check", "preset = ready\n[nozzles]\nK = 12\n");
    const fs::path out = m.root() / "check.out", err = m.root() / "check.err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t check = vkctltest::spawnProgram("vkctl", {"maintenance", "VK-R2200", "nozzle-check"}, &fa);
    posix_spawn_file_actions_destroy(&fa);
    ASSERT_GT(check, 0);
    programs.push_back(check);

    // The X window shown for a dialog of the check, found by its title (another than `before`), with its
    // size on the screen.
    struct Shown {
        std::string id;
        int width = 0, height = 0;
    };
    auto shownDialog = [&](int dialog, const std::string& before) {
        Shown s;
        if (!robot::waitForDialog(dialog, 60000))
            return s;
        within(10, [&] {
            std::istringstream ids(
                vkctltest::tool(m.root(), {"xdotool", "search", "--onlyvisible", "--name", "^Nozzle Check$"})
                    .out);
            s.id.clear();
            for (std::string id; ids >> id;)
                if (id != before)
                    s.id = id;
            std::istringstream shell(
                vkctltest::tool(m.root(), {"xdotool", "getwindowgeometry", "--shell", s.id}).out);
            for (std::string line; std::getline(shell, line);)
                if (line.rfind("WIDTH=", 0) == 0)
                    s.width = std::atoi(line.c_str() + 6);
                else if (line.rfind("HEIGHT=", 0) == 0)
                    s.height = std::atoi(line.c_str() + 7);
            return !s.id.empty() && s.width > 0 && s.height > 0;
        });
        return s;
    };
    // The dialog's template is 260 by 120 dialog units, Print at 110,100 sized 68 by 14: its middle, in the
    // window's pixels. A window of the title found while the program was still changing its windows may be
    // gone by the click: it is looked for again.
    Shown first;
    ASSERT_TRUE(within(20, [&] {
        first = shownDialog(210, "");
        if (first.id.empty())
            return false;
        const int printX = (110 + 34) * first.width / 260, printY = (100 + 7) * first.height / 120;
        return vkctltest::tool(m.root(), {"xdotool", "mousemove", "--window", first.id, std::to_string(printX),
                                          std::to_string(printY), "click", "1"})
                   .status == 0;
    })) << "the nozzle check's X window took no click" << printerSide() << slurp(err);
    const Shown result = shownDialog(211, first.id);
    ASSERT_FALSE(result.id.empty()) << "the check's result has no X window" << printerSide() << slurp(err);
    ASSERT_TRUE(within(30, [&] { return jobs().size() == 1 && fs::exists(jobs()[0] / "summary.json"); }))
        << "the click printed no pattern" << printerSide();
    const auto folders = jobs();
    EXPECT_TRUE(fs::exists(folders[0] / "page-001.png")) << folders[0];
    EXPECT_EQ(missingNozzles(slurp(folders[0] / "summary.json"), "K", 0), "12") << printerSide();

    ASSERT_EQ(
        vkctltest::tool(m.root(), {"xdotool", "windowfocus", "--sync", result.id, "key", "Return"}).status,
        0);
    int status = -1;
    EXPECT_TRUE(within(30, [&] { return waitpid(check, &status, WNOHANG) == check; }))
        << "the nozzle check did not end" << printerSide();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(out) << slurp(err);
    EXPECT_EQ(slurp(out), "status 0 (0x0000)\n") << slurp(err);
}

// A control of the settings utility's page that shows the label.
HWND besideLabel(HWND frame, std::u16string_view label, int id) {
    HWND l = robot::child(frame, u"Static", label);
    HWND page = l ? robot::dialogOf(l) : nullptr;
    return page && robot::visible(page) ? robot::item(page, id) : nullptr;
}

// The settings a printer's emulator keeps for the settings utility, item by item, from its state
// report; empty before it wrote one.
std::map<int, int> utilitySettings(const SimServer& sim) {
    std::map<int, int> items;
    const std::string state = slurp(sim.out() / "printer-state.json");
    const size_t at = state.find("\"settings\": {");
    if (at == std::string::npos)
        return items;
    static const std::regex item(R"re("([0-9]+)": (-?[0-9]+))re");
    const std::string body = state.substr(at + 13, state.find('}', at) - at - 13);
    for (std::sregex_iterator i(body.begin(), body.end(), item), end; i != end; ++i)
        items[std::stoi((*i)[1].str())] = std::stoi((*i)[2].str());
    return items;
}

// The item each of the utility's settings is kept under by the printer: its read code.
constexpr int kUtilityItems[] = {0x2E, 0x30, 0x24, 0x22, 0x23, 0x20, 0x27, 0x25,
                                 0x28, 0x29, 0x2F, 0x2A, 0x2B, 0x02, 0x03, 0x00};

// The utility's items of a printer's settings, for a failure to show.
std::string utilityItemsText(const std::map<int, int>& items) {
    std::string text;
    for (int item : kUtilityItems)
        if (auto it = items.find(item); it != items.end())
            text += (text.empty() ? "" : " ") + std::to_string(item) + "=" + std::to_string(it->second);
    return "{" + text + "}";
}

// Two printers of the model on their own USB emulators, the first on the driver's queue and the
// second on a queue of its own, with the settings utility installed beside the driver.
class SettingsRoad : public Road {
protected:
    void SetUp() override {
        // The machine's log: the programs the shell started and the message boxes, for a failure to show.
        setenv("VKR_LOG", (m.root() / "vkr.log").c_str(), 1);
        shortenWaits();
        Result r = vkctl(m, {"setup", "--printer", "VK-R2200", "--port", "USB001"});
        ASSERT_EQ(r.status, 0) << r.err;
        r = vkctl(m, {"add-printer", "VK-R2200 Spare", "--driver", "VK-R2200", "--port", "USB002"});
        ASSERT_EQ(r.status, 0) << r.err;
        // The first printer holds settings other than the factory's, which a restore has to carry.
        stateFile = m.root() / "first-state.ini";
        restate("preset = ready\n[settings]\n34 = 1\n40 = 0\n43 = 9\n47 = 1\n");
        secondState = m.root() / "second-state.ini";
        std::ofstream(secondState) << "preset = ready\n";
        sim = std::make_unique<SimServer>(
            m, "first",
            std::vector<std::string>{"--usb", "0:1", "--usb-port", "USB001", "--state", stateFile.string()});
        // The second printer is another unit of the model: its own serial number on the bus.
        const fs::path models = vkr::testing::outDir() / "printer-sim-models";
        std::string model = slurp(models / "vk-r2200.ini");
        const size_t serial = model.find("serial = VKR22000001\n");
        ASSERT_NE(serial, std::string::npos);
        model.replace(serial, 20, "serial = VKR22000002");
        const fs::path secondModel = m.root() / "models" / "vk-r2200.ini";
        fs::create_directories(secondModel.parent_path());
        std::ofstream(secondModel) << model;
        fs::copy_file(models / "maintenance.ini", secondModel.parent_path() / "maintenance.ini");
        second = std::make_unique<SimServer>(m, "second",
                                             std::vector<std::string>{"--model", secondModel.string(),
                                                                      "--usb", "0:2", "--usb-port", "USB002",
                                                                      "--state", secondState.string()});
    }
    void TearDown() override {
        Road::TearDown();
        second.reset();
        unsetenv("VKR_LOG");
    }
    std::string bothSides() const {
        const fs::path out = second ? second->out() : fs::path();
        return printerSide() + "\nsecond printer's printer-state.json:\n" +
               slurp(out / "printer-state.json") + "\nsecond printer's summary.json:\n" +
               slurp(out / "summary.json") + "\nsecond printer's commands.log:\n" +
               slurp(out / "commands.log") + "\nprograms started and message boxes:\n" + startsAndBoxes();
    }
    std::string startsAndBoxes() const {
        std::istringstream log(slurp(m.root() / "vkr.log"));
        std::string lines;
        for (std::string line; std::getline(log, line);)
            if (line.find("] shell: ") != std::string::npos ||
                line.find("] user: MessageBox ") != std::string::npos)
                lines += line + "\n";
        return lines;
    }
    // The utility of the driver's model run silently to its end, as a script runs it; its exit code.
    int32_t runUtility(const std::u16string& arguments) {
        const std::u16string program = std::u16string(kUtilityFolder) + u"Calibrix.exe";
        std::u16string line = u"\"" + program + u"\" " + arguments;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                            &pi))
            return -1;
        programs.push_back(pid_t(pi.dwProcessId));
        DWORD code = STILL_ACTIVE;
        if (WaitForSingleObject(pi.hProcess, 120000) == WAIT_OBJECT_0)
            GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        return int32_t(code);
    }
    static constexpr const char16_t* kUtilityFolder = u"C:\\Program Files\\Orvex\\Calibrix\\VK-R2200\\";
    fs::path secondState;
    std::unique_ptr<SimServer> second;
};

// The queue's document properties, their Printer Utilities page played from the terminal: its
// settings utility button opens the utility on the queue's printer. The paper feed adjustment changed
// on its page reaches the printer; a backup of that printer restored onto the second printer leaves
// the second with the first's settings.
TEST_F(SettingsRoad, ThePrinterUtilitiesPageOpensTheUtilityWhoseChangesAndBackupReachThePrinters) {
    const fs::path out = m.root() / "docprops.out";
    const pid_t application = documentProperties(out);
    ASSERT_GT(application, 0);
    Result r =
        play("wait dialog 900 30000\npage 3\nwait dialog 902\nexpect 4256 Printer Setting Utility(P)\n",
             "utilities");
    ASSERT_EQ(r.status, 0) << r.err << r.out << bothSides();
    // The page hides its Printer Preferences group when it cannot find the utility the data file names.
    const HWND page = robot::waitForDialog(902, 10000);
    ASSERT_TRUE(page && robot::visible(robot::item(page, 4255)))
        << "the Printer Utilities page offers no settings utility\n"
        << robot::dump(page);
    r = play("wait dialog 902\nclick 4255\nclick 2\n", "utility");
    EXPECT_EQ(r.status, 0) << r.err << r.out << bothSides();
    int status = -1;
    EXPECT_TRUE(within(30, [&] { return waitpid(application, &status, WNOHANG) == application; }))
        << "the document properties did not close";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(out);

    HWND frame = robot::waitForTitle(u"VK-R2200 Calibrix Version 2.1.0.3", 60000);
    ASSERT_NE(frame, nullptr) << "the settings utility did not open\n" << robot::dump() << bothSides();
    const DWORD utility = robot::info(frame).processId;
    programs.push_back(pid_t(utility));
    // The page gives the program its own path first, then the switches and the queue.
    const std::string line = windowsCommandLineOf(utility);
    const std::string path = "C:\\Program Files\\Orvex\\Calibrix\\VK-R2200\\Calibrix.exe";
    EXPECT_EQ(line, "\"" + path + "\" " + path + " -mp -q\"VK-R2200\"") << "the utility's command line";
    EXPECT_NE(robot::child(frame, u"Static", u"Port: USB001"), nullptr) << robot::dump(frame);

    // The cut position of the paper feed adjustment page, five steps back: sent at once, read back from
    // the printer as four printer steps a step in 16 bits.
    HWND tree = robot::child(frame, u"SysTreeView32");
    ASSERT_NE(tree, nullptr) << robot::dump(frame);
    ASSERT_TRUE(robot::selectText(tree, u"Paper Feed Adjustment"));
    HWND start = nullptr;
    ASSERT_TRUE(within(20, [&] {
        return (start = besideLabel(frame, u"Cut Position Adjustment:", 13024)) != nullptr;
    })) << robot::dump(frame);
    ASSERT_TRUE(robot::click(start));
    r = play("wait dialog 13009 30000\nexpect 13022 0\ntype 13022 -5\nexpect 13022 -5\nanswer yes\nclick 1\n",
             "feed");
    EXPECT_EQ(r.status, 0) << r.err << r.out << bothSides();
    EXPECT_TRUE(within(60, [&] { return utilitySettings(*sim)[2] == 0x10000 - 20; }))
        << "the printer did not take the cut position" << bothSides();
    auto told = [&](const std::u16string& text) {
        for (const auto& box : robot::messageBoxes(frame))
            if (box.text == text)
                return true;
        return false;
    };
    EXPECT_TRUE(within(30, [&] { return told(u"The process completed successfully."); }))
        << "the page did not report the adjustment done";
    EXPECT_TRUE(robot::close(frame));
    EXPECT_TRUE(within(30, [&] { return !alive(utility); })) << "the utility did not end" << robot::dump();

    // The first printer's settings written to a file and restored onto the second printer, both as a
    // script runs the utility.
    const std::u16string backup = u"C:\\Users\\Public\\first.ini";
    EXPECT_EQ(runUtility(u"-mb -q\"VK-R2200\" -f\"" + backup + u"\" -hide"), 0) << bothSides();
    const std::string file = slurp(m.path(backup));
    EXPECT_NE(file.find("Setting0000020e=65516\r\n"), std::string::npos) << file;
    EXPECT_EQ(runUtility(u"-mr -q\"VK-R2200 Spare\" -f\"" + backup + u"\" -hide"), 0) << file << bothSides();
    std::map<int, int> first, restored;
    EXPECT_TRUE(within(30,
                       [&] {
                           first = utilitySettings(*sim);
                           restored = utilitySettings(*second);
                           for (int item : kUtilityItems)
                               if (!first.count(item) || restored[item] != first[item])
                                   return false;
                           return true;
                       }))
        << "the second printer's settings differ from the first's: first " << utilityItemsText(first)
        << ", second " << utilityItemsText(restored) << "\n"
        << file << bothSides();
}

// On a desktop the settings utility is played with the display's keyboard alone, as a person without a
// mouse plays it: the focus that comes with the frame's window is in its page, F6 turns to the next page,
// Tab and an arrow change the paper loading at start-up, F9 asks to apply, Alt and the question's marked
// letter say yes, Return takes the result; the printer takes the setting, and the keys go on in the page
// after the boxes. The boxes show on the display as vkctl draws them, in the middle of the frame.
TEST_F(SettingsRoad, ASettingIsChangedOnTheDesktopWithTheKeyboardAloneAndReachesThePrinter) {
    vkctltest::DesktopSession session(m.root());
    ASSERT_TRUE(session.startDisplay("1024x768x24")) << session.error();
    setenv("VKR_DISPLAY_WINDOWS", "yes", 1);
    struct Headless {
        ~Headless() { setenv("VKR_DISPLAY_WINDOWS", "no", 1); }
    } headlessAfter;
    Result r = vkctl(m, {"run", "Calibrix", "--detach", "--", "-mp", "-qVK-R2200"});
    ASSERT_EQ(r.status, 0) << r.err;
    programs.push_back(pid_t(std::strtol(r.out.c_str(), nullptr, 10)));
    const HWND frame = robot::waitForTitle(u"VK-R2200 Calibrix Version 2.1.0.3", 60000);
    ASSERT_NE(frame, nullptr) << "the settings utility did not open\n" << robot::dump() << bothSides();
    HWND list = nullptr;
    ASSERT_TRUE(within(30, [&] { return besideLabel(frame, u"Media source:", 1000) != nullptr; }))
        << robot::dump(frame);

    // The X window that shows the window as vkctl draws it, among the shown windows of the title.
    auto xWindowOf = [&](HWND window, const std::string& title) {
        const fs::path drawn = m.root() / "drawn.png", onDisplay = m.root() / "shown.png";
        std::string found;
        within(10, [&] {
            const robot::Image picture = robot::picture(window);
            if (picture.pixels.empty() ||
                !vkr::png::write(drawn, picture.width, picture.height, picture.pixels))
                return false;
            std::istringstream shown(
                vkctltest::tool(m.root(), {"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"})
                    .out);
            for (std::string id; shown >> id;)
                if (vkctltest::tool(m.root(), {"import", "-window", id, onDisplay}).status == 0 &&
                    vkctltest::tool(m.root(), {"compare", "-metric", "AE", drawn, onDisplay, "null:"})
                            .status == 0)
                    return !(found = id).empty();
            return false;
        });
        return found;
    };
    auto keys = [&](const std::string& window, std::vector<std::string> pressed) {
        std::vector<std::string> args{"xdotool", "windowfocus", "--sync", window, "key", "--delay", "50"};
        args.insert(args.end(), pressed.begin(), pressed.end());
        return vkctltest::tool(m.root(), args).status == 0;
    };
    const std::string frameWindow = xWindowOf(frame, "VK-R2200 Calibrix Version 2.1.0.3");
    ASSERT_FALSE(frameWindow.empty()) << "no X window shows vkctl's picture of the utility";

    // The page of the printer's operation, its second list: from 1 (without cutting) one down to 2.
    ASSERT_TRUE(keys(frameWindow, {"F6"}));
    ASSERT_TRUE(within(20, [&] { return (list = besideLabel(frame, u"Paper loading at Start up:", 13021)); }))
        << "F6 did not turn to the next page\n"
        << robot::dump(frame);
    ASSERT_TRUE(keys(frameWindow, {"Tab", "Down"}));
    EXPECT_TRUE(within(10, [&] { return robot::selection(list) == 2; }))
        << "Tab and Down did not choose the next item of the second list\n"
        << robot::dump(frame);
    ASSERT_TRUE(keys(frameWindow, {"F9"}));
    const std::string caption = "VK-R2200 Calibrix";
    HWND question = robot::waitForMessageBox(30000);
    ASSERT_NE(question, nullptr) << "F9 asked nothing" << bothSides();
    EXPECT_EQ(robot::text(robot::item(question, 0xFFFF)),
              u"The settings will begin to be applied. Are you sure?");
    std::string box = xWindowOf(question, caption);
    ASSERT_FALSE(box.empty()) << "no X window shows the question as vkctl draws it";
    // In the middle of the frame, whose window the display shows at its place.
    auto middle = [&](const std::string& id) {
        int x = 0, y = 0, w = 0, h = 0;
        const std::string g = vkctltest::tool(m.root(), {"xdotool", "getwindowgeometry", id}).out;
        const size_t at = g.find("Position: "), size = g.find("Geometry: ");
        if (at != std::string::npos && size != std::string::npos) {
            std::sscanf(g.c_str() + at, "Position: %d,%d", &x, &y);
            std::sscanf(g.c_str() + size, "Geometry: %dx%d", &w, &h);
        }
        return std::pair{x + w / 2, y + h / 2};
    };
    const auto boxAt = middle(box), frameAt = middle(frameWindow);
    EXPECT_LE(std::abs(boxAt.first - frameAt.first), 1) << "the question is not in the middle of the frame";
    EXPECT_LE(std::abs(boxAt.second - frameAt.second), 1) << "the question is not in the middle of the frame";
    ASSERT_TRUE(keys(box, {"alt+y"}));
    EXPECT_TRUE(within(60, [&] { return utilitySettings(*sim)[0x22] == 2; }))
        << "the printer did not take the paper loading" << bothSides();

    // The result, answered with Return; the keys then go on in the page: Up chooses the first item again.
    HWND result = robot::waitForMessageBox(60000);
    ASSERT_NE(result, nullptr) << "no result was shown" << bothSides();
    box = xWindowOf(result, caption);
    ASSERT_FALSE(box.empty()) << "no X window shows the result as vkctl draws it";
    ASSERT_TRUE(keys(box, {"Return"}));
    EXPECT_TRUE(robot::waitGone(result, 10000)) << "Return did not answer the result";
    const auto boxes = robot::messageBoxes(frame);
    ASSERT_EQ(boxes.size(), 2u) << bothSides();
    EXPECT_EQ(boxes[0].answer, IDYES) << "Alt+Y did not answer yes";
    EXPECT_EQ(boxes[1].text, u"Configuration completed successfully.");
    EXPECT_EQ(boxes[1].answer, IDOK);
    ASSERT_TRUE(keys(frameWindow, {"Up"}));
    EXPECT_TRUE(within(10, [&] { return robot::selection(list) == 1; }))
        << "the focus did not come back to the list after the boxes";
}

} // namespace

namespace {

// On every kind of port (the emulator's SIM: socket, a USB printing port, a standard TCP/IP port at
// its network address) `vkctl status` words the printer's state and levels, and the status window as
// the tray opens it (a double click on the printer's icon) reads the same printer. The bidirectional
// library found no printer behind a standard TCP/IP port, so the window said it did not answer.
TEST_F(Road, StatusInWordsAndTheStatusWindowReadThePrinterOnEveryKindOfPort) {
    stateFile = m.root() / "printer-state.ini";
    restate("preset = ready\n[inks]\n1 = 1 0 40\n");
    ASSERT_EQ(vkctl(m, {"setup", "--printer", "VK-R2200", "--port", "SIM:window"}).status, 0);
    ASSERT_EQ(vkctl(m, {"add-port", "IP_192.0.2.31", "--address", "192.0.2.31"}).status, 0);
    const struct {
        const char* queue;
        const char* port;
        std::string name;
        std::vector<std::string> serving;
    } kinds[] = {{"VK-R2200", "SIM:window", "window", {}},
                 {"VK-R2200 USB", "USB001", "usb", {"--usb", "0:1", "--usb-port", "USB001"}},
                 {"VK-R2200 Net", "IP_192.0.2.31", "net", {"--net", "192.0.2.31"}}};
    std::vector<std::unique_ptr<SimServer>> printers;
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.queue);
        if (kind.port != std::string("SIM:window")) {
            ASSERT_EQ(
                vkctl(m, {"add-printer", kind.queue, "--driver", "VK-R2200", "--port", kind.port}).status, 0);
        }
        std::vector<std::string> serving = kind.serving;
        serving.insert(serving.end(), {"--state", stateFile.string()});
        printers.push_back(std::make_unique<SimServer>(m, kind.name, serving));

        Result r = vkctl(m, {"status", kind.queue});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), std::string(kind.queue) + ": Ready.") << r.out;
        EXPECT_TRUE(std::regex_search(r.out, std::regex("\n  Black VKI-22BK +black +40 %\n"))) << r.out;
        EXPECT_TRUE(std::regex_search(r.out, std::regex("\n  Cyan VKI-22CY +cyan +80 %\n"))) << r.out;

        monitorOn(vkr::toUtf16(kind.queue));
        r = vkctl(m, {"run", "Watchlaunch", "/P", kind.queue, "/I"});
        ASSERT_EQ(r.status, 0) << r.err;
        robot::TrayIcon icon;
        ASSERT_TRUE(within(30, [&] {
            for (const auto& i : icons())
                if (i.tip == vkr::toUtf16(kind.queue))
                    icon = i;
            return icon.window != nullptr;
        })) << vkctl(m, {"tray", "list"}).out;
        programs.push_back(pid_t(icon.processId));
        std::ostringstream owner;
        owner << std::hex << uintptr_t(icon.window);
        r = vkctl(m, {"tray", "click", std::to_string(icon.id), "--owner", owner.str(), "--double"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        HWND status =
            robot::waitFor({u"Orvex Watchline 3 : " + vkr::toUtf16(kind.queue), u"#32770", 102}, 30000);
        ASSERT_NE(status, nullptr) << robot::dump() << printerSide();
        EXPECT_TRUE(within(20, [&] { return robot::text(robot::item(status, 384)) == u"Ready."; }))
            << robot::dump(status) << printerSide();
        robot::close(status);
        EXPECT_TRUE(robot::waitGone(status, 10000));
    }
}

// The state a script reads from `vkctl status`: its words, its JSON and its exit code for a warning,
// an error and a printer that is gone.
TEST_F(Road, StatusSaysWarningsErrorsAndAnAbsentPrinterByItsExitCode) {
    serve("states", "preset = ink-low\n");
    Result r = vkctl(m, {"status", "VK-R2200"});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find("\n    ")), "VK-R2200: Ink is running low in:") << r.out;
    EXPECT_NE(r.out.find("\n    Black VKI-22BK\n"), std::string::npos) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n  Black VKI-22BK +black +10 %\n"))) << r.out;

    restate("preset = paper-out\n");
    r = vkctl(m, {"status", "VK-R2200", "--json"});
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    EXPECT_NE(r.out.find("\"state\": \"error\", \"status\": 6, \"text\": \"The printer is out of paper.\""),
              std::string::npos)
        << r.out;
    EXPECT_NE(
        r.out.find("\"advice\": [\"The printer reports an error it cannot clear by itself. Switch it off.\""),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("{\"name\": \"Yellow VKI-22YE/VKI-22YEH\", \"colour\": \"yellow\", \"level\": 80}"),
              std::string::npos)
        << r.out;

    sim->stop();
    r = vkctl(m, {"status", "VK-R2200"});
    EXPECT_EQ(r.status, 5) << r.out << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "VK-R2200: The printer does not answer.") << r.out;
}

// `maintenance --yes` on a SIM and a USB queue: the nozzle check prints its pattern and says where the
// emulator's page is; the head cleaning runs to its end; each dialog's text and the button pressed are
// printed as they pass. The emulator keeps its print head (the scripted clog, the cleanings) for the jobs
// of its SIM: socket only, so the head is judged there.
TEST_F(Road, MaintenanceYesChecksAndCleansTheNozzlesOnASimAndAUsbQueue) {
    serve("care", "preset = ready\n[nozzles]\nK = 12\n");
    ASSERT_EQ(vkctl(m, {"add-printer", "VK-R2200 USB", "--driver", "VK-R2200", "--port", "USB001"}).status,
              0);
    SimServer usb(m, "usb", {"--usb", "0:1", "--usb-port", "USB001", "--state", stateFile.string()});
    for (const auto& [queue, printer] :
         std::vector<std::pair<std::string, SimServer*>>{{"VK-R2200", sim.get()}, {"VK-R2200 USB", &usb}}) {
        SCOPED_TRACE(queue);
        Result r = vkctl(m, {"maintenance", queue, "nozzle-check", "--yes"});
        EXPECT_EQ(r.status, 0) << r.out << r.err << printerSide();
        EXPECT_NE(r.out.find("Nozzle Check: Load paper, then click Print to print the nozzle check pattern.\n"
                             "  > Print\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("nozzle-check: finished\n"), std::string::npos) << r.out;
        const std::string pageLine = "the printed pattern as the emulator decoded it: ";
        const size_t at = r.out.find(pageLine);
        ASSERT_NE(at, std::string::npos) << r.out;
        const fs::path page = r.out.substr(at + pageLine.size(), r.out.find(" (", at) - at - pageLine.size());
        EXPECT_EQ(page.parent_path().parent_path(), printer->out()) << r.out;
        EXPECT_TRUE(fs::exists(page)) << page;
        const bool head = printer == sim.get();
        if (head) {
            EXPECT_EQ(missingNozzles(slurp(page.parent_path() / "summary.json"), "K", 0), "12") << page;
        }

        r = vkctl(m, {"maintenance", queue, "clean", "--yes"});
        EXPECT_EQ(r.status, 0) << r.out << r.err << printerSide();
        EXPECT_NE(r.out.find("  > Start\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("clean: finished\n"), std::string::npos) << r.out;
        EXPECT_TRUE(!head || within(30, [&] {
            return slurp(printer->out() / "printer-state.json").find("\"head-cleanings\": 1}") !=
                   std::string::npos;
        })) << slurp(printer->out() / "printer-state.json");
    }
    Result r = vkctl(m, {"maintenance", "VK-R2200", "supports", "clean"});
    EXPECT_EQ(r.out, "supported 1 (no feature test: the library offers UtCleanHeadW)\n") << r.err;
}

// A printer that cannot be reached: --yes fails with the status check's reason; a --play script whose
// first step fails closes the dialog it left and ends with the failing line.
TEST_F(Road, MaintenanceOnAnAbsentPrinterFailsWithTheReasonAndLeavesNoDialog) {
    serve("gone", "preset = ready\n");
    sim->stop();
    Result r = vkctl(m, {"maintenance", "VK-R2200", "nozzle-check", "--yes"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err,
              "vkctl maintenance: nozzle-check did not run: The printer cannot be reached. Check that it "
              "is on and connected.\n")
        << r.out;
    r = play("wait dialog 210 3000\nclick 501\n", "check");
    const fs::path script = m.root() / "check.play";
    r = vkctl(m, {"maintenance", "VK-R2200", "nozzle-check", "--play", script.string()});
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    EXPECT_EQ(r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1),
              "line 1: wait dialog 210 3000: no dialog 210 came within 3000 ms\n")
        << r.err;
    EXPECT_EQ(vkctl(m, {"window", "list"}).out, "");
}

// `firmware update` without a package takes the model's package the installer shipped, on a SIM queue
// whose printer is also on the USB bus (with a printing port) and on a USB queue: progress in words, the
// printer's version after its restart. A file that is not a package is named as such; a SIM printer the
// firmware writer cannot find says so.
TEST_F(Road, FirmwareUpdateTakesTheShippedPackageOnASimAndAUsbQueue) {
    shortenWaits();
    ASSERT_EQ(vkctl(m, {"setup", "--printer", "VK-R2200", "--port", "SIM:fw"}).status, 0);
    ASSERT_EQ(vkctl(m, {"add-printer", "VK-R2200 USB", "--driver", "VK-R2200", "--port", "USB001"}).status,
              0);
    ASSERT_EQ(vkctl(m, {"add-printer", "VK-R2200 Lab", "--driver", "VK-R2200", "--port", "SIM:lab"}).status,
              0);
    SimServer lab(m, "lab");
    // One printer on the bus at a time: the SIM queue's, then the USB queue's, each at the same place.
    for (const auto& [queue, name] :
         std::vector<std::pair<std::string, std::string>>{{"VK-R2200", "fw"}, {"VK-R2200 USB", "usb"}}) {
        auto printer = std::make_unique<SimServer>(
            m, name, std::vector<std::string>{"--usb", "0:1", "--usb-port", "USB001"});
        SCOPED_TRACE(queue);
        ASSERT_TRUE(within(30, [&] {
            return slurp(printer->out() / "device.json").find("\"version\": \"1.00\"") != std::string::npos;
        })) << "the printer did not come on the bus";
        Result r = vkctl(m, {"firmware", "update", "--printer", queue});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("updating " + queue + " with "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("VK-R2200/Firmware/VKR2200_2120.rcx\n"), std::string::npos) << r.out;
        for (const char* said :
             {"\nsending the firmware: 100 %\n", "\nthe firmware is sent\n", "\nthe printer restarts\n"})
            EXPECT_NE(r.out.find(said), std::string::npos) << said << "\n" << r.out;
        EXPECT_NE(r.out.find(queue + " now reports firmware VKR2120\n"), std::string::npos) << r.out;
        EXPECT_NE(slurp(printer->out() / "device.json").find("\"version\": \"VKR2120\""), std::string::npos)
            << slurp(printer->out() / "device.json");
    }
    Result r =
        vkctl(m, {"firmware", "update", (kFirmware / "manifest.txt").string(), "--printer", "VK-R2200"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vkctl firmware: '" + (kFirmware / "manifest.txt").string() +
                         "' is not a firmware package (no package header lines)\n");
    r = vkctl(m, {"firmware", "update", "--printer", "VK-R2200 Lab"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the printer on SIM:lab is on no USB printing port or network"), std::string::npos)
        << r.err;
}

// `vkctl backup` and `vkctl restore` over the settings utility's silent modes: on a USB queue the
// printer's settings go to a file and come back, each result in the utility's words; a restore from a
// file that is not there and a backup the utility cannot make fail with the reason.
TEST_F(Road, BackupAndRestoreTheSettingsOfAUsbQueueAndSayWhyNotOnAnother) {
    serve("settings", "preset = ready\n[settings]\n2 = 65516\n");
    ASSERT_EQ(vkctl(m, {"add-printer", "VK-R2200 USB", "--driver", "VK-R2200", "--port", "USB001"}).status,
              0);
    SimServer usb(m, "usb", {"--usb", "0:1", "--usb-port", "USB001", "--state", stateFile.string()});
    const fs::path file = m.root() / "settings.ini";
    Result r = vkctl(m, {"backup", "VK-R2200 USB", file.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err << slurp(usb.out() / "commands.log");
    EXPECT_EQ(r.out, "saving the settings of VK-R2200 USB to " + file.string() +
                         "\nThe process completed successfully.\n");
    EXPECT_NE(slurp(file).find("Setting0000020e=65516\r\n"), std::string::npos) << slurp(file);
    r = vkctl(m, {"restore", "VK-R2200 USB", file.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(
        r.out.find("\nThe process completed successfully. To change the printer settings, turn the printer "
                   "off and then back on.\n"),
        std::string::npos)
        << r.out;
    r = vkctl(m, {"restore", "VK-R2200 USB", (m.root() / "none.ini").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vkctl restore: cannot read " + (m.root() / "none.ini").string() + "\n");
    r = vkctl(m, {"backup", "VK-R2200", (m.root() / "sim.ini").string()});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err.rfind("vkctl backup: backup failed: ", 0), 0u) << r.err;
}

} // namespace
