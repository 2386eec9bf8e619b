// Inside the devices area: the DOS device names of the machine.
#pragma once

#include "vkr/win/types.h"

#include <string>
#include <vector>

namespace vkr::devices {

// The targets of a name, the newest definition first, ending with the node's own ("\Device\NAME").
std::vector<std::string> dosTargets(const std::string& name);
std::vector<std::string> dosNames();
bool defineDosDevice(DWORD flags, const std::string& name, const std::string* target);

} // namespace vkr::devices
