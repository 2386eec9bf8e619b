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
    // Per-plane extent limits: weights of dot values 1 to 3, thresholds, run and gap limits, repeats, and
    // for each listed colour one column limit per row.
    bool extentLimits = false;
    uint8_t weights[3] = {1, 2, 3};
    int32_t lowThreshold = 0, highThreshold = 0;
    uint16_t runLimit = 0, gapLimit = 0, repeat = 2;
    std::vector<uint8_t> extentColours;
    std::vector<int32_t> columnLimits; // colours x rows
};
// The pass-layout block of a shipped mode with the given features switched on.
std::vector<uint8_t> SyntheticPassLayoutBlock(int key, const PassLayoutFeatures& features);

} // namespace modetables
