/*
 * Builds request frames and checks answer frames of the device-node protocol, in both cases a
 * fixed header followed by the payload. buildCountedFrame puts a 32-bit number before its bytes
 * and leaves the header to buildFrame. parseAnswer copies no payload: the Answer points into the
 * packet, which must outlive it.
 */
#include "devices/frame.h"
#include "vkr/win/error.h"

#include <cstring>

namespace vkr::devices {

std::vector<uint8_t> buildFrame(uint16_t type, uint32_t code, const void* payload, size_t size) {
    std::vector<uint8_t> out(devnode::kHeaderSize + size);
    devnode::FrameHeader h{static_cast<uint32_t>(size), type, 0, code};
    std::memcpy(out.data(), &h, sizeof h);
    if (size)
        std::memcpy(out.data() + devnode::kHeaderSize, payload, size);
    return out;
}

std::vector<uint8_t> buildCountedFrame(uint16_t type, uint32_t code, uint32_t count, const void* bytes,
                                       size_t size) {
    std::vector<uint8_t> payload(4 + size);
    // The number takes the first 4 payload bytes in host byte order, so 10 bytes of data make a
    // payload of 14.
    std::memcpy(payload.data(), &count, 4);
    if (size)
        std::memcpy(payload.data() + 4, bytes, size);
    return buildFrame(type, code, payload.data(), payload.size());
}

DWORD parseAnswer(const uint8_t* packet, size_t size, uint16_t type, size_t capacity, Answer& out) {
    if (!packet || size < devnode::kHeaderSize)
        return ERROR_INVALID_DATA;
    devnode::FrameHeader h;
    std::memcpy(&h, packet, sizeof h);
    // The stated length must equal what follows the header exactly, so both truncated packets and
    // trailing bytes are refused.
    if (h.length != size - devnode::kHeaderSize || h.length > devnode::kMaxPayload)
        return ERROR_INVALID_DATA;
    if (h.type != static_cast<uint16_t>(type | devnode::kAnswer))
        return ERROR_INVALID_DATA;
    if (h.length > capacity)
        return ERROR_INVALID_DATA;
    // The server's own error goes into the answer while the function still returns 0, so callers
    // have to check both.
    out.error = h.code;
    out.data = packet + devnode::kHeaderSize;
    out.size = h.length;
    return 0;
}

} // namespace vkr::devices
