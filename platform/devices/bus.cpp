#include "devices/bus.h"
#include "devices/ini.h"
#include "vkr/machine.h"
#include "vkr/win/setupapi.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <unordered_map>

namespace fs = std::filesystem;

namespace vkr::devices {

const GUID kVkUsbInterface = {0x5DD901C0, 0xBCF4, 0x11D1, {0x97, 0x38, 0x00, 0x80, 0x29, 0xE6, 0xA5, 0xB3}};
const GUID kDiscInterface = {0x53F56308, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

namespace {

constexpr GUID kUsbClass = {0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr GUID kHidClass = {0x745A17A0, 0x74D3, 0x11D0, {0xB6, 0xFE, 0x00, 0xA0, 0xC9, 0x0F, 0x57, 0xDA}};
constexpr GUID kCdromClass = {0x4D36E965, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

constexpr int kMaxPorts = 127;

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

// Serial numbers end up in instance ids and interface paths: no separators of either.
bool safeSerial(std::string_view s) {
    if (s.empty() || s.size() > 120)
        return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
               c == '-' || c == '.' || c == '&';
    });
}

// A node name below <machine>/dev/: one or two parts of plain characters.
bool safeNodeName(std::string_view s) {
    if (s.empty() || s.size() > 64 || s == "usb")
        return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
               c == '-' || c == '$';
    });
}

std::string hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v & 0xFFFF);
    return b;
}

std::string interfacePath(const std::string& instanceId, const GUID& g) {
    std::string p = instanceId;
    std::replace(p.begin(), p.end(), '\\', '#');
    return "\\\\?\\" + lower(p) + "#" + lower(guidText(g));
}

