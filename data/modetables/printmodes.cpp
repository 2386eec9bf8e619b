// The type-4000 print-mode blocks of the raster stage: mode index (256), colour map (257) and the
// pass-layout blocks of the ten modes, built from the authored tables of printmodes.h.
#include "printmodes.h"

#include "printmodes_gen.h"

#include <string>

namespace modetables {

namespace {

using Bytes = std::vector<uint8_t>;

struct Writer {
    Bytes b;
    void u8(int v) { b.push_back(static_cast<uint8_t>(v)); }
    void i16(int v) {
        u8(v & 255);
        u8((v >> 8) & 255);
    }
    void i32(int64_t v) {
        for (int i = 0; i < 4; ++i)
            u8(static_cast<int>((v >> (8 * i)) & 255));
    }
    void header(int version) {
        i16(3);
        i16(version);
        for (char c : std::string("20061120"))
            u8(c);
        i16(1);
        i16(1);
    }
    void pad(size_t to) {
        while (b.size() < to)
            u8(0);
    }
};

constexpr int kVersion = 2;
constexpr int kIndexBlock = 256;
constexpr int kColourMapBlock = 257;

// Row positions of the eight nozzle rows in head units; only skew compensation reads them.
constexpr int16_t kRowPositions[8] = {904, 840, 624, 560, 344, 280, 64, 0};
// Rotation steps of the pattern masks: spread so that rows of one mask do not line up.
constexpr int kRotationSteps = 31;
constexpr uint8_t RotationStep(int i) {
    return static_cast<uint8_t>((7 * i + 3) % 32);
}
// Two mask columns, one per row rank of planes whose rows sit at different offsets.
constexpr uint8_t kColumnBases[2] = {0, 8};

// Density pattern n (n + 1 dots of 32, 2 bits each): dots in a dispersed order, dot 0 first and the
// middle dot 16 last, so that neighbouring densities differ by one isolated dot.
uint64_t DensityPattern(int n) {
    auto reverse5 = [](int v) {
        int r = 0;
        for (int i = 0; i < 5; ++i)
            r |= ((v >> i) & 1) << (4 - i);
        return r;
    };
    uint64_t p = 0;
    for (int i = 0; i <= n; ++i) {
        int dot = reverse5((32 - i) % 32);
        p |= uint64_t{3} << (62 - 2 * dot);
    }
    return p;
}

Bytes indexBlock() {
    Writer w;
    w.header(kVersion);
    w.i16(kHeadResolution);
    w.i32(0); // edge distance
    w.i16(8);
    w.i16(kNozzlesPerRow);
    w.i16(0);
    w.i16(358); // output pair before scaling
    w.i16(1);
    w.u8(0);
    for (int count : {62, 0, 0, 0, kRotationSteps, 2, 0, 0})
        w.i16(count);
    w.i16(static_cast<int>(kPassLayouts.size()));
    w.i32(kColourMapBlock);
    for (int16_t r : kRowPositions)
        w.i16(r);
    for (int n = 0; n < 31; ++n) {
        uint64_t p = DensityPattern(n);
        w.i32(static_cast<int64_t>(p >> 32));
        w.i32(static_cast<int64_t>(p & 0xFFFFFFFFu));
    }
    for (int i = 0; i < kRotationSteps; ++i)
        w.u8(RotationStep(i));
    for (uint8_t c : kColumnBases)
        w.u8(c);
    for (const PassLayout& m : kPassLayouts) {
        w.u8(m.key);
        w.i16(m.key);
        w.u8(0);
        w.u8(0);
    }
    return w.b;
}

Bytes colourMapBlock() {
    Writer w;
    w.header(kVersion);
    w.i16(4);
    for (int c : {1, 2, 0, 3})
        w.u8(c);
    for (int c : {2, 1, 0, 4})
        w.u8(c);
    return w.b;
}

void segment(Writer& w, const Weave& v, SegmentKind kind) {
    w.i16(kind);
    w.i32(0); // first position: the page start less the weave's offset
    w.i32(0); // last position open: the page end
    w.i16(v.steps);
    w.i16(v.phases);
    w.i16(v.phases);
    bool masked = kind != kMain && v.maskEntry >= 0;
    w.i16(masked ? 1 : 0);
    w.i16(0);
    w.i16(0);
    w.i16(0);
    w.i16(CycleFeed(v));
    for (int i = 0; i < v.steps; ++i)
        w.i16(v.cycle[i].feed);
    for (int i = 0; i < v.steps; ++i) {
        const WeaveStep& s = v.cycle[i];
        int first = kind == kMain ? s.mainFirst : kind == kTopEdge ? s.topFirst : s.bottomFirst;
        int end = kind == kMain ? s.bottomFirst : kind == kTopEdge ? s.mainFirst : s.bottomEnd;
        w.i16(first);
        w.i16(end);
    }
    for (int p = 1; p <= v.phases; ++p)
        w.i16(p); // horizontal phase
    for (int p = 1; p <= v.phases; ++p)
        w.i16(p); // mask phase
    if (masked)
        for (int i = 0; i < v.steps; ++i)
            w.i16(v.maskEntry);
}

Bytes weaveTable(const Weave& v) {
    Writer w;
    w.i16(1); // nozzle pitch
    w.i16(v.positionOffset);
    w.i32(v.edges ? 3 : 1);
    w.i16(1);
    w.u8(0);
    w.u8(0);
    w.i16(0);
    w.i16(1);
    w.i16(1);
    segment(w, v, kMain);
    if (v.edges) {
        segment(w, v, kTopEdge);
        segment(w, v, kBottomEdge);
    }
    w.i16(0);                              // first list
    for (int v2 : {CycleFeed(v), 0, 0, 0}) // page phase: one length, no remainder, offset, start
        w.i16(v2);
    for (int i = 0; i < 3; ++i)
        w.i16(0); // lead-in lists
    return w.b;
}

Bytes PassLayoutBlock(const PassLayout& m, const PassLayoutFeatures& f = {}) {
    const Weave& v = *m.weave;
    const int interleave = m.hRes / kHeadResolution;
    Writer w;
    w.header(kVersion);
    w.i16(m.hRes);
    w.i16(kHeadResolution);
    w.i16(2); // bits per dot
    w.i16(v.phases);
    for (int variant = 0; variant < 5; ++variant)
        w.i32(variant == m.weaveVariant ? m.trim : 0);
    for (int variant = 0; variant < 5; ++variant)
        w.i32(variant == m.weaveVariant ? m.trim : 0);
    for (int variant = 0; variant < 5; ++variant) {
        const bool weaved = variant == m.weaveVariant;
        w.u8(weaved && f.blankSkip ? 1 : 0);
        w.u8(0);
        w.u8(weaved && f.pageEnd ? 1 : 0);
        w.u8(0); // start marker
        // Ring depth: every nozzle's line of one pass, unless the features look further ahead.
        w.i32(weaved && f.ringDepth ? f.ringDepth : kHeadNozzles);
        w.i32(weaved ? f.topEdgeLimit : 0);
    }
    w.i32(f.edgeOffset);
    w.i32(f.edgeSpan);
    w.i32(-1);
    w.i32(0); // segment options
    w.u8(0);  // skew compensation: the rows of one head share a line, nothing to compensate
    w.u8(0);  // merge
    w.pad(150);
    w.i16(2); // dot entries
    w.i16(interleave);
    w.i16(kHeadResolution);
    w.u8(0); // pass-position table
    w.i16(0);
    w.i16(0);
    w.u8(f.edgeKind);               // edge processing
    w.u8(1);                        // two-row colour split
    w.u8(f.feedCorrection ? 1 : 0); // feed correction
    w.u8(f.extentLimits ? 1 : 0);   // extent limits
    w.u8(m.hRes == 720 ? 20 : 17);
    w.u8(m.key);
    w.u8(static_cast<uint8_t>(-3));
    w.i16(0); // dot table
    w.pad(425);
    w.i16(14400);
    w.i16(360);
    w.i16(180);
    w.u8(0); // substitution lists
    w.i16(4);
    for (int variant = 0; variant < 5; ++variant)
        for (int k = 0; k < 4; ++k)
            w.i16(variant != m.weaveVariant ? -1 : k == 0 ? 0 : f.weaveNumbers[k - 1]);
    w.i16(1 + static_cast<int>(f.extraWeaves.size()));
    for (int variant = 0; variant < 5; ++variant)
        w.i32(m.startPosition);
    // Dot entries: pattern masks of the 10-line and the 172-line edge shares.
    w.i16(2);
    w.i16(static_cast<int>(kShortRamp.size()));
    for (uint8_t r : kShortRamp)
        w.i16(r);
    w.i16(2);
    w.i16(kLongRampLines);
    for (int i = 0; i < kLongRampLines; ++i)
        w.i16(LongRamp(i));
    if (f.edgeKind) {
        w.i32(f.edgeTopOffset);
        w.i32(f.edgeLead);
        w.i32(f.edgeTrail);
        w.i16(f.edgePassesPerGroup);
        w.i16(static_cast<int>(f.excludedColours.size()));
        for (uint8_t c : f.excludedColours)
            w.u8(c);
        w.i16(static_cast<int>(f.edgeColours.size()));
        for (uint8_t c : f.edgeColours)
            w.u8(c);
    }
    // Two rows per colour; the second row's code is the first's plus 64.
    w.i16(2);
    for (int c : {4, 0, 1, 2}) {
        w.u8(c);
        w.u8(c + 64);
    }
    if (f.feedCorrection) {
        w.i16(f.correctionNumerator);
        w.i16(static_cast<int>(f.corrections.size()));
        for (int16_t v : f.corrections)
            w.i16(v);
    }
    if (f.extentLimits) {
        for (uint8_t v : f.weights)
            w.u8(v);
        w.i32(f.lowThreshold);
        w.i32(f.highThreshold);
        w.i16(f.runLimit);
        w.i16(f.gapLimit);
        w.i16(f.repeat);
        w.u8(static_cast<int>(f.extentColours.size()));
        for (uint8_t c : f.extentColours)
            w.u8(c);
        for (int32_t v : f.columnLimits)
            w.i32(v);
    }
    for (int c : {4, 0, 1, 2})
        w.u8(c);
    for (int i = 0; i < 4; ++i)
        w.i16(0);
    std::vector<Bytes> tables{weaveTable(v)};
    tables.insert(tables.end(), f.extraWeaves.begin(), f.extraWeaves.end());
    for (const Bytes& t : tables)
        w.i32(static_cast<int64_t>(t.size()));
    for (const Bytes& t : tables)
        w.b.insert(w.b.end(), t.begin(), t.end());
    return w.b;
}

} // namespace

Bytes SyntheticPassLayoutBlock(int key, const PassLayoutFeatures& features) {
    for (const PassLayout& m : kPassLayouts)
        if (m.key == key)
            return PassLayoutBlock(m, features);
    return {};
}

Bytes WeaveTableBytes(int key) {
    for (const PassLayout& m : kPassLayouts)
        if (m.key == key)
            return weaveTable(*m.weave);
    return {};
}

std::vector<std::pair<int, Bytes>> PrintModeBlocks() {
    std::vector<std::pair<int, Bytes>> blocks;
    blocks.emplace_back(kIndexBlock, indexBlock());
    blocks.emplace_back(kColourMapBlock, colourMapBlock());
    for (const PassLayout& m : kPassLayouts)
        blocks.emplace_back(m.key, PassLayoutBlock(m));
    return blocks;
}

} // namespace modetables
