// Calibrix as users, scripts and the driver start it in a machine that vkctl set up: silent backup and
// restore against emulators, the exit codes of its start, and its windows seen through the robot.
#include "process.h"

#include <gtest/gtest.h>
#include <vkr/machine.h>
#include <vkr/robot.h>
#include <vkr/testing/fake_usb_device.h>
#include <vkr/testing/machine.h>
#include <vkr/unicode.h>

#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

const std::u16string kFolder = u"C:\\Program Files\\Orvex\\Calibrix\\VK-R2210\\";

struct Outcome {
    DWORD code = STILL_ACTIVE;
    std::set<std::u16string> visibleTitles; // windows of the program seen visible while it ran
    std::vector<std::string> boxes;         // its message boxes, from the log
};

class Calibrix : public ::testing::Test {
protected:
    void SetUp() override {
        log = m.root() / "vkr.log";
        setenv("VKR_LOG", log.c_str(), 1);
        vkr::testing::writeUsbTopology("[HCD0]\nRootPorts=4\n");
        simtest::Result r = simtest::run(m, "vkctl", {"setup"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    void TearDown() override {
        for (auto& p : running)
            if (p.hProcess) {
                TerminateProcess(p.hProcess, 1);
                WaitForSingleObject(p.hProcess, 20000);
                CloseHandle(p.hProcess);
                CloseHandle(p.hThread);
            }
        sims.clear();
        unsetenv("VKR_LOG");
    }
    void queue(const std::string& name, const std::string& port, const std::string& driver = "VK-R2210") {
        simtest::Result r =
            simtest::run(m, "vkctl", {"add-printer", name, "--port", port, "--driver", driver});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // An emulator of the model on the USB bus; extra state lines go into its own state file.
    void emulator(const std::string& name, const std::string& usb, const std::string& port,
                  const std::string& serial, const std::string& extraState = "",
                  const std::string& firmwareId = "") {
        std::string model = simtest::slurp(VKR_SOURCE_DIR "/tools/printer-sim/models/vk-r2210.ini");
        model.replace(model.find("serial = VKR22100001"), 20, "serial = " + serial);
        if (!firmwareId.empty())
            model.replace(model.find("[firmware]\n"), 11, "[firmware]\nfirmware-id = " + firmwareId + "\n");
        // The model's maintenance vocabulary is read from beside it.
        const fs::path modelFile = m.root() / (name + ".model.ini"), state = m.root() / (name + ".state.ini");
        std::ofstream(modelFile) << model;
        fs::copy_file(VKR_SOURCE_DIR "/tools/printer-sim/models/maintenance.ini",
                      m.root() / "maintenance.ini", fs::copy_options::skip_existing);
        std::ofstream(state)
            << "[status]\nstatus = 4\n[device]\nid = MFG:Orvex;MDL:VK-R2210;CMD:BDC,ESCPR,D4;"
               "CLS:PRINTER;\n"
            << extraState;
        auto e = std::make_unique<simtest::Emulator>(
            std::vector<std::string>{"--model", modelFile.string(), "--machine", m.root().string(), "--name",
                                     name, "--out", (m.root() / ("out-" + name)).string(), "--state",
                                     state.string(), "--usb", usb, "--usb-port", port},
            m.root() / (name + ".err"));
        ASSERT_EQ(e->line(), "listening on " + (m.root() / "run" / ("sim-" + name + ".sock")).string())
            << simtest::slurp(m.root() / (name + ".err"));
        sims.push_back(std::move(e));
    }
    std::map<int, int> settingsOf(const std::string& name) {
        const std::string j = simtest::slurp(m.root() / ("out-" + name) / "printer-state.json");
        std::map<int, int> items;
        const size_t at = j.find("\"settings\": {");
        if (at == std::string::npos)
            return items;
        const std::string body = j.substr(at + 13, j.find('}', at) - at - 13);
        for (size_t p = body.find('"'); p != std::string::npos; p = body.find('"', body.find(',', p)))
            items[std::stoi(body.substr(p + 1))] = std::stoi(body.substr(body.find(':', p) + 1));
        return items;
    }
    PROCESS_INFORMATION start(const std::u16string& args, const std::u16string& folder = kFolder) {
        const std::u16string app = folder + u"Calibrix.exe";
        std::u16string line = u"\"" + app + u"\" " + args;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        EXPECT_TRUE(
            CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        running.push_back(pi);
        return pi;
    }
    // Runs the program to its end (two minutes at most), watching its windows meanwhile.
    Outcome run(const std::u16string& args, const std::u16string& folder = kFolder) {
        const size_t before = simtest::slurp(log).size();
        PROCESS_INFORMATION pi = start(args, folder);
        Outcome r;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (WaitForSingleObject(pi.hProcess, 20) == WAIT_TIMEOUT &&
               std::chrono::steady_clock::now() < deadline)
            for (const auto& w : vkr::robot::windows())
                if (w.processId == pi.dwProcessId && w.visible)
                    r.visibleTitles.insert(w.title);
        GetExitCodeProcess(pi.hProcess, &r.code);
        r.boxes = boxesSince(before, pi.dwProcessId);
        return r;
    }
    std::vector<std::string> boxesSince(size_t offset, DWORD pid) {
        std::vector<std::string> out;
        std::istringstream in(simtest::slurp(log).substr(offset));
        const std::string mark = "[" + std::to_string(pid) + "] user: MessageBox ";
        for (std::string l; std::getline(in, l);)
            if (size_t at = l.find(mark); at != std::string::npos)
                out.push_back(l.substr(at + mark.size()));
        return out;
    }
    // The real manager of the model's folder replaced by the scripted one.
    void scriptedManager(const std::u16string& folder = kFolder) {
        fs::copy_file(vkr::testing::outDir() / "CalibrixManagerDouble.so",
                      m.path(folder + u"CalibrixManager.dll"), fs::copy_options::overwrite_existing);
    }
    // The program's one-second looks at its work, the pauses of Romwriter's input drain and each second
    // of the printer's restart after a settings package, and the manager's gaps between status questions,
    // all made short: the steps and their order stay, the waiting goes.
    void shortWaits() {
        vkr::machine::setSetting("calibrix_exec_tick_ms", "100");
        vkr::machine::setSetting("romwriter_drain_pause_ms", "50");
        vkr::machine::setSetting("romwriter_restart_second_ms", "100");
        vkr::machine::setSetting("calibrixmgr_question_gap_ms", "50");
    }
    std::string managerCalls() {
        return simtest::slurp(m.root() / "log" / "outside" / "CalibrixManagerDouble.log");
    }

    vkr::testing::Machine m;
    fs::path log;
    std::vector<std::unique_ptr<simtest::Emulator>> sims;
    std::vector<PROCESS_INFORMATION> running;
};

} // namespace

TEST_F(Calibrix, SilentBackupWritesTheFileOfThePrinterWithoutAWindow) {
    queue("A", "USB001");
    emulator("a", "0:1", "USB001", "VKR22100001", "[settings]\n34 = 1\n2 = 65526\n");
    Outcome backup = run(u"-mb -q\"A\" -f\"C:\\Users\\Public\\a.ini\" -hide");
    EXPECT_EQ(backup.code, 0u);
    EXPECT_TRUE(backup.visibleTitles.empty()) << vkr::toUtf8(*backup.visibleTitles.begin());
    EXPECT_TRUE(backup.boxes.empty());
    const std::string file = simtest::slurp(m.path(u"C:\\Users\\Public\\a.ini"));
    EXPECT_NE(file.find("Printer=VK-R2210\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("Setting00000203=1\r\n"), std::string::npos) << "515 as printer A holds it";
    EXPECT_NE(file.find("Setting0000020e=65526\r\n"), std::string::npos) << "526 as printer A holds it";
}

TEST_F(Calibrix, SilentRestoreWritesTheFileIntoThePrinter) {
    queue("B", "USB002");
    emulator("b", "0:2", "USB002", "VKR22100002");
    std::ofstream(m.path(u"C:\\Users\\Public\\a.ini"), std::ios::binary)
        << "[Printer]\r\nPrinter=VK-R2210\r\nDate=12192026\r\nVersion=2000\r\n[Setting]\r\n"
           "Setting00000203=1\r\nSetting0000020e=65526\r\n";
    Outcome restore = run(u"-mr -q\"B\" -f\"C:\\Users\\Public\\a.ini\" -hide");
    EXPECT_EQ(restore.code, 0u);
    EXPECT_TRUE(restore.visibleTitles.empty());
    EXPECT_TRUE(restore.boxes.empty());
    const std::map<int, int> b = settingsOf("b");
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(b.at(34), 1);
    EXPECT_EQ(b.at(2), 65526);
}

// The silent modes against a manager that answers from a script: no printer, only the host's own work.
// The hidden and the shown run are two tests, so that they run side by side.
TEST_F(Calibrix, SilentRestoreResultIsTheExitCodeAndItsMessageShowsUnlessHidden) {
    scriptedManager();
    vkr::machine::setSetting("mgr_Restore", "-64");
    Outcome quiet = run(u"-mr -nc -f\"C:\\Users\\Public\\other.ini\" -hide");
    EXPECT_EQ((int32_t)quiet.code, -64);
    EXPECT_TRUE(quiet.boxes.empty());
    EXPECT_TRUE(quiet.visibleTitles.empty());
}

TEST_F(Calibrix, SilentRestoreResultIsTheExitCodeAndItsMessageShowsWithoutHide) {
    scriptedManager();
    vkr::machine::setSetting("mgr_Restore", "-64");
    Outcome shown = run(u"-mr -nc -f\"C:\\Users\\Public\\other.ini\"");
    EXPECT_EQ((int32_t)shown.code, -64);
    ASSERT_EQ(shown.boxes.size(), 1u);
    EXPECT_NE(
        shown.boxes[0].find("The backup information could not be registered to the printer because it is "
                            "invalid."),
        std::string::npos)
        << shown.boxes[0];
    EXPECT_EQ(shown.boxes[0].find("Error code"), std::string::npos);
    EXPECT_FALSE(shown.visibleTitles.empty()) << "the progress dialog shows without -hide";
}

// A backup that misses some values still wrote its file: exit code 1. With nc nothing is searched.
TEST_F(Calibrix, SilentBackupWithMissingValuesExitsOneAndNoCheckSearchesNothing) {
    scriptedManager();
    vkr::machine::setSetting("mgr_Backup", "1");
    Outcome partial = run(u"-mb -nc -f\"C:\\Users\\Public\\b.ini\" -hide");
    EXPECT_EQ(partial.code, 1u);
    const std::string calls = managerCalls();
    EXPECT_NE(calls.find("Backup C:\\Users\\Public\\b.ini 1 -> 1"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("SearchPort"), std::string::npos) << "nc: the backup searched nothing";
}

// The first instance of a model raises itself for the second, which ends with -200; another model's
// utility runs beside them. The first opens its window although its printer's firmware is too old.
TEST_F(Calibrix, OneInstancePerModelAndTheFrameTitle) {
    scriptedManager();
    vkr::machine::setSetting("mgr_firmware", "XAD30899");
    const size_t before = simtest::slurp(log).size();
    PROCESS_INFORMATION first = start(u"-mp -nc");
    HWND frame = vkr::robot::waitForTitle(u"VK-R2210 Calibrix Version 2.1.0.3", 30000);
    ASSERT_NE(frame, nullptr) << vkr::robot::dump();
    EXPECT_TRUE(vkr::robot::info(frame).visible);
    const auto firstBoxes = boxesSince(before, first.dwProcessId);
    ASSERT_EQ(firstBoxes.size(), 1u);
    EXPECT_NE(firstBoxes[0].find("This version of Calibrix is not supported by the current printer firmware "
                                 "version."),
              std::string::npos);

    Outcome second = run(u"-mp -nc");
    EXPECT_EQ((int32_t)second.code, -200);
    ASSERT_EQ(second.boxes.size(), 1u);
    EXPECT_EQ(second.boxes[0], "\"VK-R2210 Calibrix\": This program is already running. -> IDOK (default)");
    EXPECT_TRUE(vkr::robot::info(frame).foreground);
    EXPECT_TRUE(second.visibleTitles.empty());

    const std::u16string otherFolder = u"C:\\Program Files\\Orvex\\Calibrix\\VK-R2200\\";
    scriptedManager(otherFolder);
    PROCESS_INFORMATION other = start(u"-mp -nc", otherFolder);
    // Looked for among the windows of its own process.
    HWND otherFrame = nullptr;
    const auto shownBy = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!otherFrame && std::chrono::steady_clock::now() < shownBy) {
        for (const auto& w : vkr::robot::windows())
            if (w.processId == other.dwProcessId && w.visible &&
                w.title == u"VK-R2200 Calibrix Version 2.1.0.3")
                otherFrame = w.handle;
        Sleep(20);
    }
    ASSERT_NE(otherFrame, nullptr) << vkr::robot::dump();
    EXPECT_TRUE(vkr::robot::info(otherFrame).visible);
    for (auto [window, process] : {std::pair{frame, first}, std::pair{otherFrame, other}}) {
        EXPECT_TRUE(vkr::robot::close(window));
        ASSERT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
        DWORD code = 1;
        GetExitCodeProcess(process.hProcess, &code);
        EXPECT_EQ(code, 0u);
    }
}

TEST_F(Calibrix, WithoutLanguageFilesOrWithATooLongSaveFileItEndsBeforeItsWindow) {
    scriptedManager();
    fs::remove_all(m.path(kFolder + u"LANG"));
    Outcome noLanguage = run(u"-mp -nc");
    EXPECT_EQ((int32_t)noLanguage.code, -201);
    ASSERT_EQ(noLanguage.boxes.size(), 1u);
    EXPECT_NE(noLanguage.boxes[0].find("\"VK-R2210 Calibrix\": Could not find the required files."),
              std::string::npos)
        << noLanguage.boxes[0];

    // The pages would save to a path cut to 259 characters while the host reports success.
    const std::u16string path = u"C:\\Users\\Public\\" + std::u16string(284, u'x');
    Outcome tooLong = run(u"-mbe -f\"" + path + u"\"");
    EXPECT_EQ((int32_t)tooLong.code, -7);
    ASSERT_EQ(tooLong.boxes.size(), 1u);
    EXPECT_NE(tooLong.boxes[0].find("(Error code: -7)"), std::string::npos) << tooLong.boxes[0];
    EXPECT_TRUE(tooLong.visibleTitles.empty());
    EXPECT_EQ(managerCalls().find("Backup"), std::string::npos);
}

// The check of a given printer: the kind of the target first, the other kind next (not for a port name,
// which names no host), the first failure reported; a port list is cut to its first port with one warning.
TEST_F(Calibrix, AFailingPrinterCheckEndsWithItsCodeAfterItsMessage) {
    scriptedManager();
    vkr::machine::setSetting("mgr_CheckPort", "-45");
    Outcome dotted = run(u"-mp -p\"192.0.2.5\"");
    EXPECT_EQ((int32_t)dotted.code, -45);
    ASSERT_EQ(dotted.boxes.size(), 1u);
    EXPECT_NE(dotted.boxes[0].find("Unable to communicate with the specified printer. (Error code: -45)"),
              std::string::npos)
        << dotted.boxes[0];
    std::string calls = managerCalls();
    EXPECT_LT(calls.find("SearchPort 192.0.2.5 (null) 2"), calls.find("SearchPort 192.0.2.5 (null) 1"))
        << calls;

    fs::remove(m.root() / "log" / "outside" / "CalibrixManagerDouble.log");
    queue("Labels", "USB003,USB004");
    Outcome queued = run(u"-mp -q\"labels\" -hide");
    EXPECT_EQ((int32_t)queued.code, -45);
    ASSERT_EQ(queued.boxes.size(), 2u) << "hide needs a silent mode";
    EXPECT_NE(queued.boxes[0].find("Multiple ports are specified"), std::string::npos);
    calls = managerCalls();
    EXPECT_LT(calls.find("SearchPort USB003 (null) 1"), calls.find("SearchPort USB003 (null) 2")) << calls;

    // A port name with a colon is no network host: searched once, as a local port, and reported.
    fs::remove(m.root() / "log" / "outside" / "CalibrixManagerDouble.log");
    queue("Emulated", "SIM:lab");
    Outcome emulated = run(u"-mp -q\"Emulated\"");
    EXPECT_EQ((int32_t)emulated.code, -45);
    ASSERT_EQ(emulated.boxes.size(), 1u);
    EXPECT_NE(emulated.boxes[0].find("Unable to communicate with the specified printer."), std::string::npos);
    calls = managerCalls();
    EXPECT_NE(calls.find("SearchPort SIM:lab (null) 1"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("SearchPort SIM:lab (null) 2"), std::string::npos) << calls;
}

TEST_F(Calibrix, ASearchStillRunningAfterItsTimeEndsWithMinus101) {
    scriptedManager();
    WritePrivateProfileStringW(u"Search", u"SearchTime", u"3", (kFolder + u"Setting.ini").c_str());
    vkr::machine::setSetting("mgr_CheckPort", "-103");
    Outcome r = run(u"-mb -p\"USB001\" -f\"C:\\Users\\Public\\c.ini\" -hide");
    EXPECT_EQ((int32_t)r.code, -101);
    const std::string calls = managerCalls();
    size_t checks = 0;
    for (size_t at = calls.find("CheckPort"); at != std::string::npos; at = calls.find("CheckPort", at + 1))
        ++checks;
    EXPECT_EQ(checks, 6u) << "three ticks for each kind";
}

// The selection dialog of an interactive start lists the queues of the utility's driver; Cancel ends
// the program with 0.
TEST_F(Calibrix, TheSelectionDialogListsTheDriversQueuesAndCancelEndsWithZero) {
    scriptedManager();
    queue("First", "USB001");
    queue("Other", "USB002", "VK-R2200");
    queue("Second", "USB003");
    PROCESS_INFORMATION pi = start(u"");
    HWND dlg = vkr::robot::waitForDialog(138, 30000);
    ASSERT_NE(dlg, nullptr);
    HWND list = vkr::robot::item(dlg, 1020);
    EXPECT_EQ(vkr::robot::items(list),
              (std::vector<std::u16string>{u"VK-R2210\tFirst\tUSB001", u"VK-R2210\tSecond\tUSB003"}));
    EXPECT_EQ(vkr::robot::selection(list), 0);
    // And shows them: text in both rows under the header (20 pixels, rows of 16), the first one marked.
    vkr::robot::Image seen = vkr::robot::picture(list);
    ASSERT_GT(seen.height, 52);
    int ink[2] = {0, 0}, marked = 0;
    for (int y = 20; y < 52; ++y)
        for (int x = 0; x < seen.width; ++x) {
            uint32_t p = seen.at(x, y);
            ink[(y - 20) / 16] += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 250;
            marked += y < 36 && p != 0xFFFFFFu;
        }
    EXPECT_GT(ink[0], 50);
    EXPECT_GT(ink[1], 50);
    EXPECT_GT(marked, seen.width * 8) << "the selection band";
    EXPECT_TRUE(vkr::robot::enabled(vkr::robot::item(dlg, IDOK)));
    EXPECT_TRUE(vkr::robot::click(vkr::robot::item(dlg, IDCANCEL)));
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(managerCalls().find("SearchPort"), std::string::npos);
}

// With a device path the local search comes first, whatever the target looks like.
TEST_F(Calibrix, ADevicePathIsSearchedLocallyFirst) {
    scriptedManager();
    vkr::machine::setSetting("mgr_CheckPort", "-45");
    Outcome r = run(u"-mb -p\"192.0.2.5\" -s\"\\\\?\\usb#vid_ffff\" -f\"C:\\Users\\Public\\d.ini\" -hide");
    EXPECT_EQ((int32_t)r.code, -45);
    const std::string calls = managerCalls();
    EXPECT_LT(calls.find("SearchPort 192.0.2.5 \\\\?\\usb#vid_ffff 1"),
              calls.find("SearchPort 192.0.2.5 \\\\?\\usb#vid_ffff 2"))
        << calls;
    EXPECT_NE(calls.find("SearchPort 192.0.2.5 \\\\?\\usb#vid_ffff 2"), std::string::npos) << calls;
}

namespace {

// A control of the page that shows the label, found across the process boundary.
HWND besideLabel(HWND frame, std::u16string_view label, int id) {
    HWND l = vkr::robot::child(frame, u"Static", label);
    HWND page = l ? vkr::robot::dialogOf(l) : nullptr;
    return page && vkr::robot::visible(page) ? vkr::robot::item(page, id) : nullptr;
}

template <class F> bool waitUntil(F done, int seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        Sleep(20);
    }
    return true;
}

} // namespace

// The window as a user meets it: the tree of the menu file, the paper page, the printer's lines; a
// changed panel button page applied with Apply Settings (and, in the next test, with F9, which does
// nothing while hidden).
TEST_F(Calibrix, TheWindowShowsThePrinterAndAppliesAChangedPage) {
    shortWaits();
    queue("VK-R2210", "USB001");
    emulator("a", "0:1", "USB001", "VKR22100001", "[settings]\n40 = 1\n");
    const size_t before = simtest::slurp(log).size();
    PROCESS_INFORMATION pi = start(u"-mp -q\"VK-R2210\"");
    HWND frame = vkr::robot::waitForTitle(u"VK-R2210 Calibrix Version 2.1.0.3", 60000);
    ASSERT_NE(frame, nullptr) << vkr::robot::dump();
    HWND tree = vkr::robot::child(frame, u"SysTreeView32");
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(vkr::robot::items(tree),
              (std::vector<std::u16string>{u"Printer Settings", u"Media Settings", u"Printer Operation Settings",
                                           u"Panel Button Settings", u"Notification Settings", u"Timer Settings",
                                           u"Adjustments", u"Paper Feed Adjustment", u"Print Head Adjustment",
                                           u"Sensor Adjustment", u"Utility", u"Options"}));
    EXPECT_EQ(vkr::robot::selection(tree), 1) << "the paper page first";
    EXPECT_NE(vkr::robot::child(frame, u"Static", u"Model Name: VK-R2210"), nullptr) << vkr::robot::dump(frame);
    EXPECT_NE(vkr::robot::child(frame, u"Static", u"Port: USB001"), nullptr) << "the queue's port";
    const std::string dump = vkr::robot::dump(frame);
    EXPECT_NE(dump.find("\"Serial Number: VK"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("\"Firmware Version: \""), std::string::npos) << "a firmware version is shown";
    EXPECT_FALSE(vkr::robot::picture(frame).pixels.empty());

    ASSERT_TRUE(vkr::robot::selectText(tree, u"Panel Button Settings"));
    HWND feed = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] { return (feed = besideLabel(frame, u"Enable/Disable the Feed Button:", 13020)) != nullptr; }, 20))
        << vkr::robot::dump(frame);
    ASSERT_TRUE(vkr::robot::selectText(feed, u"Disable"));
    HWND apply = vkr::robot::child(frame, u"Button", u"Apply Settings");
    ASSERT_NE(apply, nullptr);
    EXPECT_TRUE(vkr::robot::enabled(apply));
    vkr::robot::answerNextMessageBox(frame, IDYES);
    EXPECT_TRUE(vkr::robot::click(apply));
    ASSERT_TRUE(waitUntil([&] {
        const std::map<int, int> a = settingsOf("a");
        return a.count(40) && a.at(40) == 0;
    })) << simtest::slurp(log).substr(before);
    // The printer has the setting before the program tells the user so.
    auto boxes = boxesSince(before, pi.dwProcessId);
    EXPECT_TRUE(waitUntil([&] {
        boxes = boxesSince(before, pi.dwProcessId);
        return boxes.size() >= 2 && boxes[1].find("Configuration completed successfully.") != std::string::npos;
    })) << simtest::slurp(log).substr(before);
    ASSERT_GE(boxes.size(), 2u);
    EXPECT_NE(boxes[0].find("The settings will begin to be applied. Are you sure?"), std::string::npos) << boxes[0];

    EXPECT_TRUE(vkr::robot::close(frame));
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    const std::string infobroker = simtest::slurp(m.root() / "log" / "outside" / "Infobroker.log");
    EXPECT_EQ(infobroker, "Initialize (null)\nFinalize handle\n");
}

// F9 applies a changed page the same way while the button is there.
TEST_F(Calibrix, F9AppliesAChangedPageAndNothingWhileTheButtonIsHidden) {
    shortWaits();
    queue("VK-R2210", "USB001");
    emulator("a", "0:1", "USB001", "VKR22100001", "[settings]\n40 = 0\n");
    const size_t before = simtest::slurp(log).size();
    PROCESS_INFORMATION pi = start(u"-mp -q\"VK-R2210\"");
    HWND frame = vkr::robot::waitForTitle(u"VK-R2210 Calibrix Version 2.1.0.3", 60000);
    ASSERT_NE(frame, nullptr) << vkr::robot::dump();
    HWND tree = vkr::robot::child(frame, u"SysTreeView32");
    ASSERT_NE(tree, nullptr);
    ASSERT_TRUE(vkr::robot::selectText(tree, u"Panel Button Settings"));
    HWND feed = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] { return (feed = besideLabel(frame, u"Enable/Disable the Feed Button:", 13020)) != nullptr; }, 20))
        << vkr::robot::dump(frame);
    HWND apply = vkr::robot::child(frame, u"Button", u"Apply Settings");
    ASSERT_NE(apply, nullptr);
    ASSERT_TRUE(vkr::robot::selectText(feed, u"Enable"));
    vkr::robot::answerNextMessageBox(frame, IDYES);
    // The key as the frame's message loop gets it (the robot's keys reach this process's windows only).
    EXPECT_TRUE(PostMessageW(frame, WM_KEYDOWN, VK_F9, 1));
    EXPECT_TRUE(waitUntil([&] { return settingsOf("a")[40] == 1; })) << simtest::slurp(log).substr(before);
    std::vector<std::string> boxes;
    EXPECT_TRUE(waitUntil([&] {
        boxes = boxesSince(before, pi.dwProcessId);
        return boxes.size() >= 2 && boxes[1].find("Configuration completed successfully.") != std::string::npos;
    })) << simtest::slurp(log).substr(before);

    // The adjustment pages hide it: F9 asks nothing.
    ASSERT_TRUE(vkr::robot::selectText(tree, u"Paper Feed Adjustment"));
    EXPECT_TRUE(waitUntil([&] { return !vkr::robot::visible(apply); }, 20))
        << simtest::slurp(log).substr(before);
    const size_t shown = boxesSince(before, pi.dwProcessId).size();
    EXPECT_TRUE(PostMessageW(frame, WM_KEYDOWN, VK_F9, 1));
    // F6, posted after it, moves to the next selectable item: once it has, F9 has been handled too.
    EXPECT_TRUE(PostMessageW(frame, WM_KEYDOWN, VK_F6, 1));
    EXPECT_TRUE(waitUntil([&] { return vkr::robot::selection(tree) == 8; }, 20)) << vkr::robot::selection(tree);
    EXPECT_EQ(boxesSince(before, pi.dwProcessId).size(), shown);
    EXPECT_TRUE(vkr::robot::close(frame));
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    const std::string infobroker = simtest::slurp(m.root() / "log" / "outside" / "Infobroker.log");
    EXPECT_EQ(infobroker, "Initialize (null)\nFinalize handle\n");
}

// A changed page asks before it is left, by the tree or by the close box: Cancel stays, No leaves.
TEST_F(Calibrix, LeavingAChangedPageAsksFirst) {
    queue("VK-R2210", "USB001");
    emulator("a", "0:1", "USB001", "VKR22100001", "[settings]\n40 = 1\n");
    const size_t before = simtest::slurp(log).size();
    PROCESS_INFORMATION pi = start(u"-mp -q\"VK-R2210\"");
    HWND frame = vkr::robot::waitForTitle(u"VK-R2210 Calibrix Version 2.1.0.3", 60000);
    ASSERT_NE(frame, nullptr);
    HWND tree = vkr::robot::child(frame, u"SysTreeView32");
    ASSERT_TRUE(vkr::robot::selectText(tree, u"Panel Button Settings"));
    HWND feed = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] { return (feed = besideLabel(frame, u"Enable/Disable the Feed Button:", 13020)) != nullptr; }, 20));
    ASSERT_TRUE(vkr::robot::selectText(feed, u"Disable"));
    const std::string question = "Do you want to save the modified settings to the printer?";
    auto asked = [&] {
        size_t n = 0;
        for (const auto& b : boxesSince(before, pi.dwProcessId))
            n += b.find(question) != std::string::npos;
        return n;
    };

    vkr::robot::answerNextMessageBox(frame, IDCANCEL);
    ASSERT_TRUE(vkr::robot::selectText(tree, u"Timer Settings"));
    EXPECT_TRUE(waitUntil([&] { return asked() == 1; }, 20));
    EXPECT_EQ(vkr::robot::selection(tree), 3) << "the panel button row stays";
    EXPECT_NE(besideLabel(frame, u"Enable/Disable the Feed Button:", 13020), nullptr) << "and its page";

    vkr::robot::answerNextMessageBox(frame, IDCANCEL);
    EXPECT_TRUE(vkr::robot::close(frame));
    EXPECT_TRUE(waitUntil([&] { return asked() == 2; }, 20));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 500), (DWORD)WAIT_TIMEOUT) << "the window stays open";

    vkr::robot::answerNextMessageBox(frame, IDNO);
    ASSERT_TRUE(vkr::robot::selectText(tree, u"Timer Settings"));
    EXPECT_TRUE(waitUntil([&] { return asked() == 3 && vkr::robot::selection(tree) == 5; }, 20));
    const std::map<int, int> a = settingsOf("a");
    EXPECT_TRUE(a.empty() || a.at(40) == 1) << "No sends nothing";
    EXPECT_TRUE(vkr::robot::close(frame));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
}

