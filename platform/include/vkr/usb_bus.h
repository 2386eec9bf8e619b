// The simulated USB bus for the machine tool: its default layout and a readable picture of it.
#pragma once
#ifndef VKR_INCLUDE_VKR_USB_BUS_H
#define VKR_INCLUDE_VKR_USB_BUS_H

#include <filesystem>
#include <string>

namespace vkr::usb {

// Writes <root>/dev/usb/topology.ini with one host controller and its 4-port root hub, unless the machine
// already has a topology (a test's or the user's stays as it is).
void writeDefaultTopology(const std::filesystem::path& root);

// The bus as a tree: host controllers, hubs and their ports, each device with its instance id and
// location id, its interfaces with their nodes under <machine>/dev/ and their interface paths.
std::string describeBus();

} // namespace vkr::usb
#endif // VKR_INCLUDE_VKR_USB_BUS_H
