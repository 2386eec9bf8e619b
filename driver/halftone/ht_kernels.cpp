#include "ht_kernels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ht_records.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#define VKR_HT_AVX2 1
#endif

namespace halftone {

namespace {

constexpr int kDetailLimit = 25;

struct PatternEntry {
    int32_t mode;
    uint32_t read, advance;
};
constexpr PatternEntry kPatterns[] = {{0, 0x22222222u, 0x22222222u},
                                      {1, 0x11111111u, 0x11111111u},
                                      {3, 0x11111111u, 0x10101010u},
                                      {7, 0x11111111u, 0x10001000u},
                                      {15, 0x11111111u, 0x10000000u}};

inline uint32_t stepSeed(uint32_t s) {
    return s * 17u - 1u;
}

// The node of a pixel at offset r, in a grid of the given words per node.
inline const uint32_t* nodeOf(const GridTable& g, const uint8_t* px, uint32_t r, int words) {
    uint32_t x = (uint32_t(g.curve[px[0]]) + r) >> 8, y = (uint32_t(g.curve[px[1]]) + r) >> 8,
             z = (uint32_t(g.curve[px[2]]) + r) >> 8;
    return g.grid + (size_t(x) * 1024 + y * 32 + z) * words;
}
// The node of a grey value on the one-plane grid's diagonal; its amount is byte 3.
inline const uint32_t* diagonalOf(const GridTable& g, uint8_t v, uint32_t r) {
    return g.grid + size_t((uint32_t(g.curve[v]) + r) >> 8) * kGridDiagonalStep;
}

// Without early exits: photo blocks flip between flat and detailed too often for a branch per channel.
inline bool differs(const uint8_t* a, const uint8_t* b, int channels) {
    bool d = false;
    for (int c = 0; c < channels; ++c)
        d |= std::abs(int(a[c]) - int(b[c])) > kDetailLimit;
    return d;
}

inline uint32_t load32(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// The detail test of a colour block: any channel of (U0, L1), (U1, U0), (U1, L0) apart by more than 25.
inline bool colourBlockDetailed(const uint8_t* U0, const uint8_t* U1, const uint8_t* L0, const uint8_t* L1) {
#if defined(__SSE2__)
    // The three pairs side by side in one register: nine absolute differences and one mask.
    const int32_t u0 = int32_t(load32(U0)), u1 = int32_t(load32(U1)), l0 = int32_t(load32(L0)),
                  l1 = int32_t(load32(L1));
    const __m128i a = _mm_setr_epi32(u0, u1, u1, 0), b = _mm_setr_epi32(l1, u0, l0, 0);
    const __m128i diff = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
    const __m128i over = _mm_subs_epu8(diff, _mm_set1_epi8(kDetailLimit));
    const int within = _mm_movemask_epi8(_mm_cmpeq_epi8(over, _mm_setzero_si128()));
    return (~within & 0x0777) != 0; // channels 0 to 2 of the three pairs
#else
    return differs(U0, L1, 3) | differs(U1, U0, 3) | differs(U1, L0, 3);
#endif
}

// (a + b + t) >> 1 in each byte of two words of four amounts: two 16-bit lanes per half.
inline uint32_t meanBytes(uint32_t a, uint32_t b, uint32_t t) {
    constexpr uint32_t m = 0x00FF00FFu;
    const uint32_t lo = (((a & m) + (b & m) + t * 0x00010001u) >> 1) & m;
    const uint32_t hi = ((((a >> 8) & m) + ((b >> 8) & m) + t * 0x00010001u) >> 1) & m;
    return lo | (hi << 8);
}

// The byte of plane p within an ink pixel.
inline int inkByte(int p, int planes) {
    return planes >= 6 ? kPermWide[p] : p;
}
inline int inkPixelSize(int planes) {
    return planes == 7 ? 8 : planes;
}

} // namespace

bool HtColumnPatternSet(int32_t columnPattern, ColumnPattern& out) {
    for (const PatternEntry& e : kPatterns)
        if (e.mode == columnPattern) {
            out = {e.mode, e.read, e.advance, 8};
            return true;
        }
    return false;
}

ColumnPattern HtColumnPatternOffByOne(const ColumnPattern& p) {
    const int blocks = (p.mode + 1) / 2; // blocks per group
    uint32_t read = 0, advance = 0;
    for (int k = 7; k >= 0; --k) {
        const bool last = k % blocks == blocks - 1;
        read = (read << 4) | (last ? 2u : 1u);
        advance = (advance << 4) | (last ? 1u : 0u);
    }
    return {p.mode, read, advance, p.nibbleCount};
}

namespace {

// The byte at shift s of four node words side by side: a's in byte 3, b's in 2, c's in 1, d's in 0.
inline uint32_t bytesAt(uint32_t a, uint32_t b, uint32_t c, uint32_t d, int s) {
    return (((a >> s) & 255u) << 24) | (((b >> s) & 255u) << 16) | (((c >> s) & 255u) << 8) |
           ((d >> s) & 255u);
}

// The plane in each lane of a node of five planes or more: bytes 3, 2, 1, 0 of words 0, 1 and 2.
constexpr int8_t kPlaneOfLane[3][4] = {{0, 4, 1, 5}, {2, 6, 3, 7}, {8, -1, 9, -1}};

// Plane p's amounts of a detailed block from the nodes of its four pixels: upper-left in byte 3,
// upper-right in 2, lower-left in 1, lower-right in 0. PT: the plane count when fixed at compile time.
template <int PT>
__attribute__((always_inline)) inline void
lookupBlock(uint32_t* out, int32_t stride, int planes, const GridTable& g, const uint8_t* U0,
            const uint8_t* U1, const uint8_t* L0, const uint8_t* L1, uint32_t r) {
    const int P = PT ? PT : planes, W = HtGridWords(P);
    const uint32_t *n0 = nodeOf(g, U0, r, W), *n1 = nodeOf(g, U1, r, W), *n2 = nodeOf(g, L0, r, W),
                   *n3 = nodeOf(g, L1, r, W);
    if (P <= 4) {
        const uint32_t a = n0[0], b = n1[0], c = n2[0], d = n3[0];
#pragma GCC unroll 4
        for (int p = 0; p < P; ++p)
            out[size_t(p) * stride] = bytesAt(a, b, c, d, 24 - 8 * p);
        return;
    }
#pragma GCC unroll 3
    for (int w = 0; w < W; ++w) {
        const uint32_t a = n0[w], b = n1[w], c = n2[w], d = n3[w];
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            const int p = kPlaneOfLane[w][k];
            if (p >= 0 && p < P)
                out[size_t(p) * stride] = bytesAt(a, b, c, d, 24 - 8 * k);
        }
    }
}

// The line-pair kernel of grey pixels (one plane on the grid's diagonal) and of colour pixels of any
// plane count but four. PT: the plane count when fixed at compile time (the six-ink printers), else 0.
template <int PT>
void runPair(bool grey, int planes, SeparatedBand& band, uint32_t& seed, SourceLines& lines,
             const ColumnPattern& pattern, const GridTable& g, int32_t first, int32_t end) {
    const int P = PT ? PT : planes, W = HtGridWords(P);
    const int pixel = grey ? 1 : 4;
    uint32_t rn = pattern.readNibbles, an = pattern.advanceNibbles;
    const uint8_t* up = lines.lines[0];
    const uint8_t* low = lines.lines[1];
    if (first >= end)
        return;
    int firstBlock = first / 2;
    uint32_t bits = band.detail[firstBlock / 32] & ((1u << (firstBlock % 32)) - 1u);
    bool prevDetailed = true;
    uint32_t lastR = (seed >> 24) & 0xFEu;
    uint8_t prevU0[3] = {0, 0, 0};
    uint32_t prevWords[3] = {};
    const int channels = grey ? 1 : 3;
    for (int32_t i = first; i < end; i += 2) {
        const int block = i / 2;
        uint32_t read = rn & 15, advance = an & 15;
        const uint8_t *U0 = up, *L0 = low, *U1 = up, *L1 = low;
        if (read != 1) {
            U1 = up + pixel;
            L1 = low + pixel;
        }
        up += advance * pixel;
        low += advance * pixel;
        uint32_t r = (i & 2) == 0 ? ((seed >> 24) & 0xFEu) : ((lastR + 128) & 255u);
        lastR = r;
        const bool detailed = grey ? differs(U0, L1, 1) | differs(U1, U0, 1) | differs(U1, L0, 1)
                                   : colourBlockDetailed(U0, U1, L0, L1);
        uint32_t* dst = band.words + block;
        if (detailed) {
            if (grey)
                dst[0] = (diagonalOf(g, *U0, r)[0] >> 24 << 24) | (diagonalOf(g, *U1, r)[0] >> 24 << 16) |
                         (diagonalOf(g, *L0, r)[0] >> 24 << 8) | (diagonalOf(g, *L1, r)[0] >> 24);
            else
                lookupBlock<PT>(dst, band.stride, P, g, U0, U1, L0, L1, r);
            bits |= 1u << (block % 32);
            prevDetailed = true;
        } else {
            uint32_t s = (seed >> 23) & 3u, t = (seed >> 22) & 1u, u = (seed >> 20) & 1u;
            uint8_t mean[3];
            for (int c = 0; c < channels; ++c)
                mean[c] = static_cast<uint8_t>((U0[c] + U1[c] + L0[c] + L1[c] + s) >> 2);
            const uint32_t *a1, *a2;
            if (grey) {
                uint32_t cc = uint32_t(g.curve[mean[0]]) + r / 2;
                a1 = g.grid + size_t(cc >> 8) * kGridDiagonalStep;
                a2 = g.grid + size_t((cc + 128) >> 8) * kGridDiagonalStep;
            } else {
                uint32_t c0 = uint32_t(g.curve[mean[0]]) + r / 2, c1 = uint32_t(g.curve[mean[1]]) + r / 2,
                         c2 = uint32_t(g.curve[mean[2]]) + r / 2;
                a1 = g.grid + (size_t(c0 >> 8) * 1024 + (c1 >> 8) * 32 + (c2 >> 8)) * W;
                a2 = g.grid +
                     (size_t((c0 + 128) >> 8) * 1024 + ((c1 + 128) >> 8) * 32 + ((c2 + 128) >> 8)) * W;
            }
            bool merge = !prevDetailed && std::abs(int(U0[0]) - int(prevU0[0])) <= 8 &&
                         (grey || (std::abs(int(U0[1]) - int(prevU0[1])) <= 8 &&
                                   std::abs(int(U0[2]) - int(prevU0[2])) <= 20));
            // The means of the two nodes and with the previous flat block, a word of lanes at a time (the
            // mean of a node with itself is the node).
            for (int w = 0; w < W; ++w) {
                uint32_t a = meanBytes(a1[w], a2[w], t);
                prevWords[w] = merge ? meanBytes(a, prevWords[w], u) : a;
            }
#pragma GCC unroll 10
            for (int p = 0; p < P; ++p)
                dst[size_t(p) * band.stride] = HtGridAmount(prevWords, HtGridLane(P, p));
            std::memcpy(prevU0, U0, channels);
            bits &= ~(1u << (block % 32));
            prevDetailed = false;
        }
        if (block % 32 == 31) {
            band.detail[block / 32] = bits;
            bits = 0;
        }
        seed = stepSeed(seed);
        rn >>= 4;
        an >>= 4;
        if (!rn) {
            rn = pattern.readNibbles;
            an = pattern.advanceNibbles;
        }
    }
    const int lastBlock = (first + 2 * ((end - first + 1) / 2 - 1)) / 2;
    if (lastBlock % 32 != 31)
        band.detail[lastBlock / 32] = bits | (band.detail[lastBlock / 32] & ~((2u << (lastBlock % 32)) - 1u));
    lines.lines[0] = up;
    lines.lines[1] = low;
}

// Two neighbouring ink pixels of each line into one word per plane (out[p x stride]).
template <int PT>
__attribute__((always_inline)) inline void readInkBlock(uint32_t* out, int32_t stride, const uint8_t* up,
                                                        const uint8_t* low, int planes) {
    const int P = PT ? PT : planes, pixel = inkPixelSize(P);
    for (int p = 0; p < P; ++p) {
        const int o = inkByte(p, P);
        out[size_t(p) * stride] = (uint32_t(up[o]) << 24) | (uint32_t(up[pixel + o]) << 16) |
                                  (uint32_t(low[o]) << 8) | low[pixel + o];
    }
}

// Ink pixels are always detailed and copy their bytes; PT as in runPair.
template <int PT>
void inkPair(int planes, SeparatedBand& band, SourceLines& lines, const ColumnPattern& pattern, int32_t first,
             int32_t end) {
    const int P = PT ? PT : planes;
    const int pixel = inkPixelSize(P);
    uint32_t rn = pattern.readNibbles, an = pattern.advanceNibbles;
    const uint8_t* up = lines.lines[0];
    const uint8_t* low = lines.lines[1];
    if (first >= end)
        return;
    // The blocks up to the end are marked at once.
    const int lastBlock = (end - 1) / 2;
    for (int b = 0; b <= lastBlock; ++b)
        band.detail[b / 32] |= 1u << (b % 32);
    band.detail[lastBlock / 32] &= lastBlock % 32 == 31 ? ~0u : ((2u << (lastBlock % 32)) - 1u);
    for (int32_t i = first; i < end; i += 2) {
        uint32_t read = rn & 15, advance = an & 15;
        uint32_t* dst = band.words + i / 2;
        if (read != 1) {
            readInkBlock<PT>(dst, band.stride, up, low, P);
        } else {
            for (int p = 0; p < P; ++p) {
                const uint32_t u = up[inkByte(p, P)], l = low[inkByte(p, P)];
                dst[size_t(p) * band.stride] = (u << 24) | (u << 16) | (l << 8) | l;
            }
        }
        up += advance * pixel;
        low += advance * pixel;
        rn >>= 4;
        an >>= 4;
        if (!rn) {
            rn = pattern.readNibbles;
            an = pattern.advanceNibbles;
        }
    }
    lines.lines[0] = up;
    lines.lines[1] = low;
}

} // namespace

void HtSep_ReadInkBlock(uint32_t* out, const SourceLines& lines, int planes) {
    readInkBlock<0>(out, 1, lines.lines[0], lines.lines[1], planes);
}

void HtSep_LookupBlock(uint32_t* out, int32_t stride, int planes, const GridTable& g, const uint8_t* U0,
                       const uint8_t* U1, const uint8_t* L0, const uint8_t* L1, uint32_t r) {
    lookupBlock<0>(out, stride, planes, g, U0, U1, L0, L1, r);
}

void HtSep_PairGrey(SeparatedBand& band, uint32_t& seed, SourceLines& lines, const ColumnPattern& pattern,
                    const GridTable& grid, int32_t first, int32_t end) {
    runPair<1>(true, 1, band, seed, lines, pattern, grid, first, end);
}
void HtSep_Pair5(SeparatedBand& band, uint32_t& seed, SourceLines& lines, const ColumnPattern& pattern,
                 const GridTable& grid, int32_t first, int32_t end) {
    runPair<0>(false, 5, band, seed, lines, pattern, grid, first, end);
}
void HtSep_Pair6(SeparatedBand& band, uint32_t& seed, SourceLines& lines, const ColumnPattern& pattern,
                 const GridTable& grid, int32_t first, int32_t end) {
    runPair<6>(false, 6, band, seed, lines, pattern, grid, first, end);
}
void HtSep_Pair7(SeparatedBand& band, uint32_t& seed, SourceLines& lines, const ColumnPattern& pattern,
                 const GridTable& grid, int32_t first, int32_t end) {
    runPair<0>(false, 7, band, seed, lines, pattern, grid, first, end);
}
void HtSep_Pair8(SeparatedBand& band, uint32_t& seed, SourceLines& lines, const ColumnPattern& pattern,
                 const GridTable& grid, int32_t first, int32_t end) {
    runPair<0>(false, 8, band, seed, lines, pattern, grid, first, end);
}
void HtSep_Pair10(SeparatedBand& band, uint32_t& seed, SourceLines& lines, const ColumnPattern& pattern,
                  const GridTable& grid, int32_t first, int32_t end) {
    runPair<0>(false, 10, band, seed, lines, pattern, grid, first, end);
}
void HtSep_PairInk(SeparatedBand& band, SourceLines& lines, const ColumnPattern& pattern, int32_t first,
                   int32_t end) {
    if (band.planes == 6) // the six-ink printers' planes, fixed at compile time
        inkPair<6>(6, band, lines, pattern, first, end);
    else
        inkPair<0>(band.planes, band, lines, pattern, first, end);
}

namespace {

// The four-plane colour kernel's running state between blocks, so that the wide path can hand over to
// the block-at-a-time one mid-line.
struct Colour4State {
    uint32_t rn, an;
    const uint8_t *up, *low;
    uint32_t seed, lastR;
    bool prevDetailed;
    uint32_t prevU0; // channels in bytes 0 to 2
    uint32_t prevWord;
    uint32_t bits;
};

inline bool closeToPrevious(uint32_t u0, uint32_t prev) {
    auto d = [&](int c) { return std::abs(int((u0 >> (8 * c)) & 255u) - int((prev >> (8 * c)) & 255u)); };
    return d(0) <= 8 && d(1) <= 8 && d(2) <= 20;
}

// Four planes: a node is one word with plane p in byte 3 - p.
inline void storeFlat4(uint32_t* dst, int32_t stride, uint32_t a) {
    dst[0] = a >> 24;
    dst[stride] = (a >> 16) & 255u;
    dst[2 * size_t(stride)] = (a >> 8) & 255u;
    dst[3 * size_t(stride)] = a & 255u;
}

inline void detailedBlock4(Colour4State& st, SeparatedBand& band, const GridTable& g, int block,
                           const uint8_t* U0, const uint8_t* U1, const uint8_t* L0, const uint8_t* L1,
                           uint32_t r) {
    lookupBlock<4>(band.words + block, band.stride, 4, g, U0, U1, L0, L1, r);
    st.bits |= 1u << (block % 32);
    st.prevDetailed = true;
}

// A flat block's word (the mean of its two nodes) merged with the flat block before it when their
// upper-left pixels are close.
inline void flatBlock4(Colour4State& st, SeparatedBand& band, int block, uint32_t a, uint32_t u0,
                       uint32_t seed) {
    if (!st.prevDetailed && closeToPrevious(u0, st.prevU0))
        a = meanBytes(a, st.prevWord, (seed >> 20) & 1u);
    st.prevWord = a;
    storeFlat4(band.words + block, band.stride, a);
    st.prevU0 = u0;
    st.bits &= ~(1u << (block % 32));
    st.prevDetailed = false;
}

inline void endBlock(Colour4State& st, SeparatedBand& band, int block) {
    if (block % 32 == 31) {
        band.detail[block / 32] = st.bits;
        st.bits = 0;
    }
}

// One block at a time: the reference the wide path is held to.
void colour4Blocks(Colour4State& st, SeparatedBand& band, const ColumnPattern& pattern, const GridTable& g,
                   int32_t i, int32_t end) {
    constexpr int pixel = 4;
    for (; i < end; i += 2) {
        const int block = i / 2;
        const uint32_t read = st.rn & 15, advance = st.an & 15;
        const uint8_t *U0 = st.up, *L0 = st.low, *U1 = st.up, *L1 = st.low;
        if (read != 1) {
            U1 = st.up + pixel;
            L1 = st.low + pixel;
        }
        st.up += advance * pixel;
        st.low += advance * pixel;
        const uint32_t seed = st.seed;
        const uint32_t r = (i & 2) == 0 ? ((seed >> 24) & 0xFEu) : ((st.lastR + 128) & 255u);
        st.lastR = r;
        if (colourBlockDetailed(U0, U1, L0, L1)) {
            detailedBlock4(st, band, g, block, U0, U1, L0, L1, r);
        } else {
            const uint32_t s = (seed >> 23) & 3u, t = (seed >> 22) & 1u;
            const uint32_t c0 = uint32_t(g.curve[(U0[0] + U1[0] + L0[0] + L1[0] + s) >> 2]) + r / 2,
                           c1 = uint32_t(g.curve[(U0[1] + U1[1] + L0[1] + L1[1] + s) >> 2]) + r / 2,
                           c2 = uint32_t(g.curve[(U0[2] + U1[2] + L0[2] + L1[2] + s) >> 2]) + r / 2;
            const uint32_t a1 = g.grid[size_t(c0 >> 8) * 1024 + (c1 >> 8) * 32 + (c2 >> 8)];
            const uint32_t a2 =
                g.grid[size_t((c0 + 128) >> 8) * 1024 + ((c1 + 128) >> 8) * 32 + ((c2 + 128) >> 8)];
            // The mean of a node with itself is the node, so one node needs no test.
            flatBlock4(st, band, block, meanBytes(a1, a2, t), load32(U0) & 0xFFFFFFu, seed);
        }
        endBlock(st, band, block);
        st.seed = stepSeed(seed);
        st.rn >>= 4;
        st.an >>= 4;
        if (!st.rn) {
            st.rn = pattern.readNibbles;
            st.an = pattern.advanceNibbles;
        }
    }
}

#if VKR_HT_AVX2
#define VKR_AVX2 __attribute__((target("avx2"), always_inline)) inline

VKR_AVX2 __m256i absDiff(__m256i a, __m256i b) {
    return _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
}
// The even (0, 2, .. 14) or odd pixels of sixteen in two registers.
template <bool Odd> VKR_AVX2 __m256i evenOdd(__m256i a, __m256i b) {
    const __m256 x = _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b),
                                       Odd ? _MM_SHUFFLE(3, 1, 3, 1) : _MM_SHUFFLE(2, 0, 2, 0));
    return _mm256_permute4x64_epi64(_mm256_castps_si256(x), 0xD8);
}
// All bits on in the 32-bit lanes k whose bit k is set.
VKR_AVX2 __m256i laneMask(uint32_t bits) {
    const __m256i lanes = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    return _mm256_cmpgt_epi32(_mm256_and_si256(_mm256_set1_epi32(int32_t(bits)), lanes), _mm256_setzero_si256());
}
// One step of the merge scan: each lane's map composed after the map of the lane that from names; lanes
// outside within meet the identity (A 0, M on, s 0).
VKR_AVX2 void mergeStep(__m256i& aE, __m256i& aO, __m256i& takes, __m256i& shift, __m256i from, __m256i within) {
    const __m256i pE = _mm256_and_si256(_mm256_permutevar8x32_epi32(aE, from), within);
    const __m256i pO = _mm256_and_si256(_mm256_permutevar8x32_epi32(aO, from), within);
    const __m256i pT = _mm256_or_si256(_mm256_permutevar8x32_epi32(takes, from),
                                       _mm256_andnot_si256(within, _mm256_set1_epi32(-1)));
    const __m256i pS = _mm256_and_si256(_mm256_permutevar8x32_epi32(shift, from), within);
    aE = _mm256_blendv_epi8(aE, _mm256_add_epi16(_mm256_sllv_epi32(aE, pS), pE), takes);
    aO = _mm256_blendv_epi8(aO, _mm256_add_epi16(_mm256_sllv_epi32(aO, pS), pO), takes);
    shift = _mm256_add_epi32(shift, _mm256_and_si256(takes, pS));
    takes = _mm256_and_si256(takes, pT);
}
VKR_AVX2 __m256i nodeIndex(__m256i x, __m256i y, __m256i z) {
    return _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(_mm256_srli_epi32(x, 8), 10),
                                             _mm256_slli_epi32(_mm256_srli_epi32(y, 8), 5)),
                            _mm256_srli_epi32(z, 8));
}
// Eight blocks of adjacent pixel pairs at a time (the one-to-one column pattern): the detail tests, the
// flat blocks' node look-ups and means and the merge tests side by side; the merge chain and the stores
// stay per block. Answers the column it stopped at, short of end by less than eight blocks.
__attribute__((target("avx2"))) int32_t colour4Wide(Colour4State& state, SeparatedBand& bandIn,
                                                   const GridTable& g, int32_t i, int32_t end) {
    // Local copies: the word stores could otherwise alias the state and the band's fields and force
    // their reloads in every step.
    Colour4State st = state;
    const SeparatedBand band = bandIn;
    uint32_t mul[8], add[8];
    mul[0] = 1;
    add[0] = 0;
    for (int k = 1; k < 8; ++k) { // seed k blocks on: seed x 17^k - (1 + 17 + ... + 17^(k-1))
        mul[k] = mul[k - 1] * 17u;
        add[k] = add[k - 1] * 17u - 1u;
    }
    const __m256i seedMul = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mul));
    const __m256i seedAdd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(add));
    const __m256i m = _mm256_set1_epi32(0x00FF00FF), low24 = _mm256_set1_epi32(0x00FFFFFF);
    const __m256i limit = _mm256_set1_epi8(kDetailLimit);
    const __m256i mergeLimit = _mm256_set1_epi32(int32_t(0xFF140808u)); // channels 0, 1: 8, channel 2: 20
    const __m256i zero = _mm256_setzero_si256(), one16 = _mm256_set1_epi32(0x00010001);
    const __m256i laneBefore = _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6);
    const int* curve = g.curve;
    const int* nodes = reinterpret_cast<const int*>(g.grid);
    uint32_t cellColour = ~0u; // no colour: pixels' colours keep bytes 0 to 2
    __m256i cellNodes = _mm256_setzero_si256();
    for (; end - i >= 16; i += 16) {
        const uint8_t* up = st.up;
        const uint8_t* low = st.low;
        const __m256i ua = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(up));
        const __m256i ub = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(up + 32));
        const __m256i la = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(low));
        const __m256i lb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(low + 32));
        const __m256i U0 = _mm256_and_si256(evenOdd<false>(ua, ub), low24), U1 = evenOdd<true>(ua, ub);
        const __m256i L0 = evenOdd<false>(la, lb), L1 = evenOdd<true>(la, lb);
        // Detail: any channel of (U0, L1), (U1, U0), (U1, L0) apart by more than the limit.
        __m256i over = _mm256_or_si256(_mm256_subs_epu8(absDiff(U0, L1), limit), _mm256_subs_epu8(absDiff(U1, U0), limit));
        over = _mm256_and_si256(_mm256_or_si256(over, _mm256_subs_epu8(absDiff(U1, L0), limit)), low24);
        const uint32_t detailed =
            ~uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(over, zero)))) & 0xFFu;
        // Seeds and the random offsets r of the eight blocks: blocks at columns 4n + 2 take the one before
        // them plus 128.
        const __m256i seeds = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_set1_epi32(int32_t(st.seed)), seedMul), seedAdd);
        const __m256i rOwn = _mm256_and_si256(_mm256_srli_epi32(seeds, 24), _mm256_set1_epi32(0xFE));
        __m256i rBefore = _mm256_permutevar8x32_epi32(rOwn, laneBefore);
        rBefore = _mm256_blend_epi32(rBefore, _mm256_set1_epi32(int32_t(st.lastR)), 1);
        rBefore = _mm256_and_si256(_mm256_add_epi32(rBefore, _mm256_set1_epi32(128)), _mm256_set1_epi32(255));
        // Lanes 1, 3, 5, 7 follow when the first block's column is 4n, lanes 0, 2, 4, 6 otherwise.
        const __m256i r = (i & 2) == 0 ? _mm256_blend_epi32(rOwn, rBefore, 0xAA) : _mm256_blend_epi32(rOwn, rBefore, 0x55);
        // Flat blocks: the channel means, their grid positions at r / 2 and half a step on, two nodes.
        const __m256i s = _mm256_and_si256(_mm256_srli_epi32(seeds, 23), _mm256_set1_epi32(3));
        const __m256i s2 = _mm256_mullo_epi32(s, one16);
        __m256i even = _mm256_add_epi32(_mm256_add_epi32(_mm256_and_si256(U0, m), _mm256_and_si256(U1, m)),
                                        _mm256_add_epi32(_mm256_and_si256(L0, m), _mm256_and_si256(L1, m)));
        __m256i odd = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_and_si256(_mm256_srli_epi32(U0, 8), m), _mm256_and_si256(_mm256_srli_epi32(U1, 8), m)),
            _mm256_add_epi32(_mm256_and_si256(_mm256_srli_epi32(L0, 8), m), _mm256_and_si256(_mm256_srli_epi32(L1, 8), m)));
        even = _mm256_srli_epi16(_mm256_add_epi32(even, s2), 2);
        odd = _mm256_srli_epi16(_mm256_add_epi32(odd, s2), 2);
        const __m256i half = _mm256_srli_epi32(r, 1);
        const __m256i h = _mm256_set1_epi32(128);
        // A run of one colour (white margins, flat fills): every block's means are that colour, so each
        // channel's grid position is its curve value plus r / 2 (or r / 2 + 128), which reaches at most
        // one node further on. The eight nodes of the colour's cell, kept while the colour lasts, answer
        // both look-ups by a shuffle instead of gathers.
        const __m256i first = _mm256_broadcastd_epi32(_mm256_castsi256_si128(U0));
        const __m256i same = _mm256_and_si256(
            _mm256_and_si256(_mm256_cmpeq_epi32(U0, first), _mm256_cmpeq_epi32(_mm256_and_si256(U1, low24), first)),
            _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_and_si256(L0, low24), first),
                             _mm256_cmpeq_epi32(_mm256_and_si256(L1, low24), first)));
        __m256i a1, a2;
        if (_mm256_movemask_ps(_mm256_castsi256_ps(same)) == 0xFF) {
            const uint32_t colour = uint32_t(_mm256_cvtsi256_si32(U0));
            const int32_t c[3] = {curve[colour & 255u], curve[(colour >> 8) & 255u], curve[colour >> 16]};
            if (colour != cellColour) {
                alignas(32) uint32_t cell[8];
                for (int k = 0; k < 8; ++k) {
                    // Corner k steps channel 0 on by bit 2, 1 by bit 1, 2 by bit 0; a channel on a node
                    // never steps on, and its corners are never chosen.
                    const int s0 = (k >> 2) & 1, s1 = (k >> 1) & 1, s2 = k & 1;
                    const bool reached = (!s0 || (c[0] & 255)) && (!s1 || (c[1] & 255)) && (!s2 || (c[2] & 255));
                    cell[k] = reached ? g.grid[size_t((c[0] >> 8) + s0) * 1024 + ((c[1] >> 8) + s1) * 32 +
                                               ((c[2] >> 8) + s2)]
                                      : 0;
                }
                cellNodes = _mm256_load_si256(reinterpret_cast<const __m256i*>(cell));
                cellColour = colour;
            }
            const __m256i f0 = _mm256_add_epi32(_mm256_set1_epi32(c[0] & 255), half);
            const __m256i f1 = _mm256_add_epi32(_mm256_set1_epi32(c[1] & 255), half);
            const __m256i f2 = _mm256_add_epi32(_mm256_set1_epi32(c[2] & 255), half);
            const __m256i corner1 = _mm256_or_si256(
                _mm256_or_si256(_mm256_slli_epi32(_mm256_srli_epi32(f0, 8), 2), _mm256_slli_epi32(_mm256_srli_epi32(f1, 8), 1)),
                _mm256_srli_epi32(f2, 8));
            const __m256i corner2 = _mm256_or_si256(
                _mm256_or_si256(_mm256_slli_epi32(_mm256_srli_epi32(_mm256_add_epi32(f0, h), 8), 2),
                                _mm256_slli_epi32(_mm256_srli_epi32(_mm256_add_epi32(f1, h), 8), 1)),
                _mm256_srli_epi32(_mm256_add_epi32(f2, h), 8));
            a1 = _mm256_permutevar8x32_epi32(cellNodes, corner1);
            a2 = _mm256_permutevar8x32_epi32(cellNodes, corner2);
        } else {
            const __m256i c0 = _mm256_add_epi32(_mm256_i32gather_epi32(curve, _mm256_and_si256(even, _mm256_set1_epi32(0xFFFF)), 4), half);
            const __m256i c1 = _mm256_add_epi32(_mm256_i32gather_epi32(curve, _mm256_and_si256(odd, _mm256_set1_epi32(0xFFFF)), 4), half);
            const __m256i c2 = _mm256_add_epi32(_mm256_i32gather_epi32(curve, _mm256_srli_epi32(even, 16), 4), half);
            a1 = _mm256_i32gather_epi32(nodes, nodeIndex(c0, c1, c2), 4);
            a2 = _mm256_i32gather_epi32(
                nodes, nodeIndex(_mm256_add_epi32(c0, h), _mm256_add_epi32(c1, h), _mm256_add_epi32(c2, h)), 4);
        }
        const __m256i t2 = _mm256_mullo_epi32(_mm256_and_si256(_mm256_srli_epi32(seeds, 22), _mm256_set1_epi32(1)), one16);
        const __m256i lo = _mm256_and_si256(
            _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_and_si256(a1, m), _mm256_and_si256(a2, m)), t2), 1), m);
        const __m256i hi = _mm256_and_si256(
            _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_and_si256(_mm256_srli_epi32(a1, 8), m),
                                                                _mm256_and_si256(_mm256_srli_epi32(a2, 8), m)),
                                               t2),
                              1),
            m);
        // A flat block merges with a flat block before it whose upper-left pixel is close to its own.
        const __m256i before = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(U0, laneBefore),
                                                  _mm256_set1_epi32(int32_t(st.prevU0)), 1);
        const __m256i far = _mm256_subs_epu8(absDiff(U0, before), mergeLimit);
        const uint32_t close = uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(far, zero))));
        const uint32_t afterDetailed = ((detailed << 1) | (st.prevDetailed ? 1u : 0u)) & 0xFFu;
        const uint32_t merged = close & ~detailed & ~afterDetailed & 0xFFu;
        // The merge chain w = (flat + w before + u) >> 1 as a scan: each block is a map of the word before,
        // x -> (A + (M ? x : 0)) >> s (a flat block: A = flat, s = 0, M off; merged: A = flat + u, s = 1,
        // M on; detailed: the identity), and two such maps compose into one of the same form, as halving
        // twice with rounding down is dividing by four. In three steps each block holds the map from the
        // word before the eight to its own. A composed A stays within 16 bits (at most 256 x (2^8 - 1) +
        // 255), so two node bytes share a 32-bit lane: bytes 0 and 2 in E, 1 and 3 in O, as lo and hi are.
        const __m256i detailLanes = laneMask(detailed), mergedLanes = laneMask(merged);
        const __m256i u2 = _mm256_and_si256(_mm256_mullo_epi32(_mm256_and_si256(_mm256_srli_epi32(seeds, 20), _mm256_set1_epi32(1)), one16), mergedLanes);
        __m256i aE = _mm256_andnot_si256(detailLanes, _mm256_add_epi32(lo, u2));
        __m256i aO = _mm256_andnot_si256(detailLanes, _mm256_add_epi32(hi, u2));
        __m256i takes = _mm256_or_si256(detailLanes, mergedLanes);
        __m256i shift = _mm256_srli_epi32(mergedLanes, 31);
        mergeStep(aE, aO, takes, shift, laneBefore, laneMask(0xFEu));
        mergeStep(aE, aO, takes, shift, _mm256_setr_epi32(0, 0, 0, 1, 2, 3, 4, 5), laneMask(0xFCu));
        mergeStep(aE, aO, takes, shift, _mm256_setr_epi32(0, 0, 0, 0, 0, 1, 2, 3), laneMask(0xF0u));
        const __m256i wordBefore = _mm256_set1_epi32(int32_t(st.prevWord));
        const __m256i xE = _mm256_and_si256(
            _mm256_srlv_epi32(_mm256_add_epi16(aE, _mm256_and_si256(takes, _mm256_and_si256(wordBefore, m))), shift), m);
        const __m256i xO = _mm256_and_si256(
            _mm256_srlv_epi32(_mm256_add_epi16(aO, _mm256_and_si256(takes, _mm256_and_si256(_mm256_srli_epi32(wordBefore, 8), m))), shift), m);
        st.prevWord = uint32_t(_mm256_extract_epi32(_mm256_or_si256(xE, _mm256_slli_epi32(xO, 8)), 7));
        alignas(32) uint32_t R[8], D[4][8];
        if (detailed) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(R), r);
            for (uint32_t m = detailed; m; m &= m - 1) {
                const int k = __builtin_ctz(m);
                const uint32_t w0 = *nodeOf(g, up + 8 * k, R[k], 1), w1 = *nodeOf(g, up + 8 * k + 4, R[k], 1),
                               w2 = *nodeOf(g, low + 8 * k, R[k], 1),
                               w3 = *nodeOf(g, low + 8 * k + 4, R[k], 1);
                for (int p = 0; p < 4; ++p)
                    D[p][k] = bytesAt(w0, w1, w2, w3, 24 - 8 * p);
            }
        }
        const int b0 = i / 2;
        const __m256i low8 = _mm256_set1_epi32(255);
        // Plane p is byte 3 - p of the node: planes 0 and 2 in the high and low lane of O, 1 and 3 of E.
        const __m256i planes[4] = {_mm256_srli_epi32(xO, 16), _mm256_srli_epi32(xE, 16),
                                   _mm256_and_si256(xO, low8), _mm256_and_si256(xE, low8)};
        for (int p = 0; p < 4; ++p) {
            __m256i w = planes[p];
            if (detailed)
                w = _mm256_blendv_epi8(w, _mm256_load_si256(reinterpret_cast<const __m256i*>(D[p])), detailLanes);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(band.words + size_t(p) * band.stride + b0), w);
        }
        // The detail bits of the eight blocks; a detail word is written when its last block is done.
        const int at = b0 % 32;
        st.bits |= detailed << at;
        if (at + 8 >= 32) {
            band.detail[b0 / 32] = st.bits;
            st.bits = at + 8 > 32 ? detailed >> (32 - at) : 0;
        }
        st.prevDetailed = (detailed >> 7) & 1u;
        st.prevU0 = uint32_t(_mm256_extract_epi32(U0, 7));
        st.seed = stepSeed(uint32_t(_mm256_extract_epi32(seeds, 7)));
        st.lastR = uint32_t(_mm256_extract_epi32(r, 7));
        st.up += 64;
        st.low += 64;
    }
    state = st;
    return i;
}
#endif

