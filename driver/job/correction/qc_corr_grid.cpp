/*
 * Samples the whole correction on a small RGB lattice whose nodes crowd where the base curves
 * bend. QCCorr_BuildGrid places the nodes of each axis, fills the three axes to the same count,
 * lays the node colours out as one line of 8-bit pixels and sends it through QCCorr_CorrectPixels,
 * so grid and direct correction share the same arithmetic. The curves, weights and HSB tables in
 * QCCorrTables must be ready before either runs. Both also advance the tables' line counter, which
 * picks the dither row.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "qc_corr.h"
#include "qc_memory.h"
#include "qc_zone.h"

namespace {

constexpr int kMaxNodes = 256;
constexpr int kListRoom = kMaxNodes + 8; // the walk may append one more than fits before the sort

int32_t clampTo(int64_t v, int32_t lo, int32_t hi) {
    return int32_t(v < lo ? lo : v > hi ? hi : v);
}

// The node positions of one axis, from the bends of its base curve.
int placeAxis(const int32_t* curve, const QCAmounts* a, int axis, int32_t limit, double minStep,
              int32_t* node) {
    // Curve values run from 0 to 1020, four steps to an 8-bit level. lo becomes the last input
    // still at black and hi the first at full, so the node walk skips the flat ends; a curve that
    // never gets there keeps 0 and 255.
    int lo = 0, hi = 255;
    for (int k = 254; k >= 0; --k)
        if (curve[k] <= 0) {
            lo = k;
            break;
        }
    for (int k = 1; k <= 255; ++k)
        if (curve[k] >= 1020) {
            hi = k;
            break;
        }
    std::vector<double> slope(256), curv(256);
    for (int k = 0; k < 255; ++k)
        slope[k] = (curve[k + 1] - curve[k]) * 0.25;
    slope[255] = slope[254];
    if (lo + 1 < hi - 6) {
        // Averaging in place works because k rises: each sum reads slopes k to k + 7, none of them
        // overwritten yet.
        for (int k = lo + 1; k <= hi - 7; ++k) {
            double sum = 0;
            for (int j = 0; j < 8; ++j)
                sum += slope[k + j];
            slope[k] = sum / 8;
        }
        // From hi - 7 on the window would take in the flat top, so the last slope is held and the
        // ceiling adds no bend.
        for (int k = hi - 7; k <= 255; ++k)
            slope[k] = slope[hi - 8];
    } else {
        double v = slope[std::max(hi - 8, 0)];
        for (int k = lo; k <= 255; ++k)
            slope[k] = v;
    }
    double total = 0;
    for (int k = 1; k < 256; ++k)
        curv[k] = std::fabs(slope[k] - slope[k - 1]);
    curv[0] = curv[1];
    for (double c : curv)
        total += c;
    // A node is set each time the summed bend passes one step. Sharing the total over limit keeps
    // their number near it, and minStep stops an almost straight curve from spending nodes on tiny
    // bends.
    double step = std::max(total / limit, minStep);
    int count = 0;
    node[count++] = 0;
    double sum = 0;
    for (int k = lo; k < hi; ++k) {
        sum += curv[k];
        if (sum > step && count < kListRoom - 1)
            node[count++] = k, sum = 0;
    }
    node[count++] = 255;
    count = QCGrid_SortNodes(count, node);
    // A node less than 3 above its neighbour falls onto it and the sort drops it: 10, 12, 14
    // becomes 10, 14, as 14 is then measured from 10. The last node is left alone.
    for (int i = 0; i + 2 < count; ++i)
        if (node[i + 1] - node[i] < 3)
            node[i + 1] = node[i];
    count = QCGrid_SortNodes(count, node);
    // Portrait points get a node exactly at their input; a node less than 5 away is moved there
    // instead of a second one being added.
    if (axis >= 1 && axis <= 3)
        for (int i = 0; i < std::min<int>(a->portraitPointCount[axis], QC_PORTRAIT_POINTS); ++i)
            count = QCGrid_AddNode(count, node, a->portraitInput[axis][i], 5, limit);
    count = QCGrid_AddNode(count, node, lo, 1, limit);
    count = QCGrid_AddNode(count, node, hi, 1, limit);
    count = QCGrid_SortNodes(count, node);
    // i stays put after a split, so the lower half is tested again: 0 and 255 alone become 0, 63,
    // 127, 191, 255. This may overshoot limit, which the next loop corrects.
    for (int i = 0; i + 1 < count;) {
        if (node[i + 1] - node[i] > 64 && count < kListRoom) {
            node[count++] = (node[i] + node[i + 1]) / 2;
            count = QCGrid_SortNodes(count, node);
        } else {
            ++i;
        }
    }
    count = QCGrid_SortNodes(count, node);
    // Merges the closest pair first, as t grows only when no gap is below it. With limit 4, the
    // nodes 0, 63, 127, 191, 255 lose 63 at t = 64.
    for (int t = 1; count > limit;) {
        int i = 0;
        while (i + 1 < count && !(node[i + 1] - node[i] < t))
            ++i;
        if (i + 1 < count) {
            node[i + 1] = node[i];
            count = QCGrid_SortNodes(count, node);
        } else {
            ++t;
        }
    }
    // A merge keeps the lower node of its pair, so 255 itself may have gone; the axis must still
    // end there.
    node[count - 1] = 255;
    return count;
}

// Splits the widest gap, the first on a tie, until the axis has limit nodes. The list must be
// sorted and run from 0 to 255: with fewer than 256 distinct nodes some gap is at least 2, so the
// midpoint is always new.
void fillAxis(int32_t* node, int& count, int32_t limit) {
    while (count < limit) {
        int widest = 1;
        for (int i = 2; i < count; ++i)
            if (node[i] - node[i - 1] > node[widest] - node[widest - 1])
                widest = i;
        int32_t mid = (node[widest - 1] + node[widest]) / 2;
        std::copy_backward(node + widest, node + count, node + count + 1);
        node[widest] = mid;
        ++count;
    }
}

} // namespace

// Sorts ascending and turns each repeat into 256, which sinks to the end and is cut off: 0, 40,
// 40, 255 returns 3. Entries beyond the returned count are leftovers.
int QCGrid_SortNodes(int count, int32_t* nodes) {
    for (int i = 0; i < count; ++i) {
        int m = i;
        for (int k = i + 1; k < count; ++k)
            if (nodes[k] < nodes[m])
                m = k;
        std::swap(nodes[i], nodes[m]);
        for (int k = i + 1; k < count; ++k)
            if (nodes[k] == nodes[i] && nodes[i] <= 255)
                nodes[k] = 256;
    }
    int kept = 0;
    while (kept < count && nodes[kept] <= 255)
        ++kept;
    return kept;
}

// Refusing x near the ends keeps nodes 0 and 255 from being moved below. The result is unsorted
// and may hold x twice, so sort afterwards; a full list drops x.
int QCGrid_AddNode(int count, int32_t* nodes, int32_t x, int32_t tolerance, int32_t limit) {
    if (x < tolerance || x > 255 - tolerance)
        return count;
    for (int i = 0; i < count; ++i)
        if (std::abs(nodes[i] - x) < tolerance) {
            nodes[i] = x;
            return count;
        }
    if (count < limit)
        nodes[count++] = x;
    return count;
}

int QCCorr_BuildGrid(const QCCorrObject* object, const QCAmounts* a, QCCorrTables* t) {
    // The node lists hold one position of 0 ... 255 each at most.
    const int32_t limit = std::clamp(object->gridNodeLimit, 2, kMaxNodes);
    int32_t nodes[3][kListRoom] = {};
    int counts[3];
    for (int c = 0; c < 3; ++c) {
        counts[c] = placeAxis(t->curves[0][c + 1], a, c + 1, limit, object->gridMinStep, nodes[c]);
        if (c == 0 && counts[0] > limit)
            return 0;
    }
    // Every axis now has limit nodes, so the grid is a cube: 17 a side gives 4913 nodes and 14739
    // bytes.
    for (int c = 0; c < 3; ++c)
        fillAxis(nodes[c], counts[c], limit);

    const uint32_t total = uint32_t(counts[0]) * uint32_t(counts[1]) * uint32_t(counts[2]);
    // The three axis pointers and the bytes they point to share one block, so one free releases
    // both.
    auto* positions = static_cast<uint8_t**>(
        QCBlockAllocZero(uint32_t(3 * sizeof(uint8_t*) + counts[0] + counts[1] + counts[2]), 1));
    auto* grid = static_cast<uint8_t*>(QCBlockAllocZero(total * 3, 1));
    if (!positions || !grid) {
        QCBlockFree(positions);
        QCBlockFree(grid);
        QCCorr_Clear(t);
        return QCCORR_ERR_MEMORY;
    }
    uint8_t* list = reinterpret_cast<uint8_t*>(positions + 3);
    for (int c = 0; c < 3; ++c) {
        positions[c] = list;
        for (int i = 0; i < counts[c]; ++i)
            *list++ = uint8_t(nodes[c][i]);
    }
    // The third axis runs fastest: node (i, j, k) starts at ((i * counts[1] + j) * counts[2] + k)
    // * 3.
    uint8_t* p = grid;
    for (int i = 0; i < counts[0]; ++i)
        for (int j = 0; j < counts[1]; ++j)
            for (int k = 0; k < counts[2]; ++k)
                *p++ = uint8_t(nodes[0][i]), *p++ = uint8_t(nodes[1][j]), *p++ = uint8_t(nodes[2][k]);
    // The grid is corrected in place as one long line, which works because a pixel is read in full
    // before it is written.
    QCColorControl line{};
    line.sampleBits = 8;
    line.pixelKind = 0;
    line.lineWidth = int32_t(total);
    QCCorr_CorrectPixels(&line, object, t, grid, grid);
    t->grid = grid;
    t->nodePositions = positions;
    for (int c = 0; c < 3; ++c)
        t->gridNodes[c] = counts[c];
    return 0;
}

namespace {

// Added before the last two bits are cut, in a 2 by 2 pattern: 402, which is 100.5 in 8 bits,
// gives 100, 101 on one line and 101, 100 on the next.
constexpr int kDither[4] = {0, 2, 3, 1};

// The HSB adjustment of one pixel in 10-bit values.
void adjustHsb(const QCCorrTables* t, int32_t& r, int32_t& g, int32_t& b) {
    // Hue counts in quarter degrees, 0 to 1439, with red at 0, green at 480 and blue at 960. Half
    // the divisor, signed like the difference, makes the divisions round to nearest.
    int32_t V = std::max({r, g, b}), n = std::min({r, g, b});
    int32_t s = 0, h = 0;
    if (V != 0 && V != n) {
        int32_t d = V - n;
        s = (V / 2 + 1020 * d) / V;
        int32_t e = d / 2;
        if (r == V)
            h = ((g > b ? e : -e) + (g - b) * 240) / d;
        else if (g == V)
            h = ((b > r ? e : -e) + (b - r) * 240) / d + 480;
        else
            h = ((r > g ? e : -e) + (r - g) * 240) / d + 960;
        if (h < 0)
            h += 1440;
        if (h > 1439)
            h -= 1440;
    }
    const int slots = std::min<int>(t->hsbCount, QC_HSB_SLOTS);
    int64_t weights = 0;
    if (s > 0) {
        int64_t V2 = V, h2 = h, s2 = s;
        for (int k = 0; k < slots; ++k) {
            if (!t->hsbHueTable[k])
                continue;
            // A weight of 2^20 applies a slot's amounts in full. Tables are looked up with the
            // unchanged h, s and V, so the order of the slots does not matter.
            int64_t w =
                int64_t(t->hsbHueTable[k][h >> 2]) * t->hsbSatTable[k][s >> 2] * t->hsbBriTable[k][V >> 2];
            weights += w;
            V2 += (w * t->hsbBriAmount[k]) >> 20;
            h2 += (w * t->hsbHueAmount[k]) >> 20;
            s2 += (w * t->hsbSatAmount[k]) >> 20;
        }
        // No slot touches this colour, so it leaves as it came, spared the rounding of a trip
        // through HSB.
        if (weights == 0)
            return;
        h2 %= 1440;
        if (h2 < 0)
            h2 += 1440;
        const int64_t S = std::clamp<int64_t>(s2, 0, 1024), v = std::clamp<int64_t>(V2, 0, 1020);
        if (S == 0) {
            r = g = b = int32_t(v);
            return;
        }
        // Hue 300 gives sector 1 and f = 360; with S = 1024 and v = 1020, Q is 765 and the result
        // 765, 1020, 0.
        const int64_t sector = (6 * h2) / 1440, f = (6 * h2) % 1440;
        const int32_t P = int32_t(((1024 - S) * v + 512) >> 10);
        const int32_t Q = int32_t(((1024 - (f * S + 720) / 1440) * v + 512) >> 10);
        const int32_t T = int32_t(((1024 - ((1440 - f) * S + 720) / 1440) * v + 512) >> 10);
        const int32_t Q2 = int32_t(((1024 - (f * S) / 1440) * v + 512) >> 10);
        const int32_t W = int32_t(v);
        switch (sector) {
        case 0:
            r = W, g = T, b = P;
            break;
        case 1:
            r = Q, g = W, b = P;
            break;
        case 2:
            r = P, g = W, b = T;
            break;
        case 3:
            r = P, g = Q2, b = W;
            break;
        case 4:
            r = T, g = P, b = W;
            break;
        default:
            r = W, g = P, b = Q;
            break;
        }
        return;
    }
    int64_t V2 = V;
    for (int k = 0; k < slots; ++k) {
        if (!t->hsbBriTable[k])
            continue;
        // Grey has no hue, so only two tables count and the full weight is 2^12.
        int64_t w = int64_t(t->hsbBriTable[k][std::min((V + 2) >> 2, 255)]) * t->hsbSatTable[k][0];
        weights += w;
        V2 += (w * t->hsbBriAmount[k]) >> 12;
    }
    if (weights != 0)
        r = g = b = clampTo(V2, 0, 1020);
}

} // namespace

int QCCorr_CorrectPixels(const QCColorControl* line, const QCCorrObject* object, QCCorrTables* t,
                         const uint8_t* source, uint8_t* destination) {
    ++t->lineCounter;
    int bpp = 0;
    int32_t pos[4];
    QCPixel_GetChannelOrder(line->pixelKind, &bpp, pos);
    if (bpp == 0 || line->sampleBits != 8)
        return 0;
    const int32_t* master = t->curves[0][0];
    const int32_t* const* base = t->curves[0];
    const bool mono = object->optionFlags & QCOPT_MONOCHROME;
    const bool hsb = (object->optionFlags & QCOPT_HSB) && t->hsbCount >= 1 && t->hsbCount <= 24;
    const int ditherRow = 2 * (t->lineCounter & 1);
    for (int32_t x = 0; x < line->lineWidth; ++x) {
        const uint8_t* in = source + int64_t(x) * bpp;
        uint8_t* out = destination + int64_t(x) * bpp;
        const int32_t R = in[pos[0]], G = in[pos[1]], B = in[pos[2]];
        // The weights 38, 76 and 14 add up to 128. For 200, 100, 50 Y is 124; if the master curve
        // lifts it to 134, the kept differences give 210, 110, 60.
        const int32_t Y = ((R + 2 * G) * 38 + 14 * B) >> 7;
        const int32_t dR = R - Y, dB = B - Y;
        const int32_t Y2 = clampTo((master[Y] + 2) >> 2, 0, 255);
        int32_t R1 = clampTo(Y2 + dR, 0, 255), B1 = clampTo(Y2 + dB, 0, 255),
                G1 = clampTo(Y2 - ((129 * dR + 47 * dB) >> 8), 0, 255);
        if (mono) {
            // Weights count in 128ths. The one grey value indexes all three base curves, so curves
            // that differ can still tint it.
            int32_t m = clampTo((int64_t(t->mixWeight[1]) * R1 + int64_t(t->mixWeight[2]) * G1 +
                                 int64_t(t->mixWeight[3]) * B1) >>
                                    7,
                                0, 255);
            R1 = G1 = B1 = m;
        }
        int32_t r = base[1][R1], g = base[2][G1], b = base[3][B1];
        if (t->curveFlags) {
            const int32_t x1[3] = {R1, G1, B1};
            const int32_t v[3] = {r, g, b};
            int32_t delta[3] = {0, 0, 0};
            // Each group adds its distance from the base values v, not from an earlier group's
            // result, so the groups may run in any order.
            auto blend = [&](int group, int64_t w, int64_t total, int shift) {
                for (int c = 0; c < 3; ++c)
                    delta[c] +=
                        int32_t((t->curves[group][c + 1][x1[c]] * w + (total - w) * v[c]) >> shift) - v[c];
            };
            if (t->curveFlags & 2) {
                int32_t w = G1 == 0 ? 0 : std::min(2 * G1 - B1 - R1, 256);
                if (w > 0)
                    blend(1, w, 256, 8);
            }
            if (t->curveFlags & 4) {
                int32_t w = B1 == 0 ? 0 : std::min(2 * B1 - G1 - R1, 256);
                if (w > 0)
                    blend(2, w, 256, 8);
            }
            if (t->curveFlags & 1) {
                // The weight peaks at d = 128 and is half at 64 or 192; beyond 255 only group 4,
                // whose weight keeps rising, still acts on red.
                int32_t d = 2 * R1 - B1 - G1;
                if (d >= 1 && d <= 255) {
                    int32_t am = std::abs(128 - d);
                    blend(3, 128 - am, 128, 7);
                }
            }
            if (t->curveFlags & 8) {
                int32_t w = R1 == 0 ? 0 : 2 * R1 - B1 - G1;
                if (w > 0)
                    blend(4, w, 512, 9);
            }
            r += delta[0], g += delta[1], b += delta[2];
        }
        // Stretches each channel's distance from the mean in 128ths: 600 against 500 with factor
        // 64 becomes 650, and -128 gives grey.
        const int32_t m = (r + g + b) / 3;
        r = clampTo(r + (((int64_t(r) - m) * t->saturationFactor[1] + 64) >> 7), 0, 1020);
        g = clampTo(g + (((int64_t(g) - m) * t->saturationFactor[2] + 64) >> 7), 0, 1020);
        b = clampTo(b + (((int64_t(b) - m) * t->saturationFactor[3] + 64) >> 7), 0, 1020);
        if (hsb)
            adjustHsb(t, r, g, b);
        const int d = kDither[(x & 1) + ditherRow];
        out[pos[0]] = uint8_t(clampTo((d + r) >> 2, 0, 255));
        out[pos[1]] = uint8_t(clampTo((d + g) >> 2, 0, 255));
        out[pos[2]] = uint8_t(clampTo((d + b) >> 2, 0, 255));
    }
    return 0;
}
