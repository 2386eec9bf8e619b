// Baking brightness, contrast, gamma, saturation, channel offsets and the "GRAPH" controls into the grid.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "color_table.h"

namespace halftone {

namespace {

constexpr int32_t kDefaultGammaTarget = 150;
// 509 is the largest prime below 512, so numbers up to 511 factor completely within the table.
constexpr int kLogPrimeLimit = 509;

// Takes 64 bits so that the curve products are clamped before they are narrowed.
int32_t clamp255(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, 0, 255));
}
// This range also keeps the curve divisors 100 + a and 100 - a at 50 or more.
bool inAdjustRange(int32_t v) {
    return v >= -50 && v <= 50;
}

// round(5000 ln p) for the primes up to 509, 0 at every other index.
struct LogPrimes {
    std::array<int32_t, kLogPrimeLimit + 1> value{};
    // The zeros matter: logBySieve() takes a nonzero entry as the sign that the index is prime.
    // For 2, 5000 ln 2 = 3465.7 is stored as 3466.
    LogPrimes() {
        for (int p = 2; p <= kLogPrimeLimit; ++p) {
            bool prime = true;
            for (int d = 2; d * d <= p && prime; ++d)
                prime = p % d != 0;
            if (prime)
                value[p] = static_cast<int32_t>(std::lround(5000.0 * std::log(static_cast<double>(p))));
        }
    }
};
const LogPrimes& logPrimes() {
    static const LogPrimes table;
    return table;
}

void identity(int32_t* c) {
    for (int i = 0; i < 256; ++i)
        c[i] = i;
}

// Works in place, so c[i - 1] is already smoothed when c[i] is averaged. Entries 0, 254 and 255
// keep their values, and an identity curve comes out unchanged, as (0 + 1 + 2) / 3 = 1.
void smooth(int32_t* c) {
    for (int i = 1; i <= 253; ++i)
        c[i] = (c[i - 1] + c[i] + c[i + 1]) / 3;
}

// Brightness and contrast into curve 0, copied to curves 1..3, then gamma and offsets, then smoothing.
void buildCurves(int32_t (*curves)[256], const SourceAdjust& a, int32_t target, int32_t tableGamma,
                 bool offsets) {
    identity(curves[0]);
    HtBrightnessCurve(curves[0], a.brightness);
    HtContrastCurve(curves[0], a.contrast);
    for (int k = 1; k < 4; ++k)
        std::memcpy(curves[k], curves[0], sizeof curves[0]);
    // Without offsets the three curves come out equal, which lets the gray axis use curves[1]
    // alone.
    HtGammaOffsetCurves(curves[1], curves[2], curves[3], offsets ? a.channelOffset[0] : 0,
                        offsets ? a.channelOffset[1] : 0, offsets ? a.channelOffset[2] : 0, target,
                        tableGamma);
    for (int k = 1; k < 4; ++k)
        smooth(curves[k]);
}

// Replaces t.grid with a copy resampled through the curves and saturation. The settings are
// checked before anything is allocated, and the old grid is freed only once the new one is
// complete, because HtGridResample() reads old nodes throughout. On an error t keeps its old grid.
int32_t HtGridAdjust(ColorTable& t, SourceAdjust& a, HtPool* pool) {
    int32_t target = a.gammaTarget == -1 ? kDefaultGammaTarget : a.gammaTarget;
    if (!inAdjustRange(a.brightness) || !inAdjustRange(a.contrast) || !inAdjustRange(a.saturation) ||
        !inAdjustRange(a.channelOffset[0]) || !inAdjustRange(a.channelOffset[1]) ||
        !inAdjustRange(a.channelOffset[2]) || target < 100 || target > 300)
        return HT_BAD_RECORD;
    int32_t curves[4][256];
    buildCurves(curves, a, target, t.gamma, true);
    int32_t code = HT_OK;
    auto* grid = HtPoolNew<uint8_t>(pool, &code, t.gridBytes);
    if (!grid)
        return code;
    ResampleMode mode{1, a.saturation, {curves[1], curves[2], curves[3]}, nullptr, a.colorMode};
    HtGridResample(grid, t.grid, mode, t);
    HtPoolFree(pool, t.grid);
    t.grid = grid;
    return HT_OK;
}

