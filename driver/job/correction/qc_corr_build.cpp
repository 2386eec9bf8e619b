/*
 * Turns a photo's amounts into the lookup tables that the pixel stage reads, all held and owned by
 * one QCCorrTables. QCCorr_Build drives the run: it derives the scalar settings, allocates, shapes
 * the base curves, derives the memory colour curves from them, widens to 16 bits if needed, then
 * applies portrait curves, HSB tables and the optional grid. The order matters because the early
 * curve steps work on 256 entries scaled 0 to 1020, while the later ones expect the final sample
 * depth. QCCorr_Clear releases what the build attached.
 */
#include <algorithm>
#include <cmath>
#include <iterator>

#include "qc_auto.h"
#include "qc_corr.h"
#include "qc_curves.h"
#include "qc_memory.h"
#include "qc_zone.h"

namespace {

// A natural spline through up to 16 points; ok is false when the points cannot be fitted.
struct Spline {
    int32_t xs[16], ys[16];
    double z[16];
    int n = 0;
    bool ok = false;
    // A point past the sixteenth is dropped without notice.
    void add(int32_t x, int32_t y) {
        if (n < 16)
            xs[n] = x, ys[n] = y, ++n;
    }
    // Has to run before the call operator, since z is not initialised until then.
    bool fit() { return ok = QCSpline_Fit(xs, ys, z, n) == 0; }
    int32_t operator()(int32_t x) const { return QCSpline_Eval(xs, ys, z, n, x); }
};

int32_t clampTo(int64_t v, int32_t lo, int32_t hi) {
    return int32_t(v < lo ? lo : v > hi ? hi : v);
}

int32_t* allocInts(uint32_t count) {
    return static_cast<int32_t*>(QCBlockAllocZero(count * 4u, 1));
}

void freeBlock(int32_t*& p) {
    QCBlockFree(p);
    p = nullptr;
}

// Level 0 shares size 5 with level 1; values other than 0, 1 and 2 get 21.
int noiseSizeOf(int32_t level) {
    return level == 0 || level == 1 ? 5 : level == 2 ? 7 : 21;
}

// Curves start as identity: 4 * i on the 0 to 1020 scale for 256 entries, plain i for 65536.
// Curves that no later step touches stay that way. A failure midway leaves the earlier blocks in
// the table for QCCorr_Clear.
int allocCurves(QCCorrTables* t, uint32_t entries) {
    for (auto& group : t->curves)
        for (auto*& curve : group) {
            if (!(curve = allocInts(entries)))
                return QCCORR_ERR_MEMORY;
            for (uint32_t i = 0; i < entries; ++i)
                curve[i] = int32_t(entries == 256 ? 4 * i : i);
        }
    return 0;
}

int allocHsb(QCCorrTables* t, bool wide) {
    for (int s = 0; s < t->hsbCount && s < QC_HSB_SLOTS; ++s)
        if (!(t->hsbHueTable[s] = allocInts(wide ? 65537 : 361)) ||
            !(t->hsbSatTable[s] = allocInts(wide ? 65536 : 257)) ||
            !(t->hsbBriTable[s] = allocInts(wide ? 65536 : 256)))
            return QCCORR_ERR_MEMORY;
    return 0;
}

// Depends on noiseSize and the QCOPT_HSB flag being set beforehand, which QCCorr_Build does. Sizes
// are computed in 64 bits so that an oversized line is refused before the cast to uint32_t could
// wrap it.
int QCCorr_Alloc(int32_t bits, int32_t lineWidth, const QCCorrObject* object, const QCAmounts* a,
                 QCCorrTables* t) {
    if (bits != 8 && bits != 16)
        return QCCORR_ERR_BITS;
    if (allocCurves(t, bits == 8 ? 256 : 65536))
        return QCCORR_ERR_MEMORY;
    int64_t width = std::max<int32_t>(lineWidth, 0);
    if (a->noiseReduction != 0) {
        // One row per noiseSize, each with three 4-byte values for width + noiseSize pixels. Size
        // 5 and width 1000 need 5 * 1005 * 12 = 60300 bytes, and the rows lie 3015 ints apart.
        int64_t bytes = int64_t(t->noiseSize) * (t->noiseSize + width) * 12;
        if (bytes > 0x7FFFFFF0 || !(t->noiseBuffer = QCBlockAllocZero(uint32_t(bytes), 1)))
            return QCCORR_ERR_MEMORY;
        for (int i = 0; i < t->noiseSize; ++i)
            t->noiseRows[i] = reinterpret_cast<uint8_t*>(static_cast<int32_t*>(t->noiseBuffer) +
                                                         i * (3 * width + 3 * t->noiseSize));
    }
    if (a->sharpness != 0) {
        // Positive sharpness keeps one sample per pixel, negative keeps three ints, with 4 pixels
        // of margin in both cases. Width 1000 at 8 bits takes 1004 or 12048 bytes a row. The block
        // holds five rows, so QC_SHARP_ROWS must not exceed 5.
        int64_t row = a->sharpness > 0 ? (width + 4) * (bits == 8 ? 1 : 2) : (3 * width + 12) * 4;
        if (row * 5 > 0x7FFFFFF0 || !(t->sharpBuffer = QCBlockAllocZero(uint32_t(row * 5), 1)))
            return QCCORR_ERR_MEMORY;
        for (int i = 0; i < QC_SHARP_ROWS; ++i)
            t->sharpRows[i] = static_cast<uint8_t*>(t->sharpBuffer) + i * row;
    }
    if (object->optionFlags & QCOPT_HSB) {
        // Each group holds no more records than its slots.
        t->hsbCount = std::clamp(a->hsbPointCount[0], 0, 8) + std::clamp(a->hsbPointCount[1], 0, 9) +
                      std::clamp(a->hsbPointCount[2], 0, 8);
        if (allocHsb(t, bits == 16))
            return QCCORR_ERR_MEMORY;
    }
    return 0;
}

// Indexes into curves; group 0 is the base. The kBit table in QCCorr_Build lists the flag bits in
// this same order.
constexpr int kGreen = 1, kSky = 2, kSkin = 3, kRed = 4;

// Chains each memory colour curve behind the finished base curve. It must run after
// QCCorr_BuildBaseCurves and before widening, because it reads 256 base entries on the 0 to 1020
// scale.
int memoryCurves(const QCAmounts* a, QCCorrTables* t) {
    static const struct {
        const int32_t (QCAmounts::*amount)[4];
        int group;
        int32_t p;
        uint32_t bit;
    } kCurves[4] = {{&QCAmounts::memSkin, kSkin, 192, 1},
                    {&QCAmounts::memGreen, kGreen, 64, 2},
                    {&QCAmounts::memSky, kSky, 192, 4},
                    {&QCAmounts::memRed, kRed, 128, 8}};
    for (const auto& m : kCurves) {
        const int32_t* amount = a->*m.amount;
        // Without an amount the group keeps its identity curves and its flag bit stays clear.
        if (!amount[1] && !amount[2] && !amount[3])
            continue;
        for (int c = 1; c <= 3; ++c) {
            Spline f;
            // The amount moves the middle point, with outputs on the fourfold scale: a green
            // amount of 10 places (64, 296).
            f.add(0, 0), f.add(m.p, 4 * m.p + 4 * amount[c]), f.add(255, 1020);
            if (!f.fit())
                return QCCORR_ERR_MEMORY;
            const int32_t* base = t->curves[0][c];
            // The base value is rounded back to 0 to 255 before the lookup: 256 becomes 64, which
            // the green example above maps to 296. The clamp catches spline overshoot.
            for (int k = 0; k < 256; ++k)
                t->curves[m.group][c][k] = clampTo(f((base[k] + 2) >> 2), 0, 1020);
        }
        t->curveFlags |= m.bit;
    }
    return 0;
}

} // namespace

