#include "raster_command_writer.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>
#endif

namespace irac {

namespace {

// Blank and flat lines are mostly long runs: they are compared eight bytes at a time.
int32_t RunAt(const uint8_t* line, int32_t n, int32_t i) {
    const int32_t limit = std::min(n - i, 128);
    const uint8_t* p = line + i;
    if (limit < 2 || p[1] != p[0])
        return 1;
    const uint64_t pattern = 0x0101010101010101ull * p[0];
    int32_t k = 1;
    while (k + 8 <= limit) {
        uint64_t w;
        std::memcpy(&w, p + k, 8);
        if (w != pattern)
            break;
        k += 8;
    }
    while (k < limit && p[k] == p[0])
        ++k;
    return k;
}

// The first position p >= from at which b equal bytes start (p + b <= n), or n when there is none.
// Halftoned lines are mostly literal bytes, so eight positions are judged at once: byte k of
// w ^ (w >> 8) is zero when bytes k and k + 1 are equal.
#if defined(__x86_64__)
// The same 32 positions at a time: bit k of the mask says bytes k and k + 1 are equal.
__attribute__((target("avx2"))) int32_t NextRunWide(const uint8_t* line, int32_t n, int32_t& p, int32_t b) {
    const int32_t step = 34 - b; // positions whose b bytes lie inside the 33 compared
    const uint64_t valid = (1ull << step) - 1;
    for (; p + 33 <= n; p += step) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + p));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + p + 1));
        const uint64_t eq = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, c)));
        uint64_t m = eq;
        for (int32_t s = 1; s < b - 1; ++s)
            m &= eq >> s;
        if (m & valid)
            return p + __builtin_ctzll(m & valid);
    }
    return -1;
}
#endif

int32_t NextRun(const uint8_t* line, int32_t n, int32_t from, int32_t b) {
    int32_t p = from;
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && b >= 2 && b <= 8 && p + 33 <= n)
        if (const int32_t q = NextRunWide(line, n, p, b); q >= 0)
            return q;
#endif
    if (b >= 2 && b <= 8) {
        const int32_t step = 9 - b; // positions whose b bytes lie inside one word
        const uint64_t valid = step == 8 ? ~0ull : (1ull << (8 * step)) - 1;
        while (p + 8 <= n) {
            uint64_t w;
            std::memcpy(&w, line + p, 8);
            const uint64_t x = w ^ (w >> 8);
            uint64_t y = x;
            for (int32_t s = 1; s < b - 1; ++s)
                y |= x >> (8 * s);
            // The lowest flagged byte is a true zero byte of y.
            const uint64_t zero = (y - 0x0101010101010101ull) & ~y & 0x8080808080808080ull & valid;
            if (zero)
                return p + (__builtin_ctzll(zero) >> 3);
            p += step;
        }
    }
    for (; p + b <= n; ++p) {
        int32_t k = 1;
        while (k < b && line[p + k] == line[p])
            ++k;
        if (k == b)
            return p;
    }
    return n;
}

struct Emitter {
    uint8_t* out;
    int32_t length = 0;
    void repeat(uint8_t byte, int32_t k) {
        if (out) {
            out[length] = static_cast<uint8_t>(1 - k);
            out[length + 1] = byte;
        }
        length += 2;
    }
    void literal(const uint8_t* bytes, int32_t k) {
        if (out) {
            out[length] = static_cast<uint8_t>(k - 1);
            std::copy(bytes, bytes + k, out + length + 1);
        }
        length += k + 1;
    }
    // The same, copied inline: literals are short, a call to memcpy costs as much as the copy.
    void literalInline(const uint8_t* bytes, int32_t k) {
        if (out)
            CopyLiteral(out + length, static_cast<uint8_t>(k - 1), bytes, k);
        length += k + 1;
    }
    static void CopyLiteral(uint8_t* to, uint8_t head, const uint8_t* from, int32_t k) {
        to[0] = head;
        ++to;
#if defined(__SSE2__)
        if (k >= 16) {
            for (int32_t i = 0; i + 16 < k; i += 16)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k - 16),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k - 16)));
            return;
        }
#endif
        // Two overlapping words cover 8 to 15 bytes, two half words 4 to 7.
        if (k >= 8) {
            std::memcpy(to, from, 8);
            std::memcpy(to + k - 8, from + k - 8, 8);
        } else if (k >= 4) {
            std::memcpy(to, from, 4);
            std::memcpy(to + k - 4, from + k - 4, 4);
        } else {
            for (int32_t i = 0; i < k; ++i)
                to[i] = from[i];
        }
    }
};

