// The page output operations: page and band geometry, the band sink, the GDI-style drawing state over
// the render module (sent only when it changed), paths, fills, bit blocks and images.
#include "job_context.h"
#include "output_bridge.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Three bytes a pixel to four (the fourth 0), turned round (blue, green, red to red, green, blue) or
// not; returns the pixels done, eight at a time by two lanes of byte shuffles where the processor has
// AVX2, then four at a time by one where it has SSSE3.
uint32_t widenPixels(const uint8_t* p, uint8_t* o, uint32_t w, bool turn) {
    uint32_t x = 0;
#if defined(__x86_64__)
    // The processor is asked once; the static keeps the answer for later lines.
    static const bool lanes = __builtin_cpu_supports("avx2");
    static const bool shuffle = __builtin_cpu_supports("ssse3");
    if (lanes)
        x = [&]() __attribute__((target("avx2"))) {
            // An index of -1 makes the shuffle write 0, which gives the fourth byte. The shuffle
            // works inside each 16-byte lane, so the same twelve indices stand twice and the
            // second lane must be loaded with its own pixels.
            const __m256i order =
                turn ? _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1, 2, 1, 0, -1, 5,
                                        4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1)
                     : _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3,
                                        4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
            uint32_t k = 0;
            // Each lane loads 16 of the 12 bytes it uses, the second from byte 12: ten pixels must remain.
            for (; k + 10 <= w; k += 8) {
                const uint8_t* at = p + 3 * size_t(k);
                // The second load covers bytes 12 to 27 from at, and byte 27 already belongs to
                // the tenth pixel; with fewer than ten left it would read past the line.
                const __m256i v = _mm256_inserti128_si256(
                    _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 12)), 1);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 4 * size_t(k)),
                                    _mm256_shuffle_epi8(v, order));
            }
            return k;
        }
    ();
    if (shuffle)
        x = [&]() __attribute__((target("ssse3"))) {
            const __m128i order = turn ? _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1)
                                       : _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
            // Goes on where the wider loop stopped, or from 0 when that loop did not run.
            uint32_t k = x;
            // A load reads 16 of the 12 bytes it uses: six pixels must remain.
            for (; k + 6 <= w; k += 4)
                _mm_storeu_si128(
                    reinterpret_cast<__m128i*>(o + 4 * size_t(k)),
                    _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * size_t(k))),
                                     order));
            return k;
        }
    ();
#endif
    // May be less than w, and is 0 without the shuffles; the caller finishes the line. With w = 20
    // both loops together stop at 16 and leave four pixels.
    return x;
}

// Calls a render entry; a missing one fails like any refused call.
template <typename F, typename... A> uint16_t rc(F f, A... a) {
    return f ? f(a...) : uint16_t(ImmdNotSupported);
}
// Needs a variable named t in scope and adds the render context as the last argument. The result
// is 0 on success, so callers chain calls by testing r before the next one.
#define R(name, ...) rc(t->render.name, __VA_ARGS__ __VA_OPT__(, ) t->renderContext)

// Differences and sums of outside coordinates, held to 32 bits instead of overflowing.
int32_t clamp32(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}
// From -2000000000 to 2000000000 gives 2147483647, where a plain 32-bit subtraction would
// overflow.
int32_t span(int32_t from, int32_t to) {
    return clamp32(int64_t(to) - from);
}

// Records hold their fields at odd alignments, hence the copy. Nothing is checked here: the caller
// must know that at plus the size of T lies inside the record.
template <typename T> T rd(const uint8_t* p, size_t at) {
    T v;
    std::memcpy(&v, p + at, sizeof v);
    return v;
}

// Direction by {turn flag set, orientation not 1, half-turn}.
constexpr uint16_t kDirection[8] = {1, 2, 4, 3, 3, 4, 1, 2};

// Hatch figures, one row a word from the top, leftmost pixel in the highest bit.
constexpr uint16_t kHatch16[6][16] = {
    {0, 0, 0, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0, 0, 0, 0, 0, 0, 0},
    {0x0180, 0x0180, 0x0180, 0x0180, 0x0180, 0x0180, 0x0180, 0x0180, 0x0180, 0x0180, 0x0180, 0x0180, 0x0180,
     0x0180, 0x0180, 0x0180},
    {0xC000, 0x6000, 0x3000, 0x1800, 0x0C00, 0x0600, 0x0300, 0x0180, 0x00C0, 0x0060, 0x0030, 0x0018, 0x000C,
     0x0006, 0x0003, 0x8001},
    {0x0003, 0x0006, 0x000C, 0x0018, 0x0030, 0x0060, 0x00C0, 0x0180, 0x0300, 0x0600, 0x0C00, 0x1800, 0x3000,
     0x6000, 0xC000, 0x8001},
    {0x0180, 0x0180, 0x0180, 0x0180, 0x0180, 0x0180, 0x0180, 0xFFFF, 0xFFFF, 0x0180, 0x0180, 0x0180, 0x0180,
     0x0180, 0x0180, 0x0180},
    {0xC001, 0x6003, 0x3006, 0x180C, 0x0C18, 0x0630, 0x0360, 0x01C0, 0x01C0, 0x0360, 0x0630, 0x0C18, 0x180C,
     0x3006, 0x6003, 0xC001},
};
// Here the leftmost pixel is bit 23 of the word. These figures serve 540 by 540 dots, one and a
// half times 360, a step the 16-pixel figures cannot reach by repeating whole pixels.
constexpr uint32_t kHatch24[6][24] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0x003800, 0x003800, 0x003800, 0x003800, 0x003800, 0x003800, 0x003800, 0x003800,
     0x003800, 0x003800, 0x003800, 0x003800, 0x003800, 0x003800, 0x003800, 0x003800,
     0x003800, 0x003800, 0x003800, 0x003800, 0x003800, 0x003800, 0x003800, 0x003800},
    {0xE00000, 0x700000, 0x380000, 0x1C0000, 0x0E0000, 0x070000, 0x038000, 0x01C000,
     0x00E000, 0x007000, 0x003800, 0x001C00, 0x000E00, 0x000700, 0x000380, 0x0001C0,
     0x0000E0, 0x000070, 0x000038, 0x00001C, 0x00000E, 0x000007, 0x800003, 0xC00001},
    {0x000380, 0x000700, 0x000E00, 0x001C00, 0x003800, 0x007000, 0x00E000, 0x01C000,
     0x038000, 0x070000, 0x0E0000, 0x1C0000, 0x380000, 0x700000, 0xE00000, 0xC00001,
     0x800003, 0x000007, 0x00000E, 0x00001C, 0x000038, 0x000070, 0x0000E0, 0x0001C0},
    {0x01C000, 0x01C000, 0x01C000, 0x01C000, 0x01C000, 0x01C000, 0x01C000, 0x01C000,
     0x01C000, 0x01C000, 0x01C000, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0x01C000, 0x01C000,
     0x01C000, 0x01C000, 0x01C000, 0x01C000, 0x01C000, 0x01C000, 0x01C000, 0x01C000},
    {0xE00003, 0x700007, 0x38000E, 0x1C001C, 0x0E0038, 0x070070, 0x0380E0, 0x01C1C0,
     0x00E380, 0x007700, 0x003E00, 0x001C00, 0x001C00, 0x003E00, 0x007700, 0x00E380,
     0x01C1C0, 0x0380E0, 0x070070, 0x0E0038, 0x1C001C, 0x38000E, 0x700007, 0xE00003},
};

// Indexed by the GDI mix mode, 1 to 16; entry 0 is a filler. Mix 13, copy pen, gives 0xF0, and mix
// 11, no operation, gives 0xAA, which leaves the destination alone.
constexpr uint8_t kMixToRop3[17] = {0xF0, 0x00, 0x05, 0x0A, 0x0F, 0x50, 0x55, 0x5A, 0x5F,
                                    0xA0, 0xA5, 0xAA, 0xAF, 0xF0, 0xF5, 0xFA, 0xFF};

// The bitmap object of image records and pattern brushes.
constexpr size_t kBitmapHeader = 28;
// A run-length code names its own line length and height; nothing larger is expanded.
constexpr uint64_t kLargestExpansion = 512u << 20;
// Owns nothing: the pointers lead into the caller's block and are good as long as that block is.
struct BitmapView {
    uint16_t kind, compression;
    uint32_t width, height, bytesPerLine, paletteBytes, codedSize;
    const uint32_t* palette; // unaligned-safe copies are taken where read
    const uint8_t* paletteBytesAt;
    const uint8_t* bits;
    size_t bitsAvailable;
};

