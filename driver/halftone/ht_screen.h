// Screens of a mode (threshold matrices with their phases) and the planes' dot-level tables.
#pragma once

#include <cstddef>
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

// A screen's matrix as the set holds it: kept in raster form, it is already the tile the kernels read.
using ScreenMatrix = ScreenTile;

struct ScreenOffset {
    int32_t x, y;
};

struct ScreenSet {
    ScreenMatrix matrices[kMaxPlanes];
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
// Puts each matrix's shifts and each plane's phase inside its tile; HT_MISSING for a matrix the kernels
// cannot walk (width not a multiple of 4, odd height, x shift not a multiple of 4, odd y shift).
int32_t HtScreen_Prepare(ScreenSet& set);
int32_t HtScreen_PrepareMatrix(ScreenMatrix& m);
DotLevelTables* HtLevels_Build(const InkTableSet* inks, int32_t bits, HtPool* pool, int32_t* code);
// Table k of t from the ink tables' dot table index: scaled to 4080, cumulative from the top for two bits.
int32_t HtLevels_Load(DotLevelTables& t, int k, const InkTableSet& inks, int32_t index, int32_t bits);

// The steps of the loading: screen list, matrices, phases.
int32_t HtScreen_ReadPlaneList(ByteView b, int32_t planes, int32_t* ids); // 0 or HT_BAD_SCREEN_LIST
int32_t HtScreen_LoadMatrices(ScreenSet& set, const int32_t* ids, int32_t planes, HtPool* pool,
                              HtResContext* context);
// A cell-ordered or bit-packed matrix; phases (or null) receive the header's per-plane phases.
int32_t HtScreen_LoadMatrix(ByteView b, ScreenMatrix& m, ScreenOffset* phases, int planes, HtPool* pool);

struct CellHeader {
    uint32_t at = 0, perCell = 0, cellWidth = 0, cellHeight = 0, width = 0, height = 0;
    uint32_t cellsPerRow = 0, cellRows = 0;
};
int32_t HtScreen_ReadCellMatrix(ByteView b, ScreenMatrix& m, HtPool* pool);
bool HtScreen_CheckCellHeader(ByteView b, CellHeader& h, ScreenMatrix& m); // layout 2; sets the shifts
void HtScreen_Uncell(const uint8_t* stored, ScreenMatrix& m, const CellHeader& h);
void HtScreen_GatherCells(const uint8_t* stored, uint16_t* raster, uint32_t width, const CellHeader& h);

struct PackedHeader {
    uint32_t at = 0, width = 0, height = 0, entryBits = 0, shift = 0, flag = 0;
};
int32_t HtScreen_ReadPackedMatrix(ByteView b, ScreenMatrix& m, ScreenOffset* phases, int planes,
                                  HtPool* pool);
int32_t HtScreen_ReadPackedHeader(ByteView b, PackedHeader& h, ScreenOffset* phases, int planes);
int32_t HtScreen_ReadPackedHeader2(ByteView b, PackedHeader& h, ScreenOffset* phases, int planes);
int32_t HtScreen_UnpackBits(uint16_t* out, const uint8_t* data, uint64_t bit, uint32_t entryBits,
                            size_t count);

// Phases from the screen information's entries {nx, dx, bx, ny, dy, by}: b + size x n / d (b when d is 0).
void HtScreen_ApplyOffsets(ScreenSet& set, const uint8_t* entries, int32_t planes);
int32_t HtScreen_ScaleOffset(int32_t size, uint8_t n, uint8_t d, uint8_t base);
void HtScreen_ScaleLevels(int32_t (*out)[3], const int32_t* entries, uint32_t scale, int32_t count,
                          int32_t first);

} // namespace halftone
