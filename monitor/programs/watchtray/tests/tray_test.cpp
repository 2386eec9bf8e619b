// Watchtray run with `vkctl run` on a machine of its own: its icon, its menu, a second start, /R, the
// keys that end it and the end of a printer, seen from the test through the machine's notification area.
#include "launcher_fixture.h"
#include "main_frame.h"
#include "ut_call.h"
#include "monitoring_target.h"
#include "sim_server.h"
#include "vkr/robot.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <shlobj.h>

namespace {

namespace robot = vkr::robot;

constexpr const WCHAR* kTarget = u"Software\\Orvex\\WLN3\\WLNData\\OXLTarget\\P0000000000000001";
constexpr const WCHAR* kRun = u"software\\Microsoft\\Windows\\CurrentVersion\\Run";

void setDword(const WCHAR* path, const WCHAR* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

bool hasValue(const WCHAR* path, const WCHAR* name, DWORD* out = nullptr) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD size = 0;
    bool found = RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
    if (found && out) {
        size = sizeof *out;
        found = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(out), &size) ==
                ERROR_SUCCESS;
    }
    RegCloseKey(key);
    return found;
}

class Tray : public LauncherTest {
protected:
    void SetUp() override {
        LauncherTest::SetUp();
        if (HasFatalFailure())
            return;
        // The status monitor's English module (in place of the recording library put there) as the only
        // language's, so that no other language stands in; the pictures are the picture module's.
        install("WatchresE.so", driverFolder / "WatchresE.dll");
        for (const char* module : {"WatchresJ.dll", "WatchresC.dll", "WatchresT.dll"})
            std::filesystem::remove(driverFolder / module);
        // A new queue starts with its status monitor switched off.
        HANDLE printer = nullptr;
        PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
        ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"VK-R2200"), &printer, &all));
        DWORD zero = 0;
        SetPrinterDataW(printer, const_cast<LPWSTR>(u"WLNSetting"), REG_DWORD, reinterpret_cast<BYTE*>(&zero),
                        4);
        ClosePrinter(printer);
        install("Watchtray", driverFolder / "Watchtray");
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kTarget, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        const std::u16string name = u"VK-R2200";
        RegSetValueExW(key, u"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()), 18);
        RegCloseKey(key);
        // The tray's trace, shown with a failure.
        setDword(u"SOFTWARE\\Orvex\\WLN3", u"O_SIC", 1);
        setDword(kTarget, u"TrayIconEnable", 1);
        setDword(kTarget, u"TrayIconSelected", 0);
        const std::u16string entry = u"\"C:\\Watchtray.EXE\" /FU \"x\" /EF \"HKCU\"";
        HKEY run = nullptr;
        RegCreateKeyExW(HKEY_CURRENT_USER, kRun, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &run, nullptr);
        RegSetValueExW(run, u"VK-R2200", 0, REG_SZ, reinterpret_cast<const BYTE*>(entry.c_str()),
                       DWORD((entry.size() + 1) * 2));
        RegCloseKey(run);
    }
    void TearDown() override {
        for (pid_t pid : trays)
            if (::kill(pid, 0) == 0)
                ::kill(pid, SIGKILL);
        LauncherTest::TearDown();
    }
    // A tray started beside the test; its icon awaited.
    pid_t startTray(const char* program = "Watchtray") {
        const auto r = vkctltest::vkctl(machine, {"run", program, "/P", "VK-R2200", "--detach"});
        EXPECT_EQ(r.status, 0) << r.err;
        const pid_t pid = pid_t(std::strtol(r.out.c_str(), nullptr, 10));
        trays.push_back(pid);
        EXPECT_TRUE(within30s([&] { return icons().size() == 1; })) << "no icon came";
        return pid;
    }
    static std::vector<robot::TrayIcon> icons() {
        std::vector<robot::TrayIcon> mine;
        for (const auto& icon : robot::trayIcons())
            if (icon.tip == u"VK-R2200")
                mine.push_back(icon);
        return mine;
    }
    static bool ended(pid_t pid) {
        return within30s([&] { return ::kill(pid, 0) != 0; });
    }
    std::string trayLog() {
        WCHAR folder[MAX_PATH];
        SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, folder);
        return vkctltest::slurp(machine.path(std::u16string(folder) + u"\\Orvex\\WLN3\\Watchtray.LOG"));
    }
    std::vector<pid_t> trays;
};

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST_F(Tray, OneIconPerPrinterRefreshedBySecondStartAndRemovedByR) {
    const pid_t first = startTray();
    auto shown = icons();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(endsWith(shown[0].iconIdentity, "#700")) << shown[0].iconIdentity;
    EXPECT_EQ(shown[0].callbackMessage, kTrayCallbackMessage);
    EXPECT_EQ(shown[0].iconWidth, 16);

    setDword(kTarget, u"TrayIconSelected", 1);
    auto r = launch({"/P", "VK-R2200"}, "Watchtray");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(within30s([&] {
        auto now = icons();
        return now.size() == 1 && endsWith(now[0].iconIdentity, "#701");
    }));
    EXPECT_EQ(icons().size(), 1u);

    r = launch({"/P", "VK-R2200", "/R"}, "Watchtray");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ended(first));
    EXPECT_TRUE(icons().empty());
    // /R with none running starts none.
    r = launch({"/P", "VK-R2200", "/R"}, "Watchtray");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(icons().empty());
    // The Run value stays: the printer still exists.
    EXPECT_TRUE(hasValue(kRun, u"VK-R2200")) << trayLog();
}

