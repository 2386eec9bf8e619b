// Separable enlargement: a first pass sums weight-table lookups along a row or column, a second pass
// weighs the vertical sums with constants written into each kernel.
#include "qc_enlarge.h"

#include <algorithm>

namespace {

// One interpolated phase: the table read for each of the four window columns (-1: none) and the
// second-pass weight of each column's vertical sum.
struct Phase {
    // The tables lie back to back with 256 entries each, so tap n and byte v read entry n * 256 +
    // v. A tap of -1 leaves that column out of the sum.
    int8_t tap[4];
    int32_t weight[4];
};

// Phase i stands i + 1 steps of 1/K past the source position, which itself needs no interpolation
// along that axis.
template <int K> struct SepSpec { Phase phase[K - 1]; };

// Columns 1 and 2 enclose the gap being filled, so reversing the window turns the phase at 1/K
// into the one at (K - 1)/K.
constexpr Phase mirror(Phase p) {
    return {{p.tap[3], p.tap[2], p.tap[1], p.tap[0]}, {p.weight[3], p.weight[2], p.weight[1], p.weight[0]}};
}

// Weights count in 1/1024, so wi - wo has to stay 512: 2 * 704 - 2 * 192 = 1024. Another sum would
// shift the brightness of the interpolated centre against its neighbours.
constexpr SepSpec<2> sep2(int32_t wi, int32_t wo) {
    return {{{{0, 1, 1, 0}, {-wo, wi, wi, -wo}}}};
}
// The level-0 row midpoint takes the inner taps only, and its centre the plain mean of the two sums.
constexpr SepSpec<2> SEP2_L0 = {{{{-1, 1, 1, -1}, {0, 512, 512, 0}}}};
constexpr SepSpec<2> SEP2_L2 = sep2(704, 192), SEP2_L3 = sep2(768, 256), SEP2_L4 = sep2(896, 384);

// The four weights add up to 1023 or 1024. The missing unit disappears in rounding: vertical sums
// of 255 * 1024 weighed with 1023 give 254.75, which still becomes 255.
constexpr SepSpec<3> sep3(int32_t t0, int32_t t1, int32_t t2, int32_t t3) {
    Phase third = {{0, 1, 2, 3}, {t0, t1, t2, t3}};
    return {{third, mirror(third)}};
}
constexpr Phase SEP3_L0_THIRD = {{-1, 1, 2, -1}, {0, 682, 341, 0}};
constexpr SepSpec<3> SEP3_L0 = {{SEP3_L0_THIRD, mirror(SEP3_L0_THIRD)}};
constexpr SepSpec<3> SEP3_L2 = sep3(-152, 834, 417, -76), SEP3_L3 = sep3(-228, 872, 493, -114),
                     SEP3_L4 = sep3(-303, 910, 569, -152);

// The quarter phases read tables 0 to 3 and the half phase tables 4 and 5, so factor 4 needs six
// tables.
constexpr SepSpec<4> sep4(int32_t q0, int32_t q1, int32_t q2, int32_t q3, int32_t ho, int32_t hi) {
    Phase quarter = {{0, 1, 2, 3}, {q0, q1, q2, q3}};
    return {{quarter, {{4, 5, 5, 4}, {ho, hi, hi, ho}}, mirror(quarter)}};
}
constexpr Phase SEP4_L0_QUARTER = {{-1, 1, 2, -1}, {0, 768, 256, 0}};
constexpr SepSpec<4> SEP4_L0 = {
    {SEP4_L0_QUARTER, {{-1, 5, 5, -1}, {0, 512, 512, 0}}, mirror(SEP4_L0_QUARTER)}};
constexpr SepSpec<4> SEP4_L2 = sep4(-72, 888, 232, -24, -64, 576),
                     SEP4_L3 = sep4(-144, 912, 304, -48, -128, 640),
                     SEP4_L4 = sep4(-216, 936, 376, -72, -192, 704);

inline uint8_t clamp255(int32_t v) {
    return uint8_t(std::clamp(v, 0, 255));
}

// A first-pass sum of one phase over four values (a window row or column).
inline int32_t taps(const Phase& P, const int32_t* t, const uint8_t* v) {
    int32_t s = 0;
    for (int c = 0; c < 4; ++c)
        if (P.tap[c] >= 0)
            s += t[P.tap[c] * 256 + v[c]];
    return s;
}

template <int K, const SepSpec<K>& S>
int separable(int32_t x0, int32_t x1, const uint8_t* const* lines, const int32_t* offsets,
              uint8_t* const* out, int32_t advance, int32_t bpp, int32_t blue, int32_t green, int32_t red,
              const int32_t* t) {
    if (x0 > x1 || !lines || !offsets || !out || !t)
        return 0;
    // Source bytes are taken as red, green, blue in that order; these positions apply to the
    // output pixel alone.
    const int32_t pos[3] = {red, green, blue};
    // col[ch][c][r]: channel ch of window column c, row r; v[ch][ph][c]: the vertical sums of phase ph.
    uint8_t col[3][4][4];
    int32_t v[3][K - 1][4];
    // A column's vertical sums depend on nothing but that column, so they are computed once here
    // and then move through the window with it.
    auto load = [&](int c, int32_t offset) {
        for (int r = 0; r < 4; ++r)
            for (int ch = 0; ch < 3; ++ch)
                col[ch][c][r] = lines[r][offset + ch];
        for (int ch = 0; ch < 3; ++ch)
            for (int ph = 0; ph < K - 1; ++ph)
                v[ch][ph][c] = taps(S.phase[ph], t, col[ch][c]);
    };
    for (int c = 0; c < 4; ++c)
        load(c, offsets[c]);
    // Only the first four columns come from offsets, which can therefore repeat a pixel at an
    // edge. Later ones follow 3 bytes apart, so each line must hold 3 * (x1 - x0) more bytes after
    // the fourth column's pixel.
    int32_t next = offsets[3] + 3;
    for (int32_t x = x0;; ++x) {
        size_t at = size_t(x - x0) * size_t(advance);
        for (int ch = 0; ch < 3; ++ch) {
            // Window row 1 is the source line. Output row 0 lies on it, so it needs the horizontal
            // pass alone and keeps the source pixel unchanged.
            uint8_t row[4] = {col[ch][0][1], col[ch][1][1], col[ch][2][1], col[ch][3][1]};
            if (uint8_t* o = out[0]) {
                o += at + pos[ch];
                o[0] = row[1];
                for (int ph = 0; ph < K - 1; ++ph)
                    o[(ph + 1) * bpp] = clamp255((taps(S.phase[ph], t, row) + 512) >> 10);
            }
            for (int j = 1; j < K; ++j) {
                uint8_t* o = out[j];
                if (!o)
                    continue;
                o += at + pos[ch];
                const int32_t* vs = v[ch][j - 1];
                // This pixel lies straight below the source pixel, so the vertical sum of column 1
                // is already the result and takes the single 10-bit shift.
                o[0] = clamp255((vs[1] + 512) >> 10);
                for (int i = 1; i < K; ++i) {
                    const int32_t* w = S.phase[i - 1].weight;
                    int64_t s = int64_t(w[0]) * vs[0] + int64_t(w[1]) * vs[1] + int64_t(w[2]) * vs[2] +
                                int64_t(w[3]) * vs[3];
                    // Both passes scale by 1024, hence 20 bits, with 524288 as half a unit. The
                    // vertical sums go in unrounded, so rounding happens once.
                    o[i * bpp] = clamp255(int32_t((s + 524288) >> 20));
                }
            }
        }
        // Leaving before the slide keeps the last block from loading a column beyond its own
        // window.
        if (x == x1)
            break;
        for (int ch = 0; ch < 3; ++ch)
            for (int c = 0; c < 3; ++c) {
                std::copy_n(col[ch][c + 1], 4, col[ch][c]);
                for (int ph = 0; ph < K - 1; ++ph)
                    v[ch][ph][c] = v[ch][ph][c + 1];
            }
        load(3, next);
        next += 3;
    }
    return 0;
}

} // namespace

