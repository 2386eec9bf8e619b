// The device query session: the setting-item and busy replies as tables, the "D4" test of the device
// ID, and a served printer's settings read through the library's packet channel; "rs" that gets no
// reply fails.
#include "device_query.h"
#include "ut_config.h"

#include "installed_printer.h"
#include "sim_server.h"

#include <cstring>
#include <fstream>
#include <string>

namespace {

const BYTE* b(const char* s) { return reinterpret_cast<const BYTE*>(s); }
int n(const char* s) { return int(std::strlen(s)); }

int itemValue(const char* reply, int item, int* value = nullptr, int* state = nullptr) {
    int v = -7, st = 5;
    const int r = UtSettingItemValue(b(reply), n(reply), item, &v, &st);
    if (value)
        *value = v;
    if (state)
        *state = st;
    return r;
}

class Query : public InstalledPrinter {
protected:
    // A served printer named Q (on a usb connection unless told) with the state file's text.
    void serve(const std::string& state, std::vector<std::string> extra = {}) {
        statePath = m.root() / "q.state";
        std::ofstream(statePath) << state;
        extra.insert(extra.begin(), {"--state", statePath.string()});
        sim = std::make_unique<vkctltest::SimServer>(m, "q", extra);
        ASSERT_EQ(vkctl("add-printer Q --driver VK-R2200 --port SIM:q"), 0);
    }
    std::filesystem::path statePath;
    std::unique_ptr<vkctltest::SimServer> sim;
};

} // namespace

TEST(CarekitDeviceQuery, SettingItemReplies) {
    int v = 0, st = 0;
    EXPECT_EQ(itemValue("tp:0122:05;\f", 0x22, &v, &st), 1);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(itemValue("tp:0120:012C;\f", 32, &v), 1);
    EXPECT_EQ(v, 300);
    EXPECT_EQ(itemValue("tp:012A:ffFF;\f", 42, &v), 1);
    EXPECT_EQ(v, 0xFFFF);
    EXPECT_EQ(itemValue("tp:0122:x5;\f", 0x22, &v), 1);
    EXPECT_EQ(v, 5); // any other character counts as 0
    // Another item's digits, NA, a short reply, a value that ends the reply, another result.
    EXPECT_EQ(itemValue("tp:0123:05;\f", 0x22, nullptr, &st), 0);
    EXPECT_EQ(st, -1);
    EXPECT_EQ(itemValue("tp:0122:NA;\f", 0x22, nullptr, &st), 0);
    EXPECT_EQ(st, -1);
    EXPECT_EQ(itemValue("tp:0122:05;", 0x22), 0);
    EXPECT_EQ(itemValue("tp:0120:012C", 32, nullptr, &st), 0);
    EXPECT_EQ(st, -1);
    EXPECT_EQ(itemValue("tp:0022:05;\f", 0x22), 0);
    EXPECT_EQ(itemValue("tp:0122;05;\f", 0x22), 0);
    EXPECT_EQ(UtSettingItemValue(nullptr, 12, 1, nullptr, nullptr), 0);
}

TEST(CarekitDeviceQuery, BusyReplies) {
    CDeviceQuery q;
    EXPECT_EQ(q.ParseBusyReply(b("tp:0050:BUSY;\f"), 14), 0);
    EXPECT_EQ(q.replyState, 1);
    EXPECT_EQ(q.ParseBusyReply(b("tp:0050:NA;\f"), 12), 0);
    EXPECT_EQ(q.replyState, 2);
    EXPECT_EQ(q.ParseBusyReply(b("tp:0050:01;\f"), 12), 1);
    EXPECT_EQ(q.replyState, 0);
    q.replyState = 9;
    EXPECT_EQ(q.ParseBusyReply(b("tp:0150:01;\f"), 12), 0);
    EXPECT_EQ(q.ParseBusyReply(b("tp:0050:NA;"), 11), 0);
    EXPECT_EQ(q.replyState, 9);
}

TEST(CarekitDeviceQuery, D4AnywhereInTheCommandList) {
    auto d4 = [](const char* id) { return UtListsD4(b(id), n(id)); };
    EXPECT_TRUE(d4("MFG:Orvex;CMD:BDC,D4;MDL:VK-R2210;"));
    EXPECT_TRUE(d4("MFG:Orvex;CMD:BDC,XD4Y;"));
    EXPECT_FALSE(d4("MFG:Orvex;CMD:BDC,ESCPR;MDL:D4;"));
    EXPECT_FALSE(d4("MFG:Orvex;CMD:BDC,D\r4;"));
    EXPECT_FALSE(d4("MDL:D4;"));
}

