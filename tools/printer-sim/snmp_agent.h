// The printer's SNMP v1 agent: GetRequest and GetNextRequest over a small MIB of its own, the system
// group and the command arcs that carry printer commands as sub-identifiers.
#pragma once

#include "replies.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

namespace sim {

namespace ber {

// One tag-length-value at `p`; false when the length form is not one we read (80, above 84) or the
// value reaches past `end`. Only single-byte tags.
bool read(const uint8_t*& p, const uint8_t* end, uint8_t& tag, const uint8_t*& value, size_t& length);
// Sub-identifiers of an OBJECT IDENTIFIER's value; false on a bad or oversized one.
bool oid(const uint8_t* p, size_t n, std::vector<uint32_t>& out);

} // namespace ber

class SnmpAgent {
public:
    explicit SnmpAgent(Printer& printer) : printer_(printer) {}
    ~SnmpAgent();
    // The answer to one datagram, or none (refused, or the printer scripted to stay silent). `where`
    // names the way it came for commands.log.
    std::optional<Bytes> handle(const uint8_t* p, size_t n, const std::string& where);
    // Listens on 127.0.0.1:port (0: a free one) and answers on a thread of its own.
    bool start(int port, int& bound, std::string& error);
    void stop();

private:
    void run();
    // The snmp-busy fault: answers carry status 3 for its seconds from the first request it met.
    bool busy(const State& st);

    Printer& printer_;
    std::mutex busyMutex_;
    std::optional<std::chrono::steady_clock::time_point> busySince_;
    int fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace sim
