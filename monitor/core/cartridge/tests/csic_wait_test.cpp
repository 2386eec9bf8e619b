// The cartridge check before printing against the printer emulator, with a progress meter whose library
// script holds a job waiting for the check: the three paths to a warning, the answers, the last-check
// date, and the meter closing the warning; the user is played by the robot.
#include "base_info.h"
#include "csic_wait_dialog.h"
#include "csic_warning_dlg.h"
#include "driver_lookup.h"
#include "monitoring_target.h"
#include "process.h"
#include "progress_meter.h"
#include "resource_modules.h"

#include "vkr/robot.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>
#include <winspool.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

using namespace simtest;
namespace robot = vkr::robot;

namespace {

HMODULE LoadWaitOut(const char* file) {
    return LoadLibraryW(vkr::toUtf16((vkr::testing::outDir() / file).string()).c_str());
}

class CsicWait : public ::testing::Test {
protected:
    void SetUp() override {
        Result r = run(m, "vkctl", {"setup", "--printer", "Sim", "--port", "SIM:vk1"});
        ASSERT_EQ(r.status, 0) << r.err;
        res = LoadWaitOut("WatchresE.so");
        bmp = LoadWaitOut("Watchbmp.so");
        ASSERT_TRUE(res && bmp);
        SetCurrentResourceModule(res);
        SetCurrentStringModule(res);
        SetBitmapModule(bmp);
        BaseInfo().Reset();
        WCHAR driver[260] = {}, port[260] = {}, model[260] = {};
        ASSERT_TRUE(GetPrinterDriverAndPort(u"Sim", driver, port));
        ASSERT_TRUE(GetDriverModelID(u"Sim", driver, model));
        BaseInfo().SetPrinterInformation(u"Sim", driver, port, model, nullptr, nullptr, nullptr);
        BaseInfo().m_driverKey = CRefString(u"software\\Orvex\\WLN3\\Driver\\") + driver;
        HKEY target = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, BaseInfo().m_targetKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &target, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(target);
        WCHAR folder[260] = {};
        GetDriverSetupString(folder, 260, u"InstallPath", driver, model, u"Sim");
        helpFile = m.path(std::u16string(folder) + u"\\csicwarn.chm");
    }
    void TearDown() override {
        meter.reset();
        sim.reset();
        SetCurrentResourceModule(nullptr);
        SetCurrentStringModule(nullptr);
        SetBitmapModule(nullptr);
        BaseInfo().Reset();
        FreeLibrary(res);
        FreeLibrary(bmp);
    }
    void start(const std::string& state) {
        std::ofstream(m.root() / "vk1.ini") << state;
        if (sim)
            return;
        sim = std::make_unique<Emulator>(std::vector<std::string>{
            "--model", "VK-R2200", "--machine", m.root().string(), "--name", "vk1", "--out", (m.root() / "out-vk1").string(),
            "--state", (m.root() / "vk1.ini").string(), "--snmp", "0", "--connection", "usb"});
        ASSERT_NE(sim->line(), "");
        ASSERT_NE(sim->line(), "");
    }
    // A job of the paused queue that the progress library reports as waiting for the cartridge check.
    void waitingJob() {
        HANDLE h = nullptr;
        PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ALL_ACCESS};
        ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Sim"), &h, &admin));
        ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
        DOC_INFO_1W doc{const_cast<LPWSTR>(u"labels"), nullptr, const_cast<LPWSTR>(u"RAW")};
        const DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
        DWORD written = 0;
        WritePrinter(h, const_cast<char*>("label"), 5, &written);
        EndDocPrinter(h);
        ClosePrinter(h);
        ASSERT_NE(job, 0u);
        std::ofstream(m.root() / "run" / "oxipgi-Sim.ini") << "[job " << job << "]\nwait=0x1\n";
        meter = std::make_unique<CProgressMeter>();
        ASSERT_EQ(meter->Initialize(u"Sim", u"SIM:vk1"), 1);
        ASSERT_TRUE(meter->AddPMJob(job, 1));
        DWORD reason = 0;
        for (int i = 0; i < 1000 && !meter->GetWaitReason(&reason); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(reason, 1u);
    }
    void profile(const char16_t* mkiwt) {
        ASSERT_TRUE(WritePrivateProfileStringW(u"CSIC", u"MKIWT", mkiwt, BaseInfo().m_profilePath));
    }
    // A string value; null deletes it.
    static void setString(HKEY root, const WCHAR* path, const WCHAR* name, const char16_t* value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
        if (value)
            RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                           DWORD((std::char_traits<char16_t>::length(value) + 1) * 2));
        else
            RegDeleteValueW(key, name);
        RegCloseKey(key);
    }
    void nation(const char16_t* code) { setString(HKEY_CURRENT_USER, kDebugKey, u"Debug_Nation", code); }
    void today(const char16_t* date) { setString(HKEY_LOCAL_MACHINE, kDebugKey, u"DebugSysTimeStr", date); }
    void storeLastCheck(const char16_t* date) {
        setString(HKEY_CURRENT_USER, BaseInfo().m_targetKey, u"CsicLastCheck", date);
    }
    static constexpr const WCHAR* kDebugKey = u"Software\\Orvex\\WLN3\\Debug";
    std::u16string lastCheck() {
        WCHAR text[64] = {};
        DWORD size = sizeof text;
        if (RegGetValueW(HKEY_CURRENT_USER, BaseInfo().m_targetKey, u"CsicLastCheck", RRF_RT_REG_SZ, nullptr, text,
                         &size) != 0)
            return u"";
        return text;
    }
    // Runs the check while `user` plays on the warning of `templateId` (0: no warning may show); any
    // other warning is recorded and cancelled, so the check always returns.
    INT_PTR check(int templateId, const std::function<void(HWND)>& user = {}) {
        std::atomic<bool> done{false};
        auto played = std::async(std::launch::async, [&]() -> int {
            while (!done) {
                for (const CsicWarningClass& kind : kCsicWarningClasses) {
                    if (HWND window = robot::waitForDialog(int(kind.templateId), 20)) {
                        if (int(kind.templateId) == templateId && user)
                            user(window);
                        else
                            robot::click(robot::item(window, IDCANCEL));
                        return int(kind.templateId);
                    }
                }
            }
            return 0;
        });
        CCsicWaitDialog wait(nullptr);
        const INT_PTR answer = wait.DoModal(u"Sim", BaseInfo().m_profilePath, meter.get());
        done = true;
        EXPECT_EQ(played.get(), templateId);
        return answer;
    }
    std::string commands() { return slurp(m.root() / "out-vk1" / "commands.log"); }