// Both packers share everything but where a literal starts to look for the run that ends it.
template <bool FromFirstRun> int32_t PackPlain(const uint8_t* line, int32_t n, int32_t b, uint8_t* out) {
    Emitter e{out};
    int32_t i = 0, carried = 0;
    while (n - i >= b) {
        int32_t run = carried ? carried : RunAt(line, n, i);
        carried = 0;
        if (run >= b) {
            e.repeat(line[i], run);
            i += run;
            continue;
        }
        // The literal ends where b equal bytes begin, at the line's end, or at 127 bytes.
        int32_t d = FromFirstRun ? run : b;
        if (i + d >= n) {
            d = n - i;
        } else {
            const int32_t p = NextRun(line, n, i + d, b);
            if (p == i + d) {
                carried = RunAt(line, n, p);
            } else if (p - i >= 128) {
                d = 127;
            } else if (p < n) {
                d = p - i;
                carried = RunAt(line, n, p);
            } else {
                d = n - i;
            }
        }
        e.literal(line + i, d);
        i += d;
    }
    if (i < n)
        e.literal(line + i, n - i);
    return e.length;
}


// The fast packer judges the whole line once: bit k of eq says bytes k and k + 1 are equal, bit p of run
// that the b bytes from p on are; the runs and literals then come from bit scans. It takes lines of up
// to kBitLineBytes bytes and thresholds 2 to 64 (shifts stay inside a word's neighbour).
constexpr int32_t kBitLineBytes = 32768;
constexpr int32_t kBitWords = kBitLineBytes / 64 + 1;

struct RunBits {
    uint64_t eq[kBitWords + 1];
    uint64_t run[kBitWords + 1];
    int32_t n, words;

    // Equal neighbours counted from i on, at most 127.
    int32_t onesFrom(int32_t i) const {
        int32_t count = 0;
        while (count < 127) {
            const int32_t at = i + count;
            const int32_t w = at >> 6, shift = at & 63;
            if (w >= words)
                break;
            const uint64_t x = ~(eq[w] >> shift); // the bits shifted in count as unequal
            const int32_t ones = x ? __builtin_ctzll(x) : 64;
            count += ones;
            if (ones < 64 - shift)
                break;
        }
        return std::min(count, 127);
    }
    // Mostly decided by the 64 bits from i on; only a run that fills them counts on word by word.
    int32_t runAt(int32_t i) const {
        const int32_t w = i >> 6, shift = i & 63;
        const uint64_t x = ~((eq[w] >> shift) | ((eq[w + 1] << 1) << (63 - shift)));
        return x ? 1 + __builtin_ctzll(x) : 1 + onesFrom(i);
    }
    int32_t nextRun(int32_t from) const {
        int32_t w = from >> 6;
        if (w >= words)
            return n;
        uint64_t m = run[w] & (~0ull << (from & 63));
        while (!m) {
            if (++w >= words)
                return n;
            m = run[w];
        }
        return (w << 6) + __builtin_ctzll(m);
    }
};

// Bits from position k on that the vector steps leave to the bytes.
void EqualTail(const uint8_t* line, int32_t n, int32_t k, uint64_t* eq) {
    for (; k + 1 < n; ++k)
        if (line[k] == line[k + 1])
            eq[k >> 6] |= 1ull << (k & 63);
}

// Each fills the words of eq that the line's n - 1 neighbour pairs take, and the word after them.
void EqualBitsNarrow(const uint8_t* line, int32_t n, uint64_t* eq, int32_t words) {
    std::fill(eq, eq + words + 1, 0ull);
    int32_t k = 0;
#if defined(__SSE2__)
    for (; k + 17 <= n; k += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + k));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + k + 1));
        eq[k >> 6] |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(a, c)))) << (k & 63);
    }
#endif
    EqualTail(line, n, k, eq);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) uint64_t EqualMask32(const uint8_t* at) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
    return uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, c)));
}

__attribute__((target("avx2"))) void EqualBitsWide(const uint8_t* line, int32_t n, uint64_t* eq, int32_t words) {
    int32_t k = 0;
    for (; k + 65 <= n; k += 64)
        eq[k >> 6] = EqualMask32(line + k) | EqualMask32(line + k + 32) << 32;
    for (int32_t w = k >> 6; w <= words; ++w)
        eq[w] = 0;
    if (k + 33 <= n) {
        eq[k >> 6] = EqualMask32(line + k);
        k += 32;
    }
    if (k + 1 >= n)
        return;
    if (n < 33) {
        EqualTail(line, n, k, eq);
        return;
    }
    // The last pairs by one more compare that ends with the line, ORed over the bits it shares.
    const int32_t at = n - 33, shift = at & 63;
    const uint64_t m = EqualMask32(line + at);
    eq[at >> 6] |= m << shift;
    if (shift > 32)
        eq[(at >> 6) + 1] |= m >> (64 - shift);
}
#endif