// Trays of one printer started together, as the logon's Run entry and an icon install can start them:
// one keeps the icon, the others end.
TEST_F(Tray, TraysOfOnePrinterStartedTogetherShowOneIcon) {
    std::vector<std::thread> starts;
    std::vector<pid_t> started(4, 0);
    std::vector<std::string> errors(started.size());
    for (size_t i = 0; i < started.size(); ++i)
        starts.emplace_back([&, i] {
            const auto r = vkctltest::vkctl(machine, {"run", "Watchtray", "/P", "VK-R2200", "--detach"});
            started[i] = pid_t(std::strtol(r.out.c_str(), nullptr, 10));
            errors[i] = r.err;
        });
    for (auto& t : starts)
        t.join();
    for (size_t i = 0; i < started.size(); ++i) {
        ASSERT_GT(started[i], 0) << errors[i];
        trays.push_back(started[i]);
    }
    EXPECT_TRUE(within30s([&] {
        const auto all = robot::windows();
        const auto frames = std::count_if(all.begin(), all.end(), [](const robot::WindowInfo& w) {
            return w.className == u"TrayIconWClass";
        });
        return icons().size() == 1 && frames == 1;
    })) << icons().size() << " icons\n"
        << vkctltest::vkctl(machine, {"window", "list"}).out << trayLog();
}

TEST_F(Tray, MenuOpensThePreferencesThroughTheLauncher) {
    startTray();
    const auto icon = icons().at(0);
    robot::TrayClick click;
    click.kind = robot::TrayClick::Right;
    auto result = robot::clickTrayIcon(icon.window, icon.id, click);
    ASSERT_TRUE(result.menuShown);
    // The printer as the default item, the resource menu's item, then the driver's extra entries with
    // the separators "Separators" places before the first and the third of them.
    struct Item {
        UINT command;
        bool separator;
    } expected[] = {{900, false}, {901, false}, {0, true},    {0, true},    {920, false},
                    {921, false}, {0, true},    {922, false}, {923, false}, {950, false}};
    ASSERT_EQ(result.menu.items.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(result.menu.items[i].separator, expected[i].separator) << i;
        if (!expected[i].separator) {
            EXPECT_EQ(result.menu.items[i].command, expected[i].command) << i;
        }
        EXPECT_EQ(result.menu.items[i].ownerDrawn, expected[i].command >= 920) << i;
        // Owner-drawn or not, each entry reads as the text it shows.
        EXPECT_EQ(result.menu.items[i].text.empty(), expected[i].separator) << i;
    }
    EXPECT_EQ(result.menu.items[0].text, u"VK-R2200");
    EXPECT_TRUE(result.menu.items[0].isDefault);
    EXPECT_EQ(result.menu.items[1].text, u"Monitoring Preferences");

    click.menuCommand = kPreferencesCommand;
    result = robot::clickTrayIcon(icon.window, icon.id, click);
    EXPECT_TRUE(result.menu.answered);
    std::vector<std::string> seen;
    EXPECT_TRUE(within30s([&] {
        for (const auto& call : calls())
            seen.push_back(call);
        return !seen.empty();
    }));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].rfind("PrStartPreference \"VK-R2200\" \"VK-R2200\" \"FILE:/dev/null\" \"VK-R2200\"", 0),
              0u)
        << seen[0];

    // The driver's update entry opens its program with the driver's name.
    install("launch_fixture", driverFolder / "Drvupdate");
    click.menuCommand = 950;
    EXPECT_TRUE(robot::clickTrayIcon(icon.window, icon.id, click).menu.answered);
    const std::string update = "Drvupdate.EXE\" VK-R2200\n";
    EXPECT_NE(started(update).find(update), std::string::npos) << started(update);
}