void QCCorr_FreeCurves(QCCorrTables* t) {
    if (!t)
        return;
    for (auto& group : t->curves)
        for (auto*& curve : group)
            freeBlock(curve);
    // Relies on hsbCount still covering the slots that were allocated; a smaller value here would
    // leave tables behind.
    for (int s = 0; s < t->hsbCount && s < QC_HSB_SLOTS; ++s) {
        freeBlock(t->hsbHueTable[s]);
        freeBlock(t->hsbSatTable[s]);
        freeBlock(t->hsbBriTable[s]);
    }
}

void QCCorr_FreeBuffers(QCCorrTables* t) {
    if (!t)
        return;
    QCBlockFree(t->grid);
    QCBlockFree(t->nodePositions);
    t->grid = t->nodePositions = nullptr;
}

// Releases the blocks and resets the pointers to them. The row arrays point into the sharpness and
// noise blocks, so they are cleared along with them. Flags, scalar settings and hsbCount keep
// their values.
void QCCorr_Clear(QCCorrTables* t) {
    if (!t)
        return;
    QCBlockFree(t->sharpBuffer);
    t->sharpBuffer = nullptr;
    std::fill(std::begin(t->sharpRows), std::end(t->sharpRows), nullptr);
    QCBlockFree(t->noiseBuffer);
    t->noiseBuffer = nullptr;
    std::fill(std::begin(t->noiseRows), std::end(t->noiseRows), nullptr);
    QCCorr_FreeCurves(t);
    QCCorr_FreeBuffers(t);
}