// Checks that the header and the palette fit, and no more. Whether the lines fit in bitsAvailable,
// and whether bytesPerLine suffices for the width, is left to the callers, which must test both
// before reading pixels.
bool readBitmap(const uint8_t* p, size_t size, BitmapView& v) {
    if (!p || size < kBitmapHeader)
        return false;
    v.kind = rd<uint16_t>(p, 0);
    v.compression = rd<uint16_t>(p, 2);
    v.width = rd<uint32_t>(p, 4);
    v.height = rd<uint32_t>(p, 8);
    v.bytesPerLine = rd<uint32_t>(p, 12);
    v.paletteBytes = rd<uint32_t>(p, 16);
    v.codedSize = rd<uint32_t>(p, 20);
    // The size is known to be at least 28 here, so the subtraction cannot wrap, while adding
    // header and palette sizes could.
    if (v.paletteBytes > size - kBitmapHeader)
        return false;
    v.paletteBytesAt = p + kBitmapHeader;
    v.bits = v.paletteBytesAt + v.paletteBytes;
    v.bitsAvailable = size - kBitmapHeader - v.paletteBytes;
    return true;
}

// A result of 0 marks a kind that OutImage refuses. Kinds 5 and 6 share one code because their
// pixels are brought to the same order before they are sent.
uint32_t bitCodeOf(uint16_t kind) {
    switch (kind) {
    case 0:
        return ImmdBits1;
    case 1:
        return ImmdBits4;
    case 2:
        return ImmdBits8;
    case 3:
        return ImmdBitsGrey;
    case 5:
    case 6:
        return ImmdBitsRgb;
    default:
        return 0;
    }
}

// The stored bytes a line of the bitmap holds for its kind (three bytes a pixel for 5 and 6).
uint64_t leastLine(uint16_t kind, uint32_t width) {
    if (kind == 5 || kind == 6)
        return uint64_t{width} * 3;
    return ImmdLeastBytesPerLine(width, bitCodeOf(kind));
}

// Windows RLE8 (nibbles = false) and RLE4 into bytesPerLine x height, top line first. Runs past a line
// end are cut, nothing past the coded size is read, nothing past the buffer written.
void expandRle(const uint8_t* code, size_t codeSize, bool nibbles, uint32_t width, uint32_t height,
               uint32_t bytesPerLine, std::vector<uint8_t>& out) {
    // Pixels that the code skips over stay 0, and the nibble case relies on this because it ORs
    // its halves in. The caller has bounded the product and made sure that a line holds width
    // pixels.
    out.assign(size_t(bytesPerLine) * height, 0);
    uint32_t x = 0, y = 0; // y counts from the bottom line
    auto put = [&](uint8_t value) {
        if (x < width && y < height) {
            // Turns the bottom-up line number round: with height 3, y = 0 writes row 2.
            uint8_t* row = out.data() + size_t(height - 1 - y) * bytesPerLine;
            if (nibbles)
                row[x / 2] |= (x & 1) ? (value & 0x0F) : uint8_t(value << 4);
            else
                row[x] = value;
        }
        // Moves on even when nothing was written, so a literal run past the line end is consumed
        // without wrapping into the next line.
        ++x;
    };
    size_t i = 0;
    while (i + 1 < codeSize && y < height) {
        uint8_t n = code[i], v = code[i + 1];
        i += 2;
        if (n > 0) {
            if (!nibbles && y < height) {
                uint32_t run = x < width ? std::min<uint32_t>(n, width - x) : 0;
                std::memset(out.data() + size_t(height - 1 - y) * bytesPerLine + x, v, run);
                x += run;
                continue;
            }
            // The two nibbles of the value alternate, high one first: count 5 with value 0x3A
            // writes 3, A, 3, A, 3.
            for (uint32_t k = 0; k < n && x < width; ++k)
                put(nibbles ? ((k & 1) ? v & 0x0F : v >> 4) : v);
            continue;
        }
        // A zero count makes the second byte a command: 0 ends the line, 1 ends the picture, 2
        // moves by the next two bytes, and 3 or more is the length of a literal run.
        if (v == 0) {
            x = 0;
            ++y;
        } else if (v == 1) {
            break;
        } else if (v == 2) {
            if (i + 1 >= codeSize)
                break;
            x += code[i];
            y += code[i + 1];
            i += 2;
        } else {
            size_t bytes = nibbles ? (size_t(v) + 1) / 2 : v;
            // Literal runs are padded to an even number of bytes: five nibbles take 3 bytes and
            // are followed by one of padding, so i moves by 4.
            size_t padded = (bytes + 1) & ~size_t(1);
            for (uint32_t k = 0; k < v; ++k) {
                size_t at = i + (nibbles ? k / 2 : k);
                if (at >= codeSize)
                    break;
                uint8_t b = code[at];
                put(nibbles ? ((k & 1) ? b & 0x0F : b >> 4) : b);
            }
            i += padded;
        }
    }
}

// r carries the state of a whole chain: when an earlier call has failed, nothing is sent. The low
// byte of the colour goes first, and the value is remembered after success alone, so a refused
// colour is tried again next time.
void sendColour(OutputOpsTable* t, uint32_t c, uint16_t& r) {
    if (r || int32_t(c) == t->sentColour)
        return;
    r = R(ImmdSetColor, uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 0u);
    if (!r)
        t->sentColour = int32_t(c);
}
// The same for the background; the final 1 in the call tells it from the foreground's 0.
void sendBackground(OutputOpsTable* t, uint32_t c, uint16_t& r) {
    if (r || int32_t(c) == t->sentBackground)
        return;
    r = R(ImmdSetColor, uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 1u);
    if (!r)
        t->sentBackground = int32_t(c);
}
void sendRop(OutputOpsTable* t, uint16_t rop, uint16_t& r) {
    if (r || rop == t->sentRop)
        return;
    r = R(ImmdSetRop, uint32_t(rop));
    if (!r)
        t->sentRop = rop;
}
// Back to a solid brush unless that is what was sent last.
void resetBrush(OutputOpsTable* t, uint16_t& r) {
    if (r || (t->sentBrushKind == 0 && t->sentBrushMode == 1))
        return;
    r = R(ImmdSetBrush, static_cast<const ImmdBitmap*>(nullptr), 1u);
    if (!r) {
        t->sentBrushKind = 0;
        t->sentBrushMode = 1;
    }
}
// Takes the module back to no pushed clip, stopping at the first refusal. It runs before the band,
// the page or the origin changes and before a new path clip is set.
void popClips(OutputOpsTable* t, uint16_t& r) {
    while (!r && t->clipLevels > 0) {
        r = R(ImmdPopClip);
        --t->clipLevels;
    }
}

// Drops the dash lengths but keeps dashBlock and its capacity for the next long list;
// OutFreeDrawingBlocks is what releases it.
void resetPen(OutPen& pen) {
    pen.style = 0;
    pen.miterLimit = 10;
    pen.width = 1;
    pen.colour = 0;
    pen.background = 0xFFFFFF;
    pen.dashes = nullptr;
    pen.dashCount = 0;
}
// The pattern bytes stay allocated. Style 0 keeps OutApplyBrush from reading them.
void resetBrushState(OutBrush& brush) {
    brush.style = 0;
    brush.hatch = 0;
    brush.colour = 0;
    brush.background = 0xFFFFFF;
}

// Widened points of a figure record: x, y pairs.
bool widen(const void* points, uint32_t pointBytes, uint64_t values, bool wide, std::vector<int32_t>& out) {
    // values counts coordinates, two for each point, and is 64 bits wide so that a huge count in a
    // record cannot wrap round to a small need.
    uint64_t need = values * (wide ? 4 : 2);
    if (!points || need > pointBytes)
        return false;
    out.resize(values);
    const auto* p = static_cast<const uint8_t*>(points);
    for (uint64_t i = 0; i < values; ++i)
        out[i] = wide ? rd<int32_t>(p, i * 4) : rd<int16_t>(p, i * 2);
    return true;
}

// The cut picture of OutImage lives in a block kept for the page's next image (fresh pages of a large
// picture cost more than cutting it); the end of a page gives it back.
thread_local std::unique_ptr<uint8_t[]> cut;
// Bytes held by cut, 0 when it holds none. Both are per thread, so the page has to end on the
// thread that drew its images for the block to be given back.
thread_local size_t cutSize;

} // namespace

uint8_t MixToRop3(uint32_t mix) {
    return mix >= 1 && mix <= 16 ? kMixToRop3[mix] : 0xF0;
}

// The dash pointer may lead into the block freed here, so it is cleared as well. A pattern brush
// still selected afterwards meets a null pattern, which readBitmap refuses.
void OutFreeDrawingBlocks(OutputOpsTable* t) {
    cut.reset();
    cutSize = 0;
    std::free(t->pen.dashBlock);
    t->pen.dashBlock = nullptr;
    t->pen.dashBlockCapacity = 0;
    t->pen.dashes = nullptr;
    t->pen.dashCount = 0;
    std::free(t->brush.pattern);
    t->brush.pattern = nullptr;
    t->brush.patternSize = 0;
}

