#include "vkr/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

namespace clk = vkr::clock;

// Every test leaves the clock real again.
class VirtualClock : public ::testing::Test {
protected:
    void SetUp() override { clk::setVirtual(true); }
    void TearDown() override { clk::setVirtual(false); }
};

// Advances in small steps until the other thread reports it is done; the loop bounds the test in case
// the other thread never wakes.
void advanceUntil(const std::atomic<bool>& done, uint64_t step) {
    for (int i = 0; i < 2000 && !done; ++i) {
        clk::advance(step);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST_F(VirtualClock, StandsStillUntilAdvanced) {
    uint64_t t0 = clk::nowMs();
    int64_t w0 = clk::wallMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(clk::nowMs(), t0);
    clk::advance(1500);
    EXPECT_EQ(clk::nowMs(), t0 + 1500);
    EXPECT_EQ(clk::wallMs(), w0 + 1500);
    clk::setWallMs(86400000);
    clk::advance(10);
    EXPECT_EQ(clk::wallMs(), 86400010);
}

TEST_F(VirtualClock, SleepReturnsWhenAdvancedFromAnotherThread) {
    uint64_t t0 = clk::nowMs();
    std::atomic<bool> done{false};
    auto realStart = std::chrono::steady_clock::now();
    std::thread sleeper([&] {
        clk::sleepMs(60 * 60 * 1000); // an hour of virtual time
        done = true;
    });
    advanceUntil(done, 10 * 60 * 1000);
    sleeper.join();
    EXPECT_TRUE(done);
    EXPECT_GE(clk::nowMs(), t0 + 60 * 60 * 1000);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(10));
}

TEST_F(VirtualClock, WaitUntilTimesOutOnVirtualDeadline) {
    std::mutex m;
    std::condition_variable cv;
    std::atomic<bool> done{false};
    bool result = true;
    std::thread waiter([&] {
        std::unique_lock<std::mutex> lock(m);
        result = clk::waitUntil(lock, cv, clk::deadlineAfter(5000), [] { return false; });
        done = true;
    });
    advanceUntil(done, 1000);
    waiter.join();
    EXPECT_FALSE(result);
}

TEST_F(VirtualClock, WaitUntilReturnsPredicateWhenNotified) {
    std::mutex m;
    std::condition_variable cv;
    bool flag = false;
    bool result = false;
    std::thread waiter([&] {
        std::unique_lock<std::mutex> lock(m);
        result = clk::waitUntil(lock, cv, clk::kForever, [&] { return flag; });
    });
    {
        std::lock_guard<std::mutex> g(m);
        flag = true;
    }
    cv.notify_all();
    waiter.join();
    EXPECT_TRUE(result);
}

TEST(RealClock, TicksNeverGoBackAfterVirtualTime) {
    clk::setVirtual(true);
    uint64_t before = clk::nowMs();
    clk::advance(10 * 60 * 1000);
    clk::setVirtual(false);
    EXPECT_GE(clk::nowMs(), before + 10 * 60 * 1000);
    EXPECT_EQ(clk::deadlineAfter(clk::kForever), clk::kForever);
}

TEST(RealClock, ShortRealWaitTimesOut) {
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(m);
    uint64_t t0 = clk::nowMs();
    EXPECT_FALSE(clk::waitUntil(lock, cv, clk::deadlineAfter(30), [] { return false; }));
    EXPECT_GE(clk::nowMs(), t0 + 30);
}

} // namespace