// a.controls must not be null; HtColorControlsApply() checks it before the call.
int32_t HtGridGraphicsAdjust(ColorTable& t, const SourceAdjust& a, HtPool* pool) {
    int32_t code = HT_OK;
    auto* grid = HtPoolNew<uint8_t>(pool, &code, t.gridBytes);
    if (!grid)
        return code;
    ResampleMode mode{2, 0, {nullptr, nullptr, nullptr}, a.controls, a.colorMode};
    HtGridResample(grid, t.grid, mode, t);
    HtPoolFree(pool, t.grid);
    t.grid = grid;
    const GraphicsControls& c = *a.controls;
    // The gray rows overwrite the grid's diagonal after resampling, so the node adjustment does
    // not alter them. Node (i, i, i) lies at i * (n * n + n + 1): with n = 3, node (1, 1, 1) is
    // number 13. When the node counts differ the rows are left out.
    if (c.isColor && c.grayRows) {
        int n = t.nodeCount[0];
        if (t.nodeCount[1] == n && t.nodeCount[2] == n)
            for (int i = 0; i < n; ++i)
                std::memcpy(t.grid + size_t(i) * (n * n + n + 1) * t.outputs,
                            c.grayRows + size_t(i) * t.outputs, t.outputs);
    }
    return HT_OK;
}

// Declines when the gray axis cannot follow the adjustments (channel offsets, docType 4).
int32_t HtGrayAxisAdjust(GrayAxisTable& g, const SourceAdjust& a, bool& declined) {
    // declined is set on every call and comes with HT_OK, so a caller must test it as well as the
    // return code.
    declined = a.docRaw == 4 || a.channelOffset[0] != 0 || a.channelOffset[1] != 0 || a.channelOffset[2] != 0;
    if (declined)
        return HT_OK;
    int32_t target = a.gammaTarget == -1 ? kDefaultGammaTarget : a.gammaTarget;
    if (!inAdjustRange(a.brightness) || !inAdjustRange(a.contrast) || target < 100 || target > 300)
        return HT_BAD_RECORD;
    int32_t curves[4][256];
    buildCurves(curves, a, target, g.gamma, false);
    int n = g.nodeCount, k = g.codeCount;
    // The values are rewritten in place while later nodes still interpolate between the former
    // ones, so those are read from a copy.
    std::array<int32_t, 256 * kMaxOutputs> old{};
    std::memcpy(old.data(), g.values, sizeof(int32_t) * n * k);
    for (int i = 0; i < n; ++i) {
        // The two end nodes keep their positions and so their values. An inner node reads the old
        // table where its curve sends it: with positions 0, 128, 255 and a curve taking 128 to 64,
        // node 1 gets the value halfway between old nodes 0 and 1.
        int b = (i == 0 || i == n - 1) ? g.positions[i] : curves[1][g.positions[i]];
        int j = 0;
        // j stops at n - 2 at the latest, so j + 1 is still a node.
        while (j + 1 < n - 1 && g.positions[j + 1] <= b)
            ++j;
        int p0 = g.positions[j], p1 = g.positions[j + 1];
        for (int c = 0; c < k; ++c) {
            int32_t v0 = old[j * k + c], v1 = old[(j + 1) * k + c];
            g.values[i * k + c] = b >= p1 ? v1 : v0 + (v1 - v0) * (b - p0) / (p1 - p0);
        }
    }
    return HT_OK;
}

} // namespace

