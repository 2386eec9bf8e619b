/*
 * Draws bitmaps with a transparent colour, rotates them, interprets packed DIBs and paints the
 * frames of owner-drawn items. DrawBitmapOnColor builds on DrawBitmapTransparent, which selects
 * the bitmap into a context and hands it to DrawMaskedBlt, where the masks are made and combined.
 * GetDibBits and CreateDibPalette both take the length of the colour table from GetDibColorCount.
 * The three frame functions differ only in the colours and insets they pass to edges.
 */
#include "drawing_helpers.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// A memory context with one bitmap selected, both deleted together.
class MemoryBitmap {
public:
    // Owns the bitmap from here on, even if the context cannot be created, so the result of a
    // Create call can be passed in directly.
    MemoryBitmap(HDC like, HBITMAP bitmap) : dc_(CreateCompatibleDC(like)), bitmap_(bitmap) {
        if (dc_ && bitmap_)
            old_ = SelectObject(dc_, bitmap_);
    }
    ~MemoryBitmap() {
        if (dc_) {
            // GDI does not delete a bitmap that is still selected into a context, so the first one
            // goes back before either is released.
            if (old_)
                SelectObject(dc_, old_);
            DeleteDC(dc_);
        }
        if (bitmap_)
            DeleteObject(bitmap_);
    }
    MemoryBitmap(const MemoryBitmap&) = delete;
    MemoryBitmap& operator=(const MemoryBitmap&) = delete;
    explicit operator bool() const { return dc_ && bitmap_ && old_; }
    HDC dc() const { return dc_; }

private:
    HDC dc_;
    HBITMAP bitmap_;
    HGDIOBJ old_ = nullptr;
};

void line(HDC dc, int x0, int y0, int x1, int y1, COLORREF colour) {
    HPEN pen = CreatePen(PS_SOLID, 1, colour);
    HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
    SelectObject(dc, old);
    DeleteObject(pen);
}

// The right and bottom edges in one colour, the left and top in another, `inset` pixels inside rc.
void edges(HDC dc, const RECT& rc, int inset, int lightColour, int darkColour, bool all = false) {
    const int l = rc.left + inset, t = rc.top + inset, r = rc.right - 1 - inset, b = rc.bottom - 1 - inset;
    const COLORREF dark = GetSysColor(darkColour);
    const COLORREF light = all ? dark : GetSysColor(lightColour);
    line(dc, l, b, r, b, dark);
    // LineTo omits its end point, hence b + 1. For rc 0,0,10,10 and inset 1 the bottom line covers
    // x 1 to 7 and the right one y 1 to 8; the top right and bottom left corners stay dark.
    line(dc, r, t, r, b + 1, dark);
    line(dc, l, t, r, t, light);
    line(dc, l, t, l, b, light);
}

constexpr int colourCountForBits(int bits) {
    return bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0;
}

} // namespace

// The mask is 1 under the transparent colour and inverse is its opposite. The target copy is
// blacked out under opaque pixels, the source under transparent ones, and OR joins them: opaque
// red over blue gives 0 OR red, a transparent pixel gives blue OR 0. The target changes in one
// copy, so no intermediate step shows.
void DrawMaskedBlt(HDC target, int x, int y, HDC source, int width, int height, COLORREF transparent) {
    POINT size{width, height};
    DPtoLP(source, &size, 1);
    MemoryBitmap mask(target, CreateBitmap(width, height, 1, 1, nullptr));
    MemoryBitmap inverse(target, CreateBitmap(width, height, 1, 1, nullptr));
    // Made from the target, because a new memory context holds a monochrome bitmap and would yield
    // monochrome copies.
    MemoryBitmap work(target, CreateCompatibleBitmap(target, width, height));
    MemoryBitmap saved(target, CreateCompatibleBitmap(target, width, height));
    if (!mask || !inverse || !work || !saved)
        return;
    SetMapMode(source, GetMapMode(target));
    BitBlt(saved.dc(), 0, 0, width, height, source, 0, 0, SRCCOPY);
    // A colour to monochrome blit sets 1 where a pixel equals the source's background colour.
    const COLORREF oldBack = SetBkColor(source, transparent);
    BitBlt(mask.dc(), 0, 0, size.x, size.y, source, 0, 0, SRCCOPY);
    // Restored before the source is drawn on: a monochrome to colour blit paints 1 bits in the
    // destination's background colour, so the transparent colour left here would tint the opaque
    // pixels.
    SetBkColor(source, oldBack);
    BitBlt(inverse.dc(), 0, 0, size.x, size.y, mask.dc(), 0, 0, NOTSRCCOPY);
    BitBlt(work.dc(), 0, 0, size.x, size.y, target, x, y, SRCCOPY);
    BitBlt(work.dc(), 0, 0, size.x, size.y, mask.dc(), 0, 0, SRCAND);
    BitBlt(source, 0, 0, size.x, size.y, inverse.dc(), 0, 0, SRCAND);
    BitBlt(work.dc(), 0, 0, size.x, size.y, source, 0, 0, SRCPAINT);
    BitBlt(target, x, y, size.x, size.y, work.dc(), 0, 0, SRCCOPY);
    BitBlt(source, 0, 0, width, height, saved.dc(), 0, 0, SRCCOPY);
}

