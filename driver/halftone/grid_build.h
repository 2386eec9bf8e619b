// The 32-node RGB-to-ink grid of a job, resampled from its colour table in the dot-gain domain.
#pragma once

#include <cstdint>

#include "color_table.h"
#include "ht_pool.h"
#include "ink_config.h"

namespace halftone {

constexpr int kGridNodes = 32;
constexpr int kGridSize = kGridNodes * kGridNodes * kGridNodes;
constexpr int32_t HT_GRID_MISFIT = 25;
extern const uint8_t kGridPositions[kGridNodes];

// Node (x, y, z) at index x * 1024 + y * 32 + z holds one amount per separation plane, in plane order.
struct GridTable {
    int32_t curve[256];
    uint8_t* nodes;
    int32_t planes;
};

int32_t HtGrid_Build(GridTable& out, const ColorTable* table, const PlaneList& planes, HtPool* pool);

} // namespace halftone
