// The window and pop-up exports that need no window of their own, on a machine that vkctl set up: the
// document-properties guard, the tray switch and the support links with the web-link module stand-in.
#include "base_info.h"
#include "c_registry_key.h"
#include "c_setup_script.h"
#include "detail.h"
#include "driver_helper.h"
#include "entry_icon_dlg.h"
#include "linkway_url.h"
#include "monitoring_target.h"
#include "process.h"
#include "window_exports.h"

#include "vkr/machine.h"
#include "vkr/robot.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <winspool.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>
#include <string>

using namespace simtest;

namespace robot = vkr::robot;

namespace {

constexpr const WCHAR* kRun = u"software\\Microsoft\\Windows\\CurrentVersion\\Run";

size_t statusLines(const std::string& log) {
    size_t n = 0;
    for (size_t at = log.find("/FU"); at != std::string::npos; at = log.find("/FU", at + 1))
        ++n;
    return n;
}

class WindowExports : public ::testing::Test {
protected:
    void SetUp() override {
        Result r =
            run(m, "vkctl", {"setup", "--printer", "Sim", "--port", portSpec(), "--status-monitor", "off"});
        ASSERT_EQ(r.status, 0) << r.err;
        BaseInfo().Reset();
        ASSERT_TRUE(GetPrinterDriverAndPort(u"Sim", driver, port));
        ASSERT_TRUE(GetDriverModelID(u"Sim", driver, model));
        CRefString folder;
        ASSERT_TRUE(GetDriverDirectory(u"Sim", folder));
        driverFolder = m.path(folder.GetString());
        dataFile = findDataFile();
        ASSERT_FALSE(dataFile.empty());
        // A new queue starts with its status monitor switched off.
        setMonitorOff(0);
    }
    virtual const char* portSpec() const { return "FILE:/dev/null"; }
    void setMonitorOff(DWORD value) {
        HANDLE printer = nullptr;
        PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
        ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Sim"), &printer, &all));
        SetPrinterDataW(printer, const_cast<LPWSTR>(u"WLNSetting"), REG_DWORD, reinterpret_cast<BYTE*>(&value), 4);
        ClosePrinter(printer);
    }
    void TearDown() override { BaseInfo().Reset(); }

    fs::path findDataFile() {
        HANDLE printer = nullptr;
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
        if (!OpenPrinterW(const_cast<LPWSTR>(u"Sim"), &printer, &defaults))
            return {};
        DWORD needed = 0;
        GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
        std::vector<BYTE> info(needed);
        fs::path path;
        if (needed && GetPrinterDriverW(printer, nullptr, 2, info.data(), needed, &needed))
            path = m.path(reinterpret_cast<DRIVER_INFO_2W*>(info.data())->pDataFile);
        ClosePrinter(printer);
        return path;
    }
    void editDataFile(const std::string& from, const std::string& to) {
        std::string text = slurp(dataFile);
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
        std::ofstream(dataFile, std::ios::binary) << text;
    }
    // The link of a category with a buffer of `bytes`; the answer, the size after and the text.
    struct Link {
        int result;
        DWORD size;
        std::u16string text;
    };
    Link link(BYTE category, const WCHAR* extra, DWORD bytes) {
        std::vector<WCHAR> buffer(bytes / 2 + 1, u'#');
        buffer.back() = 0;
        DWORD size = bytes;
        const int result = watchcore::PrGetLinkwayUrl(u"Sim", driver, port, model, category, extra, &size,
                                                      buffer.data());
        return {result, size, result == 0 ? std::u16string(buffer.data()) : std::u16string()};
    }
    // PrStartView with the installed modules while the robot ends the window; the answer and whether a
    // window showed.
    std::pair<int, bool> startView(int viewType, const WCHAR* resources, const void* block = nullptr,
                                   DWORD blockSize = 0) {
        bool shown = false;
        std::thread user([&] {
            HWND window = robot::waitForDialog(102, 20000);
            if (!window)
                return;
            shown = true;
            SendMessageW(window, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
        });
        const int result = watchcore::PrStartView(viewType, u"Sim", driver, port, model, profile.c_str(), resources,
                                                  block, blockSize);
        user.join();
        return {result, shown};
    }
    void resolveModules() {
        ASSERT_GE(BaseInfo().SetPrinterInformation(u"Sim", driver, port, model, nullptr, nullptr, nullptr), 0);
        resources = BaseInfo().m_resDllPath.GetString();
        profile = BaseInfo().m_profilePath.GetString();
        ASSERT_FALSE(resources.empty());
    }
    std::string linkwayLog() { return slurp(m.root() / "log" / "outside" / "Linkway.log"); }

    vkr::testing::Machine m;
    WCHAR driver[261] = {}, port[261] = {}, model[261] = {};
    fs::path driverFolder, dataFile;
    std::u16string resources, profile;
};

TEST(DocumentPropertiesGuard, BackslashesOfTheNameBecomeSlashes) {
    WCHAR name[400];
    watchcore::DocumentPropertiesMutexName(u"\\\\HOST2\\P1", name, 400);
    EXPECT_EQ(std::u16string(name), u"WLN3 CallDocumentProperties /DP_//HOST2/P1");
    watchcore::DocumentPropertiesMutexName(u"Sim", name, 400);
    EXPECT_EQ(std::u16string(name), u"WLN3 CallDocumentProperties /DP_Sim");
    // Why: a name with a backslash names no mutex at all, so the guard as the name stood never held.
    SetLastError(0);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"WLN3 CallDocumentProperties /DP_\\\\HOST2\\P1"), nullptr);
}

