#include "png_fast.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <sys/stat.h>

#include <immintrin.h>
#include <libdeflate.h>

namespace vkr::vkctl {

namespace {

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

constexpr uint32_t tag(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

// Bytes a row's unfiltering may read past its end.
constexpr size_t kReadPast = 16;

// libpng refuses any chunk but image data above this size (its chunk allocation limit as Debian builds it).
constexpr uint32_t kLibpngChunkMax = 8000000;

// The ancillary chunks taken, each a bit of `seen`: pHYs is read, the others change nothing libpng gives
// an opaque eight-bit colour picture on white. Those libpng wants before the image data are taken only
// there, each once.
struct Ancillary {
    uint32_t type;
    bool beforeDataOnly;
    bool once;
};
constexpr Ancillary kAncillary[] = {
    {tag("pHYs"), true, true}, {tag("tEXt"), false, false}, {tag("tIME"), false, true},
    {tag("gAMA"), true, true}, {tag("sRGB"), true, true},   {tag("cHRM"), true, true},
    {tag("sBIT"), true, true}, {tag("bKGD"), true, true},
};

// One row's unfiltering: `in` the filtered bytes (red, green, blue), `out` the row (blue, green, red),
// `up` the row above as unfiltered (zeros above the first). `out` may lie before `in` in the same memory:
// every pixel's bytes are read before any of it is written, and nothing is written past the pixel read.
// Reads may go up to kReadPast bytes past the end of `in` and `up`.
using RowFilter = void (*)(const uint8_t* in, uint8_t* out, const uint8_t* up, size_t bytes);

void upPlain(const uint8_t* in, uint8_t* out, const uint8_t* up, size_t bytes) {
    for (size_t x = 0; x < bytes; x += 3) {
        const uint8_t r = in[x], g = in[x + 1], b = in[x + 2];
        out[x] = uint8_t(b + up[x]);
        out[x + 1] = uint8_t(g + up[x + 1]);
        out[x + 2] = uint8_t(r + up[x + 2]);
    }
}

// Four pixels a step: sixteen bytes read, twelve written, so a step never writes what the next reads.
__attribute__((target("ssse3"))) void upShuffled(const uint8_t* in, uint8_t* out, const uint8_t* up,
                                                 size_t bytes) {
    const __m128i swap = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, -1, -1, -1, -1);
    size_t x = 0;
    for (; x + 16 <= bytes; x += 12) {
        const __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x)), swap);
        const __m128i sum = _mm_add_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + x)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), sum);
        const uint32_t last = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(sum, 8)));
        std::memcpy(out + x + 8, &last, 4);
    }
    upPlain(in + x, out + x, up + x, bytes - x);
}

void none(const uint8_t* in, uint8_t* out, const uint8_t*, size_t bytes) {
    for (size_t x = 0; x < bytes; x += 3) {
        const uint8_t r = in[x], g = in[x + 1], b = in[x + 2];
        out[x] = b;
        out[x + 1] = g;
        out[x + 2] = r;
    }
}

void sub(const uint8_t* in, uint8_t* out, const uint8_t*, size_t bytes) {
    uint8_t b = 0, g = 0, r = 0;
    for (size_t x = 0; x < bytes; x += 3) {
        r = uint8_t(r + in[x]);
        g = uint8_t(g + in[x + 1]);
        b = uint8_t(b + in[x + 2]);
        out[x] = b;
        out[x + 1] = g;
        out[x + 2] = r;
    }
}

void average(const uint8_t* in, uint8_t* out, const uint8_t* up, size_t bytes) {
    unsigned b = 0, g = 0, r = 0;
    for (size_t x = 0; x < bytes; x += 3) {
        const uint8_t fr = in[x], fg = in[x + 1], fb = in[x + 2];
        b = uint8_t(fb + ((b + up[x]) >> 1));
        g = uint8_t(fg + ((g + up[x + 1]) >> 1));
        r = uint8_t(fr + ((r + up[x + 2]) >> 1));
        out[x] = uint8_t(b);
        out[x + 1] = uint8_t(g);
        out[x + 2] = uint8_t(r);
    }
}

// Four bytes from `p` as 16-bit lanes: a pixel and the byte after it, which only the lane after its three
// carries.
inline __m128i lanes4(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
}

using Lanes = int16_t __attribute__((vector_size(16)));
using Bytes16 = uint8_t __attribute__((vector_size(16)));

