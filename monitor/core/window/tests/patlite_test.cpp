#include "driver_fixture.h"
#include "patlite.h"

#include "base_info.h"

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

} // namespace
