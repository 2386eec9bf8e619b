// The print modes of the raster stage as authored: one entry per pass-layout block, and the weaves
// they use. The generator writes them as type-4000 blocks; the data tests walk the same tables.
#pragma once

#include <array>
#include <cstdint>

namespace modetables {

constexpr int kHeadResolution = 360;
constexpr int kNozzlesPerRow = 180;
constexpr int kHeadRows = 2;
constexpr int kHeadNozzles = kHeadRows * kNozzlesPerRow;

enum SegmentKind : int16_t { kMain = 1, kTopEdge = 3, kBottomEdge = 4 };

// One step of a weave cycle: the paper feed after the pass and the nozzles of each segment kind.
struct WeaveStep {
    int16_t feed;
    int16_t topFirst, mainFirst, bottomFirst,
        bottomEnd; // top [topFirst, mainFirst), bottom [bottomFirst, bottomEnd)
};

struct Weave {
    int16_t positionOffset;
    int16_t steps;
    std::array<WeaveStep, 10> cycle;
    int16_t phases;    // horizontal phases, alternating pass by pass
    int16_t maskEntry; // dot entry of the edge masks
    bool edges;        // top- and bottom-edge segments present
};

// Mode 32: one phase, every nozzle but the last, each line once.
constexpr Weave kPlainWeave{0, 1, {{{359, 0, 0, 359, 359}}}, 1, -1, false};
// Mode 33: one phase, feathered; 172 lines of each pass are shared with the next under a density ramp.
constexpr Weave kFeatheredWeave{0, 1, {{{188, 0, 172, 188, 360}}}, 1, 1, true};
// Mode 65: two phases at 720 dpi; a 10-line seam between passes of one phase. The offset puts the
// first group's full-printing top edges above the page, so that both phases start at line 0.
constexpr Weave kTwoPhaseWeave{30, 2, {{{10, 10, 20, 340, 350}, {320, 10, 20, 340, 350}}}, 2, 0, true};
// Mode 69: one phase for long pages: 340 lines a pass, 10-line seams.
constexpr Weave kLongWeave{10, 1, {{{340, 0, 10, 340, 350}}}, 1, 0, true};
// Mode 70: two phases, a ten-pass cycle (feeds 10 then nine times 86, 784 lines): the passes of one
// phase are 96 or 172 lines apart, so each starts its top edge where the previous one's bottom edge
// lies; the bottom edge always ends at nozzle 350. The offset lifts the first group above the page.
constexpr Weave kShingledWeave{254,
                               10,
                               {{{10, 168, 178, 340, 350},
                                 {86, 244, 254, 340, 350},
                                 {86, 244, 254, 340, 350},
                                 {86, 168, 178, 340, 350},
                                 {86, 168, 178, 340, 350},
                                 {86, 168, 178, 340, 350},
                                 {86, 168, 178, 340, 350},
                                 {86, 168, 178, 340, 350},
                                 {86, 168, 178, 340, 350},
                                 {86, 168, 178, 340, 350}}},
                               2,
                               0,
                               true};

struct PassLayout {
    uint8_t key;
    int16_t hRes;
    const Weave* weave;
    int weaveVariant; // the variant that prints with the weave; the other variants have none
    int32_t trim;     // top and bottom trim of the weave's variant
    int32_t startPosition;
};

// Keys equal block numbers. The variant-1 twins start 21 lines lower on the paper; the head still
// reaches every line of the page from there (the first feed is 20 instead of 41), so they keep every
// line: a trim would drop lines of the page the band writer hands over, whose length is the paper's.
constexpr std::array<PassLayout, 10> kPassLayouts = {{
    {32, 360, &kPlainWeave, 0, 0, -41},
    {33, 360, &kFeatheredWeave, 0, 0, -41},
    {34, 360, &kPlainWeave, 1, 0, -20},
    {35, 360, &kFeatheredWeave, 1, 0, -20},
    {65, 720, &kTwoPhaseWeave, 0, 0, -41},
    {67, 720, &kTwoPhaseWeave, 1, 0, -20},
    {69, 360, &kLongWeave, 0, 0, -41},
    {70, 720, &kShingledWeave, 0, 0, -41},
    {71, 360, &kLongWeave, 1, 0, -20},
    {72, 720, &kShingledWeave, 1, 0, -20},
}};

// Lines of one whole cycle.
constexpr int CycleFeed(const Weave& w) {
    int sum = 0;
    for (int i = 0; i < w.steps; ++i)
        sum += w.cycle[i].feed;
    return sum;
}

// The density ramp of an edge share: pattern numbers by line index inside the edge.
constexpr std::array<uint8_t, 10> kShortRamp = {0, 2, 3, 3, 3, 5, 15, 25, 28, 29};
constexpr int kLongRampLines = 172;
constexpr int LongRamp(int i) {
    return i * 30 / (kLongRampLines - 1);
}

} // namespace modetables