// Bends the curve for a from -50 to 50. A cubic and a straight piece meet at index d. The clamp is
// needed at the top: for a = 50, entry 255 comes to 256 before it.
void HtBrightnessCurve(int32_t* c, int32_t a) {
    if (a == 0)
        return;
    if (a < 0) {
        // For a = -50, b = 200, d = 192 and k = 118. Below 192 the cubic applies and takes 128 to
        // 37; from 192 up the line applies and takes 192 to 128.
        int64_t b = 10000 / (a + 100);
        int64_t d = (768 * b - 76800) / (2 * b);
        int64_t k = d != 0 ? (b * 65536) / (3 * d * d) : 0;
        for (int i = 0; i < 256; ++i) {
            int64_t v = c[i];
            c[i] = clamp255(i < d ? (v * v * v * k) / 6553600 : (b * (v - 256) + 25600) / 100);
        }
    } else {
        // The mirrored case: a = 50 gives b = 200, d = 64 and k = 118, so the line doubles values
        // below 64 and the cubic takes 128 to 219.
        int64_t b = 10000 / (100 - a);
        int64_t d = ((300 - b) * 256) / (2 * b);
        int64_t k = d != 256 ? (b * 65536) / (3 * (d - 256) * (d - 256)) : 0;
        for (int i = 0; i < 256; ++i) {
            int64_t v = c[i];
            c[i] = clamp255(i < d ? b * v / 100 : ((v - 256) * (v - 256) * (v - 256) * k) / 6553600 + 256);
        }
    }
}

void HtContrastCurve(int32_t* c, int32_t a) {
    if (a == 0)
        return;
    // Negative contrast squeezes the values in a straight line towards 128: at -50, 0 becomes 64
    // and 255 becomes 191.
    if (a < 0) {
        for (int i = 0; i < 256; ++i)
            c[i] = clamp255((int64_t(a + 100) * (c[i] - 128) + 12800) / 100);
        return;
    }
    // Positive contrast joins three pieces at g and h. For a = 50, b = 200, g = 96 and h = 160:
    // the middle is a line of slope 2 through 128, and cubics with k1 = k2 = 474 ease into both
    // ends.
    int64_t b = 10000 / (100 - a);
    int64_t g = ((3 * b - 300) * 128) / (2 * b);
    int64_t k1 = g != 0 ? (b * 65536) / (3 * g * g) : 0;
    int64_t h = ((b + 300) * 128) / (2 * b);
    int64_t k2 = h != 256 ? (b * 65536) / (3 * (h - 256) * (h - 256)) : 0;
    for (int i = 0; i < 256; ++i) {
        int64_t v = c[i];
        int64_t r;
        if (i < g)
            r = (v * v * v * k1) / 6553600;
        else if (i < h)
            r = (b * (v - 128) + 12800) / 100;
        else
            r = ((v - 256) * (v - 256) * (v - 256) * k2) / 6553600 + 256;
        c[i] = clamp255(r);
    }
}

namespace {
// Adds the stored logarithm of each prime factor, so 12 gives 3466 + 3466 + 5493 = 12425. Factors
// above 509 add nothing, and an x of 1 or less gives 0.
int32_t logBySieve(int32_t x) {
    const auto& primes = logPrimes().value;
    int32_t sum = 0;
    for (int p = 2; p <= kLogPrimeLimit && x > 1; ++p)
        if (primes[p])
            while (x % p == 0) {
                sum += primes[p];
                x /= p;
            }
    return sum;
}
} // namespace

int32_t HtLogFixed(int32_t x) {
    // The gamma curves ask for the same 512 logarithms 256 times a curve, at every page start.
    static const auto table = [] {
        std::array<int32_t, 512> t{};
        for (int32_t i = 0; i < 512; ++i)
            t[size_t(i)] = logBySieve(i);
        return t;
    }();
    return x >= 0 && x < 512 ? table[size_t(x)] : logBySieve(x);
}

