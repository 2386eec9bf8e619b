// MaxiCode modes 2 to 6: the structured carrier message, the code set choice, Reed-Solomon error
// correction over GF(64), the module map and the hexagon drawing at the printer's resolutions. One call
// keeps no state.
#pragma once

#include "barcode_records.h"

#include <array>
#include <cstdint>
#include <vector>

namespace barcode {

#pragma pack(push, 1)
struct MaxiCodeParams {
    uint8_t mode; // 2 to 6
    uint8_t unused;
    uint16_t resolution; // 180, 203 or 360
};
#pragma pack(pop)
static_assert(sizeof(MaxiCodeParams) == 4);

int EncodeMaxiCode(const SymbolData* data, const MaxiCodeParams* params, SymbolBlock* block);

namespace maxicode {

constexpr int kMaxInput = 138;
constexpr int kCodewords = 144; // 20 primary, 124 secondary
using Codewords = std::array<uint8_t, kCodewords>;

// The message in code set values by the shift and latch rules, without padding.
std::vector<uint8_t> encodeMessage(const uint8_t* data, int length);

// Every codeword of the symbol, check codewords included; an EncoderResult.
int buildCodewords(const uint8_t* data, int length, int mode, Codewords& codewords);

// Whether the module of a row (0 to 32) and column (0 to 29) is dark, orientation modules included.
bool moduleDark(const Codewords& codewords, int row, int column);

// The drawing of one resolution, in dots.
struct DrawingGrid {
    int resolution;
    int pitch;     // across
    int rowHeight; // of a hexagon
    int overlap;   // of consecutive rows
    int shift;     // of the odd rows
    int finderRadius;
    int rings[6];            // light, dark, light, dark, light, dark along an axis, outward from the centre
    const char* hexagon[14]; // cell rows, top first, 'X' dark
    constexpr int width() const { return 30 * pitch; }
    constexpr int height() const { return 33 * rowHeight - 32 * overlap; }
};
const DrawingGrid* drawingGrid(int resolution);

} // namespace maxicode
} // namespace barcode