TEST_F(WindowExports, SecondDocumentPropertiesSheetIsRefused) {
    for (const WCHAR* printer : {u"Sim", u"\\\\HOST2\\P1"}) {
        WCHAR name[400];
        watchcore::DocumentPropertiesMutexName(printer, name, 400);
        // The first sheet, still open, holds the guard.
        HANDLE first = CreateMutexW(nullptr, TRUE, name);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(watchcore::PrDocumentProperties(printer), 0) << vkr::toUtf8(printer);
        ReleaseMutex(first);
        CloseHandle(first);
    }
}

TEST_F(WindowExports, TraySwitchAboveOneOrNoPrinterChangesNothing) {
    EXPECT_EQ(watchcore::PrStartTrayIcon(u"", 1), 0);
    EXPECT_EQ(watchcore::PrStartTrayIcon(nullptr, 1), 0);
    CRegistryKey(HKEY_CURRENT_USER, kRun, TRUE).SetString(u"Sim", u"kept");
    WCHAR key[kTargetPathSize] = {};
    const BOOL hadTarget = FindMonitoringTargetKey(u"Sim", 0, key, kTargetPathSize) == 0;
    EXPECT_EQ(watchcore::PrStartTrayIcon(u"Sim", 2), 0);
    EXPECT_EQ(FindMonitoringTargetKey(u"Sim", 0, key, kTargetPathSize) == 0, bool(hadTarget));
    EXPECT_EQ(std::u16string(CRegistryKey(HKEY_CURRENT_USER, kRun, FALSE).QueryString(u"Sim", u"").GetString()),
              u"kept");
    EXPECT_EQ(watchcore::PrStartTrayIcon(u"Nobody", 1), 0) << "no driver for the printer";
    setMonitorOff(1);
    EXPECT_EQ(watchcore::PrStartTrayIcon(u"Sim", 0), 0) << "monitor switched off";
    EXPECT_EQ(std::u16string(CRegistryKey(HKEY_CURRENT_USER, kRun, FALSE).QueryString(u"Sim", u"").GetString()),
              u"kept");
}

