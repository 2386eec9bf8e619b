// Drawing: how geometry reaches the pixels. Paths are rasterised by cairo without antialiasing into
// coverage masks; cosmetic lines are stepped here pixel by pixel as GDI does. The drawing calls live
// beside it: lines.cpp (lines and curves), shapes.cpp, paths.cpp, regions.cpp (regions and clipping);
// this file keeps the pens and brushes they draw with.
#include "draw_internal.h"
#include "printer_dc.h"

#include "gdi/libraries.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

using vkr::cairoLib;

namespace vkr::gdi {

namespace {

// Renders a path into a mask over the box [x0, x1) x [y0, y1) of device space (clipped to the target).
Mask rasterize(int x0, int y0, int x1, int y1, int maxW, int maxH, const Build& build, bool stroke,
               double width = 1, cairo_line_cap_t cap = CAIRO_LINE_CAP_ROUND,
               cairo_line_join_t join = CAIRO_LINE_JOIN_ROUND, const std::vector<double>& dashes = {},
               cairo_fill_rule_t rule = CAIRO_FILL_RULE_EVEN_ODD) {
    // The box is cut to the target first, so a stroke that lies mostly off the surface costs only
    // its visible part. A box with nothing left returns a default Mask before cairo is touched,
    // and callers must accept one without pixels.
    Mask m;
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, maxW);
    y1 = std::min(y1, maxH);
    if (x0 >= x1 || y0 >= y1)
        return m;
    m.x = x0;
    m.y = y0;
    m.w = x1 - x0;
    m.h = y1 - y0;
    cairo_surface_t* cs = cairoLib().cairo_image_surface_create(CAIRO_FORMAT_A8, m.w, m.h);
    cairo_t* cr = cairoLib().cairo_create(cs);
    // Without antialiasing a pixel is either covered or not, which is why the readers of a mask
    // compare with 128 instead of blending.
    cairoLib().cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    // Device point (x0, y0) lands on mask pixel (0, 0), so build() goes on drawing in device
    // coordinates whatever part of the box survived the clipping.
    cairoLib().cairo_translate(cr, -x0, -y0);
    cairoLib().cairo_set_fill_rule(cr, rule);
    build(cr);
    if (stroke) {
        cairoLib().cairo_set_line_width(cr, width);
        cairoLib().cairo_set_line_cap(cr, cap);
        cairoLib().cairo_set_line_join(cr, join);
        cairoLib().cairo_set_miter_limit(cr, 10.0);
        if (!dashes.empty())
            cairoLib().cairo_set_dash(cr, dashes.data(), int(dashes.size()), 0);
        cairoLib().cairo_stroke(cr);
    } else {
        cairoLib().cairo_fill(cr);
    }
    // Cairo may hold back drawing, so the surface is flushed before its bytes are read directly.
    cairoLib().cairo_surface_flush(cs);
    // Cairo pads the rows of an A8 surface, while Mask keeps its rows packed at m.w bytes. The
    // rows are therefore copied one at a time, and this has to happen before the surface is
    // destroyed.
    int stride = cairoLib().cairo_image_surface_get_stride(cs);
    const unsigned char* data = cairoLib().cairo_image_surface_get_data(cs);
    m.a.resize(size_t(m.w) * m.h);
    for (int y = 0; y < m.h; ++y)
        std::copy_n(data + size_t(y) * stride, m.w, m.a.begin() + ptrdiff_t(y) * m.w);
    cairoLib().cairo_destroy(cr);
    cairoLib().cairo_surface_destroy(cs);
    return m;
}


// Stands in for a target size when there is no surface: rasterizeFree passes it so that the upper
// clamp in rasterize() leaves boxes of up to 16777216 pixels a side alone.
constexpr int kBig = 1 << 24;

} // namespace

Region regionFromMask(const Mask& m) {
    // One entry per mask row, holding half-open [start, end) spans in device x. A row without
    // coverage keeps an empty list, so the row index still matches m.y + y.
    std::vector<std::vector<std::pair<int, int>>> rows(size_t(std::max(m.h, 0)));
    for (int y = 0; y < m.h; ++y) {
        int x = 0;
        while (x < m.w) {
            // Skips the gap, then measures the run. With m.x = 10 and a row of 0, 255, 255, 0 the
            // run is s = 1 to x = 3, stored as {11, 13}.
            while (x < m.w && m.a[size_t(y) * m.w + x] < 128)
                ++x;
            int s = x;
            while (x < m.w && m.a[size_t(y) * m.w + x] >= 128)
                ++x;
            // When the row ends in a gap, both loops stop at m.w and s equals x; the test keeps
            // that empty span out.
            if (x > s)
                rows[size_t(y)].push_back({m.x + s, m.x + x});
        }
    }
    return Region::fromRows(m.y, rows);
}

// Regions are built in device space without a surface: rasterise over their own box.
Mask rasterizeFree(const Box& b, const Build& build, cairo_fill_rule_t rule) {
    if (b.empty())
        return {};
    // Floor and ceil round outwards for negative coordinates too, where a plain cast would round
    // towards zero. The extra pixel on each side leaves room for the edge.
    int x0 = int(std::floor(b.x0)) - 1, y0 = int(std::floor(b.y0)) - 1;
    int x1 = int(std::ceil(b.x1)) + 1, y1 = int(std::ceil(b.y1)) + 1;
    // The product is taken in 64 bits because two large sides overflow an int. A box of more than
    // 268435456 pixels gives an empty mask instead of a huge allocation, and thus an empty region.
    if (int64_t(x1 - x0) * (y1 - y0) > (int64_t(1) << 28))
        return {};
    Mask m;
    // Shift into positive space for rasterize(), then shift back.
    Build shifted = [&](cairo_t* cr) {
        // rasterize() clamps its box at 0 and would cut off whatever lies at negative coordinates.
        // With b.x0 = -10.5, x0 is -12, the path is drawn 12 to the right at 1.5, and adding x0 to
        // m.x afterwards restores its place.
        cairoLib().cairo_translate(cr, -x0, -y0);
        build(cr);
    };
    m = rasterize(0, 0, x1 - x0, y1 - y0, kBig, kBig, shifted, false, 1, CAIRO_LINE_CAP_ROUND,
                  CAIRO_LINE_JOIN_ROUND, {}, rule);
    m.x += x0;
    m.y += y0;
    return m;
}

