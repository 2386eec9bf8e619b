#include "mono_canvas.h"

#include <algorithm>
#include <cstring>

namespace barcode {

void MonoCanvas::fillRect(int32_t left, int32_t top, int32_t right, int32_t bottom, bool dark) {
    left = std::max(left, 0), top = std::max(top, 0);
    right = std::min(right, width_), bottom = std::min(bottom, height_);
    for (int32_t y = top; y < bottom; ++y)
        if (left < right)
            std::memset(&pixels_[static_cast<size_t>(y) * width_ + left], dark ? 1 : 0, right - left);
}

void MonoCanvas::frameRect(int32_t left, int32_t top, int32_t right, int32_t bottom, bool dark) {
    if (right <= left || bottom <= top)
        return;
    fillRect(left, top, right, top + 1, dark);
    fillRect(left, bottom - 1, right, bottom, dark);
    fillRect(left, top, left + 1, bottom, dark);
    fillRect(right - 1, top, right, bottom, dark);
}

void MonoCanvas::stretchPixels(const uint8_t* src, int32_t sw, int32_t sh, int32_t x, int32_t y, int32_t w,
                               int32_t h) {
    if (sw <= 0 || sh <= 0 || w <= 0 || h <= 0)
        return;
    // Source column span of each destination column, then the same for rows.
    std::vector<int32_t> c0(w), c1(w);
    for (int32_t i = 0; i < w; ++i) {
        c0[i] = static_cast<int32_t>(static_cast<int64_t>(i) * sw / w);
        c1[i] = std::max(c0[i] + 1, static_cast<int32_t>(static_cast<int64_t>(i + 1) * sw / w));
    }
    std::vector<uint8_t> rowDark(sw);
    std::vector<uint8_t> line(w);
    int32_t lastR0 = -1, lastR1 = -1;
    for (int32_t j = 0; j < h; ++j) {
        const int32_t dy = y + j;
        if (dy < 0 || dy >= height_)
            continue;
        const int32_t r0 = static_cast<int32_t>(static_cast<int64_t>(j) * sh / h);
        const int32_t r1 = std::max(r0 + 1, static_cast<int32_t>(static_cast<int64_t>(j + 1) * sh / h));
        if (r0 != lastR0 || r1 != lastR1) {
            std::fill(rowDark.begin(), rowDark.end(), 0);
            for (int32_t r = r0; r < r1; ++r)
                for (int32_t c = 0; c < sw; ++c)
                    rowDark[c] |= src[static_cast<size_t>(r) * sw + c];
            for (int32_t i = 0; i < w; ++i) {
                uint8_t d = 0;
                for (int32_t c = c0[i]; c < c1[i] && !d; ++c)
                    d = rowDark[c];
                line[i] = d;
            }
            lastR0 = r0, lastR1 = r1;
        }
        uint8_t* out = &pixels_[static_cast<size_t>(dy) * width_];
        // Visible part of the line, copied in one go.
        const int32_t from = std::max(0, -x), to = std::min(w, width_ - x);
        if (from < to)
            std::memcpy(out + x + from, line.data() + from, to - from);
    }
}

void MonoCanvas::stretchDib(const Dib& dib, int32_t x, int32_t y, int32_t w, int32_t h) {
    const DibHeader* hd = dibHeader(dib);
    const int32_t sw = hd->width, sh = hd->height;
    if (sw <= 0 || sh <= 0)
        return;
    const uint32_t* palette = dibPalette(dib);
    const uint8_t darkIndex[2] = {static_cast<uint8_t>((palette[0] & 0xFFFFFF) == kBlack),
                                  static_cast<uint8_t>((palette[1] & 0xFFFFFF) == kBlack)};
    const uint32_t stride = dibStride(sw, 1);
    const uint8_t* bits = dibBits(dib);
    std::vector<uint8_t> src(static_cast<size_t>(sw) * sh);
    for (int32_t r = 0; r < sh; ++r) {
        const uint8_t* row = bits + static_cast<size_t>(sh - 1 - r) * stride;
        for (int32_t c = 0; c < sw; ++c)
            src[static_cast<size_t>(r) * sw + c] = darkIndex[(row[c >> 3] >> (7 - (c & 7))) & 1];
    }
    stretchPixels(src.data(), sw, sh, x, y, w, h);
}

Dib DibFromBitmap(const MonoCanvas& canvas) {
    const int32_t w = canvas.width(), h = canvas.height();
    Dib dib = makeMonoDib(w, h, kBlack, kWhite, 0, 0);
    const uint32_t stride = dibStride(w, 1);
    uint8_t* bits = dibBits(dib);
    const uint8_t* previous = nullptr;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* src = canvas.rowPixels(y);
        uint8_t* row = bits + static_cast<size_t>(h - 1 - y) * stride;
        // Bars make most rows repeat the one above.
        if (previous && std::memcmp(previous, src, w) == 0) {
            std::memcpy(row, row + stride, stride);
        } else {
            for (int32_t x = 0; x < w; x += 8) {
                uint8_t byte = 0;
                const int32_t n = std::min(8, w - x);
                for (int32_t k = 0; k < n; ++k)
                    byte |= static_cast<uint8_t>((src[x + k] ? 0 : 1) << (7 - k));
                row[x >> 3] = byte;
            }
        }
        previous = src;
    }
    return dib;
}

} // namespace barcode
