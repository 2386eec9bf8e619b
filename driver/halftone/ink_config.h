// The ink configurations: planes and colour codes of each `inkConfig`.
#pragma once

#include <cstdint>

namespace halftone {

constexpr int kInkConfigCount = 29;
constexpr int kMaxPlanes = 10;
constexpr uint8_t kNoCode = 255;
// With six planes or more the grid nodes and ink pixels keep their planes in this order.
inline constexpr int kPermWide[kMaxPlanes] = {0, 2, 4, 5, 1, 3, 6, 7, 8, 9};

struct InkConfigRow {
    uint8_t planes;
    uint8_t codes[kMaxPlanes];
};

// A plane list with black (code 0) replaced by the mode row's ink-set number.
struct PlaneList {
    int32_t count = 0;
    int32_t blackPlane = -1;
    uint8_t codes[kMaxPlanes] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
};

extern const InkConfigRow InkConfigTable[kInkConfigCount];
extern const InkConfigRow InkConfigOutputTable[kInkConfigCount];

// Separation order (outputOrder false) or output order; false when inkConfig lies outside 0..28.
bool HtPlaneListFor(int32_t inkConfig, int32_t inkSet, bool outputOrder, PlaneList& list);

} // namespace halftone
