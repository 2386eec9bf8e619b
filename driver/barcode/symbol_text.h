// The human-readable text font: a fixed-pitch face of the given cell height and character width, its
// metrics, and drawing of a line of text onto a pass's canvas.
#pragma once

#include "mono_canvas.h"

#include <cstdint>

namespace barcode {

class TextFont {
public:
    // Height and width in dots, as the logical font asks for them.
    TextFont(int height, int width);
    int height() const { return height_; } // text metric height
    int ascent() const { return ascent_; }
    int descent() const { return height_ - ascent_; }
    int charWidth() const { return width_; }
    int measure(int length) const { return width_ * length; }
    // Draws text with its baseline at y; extra dots after each character.
    void draw(MonoCanvas& canvas, int x, int baseline, const uint8_t* text, int length, int extra) const;

private:
    int height_, width_, ascent_;
};

} // namespace barcode
