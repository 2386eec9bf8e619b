// Discovery over the simulated USB bus with devices the test serves itself, and the text helpers.
#include "discovery.h"
#include "setupapi_binding.h"

#include <gtest/gtest.h>
#include <vkr/testing/fake_usb_device.h>
#include <vkr/testing/machine.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

using vkr::testing::FakeDeviceDescription;
using vkr::testing::FakeFunction;
using vkr::testing::FakeInterface;
using vkr::testing::FakeUsbDevice;

namespace {

FakeFunction printer(uint16_t vendor, uint16_t product, const std::string& serial, const std::string& node,
                     uint32_t portNumber, std::optional<std::string> baseName = std::nullopt) {
    FakeInterface i;
    i.cls = "printer";
    i.node = node;
    i.portNumber = portNumber;
    i.baseName = std::move(baseName);
    FakeFunction f;
    f.vendorId = vendor;
    f.productId = product;
    f.serial = serial;
    f.interfaces = {i};
    return f;
}

std::string instanceOf(const std::string& path) {
    char id[1024] = {};
    EXPECT_EQ(vkccc::DevicePathToInstanceId(path.c_str(), id, sizeof id), 1) << path;
    return id;
}

std::string printerPath(int index) {
    char path[vkccc::kDevicePathSize] = {};
    vkccc::FindDevicePathByIndex(&vkccc::kUsbPrintInterface, index, path);
    return path;
}

std::string locationOfPrinter(int index) {
    char id[vkccc::kLocationIdSize] = {};
    vkccc::GetUsbLocationId(instanceOf(printerPath(index)).c_str(), id);
    return id;
}

std::vector<vkccc::DeviceRecord> search(int32_t capacity, const int32_t* products, const int32_t* vendors,
                                        const char* filter, int32_t* count) {
    std::vector<vkccc::DeviceRecord> records(static_cast<size_t>(capacity) + 1);
    std::memset(records.data(), 0, records.size() * sizeof records[0]);
    vkccc::EnumerateUsbDevices(capacity, records.data(), count, &vkccc::kUsbPrintInterface, vkccc::kRecordUsbPrint,
                               products, vendors, filter);
    return records;
}

class Discovery : public ::testing::Test {
protected:
    void SetUp() override { vkccc::testing::ForgetRootHubTable(); }
    void TearDown() override {
        vkccc::testing::ForgetRootHubTable();
        vkccc::testing::SetSettingsFolder("");
        EXPECT_EQ(vkccc::setupapi::UseCount(), 0) << "every search gives its uses back";
    }
    vkr::testing::Machine machine;
};

} // namespace

TEST(DiscoveryText, LocationDigitsFiltersInstanceIdsAndDeviceIdFields) {
    for (auto [value, digit] : {std::pair{0, '0'}, {9, '9'}, {10, 'a'}, {35, 'z'}, {36, '-'}, {-1, '-'}, {40, '-'}})
        EXPECT_EQ(vkccc::LocationIdDigit(value), digit) << value;

    struct FilterCase {
        const char* location;
        const char* filter;
        bool match;
    } filters[] = {{"1234", "12", true},      {"1534", "12", true},  {"123456", "12", false},
                   {"1234", nullptr, true},   {"2234", "12", false}, {"12", "", true},
                   {"223434", "2234", true}, {"224434", "2234", false}};
    for (const auto& c : filters)
        EXPECT_EQ(vkccc::LocationIdMatchesFilter(c.location, c.filter), c.match)
            << c.location << " / " << (c.filter ? c.filter : "null");

    struct PathCase {
        const char* path;
        const char* instance; // null: refused
    } paths[] = {
        {"\\\\?\\usb#vid_ffff&pid_0e10#vkr0000001#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}",
         "USB\\VID_FFFF&PID_0E10\\VKR0000001"},
        {"\\\\?\\hid#vid_ffff&pid_0311#7&1#{4d1e55b2}", "HID\\VID_FFFF&PID_0311\\7&1"},
        {"\\\\.\\usb#a#b#c", nullptr},
        {"\\\\?\\usb#only#two", nullptr},
    };
    for (const auto& c : paths) {
        char out[256] = "untouched";
        EXPECT_EQ(vkccc::DevicePathToInstanceId(c.path, out, sizeof out), c.instance ? 1 : 0) << c.path;
        if (c.instance) {
            EXPECT_STREQ(out, c.instance);
        }
    }

    const char* id = "MFG:Orvex;MDL:VK-R2200;BSFU:VKR,1.00,120,01;CLS:PRINTER;";
    struct FieldCase {
        const char* key;
        int32_t size;
        const char* value;
    } fields[] = {{"MDL:", 128, "VK-R2200"}, {"BSFU:", 64, "VKR,1.00,120,01"}, {"BSFU:", 15, "unchanged"},
                  {"BSFU:", 16, "VKR,1.00,120,01"}, {"SN:", 64, "unchanged"}};
    for (const auto& c : fields) {
        char buffer[128] = "unchanged";
        vkccc::GetDeviceIdField(c.key, id, c.size, buffer);
        EXPECT_STREQ(buffer, c.value) << c.key << " " << c.size;
    }
}