// Sets each remembered value to one that stands for nothing sent, so the next use goes out to the
// render module. The chosen pen, brush and colours are left as they are.
void OutForgetSent(OutputOpsTable* t) {
    t->sentColour = t->sentBackground = t->sentLineWidth = -1;
    t->sentDashKind = t->sentEndCap = t->sentJoin = t->sentMiterLimit = kUnsent;
    t->sentBrushKind = t->sentHatch = t->sentRop = kUnsent;
    t->sentBrushMode = -1;
}

// Start state of a page. bandState 1 makes the next OutNextBand begin at the leading edge,
// clipState -1 keeps OutSetClip from taking an old rectangle as still in force, and mix pair
// 0x0D0D matches the two 0xF0 operations beside it.
void OutResetDrawingState(OutputOpsTable* t) {
    OutForgetSent(t);
    t->origin[0] = t->origin[1] = 0;
    t->bracketCount = t->figureInProgress = 0;
    t->clipState = -1;
    t->lastPoint[0] = t->lastPoint[1] = -1;
    t->clipLevels = 0;
    t->bandState = 1;
    t->mixPair = 0x0D0D;
    t->foregroundRop = t->backgroundRop = 0xF0;
    resetPen(t->pen);
    resetBrushState(t->brush);
    t->currentColour = 0;
}

// Creates the render context if there is none, opens the page, picks the direction from turn and
// orientation, and works out the band height that OutNextBand uses by default. The result is the
// table's band count, or 0 when a step fails.
int32_t OutStartPage(JobContext* job, uint32_t out[2]) {
    OutputOpsTable* t = OutTable(job);
    if (!t)
        return 0;
    const uint32_t m = t->border;
    if (!t->renderContext) {
        RenderContextRequest request{};
        request.callback = OutBandSink;
        request.user = t;
        request.bytesPerPixel = 4;
        request.flags = t->renderFlags | 0x40000;
        request.resolution = t->resolutionX;
        // The border lies on both sides of the surface, hence twice in each measure; OutBandSink
        // computes its line width the same way and the two must agree.
        RenderSurfaceSize size{t->surfaceWidth + 2 * m, t->surfaceHeight + 2 * m, 64};
        t->renderContext =
            t->render.ImmdCreateContext ? t->render.ImmdCreateContext(&request, &size) : nullptr;
        if (!t->renderContext) {
            OutReleaseAfterFailedContext(job, t);
            return 0;
        }
    }
    if (!OutPageHandshake(job, t))
        return 0;
    if (R(ImmdStartPage, uint32_t(t->pageMode)))
        return 0;
    t->pageFlags |= kPageOpen;
    (void)R(ImmdPageOption, 0u);

    const JobRecord& rec = job->record;
    if (((rec.jobOptions & 0x800000) || (rec.featureBits & 0x1000)) && (job->optionFlags & 0x8000))
        t->halfTurn = t->halfTurn ? 0 : 1;
    const int32_t W = int32_t(t->surfaceWidth), H = int32_t(t->surfaceHeight), mm = int32_t(m);
    // Three bits form the index. With no turn flag, an orientation other than 1 and a half-turn it
    // is 2 + 1 = 3, which gives direction 3.
    uint16_t d = kDirection[(t->turnFlag ? 4 : 0) + (t->orientation != 1 ? 2 : 0) + (t->halfTurn ? 1 : 0)];
    t->bandDirection = d;
    switch (d) {
    case 1:
        t->transform = {1, 0, 0, 1, mm, mm};
        break;
    case 2:
        // The -1 keeps the mirrored page on the surface: with W = 100 and a border of 10, x = 0
        // lands on 109 and x = 99 on 10.
        t->transform = {-1, 0, 0, -1, W + mm - 1, H + mm - 1};
        break;
    case 3:
        t->transform = {0, 1, -1, 0, W + mm - 1, mm};
        break;
    default:
        t->transform = {0, -1, 1, 0, mm, H + mm - 1};
        break;
    }
    if (R(ImmdSetTransform, static_cast<const PageTransform*>(&t->transform)))
        return 0;
    OutResetDrawingState(t);

    // Bands advance along the height in directions 1 and 2 and along the width in the others.
    uint32_t L = d <= 2 ? rec.sheetHeight : rec.sheetWidth;
    uint32_t h = t->bandCount ? (L + m) / t->bandCount : L + m;
    // Rounded up to whole units of 64 lines, at least one. A length of 7000 with border 20 in 10
    // bands gives 702, which becomes 704, so out receives 64 and 11.
    h = h < 64 ? 64 : (h + 63) / 64 * 64;
    t->bandHeight = h;
    if (out) {
        out[0] = 64;
        out[1] = h / 64;
    }
    return t->bandCount;
}

// Steps bandRect to the next strip of the page and tells the render module how many 64-line units
// to produce. Returns 1 for a band, 2 for the last one and 0 on failure; units, when not 0,
// replaces the page's own band height for this call.
int32_t OutNextBand(JobContext* job, int32_t rect[4], uint32_t units) {
    OutputOpsTable* t = OutTable(job);
    if (!t)
        return 0;
    uint16_t r = 0;
    popClips(t, r);
    if (r)
        return 0;
    const int64_t b = units ? 64 * int64_t(units) : int64_t(t->bandHeight);
    const int64_t m = t->border, pw = job->record.sheetWidth, ph = job->record.sheetHeight;
    int64_t q[4];
    for (int i = 0; i < 4; ++i)
        q[i] = t->bandRect[i];
    int32_t result;
    uint32_t sendUnits;
    if (t->bandState == 1 || t->bandState == 2) {
        // The first band starts at the page edge and is shorter by the border, which takes up part
        // of its lines. With b = 704 and border 20, direction 1 covers 0 to 684 and then 684 to
        // 1388; directions 2 and 4 run the same way from the far edge.
        bool first = t->bandState == 1;
        bool last = false;
        switch (t->bandDirection) {
        case 1:
            q[0] = 0, q[2] = pw;
            q[1] = first ? 0 : q[3];
            q[3] = first ? b - m : q[1] + b;
            if (q[3] >= ph)
                q[3] = ph, last = true;
            break;
        case 2:
            q[0] = 0, q[2] = pw;
            q[3] = first ? ph : q[1];
            q[1] = first ? ph + m - b : q[3] - b;
            if (q[1] <= 0)
                q[1] = 0, last = true;
            break;
        case 3:
            q[1] = 0, q[3] = ph;
            q[0] = first ? 0 : q[2];
            q[2] = first ? b - m : q[0] + b;
            if (q[2] >= pw)
                q[2] = pw, last = true;
            break;
        default:
            q[1] = 0, q[3] = ph;
            q[2] = first ? pw : q[0];
            q[0] = first ? pw + m - b : q[2] - b;
            if (q[0] <= 0)
                q[0] = 0, last = true;
            break;
        }
        // Moved on before the render module is asked, so a refusal there does not bring the same
        // band back.
        t->bandState = last ? 3 : 2;
        result = last ? 2 : 1;
        int64_t extent = t->bandDirection <= 2 ? q[3] - q[1] : q[2] - q[0];
        // The first band asks for the full height, border included. Later ones ask for what the
        // rectangle covers: a last band of 100 lines needs 2 units.
        sendUnits = uint32_t(first ? (b + 63) / 64 : (extent + 63) / 64);
    } else if (t->bandState == 3) {
        // After the last band a call gives an empty rectangle, asks for zero units and returns 1.
        // The state stays at 3, so further calls do the same.
        q[0] = q[1] = q[2] = q[3] = 0;
        result = 1;
        sendUnits = 0;
    } else {
        return 0;
    }
    for (int i = 0; i < 4; ++i)
        t->bandRect[i] = int32_t(q[i]);
    if (rect)
        std::memcpy(rect, t->bandRect, sizeof t->bandRect);
    if (R(ImmdNextBand, sendUnits))
        return 0;
    // Each new band starts with nothing assumed about what the render module still holds, so
    // colours, brush, pen and clip go out again when next used.
    OutForgetSent(t);
    t->clipState = -1;
    t->bracketCount = t->figureInProgress = 0;
    t->lineMode = 0;
    return result;
}

// Pushed clips come off before the page is ended. If a call fails the closing handshake is
// skipped, yet the open flag is cleared and the drawing blocks are freed all the same.
int32_t OutEndPage(JobContext* job, int32_t abandon) {
    OutputOpsTable* t = OutTable(job);
    if (!t)
        return 0;
    uint16_t r = 0;
    popClips(t, r);
    if (!r)
        r = R(ImmdEndPage);
    t->pageFlags &= ~kPageOpen;
    int32_t ok = r ? 0 : OutPageEndHandshake(t, abandon);
    resetPen(t->pen);
    resetBrushState(t->brush);
    OutFreeDrawingBlocks(t);
    return ok;
}