TEST_F(Tray, AMaintenanceEntryCallsCarekitOnItsWorker) {
    install("CarekitDouble.so",
            driverFolder / "Carekit.dll"); // the maintenance module double, which logs its calls
    startTray();
    const auto icon = icons().at(0);
    robot::TrayClick click;
    click.kind = robot::TrayClick::Right;
    click.menuCommand = 920;
    EXPECT_TRUE(robot::clickTrayIcon(icon.window, icon.id, click).menu.answered);
    const fs::path log = machine.root() / "log" / "carekit.log";
    EXPECT_TRUE(within30s([&] { return !vkctltest::slurp(log).empty(); }));
    EXPECT_EQ(vkctltest::slurp(log), "UtPrintNozzleTestPatternW|VK-R2200|||\n");
}

// The same entry with the package's Carekit on a queue moved to an emulated printer: the nozzle check's
// dialogs come up in the tray's process, are played from here, and the emulator takes the pattern.
TEST_F(Tray, TheNozzleCheckEntryRunsCarekitsDialogsInTheTray) {
    install("Carekit.so", driverFolder / "Carekit.dll");
    vkctltest::SimServer sim(machine, "tray");
    {
        HANDLE admin = nullptr;
        PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
        ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"VK-R2200"), &admin, &access));
        PRINTER_INFO_5W info{};
        info.pPrinterName = const_cast<LPWSTR>(u"VK-R2200");
        info.pPortName = const_cast<LPWSTR>(u"SIM:tray");
        EXPECT_TRUE(SetPrinterW(admin, 5, reinterpret_cast<BYTE*>(&info), 0));
        ClosePrinter(admin);
    }
    const pid_t pid = startTray();
    const auto icon = icons().at(0);
    robot::TrayClick click;
    click.kind = robot::TrayClick::Right;
    click.menuCommand = 920;
    EXPECT_TRUE(robot::clickTrayIcon(icon.window, icon.id, click).menu.answered);
    HWND print = robot::waitForDialog(210, 30000);
    ASSERT_NE(print, nullptr) << trayLog();
    EXPECT_TRUE(robot::click(robot::item(print, 501)));
    HWND result = robot::waitForDialog(211, 30000);
    ASSERT_NE(result, nullptr) << trayLog();
    EXPECT_TRUE(robot::click(robot::item(result, 500)));
    const std::string announced = sim.line();
    EXPECT_NE(sim.summary(announced).find("\"command\": \"NC\""), std::string::npos) << announced;
    EXPECT_TRUE(fs::exists(sim.jobFolder(announced) / "page-001-black.png")) << announced;
    EXPECT_TRUE(robot::waitGone(result));
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(ended(pid));
}

