// Screens of a mode (threshold matrices with their phases) and the planes' dot-level tables.
#pragma once

#include <cstdint>

#include "ht_pool.h"
#include "ht_resource.h"
#include "ink_tables.h"

namespace halftone {

constexpr int32_t HT_BAD_MATRIX = 21, HT_BAD_CELL_MATRIX = 22, HT_BAD_SCREEN_INFO = 23,
                  HT_BAD_SCREEN_LIST = 24;

// A threshold matrix in raster order (0..4079), ready for the screening kernels.
struct ScreenTile {
    uint16_t* thresholds;
    int32_t width;
    int32_t height;
    int32_t xShift;
    int32_t yShift;
};

struct ScreenOffset {
    int32_t x, y;
};

struct ScreenSet {
    ScreenTile matrices[kMaxPlanes];
    int32_t planeMatrix[kMaxPlanes];
    int32_t distinctCount;
    ScreenOffset planeOffset[kMaxPlanes];
};

// 256 entries of six values per distinct dot table, the level count, and each plane's table index.
struct DotLevelTables {
    int32_t tableCount;
    int32_t values[kMaxTables][kLevels * kMaxDots];
    int32_t levelCount[kMaxTables];
    int32_t planeTable[kMaxPlanes];
};

ScreenSet* HtScreen_LoadSet(int32_t screenId, int32_t planes, HtPool* pool, HtResContext* context,
                            int32_t* code);
int32_t HtScreen_LoadOffsets(ScreenSet& set, int32_t infoId, int32_t planes, HtResContext* context);
int32_t HtScreen_Prepare(ScreenSet& set);
DotLevelTables* HtLevels_Build(const InkTableSet* inks, int32_t bits, HtPool* pool, int32_t* code);
void HtScreen_ScaleLevels(int32_t (*out)[3], const int32_t* entries, uint32_t scale, int32_t count,
                          int32_t first);

} // namespace halftone
