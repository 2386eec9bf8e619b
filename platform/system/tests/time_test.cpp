#include "vkr/clock.h"
#include "vkr/win/error.h"
#include "vkr/win/system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

namespace {

uint64_t value(const FILETIME& ft) {
    return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME fileTime(uint64_t v) {
    return FILETIME{DWORD(v), DWORD(v >> 32)};
}

TEST(FileTimes, RoundTripThroughSystemTime) {
    struct Case {
        SYSTEMTIME st;
        uint64_t ticks;
    } cases[] = {
        {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
        {{1900, 3, 4, 1, 0, 0, 0, 0}, 94405824000000000ull},
        {{2000, 1, 6, 1, 0, 0, 0, 0}, 125911584000000000ull},
        {{2024, 2, 4, 29, 12, 34, 56, 789}, 133536836967890000ull},
        {{9999, 12, 5, 31, 23, 59, 59, 999}, 2650467743999990000ull},
    };
    for (const auto& c : cases) {
        FILETIME ft{};
        ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft)) << c.st.wYear;
        EXPECT_EQ(value(ft), c.ticks) << c.st.wYear;
        SYSTEMTIME back{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
        EXPECT_EQ(std::memcmp(&back, &c.st, sizeof back), 0)
            << c.st.wYear << " day of week " << back.wDayOfWeek;
    }
}

TEST(FileTimes, InvalidInputs) {
    const SYSTEMTIME bad[] = {
        {1600, 12, 0, 31, 0, 0, 0, 0}, {2023, 2, 0, 29, 0, 0, 0, 0},   {2024, 13, 0, 1, 0, 0, 0, 0},
        {2024, 1, 0, 0, 0, 0, 0, 0},   {2024, 1, 0, 1, 24, 0, 0, 0},   {2024, 1, 0, 1, 0, 60, 0, 0},
        {2024, 1, 0, 1, 0, 0, 60, 0},  {2024, 1, 0, 1, 0, 0, 0, 1000},
    };
    for (const auto& st : bad) {
        FILETIME ft{};
        SetLastError(0);
        EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    FILETIME huge = fileTime(0x8000000000000000ull);
    SYSTEMTIME st;
    EXPECT_FALSE(FileTimeToSystemTime(&huge, &st));
    FILETIME a = fileTime(5), b = fileTime(0x100000000ull);
    EXPECT_EQ(CompareFileTime(&a, &b), -1);
    EXPECT_EQ(CompareFileTime(&b, &a), 1);
    EXPECT_EQ(CompareFileTime(&a, &a), 0);
}

// Local time follows TZ; the fixture pins a zone without daylight saving.
class VirtualTime : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        hadTz_ = tz != nullptr;
        if (tz)
            oldTz_ = tz;
        setenv("TZ", "JST-9", 1);
        tzset();
        vkr::clock::setVirtual(true);
    }
    void TearDown() override {
        vkr::clock::setVirtual(false);
        if (hadTz_)
            setenv("TZ", oldTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool hadTz_ = false;
    std::string oldTz_;
};

TEST_F(VirtualTime, ClocksFollowTheVirtualClock) {
    // 2024-02-29 12:34:56.789 UTC
    vkr::clock::setWallMs(1709210096789LL);
    SYSTEMTIME utc{}, local{};
    GetSystemTime(&utc);
    GetLocalTime(&local);
    EXPECT_EQ(utc.wYear, 2024);
    EXPECT_EQ(utc.wMonth, 2);
    EXPECT_EQ(utc.wDay, 29);
    EXPECT_EQ(utc.wDayOfWeek, 4);
    EXPECT_EQ(utc.wHour, 12);
    EXPECT_EQ(utc.wMilliseconds, 789);
    EXPECT_EQ(local.wHour, 21);
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    EXPECT_EQ(value(ft), 133536836967890000ull);
    FILETIME lft, back;
    ASSERT_TRUE(FileTimeToLocalFileTime(&ft, &lft));
    EXPECT_EQ(value(lft) - value(ft), 9ull * 3600 * 10000000);
    ASSERT_TRUE(LocalFileTimeToFileTime(&lft, &back));
    EXPECT_EQ(value(back), value(ft));

    DWORD t0 = GetTickCount();
    LARGE_INTEGER c0, c1, f;
    QueryPerformanceCounter(&c0);
    vkr::clock::advance(3 * 3600 * 1000 + 1);
    QueryPerformanceCounter(&c1);
    QueryPerformanceFrequency(&f);
    EXPECT_EQ(GetTickCount() - t0, 3u * 3600 * 1000 + 1);
    EXPECT_EQ(c1.QuadPart - c0.QuadPart, (3LL * 3600 * 1000 + 1) * f.QuadPart / 1000);
    GetLocalTime(&local);
    EXPECT_EQ(local.wDay, 1); // past midnight in Tokyo: 1 March
    EXPECT_EQ(local.wMonth, 3);
    EXPECT_EQ(local.wHour, 0);
}

TEST_F(VirtualTime, SleepWakesWhenAdvanced) {
    std::atomic<bool> done{false};
    std::thread sleeper([&] {
        Sleep(30 * 60 * 1000);
        done = true;
    });
    for (int i = 0; i < 2000 && !done; ++i) {
        vkr::clock::advance(60 * 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sleeper.join();
    EXPECT_TRUE(done);
}

} // namespace
