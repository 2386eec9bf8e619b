// Inside of printer DCs: what the drawing code of the GDI area hands the graphics module.
#pragma once

#include "gdi_internal.h"
#include "vkr/ddi.h"

#include <vector>

namespace vkr::gdi::prn {

// A printer DC whose drawing goes to a graphics module.
inline bool active(const DcObject& d) {
    return d.kind == DcKind::Printer && d.link;
}

// Each call notes a failure on the DC (drawError); `finish` turns it into the primitive's result.
// rop2 0 takes the DC's mix mode.
void path(DcObject& d, const std::vector<VkrPathPoint>& points, DWORD flags, const VkrPen* pen,
          const BrushObject* brush, int fillMode, int rop2 = 0);
bool blt(DcObject& d, RECT dst, const Surface* src, RECT srcRect, bool srcMonoDdb, const Surface* mask,
         POINT maskOrigin, const BrushObject* brush, DWORD rop4);
struct Glyph {
    DWORD code;
    POINT origin, imagePos;
    int width, height, stride;
    std::vector<BYTE> bits; // 1 bpp, top-down
};
void text(DcObject& d, const VkrFontInfo& font, const std::vector<Glyph>& glyphs);
// Result of a primitive: FALSE with the last error set when the module refused a call, or when there
// is no page to draw on.
BOOL finish(DcObject& d);

// Device coordinates as the module takes them: whole pixels, kept inside the range of its numbers.
LONG coord(double v);

// The DC side of the document calls and of DC lifetime (printer_dc.cpp).
HDC create(const WCHAR* driver, const WCHAR* device, const DEVMODEW* dm, bool ic);
bool reset(DcObject& d, HDC h, const DEVMODEW* dm);
void destroy(DcObject& d, HDC h);

} // namespace vkr::gdi::prn