    vkr::testing::Machine m;
    std::unique_ptr<Emulator> sim;
    std::unique_ptr<CProgressMeter> meter;
    HMODULE res = nullptr, bmp = nullptr;
    std::filesystem::path helpFile;
};

void clickOk(HWND window) { robot::click(robot::item(window, kCsicOkButton)); }
void clickCancel(HWND window) { robot::click(robot::item(window, IDCANCEL)); }

TEST_F(CsicWait, NothingToDoWithoutAMeterOrAWaitingJob) {
    start("preset = non-genuine\n[status]\ncartridge-flags = 0x02\n");
    CCsicWaitDialog wait(nullptr);
    EXPECT_EQ(wait.DoModal(u"Sim", BaseInfo().m_profilePath, nullptr), kCsicWaitNothing);
    const std::string before = commands();
    meter = std::make_unique<CProgressMeter>();
    EXPECT_EQ(check(0), kCsicWaitNothing);
    EXPECT_EQ(commands(), before) << "no printer traffic";
}

// The default path: warning type 3 with help, the failed slot's name on the first line.
TEST_F(CsicWait, WithoutTheNationChoiceTheDefaultPath) {
    start("preset = non-genuine\n[status]\ncartridge-flags = 0x02\nlogo-check = 0x0002\n");
    waitingJob();
    profile(u"0");
    nation(u"244");
    std::ofstream(helpFile) << "help";
    std::u16string lines[2];
    bool help = false;
    EXPECT_EQ(check(135,
                    [&](HWND window) {
                        for (int i = 0; i < 2; ++i)
                            lines[i] = robot::text(robot::item(window, kCsicFirstLine + i));
                        help = robot::visible(robot::item(window, kCsicHelpButton));
                        clickCancel(window);
                    }),
              kCsicWaitCancel);
    EXPECT_EQ(lines[0].rfind(u"Cyan ", 0), 0u) << vkr::toUtf8(lines[0]);
    EXPECT_EQ(lines[1], u"");
    EXPECT_TRUE(help);
    EXPECT_EQ(lastCheck(), u"");
    // Unknown cartridge flags: nothing, and the chips are not asked.
    start("preset = non-genuine\n");
    EXPECT_EQ(check(0), kCsicWaitNothing);
    EXPECT_EQ(commands().find("69 69 02"), std::string::npos) << commands();
}

