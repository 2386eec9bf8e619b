// Watchloop run with `vkctl run` on a machine of its own: the scripted status library answers its
// polls, the machine's spooler holds the jobs, and the launcher fixture records the pop-ups it starts.
#include "launcher_fixture.h"
#include "monitoring_target.h"
#include "param_block.h"
#include "sim_server.h"
#include "watchloop.h"
#include "window_map.h"

#include <csignal>
#include <strsafe.h>
#include <sstream>

namespace {

constexpr const char* kQueue = "VK-R2200 Sim";
constexpr const WCHAR* kQueueW = u"VK-R2200 Sim";

void setDword(HKEY root, const WCHAR* path, const WCHAR* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

DWORD targetDword(const WCHAR* name, DWORD missing = DWORD(-1)) {
    WCHAR path[MAX_PATH] = {};
    if (FindMonitoringTargetKey(kQueueW, 0, path, MAX_PATH) != 0)
        return missing;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return missing;
    DWORD value = missing, size = sizeof value;
    if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) !=
        ERROR_SUCCESS)
        value = missing;
    RegCloseKey(key);
    return value;
}

// A window of the test process standing where another program's window would be: registered in the
// printer's window map as its status window, or as the installer's environment check. It records the
// parameter blocks it is sent.
class FixtureWindow {
public:
    FixtureWindow(const WCHAR* cls, const WCHAR* title, bool statusWindow) {
        thread_ = std::thread([=, this] {
            WNDCLASSW c{};
            c.lpfnWndProc = proc;
            c.lpszClassName = cls;
            RegisterClassW(&c);
            window_ =
                CreateWindowExW(0, cls, title, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
            SetWindowLongPtrW(window_, GWLP_USERDATA, LONG_PTR(this));
            if (statusWindow) {
                HWND existing = nullptr;
                HANDLE map = nullptr;
                MultiExecuteCheck(kQueueW, nullptr, 1, window_, &existing, &map);
                map_ = map;
            }
            ready_ = true;
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0)
                DispatchMessageW(&message);
        });
        while (!ready_)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FixtureWindow() {
        PostMessageW(window_, WM_CLOSE, 0, 0);
        thread_.join();
        if (map_)
            CloseHandle(map_);
    }
    std::vector<std::vector<BYTE>> blocks() {
        std::lock_guard hold(lock_);
        return blocks_;
    }

private:
    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<FixtureWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == WM_COPYDATA && self) {
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            const BYTE* bytes = static_cast<const BYTE*>(data->lpData);
            std::lock_guard hold(self->lock_);
            if (data->dwData == 0)
                self->blocks_.emplace_back(bytes, bytes + data->cbData);
            return 1;
        }
        if (message == WM_DESTROY)
            PostQuitMessage(0);
        return DefWindowProcW(window, message, wParam, lParam);
    }
    std::thread thread_;
    std::atomic<bool> ready_{false};
    HWND window_ = nullptr;
    HANDLE map_ = nullptr;
    std::mutex lock_;
    std::vector<std::vector<BYTE>> blocks_;
};

