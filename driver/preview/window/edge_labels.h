// The labels outside the paper that tell the page view's user which edge of a label is its top and
// which its bottom, with dimension lines along the edge.
#pragma once

#include "preview_job.h"

#include <windows.h>

#include <cstdint>
#include <string>

inline constexpr int kEdgeBandThickness = 28;

struct EdgeBands {
    RECT a{}, b{};
    bool vertical = false; // the bands left and right of the paper, the texts running upwards
};
// The two bands of placement code d around the paper (codes above 7 as 0).
EdgeBands EdgeLabelBands(const RECT& paper, int32_t code);

struct EdgeTexts {
    std::u16string a, b;
    bool swapped = false;
};
struct EdgeWords {
    std::u16string top, bottom, continued, flap;
};
struct EdgeCase {
    int32_t code = 0;
    bool flap = false, reverse = false, continuous = false, mirrored = false;
    int32_t page = 1, pages = 1;
};
// What bands A and B read.
EdgeTexts EdgeLabelTexts(const EdgeCase& c, const EdgeWords& words);
// Lengthens both bands at both ends when the longer text does not fit along the paper edge; whether
// they were widened.
bool WidenEdgeBands(EdgeBands& bands, int longestText);

// The label font's character set and face: the screen's set and its first non-raster family of that
// set.
void FindLabelFont(LOGFONTW* font);
// Both bands of the current page drawn into dc (view pixels); the DC's state is given back.
void DrawEdgeLabels(HDC dc, const PreviewPageHeader& first, const RECT& paper, int32_t page);