// A pixel changes only if it passes three gates in turn: the spans clipSpans returns for the row,
// coverage of at least 128, and a colour from the brush. The mask holds device positions, so it
// needs no further shift here.
void paintMask(DcObject& dc, const Mask& m, const BrushPainter& paint) {
    Surface* t = dc.target();
    if (!t || paint.none || m.w <= 0)
        return;
    std::vector<std::pair<int, int>> spans;
    const uint32_t vmask = t->valueMask();
    for (int y = m.y; y < m.y + m.h; ++y) {
        clipSpans(dc, *t, y, m.x, m.x + m.w, spans);
        for (auto [a, b] : spans)
            for (int x = a; x < b; ++x) {
                // The mask is indexed from its own corner, not from the target's; x and y must
                // stay within the mask box handed to clipSpans.
                if (m.a[size_t(y - m.y) * m.w + (x - m.x)] < 128)
                    continue;
                uint32_t p;
                if (!paint.at(x, y, p))
                    continue;
                // The raster operation reads the present pixel, so a pixel must be visited once
                // per call or an inverting mode would undo itself. The result is masked because
                // such modes can set bits beyond the pixel's value.
                t->set(x, y, rop2(dc.st.rop2, p, t->get(x, y)) & vmask);
            }
    }
}

void paintMaskColor(DcObject& dc, const Mask& m, COLORREF c, bool useRop2) {
    Surface* t = dc.target();
    if (!t || m.w <= 0)
        return;
    // The colour is converted once for the whole mask, as it does not vary by position. With
    // useRop2 false it replaces the pixel outright and the DC's raster mode is ignored.
    uint32_t p = t->fromColor(resolveColor(dc, c));
    std::vector<std::pair<int, int>> spans;
    const uint32_t vmask = t->valueMask();
    for (int y = m.y; y < m.y + m.h; ++y) {
        clipSpans(dc, *t, y, m.x, m.x + m.w, spans);
        for (auto [a, b] : spans)
            for (int x = a; x < b; ++x)
                if (m.a[size_t(y - m.y) * m.w + (x - m.x)] >= 128)
                    t->set(x, y, useRop2 ? (rop2(dc.st.rop2, p, t->get(x, y)) & vmask) : p);
    }
}

// ---------------------------------------------------------------------------------------------------
// Pens.

PenInfo penInfo(const DcObject& dc) {
    // The default PenInfo stands for no pen. It is returned for a missing pen and for PS_NULL, so
    // callers test none before using the other fields.
    PenInfo pi;
    const PenObject* p = dc.st.pen.get();
    if (!p || p->kind() == PS_NULL)
        return pi;
    pi.none = false;
    pi.kind = p->kind();
    // The stock DC_PEN takes its colour from the DC rather than from the pen object, so it is
    // recognised by its handle.
    bool dcPen = dc.st.hPen == stock(DC_PEN);
    pi.color = resolveColor(dc, dcPen ? dc.st.dcPenColor : p->color);
    // Width is in logical units; a cosmetic pen stays one pixel.
    double w = p->width;
    // Plain pens and geometric extended pens scale with the mapping; a cosmetic extended pen keeps
    // its width. The absolute value matters because a mirrored axis has a negative scale.
    if (!p->extended || p->geometric())
        w = std::fabs(w * dc.scaleX());
    // A width of 3 at scale 2 becomes 6; at scale 0.1 it becomes 0.3, rounds to 0 and is raised to
    // 1. A pen of width 0 also ends up at one pixel.
    pi.width = std::max(1.0, std::round(w));
    // Whatever comes out one pixel wide is treated as cosmetic, geometric pens included, and so
    // goes through CosmeticLiner rather than cairo.
    pi.cosmetic = (p->extended && !p->geometric()) || pi.width <= 1;
    pi.insideFrame = pi.kind == PS_INSIDEFRAME;
    switch (p->style & PS_ENDCAP_MASK) {
    case PS_ENDCAP_SQUARE:
        pi.cap = CAIRO_LINE_CAP_SQUARE;
        break;
    case PS_ENDCAP_FLAT:
        pi.cap = CAIRO_LINE_CAP_BUTT;
        break;
    default:
        pi.cap = CAIRO_LINE_CAP_ROUND;
    }
    switch (p->style & PS_JOIN_MASK) {
    case PS_JOIN_BEVEL:
        pi.join = CAIRO_LINE_JOIN_BEVEL;
        break;
    case PS_JOIN_MITER:
        pi.join = CAIRO_LINE_JOIN_MITER;
        break;
    default:
        pi.join = CAIRO_LINE_JOIN_ROUND;
    }
    // The patterns are run lengths in pixels that alternate drawn and gap, starting with drawn.
    // Cosmetic lines use them as they are; for wider pens they are the base of the dashes computed
    // below.
    switch (pi.kind) {
    case PS_DASH:
        pi.pattern = {18, 6};
        break;
    case PS_DOT:
        pi.pattern = {3, 3};
        break;
    case PS_DASHDOT:
        pi.pattern = {9, 6, 3, 6};
        break;
    case PS_DASHDOTDOT:
        pi.pattern = {9, 3, 3, 3, 3, 3};
        break;
    case PS_ALTERNATE:
        pi.pattern = {1, 1};
        break;
    case PS_USERSTYLE:
        // An entry of 0 is raised to 1, so each entry stands for at least one pixel.
        for (DWORD v : p->userStyle)
            pi.pattern.push_back(int(std::max<DWORD>(v, 1)));
        break;
    default:
        break;
    }
    // The pattern numbers are for a pen 3 wide: PS_DASH at width 6 gives 36 drawn and 12 gap. A
    // user style is in logical units and follows the mapping instead, so an entry of 4 at scale 2
    // becomes 8.
    if (!pi.cosmetic && !pi.pattern.empty()) {
        // Geometric dashes scale with the width.
        for (int v : pi.pattern)
            pi.dashes.push_back(pi.kind == PS_USERSTYLE ? v * std::fabs(dc.scaleX()) : v * pi.width / 3.0);
        // Round or square caps lengthen a dash by half the width at both ends. PS_DOT at width 6
        // has dashes and gaps of 6, so caps of 3 from either side would close the gaps.
        if (pi.kind != PS_USERSTYLE)
            pi.cap = CAIRO_LINE_CAP_BUTT;
    }
    return pi;
}

