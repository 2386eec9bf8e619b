// The probe driver: one module that serves as a queue's configuration module and graphics module,
// records every event, call and argument it receives, and fails the calls a test chooses.
#pragma once

#include "vkr/win/types.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vkr::testing {

struct ProbeCall {
    std::string line;             // the call and its arguments, as text
    std::vector<uint8_t> devmode; // the DEVMODE the call received (whole: dmSize + dmDriverExtra)
    uintptr_t in = 0;             // the pointer an event's input points to (RESETDCPRE, the POST events)
    uintptr_t handed = 0;         // the DEVMODE a pre event handed back
};

struct ProbeFailure {
    long long answer;
    DWORD error;
};

// What the probe module keeps; one instance in the process.
struct ProbeState {
    std::vector<ProbeCall> calls;
    // Key: a call name ("endPage", "enable", "DrvPrinterEvent:3", "DrvDocumentEvent:13").
    std::map<std::string, ProbeFailure> failures;
    short handYResolution = 0;   // when set, pre events hand back the DEVMODE with this y resolution
    bool handBadSize = false;    // pre events hand back a DEVMODE whose sizes are out of bounds
    uint32_t pageBytes = 300000; // bytes each page writes to the job besides its header line
};

// The built probe module.
std::filesystem::path probeDriverPath();
// The probe's state (the module is loaded for the rest of the process).
ProbeState& probe();
// Registers a driver with the given graphics and configuration modules (host paths, or empty).
bool addProbeDriver(const char16_t* name, const std::u16string& graphics, const std::u16string& config);
// Lines of the calls recorded since the last take, and forgets them.
std::vector<std::string> takeProbeLines();
// The bytes one page of the probe writes to its job: a header line and a pattern.
inline std::string probePageBytes(int page, uint32_t size) {
    std::string out = "PAGE " + std::to_string(page) + "\n";
    for (uint32_t i = 0; i < size; ++i)
        out += char((i * 7 + uint32_t(page)) & 0xFF);
    return out;
}

} // namespace vkr::testing
