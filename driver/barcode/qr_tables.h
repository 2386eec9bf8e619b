// QR Code tables: check codewords per block and block counts by version and level (the standard's
// table), and what is derived from the symbol's construction (codeword counts, alignment positions).
#pragma once

#include <array>
#include <cstdint>

namespace barcode::qr {

// Index 0 unused; levels L, M, Q, H.
inline constexpr int8_t kCheckPerBlock[4][41] = {
    {-1, 7,  10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28,
     28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
     26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28},
    {-1, 13, 22, 18, 26, 18, 24, 18, 22, 20, 24, 28, 26, 24, 20, 30, 24, 28, 28, 26, 30,
     28, 30, 30, 30, 30, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 17, 28, 22, 16, 22, 28, 26, 26, 24, 28, 24, 28, 22, 24, 24, 30, 28, 28, 26, 28,
     30, 24, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
};
inline constexpr int8_t kBlocks[4][41] = {
    {-1, 1, 1, 1,  1,  1,  2,  2,  2,  2,  4,  4,  4,  4,  4,  6,  6,  6,  6,  7, 8,
     8,  9, 9, 10, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25},
    {-1, 1,  1,  1,  2,  2,  4,  4,  4,  5,  5,  5,  8,  9,  9,  10, 10, 11, 13, 14, 16,
     17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49},
    {-1, 1,  1,  2,  2,  4,  4,  6,  6,  8,  8,  8,  10, 12, 16, 12, 17, 16, 18, 21, 20,
     23, 23, 25, 27, 29, 34, 34, 35, 38, 40, 43, 45, 48, 51, 53, 56, 59, 62, 65, 68},
    {-1, 1,  1,  2,  4,  4,  4,  5,  6,  8,  8,  11, 11, 16, 16, 18, 16, 19, 21, 25, 25,
     25, 34, 30, 32, 35, 37, 40, 42, 45, 48, 51, 54, 57, 60, 63, 66, 70, 74, 77, 81},
};

constexpr int symbolSize(int version) {
    return 4 * version + 17;
}

// Modules left for codewords once the function patterns and version and format information are placed.
constexpr int rawDataModules(int version) {
    int modules = (16 * version + 128) * version + 64;
    if (version >= 2) {
        const int align = version / 7 + 2;
        modules -= (25 * align - 10) * align - 55;
        if (version >= 7)
            modules -= 36;
    }
    return modules;
}
constexpr int totalCodewords(int version) {
    return rawDataModules(version) / 8;
}
constexpr int dataCodewords(int version, int level) {
    return totalCodewords(version) - kCheckPerBlock[level][version] * kBlocks[level][version];
}
static_assert(totalCodewords(1) == 26 && totalCodewords(40) == 3706);
static_assert(dataCodewords(1, 0) == 19 && dataCodewords(40, 3) == 1276 && dataCodewords(40, 0) == 2956);

// Row and column centres of the alignment patterns, evenly spaced from 6 to size - 7.
struct AlignmentPositions {
    int count = 0;
    std::array<int, 7> at{};
};
constexpr AlignmentPositions alignmentPositions(int version) {
    AlignmentPositions p;
    if (version == 1)
        return p;
    const int n = version / 7 + 2;
    const int step = version == 32 ? 26 : (version * 4 + n * 2 + 1) / (n * 2 - 2) * 2;
    p.count = n;
    p.at[0] = 6;
    for (int i = n - 1, pos = symbolSize(version) - 7; i >= 1; --i, pos -= step)
        p.at[i] = pos;
    return p;
}
static_assert(alignmentPositions(7).at[1] == 22 && alignmentPositions(7).at[2] == 38);
static_assert(alignmentPositions(32).at[1] == 34);

// Character-count lengths by mode (numeric, alphanumeric, byte, Kanji) and version range.
inline constexpr int8_t kCountBits[3][4] = {{10, 9, 8, 8}, {12, 11, 16, 10}, {14, 13, 16, 12}};
constexpr int versionRange(int version) {
    return version <= 9 ? 0 : version <= 26 ? 1 : 2;
}

// Model 1, versions 1 to 14: total codewords, data codewords by level (the symbol holds one more) and
// blocks by level.
struct Model1Row {
    int16_t total;
    int16_t data[4];
    int8_t blocks[4];
};
inline constexpr Model1Row kModel1[15] = {
    {0, {0, 0, 0, 0}, {0, 0, 0, 0}},           {26, {18, 15, 12, 8}, {1, 1, 1, 1}},
    {46, {35, 29, 23, 15}, {1, 1, 1, 1}},      {72, {56, 43, 35, 23}, {1, 1, 1, 1}},
    {100, {79, 59, 49, 33}, {1, 1, 1, 1}},     {134, {107, 81, 67, 45}, {1, 1, 1, 2}},
    {170, {135, 105, 85, 57}, {1, 2, 2, 2}},   {212, {169, 131, 107, 71}, {1, 2, 2, 3}},
    {256, {207, 159, 127, 86}, {2, 2, 2, 3}},  {306, {245, 185, 155, 101}, {2, 2, 3, 3}},
    {358, {289, 221, 182, 123}, {2, 2, 3, 4}}, {416, {335, 255, 207, 144}, {2, 4, 4, 5}},
    {476, {383, 291, 243, 164}, {2, 4, 4, 5}}, {542, {431, 331, 275, 191}, {3, 4, 4, 6}},
    {610, {488, 367, 309, 209}, {3, 4, 5, 6}},
};

} // namespace barcode::qr