// The callback given to the render module in OutStartPage; user is the table. It passes one unit
// of 64 lines on to the band output and answers 1 to go on or 0 for failure.
int OutBandSink(uint16_t kind, uint16_t index, const uint8_t* bits, uint32_t value, void* user,
                const ImmdBandRect* rect) {
    auto* t = static_cast<OutputOpsTable*>(user);
    if (!t || !rect)
        return 0;
    const uint32_t width = t->surfaceWidth + 2 * t->border;
    const uint64_t bpl = ImmdBytesPerLine(width);
    int64_t first = int64_t(index) * 64, end = first + 64;
    // The incoming rectangle includes its right and bottom edges; the outgoing one ends one past
    // them.
    BandRect br{rect->left, rect->top, rect->right + 1, rect->bottom + 1};
    if (t->bandShift) {
        uint32_t res = t->orientation == 1 ? t->resolutionY : t->resolutionX;
        int64_t shift = int64_t(res) * 42 / 360;
        end -= shift;
        // A unit left with no line is not sent at all.
        if (end <= 0)
            return 1;
        first -= shift;
        if (first < 0) {
            // A local count of lines, unrelated to the picture block of the same name. The bits
            // and the rectangle must be shortened by the same number.
            int64_t cut = -first;
            first = 0;
            bits += cut * bpl;
            br.top = 0;
            br.bottom -= int32_t(cut);
        }
    }
    BandBits bb{uint32_t(bpl), 0, bits};
    BandArea area{0, int32_t(first), int32_t(width), int32_t(end)};
    BandInfo info{index, kind, value, t->border};
    int32_t result;
    // The extended entry is preferred when present; it alone receives the area a second time for a
    // white band.
    if (t->bw.bandOutEx)
        result = t->bw.bandOutEx(t->bandJob, &br, &bb, nullptr, &area, &info,
                                 kind == ImmdBandWhite ? &area : nullptr, nullptr);
    else if (t->bw.bandOut)
        result = t->bw.bandOut(t->bandJob, &br, &bb, nullptr, &area, &info);
    else
        return 0;
    return result < 0 ? 0 : 1;
}

// Answers two kinds of request: 2 gives dash lengths and returns how many, 1 gives a hatch bitmap
// and returns width in the high and height in the low 16 bits. A null answer asks for that figure
// alone, so a caller can size its buffer first; 0 means no such pattern.
uint32_t OutGetPattern(const PatternRequest* q) {
    if (!q)
        return 0;
    if (q->kind == 2) {
        uint32_t r = q->resolutionX;
        int32_t lng = r < 360 ? 45 : int32_t(r / 8), sht = r < 360 ? 15 : int32_t(r / 24);
        // At 600 dots the lengths are 75 and 25; a pen 10 wide makes them 85 and 35.
        lng += int32_t(q->penWidth);
        sht += int32_t(q->penWidth);
        int32_t a[6];
        uint32_t n = 0;
        // Lengths alternate between drawn and left out, so their number is even. Style 3 at 360
        // dots with width 0 is 45, 15, 15, 15.
        switch (q->style) {
        case 1:
            a[0] = lng, a[1] = sht, n = 2;
            break;
        case 2:
            a[0] = sht, a[1] = sht, n = 2;
            break;
        case 3:
            a[0] = lng, a[1] = a[2] = a[3] = sht, n = 4;
            break;
        case 4:
            a[0] = lng;
            std::fill(a + 1, a + 6, sht);
            n = 6;
            break;
        default:
            return 0;
        }
        if (q->answer)
            std::memcpy(q->answer, a, n * sizeof(int32_t));
        return n;
    }
    if (q->kind != 1 || q->style > 5)
        return 0;
    const uint32_t hatch = q->style;
    uint32_t w, h;
    bool big = q->resolutionX == 540 && q->resolutionY == 540;
    // Whole repeats of each figure pixel: 720 dots give 2 and a 32 by 32 bitmap, while 600 still
    // gives 1. The lower bound keeps the divisions below from dividing by zero.
    uint32_t sx = std::max(1u, q->resolutionX / 360), sy = std::max(1u, q->resolutionY / 360);
    if (big)
        w = h = 24;
    else
        w = 16 * sx, h = 16 * sy;
    if (q->answer) {
        auto* out = static_cast<uint8_t*>(q->answer);
        const uint32_t bpl = (w + 7) / 8;
        std::memset(out, 0, size_t(bpl) * h);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                bool set = big ? (kHatch24[hatch][y] >> (23 - x)) & 1
                               : (kHatch16[hatch][y / sy] >> (15 - x / sx)) & 1;
                if (set)
                    out[y * bpl + x / 8] |= uint8_t(0x80 >> (x % 8));
            }
    }
    return w << 16 | h;
}

// Sends what differs from the last pen sent, stopping at the first refusal. Style 5 draws no line
// and succeeds at once; background asks for the pass that paints the gaps of a dashed line in the
// background colour.
int32_t OutApplyPen(OutputOpsTable* t, bool background) {
    const uint32_t k = t->pen.style & 0xF;
    if (k == 5)
        return 1;
    uint16_t r = 0;
    if (k == 7 || k != t->sentDashKind || background) {
        std::vector<int32_t> dashes;
        if (k >= 1 && k <= 4) {
            int32_t a[8];
            PatternRequest q{{}, t->resolutionX, t->resolutionY, t->pen.width, 2, k, a};
            uint32_t n = t->patternProvider ? t->patternProvider(&q) : OutGetPattern(&q);
            // The provider's count is cut to the array's size. A count of 0 leaves the list empty,
            // which is sent as no dashes at all.
            dashes.assign(a, a + std::min<uint32_t>(n, 8));
        } else if (k == 7) {
            if (t->pen.dashes)
                dashes.assign(t->pen.dashes, t->pen.dashes + t->pen.dashCount);
        } else if (k == 8) {
            dashes = {1, 1};
        }
        // A zero length at each end swaps drawn parts and gaps: 75, 25 becomes 0, 75, 25, 0, which
        // leaves 75 out and draws 25.
        if ((background || (t->pen.style & 0x8000)) && !dashes.empty()) {
            dashes.insert(dashes.begin(), 0);
            dashes.push_back(0);
        }
        r = R(ImmdSetDash, static_cast<const int32_t*>(dashes.data()), uint32_t(dashes.size()), 0u);
        if (r)
            return 0;
        t->sentDashKind = uint16_t(k);
    }
    // Lines are painted with the current brush, so one left by a fill has to go first.
    resetBrush(t, r);
    // Width 1 is sent as 0, and it is this sent form that is remembered, so widths 0 and 1 do not
    // cause a second call.
    int32_t w = t->pen.width == 1 ? 0 : t->pen.width;
    if (!r && w != t->sentLineWidth && !(r = R(ImmdSetLineWidth, uint32_t(w))))
        t->sentLineWidth = w;
    const uint32_t capBits = t->pen.style & 0x0F00, joinBits = t->pen.style & 0xF000;
    // The bits are laid out as in GDI's extended pens: 0 is a round cap, 0x100 a square one, and
    // the rest are taken as flat.
    uint16_t cap = capBits == 0 ? 1 : capBits == 0x100 ? 2 : 0;
    uint16_t join = joinBits < 0x1000 ? 0 : joinBits == 0x1000 ? 1 : 2;
    if (!r && cap != t->sentEndCap && !(r = R(ImmdSetEndCap, uint32_t(cap))))
        t->sentEndCap = cap;
    if (!r && join != t->sentJoin && !(r = R(ImmdSetJoin, uint32_t(join))))
        t->sentJoin = join;
    // The limit matters to mitred joins alone, so it is not sent for the others; a limit of 0
    // leaves the module's value in place.
    if (!r && join == 2 && t->pen.miterLimit && t->pen.miterLimit != t->sentMiterLimit &&
        !(r = R(ImmdSetMiterLimit, uint32_t(t->pen.miterLimit))))
        t->sentMiterLimit = t->pen.miterLimit;
    sendColour(t, background ? t->pen.background : t->pen.colour, r);
    return r ? 0 : 1;
}