// The bitmap must not be selected into another context, and its pixels change until DrawMaskedBlt
// puts them back.
void DrawBitmapTransparent(HDC dc, HBITMAP bitmap, int x, int y, COLORREF transparent) {
    BITMAP info{};
    if (!bitmap || !GetObjectW(bitmap, sizeof info, &info))
        return;
    HDC memory = CreateCompatibleDC(dc);
    if (!memory)
        return;
    HGDIOBJ old = SelectObject(memory, bitmap);
    SetMapMode(memory, GetMapMode(dc));
    DrawMaskedBlt(dc, x, y, memory, info.bmWidth, info.bmHeight, transparent);
    SelectObject(memory, old);
    DeleteDC(memory);
}

HBITMAP RotateBitmap(HBITMAP bitmap, int turn) {
    BITMAP info{};
    if (!bitmap || !GetObjectW(bitmap, sizeof info, &info) || info.bmWidth <= 0 || info.bmHeight <= 0) {
        if (bitmap)
            DeleteObject(bitmap);
        return nullptr;
    }
    HDC display = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
    if (!display) {
        DeleteObject(bitmap);
        return nullptr;
    }
    const int width = info.bmWidth, height = info.bmHeight;
    BITMAPINFO header{};
    header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    header.bmiHeader.biWidth = width;
    header.bmiHeader.biHeight = height;
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = 32;
    header.bmiHeader.biCompression = BI_RGB;
    HBITMAP source = bitmap;
    if (info.bmBitsPixel != 32) {
        void* bits = nullptr;
        HBITMAP copy = CreateDIBSection(display, &header, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (copy) {
            HDC from = CreateCompatibleDC(display), to = CreateCompatibleDC(display);
            HGDIOBJ oldFrom = SelectObject(from, bitmap), oldTo = SelectObject(to, copy);
            BitBlt(to, 0, 0, width, height, from, 0, 0, SRCCOPY);
            // GetDIBits needs a bitmap that is not selected into a context.
            SelectObject(from, oldFrom);
            SelectObject(to, oldTo);
            DeleteDC(from);
            DeleteDC(to);
        }
        // From here source stands for the copy. If that is null, the pixel pass and the last
        // delete are skipped and the answer is null.
        DeleteObject(bitmap);
        source = copy;
    }
    HBITMAP result = nullptr;
    const bool across = turn == 1 || turn == 3;
    const int outWidth = across ? height : width, outHeight = across ? width : height;
    std::vector<uint32_t> in, out;
    try {
        in.resize(size_t(width) * size_t(height));
        out.resize(in.size());
    } catch (const std::bad_alloc&) {
        // Marks the failure for the test below, since in may have its full size when out cannot be
        // allocated.
        in.clear();
    }
    if (source && !in.empty() && GetDIBits(display, source, 0, UINT(height), in.data(), &header, DIB_RGB_COLORS) == height) {
        // Rows count in DIB order: row 0 is the first row of the buffer.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint32_t pixel = in[size_t(y) * width + x];
                // The positive biHeight makes row 0 the bottom row, so turn 1 is clockwise on
                // screen. In a 3 x 2 bitmap the top left pixel, x 0 and y 1, is read at index 3
                // and written to (3 - 1 - 0) * 2 + 1 = 5, the top right of the 2 x 3 result.
                size_t at = size_t(y) * width + x;
                if (turn == 1)
                    at = size_t(width - 1 - x) * outWidth + y;
                else if (turn == 2)
                    at = size_t(height - 1 - y) * outWidth + (width - 1 - x);
                else if (turn == 3)
                    at = size_t(x) * outWidth + (height - 1 - y);
                out[at] = pixel;
            }
        BITMAPINFO turned = header;
        turned.bmiHeader.biWidth = outWidth;
        turned.bmiHeader.biHeight = outHeight;
        result = CreateCompatibleBitmap(display, outWidth, outHeight);
        if (result && SetDIBits(display, result, 0, UINT(outHeight), out.data(), &turned, DIB_RGB_COLORS) != outHeight) {
            DeleteObject(result);
            result = nullptr;
        }
    }
    if (source)
        DeleteObject(source);
    DeleteDC(display);
    return result;
}

