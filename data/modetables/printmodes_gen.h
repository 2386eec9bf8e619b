// The serialised print-mode blocks, by resource id.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace modetables {

std::vector<std::pair<int, std::vector<uint8_t>>> PrintModeBlocks();

// Features the shipped blocks leave off, for synthetic blocks that the raster stage's tests print with.
struct PassLayoutFeatures {
    bool feedCorrection = false;
    int16_t correctionNumerator = 0;
    std::vector<int16_t> corrections;
};
// The pass-layout block of a shipped mode with the given features switched on.
std::vector<uint8_t> SyntheticPassLayoutBlock(int key, const PassLayoutFeatures& features);

} // namespace modetables
