#include "driver_fixture.h"
#include "patlite.h"

#include "base_info.h"
#include "c_registry_key.h"
#include "lamp_test_util.h"

#include "vkr/clock.h"
#include "vkr/unicode.h"

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

class PatliteTest : public DriverScript {
protected:
    void SetUp() override {
        DriverScript::SetUp();
        BaseInfo().m_printerName = u"Label Queue";
        BaseInfo().m_driverName = u"VK-R2200";
        BaseInfo().m_portName = u"FILE:";
        BaseInfo().m_modelId = u"VK-R2200";
    }
    void TearDown() override {
        stop();
        BaseInfo().Reset();
    }
    // Back in real time first: the worker's sleeps are on the clock and the stop waits for them.
    void stop() {
        if (vkr::clock::isVirtual())
            vkr::clock::setVirtual(false);
        lamp.StopThread();
    }
    void withLamp() {
        write(u"\\Bdagent.dat",
              "[User Mode Printer Driver Information]\r\n\r\n[VK-R2200]\r\nPATLITE=FakeLampctl.dll\r\n");
    }
    std::vector<std::string> calls(const char* kind = "call ") {
        std::ifstream in(machine.root() / "log" / "fake_lampctl.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            if (line.rfind(kind, 0) == 0)
                lines.push_back(line.substr(std::string(kind).size()));
        return lines;
    }
    // Virtual time in small steps until the lamp has been called n times; the time it took, or -1.
    int advanceUntilCalls(size_t n, int limitMs) {
        for (int elapsed = 50; elapsed <= limitMs; elapsed += 50) {
            vkr::clock::advance(50);
            for (int i = 0; i < 10 && calls().size() < n; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (calls().size() >= n)
                return elapsed;
        }
        return -1;
    }
    CPatlite lamp;
};

TEST_F(PatliteTest, WithoutALampLibraryNothingStarts) {
    EXPECT_EQ(lamp.Initialize(), 0);
    lamp.PostRequest(CPatlite::kReady);
    EXPECT_EQ(lamp.m_requests.GetCount(), 0);
}

TEST_F(PatliteTest, RequestsGoOutInOrderOnePerPollInterval) {
    withLamp();
    ASSERT_EQ(lamp.Initialize(), 1);
    EXPECT_EQ(lamp.Initialize(), 1);
    lamp.PostRequest(CPatlite::kError); // before the worker runs: dropped
    vkr::clock::setVirtual(true);
    ASSERT_TRUE(lamp.StartThread(nullptr, 1000));
    for (int i = 0; i < 3; ++i)
        lamp.PostRequest(CPatlite::kPrinting);
    const int first = advanceUntilCalls(1, 2000);
    EXPECT_GE(first, 500);
    EXPECT_LE(first, 800);
    for (size_t n = 2; n <= 3; ++n) {
        const int next = advanceUntilCalls(n, 3000);
        EXPECT_GE(next, 1000) << n;
        EXPECT_LE(next, 1300) << n;
    }
    EXPECT_EQ(calls(), std::vector<std::string>(3, "Label Queue|VK-R2200|FILE:|VK-R2200|2"));
    // No reply window: the results wait in their queue.
    for (int i = 0; i < 20 && lamp.ResultCount() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(lamp.ResultCount(), 3);
    PatliteRequest result;
    ASSERT_TRUE(lamp.TakeResult(result));
    EXPECT_EQ(result.state, CPatlite::kPrinting);
    EXPECT_EQ(result.result, 0);
}

TEST_F(PatliteTest, ResultsArePostedToTheReplyWindow) {
    withLamp();
    machine.setSetting("fake_lampctl_result", "-13");
    ASSERT_EQ(lamp.Initialize(), 1);
    HWND window =
        CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    vkr::clock::setVirtual(true);
    ASSERT_TRUE(lamp.StartThread(window, 1000));
    lamp.PostRequest(CPatlite::kReady);
    ASSERT_GT(advanceUntilCalls(1, 2000), 0);
    MSG m{};
    bool posted = false;
    for (int i = 0; i < 200 && !posted; ++i) {
        posted = PeekMessageW(&m, window, WM_PATLITE_RESULT, WM_PATLITE_RESULT, PM_REMOVE);
        if (!posted)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(posted);
    EXPECT_EQ(m.wParam, WPARAM(CPatlite::kReady));
    EXPECT_EQ(m.lParam, -13);
    stop();
    DestroyWindow(window);
}

TEST_F(PatliteTest, StopWaitsForASlowLampAndDropsTheQueue) {
    withLamp();
    machine.setSetting("fake_lampctl_delay_ms", "300");
    ASSERT_EQ(lamp.Initialize(), 1);
    vkr::clock::setVirtual(true);
    ASSERT_TRUE(lamp.StartThread(nullptr, 1000));
    lamp.PostRequest(CPatlite::kError);
    lamp.PostRequest(CPatlite::kReady);
    ASSERT_GT(advanceUntilCalls(1, 2000), 0);
    stop();
    EXPECT_EQ(calls("done ").size(), 1u); // the call in progress ended before the stop returned
    EXPECT_EQ(lamp.m_requests.GetCount(), 0);
    EXPECT_EQ(lamp.ResultCount(), 0);
    EXPECT_EQ(calls().size(), 1u);
}

// The real Lampctl against lamp-sim, in real time: each request reaches the lamp as the pattern the
// printer's lamp settings give its state, in the order posted, and each answer comes back to the reply
// window; a lamp that is gone answers Lampctl's "not reached".
TEST_F(PatliteTest, TheLampLibraryDrivesTheLampSimulator) {
    lamptest::LampSim sim(machine, {});
    ASSERT_GT(sim.port(), 0);
    write(u"\\Bdagent.dat", "[User Mode Printer Driver Information]\r\n\r\n[VK-R2200]\r\nPATLITE=Lampctl.dll\r\n");
    // The printer's monitoring target with its lamp settings.
    const std::u16string target = u"Software\\Orvex\\WLN3\\WLNData\\OXLTarget\\P0000000000000000";
    CRegistryKey(HKEY_CURRENT_USER, target.c_str(), TRUE, KEY_ALL_ACCESS).SetString(u"Name", u"Label Queue");
    {
        CRegistryKey settings(HKEY_CURRENT_USER, (target + u"\\Patlite").c_str(), TRUE, KEY_ALL_ACCESS);
        ASSERT_TRUE(settings.IsOpen());
        settings.SetDword(u"PatliteEnable", 1);
        settings.SetString(u"IPAddress", u"127.0.0.1");
        settings.SetString(u"PortNumber", vkr::toUtf16(std::to_string(sim.port())).c_str());
        settings.SetDword(u"SettingReady", 0x01);
        settings.SetDword(u"SettingPrinting", 0x42);
        settings.SetDword(u"SettingError", 0x84);
    }
    ASSERT_EQ(lamp.Initialize(), 1);
    HWND window =
        CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(lamp.StartThread(window, 50));
    // The answers posted to the window, until there are n of them (30 s at most).
    std::vector<std::pair<WPARAM, LPARAM>> answers;
    auto await = [&](size_t n) {
        for (int i = 0; i < 3000 && answers.size() < n; ++i) {
            MSG m{};
            if (PeekMessageW(&m, window, WM_PATLITE_RESULT, WM_PATLITE_RESULT, PM_REMOVE))
                answers.emplace_back(m.wParam, m.lParam);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return answers.size() >= n;
    };
    lamp.PostRequest(CPatlite::kPrinting);
    lamp.PostRequest(CPatlite::kError);
    lamp.PostRequest(CPatlite::kReady);
    ASSERT_TRUE(await(3));
    EXPECT_EQ(answers, (std::vector<std::pair<WPARAM, LPARAM>>{
                           {CPatlite::kPrinting, 0}, {CPatlite::kError, 0}, {CPatlite::kReady, 0}}));
    std::vector<std::string> patterns;
    std::istringstream log(sim.log());
    for (std::string line; std::getline(log, line);)
        if (const size_t at = line.find(" in "); at != std::string::npos)
            patterns.push_back(line.substr(at + 4, line.find(" pattern") - at - 4));
    EXPECT_EQ(patterns, (std::vector<std::string>{"57 42 write", "57 84 write", "57 01 write"})) << sim.log();

    sim.stop();
    lamp.PostRequest(CPatlite::kReady);
    ASSERT_TRUE(await(4));
    EXPECT_EQ(answers.back(), (std::pair<WPARAM, LPARAM>{CPatlite::kReady, -17}));
    stop();
    DestroyWindow(window);
}

} // namespace
