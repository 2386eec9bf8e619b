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

struct JobContext;

// Image-pixel edges of an image's last trim to a band (left, top, right, bottom).
struct ImageTrim {
    int64_t left, top, right, bottom;
};

// Trims the placement to the current renderer's page; record is the image record (its raster
// operation word decides whether it is trimmed at all). 0 when nothing of the image is left.
int32_t ClipImageToPage(JobContext* job, const uint8_t* record, ImagePlacement& p, ScalePair s);
// Trims the placement to the current renderer's band; limit is the bitmap's size in image pixels.
int32_t ClipImageToBands(JobContext* job, ImageTrim& trim, ImagePlacement& p, ScalePair s, int64_t limitW,
                         int64_t limitH, int64_t minimum);
// The band trim, kept only when it answers 1; nothing for pages narrower than the minimum.
void ClipImagePlacement(JobContext* job, ImageTrim& trim, ImagePlacement& p, int64_t limitW, int64_t limitH,
                        int64_t minimum);
