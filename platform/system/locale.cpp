// Languages and locale answers. The machine names the user's language ("langid"), UI language
// ("uilang"), locale ("lcid") and nation ("geoid"); the answers for a locale come from the table below.
#include "text/codepage.h"
#include "vkr/machine.h"
#include "vkr/win/codepage.h"
#include "vkr/win/error.h"
#include "vkr/win/system.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Locale {
    LCID id;
    const char16_t* name;
    const char16_t* iso639;
    const char16_t* iso3166;
    const char16_t* abbrevLanguage;
    const char16_t* abbrevCountry;
    const char16_t* englishLanguage;
    const char16_t* englishCountry;
    const char16_t* nativeLanguage;
    const char16_t* nativeCountry;
    DWORD countryCode;
    UINT ansiCodePage;
    UINT oemCodePage;
    UINT macCodePage;
    DWORD measure; // 0 metric, 1 U.S.
    const char16_t* decimal;
    const char16_t* thousand;
    const char16_t* list;
    const char16_t* currency;
    const char16_t* intlSymbol;
    const char16_t* dateSeparator;
    const char16_t* shortDate;
    const char16_t* longDate;
    const char16_t* timeFormat;
    DWORD dateOrder; // 0 M/D/Y, 1 D/M/Y, 2 Y/M/D
    DWORD time24;
    const char16_t* am;
    const char16_t* pm;
    DWORD paperSize; // 1 letter, 9 A4
    GEOID geoId;
    DWORD firstDayOfWeek; // 0 Monday ... 6 Sunday
};

constexpr Locale kLocales[] = {
    {0x0409,
     u"en-US",
     u"en",
     u"US",
     u"ENU",
     u"USA",
     u"English",
     u"United States",
     u"English",
     u"United States",
     1,
     1252,
     437,
     10000,
     1,
     u".",
     u",",
     u",",
     u"$",
     u"USD",
     u"/",
     u"M/d/yyyy",
     u"dddd, MMMM d, yyyy",
     u"h:mm:ss tt",
     0,
     0,
     u"AM",
     u"PM",
     1,
     244,
     6},
    {0x0809,
     u"en-GB",
     u"en",
     u"GB",
     u"ENG",
     u"GBR",
     u"English",
     u"United Kingdom",
     u"English",
     u"United Kingdom",
     44,
     1252,
     850,
     10000,
     0,
     u".",
     u",",
     u",",
     u"\u00A3",
     u"GBP",
     u"/",
     u"dd/MM/yyyy",
     u"dd MMMM yyyy",
     u"HH:mm:ss",
     1,
     1,
     u"AM",
     u"PM",
     9,
     242,
     0},
    {0x0411,
     u"ja-JP",
     u"ja",
     u"JP",
     u"JPN",
     u"JPN",
     u"Japanese",
     u"Japan",
     u"\u65E5\u672C\u8A9E",
     u"\u65E5\u672C",
     81,
     932,
     932,
     10001,
     0,
     u".",
     u",",
     u",",
     u"\u00A5",
     u"JPY",
     u"/",
     u"yyyy/MM/dd",
     u"yyyy'\u5E74'M'\u6708'd'\u65E5'",
     u"H:mm:ss",
     2,
     1,
     u"\u5348\u524D",
     u"\u5348\u5F8C",
     9,
     122,
     6},
    {0x0804,
     u"zh-CN",
     u"zh",
     u"CN",
     u"CHS",
     u"CHN",
     u"Chinese",
     u"China",
     u"\u4E2D\u6587(\u7B80\u4F53)",
     u"\u4E2D\u56FD",
     86,
     936,
     936,
     10008,
     0,
     u".",
     u",",
     u",",
     u"\u00A5",
     u"CNY",
     u"/",
     u"yyyy/M/d",
     u"yyyy'\u5E74'M'\u6708'd'\u65E5'",
     u"H:mm:ss",
     2,
     1,
     u"\u4E0A\u5348",
     u"\u4E0B\u5348",
     9,
     45,
     0},
    {0x0404,
     u"zh-TW",
     u"zh",
     u"TW",
     u"CHT",
     u"TWN",
     u"Chinese",
     u"Taiwan",
     u"\u4E2D\u6587(\u7E41\u9AD4)",
     u"\u53F0\u7063",
     886,
     950,
     950,
     10002,
     0,
     u".",
     u",",
     u",",
     u"NT$",
     u"TWD",
     u"/",
     u"yyyy/M/d",
     u"yyyy'\u5E74'M'\u6708'd'\u65E5'",
     u"tt hh:mm:ss",
     2,
     0,
     u"\u4E0A\u5348",
     u"\u4E0B\u5348",
     9,
     237,
     6},
    {0x0412,
     u"ko-KR",
     u"ko",
     u"KR",
     u"KOR",
     u"KOR",
     u"Korean",
     u"Korea",
     u"\uD55C\uAD6D\uC5B4",
     u"\uB300\uD55C\uBBFC\uAD6D",
     82,
     949,
     949,
     10003,
     0,
     u".",
     u",",
     u",",
     u"\u20A9",
     u"KRW",
     u"-",
     u"yyyy-MM-dd",
     u"yyyy'\uB144' M'\uC6D4' d'\uC77C' dddd",
     u"tt h:mm:ss",
     2,
     0,
     u"\uC624\uC804",
     u"\uC624\uD6C4",
     9,
     134,
     6},
    {0x0407,
     u"de-DE",
     u"de",
     u"DE",
     u"DEU",
     u"DEU",
     u"German",
     u"Germany",
     u"Deutsch",
     u"Deutschland",
     49,
     1252,
     850,
     10000,
     0,
     u",",
     u".",
     u";",
     u"\u20AC",
     u"EUR",
     u".",
     u"dd.MM.yyyy",
     u"dddd, d. MMMM yyyy",
     u"HH:mm:ss",
     1,
     1,
     u"",
     u"",
     9,
     94,
     0},
    {0x040C,
     u"fr-FR",
     u"fr",
     u"FR",
     u"FRA",
     u"FRA",
     u"French",
     u"France",
     u"fran\u00E7ais",
     u"France",
     33,
     1252,
     850,
     10000,
     0,
     u",",
     u"\u00A0",
     u";",
     u"\u20AC",
     u"EUR",
     u"/",
     u"dd/MM/yyyy",
     u"dddd d MMMM yyyy",
     u"HH:mm:ss",
     1,
     1,
     u"",
     u"",
     9,
     84,
     0},
};

