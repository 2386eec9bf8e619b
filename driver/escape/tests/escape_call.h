// One escape request as an application sends it: header and payload in, a reply buffer pre-filled
// with a canary out, and what came back.
#pragma once

#include "escape_api.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace escapetest {

inline constexpr uint8_t kCanary = 0xA5;

struct Sent {
    int32_t value = -1;         // the export's answer
    std::vector<uint8_t> reply; // header and payload as the export left them

    int64_t result() const {
        int64_t r = 0;
        std::memcpy(&r, reply.data(), 8);
        return r;
    }
    int64_t payloadInt(size_t at = 0) const {
        int64_t v = 0;
        std::memcpy(&v, reply.data() + 8 + at, 8);
        return v;
    }
    bool untouched() const {
        for (uint8_t b : reply)
            if (b != kCanary)
                return false;
        return true;
    }
};

inline std::vector<uint8_t> request(int64_t command, uint64_t instance, size_t payloadSize,
                                    const std::vector<uint8_t>& payload = {}) {
    std::vector<uint8_t> in(escape::kRequestHeaderSize + payloadSize);
    escape::EscapeRequest head{command, 0x7777, static_cast<int64_t>(instance)};
    std::memcpy(in.data(), &head, sizeof head);
    if (!payload.empty())
        std::memcpy(in.data() + sizeof head, payload.data(), std::min(payload.size(), payloadSize));
    return in;
}

inline std::vector<uint8_t> int64Payload(int64_t v) {
    std::vector<uint8_t> p(8);
    std::memcpy(p.data(), &v, 8);
    return p;
}

inline Sent send(escape::DevEscapeFn fn, int64_t command, uint64_t instance, size_t inPayload,
                 size_t outPayload, const std::vector<uint8_t>& payload = {}) {
    std::vector<uint8_t> in = request(command, instance, inPayload, payload);
    Sent s;
    s.reply.assign(escape::kReplyHeaderSize + outPayload, kCanary);
    s.value =
        fn(static_cast<int32_t>(in.size()), in.data(), static_cast<int32_t>(s.reply.size()), s.reply.data());
    return s;
}

} // namespace escapetest
