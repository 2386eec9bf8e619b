// The UDP device protocol packet: a 14-byte big-endian header and its payload. Bytes 6-9 are read two
// ways: the update engine takes them as one 32-bit request code, the transports as class byte, sub
// byte and 16-bit code; both readings live here so that they cannot drift apart.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace romwriter {

inline constexpr uint16_t kUdpDevicePort = 3289;
inline constexpr size_t kUdpHeaderSize = 14;
inline constexpr size_t kUdpPacketMax = 4096;
// Rotation counts of payload scrambling by the key's three lowest bits.
inline constexpr std::array<uint8_t, 8> kUdpScrambleRotations{1, 3, 5, 7, 9, 11, 13, 15};

inline uint16_t udpGet16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline uint32_t udpGet32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | udpGet16(p + 2);
}
inline void udpPut16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void udpPut32(uint8_t* p, uint32_t v) {
    udpPut16(p, v >> 16);
    udpPut16(p + 2, v & 0xFFFF);
}

// Writes "ORVEX", the letter, the 32-bit code, status 0 and the payload length.
inline void udpWriteHeader(uint8_t* p, char letter, uint32_t code, uint16_t length) {
    std::memcpy(p, "ORVEX", 5);
    p[5] = static_cast<uint8_t>(letter);
    udpPut32(p + 6, code);
    udpPut16(p + 10, 0);
    udpPut16(p + 12, length);
}
// The same header from the transports' reading: class, sub byte and 16-bit code.
inline void udpWriteHeader(uint8_t* p, char letter, uint8_t cls, uint8_t sub, uint16_t code, uint16_t length) {
    udpWriteHeader(p, letter, static_cast<uint32_t>(cls) << 24 | static_cast<uint32_t>(sub) << 16 | code, length);
}

struct UdpHeaderView {
    const uint8_t* p;
    bool hasMagic() const { return std::memcmp(p, "ORVEX", 5) == 0; }
    char letter() const { return static_cast<char>(p[5]); }
    uint32_t code32() const { return udpGet32(p + 6); }
    uint8_t cls() const { return p[6]; }
    uint8_t sub() const { return p[7]; }
    uint16_t code16() const { return udpGet16(p + 8); }
    uint16_t status() const { return udpGet16(p + 10); }
    uint16_t length() const { return udpGet16(p + 12); }
};

// Scrambles (forward) or unscrambles `n` payload bytes in 16-bit big-endian words; an odd last byte is
// the high byte of a word whose low byte is 0, so the buffer must hold n rounded up to even bytes.
inline void udpScramble(uint8_t* payload, size_t n, uint16_t key, bool forward) {
    const unsigned r = kUdpScrambleRotations[key & 7];
    for (size_t i = 0; i < n; i += 2) {
        uint16_t w = static_cast<uint16_t>(payload[i] << 8 | (i + 1 < n ? payload[i + 1] : 0));
        if (forward) {
            w = static_cast<uint16_t>(w ^ key);
            w = static_cast<uint16_t>(w << r | w >> (16 - r));
        } else {
            w = static_cast<uint16_t>(w >> r | w << (16 - r));
            w = static_cast<uint16_t>(w ^ key);
        }
        payload[i] = static_cast<uint8_t>(w >> 8);
        if (i + 1 < n || forward)
            payload[i + 1] = static_cast<uint8_t>(w);
    }
}

} // namespace romwriter
