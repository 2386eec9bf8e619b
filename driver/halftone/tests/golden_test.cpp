// Halftone's exact output for fixed bands: any change of a separated amount, a threshold comparison, a
// packed dot or an edge shows as a different digest. The digests were taken from the scalar kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "grid_build.h"
#include "ht_band.h"
#include "ht_engine.h"
#include "ht_test_support.h"

using namespace halftone;
using namespace halftone::testing;

// Synthetic pixels go through the exported entry points and, separately, through the grid
// separation, and the resulting bytes are folded into 64-bit digests compared with stored ones.
// digestOf opens an engine, feeds it pairs of lines and hashes the output; for two-bit cases it
// also screens the engine's separated words at one bit. gridDigestOf needs no engine and hashes
// what the separation writes from a random colour table. The digests also depend on the random
// seeds, buffer sizes, fill bytes and hashing order, so changing one of those alters the expected
// values just as a kernel change does.
VKR_API int32_t OxhtInit(HalftoneHandle** handleOut, int32_t version, const HalftoneInitRecord* record);
VKR_API int32_t OxhtEnd(HalftoneHandle* handle);
VKR_API int32_t Halftone(HalftoneHandle* handle, const uint8_t* const* sourceLines,
                         uint8_t* const* outputLines, uint64_t outputStride, int32_t firstPixel,
                         int32_t pixelCount, int32_t xPosition, int32_t lineCount, int32_t lineNumber,
                         int32_t, int32_t);

