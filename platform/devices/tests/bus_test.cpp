// The simulated USB bus as a caller of the device tree walks it: interface lists, the configuration
// manager's parent links and service names, and the hub device controls.
#include "fixture.h"
#include "vkr/testing/fake_usb_device.h"
#include "vkr/testing/machine.h"
#include "vkr/win/setupapi.h"
#include "vkr/win/usbioctl.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/wait.h>

using namespace devtest;
using vkr::testing::FakeDeviceDescription;
using vkr::testing::FakeFunction;
using vkr::testing::FakeInterface;
using vkr::testing::FakeUsbDevice;

namespace {

const GUID kVkUsb = {0x5DD901C0, 0xBCF4, 0x11D1, {0x97, 0x38, 0x00, 0x80, 0x29, 0xE6, 0xA5, 0xB3}};

// Each path takes two detail calls: the first passes no buffer and must fail with
// ERROR_INSUFFICIENT_BUFFER while reporting the size, the second fills a block of that size. A
// class without a device set gives an empty vector, so callers cannot tell that from a set with no
// interfaces.
std::vector<std::string> interfacePaths(const GUID& g) {
    std::vector<std::string> out;
    HDEVINFO list = SetupDiGetClassDevsA(&g, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (list == INVALID_HANDLE_VALUE)
        return out;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    // The loop ends on the first failed enumeration, whatever the cause. The check after it reads
    // the last error at once, before any other call can change it, to prove that the list simply
    // ran out.
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(list, nullptr, &g, i, &data); ++i) {
        DWORD size = 0;
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(list, &data, nullptr, 0, &size, nullptr));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
        std::vector<char> block(size, 0);
        auto* d = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(block.data());
        // cbSize describes the fixed structure, not the allocated block; the block's real length
        // travels in the size argument.
        d->cbSize = 8;
        if (SetupDiGetDeviceInterfaceDetailA(list, &data, d, size, nullptr, nullptr))
            out.push_back(d->DevicePath);
    }
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));
    SetupDiDestroyDeviceInfoList(list);
    return out;
}

// "\\?\usb#vid_..&pid_..#serial#{guid}" -> "USB\VID_..&PID_..\SERIAL".
std::string instanceOfPath(const std::string& path) {
    // Skips the four characters of the "\\?\" prefix. A path shorter than that makes substr throw.
    std::string rest = path.substr(4), out;
    // Takes three pieces, each ended by '#', and joins them with backslashes. The GUID after the
    // third '#' is left out, and a path with fewer than three marks gives an empty string.
    for (int part = 0; part < 3; ++part) {
        size_t hash = rest.find('#');
        if (hash == std::string::npos)
            return {};
        out += (part ? "\\" : "") + rest.substr(0, hash);
        rest = rest.substr(hash + 1);
    }
    // Interface paths come in lower case, so "vk0001" has to become "VK0001" to equal an instance
    // id.
    std::transform(out.begin(), out.end(), out.begin(), ::toupper);
    return out;
}

// A failed query gives an empty string, just as an empty value would. hubAbove takes an empty
// service name as the end of its walk.
std::string property(DEVINST d, ULONG which) {
    char buf[256];
    ULONG len = sizeof buf;
    return CM_Get_DevNode_Registry_PropertyA(d, which, nullptr, buf, &len, 0) == CR_SUCCESS ? buf : "";
}

// The comparison is case-sensitive and instanceOfPath returns upper case, so the instance must be
// upper case too. No match gives an empty path.
std::string hubPathOf(const std::string& instance) {
    for (const auto& p : interfacePaths(GUID_DEVINTERFACE_USB_HUB))
        if (instanceOfPath(p) == instance)
            return p;
    return {};
}

// One buffer serves as both request and answer. A failed control gives -1, which makes hubAbove's
// loop over the ports run zero times.
int portCount(HANDLE hub) {
    uint8_t buf[80] = {};
    DWORD n = 0;
    if (!DeviceIoControl(hub, IOCTL_USB_GET_NODE_INFORMATION, buf, sizeof buf, buf, sizeof buf, &n, nullptr))
        return -1;
    return reinterpret_cast<USB_NODE_INFORMATION*>(buf)->u.HubInformation.HubDescriptor.bNumberOfPorts;
}

