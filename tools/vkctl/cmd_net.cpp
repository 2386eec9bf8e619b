#include "command.h"
#include "vkr/simnet.h"

#include <cstdio>

namespace vkr::vkctl {

namespace {

int run(const Args& args) {
    args.expect(0, 0);
    auto printers = simnet::announcedPrinters();
    if (printers.empty()) {
        std::printf("no printers are announced on the simulated network\n");
        return 0;
    }
    for (const auto& p : printers) {
        std::printf("%-15s  %-20s  %-17s  %s\n", p.address.c_str(), p.hostName.empty() ? "-" : p.hostName.c_str(),
                    p.mac.empty() ? "-" : p.mac.c_str(), p.file.c_str());
        for (const auto& [service, endpoint] : p.services)
            std::printf("    %-12s %s\n", service.c_str(), endpoint.c_str());
    }
    return 0;
}

} // namespace

const Command netCommand{"net", "net",
                         "list the printers of the simulated network: address, host name, MAC, services", {}, {},
                         run};

} // namespace vkr::vkctl