namespace {

// The one fit of both curve forms: the flat ends of the 256-entry input, its anchors that lie inside the
// active range, and every output entry from the spline. x and y scale input and output positions.
int fitFlatCurve(const int32_t* in, int32_t* out, int32_t entries, int32_t xScale, int32_t yScale,
                 int32_t yEndExtra, int32_t outMax) {
    // Counts entries equal to the first or last value; on a monotonic curve these are the flat
    // ends. Shadows clipped through entry 20 give lowFlat 20.
    int lowFlat = 0, highFlat = 0;
    for (int i = 1; i <= 254; ++i)
        lowFlat += in[i] == in[0], highFlat += in[i] == in[255];
    // The caps hold s at 127 or less and e at 129 or more. The last row of kChoices then fits
    // whatever the table looks like, even a constant one, so the output gets written.
    lowFlat = std::min(lowFlat, 127), highFlat = std::min(highFlat, 126);
    const int s = lowFlat, e = 255 - highFlat;
    static const struct {
        int sBelow, eAbove, mask;
    } kChoices[6] = {{64, 192, 7}, {128, 192, 6}, {192, 192, 4}, {64, 128, 3}, {64, 64, 1}, {128, 128, 2}};
    // The first matching row wins, and its mask names the anchors 64, 128 and 192 that lie
    // strictly between s and e. With s 70 and e 255 the second row applies, giving points at 70,
    // 128, 192 and 255.
    for (const auto& c : kChoices) {
        if (!(s < c.sBelow && e > c.eAbove))
            continue;
        Spline f;
        f.add(xScale * s, yScale * in[0]);
        for (int k = 1; k <= 3; ++k)
            if (c.mask & (1 << (k - 1)))
                f.add(xScale * 64 * k, yScale * in[64 * k]);
        // The extra term closes the gap at the top of the wide scale: 64 * 1020 is 65280, and 255
        // more reaches 65535.
        f.add(entries - 1 - xScale * highFlat, yScale * in[255] + yEndExtra);
        if (!f.fit())
            return QCCORR_ERR_MEMORY;
        for (int i = 0; i < entries; ++i)
            out[i] = clampTo(f(i), 0, outMax);
        return 0;
    }
    return 0;
}

} // namespace

// Takes values of 0 to 255 and returns 0 to 1020. The result is a new spline through a few
// anchors, not the input times four.
int QCCurve_FromTable(const int32_t L[256], int32_t* out) {
    return fitFlatCurve(L, out, 256, 1, 4, 0, 1020);
}

// Works in place on a block of 65536 entries whose first 256 hold the narrow curve. These are
// copied out first because the fit overwrites them while still needing its anchors.
int QCCurve_Widen16(int32_t* A) {
    int32_t head[256];
    std::copy_n(A, 256, head);
    return fitFlatCurve(head, A, 65536, 256, 64, 255, 65535);
}