int32_t OutApplyBrush(OutputOpsTable* t, bool withBackground) try {
    uint16_t r = 0;
    const OutBrush& b = t->brush;
    uint32_t mode = b.style == 1 ? 0 : 1;
    // There are six hatch figures, so a higher number falls back to the solid brush instead of
    // reading past the tables.
    if (b.style == 0 || (b.style == 2 && b.hatch > 5)) {
        resetBrush(t, r);
    } else if (b.style == 1) {
        if (t->sentBrushKind != 1 || t->sentBrushMode != 0) {
            r = R(ImmdSetBrush, static_cast<const ImmdBitmap*>(nullptr), 0u);
            t->sentBrushKind = 1;
            t->sentBrushMode = 0;
        }
    } else if (b.style == 2) {
        if (t->sentBrushKind != 2 || t->sentHatch != b.hatch) {
            PatternRequest q{{}, t->resolutionX, t->resolutionY, t->pen.width, 1, b.hatch, nullptr};
            // The first call has no answer buffer and gives the size; the second fills the buffer
            // made from it.
            uint32_t wh = OutGetPattern(&q);
            uint32_t w = wh >> 16, h = wh & 0xFFFF, bpl = (w + 7) / 8;
            std::vector<uint8_t> bits(size_t(bpl) * h);
            q.answer = bits.data();
            OutGetPattern(&q);
            ImmdBitmap bm{bits.data(), w, h, bpl, ImmdBits1};
            r = R(ImmdSetBrush, static_cast<const ImmdBitmap*>(&bm), 1u);
            t->sentBrushKind = 2;
            t->sentHatch = b.hatch;
            t->sentBrushMode = 1;
        }
    } else if (b.style == 3) {
        BitmapView v;
        if (!readBitmap(b.pattern, b.patternSize, v) || !v.width || !v.height)
            return 0;
        std::vector<uint8_t> rgb;
        ImmdBitmap bm{v.bits, v.width, v.height, v.bytesPerLine, 0};
        uint64_t need = uint64_t(v.bytesPerLine) * v.height;
        if (v.kind == 0 || v.kind == 3) {
            bm.bitCode = v.kind == 0 ? ImmdBits1 : ImmdBitsGrey;
        } else if (v.kind == 1 || v.kind == 2 || v.kind == 5 || v.kind == 6 || v.kind == 7) {
            uint32_t perPixel = v.kind == 1 ? 0 : v.kind == 2 ? 1 : 4;
            uint64_t least = v.kind == 1 ? (uint64_t(v.width) + 1) / 2 : uint64_t(v.width) * perPixel;
            // Has to come before the loops below, which read each line without further tests. It
            // also bounds the RGB buffer, since the picture is known to lie inside the record.
            if (v.bytesPerLine < least || need > v.bitsAvailable)
                return 0;
            rgb.assign(size_t(v.width) * v.height * 4, 0);
            const uint32_t entries = v.paletteBytes / 4;
            {
                for (uint32_t y = 0; y < v.height; ++y)
                    for (uint32_t x = 0; x < v.width; ++x) {
                        const uint8_t* row = v.bits + size_t(y) * v.bytesPerLine;
                        uint8_t* o = rgb.data() + (size_t(y) * v.width + x) * 4;
                        if (v.kind <= 2) {
                            uint32_t idx =
                                v.kind == 1 ? ((x & 1) ? row[x / 2] & 0xF : row[x / 2] >> 4) : row[x];
                            // An index beyond the palette leaves the pixel at 0, black. Entries
                            // are stored blue first, so bytes 2 and 0 change places.
                            if (idx < entries) {
                                const uint8_t* e = v.paletteBytesAt + idx * 4;
                                o[0] = e[2], o[1] = e[1], o[2] = e[0];
                            }
                        } else {
                            const uint8_t* s = row + x * 4;
                            bool swap = v.kind != 6;
                            o[0] = swap ? s[2] : s[0], o[1] = s[1], o[2] = swap ? s[0] : s[2];
                        }
                    }
            }
            // From here the bitmap points into rgb, which must outlive the call below. The stored
            // bits were checked above, so need drops to 0 for the common test.
            bm = {rgb.data(), v.width, v.height, v.width * 4, ImmdBitsRgb};
            need = 0;
        } else {
            return 0;
        }
        if (need > v.bitsAvailable || v.bytesPerLine < leastLine(v.kind, v.width))
            return 0;
        r = R(ImmdSetBrush, static_cast<const ImmdBitmap*>(&bm), 1u);
        t->sentBrushKind = 3;
        t->sentBrushMode = 1;
    } else {
        resetBrush(t, r);
    }
    sendColour(t, b.colour, r);
    if (mode != 0 && withBackground)
        sendBackground(t, b.background, r);
    return r ? 0 : 1;
} catch (...) {
    return 0; // a picture or figure too large for memory
}

// Paints the path gathered so far. 0x08 fills, 0x04 strokes with the pen, and 0x20 strokes with
// the brush. Filling and stroking use the path up, so it is kept explicitly before each pass that
// another one follows.
int32_t OutStrokeFill(OutputOpsTable* t, uint32_t flags, uint32_t fillRule) {
    const uint32_t k = t->pen.style & 0xF;
    bool painted = false;
    uint16_t r = 0;
    if (flags & 0x08) {
        if (!OutApplyBrush(t, t->foregroundRop == t->backgroundRop))
            return 0;
        // A hollow brush fills nothing, and painted stays false so that the path is still dealt
        // with below.
        if (t->brush.style != 1) {
            if ((flags & 0x04) && k != 5)
                r = R(ImmdKeepPath);
            sendRop(t, t->foregroundRop, r);
            if (!r)
                r = R(ImmdFillPath, fillRule);
            painted = true;
        }
    }
    const bool stroke = (flags & 0x04) && k != 5;
    // Dash styles 1 to 4 get an extra pass for their gaps before the dashes themselves. Background
    // operation 0xAA would leave the page unchanged, so the pass is skipped then.
    if (!r && stroke && !(flags & 0x20) && t->backgroundRop != 0xAA && k != 0 && k != 6 && k != 7 && k != 8) {
        if (!OutApplyPen(t, true))
            return 0;
        sendRop(t, t->backgroundRop, r);
        if (!r)
            r = R(ImmdKeepPath);
        if (!r)
            r = R(ImmdStrokePath);
    }
    if (!r && (stroke || (flags & 0x20))) {
        // The order matters: OutApplyPen puts back the solid brush and sends the pen's colour, so
        // a brush meant to paint the line has to be applied after it.
        if (!OutApplyPen(t, false) || ((flags & 0x20) && !OutApplyBrush(t, false)))
            return 0;
        sendRop(t, t->foregroundRop, r);
        if (!r)
            r = R(ImmdStrokePath);
        painted = true;
    }
    // Nothing used the path up, so a new one is begun; otherwise these figures would join the next
    // path.
    if (!r && !painted)
        r = R(ImmdBeginPath);
    return r ? 0 : 1;
}

int32_t OutPathBegin(JobContext* job, const uint8_t* record, uint32_t size) {
    OutputOpsTable* t = OutTable(job);
    if (!t || !record || size < 4)
        return 0;
    if (record[1] & 0x40) {
        t->clipState = -1;
        t->lastPoint[0] = t->lastPoint[1] = -1;
    }
    if (t->bracketCount > 0 && R(ImmdBeginPath))
        return 0;
    // While this count is above 0, OutPathFigure gathers figures instead of painting each one.
    // OutPathEnd sets it back to 0, however deep it was.
    ++t->bracketCount;
    return 1;
}

int32_t OutPathEnd(JobContext* job, const uint8_t* record, uint32_t size) {
    OutputOpsTable* t = OutTable(job);
    if (!t || !record || size < 4)
        return 0;
    const uint8_t flags = record[1];
    const uint32_t fillRule = (flags & 1) ? 0 : 1;
    int32_t ok = 1;
    // With one of the paint flags the gathered path is painted; with none of them it becomes the
    // clip.
    if (flags & (0x04 | 0x08 | 0x20)) {
        ok = OutStrokeFill(t, flags, fillRule);
    } else {
        uint16_t r = 0;
        // The previous path clip comes off first, so path clips replace each other instead of
        // intersecting and the level is 1 afterwards.
        popClips(t, r);
        if (!r)
            r = R(ImmdClipPath, fillRule, 0u);
        if (!r)
            r = R(ImmdPushClip);
        if (!r) {
            t->clipLevels = 1;
            t->clipState = 2;
        }
        ok = r ? 0 : 1;
    }
    t->bracketCount = 0;
    t->figureInProgress = 0;
    return ok;
}