TEST_F(Discovery, LocationIdsNameTheHubPortsFromTheRoot) {
    vkr::testing::writeUsbTopology("[HCD0]\nRootPorts=4\n[HCD1]\nRootPorts=7\n[Hub 1.2]\nPorts=4\n[Hub 0.1]\nPorts=40\n");
    FakeUsbDevice behind({"1.2", 3, 0, {printer(0x0A5F, 0x0E10, "A1", "PA", 1)}});
    FakeUsbDevice far({"0.1", 38, 0, {printer(0x0A5F, 0x0E10, "B1", "PB", 2)}});
    std::vector<std::string> ids{locationOfPrinter(0), locationOfPrinter(1)};
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"1214--", "222734"})) << "port 38 of a 40-port hub";
    EXPECT_EQ(vkccc::testing::RootHubCount(), 2);

    // From a location id to the hub and its port, and back.
    char path[260] = {};
    int32_t port = 0;
    ASSERT_EQ(vkccc::LocationIdToSymbolicLink("222734", path, &port), 1);
    EXPECT_EQ(port, 3);
    char back[64] = {};
    ASSERT_EQ(vkccc::SymbolicLinkToLocationId(path, 3, back, sizeof back), 1);
    EXPECT_STREQ(back, "222734");
    ASSERT_EQ(vkccc::LocationIdToSymbolicLink("2227", path, &port), 1) << "the root hub of the second controller";
    EXPECT_EQ(port, 2);
    EXPECT_EQ(vkccc::SymbolicLinkToLocationId(path, 2, back, sizeof back), 1);
    EXPECT_STREQ(back, "2227");
    EXPECT_EQ(vkccc::LocationIdToSymbolicLink("22", path, &port), 0) << "two characters name no hub port";
    EXPECT_EQ(vkccc::LocationIdToSymbolicLink("9934", path, &port), 0);

    // A device that is no hub answers its own id without a pair.
    std::string device = ids[1] == locationOfPrinter(0) ? printerPath(0) : printerPath(1);
    EXPECT_EQ(vkccc::SymbolicLinkToLocationId(device.c_str(), 5, back, sizeof back), 1);
    EXPECT_STREQ(back, "222734");

    char found[vkccc::kDevicePathSize] = {};
    vkccc::FindDevicePathByLocationId(&vkccc::kUsbPrintInterface, "222734", found);
    EXPECT_EQ(std::string(found), device);
    vkccc::FindDevicePathByLocationId(&vkccc::kUsbPrintInterface, "2227", found);
    EXPECT_STREQ(found, "");
    vkccc::FindDevicePathByInstanceId(&vkccc::kUsbPrintInterface, instanceOf(device).c_str(), found);
    EXPECT_EQ(std::string(found), device);
}