int QCCorr_BuildBaseCurves(const QCAmounts* a, QCCorrTables* t) {
    for (int c = 1; c <= 3; ++c) {
        // Entry 0 is shared by the three colours and added to each one's own amount. With both
        // sums held to 127, D is at least 1, so the divisions below cannot hit zero.
        int32_t lo = QCClamp127(int64_t(a->levelShadow[c]) + a->levelShadow[0]);
        int32_t hi = QCClamp127(int64_t(a->levelHighlight[c]) + a->levelHighlight[0]);
        double D = 255 - lo - hi;
        int32_t L[256];
        // Straight line that sends lo to 0 and 255 - hi to 255. With lo 10 and hi 5, D is 240:
        // input 10 gives 0 and input 250 gives 255.
        for (int i = 0; i < 256; ++i)
            L[i] = QCClamp255(int64_t(i * (255 / D) + (lo * -255) / D));
        // Instead of running the table through every tone step, three anchors pass through
        // contrast, brightness, tone shift and gamma in turn, each step starting from the result
        // before it. One spline through the moved anchors is then applied to the levelled table.
        int32_t anchor[3] = {64, 128, 192};
        for (int32_t& x : anchor) {
            if (int32_t k = a->contrast) {
                Spline f;
                f.add(0, 0), f.add(64, 64 - k), f.add(192, 192 + k), f.add(255, 255);
                if (!f.fit())
                    return QCCORR_ERR_MEMORY;
                x = f(x);
            }
            if (int32_t k = a->brightness) {
                Spline f;
                f.add(0, 0);
                // A positive value lifts the point at 64, a negative one lowers the point at 192:
                // 10 gives (64, 74), -10 gives (192, 182).
                k >= 1 ? f.add(64, 64 + k) : f.add(192, 192 + k);
                f.add(255, 255);
                if (!f.fit())
                    return QCCORR_ERR_MEMORY;
                x = f(x);
            }
            if (int32_t s = a->toneShift[c]) {
                Spline f;
                f.add(0, 0), f.add(192, 192 + s), f.add(255, 255);
                if (!f.fit())
                    return QCCORR_ERR_MEMORY;
                x = f(x);
            }
            if (int32_t g = a->gamma) {
                // The factor is in units of 1/2048: a gamma of 10 passes 110 * 2048 / 100 = 2252.
                // The clamp on the next line keeps an overshooting anchor inside the table.
                QCGamma_BuildTable(int32_t((int64_t(g) + 100) * 2048 / 100), t->gammaTable);
                x = t->gammaTable[QCClamp255(x)];
            }
        }
        Spline f;
        f.add(0, 0), f.add(64, anchor[0]), f.add(128, anchor[1]), f.add(192, anchor[2]), f.add(255, 255);
        if (!f.fit())
            return QCCORR_ERR_MEMORY;
        for (int32_t& v : L)
            v = QCClamp255(f(v));
        if (QCCurve_FromTable(L, t->curves[0][c]))
            return QCCORR_ERR_MEMORY;
        // Added after the fit, as a constant shift of the whole curve, and multiplied by 4 to
        // match its scale.
        if (int32_t o = a->toneOffset[c])
            for (int k = 0; k < 256; ++k)
                t->curves[0][c][k] = clampTo(int64_t(t->curves[0][c][k]) + 4 * int64_t(o), 0, 1020);
    }
    return 0;
}

