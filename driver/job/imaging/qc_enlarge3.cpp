// Enlargement by three along edge shapes: each source pixel's 5 x 5 grey window gives an edge class, the
// class a 3 x 3 pattern of neighbour means, and a cubic block decides which of the two each pixel takes.
#include <algorithm>
#include <array>

#include "qc_enlarge.h"
#include "qc_enlarge_window.h"

namespace {

// Turns each source pixel into a 3 x 3 output block, so one run of pixels fills up to three output
// lines. adaptive3 moves a window along five lines; at each position the thresholded grey copy is
// looked up as an edge class, that class's pattern is painted per channel, and a cubic block is
// computed from the same pixels. The two blocks meet in one choice per output pixel before the
// window slides on. The tables are built at compile time and share the window index 5 * row +
// column. The kernels differ only in weights, and a selector picks one by factor and level.
enum : uint8_t { UL = 6, U = 7, UR = 8, L = 11, C = 12, R = 13, BL = 16, B = 17, BR = 18 };

// The centre codes of each class: three octal digits, one per row of the centre 3 x 3, left pixel 4.
struct ClassCodes {
    int8_t edgeClass;
    uint16_t codes[8];
};
// For example 0125 reads 001, 010, 101 from top to bottom: UR, C, BL and BR are set, which is
// class 0. ClassOf packs its bits in this same order.
constexpr ClassCodes CLASS_TABLE[] = {
    {0, {0125, 0126, 0127, 0134, 0135, 0136, 0137}},
    {1, {0124, 0164, 0324, 0364, 0524, 0564, 0724, 0764}},
    {2, {0423, 0425, 0427, 0461, 0463, 0465, 0467}},
    {3, {0421, 0431, 0521, 0531, 0621, 0631, 0721, 0731}},
    {4, {0034, 0035, 0036, 0037, 0435, 0436, 0437}},
    {5, {0160, 0360, 0361, 0560, 0561, 0760, 0761}},
    {6, {0430, 0434, 0530, 0534, 0630, 0634, 0730, 0734}},
    {7, {0061, 0063, 0065, 0067, 0161, 0163, 0165, 0167}},
    {8, {0122, 0123, 0132, 0133, 0523, 0532, 0533}},
    {9, {0224, 0264, 0265, 0624, 0625, 0664, 0665}},
    {10, {0422, 0426, 0462, 0466, 0522, 0526, 0562, 0566}},
    {11, {0221, 0225, 0231, 0235, 0321, 0325, 0331, 0335}},
    {12, {0340, 0341, 0342, 0740, 0741, 0742, 0743}},
    {13, {0016, 0017, 0216, 0217, 0416, 0417, 0617}},
    {14, {0043, 0047, 0143, 0147, 0243, 0247, 0343, 0347}},
    {15, {0610, 0612, 0614, 0616, 0710, 0712, 0714, 0716}},
    {16, {0244, 0245, 0254, 0644, 0645, 0654, 0655}},
    {17, {0112, 0113, 0152, 0153, 0512, 0513, 0553}},
    {18, {0211, 0215, 0251, 0255, 0311, 0315, 0351, 0355}},
    {19, {0442, 0446, 0452, 0456, 0542, 0546, 0552, 0556}},
    {20, {0117}},
    {21, {0447}},
    {22, {0711}},
    {23, {0744}},
    {24, {0735}},
    {25, {0567}},
    {26, {0537}},
    {27, {0765}},
};

// Classes 20..23 hold only when both of these window pixels are below the threshold.
constexpr uint8_t CONDITIONS[4][2] = {{3, 15}, {1, 19}, {5, 23}, {9, 21}};

// Inverts CLASS_TABLE into a direct lookup by nine-bit code. Codes that no row lists stay -1,
// which sends ClassOf on to the full-window masks.
constexpr std::array<int8_t, 512> centreClasses() {
    std::array<int8_t, 512> t{};
    t.fill(-1);
    for (const ClassCodes& c : CLASS_TABLE)
        for (uint16_t code : c.codes)
            if (code) // no listed code is 000: zero ends a shorter row
                t[code] = c.edgeClass;
    return t;
}
constexpr std::array<int8_t, 512> CENTRE_CLASS = centreClasses();

// The full-code masks of classes 28..31, rows top to bottom: 1 must be set, 0 clear, . either.
constexpr const char* MASKS[4] = {
    "01... .01.. .01.. .01.. ..01.",
    "...10 ..10. ..10. ..10. .10..",
    "....0 .0001 0111. 1.... .....",
    "..... 1.... 0111. .0001 ....0",
};

struct Mask {
    uint32_t ones, zeros;
};
// Character n, not counting blanks, becomes bit n, the same numbering ClassOf uses for its window
// bits. The first mask starts "01...", so bit 0 goes into zeros and bit 1 into ones; a dot still
// uses up its position but enters neither word.
constexpr Mask maskOf(const char* m) {
    Mask k{0, 0};
    for (int n = 0; *m; ++m) {
        if (*m == ' ')
            continue;
        if (*m == '1')
            k.ones |= 1u << n;
        else if (*m == '0')
            k.zeros |= 1u << n;
        ++n;
    }
    return k;
}
constexpr Mask FULL_MASKS[4] = {maskOf(MASKS[0]), maskOf(MASKS[1]), maskOf(MASKS[2]), maskOf(MASKS[3])};

// A class's block: which of a and b each of the nine pixels takes, and the pixels a and b average.
struct Rule {
    // Nine letters, row by row: "aababbbbb" paints a a b, a b b, b b b.
    const char* block;
    uint8_t a[5], na, b[5], nb;
};
constexpr Rule RULES[32] = {
    {"aababbbbb", {UL, U, L}, 3, {UR, C, BL}, 3},
    {"aaaaababb", {UR, C, BL}, 3, {R, B, BR}, 3},
    {"abbaabaaa", {UL, C, BR}, 3, {U, UR, R}, 3},
    {"aaabaabba", {UL, C, BR}, 3, {L, BL, B}, 3},
    {"aaaabbbbb", {U, UR, L}, 3, {C, R, BL}, 3},
    {"aaaaabbbb", {UR, L, C}, 3, {R, BL, B}, 3},
    {"aaabaabbb", {UL, C, R}, 3, {L, B, BR}, 3},
    {"aaabbabbb", {UL, U, R}, 3, {L, C, BR}, 3},
    {"aababbabb", {U, L, BL}, 3, {UR, C, B}, 3},
    {"aabaababb", {U, C, BL}, 3, {UR, R, B}, 3},
    {"abbaabaab", {UL, C, B}, 3, {U, R, BR}, 3},
    {"abbabbaab", {UL, L, B}, 3, {U, C, BR}, 3},
    {"abbbbbbbb", {U, UR, L}, 3, {C, R, BL}, 3},
    {"aaaaaaaab", {UR, L, C}, 3, {R, BL, B}, 3},
    {"aaaaaabaa", {UL, C, R}, 3, {L, B, BR}, 3},
    {"aabaaaaaa", {L, C, BR}, 3, {UL, U, R}, 3},
    {"abbbbbbbb", {U, L, BL}, 3, {UR, C, B}, 3},
    {"aaaaaaaab", {U, C, BL}, 3, {UR, R, B}, 3},
    {"aabaaaaaa", {UL, C, B}, 3, {U, R, BR}, 3},
    {"aaaaaabaa", {U, C, BR}, 3, {UL, L, B}, 3},
    {"aabaabbbb", {UL, U, L, C}, 4, {UR, R, BL, B, BR}, 5},
    {"abbabbaaa", {UL, L, BL, B, BR}, 5, {U, UR, C, R}, 4},
    {"aaabbabba", {UL, U, UR, R, BR}, 5, {L, C, BL, B}, 4},
    {"aaaabbabb", {UL, U, UR, L, BL}, 5, {C, R, B, BR}, 4},
    {"aaabaabba", {C, BL}, 2, {L, B}, 2},
    {"abbaabaaa", {UR, C}, 2, {U, R}, 2},
    {"aababbbbb", {U, L}, 2, {UL, C}, 2},
    {"aaaaababb", {C, BR}, 2, {R, B}, 2},
    {"aaabaabaa", {U, C, B}, 3, {UL, L, BL}, 3},
    {"aaaaabaab", {U, C, B}, 3, {UR, R, BR}, 3},
    {"aabbbbbbb", {UL, U, UR}, 3, {L, C, R}, 3},
    {"aaaaaabba", {L, C, R}, 3, {BL, B, BR}, 3},
};

// Integer division drops the fraction, so 10, 10 and 12 give 10. n must not be 0; the rules use 2
// to 5 pixels.
int32_t meanOf(const uint8_t* w, const uint8_t* at, int n) {
    int32_t s = 0;
    for (int i = 0; i < n; ++i)
        s += w[at[i]];
    return s / n;
}

// The kernel's written-in cubic weights (w1, w2, w3, w4).
struct Cubic {
    int32_t w1, w2, w3, w4;
};
// w1 + w2 - w3 - w4 comes to 1023, 1023 and 1024, a fixed-point one of about 1 << 10. The outer
// pair is subtracted, which sharpens edges but can overshoot the byte range, hence the clamping.
constexpr Cubic ADAPT3_L0 = {834, 417, 152, 76}, ADAPT3_L3 = {872, 493, 228, 114},
                ADAPT3_L4 = {910, 569, 303, 152};

inline int32_t clamp255(int32_t v) {
    return std::clamp(v, 0, 255);
}

// One channel's cubic block from its 5 x 5 window (p[5 r + c]) and the factor-3 tables.
template <const Cubic& W> void cubicBlock(const uint8_t* p, const int32_t* t, int32_t out[9]) {
    const int32_t *T0 = t, *T1 = t + 256, *T2 = t + 512, *T3 = t + 768;
    // Horizontal step for an outer output row, from five column sums. The sums still carry ten
    // fraction bits and the weights add ten more, so the side pixels shift by 20 and the middle
    // one, which needs no W, by 10. W therefore affects only the four corners of the block.
    auto sides = [&](const int32_t* V, int32_t* o) {
        o[0] = clamp255((W.w1 * V[2] + W.w2 * V[1] - W.w3 * V[3] - W.w4 * V[0] + 524288) >> 20);
        o[1] = clamp255((V[2] + 512) >> 10);
        o[2] = clamp255((W.w1 * V[2] + W.w2 * V[3] - W.w3 * V[1] - W.w4 * V[4] + 524288) >> 20);
    };
    int32_t V[5];
    // The top output row leans towards the lines above: T1 weighs the centre line, T2 the one
    // above it, T3 and T0 the outer two. The loop for the bottom row mirrors this order.
    for (int c = 0; c < 5; ++c)
        V[c] = T3[p[c]] + T2[p[5 + c]] + T1[p[10 + c]] + T0[p[15 + c]];
    sides(V, out);
    out[3] = clamp255((T3[p[10]] + T2[p[11]] + T1[p[12]] + T0[p[13]] + 512) >> 10);
    // The middle output pixel lies right on the source pixel and keeps its value unchanged.
    out[4] = p[12];
    out[5] = clamp255((T0[p[11]] + T1[p[12]] + T2[p[13]] + T3[p[14]] + 512) >> 10);
    for (int c = 0; c < 5; ++c)
        V[c] = T0[p[5 + c]] + T1[p[10 + c]] + T2[p[15 + c]] + T3[p[20 + c]];
    sides(V, out + 6);
}

template <const Cubic& W>
int adaptive3(int32_t x0, int32_t x1, const uint8_t* const* lines, const int32_t* offsets,
              uint8_t* const* out, int32_t advance, int32_t bpp, int32_t blue, int32_t green, int32_t red,
              const int32_t* t) {
    // An empty range or a missing pointer writes nothing and still returns 0.
    if (x0 > x1 || !lines || !offsets || !out || !t)
        return 0;
    // Channels are numbered red, green, blue throughout, the byte order the window reads; only
    // here are they mapped to their places in the output pixel.
    const int32_t pos[3] = {red, green, blue};
    QCEnlargeWindow5 w(lines, offsets);
    auto& win = w.win;
    for (int32_t x = x0;; ++x) {
        int32_t pattern[3][9], cubic[3][9];
        int32_t* rows[9];
        // The classifier takes nine row pointers, output line first and then channel, so entry 3 *
        // j + ch is row j of that channel's block.
        for (int j = 0; j < 3; ++j)
            for (int ch = 0; ch < 3; ++ch)
                rows[3 * j + ch] = &pattern[ch][3 * j];
        QCEnlarge3_Classify(w.grey, win[0], win[1], win[2], rows);
        for (int ch = 0; ch < 3; ++ch)
            cubicBlock<W>(win[ch], t, cubic[ch]);
        size_t at = size_t(x - x0) * size_t(advance);
        for (int j = 0; j < 3; ++j) {
            if (!out[j])
                continue;
            for (int i = 0; i < 3; ++i) {
                int n = 3 * j + i;
                // The sum of the channels is compared with 3 * 128, once for all three, so they
                // move the same way. Bright pixels take the larger value and dark ones the
                // smaller: cubic 150, 140, 130 sums to 420, and with pattern 160, 120, 135 the
                // result is 160, 140, 135.
                bool bright = cubic[0][n] + cubic[1][n] + cubic[2][n] > 384;
                uint8_t* o = out[j] + at + size_t(i) * bpp;
                for (int ch = 0; ch < 3; ++ch)
                    o[pos[ch]] = uint8_t(bright ? std::max(cubic[ch][n], pattern[ch][n])
                                                : std::min(cubic[ch][n], pattern[ch][n]));
            }
        }
        // Leaving before slide() keeps the window from loading a column beyond the last one
        // needed.
        if (x == x1)
            break;
        w.slide();
    }
    return 0;
}

} // namespace

