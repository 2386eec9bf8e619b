// The printer's UDP device protocol on port 3289: status block, version and model queries, the
// administrator password check, the transport's ready/status/reset/flow requests and the discovery probe.
#pragma once

#include "net_view.h"
#include "replies.h"

#include <array>
#include <atomic>
#include <thread>

namespace sim {

// Rotation counts by the key's three lowest bits; the host side keeps the same table.
inline constexpr std::array<uint8_t, 8> kScrambleRotations{1, 3, 5, 7, 9, 11, 13, 15};

// The key of a MAC: its first four hex digits read as one number.
uint16_t scrambleKey(const uint8_t mac[6]);
// Scrambles (or, with `forward` false, unscrambles) the payload in 16-bit big-endian words; an odd
// last byte is the high byte of a word, and the payload grows to an even length.
void scramble(Bytes& payload, uint16_t key, bool forward);

struct NetIdentity {
    std::array<uint8_t, 6> mac{};
    std::string modelName;
};

// The datagrams that answer one request (none: dropped; `why` says why when it was refused).
std::vector<Bytes> udpDeviceReply(const uint8_t* p, size_t n, const State& st, const NetIdentity& id,
                                  const std::optional<std::string>& password, std::string& why,
                                  std::string& what);

class UdpDevice {
public:
    UdpDevice(Printer& printer, NetIdentity id) : printer_(printer), id_(std::move(id)) {}
    ~UdpDevice();
    // Listens on 127.0.0.1:port (0: a free one) and on a second free port that plays the printer's
    // other UDP port (replies of the udp-reply-alt-port fault come from there).
    bool start(int port, int& bound, int& altBound, std::string& error);
    void stop();
    void setView(NetView* view) { view_ = view; }

private:
    void run();

    Printer& printer_;
    NetIdentity id_;
    NetView* view_ = nullptr;
    int fd_ = -1, alt_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace sim