namespace {

// Adds one figure to the render module's path; 16-bit points arrive widened.
uint16_t addFigure(OutputOpsTable* t, uint16_t kind, const uint8_t* record, const int32_t* p, uint32_t n,
                   const std::vector<int32_t>& counts, uint32_t& fillRule) {
    // The caller has checked that p holds the coordinates this kind reads. The figure is only
    // added to the path; painting is left to OutStrokeFill, apart from the single pixel of kind
    // 256.
    uint16_t r = 0;
    auto moveTo = [&](const int32_t* q) { return R(ImmdMoveTo, q[0], q[1]); };
    auto lineTo = [&](const int32_t* q, uint32_t c) { return c ? R(ImmdLineTo, q, c) : uint16_t(0); };
    auto same = [&](const int32_t* q) { return q[0] == t->lastPoint[0] && q[1] == t->lastPoint[1]; };
    auto remember = [&](const int32_t* q) {
        t->lastPoint[0] = q[0];
        t->lastPoint[1] = q[1];
    };
    switch (kind) {
    case 1: {
        if (!n)
            break;
        uint32_t i = 0;
        if (!t->figureInProgress)
            r = moveTo(p);
        else if (!same(p))
            r = lineTo(p, 1);
        remember(p);
        i = 1;
        // One start point, then groups of three for the curves, then whatever is left as straight
        // lines. Nine points make a start, two curves and two line points; the first of those is
        // skipped when the last curve already ended there.
        uint32_t groups = (n - 1) / 3;
        if (!r && groups) {
            r = R(ImmdBezierTo, p + 2, groups * 3);
            i += groups * 3;
            remember(p + 2 * (i - 1));
        }
        if (!r && i < n) {
            if (same(p + 2 * i))
                ++i;
            if (i < n) {
                r = lineTo(p + 2 * i, n - i);
                remember(p + 2 * (n - 1));
            }
        }
        // Counts points, but is read as a flag: not 0 means a figure is open, so the next one
        // continues it with a line instead of a move.
        t->figureInProgress += n;
        break;
    }
    case 3:
    case 23:
    case 39: {
        int32_t v[5];
        std::memcpy(v, p, sizeof v);
        r = rc(kind == 3    ? t->render.ImmdFigure3
               : kind == 23 ? t->render.ImmdFigure23
                            : t->render.ImmdFigure39,
               static_cast<const int32_t*>(v), t->renderContext);
        break;
    }
    case 7:
        r = R(ImmdFigure7, p);
        break;
    case 4:
        t->lineMode |= 0x08;
        if (n)
            r = R(ImmdLineRun, p, n, n - 1);
        break;
    case 6:
        for (uint32_t i = 0; !r && i + 1 < n; i += 2) {
            // Points come in pairs as opposite corners. An empty or inverted rectangle is passed
            // over and an odd last point is ignored.
            int32_t w = span(p[2 * i], p[2 * i + 2]), h = span(p[2 * i + 1], p[2 * i + 3]);
            if (w > 0 && h > 0)
                r = R(ImmdRectangle, p[2 * i], p[2 * i + 1], w, h);
        }
        break;
    case 18:
        if (!n)
            break;
        {
            uint32_t i = 0;
            if (!t->figureInProgress)
                r = moveTo(p), i = 1;
            else if (same(p))
                i = 1;
            if (!r && i < n)
                r = lineTo(p + 2 * i, n - i);
            remember(p + 2 * (n - 1));
            t->figureInProgress += n;
        }
        break;
    case 20:
    case 22:
        if (!n)
            break;
        r = moveTo(p);
        if (!r)
            r = lineTo(p + 2, n - 1);
        if (!r)
            r = R(ImmdCloseFigure);
        fillRule = kind == 20 ? 1 : 0;
        break;
    case 72: {
        int32_t w = span(p[0], p[2]), h = span(p[1], p[3]);
        // The last two values are the full width and height of the corner ellipse, so they are
        // halved and held to half the box. A box of 100 by 40 with corners of 60 by 60 gets 30 and
        // 20; a zero in either makes it a plain rectangle.
        int32_t cw = std::min(w / 2, p[4] / 2), ch = std::min(h / 2, p[5] / 2);
        r = cw == 0 || ch == 0 ? R(ImmdRectangle, p[0], p[1], w, h)
                               : R(ImmdRoundRect, p[0], p[1], w, h, cw, ch);
        break;
    }
    case 80:
        t->lineMode = record[1] & 0x0C;
        break;
    case 256:
        // A pixel is drawn at once in the colour of OutSetColor, not the pen's, and is left out
        // while a path is being gathered.
        if (t->bracketCount == 0) {
            sendColour(t, t->currentColour, r);
            sendRop(t, t->foregroundRop, r);
            if (!r && n)
                r = R(ImmdSetPixel, p[0], p[1]);
        }
        break;
    case 16404:
    case 16406: {
        const int32_t* q = p;
        for (int32_t c : counts) {
            // Counts of 0 or less take no points, just as OutPathFigure left them out of its
            // total, so q stays in step with the data.
            if (r || c <= 0)
                continue;
            r = moveTo(q);
            if (!r)
                r = lineTo(q + 2, uint32_t(c - 1));
            q += 2 * c;
        }
        if (!r && !counts.empty())
            r = R(ImmdCloseFigure);
        fillRule = kind == 16404 ? 1 : 0;
        break;
    }
    default:
        break;
    }
    t->lastFigureKind = kind;
    return r;
}

} // namespace

// Reads one figure record, widens its points and adds it to the path. Inside a bracket it stops
// there; outside, the figure is painted straight away with the record's own flags.
int32_t OutPathFigure(JobContext* job, const uint8_t* record, const void* points, uint32_t pointBytes) try {
    OutputOpsTable* t = OutTable(job);
    if (!t || !record)
        return 0;
    const uint8_t flags = record[1];
    const uint16_t kind = rd<uint16_t>(record, 2);
    const uint32_t count = rd<uint32_t>(record, 4);
    const bool wide = flags & 0x80;
    std::vector<int32_t> values, counts;
    // Counted in coordinates, not points. The special kinds have a fixed number whatever count
    // says, and widen refuses a record that holds fewer.
    uint64_t wanted = 2 * uint64_t(count);
    if (kind == 3 || kind == 23 || kind == 39)
        wanted = 5;
    else if (kind == 7)
        wanted = 4;
    else if (kind == 72)
        wanted = 6;
    if (kind == 16404 || kind == 16406) {
        // count polygons: their point counts (uint32), then all the points.
        if (uint64_t(count) * 4 > pointBytes)
            return 0;
        uint64_t total = 0;
        counts.resize(count);
        for (uint32_t i = 0; i < count; ++i) {
            counts[i] = rd<int32_t>(static_cast<const uint8_t*>(points), i * 4);
            if (counts[i] > 0)
                total += uint64_t(counts[i]);
        }
        if (!widen(static_cast<const uint8_t*>(points) + count * 4, pointBytes - count * 4, 2 * total, wide,
                   values))
            return 0;
    } else if (kind == 81) {
        // Kind 81 closes a run of lines: the mode collected by kinds 80 and 4 serves as the paint
        // flags. Without a mode the path is begun anew and nothing is painted.
        uint32_t mode = t->lineMode;
        t->lineMode = 0;
        return mode ? OutStrokeFill(t, mode, 0) : (R(ImmdBeginPath) ? 0 : 1);
    } else if (!widen(points, pointBytes, wanted, wide, values)) {
        return 0;
    }
    const uint32_t n = kind == 16404 || kind == 16406 ? uint32_t(values.size() / 2) : count;
    uint32_t fillRule = 0;
    if (t->bracketCount > 0) {
        if (flags & 1)
            ++t->bracketCount;
        if (addFigure(t, kind, record, values.data(), n, counts, fillRule))
            return 0;
        // Flag 1 opened a level and flag 2 closes one, with 0x10 asking for the figure to be
        // closed as well.
        if ((flags & 2) && t->bracketCount > 0) {
            --t->bracketCount;
            if ((flags & 0x10) && R(ImmdCloseFigure))
                return 0;
        }
        return 1;
    }
    if (addFigure(t, kind, record, values.data(), n, counts, fillRule))
        return 0;
    // The pixel has painted itself and kind 80 merely sets the line mode, so neither has a path to
    // paint.
    if (kind == 256 || kind == 80)
        return 1;
    t->figureInProgress = 0;
    return OutStrokeFill(t, flags, fillRule);
} catch (...) {
    return 0; // a picture or figure too large for memory
}

// The colour comes from the rectangle, and the table's brush is left alone; the next OutApplyBrush
// sees from the sent values that its own must go out again. An empty or inverted rectangle
// succeeds without drawing.
int32_t OutFillRect(JobContext* job, const void*, const void*, const OutRect32* rc32) {
    OutputOpsTable* t = OutTable(job);
    if (!t || !rc32)
        return 0;
    if (rc32->right <= rc32->left || rc32->bottom <= rc32->top)
        return 1;
    uint16_t r = 0;
    resetBrush(t, r);
    sendColour(t, rc32->colour, r);
    if (!r)
        r = R(ImmdRectangle, rc32->left, rc32->top, span(rc32->left, rc32->right),
              span(rc32->top, rc32->bottom));
    sendRop(t, 0xF0, r);
    if (!r)
        r = R(ImmdFillPath, 0u);
    return r ? 0 : 1;
}

int32_t OutFillRect16(JobContext* job, const void* a, const void* b, const OutRect16* rc16) {
    if (!rc16)
        return 0;
    OutRect32 w{rc16->left, rc16->top, rc16->right, rc16->bottom, rc16->colour};
    return OutFillRect(job, a, b, &w);
}

