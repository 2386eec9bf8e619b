// The ink-order pop-up against the printer emulator, opened the way the launcher opens it, and the
// launcher started again for every printer of the driver.
#include "ink_order_launch.h"

#include "base_info.h"
#include "bd_api.h"
#include "c_func_log.h"
#include "c_registry_key.h"
#include "c_setup_script.h"
#include "driver_helper.h"
#include "icon_install.h"
#include "ink_meter.h"
#include "monitoring_target.h"
#include "printer_status.h"
#include "process.h"
#include "resource_modules.h"
#include "test_support.h"
#include "window_exports.h"

#include "vkr/robot.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace simtest;
namespace robot = vkr::robot;

namespace {

// Black empty, cyan at 12, magenta beyond the scale, yellow at 80.
constexpr const char* kInks = "preset = ready\n[inks]\n1 = 1 0 0\n2 = 3 0 12\n3 = 4 0 253\n4 = 5 0 80\n";

// Where to buy, remind me later and cancel, in the order of Seen::enabled, so index 1 there is the
// later button.
constexpr int kButtons[3] = {31020, 31021, 31023};

std::string u8(const std::u16string& s) { return vkr::toUtf8(s); }

// The buffer starts zeroed, so an id the module does not have gives an empty text instead of stray
// characters.
std::u16string moduleText(HMODULE module, UINT id) {
    WCHAR text[512] = {};
    LoadStringW(module, id, text, 512);
    return text;
}

// Sets up a machine with the printer "Sim", puts the test host into the driver folder under the
// launcher's name and loads the English resources the expected texts come from. A test then starts
// the emulator if it needs one and calls ownThePrinter if the pop-up is to open in this process.
class InkOrderPopup : public ::testing::Test {
protected:
    void SetUp() override {
        Result r = run(m, "vkctl", {"setup", "--printer", "Sim", "--port", "SIM:vk1"});
        ASSERT_EQ(r.status, 0) << r.err;
        // Both caches live as long as the process and would answer with what an earlier test's
        // printer had told.
        BdApiBase().m_deviceIdCache.clear();
        BdApiBase().m_channelCache.clear();
        CRefString folder;
        ASSERT_TRUE(GetDriverDirectory(u"Sim", folder));
        driverFolder = folder.GetString();
        // Whatever starts the launcher in this machine runs the host, which writes the command
        // line it got to launch_host.log.
        fs::copy_file(vkr::testing::outDir() / "launch_host", m.path(driverFolder) / "Watchlaunch",
                      fs::copy_options::overwrite_existing);
        english = LoadLibraryW(vkr::toUtf16((vkr::testing::outDir() / "WatchresE.so").string()).c_str());
        ASSERT_NE(english, nullptr);
        robot::clearMessageBoxes();
        // The function log, for what a failed pop-up tells.
        for (const WCHAR* folder : {u"C:\\ProgramData", u"C:\\ProgramData\\Orvex", u"C:\\ProgramData\\Orvex\\WLN3"})
            CreateDirectoryW(folder, nullptr);
        // The value has to be written before the switch is read, as ReadFuncLogSwitch takes it
        // over for the process.
        CRegistryKey(HKEY_CURRENT_USER, u"Software\\Orvex\\WLN3", TRUE).SetDword(u"log", 1);
        ReadFuncLogSwitch();
    }
    // The log holds 16-bit characters, so its bytes are copied in pairs; an odd last byte is
    // dropped.
    std::string functionLog() {
        const std::string bytes = slurp(m.path(u"C:\\ProgramData\\Orvex\\WLN3\\WLN3_V5_BS.LOG"));
        std::u16string wide(bytes.size() / 2, u'\0');
        std::memcpy(wide.data(), bytes.data(), wide.size() * 2);
        return u8(wide);
    }
    void TearDown() override {
        sim.reset();
        CRegistryKey(HKEY_CURRENT_USER, u"Software\\Orvex\\WLN3", TRUE).SetDword(u"log", 0);
        ReadFuncLogSwitch();
        BaseInfo().Reset();
        // The current string module is cleared before the library is freed, so that no later text
        // is looked up in an unloaded module.
        SetCurrentStringModule(nullptr);
        FreeLibrary(english);
    }
    // To start a second emulator in one test, reset the first beforehand: the assignment would end
    // the old one only after the new one, with the same name, had been created.
    void start(const std::string& state) {
        const fs::path file = m.root() / "vk1.ini";
        std::ofstream(file) << state;
        sim = std::make_unique<Emulator>(std::vector<std::string>{
            "--model", "VK-R2200", "--machine", m.root().string(), "--name", "vk1", "--out",
            (m.root() / "out-vk1").string(), "--state", file.string(), "--snmp", "0"});
        ASSERT_NE(sim->line(), "");
        ASSERT_NE(sim->line(), "");
    }
    // This process as the program the driver's printers belong to, with the driver's ink-order key as
    // its installation writes it.
    void ownThePrinter() {
        // The four borders match the modes AUTO20, AUTO10, AUTO05 and AUTO00. Remind me later
        // moves along this list, and EnablePopup gives the first state of the check box.
        CRegistryKey urls(HKEY_LOCAL_MACHINE, u"Software\\Orvex\\VK-R2200 IO_URL", TRUE);
        urls.SetString(u"INK_OrderURL", u"https://ink.example.com/order?model=VK-R2200");
        urls.SetString(u"BorderLine", u"20,10,5,0");
        urls.SetDword(u"EnablePopup", 1);
        CRefString script;
        ASSERT_TRUE(GetSetupScriptPathByDriver(u"VK-R2200", script));
        const fs::path file = m.path(script.GetString());
        std::string text = slurp(file);
        WCHAR self[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        // The setup script names the launcher as the program in charge of the driver's printers.
        // Its entry is replaced by the path of this test program, since the pop-up opens only in
        // the program named there.
        const std::string from = "\"DepExe\",DRIVERDIR+\"\\Watchlaunch.EXE\"";
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, from.size(), "\"DepExe\",\"" + u8(self) + "\"");
        std::ofstream(file, std::ios::binary) << text;
        // Proves that the change took effect; otherwise the pop-up tests would fail later with no
        // hint of the cause.
        ASSERT_TRUE(IsMyTargetPrinter(u"Sim", 1));
    }
    // What the robot read while the pop-up was open. If none appeared the defaults stay, so tests
    // look at shown before anything else.
    struct Seen {
        bool shown = false;
        std::u16string headline, message;
        bool enabled[3] = {};
        UINT showAgain = 0;
        bool locked = false;
        bool helperOpen = false;
    };
    // CallInkOrder2 here while the robot reads the pop-up and presses one button.
    Seen popUp(const WCHAR* mode, const WCHAR* inkLeft, int button, bool viaExport = false) {
        // Filled by the robot's thread and read here only after the join, so it needs no lock.
        Seen seen;
        std::thread user([&] {
            HWND dialog = robot::waitForDialog(140, 20000);
            if (!dialog)
                return;
            seen.shown = true;
            seen.headline = robot::text(robot::item(dialog, 31084));
            seen.message = robot::text(robot::item(dialog, 31001));
            for (int i = 0; i < 3; ++i)
                seen.enabled[i] = robot::enabled(robot::item(dialog, kButtons[i]));
            seen.showAgain = robot::checkState(robot::item(dialog, 31036));
            // The lock and the driver helper are looked at before any click, because both are gone
            // once the pop-up has closed.
            seen.locked = lockHeld();
            seen.helperOpen = IsDriverHelperOpen();
            // The order button leaves the pop-up open, so cancel is pressed after it; without that
            // the call would not return.
            if (button == 31020) {
                robot::click(robot::item(dialog, 31020));
                button = 31023;
            }
            // Button 0 closes the window itself, as its close box does, without pressing a button.
            if (button)
                robot::click(robot::item(dialog, button));
            else
                robot::close(dialog);
        });
        const InkOrderParams params{mode, inkLeft, u"", u""};
        // The export opens and closes the driver helper on its own; the other branch has to do
        // both around the call.
        if (viaExport) {
            EXPECT_EQ(watchcore::PrQuillaPopUp(u"Sim", u"VK-R2200", u"SIM:vk1", u"VK-R2200", &params), 1);
        } else {
            // As the export does it: the driver helper open by driver name around the call.
            EXPECT_EQ(OpenDriverHelper(2, u"VK-R2200"), 1);
            CallInkOrder2(u"Sim", u"VK-R2200", u"SIM:vk1", u"VK-R2200", &params);
            CloseDriverHelper();
        }
        user.join();
        return seen;
    }
    // An empty answer means that the printer has no monitoring target yet.
    std::u16string target() {
        WCHAR key[kTargetPathSize] = {};
        return FindMonitoringTargetKey(u"Sim", 0, key, kTargetPathSize) == 0 ? std::u16string(key) : u"";
    }
    // Whether the lock of this program's pop-up for the printer is held.
    bool lockHeld() {
        // Builds the same name as the pop-up: target key and program file name, with slashes for
        // backslashes, which a mutex name may not contain outside its namespace prefix. Target A\B
        // and program C:\x\p.exe give "/P A/B/M p.exe". The program's part lets two programs show
        // their pop-ups side by side.
        WCHAR self[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::u16string name = u"/P ";
        for (WCHAR c : target())
            name += c == u'\\' ? u'/' : c;
        name += u"/M ";
        name += std::u16string(self).substr(std::u16string(self).find_last_of(u'\\') + 1);
        HANDLE lock = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
        // The handle is closed at once; kept open, it would hold the mutex in existence after the
        // pop-up had gone.
        if (lock)
            CloseHandle(lock);
        return lock != nullptr;
    }
    // A missing value reads as DWORD(-1), which the tests use to tell "never written" from 0.
    DWORD targetValue(const WCHAR* name) {
        CRegistryKey key(HKEY_CURRENT_USER, target().c_str(), FALSE);
        return key.QueryDwordOrMinusOne(name);
    }
    vkr::testing::Machine m;
    std::unique_ptr<Emulator> sim;
    std::u16string driverFolder;
    HMODULE english = nullptr;
};

TEST_F(InkOrderPopup, ThirdBorderShowsTheLowCartridgesAndCancelCloses) {
    start(kInks);
    ownThePrinter();
    // The target as the status window leaves it, so that the lock names it.
    ASSERT_TRUE(CreateDefaultRegistry(u"Sim", u"VK-R2200", u"VK-R2200", u"SIM:vk1"));
    const Seen seen = popUp(u"auto05", u"", 31023);
    ASSERT_TRUE(seen.shown) << functionLog();
    EXPECT_EQ(seen.headline, moduleText(english, 3600));
    EXPECT_TRUE(seen.enabled[0] && seen.enabled[1] && seen.enabled[2]);
    // The printer's levels feed the message (black empty; cyan at 12 is above the border 5), the shut-off
    // state comes from the model profile (off): the printer and both buttons are named.
    EXPECT_EQ(u8(seen.message), "Almost empty:\r\nBlack VKI-22BK\r\n Click Where to Buy to order ink for Sim, or Remind Me "
                                "Later to be reminded when a cartridge is empty.");
    // Cancel is remembered for the target, unlike remind me later, which leaves this value
    // unwritten.
    EXPECT_EQ(targetValue(u"InkOrderDisable"), 1u);
    // The install data's "EnablePopup" 1 ticked the box, and closing stored it.
    EXPECT_EQ(seen.showAgain, UINT(BST_CHECKED));
    EXPECT_EQ(targetValue(u"IoEnablePopup"), 1u);
    // The lock is held while the pop-up shows and gone with it.
    EXPECT_TRUE(seen.locked);
    EXPECT_FALSE(lockHeld());
}

TEST_F(InkOrderPopup, ExportOpensTheDriverHelperAroundThePopUp) {
    start(kInks);
    ownThePrinter();
    const Seen seen = popUp(u"Menu", u"", 0, true);
    ASSERT_TRUE(seen.shown) << functionLog();
    EXPECT_TRUE(seen.helperOpen);
    // The helper is closed again when the export returns, also when the window was closed without
    // a button.
    EXPECT_FALSE(IsDriverHelperOpen());
}

TEST_F(InkOrderPopup, SameDriversExportAnswersOneAndStartsTheLauncherForMenuOnly) {
    // The launcher starts itself again: the host, as the launcher, calls the export.
    auto call = [&](const char* mode) {
        // Runs the host under the launcher's name in a process of its own, and the export's answer
        // comes back as the exit status.
        return run(m, "vkctl", {"run", vkr::toUtf8(driverFolder) + "\\Watchlaunch.EXE", "--timeout", "60", "--",
                                "--call", "PrQuilSameDrvs", "VK-R2200", "VK-R2200", mode});
    };
    const fs::path log = m.root() / "log" / "launch_host.log";
    // Both spellings answer 1, so the answer does not tell whether anything was started; only the
    // log does. The lower-case call comes first, so a launcher it started would have had the
    // longer time to appear there.
    EXPECT_EQ(call("menu").status, 1);
    EXPECT_EQ(call("MENU").status, 1);
    std::string started;
    // The launcher runs as a separate process and may write its line after the export has
    // returned, hence up to 3000 rounds of 10 ms, about 30 seconds.
    for (int i = 0; i < 3000 && started.find("/P \"Sim\"") == std::string::npos; ++i) {
        Sleep(10);
        started = slurp(log);
    }
    EXPECT_NE(started.find(" /A /T \"MENU\" /P \"Sim\""), std::string::npos) << started;
    EXPECT_EQ(started.find("\"menu\""), std::string::npos) << started;
}

TEST_F(InkOrderPopup, RemindMeLaterMovesEveryCartridgeToTheNextBorder) {
    start(kInks);
    ownThePrinter();
    // At border 10 the next one in "20,10,5,0" is 5. It is stored for all four cartridges, also
    // for yellow at 80, which is not low.
    const Seen seen = popUp(u"AUTO10", u"", 31021);
    ASSERT_TRUE(seen.shown) << functionLog();
    for (const WCHAR* name : {u"InkOrderLevel_1", u"InkOrderLevel_2", u"InkOrderLevel_3", u"InkOrderLevel_4"})
        EXPECT_EQ(targetValue(name), 5u) << u8(name);
    EXPECT_EQ(targetValue(u"IoEnablePopup"), 1u);
    EXPECT_EQ(targetValue(u"InkOrderDisable"), DWORD(-1)) << "remind me later is no cancel";
    // At the menu and the last border there is no later border.
    for (const WCHAR* mode : {u"Menu", u"auto00"}) {
        // Only the later button is disabled; ordering and cancelling stay possible.
        const Seen other = popUp(mode, u"", 0);
        ASSERT_TRUE(other.shown) << u8(mode);
        EXPECT_TRUE(other.enabled[0] && !other.enabled[1] && other.enabled[2]) << u8(mode);
    }
    // The last border has a headline of its own, 3599, where border 5 shows 3600.
    EXPECT_EQ(popUp(u"auto00", u"", 31023).headline, moduleText(english, 3599));
}

TEST_F(InkOrderPopup, WithoutTheModelTheRequestsLevelsGoToThePurchasePage) {
    // No emulator: the model check fails and the pop-up still opens with the levels it was given.
    ownThePrinter();
    // The levels are pairs of characters: "1A" is 26, "05" is 5, "NA" becomes 255, and the fourth
    // cartridge, which the text does not reach, gets 252. These are the four numbers expected
    // below.
    const Seen seen = popUp(u"AUTO20", u"1A05NA", 31020);
    ASSERT_TRUE(seen.shown) << functionLog();
    // The machine logs what is handed to the shell, so the opened page is checked without a
    // browser.
    const std::string opened = slurp(m.root() / "log" / "shell.log");
    EXPECT_NE(opened.find("https://ink.example.com/order?model=VK-R2200"), std::string::npos) << opened;
    const int levels[4] = {26, 5, 255, 252};
    const CRefString suffix = GetInkStatusURL(levels, 1);
    EXPECT_NE(opened.find(vkr::toUtf8(std::u16string(suffix.GetString()))), std::string::npos) << opened;
}

TEST_F(InkOrderPopup, AnUnknownModeShowsNothingAndLeavesNoLock) {
    ownThePrinter();
    // 15 is not among the borders, so the mode has no type and the call returns without a pop-up.
    const InkOrderParams params{u"AUTO15", u"", u"", u""};
    CallInkOrder2(u"Sim", u"VK-R2200", u"SIM:vk1", u"VK-R2200", &params);
    // The call has already returned, so a short wait is enough to notice a window left behind.
    EXPECT_EQ(robot::waitForDialog(140, 200), nullptr);
    EXPECT_FALSE(lockHeld());
    // Not the printer's program: nothing either.
    EXPECT_EQ(InkOrderTypeOfMode(u"auto05"), 6);
    // The mode is matched without regard to case, but a prefix alone is no mode and gives 0.
    EXPECT_EQ(InkOrderTypeOfMode(u"AUTO"), 0);
}

TEST_F(InkOrderPopup, SameDriversStartTheLauncherForEachPrinterQuoted) {
    ASSERT_EQ(run(m, "vkctl", {"add-printer", "Two", "--driver", "VK-R2200", "--port", "FILE:/dev/null"}).status, 0);
    ASSERT_EQ(run(m, "vkctl", {"add-printer", "--connection", "\\\\host\\Shared", "--port", "FILE:/dev/null",
                               "--driver", "VK-R2200"})
                  .status,
              0);
    // The quotes in this name would end the /P value early and turn the rest into a /D switch of
    // its own. No launcher is started for it: the driver has four printers and three lines are
    // expected.
    ASSERT_EQ(run(m, "vkctl", {"add-printer", "Lab\" /D \"Other", "--driver", "VK-R2200", "--port", "FILE:/dev/null"})
                  .status,
              0);
    // Another driver's printer.
    ASSERT_EQ(run(m, "vkctl", {"add-printer", "Else", "--driver", "VK-R2210", "--port", "FILE:/dev/null"}).status, 0);
    auto call = [&](const char* mode) {
        return run(m, "vkctl", {"run", vkr::toUtf8(driverFolder) + "\\Watchlaunch.EXE", "--timeout", "60", "--",
                                "--call", "ExecuteInkOrderWithSameDrivers", "VK-R2200", "VK-R2200", mode});
    };
    const fs::path log = m.root() / "log" / "launch_host.log";
    // Here lower case answers 0, where PrQuilSameDrvs answers 1 for it.
    EXPECT_EQ(call("menu").status, 0);
    // Gives a launcher started by mistake the time to write its log, as a missing file proves
    // nothing right after the call.
    Sleep(200);
    EXPECT_FALSE(fs::exists(log));
    ASSERT_EQ(call("MENU").status, 1);
    // Reads the whole log anew each round until enough lines are there. After about 30 seconds it
    // returns what it has, so the caller checks the count before using an index. The search for "
    // /A" also finds " /ASMRT", so it serves both switches.
    auto startedLines = [&](size_t want) {
        std::vector<std::string> lines;
        for (int i = 0; i < 3000 && lines.size() < want; ++i) {
            lines.clear();
            std::istringstream in(slurp(log));
            for (std::string line; std::getline(in, line);)
                if (line.find(" /A") != std::string::npos)
                    lines.push_back(line);
            if (lines.size() < want)
                Sleep(10);
        }
        return lines;
    };
    // The host's own path, quoted.
    auto quotedProgram = [](const std::string& line) {
        // Takes the text up to and including the closing quote: "C:\d\p.exe" /A /T gives
        // "C:\d\p.exe" with its quotes. A path without quotes gives an empty text and fails the
        // next check.
        const size_t end = line.find("\" /A");
        return line.size() > 1 && line[0] == '"' && end != std::string::npos ? line.substr(0, end + 1) : "";
    };
    std::vector<std::string> lines = startedLines(3);
    ASSERT_EQ(lines.size(), 3u);
    // The launchers may log in any order. All lines begin with the same program and switches, so
    // sorting puts them by printer name: S before T before the backslash of the shared printer.
    std::sort(lines.begin(), lines.end());
    const std::string program = quotedProgram(lines[0]);
    EXPECT_NE(program.find("Watchlaunch\""), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0], program + " /A /T \"MENU\" /P \"Sim\" /O\"SIM:vk1\" /D \"VK-R2200\" /M \"VK-R2200\"");
    EXPECT_EQ(lines[1], program + " /A /T \"MENU\" /P \"Two\" /O\"FILE:/dev/null\" /D \"VK-R2200\" /M \"VK-R2200\"");
    EXPECT_NE(lines[2].find("/P \"\\\\host\\Shared\""), std::string::npos) << lines[2];
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("Other"), std::string::npos) << line;
        EXPECT_EQ(line.find("Else"), std::string::npos) << line;
    }
    // With the smart ink-order module in place the smart switch.
    fs::remove(log);
    // The file holds plain text and could not be loaded, so its presence alone changes the switch.
    // The log was removed before, or the three old lines would already satisfy the count.
    std::ofstream(m.path(driverFolder) / "Smrtquil.dll") << "module";
    ASSERT_EQ(call("MENU").status, 1);
    lines = startedLines(3);
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string& line : lines)
        EXPECT_EQ(line.rfind(program + " /ASMRT /T \"MENU\" /P ", 0), 0u) << line;
}

