// Enlargement by two along shapes: the 3 x 3 centre of each source pixel's grey window, against a
// threshold, is one of a few shapes in one of four quarter-turns, on either side of the threshold; the
// shape gives a 2 x 2 pattern block, which is merged with the cubic block by brightness.
#include <algorithm>

#include "qc_enlarge.h"
#include "qc_enlarge_window.h"

namespace {

// Cells of the 5 x 5 window count row by row as 5 * row + column, so C = 12 is the source pixel.
// Corners count the same way: n / 2 is the output row and n % 2 the column.
enum : uint8_t { UL = 6, U = 7, UR = 8, L = 11, C = 12, R = 13, BL = 16, B = 17, BR = 18 };
enum Corner { TL, TR, BLK, BRK };

// Second-pass weights of each kernel's cubic block.
struct Cubic2 {
    int32_t wi, wo;
};
// In each set wi - wo is 512, so the four weights sum to 1024. Level 0 has outer weights here too
// and reads the outer table, unlike the separable kernels' level 0.
constexpr Cubic2 ADAPT2_L0 = {704, 192}, ADAPT2_L3 = {768, 256}, ADAPT2_L4 = {896, 384};

// Turned once counter-clockwise: old (row c, column 4 - r) lands at (row r, column c). TURNS[n][i] is the
// cell of the unturned window that lands on cell i after n turns.
struct Turns {
    uint8_t at[4][25];
    constexpr Turns() : at{} {
        for (int i = 0; i < 25; ++i)
            at[0][i] = uint8_t(i);
        // Each turn is built from the one before, so n has to ascend. After one turn cell 6 reads
        // old cell 5 * 1 + 3 = 8: the upper right has moved to the upper left.
        for (int n = 1; n < 4; ++n)
            for (int r = 0; r < 5; ++r)
                for (int c = 0; c < 5; ++c)
                    at[n][5 * r + c] = at[n - 1][5 * c + (4 - r)];
    }
};
constexpr Turns TURNS;

// The two arrays must not overlap, because cells are still read after others have been written.
template <typename T> void turn(const T* in, T* out, int times) {
    const uint8_t* at = TURNS.at[times & 3];
    for (int i = 0; i < 25; ++i)
        out[i] = in[at[i]];
}

// The centre 3 x 3's above-flags of the window turned `times` times, as a word: UL 0x400, U 0x200, UR 0x100,
// L 0x40, C 0x20, R 0x10, BL 4, B 2, BR 1.
int centreWord(const uint8_t* g, int times, int32_t t) {
    constexpr uint8_t cells[9] = {UL, U, UR, L, C, R, BL, B, BR};
    constexpr int bits[9] = {0x400, 0x200, 0x100, 0x40, 0x20, 0x10, 4, 2, 1};
    const uint8_t* at = TURNS.at[times];
    int v = 0;
    // A value equal to the threshold counts as below it, so a window of a single grey value gives
    // the word 0.
    for (int i = 0; i < 9; ++i)
        v |= g[at[cells[i]]] > t ? bits[i] : 0;
    return v;
}

// A mask picks the cells that matter and the compared value gives their state. For 0x673 against
// 0x062, L, C and B must be above and UL, U, R and BR below, while UR and BL are free. No word
// fits two patterns, so the order of the tests does not matter.
int kindOfWord(int v) {
    if (v == 0 || v == 0x777)
        return 99;
    if (!(v & 0x770))
        return 1;
    if ((v & 0x673) == 0x062)
        return 3;
    if ((v & 0x631) == 0x421)
        return 4;
    if ((v & 0x473) == 0x430)
        return 10;
    if ((v & 0x663) == 0x221)
        return 9;
    return -1;
}

// The canonical rule of a kind on windows already turned r times; block in TL, TR, BL, BR order.
void canonical(int kind, int r, int32_t t, const uint8_t* g, const uint8_t* p, int32_t* o) {
    // Decisions read the grey window and values come from the channel's own, so the three channels
    // follow one shape.
    auto A = [&](int n) { return g[n] > t; };
    auto P = [&](int n) { return int32_t(p[n]); };
    const int32_t c = P(C);
    auto all = [&](int32_t v) { o[TL] = o[TR] = o[BLK] = o[BRK] = v; };
    switch (kind) {
    case 1: {
        // The upper half is softened when the centre leans further towards the bottom row's side
        // than U does. On a grey pixel below the threshold, a centre of 100 and U = 60 give 80 on
        // top and 100 below.
        const bool test = !A(C) ? g[U] < g[C] : g[C] < g[U];
        o[TL] = o[TR] = test ? (c + P(U)) >> 1 : c;
        o[BLK] = o[BRK] = c;
        return;
    }
    case 3: {
        // The source pixel's own value is not used for this kind. The corners run in steps from L
        // to B: L = 90 and B = 120 give 100, 105 and 110.
        o[TL] = (P(B) + 2 * P(L)) / 3;
        o[BLK] = (P(L) + P(B)) >> 1;
        o[BRK] = (P(L) + 2 * P(B)) / 3;
        // Inverted words match with the centre below the threshold, so the tests are written for
        // both sides. The final else is the second branch with every flag inverted.
        const bool a12 = A(12);
        if ((a12 && ((!A(5) && A(10)) || (!A(23) && A(22)))) || (!a12 && ((A(5) && !A(10)) || (A(23) && !A(22)))))
            o[TR] = (P(B) + P(1)) >> 1;
        else if (a12 && A(8) && !A(16) && (!A(2) || !A(14)))
            o[TR] = (P(L) + P(B)) >> 1;
        else if (a12 || A(8) || !A(16) || (!A(2) && !A(14)))
            o[TR] = (P(R) + P(U)) >> 1;
        else
            o[TR] = (P(L) + P(B)) >> 1;
        return;
    }
    case 4: {
        const int32_t m = (P(UL) + P(BR)) >> 1;
        o[TL] = (P(BR) + 2 * P(UL)) / 3;
        o[BRK] = (P(UL) + 2 * P(BR)) / 3;
        const bool a12 = A(12);
        o[BLK] = A(11) == a12 && A(17) == a12 ? (P(L) + P(B)) >> 1 : m;
        const bool toM = (a12 && A(5) && !A(0) && A(19) && !A(14)) || (a12 && A(1) && !A(2) && A(23) && !A(24)) ||
                         (!a12 && !A(5) && A(0) && !A(19) && A(14)) ||
                         (!a12 && !A(1) && A(2) && !A(23) && A(24)) ||
                         (a12 && !A(11) && !A(17) && ((!A(1) && !A(5)) || (!A(19) && !A(23)))) ||
                         (!a12 && A(11) && A(17) && ((A(1) && A(5)) || (A(19) && A(23))));
        // The last fallback depends on the turn: with r 1 or 2 this corner ends up in the block's
        // bottom row after turning back and takes the diagonal mean, with 0 or 3 it ends up in the
        // top row and takes that of R and U.
        if (toM)
            o[TR] = m;
        else if (A(8) == a12 && A(2) == a12 && A(14) == a12)
            o[TR] = (P(R) + P(U)) >> 1;
        else
            o[TR] = r == 1 || r == 2 ? m : (P(R) + P(U)) >> 1;
        return;
    }
    case 10: {
        if ((A(12) && !A(16) && A(5) && A(10) && (A(21) || A(22) || A(23))) ||
            (!A(12) && A(16) && !A(5) && !A(10) && (!A(21) || !A(22) || !A(23))))
            return all(c);
        const int32_t m = (P(UL) + 2 * P(R)) / 3;
        o[TL] = (2 * P(UL) + P(R)) / 3;
        o[TR] = m;
        o[BLK] = (2 * P(B) + 2 * P(L) + P(BR)) / 5;
        // The count is 5 when all five flags fit a centre above the threshold and 0 for the exact
        // inverse, so one test serves both sides.
        const int held = A(12) + A(5) + !A(10) + A(14) + !A(19);
        o[BRK] = held == 0 || held == 5 ? o[BLK] : m;
        return;
    }
    // This is kind 10 reflected across the other diagonal (UL to BR, R to U, 5 to 23, 21 to 15),
    // which no quarter-turn can produce. A change to one rule has to be mirrored in the other.
    case 9: {
        if ((A(12) && !A(16) && A(23) && A(22) && (A(15) || A(10) || A(5))) ||
            (!A(12) && A(16) && !A(23) && !A(22) && (!A(15) || !A(10) || !A(5))))
            return all(c);
        const int32_t m = (P(BR) + 2 * P(U)) / 3;
        o[BRK] = (2 * P(BR) + P(U)) / 3;
        o[TR] = m;
        o[BLK] = (2 * P(B) + 2 * P(L) + P(UL)) / 5;
        const int held = A(12) + A(23) + !A(22) + A(2) + !A(1);
        o[TL] = held == 0 || held == 5 ? o[BLK] : m;
        return;
    }
    default:
        all(c);
    }
}

// The factor-2 cubic block on window rows 1..4 and columns 1..4, unclamped.
template <const Cubic2& W> void cubicBlock(const uint8_t* p, const int32_t* t, int32_t* o) {
    // Row 0 and column 0 of the window take no part, and V[1] is the source pixel's column.
    // Results can leave 0..255 and stay so until QCEnlarge2_Merge clamps them.
    const int32_t *T0 = t, *T1 = t + 256;
    auto first = [&](int a, int b, int c, int d) { return T0[p[a]] + T1[p[b]] + T1[p[c]] + T0[p[d]]; };
    o[TL] = p[C];
    o[TR] = (first(11, 12, 13, 14) + 512) >> 10;
    int32_t V[4];
    for (int c = 0; c < 4; ++c)
        V[c] = first(6 + c, 11 + c, 16 + c, 21 + c);
    o[BLK] = (V[1] + 512) >> 10;
    const int64_t s = -int64_t(W.wo) * V[0] + int64_t(W.wi) * V[1] + int64_t(W.wi) * V[2] - int64_t(W.wo) * V[3];
    o[BRK] = int32_t((s + 524288) >> 20);
}

template <const Cubic2& W>
int adaptive2(int32_t x0, int32_t x1, const uint8_t* const* lines, const int32_t* offsets, uint8_t* const* out,
              int32_t advance, int32_t bpp, int32_t blue, int32_t green, int32_t red, const int32_t* t) {
    if (x0 > x1 || !lines || !offsets || !out || !t)
        return 0;
    const int32_t pos[3] = {red, green, blue};
    QCEnlargeWindow5 w(lines, offsets);
    // The pointer is taken once, so the loop relies on slide() refreshing the grey window in
    // place.
    const uint8_t* grey = w.grey;
    for (int32_t x = x0;; ++x) {
        // Classification leaves the orientation alone when nothing matches, so it is reset for
        // each column.
        int32_t threshold = 0, kind = 0, orientation = 0, few = 0;
        QCEnlarge2_Classify(grey, &threshold, &kind, &orientation, &few);
        int32_t pattern[3][4], cubic[3][4];
        for (int ch = 0; ch < 3; ++ch) {
            QCEnlarge2_RenderBlock(kind, orientation, threshold, grey, w.win[ch], pattern[ch]);
            cubicBlock<W>(w.win[ch], t, cubic[ch]);
        }
        const size_t at = size_t(x - x0) * size_t(advance);
        for (int n = 0; n < 4; ++n) {
            uint8_t* row = out[n / 2];
            if (!row)
                continue; // a row outside the band nobody wants
            const int32_t c[3] = {cubic[0][n], cubic[1][n], cubic[2][n]};
            const int32_t q[3] = {pattern[0][n], pattern[1][n], pattern[2][n]};
            uint8_t v[3];
            QCEnlarge2_Merge(few, c, q, v);
            uint8_t* o = row + at + size_t(n % 2) * size_t(bpp);
            for (int ch = 0; ch < 3; ++ch)
                o[pos[ch]] = v[ch];
        }
        if (x == x1)
            break;
        w.slide();
    }
    return 0;
}

} // namespace