namespace {

// The pen as the graphics module takes it: widths and dashes in device pixels.
struct DdiPen {
    VkrPen pen{};
    // Owns the array that pen.dashes points to. The DdiPen must outlive the call that uses its
    // pen, and a copy of it would still point into the original's buffer.
    std::vector<DWORD> dashes;
};
DdiPen ddiPen(const DcObject& dc, const PenInfo& pi) {
    DdiPen out;
    // The type bits are dropped; the module tells a cosmetic pen by its width of 0, set below.
    out.pen.style =
        dc.st.pen ? (dc.st.pen->style & (PS_STYLE_MASK | PS_ENDCAP_MASK | PS_JOIN_MASK)) : PS_SOLID;
    out.pen.width = pi.cosmetic ? 0 : LONG(std::lround(pi.width));
    out.pen.color = pi.color;
    // Cosmetic patterns are already whole pixels. Scaled dashes are rounded and kept at 1 or more,
    // so a narrow gap does not vanish.
    if (pi.cosmetic)
        for (int v : pi.pattern)
            out.dashes.push_back(DWORD(v));
    else
        for (double v : pi.dashes)
            out.dashes.push_back(DWORD(std::max(1L, std::lround(v))));
    out.pen.dashCount = DWORD(out.dashes.size());
    // Taken only after the last push_back, since growing the vector moves its buffer.
    out.pen.dashes = out.dashes.empty() ? nullptr : out.dashes.data();
    return out;
}

// A cairo path as the module's points; `off` is the half pixel a stroke's path was built with.
std::vector<VkrPathPoint> ddiPoints(const Build& build, double off) {
    // The one-pixel surface only provides a context to collect the path in; nothing is painted on
    // it.
    cairo_surface_t* cs = cairoLib().cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairoLib().cairo_create(cs);
    build(cr);
    cairo_path_t* path = cairoLib().cairo_copy_path(cr);
    std::vector<VkrPathPoint> out;
    auto add = [&](BYTE type, const cairo_path_data_t& p) {
        out.push_back({type, prn::coord(p.point.x - off), prn::coord(p.point.y - off)});
    };
    // A cairo path is a flat array in which a header is followed by its points. header.length
    // counts both, so d[1] is the first point and adding the length reaches the next header.
    for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
        const cairo_path_data_t* d = &path->data[i];
        switch (d->header.type) {
        case CAIRO_PATH_MOVE_TO:
            // A figure of a lone move draws nothing.
            if (!out.empty() && (out.back().type & ~VKR_PT_CLOSE) == VKR_PT_MOVE)
                out.pop_back();
            add(VKR_PT_MOVE, d[1]);
            break;
        case CAIRO_PATH_LINE_TO:
            add(VKR_PT_LINE, d[1]);
            break;
        case CAIRO_PATH_CURVE_TO:
            for (int k = 1; k <= 3; ++k)
                add(VKR_PT_BEZIER, d[k]);
            break;
        case CAIRO_PATH_CLOSE_PATH:
            // Closing is a flag on the figure's last point, not an element of its own.
            if (!out.empty())
                out.back().type |= VKR_PT_CLOSE;
            break;
        }
    }
    // Cairo puts a move after a closed figure, which leaves a lone move at the end of the list
    // when nothing follows it.
    if (!out.empty() && out.back().type == VKR_PT_MOVE)
        out.pop_back();
    cairoLib().cairo_path_destroy(path);
    cairoLib().cairo_destroy(cr);
    cairoLib().cairo_surface_destroy(cs);
    return out;
}

// Steps cosmetic lines; the dash position runs on over joined segments.
struct CosmeticLiner {
    DcObject& dc;
    // May be null for a DC without a surface. line() checks it but plot() does not, so a direct
    // caller of plot() must have checked the target first.
    Surface* t;
    PenInfo pen;
    uint32_t fg = 0, bg = 0, vmask = 0;
    // patIndex is the current pattern entry, even for drawn and odd for gap, and patLeft the
    // pixels left in it. Both live as long as the liner, so one liner per polyline carries the
    // dashes round its corners.
    size_t patIndex = 0;
    int patLeft = 0;

