// System colours: the classic scheme, and their stock brushes.
#include "gdi_internal.h"

#include <memory>

using namespace vkr::gdi;
// Serves the 31 system colours by index, as values or as brushes. GetSysColor reads a constant
// table and needs no lock. GetSysColorBrush makes a brush on first request and keeps its handle,
// so later calls with that index return the same one.
#define LOCKED std::lock_guard guard_(lock())

namespace {
constexpr COLORREF kSysColors[31] = {
    RGB(200, 200, 200), RGB(58, 110, 165),  RGB(10, 36, 106),   RGB(128, 128, 128), RGB(212, 208, 200),
    RGB(255, 255, 255), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(255, 255, 255),
    RGB(212, 208, 200), RGB(212, 208, 200), RGB(128, 128, 128), RGB(10, 36, 106),   RGB(255, 255, 255),
    RGB(212, 208, 200), RGB(128, 128, 128), RGB(128, 128, 128), RGB(0, 0, 0),       RGB(212, 208, 200),
    RGB(255, 255, 255), RGB(64, 64, 64),    RGB(212, 208, 200), RGB(0, 0, 0),       RGB(255, 255, 225),
    RGB(181, 181, 181), RGB(0, 0, 128),     RGB(166, 202, 240), RGB(192, 192, 192), RGB(49, 106, 197),
    RGB(212, 208, 200)};
} // namespace

DWORD GetSysColor(int index) {
    // The 0 for a bad index looks the same as black.
    if (index < 0 || index >= 31)
        return 0;
    return kSysColors[index];
}

HBRUSH GetSysColorBrush(int index) {
    LOCKED;
    // The lock guards this cache; a null entry means not made yet.
    static HBRUSH brushes[31] = {};
    if (index < 0 || index >= 31)
        return nullptr;
    if (!brushes[index]) {
        auto b = std::make_shared<BrushObject>();
        b->color = kSysColors[index];
        b->stock = true; // DeleteObject leaves them alone
        brushes[index] = static_cast<HBRUSH>(insert(b));
    }
    return brushes[index];
}
