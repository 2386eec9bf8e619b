// Inside the devices area: the simulated USB bus as the device tree sees it, read afresh from the files
// under <machine>/dev/usb/ (the format is written down in vkr/devnode_protocol.h).
#pragma once

#include "vkr/win/types.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vkr::devices {

enum class InterfaceClass { printer, hub, hid, vkusb, disc };

struct HidDescription {
    uint16_t inputLength = 0;
    uint16_t outputLength = 0;
    uint16_t featureLength = 0;
    std::vector<std::pair<uint8_t, uint16_t>> featureCaps; // report id, report count
};

struct UsbIdentity {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t bcdDevice = 0;
    std::string serial;
    std::vector<std::string> strings; // string descriptors 1, 2, ...
};

struct BusInterface {
    InterfaceClass cls;
    int node = -1;          // the device node that offers it
    std::string path;       // "\\?\usb#vid_04b8&pid_0e10#serial#{28d78fad-...}"
    std::string deviceNode; // the name below <machine>/dev/ that serves it (empty for hubs)
    std::string baseName;   // printer: "Base Name", when given
    bool hasBaseName = false;
    uint32_t portNumber = 0; // printer: "Port Number"
    HidDescription hid;
    UsbIdentity identity; // of the USB device the interface belongs to
};

struct BusNode {
    std::string instanceId; // upper case, "USB\VID_04B8&PID_0E10\SERIAL"
    std::string service;
    GUID deviceClass{};
    int parent = -1;
    int controller = -1;    // host controller nodes: their number
    bool usbDevice = false; // a device on a hub port (a hub itself included)
    UsbIdentity identity;
    int ports = 0;              // hubs: their port count
    std::vector<int> portChild; // hubs: the node on each port (index port - 1), or -1
    std::string location;       // hubs: "1.2"
};

struct Bus {
    std::vector<BusNode> nodes;
    std::vector<BusInterface> interfaces;

    int findInstance(std::string_view instanceId) const; // case ignored; -1 when absent
    int findController(int number) const;
    int rootHubOf(int controllerNode) const;
    const BusInterface* findPath(std::string_view path) const; // case ignored
    const BusInterface* findDeviceNode(std::string_view name) const;
};

Bus loadBus();

// The process-wide number of an instance id (a DEVINST): stable for the life of the process.
DWORD devInstOf(const std::string& instanceId);
// The instance id of a DEVINST, or empty.
std::string instanceOfDevInst(DWORD devInst);
std::string driverKeyOf(const BusNode& node);

const GUID& interfaceGuid(InterfaceClass cls);
bool sameGuid(const GUID& a, const GUID& b);
std::string guidText(const GUID& g); // "{28D78FAD-5A12-11D1-AE5B-0000F803A8C2}"

// The maker's USB driver interface class and the disc-drive interface class.
extern const GUID kVkUsbInterface;
extern const GUID kDiscInterface;

} // namespace vkr::devices
