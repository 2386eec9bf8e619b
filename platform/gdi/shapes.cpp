// Shapes: polygons, rectangles, ellipses, arcs, pies and chords, filled with the brush and outlined with
// the pen, and the rectangle helpers (FillRect, FrameRect, focus rectangles, edges).
#include "draw_internal.h"
#include "printer_dc.h"

#include <cairo.h>

#include <cmath>

using vkr::cairoLib;

using namespace vkr::gdi;
// Draws filled and outlined shapes on a device context, mapping logical coordinates to device
// pixels before any drawing. The functions that do the work take the lock for their whole run,
// look up the context with drawDc, and return FALSE if it or a needed pointer is null. Pen and
// brush shapes fill first and stroke second, so the outline lies on top; most of them share
// shapeBox and fillAndStroke. The rectangle helpers use no pen: they paint through patFill or, for
// the focus frame, change the surface's pixels directly.
#define LOCKED std::lock_guard guard_(lock())

namespace {
// Takes device points. While a path is being recorded the polygons are added to it and nothing is
// painted.
void polygons(DcObject& d, const std::vector<std::vector<std::pair<double, double>>>& polys) {
    if (inPath(d)) {
        for (auto& p : polys)
            pathClosedPolygon(d, p);
        return;
    }
    Box box;
    for (auto& p : polys)
        for (auto& q : p)
            box.add(q.first, q.second);
    // All polygons go into one cairo path, so polyFill decides what happens where they overlap.
    // Filling them one by one would paint the overlaps solid and lose the holes.
    fillPath(
        d,
        [&](cairo_t* cr) {
            for (auto& p : polys) {
                if (p.empty())
                    continue;
                cairoLib().cairo_move_to(cr, p[0].first, p[0].second);
                for (size_t i = 1; i < p.size(); ++i)
                    cairoLib().cairo_line_to(cr, p[i].first, p[i].second);
                cairoLib().cairo_close_path(cr);
            }
        },
        box, d.st.polyFill);
    // Outlines are stroked one polygon at a time, after the common fill; true closes each one back
    // to its first point.
    for (auto& p : polys)
        strokePoints(d, p, true);
}
} // namespace

BOOL Polygon(HDC hdc, const POINT* apt, int cpt) {
    LOCKED;
    auto d = drawDc(hdc);
    // Two points are enough: they give a line there and back with no area.
    if (!d || !apt || cpt < 2)
        return FALSE;
    std::vector<std::pair<double, double>> pts;
    for (int i = 0; i < cpt; ++i)
        pts.push_back(dev(*d, apt[i].x, apt[i].y));
    polygons(*d, {pts});
    return prn::finish(*d);
}

BOOL PolyPolygon(HDC hdc, const POINT* apt, const INT* asz, int csz) {
    LOCKED;
    auto d = drawDc(hdc);
    if (!d || !apt || !asz || csz <= 0)
        return FALSE;
    std::vector<std::vector<std::pair<double, double>>> polys;
    // k runs on through all polygons, as apt holds their points end to end. With counts 3 and 4,
    // the second polygon reads apt[3] to apt[6].
    size_t k = 0;
    for (int i = 0; i < csz; ++i) {
        // A count below 2 fails the whole call. Drawing starts after this loop, so no earlier
        // polygon has been painted by then.
        if (asz[i] < 2)
            return FALSE;
        polys.emplace_back();
        for (int j = 0; j < asz[i]; ++j, ++k)
            polys.back().push_back(dev(*d, apt[k].x, apt[k].y));
    }
    polygons(*d, polys);
    return prn::finish(*d);
}

