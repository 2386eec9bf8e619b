#include "command.h"
#include "vkr/tcp_ports.h"
#include "vkr/win/error.h"

#include <cstdio>

namespace vkr::vkctl {

namespace {

int run(const Args& args) {
    args.expect(1, 1);
    auto host = args.option("host");
    auto address = args.option("address");
    if (host.has_value() == address.has_value())
        throw Failure("give one of --host and --address", 2);
    spooler::StandardTcpPort port;
    port.name = wide(args.positional()[0]);
    port.hostName = host ? wide(*host) : std::u16string();
    port.ipAddress = address ? wide(*address) : std::u16string();
    port.portNumber = static_cast<DWORD>(args.number("port", 1, 65535).value_or(9100));
    DWORD rc = spooler::addStandardTcpPort(port);
    if (rc == ERROR_INVALID_PARAMETER)
        throw Failure("port '" + args.positional()[0] + "': the name, host or address is not usable", 2);
    if (rc != ERROR_SUCCESS)
        throw Failure("port '" + args.positional()[0] + "': " + errorText(rc));
    std::printf("added port %s\n", args.positional()[0].c_str());
    return 0;
}

} // namespace

const Command addPortCommand{"add-port",
                             "add-port NAME --host HOST|--address A [--port 9100]",
                             "add a standard TCP/IP port that prints raw to a host or address",
                             {"host", "address", "port"},
                             {},
                             run};

} // namespace vkr::vkctl
