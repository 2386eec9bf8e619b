// Drawing: pens, brushes, lines, shapes, paths, regions and clipping. Geometry is rasterised by cairo
// without antialiasing into coverage masks; cosmetic lines are stepped here pixel by pixel as GDI does.
#include "gdi_internal.h"
#include "printer_dc.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace vkr::gdi {

namespace {

using Build = std::function<void(cairo_t*)>;

// Renders a path into a mask over the box [x0, x1) x [y0, y1) of device space (clipped to the target).
Mask rasterize(int x0, int y0, int x1, int y1, int maxW, int maxH, const Build& build, bool stroke,
               double width = 1, cairo_line_cap_t cap = CAIRO_LINE_CAP_ROUND,
               cairo_line_join_t join = CAIRO_LINE_JOIN_ROUND, const std::vector<double>& dashes = {},
               cairo_fill_rule_t rule = CAIRO_FILL_RULE_EVEN_ODD) {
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
    cairo_surface_t* cs = cairo_image_surface_create(CAIRO_FORMAT_A8, m.w, m.h);
    cairo_t* cr = cairo_create(cs);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_translate(cr, -x0, -y0);
    cairo_set_fill_rule(cr, rule);
    build(cr);
    if (stroke) {
        cairo_set_line_width(cr, width);
        cairo_set_line_cap(cr, cap);
        cairo_set_line_join(cr, join);
        cairo_set_miter_limit(cr, 10.0);
        if (!dashes.empty())
            cairo_set_dash(cr, dashes.data(), int(dashes.size()), 0);
        cairo_stroke(cr);
    } else {
        cairo_fill(cr);
    }
    cairo_surface_flush(cs);
    int stride = cairo_image_surface_get_stride(cs);
    const unsigned char* data = cairo_image_surface_get_data(cs);
    m.a.resize(size_t(m.w) * m.h);
    for (int y = 0; y < m.h; ++y)
        std::copy_n(data + size_t(y) * stride, m.w, m.a.begin() + ptrdiff_t(y) * m.w);
    cairo_destroy(cr);
    cairo_surface_destroy(cs);
    return m;
}

Region regionFromMask(const Mask& m) {
    std::vector<std::vector<std::pair<int, int>>> rows(size_t(std::max(m.h, 0)));
    for (int y = 0; y < m.h; ++y) {
        int x = 0;
        while (x < m.w) {
            while (x < m.w && m.a[size_t(y) * m.w + x] < 128)
                ++x;
            int s = x;
            while (x < m.w && m.a[size_t(y) * m.w + x] >= 128)
                ++x;
            if (x > s)
                rows[size_t(y)].push_back({m.x + s, m.x + x});
        }
    }
    return Region::fromRows(m.y, rows);
}

struct Box {
    double x0 = 1e18, y0 = 1e18, x1 = -1e18, y1 = -1e18;
    void add(double x, double y) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
    bool empty() const { return x0 > x1; }
};

constexpr int kBig = 1 << 24;

// Regions are built in device space without a surface: rasterise over their own box.
Mask rasterizeFree(const Box& b, const Build& build, cairo_fill_rule_t rule) {
    if (b.empty())
        return {};
    int x0 = int(std::floor(b.x0)) - 1, y0 = int(std::floor(b.y0)) - 1;
    int x1 = int(std::ceil(b.x1)) + 1, y1 = int(std::ceil(b.y1)) + 1;
    if (int64_t(x1 - x0) * (y1 - y0) > (int64_t(1) << 28))
        return {};
    Mask m;
    // Shift into positive space for rasterize(), then shift back.
    Build shifted = [&](cairo_t* cr) {
        cairo_translate(cr, -x0, -y0);
        build(cr);
    };
    m = rasterize(0, 0, x1 - x0, y1 - y0, kBig, kBig, shifted, false, 1, CAIRO_LINE_CAP_ROUND,
                  CAIRO_LINE_JOIN_ROUND, {}, rule);
    m.x += x0;
    m.y += y0;
    return m;
}

} // namespace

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
                if (m.a[size_t(y - m.y) * m.w + (x - m.x)] < 128)
                    continue;
                uint32_t p;
                if (!paint.at(x, y, p))
                    continue;
                t->set(x, y, rop2(dc.st.rop2, p, t->get(x, y)) & vmask);
            }
    }
}