TEST_F(WindowExports, TraySwitchOffWritesTheSwitchAndRemovesTheLogonEntry) {
    CRegistryKey(HKEY_CURRENT_USER, kRun, TRUE).SetString(u"Sim", u"\"C:\\x\\Watchtray\" /FU \"none\"");
    ASSERT_EQ(watchcore::PrStartTrayIcon(u"Sim", 0), 1);
    CRegistryKey target(HKEY_CURRENT_USER, BaseInfo().m_targetKey, FALSE);
    ASSERT_TRUE(target.IsOpen());
    EXPECT_EQ(target.QueryDword(u"TrayIconEnable", 99), 0u);
    EXPECT_EQ(std::u16string(CRegistryKey(HKEY_CURRENT_USER, kRun, FALSE).QueryString(u"Sim", u"<none>").GetString()),
              u"<none>");
}

TEST_F(WindowExports, ModuleLinkFollowsTheCopyRule) {
    // "https://support.example.com/VK-R2200/c3": 40 characters.
    const std::u16string expected = u"https://support.example.com/" + std::u16string(model) + u"/c3";
    const DWORD needed = DWORD(expected.size() + 1) * 2;
    Link exact = link(3, u"", needed);
    EXPECT_EQ(exact.result, 0);
    EXPECT_EQ(exact.text, expected);
    EXPECT_EQ(exact.size, needed);
    Link small = link(3, u"", needed - 1);
    EXPECT_EQ(small.result, 2);
    EXPECT_EQ(small.size, needed);
    Link extra = link(3, u"a=1", 400);
    EXPECT_EQ(extra.text, expected + u"?a=1");
    const std::string log = linkwayLog();
    EXPECT_NE(log.find("category=3 model=" + vkr::toUtf8(model) + " additional=(null)"), std::string::npos) << log;
    EXPECT_NE(log.find("additional=a=1"), std::string::npos) << log;
    EXPECT_NE(log.find("free"), std::string::npos) << log;
}

TEST_F(WindowExports, ModuleFailuresLeaveBufferAndSizeUntouched) {
    m.setSetting("linkway_url_4", "");
    Link none = link(4, u"", 400);
    EXPECT_EQ(none.result, 1);
    EXPECT_EQ(none.size, 400u);
    editDataFile("LinkwayModuleI=Linkway.dll", "LinkwayModuleI=");
    Link noKey = link(3, u"", 400);
    EXPECT_EQ(noKey.result, 1);
    EXPECT_EQ(noKey.size, 400u);
    // A module without LW_GetURLW.
    fs::copy_file(vkr::testing::outDir() / "Drvaid.so", driverFolder / "Nolink.so", fs::copy_options::overwrite_existing);
    editDataFile("LinkwayModuleI=", "LinkwayModuleI=Nolink.dll");
    Link unbound = link(3, u"", 400);
    EXPECT_EQ(unbound.result, 1);
    EXPECT_EQ(unbound.size, 400u);
    DWORD size = 400;
    WCHAR out[200] = u"untouched";
    EXPECT_EQ(watchcore::PrGetLinkwayUrl(u"Nobody", u"", u"", u"", 3, u"", &size, out), -1);
    EXPECT_EQ(std::u16string(out), u"untouched");
}

TEST_F(WindowExports, ThirtyTwoBitKeyWinsAndAModuleWithoutItsFreeIsFreedByUs) {
    fs::copy_file(vkr::testing::outDir() / "Linkway_nofree.so", driverFolder / "Linkway_nofree.so",
                  fs::copy_options::overwrite_existing);
    editDataFile("LinkwayModuleI=Linkway.dll", "LinkwayModuleI32=Linkway_nofree.dll\nLinkwayModuleI=Linkway.dll");
    Link l = link(3, u"", 400);
    EXPECT_EQ(l.result, 0);
    const std::string log = linkwayLog();
    EXPECT_NE(log.find("category=3"), std::string::npos) << log;
    EXPECT_EQ(log.find("free"), std::string::npos) << "the I32 module, which has no LW_freeW: " << log;
}

TEST_F(WindowExports, DeviceNameStandsInForAMissingModelName) {
    editDataFile("ModelNameI=", "ModelNameX=");
    editDataFile("DeviceName=", "DeviceName=Device ");
    Link l = link(3, u"", 400);
    EXPECT_EQ(l.result, 0);
    EXPECT_NE(linkwayLog().find("model=Device " + vkr::toUtf8(driver)), std::string::npos) << linkwayLog();
}

