/*
 * Creates the halftone engine's state for a job and runs it band by band. HtEngineCreate builds a
 * band buffer, a separation setup and a screening setup from one pool. HtSeparateBand turns source
 * pixels into packed ink amounts in the band buffer, and HtScreenBand then turns that buffer into
 * 1-bit or 2-bit dots, plane by plane; they must run in that order, with the same first column and
 * column count. The noise state moves on with each separated band, and expanded dot levels are
 * kept between bands for as long as the tones cannot change.
 */
#include "ht_band.h"

#include <algorithm>
#include <cstring>

namespace halftone {

namespace {

constexpr int32_t kExtraInkCode = 10;

// Kinds separated through the colour grid. This set and inkKind's do not overlap, and
// HtSeparationSetupCreate refuses a kind found in neither.
bool gridKind(int32_t kind) {
    return (kind >= 0 && kind <= 3) || kind == 7;
}
// Kinds separated without the colour grid: no GridTable is built for them, and HtPickKernels takes
// their plane count as it comes.
bool inkKind(int32_t kind) {
    return kind == 6 || (kind >= 8 && kind <= 12);
}

// Each word holds two columns of one plane, and the planes follow one another at a distance of
// stride words.
SeparatedBand* HtSeparatedBandCreate(int32_t maxPixels, int32_t planes, HtPool* pool, int32_t* code) {
    if (planes < 1 || planes > kMaxPlanes || maxPixels < 0) {
        *code = HT_BAD_SEPARATION;
        return nullptr;
    }
    auto* b = HtPoolNew<SeparatedBand>(pool, code);
    if (!b)
        return nullptr;
    // The column count becomes a multiple of four with 9 to 12 columns to spare, which hold the
    // lead columns and the cleared tail of HtSeparateRow. For 100 pixels that is 112 columns, and
    // (224 + 3) / 4 = 56 words.
    b->stride = (2 * ((maxPixels + 12) & ~3) + 3) / 4;
    b->planes = planes;
    b->words = HtPoolNew<uint32_t>(pool, code, size_t(b->stride) * planes);
    if (!b->words)
        return nullptr;
    // One bit per two-column block, plus a spare word: 56 blocks give (56 + 31) / 32 + 1 = 3
    // words.
    b->detail = HtPoolNew<uint32_t>(pool, code, size_t(b->stride + 31) / 32 + 1);
    return b->detail ? b : nullptr;
}

} // namespace

// A mark other than -1 says that no separated plane stands behind this output plane, so it is left
// blank. An inkConfig without a plane list returns false and leaves info untouched.
bool HtOutputKindInfo(int32_t inkConfig, OutputKindInfo& info) {
    PlaneList out;
    if (!HtPlaneListFor(inkConfig, 0, true, out))
        return false;
    info.planes = out.count;
    std::fill(std::begin(info.marks), std::end(info.marks), -1);
    if (inkConfig == 11 || inkConfig == 25 || inkConfig == 28) {
        info.marks[4] = 0;
        info.marks[5] = 1;
    } else if (inkConfig == 26) {
        info.marks[4] = 3;
    }
    return true;
}

// The slot is the number of unmarked planes before c. With planes 4 and 5 marked, output plane 6
// takes slot 4; a marked or out-of-range plane gives -1.
int32_t HtPlaneSlotOf(const OutputKindInfo& info, int32_t c) {
    if (c < 0 || c >= info.planes || info.marks[c] != -1)
        return -1;
    int slot = 0;
    for (int i = 0; i < c; ++i)
        slot += info.marks[i] == -1 ? 1 : 0;
    return slot;
}

bool HtCheckOutputKind(int32_t lineMode, int32_t outBits) {
    return lineMode == 0 && (outBits == 1 || outBits == 2);
}

// For the grid kinds the refused plane counts are the ones HtGrid_Build refuses too, as no node
// packing exists for them. On failure out is not written.
bool HtPickKernels(int32_t planes, int32_t separationKind, SepKernel& out) {
    if (inkKind(separationKind))
        out = {SepKind::Ink, planes};
    else if (!gridKind(separationKind) || planes < 1 || planes > kMaxPlanes || planes == 2 || planes == 3 ||
             planes == 9)
        return false;
    else
        out = {planes == 1 ? SepKind::Grey : SepKind::Colour, planes};
    return true;
}

SeparationSetup* HtSeparationSetupCreate(const HalftoneOutputDesc& out, const ColorTable* table,
                                         const PlaneList& planes, int32_t extraPlane, HtPool* pool,
                                         int32_t* code) {
    if (!(gridKind(out.separationKind) || inkKind(out.separationKind))) {
        *code = HT_BAD_SEPARATION;
        return nullptr;
    }
    auto* sep = HtPoolNew<SeparationSetup>(pool, code);
    if (!sep)
        return nullptr;
    if (!HtColumnPatternSet(out.columnPattern, sep->pattern)) {
        *code = HT_BAD_SEPARATION;
        return nullptr;
    }
    if (gridKind(out.separationKind)) {
        if (!(sep->grid = HtPoolNew<GridTable>(pool, code)))
            return nullptr;
        // The result is stored and tested in one step; any code but 0 ends the setup.
        if ((*code = HtGrid_Build(*sep->grid, table, planes, pool)))
            return nullptr;
    }
    if (!HtPickKernels(planes.count, out.separationKind, sep->kernel)) {
        *code = HT_MISSING;
        return nullptr;
    }
    sep->extra = {0, extraPlane, 0, -1};
    // The first plane with the extra ink's code wins, since a planeIndex of 0 or more stops later
    // matches. HtSeparateBand reads a negative index as no such plane.
    for (int p = 0; p < planes.count; ++p)
        if (planes.codes[p] == kExtraInkCode && sep->extra.planeIndex < 0)
            sep->extra.planeIndex = p;
    sep->lineMode = out.lineMode;
    return sep;
}

namespace {

// The base tones are copied and then kept unchanged, because each refresh starts again from them
// and writes its result to the separate working tones.
void HtPlaneTablesCreate(PlaneTables& t, const InkTableSet& inks, int32_t planes,
                         HtTableRefreshCallback callback, void* callbackContext) {
    t.callback = callback;
    t.context = callbackContext;
    t.planes = planes;
    for (int p = 0; p < planes; ++p) {
        std::memcpy(t.baseTone[p], inks.planes[p].tone, sizeof t.baseTone[p]);
        t.codes[p] = inks.planes[p].code;
    }
}

// Every output plane is screened from its own separation slot, or blank.
void HtScreenPlanMake(ScreenRecord& r, const OutputKindInfo& info, int32_t planes) {
    for (int c = 0; c < info.planes; ++c) {
        ScreenPlanEntry& pe = r.plan[c];
        int slot = HtPlaneSlotOf(info, c);
        // A slot past the separated planes has no words in the band buffer, so the plane is
        // blanked instead of reading beyond them.
        if (slot < 0 || slot >= planes) {
            pe.blank = 1;
            continue;
        }
        pe.slot = slot;
        // Points into the screen set, so the set must be loaded before the plan is made and stay
        // in place while the plan is in use.
        pe.tile = &r.screens->matrices[r.screens->planeMatrix[slot]];
        pe.offset = r.screens->planeOffset[slot];
        pe.levelTable = r.levels->planeTable[slot];
    }
}

// The order is fixed: offsets are loaded into the finished screen set, kernels are created from
// that set, and the plan comes last because it takes matrices, offsets and level tables from the
// earlier steps.
int32_t HtScreenRecordCreate(ScreenRecord& r, const ModeRow& row, int32_t outBits, const InkTableSet* inks,
                             const InkTableSet* inks2, int32_t planes, const OutputKindInfo& info,
                             HtPool* pool, HtResContext* context) {
    int32_t code = HT_OK;
    // Without a second ink set, both level tables are built from the first.
    if (!(r.levels = HtLevels_Build(inks, outBits, pool, &code)) ||
        !(r.levels2 = HtLevels_Build(inks2 ? inks2 : inks, outBits, pool, &code)))
        return code;
    if (!(r.screens = HtScreen_LoadSet(row.ditherId, planes, pool, context, &code)))
        return code;
    // A vinfoId of -1 means there are no offsets to load for this mode.
    if (row.vinfoId != -1 && (code = HtScreen_LoadOffsets(*r.screens, row.vinfoId, planes, context)))
        return code;
    if (!(r.kernels = HtScreen_CreateKernels(outBits, *r.screens, pool, &code)))
        return code;
    if (info.planes < 1 || info.planes > kMaxPlanes)
        return HT_MISSING;
    r.outputPlanes = info.planes;
    HtScreenPlanMake(r, info, planes);
    return HT_OK;
}

} // namespace

ScreeningSetup* HtScreeningCreate(const HalftoneOutputDesc& out, const ModeRow& row, const InkTableSet* inks,
                                  const InkTableSet* inks2, HtTableRefreshCallback callback,
                                  void* callbackContext, int32_t planes, const OutputKindInfo& info,
                                  HtPool* pool, HtResContext* context, int32_t* code) {
    if (!inks || planes > kMaxPlanes) {
        *code = HT_MISSING;
        return nullptr;
    }
    auto* scr = HtPoolNew<ScreeningSetup>(pool, code);
    if (!scr)
        return nullptr;
    HtPlaneTablesCreate(scr->tables, *inks, planes, callback, callbackContext);
    if (out.method != 3) {
        *code = HT_BAD_RECORD;
        return nullptr;
    }
    scr->outBits = out.outBits;
    scr->lineMode = out.lineMode;
    if ((*code = HtScreenRecordCreate(*scr, row, out.outBits, inks, inks2, planes, info, pool, context)))
        return nullptr;
    return scr;
}

// Arguments and output kind are checked before the first allocation, then the three parts are
// built in turn. On failure it returns null with the reason in code and frees nothing itself; what
// was allocated stays with the pool.
HtEngine* HtEngineCreate(HtPool* pool, HtResContext* context, const ModeRow& row,
                         const HalftoneOutputDesc& out, const ColorTable* table, InkTableSet* inks,
                         InkTableSet* inks2, HtTableRefreshCallback callback, void* callbackContext,
                         int32_t extraPlane, const PlaneList& planes, int32_t* code) {
    if (!pool || !context || !table || !inks || planes.count < 1) {
        *code = HT_MISSING;
        return nullptr;
    }
    OutputKindInfo info;
    if (!HtOutputKindInfo(out.inkConfig, info)) {
        *code = HT_BAD_RECORD;
        return nullptr;
    }
    if (!HtCheckOutputKind(out.lineMode, out.outBits)) {
        *code = HT_BAD_RECORD;
        return nullptr;
    }
    auto* e = HtPoolNew<HtEngine>(pool, code);
    if (!e)
        return nullptr;
    e->maxPixels = out.maxPixels;
    const int P = planes.count;
    if (!(e->band = HtSeparatedBandCreate(out.maxPixels, P, pool, code)))
        return nullptr;
    if (!(e->separation = HtSeparationSetupCreate(out, table, planes, extraPlane, pool, code)))
        return nullptr;
    if (!(e->screening = HtScreeningCreate(out, row, inks, inks2, callback, callbackContext, P, info, pool,
                                           context, code)))
        return nullptr;
    // HalftonePageEnd sets this same value again, so the page after it starts from the same noise
    // as the first.
    e->noise = kNoiseStart;
    *code = HT_OK;
    return e;
}

// Advances a 128-bit shift register by one 32-bit word: the words move up one place, and the new
// lowest one mixes the old words 3 and 2, shifted by one bit, with words 1 and 0, shifted by
// three. A state of all zeros would reproduce itself, so the start value needs at least one set
// bit.
void HtNoiseStep(ScreenNoiseState& s) {
    uint32_t s0 = s.words[0], s1 = s.words[1], s2 = s.words[2], s3 = s.words[3];
    s.words[3] = s2;
    s.words[2] = s1;
    s.words[1] = s0;
    s.words[0] = ((s3 << 1) | (s2 >> 31)) ^ ((s1 << 3) | (s0 >> 29));
}

namespace {

// Zeroes one column in each plane and leaves its neighbour in the same word alone. Column 5 is the
// odd one of block 2: bytes 2 and 0 are cleared, bytes 3 and 1 stay, and bit 2 of detail[0] is
// set.
void HtBandClearColumn(SeparatedBand& b, int32_t k) {
    const int block = k / 2;
    const uint32_t keep = (k % 2 == 0) ? 0x00FF00FFu : 0xFF00FF00u;
    for (int p = 0; p < b.planes; ++p)
        b.words[size_t(p) * b.stride + block] &= keep;
    b.detail[block / 32] |= 1u << (block % 32);
}

// A left (even) column owns bytes 3 and 1 of its block's words, a right (odd) one bytes 2 and 0.
void HtBandStoreColumn(SeparatedBand& b, const uint32_t* words, int32_t k) {
    const int block = k / 2;
    const uint32_t mine = (k % 2 == 0) ? 0xFF00FF00u : 0x00FF00FFu;
    for (int p = 0; p < b.planes; ++p) {
        uint32_t& w = b.words[size_t(p) * b.stride + block];
        w = (w & ~mine) | (words[p] & mine);
    }
    // Marks the block as written one column at a time; HtScreen_RunPair receives these bits
    // together with the words.
    b.detail[block / 32] |= 1u << (block % 32);
}

// The lines advance past the pixel unless it also serves the columns after k (a group begun at k).
void HtSeparateColumn(HtEngine& e, SourceLines& lines, uint32_t seed, int32_t k, bool advance = true) {
    SeparatedBand& b = *e.band;
    uint32_t words[kMaxPlanes];
    int32_t step = HtSep_Column(e.separation->kernel, words, lines, e.separation->grid, seed);
    HtBandStoreColumn(b, words, k);
    if (advance) {
        // Both lines move by the same step, so they stay on the same source pixel.
        lines.lines[0] += step;
        lines.lines[1] += step;
    }
}

} // namespace

namespace {

// One line serves as both lines of the pair.
int32_t HtSourceLinesPick(const uint8_t* const* sourceLines, int32_t lineCount, SourceLines& lines) {
    if ((lineCount != 1 && lineCount != 2) || !sourceLines[0] || (lineCount == 2 && !sourceLines[1]))
        return HT_BAD_BAND_ARGS;
    lines = SourceLines{{sourceLines[0], lineCount == 2 ? sourceLines[1] : sourceLines[0], nullptr, nullptr}};
    return HT_OK;
}

// Works in up to three parts: an odd first column alone, whole blocks through the pair kernel, and
// an odd last column alone. With f = 1, n = 4 and pattern mode 0, column 1 goes alone, columns 2
// and 3 as a pair, and column 4 alone.
int32_t HtSeparateRow(HtEngine& e, SourceLines& lines, int32_t f, int32_t n) {
    const SeparationSetup& sep = *e.separation;
    const int m = sep.pattern.mode;
    SeparatedBand& b = *e.band;
    HtNoiseStep(e.noise);
    uint32_t seed = e.noise.words[0];
    // Holds the seed between 0x01000000 and 0xFF000000. A seed of 0 first becomes 0xFFFFFFFF and
    // leaves the loop after seven rounds as 0xFE78ABA9.
    while (seed < 0x01000000u || seed > 0xFF000000u)
        seed = seed * 17u - 1u;
    // The buffer is reused from band to band, so columns before f would otherwise keep amounts of
    // an earlier one.
    for (int k = 0; k < f; ++k)
        HtBandClearColumn(b, k);
    const int end = f + n;
    int start = f;
    ColumnPattern pattern = sep.pattern;
    if (f % 2 == 1 && n > 0) {
        // An odd first column: its pixel's group f .. f + m runs on into the blocks after it, so for wider
        // groups the pixel stays current and the pair kernel reads the groups one column out of step.
        HtSeparateColumn(e, lines, seed, f, m == 0);
        start = f + 1;
        if (m >= 1)
            pattern = HtColumnPatternOffByOne(sep.pattern);
    }
    // Gives the pair kernel a different seed from the one an odd first column has just used.
    seed = seed * 17u - 1u;
    HtSep_RunPair(sep.kernel, b, seed, lines, pattern, sep.grid, start, end & ~1);
    if (end % 2 == 1 && n > 0)
        HtSeparateColumn(e, lines, seed, end - 1);
    // Zeroes up to the next multiple of four: with end = 5, columns 5, 6 and 7. The spare columns
    // of the stride make room for this.
    for (int k = end; k < ((end + 3) & ~3); ++k)
        HtBandClearColumn(b, k);
    return HT_OK;
}

} // namespace

// Here n comes before f, the reverse of HtScreenBand. f + n, rounded up to a multiple of four,
// must fit the band's stride. Arguments are checked before the noise advances or the buffer
// changes, so a refused call leaves both as they were.
int32_t HtSeparateBand(HtEngine& e, const uint8_t* const* sourceLines, int32_t n, int32_t f,
                       int32_t lineCount) {
    if (!e.band || !e.separation)
        return HT_MISSING;
    const SeparationSetup& sep = *e.separation;
    const int m = sep.pattern.mode;
    // A pattern group covers mode + 1 columns, and only whole groups are accepted: with mode 1, n
    // must be even.
    if (n < 0 || f < 0 || n % (m + 1) != 0)
        return HT_BAD_BAND_ARGS;
    SourceLines lines;
    if (int32_t rc = HtSourceLinesPick(sourceLines, lineCount, lines))
        return rc;
    if (int32_t rc = HtSeparateRow(e, lines, f, n))
        return rc;
    SeparatedBand& b = *e.band;
    const ExtraPlaneRecord& x = sep.extra;
    if (x.planeIndex >= 0 && x.extraPlane == 1 && n >= 1)
        for (int k = f, i = 0; i < (n - 1) / 2 + 1; ++i, k += 2)
            b.words[size_t(x.planeIndex) * b.stride + k / 2] = 0;
    return HT_OK;
}

namespace {

// Sets the working tones for this band, plane by plane: the base tones as they are, or the base
// tones read through a curve from the callback. It must run before HtScreenLines, which expands
// these tones when expandedReady is 0.
int32_t HtPlaneTablesRefresh(ScreeningSetup& s, int32_t lineNumber) {
    PlaneTables& t = s.tables;
    const int P = t.planes;
    // Cleared before each request, so that a table from an earlier band is not used again when the
    // callback supplies none.
    for (int p = 0; p < P; ++p)
        t.callbackTables[p] = nullptr;
    if (t.callback) {
        RefreshRequest request{t.refreshed ? 0 : P, t.refreshed ? nullptr : t.codes, lineNumber & ~1,
                               t.callbackTables};
        t.refreshed = 1;
        if (t.callback(t.context, &request, lineNumber & ~1) != 0)
            return HT_MISSING;
    }
    // Without a callback the tones never change: the levels expanded from them last the whole job.
    if (!t.callback && s.expandedReady)
        return HT_OK;
    s.expandedReady = 0;
    for (int p = 0; p < P; ++p) {
        // Plane 0 decides for all: if its table is null, the other planes' tables are ignored as
        // well.
        const int32_t* curve = t.callbackTables[0] ? t.callbackTables[p] : nullptr;
        if (!curve) {
            std::memcpy(s.tone[p], t.baseTone[p], sizeof s.tone[p]);
            continue;
        }
        const int32_t* base = t.baseTone[p];
        for (int j = 0; j < kLevels; ++j) {
            // A curve value counts in 1/16 of a tone index: 1000 becomes 16000, which is index 62
            // with fraction 128, halfway between base[62] and base[63]. From 4080 up the result is
            // base[255], so the interpolation does not read past the table.
            int64_t c = int64_t(curve[j]) * 16;
            s.tone[p][j] =
                c < 0xFF00 && c >= 0
                    ? base[c >> 8] + static_cast<int32_t>(
                                         ((int64_t(base[(c >> 8) + 1]) - base[c >> 8]) * (c & 255)) >> 8)
                    : base[255];
        }
    }
    return HT_OK;
}

// Reads each amount's tone as a position in the plane's level table, in 1/256 of a row, and stores
// three interpolated values for the screening kernels.
void HtPlaneLevelsExpand(ScreeningSetup& s) {
    const DotLevelTables& L = *s.levels;
    for (int p = 0; p < s.tables.planes; ++p) {
        const int32_t* v = L.values[L.planeTable[p]];
        const int count = L.levelCount[L.planeTable[p]];
        for (int a = 0; a < kLevels; ++a) {
            int32_t t = std::clamp(s.tone[p][a], 0, 255 * 256);
            int l = t >> 8, frac = t & 255;
            for (int k = 0; k < 3; ++k) {
                if (k >= count) {
                    // Entries past the table's level count are set to 0, so nothing remains from
                    // an earlier expansion.
                    s.expanded[p][a][k] = 0;
                } else if (l >= 255) {
                    // After the clamp, row 255 is reached only at a tone of exactly 65280. It is
                    // read directly, because interpolating would need a row 256.
                    s.expanded[p][a][k] = v[255 * kMaxDots + k];
                } else {
                    int32_t lo = v[l * kMaxDots + k], hi = v[(l + 1) * kMaxDots + k];
                    // Counts back from the upper row: lo = 100, hi = 200 and frac = 64 give 200 -
                    // 192 * 100 / 256 = 125.
                    s.expanded[p][a][k] = hi + (frac - 256) * (hi - lo) / 256;
                }
            }
        }
        // If packing fails for a plane, HtScreenPass passes a null packed table and the kernel
        // gets the expanded values alone.
        s.packedOk[p] = HtScreen_PackLevels(s.outBits, s.packed[p], s.expanded[p]);
    }
}

// Clears the dots after the run in its last byte, and gives the dots before it in the first byte back
// their saved values; the lower line first, as one line may stand for both.
template <int Bits>
void HtMaskEdgesOf(const OutputLinePair& lines, const uint8_t (&saved)[2], int32_t count, int32_t lead) {
    constexpr int perByte = 8 / Bits;
    const int32_t t = count + lead;
    for (int r = 1; r >= 0; --r) {
        uint8_t* line = r ? lines.lower : lines.upper;
        // With 2 bits, count 5 and lead 2, t is 7: mask 0xFC keeps the top three dots of byte 1.
        // When t fills its last byte exactly, there is nothing to clear.
        if (t % perByte)
            line[t / perByte] &= static_cast<uint8_t>(0xFF00u >> ((t % perByte) * Bits));
        // A lead of two 2-bit dots gives top = 0xF0. Only byte 0 is restored, so the lead must not
        // exceed the dots of one byte.
        if (lead) {
            uint8_t top = static_cast<uint8_t>(0xFF00u >> (lead * Bits));
            line[0] = static_cast<uint8_t>((line[0] & ~top) | (saved[r] & top));
        }
    }
}

void HtMaskEdges1(const OutputLinePair& lines, const uint8_t (&saved)[2], int32_t count, int32_t lead) {
    HtMaskEdgesOf<1>(lines, saved, count, lead);
}

void HtMaskEdges2(const OutputLinePair& lines, const uint8_t (&saved)[2], int32_t count, int32_t lead) {
    HtMaskEdgesOf<2>(lines, saved, count, lead);
}

using MaskEdges = void (*)(const OutputLinePair&, const uint8_t (&)[2], int32_t, int32_t);

// Output set 0: every plane through the pair kernel (its lines are lineNumber and lineNumber + 1), or
// blank.
int32_t HtScreenPass(HtEngine& e, uint8_t* const (&set)[2], uint64_t stride, int32_t f, int32_t n, int32_t x,
                     int32_t lineNumber, int32_t lineBytes, MaskEdges maskEdges) {
    ScreeningSetup& s = *e.screening;
    DotLevels levels;
    levels.mode = s.outBits == 2 ? 3 : 1;
    const SeparatedBand& b = *e.band;
    for (int c = 0; c < s.outputPlanes; ++c) {
        const ScreenPlanEntry& pe = s.plan[c];
        // Plane c's line lies c * stride bytes after the set's line pointer.
        const OutputLinePair lines{set[0] + stride * c, set[1] + stride * c};
        // Taken before the kernel runs, because it may overwrite the dots ahead of the first
        // column; the edge masking puts them back.
        const uint8_t saved[2] = {lines.upper[0], lines.lower[0]};
        if (pe.blank) {
            std::memset(lines.upper, 0, lineBytes);
            std::memset(lines.lower, 0, lineBytes);
            continue;
        }
        levels.levels = s.expanded[pe.slot];
        levels.packed = s.packedOk[pe.slot] ? s.packed[pe.slot] : nullptr;
        if (int32_t rc = HtScreen_RunPair(lines.upper, lines.lower, s.kernels, pe.tile, pe.offset,
                                          b.words + size_t(pe.slot) * b.stride, b.detail, levels, levels, f,
                                          n, x, lineNumber))
            return rc;
        maskEdges(lines, saved, n, f);
    }
    return HT_OK;
}

int32_t HtScreenLines(HtEngine& e, uint8_t* const (&set)[2], uint64_t stride, int32_t f, int32_t n, int32_t x,
                      int32_t lineNumber) {
    ScreeningSetup& s = *e.screening;
    MaskEdges maskEdges;
    int32_t lineBytes;
    if (s.outBits == 1) {
        maskEdges = HtMaskEdges1;
        // Counted from the start of the line, lead dots included: f = 3 and n = 10 give 20 / 8 = 2
        // bytes.
        lineBytes = (f + n + 7) / 8;
    } else if (s.outBits == 2) {
        maskEdges = HtMaskEdges2;
        lineBytes = (f + n + 3) / 4;
    } else {
        return HT_MISSING;
    }
    // HtPlaneTablesRefresh resets the flag for each band that has a callback; without one the
    // expansion runs once and is then reused.
    if (!s.expandedReady) {
        HtPlaneLevelsExpand(s);
        s.expandedReady = 1;
    }
    // The second output set would pair no lines, so it is left as it is.
    return HtScreenPass(e, set, stride, f, n, x, lineNumber, lineBytes, maskEdges);
}

} // namespace

int32_t HtScreenBand(HtEngine& e, uint8_t* const* outputLines, uint64_t stride, int32_t f, int32_t n,
                     int32_t x, int32_t lineCount, int32_t lineNumber) {
    if (!e.screening || !e.band || !e.band->words)
        return HT_MISSING;
    ScreeningSetup& s = *e.screening;
    if (s.lineMode != 0)
        return HT_BAD_BAND_ARGS;
    uint8_t* set0[2];
    // A single line still needs two valid pointers, and both lines of the pair are written to the
    // first. Two lines need four, of which the first two are written.
    if (lineCount == 1 && outputLines[0] && outputLines[1]) {
        set0[0] = set0[1] = outputLines[0];
    } else if (lineCount == 2 && outputLines[0] && outputLines[1] && outputLines[2] && outputLines[3]) {
        set0[0] = outputLines[0];
        set0[1] = outputLines[1];
    } else {
        return HT_BAD_BAND_ARGS;
    }
    if (int32_t rc = HtPlaneTablesRefresh(s, lineNumber))
        return rc;
    return HtScreenLines(e, set0, stride, f, n, x, lineNumber);
}

} // namespace halftone
