#include "ink_config.h"

namespace halftone {

#define X 255
constexpr InkConfigRow InkConfigTable[kInkConfigCount] = {
    {1, {0, X, X, X, X, X, X, X, X, X}},           {4, {1, 2, 3, 0, X, X, X, X, X, X}},
    {3, {1, 2, 3, X, X, X, X, X, X, X}},           {6, {1, 2, 3, 0, 4, 5, X, X, X, X}},
    {7, {1, 2, 3, 0, 4, 5, 6, X, X, X}},           {4, {1, 2, 3, 0, X, X, X, X, X, X}},
    {7, {1, 2, 3, 0, 4, 5, 7, X, X, X}},           {7, {1, 2, 3, 0, 8, 9, 10, X, X, X}},
    {6, {1, 2, 3, 0, 8, 9, X, X, X, X}},           {8, {1, 2, 3, 0, 4, 5, 7, 11, X, X}},
    {8, {1, 2, 3, 12, 8, 9, 10, 13, X, X}},        {4, {1, 2, 3, 0, X, X, X, X, X, X}},
    {7, {1, 2, 3, 0, 8, 14, 10, X, X, X}},         {6, {1, 2, 3, 0, 8, 14, X, X, X, X}},
    {8, {1, 2, 3, 12, 8, 14, 10, 13, X, X}},       {8, {1, 2, 3, 0, 4, 5, 14, 15, X, X}},
    {10, {1, 2, 3, 0, 4, 5, 7, 11, 14, 15}},       {7, {1, 2, 3, 0, 15, 14, 10, X, X, X}},
    {5, {1, 2, 3, 12, 13, X, X, X, X, X}},         {8, {1, 2, 3, 12, 15, 14, 10, 13, X, X}},
    {9, {1, 2, 3, 0, 4, 5, 14, 15, 16, X}},        {9, {129, 130, 131, 128, 132, 133, 142, 143, 144, X}},
    {5, {132, 133, 131, 128, 144, X, X, X, X, X}}, {1, {16, X, X, X, X, X, X, X, X, X}},
    {5, {1, 2, 3, 0, 17, X, X, X, X, X}},          {5, {1, 2, 3, 0, 17, X, X, X, X, X}},
    {4, {1, 2, 3, 0, X, X, X, X, X, X}},           {8, {1, 2, 3, 0, 8, 14, 9, 10, X, X}},
    {5, {1, 2, 3, 12, 13, X, X, X, X, X}},
};

// The output order differs in four rows: their extra planes are printed blank.
constexpr InkConfigRow InkConfigOutputTable[kInkConfigCount] = {
    InkConfigTable[0],
    InkConfigTable[1],
    InkConfigTable[2],
    InkConfigTable[3],
    InkConfigTable[4],
    InkConfigTable[5],
    InkConfigTable[6],
    InkConfigTable[7],
    InkConfigTable[8],
    InkConfigTable[9],
    InkConfigTable[10],
    {6, {1, 2, 3, 0, 4, 5, X, X, X, X}},
    InkConfigTable[12],
    InkConfigTable[13],
    InkConfigTable[14],
    InkConfigTable[15],
    InkConfigTable[16],
    InkConfigTable[17],
    InkConfigTable[18],
    InkConfigTable[19],
    InkConfigTable[20],
    InkConfigTable[21],
    InkConfigTable[22],
    InkConfigTable[23],
    InkConfigTable[24],
    {7, {1, 2, 3, 0, 4, 5, 17, X, X, X}},
    {5, {1, 2, 3, 0, 18, X, X, X, X, X}},
    InkConfigTable[27],
    {7, {1, 2, 3, 12, 4, 5, 13, X, X, X}},
};
#undef X

bool HtPlaneListFor(int32_t inkConfig, int32_t inkSet, bool outputOrder, PlaneList& list) {
    list = PlaneList{};
    if (inkConfig < 0 || inkConfig >= kInkConfigCount)
        return false;
    const InkConfigRow& row = outputOrder ? InkConfigOutputTable[inkConfig] : InkConfigTable[inkConfig];
    list.count = row.planes;
    for (int i = 0; i < row.planes; ++i) {
        list.codes[i] = row.codes[i];
        if (row.codes[i] == 0) {
            list.codes[i] = static_cast<uint8_t>(inkSet);
            list.blackPlane = i;
        }
    }
    return true;
}

} // namespace halftone