// The three channels of a pixel at once; each pixel waits for the one left of it (`a`), so what does
// not depend on it is worked out beside the chain: the left pixel wins unless its distance exceeds the
// nearer of the other two, and which of those is nearer decides between them. Reads a byte past the
// last pixel of `in` and of `up`. Built twice: SSE4.1's absolute values and blends shorten the chain.
__attribute__((target_clones("sse4.1", "default"))) void paeth(const uint8_t* in, uint8_t* out,
                                                               const uint8_t* up, size_t bytes) {
    Lanes a = {}, c = {};
    for (size_t x = 0; x < bytes; x += 3) {
        const Lanes f = Lanes(_mm_shufflelo_epi16(lanes4(in + x), _MM_SHUFFLE(3, 0, 1, 2)));
        const Lanes b = Lanes(lanes4(up + x));
        const Lanes d1 = b - c, d2 = a - c, s = d1 + d2;
        const Lanes pa = d1 < 0 ? -d1 : d1, pb = d2 < 0 ? -d2 : d2, pc = s < 0 ? -s : s;
        const Lanes bc = pb > pc ? c : b, nearer = pb > pc ? pc : pb;
        const Lanes pred = pa > nearer ? bc : a;
        // Bytewise: the sum wraps in the low byte and the high byte stays zero.
        a = Lanes(Bytes16(pred) + Bytes16(f));
        c = b;
        const uint32_t px = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(__m128i(a), __m128i(a))));
        // Four bytes but at the last pixel: the fourth is the next pixel's, read already.
        if (x + 3 < bytes) {
            std::memcpy(out + x, &px, 4);
        } else {
            out[x] = uint8_t(px);
            out[x + 1] = uint8_t(px >> 8);
            out[x + 2] = uint8_t(px >> 16);
        }
    }
}

struct Decompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Decompressor() { libdeflate_free_decompressor(d); }
};

} // namespace

