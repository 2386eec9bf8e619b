// The BMP file format, in one place: file and packed-DIB reading and writing over byte buffers.
// Every size, offset and colour count is checked against the data before it is used.
#pragma once
#ifndef VKR_INCLUDE_VKR_BMP_H
#define VKR_INCLUDE_VKR_BMP_H

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace vkr::bmp {

enum class Compression { None, Rle8, Rle4, BitFields };

// A decoded image in DIB layout: rows padded to 4 bytes, bottom-up unless topDown.
struct Image {
    int32_t width = 0;
    int32_t height = 0; // always positive; the row order is in topDown
    uint16_t bpp = 24;  // 1, 4, 8, 16, 24 or 32
    bool topDown = false;
    // Colour table as 0x00RRGGBB (RGBQUAD order in the file); for bpp <= 8 only.
    std::vector<uint32_t> palette;
    // Channel masks for 16 and 32 bpp; zero means the BI_RGB defaults (5-5-5, 8-8-8).
    uint32_t redMask = 0, greenMask = 0, blueMask = 0, alphaMask = 0;
    int32_t xPelsPerMeter = 0, yPelsPerMeter = 0;
    std::vector<uint8_t> bits;

    static uint32_t strideFor(int32_t width, int bpp) {
        return static_cast<uint32_t>(((static_cast<uint64_t>(width) * bpp + 31) / 32) * 4);
    }
    uint32_t stride() const { return strideFor(width, bpp); }
    // Allocates zeroed bits (and a grey-scale palette for bpp <= 8 when none is set).
    void allocate(int32_t w, int32_t h, uint16_t depth, bool topDownRows = false);
    // Start of image row y counted from the top.
    uint8_t* row(int32_t y) {
        return bits.data() + static_cast<size_t>(topDown ? y : height - 1 - y) * stride();
    }
    const uint8_t* row(int32_t y) const {
        return bits.data() + static_cast<size_t>(topDown ? y : height - 1 - y) * stride();
    }
    // Raw pixel value (palette index or packed colour) at (x, y), y from the top.
    uint32_t raw(int32_t x, int32_t y) const;
    void setRaw(int32_t x, int32_t y, uint32_t value);
    // Colour as 0xAARRGGBB (alpha 0xFF unless there is an alpha mask). Indexes beyond the palette read
    // as black.
    uint32_t argb(int32_t x, int32_t y) const;
};

// Largest image the reader accepts (bytes of decoded bits): a lying header cannot make us allocate more.
inline constexpr uint64_t maxImageBytes = 1ull << 30;

// Reads a whole BMP file (BITMAPFILEHEADER first). RLE data is decoded into BI_RGB bits (bottom-up).
// On failure returns false and says why in *error.
bool read(std::span<const uint8_t> file, Image& out, std::string* error = nullptr);
// Reads a packed DIB: a BITMAPINFO (core, info, v4 or v5 header) followed by the colour table and the
// bits, as in bitmap resources and clipboard data.
bool readPacked(std::span<const uint8_t> dib, Image& out, std::string* error = nullptr);
// As above, but the bits may be elsewhere: header and colour table come from `info`, the pixel data
// from `bits` (as SetDIBits and StretchDIBits get them).
bool readSplit(std::span<const uint8_t> info, std::span<const uint8_t> bits, Image& out,
               std::string* error = nullptr);

// Header and colour table only (no pixel data): `out` gets everything but its bits.
bool readInfo(std::span<const uint8_t> info, Image& out, std::string* error = nullptr);

// Writes a BMP file with a BITMAPINFOHEADER. Rle8 needs 8 bpp, Rle4 needs 4 bpp; BitFields writes
// the image's masks (16 or 32 bpp). Returns an empty vector when the image and compression disagree.
std::vector<uint8_t> write(const Image& image, Compression compression = Compression::None);
// The packed DIB form (no file header) of the same.
std::vector<uint8_t> writePacked(const Image& image, Compression compression = Compression::None);

// RLE coding of a bottom-up DIB's bits (rows of `stride` bytes); exposed for GetDIBits.
std::vector<uint8_t> encodeRle(const Image& image, Compression compression);

bool readFile(const std::filesystem::path& path, Image& out, std::string* error = nullptr);
bool writeFile(const std::filesystem::path& path, const Image& image,
               Compression compression = Compression::None);

} // namespace vkr::bmp
#endif // VKR_INCLUDE_VKR_BMP_H