    CosmeticLiner(DcObject& d, const PenInfo& p) : dc(d), t(d.target()), pen(p) {
        if (t) {
            fg = t->fromColor(pen.color);
            bg = t->fromColor(resolveColor(dc, dc.st.bkColor));
            vmask = t->valueMask();
        }
        if (!pen.pattern.empty())
            patLeft = pen.pattern[0];
    }
    void plot(int x, int y) {
        bool on = true;
        if (!pen.pattern.empty()) {
            // The dash position moves before the visibility tests below, so hidden pixels still
            // use up the pattern. With {3, 3}, three calls draw, the third moves to entry 1, and
            // the next three are gap.
            on = (patIndex % 2) == 0;
            if (--patLeft <= 0) {
                patIndex = (patIndex + 1) % pen.pattern.size();
                patLeft = pen.pattern[patIndex];
            }
        }
        // In opaque background mode the gaps are painted too, in the DC's background colour.
        if (!on && dc.st.bkMode == TRANSPARENT)
            return;
        if (x < 0 || y < 0 || x >= t->width || y >= t->height)
            return;
        if (dc.st.clip && !dc.st.clip->contains(x, y))
            return;
        t->set(x, y, rop2(dc.st.rop2, on ? fg : bg, t->get(x, y)) & vmask);
    }
    // Moves the dash position on by n plotted points without plotting.
    void skip(uint64_t n) {
        if (pen.pattern.empty() || n == 0)
            return;
        uint64_t period = 0;
        for (int v : pen.pattern)
            period += static_cast<uint64_t>(v > 0 ? v : 1);
        // Whole periods bring the position back to where it was, so only the remainder is walked.
        // With {18, 6} the period is 24, and skipping 100 points costs the same as skipping 4.
        for (n %= period; n > 0;) {
            uint64_t take = std::min<uint64_t>(n, static_cast<uint64_t>(patLeft > 0 ? patLeft : 1));
            n -= take;
            patLeft -= static_cast<int>(take);
            if (patLeft <= 0) {
                patIndex = (patIndex + 1) % pen.pattern.size();
                patLeft = pen.pattern[patIndex];
            }
        }
    }
    // Bresenham from (x0, y0) towards (x1, y1); the end point is not drawn. Only the steps whose major
    // coordinate lies on the target are walked: the state at the first of them is computed, not
    // stepped to, so that a line of two billion pixels costs what its visible part costs.
    void line(int x0, int y0, int x1, int y1) {
        if (!t)
            return;
        // The differences are taken in 64 bits, since the distance between two int coordinates may
        // not fit an int.
        const bool xMajor = std::llabs(int64_t(x1) - x0) >= std::llabs(int64_t(y1) - y0);
        // Walk in (u, v) = (major, minor) coordinates.
        const int64_t u0 = xMajor ? x0 : y0, v0 = xMajor ? y0 : x0;
        const int64_t u1 = xMajor ? x1 : y1, v1 = xMajor ? y1 : x1;
        const int64_t du = std::llabs(u1 - u0), dv = std::llabs(v1 - v0);
        const int su = u0 < u1 ? 1 : -1, sv = v0 < v1 ? 1 : -1;
        // du is the larger distance, so 0 means both ends coincide. With the end point excluded
        // there is nothing to draw and the dash position stays put.
        if (du == 0)
            return;
        // A tie steps the minor coordinate only when the major one runs backwards.
        const int64_t theta = su < 0 ? 0 : 1;
        const int64_t extent = xMajor ? t->width : t->height;
        // Step i sits at u0 + su * i, and these are the steps that fall within 0 to extent - 1. On
        // a target 10 wide, a line from x = -5 to 20 gives first = 5 and last = 15, which are x =
        // 0 to 9.
        int64_t first = su > 0 ? -u0 : u0 - (extent - 1);
        int64_t last = su > 0 ? extent - u0 : u0 + 1; // one past the last visible step
        first = std::clamp<int64_t>(first, 0, du);
        last = std::clamp<int64_t>(last, 0, du);
        // The line misses the target along its major axis, yet its du points still count for the
        // dashes of the segment that follows.
        if (first >= last) {
            skip(static_cast<uint64_t>(du));
            return;
        }
        skip(static_cast<uint64_t>(first));
        // Minor steps taken before step i: floor((2 dv i + du - theta) / (2 du)).
        auto stepsBefore = [&](int64_t i) {
            return static_cast<int64_t>((static_cast<__int128>(2) * dv * i + du - theta) /
                                        (static_cast<__int128>(2) * du));
        };
        int64_t k = stepsBefore(first);
        // The error term as it would stand after stepping to first. At the top of the loop it
        // equals 2 dv (i + 1) - du - 2 du k, with k the minor steps taken so far, and reaching
        // theta means the next pixel moves sideways.
        int64_t err = static_cast<int64_t>(static_cast<__int128>(2) * dv * (first + 1) - du -
                                           static_cast<__int128>(2) * du * k);
        int64_t u = u0 + su * first, v = v0 + sv * k;
        for (int64_t i = first; i < last; ++i) {
            if (v >= INT32_MIN && v <= INT32_MAX)
                plot(int(xMajor ? u : v), int(xMajor ? v : u));
            else
                skip(1);
            if (err >= theta) {
                v += sv;
                err -= 2 * du;
            }
            err += 2 * dv;
            u += su;
        }
        // Together with the skip before the loop and the points walked in it, this makes du points
        // in total, so the dash position does not depend on how much of the line was visible.
        skip(static_cast<uint64_t>(du - last));
    }
};

} // namespace