// The record holds the port in bytes 0 to 3, the full length in bytes 4 to 7 and the name from
// byte 8. A first call with a 12-byte head learns the length, and a second call with a buffer of
// that length fetches the whole name. A failure of either control gives an empty key.
std::string driverKeyAt(HANDLE hub, ULONG port) {
    uint8_t head[12] = {};
    std::memcpy(head, &port, 4);
    DWORD n = 0;
    if (!DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, head, sizeof head, head,
                         sizeof head, &n, nullptr))
        return {};
    ULONG actual;
    std::memcpy(&actual, head + 4, 4);
    std::vector<uint8_t> full(actual, 0);
    // The second request goes out in a new buffer, so the port has to be written into it again.
    std::memcpy(full.data(), &port, 4);
    if (!DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, full.data(), actual, full.data(),
                         actual, &n, nullptr))
        return {};
    std::string key;
    // The name is UTF-16. Stepping by two keeps the low byte of each unit, which is enough for an
    // ASCII key, and skipping zeros drops the terminator.
    for (size_t i = 8; i + 1 < full.size(); i += 2)
        if (full[i])
            key += static_cast<char>(full[i]);
    return key;
}

// The hub is held as an instance id, which hubPathOf turns into a path that can be opened. Ports
// count from 1, so the initial 0 is no real port.
struct HubPort {
    std::string hub;
    int port = 0, ports = 0;
};

// The hub above a device: up the parents until a hub driver serves one, then the port on it whose
// device has the driver key of the node just below it.
bool hubAbove(const std::string& instance, HubPort& out) {
    static const char* const kHubServices[] = {"usbhub", "usbhub3", "nusb3hub"};
    DEVINST node;
    if (CM_Locate_DevNodeA(&node, const_cast<char*>(instance.c_str()), 0) != CR_SUCCESS)
        return false;
    // Holds the driver key of the node directly under the parent being looked at. It must move up
    // together with node, because a hub port reports the key of the device plugged into it, not
    // that of a function further down.
    std::string below = property(node, CM_DRP_DRIVER);
    for (;;) {
        DEVINST parent;
        if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS)
            return false;
        std::string service = property(parent, CM_DRP_SERVICE);
        // Running out of parents or meeting one without a service ends the walk with false.
        // locationId uses that result to stop at the top of the tree.
        if (service.empty())
            return false;
        // Only the length of the listed name is compared, without regard to case, so "USBHUB3"
        // already matches the first entry.
        if (std::any_of(std::begin(kHubServices), std::end(kHubServices), [&](const char* s) {
                return strncasecmp(service.c_str(), s, std::strlen(s)) == 0;
            })) {
            char id[256];
            CM_Get_Device_IDA(parent, id, sizeof id, 0);
            out.hub = id;
            break;
        }
        below = property(parent, CM_DRP_DRIVER);
        node = parent;
    }
    HANDLE hub = CreateFileA(hubPathOf(out.hub).c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (hub == INVALID_HANDLE_VALUE)
        return false;
    out.ports = portCount(hub);
    // Port numbers run from 1 up to and including the count. Driver keys are compared without
    // regard to case.
    for (int p = 1; p <= out.ports; ++p)
        if (strcasecmp(driverKeyAt(hub, p).c_str(), below.c_str()) == 0) {
            out.port = p;
            break;
        }
    CloseHandle(hub);
    return out.port > 0;
}

