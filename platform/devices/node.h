// Inside the devices area: a handle on a device node served over the device-node protocol, and the
// other device handles (host controllers, hubs, plain host devices).
#pragma once

#include "devices/bus.h"
#include "devices/device_object.h"
#include "devices/frame.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vkr::devices {

struct Exchange {
    DWORD error = 0;
    std::vector<uint8_t> bytes;
    bool timedOut = false;
};

class NodeObject : public DeviceObject {
public:
    NodeObject(std::filesystem::path socket, DWORD access, bool overlapped,
               std::optional<BusInterface> description);
    ~NodeObject() override;
    const char* kindName() const override { return "device node"; }

    // Connects once, so that a node without a server fails the open. ERROR_FILE_NOT_FOUND then.
    DWORD probe();

    bool read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override;
    bool write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override;
    bool deviceControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                       OVERLAPPED* overlapped) override;

    // HID reports, synchronous: the report's first byte is its id.
    bool getReport(uint16_t type, void* buffer, DWORD length);
    bool setReport(uint16_t type, const void* buffer, DWORD length);

    const std::optional<BusInterface>& description() const { return description_; }
    ULONG inputBuffers = 32;

    // One request and its answer on a connection of the node; gone is the error when the server is.
    Exchange exchange(Transfer& t, const std::vector<uint8_t>& request, uint16_t type, size_t capacity,
                      uint64_t deadlineMs, DWORD gone);

private:
    int take(DWORD& error, bool& pooled);
    void give(int fd);

    std::filesystem::path socket_;
    std::optional<BusInterface> description_;
    std::mutex poolLock_;
    std::vector<int> idle_;
};

// A byte stream on a host device (a printer's /dev/usb/lp*), only with HOST_DEVICES=yes.
class HostStream : public DeviceObject {
public:
    HostStream(int fd, DWORD access, bool overlapped) : DeviceObject(access, overlapped), fd_(fd) {}
    ~HostStream() override;
    const char* kindName() const override { return "host device"; }
    bool read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override;
    bool write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override;
    bool deviceControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                       OVERLAPPED* overlapped) override;
    int fd() const { return fd_; }

protected:
    int fd_;
};

// \\.\HCDn and the hub interfaces: answered from the bus description.
class UsbHubObject : public DeviceObject {
public:
    // A controller by number, or a hub by instance id.
    UsbHubObject(int controller, std::string hubInstance, DWORD access)
        : DeviceObject(access, false), controller_(controller), hub_(std::move(hubInstance)) {}
    const char* kindName() const override { return "usb hub"; }
    bool read(void*, DWORD, DWORD* done, OVERLAPPED*) override;
    bool write(const void*, DWORD, DWORD* done, OVERLAPPED*) override;
    bool deviceControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                       OVERLAPPED* overlapped) override;

private:
    int controller_;
    std::string hub_;
};

} // namespace vkr::devices