const Locale* findLocale(LCID id) {
    for (const auto& l : kLocales)
        if (l.id == LANGIDFROMLCID(id))
            return &l;
    return nullptr;
}

DWORD numberFrom(const std::string& v, DWORD fallback) {
    if (v.empty())
        return fallback;
    char* end = nullptr;
    unsigned long n = std::strtoul(v.c_str(), &end, 0);
    return end && *end == 0 ? static_cast<DWORD>(n) : fallback;
}

DWORD numberSetting(const char* key, DWORD fallback) {
    return numberFrom(vkr::machine::setting(key), fallback);
}

constexpr LANGID kLangFallback = 0x0409;

LANGID userLang() {
    return static_cast<LANGID>(numberSetting("langid", kLangFallback));
}
// A setting whose fallback is the user's language, read with it as one.
DWORD langSetting(const char* key, DWORD (*fromLang)(LANGID)) {
    const std::vector<std::string> v = vkr::machine::settings({key, "langid"});
    return numberFrom(v[0], fromLang(static_cast<LANGID>(numberFrom(v[1], kLangFallback))));
}
LCID userLcid() {
    return langSetting("lcid", [](LANGID lang) -> DWORD { return MAKELCID(lang, SORT_DEFAULT); });
}

thread_local LCID threadLocale = 0;

const Locale* resolve(LCID id) {
    switch (id) {
    case LOCALE_NEUTRAL:
    case LOCALE_USER_DEFAULT:
    case LOCALE_SYSTEM_DEFAULT:
    case LOCALE_INVARIANT: {
        const Locale* l = findLocale(id == LOCALE_INVARIANT ? 0x0409 : userLcid());
        return l ? l : &kLocales[0];
    }
    default:
        return findLocale(id);
    }
}

std::u16string hex4(DWORD v) {
    static const char16_t digits[] = u"0123456789abcdef";
    std::u16string s(4, u'0');
    for (int i = 3; i >= 0; --i, v >>= 4)
        s[static_cast<size_t>(i)] = digits[v & 15];
    return s;
}