TEST_F(InkOrderPopup, AFailedModelCheckOrQueryStillOpensThePopUp) {
    ownThePrinter();
    // An id without a model, an id whose model is not closed by a semicolon, and a printer that
    // does not answer.
    const char* states[] = {"[device]\nid = MFG:Orvex;CMD:VKR;\n", "[device]\nid = MFG:Orvex;MDL:VK-R2200\n",
                            "[faults]\nno-reply = yes\n"};
    for (const char* state : states) {
        // Without this the second and third rounds would be served the first round's id and never
        // meet their own fault.
        BdApiBase().m_deviceIdCache.clear();
        BdApiBase().m_channelCache.clear();
        start(std::string(kInks) + state);
        // The request's levels stay: black at 0x1A is above the second border, cyan at 5 below it.
        const Seen seen = popUp(u"AUTO10", u"1A05", 31023);
        // The emulator's own black is empty and its cyan stands at 12. Had those levels been used,
        // black would be listed and cyan, above the border of 10, would not; the checks below
        // expect the reverse.
        ASSERT_TRUE(seen.shown) << state;
        EXPECT_NE(u8(seen.message).find("\r\nCyan"), std::string::npos) << state << u8(seen.message);
        EXPECT_EQ(u8(seen.message).find("Black"), std::string::npos) << state << u8(seen.message);
        // Ends this emulator before the next round starts one under the same name.
        sim.reset();
    }
}

