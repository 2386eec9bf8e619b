// The monochrome drawing surface of one rendering pass: what a memory device context with a
// monochrome bitmap selected is to the passes. One byte a pixel while drawing; DibFromBitmap packs it.
#pragma once

#include "dib.h"

#include <cstdint>
#include <vector>

namespace barcode {

class MonoCanvas {
public:
    MonoCanvas() = default;
    MonoCanvas(int32_t width, int32_t height) : width_(width), height_(height) {
        pixels_.assign(static_cast<size_t>(width) * height, 0);
    }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    bool dark(int32_t x, int32_t y) const { return pixels_[static_cast<size_t>(y) * width_ + x] != 0; }
    const uint8_t* rowPixels(int32_t y) const { return &pixels_[static_cast<size_t>(y) * width_]; }
    void set(int32_t x, int32_t y, bool dark) {
        if (x >= 0 && y >= 0 && x < width_ && y < height_)
            pixels_[static_cast<size_t>(y) * width_ + x] = dark ? 1 : 0;
    }
    // Right and bottom edges excluded, clipped to the canvas.
    void fillRect(int32_t left, int32_t top, int32_t right, int32_t bottom, bool dark);
    void frameRect(int32_t left, int32_t top, int32_t right, int32_t bottom, bool dark);
    // Stretches a one-bit DIB into the rectangle; a destination pixel is dark when any source pixel it
    // covers is dark (black on white).
    void stretchDib(const Dib& dib, int32_t x, int32_t y, int32_t w, int32_t h);
    // The same from a top-down source of one byte a pixel.
    void stretchPixels(const uint8_t* src, int32_t sw, int32_t sh, int32_t x, int32_t y, int32_t w,
                       int32_t h);

private:
    int32_t width_ = 0, height_ = 0;
    std::vector<uint8_t> pixels_;
};

// The drawn DIB of a canvas: palette black, white; 0 pixels per metre, 0 colours used.
Dib DibFromBitmap(const MonoCanvas& canvas);

} // namespace barcode
