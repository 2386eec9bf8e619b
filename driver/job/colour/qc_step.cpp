// The grid step: index tables that replace the cell search, and the 8- and 16-bit line kernels.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "qc_memory.h"
#include "qc_xform.h"

namespace {

// Turns a colour grid into per-channel lookup tables once, then converts one line of pixels per
// call by trilinear interpolation. QCXform_BuildStep fills a descriptor, QCStep_Create checks it
// and builds index tables, strides and corner offsets, and QCXform_ApplyStep picks the 8- or
// 16-bit kernel that reads them. The step only borrows the grid data, so the grid has to outlive
// it. Dither state and call counter carry over from line to line, so the order of calls affects
// 8-bit output.
bool geometrySideOk(int32_t bits, int32_t bytes, int32_t format, int32_t byteOrder) {
    return bytes > 0 && bits >= 1 && bits <= 32 && format >= 0 && format <= 15 && byteOrder >= 0 &&
           byteOrder <= 2;
}

// Node positions scaled to the input depth; evenly spaced when the grid gives none.
void scaledPositions(const QCStepGrid& g, int channel, int inBits, int32_t* p) {
    int n = g.nodeCounts[channel];
    int64_t maxSample = (int64_t(1) << inBits) - 1;
    for (int k = 0; k < n; ++k) {
        double node = g.nodePositions ? g.nodePositions[channel][k]
                                      : double(k) * double((int64_t(1) << g.bits) - 1) / (n - 1);
        // Adding 0.5 before truncating rounds to nearest. With 17 even nodes at 8 bits, node 8
        // sits at 8 * 255 / 16 = 127.5, which becomes 128 for 8-bit input and 32640 for 16-bit
        // input.
        p[k] = int32_t(std::trunc(node * double(int64_t(1) << inBits) / double(int64_t(1) << g.bits) + 0.5));
    }
    // The ends are pinned because scaling can miss the top: node 255 of an 8-bit grid scales to
    // 65280, while 16-bit samples run to 65535. Without exact ends buildTable would index outside
    // p.
    p[0] = 0;
    p[n - 1] = int32_t(maxSample);
}

// Walks the samples once with l as the next node to reach, so no search is needed. Needs p
// strictly ascending from 0 to maxSample. With first nodes 0 and 16 and a scale of 255, sample 4
// gets cell 0 and fraction trunc(63.75 + 0.5) = 64, a quarter of the kernel's 256.
template <typename Entry>
void buildTable(Entry* table, const int32_t* p, int maxSample, unsigned full, double scale) {
    using Fraction = decltype(Entry{}.fraction);
    auto set = [](Entry& e, int cell, unsigned fraction) {
        e = Entry{};
        e.cell = uint8_t(cell);
        e.fraction = Fraction(fraction);
    };
    int l = 0;
    for (int v = 0; v <= maxSample; ++v) {
        // A sample on a node opens the next cell at fraction 0. The top sample has no cell above
        // it, so it takes the last cell at full fraction, which keeps the upper corner reads
        // inside the grid.
        if (v == p[l]) {
            if (l == 0)
                set(table[v], 0, 0);
            else if (v == maxSample)
                set(table[v], l - 1, full);
            else
                set(table[v], l, 0);
            ++l;
        } else {
            double f = std::trunc(double(v - p[l - 1]) / double(p[l] - p[l - 1]) * scale + 0.5);
            set(table[v], l - 1, unsigned(f));
        }
    }
}

// pos gives the place of each colour channel within a pixel, and extra that of a fourth sample, or
// -1 for none. Format 3, for example, stores the extra sample first, then channels 2, 1 and 0.
struct FormatLayout {
    int samples;
    int pos[3];
    int extra;
};
constexpr FormatLayout kFormats[7] = {
    {3, {0, 1, 2}, -1}, {3, {2, 1, 0}, -1}, {4, {1, 2, 3}, 0},  {4, {3, 2, 1}, 0},
    {4, {0, 1, 2}, 3},  {4, {2, 1, 0}, 3},  {3, {0, 1, 2}, -1},
};
const FormatLayout& layoutOf(int format) {
    return kFormats[format >= 0 && format <= 6 ? format : 0];
}

} // namespace