bool gFast = true;

// The four-plane kernel; wide: the one-to-one column pattern may take the eight-block path.
void runColour4(SeparatedBand& band, uint32_t& seed, SourceLines& lines, const ColumnPattern& pattern,
                const GridTable& g, int32_t first, int32_t end, bool wide) {
    if (first >= end)
        return;
    const int firstBlock = first / 2;
    Colour4State st{pattern.readNibbles,
                    pattern.advanceNibbles,
                    lines.lines[0],
                    lines.lines[1],
                    seed,
                    (seed >> 24) & 0xFEu,
                    true,
                    0,
                    0,
                    band.detail[firstBlock / 32] & ((1u << (firstBlock % 32)) - 1u)};
    int32_t i = first;
#if VKR_HT_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (wide && gFast && avx2 && pattern.readNibbles == 0x22222222u && pattern.advanceNibbles == 0x22222222u)
        i = colour4Wide(st, band, g, i, end);
#else
    (void)wide;
#endif
    colour4Blocks(st, band, pattern, g, i, end);
    const int lastBlock = (first + 2 * ((end - first + 1) / 2 - 1)) / 2;
    if (lastBlock % 32 != 31)
        band.detail[lastBlock / 32] = st.bits | (band.detail[lastBlock / 32] & ~((2u << (lastBlock % 32)) - 1u));
    seed = st.seed;
    lines.lines[0] = st.up;
    lines.lines[1] = st.low;
}

} // namespace