// Adds the gamma change from g to t and the offsets to the three curves. q is the ratio t / g in
// 2048ths: 150 over 100 gives 3072. With g zero or equal to t, only the offsets act.
void HtGammaOffsetCurves(int32_t* c1, int32_t* c2, int32_t* c3, int32_t o1, int32_t o2, int32_t o3, int32_t t,
                         int32_t g) {
    int64_t q = g != 0 ? ((int64_t(t) * 100 / g) * 2048) / 100 : 2048;
    int64_t s = q * 27706 - 63855256;
    for (int i = 0; i < 256; ++i) {
        int32_t d = 0;
        if (t != g && g != 0) {
            int32_t f;
            if (i == 0) {
                f = 0;
            } else if (i == 255) {
                f = 255;
            } else {
                // Evaluates the power curve by comparing logarithms. Odd l stand for the midpoints
                // l / 2 between whole results, and the first whose scaled logarithm exceeds L
                // gives f = l / 2, rounded down. With q = 3072 and i = 128 that is l = 183 and f =
                // 91.
                int64_t L = q * HtLogFixed(i);
                if (L < int64_t(HtLogFixed(1)) * 2048 + s) {
                    f = 0;
                } else {
                    f = 255;
                    for (int l = 3; l <= 511; l += 2)
                        if (int64_t(HtLogFixed(l)) * 2048 + s > L) {
                            f = std::min(l / 2, 255);
                            break;
                        }
                }
            }
            // Gamma enters as a difference from the identity, so the brightness and contrast
            // already in the curves stay. For 128 sent to 91, d is -37.
            d = f - i;
        }
        c1[i] = clamp255(int64_t(c1[i]) + o1 + d);
        c2[i] = clamp255(int64_t(c2[i]) + o2 + d);
        c3[i] = clamp255(int64_t(c3[i]) + o3 + d);
    }
}

namespace {

// The gray part (the smallest of the three) of each value rescaled by its curve entry; the part above
// it stays.
void HtNeutralBlend(int32_t (&v)[3], const uint8_t* grayCurve) {
    int32_t lo = std::min({v[0], v[1], v[2]});
    int32_t before[3] = {v[0], v[1], v[2]};
    for (int k = 0; k < 3; ++k) {
        // With a smallest value of 100, x = 200 and a curve entry of 180, the result is (200 * 100
        // + 100 * 180 + 100) / 200 = 190. A zero is skipped because x is the divisor.
        int32_t x = before[k];
        if (x != 0)
            v[k] = (x * (x - lo) + lo * grayCurve[std::clamp(x, 0, 255)] + x / 2) / x;
    }
}

} // namespace

// Works on the complements 255 - x and converts back at the end. Gray curve, density and hue act
// in that order on the same values. A node with three equal coordinates has no single largest or
// smallest value, so only the gray curve can change it.
void HtGraphicsAdjustNode(int32_t& x0, int32_t& x1, int32_t& x2, const GraphicsControls& c) {
    int32_t v[3] = {255 - x0, 255 - x1, 255 - x2};
    // A first entry of 255 marks a missing curve; HtGraphicsExtrasStore() writes it.
    if (c.grayCurve[0] != 255)
        HtNeutralBlend(v, c.grayCurve);
    for (int k = 0; k < 3; ++k) {
        int32_t o1 = v[(k + 1) % 3], o2 = v[(k + 2) % 3];
        // Only a strictly largest value changes, by a percentage of its lead over the runner-up:
        // 200 against 120 with density 25 becomes 180. The break keeps the loop from comparing
        // against the changed value.
        if (v[k] > o1 && v[k] > o2) {
            int32_t other = std::max(o1, o2);
            v[k] = std::max(0, v[k] - (v[k] - other) * c.density[k] / 100);
            break;
        }
    }
    int32_t &g = v[0], &h = v[1], &l = v[2];
    // Takes hue percent of the gap between the smallest and the middle value, rounded to nearest
    // for either sign: a gap of 40 with hue 30 gives 12.
    auto shift = [](int32_t low, int32_t a, int32_t b, int32_t hue) {
        return ((std::min(a, b) - low) * hue - (hue < 0 ? 100 : 0) + 50) / 100;
    };
    // The sign of the hue chooses which of the two larger values moves. Both branches lower it, as
    // r is zero or negative for a negative hue. A tie for the smallest changes nothing.
    if (g < h && g < l) {
        int32_t r = shift(g, l, h, c.hue[0]);
        if (c.hue[0] < 0)
            l += r;
        else
            h -= r;
    } else if (h < g && h < l) {
        int32_t r = shift(h, g, l, c.hue[1]);
        if (c.hue[1] < 0)
            g += r;
        else
            l -= r;
    } else if (l < g && l < h) {
        int32_t r = shift(l, h, g, c.hue[2]);
        if (c.hue[2] < 0)
            h += r;
        else
            g -= r;
    }
    x0 = 255 - clamp255(g);
    x1 = 255 - clamp255(h);
    x2 = 255 - clamp255(l);
}

