// What a person or a test sees of the machine's simulated printer network.
#pragma once
#ifndef VKR_INCLUDE_VKR_SIMNET_H
#define VKR_INCLUDE_VKR_SIMNET_H

#include <string>
#include <utility>
#include <vector>

namespace vkr::simnet {

struct AnnouncedPrinter {
    std::string file;     // the endpoints file under <machine>/run/
    std::string address;  // 192.0.2.N
    std::string hostName; // may be empty
    std::string mac;      // may be empty
    long pid = 0;         // 0: none given
    // Each service with the loopback endpoint that plays it ("tcp", "127.0.0.1:40001"); a reply port
    // of another service reads "udp-alt:Q".
    std::vector<std::pair<std::string, std::string>> services;
};

// The printers a program on the machine can reach now.
std::vector<AnnouncedPrinter> announcedPrinters();

// How many socket waits are blocked now with their deadline on the platform clock taken: a test that
// moves the virtual clock waits for its waiter to get there first.
int blockedWaits();

} // namespace vkr::simnet
#endif // VKR_INCLUDE_VKR_SIMNET_H