void paintMaskColor(DcObject& dc, const Mask& m, COLORREF c, bool useRop2) {
    Surface* t = dc.target();
    if (!t || m.w <= 0)
        return;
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

namespace {

// ---------------------------------------------------------------------------------------------------
// Pens.

struct PenInfo {
    bool none = true;
    bool cosmetic = true; // one pixel wide, stepped by us
    double width = 1;
    int kind = PS_SOLID;
    COLORREF color = 0;
    cairo_line_cap_t cap = CAIRO_LINE_CAP_ROUND;
    cairo_line_join_t join = CAIRO_LINE_JOIN_ROUND;
    std::vector<int> pattern;   // cosmetic on/off run lengths in pixels
    std::vector<double> dashes; // geometric dash lengths
    bool insideFrame = false;
};

PenInfo penInfo(const DcObject& dc) {
    PenInfo pi;
    const PenObject* p = dc.st.pen.get();
    if (!p || p->kind() == PS_NULL)
        return pi;
    pi.none = false;
    pi.kind = p->kind();
    bool dcPen = dc.st.hPen == stock(DC_PEN);
    pi.color = resolveColor(dc, dcPen ? dc.st.dcPenColor : p->color);
    // Width is in logical units; a cosmetic pen stays one pixel.
    double w = p->width;
    if (!p->extended || p->geometric())
        w = std::fabs(w * dc.scaleX());
    pi.width = std::max(1.0, std::round(w));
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
        for (DWORD v : p->userStyle)
            pi.pattern.push_back(int(std::max<DWORD>(v, 1)));
        break;
    default:
        break;
    }
    if (!pi.cosmetic && !pi.pattern.empty()) {
        // Geometric dashes scale with the width.
        for (int v : pi.pattern)
            pi.dashes.push_back(pi.kind == PS_USERSTYLE ? v * std::fabs(dc.scaleX()) : v * pi.width / 3.0);
        if (pi.kind != PS_USERSTYLE)
            pi.cap = CAIRO_LINE_CAP_BUTT;
    }
    return pi;
}

// The pen as the graphics module takes it: widths and dashes in device pixels.
struct DdiPen {
    VkrPen pen{};
    std::vector<DWORD> dashes;
};
DdiPen ddiPen(const DcObject& dc, const PenInfo& pi) {
    DdiPen out;
    out.pen.style =
        dc.st.pen ? (dc.st.pen->style & (PS_STYLE_MASK | PS_ENDCAP_MASK | PS_JOIN_MASK)) : PS_SOLID;
    out.pen.width = pi.cosmetic ? 0 : LONG(std::lround(pi.width));
    out.pen.color = pi.color;
    if (pi.cosmetic)
        for (int v : pi.pattern)
            out.dashes.push_back(DWORD(v));
    else
        for (double v : pi.dashes)
            out.dashes.push_back(DWORD(std::max(1L, std::lround(v))));
    out.pen.dashCount = DWORD(out.dashes.size());
    out.pen.dashes = out.dashes.empty() ? nullptr : out.dashes.data();
    return out;
}

// A cairo path as the module's points; `off` is the half pixel a stroke's path was built with.
std::vector<VkrPathPoint> ddiPoints(const Build& build, double off) {
    cairo_surface_t* cs = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairo_create(cs);
    build(cr);
    cairo_path_t* path = cairo_copy_path(cr);
    std::vector<VkrPathPoint> out;
    auto add = [&](BYTE type, const cairo_path_data_t& p) {
        out.push_back({type, prn::coord(p.point.x - off), prn::coord(p.point.y - off)});
    };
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
            if (!out.empty())
                out.back().type |= VKR_PT_CLOSE;
            break;
        }
    }
    if (!out.empty() && out.back().type == VKR_PT_MOVE)
        out.pop_back();
    cairo_path_destroy(path);
    cairo_destroy(cr);
    cairo_surface_destroy(cs);
    return out;
}

