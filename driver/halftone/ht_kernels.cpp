#include "ht_kernels.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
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

inline const uint8_t* nodeOf(const GridTable& g, const uint8_t* px, uint32_t r) {
    uint32_t x = (uint32_t(g.curve[px[0]]) + r) >> 8, y = (uint32_t(g.curve[px[1]]) + r) >> 8,
             z = (uint32_t(g.curve[px[2]]) + r) >> 8;
    return g.nodes + (size_t(x) * 1024 + y * 32 + z) * g.planes;
}
inline const uint8_t* diagonalOf(const GridTable& g, uint8_t v, uint32_t r) {
    return g.nodes + size_t((uint32_t(g.curve[v]) + r) >> 8) * 1057 * g.planes;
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

// PT is the plane count when fixed at compile time (the common four-plane kernel), 0 when read from k.
template <int PT>
void runPair(const SepKernel& k, SeparatedBand& band, uint32_t& seed, SourceLines& lines,
             const ColumnPattern& pattern, const GridTable* grid, int32_t first, int32_t end) {
    const int P = PT ? PT : k.planes;
    const bool grey = k.kind == SepKind::Grey, ink = k.kind == SepKind::Ink;
    const int pixel = grey ? 1 : (ink ? inkPixelSize(P) : 4);
    uint32_t rn = pattern.readNibbles, an = pattern.advanceNibbles;
    const uint8_t* up = lines.lines[0];
    const uint8_t* low = lines.lines[1];
    if (first >= end)
        return;
    int firstBlock = first / 2;
    uint32_t bits = band.detail[firstBlock / 32] & ((1u << (firstBlock % 32)) - 1u);
    if (ink) {
        // Ink pixels are always detailed: the blocks up to the end are marked at once.
        int lastBlock = (end - 1) / 2;
        for (int b = 0; b <= lastBlock; ++b)
            band.detail[b / 32] |= 1u << (b % 32);
        uint32_t tail = lastBlock % 32 == 31 ? ~0u : ((2u << (lastBlock % 32)) - 1u);
        band.detail[lastBlock / 32] &= tail;
        for (int32_t i = first; i < end; i += 2) {
            uint32_t read = rn & 15, advance = an & 15;
            uint32_t* dst = band.words + i / 2;
            for (int p = 0; p < P; ++p) {
                int o = inkByte(p, P);
                uint32_t u0 = up[o], l0 = low[o], u1 = u0, l1 = l0;
                if (read != 1) {
                    u1 = up[pixel + o];
                    l1 = low[pixel + o];
                }
                dst[size_t(p) * band.stride] = (u0 << 24) | (u1 << 16) | (l0 << 8) | l1;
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
        return;
    }
    const GridTable& g = *grid;
    bool prevDetailed = true;
    uint32_t lastR = (seed >> 24) & 0xFEu;
    uint8_t prevU0[3] = {0, 0, 0};
    uint8_t prevAmount[kMaxPlanes] = {};
    uint32_t prevWord = 0;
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
        if constexpr (PT == 4) {
            // Four planes: a node is one word with plane p in byte p, handled four amounts at a time.
            if (detailed) {
                const uint32_t w0 = load32(nodeOf(g, U0, r)), w1 = load32(nodeOf(g, U1, r)),
                               w2 = load32(nodeOf(g, L0, r)), w3 = load32(nodeOf(g, L1, r));
                for (int p = 0; p < 4; ++p) {
                    const int sh = 8 * p;
                    dst[size_t(p) * band.stride] = (((w0 >> sh) & 255u) << 24) | (((w1 >> sh) & 255u) << 16) |
                                                   (((w2 >> sh) & 255u) << 8) | ((w3 >> sh) & 255u);
                }
                bits |= 1u << (block % 32);
                prevDetailed = true;
            } else {
                const uint32_t s = (seed >> 23) & 3u, t = (seed >> 22) & 1u, u = (seed >> 20) & 1u;
                const uint32_t c0 = uint32_t(g.curve[(U0[0] + U1[0] + L0[0] + L1[0] + s) >> 2]) + r / 2,
                               c1 = uint32_t(g.curve[(U0[1] + U1[1] + L0[1] + L1[1] + s) >> 2]) + r / 2,
                               c2 = uint32_t(g.curve[(U0[2] + U1[2] + L0[2] + L1[2] + s) >> 2]) + r / 2;
                const uint32_t a1 =
                    load32(g.nodes + (size_t(c0 >> 8) * 1024 + (c1 >> 8) * 32 + (c2 >> 8)) * 4);
                const uint32_t a2 =
                    load32(g.nodes +
                           (size_t((c0 + 128) >> 8) * 1024 + ((c1 + 128) >> 8) * 32 + ((c2 + 128) >> 8)) * 4);
                // The mean of a node with itself is the node, so one node needs no test.
                uint32_t a = meanBytes(a1, a2, t);
                const bool merge = !prevDetailed && std::abs(int(U0[0]) - int(prevU0[0])) <= 8 &&
                                   std::abs(int(U0[1]) - int(prevU0[1])) <= 8 &&
                                   std::abs(int(U0[2]) - int(prevU0[2])) <= 20;
                if (merge)
                    a = meanBytes(a, prevWord, u);
                prevWord = a;
                for (int p = 0; p < 4; ++p)
                    dst[size_t(p) * band.stride] = (a >> (8 * p)) & 255u;
                std::memcpy(prevU0, U0, 3);
                bits &= ~(1u << (block % 32));
                prevDetailed = false;
            }
        } else if (detailed) {
            const uint8_t *n0, *n1, *n2, *n3;
            if (grey) {
                n0 = diagonalOf(g, *U0, r);
                n1 = diagonalOf(g, *U1, r);
                n2 = diagonalOf(g, *L0, r);
                n3 = diagonalOf(g, *L1, r);
            } else {
                n0 = nodeOf(g, U0, r);
                n1 = nodeOf(g, U1, r);
                n2 = nodeOf(g, L0, r);
                n3 = nodeOf(g, L1, r);
            }
            for (int p = 0; p < P; ++p)
                dst[size_t(p) * band.stride] =
                    (uint32_t(n0[p]) << 24) | (uint32_t(n1[p]) << 16) | (uint32_t(n2[p]) << 8) | n3[p];
            bits |= 1u << (block % 32);
            prevDetailed = true;
        } else {
            uint32_t s = (seed >> 23) & 3u, t = (seed >> 22) & 1u, u = (seed >> 20) & 1u;
            uint8_t mean[3];
            for (int c = 0; c < channels; ++c)
                mean[c] = static_cast<uint8_t>((U0[c] + U1[c] + L0[c] + L1[c] + s) >> 2);
            const uint8_t *a1, *a2;
            if (grey) {
                uint32_t cc = uint32_t(g.curve[mean[0]]) + r / 2;
                a1 = g.nodes + size_t(cc >> 8) * 1057 * P;
                a2 = g.nodes + size_t((cc + 128) >> 8) * 1057 * P;
            } else {
                uint32_t c0 = uint32_t(g.curve[mean[0]]) + r / 2, c1 = uint32_t(g.curve[mean[1]]) + r / 2,
                         c2 = uint32_t(g.curve[mean[2]]) + r / 2;
                a1 = g.nodes + (size_t(c0 >> 8) * 1024 + (c1 >> 8) * 32 + (c2 >> 8)) * P;
                a2 = g.nodes +
                     (size_t((c0 + 128) >> 8) * 1024 + ((c1 + 128) >> 8) * 32 + ((c2 + 128) >> 8)) * P;
            }
            bool merge = !prevDetailed && std::abs(int(U0[0]) - int(prevU0[0])) <= 8 &&
                         (grey || (std::abs(int(U0[1]) - int(prevU0[1])) <= 8 &&
                                   std::abs(int(U0[2]) - int(prevU0[2])) <= 20));
            for (int p = 0; p < P; ++p) {
                uint32_t a = a1 == a2 ? a1[p] : (uint32_t(a1[p]) + a2[p] + t) >> 1;
                if (merge)
                    a = (a + prevAmount[p] + u) >> 1;
                prevAmount[p] = static_cast<uint8_t>(a);
                dst[size_t(p) * band.stride] = a;
            }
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

} // namespace

void HtSep_RunPair(const SepKernel& k, SeparatedBand& band, uint32_t& seed, SourceLines& lines,
                   const ColumnPattern& pattern, const GridTable* grid, int32_t first, int32_t end) {
    if (k.kind == SepKind::Colour && k.planes == 4)
        runPair<4>(k, band, seed, lines, pattern, grid, first, end);
    else if (k.kind != SepKind::Grey && k.planes == 6) // the six-ink printers' planes, fixed at compile time
        runPair<6>(k, band, seed, lines, pattern, grid, first, end);
    else
        runPair<0>(k, band, seed, lines, pattern, grid, first, end);
}

int32_t HtSep_Column(const SepKernel& k, uint32_t* out, const SourceLines& lines, const GridTable* grid,
                     uint32_t seed) {
    const int P = k.planes;
    const uint8_t* up = lines.lines[0];
    const uint8_t* low = lines.lines[1];
    if (k.kind == SepKind::Ink) {
        for (int p = 0; p < P; ++p) {
            uint32_t u = up[inkByte(p, P)], l = low[inkByte(p, P)];
            out[p] = (u << 24) | (u << 16) | (l << 8) | l;
        }
        return inkPixelSize(P);
    }
    uint32_t r = (seed >> 24) & 0xFEu;
    const uint8_t* nu = k.kind == SepKind::Grey ? diagonalOf(*grid, *up, r) : nodeOf(*grid, up, r);
    const uint8_t* nl = k.kind == SepKind::Grey ? diagonalOf(*grid, *low, r) : nodeOf(*grid, low, r);
    for (int p = 0; p < P; ++p)
        out[p] = (uint32_t(nu[p]) << 24) | (uint32_t(nu[p]) << 16) | (uint32_t(nl[p]) << 8) | nl[p];
    return k.kind == SepKind::Grey ? 1 : 4;
}

namespace {

inline int32_t modPositive(int64_t a, int32_t m) {
    int64_t r = a % m;
    return static_cast<int32_t>(r < 0 ? r + m : r);
}

// The matrix walk of a screening call: the row pair and column of each group of four columns.
class TileWalk {
public:
    TileWalk(const ScreenCall& c) : t_(*c.tile) {
        const int32_t W = t_.width, H = t_.height;
        // Divisions truncate; the positive modulo keeps negative shifts, phases and start columns (a lead
        // before the page's first column) inside the tile.
        const int64_t ox = c.offset.x, oy = c.offset.y;
        pair_ = modPositive(oy + int64_t(t_.yShift) * ((ox + c.startX) / W) + (c.line & ~1), H) / 2;
        col_ = modPositive(ox + ((oy + c.line) / H) * t_.xShift + c.startX, W) & ~3;
        second_ = (c.line & 1) != 0;
        pairStep_ = modPositive(t_.yShift, H) / 2;
        rows();
        lowerCol_ = (col_ + lowerShift_) % t_.width;
    }
    // The four thresholds of row 0 or 1 of the current pair from the current column on.
    const uint16_t* row(int r) const { return r ? lower_ + lowerCol_ : upper_ + col_; }
    void next() {
        col_ += 4;
        lowerCol_ += 4;
        // Columns and shifts are multiples of 4, so the shifted lower column wraps to 0 exactly.
        if (lowerCol_ >= t_.width)
            lowerCol_ = 0;
        if (col_ >= t_.width) {
            col_ = 0;
            pair_ = (pair_ + pairStep_) % (t_.height / 2);
            rows();
            lowerCol_ = lowerShift_;
        }
    }

private:
    // The second copy's last pair is the last row and row 0 read from column xShift on.
    void rows() {
        int32_t r = 2 * pair_ + (second_ ? 1 : 0);
        upper_ = t_.thresholds + size_t(r) * t_.width;
        lowerShift_ = 0;
        if (r + 1 >= t_.height) {
            lower_ = t_.thresholds;
            lowerShift_ = modPositive(t_.xShift, t_.width);
        } else {
            lower_ = upper_ + t_.width;
        }
    }

    const ScreenTile& t_;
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
// Levels of each amount as four 16-bit lanes {level 0, level 1, level 2, 0}; entry 256 (all 0) stands for
// a flat block of amount 0, which prints nothing. Refused (false) when a level does not fit the lanes.
template <int Bits> bool packLevels(int16_t (*out)[4], const int32_t (*levels)[3]) {
    for (int a = 0; a < kLevels; ++a)
        for (int k = 0; k < 4; ++k) {
            const int32_t l = k < (Bits == 2 ? 3 : 1) ? levels[a][k] : 0;
            if (l < 0 || l > 0x7FFF)
                return false;
            out[a][k] = static_cast<int16_t>(l);
        }
    for (int k = 0; k < 4; ++k)
        out[kLevels][k] = 0;
    return true;
}

// The pair kernel with the eight dots of a group compared at once: each dot's lanes are tested against
// its threshold (a level above the threshold counts), and a weighted sum of the lanes places the codes.
template <int Bits>
void screenPairWide(uint8_t* upper, uint8_t* lower, const ScreenCall& c, const int16_t (*pu)[4],
                    const int16_t (*pl)[4]) {
    TileWalk walk(c);
    const int groups = c.columns / 4;
    const __m128i wLeft = Bits == 2 ? _mm_setr_epi16(-64, -64, -64, -64, -16, -16, -16, -16)
                                    : _mm_setr_epi16(-8, -8, -8, -8, -4, -4, -4, -4);
    const __m128i wRight = Bits == 2 ? _mm_setr_epi16(-4, -4, -4, -4, -1, -1, -1, -1)
                                     : _mm_setr_epi16(-2, -2, -2, -2, -1, -1, -1, -1);
    uint32_t accU = 0, accL = 0;
    for (int g = 0; g < groups; ++g, walk.next()) {
        uint32_t a[8]; // upper columns 0..3, lower columns 0..3
        for (int half = 0; half < 2; ++half) {
            const int b = 2 * g + half;
            const uint32_t v = c.words[b];
            if ((c.detail[b >> 5] >> (b & 31)) & 1u) {
                a[2 * half] = v >> 24;
                a[2 * half + 1] = (v >> 16) & 255u;
                a[4 + 2 * half] = (v >> 8) & 255u;
                a[5 + 2 * half] = v & 255u;
            } else {
                const uint32_t x = (v & 255u) ? (v & 255u) : uint32_t(kLevels);
                a[2 * half] = a[2 * half + 1] = a[4 + 2 * half] = a[5 + 2 * half] = x;
            }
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

template <int Bits>
bool screenPairPacked(uint8_t* upper, uint8_t* lower, const ScreenCall& c, const DotLevels& upL,
                      const DotLevels& lowL) {
    alignas(16) int16_t pu[kLevels + 1][4], pl[kLevels + 1][4];
    if (!packLevels<Bits>(pu, upL.levels))
        return false;
    if (lowL.levels != upL.levels && !packLevels<Bits>(pl, lowL.levels))
        return false;
    screenPairWide<Bits>(upper, lower, c, pu, lowL.levels != upL.levels ? pl : pu);
    return true;
}
#endif

} // namespace

void HtScreen_Pair(int bits, uint8_t* upper, uint8_t* lower, const ScreenCall& c, const DotLevels& upL,
                   const DotLevels& lowL) {
    // The level tables' form follows the bits per dot.
#if defined(__SSE2__)
    if (bits == 2 ? screenPairPacked<2>(upper, lower, c, upL, lowL)
                  : screenPairPacked<1>(upper, lower, c, upL, lowL))
        return;
#endif
    if (bits == 2)
        screenPair<2>(upper, lower, c, upL, lowL);
    else
        screenPair<1>(upper, lower, c, upL, lowL);
}

void HtScreen_Line(int bits, uint8_t* out, const ScreenCall& c, const DotLevels& L, int half) {
    TileWalk walk(c);
    const int groups = c.columns / 4;
    uint8_t acc = 0;
    for (int g = 0; g < groups; ++g, walk.next()) {
        uint32_t codes[4];
        if (bits == 2)
            lineCodes<3>(codes, walk.row(0), c.words, c.detail, g, half, L);
        else
            lineCodes<1>(codes, walk.row(0), c.words, c.detail, g, half, L);
        if (bits == 2) {
            out[g] = static_cast<uint8_t>(codes[0] << 6 | codes[1] << 4 | codes[2] << 2 | codes[3]);
        } else {
            uint8_t n = static_cast<uint8_t>(codes[0] << 3 | codes[1] << 2 | codes[2] << 1 | codes[3]);
            if (g % 2 == 0)
                acc = static_cast<uint8_t>(n << 4);
            else
                out[g / 2] = acc | n;
        }
    }
    if (bits == 1 && groups % 2)
        out[groups / 2] = acc;
}

} // namespace halftone
