#include "d4_peripheral.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

constexpr char kMagic[] = "\x00\x00\x00\x1B\x01@OJL 1284.4\n@OJL\n@OJL\n";
constexpr char kFiller[] = "\x00\x00\x00\x1B\x01@OJL 1284.4\n@OJL     \n";
static_assert(sizeof kMagic - 1 == 27 && sizeof kFiller - 1 == 27);

// Error packet codes.
constexpr uint8_t kBadLength = 0x80, kNoCredit = 0x81, kNotOpen = 0x84;

// The length each transaction's request has, by command byte.
int requestLength(uint8_t command) {
    switch (command) {
    case 0x00:
        return 8;
    case 0x01:
        return 17;
    case 0x02:
        return 10;
    case 0x03:
        return 11;
    case 0x04:
        return 13;
    case 0x08:
        return 7;
    }
    return -1;
}

uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

void put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

// A packet with its header: PSID, SSID, length (header included), credit, control.
void emit(Bytes& out, uint8_t psid, uint8_t ssid, uint8_t credit, const Bytes& payload) {
    size_t total = payload.size() + 6;
    out.insert(out.end(), {psid, ssid, static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total), credit, 0});
    out.insert(out.end(), payload.begin(), payload.end());
}

} // namespace

bool isD4MagicString(const uint8_t* p, size_t n) {
    return n == 27 && std::memcmp(p, kMagic, 27) == 0;
}

bool isD4Filler(const uint8_t* p, size_t n) {
    return n == 27 && std::memcmp(p, kFiller, 27) == 0;
}

void D4Peripheral::reset() {
    active_ = initialised_ = false;
    control_ = data_ = {};
}

D4Peripheral::Channel* D4Peripheral::find(uint8_t socket) {
    return socket == kD4Control ? &control_ : socket == kD4Data ? &data_ : nullptr;
}

void D4Peripheral::errorPacket(uint8_t psid, uint8_t ssid, uint8_t code, Bytes& out) {
    ++errorPackets_;
    emit(out, 0, 0, 1, {0x7F, psid, ssid, code});
}

bool D4Peripheral::write(const uint8_t* p, size_t n, const State& st, Bytes& out) {
    if (isD4Filler(p, n))
        return true;
    if (isD4MagicString(p, n)) {
        if (!st.device.packetMode)
            return false;
        active_ = true;
        // Read as a packet its byte 6 is the command: the answer echoes it with 0x80 added.
        emit(out, 0, 0, 1, {static_cast<uint8_t>(p[6] + 0x80), 0});
        return true;
    }
    if (!active_)
        return false;
    while (n > 0) {
        uint16_t length = n >= 6 ? be16(p + 2) : 0;
        if (n < 6 || length < 6 || length > n) {
            // The length cannot be trusted, so nothing after it can: the rest of the write goes.
            errorPacket(n >= 1 ? p[0] : 0, n >= 2 ? p[1] : 0, kBadLength, out);
            return true;
        }
        packet(p, length, st, out);
        p += length;
        n -= length;
    }
    return true;
}

void D4Peripheral::packet(const uint8_t* p, size_t n, const State& st, Bytes& out) {
    uint8_t psid = p[0], ssid = p[1];
    if (psid == 0 && ssid == 0) {
        transaction(p, n, st, out);
        return;
    }
    Channel* c = psid == ssid ? find(psid) : nullptr;
    if (!c || !c->open) {
        errorPacket(psid, ssid, kNotOpen, out);
        return;
    }
    if (c->hostCredit == 0) {
        errorPacket(psid, ssid, kNoCredit, out);
        return;
    }
    --c->hostCredit;
    Bytes reply = handler_(psid, Bytes(p + 6, p + n));
    if (reply.empty())
        return;
    // Longer answers go as several packets of the channel's printer-to-host size.
    size_t room = std::max<size_t>(c->printerToHost > 6 ? c->printerToHost - 6u : 1u, 1u);
    for (size_t at = 0; at < reply.size(); at += room) {
        Bytes piece(reply.begin() + static_cast<long>(at),
                    reply.begin() + static_cast<long>(std::min(reply.size(), at + room)));
        emit(out, psid, ssid, 0, piece);
        if (c->printerCredit)
            --c->printerCredit;
    }
}