// Save-to-file mode: the Apply button saves, the pages without a place in the file are not listed, and
// the file written restores onto another printer.
TEST_F(Calibrix, SaveToFileModeWritesAFileThatRestores) {
    shortWaits();
    queue("VK-R2210", "USB001");
    queue("B", "USB002");
    emulator("a", "0:1", "USB001", "VKR22100001", "[settings]\n40 = 0\n34 = 1\n");
    emulator("b", "0:2", "USB002", "VKR22100002");
    const size_t before = simtest::slurp(log).size();
    PROCESS_INFORMATION pi = start(u"-mbe -q\"VK-R2210\" -f\"C:\\Users\\Public\\s.ini\"");
    HWND frame = vkr::robot::waitForTitle(u"VK-R2210 Calibrix Version 2.1.0.3", 60000);
    ASSERT_NE(frame, nullptr);
    HWND tree = vkr::robot::child(frame, u"SysTreeView32");
    EXPECT_EQ(vkr::robot::items(tree),
              (std::vector<std::u16string>{u"Printer Settings", u"Media Settings", u"Printer Operation Settings",
                                           u"Panel Button Settings", u"Notification Settings", u"Timer Settings",
                                           u"Adjustments", u"Paper Feed Adjustment"}));
    HWND apply = vkr::robot::child(frame, u"Button", u"Saving the settings");
    ASSERT_NE(apply, nullptr);
    ASSERT_TRUE(vkr::robot::selectText(tree, u"Panel Button Settings"));
    HWND feed = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] { return (feed = besideLabel(frame, u"Enable/Disable the Feed Button:", 13020)) != nullptr; }, 20));
    const auto items = vkr::robot::items(feed);
    const int at = vkr::robot::selection(feed);
    ASSERT_TRUE(at >= 0 && at < (int)items.size());
    EXPECT_EQ(items[(size_t)at], u"Disable") << "the printer's value";
    vkr::robot::answerNextMessageBox(frame, IDYES);
    EXPECT_TRUE(PostMessageW(frame, WM_KEYDOWN, VK_F9, 1)) << "saving as Apply does";
    EXPECT_TRUE(waitUntil([&] { return fs::exists(m.path(u"C:\\Users\\Public\\s.ini")); }));
    EXPECT_TRUE(waitUntil([&] { return boxesSince(before, pi.dwProcessId).size() >= 2; }));
    const auto boxes = boxesSince(before, pi.dwProcessId);
    EXPECT_NE(boxes[0].find("The printer settings will be saved. Are you sure?"), std::string::npos) << boxes[0];
    EXPECT_TRUE(vkr::robot::close(frame));
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);

    Outcome restore = run(u"-mr -q\"B\" -f\"C:\\Users\\Public\\s.ini\" -hide");
    EXPECT_EQ(restore.code, 0u);
    // Printer B now holds printer A's values: the two it was given and the defaults of the rest.
    const std::string file = simtest::slurp(m.path(u"C:\\Users\\Public\\s.ini"));
    size_t lines = 0;
    for (size_t p = file.find("\nSetting"); p != std::string::npos; p = file.find("\nSetting", p + 1))
        ++lines;
    EXPECT_EQ(lines, 16u) << file;
    std::map<int, int> b = settingsOf("b");
    ASSERT_TRUE(b.count(40) && b.count(34)) << file;
    EXPECT_EQ(b.at(40), 0);
    EXPECT_EQ(b.at(34), 1);
}

