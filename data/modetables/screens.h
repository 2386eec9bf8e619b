// Blue-noise threshold matrices by void-and-cluster, from a fixed seed.
#pragma once

#include <cstdint>
#include <vector>

namespace modetables {

// Ranks 0..w*h-1 of a toroidal w x h blue-noise pattern, raster order.
std::vector<uint32_t> VoidAndClusterRanks(int width, int height, uint32_t seed);

// Thresholds 0..4079 from the ranks.
std::vector<uint16_t> ThresholdsOf(const std::vector<uint32_t>& ranks);

} // namespace modetables
