/*
 * Turns a source description and a tagged parameter block into the adjustment record and the
 * colour grid that the halftone steps work on. HtSourceAdjustCreate() must run first, because
 * HtColorTableLoad() reads its record and attaches the finished table to it. The load walks the
 * block's directory once, noting offsets in a BlockState, and copies the grid only afterwards,
 * when the node counts are known whatever the order of the entries. Tables come from the HtPool
 * and hold copies, so the block can be released before the load returns.
 */
#include "color_table.h"

#include <cstring>

namespace halftone {

namespace {

// Tags are compared over four bytes, without the string's closing zero.
constexpr char kTagClut[] = "clut", kTagMlut[] = "mlut", kTagCdbg[] = "cdbg", kTagMdbg[] = "mdbg",
               kTagGama[] = "gama", kTagEncd[] = "encd", kTagEgry[] = "egry", kTagCgry[] = "cgry",
               kTagGmcn[] = "gmcn", kTagDncn[] = "dncn", kTagHucn[] = "hucn", kTagChcn[] = "chcn";

// Node positions must rise strictly: the grid steps divide by their differences.
bool risingPositions(const uint8_t* p, int n) {
    for (int i = 1; i < n; ++i)
        if (p[i] <= p[i - 1])
            return false;
    return true;
}

// What the directory walk leaves for the later copies. The offsets count from the start of the
// block, and a repeated tag overwrites the earlier note.
struct BlockState {
    size_t gridAt = 0;
    bool haveClut = false, haveMlut = false, haveEncd = false, haveCgry = false, haveGmcn = false;
    size_t mlutAmounts = 0, cgryRows = 0, gmcnAt = 0;
    int32_t grayEncoding = 0;
};

// Reads the grid's header: output codes from byte 10, then the three position lists, then the grid
// itself. gridAt is left relative to the record, and the caller adds the record's offset. With 4
// outputs and 9 nodes on each axis it is 10 + 4 + 27 = 41.
int32_t HtClutHeaderRead(ByteView r, ColorTable& t, BlockState& s) {
    uint32_t kind, outputs, n0, n1, n2;
    if (!r.u8(4, kind) || !r.u8(5, outputs) || !r.u8(7, n0) || !r.u8(8, n1) || !r.u8(9, n2))
        return HT_BAD_PARAM_BLOCK;
    // These limits must hold before the copies into t.codes and t.positions below.
    if (kind != 3 || outputs == 0 || outputs > kMaxOutputs || n0 < 2 || n1 < 2 || n2 < 2 || n0 > kMaxNodes ||
        n1 > kMaxNodes || n2 > kMaxNodes)
        return HT_BAD_PARAM_BLOCK;
    // One check covers the codes and all three position lists, which are then read straight from
    // r.data().
    if (!r.has(10, outputs + n0 + n1 + n2))
        return HT_BAD_PARAM_BLOCK;
    t.kind = static_cast<int32_t>(kind);
    t.outputs = static_cast<int32_t>(outputs);
    t.blackChannel = -1;
    for (uint32_t i = 0; i < outputs; ++i) {
        t.codes[i] = r.data()[10 + i];
        // The first output with code 0 becomes the black channel; -1 remains if there is none.
        if (t.codes[i] == 0 && t.blackChannel < 0)
            t.blackChannel = static_cast<int32_t>(i);
    }
    const uint32_t counts[3] = {n0, n1, n2};
    size_t at = 10 + outputs;
    for (int a = 0; a < 3; ++a) {
        t.nodeCount[a] = static_cast<int32_t>(counts[a]);
        std::memcpy(t.positions[a], r.data() + at, counts[a]);
        if (!risingPositions(t.positions[a], t.nodeCount[a]))
            return HT_BAD_PARAM_BLOCK;
        at += counts[a];
    }
    s.gridAt = at;
    s.haveClut = true;
    return HT_OK;
}

// Builds the gray axis from k codes, n positions and n * k 16-bit values, in that order from byte
// 14. Its encoding is not known yet; HtParamBlockParse() sets it after the walk.
int32_t readEgry(ByteView r, ColorTable& t, HtPool* pool) {
    uint32_t k, n, gamma, kind;
    if (!r.u8(5, k) || !r.u8(7, n) || !r.u16(8, gamma) || !r.u8(10, kind))
        return HT_BAD_PARAM_BLOCK;
    if (k == 0 || k > kMaxOutputs || n < 2 || !r.has(14, k + n + 2ull * n * k))
        return HT_BAD_PARAM_BLOCK;
    int32_t code = HT_OK;
    auto* g = HtPoolNew<GrayAxisTable>(pool, &code);
    if (!g)
        return code;
    // Attached before it is filled. If a later check fails, HtColorTableLoad() returns null and
    // does not attach the table, so callers are not handed a half-read axis.
    t.grayAxis = g;
    g->values = HtPoolNew<int32_t>(pool, &code, size_t(n) * k);
    if (!g->values)
        return code;
    g->kind = static_cast<int32_t>(kind);
    g->codeCount = static_cast<int32_t>(k);
    g->nodeCount = static_cast<int32_t>(n);
    g->gamma = static_cast<int32_t>(gamma);
    std::memcpy(g->codes, r.data() + 14, k);
    std::memcpy(g->positions, r.data() + 14 + k, n);
    if (!risingPositions(g->positions, g->nodeCount))
        return HT_BAD_PARAM_BLOCK;
    size_t at = 14 + k + n;
    for (uint32_t i = 0; i < n * k; ++i) {
        uint32_t v = 0;
        // The result needs no test, as the has() check above already covered all n * k values.
        r.u16(at + 2 * i, v);
        g->values[i] = static_cast<int32_t>(v);
    }
    return HT_OK;
}

int32_t HtGraphicsExtrasStore(ByteView block, bool colour, const BlockState& s, SourceAdjust& a,
                              ColorTable& t, HtPool* pool) {
    // A colour block for a graph document must carry gray rows, even before the controls are
    // looked at.
    if (colour && a.docRaw == kGraphDocType && !s.haveCgry)
        return HT_BAD_PARAM_BLOCK;
    GraphicsControls* c = a.controls;
    if (!c)
        return HT_OK;
    c->isColor = colour ? 1 : 0;
    if (s.haveCgry && colour) {
        if (a.colorMode != 0)
            return HT_NO_MODE;
        // One row of output bytes per node of axis 0, the layout HtGridGraphicsAdjust() copies
        // onto the grid's diagonal.
        size_t bytes = size_t(t.nodeCount[0]) * t.outputs;
        if (!block.has(s.cgryRows, bytes))
            return HT_BAD_PARAM_BLOCK;
        int32_t code = HT_OK;
        c->grayRows = HtPoolNew<uint8_t>(pool, &code, bytes);
        if (!c->grayRows)
            return code;
        std::memcpy(c->grayRows, block.data() + s.cgryRows, bytes);
    }
    if (s.haveGmcn) {
        if (!block.has(s.gmcnAt, 256))
            return HT_BAD_PARAM_BLOCK;
        std::memcpy(c->grayCurve, block.data() + s.gmcnAt, 256);
    } else {
        // Tells HtGraphicsAdjustNode() that there is no gray curve to apply.
        c->grayCurve[0] = 255;
    }
    return HT_OK;
}

} // namespace

// Collects the source's settings in one record without checking their ranges; HtGridAdjust() does
// that later. A null argument gives HT_MISSING and a nonzero reserved field HT_BAD_RECORD.
SourceAdjust* HtSourceAdjustCreate(HtPool* pool, const HalftoneSourceDesc* source,
                                   const HalftoneOutputDesc* output, int32_t extraPlane, int32_t* code) {
    if (!pool || !source || !output) {
        *code = HT_MISSING;
        return nullptr;
    }
    if (source->reserved0 != 0 || source->reserved44 != 0) {
        *code = HT_BAD_RECORD;
        return nullptr;
    }
    auto* a = HtPoolNew<SourceAdjust>(pool, code);
    if (!a)
        return nullptr;
    a->brightness = source->brightness;
    a->contrast = source->contrast;
    a->saturation = source->saturation;
    for (int i = 0; i < 3; ++i)
        a->channelOffset[i] = source->channelOffset[i];
    auto gamma = static_cast<const int32_t*>(HtExtensionFind(source->extensions, HT_TAG_GAMMA));
    // A missing or zero gamma becomes -1, which HtGridAdjust() and HtGrayAxisAdjust() replace with
    // 150.
    a->gammaTarget = gamma && *gamma != 0 ? *gamma : -1;
    // Without an ink configuration, or in color mode 4, the document type is dropped and 0 is
    // kept.
    a->docRaw = (output->inkConfig == 0 || source->colorMode == 4) ? 0 : source->docType;
    a->colorMode = source->colorMode;
    a->primaryExtraPlane = extraPlane;
    auto scale = static_cast<const int32_t*>(HtExtensionFind(source->extensions, HT_TAG_INK_SCALE));
    a->inkScale = scale ? *scale : -1;
    // This list and the two below are kept as the pointers HtExtensionFind() returns, so what they
    // point to must outlive the record's use.
    a->calibrationValues =
        static_cast<const CalibrationValueList*>(HtExtensionFind(source->extensions, HT_TAG_CALIBRATION));
    a->toneCurveSet =
        static_cast<const ToneCurveSet*>(HtExtensionFind(source->extensions, HT_TAG_TONE_CURVES));
    a->planeLimitList =
        static_cast<const PlaneLimitList*>(HtExtensionFind(source->extensions, HT_TAG_PLANE_LIMITS));
    // Plane limits override an ink scale given in the extensions; 1024 is the factor HtGridScale()
    // treats as no change.
    if (a->planeLimitList)
        a->inkScale = 1024;
    return a;
}

namespace {

// Walks the block's directory in order: the header fields go to the table, the rest is noted in the state.
int32_t HtParamBlockParse(ByteView block, bool colour, SourceAdjust& a, ColorTable& t, BlockState& s,
                          HtPool* pool) {
    uint32_t count = 0;
    // The product is taken in 64 bits, so a huge count cannot wrap round and pass the check.
    if (!block.u32(20, count) || !block.has(24, uint64_t(count) * 8))
        return HT_BAD_PARAM_BLOCK;
    GraphicsControls* c = a.controls;
    for (uint32_t e = 0; e < count; ++e) {
        // An entry is eight bytes, the tag and then the record's offset, so entry 2 starts at 24 +
        // 16 = 40.
        size_t dir = 24 + size_t(e) * 8;
        uint32_t offset = 0;
        block.u32(dir + 4, offset);
        auto is = [&](const char* tag) { return block.equals(dir, tag, 4); };
        // Other tags are skipped before their offset is used, so an unknown entry cannot fail the
        // load.
        bool wanted = is(kTagClut) || is(kTagMlut) || is(kTagCdbg) || is(kTagMdbg) || is(kTagGama) ||
                      is(kTagEncd) || is(kTagEgry) || is(kTagCgry) || is(kTagGmcn) || is(kTagDncn) ||
                      is(kTagHucn) || is(kTagChcn);
        if (!wanted)
            continue;
        // A record that does not begin with its own tag means the directory is damaged.
        ByteView r = block.from(offset);
        if (!r.equals(0, block.data() + dir, 4))
            return HT_BAD_PARAM_BLOCK;
        int32_t rc = HT_OK;
        uint32_t v0 = 0, v1 = 0, v2 = 0;
        if (is(kTagClut)) {
            if (colour) {
                rc = HtClutHeaderRead(r, t, s);
                // Makes the grid's place count from the start of the block, as HtParamBlockLoad()
                // expects.
                s.gridAt += offset;
            }
        } else if (is(kTagMlut)) {
            if (!colour) {
                // The single-channel table has one position list, used for all three axes, and one
                // output with code 0. Its m amounts follow the positions.
                uint32_t m = 0;
                if (!r.u8(7, m) || m < 2 || m > kMaxNodes || !r.has(8, m))
                    return HT_BAD_PARAM_BLOCK;
                t.kind = 3;
                t.outputs = 1;
                t.codes[0] = 0;
                t.blackChannel = 0;
                for (int ax = 0; ax < 3; ++ax) {
                    t.nodeCount[ax] = static_cast<int32_t>(m);
                    std::memcpy(t.positions[ax], r.data() + 8, m);
                }
                if (!risingPositions(t.positions[0], t.nodeCount[0]))
                    return HT_BAD_PARAM_BLOCK;
                s.mlutAmounts = offset + 8 + m;
                s.haveMlut = true;
            }
        } else if (is(kTagCdbg) || is(kTagMdbg)) {
            // Colour blocks take the first of these two tags and the others take the second; the
            // one that does not fit is ignored.
            if (colour == is(kTagCdbg)) {
                if (!r.u16(4, v0) || !r.u16(6, v1))
                    return HT_BAD_PARAM_BLOCK;
                t.dotGain[0] = v0;
                t.dotGain[1] = v1;
            }
        } else if (is(kTagGama)) {
            if (!r.u16(4, v0))
                return HT_BAD_PARAM_BLOCK;
            t.gamma = static_cast<int32_t>(v0);
        } else if (is(kTagEncd)) {
            if (!r.u8(4, v0) || !r.u8(6, v1) || !r.u8(7, v2))
                return HT_BAD_PARAM_BLOCK;
            t.gridEncoding = static_cast<int32_t>(v0);
            s.grayEncoding = static_cast<int32_t>(v1);
            s.haveEncd = true;
        } else if (is(kTagEgry)) {
            if (colour)
                rc = readEgry(r, t, pool);
        } else if (is(kTagCgry)) {
            if (!r.u8(5, v0) || !r.u8(7, v1))
                return HT_BAD_PARAM_BLOCK;
            s.cgryRows = offset + 8 + v0 + v1;
            s.haveCgry = true;
        } else if (is(kTagGmcn)) {
            // Only the place is noted here; HtGraphicsExtrasStore() checks that 256 bytes are
            // there before copying.
            s.gmcnAt = offset + 6;
            s.haveGmcn = true;
        } else if (c && (is(kTagDncn) || is(kTagHucn))) {
            // Both records hold three signed bytes from byte 4. They are read only if
            // HtColorTableLoad() created the controls beforehand.
            int32_t* dst = is(kTagDncn) ? c->density : c->hue;
            for (int i = 0; i < 3; ++i)
                if (!r.i8(4 + i, dst[i]))
                    return HT_BAD_PARAM_BLOCK;
        } else if (c && is(kTagChcn)) {
            if (!r.i8(4, c->chroma))
                return HT_BAD_PARAM_BLOCK;
        }
        if (rc)
            return rc;
    }
    if (!s.haveEncd)
        return HT_BAD_PARAM_BLOCK;
    // Done after the walk because the encoding entry may come later in the directory than the gray
    // axis.
    if (t.grayAxis)
        t.grayAxis->encoding = s.grayEncoding;
    return HT_OK;
}

} // namespace

// Parses first, then copies the grid and last the graphics extras, whose size depends on the node
// count and outputs found by the parse.
int32_t HtParamBlockLoad(ByteView block, bool colour, SourceAdjust& a, ColorTable& t, HtPool* pool) {
    BlockState s;
    if (int32_t rc = HtParamBlockParse(block, colour, a, t, s, pool))
        return rc;
    int32_t code = HT_OK;
    if (colour) {
        if (!s.haveClut)
            return HT_BAD_PARAM_BLOCK;
        uint64_t bytes = uint64_t(t.nodeCount[0]) * t.nodeCount[1] * t.nodeCount[2] * t.outputs;
        // Checked before the allocation, so the grid requested is never larger than the block
        // itself.
        if (!block.has(s.gridAt, bytes))
            return HT_BAD_PARAM_BLOCK;
        t.grid = HtPoolNew<uint8_t>(pool, &code, bytes);
        if (!t.grid)
            return code;
        t.gridBytes = static_cast<uint32_t>(bytes);
        std::memcpy(t.grid, block.data() + s.gridAt, bytes);
    } else {
        if (!s.haveMlut)
            return HT_BAD_PARAM_BLOCK;
        // The amounts fill only the nodes with three equal coordinates of an n * n * n grid. With
        // n = 4 these lie 21 apart, at 0, 21, 42 and 63. Too few amounts give HT_MISSING rather
        // than HT_BAD_PARAM_BLOCK.
        int n = t.nodeCount[0];
        if (!block.has(s.mlutAmounts, n))
            return HT_MISSING;
        uint64_t bytes = uint64_t(n) * n * n;
        t.grid = HtPoolNew<uint8_t>(pool, &code, bytes);
        if (!t.grid)
            return code;
        t.gridBytes = static_cast<uint32_t>(bytes);
        for (int i = 0; i < n; ++i)
            t.grid[size_t(i) * (n * n + n + 1)] = block.data()[s.mlutAmounts + i];
    }
    return HtGraphicsExtrasStore(block, colour, s, a, t, pool);
}

// Returns the table and also stores it in a->colorTable, but only on success; on failure the
// result is null and *code holds the reason. A zero inkConfig selects the single-channel tables.
ColorTable* HtColorTableLoad(SourceAdjust* a, int32_t cmmId, int32_t inkConfig, HtPool* pool,
                             HtResContext* context, int32_t* code) {
    if (!a || !pool || !context) {
        *code = HT_MISSING;
        return nullptr;
    }
    auto* t = HtPoolNew<ColorTable>(pool, code);
    if (!t)
        return nullptr;
    // Must come before the parse, which stores density, hue and chroma only if the controls exist.
    // Controls already present are kept.
    if (a->docRaw == kGraphDocType && !a->controls) {
        a->controls = HtPoolNew<GraphicsControls>(pool, code);
        if (!a->controls)
            return nullptr;
    }
    ByteView block = HtResLoad(context, cmmId, code);
    if (*code == HT_OK) {
        uint32_t version = 0;
        // Byte 15 of the block must be the character '5', not the number 5.
        if (!block.u8(15, version) || version != '5')
            *code = HT_BAD_PARAM_BLOCK;
        else
            *code = HtParamBlockLoad(block, inkConfig != 0, *a, *t, pool);
    }
    // Runs whether or not the load succeeded. block must not be read after this point.
    HtResRelease(context);
    if (*code)
        return nullptr;
    a->colorTable = t;
    return t;
}

} // namespace halftone
