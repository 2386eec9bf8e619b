// Internal side of GDI for other areas and tests: bitmaps as BMP images, screen DCs.
#pragma once
#ifndef VKR_INCLUDE_VKR_GDI_H
#define VKR_INCLUDE_VKR_GDI_H

#include "vkr/bmp.h"
#include "vkr/win/gdi.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vkr::gdi {

// A copy of a bitmap's pixels (DIB layout, its own depth and colour table).
bool bitmapImage(HBITMAP bitmap, bmp::Image& out);
// A DIB section holding the image.
HBITMAP createBitmap(const bmp::Image& image);
// The pixels of the bitmap a memory DC draws into (a printer DC has none).
bool dcImage(HDC dc, bmp::Image& out);

// The first character of text (counted in code points) that the DC's font has no glyph for; -1 when it
// has them all, -2 when the DC has no font.
int missingGlyph(HDC dc, std::u16string_view text);

// Notes the texts drawn into dc (TextOut, ExtTextOut, DrawText) in `into`, runs apart by one space, until
// called again with null; for reading what an owner drew where only pixels remain. A null dc notes what is
// drawn into any DC that has no record of its own.
void recordText(HDC dc, std::u16string* into);

// Where an icon came from ("<module>#<resource id>" for one loaded from resources, else "pixels:<digest>"),
// and its size; false for no icon.
bool iconIdentity(HICON icon, std::string& identity, int& width, int& height);
// The icon drawn at size by size as straight 0xAARRGGBB pixels, rows top-down (for the desktop's tray
// and launchers); false for no icon.
bool iconPixels(HICON icon, int size, std::vector<uint32_t>& argb);

// A DC drawing on the virtual screen (1024 by 768, 32 bpp, 96 dpi), as GetDC(NULL) gives it.
HDC createScreenDC();
// A DC with the screen's capabilities drawing into a 32-bpp surface of its own, for a window's client
// area (GetDC, BeginPaint). Read it with dcImage; DeleteDC releases it.
HDC createWindowDC(int width, int height);

// The screen's resolution in dots per inch: 96 unless the display in use says otherwise. Screen and memory
// DCs give it as LOGPIXELSX/Y and the stock fonts are made at it; it is set before the first window is.
int screenDpi();
void setScreenDpi(int dpi);
// The screen's size in pixels: 1920 x 1080 unless the display in use says otherwise; the system metrics of
// the screen follow it.
SIZE screenSize();
void setScreenSize(int width, int height);

// The ternary raster operations over raw pixel values, for renderers that keep pixel rows of their own.
uint32_t rop3(uint8_t code, uint32_t p, uint32_t s, uint32_t d);
// d[i] = rop3(code, p[i], s[i], d[i]) & keep for n pixels; a null s composes with p as the source.
void composeRow(uint8_t code, const uint32_t* p, const uint32_t* s, uint32_t* d, size_t n, uint32_t keep);
// Liang-Barsky: cuts segment (ax, ay)-(bx, by) to the box [x0, x1] x [y0, y1]; false when none of it lies
// inside.
bool clipSegment(double& ax, double& ay, double& bx, double& by, double x0, double y0, double x1, double y1);

} // namespace vkr::gdi
#endif // VKR_INCLUDE_VKR_GDI_H