// Strokes a polyline of device points with the DC's pen (closing it when asked).
void strokePoints(DcObject& dc, const std::vector<std::pair<double, double>>& pts, bool close,
                  bool lastPoint) {
    PenInfo pen = penInfo(dc);
    // The printer route comes before the target is looked at, because it sends the polyline as
    // points and needs no pixels.
    if (prn::active(dc)) {
        if (pen.none || pts.empty())
            return;
        std::vector<VkrPathPoint> v;
        for (auto& p : pts)
            v.push_back(
                {BYTE(v.empty() ? VKR_PT_MOVE : VKR_PT_LINE), prn::coord(p.first), prn::coord(p.second)});
        if (close)
            v.back().type |= VKR_PT_CLOSE;
        DdiPen dp = ddiPen(dc, pen);
        prn::path(dc, v, VKR_PATH_STROKE, &dp.pen, nullptr, ALTERNATE);
        return;
    }
    Surface* t = dc.target();
    if (pen.none || !t || pts.empty())
        return;
    if (pen.cosmetic) {
        CosmeticLiner l(dc, pen);
        auto ip = [](double v) { return int(std::lround(v)); };
        // Each segment leaves out its end and the next one starts there, so a joint is plotted
        // once. Plotting it twice would cancel it under an inverting raster mode.
        for (size_t i = 0; i + 1 < pts.size(); ++i)
            l.line(ip(pts[i].first), ip(pts[i].second), ip(pts[i + 1].first), ip(pts[i + 1].second));
        // The closing segment stops short of the first point, which is already drawn. For an open
        // line the end point is still missing, and lastPoint decides whether it is plotted.
        if (close && pts.size() > 1)
            l.line(ip(pts.back().first), ip(pts.back().second), ip(pts[0].first), ip(pts[0].second));
        else if (lastPoint)
            l.plot(ip(pts.back().first), ip(pts.back().second));
        return;
    }
    Box b;
    for (auto& p : pts)
        b.add(p.first, p.second);
    // With the miter limit of 10 a sharp corner can reach ten half widths, or 5 times the width,
    // from its point. The 2 covers the half-pixel shift and the truncating casts; a pen 4 wide
    // gets a margin of 22.
    int grow = int(std::ceil(pen.width * 5)) + 2;
    Build build = [&](cairo_t* cr) {
        // Integer device points name pixels, while cairo's integer coordinates are pixel edges.
        // The half pixel puts the stroke's axis on the pixel centre.
        cairoLib().cairo_move_to(cr, pts[0].first + 0.5, pts[0].second + 0.5);
        for (size_t i = 1; i < pts.size(); ++i)
            cairoLib().cairo_line_to(cr, pts[i].first + 0.5, pts[i].second + 0.5);
        if (close)
            cairoLib().cairo_close_path(cr);
    };
    Mask m = rasterize(int(b.x0) - grow, int(b.y0) - grow, int(b.x1) + grow, int(b.y1) + grow, t->width,
                       t->height, build, true, pen.width, pen.cap, pen.join, pen.dashes);
    // The whole stroke is one mask, so where a wide line crosses itself the raster operation is
    // applied once per pixel.
    paintMaskColor(dc, m, pen.color, true);
}

// Strokes an arbitrary cairo path (curves) with the pen: cosmetic pens follow its flattened points.
void strokePath(DcObject& dc, const Build& build, const Box& box) {
    PenInfo pen = penInfo(dc);
    if (prn::active(dc)) {
        DdiPen dp = ddiPen(dc, pen);
        // build must already include the half-pixel shift of a stroke; ddiPoints takes it out
        // again for the printer.
        if (!pen.none && !box.empty())
            prn::path(dc, ddiPoints(build, 0.5), VKR_PATH_STROKE, &dp.pen, nullptr, ALTERNATE);
        return;
    }
    Surface* t = dc.target();
    if (pen.none || !t || box.empty())
        return;
    if (pen.cosmetic) {
        cairo_surface_t* cs = cairoLib().cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
        cairo_t* cr = cairoLib().cairo_create(cs);
        // Curves may stray up to a quarter pixel from their true course when flattened, which
        // suits lines that are then rounded to pixels.
        cairoLib().cairo_set_tolerance(cr, 0.25);
        build(cr);
        cairo_path_t* path = cairoLib().cairo_copy_path_flat(cr);
        std::vector<std::pair<double, double>> pts;
        bool closed = false;
        // Hands one finished figure to strokePoints and resets for the next. That call makes its
        // own liner, so the dash pattern starts afresh in each figure, and a figure of a single
        // point is dropped.
        auto flush = [&] {
            if (pts.size() > 1) {
                // Offsets of the cairo path (pixel centres) back to pixel coordinates.
                for (auto& p : pts) {
                    p.first -= 0.5;
                    p.second -= 0.5;
                }
                strokePoints(dc, pts, closed);
            }
            pts.clear();
            closed = false;
        };
        for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
            cairo_path_data_t* d = &path->data[i];
            switch (d->header.type) {
            case CAIRO_PATH_MOVE_TO:
                // A move ends the figure before it even if that one was left open; the flush after
                // the loop does the same for the last figure.
                flush();
                pts.push_back({d[1].point.x, d[1].point.y});
                break;
            case CAIRO_PATH_LINE_TO:
                pts.push_back({d[1].point.x, d[1].point.y});
                break;
            case CAIRO_PATH_CLOSE_PATH:
                closed = true;
                flush();
                break;
            default:
                break;
            }
        }
        flush();
        cairoLib().cairo_path_destroy(path);
        cairoLib().cairo_destroy(cr);
        cairoLib().cairo_surface_destroy(cs);
        return;
    }
    int grow = int(std::ceil(pen.width * 5)) + 2;
    Mask m = rasterize(int(box.x0) - grow, int(box.y0) - grow, int(box.x1) + grow, int(box.y1) + grow,
                       t->width, t->height, build, true, pen.width, pen.cap, pen.join, pen.dashes);
    paintMaskColor(dc, m, pen.color, true);
}