QCEdgeClass QCEnlarge3_ClassOf(const uint8_t* g) {
    uint8_t lo = *std::min_element(g, g + 25), hi = *std::max_element(g, g + 25);
    // The threshold is the midpoint of the window's own range: 40 and 201 give 120. In a flat
    // window every pixel equals it, so all bits are set, no code or mask fits, and the class is
    // -1.
    int32_t t = (lo + hi) >> 1;
    uint32_t bits = 0;
    for (int n = 0; n < 25; ++n)
        bits |= uint32_t(g[n] >= t) << n;
    auto b = [&](int n) { return (bits >> n) & 1; };
    int code = (b(UL) << 8) | (b(U) << 7) | (b(UR) << 6) | (b(L) << 5) | (b(C) << 4) | (b(R) << 3) |
               (b(BL) << 2) | (b(B) << 1) | b(BR);
    int cls = CENTRE_CLASS[size_t(code)];
    // A class that fails its condition is dropped to -1 rather than returned, so the masks are
    // tried next.
    if (cls >= 20 && cls <= 23 && (b(CONDITIONS[cls - 20][0]) || b(CONDITIONS[cls - 20][1])))
        cls = -1;
    if (cls >= 0)
        return cls;
    // The loop runs through all four masks, so when two of them fit, the later one wins.
    for (int m = 0; m < 4; ++m)
        if ((bits & FULL_MASKS[m].ones) == FULL_MASKS[m].ones && !(bits & FULL_MASKS[m].zeros))
            cls = 28 + m;
    return cls;
}

