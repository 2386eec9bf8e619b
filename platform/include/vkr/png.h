// PNG writing and reading (libpng), for looking at what was drawn and for golden images in tests.
#pragma once
#ifndef VKR_INCLUDE_VKR_PNG_H
#define VKR_INCLUDE_VKR_PNG_H

#include "vkr/bmp.h"
#include "vkr/win/types.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace vkr::png {

// Pixels are 0xAARRGGBB, rows top-down. Without `alpha` the file is RGB and alpha is ignored.
bool write(const std::filesystem::path& path, int width, int height, std::span<const uint32_t> argb,
           bool alpha = false);
// Reads any PNG into 0xAARRGGBB pixels (palette, grey and 16-bit files are expanded).
bool read(const std::filesystem::path& path, int& width, int& height, std::vector<uint32_t>& argb);

bool writeImage(const std::filesystem::path& path, const bmp::Image& image);
bool bmpToPng(const std::filesystem::path& bmpPath, const std::filesystem::path& pngPath,
              std::string* error = nullptr);

// The pixels of a GDI bitmap, or of the bitmap a memory DC (or a printer DC's page) draws into.
bool writeBitmap(const std::filesystem::path& path, HBITMAP bitmap);
bool writeDC(const std::filesystem::path& path, HDC dc);

} // namespace vkr::png
#endif // VKR_INCLUDE_VKR_PNG_H
