// Placing an image on the page: its scale in 1/50000 image pixels per page pixel.
#pragma once

#include <cstdint>

// An image rectangle in image pixels and the page rectangle it covers in page pixels.
struct ImagePlacement {
    int64_t x, y, w, h;
    int64_t px, py, pw, ph;
};

struct ScalePair {
    int64_t sx, sy;
};

// 0 for a zero page size.
inline ScalePair ImageScaleOfPlacement(const ImagePlacement& p) {
    return {p.pw ? (p.w * 50000 + p.pw / 2) / p.pw : 0, p.ph ? (p.h * 50000 + p.ph / 2) / p.ph : 0};
}

// An amount in page pixels as image pixels.
inline int64_t ToImagePixels(int64_t amount, int64_t scale) {
    return (amount * scale + 25000) / 50000;
}
