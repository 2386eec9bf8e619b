#include "vkr/clock.h"
#include "vkr/win/error.h"
#include "vkr/win/system.h"

#include <ctime>

namespace {

// FILETIME counts 100 ns from 1601-01-01; Unix time counts from 1970-01-01, 11644473600 s later.
constexpr int64_t kUnixEpochIn100ns = 116444736000000000LL;
constexpr int64_t kTicksPerMs = 10000;
constexpr int64_t kTicksPerDay = 86400LL * 1000 * kTicksPerMs;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

bool leap(unsigned y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned daysInMonth(unsigned y, unsigned m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

uint64_t toU64(const FILETIME& ft) {
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

void fromU64(uint64_t v, FILETIME& ft) {
    ft.dwLowDateTime = static_cast<DWORD>(v);
    ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
}

// 100 ns units since 1601 to a SYSTEMTIME.
void ticksToSystemTime(int64_t ticks, SYSTEMTIME& st) {
    int64_t days = ticks / kTicksPerDay;
    int64_t rest = ticks % kTicksPerDay;
    int64_t y;
    unsigned m, d;
    civilFromDays(days + daysFromCivil(1601, 1, 1), y, m, d);
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(m);
    st.wDay = static_cast<WORD>(d);
    st.wDayOfWeek = static_cast<WORD>((days + 1) % 7); // 1601-01-01 was a Monday
    int64_t ms = rest / kTicksPerMs;
    st.wHour = static_cast<WORD>(ms / 3600000);
    st.wMinute = static_cast<WORD>(ms / 60000 % 60);
    st.wSecond = static_cast<WORD>(ms / 1000 % 60);
    st.wMilliseconds = static_cast<WORD>(ms % 1000);
}

int64_t nowTicks() {
    return vkr::clock::wallMs() * kTicksPerMs + kUnixEpochIn100ns;
}

// The host's present offset of local time from UTC, in 100 ns units.
int64_t localBias() {
    time_t now = static_cast<time_t>(vkr::clock::wallMs() / 1000);
    struct tm local {};
    localtime_r(&now, &local);
    return static_cast<int64_t>(local.tm_gmtoff) * 1000 * kTicksPerMs;
}

// The largest FILETIME that converts: 30827-12-31 23:59:59.999.
constexpr uint64_t kMaxFileTime = 0x7FFFFFFFFFFFFFFFull;

} // namespace

VKR_API DWORD GetTickCount(void) {
    return static_cast<DWORD>(vkr::clock::nowMs());
}

VKR_API ULONGLONG GetTickCount64(void) {
    return vkr::clock::nowMs();
}

VKR_API void Sleep(DWORD ms) {
    vkr::clock::sleepMs(ms == INFINITE ? vkr::clock::kForever : ms);
}

VKR_API DWORD SleepEx(DWORD ms, BOOL) {
    Sleep(ms);
    return 0;
}

VKR_API void GetSystemTime(LPSYSTEMTIME st) {
    if (st)
        ticksToSystemTime(nowTicks(), *st);
}

VKR_API void GetLocalTime(LPSYSTEMTIME st) {
    if (!st)
        return;
    int64_t ms = vkr::clock::wallMs();
    time_t secs = static_cast<time_t>(ms / 1000);
    struct tm local {};
    localtime_r(&secs, &local);
    ticksToSystemTime((ms + static_cast<int64_t>(local.tm_gmtoff) * 1000) * kTicksPerMs + kUnixEpochIn100ns,
                      *st);
}

VKR_API void GetSystemTimeAsFileTime(LPFILETIME ft) {
    if (ft)
        fromU64(static_cast<uint64_t>(nowTicks()), *ft);
}

VKR_API BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft) {
    if (!st || !ft || st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 ||
        st->wDay < 1 || st->wDay > daysInMonth(st->wYear, st->wMonth) || st->wHour > 23 || st->wMinute > 59 ||
        st->wSecond > 59 || st->wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int64_t days = daysFromCivil(st->wYear, st->wMonth, st->wDay) - daysFromCivil(1601, 1, 1);
    int64_t ms = ((st->wHour * 60LL + st->wMinute) * 60 + st->wSecond) * 1000 + st->wMilliseconds;
    fromU64(static_cast<uint64_t>(days * kTicksPerDay + ms * kTicksPerMs), *ft);
    return TRUE;
}

VKR_API BOOL FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st) {
    if (!ft || !st || toU64(*ft) > kMaxFileTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ticksToSystemTime(static_cast<int64_t>(toU64(*ft)), *st);
    return TRUE;
}

VKR_API BOOL FileTimeToLocalFileTime(const FILETIME* ft, LPFILETIME local) {
    if (!ft || !local) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    fromU64(toU64(*ft) + static_cast<uint64_t>(localBias()), *local);
    return TRUE;
}

VKR_API BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME ft) {
    if (!ft || !local) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    fromU64(toU64(*local) - static_cast<uint64_t>(localBias()), *ft);
    return TRUE;
}

VKR_API LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
    if (!a || !b)
        return 0;
    uint64_t x = toU64(*a), y = toU64(*b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

VKR_API BOOL QueryPerformanceCounter(LARGE_INTEGER* c) {
    if (!c) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    c->QuadPart = static_cast<LONGLONG>(vkr::clock::nowUs() * 10);
    return TRUE;
}

VKR_API BOOL QueryPerformanceFrequency(LARGE_INTEGER* f) {
    if (!f) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    f->QuadPart = 10000000;
    return TRUE;
}
