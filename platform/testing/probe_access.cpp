// The tests' side of the probe driver: where it is built and its recorded calls.
#include "vkr/testing/probe_driver.h"
#include "vkr/unicode.h"
#include "vkr/win/modules.h"

#include <stdexcept>

namespace vkr::testing {

std::filesystem::path probeDriverPath() {
    return VKR_PROBE_DRIVER;
}

ProbeState& probe() {
    static ProbeState* state = [] {
        std::u16string path = vkr::toUtf16(probeDriverPath().string());
        HMODULE m = LoadLibraryW(path.c_str());
        auto fn = m ? reinterpret_cast<ProbeState* (*)()>(GetProcAddress(m, "ProbeStateOf")) : nullptr;
        if (!fn)
            throw std::runtime_error("the probe driver will not load: " + probeDriverPath().string());
        return fn();
    }();
    return *state;
}

std::vector<std::string> takeProbeLines() {
    std::vector<std::string> out;
    for (auto& c : probe().calls)
        out.push_back(c.line);
    probe().calls.clear();
    return out;
}

} // namespace vkr::testing