// Steps cosmetic lines; the dash position runs on over joined segments.
struct CosmeticLiner {
    DcObject& dc;
    Surface* t;
    PenInfo pen;
    uint32_t fg = 0, bg = 0, vmask = 0;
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
            on = (patIndex % 2) == 0;
            if (--patLeft <= 0) {
                patIndex = (patIndex + 1) % pen.pattern.size();
                patLeft = pen.pattern[patIndex];
            }
        }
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
        const bool xMajor = std::llabs(int64_t(x1) - x0) >= std::llabs(int64_t(y1) - y0);
        // Walk in (u, v) = (major, minor) coordinates.
        const int64_t u0 = xMajor ? x0 : y0, v0 = xMajor ? y0 : x0;
        const int64_t u1 = xMajor ? x1 : y1, v1 = xMajor ? y1 : x1;
        const int64_t du = std::llabs(u1 - u0), dv = std::llabs(v1 - v0);
        const int su = u0 < u1 ? 1 : -1, sv = v0 < v1 ? 1 : -1;
        if (du == 0)
            return;
        // A tie steps the minor coordinate only when the major one runs backwards.
        const int64_t theta = su < 0 ? 0 : 1;
        const int64_t extent = xMajor ? t->width : t->height;
        int64_t first = su > 0 ? -u0 : u0 - (extent - 1);
        int64_t last = su > 0 ? extent - u0 : u0 + 1; // one past the last visible step
        first = std::clamp<int64_t>(first, 0, du);
        last = std::clamp<int64_t>(last, 0, du);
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
        skip(static_cast<uint64_t>(du - last));
    }
};

// Strokes a polyline of device points with the DC's pen (closing it when asked).
void strokePoints(DcObject& dc, const std::vector<std::pair<double, double>>& pts, bool close,
                  bool lastPoint = false) {
    PenInfo pen = penInfo(dc);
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
        for (size_t i = 0; i + 1 < pts.size(); ++i)
            l.line(ip(pts[i].first), ip(pts[i].second), ip(pts[i + 1].first), ip(pts[i + 1].second));
        if (close && pts.size() > 1)
            l.line(ip(pts.back().first), ip(pts.back().second), ip(pts[0].first), ip(pts[0].second));
        else if (lastPoint)
            l.plot(ip(pts.back().first), ip(pts.back().second));
        return;
    }
    Box b;
    for (auto& p : pts)
        b.add(p.first, p.second);
    int grow = int(std::ceil(pen.width * 5)) + 2;
    Build build = [&](cairo_t* cr) {
        cairo_move_to(cr, pts[0].first + 0.5, pts[0].second + 0.5);
        for (size_t i = 1; i < pts.size(); ++i)
            cairo_line_to(cr, pts[i].first + 0.5, pts[i].second + 0.5);
        if (close)
            cairo_close_path(cr);
    };
    Mask m = rasterize(int(b.x0) - grow, int(b.y0) - grow, int(b.x1) + grow, int(b.y1) + grow, t->width,
                       t->height, build, true, pen.width, pen.cap, pen.join, pen.dashes);
    paintMaskColor(dc, m, pen.color, true);
}

