// PDF417 and truncated PDF417: the size and error-correction settings from the parameters,
// compaction, the layout (rows, level, padding, check codewords, row indicators) and the rows drawn into a
// SymbolBlock, one module a dot and one block row a symbol row. One static work area for each thread,
// cleared for every call; no allocation.
#pragma once

#include "barcode_records.h"

#include <cstdint>

namespace barcode {

#pragma pack(push, 1)
struct Pdf417Params {
    uint8_t rows;         // 0 automatic, 3-90
    uint8_t columns;      // data columns: 0 automatic from the target width, 1-30
    uint32_t moduleWidth; // X in dots, at full width for high resolutions
    uint8_t eccValue;     // level 0-8 (mode 0), or tens of per cent 1-40 (mode 1)
    uint8_t eccMode;      // 0 fixed level, 1 percentage
    uint8_t truncated;    // 0 normal, 1 truncated
};
struct Pdf417Size {
    uint32_t width;  // target width in dots: the automatic column count
    uint32_t height; // not used
};
#pragma pack(pop)
static_assert(sizeof(Pdf417Params) == 9); // X widened: it grows with the resolution

int EncodePdf417(const SymbolData* data, const Pdf417Size* size, const Pdf417Params* params,
                 SymbolBlock* block);

namespace pdf417 {

constexpr int kMaxInput = 7089;
constexpr int kMaxRows = 90, kMinRows = 3, kMaxColumns = 30;

// The automatic column count for a target width W and module width X (0 when W is too narrow).
int autoColumns(int targetWidth, int moduleWidth, bool truncated);

// The error-correction level whose threshold a target count of check codewords reaches (1-8).
int levelForTarget(int target);

// Width of the symbol in modules: (columns + 4) x 17 + 1, truncated (columns + 2) x 17 + 1.
constexpr int symbolWidth(int columns, bool truncated) {
    return (columns + (truncated ? 2 : 4)) * 17 + 1;
}

// What the last successful call of this thread made, for tests and diagnostics.
struct Layout {
    int rows = 0, columns = 0, level = 0, pads = 0;
    int dataCount = 0;         // data codewords with the length descriptor, before padding
    int codewordCount = 0;     // all codewords: descriptor, data, pads, check
    uint16_t codewords[929]{}; // in symbol order
};
const Layout& lastLayout();

} // namespace pdf417
} // namespace barcode
