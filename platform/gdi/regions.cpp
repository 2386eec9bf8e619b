// Regions and clipping: region objects, their combinations and painting, and the DC's clip region (in
// device units).
#include "draw_internal.h"
#include "printer_dc.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

using vkr::cairoLib;

using namespace vkr::gdi;
// Held to the end of the enclosing scope. PaintRgn calls FillRgn while already holding it, so
// lock() has to yield a mutex that the same thread may take again.
#define LOCKED std::lock_guard guard_(lock())

namespace {
HRGN newRegion(Region r) {
    auto o = std::make_shared<RegionObject>();
    o->region = std::move(r);
    return static_cast<HRGN>(insert(o));
}
} // namespace

HRGN CreateRectRgn(int x1, int y1, int x2, int y2) {
    return newRegion(Region::rect(x1, y1, x2, y2));
}
HRGN CreateRectRgnIndirect(const RECT* r) {
    if (!r)
        return nullptr;
    return CreateRectRgn(r->left, r->top, r->right, r->bottom);
}

// The shape is drawn through cairo into a mask, and the region is built from that mask, so its
// edge follows cairo's rasterizing rather than an exact curve.
HRGN CreateEllipticRgn(int x1, int y1, int x2, int y2) {
    Box b;
    b.add(std::min(x1, x2), std::min(y1, y2));
    b.add(std::max(x1, x2), std::max(y1, y2));
    Mask m = rasterizeFree(
        b,
        [&](cairo_t* cr) {
            // Centre and radii come out the same for corners in either order: (10, 0) and (0, 20)
            // give centre (5, 10) and radii 5 and 10.
            ellipsePath(cr, (x1 + x2) / 2.0, (y1 + y2) / 2.0, std::abs(x2 - x1) / 2.0,
                        std::abs(y2 - y1) / 2.0);
        },
        CAIRO_FILL_RULE_WINDING);
    return newRegion(regionFromMask(m));
}
HRGN CreateEllipticRgnIndirect(const RECT* r) {
    if (!r)
        return nullptr;
    return CreateEllipticRgn(r->left, r->top, r->right, r->bottom);
}

HRGN CreateRoundRectRgn(int x1, int y1, int x2, int y2, int w, int h) {
    Box b;
    b.add(std::min(x1, x2), std::min(y1, y2));
    b.add(std::max(x1, x2), std::max(y1, y2));
    Mask m = rasterizeFree(
        b,
        [&](cairo_t* cr) {
            roundRectPath(cr, std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2), w, h);
        },
        CAIRO_FILL_RULE_WINDING);
    return newRegion(regionFromMask(m));
}

HRGN CreatePolyPolygonRgn(const POINT* pts, const INT* counts, int n, int mode) {
    if (!pts || !counts || n <= 0 || (mode != ALTERNATE && mode != WINDING)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Box b;
    size_t total = 0;
    // The polygons take their points one after another from the shared pts array, so counts {3, 4}
    // reads pts[0] to pts[6]. The caller has to supply that many, as the array's length is not
    // passed.
    for (int i = 0; i < n; ++i) {
        if (counts[i] < 0)
            return nullptr;
        total += size_t(counts[i]);
    }
    for (size_t i = 0; i < total; ++i)
        b.add(pts[i].x, pts[i].y);
    Mask m = rasterizeFree(
        b,
        [&](cairo_t* cr) {
            // k runs on across polygons while j restarts, so each polygon begins with a move to
            // its own first point. They all go into one path, so the fill mode decides what
            // overlaps do: with ALTERNATE a polygon inside another cuts a hole.
            size_t k = 0;
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < counts[i]; ++j, ++k) {
                    if (j == 0)
                        cairoLib().cairo_move_to(cr, pts[k].x, pts[k].y);
                    else
                        cairoLib().cairo_line_to(cr, pts[k].x, pts[k].y);
                }
                cairoLib().cairo_close_path(cr);
            }
        },
        mode == WINDING ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    return newRegion(regionFromMask(m));
}

HRGN CreatePolygonRgn(const POINT* pts, int c, int mode) {
    return CreatePolyPolygonRgn(pts, &c, 1, mode);
}

int CombineRgn(HRGN dst, HRGN a, HRGN b, int mode) {
    LOCKED;
    auto d = get<RegionObject>(dst);
    auto ra = get<RegionObject>(a);
    // RGN_COPY uses only a, so b may be null; ra stands in for it to pass the check below.
    auto rb = mode == RGN_COPY ? ra : get<RegionObject>(b);
    if (!d || !ra || !rb || mode < RGN_AND || mode > RGN_COPY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return ERROR;
    }
    // The result is computed before it is stored, so dst may also be one of the sources.
    d->region = Region::combine(ra->region, rb->region, mode);
    return d->region.complexity();
}

BOOL EqualRgn(HRGN a, HRGN b) {
    auto ra = get<RegionObject>(a), rb = get<RegionObject>(b);
    // ERROR is 0, so a bad handle reads as FALSE, the same as two regions that differ.
    if (!ra || !rb)
        return ERROR;
    return ra->region == rb->region;
}