// Each output node takes its own coordinates, adjusts them as the mode asks and reads the old grid
// at the resulting point. out must not overlap in, since old nodes are read until the end. A node
// whose coordinates do not change gets its old bytes back exactly.
void HtGridResample(uint8_t* out, const uint8_t* in, const ResampleMode& mode, const ColorTable& t) {
    const int n0 = t.nodeCount[0], n1 = t.nodeCount[1], n2 = t.nodeCount[2], outs = t.outputs;
    const uint8_t *p0 = t.positions[0], *p1 = t.positions[1], *p2 = t.positions[2];
    auto at = [&](const int* c) { return in + ((size_t(c[0]) * n1 + c[1]) * n2 + c[2]) * outs; };
    // Gives the upper node of the cell around x, from 1 to n - 1, so j - 1 is a valid index too.
    // This needs n of at least 2.
    auto cell = [](const uint8_t* p, int n, int x) {
        int j = 1;
        while (j < n - 1 && p[j] < x)
            ++j;
        return j;
    };
    uint8_t* dst = out;
    for (int i0 = 0; i0 < n0; ++i0)
        for (int i1 = 0; i1 < n1; ++i1)
            for (int i2 = 0; i2 < n2; ++i2, dst += outs) {
                int32_t x0 = p0[i0], x1 = p1[i1], x2 = p2[i2];
                // These two opposite corners skip the mode 1 changes, so the ends of the range
                // keep their values.
                bool first = i0 == 0 && i1 == 0 && i2 == 0;
                bool last = i0 == n0 - 1 && i1 == n1 - 1 && i2 == n2 - 1;
                if (mode.mode == 1) {
                    if (!first && !last) {
                        int32_t s = mode.saturation;
                        if (s != 0 && !(x0 == x1 && x1 == x2)) {
                            int smallest;
                            if (x1 < x0)
                                smallest = x2 >= x1 ? 1 : 2;
                            else
                                smallest = x2 < x0 ? 2 : 0;
                            int32_t x[3] = {x0, x1, x2};
                            int32_t m = x[smallest];
                            // The other two values move away from the smallest by u percent, or
                            // towards it when s is negative. If channel 2 is the smallest, 80
                            // percent of s is used. For (100, 150, 200) and s = 50 the result is
                            // (100, 175, 250).
                            int32_t u = smallest == 2 ? s * 80 / 100 + 100 : s + 100;
                            for (int k = 0; k < 3; ++k)
                                if (k != smallest)
                                    x[k] = std::min(255, m + (x[k] - m) * u / 100);
                            x0 = x[0];
                            x1 = x[1];
                            x2 = x[2];
                        }
                        x0 = mode.curves[0][std::clamp(x0, 0, 255)];
                        x1 = mode.curves[1][std::clamp(x1, 0, 255)];
                        x2 = mode.curves[2][std::clamp(x2, 0, 255)];
                    }
                } else if (mode.mode == 2 && mode.colorMode == 0 && mode.controls) {
                    HtGraphicsAdjustNode(x0, x1, x2, *mode.controls);
                }
                x0 = std::clamp(x0, 0, 255);
                x1 = std::clamp(x1, 0, 255);
                x2 = std::clamp(x2, 0, 255);
                int j0 = cell(p0, n0, x0), j1 = cell(p1, n1, x1), j2 = cell(p2, n2, x2);
                // Axis 0's cell width is the common scale. Distances on the other axes are
                // converted to it so that they can be compared: 4 in a cell 16 wide counts as 8
                // when W is 32. The divisions rely on strictly rising positions.
                uint32_t W = p0[j0] - p0[j0 - 1];
                auto frac = [W](int32_t x, const uint8_t* p, int j) -> uint32_t {
                    int32_t f = std::clamp<int32_t>(x - p[j - 1], 0, p[j] - p[j - 1]);
                    return static_cast<uint32_t>(f) * W / static_cast<uint32_t>(p[j] - p[j - 1]);
                };
                uint32_t f[3] = {static_cast<uint32_t>(std::clamp<int32_t>(x0 - p0[j0 - 1], 0, int32_t(W))),
                                 frac(x1, p1, j1), frac(x2, p2, j2)};
                // Tetrahedral interpolation: from the lower corner along the axes by falling fraction.
                int order[3] = {0, 1, 2};
                // Equal fractions may sort either way, because the corner between them gets weight
                // 0.
                std::sort(order, order + 3, [&](int a, int b) { return f[a] > f[b]; });
                int c[3] = {j0 - 1, j1 - 1, j2 - 1};
                const uint8_t* v0 = at(c);
                c[order[0]] += 1;
                const uint8_t* v1 = at(c);
                c[order[1]] += 1;
                const uint8_t* v2 = at(c);
                c[order[2]] += 1;
                const uint8_t* v3 = at(c);
                uint32_t a = f[order[0]], b = f[order[1]], cc = f[order[2]];
                // The weights add up to W and none is negative, as W >= a >= b >= cc, so the
                // result fits a byte. With W = 32 and fractions 16, 8 and 0 they are 16, 8, 8 and
                // 0.
                for (int k = 0; k < outs; ++k)
                    dst[k] = static_cast<uint8_t>(
                        ((W - a) * v0[k] + (a - b) * v1[k] + (b - cc) * v2[k] + cc * v3[k]) / W);
            }
}

