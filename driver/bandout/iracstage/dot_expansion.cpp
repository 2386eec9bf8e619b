#include "dot_expansion.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace irac {

namespace {

template <int N> void Plain(const ExpandArgs& a) {
    const uint8_t* src = a.source;
    int32_t groups = a.length / N;
    uint8_t carry = 0;
    for (int32_t g = 0; g < groups; ++g, src += N) {
        uint16_t v = 0;
        for (int k = 0; k < N; ++k)
            v |= a.tables[k * 256 + src[k]];
        a.out[g] = static_cast<uint8_t>(carry | v >> 8);
        carry = static_cast<uint8_t>(v);
    }
    a.out[groups] = carry;
}

// Two-bit dots at interleave 2 without a dot shift: a phase takes dots j and j + 2 of every source
// byte, so eight source bytes give four output bytes by masks and shifts alone.
#if defined(__x86_64__)
// Thirty-two source bytes at a time, as the SSE2 step below; returns the groups done.
__attribute__((target("avx2"))) int32_t PickTwoBitPhaseWide(const uint8_t* src, int32_t groups, uint8_t* out, int j) {
    const __m256i hi2 = _mm256_set1_epi8(0x0C), lo2 = _mm256_set1_epi8(0x03), lowByte = _mm256_set1_epi16(0x00FF);
    int32_t g = 0;
    for (; g + 16 <= groups; g += 16) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * g));
        const __m256i n = j == 0 ? _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(x, 4), hi2),
                                                   _mm256_and_si256(_mm256_srli_epi16(x, 2), lo2))
                                 : _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(x, 2), hi2), _mm256_and_si256(x, lo2));
        const __m256i pairs = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(n, lowByte), 4), _mm256_srli_epi16(n, 8));
        // The pack works within each 128-bit half: its two low quarters hold the 16 bytes in order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(pairs, pairs), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + g), _mm256_castsi256_si128(packed));
    }
    return g;
}
#endif

void PickTwoBitPhase(const uint8_t* src, int32_t length, uint8_t* out, int j, bool wide) {
    const int32_t groups = length / 2;
    const uint64_t high = j == 0 ? 0xC0C0C0C0C0C0C0C0ull : 0x3030303030303030ull;
    const uint64_t low = j == 0 ? 0x0C0C0C0C0C0C0C0Cull : 0x0303030303030303ull;
    const int up = j == 0 ? 0 : 2;
    int32_t g = 0;
#if defined(__x86_64__)
    if (wide)
        g = PickTwoBitPhaseWide(src, groups, out, j);
#endif
    (void)wide;
#if defined(__SSE2__)
    // Sixteen source bytes at a time: each byte's two dots as a nibble, then the byte pairs joined.
    const __m128i hi2 = _mm_set1_epi8(0x0C), lo2 = _mm_set1_epi8(0x03), lowByte = _mm_set1_epi16(0x00FF);
    for (; g + 8 <= groups; g += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * g));
        const __m128i n = j == 0 ? _mm_or_si128(_mm_and_si128(_mm_srli_epi16(x, 4), hi2), _mm_and_si128(_mm_srli_epi16(x, 2), lo2))
                                 : _mm_or_si128(_mm_and_si128(_mm_srli_epi16(x, 2), hi2), _mm_and_si128(x, lo2));
        const __m128i pairs = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(n, lowByte), 4), _mm_srli_epi16(n, 8));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + g), _mm_packus_epi16(pairs, pairs));
    }
#endif
    for (; g + 4 <= groups; g += 4) {
        uint64_t w;
        std::memcpy(&w, src + 2 * g, 8);
        // Each byte's two dots into its top nibble, then byte pairs into one byte, then the four together.
        const uint64_t t = ((w & high) << up) | ((w & low) << (2 + up));
        uint64_t u = (t & 0x00F000F000F000F0ull) | ((t >> 12) & 0x000F000F000F000Full);
        u = (u | (u >> 8)) & 0x0000FFFF0000FFFFull;
        const auto v = static_cast<uint32_t>(u | (u >> 16));
        std::memcpy(out + g, &v, 4);
    }
    for (; g < groups; ++g) {
        const uint8_t a = src[2 * g], b = src[2 * g + 1];
        auto top = [&](uint8_t x) { return uint8_t(((x & high) << up) | ((x & low) << (2 + up))); };
        out[g] = static_cast<uint8_t>((top(a) & 0xF0) | top(b) >> 4);
    }
    out[groups] = 0;
}