TEST_F(WindowExports, SupportLinkFromTheSubkeyEOrTheFirstFilledOne) {
    const std::u16string base = u"software\\Orvex\\" + std::u16string(driver) + u" TS_URL";
    {
        // Only in the 32-bit view.
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (base + u"\\E").c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const std::u16string url = u"https://support.example.com/e";
        RegSetValueExW(key, u"TSupportURL", 0, REG_SZ, reinterpret_cast<const BYTE*>(url.c_str()),
                       DWORD(url.size() + 1) * 2);
        RegCloseKey(key);
    }
    EXPECT_EQ(link(6, u"", 400).text, u"https://support.example.com/e");
    // In the normal view: "E" empty, the first filled subkey answers.
    CRegistryKey(HKEY_LOCAL_MACHINE, (base + u"\\E").c_str(), TRUE).SetString(u"TSupportURL", u"");
    CRegistryKey(HKEY_LOCAL_MACHINE, (base + u"\\A").c_str(), TRUE).SetString(u"Other", u"x");
    CRegistryKey(HKEY_LOCAL_MACHINE, (base + u"\\J").c_str(), TRUE).SetString(u"TSupportURL", u"https://support.example.com/j");
    EXPECT_EQ(link(6, u"", 400).text, u"https://support.example.com/j");
    // "LINKWAY" hands the category to the module.
    CRegistryKey(HKEY_LOCAL_MACHINE, (base + u"\\E").c_str(), TRUE).SetString(u"TSupportURL", u"LINKWAY");
    EXPECT_EQ(link(6, u"", 400).text, u"https://support.example.com/" + std::u16string(model) + u"/c6");
}

TEST_F(WindowExports, PurchaseLinksFromTheDriversAddresses) {
    const std::u16string key = u"Software\\Orvex\\" + std::u16string(driver) + u" IO_URL";
    CRegistryKey urls(HKEY_LOCAL_MACHINE, key.c_str(), TRUE);
    EXPECT_EQ(link(7, u"", 400).result, 1) << "no smart-order address";
    urls.SetString(u"INK_SmartURL", u"https://shop.example.com/smart");
    urls.SetString(u"INK_IntroURL", u"LINKWAY");
    EXPECT_EQ(link(7, u"", 400).text, u"https://shop.example.com/smart");
    EXPECT_EQ(link(11, u"t", 400).text, u"https://support.example.com/" + std::u16string(model) + u"/c11?t");
    urls.SetString(u"INK_OrderURL", u"https://ink.example.com/order");
    EXPECT_EQ(link(2, u"", 400).text, u"https://ink.example.com/order");
}

} // namespace

namespace {

TEST_F(WindowExports, StatusViewRunsUnlessTheMonitorIsOffOrItsModuleIsMissing) {
    resolveModules();
    auto [ran, shown] = startView(1, resources.c_str());
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(shown);
    EXPECT_EQ(GetCurrentDetail(), nullptr) << "cleared after the window";
    EXPECT_EQ(watchcore::PrStartView(1, u"Sim", driver, port, model, profile.c_str(), u"C:\\nowhere\\Missing.dll",
                                     nullptr, 0),
              1);
    setMonitorOff(1);
    EXPECT_EQ(watchcore::PrStartView(1, u"Sim", driver, port, model, profile.c_str(), resources.c_str(), nullptr, 0), 1);
}

TEST_F(WindowExports, StatusViewOffersTheTrayEntryOnceWithAQuotedLauncher) {
    resolveModules();
    fs::copy_file(vkr::testing::outDir() / "launch_host", driverFolder / "Watchlaunch",
                  fs::copy_options::overwrite_existing);
    CRegistryKey(HKEY_CURRENT_USER, BaseInfo().m_targetKey, TRUE).SetDword(u"TrayIconEnable", 1);
    const fs::path log = m.root() / "log" / "launch_host.log";
    {
        // An entry question open for the printer: nothing is started.
        HANDLE question = CreateMutexW(nullptr, FALSE, u"ENTRY_ICON_DLG_MUOBJNAME_Sim");
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(startView(1, resources.c_str()).first, 0);
        CloseHandle(question);
        Sleep(200);
        EXPECT_FALSE(fs::exists(log));
    }
    EXPECT_EQ(startView(1, resources.c_str()).first, 0);
    std::string started;
    for (int i = 0; i < 3000 && started.find("--") == std::string::npos; ++i) {
        Sleep(10);
        started = slurp(log);
    }
    // The launcher's path quoted, then the file, which held exactly the two switches.
    ASSERT_EQ(started.rfind("\"", 0), 0u) << started;
    EXPECT_NE(started.find("Watchlaunch.EXE\" /FU \""), std::string::npos) << started;
    EXPECT_NE(started.find("\n/TD\r\n/P3 \"Sim\"\n--"), std::string::npos) << started;
    EXPECT_EQ(statusLines(started), 1u);
}

} // namespace