std::u16string dec(DWORD v) {
    std::u16string s;
    do {
        s.insert(s.begin(), static_cast<char16_t>(u'0' + v % 10));
        v /= 10;
    } while (v);
    return s;
}

// The answer as text, or false for a type this table does not know. number receives the value of the
// numeric types.
bool answer(const Locale& l, LCTYPE type, std::u16string& text, bool& numeric, DWORD& number) {
    numeric = true;
    auto num = [&](DWORD v) {
        number = v;
        text = dec(v);
        return true;
    };
    switch (type) {
    case LOCALE_ILANGUAGE:
    case LOCALE_IDEFAULTLANGUAGE:
        number = LANGIDFROMLCID(l.id);
        text = hex4(number);
        return true;
    case LOCALE_ICOUNTRY:
    case LOCALE_IDEFAULTCOUNTRY:
        return num(l.countryCode);
    case LOCALE_IDEFAULTCODEPAGE:
        return num(l.oemCodePage);
    case LOCALE_IDEFAULTANSICODEPAGE:
        return num(l.ansiCodePage);
    case LOCALE_IDEFAULTMACCODEPAGE:
        return num(l.macCodePage);
    case LOCALE_IMEASURE:
        return num(l.measure);
    case LOCALE_IDIGITS:
    case LOCALE_ICURRDIGITS:
        return num(l.countryCode == 81 || l.countryCode == 82 ? (type == LOCALE_ICURRDIGITS ? 0 : 2) : 2);
    case LOCALE_ILZERO:
    case LOCALE_INEGNUMBER:
        return num(1);
    case LOCALE_ICURRENCY:
    case LOCALE_INEGCURR:
        return num(l.measure == 1 || l.countryCode == 81 ? 0 : 3);
    case LOCALE_IDATE:
    case LOCALE_ILDATE:
        return num(l.dateOrder);
    case LOCALE_ITIME:
        return num(l.time24);
    case LOCALE_IPAPERSIZE:
        return num(l.paperSize);
    case LOCALE_IGEOID:
        return num(static_cast<DWORD>(l.geoId));
    case LOCALE_IFIRSTDAYOFWEEK:
        return num(l.firstDayOfWeek);
    default:
        break;
    }
    numeric = false;
    switch (type) {
    case LOCALE_SLANGUAGE:
    case LOCALE_SENGLISHDISPLAYNAME:
        text = std::u16string(l.englishLanguage) + u" (" + l.englishCountry + u")";
        return true;
    case LOCALE_SNATIVEDISPLAYNAME:
        text = std::u16string(l.nativeLanguage) + u" (" + l.nativeCountry + u")";
        return true;
    case LOCALE_SABBREVLANGNAME:
        text = l.abbrevLanguage;
        return true;
    case LOCALE_SNATIVELANGNAME:
        text = l.nativeLanguage;
        return true;
    case LOCALE_SCOUNTRY:
    case LOCALE_SENGCOUNTRY:
        text = l.englishCountry;
        return true;
    case LOCALE_SABBREVCTRYNAME:
        text = l.abbrevCountry;
        return true;
    case LOCALE_SNATIVECTRYNAME:
        text = l.nativeCountry;
        return true;
    case LOCALE_SENGLANGUAGE:
        text = l.englishLanguage;
        return true;
    case LOCALE_SISO639LANGNAME:
        text = l.iso639;
        return true;
    case LOCALE_SISO3166CTRYNAME:
        text = l.iso3166;
        return true;
    case LOCALE_SNAME:
        text = l.name;
        return true;
    case LOCALE_SLIST:
        text = l.list;
        return true;
    case LOCALE_SDECIMAL:
    case LOCALE_SMONDECIMALSEP:
        text = l.decimal;
        return true;
    case LOCALE_STHOUSAND:
    case LOCALE_SMONTHOUSANDSEP:
        text = l.thousand;
        return true;
    case LOCALE_SGROUPING:
    case LOCALE_SMONGROUPING:
        text = u"3;0";
        return true;
    case LOCALE_SNATIVEDIGITS:
        text = u"0123456789";
        return true;
    case LOCALE_SCURRENCY:
        text = l.currency;
        return true;
    case LOCALE_SINTLSYMBOL:
        text = l.intlSymbol;
        return true;
    case LOCALE_SDATE:
        text = l.dateSeparator;
        return true;
    case LOCALE_STIME:
        text = u":";
        return true;
    case LOCALE_SSHORTDATE:
        text = l.shortDate;
        return true;
    case LOCALE_SLONGDATE:
        text = l.longDate;
        return true;
    case LOCALE_STIMEFORMAT:
        text = l.timeFormat;
        return true;
    case LOCALE_S1159:
        text = l.am;
        return true;
    case LOCALE_S2359:
        text = l.pm;
        return true;
    default:
        return false;
    }
}