// Entries of programs: a dependent program with a parameter file, the ink-order entry only with the
// driver's "IO_URL" key, plain programs with their parameters after a bar or from a slash.
TEST_F(Tray, ProgramEntriesStartTheirPrograms) {
    // Texts for the entries this test adds beyond the driver's own.
    install("Watchtraytestres.so", driverFolder / "WatchresE.dll");
    // The first definition of a value holds: the driver's own are replaced, further entries appended.
    editScript("\"DepExe\",DRIVERDIR+\"\\Watchlaunch.EXE\"", "\"DepExe\",\"C:\\Dep\\DepProg.exe\"");
    editScript("\"950\",DRIVERDIR+\"\\Drvupdate.EXE|VK-R2200\"", "\"950\",\"C:\\Dep\\DepProg.exe|a b\"");
    std::ofstream(driverFolder / "Bdagent.dat", std::ios::app | std::ios::binary)
        << "\r\nREGENTER=DRV2200M,\"924\",\"C:\\Dep\\DepProg.exe /MENU\"\r\n"
           "REGENTER=DRV2200M,\"951\",\"C:\\Dep\\DepProg.exe /x y\"\r\n";
    install("launch_fixture", machine.path(u"C:\\Dep\\DepProg"));
    auto commands = [](const robot::PopupMenu& menu) {
        std::vector<UINT> out;
        for (const auto& item : menu.items)
            if (!item.separator)
                out.push_back(item.command);
        return out;
    };
    startTray();
    auto icon = icons().at(0);
    robot::TrayClick click;
    click.kind = robot::TrayClick::Right;
    EXPECT_EQ(commands(robot::clickTrayIcon(icon.window, icon.id, click).menu),
              (std::vector<UINT>{900, 901, 920, 921, 922, 923, 950, 951}));
    click.menuCommand = 950;
    robot::clickTrayIcon(icon.window, icon.id, click);
    EXPECT_NE(started("| \"C:\\Dep\\DepProg.exe\" a b\n").find("| \"C:\\Dep\\DepProg.exe\" a b\n"),
              std::string::npos);
    click.menuCommand = 951;
    robot::clickTrayIcon(icon.window, icon.id, click);
    EXPECT_NE(started("| \"C:\\Dep\\DepProg.exe\" /x y\n").find("| \"C:\\Dep\\DepProg.exe\" /x y\n"),
              std::string::npos);
    EXPECT_EQ(launch({"/P", "VK-R2200", "/R"}, "Watchtray").status, 0);
    ASSERT_TRUE(within30s([] { return icons().empty(); }));

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Orvex\\VK-R2200 IO_URL", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    startTray();
    icon = icons().at(0);
    click.menuCommand = 0;
    EXPECT_EQ(commands(robot::clickTrayIcon(icon.window, icon.id, click).menu),
              (std::vector<UINT>{900, 901, 920, 921, 922, 923, 924, 950, 951}));
    click.menuCommand = 924;
    robot::clickTrayIcon(icon.window, icon.id, click);
    const std::string log = started("C:\\Dep\\DepProg.exe /FU \"");
    const size_t fu = log.find("C:\\Dep\\DepProg.exe /FU \"");
    ASSERT_NE(fu, std::string::npos) << log;
    const size_t open = fu + std::strlen("C:\\Dep\\DepProg.exe /FU \"");
    const std::string file = log.substr(open, log.find('"', open) - open);
    const std::string content = vkctltest::slurp(machine.path(vkr::toUtf16(file)));
    const std::u16string expected =
        u"/MENU\n/P \"VK-R2200\"\n/M \"VK-R2200\"\n/D \"VK-R2200\"\n/O \"FILE:/dev/null\"";
    ASSERT_EQ(content.size(), (expected.size() + 1) * 2) << file;
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(content.data()), expected.size()), expected);
}

TEST_F(Tray, CtrlShiftSpaceEndsTheTrayAndKeepsItsRunValue) {
    const pid_t pid = startTray();
    const auto icon = icons().at(0);
    robot::TrayClick click;
    click.kind = robot::TrayClick::Right;
    click.heldKeys = {VK_CONTROL, VK_SHIFT, VK_SPACE};
    const auto result = robot::clickTrayIcon(icon.window, icon.id, click);
    EXPECT_FALSE(result.menuShown);
    EXPECT_TRUE(ended(pid));
    EXPECT_TRUE(icons().empty());
    EXPECT_TRUE(hasValue(kRun, u"VK-R2200")) << trayLog();
    DWORD enabled = 0;
    EXPECT_TRUE(hasValue(kTarget, u"TrayIconEnable", &enabled));
    EXPECT_EQ(enabled, 1u);
}

// Without a target the tray creates one, and the status library writes its defaults into it.
TEST_F(Tray, AFirstStartCreatesItsTargetWithTheLibrarysDefaults) {
    ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, kTarget), ERROR_SUCCESS);
    machine.setSetting("wlnstatus_tray_defaults", "1");
    startTray();
    const auto seen = calls();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].rfind("PrSetRegDefaultValue \"VK-R2200\"", 0), 0u) << seen[0];
    WCHAR target[MAX_PATH] = {};
    ASSERT_EQ(FindMonitoringTargetKey(u"VK-R2200", 0, target, MAX_PATH), 0);
    DWORD enabled = 0;
    EXPECT_TRUE(hasValue(target, u"TrayIconEnable", &enabled));
    EXPECT_EQ(enabled, 1u);
}

// Only 0, 1 and 2 name an icon: a larger choice shows the first.
TEST_F(Tray, AnIconChoiceAboveTwoShowsTheFirstIcon) {
    setDword(kTarget, u"TrayIconSelected", 5);
    startTray();
    const auto shown = icons();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(endsWith(shown[0].iconIdentity, "#700")) << shown[0].iconIdentity;
}

