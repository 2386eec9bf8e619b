// The two-dimensional component of a GS1 Composite symbol: CC-A and CC-B on MicroPDF417 rows, CC-C on PDF417
// rows, and the EAN/UPC linear component. Rows come back as lists of element widths.
#pragma once

#include <cstdint>
#include <vector>

namespace barcode {

namespace CcFailure {
constexpr int32_t UpcA = 21060, UpcE = 21064, Ean13 = 21070, Ean8 = 21072, NoFit = 22101, NoSize = 25000;
} // namespace CcFailure

namespace CcType {
constexpr int A = 1, B = 2, C = 3;
} // namespace CcType

struct CompositeComponentRequest {
    int type = 0;                        // CcType
    int columns = 0;                     // 2-4 for CC-A and CC-B, 1-30 for CC-C
    const uint16_t* codewords = nullptr; // CC-A: the base-928 codewords of the bit field
    int codewordCount = 0;
    const uint8_t* bytes = nullptr; // CC-B and CC-C: the bit field's bytes
    int byteCount = 0;
    int rows = 0;        // out
    int level = 0;       // out: CC-C error-correction level
    int32_t failure = 0; // out
};

// Width list: elements per row, row width in modules, then each row's widths, every row beginning with a bar.
using WidthList = std::vector<uint16_t>;

// Bits (one a byte, 0 or 1) in groups of 69 to seven codewords each, the last k bits to k / 10 + 1.
int CompactBase928(const std::vector<uint8_t>& bits, std::vector<uint16_t>& codewords);

// Codewords, size, padding, check codewords and rows. Returns 0, or the failure code (also in request).
int BuildCompositeComponent(CompositeComponentRequest& request, WidthList& rows);

// The data codewords each CC-A or CC-B size of a column count holds, smallest first.
std::vector<int> ComponentCapacities(int type, int columns);

namespace EanUpc {
constexpr int Ean13 = 0, Ean8 = 1, UpcA = 2, UpcE = 3;
} // namespace EanUpc

// EAN-13 (12 digits), EAN-8 (7), UPC-A (11) or UPC-E (6) without the check digit: the row's widths (bar
// first, no leading space) and the check digit. Shorter data is completed with leading zeros. Returns 1, or 0
// with the failure code.
int BuildEanUpcComponent(int symbology, const uint8_t* digits, int length, std::vector<uint16_t>& widths,
                         int& checkDigit, int32_t& failure);

} // namespace barcode