// The order of this table matters, because locationId turns a root hub's position into a digit.
// Hubs reached through the HCD names come first, in number order, then root hubs found only by
// their interface. A number that does not open is skipped and leaves no gap in the positions.
std::vector<std::string> rootHubTable() {
    std::vector<std::string> table;
    for (int n = 0; n < 16; ++n) {
        HANDLE h = CreateFileA(("\\\\.\\HCD" + std::to_string(n)).c_str(), GENERIC_WRITE, FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            continue;
        // The same two-step query as for driver keys, but this record has no port: the length is
        // in bytes 0 to 3 and the name starts at byte 4.
        uint8_t head[8] = {};
        DWORD got = 0;
        EXPECT_TRUE(
            DeviceIoControl(h, IOCTL_USB_GET_ROOT_HUB_NAME, nullptr, 0, head, sizeof head, &got, nullptr));
        ULONG actual;
        std::memcpy(&actual, head, 4);
        std::vector<uint8_t> full(actual);
        EXPECT_TRUE(
            DeviceIoControl(h, IOCTL_USB_GET_ROOT_HUB_NAME, nullptr, 0, full.data(), actual, &got, nullptr));
        // The prefix is put in front so that the name can be compared with the paths from
        // interfacePaths.
        std::string name = "\\\\?\\";
        for (size_t i = 4; i + 1 < full.size(); i += 2)
            if (full[i])
                name += static_cast<char>(full[i]);
        table.push_back(name);
        CloseHandle(h);
    }
    // A hub with another hub above it is not a root and is passed over. A root hub already entered
    // through its controller is recognised by its path, ignoring case, and not added twice.
    for (const auto& p : interfacePaths(GUID_DEVINTERFACE_USB_HUB)) {
        HubPort unused;
        if (!hubAbove(instanceOfPath(p), unused) &&
            std::none_of(table.begin(), table.end(),
                         [&](const auto& t) { return strcasecmp(t.c_str(), p.c_str()) == 0; }))
            table.push_back(p);
    }
    return table;
}

// One character per number: 9 gives '9', 10 gives 'a', 35 gives 'z', and 36 or a negative number
// gives '-'. This keeps each pair in a location id exactly two characters wide.
char digit(int v) {
    return v >= 0 && v <= 9 ? char('0' + v) : v >= 10 && v <= 35 ? char('a' + v - 10) : '-';
}

// Builds the id from the device outwards. Each hub on the way adds a pair of port and port count,
// and the root hub's position and the number of root hubs go in front of them all.
std::string locationId(std::string instance) {
    std::vector<std::string> table = rootHubTable();
    std::string id;
    HubPort hp;
    while (hubAbove(instance, hp)) {
        // The pair goes in front because the walk climbs towards the root while the id reads from
        // the root down. The hub just found is then the starting point of the next round.
        id = std::string{digit(hp.port), digit(hp.ports)} + id;
        instance = hp.hub;
    }
    std::string path = hubPathOf(instance);
    auto it = std::find_if(table.begin(), table.end(),
                           [&](const auto& t) { return strcasecmp(t.c_str(), path.c_str()) == 0; });
    // Positions in the table count from 1, so "00" cannot be mistaken for a root hub that was
    // found.
    if (it == table.end())
        return "00" + id;
    return std::string{digit(static_cast<int>(it - table.begin()) + 1),
                       digit(static_cast<int>(table.size()))} +
           id;
}

// Every function made here has the same vendor and product id, so devices in one test differ only
// by serial, node and place.
FakeFunction printerFunction(const std::string& serial, const std::string& node, uint32_t portNumber) {
    FakeInterface printer;
    printer.cls = "printer";
    printer.node = node;
    printer.portNumber = portNumber;
    FakeFunction f;
    f.vendorId = 0x0A5F;
    f.productId = 0x0E10;
    f.serial = serial;
    f.interfaces = {printer};
    return f;
}

// The machine is a member, so it exists before SetUp writes the topology and lasts until the test
// body has finished.
class Bus : public ::testing::Test {
protected:
    vkr::testing::Machine machine;
    void SetUp() override {
        // The location ids expected below are made of these counts: two controllers, with 4 and 7
        // root ports, and a 4-port hub on port 2 of HCD1. Changing one changes the expected
        // strings.
        vkr::testing::writeUsbTopology("[HCD0]\nRootPorts=4\n[HCD1]\nRootPorts=7\n[Hub 1.2]\nPorts=4\n");
    }
};

} // namespace