void HtKernels_UseFastPaths(bool on) {
    gFast = on;
}

void HtSep_Pair4(SeparatedBand& band, uint32_t& seed, SourceLines& lines, const ColumnPattern& pattern,
                 const GridTable& grid, int32_t first, int32_t end) {
    runColour4(band, seed, lines, pattern, grid, first, end, false);
}
void HtSep_Pair4Mode0(SeparatedBand& band, uint32_t& seed, SourceLines& lines, const ColumnPattern& pattern,
                      const GridTable& grid, int32_t first, int32_t end) {
    runColour4(band, seed, lines, pattern, grid, first, end, true);
}

void HtSep_RunPair(const SepKernel& k, SeparatedBand& band, uint32_t& seed, SourceLines& lines,
                   const ColumnPattern& pattern, const GridTable* grid, int32_t first, int32_t end) {
    if (k.kind == SepKind::Ink)
        return HtSep_PairInk(band, lines, pattern, first, end);
    if (k.kind == SepKind::Grey)
        return HtSep_PairGrey(band, seed, lines, pattern, *grid, first, end);
    switch (k.planes) {
    case 4:
        return (pattern.mode == 0 ? HtSep_Pair4Mode0 : HtSep_Pair4)(band, seed, lines, pattern, *grid, first,
                                                                    end);
    case 5:
        return HtSep_Pair5(band, seed, lines, pattern, *grid, first, end);
    case 6:
        return HtSep_Pair6(band, seed, lines, pattern, *grid, first, end);
    case 7:
        return HtSep_Pair7(band, seed, lines, pattern, *grid, first, end);
    case 8:
        return HtSep_Pair8(band, seed, lines, pattern, *grid, first, end);
    case 10:
        return HtSep_Pair10(band, seed, lines, pattern, *grid, first, end);
    default: // no kernel: the engine is refused
        return;
    }
}