TEST_F(Query, UsbPrinterSettingsThroughThePacketChannel) {
    serve("preset = ready\n[settings]\n34 = 5\n35 = 7\n42 = 65535\n43 = 2\n32 = 65534\n37 = 1\n38 = 2\n39 = 3\n"
          "36 = na\n");
    CDeviceQuery q;
    EXPECT_EQ(q.Open(u"Q", u""), 0);
    ASSERT_EQ(q.Open(u"Q", u"BDAPI.DLL"), 1);
    EXPECT_EQ(q.PacketChannel(), 0x10000005u);
    EXPECT_FALSE(q.OwnPacket());
    q.Close();
    q.Close();
    UtDeviceValues v;
    v.item35 = 99;
    ASSERT_EQ(ReadDeviceSettings(18, v, u"Q", u"BDAPI.DLL"), 1);
    EXPECT_EQ(v.item34, 5);
    EXPECT_EQ(v.item35, 7);
    ASSERT_EQ(ReadDeviceSettings(24, v, u"Q", u"BDAPI.DLL"), 1);
    EXPECT_EQ(v.item42, -1);
    EXPECT_EQ(v.item43, 2);
    ASSERT_EQ(ReadDeviceSettings(19, v, u"Q", u"BDAPI.DLL"), 1);
    EXPECT_EQ(v.item32, -2);
    EXPECT_EQ(v.item39, 3);
    // An item the printer does not have fails and leaves the values.
    v.item36 = 44;
    EXPECT_EQ(ReadDeviceSettings(20, v, u"Q", u"BDAPI.DLL"), 0);
    EXPECT_EQ(v.item36, 44);
    EXPECT_EQ(ReadDeviceSettings(5, v, u"Q", u"BDAPI.DLL"), 1);
    EXPECT_EQ(SendRsCommand(u"Q", u"BDAPI.DLL"), 1);
}

TEST_F(Query, SensorStateAndAnRsWithoutReply) {
    serve("preset = ready\n[device]\ntp = busy\n");
    UtDeviceValues v;
    EXPECT_EQ(ReadDeviceSettings(28, v, u"Q", u"BDAPI.DLL"), 0);
    EXPECT_EQ(v.item80State, 1);
    std::ofstream(statePath) << "preset = ready\n[faults]\nno-reply = yes\n";
    EXPECT_EQ(SendRsCommand(u"Q", u"BDAPI.DLL", 300), 0);
    EXPECT_EQ(SendRsCommand(u"Nobody", u"BDAPI.DLL", 300), 0);
}

// On a network connection whose print server speaks 1284.4 the session wraps its commands into its
// own SNMP packets on the plain channel.
TEST_F(Query, NetworkPrinterSettingsThroughOwnPackets) {
    serve("preset = ready\n[device]\nprint-server = d4\n[settings]\n34 = 5\n35 = 7\n", {"--connection", "network"});
    CDeviceQuery q;
    ASSERT_EQ(q.Open(u"Q", u"BDAPI.DLL"), 1);
    EXPECT_TRUE(q.OwnPacket());
    int value = 0;
    EXPECT_EQ(q.ReadSettingItem(35, &value), 1);
    EXPECT_EQ(value, 7);
    q.Close();
    UtDeviceValues v;
    ASSERT_EQ(ReadDeviceSettings(18, v, u"Q", u"BDAPI.DLL"), 1);
    EXPECT_EQ(v.item34, 5);
    EXPECT_EQ(v.item35, 7);
    EXPECT_EQ(SendRsCommand(u"Q", u"BDAPI.DLL"), 1);
    // Without "D4" the plain channel is not taken.
    std::ofstream(statePath) << "preset = ready\n[device]\nprint-server = plain\n";
    EXPECT_EQ(q.Open(u"Q", u"BDAPI.DLL"), 0);
}

// The status the launcher keeps for a network printer "\\srv\q", under its key name ",,srv,q".
TEST_F(Query, SpoolerStatusRecordOfANetworkPrinter) {
    ASSERT_EQ(LoadDriverHelper(u"VK-R2200"), 1);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Orvex\\PRINTER\\VK-R2200\\,,srv,q", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    auto set = [&](const WCHAR* name, const std::vector<BYTE>& data) {
        ASSERT_EQ(RegSetValueExW(key, name, 0, REG_BINARY, data.data(), DWORD(data.size())), ERROR_SUCCESS);
    };
    std::vector<BYTE> reply{'@', 'B', 'D', 'C', ' ', 'S', 'T', '2', '\r', '\n', 6, 0, 0x01, 1, 4, 0x1D, 1, 5};
    set(u"BD_FLAG", {2, 0, 0, 0});
    set(u"BD_STATUS", reply);
    g_utCachedStatusKind = 1;
    EXPECT_EQ(ReadSpoolerStatusRecord(u"\\\\srv\\q", u"VK-R2200"), 5);
    EXPECT_EQ(g_utCachedStatusKind, 3);
    // Another flag ends there; flag 1 leads to OXRT_INFO.
    set(u"BD_FLAG", {3, 0, 0, 0});
    EXPECT_EQ(ReadSpoolerStatusRecord(u"\\\\srv\\q", u"VK-R2200"), 0);
    EXPECT_EQ(g_utCachedStatusKind, 1);
    set(u"BD_FLAG", {1, 0, 0, 0});
    set(u"OXRT_INFO", {9, 0, 0, 0});
    EXPECT_EQ(ReadSpoolerStatusRecord(u"\\\\srv\\q", u"VK-R2200"), 9);
    EXPECT_EQ(g_utCachedStatusKind, 3);
    // A reply that does not parse falls through to OXRT_INFO too.
    set(u"BD_FLAG", {2, 0, 0, 0});
    set(u"BD_STATUS", {'x'});
    EXPECT_EQ(ReadSpoolerStatusRecord(u"\\\\srv\\q", u"VK-R2200"), 9);
    RegCloseKey(key);
    EXPECT_EQ(ReadSpoolerStatusRecord(u"\\\\srv\\other", u"VK-R2200"), 0);
    UnloadDriverHelper();
}
