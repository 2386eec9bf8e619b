// Pixel routines of the noise reduction (luminance-difference triples, hue), its medians and its blend.
#pragma once

#include <cstdint>

// RGB bytes (format index 0: R, G, B; 6: Y and the two differences biased by 128) to (Y, B - Y, R - Y).
void QCPixel_ToLumaDiff(int32_t format, const uint8_t* pixels, int32_t count, int32_t* triples);
// The same pixels to their luminance alone (format 6: the Y byte).
void QCPixel_ToLuma(int32_t format, const uint8_t* pixels, int32_t count, int32_t* luma);
// One triple back to a pixel; R, G, B clamped to 0..255.
void QCPixel_FromLumaDiff(int32_t format, int32_t y, int32_t b, int32_t r, uint8_t* pixel);
// Hue 0..359 (-1 for grey), saturation 0..255 and value of one pixel.
void QCPixel_ToHsv(int32_t r, int32_t g, int32_t b, int32_t* hue, int32_t* saturation, int32_t* value);

// The middle value of n, sorted in place by a Shell sort with fixed gaps.
int32_t QCMedian3(int32_t* v);
int32_t QCMedian5(int32_t* v);
int32_t QCMedian9(int32_t* v);
int32_t QCMedian11(int32_t* v);
int32_t QCMedian13(int32_t* v);

// The filtered luminance b blended with the unfiltered a.
int32_t QCDenoise_BlendLuma(int32_t a, int32_t b);

// The kernels' filter sets: K5, K7, K21 and the strong variant of K21.
enum QCDenoiseKernel : int32_t { QC_DENOISE_K5, QC_DENOISE_K7, QC_DENOISE_K21, QC_DENOISE_K21S };

// The window rows, margin and kernel of a session noise setting (1 or 2) and denoise level.
struct QCDenoisePlan {
    int32_t rows, margin, level;
    QCDenoiseKernel kernel;
};
QCDenoisePlan QCDenoise_Plan(int32_t setting, int32_t level);

// The edge shape of one pixel from its strongest 3 x 3 gradient: 4 + sector, or 0 for a flat pixel.
int32_t QCDenoise_EdgeShape(int32_t gx, int32_t gy);

// Filters `count` pixels of the centre row of `rows` triple rows (each with `margin` triples of edge
// copies on both sides) into 3-byte RGB pixels. Level 0 and unknown levels copy the centre row.
void QCDenoise_FilterLine(const QCDenoisePlan& plan, const int32_t* const* rows, int32_t count, uint8_t* out);