void QCEnlarge3_RenderBlock(QCEdgeClass cls, const uint8_t* w, int32_t* const* rows) {
    // Without a class the block simply repeats the centre pixel three by three.
    if (cls < 0 || cls > 31) {
        for (int j = 0; j < 3; ++j)
            std::fill_n(rows[j], 3, int32_t(w[C]));
        return;
    }
    const Rule& r = RULES[cls];
    int32_t a = meanOf(w, r.a, r.na), b = meanOf(w, r.b, r.nb);
    for (int n = 0; n < 9; ++n)
        rows[n / 3][n % 3] = r.block[n] == 'a' ? a : b;
}

QCEdgeClass QCEnlarge3_Classify(const uint8_t* grey, const uint8_t* red, const uint8_t* green,
                                const uint8_t* blue, int32_t* const* rows) {
    // One class from the grey values serves all three channels, so their edges fall on the same
    // output pixels.
    QCEdgeClass cls = QCEnlarge3_ClassOf(grey);
    const uint8_t* channels[3] = {red, green, blue};
    for (int ch = 0; ch < 3; ++ch) {
        int32_t* own[3] = {rows[ch], rows[3 + ch], rows[6 + ch]};
        QCEnlarge3_RenderBlock(cls, channels[ch], own);
    }
    return cls;
}