namespace {
// The box a shape's pen and brush share. With an inside-frame pen the outline keeps inside the box.
struct ShapeBox {
    double l, t, r, b;
    // Device width of the pen, 0 when there is none.
    double penW;
    bool pen;
};
ShapeBox shapeBox(const DcObject& d, int left, int top, int right, int bottom) {
    RECT r = devRect(d, left, top, right, bottom);
    PenInfo p = penInfo(d);
    ShapeBox s{double(r.left),   double(r.top),        double(r.right),
               double(r.bottom), p.none ? 0 : p.width, !p.none};
    // A box of 0 to 10 becomes 0 to 9 here. Callers get the reduced box and must not subtract the
    // pixel again.
    if (!s.pen) {
        // Without a pen the filled area is one pixel smaller at the right and bottom.
        s.r -= 1;
        s.b -= 1;
    }
    return s;
}

// Calls shape with the full box for the fill and with an inset box for the outline, so shape must
// build its path from the edges it is given, not from captured ones.
void fillAndStroke(DcObject& d, const ShapeBox& s,
                   const std::function<void(cairo_t*, double, double, double, double)>& shape) {
    Box box;
    box.add(s.l, s.t);
    box.add(s.r, s.b);
    fillPath(
        d, [&](cairo_t* cr) { shape(cr, s.l, s.t, s.r, s.b); }, box, ALTERNATE);
    if (!s.pen)
        return;
    // Half a pixel puts a thin line on pixel centres. An inside-frame pen moves in by half its
    // width: at width 4 a box of 0 to 10 is stroked along 2 to 8, and the ink reaches 0 and 10 but
    // not beyond. Other wide pens spill over the box.
    double inset = penInfo(d).cosmetic ? 0.5 : (penInfo(d).insideFrame ? s.penW / 2 : 0.5);
    strokePath(
        d, [&](cairo_t* cr) { shape(cr, s.l + inset, s.t + inset, s.r - inset, s.b - inset); }, box);
}
} // namespace

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
    LOCKED;
    auto d = drawDc(hdc);
    if (!d)
        return FALSE;
    RECT r = devRect(*d, left, top, right, bottom);
    // The recorded path takes the full box; the pen is not consulted, so the one-pixel reduction
    // of shapeBox does not apply.
    if (inPath(*d)) {
        pathClosedPolygon(*d, {{double(r.left), double(r.top)},
                               {double(r.right), double(r.top)},
                               {double(r.right), double(r.bottom)},
                               {double(r.left), double(r.bottom)}});
        return prn::finish(*d);
    }
    PenInfo pen = penInfo(*d);
    if (pen.none || pen.cosmetic) {
        // Exact GDI pixels: the outline on the first and last rows and columns, the brush inside.
        ShapeBox s = shapeBox(*d, left, top, right, bottom);
        // With a thin pen, a box of 0 to 10 is filled from 1 to 9 and outlined on pixels 0 and 9.
        // Without a pen shapeBox has already cut the box to 0 to 9, so no further inset is needed.
        double inset = pen.none ? 0 : 1;
        Box box;
        box.add(s.l + inset, s.t + inset);
        box.add(s.r - inset, s.b - inset);
        if (box.x1 > box.x0 && box.y1 > box.y0)
            fillPath(
                *d,
                [&](cairo_t* cr) {
                    cairoLib().cairo_rectangle(cr, box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
                },
                box, ALTERNATE);
        // The corners are pixel positions, so the last column is right - 1. An empty rectangle has
        // no such column and is left out.
        if (!pen.none && r.right > r.left && r.bottom > r.top)
            strokePoints(*d,
                         {{double(r.left), double(r.top)},
                          {double(r.right - 1), double(r.top)},
                          {double(r.right - 1), double(r.bottom - 1)},
                          {double(r.left), double(r.bottom - 1)}},
                         true);
        return prn::finish(*d);
    }
    ShapeBox s = shapeBox(*d, left, top, right, bottom);
    fillAndStroke(*d, s, [&](cairo_t* cr, double l, double t, double rr, double b) {
        cairoLib().cairo_rectangle(cr, l, t, rr - l, b - t);
    });
    return prn::finish(*d);
}

