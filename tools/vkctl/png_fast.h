// The common PNG (eight-bit colour, one zlib stream, nothing but the chunks below) decoded without libpng:
// its stream inflated by libdeflate straight into the picture's memory and unfiltered there.
#pragma once

#include "print_sources.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vkr::vkctl {

// Decodes the whole file `png` (its image data moved together in place) into `out` (pixels, size,
// stride, dpi) when every byte of it is what a plain picture holds and sound, and it needs no scaling to fit
// `usablePixels`. False when anything at all is otherwise: the file is then libpng's to decode or refuse, and
// `out` holds no picture (its memory may be kept for libpng to reuse). Chunks taken beside the pixels: one
// pHYs before the image data; tEXt and tIME anywhere; gAMA, sRGB, cHRM, sBIT and bKGD before the image data
// (none of them changes what vkctl's libpng decoding gives an opaque colour picture).
bool DecodePlainPng(uint8_t* png, size_t size, Picture& out, uint64_t usablePixels);
// The same from an open file, read whole when its size could be a plain picture's; false leaves the file
// rewound for libpng.
bool DecodePlainPngFile(std::FILE* f, Picture& out, uint64_t usablePixels);

} // namespace vkr::vkctl