struct NationCase {
    const char* state;
    const char16_t* nation;
    int templateId; // 0: no warning
    INT_PTR answer;
};

TEST_F(CsicWait, TheNationsWarningWhenDue) {
    waitingJob();
    profile(u"1");
    // Checked today: nation 122's interval (type 2) is not due again today.
    today(u"2017,3,10");
    storeLastCheck(u"2017,0003,0010");
    const NationCase cases[] = {
        // A replaced cartridge (flags 0) is due at once: the Japanese warning.
        {"preset = non-genuine\n[status]\ncartridge-flags = 0x00\nlogo-check = 0x0100\n", u"122", 171, kCsicWaitCancel},
        // Flags without slot bits: the interval decides.
        {"preset = non-genuine\n[status]\ncartridge-flags = 0x10\nlogo-check = 0x0100\n", u"122", 0, kCsicWaitNothing},
        // Flags without slot bits: the interval of type 0 says not due.
        {"preset = non-genuine\n[status]\ncartridge-flags = 0x10\nlogo-check = 0x0001\n", u"244", 0, kCsicWaitNothing},
        // An unlisted nation: the terminator row, the default warning.
        {"preset = non-genuine\n[status]\ncartridge-flags = 0x00\nlogo-check = 0x0001\n", u"9999", 132, kCsicWaitCancel},
        // All slots genuine: the job goes on without a warning.
        {"preset = ready\n[status]\ncartridge-flags = 0x0F\nlogo-check = 0x0000\n", u"244", 0, kCsicWaitGoOn},
    };
    for (const NationCase& c : cases) {
        SCOPED_TRACE(c.state);
        start(c.state);
        nation(c.nation);
        EXPECT_EQ(check(c.templateId, clickCancel), c.answer);
    }
    EXPECT_EQ(lastCheck(), u"2017,0003,0010");
}

TEST_F(CsicWait, TheUsersAnswerAndTheMeter) {
    start("preset = non-genuine\n[status]\ncartridge-flags = 0x0F\n");
    waitingJob();
    profile(u"1");
    nation(u"244");
    today(u"2017,3,10");
    EXPECT_EQ(check(133, [](HWND window) { robot::close(window); }), kCsicWaitCancel);
    EXPECT_EQ(lastCheck(), u"");
    // The meter reports while the warning is open: nothing to do, and the meter's window is back.
    HWND before = reinterpret_cast<HWND>(0x4321);
    meter->SetNotifyTarget(1, reinterpret_cast<uintptr_t>(before));
    EXPECT_EQ(check(133, [](HWND window) { PostMessageW(window, WM_PROGRESSIF_STATUS, 0, 0); }), kCsicWaitNothing);
    HWND now = nullptr;
    meter->GetNotifyWindow(&now);
    EXPECT_EQ(now, before);
    EXPECT_EQ(lastCheck(), u"");
    EXPECT_EQ(check(133, clickOk), kCsicWaitGoOn);
    EXPECT_EQ(lastCheck(), u"2017,0003,0010");
}

} // namespace