// Strokes an arbitrary cairo path (curves) with the pen: cosmetic pens follow its flattened points.
void strokePath(DcObject& dc, const Build& build, const Box& box) {
    PenInfo pen = penInfo(dc);
    if (prn::active(dc)) {
        DdiPen dp = ddiPen(dc, pen);
        if (!pen.none && !box.empty())
            prn::path(dc, ddiPoints(build, 0.5), VKR_PATH_STROKE, &dp.pen, nullptr, ALTERNATE);
        return;
    }
    Surface* t = dc.target();
    if (pen.none || !t || box.empty())
        return;
    if (pen.cosmetic) {
        cairo_surface_t* cs = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
        cairo_t* cr = cairo_create(cs);
        cairo_set_tolerance(cr, 0.25);
        build(cr);
        cairo_path_t* path = cairo_copy_path_flat(cr);
        std::vector<std::pair<double, double>> pts;
        bool closed = false;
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
        cairo_path_destroy(path);
        cairo_destroy(cr);
        cairo_surface_destroy(cs);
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
    BrushPainter paint(dc, dc.st.brush.get(), *t, true);
    if (paint.none)
        return;
    Mask m = rasterize(int(std::floor(box.x0)) - 1, int(std::floor(box.y0)) - 1, int(std::ceil(box.x1)) + 1,
                       int(std::ceil(box.y1)) + 1, t->width, t->height, build, false, 1, CAIRO_LINE_CAP_ROUND,
                       CAIRO_LINE_JOIN_ROUND, {},
                       rule == WINDING ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    paintMask(dc, m, paint);
}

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
    POINT a = d.toDevice(l, t), c = d.toDevice(r, b);
    RECT out{std::min(a.x, c.x), std::min(a.y, c.y), std::max(a.x, c.x), std::max(a.y, c.y)};
    return out;
}

// Adds a closed ellipse path (cairo units, edges of the pixel box).
void ellipsePath(cairo_t* cr, double cx, double cy, double rx, double ry) {
    if (rx <= 0 || ry <= 0)
        return;
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_close_path(cr);
    cairo_restore(cr);
}

void roundRectPath(cairo_t* cr, double l, double t, double r, double b, double ew, double eh) {
    double rx = std::min(ew / 2, (r - l) / 2), ry = std::min(eh / 2, (b - t) / 2);
    if (rx <= 0 || ry <= 0) {
        cairo_rectangle(cr, l, t, r - l, b - t);
        return;
    }
    cairo_new_sub_path(cr);
    auto corner = [&](double cx, double cy, double a0) {
        cairo_save(cr);
        cairo_translate(cr, cx, cy);
        cairo_scale(cr, rx, ry);
        cairo_arc(cr, 0, 0, 1, a0, a0 + M_PI / 2);
        cairo_restore(cr);
    };
    corner(r - rx, b - ry, 0);
    corner(l + rx, b - ry, M_PI / 2);
    corner(l + rx, t + ry, M_PI);
    corner(r - rx, t + ry, 3 * M_PI / 2);
    cairo_close_path(cr);
}

bool inPath(DcObject& d) {
    return d.st.path.open;
}

void pathMove(DcObject& d, double x, double y) {
    d.st.path.figures.push_back({});
    d.st.path.figures.back().pts.push_back({x, y});
    d.st.path.figures.back().kinds.push_back('m');
}
void pathLine(DcObject& d, double x, double y) {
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
    d.st.path.figures.back().closed = true;
}
void pathEllipse(DcObject& d, double l, double t, double r, double b) {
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
    for (auto& f : p.figures) {
        for (size_t i = 0; i < f.pts.size();) {
            char k = f.kinds[i];
            auto [x, y] = f.pts[i];
            if (box)
                box->add(x, y);
            if (k == 'm') {
                cairo_move_to(cr, x + off, y + off);
                ++i;
            } else if (k == 'l') {
                cairo_line_to(cr, x + off, y + off);
                ++i;
            } else {
                if (i + 2 >= f.pts.size())
                    break;
                auto [x2, y2] = f.pts[i + 1];
                auto [x3, y3] = f.pts[i + 2];
                if (box) {
                    box->add(x2, y2);
                    box->add(x3, y3);
                }
                cairo_curve_to(cr, x + off, y + off, x2 + off, y2 + off, x3 + off, y3 + off);
                i += 3;
            }
        }
        if (f.closed)
            cairo_close_path(cr);
    }
}

} // namespace

// Shared with other files of the area.
Region regionFromPath(const PathState& p, int rule) {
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
    double t0 = 0, t1 = 1, dx = bx - ax, dy = by - ay;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {ax - x0, x1 - ax, ay - y0, y1 - ay};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        double r = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, r);
        else
            t1 = std::min(t1, r);
        if (t0 > t1)
            return false;
    }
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
    return CreatePen(int(lp->lopnStyle), lp->lopnWidth.x, lp->lopnColor);
}