void D4Peripheral::transaction(const uint8_t* p, size_t n, const State& st, Bytes& out) {
    uint8_t command = n > 6 ? p[6] : 0xFF;
    int want = requestLength(command);
    if (want < 0 || static_cast<size_t>(want) != n) {
        errorPacket(0, 0, kBadLength, out);
        return;
    }
    if (const Fault* f = st.fault("d4-error"); f && (f->step < 0 || f->step == command)) {
        errorPacket(0, 0, static_cast<uint8_t>(f->value), out);
        return;
    }
    Bytes reply{static_cast<uint8_t>(command + 0x80), 0};
    uint8_t socket = n > 7 ? p[7] : 0;
    Channel* c = find(socket);
    auto refuse = [&](uint8_t result) { reply[1] = result; };
    switch (command) {
    case 0x00:
        initialised_ = true;
        reply.push_back(0x10);
        break;
    case 0x08:
        reset();
        break;
    case 0x01:
        reply.insert(reply.end(), {p[7], p[8]});
        if (!initialised_ || !c || p[7] != p[8]) {
            refuse(c ? 0x03 : 0x01);
            put16(reply, 0);
            put16(reply, 0);
        } else {
            const Fault* grant = st.fault("d4-grant");
            auto granted = [&](uint16_t asked) {
                uint16_t limit = grant ? static_cast<uint16_t>(std::clamp<long>(grant->value, 0, 0xFFFF)) : maxPacket_;
                return std::min(asked, limit);
            };
            *c = {};
            c->open = true;
            c->hostToPrinter = granted(be16(p + 9));
            c->printerToHost = granted(be16(p + 11));
            put16(reply, c->hostToPrinter);
            put16(reply, c->printerToHost);
        }
        put16(reply, 0);
        break;
    case 0x03:
    case 0x04:
    case 0x02:
        reply.insert(reply.end(), {p[7], p[8]});
        if (!c || !c->open || p[7] != p[8]) {
            refuse(0x02);
            if (command == 0x04)
                put16(reply, 0);
        } else if (command == 0x03) {
            c->printerCredit = static_cast<uint16_t>(std::min(0xFFFF, c->printerCredit + be16(p + 9)));
        } else if (command == 0x04) {
            // The host asks for up to "max outstanding" packets; the printer takes one batch at a time.
            uint16_t asked = be16(p + 11);
            uint16_t grant = asked;
            ++creditRequests_;
            if (const Fault* z = st.fault("d4-zero-credit"); z && creditRequests_ <= z->value)
                grant = 0;
            c->hostCredit = static_cast<uint16_t>(std::min(0xFFFF, c->hostCredit + grant));
            put16(reply, grant);
        } else {
            *c = {};
        }
        break;
    }
    if (st.fault("d4-bad-reply"))
        reply[0] = static_cast<uint8_t>(reply[0] + 1);
    Bytes packetBytes;
    emit(packetBytes, 0, 0, 1, reply);
    if (st.fault("d4-short-reply"))
        packetBytes.resize(5);
    out.insert(out.end(), packetBytes.begin(), packetBytes.end());
}

std::string D4Peripheral::json() const {
    std::string s = std::string("{\"active\": ") + (active_ ? "true" : "false") + ", \"channels\": [";
    bool first = true;
    for (uint8_t socket : {kD4Control, kD4Data}) {
        const Channel& c = channel(socket);
        if (!c.open)
            continue;
        s += (first ? "" : ", ") + std::string("{\"socket\": ") + std::to_string(socket) +
             ", \"host-to-printer\": " + std::to_string(c.hostToPrinter) +
             ", \"printer-to-host\": " + std::to_string(c.printerToHost) +
             ", \"host-credit\": " + std::to_string(c.hostCredit) +
             ", \"printer-credit\": " + std::to_string(c.printerCredit) + "}";
        first = false;
    }
    return s + "], \"error-packets\": " + std::to_string(errorPackets_) + "}";
}

} // namespace sim