// The host as the launcher: the driver's "DepExe" names the program, which the tests change between starts.
TEST_F(InkOrderPopup, OnePopUpPerPrinterAndProgram) {
    ownThePrinter();
    fs::copy_file(vkr::testing::outDir() / "launch_host", m.path(driverFolder) / "Watchother",
                  fs::copy_options::overwrite_existing);
    CRefString script;
    ASSERT_TRUE(GetSetupScriptPathByDriver(u"VK-R2200", script));
    const fs::path file = m.path(script.GetString());
    const std::string original = slurp(file);
    const size_t at = original.find("\"DepExe\",\"");
    ASSERT_NE(at, std::string::npos);
    const size_t end = original.find('\n', at);
    // Each call starts from the original script, so the entries do not pile up. The replaced range
    // ends before the line feed but takes in the carriage return, which is why one is added again.
    auto serve = [&](const char* program) {
        std::string text = original;
        text.replace(at, end - at, "\"DepExe\",DRIVERDIR+\"\\" + std::string(program) + ".EXE\"\r");
        std::ofstream(file, std::ios::binary) << text;
    };
    auto popUpIn = [&](const char* program) {
        // The program name is captured by value because the parameter is gone once this lambda
        // returns, while the thread may still be starting.
        return std::async(std::launch::async, [&, program] {
            // Every request runs in a process of its own, so the lock is tested between processes,
            // as launchers meet it.
            return run(m, "vkctl", {"run", vkr::toUtf8(driverFolder) + "\\" + program + ".EXE", "--timeout", "60", "--",
                                    "--call", "CallInkOrder2", "Sim", "VK-R2200", "FILE:/dev/null", "VK-R2200", "auto05",
                                    "1A05", "", ""});
        });
    };
    // The printer's target exists, as the status window leaves it: every request names it in its lock.
    ASSERT_TRUE(CreateDefaultRegistry(u"Sim", u"VK-R2200", u"VK-R2200", u"FILE:/dev/null"));
    // The script must name a program before that program is started, or it does not count as the
    // printer's own and shows nothing.
    serve("Watchlaunch");
    auto first = popUpIn("Watchlaunch");
    HWND popup = robot::waitForDialog(140, 20000);
    ASSERT_NE(popup, nullptr);
    // The same program again: back at once, nothing more shown.
    EXPECT_EQ(popUpIn("Watchlaunch").get().status, 0);
    // Another program shows its own, which stays when the first one closes.
    serve("Watchother");
    auto second = popUpIn("Watchother");
    // Still running after 1.5 seconds: the second program did not turn back at the first one's
    // lock. The first window is then closed by its kept handle, since two with the same template
    // may be open.
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout);
    robot::click(robot::item(popup, 31023));
    EXPECT_EQ(first.get().status, 0);
    // The first pop-up has gone by now, so the window found is the second program's.
    HWND other = robot::waitForDialog(140, 20000);
    ASSERT_NE(other, nullptr);
    robot::click(robot::item(other, 31023));
    EXPECT_EQ(second.get().status, 0);
}