void DrawDottedBottomLine(const DRAWITEMSTRUCT* item) {
    if (!item)
        return;
    const int y = item->rcItem.bottom - 1;
    for (int x = 0; x < item->rcItem.right; x += 2)
        SetPixel(item->hDC, x, y, RGB(0, 0, 0));
}

void MeasureDialogItemFont(HWND dialog, MEASUREITEMSTRUCT* item) {
    if (!item)
        return;
    HWND control = GetDlgItem(dialog, int(item->CtlID));
    HDC dc = GetDC(control ? control : dialog);
    if (!dc)
        return;
    auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    // WM_GETFONT answers 0 for a control that uses the system font, and a missing control ends up
    // here too. If the metrics fail, itemHeight keeps its incoming value.
    HGDIOBJ old = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(SYSTEM_FONT));
    TEXTMETRICW metrics{};
    if (GetTextMetricsW(dc, &metrics))
        item->itemHeight = UINT(metrics.tmHeight);
    SelectObject(dc, old);
    ReleaseDC(control ? control : dialog, dc);
}

int GetDibColorCount(const BITMAPINFOHEADER* header) {
    if (!header)
        return 0;
    // Tested first, because a core header keeps its bit count at another offset and has no
    // biClrUsed.
    if (header->biSize == sizeof(BITMAPCOREHEADER))
        return colourCountForBits(reinterpret_cast<const BITMAPCOREHEADER*>(header)->bcBitCount);
    if (header->biClrUsed != 0)
        return int(header->biClrUsed);
    return colourCountForBits(header->biBitCount);
}

const BYTE* GetDibBits(const BITMAPINFOHEADER* header) {
    if (!header)
        return nullptr;
    // A 40-byte header of 8 bits with biClrUsed 0 puts the pixels at 40 + 4 * 256 = 1064, a
    // 12-byte core header of 4 bits at 12 + 3 * 16 = 60.
    const BYTE* start = reinterpret_cast<const BYTE*>(header) + header->biSize;
    // Three DWORD colour masks follow a header of this size. Larger headers hold the masks inside
    // themselves, so biSize already covers them.
    if (header->biSize == sizeof(BITMAPINFOHEADER) && header->biCompression == BI_BITFIELDS &&
        (header->biBitCount == 16 || header->biBitCount == 32))
        return start + 12;
    const int entry = header->biSize == sizeof(BITMAPCOREHEADER) ? 3 : 4;
    return start + size_t(entry) * size_t(GetDibColorCount(header));
}

HPALETTE CreateDibPalette(const BITMAPINFOHEADER* header) {
    if (!header || header->biSize != sizeof(BITMAPINFOHEADER))
        return nullptr;
    const int count = GetDibColorCount(header);
    const int entries = count > 0 ? count : header->biBitCount >= 16 ? 256 : 0;
    if (entries <= 0 || entries > 256)
        return nullptr;
    std::vector<BYTE> block(sizeof(LOGPALETTE) + sizeof(PALETTEENTRY) * size_t(entries));
    auto* palette = reinterpret_cast<LOGPALETTE*>(block.data());
    palette->palVersion = 0x300;
    palette->palNumEntries = WORD(entries);
    const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(header) + header->biSize);
    for (int i = 0; i < entries; ++i) {
        PALETTEENTRY& e = palette->palPalEntry[i];
        if (count > 0) {
            e.peRed = table[i].rgbRed;
            e.peGreen = table[i].rgbGreen;
            e.peBlue = table[i].rgbBlue;
        } else {
            // The index splits into three bits of red, three of green and two of blue: entry 100
            // gives 32 * 4 = 128, 32 * (12 % 8) = 128 and 64 * 1 = 64. The last entry is 224, 224,
            // 192, not full white.
            e.peRed = BYTE(32 * (i % 8));
            e.peGreen = BYTE(32 * ((i / 8) % 8));
            e.peBlue = BYTE(64 * (i / 64));
        }
        e.peFlags = 0;
    }
    return CreatePalette(palette);
}