BOOL RoundRect(HDC hdc, int left, int top, int right, int bottom, int width, int height) {
    LOCKED;
    auto d = drawDc(hdc);
    if (!d)
        return FALSE;
    ShapeBox s = shapeBox(*d, left, top, right, bottom);
    // A mirrored axis has a negative scale, but a corner size must be positive: width 10 at scale
    // -2 gives 20.
    double ew = std::fabs(width * d->scaleX()), eh = std::fabs(height * d->scaleY());
    fillAndStroke(*d, s, [&](cairo_t* cr, double l, double t, double r, double b) {
        roundRectPath(cr, l, t, r, b, ew, eh);
    });
    return prn::finish(*d);
}

BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom) {
    LOCKED;
    auto d = drawDc(hdc);
    if (!d)
        return FALSE;
    if (inPath(*d)) {
        RECT r = devRect(*d, left, top, right, bottom);
        pathEllipse(*d, r.left, r.top, r.right, r.bottom);
        return prn::finish(*d);
    }
    ShapeBox s = shapeBox(*d, left, top, right, bottom);
    fillAndStroke(*d, s, [&](cairo_t* cr, double l, double t, double r, double b) {
        // Centre and radii follow from the edges passed in. The outline of a box 0 to 10, inset by
        // 0.5, has centre 5 and radius 4.5.
        ellipsePath(cr, (l + r) / 2, (t + b) / 2, (r - l) / 2, (b - t) / 2);
    });
    return prn::finish(*d);
}

namespace {
// Arcs run counter-clockwise (as seen on the page) from the first radial to the second.
enum class ArcKind { Arc, Pie, Chord };
// Common body of Pie, Arc and Chord, which take no lock themselves. The points (x1, y1) and (x2,
// y2) give directions from the centre and need not lie on the ellipse.
BOOL arcShape(HDC hdc, int l, int t, int r, int b, int x1, int y1, int x2, int y2, ArcKind kind) {
    LOCKED;
    auto d = drawDc(hdc);
    if (!d)
        return FALSE;
    ShapeBox s = shapeBox(*d, l, t, r, b);
    auto p1 = dev(*d, x1, y1), p2 = dev(*d, x2, y2);
    // True when exactly one axis is mirrored; that reverses the sweep. Two mirrored axes amount to
    // a half turn and leave it alone.
    bool flipped = (d->scaleY() < 0) != (d->scaleX() < 0);
    auto shape = [&](cairo_t* cr, double L, double T, double R, double B) {
        double cx = (L + R) / 2, cy = (T + B) / 2, rx = (R - L) / 2, ry = (B - T) / 2;
        // A box without width or height adds nothing to the path; the divisions below and the
        // scale need radii above zero.
        if (rx <= 0 || ry <= 0)
            return;
        // Dividing by the radii turns the ellipse into a unit circle, which is the space cairo_arc
        // draws in below. With radii 20 and 10, a point 20 right and 10 down of the centre gives
        // 45 degrees, and the arc starts on the line towards that point.
        double a1 = std::atan2((p1.second - cy) / ry, (p1.first - cx) / rx);
        double a2 = std::atan2((p2.second - cy) / ry, (p2.first - cx) / rx);
        // The scale is in force only while the path is built. Restoring it keeps the path but
        // stops the pen from being stretched along with the ellipse.
        cairoLib().cairo_save(cr);
        cairoLib().cairo_translate(cr, cx, cy);
        cairoLib().cairo_scale(cr, rx, ry);
        // cairo_arc joins a current point to the start of the arc with a line, so starting at the
        // centre yields the first radius; closing the path yields the second.
        if (kind == ArcKind::Pie)
            cairoLib().cairo_move_to(cr, 0, 0);
        // Cairo angles grow clockwise on a page whose y runs down. The end angle is moved a full
        // turn where needed to lie on the right side of the start: unflipped, from 0 to 90 degrees
        // the end becomes -270, a three-quarter sweep. Equal angles give the whole ellipse.
        if (flipped)
            cairoLib().cairo_arc(cr, 0, 0, 1, a1, a2 <= a1 ? a2 + 2 * M_PI : a2);
        else
            cairoLib().cairo_arc_negative(cr, 0, 0, 1, a1, a2 >= a1 ? a2 - 2 * M_PI : a2);
        if (kind != ArcKind::Arc)
            cairoLib().cairo_close_path(cr);
        cairoLib().cairo_restore(cr);
    };
    // An arc has no interior, so the brush is not used and fillAndStroke is passed over.
    if (kind == ArcKind::Arc) {
        Box box;
        box.add(s.l, s.t);
        box.add(s.r, s.b);
        double inset = 0.5;
        strokePath(
            *d, [&](cairo_t* cr) { shape(cr, s.l + inset, s.t + inset, s.r - inset, s.b - inset); }, box);
        return prn::finish(*d);
    }
    fillAndStroke(*d, s, shape);
    return prn::finish(*d);
}
} // namespace