TEST_F(Bus, ADeviceBehindAHubIsFoundThroughTheHostControllersAndTheParentWalk) {
    FakeUsbDevice device({"1.2", 3, 0, {printerFunction("VK0001", "USBPRN1", 1)}});
    auto printers = interfacePaths(GUID_DEVINTERFACE_USBPRINT);
    ASSERT_EQ(printers.size(), 1u);
    EXPECT_EQ(printers[0], "\\\\?\\usb#vid_0a5f&pid_0e10#vk0001#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}");
    std::string instance = instanceOfPath(printers[0]);
    EXPECT_EQ(instance, "USB\\VID_0A5F&PID_0E10\\VK0001");
    // Read in pairs: "22" is the second of two root hubs, "27" is port 2 of its 7 ports, where hub
    // 1.2 sits, and "34" is port 3 of that hub's 4 ports.
    EXPECT_EQ(locationId(instance), "222734");
    // Hub 1.2 also has a hub interface, but it has a hub above it and so stays out of the table.
    EXPECT_EQ(rootHubTable().size(), 2u);

    // The connection record of the port tells the device's ids.
    HANDLE hub = CreateFileA(hubPathOf("USB\\VID_0000&PID_0000\\HUB1_2").c_str(), GENERIC_WRITE,
                             FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(hub, INVALID_HANDLE_VALUE);
    // The request begins with the port as a 32-bit little-endian number, so setting the first byte
    // and leaving the others zero asks for port 3.
    uint8_t buf[36] = {3};
    DWORD n = 0;
    ASSERT_TRUE(DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, buf, sizeof buf, buf,
                                sizeof buf, &n, nullptr));
    auto* c = reinterpret_cast<USB_NODE_CONNECTION_INFORMATION*>(buf);
    EXPECT_EQ(c->ConnectionStatus, DeviceConnected);
    EXPECT_EQ(c->DeviceDescriptor.idVendor, 0x0A5F);
    EXPECT_EQ(c->DeviceDescriptor.idProduct, 0x0E10);
    buf[0] = 9;
    EXPECT_FALSE(DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, buf, sizeof buf, buf,
                                 sizeof buf, &n, nullptr))
        << "port 9 of a 4-port hub";
    CloseHandle(hub);

    // The printing interface opens the device's node.
    HANDLE h = openDevice(printers[0]);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD w = 0;
    ASSERT_TRUE(WriteFile(h, "abc", 3, &w, nullptr));
    EXPECT_EQ(device.node("USBPRN1").written(), (std::vector<uint8_t>{'a', 'b', 'c'}));
    CloseHandle(h);
}

TEST_F(Bus, ThePrintingInterfaceKeyNamesTheSpoolerPort) {
    FakeUsbDevice device({"0", 1, 0, {printerFunction("", "USBPRN1", 1)}});
    HDEVINFO list = SetupDiGetClassDevsA(&GUID_DEVINTERFACE_USBPRINT, nullptr, nullptr,
                                         DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(list, nullptr, &GUID_DEVINTERFACE_USBPRINT, 0, &data));
    HKEY key = SetupDiOpenDeviceInterfaceRegKey(list, &data, 0, KEY_READ);
    // Failure to open this key is reported as INVALID_HANDLE_VALUE, not as a null key.
    ASSERT_NE(key, reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
    DWORD port = 0, size = sizeof port, type = 0;
    ASSERT_EQ(RegQueryValueExA(key, "Port Number", nullptr, &type, reinterpret_cast<BYTE*>(&port), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_DWORD));
    EXPECT_EQ(port, 1u);
    char base[16];
    // The size is both input and output and still holds the 4 bytes of the previous value, so it
    // is set anew.
    size = sizeof base;
    EXPECT_EQ(RegQueryValueExA(key, "Base Name", nullptr, nullptr, reinterpret_cast<BYTE*>(base), &size),
              ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(SetupDiEnumDeviceInfo(list, 0, &info));
    EXPECT_FALSE(SetupDiEnumDeviceInfo(list, 1, &info));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));
    char id[128];
    ASSERT_EQ(CM_Get_Device_IDA(info.DevInst, id, sizeof id, 0), DWORD(CR_SUCCESS));
    // The place is made of hub "0" and port 1, the first two values of the description.
    EXPECT_EQ(std::string(id), "USB\\VID_0A5F&PID_0E10\\LOC0_1")
        << "a device without a serial is named by its place";
    EXPECT_EQ(CM_Get_Device_IDA(info.DevInst, id, 5, 0), DWORD(CR_BUFFER_SMALL));
    SetupDiDestroyDeviceInfoList(list);
    // The first call ended the list, so a second call on the same handle has to fail.
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(list));
}