// The answer is nonzero when the control was visible before the call; it does not report success.
BOOL ShowDlgItem(HWND dialog, int id, BOOL show) {
    HWND control = GetDlgItem(dialog, id);
    EnableWindow(control, show ? TRUE : FALSE);
    return ShowWindow(control, show ? SW_SHOW : SW_HIDE);
}

int GetTextWidth(HDC dc, const WCHAR* text, int maximum) {
    if (!text || maximum <= 0)
        return 0;
    int length = 0;
    // The limit is tested before the character is read, so unterminated text is fine if it holds
    // maximum characters.
    while (length < maximum && text[length])
        ++length;
    SIZE size{};
    GetTextExtentPoint32W(dc, text, length, &size);
    return size.cx;
}

void DrawBitmapOnColor(HDC dc, HBITMAP bitmap, int x, int y, int width, int height, COLORREF transparent,
                       COLORREF background) {
    BITMAP info{};
    if (!bitmap || !GetObjectW(bitmap, sizeof info, &info))
        return;
    MemoryBitmap canvas(dc, CreateCompatibleBitmap(dc, info.bmWidth, info.bmHeight));
    if (!canvas)
        return;
    // Rectangle outlines with the pen and fills with the brush, so both need the background colour
    // to avoid a border.
    HPEN pen = CreatePen(PS_SOLID, 1, background);
    HBRUSH brush = CreateSolidBrush(background);
    HGDIOBJ oldPen = SelectObject(canvas.dc(), pen), oldBrush = SelectObject(canvas.dc(), brush);
    Rectangle(canvas.dc(), 0, 0, info.bmWidth, info.bmHeight);
    SelectObject(canvas.dc(), oldPen);
    SelectObject(canvas.dc(), oldBrush);
    DeleteObject(pen);
    DeleteObject(brush);
    // Composed at the bitmap's own size and stretched afterwards, because scaling first could mix
    // the transparent colour with its neighbours and spoil the exact match.
    DrawBitmapTransparent(canvas.dc(), bitmap, 0, 0, transparent);
    StretchBlt(dc, x, y, width, height, canvas.dc(), 0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
}

void DrawPressedFrame(const DRAWITEMSTRUCT* item) {
    if (!item)
        return;
    edges(item->hDC, item->rcItem, 0, COLOR_3DDKSHADOW, COLOR_3DDKSHADOW, true);
    edges(item->hDC, item->rcItem, 1, COLOR_BTNSHADOW, COLOR_BTNSHADOW, true);
}

void DrawFocusedFrame(const DRAWITEMSTRUCT* item) {
    if (!item)
        return;
    edges(item->hDC, item->rcItem, 0, COLOR_3DDKSHADOW, COLOR_3DDKSHADOW, true);
    edges(item->hDC, item->rcItem, 1, COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW);
    edges(item->hDC, item->rcItem, 2, COLOR_3DLIGHT, COLOR_BTNSHADOW);
}

void DrawRaisedFrame(const DRAWITEMSTRUCT* item) {
    if (!item)
        return;
    edges(item->hDC, item->rcItem, 0, COLOR_BTNHIGHLIGHT, COLOR_3DDKSHADOW);
    edges(item->hDC, item->rcItem, 1, COLOR_3DLIGHT, COLOR_BTNSHADOW);
}

void DrawItemFocusRect(const DRAWITEMSTRUCT* item, BOOL pressed) {
    if (!item || !(item->itemState & ODS_FOCUS))
        return;
    RECT rc = item->rcItem;
    // Leaves one pixel between the focus mark and the frame, as the pressed frame is 2 pixels
    // thick and the focused one 3. DrawFocusRect works by XOR, so a second call on the same
    // rectangle erases the first.
    const int inset = pressed ? 3 : 4;
    InflateRect(&rc, -inset, -inset);
    DrawFocusRect(item->hDC, &rc);
}