// The Run value's parameter file, which the value keeps for the logon starts, goes with the value.
TEST_F(Tray, SwitchedOffTrayEndsAtStartAndRemovesItsRunValue) {
    WCHAR temp[MAX_PATH] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    const std::u16string file = std::u16string(temp) + u"O_S1A2B.TMP";
    std::ofstream(machine.path(file)) << "x";
    const std::u16string entry = u"\"C:\\Watchtray.EXE\" /FU \"" + file + u"\" /EF \"HKCU\"";
    HKEY run = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRun, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &run, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(run, u"VK-R2200", 0, REG_SZ, reinterpret_cast<const BYTE*>(entry.c_str()),
                   DWORD((entry.size() + 1) * 2));
    RegCloseKey(run);
    setDword(kTarget, u"TrayIconEnable", 0);
    const auto r = launch({"/P", "VK-R2200"}, "Watchtray");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(icons().empty());
    EXPECT_FALSE(hasValue(kRun, u"VK-R2200"));
    EXPECT_FALSE(std::filesystem::exists(machine.path(file))) << "the Run value's parameter file was left";
}

TEST_F(Tray, ADeletedPrinterTakesItsRunValueAndTargetWithIt) {
    // The file the Run value names is deleted only when it is a parameter file.
    const fs::path notes = machine.path(u"C:\\Users\\u\\notes.txt");
    fs::create_directories(notes.parent_path());
    std::ofstream(notes) << "mine";
    const std::u16string entry = u"\"C:\\Watchtray.EXE\" /FU \"C:\\Users\\u\\notes.txt\" /EF \"HKCU\"";
    HKEY run = nullptr;
    RegOpenKeyExW(HKEY_CURRENT_USER, kRun, 0, KEY_ALL_ACCESS, &run);
    RegSetValueExW(run, u"VK-R2200", 0, REG_SZ, reinterpret_cast<const BYTE*>(entry.c_str()),
                   DWORD((entry.size() + 1) * 2));
    RegCloseKey(run);
    // The smart ink-order module the driver's data names, told of the printer's end.
    install("QuillaDouble.so", driverFolder / "Smrtquil.dll");
    const pid_t pid = startTray();
    ASSERT_EQ(runVkctl(machine, "remove-printer VK-R2200"), 0);
    EXPECT_TRUE(ended(pid));
    // Told by the check that found the printer gone, and again by the clean-up at the window's end.
    const std::string told = vkctltest::slurp(machine.root() / "log" / "quilla.log");
    EXPECT_TRUE(told == "FY07QuillaCloseExW|VK-R2200\n" ||
                told == "FY07QuillaCloseExW|VK-R2200\nFY07QuillaCloseExW|VK-R2200\n")
        << told;
    EXPECT_TRUE(icons().empty());
    EXPECT_FALSE(hasValue(kRun, u"VK-R2200"));
    HKEY key = nullptr;
    EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, kTarget, 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_TRUE(fs::exists(notes));
}

// A spooler that does not answer is no deleted printer: the mask check ends the tray, and the Run
// value and the user's target stay.
TEST_F(Tray, ASpoolerThatCannotAnswerKeepsTheSettings) {
    const pid_t pid = startTray();
    ASSERT_EQ(runVkctl(machine, "service state spooler stopped"), 0);
    EXPECT_TRUE(ended(pid));
    ASSERT_EQ(runVkctl(machine, "service state spooler running"), 0);
    EXPECT_TRUE(hasValue(kRun, u"VK-R2200"));
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kTarget, 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_NE(
        trayLog().find("ChkDelPrn: printer not opened, kept : " + std::to_string(RPC_S_SERVER_UNAVAILABLE)),
        std::string::npos)
        << trayLog();
}

// The 32-bit build shows the same icon and is removed the same way.
TEST_F(Tray, TheThirtyTwoBitBuildShowsTheIconAndEndsWithR) {
    install("Watchtray32", driverFolder / "Watchtray32");
    const pid_t pid = startTray("Watchtray32");
    ASSERT_EQ(icons().size(), 1u) << trayLog();
    const auto shown = icons();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(endsWith(shown[0].iconIdentity, "#700")) << shown[0].iconIdentity;
    EXPECT_EQ(launch({"/P", "VK-R2200", "/R"}, "Watchtray32").status, 0);
    EXPECT_TRUE(ended(pid));
    EXPECT_TRUE(icons().empty());
}