void Judge(const uint8_t* line, int32_t n, int32_t b, bool wide, RunBits& r) {
    r.n = n;
    r.words = (n + 63) / 64;
#if defined(__x86_64__)
    if (wide)
        EqualBitsWide(line, n, r.eq, r.words);
    else
#endif
        EqualBitsNarrow(line, n, r.eq, r.words);
    (void)wide;
    // Bits past n - 2 stay clear, so a run bit p implies p + b <= n.
    for (int32_t w = 0; w < r.words; ++w) {
        uint64_t m = r.eq[w];
        for (int32_t s = 1; s < b - 1; ++s)
            m &= (r.eq[w] >> s) | (r.eq[w + 1] << (64 - s));
        r.run[w] = m;
    }
}

template <bool FromFirstRun> int32_t PackBits(const uint8_t* line, int32_t n, int32_t b, uint8_t* out, bool wide) {
    RunBits r;
    Judge(line, n, b, wide, r);
    Emitter e{out};
    int32_t i = 0;
    while (n - i >= b) {
        const int32_t run = r.runAt(i);
        if (run >= b) {
            e.repeat(line[i], run);
            i += run;
            continue;
        }
        const int32_t from = i + (FromFirstRun ? run : b);
        if (from >= n)
            break;
        // The literal ends where the next run starts (taken at once), at the line's end or at 127 bytes;
        // the plain packer's cases come down to these two.
        const int32_t p = r.nextRun(from);
        e.literalInline(line + i, std::min(p - i, 127));
        if (p - i < 128 && p < n) {
            const int32_t k = r.runAt(p);
            e.repeat(line[p], k);
            i = p + k;
        } else {
            i += std::min(p - i, 127);
        }
    }
    if (i < n)
        e.literalInline(line + i, n - i);
    return e.length;
}

bool Avx2() {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#else
    return false;
#endif
}

template <bool FromFirstRun> int32_t Pack(const uint8_t* line, int32_t n, int32_t b, uint8_t* out, PackKernel k) {
    if (k == PackKernel::Wide && !Avx2())
        k = PackKernel::Narrow;
    if (k == PackKernel::Plain || n > kBitLineBytes || b < 2 || b > 64)
        return PackPlain<FromFirstRun>(line, n, b, out);
    return PackBits<FromFirstRun>(line, n, b, out, k == PackKernel::Wide);
}

} // namespace

int32_t PackA(const uint8_t* line, int32_t n, int32_t b, uint8_t* out) {
    return Pack<false>(line, n, b, out, PackKernel::Wide);
}
int32_t PackB(const uint8_t* line, int32_t n, int32_t b, uint8_t* out) {
    return Pack<true>(line, n, b, out, PackKernel::Wide);
}
int32_t PackWith(PackKernel kernel, bool fromFirstRun, const uint8_t* line, int32_t n, int32_t b, uint8_t* out) {
    return fromFirstRun ? Pack<true>(line, n, b, out, kernel) : Pack<false>(line, n, b, out, kernel);
}
bool PackWideAvailable() { return Avx2(); }

int32_t RasterCommandWriter::create(JobMemory& memory, const ModeDescription& mode, int32_t passLineBytes) {
    table_ = &memory.table;
    mode_ = &mode;
    packBuffer_ = memory.allocateArray<uint8_t>(2 * size_t(passLineBytes));
    blankBuffer_ = packBuffer_ ? memory.allocateArray<uint8_t>(2 * size_t(passLineBytes)) : nullptr;
    return blankBuffer_ ? int32_t{kOk} : int32_t{kWriterBuffers};
}

void RasterCommandWriter::destroy(JobMemory& memory) {
    memory.release(packBuffer_);
    memory.release(blankBuffer_);
}

int32_t RasterCommandWriter::send(const uint8_t* bytes, int32_t count, int32_t end, int32_t code) {
    return table_->WriteOutput(table_->writeContext, bytes, count, end) ? kOk : code;
}

int32_t RasterCommandWriter::pack(const uint8_t* line, int32_t n, uint8_t* out) const {
    int32_t t = mode_->threshold;
    return t > 0 ? PackA(line, n, t, out) : PackB(line, n, -t, out);
}

int32_t RasterCommandWriter::PackedSize(const uint8_t* bytes, int32_t length) const {
    return mode_->threshold ? pack(bytes, length, nullptr) : 2147483647;
}