// The host's page runs on without Infobroker: a library lacking an entry is never started, a null handle
// is not kept (the page still hands its Finalize the address of the empty handle); the window opens and
// closes as usual either way.
TEST_F(Calibrix, WithoutAUsableInfobrokerTheWindowStillRuns) {
    scriptedManager();
    const fs::path infobroker = m.path(kFolder + u"Infobroker.dll");
    const fs::path logFile = m.root() / "log" / "outside" / "Infobroker.log";
    struct Case {
        const char* name;
        bool lacking;
        const char* expected;
    };
    for (const Case& c : {Case{"lacking an entry", true, "Finalize other\n"},
                          Case{"a null handle", false, "Initialize (null) -> (null)\nFinalize other\n"}}) {
        SCOPED_TRACE(c.name);
        fs::remove(logFile);
        if (c.lacking)
            fs::copy_file(vkr::testing::outDir() / "InfobrokerLacking.so", infobroker,
                          fs::copy_options::overwrite_existing);
        else {
            fs::copy_file(vkr::testing::outDir() / "Infobroker.so", infobroker, fs::copy_options::overwrite_existing);
            vkr::machine::setSetting("infobroker_null", "1");
        }
        PROCESS_INFORMATION pi = start(u"-mp -nc");
        HWND frame = vkr::robot::waitForTitle(u"VK-R2210 Calibrix Version 2.1.0.3", 30000);
        ASSERT_NE(frame, nullptr);
        EXPECT_NE(vkr::robot::child(frame, u"SysTreeView32"), nullptr);
        EXPECT_TRUE(vkr::robot::close(frame));
        ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
        DWORD code = 1;
        GetExitCodeProcess(pi.hProcess, &code);
        EXPECT_EQ(code, 0u);
        EXPECT_EQ(simtest::slurp(logFile), c.expected);
    }
    vkr::machine::setSetting("infobroker_null", "");
}

// The driver's Printer Utilities button opens the utility through the shell with its own path first, the
// run mode and the queue: the window opens on that queue's printer.
TEST_F(Calibrix, TheDriversUtilityCommandOpensTheWindowOnItsQueue) {
    queue("Labels", "USB001");
    emulator("a", "0:1", "USB001", "VKR22100001");
    const std::u16string path = kFolder + u"Calibrix.exe";
    const std::u16string parameters = path + u" -mp -q\"Labels\"";
    ASSERT_GT((uintptr_t)ShellExecuteW(nullptr, u"open", path.c_str(), parameters.c_str(), nullptr, SW_SHOWNORMAL),
              32u);
    HWND frame = vkr::robot::waitForTitle(u"VK-R2210 Calibrix Version 2.1.0.3", 60000);
    ASSERT_NE(frame, nullptr);
    EXPECT_NE(vkr::robot::child(frame, u"Static", u"Port: USB001"), nullptr) << vkr::robot::dump(frame);
    const DWORD pid = vkr::robot::info(frame).processId;
    EXPECT_TRUE(vkr::robot::close(frame));
    EXPECT_TRUE(waitUntil([&] {
        for (const auto& w : vkr::robot::windows())
            if (w.processId == pid)
                return false;
        return true;
    }));
}
