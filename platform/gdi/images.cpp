// Icons and images: icons from their bitmaps, drawing them, and LoadImage/CopyImage of bitmaps and
// icons from resources and files.
#include "gdi_internal.h"

#include "vkr/machine.h"
#include "vkr/unicode.h"

#include <algorithm>
#include <memory>

namespace vkr::gdi {
bool stretchFrom(DcObject& d, int x, int y, int w, int h, const Surface& s, bool monoDdb, COLORREF srcBk,
                 int sx, int sy, int sw, int sh, DWORD rop);
std::shared_ptr<Surface> surfaceOf(HBITMAP h);
} // namespace vkr::gdi

using namespace vkr::gdi;
#define LOCKED std::lock_guard guard_(lock())

namespace {
std::shared_ptr<Surface> copySurface(const Surface& s) {
    auto c = std::make_shared<Surface>(s);
    c->storage.assign(s.bits, s.bits + size_t(s.stride) * s.height);
    c->bits = c->storage.data();
    return c;
}
} // namespace

HICON CreateIconIndirect(PICONINFO ii) {
    LOCKED;
    if (!ii || !ii->hbmMask) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto mask = surfaceOf(ii->hbmMask);
    auto color = ii->hbmColor ? surfaceOf(ii->hbmColor) : nullptr;
    if (!mask || (ii->hbmColor && !color)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto icon = std::make_shared<IconObject>();
    icon->icon = ii->fIcon;
    icon->hotX = ii->xHotspot;
    icon->hotY = ii->yHotspot;
    icon->mask = copySurface(*mask);
    if (color)
        icon->color = copySurface(*color);
    return static_cast<HICON>(insert(icon));
}

BOOL GetIconInfo(HICON h, PICONINFO ii) {
    LOCKED;
    auto icon = get<IconObject>(h);
    if (!icon || !ii) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto wrap = [](const std::shared_ptr<Surface>& s) -> HBITMAP {
        if (!s)
            return nullptr;
        auto b = std::make_shared<BitmapObject>();
        b->surface = copySurface(*s);
        return static_cast<HBITMAP>(insert(b));
    };
    ii->fIcon = icon->icon;
    ii->xHotspot = icon->hotX;
    ii->yHotspot = icon->hotY;
    ii->hbmMask = wrap(icon->mask);
    ii->hbmColor = wrap(icon->color);
    return TRUE;
}

namespace vkr::gdi {

bool iconIdentity(HICON h, std::string& identity, int& width, int& height) {
    LOCKED;
    auto icon = get<IconObject>(h);
    if (!icon || !icon->mask)
        return false;
    width = icon->color ? icon->color->width : icon->mask->width;
    height = icon->color ? icon->color->height : icon->mask->height / 2;
    if (!icon->origin.empty()) {
        identity = icon->origin;
        return true;
    }
    // An icon made from bitmaps is known by its pixels: FNV-1a over the colour and mask values.
    uint64_t hash = 14695981039346656037ull;
    for (const auto& s : {icon->color, icon->mask})
        for (int y = 0; s && y < s->height; ++y)
            for (int x = 0; x < s->width; ++x) {
                uint32_t v = s->get(x, y);
                for (int b = 0; b < 4; ++b)
                    hash = (hash ^ ((v >> (8 * b)) & 0xFF)) * 1099511628211ull;
            }
    char buf[32];
    std::snprintf(buf, sizeof buf, "pixels:%016llx", (unsigned long long)hash);
    identity = buf;
    return true;
}

} // namespace vkr::gdi

namespace vkr::gdi {

// Drawn once on black and once on white, as the icon draws itself: what the two pictures differ by is
// how much of the background shows through, whichever way (masks or alpha) the icon is made.
bool iconPixels(HICON icon, int size, std::vector<uint32_t>& argb) {
    std::string identity;
    int w = 0, h = 0;
    if (size <= 0 || size > 1024 || !iconIdentity(icon, identity, w, h))
        return false;
    bmp::Image on[2];
    for (int white = 0; white < 2; ++white) {
        HDC dc = createWindowDC(size, size);
        if (!dc)
            return false;
        RECT all{0, 0, size, size};
        HBRUSH fill = CreateSolidBrush(white ? RGB(255, 255, 255) : RGB(0, 0, 0));
        FillRect(dc, &all, fill);
        DeleteObject(fill);
        const bool drawn =
            DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL) && dcImage(dc, on[white]);
        DeleteDC(dc);
        if (!drawn || on[white].bpp != 32)
            return false;
    }
    argb.assign(size_t(size) * size, 0);
    for (int y = 0; y < size; ++y) {
        const auto* black = reinterpret_cast<const uint32_t*>(on[0].row(y));
        const auto* white = reinterpret_cast<const uint32_t*>(on[1].row(y));
        for (int x = 0; x < size; ++x) {
            uint32_t out = 0;
            int alpha = 255;
            for (int shift = 0; shift < 24; shift += 8)
                alpha = std::min(alpha, 255 - int((white[x] >> shift & 0xFF) - (black[x] >> shift & 0xFF)));
            alpha = std::clamp(alpha, 0, 255);
            if (alpha > 0)
                for (int shift = 0; shift < 24; shift += 8)
                    out |= uint32_t(std::min(255, int(black[x] >> shift & 0xFF) * 255 / alpha)) << shift;
            argb[size_t(y) * size + x] = out | uint32_t(alpha) << 24;
        }
    }
    return true;
}

} // namespace vkr::gdi

