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
    // The weave variant's blank skip and page-end switch, its ring depth (0: every nozzle's line of one
    // pass) and top-edge line limit; the block's edge offset and span.
    bool blankSkip = false, pageEnd = false;
    int32_t ringDepth = 0, topEdgeLimit = 0;
    int32_t edgeOffset = 0, edgeSpan = 0;
    // Edge processing of kind 1-3 and its section: printer colours left out of the watch, edge colours.
    uint8_t edgeKind = 0;
    int32_t edgeTopOffset = 0, edgeLead = 0, edgeTrail = 0;
    int16_t edgePassesPerGroup = 1;
    std::vector<uint8_t> excludedColours, edgeColours;
    // Weave numbers 1-3 of the weave variant: 0 names the mode's own table, k > 0 the k-th extra table.
    int16_t weaveNumbers[3] = {-1, -1, -1};
    std::vector<std::vector<uint8_t>> extraWeaves;
};
// A weave table as the pass-layout block holds it, from the authored weave of a shipped mode.
std::vector<uint8_t> WeaveTableBytes(int key);
// The pass-layout block of a shipped mode with the given features switched on.
std::vector<uint8_t> SyntheticPassLayoutBlock(int key, const PassLayoutFeatures& features);

} // namespace modetables