int32_t HtSep_ReadInkColumn(uint32_t* out, const SourceLines& lines, int planes) {
    const uint8_t* up = lines.lines[0];
    const uint8_t* low = lines.lines[1];
    for (int p = 0; p < planes; ++p) {
        uint32_t u = up[inkByte(p, planes)], l = low[inkByte(p, planes)];
        out[p] = (u << 24) | (u << 16) | (l << 8) | l;
    }
    return inkPixelSize(planes);
}

int32_t HtSep_ColumnInk(uint32_t* out, const SourceLines& lines, int planes) {
    return HtSep_ReadInkColumn(out, lines, planes);
}

int32_t HtSep_Column(const SepKernel& k, uint32_t* out, const SourceLines& lines, const GridTable* grid,
                     uint32_t seed) {
    const uint8_t* up = lines.lines[0];
    const uint8_t* low = lines.lines[1];
    if (k.kind == SepKind::Ink)
        return HtSep_ColumnInk(out, lines, k.planes);
    const uint32_t r = (seed >> 24) & 0xFEu;
    if (k.kind == SepKind::Colour) {
        HtSep_LookupBlock(out, 1, k.planes, *grid, up, up, low, low, r);
        return 4;
    }
    const uint32_t u = diagonalOf(*grid, *up, r)[0] >> 24, l = diagonalOf(*grid, *low, r)[0] >> 24;
    out[0] = (u << 24) | (u << 16) | (l << 8) | l;
    return 1;
}