void MaskFromColumn(uint8_t* out, int32_t count, const uint8_t* row, int32_t column) {
    uint8_t turned[64];
    for (int k = 0; k < 64; ++k)
        turned[k] = row[(column + k) & 63];
    for (int32_t g = 0; g < count; g += 64) {
        const int32_t m = std::min<int32_t>(64, count - g);
        for (int32_t k = 0; k < m; ++k)
            out[g + k] &= turned[k];
    }
}

template <int N> void Masked(const ExpandArgs& a) {
    const uint8_t* src = a.source;
    int32_t groups = a.length / N;
    uint8_t carry = 0;
    int32_t c = a.maskColumn & 63;
    for (int32_t g = 0; g < groups; ++g, src += N) {
        uint16_t v = 0;
        for (int k = 0; k < N; ++k)
            v |= a.tables[k * 256 + src[k]];
        a.out[g] = static_cast<uint8_t>(carry | ((v >> 8) & a.maskRow[c]));
        c = (c + 1) & 63;
        carry = static_cast<uint8_t>(v & a.maskRow[c]);
    }
    a.out[groups] = carry;
}

template <int S> void Merge(const ExpandArgs& a) {
    uint8_t carry = 0;
    for (int32_t i = 0; i < a.length; ++i) {
        uint8_t b = 0;
        for (int s = 0; s < S; ++s)
            b |= a.sources[s][i];
        uint16_t v = a.tables[b];
        a.out[i] = static_cast<uint8_t>(carry | v >> 8);
        carry = static_cast<uint8_t>(v);
    }
    a.out[a.length] = carry;
}

template <int N> void Install(ExpandFunction* f) {
    f[0] = Plain<N>;
    f[1] = Plain<N>;
    f[2] = Masked<N>;
}

void StoreBigEndian(uint8_t* at, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}

} // namespace

