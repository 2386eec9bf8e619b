#include "vkr/machine.h"
#include "registry/systemdb.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/error.h"
#include "vkr/win/memory.h"
#include "vkr/win/process.h"
#include "vkr/win/registry.h"
#include "vkr/win/security.h"
#include "vkr/win/handle.h"

#include <gtest/gtest.h>
#include <regex>
#include <vector>

using vkr::testing::Machine;

namespace {

std::u16string sidString(PSID sid) {
    LPWSTR text = nullptr;
    EXPECT_TRUE(ConvertSidToStringSidW(sid, &text));
    std::u16string out = text ? text : u"";
    LocalFree(text);
    return out;
}

// The console user's identifier as the printer events find it: session, token, TokenUser, text.
std::u16string consoleUserSid() {
    HANDLE token = nullptr;
    EXPECT_TRUE(WTSQueryUserToken(WTSGetActiveConsoleSessionId(), &token));
    DWORD needed = 0;
    EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> buffer(needed);
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed));
    std::u16string sid = sidString(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
    CloseHandle(token);
    return sid;
}

} // namespace

TEST(Tokens, TheConsoleUserIsTheMachinesFirstAccount) {
    Machine m;
    std::u16string sid = consoleUserSid();
    EXPECT_TRUE(std::regex_match(vkr::toUtf8(sid), std::regex("S-1-5-21-[0-9]+-[0-9]+-[0-9]+-1001")))
        << vkr::toUtf8(sid);
    EXPECT_EQ(sid, vkr::systemdb::userSid());

    // The process token says the same.
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    std::vector<BYTE> buffer(256);
    DWORD needed = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), 256, &needed));
    EXPECT_EQ(sidString(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid), sid);
    CloseHandle(token);

    // Only the console session has a user.
    token = nullptr;
    EXPECT_FALSE(WTSQueryUserToken(2, &token));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));

    // HKEY_USERS\<SID> is HKEY_CURRENT_USER.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Probe", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    DWORD one = 1;
    RegSetValueExW(key, u"Marker", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
    RegCloseKey(key);
    DWORD value = 0, size = 4;
    EXPECT_EQ(RegGetValueW(HKEY_USERS, (sid + u"\\Software\\Probe").c_str(), u"Marker", RRF_RT_REG_DWORD,
                           nullptr, &value, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);
}

TEST(Tokens, EachMachineDrawsItsOwnIdentity) {
    std::u16string first;
    {
        Machine m;
        first = vkr::systemdb::userSid();
        EXPECT_EQ(vkr::systemdb::userSid(), first) << "made once";
    }
    Machine other;
    EXPECT_NE(vkr::systemdb::userSid(), first);
}

TEST(Tokens, MembershipFollowsTheAdministratorSetting) {
    Machine m;
    struct Case {
        const char16_t* sid;
        BOOL admin, user; // member with user_admin 1, and with 0
    } cases[] = {{u"S-1-5-32-544", TRUE, FALSE}, {u"S-1-1-0", TRUE, TRUE}, {u"S-1-5-32-545", TRUE, TRUE},
                 {u"S-1-5-18", FALSE, FALSE}};
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), 0, &token));
    for (const Case& c : cases) {
        PSID sid = nullptr;
        ASSERT_TRUE(ConvertStringSidToSidW(c.sid, &sid));
        for (const char* setting : {"1", "0"}) {
            m.setSetting("user_admin", setting);
            const BOOL expected = setting[0] == '1' ? c.admin : c.user;
            for (HANDLE t : {HANDLE(nullptr), token}) {
                BOOL member = !expected;
                ASSERT_TRUE(CheckTokenMembership(t, sid, &member));
                EXPECT_EQ(member, expected) << vkr::toUtf8(c.sid) << " user_admin=" << setting;
            }
        }
        LocalFree(sid);
    }
    BOOL member = FALSE;
    EXPECT_FALSE(CheckTokenMembership(token, nullptr, &member));
    CloseHandle(token);
}

TEST(Tokens, SidTextRoundTrips) {
    Machine m;
    struct Case {
        const char16_t* text;
        const char16_t* canonical; // null: rejected
    } cases[] = {
        {u"S-1-1-0", u"S-1-1-0"},
        {u"WD", u"S-1-1-0"},
        {u"BA", u"S-1-5-32-544"},
        {u"s-1-5-18", u"S-1-5-18"},
        {u"S-1-5-21-1-2-3-4294967295", u"S-1-5-21-1-2-3-4294967295"},
        {u"S-1-5-21-1-2-3-4294967296", nullptr},
        {u"S-2-5", nullptr},
        {u"S-1-5-", nullptr},
        {u"S-1", nullptr},
        {u"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", nullptr},
        {u"", nullptr},
    };
    for (const auto& c : cases) {
        PSID sid = nullptr;
        BOOL ok = ConvertStringSidToSidW(c.text, &sid);
        ASSERT_EQ(ok != FALSE, c.canonical != nullptr) << vkr::toUtf8(c.text);
        if (!ok) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SID));
            continue;
        }
        EXPECT_TRUE(IsValidSid(sid));
        EXPECT_EQ(sidString(sid), c.canonical);
        LocalFree(sid);
    }
}

TEST(Tokens, AccountNamesResolveWithTheTwoCallProtocol) {
    Machine m;
    const std::string user = vkr::machine::userName();
    const std::string computer = vkr::machine::computerName();
    struct Case {
        std::string name;
        const char16_t* sid; // null: the user's own
        std::string domain;
        SID_NAME_USE use;
    } cases[] = {
        {user, nullptr, computer, SidTypeUser},
        {computer + "\\" + user, nullptr, computer, SidTypeUser},
        {"everyone", u"S-1-1-0", "", SidTypeWellKnownGroup},
        {"SYSTEM", u"S-1-5-18", "NT AUTHORITY", SidTypeWellKnownGroup},
        {"Administrators", u"S-1-5-32-544", "BUILTIN", SidTypeAlias},
    };
    for (const auto& c : cases) {
        DWORD sidSize = 0, domainSize = 0;
        SID_NAME_USE use{};
        EXPECT_FALSE(
            LookupAccountNameA(nullptr, c.name.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use));
        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER)) << c.name;
        EXPECT_EQ(domainSize, c.domain.size() + 1);
        std::vector<BYTE> sid(sidSize);
        std::string domain(domainSize, '?');
        ASSERT_TRUE(LookupAccountNameA(nullptr, c.name.c_str(), sid.data(), &sidSize, domain.data(),
                                       &domainSize, &use))
            << c.name;
        EXPECT_EQ(std::string(domain.c_str()), c.domain);
        EXPECT_EQ(domainSize, c.domain.size());
        EXPECT_EQ(use, c.use);
        EXPECT_EQ(sidString(sid.data()), c.sid ? std::u16string(c.sid) : vkr::systemdb::userSid()) << c.name;
    }
    DWORD sidSize = 0, domainSize = 0;
    SID_NAME_USE use{};
    EXPECT_FALSE(LookupAccountNameW(nullptr, u"nobody-here", nullptr, &sidSize, nullptr, &domainSize, &use));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NONE_MAPPED));
}
