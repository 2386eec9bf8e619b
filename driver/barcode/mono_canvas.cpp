#include "mono_canvas.h"

#include <algorithm>
#include <cstring>

namespace barcode {

namespace {

// Sets (white) or clears (dark) the bits [from, to) of a row.
void paintRun(uint8_t* row, int32_t from, int32_t to, bool dark) {
    if (from >= to)
        return;
    const int32_t b0 = from >> 3, b1 = (to - 1) >> 3;
    const uint8_t head = static_cast<uint8_t>(0xFF >> (from & 7));
    const uint8_t tail = static_cast<uint8_t>(0xFF << (7 - ((to - 1) & 7)));
    auto apply = [&](uint8_t& b, uint8_t m) {
        b = dark ? static_cast<uint8_t>(b & ~m) : static_cast<uint8_t>(b | m);
    };
    if (b0 == b1) {
        apply(row[b0], head & tail);
        return;
    }
    apply(row[b0], head);
    if (b1 > b0 + 1)
        std::memset(row + b0 + 1, dark ? 0x00 : 0xFF, b1 - b0 - 1);
    apply(row[b1], tail);
}

// The source rows [r0, r1) destination row j covers, and the end of the run of rows covering the same.
std::pair<int32_t, int32_t> sourceRows(int32_t j, int32_t sh, int32_t h) {
    const int32_t r0 = static_cast<int32_t>(static_cast<int64_t>(j) * sh / h);
    return {r0, std::max(r0 + 1, static_cast<int32_t>(static_cast<int64_t>(j + 1) * sh / h))};
}
int32_t sameRowsEnd(int32_t j, int32_t sh, int32_t h) {
    const auto span = sourceRows(j, sh, h);
    int32_t k = j + 1;
    while (k < h && sourceRows(k, sh, h) == span)
        ++k;
    return k;
}

} // namespace

MonoCanvas::MonoCanvas(int32_t width, int32_t height) : width_(width), height_(height) {
    dib_ = makeMonoDib(width, height, kBlack, kWhite, 0, 0);
    stride_ = dibStride(width, 1);
    bits_ = dibBits(dib_);
    // White over the width; the padding bits stay clear.
    for (int32_t y = 0; y < height; ++y)
        paintRun(row(y), 0, width, false);
}

void MonoCanvas::fillRect(int32_t left, int32_t top, int32_t right, int32_t bottom, bool dark) {
    left = std::max(left, 0), top = std::max(top, 0);
    right = std::min(right, width_), bottom = std::min(bottom, height_);
    for (int32_t y = top; y < bottom; ++y)
        paintRun(row(y), left, right, dark);
}

void MonoCanvas::frameRect(int32_t left, int32_t top, int32_t right, int32_t bottom, bool dark) {
    if (right <= left || bottom <= top)
        return;
    fillRect(left, top, right, top + 1, dark);
    fillRect(left, bottom - 1, right, bottom, dark);
    fillRect(left, top, left + 1, bottom, dark);
    fillRect(right - 1, top, right, bottom, dark);
}

template <typename Dark> void MonoCanvas::layLine(int32_t x, int32_t w, int32_t y0, int32_t y1, Dark dark) {
    const int32_t from = std::max(0, -x), to = std::min(w, width_ - x);
    y0 = std::max(y0, 0), y1 = std::min(y1, height_);
    if (from >= to || y0 >= y1)
        return;
    line_.assign(stride_, 0);
    mask_.assign(stride_, 0);
    paintRun(mask_.data(), x + from, x + to, false);
    // The line's pixels replace the row's, light ones included, as a copied bitmap would.
    for (int32_t i = from; i < to;) {
        const bool d = dark(i);
        int32_t j = i + 1;
        while (j < to && dark(j) == d)
            ++j;
        if (!d)
            paintRun(line_.data(), x + i, x + j, false);
        i = j;
    }
    mergeLine(x + from, x + to, y0, y1);
}

void MonoCanvas::mergeLine(int32_t left, int32_t right, int32_t y0, int32_t y1) {
    // Whole bytes are copied; only the two edge bytes keep the row's pixels beside the line.
    const int32_t b0 = left >> 3, b1 = ((right - 1) >> 3) + 1;
    const int32_t m0 = mask_[b0] == 0xFF ? b0 : b0 + 1,
                  m1 = std::max(m0, mask_[b1 - 1] == 0xFF ? b1 : b1 - 1);
    for (int32_t y = y0; y < y1; ++y) {
        uint8_t* r = row(y);
        if (m0 != b0)
            r[b0] = static_cast<uint8_t>((r[b0] & ~mask_[b0]) | (line_[b0] & mask_[b0]));
        std::memcpy(r + m0, line_.data() + m0, m1 - m0);
        if (m1 < b1)
            r[b1 - 1] = static_cast<uint8_t>((r[b1 - 1] & ~mask_[b1 - 1]) | (line_[b1 - 1] & mask_[b1 - 1]));
    }
}

template <typename OrRow>
void MonoCanvas::stretch(int32_t sw, int32_t sh, int32_t x, int32_t y, int32_t w, int32_t h, OrRow orRow) {
    if (sw <= 0 || sh <= 0 || w <= 0 || h <= 0)
        return;
    // Source column span [c0, c1) of each destination column; the same for rows.
    std::vector<int32_t> c0(w), c1(w);
    for (int32_t i = 0; i < w; ++i) {
        c0[i] = static_cast<int32_t>(static_cast<int64_t>(i) * sw / w);
        c1[i] = std::max(c0[i] + 1, static_cast<int32_t>(static_cast<int64_t>(i + 1) * sw / w));
    }
    std::vector<uint8_t> rowDark(sw);
    std::vector<int32_t> darkBefore(sw + 1); // dark source columns before each column
    for (int32_t j = 0; j < h;) {
        // The destination rows that cover the same source rows get the same line.
        const auto [r0, r1] = sourceRows(j, sh, h);
        const int32_t k = sameRowsEnd(j, sh, h);
        std::fill(rowDark.begin(), rowDark.end(), 0);
        for (int32_t r = r0; r < r1; ++r)
            orRow(r, rowDark.data());
        if (w % sw == 0 && x >= 0 && x + w <= width_ && y + j >= 0 && y + k <= height_) {
            // A whole number of dots a source column: its runs are painted scaled.
            const int32_t n = w / sw;
            line_.assign(stride_, 0);
            mask_.assign(stride_, 0);
            paintRun(mask_.data(), x, x + w, false);
            for (int32_t c = 0; c < sw;) {
                int32_t e = c + 1;
                while (e < sw && (rowDark[e] != 0) == (rowDark[c] != 0))
                    ++e;
                if (!rowDark[c])
                    paintRun(line_.data(), x + c * n, x + e * n, false);
                c = e;
            }
            mergeLine(x, x + w, y + j, y + k);
            j = k;
            continue;
        }
        for (int32_t c = 0; c < sw; ++c)
            darkBefore[c + 1] = darkBefore[c] + (rowDark[c] ? 1 : 0);
        layLine(x, w, y + j, y + k, [&](int32_t i) { return darkBefore[c1[i]] > darkBefore[c0[i]]; });
        j = k;
    }
}

void MonoCanvas::stretchPixels(const uint8_t* src, int32_t sw, int32_t sh, int32_t x, int32_t y, int32_t w,
                               int32_t h) {
    stretch(sw, sh, x, y, w, h, [&](int32_t r, uint8_t* dark) {
        for (int32_t c = 0; c < sw; ++c)
            dark[c] |= src[static_cast<size_t>(r) * sw + c];
    });
}

void MonoCanvas::stretchDib(const Dib& dib, int32_t x, int32_t y, int32_t w, int32_t h) {
    const DibHeader* hd = dibHeader(dib);
    const int32_t sw = hd->width, sh = hd->height;
    const uint32_t* palette = dibPalette(dib);
    const bool oneIsDark = (palette[1] & 0xFFFFFF) == kBlack, zeroIsDark = (palette[0] & 0xFFFFFF) == kBlack;
    const uint32_t stride = dibStride(sw, 1);
    const uint8_t* bits = dibBits(dib);
    if (w == sw && sw > 0 && sh > 0 && h > 0 && x >= 0 && x + w <= width_ && oneIsDark != zeroIsDark) {
        // Unscaled across: the source rows' bytes are shifted into place whole.
        const size_t n = (sw + 7) / 8;
        std::vector<uint8_t> dark(n);
        const int32_t shift = x & 7, at = x >> 3;
        for (int32_t j = 0; j < h;) {
            const auto [r0, r1] = sourceRows(j, sh, h);
            const int32_t k = sameRowsEnd(j, sh, h);
            std::fill(dark.begin(), dark.end(), 0);
            for (int32_t r = r0; r < r1; ++r) {
                const uint8_t* src = bits + static_cast<size_t>(sh - 1 - r) * stride;
                for (size_t b = 0; b < n; ++b)
                    dark[b] |= oneIsDark ? src[b] : static_cast<uint8_t>(~src[b]);
            }
            line_.assign(stride_, 0);
            for (size_t b = 0; b < n; ++b) {
                line_[at + b] |= static_cast<uint8_t>(dark[b] >> shift);
                if (shift && at + b + 1 < stride_)
                    line_[at + b + 1] |= static_cast<uint8_t>(dark[b] << (8 - shift));
            }
            mask_.assign(stride_, 0);
            paintRun(mask_.data(), x, x + w, false);
            for (uint32_t b = 0; b < stride_; ++b)
                line_[b] = static_cast<uint8_t>(~line_[b] & mask_[b]);
            mergeLine(x, x + w, std::max(y + j, 0), std::min(y + k, height_));
            j = k;
        }
        return;
    }
    stretch(sw, sh, x, y, w, h, [&](int32_t r, uint8_t* dark) {
        const uint8_t* row = bits + static_cast<size_t>(sh - 1 - r) * stride;
        for (int32_t c = 0; c < sw; ++c)
            dark[c] |= ((row[c >> 3] >> (7 - (c & 7))) & 1) ? oneIsDark : zeroIsDark;
    });
}

Dib DibFromBitmap(MonoCanvas& canvas) {
    return canvas.release();
}

} // namespace barcode