namespace {

inline int32_t modPositive(int64_t a, int32_t m) {
    int64_t r = a % m;
    return static_cast<int32_t>(r < 0 ? r + m : r);
}

// The matrix walk of a screening call: the row pair and column of each group of four columns. The tile's
// fields are copied in: the kernels' byte stores could otherwise alias them and force reloads.
class TileWalk {
public:
    TileWalk(const ScreenCall& c)
        : thresholds_(c.tile->thresholds), width_(c.tile->width), height_(c.tile->height),
          xShift_(c.tile->xShift) {
        const int32_t W = width_, H = height_;
        // Divisions truncate; the positive modulo keeps negative shifts, phases and start columns (a lead
        // before the page's first column) inside the tile.
        const int64_t ox = c.offset.x, oy = c.offset.y;
        pair_ = modPositive(oy + int64_t(c.tile->yShift) * ((ox + c.startX) / W) + (c.line & ~1), H) / 2;
        col_ = modPositive(ox + ((oy + c.line) / H) * xShift_ + c.startX, W) & ~3;
        second_ = (c.line & 1) != 0;
        pairStep_ = modPositive(c.tile->yShift, H) / 2;
        rows();
        lowerCol_ = (col_ + lowerShift_) % width_;
    }
    // The four thresholds of row 0 or 1 of the current pair from the current column on.
    const uint16_t* row(int r) const { return r ? lower_ + lowerCol_ : upper_ + col_; }
    // Groups from the current one on before either row wraps.
    int32_t contiguous() const { return (width_ - std::max(col_, lowerCol_)) / 4; }
    // n groups on (n >= 1, at most contiguous()): no wrap before the last step.
    void advance(int32_t n) {
        col_ += 4 * (n - 1);
        lowerCol_ += 4 * (n - 1);
        next();
    }
    void next() {
        col_ += 4;
        lowerCol_ += 4;
        // Columns and shifts are multiples of 4, so the shifted lower column wraps to 0 exactly.
        if (lowerCol_ >= width_)
            lowerCol_ = 0;
        if (col_ >= width_) {
            col_ = 0;
            pair_ += pairStep_;
            if (pair_ >= height_ / 2)
                pair_ -= height_ / 2;
            rows();
            lowerCol_ = lowerShift_;
        }
    }

private:
    // The second copy's last pair is the last row and row 0 read from column xShift on.
    void rows() {
        int32_t r = 2 * pair_ + (second_ ? 1 : 0);
        upper_ = thresholds_ + size_t(r) * width_;
        lowerShift_ = 0;
        if (r + 1 >= height_) {
            lower_ = thresholds_;
            lowerShift_ = modPositive(xShift_, width_);
        } else {
            lower_ = upper_ + width_;
        }
    }