namespace {

int32_t blitBlock(JobContext* job, int32_t x, int32_t y, uint64_t byteSize, uint32_t width, uint32_t height,
                  const uint8_t* bits, uint64_t available) {
    OutputOpsTable* t = OutTable(job);
    if (!t)
        return 0;
    uint16_t r = 0;
    resetBrush(t, r);
    // Set bits take the colour of OutSetColor, not that of the brush.
    sendColour(t, t->currentColour, r);
    if (r)
        return 0;
    // The head gives the height; a line is the data length over it. The number word is the object
    // cache's: this table keeps no bitmap resident, so every blit is drawn.
    const uint64_t bpl = height ? byteSize / height : 0;
    // A height of 0 gives a line length of 0 and is refused here. 120 bytes over 10 lines make 12
    // bytes a line, enough for a width of up to 96.
    if (!bpl || bpl > UINT32_MAX || byteSize > available || (width + 7) / 8 > bpl)
        return 0;
    ImmdBitBlock block{bits, width, uint32_t(bpl), height, 1};
    return R(ImmdBitBlockOut, static_cast<const ImmdBitBlock*>(&block), x, y, 0u) ? 0 : 1;
}

} // namespace

int32_t OutBlit16(JobContext* job, const uint8_t* record, const uint8_t* block, uint32_t blockSize) {
    if (!record || !block || blockSize < 8)
        return 0;
    int16_t width = rd<int16_t>(block, 4), height = rd<int16_t>(block, 6);
    // Turned into unsigned values a negative size would become huge, so it is refused first.
    if (width < 0 || height < 0)
        return 0;
    return blitBlock(job, rd<int16_t>(record, 4), rd<int16_t>(record, 6), rd<uint16_t>(block, 2),
                     uint32_t(width), uint32_t(height), block + 8, blockSize - 8);
}

// The 32-bit form: position at 8 and 12 of the record, and a 16-byte head with length, width and
// height at 4, 8 and 12.
int32_t OutBlit(JobContext* job, const uint8_t* record, const uint8_t* block, uint32_t blockSize) {
    if (!record || !block || blockSize < 16)
        return 0;
    return blitBlock(job, rd<int32_t>(record, 8), rd<int32_t>(record, 12), rd<uint32_t>(block, 4),
                     rd<uint32_t>(block, 8), rd<uint32_t>(block, 12), block + 16, blockSize - 16);
}

int32_t OutCheckContext(JobContext* job, uint32_t) {
    return OutTable(job) ? 1 : 0;
}

// Draws a bitmap, or a plain rectangle when there is none, into the box at bytes 4 to 19 of the
// record. The picture is checked, expanded if coded and cut to the source rectangle before it goes
// out.
int32_t OutImage(JobContext* job, const uint8_t* record, const uint8_t* bitmap, uint32_t bitmapSize,
                 const int32_t* source) try {
    OutputOpsTable* t = OutTable(job);
    if (!t || !record)
        return 0;
    const uint8_t rop = record[2];
    int32_t d[4];
    std::memcpy(d, record + 4, sizeof d);
    // The operation may combine the picture with the brush, so the brush is sent for pictures too.
    if (!OutApplyBrush(t, record[3] != 0xAA))
        return 0;
    uint16_t r = 0;
    if (!bitmap) {
        // A hollow brush has nothing to paint. Operations 0 and 0xFF are black and white whatever
        // the brush is, so they still go ahead.
        if (t->brush.style == 1 && rop != 0 && rop != 0xFF)
            return 1;
        r = R(ImmdRectangle, d[0], d[1], span(d[0], d[2]), span(d[1], d[3]));
        sendRop(t, rop, r);
        if (!r)
            r = R(ImmdFillPath, 0u);
        return r ? 0 : 1;
    }
    BitmapView v;
    if (!readBitmap(bitmap, bitmapSize, v))
        return 0;
    const uint32_t code = bitCodeOf(v.kind);
    if (!code || leastLine(v.kind, v.width) > v.bytesPerLine)
        return 0;
    const uint8_t* bits = v.bits;
    std::vector<uint8_t> expanded;
    if (v.compression == 1 || v.compression == 2) {
        // Each compression goes with one kind, 1 with bytes and 2 with nibbles, and a mismatch
        // either way is refused. The size limit stands before the expansion because that allocates
        // the full picture from the header's numbers.
        if ((v.compression == 1) != (v.kind == 2) || (v.compression == 2) != (v.kind == 1) ||
            v.codedSize > v.bitsAvailable || uint64_t(v.bytesPerLine) * v.height > kLargestExpansion)
            return 0;
        expandRle(v.bits, v.codedSize, v.compression == 2, v.width, v.height, v.bytesPerLine, expanded);
        bits = expanded.data();
    } else if (v.compression != 0) {
        return 0;
    } else if (uint64_t(v.bytesPerLine) * v.height > v.bitsAvailable) {
        return 0;
    }
    // The source rectangle, clipped to the bitmap.
    int64_t s[4] = {0, 0, v.width, v.height};
    if (source)
        for (int i = 0; i < 4; ++i)
            s[i] = source[i];
    s[0] = std::clamp<int64_t>(s[0], 0, v.width), s[2] = std::clamp<int64_t>(s[2], 0, v.width);
    s[1] = std::clamp<int64_t>(s[1], 0, v.height), s[3] = std::clamp<int64_t>(s[3], 0, v.height);
    // Nothing of the bitmap is asked for, which counts as success.
    if (s[2] <= s[0] || s[3] <= s[1])
        return 1;
    const uint32_t w = uint32_t(s[2] - s[0]), h = uint32_t(s[3] - s[1]);
    const uint32_t x0 = uint32_t(s[0]);
    ImmdBitmap bm{nullptr, w, h, 0, code};
    if (v.kind == 2 || v.kind == 3) {
        // Whole bytes that need no reordering: the lines are used where they stand.
        bm.bits = bits + size_t(s[1]) * v.bytesPerLine + size_t(x0);
        bm.bytesPerLine = v.bytesPerLine;
    } else {
        const uint32_t outLine = uint32_t(ImmdLeastBytesPerLine(w, code));
        const size_t need = size_t(outLine) * h;
        // The block grows when needed and is otherwise reused. After a failed allocation cutSize
        // is 0, so it never claims room that is not there.
        if (need > cutSize) {
            cut.reset(new (std::nothrow) uint8_t[need]);
            cutSize = cut ? need : 0;
            if (!cut)
                return 0;
        }
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* in = bits + size_t(s[1] + y) * v.bytesPerLine;
            uint8_t* out = cut.get() + size_t(y) * outLine;
            if (v.kind == 0) {
                // The cut may start inside a byte, so bits are moved one by one to begin at the
                // top bit. With x0 = 3 the first pixel comes from bit 4 of byte 0. The line is
                // cleared first because bits are only ORed in.
                std::memset(out, 0, outLine);
                for (uint32_t x = 0; x < w; ++x)
                    if ((in[(x0 + x) / 8] >> (7 - (x0 + x) % 8)) & 1)
                        out[x / 8] |= uint8_t(0x80 >> (x % 8));
            } else if (v.kind == 1) {
                std::memset(out, 0, outLine);
                for (uint32_t x = 0; x < w; ++x) {
                    uint32_t sx = x0 + x;
                    uint8_t n = (sx & 1) ? in[sx / 2] & 0x0F : in[sx / 2] >> 4;
                    out[x / 2] |= (x & 1) ? n : uint8_t(n << 4);
                }
            } else {
                // Three bytes a pixel to four: kind 5 is blue, green, red and turns round, kind 6 keeps
                // its order; the fourth byte is 0.
                const uint32_t done = widenPixels(in + size_t(x0) * 3, out, w, v.kind == 5);
                // widenPixels stops short of the line end to keep its loads inside the line; the
                // loops below do the remaining pixels.
                const uint8_t* p = in + size_t(x0 + done) * 3;
                uint8_t* o = out + size_t(done) * 4;
                if (v.kind == 5)
                    for (uint32_t x = done; x < w; ++x, p += 3, o += 4)
                        o[0] = p[2], o[1] = p[1], o[2] = p[0], o[3] = 0;
                else
                    for (uint32_t x = done; x < w; ++x, p += 3, o += 4)
                        o[0] = p[0], o[1] = p[1], o[2] = p[2], o[3] = 0;
            }
        }
        bm.bits = cut.get();
        bm.bytesPerLine = outLine;
    }
    if (v.kind <= 2) {
        const uint32_t entries = v.kind == 0 ? 2 : v.kind == 1 ? 16 : 256;
        // The copy always has the full number of entries: 40 palette bytes for a 4-bit picture
        // fill 10 colours and leave 6 black, and surplus bytes are dropped.
        std::vector<uint32_t> palette(entries, 0);
        std::memcpy(palette.data(), v.paletteBytesAt, std::min<size_t>(v.paletteBytes, entries * 4));
        r = R(ImmdSetPalette, static_cast<const uint32_t*>(palette.data()), entries);
    }
    sendRop(t, rop, r);
    if (!r)
        r = R(ImmdStretchBitmap, static_cast<const ImmdBitmap*>(&bm), d[0], d[1], span(d[0], d[2]),
              span(d[1], d[3]));
    return r ? 0 : 1;
} catch (...) {
    return 0; // a picture too large for memory
}

