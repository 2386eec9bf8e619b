// The monochrome drawing surface of one rendering pass: what a memory device context with a
// monochrome bitmap selected is to the passes. The module's own drawing, not the platform's GDI: the
// passes draw straight into the rows of the finished one-bit DIB (palette black, white; a set bit is
// white), so the canvas is the image and nothing is packed or copied afterwards.
#pragma once

#include "dib.h"

#include <cstdint>
#include <vector>

namespace barcode {

class MonoCanvas {
public:
    MonoCanvas() = default;
    MonoCanvas(int32_t width, int32_t height);
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    bool dark(int32_t x, int32_t y) const { return !((row(y)[x >> 3] >> (7 - (x & 7))) & 1); }
    void set(int32_t x, int32_t y, bool dark) {
        if (x >= 0 && y >= 0 && x < width_ && y < height_) {
            uint8_t& b = row(y)[x >> 3];
            const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
            b = dark ? static_cast<uint8_t>(b & ~bit) : static_cast<uint8_t>(b | bit);
        }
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
    // The drawn DIB; the canvas is empty afterwards.
    Dib release() { return std::move(dib_); }

private:
    uint8_t* row(int32_t y) { return bits_ + static_cast<size_t>(height_ - 1 - y) * stride_; }
    const uint8_t* row(int32_t y) const { return bits_ + static_cast<size_t>(height_ - 1 - y) * stride_; }
    // Lays a line of destination pixels (dark(i) for i in [0, w)) at x on the rows [y0, y1).
    // A destination pixel is dark when any source pixel it covers is; orRow(r, dark) ORs source row r in.
    template <typename OrRow>
    void stretch(int32_t sw, int32_t sh, int32_t x, int32_t y, int32_t w, int32_t h, OrRow orRow);
    template <typename Dark> void layLine(int32_t x, int32_t w, int32_t y0, int32_t y1, Dark dark);

    // Lays line_ where mask_ is set, over the pixels [left, right) of the rows [y0, y1).
    void mergeLine(int32_t left, int32_t right, int32_t y0, int32_t y1);

    int32_t width_ = 0, height_ = 0;
    uint32_t stride_ = 0;
    Dib dib_;
    uint8_t* bits_ = nullptr;
    std::vector<uint8_t> line_, mask_; // one row: the white bits of a laid line and where it lies
};

// The drawn DIB of a canvas: palette black, white; 0 pixels per metre, 0 colours used.
Dib DibFromBitmap(MonoCanvas& canvas);

} // namespace barcode