int32_t DotExpansion::create(JobMemory& memory, const ModeDescription& mode) {
    mode_ = &mode;
#if defined(__x86_64__)
    wide_ = __builtin_cpu_supports("avx2");
#endif
    n_ = mode.hRes / mode.headUnitResolution;
    g_ = mode.phaseTables;
    bits_ = mode.bitsPerDot;
    switch (n_) {
    case 1:
        Install<1>(functions);
        break;
    case 2:
        Install<2>(functions);
        break;
    case 4:
        Install<4>(functions);
        break;
    case 8:
        Install<8>(functions);
        break;
    default:
        Install<16>(functions);
        break;
    }
    // Dot codes: the values of the first entry that names them.
    for (int i = 0; i < mode.dotEntryCount && !codeCount_; ++i) {
        const DotEntry& e = mode.dotEntries[i];
        if ((e.flags & 0x30) && e.values && e.count > 0)
            codeCount_ = e.count;
    }
    size_t tableEntries = size_t(g_) * n_ * 256;
    plain_ = memory.allocateArray<uint16_t>(tableEntries);
    if (!plain_)
        return kShiftTables;
    if (codeCount_) {
        codes_ = memory.allocateArray<uint16_t>(tableEntries * 2 * codeCount_);
        if (!codes_)
            return kShiftTables;
        dotCodes_ = memory.allocateArray<uint8_t>(2 * size_t(codeCount_));
        if (!dotCodes_)
            return kDotCodes;
        for (int i = 0; i < mode.dotEntryCount; ++i) {
            const DotEntry& e = mode.dotEntries[i];
            if ((e.flags & 0x30) && e.values && e.count > 0) {
                for (int k = 0; k < codeCount_; ++k) {
                    dotCodes_[k] = static_cast<uint8_t>(e.values[k]);
                    dotCodes_[codeCount_ + k] = static_cast<uint8_t>(~e.values[k]);
                }
                break;
            }
        }
    }

    // Mask sets for the leading entries with a mask bit.
    while (setCount_ < mode.dotEntryCount && (mode.dotEntries[setCount_].flags & 15))
        ++setCount_;
    maskColumns_ = mode.columnBaseCount ? mode.columnBaseCount : 1;
    if (!setCount_)
        return kOk;
    sets_ = memory.allocateArray<MaskSet>(setCount_);
    if (!sets_)
        return kMaskBuffers;
    for (int i = 0; i < setCount_; ++i) {
        const DotEntry& e = mode.dotEntries[i];
        MaskSet& set = sets_[i];
        // An entry with a fixed-pattern bit carries no values, whatever else it says.
        bool pattern = (e.flags & 3) && !(e.flags & 12);
        int list = (pattern ? e.flags == 1 : e.flags == 4) ? 0 : 1;
        int scale = list == 0 ? 1 : 2;
        const uint8_t* steps = mode.rotations[list];
        int stepCount = mode.rotationCount[list];
        set.values = e.count;
        set.columns = pattern ? maskColumns_ : 1;
        set.size = uint32_t(e.count) * 64;
        size_t bytes = size_t(set.size) * set.columns;
        set.masks = memory.allocateArray<uint8_t>(bytes ? bytes : 1);
        if (!set.masks)
            return kMaskRows;
        set.complements = memory.allocateArray<uint8_t>(bytes ? bytes : 1);
        if (!set.complements)
            return kMaskComplements;
        auto rotate = [&](uint64_t p, int& next, int base) {
            int step = stepCount ? steps[next++ % stepCount] : 0;
            return std::rotr(p, ((step + base) * scale) & 63);
        };
        if (pattern) {
            for (int col = 0; col < set.columns; ++col) {
                int base = mode.columnBaseCount ? mode.columnBases[col] : 0;
                int next = 0;
                for (int v = 0; v < e.count; ++v) {
                    int n = e.values[v];
                    uint64_t p = 0;
                    if (n >= 0 && 2 * n + 1 < mode.patternWords)
                        p = uint64_t{mode.patterns[2 * n]} << 32 | mode.patterns[2 * n + 1];
                    for (int row = 0; row < 8; ++row) {
                        p = rotate(p, next, base);
                        StoreBigEndian(set.masks + size_t(col) * set.size + size_t(v) * 64 + row * 8, p);
                    }
                }
            }
        } else {
            int which = e.flags == 4 ? 0 : 1;
            uint64_t p = 0;
            if (mode.fixedWords[which] >= 2)
                p = uint64_t{mode.fixedPatterns[which][0]} << 32 | mode.fixedPatterns[which][1];
            int next = 0;
            for (int32_t row = 0; row < e.count * 8; ++row) {
                p = rotate(p, next, 0);
                StoreBigEndian(set.masks + size_t(row) * 8, p);
            }
        }
        for (size_t k = 0; k < bytes; ++k)
            set.complements[k] = static_cast<uint8_t>(~set.masks[k]);
    }
    return kOk;
}

void DotExpansion::destroy(JobMemory& memory) {
    for (int i = 0; sets_ && i < setCount_; ++i) {
        memory.release(sets_[i].masks);
        memory.release(sets_[i].complements);
    }
    memory.release(sets_);
    memory.release(plain_);
    memory.release(codes_);
    memory.release(dotCodes_);
}

void DotExpansion::installMerge() {
    functions[3] = Merge<1>;
    functions[4] = Merge<2>;
    functions[5] = Merge<3>;
}

void DotExpansion::setShift(int32_t shift) {
    carry_ = shift != 0;
    const int dpb = 8 / bits_;
    const int dotMask = (1 << bits_) - 1;
    for (int j = 0; j < g_; ++j)
        for (int k = 0; k < n_; ++k)
            for (int v = 0; v < 256; ++v) {
                uint32_t entry = 0;
                for (int d = 0; d < dpb; ++d) {
                    int dot = (v >> (8 - bits_ * (d + 1))) & dotMask;
                    int frame = k * dpb + d + shift;
                    if (frame % n_ != j)
                        continue;
                    int q = frame / n_;
                    entry |= uint32_t(dot) << (16 - bits_ * (q + 1));
                }
                plain_[(size_t(j) * n_ + k) * 256 + v] = static_cast<uint16_t>(entry);
            }
    size_t tableEntries = size_t(g_) * n_ * 256;
    for (int c = 0; c < codeCount_; ++c) {
        uint16_t code = static_cast<uint16_t>(dotCodes_[c] << 8 | dotCodes_[c]);
        uint16_t* dot = codes_ + tableEntries * 2 * c;
        uint16_t* complement = dot + tableEntries;
        for (size_t i = 0; i < tableEntries; ++i) {
            dot[i] = plain_[i] & code;
            complement[i] = plain_[i] & static_cast<uint16_t>(~code);
        }
    }
}