    const uint16_t* thresholds_;
    int32_t width_, height_, xShift_;
    int32_t pair_, col_, pairStep_, lowerShift_ = 0, lowerCol_ = 0;
    bool second_;
    const uint16_t *upper_ = nullptr, *lower_ = nullptr;
};

template <int Mode> inline uint32_t codeOf(uint32_t th, const int32_t* lv) {
    if constexpr (Mode == 1)
        return th < uint32_t(lv[0]) ? 1u : 0u;
    else
        return (th < uint32_t(lv[0])) + (th < uint32_t(lv[1])) + (th < uint32_t(lv[2]));
}

// Codes of the four dots of one line over a block pair (columns 4g .. 4g + 3).
template <int Mode>
inline __attribute__((always_inline)) void lineCodes(uint32_t* codes, const uint16_t* th,
                                                     const uint32_t* words, const uint32_t* detail, int g,
                                                     int row, const DotLevels& L) {
    for (int half = 0; half < 2; ++half) {
        const int b = 2 * g + half;
        const uint32_t v = words[b];
        if ((detail[b / 32] >> (b % 32)) & 1u) {
            const int shift = 24 - 16 * row;
            codes[2 * half] = codeOf<Mode>(th[2 * half], L.levels[(v >> shift) & 255u]);
            codes[2 * half + 1] = codeOf<Mode>(th[2 * half + 1], L.levels[(v >> (shift - 8)) & 255u]);
        } else if ((v & 255u) == 0) {
            codes[2 * half] = codes[2 * half + 1] = 0;
        } else {
            const int32_t* lv = L.levels[v & 255u];
            codes[2 * half] = codeOf<Mode>(th[2 * half], lv);
            codes[2 * half + 1] = codeOf<Mode>(th[2 * half + 1], lv);
        }
    }
}

} // namespace

namespace {

// Both lines of a block pair at once: each block's word and detail bit are read once for four dots.
template <int Bits>
void screenPair(uint8_t* upper, uint8_t* lower, const ScreenCall& c, const DotLevels& upL,
                const DotLevels& lowL) {
    constexpr int Mode = Bits == 2 ? 3 : 1;
    TileWalk walk(c);
    const int groups = c.columns / 4;
    const int32_t(*const lu)[3] = upL.levels;
    const int32_t(*const ll)[3] = lowL.levels;
    uint32_t accU = 0, accL = 0;
    for (int g = 0; g < groups; ++g, walk.next()) {
        const uint16_t* tu = walk.row(0);
        const uint16_t* tl = walk.row(1);
        uint32_t nu = 0, nl = 0;
        for (int half = 0; half < 2; ++half) {
            const int b = 2 * g + half;
            const uint32_t v = c.words[b];
            uint32_t u0, u1, l0, l1;
            if ((c.detail[b >> 5] >> (b & 31)) & 1u) {
                u0 = v >> 24;
                u1 = (v >> 16) & 255u;
                l0 = (v >> 8) & 255u;
                l1 = v & 255u;
            } else if ((v & 255u) == 0) {
                nu <<= 2 * Bits;
                nl <<= 2 * Bits;
                continue;
            } else {
                u0 = u1 = l0 = l1 = v & 255u;
            }
            nu = (nu << Bits) | codeOf<Mode>(tu[2 * half], lu[u0]);
            nu = (nu << Bits) | codeOf<Mode>(tu[2 * half + 1], lu[u1]);
            nl = (nl << Bits) | codeOf<Mode>(tl[2 * half], ll[l0]);
            nl = (nl << Bits) | codeOf<Mode>(tl[2 * half + 1], ll[l1]);
        }
        if constexpr (Bits == 2) {
            upper[g] = static_cast<uint8_t>(nu);
            lower[g] = static_cast<uint8_t>(nl);
        } else if (g % 2 == 0) {
            accU = nu << 4;
            accL = nl << 4;
        } else {
            upper[g / 2] = static_cast<uint8_t>(accU | nu);
            lower[g / 2] = static_cast<uint8_t>(accL | nl);
        }
    }
    if (Bits == 1 && groups % 2) {
        upper[groups / 2] = static_cast<uint8_t>(accU);
        lower[groups / 2] = static_cast<uint8_t>(accL);
    }
}

#if defined(__SSE2__)
// The pair kernel with the eight dots of a group compared at once: each dot's lanes are tested against
// its threshold (a level above the threshold counts), and a weighted sum of the lanes places the codes.
// Runs groups g .. groups - 1 on from where the walk stands.
template <int Bits>
void screenPairWide(uint8_t* upper, uint8_t* lower, const ScreenCall& c, const int16_t (*pu)[4],
                    const int16_t (*pl)[4], TileWalk& walk, int g) {
    const int groups = c.columns / 4;
    const uint32_t* const words = c.words;
    const uint32_t* const detail = c.detail;
    const __m128i wLeft = Bits == 2 ? _mm_setr_epi16(-64, -64, -64, -64, -16, -16, -16, -16)
                                    : _mm_setr_epi16(-8, -8, -8, -8, -4, -4, -4, -4);
    const __m128i wRight = Bits == 2 ? _mm_setr_epi16(-4, -4, -4, -4, -1, -1, -1, -1)
                                     : _mm_setr_epi16(-2, -2, -2, -2, -1, -1, -1, -1);
    uint32_t accU = 0, accL = 0;
    for (; g < groups; ++g, walk.next()) {
        uint32_t a[8]; // upper columns 0..3, lower columns 0..3
        for (int half = 0; half < 2; ++half) {
            const int b = 2 * g + half;
            const uint32_t v = words[b];
            // A flat block's amount reads the entries from kLevels on, whose amount 0 prints nothing.
            const uint32_t flat = kLevels + (v & 255u);
            const bool detailed = (detail[b >> 5] >> (b & 31)) & 1u;
            a[2 * half] = detailed ? v >> 24 : flat;
            a[2 * half + 1] = detailed ? (v >> 16) & 255u : flat;
            a[4 + 2 * half] = detailed ? (v >> 8) & 255u : flat;
            a[5 + 2 * half] = detailed ? v & 255u : flat;
        }
        const __m128i tu = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(walk.row(0)));
        const __m128i tl = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(walk.row(1)));
        const __m128i tu2 = _mm_unpacklo_epi16(tu, tu), tl2 = _mm_unpacklo_epi16(tl, tl);
        auto lv = [](const int16_t* e) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(e)); };
        const __m128i u01 = _mm_unpacklo_epi64(lv(pu[a[0]]), lv(pu[a[1]]));
        const __m128i u23 = _mm_unpacklo_epi64(lv(pu[a[2]]), lv(pu[a[3]]));
        const __m128i l01 = _mm_unpacklo_epi64(lv(pl[a[4]]), lv(pl[a[5]]));
        const __m128i l23 = _mm_unpacklo_epi64(lv(pl[a[6]]), lv(pl[a[7]]));
        const __m128i mu =
            _mm_add_epi32(_mm_madd_epi16(_mm_cmpgt_epi16(u01, _mm_unpacklo_epi32(tu2, tu2)), wLeft),
                          _mm_madd_epi16(_mm_cmpgt_epi16(u23, _mm_unpackhi_epi32(tu2, tu2)), wRight));
        const __m128i ml =
            _mm_add_epi32(_mm_madd_epi16(_mm_cmpgt_epi16(l01, _mm_unpacklo_epi32(tl2, tl2)), wLeft),
                          _mm_madd_epi16(_mm_cmpgt_epi16(l23, _mm_unpackhi_epi32(tl2, tl2)), wRight));
        const __m128i x = _mm_add_epi32(_mm_unpacklo_epi64(mu, ml), _mm_unpackhi_epi64(mu, ml));
        const __m128i y = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)));
        const uint32_t nu = uint32_t(_mm_cvtsi128_si32(y)),
                       nl = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(y, 8)));
        if constexpr (Bits == 2) {
            upper[g] = static_cast<uint8_t>(nu);
            lower[g] = static_cast<uint8_t>(nl);
        } else if (g % 2 == 0) {
            accU = nu << 4;
            accL = nl << 4;
        } else {
            upper[g / 2] = static_cast<uint8_t>(accU | nu);
            lower[g / 2] = static_cast<uint8_t>(accL | nl);
        }
    }
    if (Bits == 1 && groups % 2) {
        upper[groups / 2] = static_cast<uint8_t>(accU);
        lower[groups / 2] = static_cast<uint8_t>(accL);
    }
}