namespace {

// The registration guard is owned while a registration runs: a second one waits until it is released
// (not merely until nobody looks at it), and a holder that ended without releasing counts as gone.
TEST_F(WindowExports, IconRegistrationsWaitForTheGuardsOwner) {
    std::promise<void> taken, release;
    std::thread holder([&] {
        HANDLE guard = CreateMutexW(nullptr, TRUE, u"WLN3 StartCallingIcon /I");
        taken.set_value();
        release.get_future().wait();
        ReleaseMutex(guard);
        CloseHandle(guard);
    });
    taken.get_future().wait();
    auto second = std::async(std::launch::async, [&] { return watchcore::PrIconInstall(u"", driver, model); });
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    release.set_value();
    ASSERT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(second.get(), 1);
    holder.join();

    HANDLE kept = nullptr;
    std::thread abandoning([&] { kept = CreateMutexW(nullptr, TRUE, u"WLN3 StartCallingIcon /I"); });
    abandoning.join();
    auto third = std::async(std::launch::async, [&] { return watchcore::PrIconInstall(u"", driver, model); });
    ASSERT_EQ(third.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "an abandoned guard is taken";
    EXPECT_EQ(third.get(), 1);
    CloseHandle(kept);
}

} // namespace

namespace {

// What a person runs from the terminal: the installed Watchcore's exports through watchprobe.
TEST_F(WindowExports, WatchprobeReachesTheExports) {
    Result link = run(m, "vkctl", {"run", "watchprobe", "--", "--link", "Sim", "3", "q=1"});
    ASSERT_EQ(link.status, 0) << link.err;
    EXPECT_EQ(link.out, "PrGetLinkwayUrl=0\nhttps://support.example.com/" + vkr::toUtf8(model) + "/c3?q=1\n");
    Result tray = run(m, "vkctl", {"run", "watchprobe", "--", "--tray", "Sim", "2"});
    EXPECT_EQ(tray.status, 2);
    EXPECT_NE(tray.err.find("on or off"), std::string::npos) << tray.err;
    Result off = run(m, "vkctl", {"run", "watchprobe", "--", "--tray", "Sim", "off"});
    EXPECT_EQ(off.out, "PrStartTrayIcon=1\n") << off.err;
    EXPECT_EQ(run(m, "vkctl", {"run", "watchprobe", "--", "--link", "Nobody", "3"}).status, 1);
}

} // namespace

namespace {

TEST_F(WindowExports, QueueWindowFatalSettingsAndFatalView) {
    EXPECT_EQ(watchcore::PrDisplaySpoolJob(u"", nullptr), -1);
    EXPECT_EQ(watchcore::PrDisplaySpoolJob(u"Sim", nullptr), 0);
    EXPECT_NE(slurp(m.root() / "log" / "shell.log").find("open printer Sim"), std::string::npos);
    EXPECT_FALSE(IsDriverHelperOpen());
    // Without a model ID (or printer, or driver): -10 before anything is looked up.
    EXPECT_EQ(watchcore::PrFatalErrorSetting(u"Sim", driver, port, u""), -10);
    EXPECT_EQ(watchcore::PrFatalErrorSetting(u"", driver, port, model), -10);
    // Without a port the printer's own is found.
    std::thread user([] {
        if (HWND dialog = robot::waitForDialog(160, 20000))
            robot::close(dialog);
    });
    watchcore::PrFatalErrorSetting(u"Sim", driver, nullptr, model);
    user.join();
    EXPECT_EQ(std::u16string(BaseInfo().m_portName.GetString()), std::u16string(port));
    // A printer whose monitor is off is refused by the fatal-error view unless its "WLNMode" is 1.
    resolveModules();
    setMonitorOff(1);
    HANDLE printer = nullptr;
    PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Sim"), &printer, &all));
    DWORD zero = 0;
    SetPrinterDataW(printer, const_cast<LPWSTR>(u"WLNMode"), REG_DWORD, reinterpret_cast<BYTE*>(&zero), 4);
    ClosePrinter(printer);
    EXPECT_EQ(watchcore::PrnStartViewFE(1, u"Sim", driver, port, model, profile.c_str(), resources.c_str(), nullptr, 0), 1);
    // With "WLNMode" 1 the fatal-error view still serves it.
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Sim"), &printer, &all));
    DWORD one = 1;
    SetPrinterDataW(printer, const_cast<LPWSTR>(u"WLNMode"), REG_DWORD, reinterpret_cast<BYTE*>(&one), 4);
    ClosePrinter(printer);
    bool shown = false;
    std::thread viewer([&] {
        if (HWND window = robot::waitForDialog(102, 20000)) {
            shown = true;
            SendMessageW(window, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
        }
    });
    EXPECT_EQ(watchcore::PrnStartViewFE(1, u"Sim", driver, port, model, profile.c_str(), resources.c_str(), nullptr, 0), 0);
    viewer.join();
    EXPECT_TRUE(shown);
}

TEST_F(WindowExports, ProgressViewWithAShortBlockRunsWithoutIt) {
    resolveModules();
    const BYTE block[3] = {1, 2, 3};
    auto [ran, shown] = startView(3, resources.c_str(), block, 3);
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(shown);
}

} // namespace

namespace {

// The tray program of the driver folder replaced by the recording host, so that what starts it is seen
// and nothing stays running.
void recordTrayStarts(const fs::path& driverFolder) {
    fs::copy_file(vkr::testing::outDir() / "launch_host", driverFolder / "Watchtray",
                  fs::copy_options::overwrite_existing);
}

// The launch host's log once it names `what`, or what it held after the wait.
std::string waitForLog(const fs::path& log, const std::string& what) {
    std::string text = slurp(log);
    const ULONGLONG deadline = GetTickCount64() + 30000;
    while (text.find(what) == std::string::npos && GetTickCount64() < deadline) {
        Sleep(10);
        text = slurp(log);
    }
    return text;
}

TEST_F(WindowExports, EntryQuestionOkRegistersCancelSwitchesOffASecondIsRefused) {
    recordTrayStarts(driverFolder);
    auto ask = [&](int button) {
        std::thread user([button] {
            if (HWND dialog = robot::waitForDialog(CEntryIconDlg::kTemplate, 20000))
                robot::click(robot::item(dialog, button));
        });
        const int result = watchcore::PrEntryIconDlg(u"Sim", driver, port, model);
        user.join();
        return result;
    };
    EXPECT_EQ(ask(IDOK), 0);
    EXPECT_FALSE(std::u16string(CRegistryKey(HKEY_CURRENT_USER, kRun, FALSE).QueryString(u"Sim", u"").GetString()).empty());
    EXPECT_NE(waitForLog(m.root() / "log" / "launch_host.log", "Watchtray").find("Watchtray"), std::string::npos);
    CRegistryKey(HKEY_CURRENT_USER, BaseInfo().m_targetKey, FALSE).SetDword(u"TrayIconEnable", 1);
    EXPECT_EQ(ask(IDCANCEL), 0);
    EXPECT_EQ(CRegistryKey(HKEY_CURRENT_USER, BaseInfo().m_targetKey, FALSE).QueryDword(u"TrayIconEnable", 9), 0u);
    HANDLE open = CreateMutexW(nullptr, FALSE, u"ENTRY_ICON_DLG_MUOBJNAME_Sim");
    EXPECT_EQ(watchcore::PrEntryIconDlg(u"Sim", driver, port, model), -1);
    CloseHandle(open);
}

TEST_F(WindowExports, PreferencesAnswerWhatTheDialogAnswered) {
    recordTrayStarts(driverFolder);
    resolveModules();
    auto prefs = [&](int button) {
        std::thread user([button] {
            HWND dialog = robot::waitForDialog(100, 20000);
            if (!dialog)
                dialog = robot::waitForDialog(101, 1000);
            if (dialog)
                robot::click(robot::item(dialog, button));
        });
        const int result =
            watchcore::PrStartPreference(u"Sim", driver, port, model, profile.c_str(), resources.c_str());
        user.join();
        return result;
    };
    EXPECT_EQ(prefs(IDOK), 0);
    EXPECT_EQ(prefs(IDCANCEL), 1);
    // A module that does not load: the dialog cannot initialize.
    EXPECT_EQ(watchcore::PrStartPreference(u"Sim", driver, port, model, profile.c_str(), u"C:\\nowhere\\Missing.dll"),
              -1);
    setMonitorOff(1);
    EXPECT_EQ(watchcore::PrStartPreference(u"Sim", driver, port, model, profile.c_str(), resources.c_str()), 1);
}

// The purchase address with the printer's ink levels, read from the emulator.
class WindowExportsWithPrinter : public WindowExports {
protected:
    const char* portSpec() const override { return "SIM:vk1"; }
    void SetUp() override {
        WindowExports::SetUp();
        const fs::path state = m.root() / "vk1.ini";
        std::ofstream(state) << "preset = ready\n[inks]\n1 = 1 0 10\n2 = 1 0 20\n3 = 1 0 30\n4 = 1 0 40\n";
        sim = std::make_unique<Emulator>(std::vector<std::string>{
            "--model", "VK-R2200", "--machine", m.root().string(), "--name", "vk1", "--out",
            (m.root() / "out-vk1").string(), "--state", state.string(), "--snmp", "0"});
        ASSERT_NE(sim->line(), "");
        ASSERT_NE(sim->line(), "");
        resolveModules();
    }
    void TearDown() override {
        sim.reset();
        WindowExports::TearDown();
    }
    void enableStatUrl() {
        WritePrivateProfileStringW(model, u"EnableStatUrl", u"1", profile.c_str());
    }
    std::unique_ptr<Emulator> sim;
};

TEST_F(WindowExportsWithPrinter, PurchaseAddressCarriesTheInkLevels) {
    const std::u16string key = u"Software\\Orvex\\" + std::u16string(driver) + u" IO_URL";
    CRegistryKey urls(HKEY_LOCAL_MACHINE, key.c_str(), TRUE);
    urls.SetString(u"INK_OrderURL", u"https://ink.example.com/order");
    EXPECT_EQ(link(2, u"", 800).text, u"https://ink.example.com/order") << "no levels unless the profile asks";
    enableStatUrl();
    const std::u16string direct = link(2, u"", 800).text;
    EXPECT_EQ(direct.rfind(u"https://ink.example.com/order", 0), 0u) << vkr::toUtf8(direct);
    EXPECT_NE(direct.find(u"k=10&c=20&m=30&y=40"), std::u16string::npos) << vkr::toUtf8(direct);
    // The web-link module gets the levels in front of the caller's text.
    urls.SetString(u"INK_OrderURL", u"LINKWAY");
    const Link module = link(2, u"&t=1", 800);
    EXPECT_EQ(module.result, 0);
    const std::string log = linkwayLog();
    EXPECT_NE(log.find("category=2"), std::string::npos) << log;
    EXPECT_NE(log.find("k=10&c=20&m=30&y=40&t=1"), std::string::npos) << log;
}

} // namespace