void DotExpansion::phaseOffsets(int32_t passNumber, int plane, int32_t out[2]) const {
    out[0] = out[1] = 0;
    const ModeDescription& m = *mode_;
    if (!m.phaseTableCount || !m.phaseIndexCount || passNumber < 0)
        return;
    int entry = m.phaseTable[(passNumber + m.phaseIndex[plane % m.phaseIndexCount]) % m.phaseTableCount];
    out[0] = 4 * (entry % 16);
    out[1] = 4 * (entry / 16 % 16);
}

LineChoice DotExpansion::choose(int code, int32_t lineIndex, int16_t maskIndex, int phaseValue, int hPhase,
                                int mPhase, int32_t leftByteStart, int maskColumnOfPlane,
                                const int32_t offsets[2]) const {
    LineChoice c{0, phaseTables(plain_, hPhase), nullptr, 0};
    const ModeDescription& m = *mode_;
    if (code == 1 || maskIndex < 0 || maskIndex == 255 || maskIndex >= m.dotEntryCount)
        return c;
    const int flags = m.dotEntries[maskIndex].flags;
    size_t tableEntries = size_t(g_) * n_ * 256;
    int codeIndex = codeCount_ ? lineIndex % codeCount_ : 0;
    auto dotTable = [&](bool complement) {
        if (!codeCount_)
            return c.tables;
        return phaseTables(codes_ + tableEntries * (2 * codeIndex + (complement ? 1 : 0)), hPhase);
    };
    auto masked = [&](bool complement) {
        if (maskIndex >= setCount_)
            return c;
        const MaskSet& set = sets_[maskIndex];
        if (lineIndex < 0 || lineIndex >= set.values)
            return c;
        const uint8_t* base = complement ? set.complements : set.masks;
        size_t column = (flags & 3) ? size_t(std::min(maskColumnOfPlane, set.columns - 1)) : 0;
        int32_t offset = (flags & 0x8000) ? offsets[complement ? 1 : 0] : 0;
        return LineChoice{2, c.tables, base + column * set.size + size_t(lineIndex) * 64,
                          (leftByteStart / n_ + offset) & 63};
    };
    const bool maskBit = flags & 15;
    switch (code) {
    case 2:
    case 3:
        if (maskBit)
            return masked(code == 3);
        if (flags & 16)
            return {0, dotTable(phaseValue == 1), nullptr, 0};
        if (flags & 32)
            return {0, dotTable(code == 3), nullptr, 0};
        return c;
    case 5:
        return {0, dotTable(mPhase != hPhase), nullptr, 0};
    case 6:
    case 7:
        if (maskBit)
            return masked(code == 7);
        return {0, dotTable(code == 7), nullptr, 0};
    default:
        return c;
    }
}

int32_t DotExpansion::expand(const LineChoice& c, const uint8_t* source, int32_t length, uint8_t* out) const {
    // Without a dot shift the plain tables of interleave 1 give each byte back: a copy.
    if (c.slot != 2 && n_ == 1 && !carry_ && c.tables == plain_) {
        std::memcpy(out, source, size_t(length));
        out[length] = 0;
        return length + 1;
    }
    if constexpr (std::endian::native == std::endian::little)
        if (n_ == 2 && bits_ == 2 && !carry_ && (c.tables == plain_ || c.tables == plain_ + 512)) {
            PickTwoBitPhase(source, length, out, c.tables == plain_ ? 0 : 1, wide_);
            // Without a shift nothing carries into the next byte: a masked line is the plain one with
            // the mask row laid over it from its column on.
            if (c.slot == 2)
                MaskFromColumn(out, length / n_, c.maskRow, c.maskColumn);
            return length / n_ + 1;
        }
    ExpandArgs a{c.tables, source, length, out, c.maskRow, c.maskColumn, {source, nullptr, nullptr}};
    functions[c.slot](a);
    return length / n_ + 1;
}

int32_t DotExpansion::mergeExpand(const uint8_t* const* sources, int count, int32_t length,
                                  uint8_t* out) const {
    ExpandArgs a{plain_, sources[0], length, out, nullptr, 0, {sources[0], sources[1], sources[2]}};
    functions[2 + count](a);
    return length + 1;
}

} // namespace irac
