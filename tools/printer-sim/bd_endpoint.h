// The bidirectional channels' endpoint: a Unix socket speaking the frames of bd_protocol.h, one thread
// per connection, one open channel per connection.
#pragma once

#include "bd_protocol.h"
#include "snmp_agent.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace sim {

// A socket at `path` (0600): a live one belongs to another emulator and is refused; a stale one is
// replaced. Returns the listening descriptor, or -1 with `error`.
int listenUnixSocket(const std::filesystem::path& path, std::string& error);

// Cuts a byte stream into frames; a length of 0 or above the limit spoils the stream.
class FrameReader {
public:
    enum Result { Incomplete, Ready, Bad };
    void feed(const uint8_t* p, size_t n) { buffer_.insert(buffer_.end(), p, p + n); }
    // The next whole frame's type and payload.
    Result next(uint8_t& type, Bytes& payload, std::string& why);

private:
    Bytes buffer_;
};

Bytes frame(uint8_t type, int32_t result, const Bytes& data = {});

class BdEndpoint {
public:
    BdEndpoint(Printer& printer, SnmpAgent& agent) : printer_(printer), agent_(agent) {}
    ~BdEndpoint();
    bool start(const std::filesystem::path& path, std::string& error);
    void stop();

    // One connection's channel, and what it does with one request; false ends the connection.
    struct Channel {
        uint32_t number = 0; // 0: none open
        struct Pending {
            Bytes reply;
            std::chrono::steady_clock::time_point ready;
        };
        std::list<Pending> replies;
    };
    bool request(int fd, Channel& channel, uint8_t type, const Bytes& payload);

private:
    void acceptLoop();
    void serve(int fd);
    bool deliver(int fd, uint8_t type, Bytes reply, const State& st, uint32_t channel);
    Bytes shape(Bytes reply, const State& st, uint32_t channel);

    Printer& printer_;
    SnmpAgent& agent_;
    std::filesystem::path path_;
    int fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int32_t> handles_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Connection> connections_;
};

} // namespace sim