class Watchloop : public LauncherTest {
protected:
    void SetUp() override {
        LauncherTest::SetUp();
        if (HasFatalFailure())
            return;
        // The real resource module for the boxes' texts; the launcher fixture records each pop-up.
        install("WatchresE.so", driverFolder / "WatchresE.dll");
        // In place of the launcher setup installs ("Watchlaunch", started by its Windows name).
        install("launch_fixture", driverFolder / "Watchlaunch");
        ASSERT_EQ(
            runVkctl(machine, std::string("add-printer '") + kQueue + "' --driver VK-R2200 --port SIM:wl1"),
            0);
        CRefString folder;
        ASSERT_TRUE(GetDriverDirectory(kQueueW, folder));
        driverWin = text(folder);
        profile = driverWin + u"\\VKR2200W.INI";
        setProfile(u"MonitorInitTime", u"0");
        setProfile(u"TIMEOUT", u"0");
        machine.setSetting("wlnstatus_timer", "1");
        setDword(HKEY_CURRENT_USER, u"SOFTWARE\\Orvex\\WLN3", u"O_SMT", 1);
    }
    void TearDown() override {
        for (pid_t pid : started)
            if (::kill(pid, 0) == 0)
                ::kill(pid, SIGKILL);
        for (HANDLE job : jobs)
            ClosePrinter(job);
        LauncherTest::TearDown();
    }
    // One run of the quit timer's limits with the rows given: it ends by itself, after polls enough.
    void quitsAfter(const char* rows, int atLeastPolls) {
        setProfile(u"TIMEOUT", u"1");
        spoolJob(u"<<<*** Checking printer status. ***>>>");
        setProfile(u"TimeOutCountReadyErr", u"1");
        setProfile(u"TimeOutCountConfirmErr", u"3");
        script(rows);
        fs::remove(machine.root() / "log" / "wlnstatus.log");
        const auto r = runLoop();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_GE(countOf("PrGetStatus"), atLeastPolls);
        EXPECT_EQ(lastCall(), "PrMonitoringEnd");
    }
    void setProfile(const WCHAR* key, const WCHAR* value) {
        ASSERT_TRUE(WritePrivateProfileStringW(u"VK-R2200", key, value, profile.c_str()));
    }
    void script(const std::string& rows) {
        const fs::path file = machine.root() / "polls.txt";
        std::ofstream(file) << rows;
        machine.setSetting("wlnstatus_poll_script", file.string());
    }
    std::vector<std::string> monitorArgs(std::vector<std::string> more = {}) {
        std::vector<std::string> args{"/P", kQueue, "/O", "SIM:wl1"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    vkctltest::Result runLoop(const std::vector<std::string>& more = {}) {
        return launch(monitorArgs(more), "Watchloop");
    }
    pid_t startLoop(const std::vector<std::string>& more = {}) {
        std::vector<std::string> all{"run", "Watchloop"};
        for (const auto& a : monitorArgs(more))
            all.push_back(a);
        all.push_back("--detach");
        const auto r = vkctltest::vkctl(machine, all);
        EXPECT_EQ(r.status, 0) << r.err;
        const pid_t pid = pid_t(std::strtol(r.out.c_str(), nullptr, 10));
        started.push_back(pid);
        return pid;
    }
    static bool ended(pid_t pid) {
        return within30s([&] { return ::kill(pid, 0) != 0; });
    }
    bool called(const std::string& start) {
        return within30s([&] {
            for (const auto& line : calls())
                if (line.rfind(start, 0) == 0)
                    return true;
            return false;
        });
    }
    std::string callOf(const std::string& start) {
        for (const auto& line : allCalls())
            if (line.rfind(start, 0) == 0)
                return line;
        return {};
    }
    std::string lastCall() {
        const auto lines = allCalls();
        return lines.empty() ? std::string() : lines.back();
    }
    int countOf(const std::string& start) {
        int n = 0;
        for (const auto& line : allCalls())
            n += line.rfind(start, 0) == 0;
        return n;
    }
    std::vector<std::string> allCalls() {
        callsRead_ = 0;
        return calls();
    }
    // The monitor's published window, 0 without a mapping.
    static UINT64 published() {
        HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, u"O_WLNS_VK-R2200 Sim");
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
    std::string trace() { return vkctltest::slurp(machine.path(tempFolder() + u"Watchloop.LOG")); }
    // The command lines of the launcher fixture, one a start.
    std::vector<std::string> launches() {
        std::vector<std::string> lines;
        std::istringstream in(vkctltest::slurp(machine.root() / "log" / "started.log"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // The parameter file of a launcher start, UTF-16 without its terminator.
    std::u16string paramFile(const std::string& line) {
        const size_t at = line.find("/FU \"");
        if (at == std::string::npos)
            return {};
        const std::string name = line.substr(at + 5, line.find('"', at + 5) - at - 5);
        const std::string bytes = vkctltest::slurp(machine.path(vkr::toUtf16(name)));
        std::u16string out(bytes.size() / 2, u'\0');
        std::memcpy(out.data(), bytes.data(), out.size() * 2);
        while (!out.empty() && out.back() == 0)
            out.pop_back();
        return out;
    }
    // A job kept open in the queue under the given document name.
    void spoolJob(const WCHAR* document) {
        HANDLE printer = nullptr;
        ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kQueueW), &printer, nullptr));
        DOC_INFO_1W doc{const_cast<LPWSTR>(document), nullptr, const_cast<LPWSTR>(u"RAW")};
        ASSERT_NE(StartDocPrinterW(printer, 1, reinterpret_cast<BYTE*>(&doc)), 0u);
        DWORD written = 0;
        WritePrinter(printer, const_cast<char*>("x"), 1, &written);
        jobs.push_back(printer);
        // The monitor's look at the queue sees it.
        DWORD needed = 0, count = 0;
        EnumJobsW(printer, 0, 2, 1, nullptr, 0, &needed, &count);
        std::vector<BYTE> buffer(needed + 1);
        ASSERT_TRUE(EnumJobsW(printer, 0, 2, 1, buffer.data(), needed, &needed, &count));
        ASSERT_EQ(count, 1u);
        EXPECT_EQ(std::u16string(reinterpret_cast<const JOB_INFO_1W*>(buffer.data())->pDocument), document);
    }
    // Nothing of a monitor left: no mapping, no window of its class.
    void expectNothingLeft() {
        EXPECT_TRUE(
            within30s([] { return !OpenFileMappingW(FILE_MAP_READ, FALSE, u"O_WLNS_VK-R2200 Sim"); }));
        EXPECT_EQ(FindWindowW(kMonitorWindowClass, nullptr), nullptr);
    }
    std::u16string driverWin, profile;
    std::vector<pid_t> started;
    std::vector<HANDLE> jobs;
};

// The 32-bit build the same.
TEST_F(Watchloop, FinishedJobEndsTheMonitorByItself) {
    install("Watchloop32", driverFolder / "Watchloop32");
    for (const char* program : {"Watchloop", "Watchloop32"}) {
        SCOPED_TRACE(program);
        fs::remove(machine.root() / "log" / "wlnstatus.log");
        fs::remove(machine.path(tempFolder() + u"Watchloop.LOG"));
        script("1 0 0 2 3 3\n1 0 0 1 4 4\n");
        const auto r = launch(monitorArgs(), program);
        EXPECT_EQ(r.status, 0) << r.err;
        const auto lines = allCalls();
        const std::string start = callOf("PrMonitoringStart");
        EXPECT_EQ(start.rfind("PrMonitoringStart \"VK-R2200 Sim\" \"VK-R2200\" \"SIM:wl1\" \"VK-R2200\"", 0),
                  0u)
            << start << trace();
        EXPECT_NE(start.find("null window "), std::string::npos) << "no resource path";
        EXPECT_NE(start.find(" block 0 "), std::string::npos) << "no block outside file output";
        EXPECT_EQ(lastCall(), "PrMonitoringEnd");
        EXPECT_EQ(countOf("PrGetStatus"), 2);
        // The period the library gave is the target's.
        EXPECT_EQ(targetDword(u"Timer"), 1u);
        const std::string log = trace();
        EXPECT_EQ(log.find("***** LOG START ******"), log.find("***** LOG START ******"));
        EXPECT_NE(log.find("PrGetStatus 1: popup 0 sound 0 print 2 real 3 simple 3"), std::string::npos)
            << log;
        EXPECT_NE(log.find("***** LOG END ******"), std::string::npos);
        expectNothingLeft();
    }
}

// How each start ends the monitor, with what the status library saw last.
TEST_F(Watchloop, ModelMismatchAndCommonErrorEndAtTheFirstCheck) {
    script("1 0 0 1 4 4\n");
    machine.setSetting("wlnstatus_model_check", "2");
    auto r = runLoop();
    EXPECT_EQ(r.status, 0) << r.err;
    auto lines = allCalls();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "PrGetChannel"), 0);
    EXPECT_EQ(lastCall(), "PrMonitoringEnd");
    EXPECT_EQ(targetDword(u"ComStatus"), 3u);