// One maintenance call at a time per printer: while the printer's semaphore is taken (a call of
// another tray or a first choice still running) a choice calls nothing; an operation outside the four
// that are called loads the module and calls nothing; each call gives the semaphore back.
TEST(UtyCall, OneCallAtATimeAndOnlyTheFourOperations) {
    vkr::testing::Machine machine;
    const fs::path module = machine.path(u"C:\\Carekit.dll");
    fs::copy_file(vkr::testing::outDir() / "CarekitDouble.so", module);
    const fs::path log = machine.root() / "log" / "carekit.log";
    HANDLE busy = CreateSemaphoreW(nullptr, 1, 1, u"WLN_UtyCall_OBJ_VK-R2200");
    ASSERT_EQ(WaitForSingleObject(busy, 0), WAIT_OBJECT_0);
    {
        CUtyCall call;
        call.StartUtyCall(u"VK-R2200", u"C:\\Carekit.dll /U1");
        EXPECT_TRUE(call.CheckUtyCall());
    }
    EXPECT_TRUE(vkctltest::slurp(log).empty());
    ReleaseSemaphore(busy, 1, nullptr);
    for (const WCHAR* value : {u"C:\\Carekit.dll /U9", u"C:\\Carekit.dll /U1"}) {
        CUtyCall call;
        call.StartUtyCall(u"VK-R2200", value);
        EXPECT_TRUE(within30s([&] { return !call.CheckUtyCall(); })) << "the semaphore comes back";
    }
    EXPECT_EQ(vkctltest::slurp(log), "UtPrintNozzleTestPatternW|VK-R2200|||\n");
    CloseHandle(busy);
}

// A tray started by the installer (/I) takes its printer as present when the icon is clicked, before
// the spooler knows it; any other tray ends when its printer is gone.
TEST(TrayIcon, WithIAClickTreatsTheMissingPrinterAsPresent) {
    vkr::testing::Machine machine;
    WNDCLASSW cls{};
    cls.lpfnWndProc = DefWindowProcW;
    cls.lpszClassName = u"TrayIconClickTest";
    RegisterClassW(&cls);
    for (BOOL installing : {TRUE, FALSE}) {
        SCOPED_TRACE(installing);
        CMainFrame frame;
        std::memcpy(frame.m_printer, u"No Such Queue", 28);
        frame.m_installing = installing;
        frame.m_window = CreateWindowExW(0, cls.lpszClassName, u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                         nullptr, nullptr);
        ASSERT_NE(frame.m_window, nullptr);
        frame.OnIconNotify(WM_RBUTTONDOWN);
        MSG message;
        EXPECT_EQ(PeekMessageW(&message, frame.m_window, WM_CLOSE, WM_CLOSE, PM_REMOVE) != FALSE,
                  !installing);
        DestroyWindow(frame.m_window);
        frame.m_window = nullptr;
    }
}

} // namespace

namespace {

// The driver-update entry gets the shield over its picture; another entry shows its picture as it is.
TEST_F(LauncherTest, TheDriverUpdateEntryIsDrawnWithTheShield) {
    // The driver's own update entry (950) and a maintenance entry.
    CMainFrame frame;
    std::memcpy(frame.m_printer, u"VK-R2200", 18);
    std::memcpy(frame.m_driver, u"VK-R2200", 18);
    std::memcpy(frame.m_model, u"VK-R2200", 18);
    std::vector<uint32_t> white(16 * 16, 0xFFFFFFFFu);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = 64;
    bi.bmiHeader.biHeight = -20;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP target = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(target, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, target);
    for (UINT command : {920u, 950u}) {
        auto& item = frame.m_extra[command - kFirstExtraCommand];
        item.command = int(command);
        item.bitmap = CreateBitmap(16, 16, 1, 32, white.data());
        DRAWITEMSTRUCT draw{};
        draw.CtlType = ODT_MENU;
        draw.itemID = command;
        draw.hDC = dc;
        draw.rcItem = RECT{0, 0, 64, 20};
        frame.OnDrawItem(&draw);
        // Inside the shield's blue half: 5 pixels in from the picture's corner at (4, 2).
        const uint32_t pixel = static_cast<const uint32_t*>(bits)[10 * 64 + 12] & 0xFFFFFF;
        if (command == 950) {
            EXPECT_NE(pixel, 0xFFFFFFu);
            EXPECT_GT(pixel & 0xFF, (pixel >> 16) & 0xFF) << std::hex << pixel;
        } else {
            EXPECT_EQ(pixel, 0xFFFFFFu) << std::hex << pixel;
        }
    }
    DeleteDC(dc);
    DeleteObject(target);
}

} // namespace
