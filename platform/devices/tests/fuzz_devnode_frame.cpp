// libFuzzer target: packets as a node's answers, and texts as bus description files.
#include "devices/frame.h"
#include "devices/ini.h"

#include <cstdint>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vkr::devices;
    if (size < 3)
        return 0;
    // The first bytes choose the request type and how much the caller can take.
    uint16_t type = static_cast<uint16_t>(data[0] % 8);
    size_t capacity = static_cast<size_t>(data[1]) * 16;
    Answer a;
    if (parseAnswer(data + 2, size - 2, type, capacity, a) == 0) {
        // What the caller copies must lie inside the packet and fit its buffer.
        std::vector<uint8_t> buffer(capacity);
        if (a.size)
            std::memcpy(buffer.data(), a.data, a.size);
    }
    Ini ini = Ini::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& s : ini.sections())
        (void)ini.number(s, "Ports", 0);
    return 0;
}
