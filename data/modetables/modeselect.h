// The type-3000 print-mode decision tables of Modetables: chains of nodes and the row tables they name.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace modetables {

// Serialised chain nodes and row tables, by resource id.
std::vector<std::pair<int, std::vector<uint8_t>>> ModeSelectResources();

} // namespace modetables