int OffsetRgn(HRGN h, int x, int y) {
    auto r = get<RegionObject>(h);
    if (!r)
        return ERROR;
    r->region.offset(x, y);
    return r->region.complexity();
}

BOOL PtInRegion(HRGN h, int x, int y) {
    auto r = get<RegionObject>(h);
    return r && r->region.contains(x, y);
}

BOOL RectInRegion(HRGN h, const RECT* rc) {
    auto r = get<RegionObject>(h);
    if (!r || !rc)
        return FALSE;
    return !Region::combine(r->region, Region::rect(rc->left, rc->top, rc->right, rc->bottom), RGN_AND)
                .empty();
}

int GetRgnBox(HRGN h, LPRECT rc) {
    auto r = get<RegionObject>(h);
    if (!r || !rc)
        return ERROR;
    *rc = r->region.box();
    return r->region.complexity();
}

BOOL SetRectRgn(HRGN h, int l, int t, int r, int b) {
    auto o = get<RegionObject>(h);
    if (!o)
        return FALSE;
    o->region = Region::rect(l, t, r, b);
    return TRUE;
}

DWORD GetRegionData(HRGN h, DWORD n, LPRGNDATA data) {
    auto r = get<RegionObject>(h);
    if (!r)
        return 0;
    auto rects = r->region.rects();
    // Meant for two calls: a null data returns the size to allocate, and the next call fills the
    // buffer. Three rectangles need 32 + 3 * 16 = 80 bytes. A buffer that is too small gets 0 and
    // stays untouched.
    DWORD need = DWORD(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
    if (!data)
        return need;
    if (n < need)
        return 0;
    data->rdh.dwSize = sizeof(RGNDATAHEADER);
    data->rdh.iType = RDH_RECTANGLES;
    data->rdh.nCount = DWORD(rects.size());
    data->rdh.nRgnSize = DWORD(rects.size() * sizeof(RECT));
    data->rdh.rcBound = r->region.box();
    std::memcpy(data->Buffer, rects.data(), rects.size() * sizeof(RECT));
    return need;
}

BOOL FillRgn(HDC hdc, HRGN h, HBRUSH hbr) {
    LOCKED;
    auto d = drawDc(hdc);
    auto r = get<RegionObject>(h);
    auto b = brushArg(hbr);
    if (!d || !r || !b)
        return FALSE;
    for (const RECT& rc : r->region.rects())
        patFill(*d, rc, b.get(), 0xF0);
    // A failed drawing call to a graphics module is only noted on the DC, so the result is known
    // after the last rectangle.
    return prn::finish(*d);
}

BOOL PaintRgn(HDC hdc, HRGN h) {
    LOCKED;
    auto d = drawDc(hdc);
    if (!d)
        return FALSE;
    return FillRgn(hdc, h, static_cast<HBRUSH>(d->st.hBrush));
}

BOOL InvertRgn(HDC hdc, HRGN h) {
    LOCKED;
    auto d = drawDc(hdc);
    auto r = get<RegionObject>(h);
    if (!d || !r)
        return FALSE;
    for (const RECT& rc : r->region.rects())
        patFill(*d, rc, nullptr, 0x55);
    return prn::finish(*d);
}

BOOL FrameRgn(HDC hdc, HRGN h, HBRUSH hbr, int w, int hh) {
    LOCKED;
    auto d = drawDc(hdc);
    auto r = get<RegionObject>(h);
    auto b = brushArg(hbr);
    // Sizes of zero must be refused here: the loops below step by w and hh and would never end.
    if (!d || !r || !b || w <= 0 || hh <= 0)
        return FALSE;
    // The frame is the region minus the region shrunk by the frame's width and height.
    Region inner = r->region;
    // Each axis takes the offsets -w, 0 and w, and only points inside all nine copies stay in
    // inner. A 10 by 10 square with w and hh of 1 leaves {1, 1, 9, 9}, so the frame is the 36
    // pixels around it; with w 6 nothing is left and the whole square is painted.
    for (int dx = -w; dx <= w; dx += w)
        for (int dy = -hh; dy <= hh; dy += hh) {
            Region moved = r->region;
            moved.offset(dx, dy);
            inner = Region::combine(inner, moved, RGN_AND);
        }
    Region frame = Region::combine(r->region, inner, RGN_DIFF);
    for (const RECT& rc : frame.rects())
        patFill(*d, rc, b.get(), 0xF0);
    return prn::finish(*d);
}

// ---------------------------------------------------------------------------------------------------
// Clipping (regions are in device units).

namespace {
Region surfaceRegion(const DcObject& d) {
    const Surface* s = d.target();
    if (s)
        return Region::rect(0, 0, s->width, s->height);
    return Region::rect(0, 0, d.horzRes, d.vertRes);
}
int clipResult(const DcObject& d) {
    // No clip stands for the whole surface, which is one rectangle.
    if (!d.st.clip)
        return SIMPLEREGION;
    return d.st.clip->complexity();
}
} // namespace

int ExtSelectClipRgn(HDC hdc, HRGN h, int mode) {
    LOCKED;
    auto d = drawDc(hdc);
    if (!d)
        return ERROR;
    // A null region is accepted only with RGN_COPY, where it removes the clip.
    if (!h) {
        if (mode != RGN_COPY)
            return ERROR;
        d->st.clip.reset();
        return SIMPLEREGION;
    }
    auto r = get<RegionObject>(h);
    if (!r || mode < RGN_AND || mode > RGN_COPY)
        return ERROR;
    // Without a clip the other modes combine with the whole surface, so RGN_DIFF leaves the
    // surface minus the region. The clip keeps a copy, so the caller may change or delete h
    // afterwards.
    Region current = d->st.clip ? *d->st.clip : surfaceRegion(*d);
    d->st.clip = mode == RGN_COPY ? r->region : Region::combine(current, r->region, mode);
    return clipResult(*d);
}

int SelectClipRgn(HDC hdc, HRGN h) {
    return ExtSelectClipRgn(hdc, h, RGN_COPY);
}

int IntersectClipRect(HDC hdc, int l, int t, int r, int b) {
    LOCKED;
    auto d = drawDc(hdc);
    if (!d)
        return ERROR;
    RECT rc = devRect(*d, l, t, r, b);
    Region current = d->st.clip ? *d->st.clip : surfaceRegion(*d);
    d->st.clip = Region::combine(current, Region::rect(rc.left, rc.top, rc.right, rc.bottom), RGN_AND);
    return clipResult(*d);
}

int ExcludeClipRect(HDC hdc, int l, int t, int r, int b) {
    LOCKED;
    auto d = drawDc(hdc);
    if (!d)
        return ERROR;
    RECT rc = devRect(*d, l, t, r, b);
    Region current = d->st.clip ? *d->st.clip : surfaceRegion(*d);
    d->st.clip = Region::combine(current, Region::rect(rc.left, rc.top, rc.right, rc.bottom), RGN_DIFF);
    return clipResult(*d);
}

int OffsetClipRgn(HDC hdc, int x, int y) {
    LOCKED;
    auto d = drawDc(hdc);
    if (!d)
        return ERROR;
    if (d->st.clip) {
        // Only the distance counts, so the mapping's origin is taken out: if (0, 0) maps to (100,
        // 50) and (5, 5) to (110, 60), the clip moves by (10, 10).
        POINT o = d->toDevice(0, 0), p = d->toDevice(x, y);
        d->st.clip->offset(p.x - o.x, p.y - o.y);
    }
    return clipResult(*d);
}

int GetClipBox(HDC hdc, LPRECT rc) {
    LOCKED;
    auto d = drawDc(hdc);
    if (!d || !rc)
        return ERROR;
    // The stored clip may reach past the surface, for example after RGN_COPY of a large region, so
    // it is cut to the surface before the box is taken.
    Region vis = d->st.clip ? Region::combine(*d->st.clip, surfaceRegion(*d), RGN_AND) : surfaceRegion(*d);
    RECT b = vis.box();
    // toLogical changes each pair in place, and an axis may run the other way: device 0 to 100 can
    // come back as 0 to -100. The min and max below keep left and top the smaller values.
    double x0 = b.left, y0 = b.top, x1 = b.right, y1 = b.bottom;
    d->toLogical(x0, y0);
    d->toLogical(x1, y1);
    *rc = {LONG(std::lround(std::min(x0, x1))), LONG(std::lround(std::min(y0, y1))),
           LONG(std::lround(std::max(x0, x1))), LONG(std::lround(std::max(y0, y1)))};
    return vis.complexity();
}

int GetClipRgn(HDC hdc, HRGN h) {
    LOCKED;
    auto d = drawDc(hdc);
    auto r = get<RegionObject>(h);
    if (!d || !r)
        return -1;
    // The result tells three cases apart: -1 for a bad handle, 0 for no clip, with h left as it
    // was, and 1 once h holds a copy.
    if (!d->st.clip)
        return 0;
    r->region = *d->st.clip;
    return 1;
}

BOOL PtVisible(HDC hdc, int x, int y) {
    LOCKED;
    auto d = drawDc(hdc);
    if (!d)
        return -1;
    POINT p = d->toDevice(x, y);
    Region vis = d->st.clip ? *d->st.clip : surfaceRegion(*d);
    return vis.contains(p.x, p.y);
}

BOOL RectVisible(HDC hdc, const RECT* rc) {
    LOCKED;
    auto d = drawDc(hdc);
    if (!d || !rc)
        return FALSE;
    RECT r = devRect(*d, rc->left, rc->top, rc->right, rc->bottom);
    Region vis = d->st.clip ? *d->st.clip : surfaceRegion(*d);
    // Any overlap is enough; the rectangle need not lie wholly inside.
    return !Region::combine(vis, Region::rect(r.left, r.top, r.right, r.bottom), RGN_AND).empty();
}
