// libFuzzer entry for the endpoints file reader: any text is read within its bounds, and what it
// announces stays inside the simulated network with loopback endpoints only.
#include "net/simnet.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vkr::net::Printer p;
    if (vkr::net::parseEndpoints(std::string_view(reinterpret_cast<const char*>(data), size), p)) {
        if (!vkr::net::isSimulated(p.address))
            std::abort();
        for (const auto& s : p.services)
            if (s && (!vkr::net::isLoopback(s->address) || s->port == 0))
                std::abort();
        for (const auto& a : p.alternates)
            if (!vkr::net::isLoopback(a.endpoint.address) || a.printerPort == 0)
                std::abort();
    }
    return 0;
}