void fillPath(DcObject& dc, const Build& build, const Box& box, int rule) {
    if (prn::active(dc)) {
        if (!box.empty())
            prn::path(dc, ddiPoints(build, 0), VKR_PATH_FILL, nullptr, dc.st.brush.get(), rule);
        return;
    }
    Surface* t = dc.target();
    if (!t || box.empty())
        return;
    // The brush is prepared before rasterising, so a null brush returns without the cost of a
    // mask.
    BrushPainter paint(dc, dc.st.brush.get(), *t, true);
    if (paint.none)
        return;
    // A fill is not shifted by half a pixel: its path runs along pixel edges. One pixel of margin
    // is enough as there is no pen width to allow for.
    Mask m = rasterize(int(std::floor(box.x0)) - 1, int(std::floor(box.y0)) - 1, int(std::ceil(box.x1)) + 1,
                       int(std::ceil(box.y1)) + 1, t->width, t->height, build, false, 1, CAIRO_LINE_CAP_ROUND,
                       CAIRO_LINE_JOIN_ROUND, {},
                       rule == WINDING ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    paintMask(dc, m, paint);
}

// Returns null with the last error set when the handle names no DC, so callers only need to test
// the pointer. Holding the shared pointer keeps the DC object alive while it is drawn on.
std::shared_ptr<DcObject> drawDc(HDC hdc) {
    auto d = dc(hdc);
    if (!d)
        SetLastError(ERROR_INVALID_HANDLE);
    return d;
}

std::pair<double, double> dev(const DcObject& d, double x, double y) {
    d.toDevice(x, y);
    return {x, y};
}

// Device rectangle of a logical one, ordered.
RECT devRect(const DcObject& d, int l, int t, int r, int b) {
    // A mapping may flip an axis, which swaps the corners. If y is negated, top 10 and bottom 20
    // become -10 and -20, and the result has top -20 and bottom -10.
    POINT a = d.toDevice(l, t), c = d.toDevice(r, b);
    RECT out{std::min(a.x, c.x), std::min(a.y, c.y), std::max(a.x, c.x), std::max(a.y, c.y)};
    return out;
}

// Adds a closed ellipse path (cairo units, edges of the pixel box).
void ellipsePath(cairo_t* cr, double cx, double cy, double rx, double ry) {
    // A scale of 0 cannot be inverted and would put the cairo context into an error state that
    // ignores the drawing that follows.
    if (rx <= 0 || ry <= 0)
        return;
    cairoLib().cairo_save(cr);
    cairoLib().cairo_translate(cr, cx, cy);
    cairoLib().cairo_scale(cr, rx, ry);
    // Without a new sub-path cairo_arc would first draw a line from the current point to the start
    // of the arc.
    cairoLib().cairo_new_sub_path(cr);
    cairoLib().cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairoLib().cairo_close_path(cr);
    // The points are already fixed in the path, so restoring the matrix here keeps the ellipse but
    // stops a later stroke from being stretched with it.
    cairoLib().cairo_restore(cr);
}

void roundRectPath(cairo_t* cr, double l, double t, double r, double b, double ew, double eh) {
    // ew and eh are full diameters, limited so that opposite corners cannot overlap: a rectangle
    // 10 wide with ew = 30 gets rx = 5. If either radius is not positive the corners are square.
    double rx = std::min(ew / 2, (r - l) / 2), ry = std::min(eh / 2, (b - t) / 2);
    if (rx <= 0 || ry <= 0) {
        cairoLib().cairo_rectangle(cr, l, t, r - l, b - t);
        return;
    }
    cairoLib().cairo_new_sub_path(cr);
    // Draws a quarter turn from a0. The straight sides come from cairo_arc itself, which joins the
    // current point to the start of the next arc, so the corners must be called in order round the
    // shape.
    auto corner = [&](double cx, double cy, double a0) {
        cairoLib().cairo_save(cr);
        cairoLib().cairo_translate(cr, cx, cy);
        cairoLib().cairo_scale(cr, rx, ry);
        cairoLib().cairo_arc(cr, 0, 0, 1, a0, a0 + M_PI / 2);
        cairoLib().cairo_restore(cr);
    };
    // With y pointing down, angle 0 to a quarter turn is the bottom right corner; the others
    // follow clockwise on screen.
    corner(r - rx, b - ry, 0);
    corner(l + rx, b - ry, M_PI / 2);
    corner(l + rx, t + ry, M_PI);
    corner(r - rx, t + ry, 3 * M_PI / 2);
    cairoLib().cairo_close_path(cr);
}

bool inPath(DcObject& d) {
    return d.st.path.open;
}

void pathMove(DcObject& d, double x, double y) {
    // Starts a new figure and leaves the earlier ones as they are. pts and kinds run in parallel,
    // one kind per point, and buildPath relies on their equal length.
    d.st.path.figures.push_back({});
    d.st.path.figures.back().pts.push_back({x, y});
    d.st.path.figures.back().kinds.push_back('m');
}
void pathLine(DcObject& d, double x, double y) {
    // A line needs a starting point. With no figure, or after a closed one, it starts from the
    // DC's current position, which is kept in logical units and so converted, unlike x and y,
    // which are already in device units.
    if (d.st.path.figures.empty() || d.st.path.figures.back().closed) {
        double cx = d.st.cur.x, cy = d.st.cur.y;
        d.toDevice(cx, cy);
        pathMove(d, cx, cy);
    }
    d.st.path.figures.back().pts.push_back({x, y});
    d.st.path.figures.back().kinds.push_back('l');
}
void pathBezier(DcObject& d, double x1, double y1, double x2, double y2, double x3, double y3) {
    if (d.st.path.figures.empty()) {
        double cx = d.st.cur.x, cy = d.st.cur.y;
        d.toDevice(cx, cy);
        pathMove(d, cx, cy);
    }
    // The reference is taken after the possible pathMove, since adding a figure can move the
    // others in memory.
    auto& f = d.st.path.figures.back();
    for (auto p : {std::pair{x1, y1}, std::pair{x2, y2}, std::pair{x3, y3}}) {
        f.pts.push_back(p);
        f.kinds.push_back('b');
    }
}
void pathClosedPolygon(DcObject& d, const std::vector<std::pair<double, double>>& pts) {
    if (pts.empty())
        return;
    pathMove(d, pts[0].first, pts[0].second);
    for (size_t i = 1; i < pts.size(); ++i)
        pathLine(d, pts[i].first, pts[i].second);
    // The figure is closed by its flag, without repeating the first point. It also makes the next
    // pathLine start a new figure.
    d.st.path.figures.back().closed = true;
}
void pathEllipse(DcObject& d, double l, double t, double r, double b) {
    // k is the usual factor by which four Bezier curves approximate an ellipse. For a box from 0
    // to 100 the radius is 50 and the control points lie about 27.6 from the ends of each quarter.
    double cx = (l + r) / 2, cy = (t + b) / 2, rx = (r - l) / 2, ry = (b - t) / 2, k = 0.5522847498;
    pathMove(d, cx + rx, cy);
    pathBezier(d, cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry);
    pathBezier(d, cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy);
    pathBezier(d, cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry);
    pathBezier(d, cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy);
    d.st.path.figures.back().closed = true;
}

// Feeds the DC's path to cairo with an offset (0.5 for strokes: pixel centres).
void buildPath(const PathState& p, cairo_t* cr, double off, Box* box) {
    // When box is given it collects the points without the offset, control points included. A
    // Bezier curve stays within the hull of its control points, so the box surely holds it, though
    // it may be larger than needed.
    for (auto& f : p.figures) {
        for (size_t i = 0; i < f.pts.size();) {
            char k = f.kinds[i];
            auto [x, y] = f.pts[i];
            if (box)
                box->add(x, y);
            if (k == 'm') {
                cairoLib().cairo_move_to(cr, x + off, y + off);
                ++i;
            } else if (k == 'l') {
                cairoLib().cairo_line_to(cr, x + off, y + off);
                ++i;
            } else {
                // A curve takes three consecutive points; if fewer remain, the rest of the figure
                // is left out instead of reading past its end.
                if (i + 2 >= f.pts.size())
                    break;
                auto [x2, y2] = f.pts[i + 1];
                auto [x3, y3] = f.pts[i + 2];
                if (box) {
                    box->add(x2, y2);
                    box->add(x3, y3);
                }
                cairoLib().cairo_curve_to(cr, x + off, y + off, x2 + off, y2 + off, x3 + off, y3 + off);
                i += 3;
            }
        }
        if (f.closed)
            cairoLib().cairo_close_path(cr);
    }
}

std::shared_ptr<BrushObject> brushArg(HBRUSH hbr) {
    // (HBRUSH)(COLOR_xxx + 1) names a system colour.
    auto v = reinterpret_cast<uintptr_t>(hbr);
    // The values 1 to 31 stand for the colour indices 0 to 30: COLOR_WINDOW is 5, arrives as 6 and
    // is turned back into 5. A null handle is not in the range and goes to the lookup as it is.
    if (v > 0 && v <= 31)
        hbr = GetSysColorBrush(int(v - 1));
    return get<BrushObject>(hbr);
}


// Shared with other files of the area.
Region regionFromPath(const PathState& p, int rule) {
    // rasterizeFree sizes its mask before it runs the callback, so the box has to be gathered here
    // first and buildPath is given none. Without the half-pixel offset the region matches what a
    // fill of the same path covers.
    Box b;
    for (auto& f : p.figures)
        for (auto& pt : f.pts)
            b.add(pt.first, pt.second);
    Mask m = rasterizeFree(
        b, [&](cairo_t* cr) { buildPath(p, cr, 0, nullptr); },
        rule == WINDING ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    return regionFromMask(m);
}

bool clipSegment(double& ax, double& ay, double& bx, double& by, double x0, double y0, double x1, double y1) {
    // The segment is start + t * (dx, dy), and t0 to t1 is the part still inside, narrowed by one
    // side of the rectangle at a time. When the result is false the end points are left unchanged.
    double t0 = 0, t1 = 1, dx = bx - ax, dy = by - ay;
    // Sides in the order left, right, top, bottom. A negative q means the start lies outside that
    // side; a negative p means the segment runs inwards across it.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {ax - x0, x1 - ax, ay - y0, y1 - ay};
    for (int i = 0; i < 4; ++i) {
        // The segment is parallel to this side, so it is either wholly outside it or not limited
        // by it; the test also avoids dividing by zero.
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        // For (-5, 0) to (15, 0) against x from 0 to 10, the left side gives t0 = 5 / 20 = 0.25
        // and the right side t1 = 15 / 20 = 0.75, so the ends become x = 0 and x = 10.
        double r = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, r);
        else
            t1 = std::min(t1, r);
        if (t0 > t1)
            return false;
    }
    // The start is saved because ax and ay are overwritten before the end point is computed from
    // them.
    const double sx = ax, sy = ay;
    ax = sx + t0 * dx;
    ay = sy + t0 * dy;
    bx = sx + t1 * dx;
    by = sy + t1 * dy;
    return true;
}

} // namespace vkr::gdi

