/*
 * Resamples a colour table into a 32-node cube of packed ink amounts and fills the curve that maps
 * a channel value to a grid coordinate. HtGrid_Build checks the table and drives the rest: the
 * gain curve, its inverse and the interval table go into a GridWork, the cube's nodes are
 * interpolated from them, and unit amounts and the grey diagonal are adjusted last. Amounts are
 * mixed as gains and turned back afterwards, so the work tables must be complete before a node is
 * computed. GridWork and the copy of the positions are pool memory held only for the build.
 */
#include "grid_build.h"

#include <algorithm>
#include <cstring>

#include "ht_records.h"

namespace halftone {

// Steps of 8 or 9 up to 233, then from 6 down to 3, so the cube is finest near 255. The values
// must rise strictly from 0 to 255, as HtGrid_Build divides by the step between neighbours.
constexpr uint8_t kGridPositions[kGridNodes] = {0,   8,   17,  26,  35,  44,  53,  62,  71,  80,  89,
                                                98,  107, 116, 125, 134, 143, 152, 161, 170, 179, 188,
                                                197, 206, 215, 224, 233, 239, 244, 248, 252, 255};

namespace {

// Turns a gain into an amount: the high bits of L pick an inverse entry, the low byte interpolates
// towards the next, and 16 rounds the 1/32 steps. On a linear curve inverse[k] is 32 * k, so L =
// 25728 gives hi 100 and low byte 128, then 3200 + 16 + 16 = 3232, and 3232 >> 5 = 101.
uint8_t toAmount(const GridWork& w, uint32_t L) {
    uint32_t hi = std::min<uint32_t>(L >> 8, 255);
    uint32_t a = (w.inverse[hi] + (((w.inverse[hi + 1] - w.inverse[hi]) * (L & 255)) >> 8) + 16) >> 5;
    return static_cast<uint8_t>(std::min<uint32_t>(a, 255));
}

// d is the distance from the full amount in 1/32 steps, 8160 being 255 * 32. The result runs from
// about g0 * 81.6 at d = 8160 to g255 * 81.6 at d = 0, quadratic in between. g0 must not be below
// g255, as their difference is unsigned.
uint64_t gainDivisor(uint32_t g0, uint32_t g255, uint64_t d) {
    return g255 * 8160 / 100 + (((uint64_t(g0 - g255) * d) / 100) * d) / 8160;
}

} // namespace

// Stores in inverse[k] the smallest amount, in 1/32 steps, whose gain reaches 256 * k. Gain grows
// with t and the targets grow with k, so t never steps back and a single walk serves the whole
// table.
int32_t HtGrid_InvertGain(GridWork& w, uint32_t g0, uint32_t g255) {
    // The gain of a full amount, t = 8160: with g255 = 200 it is 532684800 / 16320 = 32640. Higher
    // targets could not be reached, and without the cap the walk would fail on them.
    const uint64_t cap = 532684800 / (g255 * 8160 / 100);
    uint32_t t = 0;
    uint64_t gt = 0;
    for (int k = 0; k < 256; ++k) {
        uint64_t target = std::min<uint64_t>(256u * k, cap);
        while (gt < target) {
            if (++t > 8160)
                return 1;
            gt = (uint64_t(t) * 65280) / gainDivisor(g0, g255, 8160 - t);
        }
        w.inverse[k] = t;
    }
    // toAmount reads entry hi + 1 even for hi = 255; the repeated value makes that last step flat.
    w.inverse[256] = w.inverse[255];
    return 0;
}

void HtGrid_SegmentTable(GridWork& w, const ColorTable& t) {
    const uint8_t* p = t.positions[0];
    const int m = t.nodeCount[0];
    for (int v = 0; v < 256; ++v) {
        int s = 0;
        // Stopping at s + 2 < m keeps node s + 1 inside the table, which HtGrid_Interpolate needs
        // on each axis.
        while (s + 2 < m && p[s + 1] <= v)
            ++s;
        int span = p[s + 1] - p[s];
        // The last node is the far end of the interval before it, so f is 128 there. Elsewhere f
        // is rounded: between nodes 16 and 32, value 20 gives (4 * 128 + 8) / 16 = 32.
        w.segment[v] = {s, v >= p[m - 1] ? 128 : std::clamp(((v - p[s]) * 128 + span / 2) / span, 0, 128)};
    }
}

// A second gain below 100 is refused by the limit at i = 255: 99 gives 532684800 / 8078 = 65942,
// while 100 gives 65280.
int32_t HtGrid_PrepareCurves(GridWork& w, const ColorTable& t) {
    const uint32_t g0 = t.dotGain[0], g255 = t.dotGain[1];
    if (g0 < g255 || g255 == 0)
        return 1;
    for (int i = 0; i < 256; ++i) {
        // 2088960 is 32 * 65280, so this is the curve of HtGrid_InvertGain at t = 32 * i; the two
        // must change together.
        uint64_t g = (uint64_t(i) * 2088960) / gainDivisor(g0, g255, 8160 - 32 * i);
        // An amount beyond the inverse table cannot be converted back: such a gain pair is refused.
        if (g >= 65536)
            return 1;
        w.gain[i] = static_cast<uint32_t>(g);
    }
    if (HtGrid_InvertGain(w, g0, g255))
        return 1;
    HtGrid_SegmentTable(w, t);
    return 0;
}

// Tetrahedral interpolation: from the cell's lower corner one step along each axis, largest
// fraction first, touches four of the eight corners. The weights 128 - a, a - b, b - cc and cc sum
// to 128, hence the shift by 7. Fractions 32, 96, 64 give the order 1, 2, 0 and four weights of
// 32.
void HtGrid_Interpolate(uint8_t* out, int v0, int v1, int v2, const GridWork& w, const ColorTable& t) {
    const int m = t.nodeCount[0], n = t.outputs;
    const GridWork::Segment seg[3] = {w.segment[v0], w.segment[v1], w.segment[v2]};
    const int f[3] = {seg[0].f, seg[1].f, seg[2].f};
    // The axes by falling fraction; ties fall to the lower axis, as in the table of cases. Inserted by
    // hand: a stable sort takes a buffer from the heap at each of the grid's 32,768 nodes.
    int order[3] = {0, 1, 2};
    if (f[1] > f[0])
        std::swap(order[0], order[1]);
    if (f[2] > f[order[1]]) {
        order[2] = order[1];
        if (f[2] > f[order[0]]) {
            order[1] = order[0];
            order[0] = 2;
        } else {
            order[1] = 2;
        }
    }
    auto node = [&](const int* c) { return t.grid + ((size_t(c[0]) * m + c[1]) * m + c[2]) * n; };
    int c[3] = {seg[0].s, seg[1].s, seg[2].s};
    const uint8_t* n0 = node(c);
    c[order[0]]++;
    const uint8_t* n1 = node(c);
    c[order[1]]++;
    const uint8_t* n2 = node(c);
    c[order[2]]++;
    const uint8_t* n3 = node(c);
    uint32_t a = f[order[0]], b = f[order[1]], cc = f[order[2]];
    for (int k = 0; k < n; ++k) {
        uint32_t L = ((128 - a) * w.gain[n0[k]] + (a - b) * w.gain[n1[k]] + (b - cc) * w.gain[n2[k]] +
                      cc * w.gain[n3[k]]) >>
                     7;
        out[k] = toAmount(w, L);
    }
}

namespace {

// Where the node packing puts output k of a table of n outputs; 2, 3 and 9 outputs have no packing.
struct NodePacking {
    int8_t outputs;
    GridLane lanes[kMaxPlanes];
};
// Lanes follow the table's output order, which from 6 outputs on differs from the plane order of
// HtGridLane: output 1 sits in the lane of plane 4, and output 2 in that of plane 1.
constexpr NodePacking kNodePacking[] = {
    {1, {{0, 24}}},
    {4, {{0, 24}, {0, 16}, {0, 8}, {0, 0}}},
    {5, {{0, 24}, {0, 8}, {1, 24}, {1, 8}, {0, 16}}},
    {6, {{0, 24}, {0, 16}, {0, 8}, {0, 0}, {1, 24}, {1, 8}}},
    {7, {{0, 24}, {0, 16}, {0, 8}, {0, 0}, {1, 24}, {1, 8}, {1, 16}}},
    {8, {{0, 24}, {0, 16}, {0, 8}, {0, 0}, {1, 24}, {1, 8}, {1, 16}, {1, 0}}},
    {10, {{0, 24}, {0, 16}, {0, 8}, {0, 0}, {1, 24}, {1, 8}, {1, 16}, {1, 0}, {2, 24}, {2, 8}}},
};

constexpr const NodePacking* packingOf(int n) {
    for (const NodePacking& row : kNodePacking)
        if (row.outputs == n)
            return &row;
    return nullptr;
}

// Builds the words aside and stores them whole, so nothing of the node's earlier content survives.
// HtGrid_SetGrayAxis depends on this when it rewrites the diagonal.
inline void pack(uint32_t* node, const uint8_t* a, const NodePacking& row) {
    uint32_t words[3] = {};
#pragma GCC unroll 10
    for (int k = 0; k < row.outputs; ++k)
        words[row.lanes[k].word] |= uint32_t(a[k]) << row.lanes[k].shift;
#pragma GCC unroll 3
    for (int w = 0; w < HtGridWords(row.outputs); ++w)
        node[w] = words[w];
}

// One fill per table size, so that each packs with its lanes known.
template <int N>
void fillNodesOf(uint32_t* grid, const uint8_t* positions, const GridWork& w, const ColorTable& t) {
    // A size without a row would dereference null in a constant expression and so fail to compile.
    constexpr NodePacking row = *packingOf(N);
    uint8_t amounts[kMaxOutputs];
    for (int x = 0; x < kGridNodes; ++x)
        for (int y = 0; y < kGridNodes; ++y)
            for (int z = 0; z < kGridNodes; ++z) {
                HtGrid_Interpolate(amounts, positions[x], positions[y], positions[z], w, t);
                pack(grid + (size_t(x) * 1024 + y * 32 + z) * HtGridWords(N), amounts, row);
            }
}

} // namespace

void HtGrid_PackNode(uint32_t* node, const uint8_t* a, int n) {
    if (const NodePacking* row = packingOf(n))
        pack(node, a, *row);
}

void HtGrid_FillNodes(uint32_t* grid, int n, const uint8_t* positions, const GridWork& w,
                      const ColorTable& t) {
    switch (n) {
    case 1:
        return fillNodesOf<1>(grid, positions, w, t);
    case 4:
        return fillNodesOf<4>(grid, positions, w, t);
    case 5:
        return fillNodesOf<5>(grid, positions, w, t);
    case 6:
        return fillNodesOf<6>(grid, positions, w, t);
    case 7:
        return fillNodesOf<7>(grid, positions, w, t);
    case 8:
        return fillNodesOf<8>(grid, positions, w, t);
    case 10:
        return fillNodesOf<10>(grid, positions, w, t);
    default: // no packing: the grid stays 0
        return;
    }
}

// In planes 0, 1 and 3 an amount of exactly 1 becomes 0, while 2 and above stay. The bytes are
// found by plane order, not by output order.
void HtGrid_ClearUnitDots(uint32_t* grid, const uint8_t* codes, int planes) {
    if (planes <= 4 || std::none_of(codes, codes + planes, [](uint8_t c) { return c == 4 || c == 5; }))
        return;
    const int words = HtGridWords(planes);
    for (uint32_t* node = grid; node < grid + size_t(kGridSize) * words; node += words)
        for (int p : {0, 1, 3}) {
            const GridLane l = HtGridLane(planes, p);
            if (HtGridAmount(node, l) == 1)
                node[l.word] &= ~(255u << l.shift);
        }
}

int32_t HtGrid_SetGrayAxis(uint32_t* grid, const uint8_t* positions, const GridWork& w, const ColorTable& t) {
    const GrayAxisTable* g = t.grayAxis;
    const int n = t.outputs;
    const NodePacking* row = packingOf(n);
    if (!g || g->kind != 8 || !g->values || g->codeCount != n || g->nodeCount < 2 || !row)
        return 1;
    const int words = HtGridWords(n);
    uint8_t amounts[kMaxOutputs];
    for (int i = 0; i < kGridNodes; ++i) {
        int P_i = positions[i], j = 0;
        // j ends at the first axis node at or above P_i, or at the last node.
        while (j < g->nodeCount - 1 && g->positions[j] < P_i)
            ++j;
        for (int k = 0; k < n; ++k) {
            // Values of the 12-bit encoding are held to the 8-bit range.
            auto value = [&](int node) { return uint32_t(std::clamp(g->values[node * n + k], 0, 255)); };
            if (g->positions[j] == P_i || j == 0) {
                amounts[k] = static_cast<uint8_t>(value(j));
            } else {
                // Beyond the axis's last node the last node's amounts hold.
                uint32_t q0 = g->positions[j - 1], q1 = g->positions[j];
                uint32_t pi = std::min<uint32_t>(P_i, q1);
                // For P_i = 17 between axis nodes at 10 and 20 the gains weigh 3 and 7, divided by
                // 10.
                uint32_t L = (w.gain[value(j - 1)] * (q1 - pi) + w.gain[value(j)] * (pi - q0)) / (q1 - q0);
                amounts[k] = toAmount(w, L);
            }
        }
        pack(grid + size_t(i) * kGridDiagonalStep * words, amounts, *row);
    }
    return 0;
}

uint32_t* HtGrid_Fill(const uint8_t* positions, const GridWork& w, const ColorTable& t, const uint8_t* codes,
                      int planes, HtPool* pool, int32_t* code) {
    // Sized by planes but filled by t.outputs, so both must need the same words per node.
    // HtGrid_Build sees to it: the counts are equal, or 7 planes meet 8 outputs, two words each.
    auto* grid = HtPoolNew<uint32_t>(pool, code, size_t(kGridSize) * HtGridWords(planes));
    if (!grid)
        return nullptr;
    HtGrid_FillNodes(grid, t.outputs, positions, w, t);
    // Must precede the grey axis, whose own amounts of 1 are meant to stay on the diagonal as
    // written.
    HtGrid_ClearUnitDots(grid, codes, planes);
    if (t.grayAxis && HtGrid_SetGrayAxis(grid, positions, w, t)) {
        *code = HT_MISSING;
        return nullptr;
    }
    return grid;
}

uint32_t* HtGrid_Make(const uint8_t* positions, const ColorTable& t, const uint8_t* codes, int planes,
                      HtPool* pool, int32_t* code) {
    auto* w = HtPoolNew<GridWork>(pool, code);
    if (!w)
        return nullptr;
    uint32_t* grid = nullptr;
    if (HtGrid_PrepareCurves(*w, t))
        *code = HT_MISSING;
    else
        grid = HtGrid_Fill(positions, *w, t, codes, planes, pool, code);
    // The work table is released on success and failure alike, and a failed release fails the
    // build even when the grid is finished.
    if (int32_t rc = HtPoolFree(pool, w)) {
        *code = rc;
        return nullptr;
    }
    return grid;
}

int32_t HtGrid_Build(GridTable& out, const ColorTable* t, const PlaneList& planes, HtPool* pool) {
    if (!t || !t->grid || !pool)
        return HT_MISSING;
    const int P = planes.count, n = t->outputs;
    if (P < 1 || P > kMaxPlanes || P == 2 || P == 3 || P == 9)
        return HT_GRID_MISFIT;
    // Seven planes take a table of eight outputs; the eighth lands in byte 0 of word 1, a lane
    // that none of the seven planes uses.
    if (P == 7 ? n != 8 : n != P)
        return HT_GRID_MISFIT;
    const int m = t->nodeCount[0];
    // The build reads axis 0's nodes for all three axes; a table whose axes differ or whose nodes do not
    // span 0..255 is refused.
    for (int a = 1; a < 3; ++a)
        if (t->nodeCount[a] != m || std::memcmp(t->positions[a], t->positions[0], m) != 0)
            return HT_MISSING;
    if (m < 2 || t->positions[0][0] != 0 || t->positions[0][m - 1] != 255)
        return HT_MISSING;
    for (int v = 0, j = 0; v < 256; ++v) {
        while (kGridPositions[j] < v)
            ++j;
        // For v = 12, j is 2 (position 17) and the node below is at 8: 512 + 256 * -5 / 9 = 512 -
        // 142 = 370. Value 0 matches node 0 exactly, so position j - 1 is not read for j = 0.
        out.curve[v] = v == kGridPositions[j] ? 256 * j
                                              : 256 * j + (256 * (v - kGridPositions[j])) /
                                                              (kGridPositions[j] - kGridPositions[j - 1]);
    }
    int32_t code = HT_OK;
    auto* positions = HtPoolNew<uint8_t>(pool, &code, kGridNodes);
    if (!positions)
        return code;
    std::memcpy(positions, kGridPositions, kGridNodes);
    out.grid = out.gridCopy = HtGrid_Make(positions, *t, planes.codes, P, pool, &code);
    const int32_t freed = HtPoolFree(pool, positions);
    return out.grid ? freed : code;
}

} // namespace halftone
