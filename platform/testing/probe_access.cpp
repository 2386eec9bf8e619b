// The tests' side of the probe driver: where it is built and its recorded calls.
#include "vkr/testing/probe_driver.h"
#include "vkr/unicode.h"
#include "vkr/win/modules.h"
#include "vkr/win/spooler.h"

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

bool addProbeDriver(const char16_t* name, const std::u16string& graphics, const std::u16string& config) {
    std::u16string g = graphics, c = config;
    DRIVER_INFO_3W d{};
    d.cVersion = 3;
    d.pName = const_cast<LPWSTR>(name);
    d.pEnvironment = const_cast<LPWSTR>(u"Windows x64");
    d.pDriverPath = g.data();
    d.pDataFile = const_cast<LPWSTR>(u"probe.dat");
    d.pConfigFile = c.data();
    return AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&d));
}

std::vector<std::string> takeProbeLines() {
    std::vector<std::string> out;
    for (auto& c : probe().calls)
        out.push_back(c.line);
    probe().calls.clear();
    return out;
}

} // namespace vkr::testing
