// Internal side of GDI for other areas and tests: bitmaps as BMP images, screen DCs.
#pragma once

#include "vkr/bmp.h"
#include "vkr/win/gdi.h"

namespace vkr::gdi {

// A copy of a bitmap's pixels (DIB layout, its own depth and colour table).
bool bitmapImage(HBITMAP bitmap, bmp::Image& out);
// A DIB section holding the image.
HBITMAP createBitmap(const bmp::Image& image);
// The pixels of the bitmap a memory DC draws into (a printer DC has none).
bool dcImage(HDC dc, bmp::Image& out);

// A DC drawing on the virtual screen (1024 by 768, 32 bpp, 96 dpi), as GetDC(NULL) gives it.
HDC createScreenDC();
// A DC with the screen's capabilities drawing into a 32-bpp surface of its own, for a window's client
// area (GetDC, BeginPaint). Read it with dcImage; DeleteDC releases it.
HDC createWindowDC(int width, int height);

} // namespace vkr::gdi