HPEN ExtCreatePen(DWORD style, DWORD width, const LOGBRUSH* lb, DWORD cStyle, const DWORD* pstyle) {
    if (!lb || ((style & PS_STYLE_MASK) == PS_USERSTYLE && (cStyle == 0 || cStyle > 16 || !pstyle)) ||
        ((style & PS_TYPE_MASK) == PS_COSMETIC && width != 1)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto p = std::make_shared<PenObject>();
    p->extended = true;
    p->style = style;
    p->width = int(width);
    p->color = lb->lbStyle == BS_NULL ? 0 : lb->lbColor;
    if (lb->lbStyle == BS_NULL)
        p->style = (style & ~PS_STYLE_MASK) | PS_NULL;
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
    b->pattern = std::make_shared<Surface>(*bm->surface);
    b->pattern->storage.assign(bm->surface->bits,
                               bm->surface->bits + size_t(bm->surface->stride) * bm->surface->height);
    b->pattern->bits = b->pattern->storage.data();
    b->patternMono = bm->monoDdb();
    return static_cast<HBRUSH>(insert(b));
}

HBRUSH CreateDIBPatternBrushPt(const void* dib, UINT usage) {
    auto s = surfaceFromInfo(static_cast<const BITMAPINFO*>(dib), usage, nullptr, nullptr, false);
    if (!s) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The bits follow the header and colour table.
    vkr::bmp::Image img;
    auto* bmi = static_cast<const BITMAPINFO*>(dib);
    size_t infoBytes = bmi->bmiHeader.biSize +
                       (bmi->bmiHeader.biCompression == BI_BITFIELDS && bmi->bmiHeader.biSize == 40 ? 12 : 0);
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
    switch (lb->lbStyle) {
    case BS_SOLID:
        return CreateSolidBrush(lb->lbColor);
    case BS_NULL:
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

// ---------------------------------------------------------------------------------------------------
// Lines.

BOOL LineTo(HDC hdc, int x, int y) {
    LOCKED;
    auto d = drawDc(hdc);
    if (!d)
        return FALSE;
    auto a = dev(*d, d->st.cur.x, d->st.cur.y), b = dev(*d, x, y);
    d->st.cur = {x, y};
    if (inPath(*d)) {
        pathLine(*d, b.first, b.second);
        return prn::finish(*d);
    }
    strokePoints(*d, {a, b}, false);
    return prn::finish(*d);
}

BOOL Polyline(HDC hdc, const POINT* apt, int cpt) {
    LOCKED;
    auto d = drawDc(hdc);
    if (!d || !apt || cpt < 2)
        return FALSE;
    std::vector<std::pair<double, double>> pts;
    for (int i = 0; i < cpt; ++i)
        pts.push_back(dev(*d, apt[i].x, apt[i].y));
    if (inPath(*d)) {
        pathMove(*d, pts[0].first, pts[0].second);
        for (size_t i = 1; i < pts.size(); ++i)
            pathLine(*d, pts[i].first, pts[i].second);
        return prn::finish(*d);
    }
    strokePoints(*d, pts, false);
    return prn::finish(*d);
}

BOOL PolylineTo(HDC hdc, const POINT* apt, DWORD cpt) {
    LOCKED;
    auto d = drawDc(hdc);
    if (!d || !apt || cpt == 0)
        return FALSE;
    std::vector<std::pair<double, double>> pts{dev(*d, d->st.cur.x, d->st.cur.y)};
    for (DWORD i = 0; i < cpt; ++i)
        pts.push_back(dev(*d, apt[i].x, apt[i].y));
    d->st.cur = apt[cpt - 1];
    if (inPath(*d)) {
        for (size_t i = 1; i < pts.size(); ++i)
            pathLine(*d, pts[i].first, pts[i].second);
        return prn::finish(*d);
    }
    strokePoints(*d, pts, false);
    return prn::finish(*d);
}

namespace {
BOOL bezier(HDC hdc, const POINT* apt, DWORD cpt, bool to) {
    LOCKED;
    auto d = drawDc(hdc);
    if (!d)
        return FALSE;
    // A count that is not whole curves is the caller's error, and says so.
    if (!apt || (to ? cpt % 3 != 0 : (cpt < 4 || (cpt - 1) % 3 != 0))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::pair<double, double>> pts;
    if (to)
        pts.push_back(dev(*d, d->st.cur.x, d->st.cur.y));
    for (DWORD i = 0; i < cpt; ++i)
        pts.push_back(dev(*d, apt[i].x, apt[i].y));
    if (to)
        d->st.cur = apt[cpt - 1];
    if (inPath(*d)) {
        if (!to)
            pathMove(*d, pts[0].first, pts[0].second);
        for (size_t i = 1; i + 2 < pts.size(); i += 3)
            pathBezier(*d, pts[i].first, pts[i].second, pts[i + 1].first, pts[i + 1].second, pts[i + 2].first,
                       pts[i + 2].second);
        return prn::finish(*d);
    }
    Box box;
    for (auto& p : pts)
        box.add(p.first, p.second);
    strokePath(
        *d,
        [&](cairo_t* cr) {
            cairo_move_to(cr, pts[0].first + 0.5, pts[0].second + 0.5);
            for (size_t i = 1; i + 2 < pts.size(); i += 3)
                cairo_curve_to(cr, pts[i].first + 0.5, pts[i].second + 0.5, pts[i + 1].first + 0.5,
                               pts[i + 1].second + 0.5, pts[i + 2].first + 0.5, pts[i + 2].second + 0.5);
        },
        box);
    return prn::finish(*d);
}
} // namespace

BOOL PolyBezier(HDC hdc, const POINT* apt, DWORD cpt) {
    return bezier(hdc, apt, cpt, false);
}
BOOL PolyBezierTo(HDC hdc, const POINT* apt, DWORD cpt) {
    return bezier(hdc, apt, cpt, true);
}

// ---------------------------------------------------------------------------------------------------
// Shapes.

namespace {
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
    fillPath(
        d,
        [&](cairo_t* cr) {
            for (auto& p : polys) {
                if (p.empty())
                    continue;
                cairo_move_to(cr, p[0].first, p[0].second);
                for (size_t i = 1; i < p.size(); ++i)
                    cairo_line_to(cr, p[i].first, p[i].second);
                cairo_close_path(cr);
            }
        },
        box, d.st.polyFill);
    for (auto& p : polys)
        strokePoints(d, p, true);
}
} // namespace

BOOL Polygon(HDC hdc, const POINT* apt, int cpt) {
    LOCKED;
    auto d = drawDc(hdc);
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
    size_t k = 0;
    for (int i = 0; i < csz; ++i) {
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
    double penW;
    bool pen;
};
ShapeBox shapeBox(const DcObject& d, int left, int top, int right, int bottom) {
    RECT r = devRect(d, left, top, right, bottom);
    PenInfo p = penInfo(d);
    ShapeBox s{double(r.left),   double(r.top),        double(r.right),
               double(r.bottom), p.none ? 0 : p.width, !p.none};
    if (!s.pen) {
        // Without a pen the filled area is one pixel smaller at the right and bottom.
        s.r -= 1;
        s.b -= 1;
    }
    return s;
}

void fillAndStroke(DcObject& d, const ShapeBox& s,
                   const std::function<void(cairo_t*, double, double, double, double)>& shape) {
    Box box;
    box.add(s.l, s.t);
    box.add(s.r, s.b);
    fillPath(
        d, [&](cairo_t* cr) { shape(cr, s.l, s.t, s.r, s.b); }, box, ALTERNATE);
    if (!s.pen)
        return;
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
        double inset = pen.none ? 0 : 1;
        Box box;
        box.add(s.l + inset, s.t + inset);
        box.add(s.r - inset, s.b - inset);
        if (box.x1 > box.x0 && box.y1 > box.y0)
            fillPath(
                *d,
                [&](cairo_t* cr) { cairo_rectangle(cr, box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0); },
                box, ALTERNATE);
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
        cairo_rectangle(cr, l, t, rr - l, b - t);
    });
    return prn::finish(*d);
}

BOOL RoundRect(HDC hdc, int left, int top, int right, int bottom, int width, int height) {
    LOCKED;
    auto d = drawDc(hdc);
    if (!d)
        return FALSE;
    ShapeBox s = shapeBox(*d, left, top, right, bottom);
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
        ellipsePath(cr, (l + r) / 2, (t + b) / 2, (r - l) / 2, (b - t) / 2);
    });
    return prn::finish(*d);
}

