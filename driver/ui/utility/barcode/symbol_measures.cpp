// Symbol measures of the barcode dialog: DataMatrix sizes, QR Code capacities, the point size, the
// recommended-value texts and the test text's strings.
#include "barcode_records.h"

#include <cstdio>

namespace barcode {

namespace {

// Answers the barcode dialog's questions about symbols from constant tables and plain arithmetic,
// without keeping state between calls. One part gives measures: DataMatrix cell counts, QR Code
// capacity and extent, and a text height in points. The other picks string ids: the
// recommended-value text for a control and the sample texts for a symbology. Input outside the
// tables is answered with 0, or with -1 by the point size function.
constexpr int kDataMatrixCells[] = {10, 12, 14, 16, 18, 20, 22, 24, 26, 32, 36, 40,
                                    44, 48, 52, 64, 72, 80, 88, 96, 104, 120, 132, 144};

// Alphanumeric characters a symbol holds, levels L, M, Q, H. Model 1 exists for versions 1-14.
constexpr int kQrModel1Capacity[14][4] = {
    {24, 20, 15, 10},     {49, 40, 31, 20},     {79, 60, 49, 31},     {113, 84, 69, 46},    {154, 116, 95, 63},
    {194, 151, 122, 81},  {244, 188, 154, 101}, {299, 229, 183, 123}, {354, 267, 223, 145}, {418, 319, 262, 176},
    {485, 368, 299, 207}, {555, 421, 351, 236}, {624, 479, 398, 275}, {707, 531, 447, 302},
};
// Model 2: the alphanumeric capacities of ISO/IEC 18004, versions 1-40.
constexpr int kQrModel2Capacity[40][4] = {
    {25, 20, 16, 10},         {47, 38, 29, 20},         {77, 61, 47, 35},         {114, 90, 67, 50},
    {154, 122, 87, 64},       {195, 154, 108, 84},      {224, 178, 125, 93},      {279, 221, 157, 122},
    {335, 262, 189, 143},     {395, 311, 221, 174},     {468, 366, 259, 200},     {535, 419, 296, 227},
    {619, 483, 352, 259},     {667, 528, 376, 283},     {758, 600, 426, 321},     {854, 656, 470, 365},
    {938, 734, 531, 408},     {1046, 816, 574, 452},    {1153, 909, 644, 493},    {1249, 970, 702, 557},
    {1352, 1035, 742, 587},   {1460, 1134, 823, 640},   {1588, 1248, 890, 672},   {1704, 1326, 963, 744},
    {1853, 1451, 1041, 779},  {1990, 1542, 1094, 864},  {2132, 1637, 1172, 910},  {2223, 1732, 1263, 958},
    {2369, 1839, 1322, 1016}, {2520, 1994, 1429, 1080}, {2677, 2113, 1499, 1150}, {2840, 2238, 1618, 1226},
    {3009, 2369, 1700, 1307}, {3183, 2506, 1787, 1394}, {3351, 2632, 1867, 1431}, {3537, 2780, 1966, 1530},
    {3729, 2894, 2071, 1591}, {3927, 3054, 2181, 1658}, {4087, 3220, 2298, 1774}, {4296, 3391, 2420, 1852},
};

// An inclusive range of control ids that share one text. A text of 0 marks an unused slot, which
// is what the shorter lists in the table are filled up with.
struct ControlText {
    int firstControl, lastControl, text;
};
// An inclusive range of symbology types; the general text serves controls without one of their
// own.
struct RecommendedRow {
    int firstType, lastType, general;
    ControlText controls[6];
};

constexpr RecommendedRow kRecommended[] = {
    {0, 15, 9700, {{7523, 7523, 9701}, {7527, 7527, 9702}, {7537, 7537, 9704}, {7540, 7540, 9705},
                   {7641, 7641, 9703}, {7649, 7649, 9737}}},
    {257, 257, 9706, {{7552, 7552, 9707}, {7556, 7556, 9708}, {7560, 7560, 9711}, {7563, 7563, 9709},
                      {7567, 7567, 9710}}},
    {258, 258, 9712, {{7574, 7574, 9715}, {7576, 7576, 9713}, {7583, 7583, 9714}}},
    {259, 259, 9716, {{7591, 7591, 9717}}},
    {260, 262, 9718, {{7594, 7594, 9727}, {7598, 7598, 9719}}},
    {263, 263, 9728, {{7605, 7605, 9729}, {7609, 7611, 9730}, {7614, 7616, 9731}}},
    {264, 265, 9732, {{7621, 7621, 9733}, {7625, 7627, 9734}, {7644, 7644, 9735}, {7646, 7648, 9736}}},
};

// Plain and hexadecimal main-part strings by sample index (0 where the index has a row of its own).
struct SampleRow {
    int plain, hex;
};
// Indexed by what SampleTextIndexOfType returns, so the order of the rows must follow that
// function.
constexpr SampleRow kSampleByIndex[25] = {
    {9800, 9900}, {9801, 9901}, {9802, 9902}, {9803, 9903}, {9804, 9904}, {9805, 9905}, {9806, 9906},
    {9807, 9907}, {0, 0},       {9810, 9910}, {9809, 9909}, {9811, 9911}, {9812, 9912}, {9814, 9914},
    {9813, 9913}, {9815, 9915}, {9850, 9950}, {0, 0},       {0, 0},       {9858, 9958}, {9859, 9959},
    {9860, 9960}, {9861, 9961}, {9862, 9962}, {9863, 9963},
};

} // namespace

// The index counts from 1: 1 gives 10 cells, 24 gives 144, and 0 or 25 gives 0.
int DataMatrixCellsFromIndex(int index) {
    return index >= 1 && index <= int(std::size(kDataMatrixCells)) ? kDataMatrixCells[index - 1] : 0;
}

int QrSymbolMetrics(float* width, float* height, int* capacity, int metric, int model, int version, int eccLevel,
                    int moduleDots) {
    // Refused input returns before anything is written, so the caller's three outputs keep their
    // values.
    if (width == nullptr || height == nullptr || capacity == nullptr || (model != 1 && model != 2) || version < 1 ||
        version > 40 || eccLevel < 0 || eccLevel > 3 || moduleDots < 2 || moduleDots > 29)
        return 0;
    // The side length in modules: 21 for version 1, 177 for version 40.
    int modules = 17 + 4 * version;
    if (model == 2) {
        *capacity = kQrModel2Capacity[version - 1][eccLevel];
    } else if (version <= 14) {
        *capacity = kQrModel1Capacity[version - 1][eccLevel];
    } else {
        *capacity = 0;
        modules = 0;
    }
    // The vertical module is rounded up to an even number of dots, so 5 becomes 6 while the width
    // keeps 5.
    const int vertical = moduleDots + (moduleDots & 1);
    // Sizes come out in 0.1 mm or 0.01 inch. The added 180 is half of the divisor 360, so dropping
    // the fraction later rounds to nearest: version 1 with 3 dots is 63 dots wide, 16182 / 360 =
    // 44.95, hence 44 tenths of a millimetre.
    const int unit = metric != 0 ? 254 : 100;
    *width = float(modules * moduleDots * unit + 180) / 360.0f;
    *height = float(modules * vertical * unit + 180) / 360.0f;
    return 1;
}

int FormatPointSize(WCHAR* text, size_t capacity, int symbolX, int symbolY, int printModeResolution,
                    int heightDots, int scalingPercent) {
    int resolution = 0;
    if (symbolX == 360 && symbolY == 180)
        resolution = 2 * printModeResolution;
    else if ((symbolX == 360 && symbolY == 360) || (symbolX == 720 && symbolY == 360))
        resolution = printModeResolution;
    // A resolution pair not listed above leaves 0 here and ends in -1.
    if (resolution <= 0 || text == nullptr || capacity == 0)
        return -1;
    const int h = MulDiv(heightDots, scalingPercent, 100);
    // MulDiv answers -1 on overflow.
    if (h == -1)
        return -1;
    // Hundredths of a point, at 72 points to the inch: 23 dots at resolution 360 give 460, or 4.60
    // points.
    const int q = h * 7200 / resolution;
    int points = q / 100;
    int tenths = MulDiv(q % 100, 10, 100);
    // Rounds to half points: tenths 0 to 2 become 0, 3 to 7 become 5, and from 8 on the next whole
    // point is taken. So 4.2 gives 4.0, 4.6 gives 4.5 and 4.8 gives 5.0. MulDiv rounds, so tenths
    // can reach 10, which the first branch also covers.
    if (tenths >= 8) {
        ++points;
        tenths = 0;
    } else {
        tenths = tenths >= 3 ? 5 : 0;
    }
    char narrow[32];
    std::snprintf(narrow, sizeof narrow, "%d.%d", points, tenths);
    size_t i = 0;
    // Text that does not fit is cut, keeping one place for the terminator.
    for (; narrow[i] != '\0' && i + 1 < capacity; ++i)
        text[i] = WCHAR(narrow[i]);
    text[i] = 0;
    // The whole points after rounding; the half appears in the text alone.
    return points;
}

int RecommendedTextId(int32_t type, int controlId) {
    for (const RecommendedRow& row : kRecommended) {
        if (type < row.firstType || type > row.lastType)
            continue;
        // The test for 0 keeps unused slots from matching control id 0. For type 263, control 7610
        // falls in 7609 to 7611 and gets 9730, while an unlisted control gets the general 9728.
        for (const ControlText& control : row.controls)
            if (control.text != 0 && controlId >= control.firstControl && controlId <= control.lastControl)
                return control.text;
        return row.general;
    }
    return 0;
}

// Chooses the string ids for the main and composite sample text from the type and the input
// format. The composite id is set just for families that can carry such a part, and a negative
// name index gives main id 0.
SampleTextIds SampleTextStringIds(const BarcodeWorkRecord& work, int qrModelNameIndex, int maxiModeNameIndex) {
    SampleTextIds ids;
    const int32_t type = work.SymbolType;
    const bool hex = work.HexInput != 0;
    if (work.Composite == 1) {
        if ((type >= 0 && type <= 3) || (type >= 9 && type <= 13))
            ids.composite = hex ? 9949 : 9849;
        else if (type >= 260 && type <= 262)
            ids.composite = hex ? 9999 : 9899;
    }
    if (type == 8) {
        ids.main = work.MinimizeWidth == 1 ? (hex ? 0 : 9816) : (hex ? 9908 : 9808);
    } else if (type == 258) {
        // The name index is an offset from the first string: index 1 gives 9852 in plain and 9952
        // in hexadecimal input.
        ids.main = qrModelNameIndex >= 0 ? (hex ? 9951 : 9851) + qrModelNameIndex : 0;
    } else if (type == 259) {
        ids.main = maxiModeNameIndex >= 0 ? (hex ? 9953 : 9853) + maxiModeNameIndex : 0;
    } else if (FindSymbology(type) != nullptr) {
        // There is no range test here: the index has to lie in 0 to 24 for each type that
        // FindSymbology knows.
        const SampleRow& row = kSampleByIndex[SampleTextIndexOfType(type)];
        ids.main = hex ? row.hex : row.plain;
    }
    return ids;
}

} // namespace barcode
