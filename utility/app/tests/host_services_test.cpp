// The host's small services and lookups: the firmware gate, the port texts and the registry and device
// checks, each against the machine's own registry and DOS device names.
#include "host_services.h"
#include "port_lookup.h"
#include "result_messages.h"

#include <gtest/gtest.h>
#include <vkr/robot.h>
#include <vkr/tcp_ports.h>
#include <vkr/testing/machine.h>
#include <vkr/unicode.h>

#include <windows.h>

#include <cstring>

namespace {

void port(const char16_t* name, const char16_t* host, const char16_t* ip) {
    ASSERT_EQ(vkr::spooler::addStandardTcpPort({name, host, ip, 9100}), DWORD{ERROR_SUCCESS});
}

} // namespace

TEST(FirmwareGate, BlocksOldAndMalformedIdsOfTheGatedFamilies) {
    struct {
        const char16_t* id;
        bool blocked;
    } const cases[] = {
        {u"XAD30899", true}, {u"XAD20000", true},  {u"XAD3089A", false}, {u"XAB30899", false},
        {u"XAD3089", true},  {u"XAD308999", true}, {u"", false},         {u"YAD30900", false},
    };
    for (auto c : cases)
        EXPECT_EQ(IsBlockedFirmware(c.id, u"*AD30899"), c.blocked) << vkr::toUtf8(c.id);
    // Without the star the first three characters must match.
    EXPECT_TRUE(IsBlockedFirmware(u"XAD30899", u"XAD30899"));
    EXPECT_FALSE(IsBlockedFirmware(u"YAD30899", u"XAD30899"));
}

TEST(PortTexts, DottedTextAndTheFirstPortOfAList) {
    EXPECT_TRUE(IsDottedText(u"192.0.2.7"));
    EXPECT_TRUE(IsDottedText(u""));
    EXPECT_FALSE(IsDottedText(u"192.0.2.x"));
    EXPECT_FALSE(IsDottedText(nullptr));
    vkr::testing::Machine m;
    vkr::robot::clearMessageBoxes();
    EXPECT_EQ(FirstPortOfList(u"USB001").str(), u"USB001");
    EXPECT_TRUE(vkr::robot::messageBoxes().empty());
    EXPECT_EQ(FirstPortOfList(u"USB001,USB002").str(), u"USB001");
    ASSERT_EQ(vkr::robot::messageBoxes().size(), 1u);
    EXPECT_EQ(vkr::robot::messageBoxes()[0].text.substr(0, 37), u"Multiple ports are specified for the ");
    EXPECT_EQ(FirstPortOfList(nullptr).str(), u"");
}

TEST(PortTexts, NetworkAddressOfAStandardTcpPort) {
    vkr::testing::Machine m;
    EXPECT_EQ(NetworkAddressOfPort(u"IP_192.0.2.1").str(), u"") << "no ports key";
    // A longer port name that contains the asked one comes first in the walk; the exact name wins.
    port(u"IP_192.0.2.10", u"", u"192.0.2.10");
    port(u"IP_192.0.2.1", u"", u"192.0.2.1");
    port(u"Office", u"printer.invalid", u"");
    port(u"Hall", u"hall-printer", u"");
    EXPECT_EQ(NetworkAddressOfPort(u"IP_192.0.2.1").str(), u"192.0.2.1");
    EXPECT_EQ(NetworkAddressOfPort(u"IP_192.0.2.10").str(), u"192.0.2.10");
    // Without the sockets library started (Romwriter starts it) a host name stays as it is.
    EXPECT_EQ(NetworkAddressOfPort(u"Office").str(), u"printer.invalid");
    EXPECT_EQ(NetworkAddressOfPort(u"hall-printer").str(), u"hall-printer")
        << "matched through its host name";
    EXPECT_EQ(NetworkAddressOfPort(u"USB001").str(), u"");
    EXPECT_EQ(NetworkAddressOfPort(u"").str(), u"");
}

