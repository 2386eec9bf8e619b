// Pixel routines of the noise reduction (luminance-difference triples, hue), its medians and its blend.
#pragma once

#include <cstdint>

// RGB bytes (format index 0: R, G, B; 6: Y and the two differences biased by 128) to (Y, B - Y, R - Y).
void QCPixel_ToLumaDiff(int32_t format, const uint8_t* pixels, int32_t count, int32_t* triples);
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