// The graphics controls come first; their chroma then joins a.saturation, which HtGridAdjust()
// reads. Because a itself is changed, a second call with the same record would add the chroma
// again.
int32_t HtColorControlsApply(ColorTable& t, SourceAdjust& a, HtPool* pool) {
    if (a.docRaw == kGraphDocType && a.controls) {
        if (int32_t rc = HtGridGraphicsAdjust(t, a, pool))
            return rc;
        // The cap holds the sum to 50, the upper limit that HtGridAdjust() accepts.
        if (a.colorMode == 0)
            a.saturation = std::min(50, a.saturation + a.controls->chroma);
    }
    if (int32_t rc = HtGridAdjust(t, a, pool))
        return rc;
    if (t.grayAxis) {
        bool declined = false;
        if (int32_t rc = HtGrayAxisAdjust(*t.grayAxis, a, declined))
            return rc;
        // A gray axis that cannot follow the adjustments is dropped. values is freed first because
        // its pointer lives in the struct freed next.
        if (declined) {
            HtPoolFree(pool, t.grayAxis->values);
            HtPoolFree(pool, t.grayAxis);
            t.grayAxis = nullptr;
        }
    }
    return HT_OK;
}

// s counts in 1024ths; -1 and 1024 both leave the tables as they are.
int32_t HtGridScale(ColorTable& t, int32_t s) {
    if (s == -1 || s == 1024)
        return HT_OK;
    if (t.gridEncoding != 0 && t.gridEncoding != 1)
        return HT_BAD_PARAM_BLOCK;
    // Adding 512 before the shift rounds to nearest: s = 512 turns 101 into 51.
    auto scaled = [s](int64_t v) { return (int64_t(s) * v + 512) >> 10; };
    for (uint32_t i = 0; i < t.gridBytes; ++i)
        t.grid[i] = static_cast<uint8_t>(std::clamp<int64_t>(scaled(t.grid[i]), 0, 255));
    if (GrayAxisTable* g = t.grayAxis) {
        if (g->encoding != 0 && g->encoding != 1)
            return HT_BAD_PARAM_BLOCK;
        // Gray values are wider than a byte under encoding 0, so their cap differs from the
        // grid's.
        int64_t cap = g->encoding == 1 ? 255 : 4079;
        for (int i = 0; i < g->nodeCount * g->codeCount; ++i)
            g->values[i] = static_cast<int32_t>(std::clamp<int64_t>(scaled(g->values[i]), 0, cap));
    }
    return HT_OK;
}

} // namespace halftone
