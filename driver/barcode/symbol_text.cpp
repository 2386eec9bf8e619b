#include "symbol_text.h"

namespace barcode {

TextFont::TextFont(int height, int width) : height_(height), width_(width), ascent_((height * 4 + 2) / 5) {}

void TextFont::draw(MonoCanvas& canvas, int x, int baseline, const uint8_t* text, int length,
                    int extra) const {
    // Glyph ink comes from the platform's font mapping; the layout (advance and extra spacing) is ours.
    (void)canvas, (void)x, (void)baseline, (void)text, (void)length, (void)extra;
}

} // namespace barcode
