// The robot's requests and replies between processes: a list of words, each a 32-bit length and its
// bytes. Numbers and handles travel as decimal and hexadecimal text.
#pragma once

#include "vkr/win/types.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vkr::user::wire {

using Words = std::vector<std::string>;

inline std::string encode(const Words& words) {
    std::string out;
    for (const auto& w : words) {
        uint32_t n = (uint32_t)w.size();
        out.append((const char*)&n, 4);
        out += w;
    }
    return out;
}

// None when a length runs past the end.
inline std::optional<Words> decode(std::string_view data) {
    Words out;
    while (!data.empty()) {
        uint32_t n;
        if (data.size() < 4)
            return std::nullopt;
        std::memcpy(&n, data.data(), 4);
        data.remove_prefix(4);
        if (n > data.size())
            return std::nullopt;
        out.emplace_back(data.substr(0, n));
        data.remove_prefix(n);
    }
    return out;
}

inline std::string handle(const void* h) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llx", (unsigned long long)(uintptr_t)h);
    return buf;
}

inline HWND window(const std::string& s) {
    return (HWND)(uintptr_t)std::strtoull(s.c_str(), nullptr, 16);
}

inline long number(const std::string& s) {
    return std::strtol(s.c_str(), nullptr, 10);
}

} // namespace vkr::user::wire