bool processAlive(long pid) {
    if (pid <= 0 || pid > 0x3FFFFFFF)
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

class Builder {
public:
    Bus bus;

    int addNode(BusNode n) {
        bus.nodes.push_back(std::move(n));
        return static_cast<int>(bus.nodes.size()) - 1;
    }
    void addInterface(InterfaceClass cls, int node, BusInterface i) {
        i.cls = cls;
        i.node = node;
        i.path = interfacePath(bus.nodes[node].instanceId, interfaceGuid(cls));
        bus.interfaces.push_back(std::move(i));
    }
    bool portFree(int hub, long port) const {
        const BusNode& h = bus.nodes[hub];
        return port >= 1 && port <= h.ports && h.portChild[port - 1] < 0;
    }
    int addHub(const std::string& location, int parent, long port, long ports, std::string service,
               UsbIdentity id) {
        BusNode n;
        n.instanceId =
            upper("USB\\VID_" + hex4(id.vendorId) + "&PID_" + hex4(id.productId) + "\\HUB" + location);
        std::replace(n.instanceId.begin(), n.instanceId.end(), '.', '_');
        if (bus.findInstance(n.instanceId) >= 0)
            return -1;
        n.service = std::move(service);
        n.deviceClass = kUsbClass;
        n.parent = parent;
        n.usbDevice = true;
        n.identity = std::move(id);
        n.ports = static_cast<int>(ports);
        n.portChild.assign(static_cast<size_t>(ports), -1);
        n.location = location;
        int index = addNode(std::move(n));
        bus.nodes[parent].portChild[port - 1] = index;
        hubs[location] = index;
        addInterface(InterfaceClass::hub, index, {});
        return index;
    }
    std::map<std::string, int> hubs; // location -> node
};

UsbIdentity readIdentity(const Ini& ini, const std::string& section) {
    UsbIdentity id;
    id.vendorId = static_cast<uint16_t>(ini.number(section, "VendorId", 0));
    id.productId = static_cast<uint16_t>(ini.number(section, "ProductId", 0));
    id.bcdDevice = static_cast<uint16_t>(ini.number(section, "BcdDevice", 0));
    id.serial = ini.text(section, "Serial");
    for (int k = 1; k < 32; ++k) {
        std::string key = "String" + std::to_string(k);
        if (!ini.has(section, key))
            break;
        id.strings.push_back(ini.text(section, key));
    }
    return id;
}

HidDescription readHid(const Ini& ini, const std::string& section) {
    HidDescription h;
    h.inputLength = static_cast<uint16_t>(ini.number(section, "InputLength", 0));
    h.outputLength = static_cast<uint16_t>(ini.number(section, "OutputLength", 0));
    h.featureLength = static_cast<uint16_t>(ini.number(section, "FeatureLength", 0));
    std::string caps = ini.text(section, "FeatureCaps");
    size_t start = 0;
    while (start < caps.size()) {
        size_t comma = caps.find(',', start);
        std::string item = caps.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t colon = item.find(':');
        long id = 0, count = 0;
        if (colon != std::string::npos && parseNumber(item.substr(0, colon), id) &&
            parseNumber(item.substr(colon + 1), count) && id >= 0 && id <= 255 && count >= 0 &&
            count <= 0xFFFF)
            h.featureCaps.emplace_back(static_cast<uint8_t>(id), static_cast<uint16_t>(count));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return h;
}

const char* serviceOf(InterfaceClass cls) {
    switch (cls) {
    case InterfaceClass::printer:
        return "usbprint";
    case InterfaceClass::vkusb:
        return "vkusb";
    case InterfaceClass::hid:
        return "HidUsb";
    case InterfaceClass::disc:
        return "USBSTOR";
    case InterfaceClass::hub:
        return "usbhub";
    }
    return "";
}

bool classOf(std::string_view text, InterfaceClass& cls) {
    static constexpr std::pair<const char*, InterfaceClass> kClasses[] = {
        {"printer", InterfaceClass::printer},
        {"hid", InterfaceClass::hid},
        {"vkusb", InterfaceClass::vkusb},
        {"disc", InterfaceClass::disc},
    };
    for (const auto& [name, c] : kClasses)
        if (equalNoCase(text, name)) {
            cls = c;
            return true;
        }
    return false;
}

// One function of an attached device: a USB device node on a hub port with its interfaces.
void addFunction(Builder& b, const Ini& ini, const std::string& section, int hub, long port,
                 const std::string& location) {
    UsbIdentity id = readIdentity(ini, section);
    std::string third;
    if (id.serial.empty()) {
        third = "LOC" + location;
        std::replace(third.begin(), third.end(), '.', '_');
    } else if (safeSerial(id.serial)) {
        third = id.serial;
    } else {
        return;
    }
    BusNode n;
    n.instanceId = upper("USB\\VID_" + hex4(id.vendorId) + "&PID_" + hex4(id.productId) + "\\" + third);
    if (b.bus.findInstance(n.instanceId) >= 0 || !b.portFree(hub, port))
        return;
    n.deviceClass = kUsbClass;
    n.parent = hub;
    n.usbDevice = true;
    n.identity = id;
    int usb = b.addNode(std::move(n));
    b.bus.nodes[hub].portChild[port - 1] = usb;
    for (int m = 1; m < 16; ++m) {
        std::string is = section + " interface " + std::to_string(m);
        if (!ini.hasSection(is))
            break;
        InterfaceClass cls;
        std::string node = ini.text(is, "Node");
        if (!classOf(ini.text(is, "Class"), cls) || !safeNodeName(node))
            continue;
        BusInterface i;
        i.deviceNode = node;
        i.identity = id;
        if (b.bus.nodes[usb].service.empty())
            b.bus.nodes[usb].service = serviceOf(cls);
        int owner = usb;
        if (cls == InterfaceClass::printer) {
            i.hasBaseName = ini.has(is, "BaseName");
            i.baseName = ini.text(is, "BaseName");
            i.portNumber = static_cast<uint32_t>(ini.number(is, "PortNumber", 0));
        } else if (cls == InterfaceClass::hid || cls == InterfaceClass::disc) {
            // HID collections and disc drives are children of the USB device, as their class drivers make
            // them.
            BusNode child;
            std::string tail = third + "&" + std::to_string(m);
            if (cls == InterfaceClass::hid) {
                child.instanceId =
                    upper("HID\\VID_" + hex4(id.vendorId) + "&PID_" + hex4(id.productId) + "\\" + tail);
                child.deviceClass = kHidClass;
                i.hid = readHid(ini, is);
            } else {
                child.instanceId = upper("USBSTOR\\CDROM&VEN_VKR&PROD_DISC\\" + tail);
                child.deviceClass = kCdromClass;
                child.service = "cdrom";
            }
            child.parent = usb;
            child.identity = id;
            owner = b.addNode(std::move(child));
        }
        b.addInterface(cls, owner, std::move(i));
    }
}

void addDevice(Builder& b, const fs::path& file) {
    Ini ini = Ini::load(file);
    const std::string d = "device";
    long pid = ini.number(d, "Pid", 0);
    if (!processAlive(pid))
        return;
    auto hub = b.hubs.find(ini.text(d, "Hub"));
    long port = ini.number(d, "Port", 0);
    if (hub == b.hubs.end() || !b.portFree(hub->second, port))
        return;
    long internal = ini.number(d, "InternalHubPorts", 0);
    if (internal < 0 || internal > kMaxPorts)
        return;
    std::string location = hub->first + "." + std::to_string(port);
    if (internal == 0) {
        addFunction(b, ini, "function 1", hub->second, port, location);
        return;
    }
    // A composite device: its own hub on the port, its functions behind that hub.
    UsbIdentity hubId;
    hubId.vendorId = static_cast<uint16_t>(ini.number(d, "VendorId", 0));
    hubId.productId = static_cast<uint16_t>(ini.number(d, "ProductId", 0));
    int inner = b.addHub(location, hub->second, port, internal, "usbhub", hubId);
    if (inner < 0)
        return;
    for (int k = 1; k <= internal; ++k) {
        std::string fs = "function " + std::to_string(k);
        if (!ini.hasSection(fs))
            break;
        long p = ini.number(fs, "Port", k);
        addFunction(b, ini, fs, inner, p, location + "." + std::to_string(p));
    }
}

} // namespace

bool sameGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::string guidText(const GUID& g) {
    char b[40];
    std::snprintf(b, sizeof b, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return b;
}

const GUID& interfaceGuid(InterfaceClass cls) {
    switch (cls) {
    case InterfaceClass::printer:
        return GUID_DEVINTERFACE_USBPRINT;
    case InterfaceClass::hub:
        return GUID_DEVINTERFACE_USB_HUB;
    case InterfaceClass::hid:
        return GUID_DEVINTERFACE_HID;
    case InterfaceClass::vkusb:
        return kVkUsbInterface;
    case InterfaceClass::disc:
        return kDiscInterface;
    }
    return GUID_DEVINTERFACE_USB_HUB;
}

int Bus::findInstance(std::string_view id) const {
    for (size_t i = 0; i < nodes.size(); ++i)
        if (equalNoCase(nodes[i].instanceId, id))
            return static_cast<int>(i);
    return -1;
}

int Bus::findController(int number) const {
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].controller == number)
            return static_cast<int>(i);
    return -1;
}