namespace {
// Arcs run counter-clockwise (as seen on the page) from the first radial to the second.
enum class ArcKind { Arc, Pie, Chord };
BOOL arcShape(HDC hdc, int l, int t, int r, int b, int x1, int y1, int x2, int y2, ArcKind kind) {
    LOCKED;
    auto d = drawDc(hdc);
    if (!d)
        return FALSE;
    ShapeBox s = shapeBox(*d, l, t, r, b);
    auto p1 = dev(*d, x1, y1), p2 = dev(*d, x2, y2);
    bool flipped = (d->scaleY() < 0) != (d->scaleX() < 0);
    auto shape = [&](cairo_t* cr, double L, double T, double R, double B) {
        double cx = (L + R) / 2, cy = (T + B) / 2, rx = (R - L) / 2, ry = (B - T) / 2;
        if (rx <= 0 || ry <= 0)
            return;
        double a1 = std::atan2((p1.second - cy) / ry, (p1.first - cx) / rx);
        double a2 = std::atan2((p2.second - cy) / ry, (p2.first - cx) / rx);
        cairo_save(cr);
        cairo_translate(cr, cx, cy);
        cairo_scale(cr, rx, ry);
        if (kind == ArcKind::Pie)
            cairo_move_to(cr, 0, 0);
        if (flipped)
            cairo_arc(cr, 0, 0, 1, a1, a2 <= a1 ? a2 + 2 * M_PI : a2);
        else
            cairo_arc_negative(cr, 0, 0, 1, a1, a2 >= a1 ? a2 - 2 * M_PI : a2);
        if (kind != ArcKind::Arc)
            cairo_close_path(cr);
        cairo_restore(cr);
    };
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

namespace {
std::shared_ptr<BrushObject> brushArg(HBRUSH hbr) {
    // (HBRUSH)(COLOR_xxx + 1) names a system colour.
    auto v = reinterpret_cast<uintptr_t>(hbr);
    if (v > 0 && v <= 31)
        hbr = GetSysColorBrush(int(v - 1));
    return get<BrushObject>(hbr);
}
} // namespace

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
    if (r.right <= r.left || r.bottom <= r.top)
        return prn::finish(*d);
    patFill(*d, {r.left, r.top, r.right, r.top + 1}, b.get(), 0xF0);
    patFill(*d, {r.left, r.bottom - 1, r.right, r.bottom}, b.get(), 0xF0);
    patFill(*d, {r.left, r.top + 1, r.left + 1, r.bottom - 1}, b.get(), 0xF0);
    patFill(*d, {r.right - 1, r.top + 1, r.right, r.bottom - 1}, b.get(), 0xF0);
    return prn::finish(*d);
}

BOOL InvertRect(HDC hdc, const RECT* rc) {
    LOCKED;
    auto d = drawDc(hdc);
    if (!d || !rc)
        return FALSE;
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
        if (x < 0 || y < 0 || x >= t->width || y >= t->height || ((x + y) & 1))
            return;
        if (d->st.clip && !d->st.clip->contains(x, y))
            return;
        t->set(x, y, ~t->get(x, y) & t->valueMask());
    };
    for (int x = r.left; x < r.right; ++x) {
        inv(x, r.top);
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
    RECT r = *qrc;
    auto line = [&](RECT rr, int sys) {
        if (rr.right > rr.left && rr.bottom > rr.top) {
            auto b = get<BrushObject>(GetSysColorBrush(sys));
            patFill(*d, devRect(*d, rr.left, rr.top, rr.right, rr.bottom), b.get(), 0xF0);
        }
    };
    // Outer ring first, then the inner one; each with a light and a dark pair of sides.
    struct Ring {
        UINT raised, sunken;
        int raisedTL, raisedBR, sunkenTL, sunkenBR;
    };
    const Ring rings[2] = {
        {BDR_RAISEDOUTER, BDR_SUNKENOUTER, COLOR_3DLIGHT, COLOR_3DDKSHADOW, COLOR_BTNSHADOW,
         COLOR_BTNHIGHLIGHT},
        {BDR_RAISEDINNER, BDR_SUNKENINNER, COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW, COLOR_3DDKSHADOW,
         COLOR_3DLIGHT},
    };
    for (const Ring& ring : rings) {
        int tl = -1, br = -1;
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
        if (flags & BF_RIGHT)
            line({r.right - 1, r.top, r.right, r.bottom}, br);
        if (flags & BF_BOTTOM)
            line({r.left, r.bottom - 1, r.right, r.bottom}, br);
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
    if (flags & BF_ADJUST)
        *qrc = r;
    return TRUE;
}

// ---------------------------------------------------------------------------------------------------
// Paths.

BOOL BeginPath(HDC hdc) {
    LOCKED;
    auto d = drawDc(hdc);
    if (!d)
        return FALSE;
    d->st.path = PathState{};
    d->st.path.open = true;
    return TRUE;
}
BOOL EndPath(HDC hdc) {
    LOCKED;
    auto d = drawDc(hdc);
    if (!d || !d->st.path.open)
        return FALSE;
    d->st.path.open = false;
    d->st.path.closed = true;
    return TRUE;
}
BOOL AbortPath(HDC hdc) {
    LOCKED;
    auto d = drawDc(hdc);
    if (!d)
        return FALSE;
    d->st.path = PathState{};
    return TRUE;
}
BOOL CloseFigure(HDC hdc) {
    LOCKED;
    auto d = drawDc(hdc);
    if (!d || !d->st.path.open || d->st.path.figures.empty())
        return FALSE;
    d->st.path.figures.back().closed = true;
    return TRUE;
}

namespace {
bool takePath(DcObject& d, PathState& out) {
    if (!d.st.path.closed)
        return false;
    out = std::move(d.st.path);
    d.st.path = PathState{};
    return true;
}
void fillDcPath(DcObject& d, const PathState& p) {
    Box box;
    for (auto& f : p.figures)
        for (auto& pt : f.pts)
            box.add(pt.first, pt.second);
    PathState closed = p;
    for (auto& f : closed.figures)
        f.closed = true;
    fillPath(
        d, [&](cairo_t* cr) { buildPath(closed, cr, 0, nullptr); }, box, d.st.polyFill);
}
void strokeDcPath(DcObject& d, const PathState& p) {
    Box box;
    for (auto& f : p.figures)
        for (auto& pt : f.pts)
            box.add(pt.first, pt.second);
    strokePath(
        d, [&](cairo_t* cr) { buildPath(p, cr, 0.5, nullptr); }, box);
}
} // namespace

BOOL FillPath(HDC hdc) {
    LOCKED;
    auto d = drawDc(hdc);
    PathState p;
    if (!d || !takePath(*d, p))
        return FALSE;
    fillDcPath(*d, p);
    return prn::finish(*d);
}
BOOL StrokePath(HDC hdc) {
    LOCKED;
    auto d = drawDc(hdc);
    PathState p;
    if (!d || !takePath(*d, p))
        return FALSE;
    strokeDcPath(*d, p);
    return prn::finish(*d);
}
BOOL StrokeAndFillPath(HDC hdc) {
    LOCKED;
    auto d = drawDc(hdc);
    PathState p;
    if (!d || !takePath(*d, p))
        return FALSE;
    fillDcPath(*d, p);
    strokeDcPath(*d, p);
    return prn::finish(*d);
}

HRGN PathToRegion(HDC hdc) {
    LOCKED;
    auto d = drawDc(hdc);
    PathState p;
    if (!d || !takePath(*d, p))
        return nullptr;
    for (auto& f : p.figures)
        f.closed = true;
    auto r = std::make_shared<RegionObject>();
    r->region = regionFromPath(p, d->st.polyFill);
    return static_cast<HRGN>(insert(r));
}

BOOL SelectClipPath(HDC hdc, int mode) {
    LOCKED;
    HRGN r = PathToRegion(hdc);
    if (!r)
        return FALSE;
    int res = ExtSelectClipRgn(hdc, r, mode);
    DeleteObject(r);
    return res != ERROR;
}

// ---------------------------------------------------------------------------------------------------
// Regions.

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

HRGN CreateEllipticRgn(int x1, int y1, int x2, int y2) {
    Box b;
    b.add(std::min(x1, x2), std::min(y1, y2));
    b.add(std::max(x1, x2), std::max(y1, y2));
    Mask m = rasterizeFree(
        b,
        [&](cairo_t* cr) {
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
            size_t k = 0;
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < counts[i]; ++j, ++k) {
                    if (j == 0)
                        cairo_move_to(cr, pts[k].x, pts[k].y);
                    else
                        cairo_line_to(cr, pts[k].x, pts[k].y);
                }
                cairo_close_path(cr);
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
    auto rb = mode == RGN_COPY ? ra : get<RegionObject>(b);
    if (!d || !ra || !rb || mode < RGN_AND || mode > RGN_COPY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return ERROR;
    }
    d->region = Region::combine(ra->region, rb->region, mode);
    return d->region.complexity();
}

BOOL EqualRgn(HRGN a, HRGN b) {
    auto ra = get<RegionObject>(a), rb = get<RegionObject>(b);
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
    if (!d || !r || !b || w <= 0 || hh <= 0)
        return FALSE;
    // The frame is the region minus the region shrunk by the frame's width and height.
    Region inner = r->region;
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
    if (!h) {
        if (mode != RGN_COPY)
            return ERROR;
        d->st.clip.reset();
        return SIMPLEREGION;
    }
    auto r = get<RegionObject>(h);
    if (!r || mode < RGN_AND || mode > RGN_COPY)
        return ERROR;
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
    Region vis = d->st.clip ? Region::combine(*d->st.clip, surfaceRegion(*d), RGN_AND) : surfaceRegion(*d);
    RECT b = vis.box();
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
    return !Region::combine(vis, Region::rect(r.left, r.top, r.right, r.bottom), RGN_AND).empty();
}
