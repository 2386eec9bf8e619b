// Client surfaces: what a window paints stays in a 32-bit bitmap of its client area, which the robot
// reads back. Invalidation marks the window; UpdateWindow, RedrawWindow and an empty queue bring
// WM_PAINT, and BeginPaint validates.
#include "internal.h"
#include "surface.h"

#include "display/presenter.h"

#include "vkr/win/gdi.h"

#include <cstring>
#include <map>

namespace vkr::user {

namespace {

struct Surface {
    HBITMAP bitmap = nullptr;
    uint32_t* bits = nullptr;
    int width = 0, height = 0;
    bool invalid = false, erase = false;
    RECT dirty{};
};

// Never destroyed, as the window state (window.cpp).
std::mutex& gSurfaceLock = *new std::mutex;
std::map<HWND, Surface>& gSurfaces = *new std::map<HWND, Surface>;
std::map<HDC, std::pair<HWND, HGDIOBJ>>& gWindowDCs =
    *new std::map<HDC, std::pair<HWND, HGDIOBJ>>; // the window and the bitmap the DC held before

// The surface at the client's size: a new size keeps what fits of the old picture.
Surface& surfaceLocked(HWND h, const RECT& c) {
    Surface& s = gSurfaces[h];
    int w = std::max<int>(c.right, 1), ht = std::max<int>(c.bottom, 1);
    if (s.bitmap && s.width == w && s.height == ht)
        return s;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -ht; // top-down
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP b = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!b || !bits)
        return s;
    std::memset(bits, 0xFF, (size_t)w * (size_t)ht * 4); // white until painted
    if (s.bitmap) {
        for (int y = 0; y < std::min(ht, s.height); ++y)
            std::memcpy((uint32_t*)bits + (size_t)y * (size_t)w, s.bits + (size_t)y * (size_t)s.width,
                        (size_t)std::min(w, s.width) * 4);
        DeleteObject(s.bitmap);
    }
    s.bitmap = b;
    s.bits = (uint32_t*)bits;
    s.width = w;
    s.height = ht;
    return s;
}

void unite(RECT& into, const RECT& r) {
    if (into.right <= into.left || into.bottom <= into.top)
        into = r;
    else {
        into.left = std::min(into.left, r.left);
        into.top = std::min(into.top, r.top);
        into.right = std::max(into.right, r.right);
        into.bottom = std::max(into.bottom, r.bottom);
    }
}

} // namespace

HDC surfaceDC(HWND h, const RECT& client) {
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc)
        return nullptr;
    std::lock_guard g(gSurfaceLock);
    Surface& s = surfaceLocked(h, client);
    if (s.bitmap)
        gWindowDCs[dc] = {h, SelectObject(dc, s.bitmap)};
    return dc;
}

bool releaseSurfaceDC(HDC dc) {
    std::lock_guard g(gSurfaceLock);
    auto it = gWindowDCs.find(dc);
    if (it == gWindowDCs.end())
        return false;
    SelectObject(dc, it->second.second);
    gWindowDCs.erase(it);
    DeleteDC(dc);
    display::poke(); // painted
    return true;
}

void invalidate(HWND h, const RECT& c, const RECT* r, bool erase) {
    std::lock_guard g(gSurfaceLock);
    Surface& s = gSurfaces[h];
    unite(s.dirty, r ? *r : c);
    s.invalid = true;
    s.erase |= erase;
    display::poke();
}

void validate(HWND h) {
    std::lock_guard g(gSurfaceLock);
    auto it = gSurfaces.find(h);
    if (it != gSurfaces.end()) {
        it->second.invalid = false;
        it->second.erase = false;
        it->second.dirty = RECT{};
    }
}

bool takeInvalid(HWND h, RECT* dirty, bool* erase) {
    std::lock_guard g(gSurfaceLock);
    auto it = gSurfaces.find(h);
    bool was = it != gSurfaces.end() && it->second.invalid;
    if (dirty)
        *dirty = was ? it->second.dirty : RECT{};
    if (erase)
        *erase = was && it->second.erase;
    if (was) {
        it->second.invalid = false;
        it->second.erase = false;
        it->second.dirty = RECT{};
    }
    return was;
}

bool isInvalid(HWND h) {
    std::lock_guard g(gSurfaceLock);
    auto it = gSurfaces.find(h);
    return it != gSurfaces.end() && it->second.invalid;
}

namespace {
HWND gUpdateLocked = nullptr; // under gSurfaceLock
} // namespace

bool lockUpdates(HWND h, HWND* was) {
    std::lock_guard g(gSurfaceLock);
    if (h && gUpdateLocked && gUpdateLocked != h)
        return false;
    *was = gUpdateLocked;
    gUpdateLocked = h;
    return true;
}

bool updatesLocked(HWND h) {
    std::lock_guard g(gSurfaceLock);
    return h && h == gUpdateLocked;
}

HWND nextToPaint(const std::vector<HWND>& candidates) {
    std::lock_guard g(gSurfaceLock);
    for (HWND h : candidates) {
        if (h == gUpdateLocked)
            continue;
        auto it = gSurfaces.find(h);
        if (it != gSurfaces.end() && it->second.invalid)
            return h;
    }
    return nullptr;
}

void surfaceGone(HWND h) {
    std::lock_guard g(gSurfaceLock);
    if (gUpdateLocked == h)
        gUpdateLocked = nullptr;
    auto it = gSurfaces.find(h);
    if (it == gSurfaces.end())
        return;
    if (it->second.bitmap)
        DeleteObject(it->second.bitmap);
    gSurfaces.erase(it);
}

bool readSurface(HWND h, int& width, int& height, std::vector<uint32_t>& pixels) {
    std::lock_guard g(gSurfaceLock);
    auto it = gSurfaces.find(h);
    if (it == gSurfaces.end() || !it->second.bitmap)
        return false;
    width = it->second.width;
    height = it->second.height;
    pixels.assign(it->second.bits, it->second.bits + (size_t)width * (size_t)height);
    return true;
}

} // namespace vkr::user