int Bus::rootHubOf(int controllerNode) const {
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].parent == controllerNode && nodes[i].ports > 0)
            return static_cast<int>(i);
    return -1;
}

const BusInterface* Bus::findPath(std::string_view path) const {
    for (const auto& i : interfaces)
        if (equalNoCase(i.path, path))
            return &i;
    return nullptr;
}

const BusInterface* Bus::findDeviceNode(std::string_view name) const {
    for (const auto& i : interfaces)
        if (!i.deviceNode.empty() && equalNoCase(i.deviceNode, name))
            return &i;
    return nullptr;
}

Bus loadBus() {
    Builder b;
    fs::path dir = machine::root() / "dev" / "usb";
    Ini topology = Ini::load(dir / "topology.ini");
    std::vector<std::pair<std::string, std::string>> hubSections; // location, section
    for (const std::string& s : topology.sections()) {
        if (s.size() > 3 && s.compare(0, 3, "hcd") == 0) {
            long n = 0;
            long ports = topology.number(s, "RootPorts", 0);
            if (!parseNumber(s.substr(3), n) || n < 0 || n > 99 || ports < 1 || ports > kMaxPorts ||
                b.bus.findController(static_cast<int>(n)) >= 0)
                continue;
            BusNode hcd;
            hcd.instanceId = "PCI\\VKR_XHCI\\HCD" + std::to_string(n);
            hcd.service = "usbxhci";
            hcd.deviceClass = kUsbClass;
            hcd.controller = static_cast<int>(n);
            int hcdIndex = b.addNode(std::move(hcd));
            BusNode root;
            root.instanceId = "USB\\ROOT_HUB30\\HCD" + std::to_string(n);
            root.service = "usbhub3";
            root.deviceClass = kUsbClass;
            root.parent = hcdIndex;
            root.ports = static_cast<int>(ports);
            root.portChild.assign(static_cast<size_t>(ports), -1);
            root.location = std::to_string(n);
            int rootIndex = b.addNode(std::move(root));
            b.hubs[std::to_string(n)] = rootIndex;
            b.addInterface(InterfaceClass::hub, rootIndex, {});
        } else if (s.size() > 4 && s.compare(0, 4, "hub ") == 0) {
            hubSections.emplace_back(s.substr(4), s);
        }
    }
    // Hubs nearer the root first, so that every hub finds the one it sits on.
    std::stable_sort(hubSections.begin(), hubSections.end(), [](const auto& x, const auto& y) {
        return std::count(x.first.begin(), x.first.end(), '.') <
               std::count(y.first.begin(), y.first.end(), '.');
    });
    for (const auto& [location, section] : hubSections) {
        size_t dot = location.rfind('.');
        long port = 0;
        long ports = topology.number(section, "Ports", 0);
        if (dot == std::string::npos || !parseNumber(location.substr(dot + 1), port) || ports < 1 ||
            ports > kMaxPorts)
            continue;
        auto parent = b.hubs.find(location.substr(0, dot));
        if (parent == b.hubs.end() || !b.portFree(parent->second, port))
            continue;
        UsbIdentity id;
        id.vendorId = static_cast<uint16_t>(topology.number(section, "VendorId", 0));
        id.productId = static_cast<uint16_t>(topology.number(section, "ProductId", 0));
        std::string service = topology.text(section, "Service");
        b.addHub(location, parent->second, port, ports, service.empty() ? "usbhub" : service, id);
    }
    std::error_code ec;
    std::vector<fs::path> files;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() > 8 && name.compare(0, 4, "dev-") == 0 &&
            name.compare(name.size() - 4, 4, ".ini") == 0)
            files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files)
        addDevice(b, f);
    return std::move(b.bus);
}

namespace {
std::mutex& internLock() {
    static std::mutex m;
    return m;
}
std::vector<std::string>& interned() {
    static std::vector<std::string> v;
    return v;
}
} // namespace

DWORD devInstOf(const std::string& instanceId) {
    std::lock_guard g(internLock());
    auto& v = interned();
    std::string id = upper(instanceId);
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] == id)
            return static_cast<DWORD>(i + 1);
    v.push_back(id);
    return static_cast<DWORD>(v.size());
}

std::string instanceOfDevInst(DWORD devInst) {
    std::lock_guard g(internLock());
    auto& v = interned();
    return devInst >= 1 && devInst <= v.size() ? v[devInst - 1] : std::string();
}

std::string driverKeyOf(const BusNode& node) {
    char b[16];
    std::snprintf(b, sizeof b, "\\%04u", devInstOf(node.instanceId));
    return guidText(node.deviceClass) + b;
}

} // namespace vkr::devices
