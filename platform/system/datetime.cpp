// Dates and times in the pictures of a locale.
#include "vkr/unicode.h"
#include "vkr/win/error.h"
#include "vkr/win/system.h"

#include <string>

namespace {

// Formats a date or time as text by following a picture string, the Windows notation in which runs
// of letters such as d, MM or tt stand for fields. Both entry points check their arguments, take
// the time from the caller or the local clock, and use the caller's picture or else the locale's.
// The picture goes to expand, which calls back a lambda that renders one run of letters at a time.
// The finished text then goes to deliver, which applies the buffer rules. The name table is
// constant, so calls share no changing state here.
struct Names {
    LANGID language; // primary language
    const char16_t* months[12];
    const char16_t* shortMonths[12];
    const char16_t* days[7]; // Sunday first
    const char16_t* shortDays[7];
};

// English must stay first, because namesOf falls back to entry 0. The Japanese short months are
// bare numbers, so MMM gives just 3 for March and a month sign has to come from the picture.
constexpr Names kNames[] = {
    {LANG_ENGLISH,
     {u"January", u"February", u"March", u"April", u"May", u"June", u"July", u"August", u"September", u"October",
      u"November", u"December"},
     {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun", u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"},
     {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"},
     {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"}},
    {LANG_JAPANESE,
     {u"1\u6708", u"2\u6708", u"3\u6708", u"4\u6708", u"5\u6708", u"6\u6708", u"7\u6708", u"8\u6708", u"9\u6708",
      u"10\u6708", u"11\u6708", u"12\u6708"},
     {u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9", u"10", u"11", u"12"},
     {u"\u65E5\u66DC\u65E5", u"\u6708\u66DC\u65E5", u"\u706B\u66DC\u65E5", u"\u6C34\u66DC\u65E5",
      u"\u6728\u66DC\u65E5", u"\u91D1\u66DC\u65E5", u"\u571F\u66DC\u65E5"},
     {u"\u65E5", u"\u6708", u"\u706B", u"\u6C34", u"\u6728", u"\u91D1", u"\u571F"}},
};

// Only the primary language is compared, so 0x0409 and 0x0809 both find the English entry. A
// language without an entry gets English names.
const Names& namesOf(LCID locale) {
    LANGID lang = PRIMARYLANGID(LANGIDFROMLCID(locale));
    for (const auto& n : kNames)
        if (n.language == lang)
            return n;
    return kNames[0];
}

// Gregorian rule: 2000 and 2024 are leap years, 1900 is not.
bool leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must already be known to lie in 1 to 12, since it indexes the table directly.
int daysInMonth(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Sunday 0 (Sakamoto's method); the caller's wDayOfWeek is not trusted.
int dayOfWeek(int y, int m, int d) {
    // One offset per month. For 15 March 2024 the sum is 2024 + 506 - 20 + 5 + 2 + 15 = 2532, and
    // 2532 % 7 is 5, a Friday.
    static constexpr int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count to the year before, so that a leap day only affects the dates
    // after it.
    if (m < 3)
        y -= 1;
    return (y + y / 4 - y / 100 + y / 400 + t[m - 1] + d) % 7;
}

// The width is a minimum: 7 at width 2 gives 07, while 2024 at width 1 stays 2024.
std::u16string number(int v, int width) {
    std::u16string s = vkr::toUtf16(std::to_string(v));
    while (static_cast<int>(s.size()) < width)
        s.insert(s.begin(), u'0');
    return s;
}

// Walks a picture: runs of one letter go to field(letter, count), quoted text is copied, '' is a quote.
template <class Field> std::u16string expand(std::u16string_view picture, Field field) {
    // With 5 March, the picture d 'de' MMMM gives "5 de March" in English. The callback receives
    // the output so far and may also shorten it, which GetTimeFormatW uses to take back
    // separators.
    std::u16string out;
    for (size_t i = 0; i < picture.size();) {
        char16_t c = picture[i];
        if (c == u'\'') {
            ++i;
            // A pair of quotes outside quoted text is one literal quote and opens nothing.
            if (i < picture.size() && picture[i] == u'\'') {
                out += u'\'';
                ++i;
                continue;
            }
            // Without a closing quote, everything up to the end of the picture is copied as text.
            while (i < picture.size()) {
                if (picture[i] == u'\'') {
                    // Inside quoted text a doubled quote stands for one quote and the text goes
                    // on: 'o''clock' gives o'clock.
                    if (i + 1 < picture.size() && picture[i + 1] == u'\'') {
                        out += u'\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                out += picture[i++];
            }
            continue;
        }
        size_t run = 1;
        while (i + run < picture.size() && picture[i + run] == c)
            ++run;
        // Separators reach the callback too. When it returns false, the run is copied unchanged.
        if (!field(c, static_cast<int>(run), out))
            out.append(run, c);
        i += run;
    }
    return out;
}

// Counts include the terminator: "3/5" needs 4. A size of 0 only asks for that number, and a
// buffer that is too small is left untouched.
int deliver(const std::u16string& text, LPWSTR out, int cch) {
    const int needed = static_cast<int>(text.size()) + 1;
    if (cch == 0)
        return needed;
    if (cch < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = 0;
    return needed;
}

bool localeText(LCID locale, LCTYPE type, std::u16string& out) {
    WCHAR buf[128];
    // The flag is always added, so a user's own settings do not alter the locale's picture or
    // markers, whatever the caller passed.
    int n = GetLocaleInfoW(locale, type | LOCALE_NOUSEROVERRIDE, buf, 128);
    if (n <= 0)
        return false;
    // The returned length counts the terminator, which must not end up inside the string.
    out.assign(buf, static_cast<size_t>(n - 1));
    return true;
}

// A null buffer is accepted only with size 0, the query for the needed length.
bool checkCall(LPWSTR out, int cch) {
    if (cch < 0 || (cch > 0 && !out)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

// The default and invariant identifiers name no language found in the table, so they are resolved
// before namesOf sees them. The system default is treated like the user's, and the invariant
// locale as US English.
LCID concrete(LCID locale) {
    return locale == LOCALE_USER_DEFAULT || locale == LOCALE_SYSTEM_DEFAULT ? GetUserDefaultLCID()
           : locale == LOCALE_INVARIANT                                     ? 0x0409
                                                                            : locale;
}

} // namespace

int GetDateFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCWSTR lpFormat, LPWSTR lpDateStr,
                   int cchDate) {
    try {
        if (!checkCall(lpDateStr, cchDate))
            return 0;
        const DWORD kinds = dwFlags & (DATE_SHORTDATE | DATE_LONGDATE);
        // A value of 3 means that the short and the long date were both asked for. A picture from
        // the caller excludes either flag, as the flags choose between the locale's own pictures.
        if ((dwFlags & ~(DATE_SHORTDATE | DATE_LONGDATE | LOCALE_NOUSEROVERRIDE)) || kinds == 3 ||
            (lpFormat && kinds)) {
            SetLastError(ERROR_INVALID_FLAGS);
            return 0;
        }
        SYSTEMTIME t{};
        if (lpDate)
            t = *lpDate;
        else
            GetLocalTime(&t);
        // The order of the tests matters: the month is checked before daysInMonth uses it as an
        // index. 29 February passes for 2024 and fails for 2023.
        if (t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 || t.wDay > daysInMonth(t.wYear, t.wMonth)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        std::u16string picture;
        if (lpFormat)
            picture = lpFormat;
        else if (!localeText(Locale, kinds == DATE_LONGDATE ? LOCALE_SLONGDATE : LOCALE_SSHORTDATE, picture))
            return 0;
        const Names& names = namesOf(concrete(Locale));
        const int weekday = dayOfWeek(t.wYear, t.wMonth, t.wDay);
        // One or two letters give a number, three the short name, and four or more the full name.
        std::u16string text = expand(picture, [&](char16_t c, int n, std::u16string& out) {
            switch (c) {
            case u'd':
                out += n == 1 ? number(t.wDay, 1)
                       : n == 2 ? number(t.wDay, 2)
                       : n == 3 ? std::u16string(names.shortDays[weekday])
                                : std::u16string(names.days[weekday]);
                return true;
            case u'M':
                out += n == 1 ? number(t.wMonth, 1)
                       : n == 2 ? number(t.wMonth, 2)
                       : n == 3 ? std::u16string(names.shortMonths[t.wMonth - 1])
                                : std::u16string(names.months[t.wMonth - 1]);
                return true;
            case u'y':
                // For 2005, y gives 5, yy gives 05, and three or more letters give 2005.
                out += n == 1 ? number(t.wYear % 100, 1) : n == 2 ? number(t.wYear % 100, 2) : number(t.wYear, 4);
                return true;
            case u'g':
                out += PRIMARYLANGID(LANGIDFROMLCID(concrete(Locale))) == LANG_JAPANESE ? u"\u897F\u66A6" : u"A.D.";
                return true;
            default:
                return false;
            }
        });
        return deliver(text, lpDateStr, cchDate);
    } catch (...) {
        // No exception may leave a call with a C interface, so whatever is thrown becomes a return
        // of 0 with an error code.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

int GetTimeFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCWSTR lpFormat, LPWSTR lpTimeStr,
                   int cchTime) {
    try {
        if (!checkCall(lpTimeStr, cchTime))
            return 0;
        constexpr DWORD kKnown = TIME_NOMINUTESORSECONDS | TIME_NOSECONDS | TIME_NOTIMEMARKER |
                                 TIME_FORCE24HOURFORMAT | LOCALE_NOUSEROVERRIDE;
        if (dwFlags & ~kKnown) {
            SetLastError(ERROR_INVALID_FLAGS);
            return 0;
        }
        SYSTEMTIME t{};
        if (lpTime)
            t = *lpTime;
        else
            GetLocalTime(&t);
        // Only the time fields are checked; the date part of the structure is neither used nor
        // validated.
        if (t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59 || t.wMilliseconds > 999) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        std::u16string picture, am, pm;
        if (lpFormat)
            picture = lpFormat;
        else if (!localeText(Locale, LOCALE_STIMEFORMAT, picture))
            return 0;
        // Both markers are fetched even if the picture has no t, so a failure here fails the whole
        // call.
        if (!localeText(Locale, LOCALE_S1159, am) || !localeText(Locale, LOCALE_S2359, pm))
            return 0;
        // The flags imply one another: leaving out minutes leaves out seconds as well, and forcing
        // 24 hours removes the marker.
        const bool noMinutes = dwFlags & TIME_NOMINUTESORSECONDS;
        const bool noSeconds = noMinutes || (dwFlags & TIME_NOSECONDS);
        const bool force24 = dwFlags & TIME_FORCE24HOURFORMAT;
        const bool noMarker = force24 || (dwFlags & TIME_NOTIMEMARKER);
        // A dropped field takes the separator in front of it along.
        auto drop = [](std::u16string& out) {
            // Stops at a digit or a space. With H:mm:ss and no seconds, "9:05:" becomes "9:05"
            // when the s run is reached.
            while (!out.empty() && out.back() != u' ' && !(out.back() >= u'0' && out.back() <= u'9'))
                out.pop_back();
        };
        std::u16string text = expand(picture, [&](char16_t c, int n, std::u16string& out) {
            switch (c) {
            case u'h':
            case u'H': {
                const bool h24 = c == u'H' || force24;
                // On the 12-hour clock both 0 and 12 show as 12, and 13 shows as 1. Forcing 24
                // hours makes h behave like H.
                int hour = h24 ? t.wHour : (t.wHour % 12 == 0 ? 12 : t.wHour % 12);
                out += number(hour, n >= 2 ? 2 : 1);
                return true;
            }
            case u'm':
                if (noMinutes)
                    drop(out);
                else
                    out += number(t.wMinute, n >= 2 ? 2 : 1);
                return true;
            case u's':
                if (noSeconds)
                    drop(out);
                else
                    out += number(t.wSecond, n >= 2 ? 2 : 1);
                return true;
            case u't': {
                if (noMarker) {
                    // The space before a marker goes with it, so h:mm tt gives "3:05" without a
                    // trailing blank.
                    while (!out.empty() && out.back() == u' ')
                        out.pop_back();
                    return true;
                }
                // Midnight, hour 0, takes the morning marker and noon, hour 12, the afternoon one.
                const std::u16string& marker = t.wHour < 12 ? am : pm;
                out += n == 1 ? marker.substr(0, 1) : marker;
                return true;
            }
            default:
                return false;
            }
        });
        // A picture that starts with the marker, such as tt h:mm, would otherwise leave its space
        // at the front.
        if (noMarker)
            while (!text.empty() && text.front() == u' ')
                text.erase(text.begin());
        return deliver(text, lpTimeStr, cchTime);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}