BOOL Pie(HDC hdc, int l, int t, int r, int b, int x1, int y1, int x2, int y2) {
    return arcShape(hdc, l, t, r, b, x1, y1, x2, y2, ArcKind::Pie);
}
BOOL Arc(HDC hdc, int l, int t, int r, int b, int x1, int y1, int x2, int y2) {
    return arcShape(hdc, l, t, r, b, x1, y1, x2, y2, ArcKind::Arc);
}
BOOL Chord(HDC hdc, int l, int t, int r, int b, int x1, int y1, int x2, int y2) {
    return arcShape(hdc, l, t, r, b, x1, y1, x2, y2, ArcKind::Chord);
}

int FillRect(HDC hdc, const RECT* rc, HBRUSH hbr) {
    LOCKED;
    auto d = drawDc(hdc);
    auto b = brushArg(hbr);
    if (!d || !rc || !b)
        return FALSE;
    patFill(*d, devRect(*d, rc->left, rc->top, rc->right, rc->bottom), b.get(), 0xF0);
    return prn::finish(*d);
}

int FrameRect(HDC hdc, const RECT* rc, HBRUSH hbr) {
    LOCKED;
    auto d = drawDc(hdc);
    auto b = brushArg(hbr);
    if (!d || !rc || !b)
        return FALSE;
    RECT r = devRect(*d, rc->left, rc->top, rc->right, rc->bottom);
    // A rectangle that is empty after mapping draws nothing but still counts as success.
    if (r.right <= r.left || r.bottom <= r.top)
        return prn::finish(*d);
    // The strips are cut after mapping, so the frame is one device pixel thick at any scale.
    patFill(*d, {r.left, r.top, r.right, r.top + 1}, b.get(), 0xF0);
    patFill(*d, {r.left, r.bottom - 1, r.right, r.bottom}, b.get(), 0xF0);
    // The sides leave out the first and last rows, which the strips above have covered. For 0,0 to
    // 5,4 they span rows 1 and 2.
    patFill(*d, {r.left, r.top + 1, r.left + 1, r.bottom - 1}, b.get(), 0xF0);
    patFill(*d, {r.right - 1, r.top + 1, r.right, r.bottom - 1}, b.get(), 0xF0);
    return prn::finish(*d);
}

BOOL InvertRect(HDC hdc, const RECT* rc) {
    LOCKED;
    auto d = drawDc(hdc);
    if (!d || !rc)
        return FALSE;
    // The operation takes no brush, hence the null.
    patFill(*d, devRect(*d, rc->left, rc->top, rc->right, rc->bottom), nullptr, 0x55);
    return prn::finish(*d);
}