void QCEnlarge2_Classify(const uint8_t* grey, int32_t* threshold, int32_t* kind, int32_t* orientation,
                         int32_t* fewLevels) {
    // The floor of 45 makes a window without any grey above 45 flat, as t is then at least its
    // maximum: a maximum of 20 gives t = 32. A minimum of 10 and a maximum of 201 give (45 + 201)
    // >> 1 = 123.
    const int32_t lo = std::max<int32_t>(45, *std::min_element(grey, grey + 25)),
                  hi = *std::max_element(grey, grey + 25);
    const int32_t t = (lo + hi) >> 1;
    *threshold = t;
    uint64_t seen[4] = {};
    int distinct = 0;
    // The four words form a set of the 256 grey values; 200 is bit 8 of word 3. Counting stops at
    // six, since only fewer than six matters.
    for (int n = 0; n < 25 && distinct < 6; ++n) {
        uint64_t& word = seen[grey[n] >> 6];
        const uint64_t bit = uint64_t(1) << (grey[n] & 63);
        distinct += !(word & bit), word |= bit;
    }
    *fewLevels = distinct < 6;
    int words[8];
    for (int r = 0; r < 4; ++r) {
        words[r] = centreWord(grey, r, t);
        // Subtracting from 0x777 flips all nine flags without a borrow, as 0x421 becomes 0x356, so
        // shapes below the threshold reuse the same patterns.
        words[4 + r] = 0x777 - words[r];
    }
    *kind = 0;
    // The first match wins, so shapes above the threshold take precedence over inverted ones. A
    // flat centre already ends the search at the first word.
    for (int l = 0; l < 8; ++l)
        if (int k = kindOfWord(words[l]); k >= 0) {
            *kind = k;
            *orientation = l;
            return;
        }
}