    machine.setSetting("wlnstatus_model_check", "1");
    machine.setSetting("wlnstatus_channel_result", "1");
    setDword(HKEY_LOCAL_MACHINE, u"Software\\Orvex\\WLN3\\WLNCommon", u"ERR_OTHERS", 1);
    fs::remove(machine.root() / "log" / "wlnstatus.log");
    r = runLoop();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(
        r.err.find("MessageBox \"Orvex Watchline 3\": A printing system error occurred. Monitoring ends."),
        std::string::npos)
        << r.err;
    EXPECT_EQ(lastCall(), "PrMonitoringEnd");
    expectNothingLeft();
}

TEST_F(Watchloop, FilePortHandsTheJobToTheLibraryAndEnds) {
    // The queue "VK-R2200" prints to a file.
    const auto r = launch({"/P", "VK-R2200", "/O", "FILE:", "/J", "12", "/OXM", "x"}, "Watchloop");
    EXPECT_EQ(r.status, 0) << r.err;
    auto lines = allCalls();
    std::erase_if(lines, [](const std::string& l) { return l.rfind("PrSetRegDefaultValue", 0) == 0; });
    ASSERT_EQ(lines.size(), 2u) << r.err << trace();
    param_block::Block expected = param_block::Build(param_block::kFlagFileOutput, u"12", u"x");
    std::string hex;
    for (BYTE b : expected) {
        char two[3];
        std::snprintf(two, 3, "%02X", b);
        hex += two;
    }
    EXPECT_NE(lines[0].find(" block 593 " + hex), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "PrMonitoringEnd");
    // A job being printed to a file has no pop-up.
    EXPECT_TRUE(launches().empty());
}