BOOL DestroyIcon(HICON h) {
    LOCKED;
    if (!get<IconObject>(h)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    remove(h);
    return TRUE;
}

BOOL DrawIconEx(HDC hdc, int x, int y, HICON h, int cx, int cy, UINT, HBRUSH flicker, UINT flags) {
    LOCKED;
    auto d = dc(hdc);
    auto icon = get<IconObject>(h);
    if (!d || !icon) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const Surface& mask = *icon->mask;
    int w = icon->color ? icon->color->width : mask.width;
    int ih = icon->color ? icon->color->height : mask.height / 2;
    if (cx == 0)
        cx = (flags & DI_DEFAULTSIZE) ? 32 : w;
    if (cy == 0)
        cy = (flags & DI_DEFAULTSIZE) ? 32 : ih;
    if (flags == 0)
        flags = DI_NORMAL;
    if (flicker) {
        RECT r{x, y, x + cx, y + cy};
        FillRect(hdc, &r, flicker);
    }
    bool alpha = false;
    if (icon->color && icon->color->bpp == 32)
        for (int yy = 0; yy < icon->color->height && !alpha; ++yy)
            for (int xx = 0; xx < icon->color->width; ++xx)
                if (icon->color->get(xx, yy) >> 24) {
                    alpha = true;
                    break;
                }
    int saved = d->st.stretchMode;
    d->st.stretchMode = COLORONCOLOR;
    COLORREF text = d->st.textColor, bk = d->st.bkColor;
    d->st.textColor = RGB(0, 0, 0);
    d->st.bkColor = RGB(255, 255, 255);
    if (alpha && (flags & DI_IMAGE) == DI_IMAGE && (flags & DI_MASK)) {
        // Per-pixel alpha: blend straight colours over the target.
        Surface* t = d->target();
        if (t) {
            for (int yy = 0; yy < cy; ++yy)
                for (int xx = 0; xx < cx; ++xx) {
                    POINT p = d->toDevice(x + xx, y + yy);
                    if (p.x < 0 || p.y < 0 || p.x >= t->width || p.y >= t->height)
                        continue;
                    if (d->st.clip && !d->st.clip->contains(p.x, p.y))
                        continue;
                    uint32_t v = icon->color->get(xx * w / cx, yy * ih / cy);
                    uint32_t a = v >> 24;
                    COLORREF dcol = t->toColor(t->get(p.x, p.y));
                    auto ch = [&](int sh, uint32_t sv) {
                        return (sv * a + ((dcol >> sh) & 0xFF) * (255 - a) + 127) / 255;
                    };
                    t->set(
                        p.x, p.y,
                        t->fromColor(RGB(ch(0, (v >> 16) & 0xFF), ch(8, (v >> 8) & 0xFF), ch(16, v & 0xFF))));
                }
        }
    } else {
        if (flags & DI_MASK)
            stretchFrom(*d, x, y, cx, cy, mask, true, RGB(255, 255, 255), 0, 0, w, ih,
                        (flags & DI_IMAGE) ? SRCAND : SRCCOPY);
        if (flags & DI_IMAGE) {
            if (icon->color)
                stretchFrom(*d, x, y, cx, cy, *icon->color, false, 0, 0, 0, w, ih,
                            (flags & DI_MASK) ? SRCINVERT : SRCCOPY);
            else
                stretchFrom(*d, x, y, cx, cy, mask, true, RGB(255, 255, 255), 0, ih, w, ih,
                            (flags & DI_MASK) ? SRCINVERT : SRCCOPY);
        }
    }
    d->st.textColor = text;
    d->st.bkColor = bk;
    d->st.stretchMode = saved;
    return TRUE;
}

BOOL DrawIcon(HDC hdc, int x, int y, HICON h) {
    return DrawIconEx(hdc, x, y, h, 0, 0, 0, nullptr, DI_NORMAL);
}

namespace {
HBITMAP bitmapFromImage(const vkr::bmp::Image& img, int cx, int cy, UINT flags) {
    auto s = fromImage(img);
    if (flags & LR_MONOCHROME) {
        auto m = std::make_shared<Surface>();
        if (!m->allocate(s->width, s->height, 1, true))
            return nullptr;
        m->palette = {0x000000, 0xFFFFFF};
        for (int y = 0; y < s->height; ++y)
            for (int x = 0; x < s->width; ++x)
                m->set(x, y, m->fromColor(s->toColor(s->get(x, y))));
        s = m;
    }
    if ((cx > 0 && cx != s->width) || (cy > 0 && cy != s->height)) {
        int w = cx > 0 ? cx : s->width, h = cy > 0 ? cy : s->height;
        auto t = std::make_shared<Surface>();
        if (!t->allocate(w, h, s->bpp, s->topDown))
            return nullptr;
        t->palette = s->palette;
        t->rMask = s->rMask;
        t->gMask = s->gMask;
        t->bMask = s->bMask;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                t->set(x, y, s->get(int(int64_t(x) * s->width / w), int(int64_t(y) * s->height / h)));
        s = t;
    }
    auto b = std::make_shared<BitmapObject>();
    b->surface = s;
    // Without LR_CREATEDIBSECTION the result is a device bitmap; a two-colour one is a mono DDB.
    b->dibSection = (flags & LR_CREATEDIBSECTION) != 0;
    if (!b->dibSection && s->bpp == 1 &&
        !(s->palette.size() >= 2 && s->palette[0] == 0 && s->palette[1] == 0xFFFFFF))
        b->dibSection = true;
    return static_cast<HBITMAP>(insert(b));
}
} // namespace

HBITMAP loadBitmapResource(HINSTANCE inst, LPCWSTR name, int cx, int cy, UINT flags);
HANDLE loadIconResource(HINSTANCE inst, LPCWSTR name, UINT type, int cx, int cy, UINT flags);
HANDLE loadIconFile(LPCWSTR name, UINT type, int cx, int cy, UINT flags);

HANDLE LoadImageW(HINSTANCE inst, LPCWSTR name, UINT type, int cx, int cy, UINT flags) {
    if (!name || (type != IMAGE_BITMAP && type != IMAGE_ICON && type != IMAGE_CURSOR)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!(flags & LR_LOADFROMFILE)) {
        if (type == IMAGE_BITMAP)
            return loadBitmapResource(inst, name, cx, cy, flags);
        return loadIconResource(inst, name, type, cx, cy, flags);
    }
    if (IS_INTRESOURCE(name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (type != IMAGE_BITMAP)
        return loadIconFile(name, type, cx, cy, flags);
    vkr::bmp::Image img;
    std::string err;
    if (!vkr::bmp::readFile(vkr::machine::hostPath(vkr::view(name)), img, &err)) {
        SetLastError(err == "cannot open file" ? ERROR_FILE_NOT_FOUND : ERROR_BAD_FORMAT);
        return nullptr;
    }
    LOCKED;
    return bitmapFromImage(img, cx, cy, flags);
}

HANDLE CopyImage(HANDLE h, UINT type, int cx, int cy, UINT flags) {
    LOCKED;
    if (type == IMAGE_BITMAP) {
        auto s = surfaceOf(static_cast<HBITMAP>(h));
        if (!s) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        vkr::bmp::Image img;
        toImage(*s, img);
        HBITMAP out = bitmapFromImage(img, cx, cy, flags);
        if (out && (flags & LR_COPYDELETEORG))
            DeleteObject(h);
        return out;
    }
    if (type == IMAGE_ICON || type == IMAGE_CURSOR) {
        auto icon = get<IconObject>(h);
        if (!icon) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        auto copy = std::make_shared<IconObject>(*icon);
        copy->mask = copySurface(*icon->mask);
        if (icon->color)
            copy->color = copySurface(*icon->color);
        HANDLE out = insert(copy);
        if (flags & LR_COPYDELETEORG)
            DestroyIcon(static_cast<HICON>(h));
        return out;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
}

// Loaders and helpers that belong to other areas on Windows are weak here so that theirs win.
#define WEAK extern "C" __attribute__((weak, visibility("default")))

WEAK HBITMAP LoadBitmapW(HINSTANCE inst, LPCWSTR name) {
    return static_cast<HBITMAP>(LoadImageW(inst, name, IMAGE_BITMAP, 0, 0, 0));
}
WEAK HICON LoadIconW(HINSTANCE inst, LPCWSTR name) {
    return static_cast<HICON>(LoadImageW(inst, name, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
}
