#include "vkr/testing/machine.h"
#include "vkr/win/error.h"
#include "vkr/win/system.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::u16string localeText(LCID lcid, LCTYPE type) {
    WCHAR buf[128] = {};
    int n = GetLocaleInfoW(lcid, type, buf, 128);
    return n > 0 ? std::u16string(buf, static_cast<size_t>(n - 1)) : u"<failed>";
}

TEST(Names, UserAndComputerTwoCallProtocols) {
    vkr::testing::Machine m;
    m.setSetting("user", "alice");
    m.setSetting("computer", "labpc-with-a-long-name");

    DWORD size = 0;
    EXPECT_FALSE(GetUserNameW(nullptr, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, 6u);
    WCHAR user[6];
    ASSERT_TRUE(GetUserNameW(user, &size));
    EXPECT_EQ(std::u16string(user), u"alice");
    EXPECT_EQ(size, 6u);
    char userA[16];
    size = 16;
    ASSERT_TRUE(GetUserNameA(userA, &size));
    EXPECT_STREQ(userA, "alice");

    WCHAR pc[MAX_COMPUTERNAME_LENGTH + 1];
    size = 4;
    EXPECT_FALSE(GetComputerNameW(pc, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
    EXPECT_EQ(size, 16u);
    ASSERT_TRUE(GetComputerNameW(pc, &size));
    EXPECT_EQ(std::u16string(pc), u"LABPC-WITH-A-LO");
    EXPECT_EQ(size, 15u);
    EXPECT_FALSE(GetUserNameW(user, nullptr));
}

TEST(Version, AnswersAs64BitWindows10) {
    OSVERSIONINFOEXW ex{};
    ex.dwOSVersionInfoSize = sizeof(ex);
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&ex)));
    EXPECT_EQ(ex.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
    EXPECT_EQ(ex.dwMajorVersion, 10u);
    EXPECT_EQ(ex.wProductType, VER_NT_WORKSTATION);
    OSVERSIONINFOW plain{};
    plain.dwOSVersionInfoSize = sizeof(plain);
    EXPECT_TRUE(GetVersionExW(&plain));
    plain.dwOSVersionInfoSize = 12;
    EXPECT_FALSE(GetVersionExW(&plain));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    BOOL wow = TRUE;
    EXPECT_TRUE(IsWow64Process(nullptr, &wow));
    EXPECT_FALSE(wow);
    SYSTEM_INFO si{};
    GetNativeSystemInfo(&si);
    EXPECT_EQ(si.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
    EXPECT_GE(si.dwNumberOfProcessors, 1u);
    EXPECT_EQ(si.dwAllocationGranularity, 65536u);
}

TEST(Version, MachineSettingAnswersAsAnOlderSystem) {
    vkr::testing::Machine m;
    struct Case {
        const char* setting;
        DWORD major, minor, build, platform, packed;
    } cases[] = {
        {"4.10.2222.1", 4, 10, 2222, VER_PLATFORM_WIN32_WINDOWS, 0x80000A04u},
        {"4.0.1381.2", 4, 0, 1381, VER_PLATFORM_WIN32_NT, 0x05650004u},
        {"4.0.1381", 10, 0, 19045, VER_PLATFORM_WIN32_NT,
         0x4A65000Au}, // not four numbers: the present answer
        {"x.0.1.2", 10, 0, 19045, VER_PLATFORM_WIN32_NT, 0x4A65000Au},
    };
    for (const Case& c : cases) {
        m.setSetting("windows_version", c.setting);
        OSVERSIONINFOW w{};
        w.dwOSVersionInfoSize = sizeof(w);
        ASSERT_TRUE(GetVersionExW(&w));
        EXPECT_EQ(w.dwMajorVersion, c.major) << c.setting;
        EXPECT_EQ(w.dwMinorVersion, c.minor) << c.setting;
        EXPECT_EQ(w.dwBuildNumber, c.build) << c.setting;
        EXPECT_EQ(w.dwPlatformId, c.platform) << c.setting;
        OSVERSIONINFOA a{};
        a.dwOSVersionInfoSize = sizeof(a);
        ASSERT_TRUE(GetVersionExA(&a));
        EXPECT_EQ(a.dwPlatformId, c.platform) << c.setting;
        RTL_OSVERSIONINFOW r{};
        r.dwOSVersionInfoSize = sizeof(r);
        EXPECT_EQ(RtlGetVersion(&r), 0);
        EXPECT_EQ(r.dwMajorVersion, c.major) << c.setting;
        EXPECT_EQ(GetVersion(), c.packed) << c.setting;
    }
}

TEST(Locale, FollowsMachineSettings) {
    vkr::testing::Machine m;
    EXPECT_EQ(GetUserDefaultLangID(), 0x0409);
    EXPECT_EQ(GetUserDefaultUILanguage(), 0x0409);
    EXPECT_EQ(GetUserDefaultLCID(), 0x0409u);
    EXPECT_EQ(GetUserGeoID(GEOCLASS_NATION), 244);
    EXPECT_EQ(GetUserGeoID(GEOCLASS_REGION), GEOID_NOT_AVAILABLE);
    EXPECT_EQ(localeText(LOCALE_USER_DEFAULT, LOCALE_IMEASURE), u"1");

    struct Case {
        const char* lcid;
        LCTYPE type;
        const char16_t* text;
    } cases[] = {
        {"0x0409", LOCALE_SDECIMAL, u"."},
        {"0x0409", LOCALE_STHOUSAND, u","},
        {"0x0409", LOCALE_SISO639LANGNAME, u"en"},
        {"0x0409", LOCALE_SISO3166CTRYNAME, u"US"},
        {"0x0409", LOCALE_SENGLANGUAGE, u"English"},
        {"0x0409", LOCALE_SLANGUAGE, u"English (United States)"},
        {"0x0409", LOCALE_IDEFAULTANSICODEPAGE, u"1252"},
        {"0x0409", LOCALE_ILANGUAGE, u"0409"},
        {"2057", LOCALE_IMEASURE, u"0"}, // en-GB, decimal setting
        {"0x0411", LOCALE_IMEASURE, u"0"},
        {"0x0411", LOCALE_IDEFAULTANSICODEPAGE, u"932"},
        {"0x0411", LOCALE_SNATIVELANGNAME, u"\u65E5\u672C\u8A9E"},
        {"0x0407", LOCALE_SDECIMAL, u","},
        {"0x0407", LOCALE_STHOUSAND, u"."},
    };
    for (const auto& c : cases) {
        m.setSetting("lcid", c.lcid);
        EXPECT_EQ(localeText(LOCALE_USER_DEFAULT, c.type), c.text) << c.lcid << " " << c.type;
    }
    m.setSetting("lcid", "0x0411");
    EXPECT_EQ(GetUserGeoID(GEOCLASS_NATION), 122); // the locale's nation unless the machine names one
    m.setSetting("geoid", "94");
    EXPECT_EQ(GetUserGeoID(GEOCLASS_NATION), 94);
    m.setSetting("langid", "0x0804");
    EXPECT_EQ(GetUserDefaultLangID(), 0x0804);
    EXPECT_EQ(GetUserDefaultUILanguage(), 0x0804);
    m.setSetting("uilang", "0x0411");
    EXPECT_EQ(GetUserDefaultUILanguage(), 0x0411);
}

// Without a locale of its own the user's locale and interface language follow the user's language.
TEST(Locale, LocaleAndInterfaceLanguageFollowTheLanguage) {
    vkr::testing::Machine m;
    EXPECT_EQ(GetUserDefaultLCID(), LCID{0x0409});
    m.setSetting("langid", "0x0407");
    EXPECT_EQ(GetUserDefaultLCID(), LCID{0x0407});
    EXPECT_EQ(GetUserDefaultUILanguage(), 0x0407);
    m.setSetting("lcid", "0x0411");
    EXPECT_EQ(GetUserDefaultLCID(), LCID{0x0411});
    EXPECT_EQ(GetUserDefaultUILanguage(), 0x0407);
}

TEST(Locale, SizesNumbersAndErrors) {
    int need = GetLocaleInfoW(0x0409, LOCALE_SENGCOUNTRY, nullptr, 0);
    EXPECT_EQ(need, 14); // "United States" and its terminator
    WCHAR small[4];
    SetLastError(0);
    EXPECT_EQ(GetLocaleInfoW(0x0409, LOCALE_SENGCOUNTRY, small, 4), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    DWORD number = 0;
    EXPECT_EQ(GetLocaleInfoW(0x0411, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                             reinterpret_cast<LPWSTR>(&number), 2),
              2);
    EXPECT_EQ(number, 932u);
    EXPECT_EQ(GetLocaleInfoW(0x0409, LOCALE_SDECIMAL | LOCALE_RETURN_NUMBER, small, 4), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
    EXPECT_EQ(GetLocaleInfoW(0x0409, 0x7777, small, 4), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
    EXPECT_EQ(GetLocaleInfoW(0x1234, LOCALE_SDECIMAL, small, 4), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    char narrow[32];
    EXPECT_EQ(GetLocaleInfoA(0x0411, LOCALE_SNATIVELANGNAME, narrow, 32), 7);
    EXPECT_STREQ(narrow, "\x93\xFA\x96\x7B\x8C\xEA");
}

TEST(Metrics, FixedScreenAndDoubleByteFlag) {
    vkr::testing::Machine m;
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
    EXPECT_GT(GetSystemMetrics(SM_CYCAPTION), 0);
    EXPECT_GT(GetSystemMetrics(SM_CYDLGFRAME), 0);
    EXPECT_EQ(GetSystemMetrics(9999), 0);
    EXPECT_EQ(GetSystemMetrics(SM_DBCSENABLED), 0);
    m.setSetting("acp", "932");
    EXPECT_EQ(GetSystemMetrics(SM_DBCSENABLED), 1);
}

TEST(Environment, MachineFoldersAndExpansion) {
    vkr::testing::Machine m;
    m.setSetting("user", "bob");
    struct Case {
        const char16_t* src;
        const char16_t* expanded;
    } cases[] = {
        {u"%SystemRoot%\\System32", u"C:\\Windows\\System32"},
        {u"%WINDIR%", u"C:\\Windows"},
        {u"%ProgramFiles%\\Orvex", u"C:\\Program Files\\Orvex"},
        {u"%ProgramFiles(x86)%", u"C:\\Program Files (x86)"},
        {u"%TEMP%\\x.tmp", u"C:\\Users\\bob\\AppData\\Local\\Temp\\x.tmp"},
        {u"%APPDATA%", u"C:\\Users\\bob\\AppData\\Roaming"},
        {u"%ProgramData%", u"C:\\ProgramData"},
        {u"%NO_SUCH_VARIABLE_HERE%\\a", u"%NO_SUCH_VARIABLE_HERE%\\a"},
        {u"50%", u"50%"},
        {u"%%windir%", u"%C:\\Windows"},
        {u"plain", u"plain"},
    };
    for (const auto& c : cases) {
        WCHAR buf[256];
        DWORD n = ExpandEnvironmentStringsW(c.src, buf, 256);
        EXPECT_EQ(std::u16string(buf), c.expanded);
        EXPECT_EQ(n, std::u16string(c.expanded).size() + 1);
    }
    WCHAR tiny[4];
    EXPECT_EQ(ExpandEnvironmentStringsW(u"%windir%", tiny, 4), 11u);

    EXPECT_TRUE(SetEnvironmentVariableW(u"VkrTestVar", u"v1"));
    WCHAR value[8];
    EXPECT_EQ(GetEnvironmentVariableW(u"VKRTESTVAR", value, 8), 2u); // names ignore case
    EXPECT_EQ(std::u16string(value), u"v1");
    EXPECT_EQ(GetEnvironmentVariableW(u"vkrtestvar", value, 2),
              3u); // too small: the size with the terminator
    EXPECT_TRUE(SetEnvironmentVariableW(u"VkrTestVar", nullptr));
    SetLastError(0);
    EXPECT_EQ(GetEnvironmentVariableW(u"VkrTestVar", value, 8), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
    EXPECT_FALSE(SetEnvironmentVariableW(u"A=B", u"x"));
    // What a program sets overrides the machine's folders.
    EXPECT_TRUE(SetEnvironmentVariableW(u"TEMP", u"D:\\Scratch"));
    WCHAR buf[64];
    ExpandEnvironmentStringsW(u"%temp%", buf, 64);
    EXPECT_EQ(std::u16string(buf), u"D:\\Scratch");
    SetEnvironmentVariableW(u"TEMP", nullptr);
}

} // namespace