int QCStep_Check(const QCStepDesc* d) {
    const QCStepGrid& g = d->grid;
    if (g.valueType < 0 || g.valueType > 2 || g.lookupMode < 0 || g.lookupMode > 2)
        return QCSTEP_UNSUPPORTED;
    if (g.inputChannels < 1 || g.inputChannels > 9 || g.bits < 1 || g.bits > 32 || g.outputChannels < 1 ||
        g.outputChannels > 9 || !g.nodeCounts)
        return QCSTEP_UNSUPPORTED;
    if (g.inputCurves.kind != 0 || g.outputCurves.kind != 0)
        return QCSTEP_CURVES;
    for (int j = 0; j < g.inputChannels; ++j) {
        int n = g.nodeCounts[j];
        // Index tables keep the cell in a byte.
        if (n < 2 || n > 256)
            return QCSTEP_NODES;
        // Positions have to span the grid's whole depth, 0 to 255 at 8 bits, and rise strictly,
        // because buildTable divides by the gap between neighbours.
        if (g.nodePositions) {
            const uint8_t* p = g.nodePositions[j];
            if (!p || p[0] != 0 || int64_t(p[n - 1]) != (int64_t(1) << g.bits) - 1)
                return QCSTEP_NODES;
            for (int k = 1; k < n; ++k)
                if (p[k] <= p[k - 1])
                    return QCSTEP_NODES;
        }
    }
    const QCStepGeometry& geo = d->geometry;
    if (geo.lines <= 0 || geo.pixels <= 0 ||
        !geometrySideOk(geo.inputBits, geo.inputBytes, geo.inputFormat, geo.inputByteOrder) ||
        !geometrySideOk(geo.outputBits, geo.outputBytes, geo.outputFormat, geo.outputByteOrder))
        return QCSTEP_GEOMETRY;
    return 0;
}

// On success the caller owns *out and frees it with QCStep_Release; on failure *out is left
// untouched.
int QCStep_Create(QCStep** out, const QCStepDesc* desc) {
    if (!out || !desc)
        return QCMapError(QCSTEP_MISSING);
    int rc = QCStep_Check(desc);
    if (rc != 0)
        return QCMapError(rc);
    auto* step = QCBlockNew<QCStep>();
    if (!step)
        return QCMapError(QCSTEP_MEMORY);
    step->grid = desc->grid;
    step->geometry = desc->geometry;
    const QCStepGrid& g = step->grid;
    int channels = g.inputChannels;

    // The tables follow the input depth; the kernels read 8- or 16-bit samples only.
    int inBits = step->geometry.inputBits > 8 ? 16 : 8;
    int maxSample = (1 << inBits) - 1;
    uint32_t entrySize = inBits == 8 ? sizeof(QCIndex8) : sizeof(QCIndex16);
    step->indexBlock = QCBlockAlloc(uint32_t(channels) * (maxSample + 1), entrySize);
    // The offset tables serve QCStep_Interp8, which handles three channels only. They share the
    // corner block, placed after the 2^channels corner offsets.
    bool cells8 = inBits == 8 && channels == 3;
    uint32_t cornerBytes = (1u << channels) * sizeof(int32_t);
    step->cornerBlock = QCBlockAlloc(1, cornerBytes + (cells8 ? 3 * 256 * sizeof(QCCell8) : 0));
    if (!step->indexBlock || !step->cornerBlock) {
        QCStep_Release(step, step);
        return QCMapError(QCSTEP_MEMORY);
    }
    int32_t positions[256];
    for (int j = 0; j < channels; ++j) {
        auto* table = static_cast<uint8_t*>(step->indexBlock) + size_t(j) * (maxSample + 1) * entrySize;
        step->indexTables[j] = table;
        scaledPositions(g, j, inBits, positions);
        // Rounding can make distinct nodes coincide, so the order is tested again after scaling.
        // With 256 even nodes in a 16-bit grid and 8-bit input, node 254 scales to 255, the same
        // as the last node.
        for (int k = 1; k < g.nodeCounts[j]; ++k)
            if (positions[k] <= positions[k - 1]) {
                QCStep_Release(step, step);
                return QCMapError(QCSTEP_NODES);
            }
        if (inBits == 8)
            buildTable(reinterpret_cast<QCIndex8*>(table), positions, maxSample, 255, 255.0);
        else
            buildTable(reinterpret_cast<QCIndex16*>(table), positions, maxSample, 65535, 65536.0);
    }
    // The last input channel varies fastest and the outputs of a node are adjacent. With 17 nodes
    // per channel and three outputs the strides are 867, 51 and 3.
    step->strides[channels - 1] = g.outputChannels;
    for (int j = channels - 2; j >= 0; --j)
        step->strides[j] = step->strides[j + 1] * g.nodeCounts[j + 1];
    step->corners = static_cast<int32_t*>(step->cornerBlock);
    // Bit b of c means one node further along channel b, so in the 17-node case corner 5 adds
    // strides 0 and 2: 867 + 3 = 870.
    for (int c = 0; c < (1 << channels); ++c) {
        int32_t offset = 0;
        for (int b = 0; b < channels; ++b)
            if (c & (1 << b))
                offset += step->strides[b];
        step->corners[c] = offset;
    }
    if (cells8)
        for (int j = 0; j < 3; ++j) {
            QCCell8* cells =
                reinterpret_cast<QCCell8*>(static_cast<uint8_t*>(step->cornerBlock) + cornerBytes) + 256 * j;
            auto* table = static_cast<const QCIndex8*>(step->indexTables[j]);
            // A byte fraction stops at 255, so the top sample gets 1 more here to reach 256 and
            // put full weight on the last node.
            for (int v = 0; v < 256; ++v)
                cells[v] = {table[v].cell * step->strides[j], table[v].fraction + (v == 255 ? 1u : 0u)};
            step->cells8[j] = cells;
        }
    *out = step;
    return 0;
}

