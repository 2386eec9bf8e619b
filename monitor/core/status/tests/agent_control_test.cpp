// The environment checks and the status agent's switch, on a machine that vkctl set up: the driver's
// setup data and the registry as an installer leaves them, the agent control library stand-in and the
// set-up program stand-in, which answers the waiting dialog from its own process.
#include "agent_control.h"
#include "base_info.h"
#include "c_registry_key.h"
#include "check_bid.h"
#include "driver_lookup.h"
#include "monitoring_target.h"
#include "process.h"
#include "resource_modules.h"

#include "vkr/clock.h"
#include "vkr/machine.h"
#include "vkr/robot.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

using namespace simtest;
namespace fs = std::filesystem;

namespace {

// The library name counts by its exact case: BDAPI4.DLL gives 4 but bdapi4.dll falls back to 1,
// while the case of the extension does not matter in BDAPI2.dll. A folder in front is ignored.
// Versions are held to 1 to 4, so 7 gives 4 and -1 gives 1. A router value name is upper-case BDP
// and exactly two digits.
TEST(CheckBidTables, GenerationsAndRouterNames) {
    const struct {
        const char16_t* file;
        int generation;
    } files[] = {{u"BDAPI4.DLL", 4}, {u"bdapi4.dll", 1}, {u"C:\\x\\BDAPI3.DLL", 3}, {u"BDAPI2.dll", 2},
                 {u"BDAPI.DLL", 1},  {u"", 1}};
    for (const auto& f : files)
        EXPECT_EQ(GenerationOfLibraryName(f.file), f.generation) << vkr::toUtf8(f.file);
    for (auto [version, generation] : std::vector<std::pair<int, int>>{{7, 4}, {4, 4}, {3, 3}, {2, 2}, {1, 1}, {-1, 1}})
        EXPECT_EQ(GenerationOfVersion(version), generation) << version;
    for (auto [name, ok] : std::vector<std::pair<const char16_t*, bool>>{
             {u"BDP07", true}, {u"BDP1", false}, {u"BDPxy", false}, {u"BDP123", false}, {u"bdp07", false}})
        EXPECT_EQ(IsRouterValueName(name), ok) << vkr::toUtf8(name);
}

// Each test gets a new fixture and with it its own machine, on which vkctl sets up the printer
// Sim. The helpers then change what the code under test reads (setup data, registry, files), and
// outsideLog shows what it started or called. Changes must therefore come before the object under
// test is built or run.
class AgentControl : public ::testing::Test {
protected:
    void SetUp() override {
        Result r = run(m, "vkctl", {"setup", "--printer", "Sim", "--port", "SIM:vk1"});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(GetPrinterDriverAndPort(u"Sim", driver, port));
    }
    // A test that ends early at a failed ASSERT would otherwise leave the virtual clock on for the
    // tests after it.
    void TearDown() override { vkr::clock::setVirtual(false); }
    fs::path scriptPath() { return m.path(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\Bdagent.dat"); }
    // The value line of the model's setup data replaced, as another installation would have written it.
    void setupValue(const std::string& name, const std::string& value) {
        // Binary mode keeps the line ends as they are, and the stream is closed before the same
        // file is rewritten.
        std::ifstream in(scriptPath(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        const std::string key = "REGENTER=DRV2200,\"" + name + "\",";
        const size_t at = text.find(key);
        // A failed ASSERT leaves only this helper; the calling test goes on with the setup data
        // unchanged.
        ASSERT_NE(at, std::string::npos) << name;
        // The value runs to the line's end, without a carriage return, or to the end of the text
        // on a last line without a newline. It is replaced as it stands, so string values must
        // bring their own quotes: 7 for BDAPI_VERSION, but "BDAPI4.DLL" with quotes for BDAPI32.
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (text[end - 1] == '\r')
            --end;
        text.replace(at + key.size(), end - at - key.size(), value);
        std::ofstream(scriptPath(), std::ios::binary | std::ios::trunc) << text;
    }
    void useAgentLibrary() {
        setupValue("SAgentType", "1");
        setupValue("SAgentControlDll", "\"" + (vkr::testing::outDir() / "Agentctl.so").string() + "\"");
    }
    static void hklmDword(const char16_t* key, const char16_t* name, DWORD value) {
        CRegistryKey k(HKEY_LOCAL_MACHINE, key, TRUE, KEY_ALL_ACCESS);
        ASSERT_TRUE(k.IsOpen());
        // A null name only creates the key, for the check where the key's presence is enough.
        if (name)
            k.SetDword(name, value);
    }
    std::vector<std::string> outsideLog(const char* name) {
        // A log that does not exist yet gives an empty list, so "nothing was started" can be
        // checked without a special case.
        std::ifstream in(m.root() / "log" / "outside" / (std::string(name) + ".log"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // The bidirectional library's install folder, with a blank in its name, and the set-up program in it.
    void installSetupProgram(const char16_t* folder) {
        fs::create_directories(m.path(folder));
        fs::copy_file(vkr::testing::outDir() / "bdapiset", m.path(std::u16string(folder) + u"\\bdapiset"),
                      fs::copy_options::overwrite_existing);
        CRegistryKey info(HKEY_LOCAL_MACHINE, u"Software\\Orvex\\BDAPIInfo", TRUE, KEY_ALL_ACCESS);
        info.SetString(u"InstallDir", folder);
    }
    HMODULE resources() { return LoadLibraryW(vkr::toUtf16((vkr::testing::outDir() / "WatchresE.so").string()).c_str()); }

    vkr::testing::Machine m;
    WCHAR driver[260] = {}, port[260] = {};
};

// A version above 0 wins over the library name: 3 with BDAPI4.DLL gives 3. Version 0 hands the
// decision to the name, and with both missing the generation is 1.
TEST_F(AgentControl, TheGenerationComesFromTheVersionSettingElseTheLibraryName) {
    const struct {
        const char* version;
        const char* library;
        int generation;
    } cases[] = {{"7", "\"\"", 4}, {"3", "\"BDAPI4.DLL\"", 3}, {"0", "\"bdapi4.dll\"", 1}, {"0", "\"BDAPI4.DLL\"", 4},
                 {"0", "\"BDAPI2.DLL\"", 2}, {"0", "\"\"", 1}};
    for (const auto& c : cases) {
        setupValue("BDAPI_VERSION", c.version);
        setupValue("BDAPI32", c.library);
        EXPECT_EQ(CCheckBid(driver, u"Sim").m_generation, c.generation) << c.version << " " << c.library;
    }
    EXPECT_EQ(CCheckBid(driver, u"").m_generation, 1);
}

TEST_F(AgentControl, MonitoringIsAllowedByGeneration) {
    // A new CCheckBid is built for each question, after the version was written, so no earlier
    // answer can carry over.
    auto allowed = [&](const char* version) {
        setupValue("BDAPI_VERSION", version);
        return bool(CCheckBid(driver, u"Sim").IsMonitoringAllowed());
    };
    // Generation 1 needs only the SAgent key to exist. Generation 2 needs a non-zero
    // AllowMonitoring under SAgent2: the key with a 0 in it still refuses.
    EXPECT_FALSE(allowed("1"));
    hklmDword(u"Software\\Orvex\\BDPrinter\\SAgent", nullptr, 0);
    EXPECT_TRUE(allowed("1"));
    EXPECT_FALSE(allowed("2"));
    hklmDword(u"Software\\Orvex\\BDPrinter\\SAgent2", u"AllowMonitoring", 0);
    EXPECT_FALSE(allowed("2"));
    hklmDword(u"Software\\Orvex\\BDPrinter\\SAgent2", u"AllowMonitoring", 1);
    EXPECT_TRUE(allowed("2"));
    // The permission just given to generation 2 must not open 3 or 4; generation 4 has a key of
    // its own under BDPrinter4.
    EXPECT_FALSE(allowed("3"));
    EXPECT_FALSE(allowed("4"));
    hklmDword(u"Software\\Orvex\\BDPrinter4\\SAgent4", u"AllowMonitoring", 1);
    EXPECT_TRUE(allowed("4"));
    // With the agent control library its state decides.
    useAgentLibrary();
    // The registry still allows generation 4 from the step above, so a refusal here can only come
    // from the library's state.
    vkr::machine::setSetting("agentctl_state", "-1");
    EXPECT_FALSE(allowed("4"));
    vkr::machine::setSetting("agentctl_state", "2");
    EXPECT_TRUE(allowed("4"));
}

TEST_F(AgentControl, TheRouterSharesOnlyThroughTwoDigitNames) {
    EXPECT_EQ(IsRequestRouterShared(), 0);
    CRegistryKey router(HKEY_LOCAL_MACHINE, u"Software\\Orvex\\BDPrinter\\BDRequestRouter", TRUE, KEY_ALL_ACCESS);
    ASSERT_TRUE(router.IsOpen());
    // None of these three may share: the first two carry the right value under a wrong name, the
    // third a right name with another value. BDP07 then shows that the value is compared without
    // case.
    router.SetString(u"BDP1", u"SHARE");
    router.SetString(u"BDPxy", u"SHARE");
    router.SetString(u"BDP03", u"LOCAL");
    EXPECT_EQ(IsRequestRouterShared(), 0);
    router.SetString(u"BDP07", u"share");
    EXPECT_EQ(IsRequestRouterShared(), 1);
}

TEST_F(AgentControl, RequestsCallTheLibraryWithTheAnsiDriverName) {
    CAgentControl none;
    EXPECT_FALSE(none.Initialize(driver, u"Sim")) << "the setup data names no library";
    EXPECT_EQ(none.Run(1, nullptr, 0), -1);
    useAgentLibrary();
    CAgentControl agent;
    ASSERT_TRUE(agent.Initialize(driver, u"Sim"));
    const std::string d = vkr::toUtf8(driver);
    // Request 1 only installs. Request 2 installs, checks and then starts the agent. The log grows
    // over the whole test, so the second expectation repeats the first line.
    EXPECT_EQ(agent.Run(1, nullptr, 0), 1);
    EXPECT_EQ(outsideLog("Agentctl"), std::vector<std::string>{"InstallSAgent " + d});
    EXPECT_EQ(agent.Run(2, nullptr, 0), 1);
    EXPECT_EQ(outsideLog("Agentctl"), (std::vector<std::string>{"InstallSAgent " + d, "InstallSAgent " + d,
                                                                "CheckSAgent " + d, "StartSAgent " + d + " 1"}));
    // The library's own answer has to come back unchanged, hence a number other than the usual 1.
    vkr::machine::setSetting("agentctl_uninstall_answer", "5");
    EXPECT_EQ(agent.Request(3), 5);
    EXPECT_EQ(outsideLog("Agentctl").back(), "UninstallSAgent " + d);
}

// The dialog's modes are not the agent's request numbers: mode 2 here logs the single install call
// that agent.Run(1) gives, not the start that agent.Run(2) adds.
TEST_F(AgentControl, ModeTwoOfTheWaitingDialogInstallsWithoutStarting) {
    useAgentLibrary();
    HMODULE res = resources();
    ASSERT_NE(res, nullptr);
    // The dialog gets no module path in this test, so the current resource module is set first. It
    // is cleared again before FreeLibrary, so that no handle to an unloaded module stays behind.
    SetCurrentResourceModule(res);
    CWaitDlg dialog(driver, u"Sim", nullptr, nullptr);
    dialog.Run(2);
    SetCurrentResourceModule(nullptr);
    FreeLibrary(res);
    EXPECT_EQ(dialog.m_result, 1);
    EXPECT_EQ(outsideLog("Agentctl"), std::vector<std::string>{"InstallSAgent " + vkr::toUtf8(driver)});
}

TEST_F(AgentControl, TheSetUpProgramIsStartedQuotedAndItsMessageClosesTheDialog) {
    const char16_t* folder = u"C:\\Program Files\\BD Api";
    installSetupProgram(folder);
    // A program where the unquoted path's first word leads.
    const size_t before = outsideLog("Stampsetup").size();
    fs::copy_file(vkr::testing::outDir() / "Stampsetup", m.path(u"C:\\Program"));
    // With no application name, CreateProcessW tries an unquoted line at each blank, so C:\Program
    // comes before C:\Program Files\BD Api\bdapiset.exe. The call may write into the command line,
    // which is why a modifiable string is passed.
    std::u16string unquoted = std::u16string(folder) + u"\\bdapiset.exe /Act=Ch";
    STARTUPINFOW start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, unquoted.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &process));
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // This proves that the decoy really catches an unquoted start. Without it, the unchanged count
    // at the end would say nothing about the quoting.
    ASSERT_EQ(outsideLog("Stampsetup").size(), before + 1) << "the unquoted line starts C:\\Program";

    CWaitDlg dialog(driver, u"Sim", vkr::toUtf16((vkr::testing::outDir() / "WatchresE.so").string()).c_str(), nullptr);
    ASSERT_NE(dialog.m_resourceModule, nullptr);
    // The setup data names no agent library here, so the dialog has to go through the set-up
    // program.
    EXPECT_FALSE(dialog.m_agent.m_loaded);
    const auto started = std::chrono::steady_clock::now();
    dialog.Run(1);
    // The dialog gives up by itself after ten seconds; ending below nine shows that the program's
    // message closed it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(9)) << "closed by the program's message";
    EXPECT_EQ(dialog.m_result, 1);
    auto lines = outsideLog("bdapiset");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("\"C:\\Program Files\\BD Api\\bdapiset.exe\" /Act=Ch /BDP=A:NC /Ret=WM:")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(";40a  /Agt=On")) << lines[0];
    EXPECT_EQ(outsideLog("Stampsetup").size(), before + 1) << "nothing else was started";
    // The window handle is written in hexadecimal and in full: this one needs more than 32 bits
    // and must not be cut to 34567890.
    EXPECT_EQ(BdApiSetupCommandLine(u"C:\\A B\\bdapiset.exe", HWND(uintptr_t(0x1234567890ull)), false),
              u"\"C:\\A B\\bdapiset.exe\" /Act=Ch /BDP=A:NC /Ret=WM:1234567890;40a  /Agt=Off");
}

TEST_F(AgentControl, WithoutAnAnswerTheDialogClosesAfterTenSecondsKeepingTheResult) {
    installSetupProgram(u"C:\\BDAPI");
    // The program still starts and logs its command line but sends no message, which leaves the
    // time limit as the only way out.
    vkr::machine::setSetting("bdapiset_reply", "0");
    CWaitDlg dialog(driver, u"Sim", vkr::toUtf16((vkr::testing::outDir() / "WatchresE.so").string()).c_str(), nullptr);
    vkr::clock::setVirtual(true);
    std::promise<void> done;
    std::future<void> ended = done.get_future();
    // Run blocks until the dialog closes, so it gets a thread of its own while this one moves the
    // clock. The promise tells when it has returned.
    std::thread runner([&] {
        dialog.Run(0);
        done.set_value();
    });
    // Time stands still: the switch starts once 100 ms passed, the dialog waits for 10 s more.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Small steps with real pauses let the other thread handle its timers. The log line marks the
    // start of the switch, and the real-time limit keeps a failure from hanging the test.
    while (outsideLog("bdapiset").empty() && std::chrono::steady_clock::now() < until) {
        vkr::clock::advance(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(outsideLog("bdapiset").size(), 1u);
    EXPECT_TRUE(outsideLog("bdapiset")[0].ends_with("  /Agt=Off"));
    // Nine of the ten seconds pass in one step, and the dialog must still be open. The steps of
    // 500 ms that follow carry it over the limit.
    vkr::clock::advance(9000);
    EXPECT_EQ(ended.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    while (ended.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < until)
        vkr::clock::advance(500);
    vkr::clock::setVirtual(false);
    runner.join();
    // The result stays 1 although no answer came: the time limit closes the dialog without
    // changing it.
    EXPECT_EQ(dialog.m_result, 1);
    // No install folder: nothing starts and the result is 0.
    CRegistryKey(HKEY_LOCAL_MACHINE, u"Software\\Orvex\\BDAPIInfo", TRUE, KEY_ALL_ACCESS).SetString(u"InstallDir", u"");
    EXPECT_EQ(RunBdApiSetup(nullptr, true), 0);
}

} // namespace