BOOL DrawFocusRect(HDC hdc, const RECT* rc) {
    LOCKED;
    auto d = drawDc(hdc);
    if (!d || !rc)
        return FALSE;
    Surface* t = d->target();
    if (!t)
        return FALSE;
    RECT r = devRect(*d, rc->left, rc->top, rc->right, rc->bottom);
    // A dotted frame by inverting every other pixel, so that drawing it twice removes it.
    auto inv = [&](int x, int y) {
        // Pixels are written directly, so bounds and clip must be checked here. The dot pattern
        // depends on x + y in device space, not on the frame's corner, so a second call hits the
        // same pixels.
        if (x < 0 || y < 0 || x >= t->width || y >= t->height || ((x + y) & 1))
            return;
        if (d->st.clip && !d->st.clip->contains(x, y))
            return;
        // This inverts the raw value, which on a palette surface is the index and not the colour.
        t->set(x, y, ~t->get(x, y) & t->valueMask());
    };
    for (int x = r.left; x < r.right; ++x) {
        inv(x, r.top);
        // In a frame one row high the top and bottom are the same row; inverting it twice would
        // erase it.
        if (r.bottom - 1 > r.top)
            inv(x, r.bottom - 1);
    }
    for (int y = r.top + 1; y < r.bottom - 1; ++y) {
        inv(r.left, y);
        if (r.right - 1 > r.left)
            inv(r.right - 1, y);
    }
    return TRUE;
}

BOOL DrawEdge(HDC hdc, LPRECT qrc, UINT edge, UINT flags) {
    LOCKED;
    auto d = drawDc(hdc);
    if (!d || !qrc)
        return FALSE;
    // The work is done on a copy in logical units. Each line is mapped on its own, so its
    // thickness is one logical unit.
    RECT r = *qrc;
    auto line = [&](RECT rr, int sys) {
        if (rr.right > rr.left && rr.bottom > rr.top) {
            // GetSysColorBrush takes the lock again while this function holds it, so lock() must
            // give a mutex that one thread can lock twice.
            auto b = get<BrushObject>(GetSysColorBrush(sys));
            patFill(*d, devRect(*d, rr.left, rr.top, rr.right, rr.bottom), b.get(), 0xF0);
        }
    };
    // Outer ring first, then the inner one; each with a light and a dark pair of sides.
    struct Ring {
        UINT raised, sunken;
        // System colour indexes for the top-left and bottom-right sides.
        int raisedTL, raisedBR, sunkenTL, sunkenBR;
    };
    const Ring rings[2] = {
        {BDR_RAISEDOUTER, BDR_SUNKENOUTER, COLOR_3DLIGHT, COLOR_3DDKSHADOW, COLOR_BTNSHADOW,
         COLOR_BTNHIGHLIGHT},
        {BDR_RAISEDINNER, BDR_SUNKENINNER, COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW, COLOR_3DDKSHADOW,
         COLOR_3DLIGHT},
    };
    for (const Ring& ring : rings) {
        // -1 marks a ring that was not asked for, as 0 is a valid colour index. Such a ring is
        // skipped and takes no space.
        int tl = -1, br = -1;
        // Raised wins if both bits of a ring are set.
        if (edge & ring.raised) {
            tl = ring.raisedTL;
            br = ring.raisedBR;
        } else if (edge & ring.sunken) {
            tl = ring.sunkenTL;
            br = ring.sunkenBR;
        }
        if (tl < 0)
            continue;
        if (flags & BF_MONO)
            tl = br = COLOR_WINDOWFRAME;
        if (flags & BF_LEFT)
            line({r.left, r.top, r.left + 1, r.bottom}, tl);
        if (flags & BF_TOP)
            line({r.left, r.top, r.right, r.top + 1}, tl);
        // Right and bottom come after left and top, so they own the two corners they share with
        // them.
        if (flags & BF_RIGHT)
            line({r.right - 1, r.top, r.right, r.bottom}, br);
        if (flags & BF_BOTTOM)
            line({r.left, r.bottom - 1, r.right, r.bottom}, br);
        // The rectangle shrinks only on the sides drawn, so the next ring stays flush with the
        // others.
        if (flags & BF_LEFT)
            ++r.left;
        if (flags & BF_TOP)
            ++r.top;
        if (flags & BF_RIGHT)
            --r.right;
        if (flags & BF_BOTTOM)
            --r.bottom;
    }
    if (flags & BF_MIDDLE)
        line(r, COLOR_BTNFACE);
    // The caller gets back what lies inside the rings: two rings on all four sides turn 0,0,100,20
    // into 2,2,98,18.
    if (flags & BF_ADJUST)
        *qrc = r;
    return TRUE;
}
