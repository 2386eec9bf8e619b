// PDF417 bar-space patterns (ISO/IEC 15438): the three codeword clusters 0, 3 and 6 of 929 codewords each,
// the start and stop patterns and the row indicators. Shared by the PDF417 encoder and the composite
// components (CC-C rows are PDF417 rows; CC-A and CC-B rows use the same clusters).
#pragma once

#include <cstdint>

namespace barcode::pdf417 {

constexpr int kCodewordModules = 17; // 4 bars and 4 spaces, each 1 to 6 modules
constexpr int kStartModules = 17;
constexpr int kStopModules = 18;
constexpr int kCodewordValues = 929;

// Start 81111113 and stop 711311121, as widths (bar first) and as module bits (leftmost module highest, 1
// bar).
inline constexpr uint8_t kStartWidths[8] = {8, 1, 1, 1, 1, 1, 1, 3};
inline constexpr uint8_t kStopWidths[9] = {7, 1, 1, 3, 1, 1, 1, 2, 1};
constexpr uint32_t kStartBits = 0x1FEA8; // 1111 1111 0101 0100 0
constexpr uint32_t kStopBits = 0x3FA29;  // 1111 1110 1000 1010 01

// The standard's table: [cluster / 3][value], eight widths as hex digits, first bar in the highest digit.
extern const uint32_t kCodewordWidths[3][929];

// The cluster of row r (0-based): 0, 3, 6, 0, ...
constexpr int rowCluster(int row) {
    return (row % 3) * 3;
}

// The eight element widths of a codeword value (0-928) in a cluster (0, 3 or 6), bar first.
void codewordWidths(int cluster, int value, uint8_t widths[8]);

// The 17 modules of a codeword value in a cluster, leftmost module in bit 16, 1 = bar.
uint32_t codewordBits(int cluster, int value);

// The cluster number of a bar-space pattern: (E1 - E3 + E5 - E7 + 9) mod 9, E the element widths.
int clusterOf(const uint8_t widths[8]);

// The codeword value of a pattern in its cluster (the reverse of the table), -1 when it is none.
int codewordValue(int cluster, uint32_t bits);

// Row indicators of PDF417 row r (0-based) of a symbol of the given rows, data columns and error-correction
// level: left and right, by the standard's formulas for the row's cluster.
void rowIndicators(int row, int rows, int columns, int level, int& left, int& right);

// Writes count modules (bits, highest first) into a row of bytes (MSB leftmost) from module position at;
// answers the next position. The row must have room.
int putModules(uint8_t* row, int at, uint32_t bits, int count);

} // namespace barcode::pdf417
