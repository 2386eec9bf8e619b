// Watermark bitmaps: the WBF format, the reader of WBF and BMP/DIB files into a packed DIB, the
// thumbnail maker and the small DIB helpers of the watermark code.
#pragma once

#include "watermark_record.h"

#include <cstddef>

namespace watermark {

inline constexpr DWORD kWbfBitsOffset = 118;
inline constexpr DWORD kMaxWatermarkFileBytes = 0xF00000;
inline constexpr WORD kWatermarkResourceType = 16000;
inline constexpr int kThumbnailSide = 128;

// The 16-colour palette of every WBF (blue, green, red, 0).
inline constexpr RGBQUAD kWbfPalette[16] = {
    {0, 0, 0, 0},       {0, 0, 128, 0},   {0, 128, 0, 0},   {0, 128, 128, 0},
    {128, 0, 0, 0},     {128, 0, 128, 0}, {128, 128, 0, 0}, {128, 128, 128, 0},
    {192, 192, 192, 0}, {0, 0, 255, 0},   {0, 255, 0, 0},   {0, 255, 255, 0},
    {255, 0, 0, 0},     {255, 0, 255, 0}, {255, 255, 0, 0}, {255, 255, 255, 0},
};

enum DibResult : short {
    kDibOk = 0,
    kDibTooLarge = 1,
    kDibNoMemory = 2,
    kDibUnreadable = 3,
    kDibNotBitmap = 4,
    kDibNoResource = 5,
};

short ReadWatermarkDib(const WCHAR* fileName, void** dib, DWORD* size, int flags, HINSTANCE module, WORD id);
// The resource path of the reader over a bitmap-file image in memory (what a type-16000 resource holds).
short ReadWatermarkDibImage(const void* image, size_t bytes, void** dib, DWORD* size);
// Releases a packed DIB of the reader (the locked movable block behind the pointer).
void FreeWatermarkDib(void* dib);

int CreateSmallDib(HWND window, const BITMAPINFO* source, int bitCount, WCHAR* thumbnailName,
                   const WCHAR* sourceName, int unique, const WCHAR* folder);
// Thumbnail size of a source picture.
SIZE SmallDibSize(LONG width, LONG height);

DWORD DibColourTableBytes(const BITMAPINFOHEADER* header);
LONG DibWidth(const BITMAPINFOHEADER* header);
LONG DibHeight(const BITMAPINFOHEADER* header);
const uint8_t* DibBits(const BITMAPINFOHEADER* header);
HPALETTE MakeDibPalette(const BITMAPINFOHEADER* header);

} // namespace watermark
