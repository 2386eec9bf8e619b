// Shared printers on the systems that show the option: the status agent's switch behind the waiting
// dialog, the status server's service in the system directory, and the NWLink notice.
#include "env_dlg.h"
#include "prefs_fixture.h"
#include "status_server_setup.h"

#include "vkr/clock.h"
#include "vkr/machine.h"
#include "vkr/service_records.h"

using namespace prefstest;

namespace {

class SharedMonitoring : public PrefsMachine {
protected:
    void SetUp() override {
        PrefsMachine::SetUp();
        m.setSetting("windows_version", "5.0.2195.2");
        setupValue("BDAPI_VERSION", "4");
        hklm(u"Software\\Orvex\\BDPrinter4\\SHARE4");
        // The driver's status server, where its setup data names it.
        WCHAR server[MAX_PATH] = {};
        ASSERT_TRUE(GetStatusServerPath(server, driver, model, u"Sim"));
        fs::copy_file(vkr::testing::outDir() / "Watchserver", m.path(server), fs::copy_options::overwrite_existing);
    }
    static void hklm(const char16_t* key, const char16_t* name = nullptr, DWORD value = 0) {
        CRegistryKey k(HKEY_LOCAL_MACHINE, key, TRUE, KEY_ALL_ACCESS);
        ASSERT_TRUE(k.IsOpen());
        if (name)
            k.SetDword(name, value);
    }
    static void allowMonitoring(DWORD on) { hklm(u"Software\\Orvex\\BDPrinter4\\SAgent4", u"AllowMonitoring", on); }
    static const vkr::services::Record* service(const std::vector<vkr::services::Record>& all) {
        for (const auto& r : all)
            if (r.name == "ORVEX_PM_RPCV2_01")
                return &r;
        return nullptr;
    }
    bool waitService(bool present) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((ChkSRP(nullptr) >= 0) != present && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return (ChkSRP(nullptr) >= 0) == present;
    }
    // Checks or clears the box and answers OK; the waiting dialog closes on its own.
    void switchShared(bool on) {
        auto result = open();
        HWND dialog = robot::waitForDialog(CWlnEnvDlg::kTemplate);
        ASSERT_TRUE(dialog);
        HWND box = robot::item(dialog, CWlnEnvDlg::kSharedBox);
        ASSERT_TRUE(robot::visible(box));
        ASSERT_TRUE(robot::enabled(box));
        ASSERT_EQ(robot::checkState(box) == BST_CHECKED, !on);
        // Allowed from now on (or no more), as the agent's switch would leave it.
        allowMonitoring(on ? 1 : 0);
        ASSERT_TRUE(robot::click(box));
        ASSERT_TRUE(robot::click(robot::item(dialog, IDOK)));
        EXPECT_EQ(answer(result), 0);
    }
};

TEST_F(SharedMonitoring, SwitchingOnInstallsTheServerFromTheSystemDirectoryAndOffRemovesIt) {
    switchShared(true);
    ASSERT_TRUE(waitService(true)) << log("outside/Watchserver.log");
    const auto all = vkr::services::list();
    const auto* record = service(all);
    ASSERT_TRUE(record);
    WCHAR system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    EXPECT_EQ(record->imagePath, "\"" + vkr::toUtf8(system) + "\\Watchserver.EXE\"");
    EXPECT_TRUE(fs::exists(m.path(std::u16string(system) + u"\\Watchserver.EXE")));
    EXPECT_NE(log("outside/Watchserver.log").find("install service=ORVEX_PM_RPCV2_01 done"), std::string::npos);

    switchShared(false);
    EXPECT_TRUE(waitService(false)) << log("outside/Watchserver.log");
}

TEST_F(SharedMonitoring, NoAdministratorHasTheBoxDisabled) {
    m.setSetting("user_admin", "0");
    auto result = open();
    HWND dialog = robot::waitForDialog(CWlnEnvDlg::kTemplate);
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(robot::visible(robot::item(dialog, CWlnEnvDlg::kSharedBox)));
    EXPECT_FALSE(robot::enabled(robot::item(dialog, CWlnEnvDlg::kSharedBox)));
    ASSERT_TRUE(robot::click(robot::item(dialog, IDCANCEL)));
    EXPECT_EQ(answer(result), 1);
}

TEST_F(SharedMonitoring, AnOlderCopyIsReplacedAfterTheServiceWentAway) {
    WCHAR source[MAX_PATH] = {}, destination[MAX_PATH] = {};
    const StatusServerSetup setup{driver, model, u"Sim", u""};
    ASSERT_TRUE(StatusServerDestination(setup, source, destination));
    // A planted copy in the common application data folder is never what gets installed.
    EXPECT_EQ(std::u16string(destination).find(u"ProgramData"), std::u16string::npos);
    ASSERT_EQ(SetSRP(setup, 1), 1);
    ASSERT_TRUE(waitService(true)) << [&] {
        std::string all;
        for (const auto& e : fs::recursive_directory_iterator(m.root() / "log"))
            if (e.is_regular_file())
                all += e.path().string() + ":\n" + slurp(e.path()).substr(0, 3000) + "\n";
        return all;
    }();
    EXPECT_FALSE(UpdateStatusServer(setup)) << "the copy is as new as the driver's";
    // The stand-in serves from the process that installed it; a stopped service's process is gone.
    vkr::machine::endProcesses();
    // Reading the copy makes it no newer: the write times decide.
    fs::last_write_time(m.path(source), fs::last_write_time(m.path(destination)) + std::chrono::hours(1));
    { std::ifstream(m.path(destination)).get(); }
    vkr::clock::setVirtual(true);
    std::thread clock([] {
        for (int i = 0; i < 40; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            vkr::clock::advance(500);
        }
    });
    EXPECT_TRUE(UpdateStatusServer(setup));
    clock.join();
    vkr::clock::setVirtual(false);
    EXPECT_GE(fs::last_write_time(m.path(destination)), fs::last_write_time(m.path(source)) - std::chrono::seconds(2));
    const std::string server = log("outside/Watchserver.log");
    EXPECT_NE(server.find("remove service=ORVEX_PM_RPCV2_01"), std::string::npos) << server;
    EXPECT_TRUE(waitService(true)) << server;
}

TEST_F(SharedMonitoring, OnOlderSystemsNwLinkTurnsTheBoxBackWithANotice) {
    setupValue("BDAPI_VERSION", "1");
    m.setSetting("windows_version", "4.10.2222.1");
    hklm(u"Enum\\Network\\NWLINK");
    {
        CRegistryKey router(HKEY_LOCAL_MACHINE, u"Software\\Orvex\\BDPrinter\\BDRequestRouter", TRUE, KEY_ALL_ACCESS);
        ASSERT_TRUE(router.SetString(u"BDP01", u"SHARE"));
    }
    robot::clearMessageBoxes();
    auto result = open();
    HWND dialog = robot::waitForDialog(CWlnEnvDlg::kTemplate);
    ASSERT_TRUE(dialog);
    HWND box = robot::item(dialog, CWlnEnvDlg::kSharedBox);
    ASSERT_TRUE(robot::visible(box));
    ASSERT_TRUE(robot::enabled(box));
    EXPECT_EQ(robot::checkState(box), UINT(BST_UNCHECKED));
    ASSERT_TRUE(robot::click(box));
    EXPECT_EQ(robot::checkState(box), UINT(BST_UNCHECKED));
    const auto boxes = robot::messageBoxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().text, u"Shared printers cannot be monitored while the NWLink protocol is installed.");
    ASSERT_TRUE(robot::click(robot::item(dialog, IDCANCEL)));
    EXPECT_EQ(answer(result), 1);
}

} // namespace
