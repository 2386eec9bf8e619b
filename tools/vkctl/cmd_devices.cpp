#include "command.h"
#include "vkr/usb_bus.h"

#include <cstdio>

namespace vkr::vkctl {

namespace {

int run(const Args& args) {
    args.expect(0, 0);
    std::fputs(usb::describeBus().c_str(), stdout);
    return 0;
}

} // namespace

const Command devicesCommand{
    "devices",
    "devices [--machine DIR]",
    "show the simulated USB bus: hubs, devices with their location ids, interfaces and nodes",
    {},
    {},
    run};

} // namespace vkr::vkctl
