// The tray icon's registration, logon entries and tray starts on a machine that vkctl set up, with the
// test host standing in for the launcher ("DepExe") and the tray program ("O_SICN").
#include "c_registry_key.h"
#include "c_setup_script.h"
#include "icon_install.h"
#include "monitoring_target.h"
#include "process.h"
#include "startup_entry.h"
#include "test_support.h"

#include "vkr/clock.h"
#include "vkr/machine.h"
#include "vkr/robot.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <prsht.h>
#include <shlobj.h>
#include <winspool.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace simtest;

namespace {

std::u16string s16(const CRefString& s) {
    return std::u16string(s.GetString(), size_t(s.GetLength()));
}

std::u16string runValue(const char16_t* entry) {
    CRegistryKey run(HKEY_CURRENT_USER, kRunKey, FALSE);
    return run.IsOpen() ? std::u16string(run.QueryString(entry, u"<none>", 1040).GetString()) : u"<none>";
}

size_t tempFiles() {
    WCHAR folder[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, folder);
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(vkr::machine::hostPath(folder), ec))
        n += e.path().filename().string().rfind("O_S", 0) == 0;
    return n;
}

std::u16string targetOf(const char16_t* printer) {
    WCHAR key[kTargetPathSize] = {};
    return FindMonitoringTargetKey(printer, 0, key, kTargetPathSize) == 0 ? std::u16string(key) : u"";
}

void addTarget(const WCHAR* list, int index, const WCHAR* name) {
    WCHAR path[kTargetPathSize];
    wsprintfW(path, u"%s\\P%016d", list, index);
    CRegistryKey key(HKEY_CURRENT_USER, path, TRUE);
    key.SetString(u"Name", name);
}

class IconInstall : public ::testing::Test {
protected:
    void SetUp() override {
        Result r = run(m, "vkctl",
                       {"setup", "--printer", "Sim", "--port", "FILE:/dev/null", "--status-monitor", "off"});
        ASSERT_EQ(r.status, 0) << r.err;
        CRefString folder;
        ASSERT_TRUE(GetDriverDirectory(u"Sim", folder));
        driverFolder = std::u16string(folder.GetString());
        const fs::path host = m.path(driverFolder);
        // The launcher, which the host plays, serves the driver's printers: the install data names it.
        // "X.EXE" starts the program X, which the package installs without the extension; the tray
        // program is looked up by its Windows name.
        for (const char* name : {"Watchlaunch", "Watchtray", "Watchtray.EXE"})
            fs::copy_file(vkr::testing::outDir() / "launch_host", host / name, fs::copy_options::overwrite_existing);
    }
    // The host as the launcher, by the path "DepExe" names.
    Result call(std::vector<std::string> args) {
        args.insert(args.begin(), {"run", vkr::toUtf8(driverFolder) + "\\Watchlaunch.EXE", "--timeout", "60", "--"});
        return run(m, "vkctl", args);
    }
    // Replaces every occurrence of a text in an installed file; how many there were.
    size_t replaceIn(const std::u16string& path, const std::string& from, const std::string& to) {
        const fs::path file = m.path(path);
        std::string text = slurp(file);
        size_t n = 0;
        for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size(), ++n)
            text.replace(at, from.size(), to);
        std::ofstream(file, std::ios::binary) << text;
        return n;
    }
    std::u16string scriptPath() {
        CRefString script;
        EXPECT_TRUE(GetSetupScriptPathByDriver(u"VK-R2200", script));
        return std::u16string(script.GetString());
    }
    // What the started tray programs recorded, once it holds the text (bounded wait: they run on their own).
    std::string started(const std::string& text) {
        std::string content;
        for (int i = 0; i < 3000 && content.find(text) == std::string::npos; ++i) {
            content = slurp(m.root() / "log" / "launch_host.log");
            if (content.find(text) == std::string::npos)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return content;
    }
    vkr::testing::Machine m;
    std::u16string driverFolder;
};

