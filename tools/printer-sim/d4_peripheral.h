// The printer's end of IEEE 1284.4 packet mode on the printer-class interface: the magic string that
// enters it, the transactions on socket 0, the control channel (socket 2) and the data channel
// (socket 64), with credits and error packets.
#pragma once

#include "status_state.h"

#include <cstdint>
#include <functional>
#include <string>

namespace sim {

inline constexpr uint8_t kD4Control = 2, kD4Data = 64;

// The 27 bytes that enter packet mode, and the filler of the same length that changes nothing.
bool isD4MagicString(const uint8_t* p, size_t n);
bool isD4Filler(const uint8_t* p, size_t n);

class D4Peripheral {
public:
    // Answers a request on a channel: the control channel's commands, or a data-channel exchange (an
    // empty answer sends no reply packet).
    using Handler = std::function<Bytes(uint8_t socket, const Bytes& payload)>;

    D4Peripheral(uint16_t maxPacket, Handler handler) : maxPacket_(maxPacket), handler_(std::move(handler)) {}

    // One write from the host: the magic string, or while in packet mode one or more packets. Every
    // answer goes to `out`. Returns false when the bytes are not for packet mode (plain data).
    bool write(const uint8_t* p, size_t n, const State& st, Bytes& out);
    bool active() const { return active_; }
    // Leaves packet mode (a reset of the printer).
    void reset();

    struct Channel {
        bool open = false;
        uint16_t hostToPrinter = 0, printerToHost = 0;
        uint16_t hostCredit = 0;    // packets the host may still send
        uint16_t printerCredit = 0; // packets the host lets the printer send
    };
    const Channel& channel(uint8_t socket) const { return socket == kD4Control ? control_ : data_; }
    long errorPackets() const { return errorPackets_; }
    std::string json() const;

private:
    void packet(const uint8_t* p, size_t n, const State& st, Bytes& out);
    void transaction(const uint8_t* p, size_t n, const State& st, Bytes& out);
    void errorPacket(uint8_t psid, uint8_t ssid, uint8_t code, Bytes& out);
    Channel* find(uint8_t socket);

    uint16_t maxPacket_;
    Handler handler_;
    bool active_ = false, initialised_ = false;
    Channel control_, data_;
    long creditRequests_ = 0, errorPackets_ = 0;
};

} // namespace sim