#if VKR_HT_AVX2
// The entries of two flat blocks, each for its block's two dots.
// A packed entry's four levels as one 64-bit lane (the tables are int16_t, of any alignment).
inline long long entryAt(const int16_t (*e)[4], uint32_t i) {
    long long v;
    std::memcpy(&v, e[i], sizeof v);
    return v;
}
VKR_AVX2 __m256i flatPair(const int16_t (*e)[4], uint32_t v0, uint32_t v1) {
    return _mm256_setr_m128i(_mm_set1_epi64x(entryAt(e, kLevels + (v0 & 255u))),
                             _mm_set1_epi64x(entryAt(e, kLevels + (v1 & 255u))));
}
VKR_AVX2 __m256i entries(const int16_t (*e)[4], const uint32_t* a) {
    return _mm256_setr_epi64x(entryAt(e, a[0]), entryAt(e, a[1]), entryAt(e, a[2]), entryAt(e, a[3]));
}
VKR_AVX2 __m256i spreadThresholds(const uint16_t* t, __m256i spread) {
    long long q;
    std::memcpy(&q, t, 8);
    return _mm256_shuffle_epi8(_mm256_set1_epi64x(q), spread);
}

// The comparisons of four blocks some of which are detailed: rare in pictures, so out of line, leaving
// the flat blocks' loop its registers.
__attribute__((target("avx2"), noinline)) void mixedFour(__m256i* out, const uint32_t* words, uint32_t detailBits,
                                                         const int16_t (*eu)[4], const int16_t (*el)[4],
                                                         const uint16_t* tu0, const uint16_t* tu1,
                                                         const uint16_t* tl0, const uint16_t* tl1, __m256i spread) {
    uint32_t au[8], al[8]; // the dots' entries: upper and lower columns 0..7 of the two groups
    for (int k = 0; k < 4; ++k) {
        const uint32_t v = words[k];
        const uint32_t flat = kLevels + (v & 255u);
        const bool detailed = (detailBits >> k) & 1u;
        au[2 * k] = detailed ? v >> 24 : flat;
        au[2 * k + 1] = detailed ? (v >> 16) & 255u : flat;
        al[2 * k] = detailed ? (v >> 8) & 255u : flat;
        al[2 * k + 1] = detailed ? v & 255u : flat;
    }
    out[0] = _mm256_cmpgt_epi16(entries(eu, au), spreadThresholds(tu0, spread));
    out[1] = _mm256_cmpgt_epi16(entries(eu, au + 4), spreadThresholds(tu1, spread));
    out[2] = _mm256_cmpgt_epi16(entries(el, al), spreadThresholds(tl0, spread));
    out[3] = _mm256_cmpgt_epi16(entries(el, al + 4), spreadThresholds(tl1, spread));
}

// The codes of groups g and g + 1 (four blocks) of both lines from the four rows of thresholds.
template <int Bits>
VKR_AVX2 void screenFour(uint8_t* upper, uint8_t* lower, const uint32_t* words, const uint32_t* detail,
                         const int16_t (*eu)[4], const int16_t (*el)[4], int g, const uint16_t* tu0,
                         const uint16_t* tu1, const uint16_t* tl0, const uint16_t* tl1, __m256i wFirst,
                         __m256i wSecond, __m256i spread) {
    const int b = 2 * g; // a multiple of 4: the four blocks' bits lie in one detail word
    const uint32_t detailBits = (detail[b >> 5] >> (b & 31)) & 15u;
    if (!detailBits && ((words[b] | words[b + 1] | words[b + 2] | words[b + 3]) & 255u) == 0) {
        // Four flat blocks of amount 0 (white, or a plane without ink) print nothing.
        if constexpr (Bits == 2) {
            std::memset(upper + g, 0, 2);
            std::memset(lower + g, 0, 2);
        } else {
            upper[g / 2] = 0;
            lower[g / 2] = 0;
        }
        return;
    }
    __m256i cu0, cu1, cl0, cl1;
    if (!detailBits) {
        // Four flat blocks: one entry for each block's four dots.
        const __m256i e0 = flatPair(eu, words[b], words[b + 1]), e1 = flatPair(eu, words[b + 2], words[b + 3]);
        const __m256i f0 = eu == el ? e0 : flatPair(el, words[b], words[b + 1]);
        const __m256i f1 = eu == el ? e1 : flatPair(el, words[b + 2], words[b + 3]);
        cu0 = _mm256_cmpgt_epi16(e0, spreadThresholds(tu0, spread));
        cu1 = _mm256_cmpgt_epi16(e1, spreadThresholds(tu1, spread));
        cl0 = _mm256_cmpgt_epi16(f0, spreadThresholds(tl0, spread));
        cl1 = _mm256_cmpgt_epi16(f1, spreadThresholds(tl1, spread));
    } else {
        __m256i m[4];
        mixedFour(m, words + b, detailBits, eu, el, tu0, tu1, tl0, tl1, spread);
        cu0 = m[0];
        cu1 = m[1];
        cl0 = m[2];
        cl1 = m[3];
    }
    const __m256i x = _mm256_hadd_epi32(_mm256_madd_epi16(cu0, wFirst), _mm256_madd_epi16(cu1, wSecond));
    const __m256i y = _mm256_hadd_epi32(_mm256_madd_epi16(cl0, wFirst), _mm256_madd_epi16(cl1, wSecond));
    const __m256i z = _mm256_hadd_epi32(x, y); // per half: upper g, upper g + 1, lower g, lower g + 1
    const __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(z), _mm256_extracti128_si256(z, 1));
    const uint32_t codes = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(sum, sum), sum)));
    if constexpr (Bits == 2) {
        std::memcpy(upper + g, &codes, 2);
        const uint16_t l = uint16_t(codes >> 16);
        std::memcpy(lower + g, &l, 2);
    } else {
        upper[g / 2] = static_cast<uint8_t>((codes & 255u) + ((codes >> 8) & 255u));
        lower[g / 2] = static_cast<uint8_t>(((codes >> 16) & 255u) + (codes >> 24));
    }
}