TEST(FriendlyName, CommaPartAndOneTrailingBlank) {
    struct Case {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {{u"Label Printer, on host", u"Label Printer"}, {u"Label Printer ,x", u"Label Printer"},
                 {u",x", u""}, {u"Label Printer", u"Label Printer"}, {u"Two  ,x", u"Two "}, {u"Tab\t", u"Tab"}};
    for (const Case& c : cases) {
        WCHAR out[MAX_PATH];
        EXPECT_EQ(SplitPrinterFriendlyName(c.in, out), 1);
        EXPECT_EQ(std::u16string(out), c.out) << vkr::toUtf8(c.in);
    }
}

TEST(FriendlyName, ProgramNamedWithOrWithoutItsExtension) {
    EXPECT_TRUE(SameProgram(u"C:\\Orvex\\Watchlaunch.EXE", u"c:\\orvex\\watchlaunch"));
    EXPECT_TRUE(SameProgram(u"C:\\Orvex\\Watchlaunch.EXE", u"C:\\ORVEX\\WATCHLAUNCH.exe"));
    EXPECT_FALSE(SameProgram(u"C:\\Orvex\\Watchlaunch.EXE", u"C:\\Orvex\\Watchtray"));
    EXPECT_FALSE(SameProgram(u"C:\\Orvex\\Watchlaunch.dll", u"C:\\Orvex\\Watchlaunch"));
}

TEST_F(IconInstall, RegistersEachPrinterOfTheHostAndStartsTheTray) {
    ASSERT_EQ(run(m, "vkctl",
                  {"add-printer", "Other", "--driver", "VK-R2200", "--port", "FILE:/dev/null",
                   "--status-monitor", "off"})
                  .status,
              0);
    // The ink order key is there, so that no registration waits the three seconds for it (the test of
    // that wait is InkOrderKeyIsWaitedForThreeSeconds).
    ASSERT_TRUE(CRegistryKey(HKEY_LOCAL_MACHINE, u"software\\Orvex\\VK-R2200 IO_URL", TRUE).IsOpen());
    Result r = call({"--call", "StartCallingIcon", "", "VK-R2200", ""});
    ASSERT_EQ(r.status, 1) << r.err;
    for (const char16_t* printer : {u"Sim", u"Other"}) {
        const std::u16string target = targetOf(printer);
        ASSERT_FALSE(target.empty()) << vkr::toUtf8(printer);
        CRegistryKey key(HKEY_CURRENT_USER, target.c_str(), FALSE);
        EXPECT_EQ(key.QueryDword(u"Setting", 99), 0u);
        EXPECT_EQ(key.QueryDword(u"Timer", 99), 10u);
        EXPECT_NE(key.QueryDwordOrMinusOne(u"TrayIconEnable"), DWORD(-1)) << "the defaults were written";
        const std::u16string value = runValue(printer);
        const std::u16string head = u"\"" + driverFolder + u"\\Watchtray.EXE\" /FU \"";
        ASSERT_EQ(value.rfind(head, 0), 0u) << vkr::toUtf8(value);
        EXPECT_NE(value.find(u"\" /EF \"HKCU\""), std::u16string::npos);
        const std::u16string file = value.substr(head.size(), value.find(u'"', head.size()) - head.size());
        EXPECT_TRUE(fs::exists(m.path(file))) << "kept for the logon start";
    }
    started("/P5 \"Other\"");
    const std::string log = started("/P3 \"Sim\"");
    EXPECT_NE(log.find("/P3 \"Sim\"\n/M8 \"VK-R2200\"\n"), std::string::npos) << log;
    EXPECT_EQ(statustest::count(log, "/I\n"), 2u) << log;

    // Again for one printer by its friendly name: its target is kept, no second one appears.
    const std::u16string before = targetOf(u"Sim");
    r = call({"--call", "StartCallingIcon", "Sim, on host", "VK-R2200", "VK-R2200"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(targetOf(u"Sim"), before);
    std::string again = started("/P3 \"Sim\"");
    for (int i = 0; i < 3000 && statustest::count(again, "/P3 \"Sim\"") < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        again = slurp(m.root() / "log" / "launch_host.log");
    }
    EXPECT_EQ(statustest::count(again, "/P3 \"Sim\""), 2u);
}

TEST_F(IconInstall, InkOrderKeyIsWaitedForThreeSeconds) {
    vkr::clock::setVirtual(true);
    const uint64_t start = vkr::clock::nowMs();
    auto done = std::async(std::launch::async, [] { CheckInkOrderReg(u"VK-R2200"); });
    for (int i = 0; i < 100 && done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready; ++i)
        vkr::clock::advance(100);
    done.wait();
    const uint64_t waited = vkr::clock::nowMs() - start;
    vkr::clock::setVirtual(false);
    EXPECT_GE(waited, 3000u);
    EXPECT_LE(waited, 3100u);

    CRegistryKey key(HKEY_LOCAL_MACHINE, u"software\\Orvex\\VK-R2200 IO_URL", TRUE);
    ASSERT_TRUE(key.IsOpen());
    vkr::clock::setVirtual(true);
    const uint64_t again = vkr::clock::nowMs();
    CheckInkOrderReg(u"VK-R2200"); // found at once: no wait
    EXPECT_EQ(vkr::clock::nowMs(), again);
    vkr::clock::setVirtual(false);
}

TEST_F(IconInstall, PrintersOfAnotherProgramOrWithoutDataAreNotRegistered) {
    // The test process is not the program "DepExe" names.
    EXPECT_FALSE(IsMyTargetPrinter(u"Sim", 1));
    EXPECT_EQ(StartCallingIcon(nullptr, u"VK-R2200", u"VK-R2200"), 1);
    EXPECT_TRUE(targetOf(u"Sim").empty());
    // No model ID in the script: 0 and nothing touched.
    ASSERT_GT(replaceIn(scriptPath(), "\"ModelID\"", "\"NoModel\""), 0u);
    Result r = call({"--call", "StartCallingIcon", "", "VK-R2200", ""});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(targetOf(u"Sim").empty());
    EXPECT_EQ(runValue(u"Sim"), u"<none>");
}

// Without a model profile no defaults are written: the printer's target is made, but without
// "TrayIconEnable" the registration ends with 0 before its logon entry and tray start.
TEST_F(IconInstall, APrinterWithoutTrayIconEnableEndsTheRegistration) {
    ASSERT_GT(replaceIn(scriptPath(), "\"Profile\"", "\"NoProfile\""), 0u);
    ASSERT_GT(replaceIn(scriptPath(), "REGENTER=PROFILE,\"VK-R2200\"", "REGENTER=PROFILE,\"None\""), 0u);
    Result r = call({"--call", "StartCallingIcon", "", "VK-R2200", ""});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::u16string target = targetOf(u"Sim");
    ASSERT_FALSE(target.empty());
    CRegistryKey key(HKEY_CURRENT_USER, target.c_str(), FALSE);
    EXPECT_EQ(key.QueryDword(u"Setting", 99), 0u);
    EXPECT_EQ(key.QueryDwordOrMinusOne(u"TrayIconEnable"), DWORD(-1));
    EXPECT_EQ(runValue(u"Sim"), u"<none>");
    EXPECT_EQ(slurp(m.root() / "log" / "launch_host.log").find("/FU"), std::string::npos) << "no tray started";
}

TEST_F(IconInstall, StaleTargetsGoAndAGapMakesNoSecondTarget) {
    addTarget(kLocalTargetList, 0, u"Gone 1");
    addTarget(kLocalTargetList, 1, u"Gone 2"); // two stale ones in a row
    addTarget(kLocalTargetList, 2, u"");
    addTarget(kLocalTargetList, 4, u"SIM"); // behind a gap, another case
    addTarget(kNetworkTargetList, 0, u"");
    addTarget(kNetworkTargetList, 1, u"10.0.0.5");
    {
        CRegistryKey key(HKEY_CURRENT_USER, (std::u16string(kLocalTargetList) + u"\\P0000000000000004").c_str(),
                         FALSE, KEY_ALL_ACCESS);
        key.SetDword(u"Setting", 7);
        key.SetDword(u"Timer", 60);
    }
    EXPECT_TRUE(CreateDefaultRegistry(u"Sim", u"VK-R2200", u"VK-R2200", u"FILE:/dev/null"));
    CRegistryKey local(HKEY_CURRENT_USER, kLocalTargetList, FALSE);
    EXPECT_EQ(s16(local.EnumKey(0)), u"P0000000000000004");
    EXPECT_TRUE(local.EnumKey(1).IsEmpty());
    CRegistryKey target(local.key(), u"P0000000000000004", FALSE);
    EXPECT_EQ(s16(target.QueryString(u"Name", u"", 520)), u"Sim");
    EXPECT_EQ(target.QueryDword(u"Setting", 99), 0u);
    EXPECT_EQ(target.QueryDword(u"Timer", 99), 10u);
    CRegistryKey network(HKEY_CURRENT_USER, kNetworkTargetList, FALSE);
    EXPECT_EQ(s16(network.EnumKey(0)), u"P0000000000000001");
    EXPECT_TRUE(network.EnumKey(1).IsEmpty());
    WCHAR path[kTargetPathSize];
    EXPECT_FALSE(GetTargetPrinterKey(u"SIM", path, kTargetPathSize)) << "exact case";
    ASSERT_TRUE(GetTargetPrinterKey(u"Sim", path, kTargetPathSize));
    EXPECT_EQ(std::u16string(path), std::u16string(kLocalTargetList) + u"\\P0000000000000004");
    DWORD tray = 99;
    EXPECT_TRUE(GetTrayIconInfo(u"sim", &tray));
    EXPECT_FALSE(GetTrayIconInfo(u"Nobody", &tray));
}

TEST_F(IconInstall, LogonEntryByPrinterOrPortAndOneFileAtATime) {
    const size_t files = tempFiles();
    EXPECT_EQ(RegStartupEntry(0, u"Sim", u"VK-R2200", u"FILE:/dev/null", u"VK-R2200"), 1) << "off, no entry";
    EXPECT_EQ(runValue(u"Sim"), u"<none>");
    EXPECT_EQ(RegStartupEntry(1, u"Sim", u"VK-R2200", u"FILE:/dev/null", u"VK-R2200"), 1);
    EXPECT_EQ(RegStartupEntry(1, u"Sim", u"VK-R2200", u"FILE:/dev/null", u"VK-R2200"), 1);
    EXPECT_EQ(tempFiles(), files + 1) << "the old entry's file went first";
    const std::u16string value = runValue(u"Sim");
    EXPECT_EQ(value.rfind(u"\"" + driverFolder + u"\\Watchtray.EXE\" /FU \"", 0), 0u) << vkr::toUtf8(value);
    EXPECT_EQ(RegStartupEntry(0, u"Sim", u"VK-R2200", u"FILE:/dev/null", u"VK-R2200"), 1);
    EXPECT_EQ(runValue(u"Sim"), u"<none>");
    // A printer monitored by its port.
    EXPECT_EQ(RegStartupEntry(1, u"", u"VK-R2200", u"10.0.0.5", u"VK-R2200"), 1);
    EXPECT_NE(runValue(u"10.0.0.5").find(u"/EF \"HKCU\""), std::u16string::npos);
    // The launcher's entry for the same printer replaces the old file too.
    RegStartupEntry2(u"Sim", u"VK-R2200", u"FILE:/dev/null", u"VK-R2200");
    RegStartupEntry2(u"Sim", u"VK-R2200", u"FILE:/dev/null", u"VK-R2200");
    EXPECT_EQ(tempFiles(), files + 2);
}

TEST_F(IconInstall, TrayStartsWithABareFileNameAndLeavesNothingWhenItFails) {
    const size_t files = tempFiles();
    EXPECT_EQ(StartTrayIconExe(0, u"Sim", u"VK-R2200", u"FILE:/dev/null", u"VK-R2200"), 1);
    const std::string log = started("/R");
    EXPECT_NE(log.find("Watchtray.EXE\" /FU \"O_S"), std::string::npos) << log;
    EXPECT_NE(log.find("/P3 \"Sim\""), std::string::npos) << log;
    EXPECT_EQ(tempFiles(), files) << "the host deleted it";
    EXPECT_TRUE(ExecuteIcon(u"Sim", u"VK-R2200", u"VK-R2200", 0));
    EXPECT_NE(started("/R\n/I\n").find("/R\n/I\n"), std::string::npos);

    // The tray program's name still there, but nothing that starts.
    fs::remove(m.path(driverFolder + u"\\Watchtray"));
    fs::remove(m.path(driverFolder + u"\\Watchtray.EXE"));
    std::ofstream(m.path(driverFolder + u"\\Watchtray.EXE")) << "not a program";
    EXPECT_EQ(StartTrayIconExe(1, u"Sim", u"VK-R2200", u"FILE:/dev/null", u"VK-R2200"), 0);
    EXPECT_FALSE(ExecuteIcon(u"Sim", u"VK-R2200", u"VK-R2200", 1));
    EXPECT_EQ(tempFiles(), files);
}

TEST_F(IconInstall, NoTempFolderAndAQuotedNameStartNothing) {
    // The temporary folder unwritable: the switches alone, unless a name would add one.
    WCHAR folder[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, folder);
    fs::path temp = vkr::machine::hostPath(folder);
    fs::remove_all(temp);
    std::ofstream(temp.string().substr(0, temp.string().size() - (temp.string().back() == '/'))) << "a file";
    EXPECT_EQ(StartTrayIconExe(1, u"Lab\" /M \"Other", u"VK-R2200", u"FILE:/dev/null", u"VK-R2200"), 0);
    EXPECT_EQ(StartTrayIconExe(0, u"Sim", u"VK-R2200", u"FILE:/dev/null", u"VK-R2200"), 1);
    const std::string log = started("/P3 \"Sim\" /O14");
    EXPECT_NE(log.find("/P3 \"Sim\" /O14 \"FILE:/dev/null\" /M \"VK-R2200\"  /R"), std::string::npos) << log;
    EXPECT_EQ(log.find("Other"), std::string::npos);
}

// The driver's document sheet, once it shows its first page.
HWND waitForSheet() {
    vkr::robot::Query q;
    q.className = u"#32770";
    q.title = u"";
    for (int i = 0; i < 100; ++i) {
        HWND found = vkr::robot::waitFor(q, 200);
        for (HWND sheet : {found, found ? GetWindow(found, GW_OWNER) : nullptr})
            if (sheet && SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0))
                return sheet;
        Sleep(10);
    }
    return nullptr;
}

bool hasUserDevMode(const char16_t* printer) {
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW use{nullptr, nullptr, PRINTER_ACCESS_USE};
    if (!OpenPrinterW(const_cast<LPWSTR>(printer), &h, &use))
        return false;
    DWORD needed = 0;
    GetPrinterW(h, 9, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed ? needed : 1);
    const bool has = needed && GetPrinterW(h, 9, buffer.data(), needed, &needed) &&
                     reinterpret_cast<PRINTER_INFO_9W*>(buffer.data())->pDevMode;
    ClosePrinter(h);
    return has;
}

TEST_F(IconInstall, DocumentPropertiesStoreTheChoiceAsTheRightsAllow) {
    EXPECT_EQ(DocumentPropertiesForPrinter(u""), 0);
    EXPECT_EQ(DocumentPropertiesForPrinter(u"Sim"), 0) << "the test process is not the printer's program: no sheet";
    // This process as the program the driver names.
    WCHAR self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    ASSERT_GT(replaceIn(scriptPath(), "\"DepExe\",DRIVERDIR+\"\\Watchlaunch.EXE\"", "\"DepExe\",\"" + vkr::toUtf8(self) + "\""),
              0u);
    ASSERT_TRUE(IsMyTargetPrinter(u"Sim", 1));

    auto prompt = [&](int button) {
        std::thread robot([&] {
            HWND sheet = waitForSheet();
            ASSERT_NE(sheet, nullptr);
            vkr::robot::click(vkr::robot::item(sheet, button));
        });
        const int answer = DocumentPropertiesForPrinter(u"Sim");
        robot.join();
        return answer;
    };
    EXPECT_EQ(prompt(IDCANCEL), 0);
    EXPECT_FALSE(hasUserDevMode(u"Sim"));
    EXPECT_EQ(prompt(IDOK), 1) << "administered: the printer's own";
    EXPECT_FALSE(hasUserDevMode(u"Sim"));
    m.setSetting("user_admin", "0");
    EXPECT_EQ(prompt(IDOK), 1) << "opened for use only: the user's own";
    EXPECT_TRUE(hasUserDevMode(u"Sim"));
    m.setSetting("user_admin", "1");

    // Windows 98: the sheet prompts once, without owner, and its choice is the driver's to keep. There
    // the data file names the setup script in the driver's own section.
    CRefString data;
    ASSERT_TRUE(GetDriverDataFilePath(u"Sim", data));
    ASSERT_EQ(replaceIn(std::u16string(data.GetString()), "[VK-R2200]\r\n", "[VK-R2200]\r\n52=Bdagent.dat,Orvex\r\n"), 1u);
    m.setSetting("windows_version", "4.10.2222.1");
    EXPECT_EQ(prompt(IDCANCEL), 0);
    EXPECT_EQ(prompt(IDOK), 1);
    m.setSetting("windows_version", "4.0.1381.2");
    EXPECT_EQ(DocumentPropertiesForPrinter(u"Sim"), 0) << "NT 4: no sheet";
}

} // namespace

namespace {

// The function log of the machine (UTF-16) as lines, each "pid;thread;time; text".
std::vector<std::string> funcLogLines(const fs::path& file) {
    const std::string bytes = slurp(file);
    std::u16string text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        text += char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at; (at = text.find(u'\n', start)) != std::u16string::npos; start = at + 1)
        lines.push_back(vkr::toUtf8(text.substr(start, at - start)));
    return lines;
}

// Three registrations waiting for a fourth run one after another once it ends: the lines each writes
// from the start of its registration to its last do not enclose another's.
TEST_F(IconInstall, RegistrationsOfThreeProcessesDoNotInterleave) {
    WCHAR common[MAX_PATH] = {};
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common)));
    const fs::path folder = m.path(std::u16string(common) + u"\\Orvex\\WLN3");
    fs::create_directories(folder);
    const fs::path logFile = folder / "WLN3_V5_BS.LOG";
    CRegistryKey(HKEY_CURRENT_USER, u"Software\\Orvex\\WLN3", TRUE).SetDword(u"log", 1);
    HANDLE guard = CreateMutexW(nullptr, TRUE, u"WLN3 StartCallingIcon /I");
    ASSERT_NE(guard, nullptr);
    // All three wait for the guard before it is let go. The log may lose a line when two processes write
    // at the same moment, so each starts once the one before has written its header, and a missing
    // header only costs the wait; the order below is judged on the registrations' own lines, which the
    // guard keeps apart.
    auto waiting = [&] {
        size_t n = 0;
        for (const std::string& line : funcLogLines(logFile))
            n += line.size() >= 13 && line.compare(line.size() - 13, 13, "PrIconInstall") == 0;
        return n;
    };
    std::vector<std::future<Result>> runs;
    for (size_t i = 0; i < 3; ++i) {
        runs.push_back(std::async(std::launch::async, [this] {
            return call({"--call", "PrIconInstall", "", "VK-R2200", "VK-R2200"});
        }));
        const ULONGLONG deadline = GetTickCount64() + 30000;
        while (waiting() < i + 1 && GetTickCount64() < deadline)
            Sleep(20);
    }
    ReleaseMutex(guard);
    CloseHandle(guard);
    // The first registration waits for the ink order key while the other two wait for it; once it has
    // waited a second (or, had that line been lost, two) the key appears, so that those two find it at
    // once instead of waiting three seconds each.
    auto waitedOnce = [&] {
        for (const std::string& line : funcLogLines(logFile))
            if (line.find("Wait 1000ms x ") != std::string::npos)
                return true;
        return false;
    };
    const ULONGLONG waitBy = GetTickCount64() + 30000;
    while (!waitedOnce() && GetTickCount64() < waitBy)
        Sleep(20);
    ASSERT_TRUE(CRegistryKey(HKEY_LOCAL_MACHINE, u"software\\Orvex\\VK-R2200 IO_URL", TRUE).IsOpen());
    for (auto& run : runs)
        EXPECT_EQ(run.get().status, 1);
    // Each process's registration: from its "StartCallingIcon" to its last line.
    std::map<std::string, std::pair<size_t, size_t>> spans;
    const std::vector<std::string> lines = funcLogLines(logFile);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string pid = lines[i].substr(0, lines[i].find(';'));
        const bool starts = lines[i].size() >= 16 && lines[i].compare(lines[i].size() - 16, 16, "StartCallingIcon") == 0;
        auto found = spans.find(pid);
        if (found == spans.end()) {
            if (starts)
                spans[pid] = {i, i};
        } else {
            found->second.second = i;
        }
    }
    ASSERT_EQ(spans.size(), 3u);
    for (const auto& [a, first] : spans)
        for (const auto& [b, second] : spans)
            if (a != b)
                EXPECT_TRUE(first.second < second.first || second.second < first.first)
                    << a << " and " << b << " interleave";
}

} // namespace
