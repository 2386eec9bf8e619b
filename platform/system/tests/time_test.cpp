#include "vkr/clock.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/error.h"
#include "vkr/win/system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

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

TEST(DateTimeFormats, PicturesAndLocaleDefaults) {
    vkr::testing::Machine m;
    const SYSTEMTIME t{2026, 3, 0, 7, 14, 5, 9, 0}; // Saturday 7 March 2026, 14:05:09 (weekday ignored)
    const SYSTEMTIME morning{2026, 12, 4, 31, 0, 30, 0, 0};
    struct Case {
        LCID locale;
        bool date;
        DWORD flags;
        const char16_t* picture;
        const SYSTEMTIME* when;
        const char16_t* expected; // null: the call fails with ERROR_INVALID_FLAGS
    } cases[] = {
        {0x0409, true, LOCALE_NOUSEROVERRIDE, nullptr, &t, u"3/7/2026"},
        {0x0409, true, DATE_LONGDATE, nullptr, &t, u"Saturday, March 7, 2026"},
        {0x0409, true, 0, u"ddd dd MMM yy", &t, u"Sat 07 Mar 26"},
        {0x0409, true, 0, u"'Day' d 'o''clock' ''", &t, u"Day 7 o'clock '"},
        {0x0409, false, LOCALE_NOUSEROVERRIDE, nullptr, &t, u"2:05:09 PM"},
        {0x0409, false, 0, nullptr, &morning, u"12:30:00 AM"},
        {0x0409, false, TIME_NOSECONDS, nullptr, &t, u"2:05 PM"},
        {0x0409, false, TIME_FORCE24HOURFORMAT, nullptr, &t, u"14:05:09"},
        {0x0409, false, 0, u"HH'h'mm", &t, u"14h05"},
        {0x0411, true, LOCALE_NOUSEROVERRIDE, nullptr, &t, u"2026/03/07"},
        {0x0411, true, DATE_LONGDATE, nullptr, &t, u"2026\u5E743\u67087\u65E5"},
        {0x0411, true, 0, u"M/d(ddd)", &t, u"3/7(\u571F)"},
        {0x0411, false, LOCALE_NOUSEROVERRIDE, nullptr, &t, u"14:05:09"},
        {0x0411, false, 0, u"tt h:mm", &t, u"\u5348\u5F8C 2:05"},
        {0x0409, true, DATE_SHORTDATE, u"d", &t, nullptr},
        {0x0409, true, DATE_SHORTDATE | DATE_LONGDATE, nullptr, &t, nullptr},
    };
    for (const auto& c : cases) {
        auto call = [&](LPWSTR out, int cch) {
            return c.date ? GetDateFormatW(c.locale, c.flags, c.when, c.picture, out, cch)
                          : GetTimeFormatW(c.locale, c.flags, c.when, c.picture, out, cch);
        };
        int needed = call(nullptr, 0);
        if (!c.expected) {
            EXPECT_EQ(needed, 0);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
            continue;
        }
        std::u16string expected = c.expected;
        ASSERT_EQ(needed, static_cast<int>(expected.size()) + 1) << vkr::toUtf8(expected);
        std::vector<WCHAR> buf(needed);
        EXPECT_EQ(call(buf.data(), needed - 1), 0) << "one unit short";
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(call(buf.data(), needed), needed);
        EXPECT_EQ(std::u16string(buf.data()), expected);
    }
    SYSTEMTIME bad = t;
    bad.wDay = 30;
    bad.wMonth = 2;
    EXPECT_EQ(GetDateFormatW(0x0409, 0, &bad, nullptr, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}
