// The 32-node RGB-to-ink grid of a job, resampled from its colour table in the dot-gain domain.
#pragma once

#include <cstdint>

#include "color_table.h"
#include "ht_pool.h"
#include "ink_config.h"

namespace halftone {

constexpr int kGridNodes = 32;
constexpr int kGridSize = kGridNodes * kGridNodes * kGridNodes;
constexpr int kGridDiagonalStep = 1024 + 32 + 1; // node (i, i, i) is at i x 1057
constexpr int32_t HT_GRID_MISFIT = 25;
extern const uint8_t kGridPositions[kGridNodes];

// Node (x, y, z) at index x * 1024 + y * 32 + z holds one amount per separation plane, packed into
// HtGridWords(planes) words in the lanes of HtGridLane. The lanes pair bytes 3 and 1 and bytes 2 and 0
// of a word, so that the kernels average two amounts in one 16-bit lane.
struct GridTable {
    int32_t curve[256]; // grid coordinate of a channel value, in 1/256 node: 0 .. 7936
    uint32_t* grid;
    uint32_t* gridCopy; // the same grid again, as the engine record holds it; the kernels read grid
};

constexpr int HtGridWords(int planes) {
    return planes <= 4 ? 1 : planes <= 8 ? 2 : 3;
}

// Where plane p's amount sits in a node: the word and the shift of its byte (byte 3 most significant).
struct GridLane {
    uint8_t word, shift;
};
inline constexpr GridLane kGridLanes4[4] = {{0, 24}, {0, 16}, {0, 8}, {0, 0}};
inline constexpr GridLane kGridLanesWide[kMaxPlanes] = {{0, 24}, {0, 8},  {1, 24}, {1, 8},  {0, 16},
                                                        {0, 0},  {1, 16}, {1, 0},  {2, 24}, {2, 8}};
constexpr GridLane HtGridLane(int planes, int p) {
    return planes <= 4 ? kGridLanes4[p] : kGridLanesWide[p];
}
inline uint32_t HtGridAmount(const uint32_t* node, GridLane lane) {
    return (node[lane.word] >> lane.shift) & 255u;
}

// The build's working tables (1025 words): per input value its colour-table interval and the position in
// it in 1/128, the gain of an amount and the inverse gain in 1/32 of an input step.
struct GridWork {
    struct Segment {
        int32_t s, f;
    } segment[256];
    uint32_t inverse[257];
    uint32_t gain[256];
};
static_assert(sizeof(GridWork) == 1025 * 4);

// 0, HT_MISSING (19), HT_GRID_MISFIT or the pool's code.
int32_t HtGrid_Build(GridTable& out, const ColorTable* table, const PlaneList& planes, HtPool* pool);

// The steps of the build, in the order HtGrid_Build runs them.
uint32_t* HtGrid_Make(const uint8_t* positions, const ColorTable& table, const uint8_t* codes, int planes,
                      HtPool* pool, int32_t* code);
int32_t HtGrid_PrepareCurves(GridWork& w, const ColorTable& table); // 0, or 1: gain pair refused
int32_t HtGrid_InvertGain(GridWork& w, uint32_t g0, uint32_t g255);
void HtGrid_SegmentTable(GridWork& w, const ColorTable& table);
uint32_t* HtGrid_Fill(const uint8_t* positions, const GridWork& w, const ColorTable& table,
                      const uint8_t* codes, int planes, HtPool* pool, int32_t* code);
void HtGrid_FillNodes(uint32_t* grid, int outputs, const uint8_t* positions, const GridWork& w,
                      const ColorTable& table);
void HtGrid_Interpolate(uint8_t* out, int v0, int v1, int v2, const GridWork& w, const ColorTable& table);
// The amounts in the colour table's output order; tables of 2, 3 or 9 outputs leave the node at 0.
void HtGrid_PackNode(uint32_t* node, const uint8_t* amounts, int outputs);
void HtGrid_ClearUnitDots(uint32_t* grid, const uint8_t* codes, int planes);
int32_t HtGrid_SetGrayAxis(uint32_t* grid, const uint8_t* positions, const GridWork& w,
                           const ColorTable& table);

} // namespace halftone
