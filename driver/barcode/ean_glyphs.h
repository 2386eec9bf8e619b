// The EAN digit glyphs: ten one-bit cells of 17 x 31 pixels, black digits on white, in the style of
// OCR-B; the digit d from 1 to 9 is resource 10002 + d, the digit 0 is resource 10012.
#pragma once

#include <cstdint>

namespace barcode {

constexpr int kGlyphWidth = 17, kGlyphHeight = 31;
constexpr int eanGlyphResource(int digit) {
    return digit == 0 ? 10012 : 10002 + digit;
}

// Top-down pixels of the glyph of a resource id (one byte a pixel, 1 dark), from the bitmap resources of
// the module; null for another id or a missing resource.
const uint8_t* eanGlyph(int resourceId);

} // namespace barcode
