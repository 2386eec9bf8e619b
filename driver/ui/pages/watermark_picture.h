// The checks of the watermark picture loader over the bytes of a file, apart from files and windows.
#pragma once

#include "vkr/bmp.h"

#include <cstdint>
#include <span>
#include <vector>

// A BMP file as the loader accepts it: "BM", a core, info or v4 header, sizes that stay inside the file,
// no more colours than the depth has (and at most 256), a width and height above 0; decoded by the
// platform's reader. 0, or the loader's code: 3 no file header, 4 not such a bitmap.
int ParseWatermarkBitmap(std::span<const uint8_t> file, vkr::bmp::Image& image);
// A thumbnail cache file: "BM", bfOffBits 14, bfSize within the file and a DIB the reader accepts.
bool ParseWatermarkCache(std::span<const uint8_t> file, std::vector<uint8_t>& dib);