// A job ID with anything but digits becomes "0"; the first pop-up carries it with the OXM text, and
// later pop-ups of the same monitor carry neither.
TEST_F(Watchloop, PopupsThroughTheLauncherCarryTheJobOnlyOnce) {
    script("1 0 0 2 3 3\n1 1 0 2 6 6\n1 0 0 1 4 4\n");
    const auto r = runLoop({"/J", "12a", "/OXM", "ox"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> starts;
    ASSERT_TRUE(within30s([&] { return (starts = launches()).size() == 2; })) << trace();
    EXPECT_EQ(paramFile(starts[0]),
              u"/P12 \"VK-R2200 Sim\"\n/O7 \"SIM:wl1\"\n/M8 \"VK-R2200\"\n/J \"0\"\n/OXM \"ox\"\n/S");
    EXPECT_EQ(paramFile(starts[1]), u"/P12 \"VK-R2200 Sim\"\n/O7 \"SIM:wl1\"\n/M8 \"VK-R2200\"\n/S");
    expectNothingLeft();
}

// An open status window gets the blocks instead: the job's pop-up with flag 2 and the job, a status
// pop-up with flag 8 and no job.
TEST_F(Watchloop, AnOpenStatusWindowIsSentTheBlocks) {
    FixtureWindow status(u"WatchloopStatusWindow", u"status", true);
    script("1 0 0 2 3 3\n1 1 0 2 6 6\n1 0 0 1 4 4\n");
    const auto r = runLoop({"/J", "7", "/OXM", "ox"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto blocks = status.blocks();
    ASSERT_EQ(blocks.size(), 2u);
    const param_block::Reader first{blocks[0].data(), blocks[0].size()},
        second{blocks[1].data(), blocks[1].size()};
    EXPECT_EQ(first.Flag(), param_block::kFlagJobStart);
    EXPECT_EQ(first.At(0)->text, u"7");
    EXPECT_EQ(first.At(1)->text, u"ox");
    EXPECT_EQ(second.Flag(), param_block::kFlagStatusPopup);
    EXPECT_EQ(second.At(0)->text, u"");
    EXPECT_EQ(second.At(1)->text, u"ox");
    EXPECT_TRUE(launches().empty());
}

// A second start hands over to the running monitor and ends; the first goes on until /U of the
// launcher (another process) closes it through the 8 bytes of its mapping.
TEST_F(Watchloop, SecondStartHandsOverAndTheLauncherEndsTheFirst) {
    script("1 0 0 1 4 4\n");
    const pid_t first = startLoop();
    ASSERT_TRUE(within30s([] { return published() != 0; }));
    EXPECT_GT(published(), UINT64(0xFFFFFFFF)) << "the handle's upper bits";
    ASSERT_TRUE(called("PrGetStatus"));

    auto r = runLoop({"/FE"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = runLoop({"/J", "5"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> starts;
    ASSERT_TRUE(within30s([&] { return (starts = launches()).size() == 1; }));
    EXPECT_EQ(paramFile(starts[0]),
              u"/P12 \"VK-R2200 Sim\"\n/O7 \"SIM:wl1\"\n/M8 \"VK-R2200\"\n/J \"5\"\n/S");
    // The first monitor took both: /FE made its polls ask for the fatal-error check, the next start's
    // wParam 0 ended that again.
    EXPECT_TRUE(called("PrChkFatalErr"));
    EXPECT_TRUE(within30s([&] {
        const auto lines = allCalls();
        int pollsSince = 0;
        for (const auto& line : lines) {
            if (line.rfind("PrChkFatalErr", 0) == 0)
                pollsSince = 0;
            pollsSince += line.rfind("PrGetStatus", 0) == 0;
        }
        return pollsSince >= 2;
    }));
    EXPECT_EQ(::kill(first, 0), 0) << "the first monitor keeps running";
    EXPECT_EQ(countOf("PrMonitoringStart"), 1) << "the second starts did not monitor";

    install("Watchlaunch", driverFolder / "Watchlaunch");
    r = launch({"/U", "/P", kQueue});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ended(first));
    EXPECT_EQ(lastCall(), "PrMonitoringEnd");
    expectNothingLeft();
}

// A mapping whose handle stays 0 belongs to no monitor: after one second look the start takes over.
TEST_F(Watchloop, AStartFindingNoHandleTakesOver) {
    HANDLE mapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, u"O_WLNS_VK-R2200 Sim");
    ASSERT_NE(mapping, nullptr);
    script("1 0 0 2 3 3\n1 0 0 1 4 4\n");
    const auto r = runLoop();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(called("PrMonitoringStart"));
    EXPECT_EQ(lastCall(), "PrMonitoringEnd");
    CloseHandle(mapping);
}

// The quit timer's limits: idle and ready ends after TimeOutCountReadyErr periods, status 14 after
// TimeOutCountConfirmErr unchanged polls; a queue holding only the status check's own document is
// empty. TIMEOUT 0 has no quit timer: the monitor stays until its window is closed. One test for each
// limit, as each waits out its periods.
TEST_F(Watchloop, QuitLimits) {
    SCOPED_TRACE("TimeOutCountReadyErr");
    quitsAfter("1 0 0 1 4 4\n", 2);
}

TEST_F(Watchloop, QuitLimitsOfAnUnchangedStatus14) {
    SCOPED_TRACE("TimeOutCountConfirmErr");
    quitsAfter("1 0 0 1 14 14\n", 4);
}

TEST_F(Watchloop, WithoutQuitTimerOnlyItsWindowEndsIt) {
    script("1 0 0 1 4 4\n");
    const pid_t pid = startLoop();
    ASSERT_TRUE(within30s([&] { return countOf("PrGetStatus") >= 4; }));
    EXPECT_EQ(::kill(pid, 0), 0);
    // The window is published after the first poll may have been logged: post only to a published one.
    ASSERT_TRUE(within30s([] { return published() != 0; }));
    PostMessageW(HWND(UINT_PTR(published())), WM_COMMAND, 1, 0);
    EXPECT_TRUE(ended(pid));
    expectNothingLeft();
}

TEST_F(Watchloop, PollingPeriodFromTheTargetWhenTheLibraryGivesNone) {
    machine.setSetting("wlnstatus_timer", "-1");
    WCHAR target[MAX_PATH] = {};
    ASSERT_EQ(AddMonitoringTarget(kQueueW, 0, target), 0);
    setDword(HKEY_CURRENT_USER, target, u"Timer", 500);
    script("1 0 0 1 4 4\n");
    const pid_t pid = startLoop();
    ASSERT_TRUE(within30s([&] { return trace().find("Period : 10") != std::string::npos; })) << trace();
    EXPECT_EQ(targetDword(u"Timer"), 500u) << "an out-of-range value is not rewritten";
    // The window is published after the first poll may have been logged: post only to a published one.
    ASSERT_TRUE(within30s([] { return published() != 0; }));
    PostMessageW(HWND(UINT_PTR(published())), WM_COMMAND, 2, 0);
    EXPECT_TRUE(ended(pid));
}

// What is missing ends the start with its box; the environment check hides the boxes of missing files.
TEST_F(Watchloop, MissingFilesShowTheirBoxes) {
    struct Case {
        const char* name;
        std::function<void()> breakIt;
        const char* box;
    } cases[] = {
        {"export", [&] { install("WlnstatusNoDefaults.so", driverFolder / "Watchcore.dll"); },
         "MessageBox \"ERROR\": PrMonitoringStart"},
        {"resources",
         [&] {
             for (const char* module : {"WatchresE.dll", "WatchresJ.dll", "WatchresC.dll", "WatchresT.dll"})
                 fs::remove(driverFolder / module);
         },
         "MessageBox \"Orvex Watchline 3\": Could not find specified file."},
        {"profile", [&] { fs::remove(machine.path(profile)); },
         "MessageBox \"Orvex Watchline 3\": Could not find specified file."},
    };
    const std::string saved = vkctltest::slurp(machine.path(profile));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        install("Wlnstatus.so", driverFolder / "Watchcore.dll");
        install("WatchresE.so", driverFolder / "WatchresE.dll");
        std::ofstream(machine.path(profile), std::ios::binary) << saved;
        c.breakIt();
        auto r = runLoop();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(c.box), std::string::npos) << r.err;
        {
            FixtureWindow check(u"InstallExeClass", u"Watchline3 Environment Check", false);
            r = runLoop();
            EXPECT_EQ(r.err.find("MessageBox"), std::string::npos) << r.err;
        }
        expectNothingLeft();
    }
}

// Which port the job goes to: the printer's own (its port text takes the printer's spelling) or a file.
// An entry of "PrinterPorts" without any token compares the port with the printer's, as one without a
// second token would not.
TEST_F(Watchloop, ChkFilePortDecidesBetweenThePrintersPortAndAFile) {
    struct Case {
        const WCHAR* entry; // null: as the spooler wrote it
        const WCHAR* port;
        int result;
        const WCHAR* portAfter;
    } cases[] = {
        {nullptr, u"sim:WL1", 1, u"SIM:wl1"},
        {nullptr, u"FILE:", 0, u"FILE:"},
        {nullptr, u"LPT9:", 0, u"LPT9:"},
        {nullptr, u"Ne01:", 1, u"SIM:wl1"},
        {u"winspool", u"SIM:wl1", 0, u"SIM:wl1"},
        {u"", u"sim:wl1", 1, u"SIM:wl1"},
        {u"", u"LPT9:", 0, u"LPT9:"},
        {u"winspool,LPT9:", u"lpt9:", 1, u"SIM:wl1"},
    };
    const WCHAR* key = u"Software\\Microsoft\\Windows NT\\CurrentVersion\\PrinterPorts";
    WCHAR written[MAX_PATH] = {};
    GetProfileStringW(u"PrinterPorts", kQueueW, u"", written, MAX_PATH);
    ASSERT_NE(written[0], 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(vkr::toUtf8(c.port));
        HKEY ports = nullptr;
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &ports, nullptr),
            ERROR_SUCCESS);
        const WCHAR* entry = c.entry ? c.entry : written;
        RegSetValueExW(ports, kQueueW, 0, REG_SZ, reinterpret_cast<const BYTE*>(entry),
                       DWORD((std::char_traits<char16_t>::length(entry) + 1) * 2));
        RegCloseKey(ports);
        WCHAR printer[MAX_PATH], port[MAX_PATH];
        StringCchCopyW(printer, MAX_PATH, kQueueW);
        StringCchCopyW(port, MAX_PATH, c.port);
        EXPECT_EQ(CMTApp().ChkFilePort(printer, port), c.result);
        EXPECT_EQ(std::u16string(port), c.portAfter);
    }
}

// A hidden window that cannot be made ends the start: the monitoring thread, already waiting for the
// window, is released and joined, and nothing was monitored.
TEST_F(Watchloop, AWindowThatCannotBeMadeEndsTheStart) {
    WNDCLASSW taken{};
    taken.lpfnWndProc = DefWindowProcW;
    taken.lpszClassName = kMonitorWindowClass;
    ASSERT_NE(RegisterClassW(&taken), 0);
    theApp = CMTApp();
    theApp.m_commandLine = u"Watchloop /P \"VK-R2200 Sim\" /O \"SIM:wl1\"";
    EXPECT_FALSE(theApp.InitInstance());
    ASSERT_NE(theApp.m_frame, nullptr);
    EXPECT_EQ(theApp.m_frame->m_thread, nullptr) << "joined";
    theApp.ExitInstance();
    EXPECT_EQ(countOf("PrMonitoringStart"), 0);
    EXPECT_FALSE(OpenFileMappingW(FILE_MAP_READ, FALSE, u"O_WLNS_VK-R2200 Sim"));
    UnregisterClassW(kMonitorWindowClass, nullptr);
}

// With Watchcore's own polling exports, the bidirectional library stand-in and the printer emulator on
// the queue's port: the target's "Status" is the emulator's reply, and paper out raises the pop-up.
TEST_F(Watchloop, WatchcoreAgainstTheEmulator) {
    install("Watchcore.so", driverFolder / "Watchcore.dll");
    HMODULE core = LoadLibraryW((driverWin + u"\\Watchcore.dll").c_str());
    const bool polling =
        core && GetProcAddress(core, "PrMonitoringStart") && GetProcAddress(core, "PrGetStatus");
    if (core)
        FreeLibrary(core);
    if (!polling)
        GTEST_SKIP() << "Watchcore has no polling exports yet";
    // A short period of the driver's own.
    const fs::path setup = driverFolder / "Bdagent.dat";
    std::string content = vkctltest::slurp(setup);
    const size_t at = content.find("REGENTER=DRV2200,\"ModelID\"");
    ASSERT_NE(at, std::string::npos);
    content.insert(at, "REGENTER=DRV2200,\"LocalMonitoringTimer\",\"2\"\r\n");
    std::ofstream(setup, std::ios::binary) << content;
    const fs::path state = machine.root() / "state.ini", states = fs::path(SIM_STATES_DIR);
    fs::copy_file(states / "ready.ini", state, fs::copy_options::overwrite_existing);
    vkctltest::SimServer sim(machine, "wl1", {"--state", state.string()});
    const auto reply = vkctltest::run(
        machine, "printer-sim",
        {"status-reply", "--model", "VK-R2200", "--state", state.string(), "--name", "wl1", "--form", "binary"});
    ASSERT_EQ(reply.status, 0) << reply.err;
    // The emulator prints the binary reply's bytes in hex.
    std::string replyBytes;
    std::istringstream hex(reply.out);
    for (unsigned byte = 0; hex >> std::hex >> byte;)
        replyBytes.push_back(char(byte));
    ASSERT_FALSE(replyBytes.empty()) << reply.out;
    const pid_t pid = startLoop();
    auto status = [] {
        WCHAR path[MAX_PATH] = {};
        std::string bytes;
        HKEY key = nullptr;
        if (FindMonitoringTargetKey(kQueueW, 0, path, MAX_PATH) != 0 ||
            RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return bytes;
        DWORD size = 0;
        if (RegQueryValueExW(key, u"Status", nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS && size) {
            bytes.resize(size);
            RegQueryValueExW(key, u"Status", nullptr, nullptr, reinterpret_cast<BYTE*>(bytes.data()), &size);
        }
        RegCloseKey(key);
        return bytes;
    };
    EXPECT_TRUE(within30s([&] { return status() == replyBytes; })) << trace();
    fs::copy_file(states / "paper-out.ini", state, fs::copy_options::overwrite_existing);
    EXPECT_TRUE(within30s([&] { return !launches().empty(); })) << trace();
    // The window is published after the first poll may have been logged: post only to a published one.
    ASSERT_TRUE(within30s([] { return published() != 0; }));
    PostMessageW(HWND(UINT_PTR(published())), WM_COMMAND, 2, 0);
    EXPECT_TRUE(ended(pid));
    expectNothingLeft();
}

} // namespace
