// The host controller and hub device controls, answered from the bus description at each call, so that
// a device that came or went is seen at once.
#include "devices/node.h"
#include "vkr/unicode.h"
#include "vkr/win/error.h"
#include "vkr/win/usbioctl.h"

#include <cstring>

namespace vkr::devices {

namespace {

// Records that end in a counted UTF-16 name: the whole size goes into ActualLength and as much of the
// record as fits is copied; a buffer too small for the fixed part is refused.
bool nameRecord(const std::string& name, size_t fixed, const void* prefix, size_t prefixSize, size_t lengthAt,
                void* out, DWORD outSize, DWORD* returned) {
    // The name is widened one byte to one UTF-16 unit. The record holds the fixed part, the name
    // and a terminating zero: a three-letter name behind a fixed part of 4 gives 4 + (3 + 1) * 2 =
    // 12 bytes, and 12 is what goes into the length field.
    std::u16string wide(name.begin(), name.end());
    std::vector<uint8_t> record(fixed + (wide.size() + 1) * 2, 0);
    if (prefixSize)
        std::memcpy(record.data(), prefix, prefixSize);
    ULONG actual = static_cast<ULONG>(record.size());
    // Written after the prefix and at lengthAt, so a record can carry another field ahead of its
    // length, as the port does in the driver key record.
    std::memcpy(record.data() + lengthAt, &actual, 4);
    std::memcpy(record.data() + fixed, wide.c_str(), wide.size() * 2);
    // Room for one UTF-16 unit is asked for beyond the fixed part: at least 6 bytes when fixed is
    // 4, and 10 when it is 8.
    if (outSize < fixed + 2)
        return fail(ERROR_INSUFFICIENT_BUFFER);
    // A cut record still counts as success. The caller compares the length field with its buffer
    // and can ask again with enough room; the cut name has no terminating zero.
    size_t n = std::min<size_t>(outSize, record.size());
    std::memcpy(out, record.data(), n);
    *returned = static_cast<DWORD>(n);
    return true;
}

// Builds the device descriptor from the node's identity. A string index is set only if the
// identity has that many strings, counted from 1, so two strings give 1, 2 and 0, where 0 means no
// string. A node with ports is reported with the hub class, 9.
void describe(const BusNode& n, USB_DEVICE_DESCRIPTOR& d) {
    std::memset(&d, 0, sizeof d);
    d.bLength = sizeof d;
    d.bDescriptorType = 1;
    d.bcdUSB = 0x0200;
    d.bDeviceClass = n.ports > 0 ? 9 : 0;
    d.bMaxPacketSize0 = 64;
    d.idVendor = n.identity.vendorId;
    d.idProduct = n.identity.productId;
    d.bcdDevice = n.identity.bcdDevice;
    size_t strings = n.identity.strings.size();
    d.iManufacturer = strings >= 1 ? 1 : 0;
    d.iProduct = strings >= 2 ? 2 : 0;
    d.iSerialNumber = strings >= 3 ? 3 : 0;
    d.bNumConfigurations = 1;
}

} // namespace

// There is no byte stream behind this handle. The count is cleared first, so a caller that ignores
// the failure finds no stale number.
bool UsbHubObject::read(void*, DWORD, DWORD* done, OVERLAPPED*) {
    if (done)
        *done = 0;
    return fail(ERROR_INVALID_FUNCTION);
}

bool UsbHubObject::write(const void*, DWORD, DWORD* done, OVERLAPPED*) {
    if (done)
        *done = 0;
    return fail(ERROR_INVALID_FUNCTION);
}

// Serves two kinds of handle: controller_ of 0 or more selects a host controller, a negative one
// the hub whose instance id is in hub_. Every request is finished before the return, even with an
// OVERLAPPED.
bool UsbHubObject::deviceControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                                 DWORD* returned, OVERLAPPED* overlapped) {
    DWORD dummy = 0;
    if (!returned)
        returned = &dummy;
    *returned = 0;
    if (outSize && !out)
        return fail(ERROR_INVALID_PARAMETER);
    // The node indexes found below belong to this copy of the bus and must not be kept between
    // calls. That is why the object stores a controller number or an instance id instead.
    Bus bus = loadBus();
    bool ok = false;
    if (controller_ >= 0) {
        int hcd = bus.findController(controller_);
        // A missing controller and a controller without a root hub both end as -1, so one check
        // covers them.
        int root = hcd >= 0 ? bus.rootHubOf(hcd) : -1;
        if (root < 0)
            return fail(ERROR_DEVICE_NOT_CONNECTED);
        if (code == IOCTL_USB_GET_ROOT_HUB_NAME) {
            std::string path;
            // The name returned is the hub interface path without its first four characters, so a
            // path must have at least four. If several interfaces match, the last one wins; if
            // none does, the record holds an empty name and a length of 6.
            for (const auto& i : bus.interfaces)
                if (i.node == root && i.cls == InterfaceClass::hub)
                    path = i.path.substr(4);
            ok = nameRecord(path, 4, nullptr, 0, 0, out, outSize, returned);
        } else if (code == IOCTL_GET_HCD_DRIVERKEY_NAME) {
            ok = nameRecord(driverKeyOf(bus.nodes[hcd]), 4, nullptr, 0, 0, out, outSize, returned);
        } else {
            return fail(ERROR_INVALID_FUNCTION);
        }
    } else {
        int hub = bus.findInstance(hub_);
        if (hub < 0)
            return fail(ERROR_DEVICE_NOT_CONNECTED);
        const BusNode& h = bus.nodes[hub];
        // Port 0 stands for a request that names no port. Ports count from 1 for the caller and
        // from 0 in portChild, so port 3 reads portChild[2]; the range check must come before that
        // access.
        ULONG port = 0;
        if (code == IOCTL_USB_GET_NODE_CONNECTION_INFORMATION ||
            code == IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME) {
            if (!in || inSize < 4)
                return fail(ERROR_INVALID_PARAMETER);
            // The port is copied out before anything is written to out, so a caller may pass the
            // same buffer for input and output.
            std::memcpy(&port, in, 4);
            if (port < 1 || port > static_cast<ULONG>(h.ports))
                return fail(ERROR_INVALID_PARAMETER);
        }
        int child = port ? h.portChild[port - 1] : -1;
        if (code == IOCTL_USB_GET_NODE_INFORMATION) {
            if (outSize < sizeof(USB_NODE_INFORMATION))
                return fail(ERROR_INSUFFICIENT_BUFFER);
            // Filled in a zeroed local and then copied, so the fields not set here read as zero
            // and out needs no particular alignment.
            USB_NODE_INFORMATION info;
            std::memset(&info, 0, sizeof info);
            info.NodeType = UsbHub;
            info.u.HubInformation.HubDescriptor.bDescriptorLength = 9;
            info.u.HubInformation.HubDescriptor.bDescriptorType = 0x29;
            info.u.HubInformation.HubDescriptor.bNumberOfPorts = static_cast<UCHAR>(h.ports);
            std::memcpy(out, &info, sizeof info);
            *returned = sizeof info;
            ok = true;
        } else if (code == IOCTL_USB_GET_NODE_CONNECTION_INFORMATION) {
            if (outSize < sizeof(USB_NODE_CONNECTION_INFORMATION))
                return fail(ERROR_INSUFFICIENT_BUFFER);
            USB_NODE_CONNECTION_INFORMATION info;
            std::memset(&info, 0, sizeof info);
            info.ConnectionIndex = port;
            // An empty port is a valid answer, not an error: everything but ConnectionIndex stays
            // zero, and a zero ConnectionStatus means no device connected.
            if (child >= 0) {
                describe(bus.nodes[child], info.DeviceDescriptor);
                info.CurrentConfigurationValue = 1;
                info.DeviceIsHub = bus.nodes[child].ports > 0;
                // The address is the node's position in the loaded bus plus one, so index 4 gives
                // 5 and 0 is not handed out. It can change when the description does.
                info.DeviceAddress = static_cast<USHORT>(child + 1);
                info.ConnectionStatus = DeviceConnected;
            }
            std::memcpy(out, &info, sizeof info);
            *returned = sizeof info;
            ok = true;
        } else if (code == IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME) {
            // Unlike the connection information, a driver key needs a device, so an empty port is
            // refused.
            if (child < 0)
                return fail(ERROR_INVALID_PARAMETER);
            // This record starts with the port in bytes 0 to 3, has its length at 4 and its name
            // from 8.
            ok = nameRecord(driverKeyOf(bus.nodes[child]), 8, &port, 4, 4, out, outSize, returned);
        } else {
            return fail(ERROR_INVALID_FUNCTION);
        }
    }
    // Only a successful request fills in the OVERLAPPED; after a failure it is left as the caller
    // passed it.
    if (ok && overlapped) {
        overlapped->InternalHigh = *returned;
        overlapped->Internal = 0;
    }
    return ok;
}

} // namespace vkr::devices
