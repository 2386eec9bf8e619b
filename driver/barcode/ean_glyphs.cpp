#include "ean_glyphs.h"

#include "dib.h"

#include "vkr/win/modules.h"
#include "vkr/win/resources.h"

#include <array>
#include <cstring>

namespace barcode {

namespace {

using Cell = std::array<uint8_t, kGlyphWidth * kGlyphHeight>;

struct Glyphs {
    std::array<Cell, 10> cells{};
    std::array<bool, 10> present{};
};

// The bitmap resources of the module that holds this code, read once.
Glyphs loadGlyphs() {
    Glyphs g;
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&eanGlyph), &module))
        return g;
    for (int d = 0; d < 10; ++d) {
        HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(eanGlyphResource(d)), RT_BITMAP);
        HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
        const uint8_t* bits = loaded ? static_cast<const uint8_t*>(LockResource(loaded)) : nullptr;
        const DWORD size = found ? SizeofResource(module, found) : 0;
        if (!bits || size < sizeof(DibHeader) + 8)
            continue;
        Dib dib(bits, bits + size);
        const DibHeader* h = dibHeader(dib);
        if (h->size != sizeof(DibHeader) || h->width != kGlyphWidth || h->height != kGlyphHeight ||
            h->bitCount != 1 || h->compression != kBiRgb ||
            size < sizeof(DibHeader) + DibPaletteSize(dib.data()) + dibStride(kGlyphWidth, 1) * kGlyphHeight)
            continue;
        for (int y = 0; y < kGlyphHeight; ++y)
            for (int x = 0; x < kGlyphWidth; ++x)
                g.cells[d][y * kGlyphWidth + x] = dibDark(dib, x, y) ? 1 : 0;
        g.present[d] = true;
    }
    return g;
}

} // namespace

const uint8_t* eanGlyph(int resourceId) {
    static const Glyphs glyphs = loadGlyphs();
    if (resourceId < 10003 || resourceId > 10012)
        return nullptr;
    const int digit = resourceId == 10012 ? 0 : resourceId - 10002;
    return glyphs.present[digit] ? glyphs.cells[digit].data() : nullptr;
}

} // namespace barcode