#define QC_ADAPTIVE3(name, weights)                                                                          \
    QC_ENLARGE_KERNEL(name) {                                                                                \
        (void)columns, (void)x0Again, (void)x1Again, (void)k;                                                \
        return adaptive3<weights>(x0, x1, lines, offsets, out, advance, bytesPerPixel, blue, green, red,     \
                                  tables);                                                                   \
    }
QC_ADAPTIVE3(QCEnlargeAdapt3_L0, ADAPT3_L0)
QC_ADAPTIVE3(QCEnlargeAdapt3_L3, ADAPT3_L3)
QC_ADAPTIVE3(QCEnlargeAdapt3_L4, ADAPT3_L4)

QCEnlargeKernel QCEnlarge_SelectAdaptive(int32_t k, int32_t level) {
    // Levels other than 3 and 4 take the L0 kernel, here and in the last line of the function.
    if (k == 2)
        return level == 3 ? QCEnlargeAdapt2_L3 : level == 4 ? QCEnlargeAdapt2_L4 : QCEnlargeAdapt2_L0;
    if (k != 3 && k != 4)
        return nullptr;
    return level == 3 ? QCEnlargeAdapt3_L3 : level == 4 ? QCEnlargeAdapt3_L4 : QCEnlargeAdapt3_L0;
}