// The meters' commands as the dialog sends them, and a status object that reports the shut-off state.
class RecordingDialog : public CInkOrderDialog {
public:
    using CInkOrderDialog::CInkOrderDialog;
    // The comparison lets whole command sequences be matched, order included, and the output
    // operator makes a mismatch readable in the test report.
    struct Sent {
        int id, command, kind, level, first, second;
        bool operator==(const Sent&) const = default;
        friend std::ostream& operator<<(std::ostream& out, const Sent& s) {
            return out << "{" << s.id << " " << s.command << " kind " << s.kind << " level " << s.level << " "
                       << s.first << " " << s.second << "}";
        }
    };
    void SendMeterCommand(HWND meter, int command, MeterCommandRecord& r) override {
        // The meter index counts from 1, so index 2 reads level[1]. Outside 1 to 13 there is no
        // level to read and 0 is recorded.
        const int level = r.meterIndex >= 1 && r.meterIndex <= 13 ? r.level[r.meterIndex - 1] : 0;
        sent.push_back({GetDlgCtrlID(meter), command, r.kind, level, r.firstWord, r.secondWord});
        CInkOrderDialog::SendMeterCommand(meter, command, r);
    }
    CPrinterStatus* CreateStatus(uint32_t channel, const BYTE* reply, DWORD length) override {
        CPrinterStatus* status = CInkOrderDialog::CreateStatus(channel, reply, length);
        // The decoders report neither a shut-off state nor a cartridge being checked: the record says both.
        if (status && shutOff >= 0) {
            // Set on the finished status object, before the dialog gets it back and decides how to
            // draw the meters.
            status->m_record.shutOffState = shutOff;
            status->m_record.inkRemain[2] = 253;
        }
        return status;
    }
    int OnInitDialog() override {
        const int result = CInkOrderDialog::OnInitDialog();
        // Read here because GetFocus answers only for the calling thread; the robot, on its own
        // thread, could not ask.
        focus = GetDlgCtrlID(GetFocus());
        return result;
    }
    std::vector<Sent> sent;
    // -1 leaves the status as it was decoded.
    int shutOff = -1;
    int focus = 0;
};

