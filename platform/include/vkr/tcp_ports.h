// The spooler's standard TCP/IP ports: named ports that print raw to a host name or an address, as the
// standard TCP/IP port monitor adds them.
#pragma once
#ifndef VKR_INCLUDE_VKR_TCP_PORTS_H
#define VKR_INCLUDE_VKR_TCP_PORTS_H

#include "vkr/win/types.h"

#include <string>
#include <vector>

namespace vkr::spooler {

struct StandardTcpPort {
    std::u16string name;      // "IP_192.0.2.10"
    std::u16string hostName;  // empty when the port names an address
    std::u16string ipAddress; // empty when the port names a host
    DWORD portNumber = 9100;
};

// Adds the port: ERROR_SUCCESS, ERROR_INVALID_PARAMETER for a bad name, host, address or port number
// (one of host and address, not both), ERROR_ALREADY_EXISTS for a name taken by any port.
DWORD addStandardTcpPort(const StandardTcpPort& port);
std::vector<StandardTcpPort> standardTcpPorts();

} // namespace vkr::spooler
#endif // VKR_INCLUDE_VKR_TCP_PORTS_H
