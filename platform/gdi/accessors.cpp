// What other areas reach of the GDI without handles' internals: bitmaps and DCs as images, and the
// screen and window DCs they draw into.
#include "gdi_internal.h"

#include <algorithm>
#include <memory>

namespace vkr::gdi {
bool stretchFrom(DcObject& d, int x, int y, int w, int h, const Surface& s, bool monoDdb, COLORREF srcBk,
                 int sx, int sy, int sw, int sh, DWORD rop);
std::shared_ptr<Surface> surfaceOf(HBITMAP h);

bool bitmapImage(HBITMAP bitmap, vkr::bmp::Image& out) {
    std::lock_guard g(lock());
    auto s = surfaceOf(bitmap);
    return s && toImage(*s, out);
}

HBITMAP createBitmap(const vkr::bmp::Image& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.bits.size() < size_t(image.stride()) * size_t(image.height))
        return nullptr;
    auto b = std::make_shared<BitmapObject>();
    b->surface = fromImage(image);
    b->dibSection = true;
    return static_cast<HBITMAP>(insert(b));
}

bool dcImage(HDC h, vkr::bmp::Image& out) {
    std::lock_guard g(lock());
    auto d = dc(h);
    Surface* s = d ? d->target() : nullptr;
    return s && toImage(*s, out);
}

HDC createScreenDC() {
    return CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
}

HDC createWindowDC(int width, int height) {
    auto s = std::make_shared<Surface>();
    if (!s->allocate(std::max(1, width), std::max(1, height), 32, true))
        return nullptr;
    std::lock_guard g(lock());
    HDC h = createScreenDC();
    auto d = dc(h);
    if (d)
        d->screen = s;
    return h;
}

} // namespace vkr::gdi
