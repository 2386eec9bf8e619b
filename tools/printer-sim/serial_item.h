// The serial number a printer reports in item 31 of its binary status reply: set once per process from
// the emulator's name, so two emulators of one model answer two serial numbers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Ten characters: "VK" and eight hexadecimal digits of the name's hash.
std::string serialFromName(const std::string& name);
void setSerialItemText(std::string text);
// The item's data for a reply: none when no text was set or the state gives item 31 itself.
std::string serialItemText();

} // namespace sim
