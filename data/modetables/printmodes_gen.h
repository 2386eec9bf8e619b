// The serialised print-mode blocks, by resource id.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace modetables {

std::vector<std::pair<int, std::vector<uint8_t>>> PrintModeBlocks();

} // namespace modetables