// Two groups (four blocks, sixteen dots) at a time: the dots' level entries four to a register (four
// flat blocks need one entry each), each dot's threshold spread over its four lanes; the weighted lane
// sums give the two groups' codes of each line side by side. Answers the group it stopped at (groups
// less one when their count is odd).
template <int Bits>
__attribute__((target("avx2"))) int screenPairAvx2(uint8_t* upper, uint8_t* lower, const ScreenCall& c,
                                                   const int16_t (*pu)[4], const int16_t (*pl)[4],
                                                   TileWalk& walkOut) {
    TileWalk walk = walkOut; // a local copy: the byte stores could otherwise alias it
    const int groups = c.columns / 4;
    const uint32_t* const words = c.words;
    const uint32_t* const detail = c.detail;
    const int16_t(*const eu)[4] = pu;
    const int16_t(*const el)[4] = pl;
    // Per dot (a 64-bit lane) the weight of its code: two bits a dot, or one bit with the second group
    // in the low nibble of the same byte.
    const __m256i wFirst = Bits == 2 ? _mm256_setr_epi16(-64, -64, -64, -64, -16, -16, -16, -16, -4, -4, -4, -4, -1, -1, -1, -1)
                                     : _mm256_setr_epi16(-128, -128, -128, -128, -64, -64, -64, -64, -32, -32, -32, -32, -16, -16, -16, -16);
    const __m256i wSecond = Bits == 2 ? wFirst
                                      : _mm256_setr_epi16(-8, -8, -8, -8, -4, -4, -4, -4, -2, -2, -2, -2, -1, -1, -1, -1);
    // A dot's threshold over its four lanes: dots 0, 1 in the low half, 2, 3 in the high.
    const __m256i spread = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3, 4, 5, 4, 5, 4, 5, 4, 5,
                                            6, 7, 6, 7, 6, 7, 6, 7);
    int g = 0;
    while (g + 2 <= groups) {
        // Within a stretch of the tile's rows that does not wrap, the thresholds are read straight on.
        const int run = std::min(walk.contiguous(), groups - g) & ~1;
        if (run >= 2) {
            const uint16_t* tu = walk.row(0);
            const uint16_t* tl = walk.row(1);
            for (const int stop = g + run; g < stop; g += 2, tu += 8, tl += 8)
                screenFour<Bits>(upper, lower, words, detail, eu, el, g, tu, tu + 4, tl, tl + 4, wFirst, wSecond,
                                 spread);
            walk.advance(run);
        } else {
            const uint16_t* tu0 = walk.row(0);
            const uint16_t* tl0 = walk.row(1);
            walk.next();
            const uint16_t* tu1 = walk.row(0);
            const uint16_t* tl1 = walk.row(1);
            walk.next();
            screenFour<Bits>(upper, lower, words, detail, eu, el, g, tu0, tu1, tl0, tl1, wFirst, wSecond, spread);
            g += 2;
        }
    }
    walkOut = walk;
    return g;
}
#endif

template <int Bits>
bool screenPairPacked(uint8_t* upper, uint8_t* lower, const ScreenCall& c, const DotLevels& upL,
                      const DotLevels& lowL) {
    alignas(16) int16_t pu[kPackedLevels][4], pl[kPackedLevels][4];
    const int16_t(*eu)[4] = upL.packed;
    const int16_t(*el)[4] = lowL.packed;
    if (!eu) {
        if (!HtScreen_PackLevels(Bits, pu, upL.levels))
            return false;
        eu = pu;
    }
    if (!el) {
        if (lowL.levels == upL.levels)
            el = eu;
        else if (!HtScreen_PackLevels(Bits, pl, lowL.levels))
            return false;
        else
            el = pl;
    }
    TileWalk walk(c);
    int g = 0;
#if VKR_HT_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (gFast && avx2)
        g = screenPairAvx2<Bits>(upper, lower, c, eu, el, walk);
#endif
    screenPairWide<Bits>(upper, lower, c, eu, el, walk, g);
    return true;
}
#endif

} // namespace

bool HtScreen_PackLevels(int bits, int16_t (*out)[4], const int32_t (*levels)[3]) {
    for (int a = 0; a < kLevels; ++a)
        for (int k = 0; k < 4; ++k) {
            const int32_t l = k < (bits == 2 ? 3 : 1) ? levels[a][k] : 0;
            if (l < 0 || l > 0x7FFF)
                return false;
            out[a][k] = out[kLevels + a][k] = static_cast<int16_t>(l);
        }
    for (int k = 0; k < 4; ++k)
        out[kLevels][k] = 0;
    return true;
}

namespace {

template <int Bits>
void screenPairAny(uint8_t* upper, uint8_t* lower, const ScreenCall& c, const DotLevels& upL,
                   const DotLevels& lowL) {
#if defined(__SSE2__)
    if (gFast && screenPairPacked<Bits>(upper, lower, c, upL, lowL))
        return;
#endif
    screenPair<Bits>(upper, lower, c, upL, lowL);
}

template <int Bits> void screenLine(uint8_t* out, const ScreenCall& c, const DotLevels& L, int half) {
    TileWalk walk(c);
    const int groups = c.columns / 4;
    uint8_t acc = 0;
    for (int g = 0; g < groups; ++g, walk.next()) {
        uint32_t codes[4];
        lineCodes<Bits == 2 ? 3 : 1>(codes, walk.row(0), c.words, c.detail, g, half, L);
        if constexpr (Bits == 2) {
            out[g] = static_cast<uint8_t>(codes[0] << 6 | codes[1] << 4 | codes[2] << 2 | codes[3]);
        } else {
            uint8_t n = static_cast<uint8_t>(codes[0] << 3 | codes[1] << 2 | codes[2] << 1 | codes[3]);
            if (g % 2 == 0)
                acc = static_cast<uint8_t>(n << 4);
            else
                out[g / 2] = acc | n;
        }
    }
    if (Bits == 1 && groups % 2)
        out[groups / 2] = acc;
}

// The kernels' columns: whole groups of four from the lead dots before the band's first column on.
ScreenCall callOf(const ScreenTile* tile, ScreenOffset offset, const uint32_t* words, const uint32_t* detail,
                  int32_t lead, int32_t count, int32_t x, int32_t line) {
    return {tile, offset, words, detail, (lead + count + 3) / 4 * 4, x - lead, line};
}

} // namespace

void HtScreen_Pair2Bit(uint8_t* upper, uint8_t* lower, const ScreenCall& c, const DotLevels& upL,
                       const DotLevels& lowL) {
    screenPairAny<2>(upper, lower, c, upL, lowL);
}
void HtScreen_Pair1Bit(uint8_t* upper, uint8_t* lower, const ScreenCall& c, const DotLevels& upL,
                       const DotLevels& lowL) {
    screenPairAny<1>(upper, lower, c, upL, lowL);
}
void HtScreen_Line2Bit(uint8_t* out, const ScreenCall& c, const DotLevels& levels, int half) {
    screenLine<2>(out, c, levels, half);
}
void HtScreen_Line1Bit(uint8_t* out, const ScreenCall& c, const DotLevels& levels, int half) {
    screenLine<1>(out, c, levels, half);
}

void HtScreen_Pair(int bits, uint8_t* upper, uint8_t* lower, const ScreenCall& c, const DotLevels& upL,
                   const DotLevels& lowL) {
    (bits == 2 ? HtScreen_Pair2Bit : HtScreen_Pair1Bit)(upper, lower, c, upL, lowL);
}

void HtScreen_Line(int bits, uint8_t* out, const ScreenCall& c, const DotLevels& L, int half) {
    (bits == 2 ? HtScreen_Line2Bit : HtScreen_Line1Bit)(out, c, L, half);
}

ScreenKernelSet* HtScreen_CreateKernels(int32_t bits, ScreenSet& set, HtPool* pool, int32_t* code) {
    if (bits != 1 && bits != 2) {
        *code = HT_MISSING;
        return nullptr;
    }
    if ((*code = HtScreen_Prepare(set)))
        return nullptr;
    auto* k = HtPoolNew<ScreenKernelSet>(pool, code);
    if (k)
        *k = bits == 2 ? ScreenKernelSet{HtScreen_Pair2Bit, HtScreen_Line2Bit}
                       : ScreenKernelSet{HtScreen_Pair1Bit, HtScreen_Line1Bit};
    return k;
}

int32_t HtScreen_RunPair(uint8_t* upper, uint8_t* lower, const ScreenKernelSet* set, const ScreenTile* tile,
                         ScreenOffset offset, const uint32_t* words, const uint32_t* detail,
                         const DotLevels& upL, const DotLevels& lowL, int32_t lead, int32_t count, int32_t x,
                         int32_t line) {
    if (!upper || !lower || !set || !tile || (upL.mode != 1 && upL.mode != 3) || lowL.mode != upL.mode)
        return HT_MISSING;
    set->pair(upper, lower, callOf(tile, offset, words, detail, lead, count, x, line), upL, lowL);
    return HT_OK;
}

int32_t HtScreen_RunLine(uint8_t* out, const ScreenKernelSet* set, const ScreenTile* tile,
                         ScreenOffset offset, const uint32_t* words, const uint32_t* detail,
                         const DotLevels& levels, int32_t lead, int32_t count, int32_t x, int32_t line,
                         int half) {
    if (!out || !set || !tile || (half != 0 && half != 1) || (levels.mode != 1 && levels.mode != 3))
        return HT_MISSING;
    set->line(out, callOf(tile, offset, words, detail, lead, count, x, line), levels, half);
    return HT_OK;
}

} // namespace halftone