TEST_F(Discovery, TheSearchKeepsToTheIdListsTheFilterAndTheCapacity) {
    vkr::testing::writeUsbTopology("[HCD0]\nRootPorts=4\n[HCD1]\nRootPorts=4\n");
    FakeUsbDevice a({"0", 3, 0, {printer(0x0A5F, 0x0E10, "A1", "PA", 1)}});
    FakeUsbDevice b({"0", 1, 0, {printer(0x0A5F, 0x0E20, "B1", "PB", 2)}});
    FakeUsbDevice c({"1", 2, 0, {printer(0x04B8, 0x0E10, "C1", "PC", 3)}});
    a.node("PA").answer(vkr::devnode::kControl, 0x220034,
                        {0, {'M', 'D', 'L', ':', 'V', 'K', '-', 'R', '2', '2', '0', '0', ';', 'B', 'S', 'F', 'U', ':',
                             'X', ',', 'Y', ',', 'Z', ';', 0}});
    const int32_t vendor[] = {0x0A5F, 0};
    const int32_t product[] = {0x0E10, 0x0E30, 0};
    const int32_t none[] = {0, 0x0E10};
    struct Case {
        const int32_t* products;
        const int32_t* vendors;
        const char* filter;
        int32_t capacity;
        std::vector<std::string> locations;
    } cases[] = {
        {nullptr, nullptr, nullptr, 8, {"1214", "1234", "2224"}},
        {nullptr, vendor, nullptr, 8, {"1214", "1234"}},
        {product, vendor, nullptr, 8, {"1234"}},
        {none, nullptr, nullptr, 8, {}},
        {nullptr, nullptr, "12", 8, {"1214", "1234"}},
        {nullptr, nullptr, "22", 8, {"2224"}},
        {nullptr, nullptr, "1234", 8, {}},
        {nullptr, nullptr, nullptr, 0, {}},
        {nullptr, nullptr, nullptr, 1, {"?"}},
    };
    for (const auto& k : cases) {
        int32_t count = -1;
        auto records = search(k.capacity, k.products, k.vendors, k.filter, &count);
        std::vector<std::string> got;
        for (int32_t i = 0; i < count; ++i) {
            EXPECT_EQ(records[static_cast<size_t>(i)].port.kind, vkccc::kRecordUsbPrint);
            EXPECT_STREQ(records[static_cast<size_t>(i)].displayName, records[static_cast<size_t>(i)].port.locationId);
            got.push_back(records[static_cast<size_t>(i)].port.locationId);
        }
        std::sort(got.begin(), got.end());
        if (k.locations == std::vector<std::string>{"?"}) {
            EXPECT_EQ(got.size(), 1u);
        } else {
            EXPECT_EQ(got, k.locations) << (k.filter ? k.filter : "") << " capacity " << k.capacity;
        }
        EXPECT_EQ(records[static_cast<size_t>(k.capacity)].port.kind, 0) << "nothing past the capacity";
    }
    int32_t count = 0;
    auto records = search(8, product, vendor, nullptr, &count);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(records[0].modelName, "VK-R2200");
    EXPECT_STREQ(records[0].firmwareId, "X,Y,Z");
    char path[vkccc::kDevicePathSize] = {};
    vkccc::FindDevicePathByIndex(&vkccc::kUsbPrintInterface, records[0].port.deviceNumber, path);
    EXPECT_EQ(instanceOf(path), "USB\\VID_0A5F&PID_0E10\\A1") << "the record's number is the device's index";
}

