#include "grid_build.h"

#include <algorithm>
#include <cstring>

#include "ht_records.h"

namespace halftone {

constexpr uint8_t kGridPositions[kGridNodes] = {0,   8,   17,  26,  35,  44,  53,  62,  71,  80,  89,
                                                98,  107, 116, 125, 134, 143, 152, 161, 170, 179, 188,
                                                197, 206, 215, 224, 233, 239, 244, 248, 252, 255};

namespace {

struct Work {
    int32_t segment[256];
    int32_t fraction[256];
    uint32_t inverse[257];
    uint32_t gain[256];
};

int32_t HtGrid_PrepareCurves(Work& w, const ColorTable& t) {
    uint32_t g0 = t.dotGain[0], g255 = t.dotGain[1];
    if (g0 < g255 || g255 == 0)
        return 1;
    const uint32_t base = g255 * 8160 / 100;
    auto gainAt = [&](uint32_t tt) -> uint64_t {
        uint64_t d = 8160 - tt;
        uint64_t div = base + (((uint64_t(g0 - g255) * d) / 100) * d) / 8160;
        return (uint64_t(tt) * 65280) / div;
    };
    for (int i = 0; i < 256; ++i) {
        uint64_t d = 8160 - 32 * i;
        uint64_t div = base + (((uint64_t(g0 - g255) * d) / 100) * d) / 8160;
        uint64_t g = (uint64_t(i) * 2088960) / div;
        // An amount beyond the inverse table cannot be converted back: such a gain pair is refused.
        if (g >= 65536)
            return 1;
        w.gain[i] = static_cast<uint32_t>(g);
    }
    const uint64_t cap = 532684800 / base;
    uint32_t tt = 0;
    uint64_t gt = 0;
    for (int k = 0; k < 256; ++k) {
        uint64_t target = std::min<uint64_t>(256u * k, cap);
        while (gt < target) {
            if (++tt > 8160)
                return 1;
            gt = gainAt(tt);
        }
        w.inverse[k] = tt;
    }
    w.inverse[256] = w.inverse[255];
    const uint8_t* p = t.positions[0];
    const int m = t.nodeCount[0];
    for (int v = 0; v < 256; ++v) {
        int s = 0;
        while (s + 2 < m && p[s + 1] <= v)
            ++s;
        int span = p[s + 1] - p[s];
        w.segment[v] = s;
        w.fraction[v] = v >= p[m - 1] ? 128 : std::clamp(((v - p[s]) * 128 + span / 2) / span, 0, 128);
    }
    return 0;
}

uint8_t toAmount(const Work& w, uint32_t L) {
    uint32_t hi = std::min<uint32_t>(L >> 8, 255);
    uint32_t a = (w.inverse[hi] + (((w.inverse[hi + 1] - w.inverse[hi]) * (L & 255)) >> 8) + 16) >> 5;
    return static_cast<uint8_t>(std::min<uint32_t>(a, 255));
}

void HtGrid_Interpolate(uint8_t* out, int v0, int v1, int v2, const Work& w, const ColorTable& t) {
    const int m = t.nodeCount[0], n = t.outputs;
    int s[3] = {w.segment[v0], w.segment[v1], w.segment[v2]};
    int f[3] = {w.fraction[v0], w.fraction[v1], w.fraction[v2]};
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
    int c[3] = {s[0], s[1], s[2]};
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

} // namespace

int32_t HtGrid_Build(GridTable& out, const ColorTable* t, const PlaneList& planes, HtPool* pool) {
    if (!t || !t->grid || !pool)
        return HT_MISSING;
    const int P = planes.count, n = t->outputs;
    if (P < 1 || P > kMaxPlanes || P == 2 || P == 3 || P == 9)
        return HT_GRID_MISFIT;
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
    int32_t code = HT_OK;
    auto* w = HtPoolNew<Work>(pool, &code);
    if (!w)
        return code;
    if (HtGrid_PrepareCurves(*w, *t)) {
        HtPoolFree(pool, w);
        return HT_MISSING;
    }
    for (int v = 0, j = 0; v < 256; ++v) {
        while (kGridPositions[j] < v)
            ++j;
        out.curve[v] = v == kGridPositions[j] ? 256 * j
                                              : 256 * j + (256 * (v - kGridPositions[j])) /
                                                              (kGridPositions[j] - kGridPositions[j - 1]);
    }
    out.planes = P;
    out.nodes = HtPoolNew<uint8_t>(pool, &code, size_t(kGridSize) * P);
    if (!out.nodes) {
        HtPoolFree(pool, w);
        return code;
    }
    const int* perm = P >= 6 ? kPermWide : nullptr;
    uint8_t amounts[kMaxOutputs];
    for (int x = 0; x < kGridNodes; ++x)
        for (int y = 0; y < kGridNodes; ++y)
            for (int z = 0; z < kGridNodes; ++z) {
                HtGrid_Interpolate(amounts, kGridPositions[x], kGridPositions[y], kGridPositions[z], *w, *t);
                uint8_t* dst = out.nodes + (size_t(x) * 1024 + y * 32 + z) * P;
                for (int i = 0; i < P; ++i)
                    dst[i] = amounts[perm ? perm[i] : i];
            }
    bool extraInks = false;
    for (int i = 0; i < P; ++i)
        extraInks = extraInks || planes.codes[i] == 4 || planes.codes[i] == 5;
    if (P > 4 && extraInks)
        for (int i = 0; i < kGridSize; ++i)
            for (int p : {0, 1, 3})
                if (out.nodes[size_t(i) * P + p] == 1)
                    out.nodes[size_t(i) * P + p] = 0;
    if (const GrayAxisTable* g = t->grayAxis) {
        if (g->kind != 8 || !g->values || g->codeCount != n || g->nodeCount < 2) {
            HtPoolFree(pool, w);
            return HT_MISSING;
        }
        for (int i = 0; i < kGridNodes; ++i) {
            int P_i = kGridPositions[i], j = 0;
            while (j < g->nodeCount - 1 && g->positions[j] < P_i)
                ++j;
            for (int k = 0; k < n; ++k) {
                auto value = [&](int node) { return uint32_t(std::clamp(g->values[node * n + k], 0, 255)); };
                if (g->positions[j] == P_i || j == 0) {
                    amounts[k] = static_cast<uint8_t>(value(j));
                } else {
                    uint32_t q0 = g->positions[j - 1], q1 = g->positions[j];
                    uint32_t pi = std::min<uint32_t>(P_i, q1);
                    uint32_t L =
                        (w->gain[value(j - 1)] * (q1 - pi) + w->gain[value(j)] * (pi - q0)) / (q1 - q0);
                    amounts[k] = toAmount(*w, L);
                }
            }
            uint8_t* dst = out.nodes + size_t(i) * 1057 * P;
            for (int p = 0; p < P; ++p)
                dst[p] = amounts[perm ? perm[p] : p];
        }
    }
    return HtPoolFree(pool, w);
}

} // namespace halftone