TEST(Environment, VirtualPortDriverVersion) {
    vkr::testing::Machine m;
    EXPECT_FALSE(IsVirtualPortDriverReady()) << "no uninstall key";
    const std::u16string key = std::u16string(u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") +
                               kVirtualPortDriverProductCode;
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    EXPECT_FALSE(IsVirtualPortDriverReady()) << "no DisplayVersion";
    for (auto [version, ready] :
         {std::pair{u"8.00", true}, {u"7.90", false}, {u"12", true}, {u"v8", false}}) {
        RegSetValueExW(k, u"DisplayVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(version),
                       DWORD((std::char_traits<char16_t>::length(version) + 1) * 2));
        EXPECT_EQ(IsVirtualPortDriverReady(), ready) << vkr::toUtf8(version);
    }
    RegCloseKey(k);
}

TEST(Environment, VirtualSerialOrParallelPortByItsDosTarget) {
    vkr::testing::Machine m;
    ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, u"COM7", u"\\Device\\Serial2"));
    ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, u"COM9", u"\\Device\\VirtualComPort0"));
    EXPECT_FALSE(IsVirtualSerialOrParallelPort(u"COM7"));
    EXPECT_TRUE(IsVirtualSerialOrParallelPort(u"COM9"));
    EXPECT_TRUE(IsVirtualSerialOrParallelPort(u"LPT8")) << "no target at all";
    EXPECT_FALSE(IsVirtualSerialOrParallelPort(u"USB001"));
    EXPECT_FALSE(IsVirtualSerialOrParallelPort(u"com9")) << "the prefix is case-sensitive";
    EXPECT_FALSE(IsVirtualSerialOrParallelPort(nullptr));
}

TEST(SmallServices, WarningAndAnsiText) {
    vkr::testing::Machine m;
    vkr::robot::clearMessageBoxes();
    ShowWarning(nullptr, nullptr);
    ASSERT_EQ(vkr::robot::messageBoxes().size(), 1u);
    EXPECT_EQ(vkr::robot::messageBoxes()[0].text, u"Failed to change settings.");
    EXPECT_EQ(vkr::robot::messageBoxes()[0].caption, u"VK-R2210 Utility");
    EXPECT_EQ(vkr::robot::messageBoxes()[0].type & MB_ICONMASK, (UINT)MB_ICONWARNING);
    EXPECT_EQ(WideToAnsi(nullptr), nullptr);
    char* a = WideToAnsi(u"Caf\u00e9");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a, "Caf\xe9");
    delete[] a;
}

TEST(ResultMessages, RowsByCode) {
    struct {
        int32_t code;
        bool backup;
        const char16_t* key;
        UINT icon;
    } const cases[] = {
        {0, true, u"MSG_1201_00", MB_ICONINFORMATION},  {1, true, u"MSG_1201_01", MB_ICONINFORMATION},
        {-62, true, u"MSG_1202_01", MB_ICONWARNING},    {-41, true, u"MSG_013_00", MB_ICONWARNING},
        {-22, true, u"MSG_1202_00", MB_ICONWARNING},    {-27, true, u"MSG_012_02", MB_ICONERROR},
        {-64, false, u"MSG_1212_02", MB_ICONWARNING},   {-25, false, u"MSG_1212_00", MB_ICONWARNING},
        {-82, false, u"MSG_1212_00", MB_ICONWARNING},   {-81, false, u"MSG_012_02", MB_ICONERROR},
        {-63, false, u"MSG_1212_01", MB_ICONWARNING},   {-54, false, u"MSG_013_00", MB_ICONWARNING},
        {0, false, u"MSG_1211_00", MB_ICONINFORMATION}, {5, false, u"MSG_012_02", MB_ICONERROR},
        {-27, false, u"MSG_1212_00", MB_ICONWARNING},   {-26, false, u"MSG_012_02", MB_ICONERROR},
        {-22, false, u"MSG_1212_00", MB_ICONWARNING},   {-21, false, u"MSG_012_02", MB_ICONERROR},
    };
    for (auto c : cases) {
        const ResultMessage* row = c.backup ? BackupResultMessage(c.code) : RestoreResultMessage(c.code);
        EXPECT_EQ(std::u16string(row->key), c.key) << c.code;
        EXPECT_EQ(row->icon, c.icon) << c.code;
    }
    EXPECT_EQ(std::u16string(RestoreResultMessage(-64)->text).find(u"%d"), std::u16string::npos);
}