int32_t OutImage16(JobContext* job, const uint8_t* record, const uint8_t* bitmap, uint32_t bitmapSize,
                   const int16_t* source) {
    if (!record)
        return 0;
    // Rebuilds the record in the 32-bit layout: the four head bytes as they are, then the box with
    // each signed 16-bit value widened, 12 bytes becoming 20.
    uint8_t wide[20];
    std::memcpy(wide, record, 4);
    for (int i = 0; i < 4; ++i) {
        int32_t v = rd<int16_t>(record, 4 + 2 * i);
        std::memcpy(wide + 4 + 4 * i, &v, 4);
    }
    int32_t s[4];
    if (source)
        for (int i = 0; i < 4; ++i)
            s[i] = source[i];
    return OutImage(job, wide, bitmap, bitmapSize, source ? s : nullptr);
}

int32_t OutSetOrigin(JobContext* job, const int32_t point[2]) {
    OutputOpsTable* t = OutTable(job);
    if (!t || !point)
        return 0;
    uint16_t r = 0;
    // The clips were set relative to the old origin, so they come off before it moves.
    popClips(t, r);
    if (r)
        return 0;
    const PageTransform& m = t->transform;
    // Uses the turning part of the transform without its offset. In direction 2 the point 100, 50
    // becomes -100, -50; the module is then sent the step from the previous origin, so the same
    // point twice moves nothing.
    const int32_t px = clamp32(int64_t(m.m11) * point[0] + int64_t(m.m21) * point[1]);
    const int32_t py = clamp32(int64_t(m.m12) * point[0] + int64_t(m.m22) * point[1]);
    int32_t x = span(t->origin[0], px), y = span(t->origin[1], py);
    if (t->previewScale != 0) {
        // The origin stays in page pixels; the render module is moved by the difference of the scaled
        // positions, so that a second page of a sheet lands where its own offset says.
        auto scaled = [&](int32_t v) { return int64_t(double(v) * t->previewScale); };
        // Each position is cut to a whole number before subtracting, so errors do not add up: at
        // scale 0.5, going from 0 to 101 to 202 moves 50 and then 51.
        x = clamp32(scaled(px) - scaled(t->origin[0]));
        y = clamp32(scaled(py) - scaled(t->origin[1]));
    }
    if (R(ImmdMoveOrigin, x, y))
        return 0;
    t->origin[0] = px;
    t->origin[1] = py;
    t->mixPair = 0x0D0D;
    t->foregroundRop = t->backgroundRop = 0xF0;
    resetPen(t->pen);
    resetBrushState(t->brush);
    t->currentColour = 0;
    return 1;
}

// Sets a clip rectangle, or lifts it when flag 1 is clear. Lifting pops and pushes again, which
// brings back the path clip set by OutPathEnd if there is one.
int32_t OutSetClip(JobContext* job, const uint8_t* record, uint32_t size) {
    OutputOpsTable* t = OutTable(job);
    if (!t || !record || size < 4)
        return 0;
    const uint8_t flags = record[1];
    uint16_t r = 0;
    if (!(flags & 1)) {
        if (t->clipLevels > 0) {
            r = R(ImmdPopClip);
            if (!r)
                r = R(ImmdPushClip);
        }
        t->clipState = 3;
        return r ? 0 : 1;
    }
    int32_t c[4];
    if (flags & 0x80) {
        if (size < 20)
            return 0;
        std::memcpy(c, record + 4, sizeof c);
    } else {
        if (size < 12)
            return 0;
        for (int i = 0; i < 4; ++i)
            c[i] = rd<int16_t>(record, 4 + 2 * i);
    }
    // Four zeros are ignored, and so is the rectangle already in force. OutNextBand resets
    // clipState, so the same rectangle is sent again in a new band.
    if ((c[0] | c[1] | c[2] | c[3]) == 0 || (t->clipState == 1 && std::memcmp(c, t->clipRect, sizeof c) == 0))
        return 1;
    // A rectangle without width or height is sent as a closed line between its corners, so a clip
    // is still set.
    if (c[2] == c[0] || c[3] == c[1]) {
        int32_t to[2] = {c[2], c[3]};
        r = R(ImmdMoveTo, c[0], c[1]);
        if (!r)
            r = R(ImmdLineTo, static_cast<const int32_t*>(to), 1u);
        if (!r)
            r = R(ImmdCloseFigure);
    } else {
        r = R(ImmdRectangle, c[0], c[1], span(c[0], c[2]), span(c[1], c[3]));
    }
    if (!r)
        r = R(ImmdClipPath, 0u, 0u);
    if (r)
        return 0;
    t->clipState = 1;
    std::memcpy(t->clipRect, c, sizeof c);
    return 1;
}

// Only stores the pen; OutApplyPen sends it when something is stroked. The lengths are read for
// style 7, the one that brings its own dashes.
int32_t OutSetPen(JobContext* job, const uint8_t* record, uint32_t size) {
    OutputOpsTable* t = OutTable(job);
    if (!t || !record || size < 16)
        return 0;
    OutPen& pen = t->pen;
    pen.style = rd<uint16_t>(record, 2);
    pen.miterLimit = rd<uint16_t>(record, 4);
    pen.width = rd<uint16_t>(record, 6);
    pen.colour = rd<uint32_t>(record, 8);
    pen.background = rd<uint32_t>(record, 12);
    pen.dashes = nullptr;
    pen.dashCount = 0;
    if ((pen.style & 0xF) != 7)
        return 1;
    if (size < 20)
        return 0;
    // Never more lengths than the record holds.
    uint32_t count = std::min<uint32_t>(rd<uint32_t>(record, 16), (size - 20) / 4);
    int32_t* to = pen.inlineDashes;
    if (count > 16) {
        if (count > pen.dashBlockCapacity) {
            // On failure the old block is still valid and still owned by the pen, and dashes is
            // already null, so the pen is left without lengths.
            auto* grown = static_cast<int32_t*>(std::realloc(pen.dashBlock, size_t(count) * 4));
            if (!grown)
                return 0;
            pen.dashBlock = grown;
            pen.dashBlockCapacity = count;
        }
        to = pen.dashBlock;
    }
    // Without the 0x70 bits a length counts in 1/72 inch and is scaled by whole dots: 600 / 72 is
    // 8, so 3 becomes 24.
    const int32_t scale = (pen.style & 0x70) ? 1 : int32_t(t->resolutionX / 72);
    for (uint32_t i = 0; i < count; ++i)
        to[i] = clamp32(int64_t(rd<int32_t>(record, 20 + 4 * i)) * scale);
    pen.dashes = to;
    pen.dashCount = count;
    return 1;
}

int32_t OutSetBrush(JobContext* job, const uint8_t* record, uint32_t size) {
    OutputOpsTable* t = OutTable(job);
    if (!t || !record || size < 12)
        return 0;
    OutBrush& b = t->brush;
    b.style = record[2];
    b.hatch = record[3];
    b.colour = rd<uint32_t>(record, 4);
    b.background = rd<uint32_t>(record, 8);
    if (b.style != 3)
        return 1;
    if (size < 16)
        return 0;
    uint32_t n = rd<uint32_t>(record, 12);
    if (n > size - 16)
        return 0;
    // The new copy is made before the old one is freed, so running out of memory leaves the old
    // bytes in place. The table owns the copy until the next pattern or OutFreeDrawingBlocks.
    auto* copy = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    if (!copy)
        return 0;
    std::memcpy(copy, record + 16, n);
    std::free(b.pattern);
    b.pattern = copy;
    b.patternSize = n;
    return 1;
}

int32_t OutSetColor(JobContext* job, const uint8_t* record, uint32_t size) {
    OutputOpsTable* t = OutTable(job);
    if (!t || !record || size < 4)
        return 0;
    // The bytes 0x10, 0x20, 0x30 are stored as 0x302010, the order that sendColour takes apart
    // again.
    t->currentColour = uint32_t(record[1]) | uint32_t(record[2]) << 8 | uint32_t(record[3]) << 16;
    return 1;
}

int32_t OutSetRop(JobContext* job, const uint8_t* record, uint32_t size) {
    OutputOpsTable* t = OutTable(job);
    if (!t || !record || size < 4)
        return 0;
    t->mixPair = rd<uint16_t>(record, 2);
    // The low byte is the foreground mix, the high byte the background one. 0x0B0D gives 0xF0 and
    // 0xAA, so OutStrokeFill leaves the gaps of dashed lines unpainted.
    t->foregroundRop = MixToRop3(t->mixPair & 0xFF);
    t->backgroundRop = MixToRop3(t->mixPair >> 8);
    return 1;
}