// Copies pointers, not data, so the step reads the same grid buffer that QCClut_BalanceGrey is
// handed through the stage. Clearing g leaves both curve kinds at 0, as QCStep_Check requires, and
// lookup mode 2 is the one QCXform_ApplyStep accepts.
int QCStep_SetGrid(QCStepDesc* desc, QCColorStage* stage) {
    QCStepGrid& g = desc->grid;
    g = QCStepGrid{};
    g.kind = 0;
    g.valueType = stage->grid.valueType;
    g.lookupMode = 2;
    g.inputChannels = stage->grid.inputChannels;
    g.nodeCounts = stage->grid.nodeCounts;
    g.bits = 8;
    g.outputChannels = stage->grid.outputChannels;
    g.nodePositions = stage->grid.nodePositions;
    g.gridData = stage->grid.gridData;
    QCClut_BalanceGrey(stage);
    return 0;
}

int QCXform_BuildStep(QCStep** out, const QCGeometry* geometry, QCColorStage* stage, QCStepDesc* desc) {
    QCStepGeometry& g = desc->geometry;
    g = QCStepGeometry{geometry->pixels,       geometry->lines,
                       geometry->inputBits,    geometry->inputBytes,
                       geometry->inputFormat,  0,
                       geometry->outputBits,   geometry->outputBytes,
                       geometry->outputFormat, 0};
    if (stage && stage->kind == 1)
        QCStep_SetGrid(desc, stage);
    return QCStep_Create(out, desc);
}

