// Packed device-independent bitmaps as the job hands them between its steps: a 40-byte info header,
// the colour table and the rows, bottom-up, padded to four bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace barcode {

#pragma pack(push, 1)
struct DibHeader {
    uint32_t size;
    int32_t width;
    int32_t height;
    uint16_t planes;
    uint16_t bitCount;
    uint32_t compression;
    uint32_t sizeImage;
    int32_t xPelsPerMeter;
    int32_t yPelsPerMeter;
    uint32_t clrUsed;
    uint32_t clrImportant;
};
struct DibFileHeader {
    char type[2];
    uint32_t size;
    uint16_t reserved1;
    uint16_t reserved2;
    uint32_t offBits;
};
#pragma pack(pop)
static_assert(sizeof(DibHeader) == 40);
static_assert(offsetof(DibHeader, bitCount) == 14);
static_assert(offsetof(DibHeader, sizeImage) == 20);
static_assert(offsetof(DibHeader, clrUsed) == 32);
static_assert(sizeof(DibFileHeader) == 14);

constexpr uint32_t kBiRgb = 0, kBiBitFields = 3;
constexpr uint32_t kBlack = 0x000000, kWhite = 0xFFFFFF; // RGBQUAD order: 0x00RRGGBB little-endian

using Dib = std::vector<uint8_t>;

inline uint32_t dibStride(int32_t width, int bitCount) {
    return static_cast<uint32_t>(((static_cast<int64_t>(width) * bitCount + 31) / 32) * 4);
}

// Bytes of the colour table after a header (info or core header).
uint32_t DibPaletteSize(const uint8_t* header);

// A one-bit DIB with the two given palette entries, rows zero-filled.
Dib makeMonoDib(int32_t width, int32_t height, uint32_t colour0, uint32_t colour1, int32_t pelsPerMeter,
                uint32_t colorsUsed);

inline DibHeader* dibHeader(Dib& dib) {
    return reinterpret_cast<DibHeader*>(dib.data());
}
inline const DibHeader* dibHeader(const Dib& dib) {
    return reinterpret_cast<const DibHeader*>(dib.data());
}
uint8_t* dibBits(Dib& dib);
const uint8_t* dibBits(const Dib& dib);
const uint32_t* dibPalette(const Dib& dib);

// Whether pixel (x, y), y counted from the top, is dark, for a one-bit DIB.
bool dibDark(const Dib& dib, int32_t x, int32_t y);

} // namespace barcode
