#include "dib.h"

#include <cstring>

namespace barcode {

uint32_t DibPaletteSize(const uint8_t* header) {
    uint32_t size;
    std::memcpy(&size, header, 4);
    if (size == 12) {
        uint16_t bits;
        std::memcpy(&bits, header + 10, 2);
        return bits == 1 ? 6 : bits == 4 ? 48 : bits == 8 ? 768 : 0;
    }
    DibHeader h;
    std::memcpy(&h, header, sizeof h);
    if (h.clrUsed)
        return 4 * h.clrUsed;
    return h.bitCount == 1 ? 8 : h.bitCount == 4 ? 64 : h.bitCount == 8 ? 1024 : 0;
}

Dib makeMonoDib(int32_t width, int32_t height, uint32_t colour0, uint32_t colour1, int32_t pelsPerMeter,
                uint32_t colorsUsed) {
    const uint32_t stride = dibStride(width, 1);
    Dib dib(sizeof(DibHeader) + 8 + static_cast<size_t>(stride) * height, 0);
    DibHeader h{};
    h.size = sizeof(DibHeader);
    h.width = width;
    h.height = height;
    h.planes = 1;
    h.bitCount = 1;
    h.compression = kBiRgb;
    h.xPelsPerMeter = h.yPelsPerMeter = pelsPerMeter;
    h.clrUsed = colorsUsed;
    std::memcpy(dib.data(), &h, sizeof h);
    std::memcpy(dib.data() + sizeof h, &colour0, 4);
    std::memcpy(dib.data() + sizeof h + 4, &colour1, 4);
    return dib;
}

uint8_t* dibBits(Dib& dib) {
    return dib.data() + sizeof(DibHeader) + DibPaletteSize(dib.data());
}
const uint8_t* dibBits(const Dib& dib) {
    return dib.data() + sizeof(DibHeader) + DibPaletteSize(dib.data());
}
const uint32_t* dibPalette(const Dib& dib) {
    return reinterpret_cast<const uint32_t*>(dib.data() + sizeof(DibHeader));
}

bool dibDark(const Dib& dib, int32_t x, int32_t y) {
    const DibHeader* h = dibHeader(dib);
    const uint8_t* row = dibBits(dib) + static_cast<size_t>(h->height - 1 - y) * dibStride(h->width, 1);
    const int index = (row[x >> 3] >> (7 - (x & 7))) & 1;
    return (dibPalette(dib)[index] & 0xFFFFFF) == kBlack;
}

} // namespace barcode