namespace {

// Failure messages print these as numbers, from 0 for Photo to 3 for Flat.
enum Input { Photo, Ramp, Noise, Flat };

// Noise draws once from rng for each call, so its bytes depend on the order of calls; the other
// kinds depend on position and channel alone and leave the generator untouched.
uint8_t sample(Input in, int x, int y, int c, std::mt19937& rng) {
    switch (in) {
    case Photo:
        // The two waves add at most 90 and 20 either way, so values stay within 18 to 238 and the
        // conversion to a byte cannot overflow.
        return uint8_t(128 + 90 * std::sin(x / (41.0 + 13 * c)) * std::cos(y / (23.0 + 7 * c)) +
                       20 * std::sin(x / 3.0 + y / 5.0));
    case Ramp:
        // Channel 0 climbs one step every three pixels and channel 2 one step a pixel, wrapping
        // after 255. For x 10, y 5 and channel 1 the value is 20 / 3 + 5 = 11.
        return uint8_t((x * (c + 1) / 3 + y) & 255);
    case Noise:
        return uint8_t(rng());
    case Flat:
        return uint8_t(96 + 20 * c + (x / 64 % 2) * 3); // flat patches just inside the merge limits
    }
    return 0;
}

struct Case {
    int inkConfig, separationKind, bits, columnPattern;
    Input input;
    // first and count choose the span of each source line, and x is the position handed to the
    // engine. lineCount goes into each call, but the loop steps by two lines whatever its value.
    int first, count, x, lineCount;
    uint64_t digest;
};

// Takes the running hash, so buffers can be chained and their order matters. Zero bytes return h
// unchanged, and the unsigned product wraps modulo 2^64.
uint64_t fnv(uint64_t h, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

// Halftones 24 lines (12 calls) of the case and digests every output byte, the untouched ones included.
uint64_t digestOf(const Case& k) {
    FakeResources access;
    FakeModule module = shippedTables();
    // The shipped rows are all two-bit; one-bit cases turn the 360-dpi rows into one-bit ones. The 720-dpi
    // dot tables would print nothing at one bit: their largest dot size, the only one kept, is empty.
    const int hRes = k.bits == 1 ? 360 : 720;
    if (k.bits == 1) {
        std::string text(module.resources[100].begin(), module.resources[100].end());
        // Offset 3 of a match is the '2' after tab, '0' and tab, so the fields 0, 2, 465 become 0,
        // 1, 465. The text keeps its length, so nothing after it moves.
        for (size_t at = 0; (at = text.find("\t0\t2\t465\t", at)) != std::string::npos; ++at)
            text[at + 3] = '1';
        module.resources[100].assign(text.begin(), text.end());
    }
    Job job(module.handle(), 46, hRes, 0, k.inkConfig);
    job.output.outBits = k.bits;
    // Must cover the largest first plus count among the cases, which is 1024.
    job.output.maxPixels = 1200;
    job.output.separationKind = k.separationKind;
    job.output.columnPattern = k.columnPattern;
    HalftoneHandle* handle = nullptr;
    EXPECT_EQ(OxhtInit(&handle, 2, &job.record), 0) << k.inkConfig << " " << k.separationKind;
    // EXPECT_EQ does not stop the test, so a missing handle has to return here. The 0 matches no
    // stored digest, so the case is reported as well.
    if (!handle)
        return 0;
    PlaneList sep, outOrder;
    HtPlaneListFor(k.inkConfig, 0, false, sep);
    HtPlaneListFor(k.inkConfig, 0, true, outOrder);
    // Kind 6 reads one byte per separated plane, with seven planes padded to eight bytes; the
    // other kinds read four bytes a pixel.
    const int pixel = k.separationKind == 6 ? (sep.count == 7 ? 8 : sep.count) : 4;
    const int lines = 24, width = k.first + k.count + 8;
    // Leaves room past the last pixel: 1024 two-bit pixels fill 256 bytes, while the width of 1032
    // gives a stride of 266.
    const uint64_t stride = uint64_t(width) * k.bits / 8 + 8;
    // Reseeding for each case keeps its noise independent of the cases before it, and the C++
    // standard fixes the sequence mt19937 produces.
    std::mt19937 rng(7);
    std::vector<std::vector<uint8_t>> src(lines, std::vector<uint8_t>(size_t(width) * pixel + 64));
    for (int y = 0; y < lines; ++y)
        for (size_t i = 0; i < src[y].size(); ++i)
            src[y][i] = sample(k.input, int(i / pixel), y, int(i % pixel), rng);
    uint64_t oneBit = 0xCBF29CE484222325ull;
    std::vector<uint8_t> out(size_t(lines) * stride * outOrder.count, 0x5A);
    for (int y = 0; y < lines; y += 2) {
        const uint8_t* in[4] = {src[y].data(), src[y + 1].data(), nullptr, nullptr};
        uint8_t* o0 = &out[size_t(y) * stride * outOrder.count];
        uint8_t* o1 = &out[size_t(y + 1) * stride * outOrder.count];
        // With one line per call the second entry repeats the first line's buffer; the last two
        // entries are the same in both modes.
        uint8_t* outs[4] = {o0, k.lineCount == 2 ? o1 : o0, o0, o1};
        EXPECT_EQ(Halftone(handle, in, outs, stride, k.first, k.count, k.x, k.lineCount, y, 0, 0), 0);
        // The 720-dpi dot tables print nothing at one bit, so the one-bit kernels also screen each
        // separated pair with the two-bit engine's first levels.
        const HtEngine& e = **handle->engineCell;
        const ScreeningSetup& s = *e.screening;
        // This reads the words left in the band by the call above, so it must run before the next
        // pair is separated. One-bit cases skip the loop and leave oneBit at its starting value.
        for (int c = 0; k.bits == 2 && c < s.outputPlanes; ++c) {
            const ScreenPlanEntry& pe = s.plan[c];
            if (pe.blank)
                continue;
            DotLevels levels{1, s.expanded[pe.slot]};
            // Words are stored by slot, so pe.slot and not c finds them. The width is rounded up
            // to four pixels, 1011 becoming 1012. It counts from pixel 0, so the position is moved
            // back by first: with first 3 and x 37 it starts at 34, and pixel 3 lands on 37.
            ScreenCall call{pe.tile,
                            pe.offset,
                            e.band->words + size_t(pe.slot) * e.band->stride,
                            e.band->detail,
                            (k.first + k.count + 3) / 4 * 4,
                            k.x - k.first,
                            y};
            // Both rows start zeroed, so bytes the kernel leaves alone hash to the same value on
            // each run.
            std::vector<uint8_t> up(width / 8 + 8), low(width / 8 + 8);
            HtScreen_Pair(1, up.data(), low.data(), call, levels, levels);
            oneBit = fnv(fnv(oneBit, up.data(), up.size()), low.data(), low.size());
        }
    }
    OxhtEnd(handle);
    // A blank page would still give a stable digest, so one-bit output must also contain dots. The
    // byte limit leaves out the padding at the end of each plane, whose 0x5A fill has set bits and
    // would satisfy the check by itself.
    if (k.bits == 1) {
        long dots = 0;
        for (int y = 0; y < lines; y += 2)
            for (int p = 0; p < outOrder.count; ++p)
                for (int i = 0; i < (k.first + k.count + 7) / 8; ++i)
                    dots += std::popcount(out[(size_t(y) * outOrder.count + p) * stride + i]);
        EXPECT_GT(dots, 0) << "one-bit output is blank";
    }
    // Continues from the one-bit hash, so a single value covers both screenings.
    return fnv(oneBit, out.data(), out.size());
}

TEST(Golden, HalftoneOutputIsUnchanged) {
    const Case cases[] = {
        // 4 planes through the grid, mode-0 and wider column patterns.
        {1, 0, 2, 0, Photo, 0, 1024, 0, 2, 0x7734EDE394784166ull},
        {1, 0, 1, 0, Photo, 0, 1024, 0, 2, 0x7B4FB9F7D71E4105ull},
        {1, 0, 2, 0, Noise, 0, 1024, 0, 2, 0x7A16F3B7178E457Dull},
        {1, 0, 1, 0, Noise, 0, 1024, 0, 2, 0x0FC406B8D7C7C791ull},
        {1, 0, 2, 0, Ramp, 0, 1024, 0, 2, 0xE436BEEB157FD430ull},
        {1, 0, 2, 0, Flat, 0, 1024, 0, 2, 0xCCBA5946A772574Cull},
        {1, 0, 1, 0, Flat, 0, 1024, 0, 2, 0xD701590BCC57DCE7ull},
        {1, 0, 2, 1, Photo, 0, 1024, 0, 2, 0x8D4CC38DEB4FE9C3ull},
        {1, 0, 2, 3, Ramp, 0, 1024, 0, 2, 0x70A91F95FAA90596ull},
        // Odd edge columns, a phase offset, one line per call.
        {1, 0, 2, 0, Photo, 3, 1001, 37, 2, 0x31A15752BFAD215Full},
        {1, 0, 1, 0, Noise, 5, 999, 100, 2, 0xBCFAD5504B6DDB59ull},
        {1, 0, 2, 0, Ramp, 1, 1010, 5, 1, 0x2B8D102AB51F0D82ull},
        {1, 0, 2, 1, Photo, 3, 1000, 7, 2, 0xCE1C08856E4176C6ull},
        // 6 planes of ink pixels; a configuration with blank output planes.
        {3, 6, 2, 0, Photo, 0, 1024, 0, 2, 0x6C353E0B77C9F5EEull},
        {3, 6, 1, 0, Noise, 0, 1024, 0, 2, 0xB5121908ECC3AFBCull},
        {3, 6, 2, 0, Ramp, 1, 1011, 3, 2, 0x671224B2C36F60CBull},
        {3, 6, 1, 1, Photo, 0, 1024, 0, 1, 0xE3F38C026853DB1Bull},
        {11, 0, 2, 0, Photo, 0, 1024, 0, 2, 0xA5AD3DDBC0777EC6ull},
        {1, 6, 2, 0, Noise, 0, 1024, 0, 2, 0x06DB6D4675874AFFull},
    };
    // A mismatch does not end the loop, so one run reports each case that changed.
    for (const Case& k : cases) {
        uint64_t d = digestOf(k);
        EXPECT_EQ(d, k.digest) << "ink " << k.inkConfig << " kind " << k.separationKind << " bits " << k.bits
                               << " pattern " << k.columnPattern << " input " << k.input << " first "
                               << k.first << " count " << k.count << " x " << k.x << " lines " << k.lineCount;
    }
}

// A 17-node colour table of random amounts with the shipped dot gain, and a gray axis when asked.
struct Table17 {
    std::vector<uint8_t> nodes;
    std::vector<int32_t> grayValues;
    GrayAxisTable gray{};
    // Points into nodes, gray and grayValues of the same object, so that object must outlive each
    // use of t, and a copy would still point at the original's storage.
    ColorTable t{};
    Table17(int outputs, bool grayAxis) : nodes(size_t(17 * 17 * 17) * outputs) {
        // Sixteen even steps of 255 / 16, rounded: node 8 is 127.5 and becomes 128, node 9 is
        // 143.4 and becomes 143.
        static const uint8_t kPositions[17] = {0,   16,  32,  48,  64,  80,  96,  112, 128,
                                               143, 159, 175, 191, 207, 223, 239, 255};
        // Seeding by output count and drawing the gray values after the nodes gives the same node
        // amounts with or without a gray axis.
        std::mt19937 rng(outputs);
        for (auto& v : nodes)
            v = uint8_t(rng() % 4 ? rng() : rng() % 3); // some amounts of 1 for the unit-dot rule
        t.kind = 3;
        t.outputs = outputs;
        for (int a = 0; a < 3; ++a) {
            t.nodeCount[a] = 17;
            std::memcpy(t.positions[a], kPositions, 17);
        }
        t.grid = nodes.data();
        t.gridBytes = uint32_t(nodes.size());
        t.dotGain[0] = 465;
        t.dotGain[1] = 116;
        if (grayAxis) {
            gray.kind = 8;
            gray.codeCount = outputs;
            gray.nodeCount = 9;
            for (int i = 0; i < 9; ++i)
                gray.positions[i] = uint8_t(std::min(255, 32 * i));
            grayValues.resize(size_t(9) * outputs);
            for (auto& v : grayValues)
                v = int32_t(rng() % 256);
            // Taken after the resize, which may move the storage.
            gray.values = grayValues.data();
            t.grayAxis = &gray;
        }
    }
};

// The separation of every plane count through the grid: band words, detail bits, single-column steps,
// seeds and the lines' advance of eight lines, digested.
uint64_t gridDigestOf(int inkConfig, bool grayAxis, Input input, int columnPattern, int first) {
    PlaneList planes;
    HtPlaneListFor(inkConfig, 0, false, planes);
    const int P = planes.count;
    Table17 table(P == 7 ? 8 : P, grayAxis);
    int32_t code = 0;
    HtPool* pool = HtPoolCreate(&code);
    GridTable g{};
    EXPECT_EQ(HtGrid_Build(g, &table.t, planes, pool), 0) << inkConfig;
    const SepKernel kernel{P == 1 ? SepKind::Grey : SepKind::Colour, P};
    const int pixel = P == 1 ? 1 : 4, width = 300, stride = 320;
    ColumnPattern pattern{};
    HtColumnPatternSet(columnPattern, pattern);
    // A wider pattern yields more columns from the same 300 pixels, capped at twice the stride and
    // kept even: pattern 0 ends at 300, pattern 1 at 600, and pattern 3 at 640 instead of 1200.
    const int end = std::min(width * (columnPattern + 1), 2 * stride) & ~1;
    std::mt19937 rng(3);
    uint64_t h = 0xCBF29CE484222325ull;
    // Lives outside the loop, so a change made to it by one pair carries into the next.
    uint32_t seed = 0x9E3779B9u;
    for (int y = 0; y < 8; y += 2) {
        std::vector<uint8_t> up(size_t(width + 16) * pixel), low(up.size());
        // The upper and lower lines take turns drawing from the generator, so filling them in
        // separate loops would change the noise digests.
        for (size_t i = 0; i < up.size(); ++i) {
            up[i] = sample(input, int(i / pixel), y, int(i % pixel), rng);
            low[i] = sample(input, int(i / pixel), y + 1, int(i % pixel), rng);
        }
        // Refilled for each pair, so a word the separation skips shows as the fill and not as a
        // leftover of the previous pair.
        std::vector<uint32_t> words(size_t(stride) * P, 0xA5A5A5A5u), detail(stride / 32 + 1, 0x5A5A5A5Au);
        SeparatedBand band{words.data(), stride, detail.data(), P};
        SourceLines lines{{up.data(), low.data(), nullptr, nullptr}};
        uint32_t column[kMaxPlanes];
        const int32_t step = HtSep_Column(kernel, column, lines, &g, seed);
        // column is uninitialised and has kMaxPlanes entries, so only the first P are hashed; the
        // rest could differ from run to run.
        h = fnv(h, reinterpret_cast<const uint8_t*>(column), sizeof(uint32_t) * P);
        h = fnv(h, reinterpret_cast<const uint8_t*>(&step), sizeof step);
        HtSep_RunPair(kernel, band, seed, lines, pattern, &g, first, end);
        // Narrowed to 32 bits so the number of hashed bytes does not follow the platform's pointer
        // size. Like the other integers here, they are hashed in memory order, which ties the
        // digests to the byte order.
        const int32_t advanced[2] = {int32_t(lines.lines[0] - up.data()),
                                     int32_t(lines.lines[1] - low.data())};
        h = fnv(h, reinterpret_cast<const uint8_t*>(words.data()), words.size() * 4);
        h = fnv(h, reinterpret_cast<const uint8_t*>(detail.data()), detail.size() * 4);
        h = fnv(h, reinterpret_cast<const uint8_t*>(&seed), sizeof seed);
        h = fnv(h, reinterpret_cast<const uint8_t*>(advanced), sizeof advanced);
    }
    HtPoolDestroy(pool);
    return h;
}

TEST(Golden, GridSeparationIsUnchanged) {
    struct GridCase {
        int inkConfig; // 0: 1 plane, 1: 4, 18: 5, 3: 6, 4: 7 (of 8 outputs), 9: 8, 16: 10
        bool grayAxis;
        Input input;
        int columnPattern, first;
        uint64_t digest;
    } cases[] = {
        {0, false, Photo, 0, 0, 0xEF73005C9958E499ull},  {0, true, Noise, 1, 1, 0x66175C9B478D530Full},
        {1, false, Noise, 0, 0, 0xC571BE2674BACB01ull},  {1, true, Photo, 1, 3, 0x368FF929BECB614Dull},
        {18, false, Photo, 0, 0, 0x78C8D00CC59F74CEull}, {18, true, Flat, 3, 0, 0x58605D09F054BD3Full},
        {3, false, Noise, 0, 1, 0x2D97C4A85BF8CA53ull},  {3, true, Photo, 0, 0, 0xB963BA13BFF437E2ull},
        {3, false, Flat, 1, 0, 0xEFC94966DD702E7Aull},   {4, true, Photo, 0, 0, 0x2C0A83B0F6DAD599ull},
        {4, false, Noise, 1, 0, 0xF9F59B605FCCB066ull},  {9, false, Photo, 0, 3, 0x02B0E92A3F5760DDull},
        {9, true, Ramp, 0, 0, 0xB6CC1981A6C0B804ull},    {16, false, Noise, 0, 0, 0x0EFD17AACB22CE7Eull},
        {16, true, Photo, 1, 1, 0x64A8302CBA68553Full},  {16, false, Flat, 0, 0, 0x265799E800866F2Dull},
    };
    for (const GridCase& k : cases)
        EXPECT_EQ(gridDigestOf(k.inkConfig, k.grayAxis, k.input, k.columnPattern, k.first), k.digest)
            << "ink " << k.inkConfig << " gray " << k.grayAxis << " input " << k.input << " pattern "
            << k.columnPattern << " first " << k.first;
}

} // namespace