// Looks the answer up; 0 with the error number set when the locale or the type is unknown.
bool lookup(LCID id, LCTYPE lcType, std::u16string& text, bool& asNumber, DWORD& number,
            const Locale*& locale) {
    locale = resolve(id);
    if (!locale) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    LCTYPE type =
        lcType & ~static_cast<LCTYPE>(LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP | LOCALE_RETURN_NUMBER);
    bool numeric = false;
    if (!answer(*locale, type, text, numeric, number) || ((lcType & LOCALE_RETURN_NUMBER) && !numeric)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return false;
    }
    asNumber = (lcType & LOCALE_RETURN_NUMBER) != 0;
    return true;
}

} // namespace

VKR_API LANGID GetUserDefaultLangID(void) {
    return userLang();
}
VKR_API LANGID GetUserDefaultUILanguage(void) {
    return static_cast<LANGID>(langSetting("uilang", [](LANGID lang) -> DWORD { return lang; }));
}
VKR_API LANGID GetSystemDefaultLangID(void) {
    return userLang();
}
VKR_API LANGID GetSystemDefaultUILanguage(void) {
    return GetUserDefaultUILanguage();
}
VKR_API LCID GetUserDefaultLCID(void) {
    return userLcid();
}
VKR_API LCID GetSystemDefaultLCID(void) {
    return userLcid();
}
VKR_API LCID GetThreadLocale(void) {
    return threadLocale ? threadLocale : userLcid();
}

VKR_API BOOL SetThreadLocale(LCID id) {
    if (!findLocale(id)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    threadLocale = id;
    return TRUE;
}

VKR_API GEOID GetUserGeoID(GEOCLASS geoClass) {
    if (geoClass != GEOCLASS_NATION)
        return GEOID_NOT_AVAILABLE;
    const Locale* l = resolve(LOCALE_USER_DEFAULT);
    return static_cast<GEOID>(numberSetting("geoid", static_cast<DWORD>(l->geoId)));
}

VKR_API BOOL IsValidLocale(LCID id, DWORD) {
    return findLocale(id) ? TRUE : FALSE;
}

VKR_API int GetLocaleInfoW(LCID id, LCTYPE type, LPWSTR data, int cch) {
    if (cch < 0 || (cch > 0 && !data)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string text;
    bool asNumber = false;
    DWORD number = 0;
    const Locale* locale = nullptr;
    if (!lookup(id, type, text, asNumber, number, locale))
        return 0;
    if (asNumber) {
        const int units = sizeof(DWORD) / sizeof(WCHAR);
        if (cch == 0)
            return units;
        if (cch < units) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(data, &number, sizeof(number));
        return units;
    }
    int needed = static_cast<int>(text.size()) + 1;
    if (cch == 0)
        return needed;
    if (cch < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(data, text.c_str(), static_cast<size_t>(needed) * sizeof(WCHAR));
    return needed;
}

VKR_API int GetLocaleInfoA(LCID id, LCTYPE type, LPSTR data, int cch) {
    if (cch < 0 || (cch > 0 && !data)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string text;
    bool asNumber = false;
    DWORD number = 0;
    const Locale* locale = nullptr;
    if (!lookup(id, type, text, asNumber, number, locale))
        return 0;
    if (asNumber) {
        if (cch == 0)
            return sizeof(DWORD);
        if (cch < static_cast<int>(sizeof(DWORD))) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(data, &number, sizeof(number));
        return sizeof(DWORD);
    }
    // The locale's own ANSI code page, unless the caller asks for the system's.
    UINT cp = (type & LOCALE_USE_CP_ACP) ? static_cast<UINT>(CP_ACP) : locale->ansiCodePage;
    std::string narrow = vkr::wideToAnsi(text, cp);
    int needed = static_cast<int>(narrow.size()) + 1;
    if (cch == 0)
        return needed;
    if (cch < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(data, narrow.c_str(), static_cast<size_t>(needed));
    return needed;
}
