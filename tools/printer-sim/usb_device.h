// The printer's local endpoints: device nodes under <machine>/dev/ served over the device-node protocol
// (the printer-class interface, which is also the spooler port node USBnnn, the maker's driver device
// with its VK and DM sub-nodes, the parallel port, the disc drive and the HID side), the composite USB
// device's description on the simulated bus, and the serial line. One thread serves them all, so the
// handlers need no locks of their own.
#pragma once

#include "d4_peripheral.h"
#include "rcc_dialogue.h"
#include "replies.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sim {

// Control codes the nodes answer (the platform's own device controls, by value).
namespace ioctl {
inline constexpr uint32_t kLptStatus = 0x220030, kGet1284Id = 0x220034, kVendorSet = 0x220038,
                          kVendorGet = 0x22003C, kSoftReset = 0x220040;
inline constexpr uint32_t kParQueryDeviceId = 0x16000C;
inline constexpr uint32_t kFilterState = 0x22BBC, kFilterOn = 0x22BB4, kFilterOff = 0x22BB8;
// The maker's driver device.
inline constexpr uint32_t kDriverVersion = 0x222000, kGetTimeouts = 0x22200C, kSetTimeouts = 0x222010,
                          kDeviceDescriptor = 0x222040, kStrings = 0x222048, kPortStatus = 0x2220C0,
                          kStatusWord = 0x2220C4, kFlowControl = 0x2220C8, kSerialString = 0x2220CC,
                          kWrittenCount = 0x222100, kReset = 0x2221FC;
} // namespace ioctl

// Win32 errors the nodes answer with.
inline constexpr uint32_t kErrInvalidFunction = 1, kErrNotSupported = 50, kErrInvalidParameter = 87,
                          kErrGenFailure = 31;

class NodeHandler {
public:
    struct Reply {
        uint32_t error = 0;
        Bytes bytes;
    };
    virtual ~NodeHandler() = default;
    virtual Reply write(const Bytes&) { return {kErrInvalidFunction, {}}; }
    // nullopt: nothing to read yet, the request waits.
    virtual std::optional<Reply> read(uint32_t) { return Reply{kErrInvalidFunction, {}}; }
    virtual Reply control(uint32_t, uint32_t, const Bytes&) { return {kErrInvalidFunction, {}}; }
    // Report requests: type of the device-node protocol, the report id, the caller's length or the
    // report set. nullopt: the report is not ready, the request waits.
    virtual std::optional<Reply> report(uint16_t, uint8_t, uint32_t, const Bytes&) {
        return Reply{kErrInvalidFunction, {}};
    }
    // Every connection to the node has gone: what the host wrote is whole.
    virtual void idle() {}
};

// Serves device nodes from one thread; tick runs every 50 ms on it, and extra descriptors (the serial
// line's master) get their callback when readable.
class NodeServer {
public:
    NodeServer();
    ~NodeServer();
    NodeServer(const NodeServer&) = delete;
    NodeServer& operator=(const NodeServer&) = delete;

    // A node at `path` (a Unix seqpacket socket, mode 0600).
    bool add(const std::filesystem::path& path, std::shared_ptr<NodeHandler> handler, std::string& error);
    void remove(const std::filesystem::path& path);
    void watch(int fd, std::function<void()> readable);
    void onTick(std::function<void()> tick) { tick_ = std::move(tick); }
    void start();
    void stop();
    // Called from the server's own thread only (handlers, tick): add and remove nodes later on.
    void post(std::function<void()> f);

private:
    struct Node;
    struct Connection {
        int fd;
        Node* node;
        std::optional<Bytes> held; // a request waiting for its answer
    };
    void run();
    void serveRequest(Connection& c, const Bytes& packet);
    bool tryHeld(Connection& c);
    void answer(int fd, uint16_t type, const NodeHandler::Reply& r);

    std::vector<std::unique_ptr<Node>> nodes_;
    std::vector<Connection> connections_;
    std::vector<std::pair<int, std::function<void()>>> watched_;
    std::vector<std::function<void()>> posted_;
    std::function<void()> tick_;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Where print data that arrives on a local endpoint goes: the same decoder as the spooler's jobs.
struct JobSink {
    std::function<void(const uint8_t*, size_t)> data;
    std::function<void()> end;
};

struct LocalOptions {
    std::filesystem::path machine;
    std::string name;
    std::optional<std::string> usbHub; // "HUB:PORT" given, or empty for the first free root-hub port
    bool usb = false, hid = false, disc = false;
    int usbPort = 1;  // USBnnn
    int vkusb = 0;    // VKUSBnnn, 0: none
    int com = 0, lpt = 0;
    int deviceType = -1; // -1: the model's
};

class Device;

// The whole local side of one printer.
class LocalEndpoints {
public:
    LocalEndpoints(Printer& printer, const DeviceModel& model, std::string modelName, LocalOptions options,
                   JobSink jobs);
    ~LocalEndpoints();
    // Makes the nodes, the line and the bus description; the endpoints file lines to add.
    bool start(std::string& endpoints, std::string& error);
    void stop();

private:
    std::unique_ptr<Device> device_;
};

} // namespace sim