bool DecodePlainPng(uint8_t* png, size_t size, Picture& out, uint64_t usablePixels) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 8 + 25 || std::memcmp(png, signature, 8) != 0 || be32(png + 8) != 13 ||
        be32(png + 12) != tag("IHDR") || libdeflate_crc32(0, png + 12, 17) != be32(png + 29))
        return false;
    const uint64_t w = be32(png + 16), h = be32(png + 20);
    // Eight-bit colour, the one compression and filter method, not interlaced.
    if (png[24] != 8 || png[25] != 2 || png[26] != 0 || png[27] != 0 || png[28] != 0)
        return false;
    if (w == 0 || h == 0 || w > uint64_t(kLargestPictureSide) || h > uint64_t(kLargestPictureSide) ||
        w * h > std::min(kLargestPicturePixels, usablePixels))
        return false;
    const size_t rowBytes = size_t(w) * 3, raw = size_t(h) * (rowBytes + 1);
    // libpng's own bound of an image data chunk: the filtered rows and zlib's overhead, 8 MB at least.
    const size_t rowFactor = std::min<size_t>(rowBytes + 1, 32566);
    const uint64_t idatMax = std::max<uint64_t>(
        kLibpngChunkMax, std::min<uint64_t>(0x7FFFFFFF, raw + 6 + 5 * (raw / rowFactor + 1)));

    // The chunks: each whole and sound, the image data in one run, IEND last in the file.
    enum { Before, Data, After } at = Before;
    unsigned seen = 0;
    double dpiX = 96, dpiY = 96;
    size_t pos = 33, data = 0; // image data moved together at the start of the first chunk's
    uint8_t* stream = nullptr;
    for (;;) {
        if (size - pos < 12)
            return false;
        const uint32_t length = be32(png + pos), type = be32(png + pos + 4);
        if (length > 0x7FFFFFFF || size - pos - 12 < length ||
            libdeflate_crc32(0, png + pos + 4, size_t(length) + 4) != be32(png + pos + 8 + length))
            return false;
        const uint8_t* body = png + pos + 8;
        if (type == tag("IEND")) {
            if (at != Data && at != After)
                return false;
            if (length != 0 || pos + 12 != size)
                return false;
            break;
        }
        if (type == tag("IDAT")) {
            if (at == After || length == 0 || length > idatMax)
                return false;
            if (at == Before)
                stream = png + pos + 8;
            at = Data;
            std::memmove(stream + data, body, length);
            data += length;
        } else {
            if (length > kLibpngChunkMax)
                return false;
            if (at == Data)
                at = After;
            const Ancillary* kind = std::find_if(std::begin(kAncillary), std::end(kAncillary),
                                                 [&](const Ancillary& k) { return k.type == type; });
            if (kind == std::end(kAncillary) || (kind->beforeDataOnly && at != Before))
                return false;
            const unsigned bit = 1u << (kind - kAncillary);
            if (kind->once && (seen & bit))
                return false;
            seen |= bit;
            if (type == tag("pHYs")) {
                if (length != 9)
                    return false;
                const uint32_t rx = be32(body), ry = be32(body + 4);
                // As vkctl reads it from libpng: pixels a metre, else the default.
                if (body[8] == 1 && rx > 0 && ry > 0) {
                    dpiX = rx * 0.0254;
                    dpiY = ry * 0.0254;
                }
            }
        }
        pos += 12 + size_t(length);
    }
    // One zlib stream of deflate with the largest window and no preset dictionary. A smaller window is
    // libpng's: libdeflate ignores the window the header declares, and zlib need not.
    if (data < 2 || stream[0] != 0x78 || (stream[0] * 256u + stream[1]) % 31 != 0 || (stream[1] & 0x20))
        return false;

    // The filtered rows are inflated to the end of the picture's memory and each unfiltered into its
    // place: row r's place ends before row r + 1's filtered bytes start, and each row's begins at least a
    // byte before its filtered pixels.
    const size_t stride = (rowBytes + 3) / 4 * 4, bytes = std::max(stride * size_t(h), raw);
    try {
        out.bgr.resize(bytes + kReadPast);
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint8_t* const pixels = out.bgr.data();
    uint8_t* const rows = pixels + (bytes - raw);
    static thread_local Decompressor inflater;
    size_t used = 0, made = 0;
    if (!inflater.d ||
        libdeflate_zlib_decompress_ex(inflater.d, stream, data, rows, raw, &used, &made) !=
            LIBDEFLATE_SUCCESS ||
        used != data || made != raw)
        return false;
    for (size_t y = 0; y < size_t(h); ++y)
        if (rows[y * (rowBytes + 1)] > 4)
            return false;
    static const RowFilter up = __builtin_cpu_supports("ssse3") ? upShuffled : upPlain;
    // Above the first row: zeros, with room for the reads past a row.
    const std::vector<uint8_t> zeros(rowBytes + kReadPast, 0);
    const uint8_t* above = zeros.data();
    for (size_t y = 0; y < size_t(h); ++y) {
        const uint8_t* in = rows + y * (rowBytes + 1);
        uint8_t* row = pixels + y * stride;
        const RowFilter filter[] = {none, sub, up, average, paeth};
        filter[in[0]](in + 1, row, above, rowBytes);
        std::memset(row + rowBytes, 0, stride - rowBytes);
        above = row;
    }
    out.bgr.resize(stride * size_t(h));
    out.width = long(w);
    out.height = long(h);
    out.stride = stride;
    out.dpiX = dpiX;
    out.dpiY = dpiY;
    return true;
}

bool DecodePlainPngFile(FILE* f, Picture& out, uint64_t usablePixels) {
    uint8_t head[33];
    struct stat st {};
    bool taken = false;
    // Read whole only when its size could be a plain picture's: at most its filtered rows and deflate's
    // overhead, with room for a few ancillary chunks.
    if (std::fread(head, 1, sizeof head, f) == sizeof head && ::fstat(::fileno(f), &st) == 0 &&
        head[24] == 8 && head[25] == 2) {
        const uint64_t raw = uint64_t(be32(head + 20)) * (uint64_t(be32(head + 16)) * 3 + 1);
        if (uint64_t(st.st_size) <= raw + raw / 8 + (1u << 20)) {
            std::vector<uint8_t> file;
            try {
                file.resize(size_t(st.st_size));
            } catch (const std::bad_alloc&) {
                file.clear();
            }
            if (file.size() >= sizeof head) {
                std::memcpy(file.data(), head, sizeof head);
                const size_t rest = file.size() - sizeof head;
                taken = std::fread(file.data() + sizeof head, 1, rest, f) == rest && std::fgetc(f) == EOF &&
                        DecodePlainPng(file.data(), file.size(), out, usablePixels);
            }
        }
    }
    if (!taken)
        std::rewind(f);
    return taken;
}

} // namespace vkr::vkctl