int32_t RasterCommandWriter::pageStart(int32_t paperPosition, bool marker) {
    const ModeDescription& m = *mode_;
    pendingCorrection_ = 0; // nothing of the last page's feeds is owed to this one
    auto base = static_cast<uint16_t>(m.resolutionBase);
    const uint8_t resolution[9] = {0x1B,
                                   0x28,
                                   0x44,
                                   0x04,
                                   0x00,
                                   uint8_t(base & 255),
                                   uint8_t(base >> 8),
                                   uint8_t(m.resolutionBase / m.resolutionV),
                                   uint8_t(m.resolutionBase / m.resolutionH)};
    const uint8_t method[6] = {0x1B, 0x28, 0x6D, 0x01, 0x00, m.printMethod};
    const uint8_t dotSize[7] = {0x1B, 0x28, 0x65, 0x02, 0x00, 0x00, m.dotSize};
    int32_t code = send(resolution, 9, 0, kResolutionWrite);
    if (!code)
        code = send(method, 6, 0, kPrintMethodWrite);
    if (!code && m.dotTableLength) {
        uint16_t length = m.dotTableLength + 1;
        const uint8_t table[6] = {0x1B, 0x28, 0x66, uint8_t(length & 255), uint8_t(length >> 8), 0x01};
        code = send(table, 6, 0, kDotTableWrite);
        if (!code)
            code = send(m.dotTable, m.dotTableLength, 0, kDotTableBytesWrite);
    }
    if (!code)
        code = send(dotSize, 7, 0, kDotSizeWrite);
    if (!code && marker) {
        code = moveTo(paperPosition);
        if (!code)
            code = startMarker();
    }
    return code;
}

int32_t RasterCommandWriter::startMarker() {
    static constexpr uint8_t marker[6] = {0x1B, 0x28, 0x64, 0x01, 0x00, 0x00};
    return send(marker, 6, 1, kStartMarkerWrite);
}

namespace {
void Put32(uint8_t* at, int32_t v) {
    auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(u >> (8 * i));
}
} // namespace

int32_t RasterCommandWriter::moveTo(int32_t position) {
    int32_t feed;
    if (pendingCorrection_)
        feed = pendingCorrection_;
    else if (position == position_)
        return kOk;
    else
        feed = position - position_;
    uint8_t command[9] = {0x1B, 0x28, 0x76, 0x04, 0x00};
    Put32(command + 5, feed);
    if (int32_t code = send(command, 9, 0, kFeedWrite))
        return code;
    pendingCorrection_ = 0;
    position_ = position;
    return kOk;
}

int32_t RasterCommandWriter::setPosition(int32_t x) {
    if (x < 0)
        return kNegativePosition;
    if (x == 0)
        return kOk;
    uint8_t command[9] = {0x1B, 0x28, 0x24, 0x04, 0x00};
    Put32(command + 5, x);
    return send(command, 9, 0, kPositionWrite);
}

int32_t RasterCommandWriter::BeginRaster(uint8_t colour, int32_t bytesPerLine, int32_t lines, bool pack,
                                         const uint8_t* blankLine) {
    if (bytesPerLine > 32767 || lines > 32767 || bytesPerLine < 0 || lines < 0)
        return kRasterTooLarge;
    const ModeDescription& m = *mode_;
    uint8_t bits = static_cast<uint8_t>(m.bitsPerDot & 255);
    for (int16_t i = 0; i < m.substitutionCount; ++i)
        if (m.substitutionFrom[i] == colour) {
            colour = m.substitutionTo[i];
            bits = 3;
        }
    bytesPerLine_ = bytesPerLine;
    packed_ = pack && m.threshold != 0;
    if (packed_)
        blankLength_ = this->pack(blankLine, bytesPerLine, blankBuffer_);
    const uint8_t command[9] = {0x1B,
                                0x69,
                                colour,
                                uint8_t(packed_ ? 1 : 0),
                                bits,
                                uint8_t(bytesPerLine & 255),
                                uint8_t(bytesPerLine >> 8),
                                uint8_t(lines & 255),
                                uint8_t(lines >> 8)};
    return send(command, 9, 0, kRasterWrite);
}

int32_t RasterCommandWriter::writeLine(const uint8_t* bytes, bool blank) {
    if (!packed_)
        return send(bytes, bytesPerLine_, 0, kLineWrite);
    if (blank)
        return send(blankBuffer_, blankLength_, 0, kLineWrite);
    int32_t length = pack(bytes, bytesPerLine_, packBuffer_);
    return send(packBuffer_, length, 0, kLineWrite);
}

int32_t RasterCommandWriter::EndRaster() {
    static constexpr uint8_t cr = 0x0D;
    return send(&cr, 1, 1, kCarriageReturnWrite);
}

int32_t RasterCommandWriter::EdgeCommand(uint8_t value) {
    const uint8_t command[7] = {0x1B, 0x28, 0x4B, 0x02, 0x00, 0x00, value};
    return send(command, 7, 0, kEdgeWrite);
}

int32_t RasterCommandWriter::RepeatFeed() {
    static constexpr uint8_t command[9] = {0x1B, 0x28, 0x76, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
    return send(command, 9, 0, kRepeatFeedWrite);
}

} // namespace irac