void QCEnlarge2_RenderBlock(int32_t kind, int32_t orientation, int32_t threshold, const uint8_t* grey,
                            const uint8_t* window, int32_t* block) {
    if (kind != 1 && kind != 3 && kind != 4 && kind != 9 && kind != 10) {
        std::fill_n(block, 4, int32_t(window[C]));
        return;
    }
    // Orientations 4 to 7 are the inverted forms of turns 0 to 3; the side itself is read again
    // from the grey flags.
    const int r = orientation & 3;
    uint8_t g[25], p[25];
    turn(grey, g, r);
    turn(window, p, r);
    int32_t o[4];
    canonical(kind, r, threshold, g, p, o);
    // Turned back: the canonical corners that land on TL, TR, BL, BR.
    static constexpr int back[4][4] = {
        {TL, TR, BLK, BRK}, {BLK, TL, BRK, TR}, {BRK, BLK, TR, TL}, {TR, BRK, TL, BLK}};
    // With one turn the original top-left has moved to the bottom-left, so the block's first value
    // comes from o[BLK].
    for (int i = 0; i < 4; ++i)
        block[i] = o[back[r][i]];
}

void QCEnlarge2_Merge(int32_t fewLevels, const int32_t cubic[3], const int32_t pattern[3], uint8_t out[3]) {
    const int32_t jc = (cubic[0] + cubic[1] + cubic[2]) / 3, jp = (pattern[0] + pattern[1] + pattern[2]) / 3;
    // The cubic value stands alone where the pattern would pull the brightness back towards the
    // middle: means of 200 cubic and 150 pattern keep the cubic, while 200 and 240 are averaged.
    // Deciding once from the mean gives the three channels the same treatment.
    const bool takeCubic = (jc > 127 && jp < jc) || (jc <= 127 && jp > jc);
    for (int ch = 0; ch < 3; ++ch) {
        const int32_t v = fewLevels ? pattern[ch] : takeCubic ? cubic[ch] : (pattern[ch] + cubic[ch]) >> 1;
        out[ch] = uint8_t(std::clamp(v, 0, 255));
    }
}

// k is ignored and a 2 x 2 block is written regardless, so out must hold two line addresses.
#define QC_ADAPTIVE2(name, weights)                                                                          \
    QC_ENLARGE_KERNEL(name) {                                                                                \
        (void)columns, (void)x0Again, (void)x1Again, (void)k;                                                \
        return adaptive2<weights>(x0, x1, lines, offsets, out, advance, bytesPerPixel, blue, green, red,     \
                                  tables);                                                                   \
    }
QC_ADAPTIVE2(QCEnlargeAdapt2_L0, ADAPT2_L0)
QC_ADAPTIVE2(QCEnlargeAdapt2_L3, ADAPT2_L3)
QC_ADAPTIVE2(QCEnlargeAdapt2_L4, ADAPT2_L4)
