// Image lists: images of one size, each kept as its own pixels with a mask of what is see-through, so
// that the controls that show them (list views, tree views, tool bars) draw them as they were given.
#include "internal.h"

#include "vkr/win/commctrl.h"
#include "vkr/win/gdi.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

struct Picture {
    std::vector<uint32_t> pixels; // 0x00RRGGBB, rows top-down
    std::vector<bool> clear;      // see-through
};

} // namespace

struct _IMAGELIST {
    int cx = 0, cy = 0;
    UINT flags = 0;
    std::vector<Picture> images;
    COLORREF background = CLR_NONE;
};

using namespace vkr::user;

namespace {

// A 32-bit top-down DIB section of w by h selected into a new memory DC.
struct Cell {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    uint32_t* bits = nullptr;
    Cell(int w, int h) {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = w;
        bi.bmiHeader.biHeight = -h;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        void* p = nullptr;
        dc = CreateCompatibleDC(nullptr);
        bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = (uint32_t*)p;
        if (bitmap)
            old = SelectObject(dc, bitmap);
    }
    ~Cell() {
        if (bitmap) {
            SelectObject(dc, old);
            DeleteObject(bitmap);
        }
        DeleteDC(dc);
    }
    Cell(const Cell&) = delete;
    Cell& operator=(const Cell&) = delete;
};

COLORREF asColorref(uint32_t px) {
    return RGB((px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF);
}

// Cuts a strip bitmap into images; with a mask bitmap its white pixels, with a colour that colour, are
// see-through.
int addStrip(HIMAGELIST l, HBITMAP bm, HBITMAP mask, COLORREF key) {
    BITMAP info{};
    if (!l || !bm || !GetObjectW(bm, sizeof info, &info) || info.bmWidth < l->cx)
        return -1;
    int first = (int)l->images.size(), n = info.bmWidth / l->cx;
    HDC src = CreateCompatibleDC(nullptr), msk = mask ? CreateCompatibleDC(nullptr) : nullptr;
    HGDIOBJ oldSrc = SelectObject(src, bm), oldMask = msk ? SelectObject(msk, mask) : nullptr;
    for (int k = 0; k < n; ++k) {
        Cell cell(l->cx, l->cy);
        if (!cell.bits)
            break;
        BitBlt(cell.dc, 0, 0, l->cx, l->cy, src, k * l->cx, 0, SRCCOPY);
        GdiFlush();
        Picture p;
        p.pixels.assign(cell.bits, cell.bits + (size_t)l->cx * (size_t)l->cy);
        p.clear.assign(p.pixels.size(), false);
        for (size_t i = 0; i < p.pixels.size(); ++i) {
            p.pixels[i] &= 0xFFFFFF;
            if (key != CLR_NONE)
                p.clear[i] = asColorref(p.pixels[i]) == key;
            else if (msk)
                p.clear[i] =
                    (GetPixel(msk, k * l->cx + (int)(i % l->cx), (int)(i / l->cx)) & 0xFFFFFF) == 0xFFFFFF;
        }
        l->images.push_back(std::move(p));
    }
    SelectObject(src, oldSrc);
    DeleteDC(src);
    if (msk) {
        SelectObject(msk, oldMask);
        DeleteDC(msk);
    }
    return first;
}

// The icon drawn over white and over black: what differs is see-through.
bool iconPicture(HIMAGELIST l, HICON icon, Picture& out) {
    Cell white(l->cx, l->cy), black(l->cx, l->cy);
    if (!white.bits || !black.bits)
        return false;
    size_t n = (size_t)l->cx * (size_t)l->cy;
    std::memset(white.bits, 0xFF, n * 4);
    std::memset(black.bits, 0, n * 4);
    if (!DrawIconEx(white.dc, 0, 0, icon, l->cx, l->cy, 0, nullptr, DI_NORMAL) ||
        !DrawIconEx(black.dc, 0, 0, icon, l->cx, l->cy, 0, nullptr, DI_NORMAL))
        return false;
    GdiFlush();
    out.pixels.resize(n);
    out.clear.resize(n);
    for (size_t i = 0; i < n; ++i) {
        out.pixels[i] = black.bits[i] & 0xFFFFFF;
        out.clear[i] = (white.bits[i] & 0xFFFFFF) != (black.bits[i] & 0xFFFFFF);
    }
    return true;
}

} // namespace

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int, int) {
    if (cx <= 0 || cy <= 0 || cx > 1024 || cy > 1024)
        return nullptr;
    auto* l = new _IMAGELIST;
    l->cx = cx;
    l->cy = cy;
    l->flags = flags;
    return l;
}

BOOL ImageList_Destroy(HIMAGELIST l) {
    delete l;
    return l != nullptr;
}

int ImageList_Add(HIMAGELIST l, HBITMAP bm, HBITMAP mask) {
    return addStrip(l, bm, l && (l->flags & ILC_MASK) ? mask : nullptr, CLR_NONE);
}

int ImageList_AddMasked(HIMAGELIST l, HBITMAP bm, COLORREF key) {
    return addStrip(l, bm, nullptr, key);
}

int ImageList_ReplaceIcon(HIMAGELIST l, int i, HICON icon) {
    if (!l || !icon || i >= (int)l->images.size())
        return -1;
    Picture p;
    if (!iconPicture(l, icon, p))
        p.clear.assign((size_t)l->cx * (size_t)l->cy, true), p.pixels.assign(p.clear.size(), 0);
    if (i < 0) {
        l->images.push_back(std::move(p));
        return (int)l->images.size() - 1;
    }
    l->images[i] = std::move(p);
    return i;
}

int ImageList_GetImageCount(HIMAGELIST l) {
    return l ? (int)l->images.size() : 0;
}

BOOL ImageList_Remove(HIMAGELIST l, int i) {
    if (!l || i >= (int)l->images.size())
        return FALSE;
    if (i < 0)
        l->images.clear();
    else
        l->images.erase(l->images.begin() + i);
    return TRUE;
}

COLORREF ImageList_SetBkColor(HIMAGELIST l, COLORREF c) {
    if (!l)
        return CLR_NONE;
    std::swap(l->background, c);
    return c;
}

BOOL ImageList_GetIconSize(HIMAGELIST l, int* cx, int* cy) {
    if (!l)
        return FALSE;
    if (cx)
        *cx = l->cx;
    if (cy)
        *cy = l->cy;
    return TRUE;
}

BOOL ImageList_Draw(HIMAGELIST l, int i, HDC dc, int x, int y, UINT) {
    if (!l || !dc || i < 0 || i >= (int)l->images.size())
        return FALSE;
    const Picture& p = l->images[i];
    for (int row = 0; row < l->cy; ++row)
        for (int col = 0; col < l->cx; ++col) {
            size_t k = (size_t)row * (size_t)l->cx + (size_t)col;
            if (!p.clear[k])
                SetPixel(dc, x + col, y + row, asColorref(p.pixels[k]));
            else if (l->background != CLR_NONE)
                SetPixel(dc, x + col, y + row, l->background);
        }
    return TRUE;
}
