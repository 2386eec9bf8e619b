#include "serial_item.h"

#include <cstdio>
#include <mutex>

namespace sim {

namespace {
std::mutex serialLock;
std::string serialText;
} // namespace

std::string serialFromName(const std::string& name) {
    uint32_t h = 2166136261u; // FNV-1a
    for (unsigned char c : name) {
        h ^= c;
        h *= 16777619u;
    }
    char out[11];
    std::snprintf(out, sizeof out, "VK%08X", h);
    return out;
}

void setSerialItemText(std::string t) {
    std::lock_guard g(serialLock);
    serialText = std::move(t);
}

std::string serialItemText() {
    std::lock_guard g(serialLock);
    return serialText;
}

} // namespace sim