void QCStep_Interp8(QCStep* step, const uint8_t* src, uint8_t* dst) {
    const FormatLayout& in = layoutOf(step->geometry.inputFormat);
    const FormatLayout& out = layoutOf(step->geometry.outputFormat);
    const QCCell8 *c0 = step->cells8[0], *c1 = step->cells8[1], *c2 = step->cells8[2];
    const uint8_t* grid = step->grid.gridData;
    const int32_t* corner = step->corners;
    const int32_t o1 = corner[1], o2 = corner[2], o3 = corner[3], o4 = corner[4], o5 = corner[5],
                  o6 = corner[6], o7 = corner[7];
    const int inStep = in.samples, outStep = out.samples;
    const int r = in.pos[0], g = in.pos[1], b = in.pos[2];
    const int dr = out.pos[0], dg = out.pos[1], db = out.pos[2];
    uint32_t state = step->ditherState;
    const uint32_t counter = step->callCounter;
    // Keys use 24 bits, so this start value matches no pixel and the first one is always looked
    // up.
    uint32_t prevKey = 0xFFFFFFFFu;
    uint32_t v0 = 0, v1 = 0, v2 = 0;
    const int pixels = step->geometry.pixels;
    for (int x = 0; x < pixels; ++x, src += inStep, dst += outStep) {
        uint32_t b0 = src[r], b1 = src[g], b2 = src[b];
        uint32_t key = (b0 << 16) | (b1 << 8) | b2;
        // The generator advances once per pixel even when the colour repeats, because
        // QCXform_SetDitherPhase jumps by pixel count.
        state = state * 13 + 1;
        // The dither runs from 0 to 255: the parity of line counter plus x gives 0 or 128 in a
        // checkerboard, and the top seven state bits add 0 to 127.
        uint32_t d = ((counter + uint32_t(x)) & 1) * 128 + (state >> 25);
        if (key != prevKey) {
            prevKey = key;
            QCCell8 e0 = c0[b0], e1 = c1[b1], e2 = c2[b2];
            uint32_t f0 = e0.fraction, f1 = e1.fraction, f2 = e2.fraction;
            uint32_t g0 = 256 - f0, g1 = 256 - f1, g2 = 256 - f2;
            // The four corner weights of one plane; the plane weights follow, so that every weight is a
            // product of 8-bit fractions and the sum stays exact in 32 bits.
            uint32_t w0 = g0 * g1, w1 = f0 * g1, w2 = g0 * f1, w3 = f0 * f1;
            const uint8_t* c = grid + e0.offset + e1.offset + e2.offset;
            // The eight weights sum to 2^24, so the shift by 16 leaves the value in units of
            // 1/256: eight corners of 200 give 51200, which is 200 << 8.
            auto blend = [&](const uint8_t* p) {
                uint32_t lo = w0 * p[0] + w1 * p[o1] + w2 * p[o2] + w3 * p[o3];
                uint32_t hi = w0 * p[o4] + w1 * p[o5] + w2 * p[o6] + w3 * p[o7];
                return (g2 * lo + f2 * hi + 0x8000) >> 16;
            };
            v0 = blend(c);
            v1 = blend(c + 1);
            v2 = blend(c + 2);
        }
        // A value is at most 255 << 8 and the dither at most 255: no sum passes 255 after the shift.
        dst[dr] = uint8_t((v0 + d) >> 8);
        dst[dg] = uint8_t((v1 + d) >> 8);
        dst[db] = uint8_t((v2 + d) >> 8);
    }
    step->ditherState = state;
}

void QCXform_SetDitherPhase(QCXform* xform, uint64_t pixels, uint32_t calls) {
    if (!xform || !xform->steps[0])
        return;
    // The generator's n-th state from 0: the map s -> 13 s + 1 applied n times, by squaring.
    uint32_t state = 0, stepMul = 13, stepAdd = 1;
    // Each set bit of n applies the current map, then the map is composed with itself. For n = 3
    // the state goes from 0 to 1, then to 1 * 169 + 14 = 183, as three single steps do through 1
    // and 14. stepAdd is updated first because it needs the multiplier from before the squaring.
    for (uint64_t n = pixels; n; n >>= 1) {
        if (n & 1)
            state = state * stepMul + stepAdd;
        stepAdd = stepAdd * stepMul + stepAdd, stepMul *= stepMul;
    }
    xform->steps[0]->ditherState = state;
    xform->steps[0]->callCounter = calls;
}