using namespace vkr::gdi;
#define LOCKED std::lock_guard guard_(lock())

// ---------------------------------------------------------------------------------------------------
// Pens and brushes.

HPEN CreatePen(int style, int width, COLORREF color) {
    if (style < PS_SOLID || style > PS_INSIDEFRAME) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto p = std::make_shared<PenObject>();
    p->style = UINT(style);
    // A negative width becomes 0, which penInfo later draws as one pixel.
    p->width = std::max(0, width);
    p->color = color;
    // Styled pens wider than one pixel draw solid, as GDI's compatible pens do.
    if (p->width > 1 && style >= PS_DASH && style <= PS_DASHDOTDOT)
        p->style = PS_SOLID;
    return static_cast<HPEN>(insert(p));
}

HPEN CreatePenIndirect(const LOGPEN* lp) {
    if (!lp) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Only the x part of the width is used, as LOGPEN defines it; the style is checked by
    // CreatePen.
    return CreatePen(int(lp->lopnStyle), lp->lopnWidth.x, lp->lopnColor);
}

HPEN ExtCreatePen(DWORD style, DWORD width, const LOGBRUSH* lb, DWORD cStyle, const DWORD* pstyle) {
    // A user style needs 1 to 16 entries and an array to read them from, and a cosmetic pen must
    // have a width of exactly 1. Failing either gives null before anything is created.
    if (!lb || ((style & PS_STYLE_MASK) == PS_USERSTYLE && (cStyle == 0 || cStyle > 16 || !pstyle)) ||
        ((style & PS_TYPE_MASK) == PS_COSMETIC && width != 1)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto p = std::make_shared<PenObject>();
    // Tells penInfo to look at the pen's type bits, so that a cosmetic pen is not scaled.
    p->extended = true;
    p->style = style;
    p->width = int(width);
    p->color = lb->lbStyle == BS_NULL ? 0 : lb->lbColor;
    // A null brush makes a pen that draws nothing: only the style bits are replaced, while the
    // type, cap and join bits stay.
    if (lb->lbStyle == BS_NULL)
        p->style = (style & ~PS_STYLE_MASK) | PS_NULL;
    // The entries are copied, so the caller's array need not outlive this call.
    if ((style & PS_STYLE_MASK) == PS_USERSTYLE)
        p->userStyle.assign(pstyle, pstyle + cStyle);
    return static_cast<HPEN>(insert(p));
}

HBRUSH CreateSolidBrush(COLORREF color) {
    auto b = std::make_shared<BrushObject>();
    b->color = color;
    return static_cast<HBRUSH>(insert(b));
}

HBRUSH CreateHatchBrush(int hatch, COLORREF color) {
    if (hatch < HS_HORIZONTAL || hatch > HS_DIAGCROSS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto b = std::make_shared<BrushObject>();
    b->style = BS_HATCHED;
    b->hatch = hatch;
    b->color = color;
    return static_cast<HBRUSH>(insert(b));
}

HBRUSH CreatePatternBrush(HBITMAP hbm) {
    auto bm = get<BitmapObject>(hbm);
    if (!bm) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto b = std::make_shared<BrushObject>();
    b->style = BS_PATTERN;
    // The brush gets its own pixels, so drawing on the bitmap or deleting it later does not change
    // the pattern.
    b->pattern = std::make_shared<Surface>(*bm->surface);
    b->pattern->storage.assign(bm->surface->bits,
                               bm->surface->bits + size_t(bm->surface->stride) * bm->surface->height);
    // The copied Surface still points at the bitmap's pixels, so bits is redirected to the new
    // storage, and only after assign has settled where that storage lies.
    b->pattern->bits = b->pattern->storage.data();
    b->patternMono = bm->monoDdb();
    return static_cast<HBRUSH>(insert(b));
}

HBRUSH CreateDIBPatternBrushPt(const void* dib, UINT usage) {
    // This first pass, without bits, is needed for the depth, which decides the size of the colour
    // table and so where the pixels begin.
    auto s = surfaceFromInfo(static_cast<const BITMAPINFO*>(dib), usage, nullptr, nullptr, false);
    if (!s) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The bits follow the header and colour table.
    vkr::bmp::Image img;
    auto* bmi = static_cast<const BITMAPINFO*>(dib);
    // A 40-byte header with BI_BITFIELDS is followed by three 4-byte colour masks, which come
    // before the pixels.
    size_t infoBytes = bmi->bmiHeader.biSize +
                       (bmi->bmiHeader.biCompression == BI_BITFIELDS && bmi->bmiHeader.biSize == 40 ? 12 : 0);
    // A biClrUsed of 0 means a full table. At 4 bits per pixel that is 16 entries of 4 bytes, so
    // the pixels start at 40 + 64 = 104; with DIB_PAL_COLORS the entries are 2 bytes and they
    // start at 72.
    size_t colours = s->bpp <= 8 ? (bmi->bmiHeader.biClrUsed ? bmi->bmiHeader.biClrUsed : (1u << s->bpp)) : 0;
    infoBytes += colours * (usage == DIB_PAL_COLORS ? 2 : 4);
    auto full = surfaceFromInfo(bmi, usage, static_cast<const uint8_t*>(dib) + infoBytes, nullptr, true);
    if (!full) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto b = std::make_shared<BrushObject>();
    b->style = BS_DIBPATTERNPT;
    b->pattern = full;
    return static_cast<HBRUSH>(insert(b));
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* lb) {
    if (!lb) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // lbHatch changes meaning with the style: a hatch number, a bitmap handle or a pointer to a
    // packed DIB. For the DIB, lbColor carries the colour table usage instead of a colour.
    switch (lb->lbStyle) {
    case BS_SOLID:
        return CreateSolidBrush(lb->lbColor);
    case BS_NULL:
        // Returns the shared stock brush rather than a new object.
        return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    case BS_HATCHED:
        return CreateHatchBrush(int(lb->lbHatch), lb->lbColor);
    case BS_PATTERN:
        return CreatePatternBrush(reinterpret_cast<HBITMAP>(lb->lbHatch));
    case BS_DIBPATTERNPT:
        return CreateDIBPatternBrushPt(reinterpret_cast<const void*>(lb->lbHatch), lb->lbColor);
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
}