// Runs on curves that already have their final depth, including curve 0, which the base step
// leaves as identity. A curve without points is untouched.
int QCCorr_ApplyPortraitCurves(int32_t bits, const QCAmounts* a, QCCorrTables* t) {
    for (int j = 0; j < 4; ++j) {
        int n = std::min<int>(a->portraitPointCount[j], QC_PORTRAIT_POINTS);
        if (!n)
            continue;
        int32_t in[QC_PORTRAIT_POINTS + 2], out[QC_PORTRAIT_POINTS + 2];
        for (int i = 0; i < n; ++i)
            in[i] = a->portraitInput[j][i], out[i] = a->portraitOutput[j][i];
        // Sorts inputs and outputs together. Repeats get the marker 256, which sorts behind valid
        // inputs and ends the count below: 0, 64, 64, 200 keeps 0, 64 and 200.
        for (int i = 0; i < n; ++i) {
            int m = i;
            for (int k = i + 1; k < n; ++k)
                if (in[k] < in[m])
                    m = k;
            std::swap(in[i], in[m]), std::swap(out[i], out[m]);
            // A repeated input moves to the end.
            for (int k = i + 1; k < n; ++k)
                if (in[k] == in[i])
                    in[k] = out[k] = 256;
        }
        int kept = 0;
        while (kept < n && in[kept] <= 255)
            ++kept;
        Spline f;
        if (kept == 0 || in[0] != 0)
            f.add(0, 0);
        int32_t* curve = t->curves[0][j];
        if (bits == 8) {
            for (int i = 0; i < kept; ++i)
                f.add(in[i], 4 * out[i]);
            if (f.xs[f.n - 1] != 255)
                f.add(255, 1020);
            // Two points describe a line, so no spline is fitted; the line's distance from
            // identity is added to the curve. The points (0, 0) and (255, 1020) thus change
            // nothing.
            if (f.n == 2) {
                int64_t x0 = f.xs[0], y0 = f.ys[0], x1 = f.xs[1], y1 = f.ys[1];
                for (int64_t k = 0; k < 256; ++k)
                    curve[k] = clampTo(curve[k] + (k * (y1 - y0)) / (x1 - x0) - 4 * k -
                                           ((y1 - y0) * x0) / (x1 - x0) + y0,
                                       0, 1020);
                continue;
            }
            if (!f.fit())
                return QCCORR_ERR_MEMORY;
            // With three or more points the current value, reduced to 0 to 255, is looked up in
            // the spline, so the portrait curve follows the existing one.
            for (int k = 0; k < 256; ++k)
                curve[k] = clampTo(f(curve[k] >> 2), 0, 1020);
        } else {
            for (int i = 0; i < kept; ++i)
                if (in[i] == 255)
                    f.add(65535, 256 * out[i] + 255);
                else
                    f.add(256 * in[i], 256 * out[i]);
            if (f.xs[f.n - 1] != 65535)
                f.add(65535, 65535);
            bool line = f.n == 2;
            if (!line && !f.fit())
                return QCCORR_ERR_MEMORY;
            uint64_t x0 = uint32_t(f.xs[0]), x1 = uint32_t(f.xs[1]);
            int64_t y0 = f.ys[0], y1 = f.ys[1];
            for (int64_t k = 0; k < 65536; ++k) {
                // Here both forms add their distance from identity at position k, unlike the 8-bit
                // spline, which is evaluated at the curve's own value.
                int64_t g = line ? y0 + (y1 - y0) * (k - int64_t(x0)) / int64_t(x1 - x0) : f(int32_t(k));
                curve[k] = clampTo(curve[k] + g - k, 0, 65535);
            }
        }
    }
    return 0;
}