// Opens the dialog directly instead of through CallInkOrder2, so the recording class can be used,
// and returns the meter commands in the order sent. The look callback runs on the robot's thread
// while the window is open, just before cancel is pressed.
std::vector<RecordingDialog::Sent> meterCommands(HMODULE module, int shutOff,
                                                 const std::function<void(HWND)>& look = {}, int* focus = nullptr) {
    BaseInfo().SetPrinterInformation(u"Sim", u"VK-R2200", u"SIM:vk1", u"VK-R2200", nullptr, nullptr, nullptr);
    // The window classes must exist before the dialog creates controls of them, and they can be
    // unregistered only after its windows are gone, hence the call after DoModal.
    RegisterMeterClasses(module);
    RecordingDialog dialog(module);
    dialog.shutOff = shutOff;
    // The 6 is the type that InkOrderTypeOfMode gives for "auto05", the border of 5.
    const InkOrderExpInfo request{u"Sim", u"VK-R2200", u"SIM:vk1", u"VK-R2200", 6, u"", u"", u"1", u"", u""};
    EXPECT_TRUE(dialog.m_info.ReBuildOrderInfo(module, &request));
    std::thread user([&] {
        if (HWND window = robot::waitForDialog(140, 20000)) {
            if (look)
                look(window);
            robot::click(robot::item(window, 31023));
        }
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    user.join();
    UnregisterMeterClasses(module);
    if (focus)
        *focus = dialog.focus;
    return dialog.sent;
}

TEST_F(InkOrderPopup, MetersShowLevelsOnlyWhenThePrinterTellsItsShutOffState) {
    start(kInks);
    using S = RecordingDialog::Sent;
    // Common to both runs: the four meters from 31012 on get command 21 with their number, 1 to 4,
    // as the kind, followed by command 22 with no level.
    std::vector<S> setUp;
    for (int j = 0; j < 4; ++j) {
        setUp.push_back({31012 + j, 21, j + 1, 0, 0, -1});
        setUp.push_back({31012 + j, 22, 0, 0, 0, 0});
    }
    // As the decoders leave it: unknown, so the profile decides and no level is shown.
    std::vector<S> expected = setUp;
    for (int j = 0; j < 4; ++j)
        expected.push_back({31012 + j, 25, 0, 0, 0, 0});
    EXPECT_EQ(meterCommands(english, -1), expected);
    // Told "enabled": empty black with its mark, cyan low, magenta being checked, yellow as it is.
    BdApiBase().m_deviceIdCache.clear();
    BdApiBase().m_channelCache.clear();
    // The expectation starts again from the common part. Of the levels, cyan's 12 brings an extra
    // command 23 while yellow's 80 goes out alone, and the cartridge being checked is sent as 100,
    // not as the 253 in the record.
    expected = setUp;
    for (const S& s : std::vector<S>{{31012, 22, 0, 0, 0, 0}, {31012, 24, 0, 0, 0, 0}, {31013, 22, 0, 12, 0, 0},
                                     {31013, 23, 0, 12, 1, 0}, {31014, 25, 0, 100, 0, 1}, {31015, 22, 0, 80, 0, 0}})
        expected.push_back(s);
    EXPECT_EQ(meterCommands(english, 1), expected);
}

TEST_F(InkOrderPopup, TheTemplateChoosesTheBarOrTheGaugeAndSingleMeters) {
    start(kInks);
    // The destructor frees the library even when an ASSERT leaves the test early; FreeLibrary on a
    // null handle merely fails.
    struct Module {
        HMODULE handle = nullptr;
        ~Module() { FreeLibrary(handle); }
    } bar{LoadLibraryW(vkr::toUtf16((vkr::testing::outDir() / "FakeInkOrderRes3.so").string()).c_str())},
        gauge{LoadLibraryW(vkr::toUtf16((vkr::testing::outDir() / "FakeInkOrderResNone.so").string()).c_str())};
    ASSERT_TRUE(bar.handle && gauge.handle);
    // A trailing "-" marks a hidden control: "" is visible without text, "-" hidden without text.
    auto texts = [](HWND dialog, std::initializer_list<int> ids) {
        std::vector<std::string> out;
        for (int id : ids)
            out.push_back(u8(robot::text(robot::item(dialog, id))) + (robot::visible(robot::item(dialog, id)) ? "" : "-"));
        return out;
    };
    // Shut-off on: the bar, its label and caption; the gauge's places hidden; no meters.
    std::vector<std::string> seen;
    EXPECT_TRUE(meterCommands(bar.handle, 1, [&](HWND d) { seen = texts(d, {31005, 31041, 31000, 31002, 31003, 31004}); })
                    .empty());
    EXPECT_EQ(seen, (std::vector<std::string>{"", "Black", "Bar", "-", "-", "-"}));
    // Shut-off unknown, so off: the gauge in place of 31002, the single meters, one row meter.
    BdApiBase().m_deviceIdCache.clear();
    BdApiBase().m_channelCache.clear();
    bool gaugeMade = false;
    const auto sent = meterCommands(gauge.handle, -1, [&](HWND d) {
        seen = texts(d, {31005, 31003, 31004, 31040, 31041, 31450});
        // The gauge is looked up by its window class because the dialog creates it at run time.
        gaugeMade = robot::child(d, u"WLNRemainInkViewClass") != nullptr;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"-", "Full", "Out", "Black", "Cyan", "Black"}));
    EXPECT_TRUE(gaugeMade);
    using S = RecordingDialog::Sent;
    // The single meters come first, one command each. Only 31012 follows, as this template has one
    // row meter, though the printer has four cartridges.
    EXPECT_EQ(sent, (std::vector<S>{{31010, 0, 1, 0, 0, 0},
                                    {31011, 5, 4, 0, 0, 0},
                                    {31012, 21, 1, 0, 0, -1},
                                    {31012, 22, 0, 0, 0, 0},
                                    {31012, 25, 0, 0, 0, 0}}));
}

TEST_F(InkOrderPopup, NumbersStandOneALineAndTheFocusIsOnCancel) {
    start(kInks);
    CRegistryKey urls(HKEY_LOCAL_MACHINE, u"Software\\Orvex\\VK-R2200 IO_URL", TRUE);
    // Texts under the driver's ink-order key replace the built-in ones: "011" names the first
    // cartridge and "111" gives its numbers, where the slash becomes a line break. The second
    // cartridge has no such value and keeps "Cyan".
    urls.SetString(u"011", u"Photo Black");
    urls.SetString(u"111", u"PB-1/PB-2");
    std::vector<std::u16string> seen;
    int focus = 0;
    meterCommands(
        english, -1,
        [&](HWND d) {
            for (int id : {31450, 31470, 31451})
                seen.push_back(robot::text(robot::item(d, id)));
        },
        &focus);
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"Photo Black", u"PB-1\r\nPB-2", u"Cyan"}));
    EXPECT_EQ(focus, 31023);
}

} // namespace
