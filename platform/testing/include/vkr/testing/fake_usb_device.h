// Device nodes served by the test itself, for platform tests that need no printer emulator: a FakeNode
// answers the device-node protocol from its own thread (scripted answers per request type and code), a
// FakeUsbDevice puts a device with such nodes on the simulated USB bus while it lives.
#pragma once

#include "vkr/devnode_protocol.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vkr::testing {

struct FakeRequest {
    uint16_t type = 0;
    uint32_t code = 0;
    std::vector<uint8_t> payload;
};

struct FakeAnswer {
    uint32_t error = 0;
    std::vector<uint8_t> bytes;
    // Sent as it is instead of a well-formed answer (to test how malformed answers are refused).
    std::optional<std::vector<uint8_t>> raw = std::nullopt;
};

class FakeNode {
public:
    // Serves <machine>/dev/<name>; a name "VKUSB001/VK" makes the folder too.
    explicit FakeNode(std::string name);
    ~FakeNode();
    FakeNode(const FakeNode&) = delete;
    FakeNode& operator=(const FakeNode&) = delete;

    // A scripted answer for every request of that type and code (the report id for reports).
    void answer(uint16_t type, uint32_t code, FakeAnswer a);
    // Bytes that read requests and input report gets take, in order.
    void feed(std::vector<uint8_t> bytes);
    // While held, requests of that type wait unanswered until release().
    void hold(uint16_t type);
    void release();
    // Stops answering as a server that died: the socket stays, nobody listens or answers.
    void die();

    std::vector<uint8_t> written() const;
    std::vector<FakeRequest> requests() const;
    // The last feature report set with that id.
    std::vector<uint8_t> feature(uint8_t id) const;
    // Waits (at most a few seconds) until that many requests have come; false when they did not.
    bool waitForRequests(size_t count) const;
    const std::filesystem::path& path() const { return path_; }

private:
    struct Connection {
        int fd;
        std::optional<FakeRequest> pending;
    };
    void serve();
    void wake();
    bool tryAnswer(Connection& c); // under lock_
    void send(int fd, uint16_t type, const FakeAnswer& a);

    std::string name_;
    std::filesystem::path path_;
    int listen_ = -1;
    int wake_ = -1;
    bool stop_ = false;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::map<std::pair<uint16_t, uint32_t>, FakeAnswer> script_;
    std::deque<uint8_t> input_;
    std::vector<uint8_t> written_;
    std::vector<FakeRequest> requests_;
    std::map<uint8_t, std::vector<uint8_t>> features_;
    std::vector<uint16_t> held_;
    std::vector<Connection> connections_;
    std::thread thread_;
};

struct FakeInterface {
    std::string cls; // "printer", "hid", "vkusb", "disc"
    std::string node;
    std::optional<std::string> baseName;
    uint32_t portNumber = 0;
    uint16_t inputLength = 0, outputLength = 0, featureLength = 0;
    std::vector<std::pair<uint8_t, uint16_t>> featureCaps;
};

struct FakeFunction {
    long port = 0; // on the device's internal hub, when it has one
    uint16_t vendorId = 0, productId = 0, bcdDevice = 0x0100;
    std::string serial;
    std::vector<std::string> strings;
    std::vector<FakeInterface> interfaces;
};

struct FakeDeviceDescription {
    std::string hub = "0"; // the location of the hub it is plugged into
    long port = 1;
    long internalHubPorts = 0;
    std::vector<FakeFunction> functions;
};

class FakeUsbDevice {
public:
    explicit FakeUsbDevice(FakeDeviceDescription d);
    ~FakeUsbDevice();
    FakeUsbDevice(const FakeUsbDevice&) = delete;
    FakeUsbDevice& operator=(const FakeUsbDevice&) = delete;

    // The node of an interface by its name ("USB001"; "VKUSB001/VK" for a sub-node).
    FakeNode& node(const std::string& name);
    // The device leaves the bus (its description goes; its nodes stay until it is destroyed).
    void unplug();

private:
    std::filesystem::path file_;
    std::vector<std::pair<std::string, std::unique_ptr<FakeNode>>> nodes_;
};

// Writes <machine>/dev/usb/topology.ini.
void writeUsbTopology(std::string_view text);

} // namespace vkr::testing