// Blends along channel 0, then 1, then 2, without dither. The index tables must hold QCIndex16
// entries, which QCStep_Create builds for input deeper than 8 bits.
void QCStep_Interp16(QCStep* step, const uint16_t* src, uint16_t* dst) {
    const FormatLayout& in = layoutOf(step->geometry.inputFormat);
    const FormatLayout& out = layoutOf(step->geometry.outputFormat);
    auto* tables = reinterpret_cast<QCIndex16* const*>(step->indexTables);
    const QCIndex16 *t0 = tables[0], *t1 = tables[1], *t2 = tables[2];
    const uint8_t* grid = step->grid.gridData;
    const int32_t s0 = step->strides[0], s1 = step->strides[1], s2 = step->strides[2];
    const int32_t* corner = step->corners;
    const int32_t o1 = corner[1], o2 = corner[2], o3 = corner[3], o4 = corner[4], o5 = corner[5],
                  o6 = corner[6], o7 = corner[7];
    // Every product stays below 2^32: a sample of at most 65535 times a weight of at most 65536.
    auto lerp = [](uint32_t a, uint32_t b, uint32_t f) { return (a * (65536 - f) + b * f + 0x8000) >> 16; };
    const int pixels = step->geometry.pixels;
    for (int x = 0; x < pixels; ++x, src += in.samples, dst += out.samples) {
        uint32_t v0 = src[in.pos[0]], v1 = src[in.pos[1]], v2 = src[in.pos[2]];
        QCIndex16 e0 = t0[v0], e1 = t1[v1], e2 = t2[v2];
        // A 16-bit fraction cannot hold 65536, so the top sample gets the missing 1 here and lands
        // exactly on the last node.
        uint32_t f0 = e0.fraction + (v0 == 65535), f1 = e1.fraction + (v1 == 65535),
                 f2 = e2.fraction + (v2 == 65535);
        const uint8_t* c = grid + e0.cell * s0 + e1.cell * s1 + e2.cell * s2;
        for (int ch = 0; ch < 3; ++ch, ++c) {
            // Multiplying by 257 spreads a grid byte over the 16-bit range, so 255 becomes 65535.
            uint32_t a0 = lerp(c[0] * 257u, c[o1] * 257u, f0), a1 = lerp(c[o2] * 257u, c[o3] * 257u, f0);
            uint32_t a2 = lerp(c[o4] * 257u, c[o5] * 257u, f0), a3 = lerp(c[o6] * 257u, c[o7] * 257u, f0);
            uint32_t r = lerp(lerp(a0, a1, f1), lerp(a2, a3, f1), f2);
            dst[out.pos[ch]] = uint16_t(std::min<uint32_t>(r, 65535));
        }
    }
}

// Converts a single line of geometry.pixels pixels; lines is only tested for being at least 1.
// Errors come back as raw QCSTEP_ codes, not passed through QCMapError.
int QCXform_ApplyStep(QCStep* step, int, const void* src, void* dst) {
    if (!step)
        return QCSTEP_MISSING;
    if (step->geometry.lines < 1)
        return QCSTEP_LINES;
    if (!src || !dst)
        return QCSTEP_MISSING;
    const QCStepGrid& g = step->grid;
    const QCStepGeometry& geo = step->geometry;
    if (g.kind != 0 || g.lookupMode != 2 || g.valueType != 0 || g.bits != 8 || g.inputChannels != 3 ||
        g.outputChannels != 3 || geo.inputBits != geo.outputBits ||
        (geo.inputBits != 8 && geo.inputBits != 16))
        return QCSTEP_UNSUPPORTED;
    if (geo.inputBits == 8)
        QCStep_Interp8(step, static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst));
    else
        QCStep_Interp16(step, static_cast<const uint16_t*>(src), static_cast<uint16_t*>(dst));
    // Counting after the kernel gives the whole line one parity and flips the dither checkerboard
    // for the next.
    ++step->callCounter;

    const FormatLayout& in = layoutOf(geo.inputFormat);
    const FormatLayout& out = layoutOf(geo.outputFormat);
    // The kernels write only the three colour samples, so a fourth output sample is filled here,
    // with 0 when the input has none.
    if (out.extra < 0)
        return 0;
    int inBytes = geo.inputBits == 8 ? 1 : 2, outBytes = geo.outputBits == 8 ? 1 : 2;
    auto* s = static_cast<const uint8_t*>(src);
    auto* d = static_cast<uint8_t*>(dst);
    for (int x = 0; x < geo.pixels; ++x) {
        uint32_t v = 0;
        if (in.extra >= 0) {
            const uint8_t* sp = s + (size_t(x) * in.samples + in.extra) * inBytes;
            uint32_t raw = inBytes == 1 ? *sp : *reinterpret_cast<const uint16_t*>(sp);
            if (inBytes == outBytes)
                v = raw;
            else if (inBytes == 2)
                v = raw >= 65408 ? 255 : (raw + 128) >> 8;
            else
                v = raw * 257;
        }
        uint8_t* dp = d + (size_t(x) * out.samples + out.extra) * outBytes;
        if (outBytes == 1)
            *dp = uint8_t(v);
        else
            *reinterpret_cast<uint16_t*>(dp) = uint16_t(v);
    }
    return 0;
}

// indexTables, corners and cells8 point into these two blocks and need no freeing of their own.
// The grid data stays with its owner.
int QCStep_Release(QCStep* step, QCStep*) {
    if (!step)
        return QCE_UNSUPPORTED;
    QCBlockFree(step->indexBlock);
    QCBlockFree(step->cornerBlock);
    QCBlockFree(step);
    return 0;
}