// Gives each non-zero point one slot with a signed amount per attribute and three weight tables
// that fade out around its limits. The count clamps must match those in QCCorr_Alloc, which sized
// the slots.
int QCCorr_BuildHsbTables(int32_t bits, const QCAmounts* a, QCCorrTables* t) {
    const bool wide = bits == 16;
    const int64_t N = wide ? 65536 : 360, M = wide ? 65536 : 257, K = wide ? 65536 : 256,
                  C = wide ? 1020 : 256;
    const int32_t counts[3] = {std::clamp(a->hsbPointCount[0], 0, 8), std::clamp(a->hsbPointCount[1], 0, 9),
                               std::clamp(a->hsbPointCount[2], 0, 8)};
    const int firsts[3] = {0, QC_HSB_MANUAL_FIRST, QC_HSB_TABLE_FIRST};
    t->hsbCount = counts[0] + counts[1] + counts[2];
    int slot = 0;
    for (int group = 0; group < 3; ++group)
        for (int k = 0; k < counts[group]; ++k) {
            const QCHsbPoint& p = a->hsbPoints[firsts[group] + k];
            if (!p.hue && !p.saturation && !p.brightness)
                continue;
            // The slot advances just for points that do something, so it can lag behind k.
            int s = slot++;
            if (!t->hsbHueTable[s] || !t->hsbSatTable[s] || !t->hsbBriTable[s])
                return QCCORR_ERR_MEMORY;
            int64_t H[4] = {int64_t(p.minH) - p.infH1Size, p.minH, p.maxH, int64_t(p.maxH) + p.infH2Size};
            // Edges that leave the circle wrap: minH 20 with a width of 50 gives -30, stored as
            // 330. An edge pair in descending order therefore means that the span crosses 0.
            H[0] += H[0] < 0 ? 360 : 0, H[1] += H[1] < 0 ? 360 : 0;
            H[2] -= H[2] > 360 ? 360 : 0, H[3] -= H[3] > 360 ? 360 : 0;
            const int64_t scale = wide ? 65535 : 255;
            int64_t S[4] = {(int64_t(p.minS) - p.infS1Size) * scale / 100, int64_t(p.minS) * scale / 100,
                            int64_t(p.maxS) * scale / 100, (int64_t(p.maxS) + p.infS2Size) * scale / 100};
            int64_t B[4] = {(int64_t(p.minB) - p.infB1Size) * scale / 100, int64_t(p.minB) * scale / 100,
                            int64_t(p.maxB) * scale / 100, (int64_t(p.maxB) + p.infB2Size) * scale / 100};
            if (wide)
                for (int64_t& h : H)
                    h = h * 65536 / 360;
            // Separate factors let both ends reach the full signed range: saturation 100 becomes
            // 255 or 32767, and -100 becomes -256 or -32768.
            auto amount = [&](int64_t v, int64_t up, int64_t down, int64_t per) {
                return int32_t(v >= 0 ? v * up / per : v * down / per);
            };
            if (wide) {
                t->hsbHueAmount[s] = amount(p.hue, 32767, 32768, 180);
                t->hsbSatAmount[s] = amount(p.saturation, 32767, 32768, 100);
                t->hsbBriAmount[s] = amount(p.brightness, 32767, 32768, 100);
            } else {
                t->hsbHueAmount[s] = p.hue;
                t->hsbSatAmount[s] = amount(p.saturation, 255, 256, 100);
                t->hsbBriAmount[s] = amount(p.brightness, 255, 256, 100);
            }
            for (int i = 0; i < 4; ++i)
                t->hsbHue[i][s] = int32_t(H[i]), t->hsbSat[i][s] = int32_t(S[i]),
                t->hsbBri[i][s] = int32_t(B[i]);
            int32_t* hue = t->hsbHueTable[s];
            for (int64_t x = 0; x < N; ++x) {
                int64_t v = 0;
                bool plateau = H[1] <= H[2] ? H[1] <= x && x <= H[2] : x >= H[1] || x <= H[2];
                if (plateau)
                    v = C;
                else {
                    int64_t rise = 0, fall = 0;
                    if (H[0] <= H[1]) {
                        if (H[0] <= x && x < H[1])
                            rise = (x - H[0]) * C / (H[1] - H[0]);
                    } else if (x >= H[0] || x < H[1]) {
                        // Distance measured across the wrap. From 330 to 20 the width is 50, so at
                        // peak 256 hue 350 weighs 20 * 256 / 50 = 102 and hue 5 weighs 179.
                        rise = (x >= H[0] ? x - H[0] : x - H[0] + N) * C / (H[1] - H[0] + N);
                    }
                    if (H[2] <= H[3]) {
                        if (H[2] < x && x <= H[3])
                            fall = (H[3] - x) * C / (H[3] - H[2]);
                    } else if (x > H[2] || x <= H[3]) {
                        fall = (x <= H[3] ? H[3] - x : H[3] - x + N) * C / (H[3] - H[2] + N);
                    }
                    // The two soft edges can overlap on the far side of the circle; the stronger
                    // one counts.
                    v = std::max(rise, fall);
                }
                hue[x] = int32_t(v);
            }
            // Peaks at half of C, so full saturation and brightness weights add up to C. Edges may
            // lie outside the table: with Q[0] -25 and Q[1] 25 the 8-bit ramp starts at 64. Equal
            // edges leave their branch empty, which avoids a division by zero.
            auto ramp = [C](int32_t* table, int64_t size, const int64_t* Q) {
                for (int64_t x = 0; x < size; ++x) {
                    int64_t v = 0;
                    if (x < Q[0])
                        v = 0;
                    else if (x < Q[1])
                        v = ((x - Q[0]) * C / (Q[1] - Q[0])) >> 1;
                    else if (x <= Q[2])
                        v = C >> 1;
                    else if (x <= Q[3])
                        v = (C - (x - Q[2]) * C / (Q[3] - Q[2])) >> 1;
                    table[x] = int32_t(v);
                }
            };
            ramp(t->hsbSatTable[s], M, S);
            ramp(t->hsbBriTable[s], K, B);
            if (group == 0) {
                // The source mask is indexed by record k, the result by slot s; they differ once
                // an empty record was skipped. The mask has eight bits, so later slots are not
                // recorded in it.
                if (a->hsbAutoMask & (1u << k))
                    t->hsbSlotMask |= uint8_t(s < 8 ? 1u << s : 0);
                else if (s < 8)
                    t->hsbSlotMask &= uint8_t(~(1u << s));
                t->hsbSlotTag[s] = s < 8 ? 1 << s : -1;
            } else {
                if (s < 8)
                    t->hsbSlotMask |= uint8_t(1u << s);
                t->hsbSlotTag[s] = -1;
            }
        }
    return 0;
}