// The factor is compiled in and k is ignored, so the caller must pick the kernel that matches its
// k: out needs K entries and advance must span K pixels.
#define QC_SEPARABLE(name, K, weights)                                                                       \
    QC_ENLARGE_KERNEL(name) {                                                                                \
        (void)columns, (void)x0Again, (void)x1Again, (void)k;                                                \
        return separable<K, weights>(x0, x1, lines, offsets, out, advance, bytesPerPixel, blue, green, red,  \
                                     tables);                                                                \
    }

// Each factor's four levels, every one a function of its own with its weights compiled in.
#define QC_SEPARABLE_LEVELS(K)                                                                               \
    QC_SEPARABLE(QCEnlargeSep##K##_L0, K, SEP##K##_L0)                                                       \
    QC_SEPARABLE(QCEnlargeSep##K##_L2, K, SEP##K##_L2)                                                       \
    QC_SEPARABLE(QCEnlargeSep##K##_L3, K, SEP##K##_L3)                                                       \
    QC_SEPARABLE(QCEnlargeSep##K##_L4, K, SEP##K##_L4)

QC_SEPARABLE_LEVELS(2)
QC_SEPARABLE_LEVELS(3)
QC_SEPARABLE_LEVELS(4)

namespace {
constexpr QCEnlargeKernel SEPARABLE[4][3] = {
    {QCEnlargeSep2_L0, QCEnlargeSep3_L0, QCEnlargeSep4_L0},
    {QCEnlargeSep2_L2, QCEnlargeSep3_L2, QCEnlargeSep4_L2},
    {QCEnlargeSep2_L3, QCEnlargeSep3_L3, QCEnlargeSep4_L3},
    {QCEnlargeSep2_L4, QCEnlargeSep3_L4, QCEnlargeSep4_L4},
};
// Level 1 and levels outside 2..4 fall back to row 0; level 3 gives row 2.
int separableRow(int32_t level) {
    return level >= 2 && level <= 4 ? level - 1 : 0;
}
} // namespace

QCEnlargeKernel QCEnlarge_SelectSeparable(int32_t k, int32_t level) {
    return k >= 2 && k <= 4 ? SEPARABLE[separableRow(level)][k - 2] : nullptr;
}

// Sharing separableRow with the selection keeps tables and kernel in step: the row-0 kernels skip
// the outer taps, so tables made for four taps would lose their outer share.
bool QCEnlarge_UsesLinearTables(int32_t level) {
    return separableRow(level) == 0;
}