TEST_F(Discovery, SpoolerPortsFindTheirPrintingInterface) {
    vkr::testing::writeUsbTopology("[HCD0]\nRootPorts=4\n");
    FakeUsbDevice a({"0", 1, 0, {printer(0x0A5F, 0x0E10, "A1", "PA", 1)}});
    FakeUsbDevice b({"0", 2, 0, {printer(0x0A5F, 0x0E10, "B1", "PB", 7, std::string("DOT4_"))}});
    FakeUsbDevice c({"0", 3, 0, {printer(0x0A5F, 0x0E10, "C1", "PC", 0)}});
    struct Case {
        const char* port;
        const char* instance; // null: none
    } cases[] = {{"USB001", "USB\\VID_0A5F&PID_0E10\\A1"}, {"USB1", "USB\\VID_0A5F&PID_0E10\\A1"}, {"usb001", nullptr},
                 {"DOT4_007", "USB\\VID_0A5F&PID_0E10\\B1"}, {"USB007", nullptr},
                 {"USB000", nullptr}, {"COM1", nullptr}};
    for (const auto& k : cases) {
        char path[vkccc::kDevicePathSize] = {};
        EXPECT_EQ(vkccc::FindUsbPrintPortPath(k.port, path), k.instance ? 1 : 0) << k.port;
        if (k.instance) {
            EXPECT_EQ(instanceOf(path), k.instance) << k.port;
        }
    }
    EXPECT_EQ(vkccc::FindUsbPrintPortPath(nullptr, nullptr), 0);
}

TEST_F(Discovery, AHubOfAnUnknownDriverCountsWhenTheSettingNamesIt) {
    vkr::testing::writeUsbTopology("[HCD0]\nRootPorts=4\n[Hub 0.2]\nPorts=4\nService=VendorHub7\n");
    FakeUsbDevice a({"0.2", 1, 0, {printer(0x0A5F, 0x0E10, "A1", "PA", 1)}});
    EXPECT_EQ(locationOfPrinter(0), "1124") << "seen as the port of the hub's own place";
    std::ofstream(machine.path(u"C:\\Setting.ini")) << "[Search]\nUserUSBHubName=vendorhub\n";
    vkccc::testing::SetSettingsFolder("C:\\");
    EXPECT_EQ(locationOfPrinter(0), "112414") << "read again at each search";
}

TEST_F(Discovery, SerialAndParallelNamesOfOneDigit) {
    for (const char* name : {"COM0", "COM7", "COM10", "LPT2", "LPT10", "COMX"})
        ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, name, "\\Device\\Null")) << name;
    std::vector<vkccc::DeviceRecord> records(8);
    std::memset(records.data(), 0, records.size() * sizeof records[0]);
    int32_t count = -1;
    vkccc::QueryComLptDevices(8, records.data(), &count, 0);
    std::vector<std::string> names;
    for (int32_t i = 0; i < count; ++i) {
        names.push_back(records[static_cast<size_t>(i)].displayName);
        EXPECT_EQ(records[static_cast<size_t>(i)].port.comIndex, names.back()[3] - '0');
        EXPECT_EQ(records[static_cast<size_t>(i)].port.kind, 0);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::count(names.begin(), names.end(), "COM0"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "COM7"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "COM10"), 0);
    vkccc::QueryComLptDevices(8, records.data(), &count, 1);
    bool lpt2 = false;
    for (int32_t i = 0; i < count; ++i) {
        EXPECT_STRNE(records[static_cast<size_t>(i)].displayName, "LPT10");
        lpt2 = lpt2 || (std::string(records[static_cast<size_t>(i)].displayName) == "LPT2" &&
                        records[static_cast<size_t>(i)].port.lptIndex == 2);
    }
    EXPECT_TRUE(lpt2);
    count = -1;
    vkccc::QueryComLptDevices(0, records.data(), &count, 0);
    EXPECT_EQ(count, 0);
}

TEST_F(Discovery, TheHidClassComesFromTheHidLibraryOnce) {
    const GUID* g = vkccc::GetHidInterfaceGuid();
    const GUID hid = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
    EXPECT_EQ(std::memcmp(g, &hid, sizeof hid), 0);
    EXPECT_EQ(vkccc::GetHidInterfaceGuid(), g);
}