int QCColorControl_GetSharpScale(const QCColorControl* c, double* scale) {
    *scale = 1.0;
    if (c->sourceWidth <= 0 || c->sourceHeight <= 0)
        return QCCORR_ERR_ARG;
    // Ratio of output to source area. A ratio of 0.25 yields 0.5, the linear reduction. On an
    // error the scale keeps the 1.0 written at the start.
    double r = double(c->lineCount) * c->lineWidth / (double(c->sourceHeight) * c->sourceWidth);
    if (r < 0)
        return QCCORR_ERR_ARG;
    *scale = r <= 1 ? std::sqrt(r) : std::trunc((1 - 12 / (15 * r + 12)) * 1.8);
    return 0;
}

// Resets the tables without freeing, so an earlier build in t has to be cleared first. Grid
// defaults and the HSB flag are written back into object. A null control means 8 bits, line width
// 0 and unscaled sharpness.
int QCCorr_Build(const QCColorControl* control, QCCorrObject* object, const QCAmounts* a, QCCorrTables* t) {
    *t = QCCorrTables{};
    if (!object->gridNodeLimit)
        object->gridNodeLimit = 17;
    if (object->gridMinStep == 0.0)
        object->gridMinStep = 0.4;
    t->noiseLevel = a->noiseReduction;
    t->noiseSize = noiseSizeOf(a->noiseReduction);
    t->sharpAmount = a->sharpness;
    t->sharpThreshold = a->sharpnessThreshold;
    t->sharpParam = 5;
    double scale = 1.0;
    if (control && QCColorControl_GetSharpScale(control, &scale) == 0 && scale >= 0) {
        t->sharpAmount = int32_t(a->sharpness * scale);
        t->sharpThreshold = int32_t(a->sharpnessThreshold * scale);
    }
    for (int i = 0; i < 256; ++i)
        t->identityTable[i] = i;
    // Percent to 128ths, with 50 added for rounding: 100 gives 128 and 10 gives 13.
    for (int i = 0; i < 4; ++i)
        t->saturationFactor[i] = int32_t((int64_t(a->saturation[i]) * 128 + 50) / 100);
    // The base weights sum to 128; the channel mix amounts shift them.
    const int32_t mixBase[4] = {0, 38, 76, 14};
    for (int i = 0; i < 4; ++i)
        t->mixWeight[i] = a->channelMix[i] + mixBase[i];
    // Has to precede QCCorr_Alloc, which reserves HSB tables just when this flag is set.
    for (const QCHsbPoint& p : a->hsbPoints)
        if (p.hue || p.saturation || p.brightness)
            object->optionFlags |= QCOPT_HSB;

    const int32_t bits = control ? control->sampleBits : 8;
    // A failed allocation is cleaned up here. After later errors the blocks stay attached to t
    // until QCCorr_Clear runs.
    if (int rc = QCCorr_Alloc(bits, control ? control->lineWidth : 0, object, a, t)) {
        QCCorr_Clear(t);
        return rc;
    }
    if (int rc = QCCorr_BuildBaseCurves(a, t))
        return rc;
    if (int rc = memoryCurves(a, t))
        return rc;
    if (bits == 16) {
        for (int c = 1; c <= 3; ++c) {
            if (QCCurve_Widen16(t->curves[0][c]))
                return QCCORR_ERR_MEMORY;
            // Groups without their flag already hold a 65536-entry identity, and widening would
            // replace it with a curve fitted to its first 256 entries.
            for (int g = 1; g < QC_CURVE_GROUPS; ++g) {
                static constexpr uint32_t kBit[QC_CURVE_GROUPS] = {0, 2, 4, 1, 8};
                if ((t->curveFlags & kBit[g]) && QCCurve_Widen16(t->curves[g][c]))
                    return QCCORR_ERR_MEMORY;
            }
        }
    }
    if (int rc = QCCorr_ApplyPortraitCurves(bits, a, t))
        return rc;
    // Monochrome overrides HSB. The tables may already be allocated by now, and hsbCount keeps
    // them reachable for release.
    if (object->optionFlags & QCOPT_MONOCHROME)
        object->optionFlags &= ~QCOPT_HSB;
    else if ((object->optionFlags & QCOPT_HSB) && QCCorr_BuildHsbTables(bits, a, t))
        return QCCORR_ERR_MEMORY;
    if (object->optionFlags & QCOPT_GRID)
        return QCCorr_BuildGrid(object, a, t);
    return 0;
}