TEST_F(Bus, DevicesThatComeAndGoAreSeenByTheNextEnumeration) {
    // Held by pointer so that the test can unplug and then destroy the device before its scope
    // ends.
    auto device =
        std::make_unique<FakeUsbDevice>(FakeDeviceDescription{"0", 2, 0, {printerFunction("A1", "P1", 1)}});
    ASSERT_EQ(interfacePaths(GUID_DEVINTERFACE_USBPRINT).size(), 1u);
    device->unplug();
    EXPECT_TRUE(interfacePaths(GUID_DEVINTERFACE_USBPRINT).empty());
    DEVINST d;
    EXPECT_EQ(CM_Locate_DevNodeA(&d, const_cast<char*>("USB\\VID_0A5F&PID_0E10\\A1"), 0),
              DWORD(CR_NO_SUCH_DEVNODE));
    device.reset();

    // A description whose server is gone counts as absent.
    pid_t child = fork();
    // The child leaves through _exit so that it does not run the exit handlers inherited from the
    // test process.
    if (child == 0)
        _exit(0);
    // Until it is waited for, an ended child keeps its process entry. Reaping it leaves a pid that
    // no longer belongs to a process.
    waitpid(child, nullptr, 0);
    std::ofstream(machine.root() / "dev" / "usb" / "dev-0.3.ini")
        << "[Device]\nPid=" << child << "\nHub=0\nPort=3\n[Function 1]\nVendorId=1\nProductId=2\nSerial=X\n"
        << "[Function 1 Interface 1]\nClass=printer\nNode=P9\n";
    EXPECT_TRUE(interfacePaths(GUID_DEVINTERFACE_USBPRINT).empty());

    // Two devices on one port: the first keeps it.
    FakeUsbDevice a({"0", 4, 0, {printerFunction("A", "PA", 1)}});
    // Serial, node and port number all differ from the first device, so only the shared place can
    // hide this one.
    FakeUsbDevice b({"0", 4, 0, {printerFunction("B", "PB", 2)}});
    EXPECT_EQ(interfacePaths(GUID_DEVINTERFACE_USBPRINT).size(), 1u);
}

// One device on port 1 of root hub 1 carries a hub of 3 ports, and each function names the port it
// sits on. The printer function has two interfaces, so it appears both in the printing class and
// in the driver's own class.
TEST_F(Bus, ACompositeDeviceShowsItsFunctionsBehindItsOwnHub) {
    FakeInterface hid;
    hid.cls = "hid";
    hid.node = "HIDSIDE";
    hid.featureLength = 64;
    FakeFunction loader;
    loader.port = 1;
    loader.vendorId = 0x0A5F;
    loader.productId = 0x0311;
    loader.serial = "S1";
    loader.interfaces = {hid};
    FakeInterface vk;
    vk.cls = "vkusb";
    vk.node = "VKUSB001";
    FakeInterface disc;
    disc.cls = "disc";
    disc.node = "DISC0";
    FakeFunction printer = printerFunction("S2", "USBPRN2", 2);
    printer.port = 2;
    printer.interfaces.push_back(vk);
    FakeFunction drive;
    drive.port = 3;
    drive.vendorId = 0x0A5F;
    drive.productId = 0x0400;
    drive.serial = "S3";
    drive.interfaces = {disc};
    FakeUsbDevice device({"1", 1, 3, {loader, printer, drive}});

    auto hids = interfacePaths(GUID_DEVINTERFACE_HID);
    auto printers = interfacePaths(GUID_DEVINTERFACE_USBPRINT);
    auto discs =
        interfacePaths({0x53F56308, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}});
    ASSERT_EQ(hids.size(), 1u);
    ASSERT_EQ(printers.size(), 1u);
    ASSERT_EQ(discs.size(), 1u);
    // The HID collection and the drive sit below their USB devices; the walk still ends at the same hub.
    EXPECT_EQ(locationId(instanceOfPath(hids[0])), "221713");
    EXPECT_EQ(locationId(instanceOfPath(printers[0])), "221723");
    EXPECT_EQ(locationId(instanceOfPath(discs[0])), "221733");

    auto vks = interfacePaths(kVkUsb);
    ASSERT_EQ(vks.size(), 1u);
    // A sub-channel is opened by adding its name to the interface path; the fake device records
    // its data under "VKUSB001/VK".
    HANDLE sub = openDevice(vks[0] + "\\VK", FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(sub, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD w = 0;
    ASSERT_TRUE(WriteFile(sub, "vk", 2, &w, nullptr));
    EXPECT_EQ(device.node("VKUSB001/VK").written().size(), 2u);
    CloseHandle(sub);
    HANDLE dm = openDevice("\\\\.\\VKUSB001\\DM", FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_NE(dm, INVALID_HANDLE_VALUE);
    CloseHandle(dm);
    EXPECT_EQ(openDevice(vks[0]), INVALID_HANDLE_VALUE)
        << "the driver's device opens by its sub-channels only";
}
