/*
 * Draws paths, bitmaps and bit blocks into a page surface of four bytes a pixel and hands it to a
 * callback in units of 64 rows. A path is gathered in page space, mapped to device space, turned
 * into a coverage mask and painted through compose; pictures end in compose too or are copied
 * straight in. Pen, brush, clip and transform are state shared by the drawing calls. Drawing needs
 * an open page: startPage, nextBand before anything shows in band mode, then endPage.
 */
#include "render_context.h"

#include "vkr/gdi.h"

#include <cairo.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <unordered_set>

namespace immd {

namespace {

constexpr uint32_t kKeep = 0x00FFFFFF; // the fourth byte of a pixel stays 0
constexpr uint32_t kUnitLines = 64;
constexpr uint64_t kMaxSurfaceBytes = uint64_t(1) << 30;
constexpr int kMaxSide = 1 << 22;      // cairo's fixed point holds box-relative coordinates of this size
constexpr double kSafeReach = 1 << 20; // beyond this around the surface, paths are clipped by hand first
constexpr uint32_t kMaxLineWidth = 1 << 20;
constexpr uint32_t kMaxDashes = 1 << 16;
constexpr uint64_t kMaxPatternPixels = uint64_t(1) << 24;
// Strokes sit this far off the pixel centres in page space, so that no centre lies on a flat cap or on the
// side of an even-width line: the rasteriser's tie rule would otherwise treat such an edge differently once
// the page is turned. (Filled outlines run along pixel corners and need no such help.)
constexpr double kNudgeX = 3.0 / 256, kNudgeY = 5.0 / 256;
constexpr double kKappa = 0.5522847498307936; // control distance of a quarter ellipse

// Red goes in the lowest byte: rgb(1, 2, 3) is 0x030201. On a little-endian machine the bytes then
// lie in memory as red, green, blue, 0, which is what lets pictures be copied in four bytes at a
// time.
uint32_t rgb(uint8_t r, uint8_t g, uint8_t b) {
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16;
}

bool validBitmap(const ImmdBitmap& bm) {
    // A pitch above the least is accepted, since rows are found through bytesPerLine; a smaller
    // one would make the last pixels of a row come from the next row, or from past the end of the
    // bits.
    uint64_t need = ImmdLeastBytesPerLine(bm.width, bm.bitCode);
    return bm.bits && bm.width > 0 && bm.height > 0 && need > 0 && bm.bytesPerLine >= need;
}

// The part of segment a-b inside box; false when none.
bool clipSegment(Pt& a, Pt& b, double x0, double y0, double x1, double y1) {
    return vkr::gdi::clipSegment(a.x, a.y, b.x, b.y, x0, y0, x1, y1);
}

// Sutherland-Hodgman against one edge at a time: a closed polygon keeps its winding inside the box.
std::vector<Pt> clipPolygon(std::vector<Pt> poly, double x0, double y0, double x1, double y1) {
    // One pass cuts poly by one edge and swaps the result back in, so the four passes below work
    // on each other's output. The first point's predecessor is the last one, which closes the
    // polygon without a repeated point; an empty polygon skips the loop and with it the modulo by
    // zero.
    auto edge = [&poly](auto inside, auto cross) {
        std::vector<Pt> out;
        size_t n = poly.size();
        for (size_t i = 0; i < n; ++i) {
            Pt cur = poly[i], prev = poly[(i + n - 1) % n];
            bool ci = inside(cur), pi = inside(prev);
            if (ci) {
                if (!pi)
                    out.push_back(cross(prev, cur));
                out.push_back(cur);
            } else if (pi) {
                out.push_back(cross(prev, cur));
            }
        }
        poly.swap(out);
    };
    // Called only for two points on opposite sides of the edge, so the divisor is never zero. From
    // (-10, 0) to (10, 20) cut at x = 0, y comes out as 0 + 20 * 10 / 20 = 10.
    auto atX = [](Pt p, Pt q, double x) { return Pt{x, p.y + (q.y - p.y) * (x - p.x) / (q.x - p.x)}; };
    auto atY = [](Pt p, Pt q, double y) { return Pt{p.x + (q.x - p.x) * (y - p.y) / (q.y - p.y), y}; };
    edge([&](Pt p) { return p.x >= x0; }, [&](Pt p, Pt q) { return atX(p, q, x0); });
    edge([&](Pt p) { return p.x <= x1; }, [&](Pt p, Pt q) { return atX(p, q, x1); });
    edge([&](Pt p) { return p.y >= y0; }, [&](Pt p, Pt q) { return atY(p, q, y0); });
    edge([&](Pt p) { return p.y <= y1; }, [&](Pt p, Pt q) { return atY(p, q, y1); });
    return poly;
}

// Flattens a curve, subdividing only where its hull can reach the box.
void flattenCurve(Pt p0, Pt p1, Pt p2, Pt p3, double x0, double y0, double x1, double y1, int depth,
                  std::vector<Pt>& out) {
    // A Bezier curve stays within the hull of its four points, so when their bounds miss the box
    // the curve does too.
    double lx = std::min({p0.x, p1.x, p2.x, p3.x}), hx = std::max({p0.x, p1.x, p2.x, p3.x});
    double ly = std::min({p0.y, p1.y, p2.y, p3.y}), hy = std::max({p0.y, p1.y, p2.y, p3.y});
    bool outside = hx < x0 || lx > x1 || hy < y0 || ly > y1;
    // Distance of a control point from the line through the curve's ends. Where both ends coincide
    // there is no such line, and the distance from that point is taken instead, so a loop back to
    // its start is not mistaken for flat.
    auto dist = [&](Pt p) {
        double dx = p3.x - p0.x, dy = p3.y - p0.y, len = std::hypot(dx, dy);
        if (len == 0)
            return std::hypot(p.x - p0.x, p.y - p0.y);
        return std::abs((p.x - p0.x) * dy - (p.y - p0.y) * dx) / len;
    };
    // Only the end point is added, as the caller's list already holds the start. A part outside
    // the box becomes its chord, which lies beyond the same side and so cannot enter the box
    // either. The depth limit ends the recursion where the halves do not get flat.
    if (outside || depth >= 24 || std::max(dist(p1), dist(p2)) < 0.1) {
        out.push_back(p3);
        return;
    }
    auto mid = [](Pt a, Pt b) { return Pt{(a.x + b.x) / 2, (a.y + b.y) / 2}; };
    // Halving by repeated midpoints: m lies on the curve, p0-a-ab-m is the first half and
    // m-bc-c-p3 the second. They must be flattened in that order to keep the points in sequence.
    Pt a = mid(p0, p1), b = mid(p1, p2), c = mid(p2, p3), ab = mid(a, b), bc = mid(b, c), m = mid(ab, bc);
    flattenCurve(p0, a, ab, m, x0, y0, x1, y1, depth + 1, out);
    flattenCurve(m, bc, c, p3, x0, y0, x1, y1, depth + 1, out);
}

// A closed figure does not repeat its first point here; the stroking code appends it when it needs
// the closing segment.
struct Polyline {
    std::vector<Pt> pts;
    bool closed = false;
};

// Figures as polylines; curves are subdivided only where they can reach the box.
std::vector<Polyline> flatten(const std::vector<Path::Op>& ops, const std::vector<Pt>& pts, double x0,
                              double y0, double x1, double y1) {
    std::vector<Polyline> lines;
    // Index of the next unused point. Move and Line take one point, Curve three and Close none, so
    // ops and pts stay in step only if the cases below advance it by just that much.
    size_t k = 0;
    for (Path::Op op : ops) {
        switch (op) {
        case Path::Move:
            lines.push_back({{pts[k]}, false});
            ++k;
            break;
        case Path::Line:
            lines.back().pts.push_back(pts[k]);
            ++k;
            break;
        case Path::Curve:
            // The start point is passed by value: it sits in the very vector that flattenCurve
            // appends to, and a reference would dangle once that vector grows.
            flattenCurve(lines.back().pts.back(), pts[k], pts[k + 1], pts[k + 2], x0, y0, x1, y1, 0,
                         lines.back().pts);
            k += 3;
            break;
        case Path::Close:
            lines.back().closed = true;
            // Lines may follow a close without a new Move and then go on from the figure's start,
            // so a new polyline is opened there. If nothing follows, it keeps its single point,
            // which neither fills nor strokes.
            lines.push_back({{lines.back().pts.front()}, false});
            break;
        }
    }
    return lines;
}

std::mutex& registryLock() {
    static std::mutex m;
    return m;
}
// Owns the contexts from adopt to release, though it holds plain pointers. Touch it only with
// registryLock held.
std::unordered_set<RenderContext*>& registry() {
    static std::unordered_set<RenderContext*> r;
    return r;
}

} // namespace

// A cairo A8 surface with its context, kept for the life of the render context: making one a shape would
// cost more than drawing most shapes.
struct MaskCanvas {
    int width = 0, height = 0, stride = 0;
    std::vector<uint8_t> bits;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;

    MaskCanvas(int w, int h) : width(w), height(h) {
        // Cairo asks for its own row alignment, so the stride can exceed the width; mask rows must
        // be found by stride.
        stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, w);
        bits.assign(size_t(stride) * h, 0);
        // The surface draws right into bits, which therefore must be allocated first and never
        // resized afterwards. This is also why a canvas cannot be copied.
        surface = cairo_image_surface_create_for_data(bits.data(), CAIRO_FORMAT_A8, w, h, stride);
        cr = cairo_create(surface);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
    }
    ~MaskCanvas() {
        // The context goes before the surface it draws on, and bits last of all, since members are
        // destroyed after this body has run.
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    MaskCanvas(const MaskCanvas&) = delete;
    MaskCanvas& operator=(const MaskCanvas&) = delete;
};

// Defined here, where MaskCanvas is a complete type, as deleting one through canvas_ requires.
RenderContext::~RenderContext() = default;

// ---- paths

void Path::clear() {
    ops.clear();
    pts.clear();
    hasCurrent = false;
}

void Path::moveTo(Pt p) {
    ops.push_back(Move);
    pts.push_back(p);
    current = start = p;
    hasCurrent = true;
}

void Path::lineTo(Pt p) {
    // With no current point the first line end opens the figure instead, so a Line always has a
    // Move before it in ops. flatten relies on this when it takes the last polyline.
    if (!hasCurrent) {
        moveTo(p);
        return;
    }
    ops.push_back(Line);
    pts.push_back(p);
    current = p;
}

void Path::curveTo(Pt a, Pt b, Pt c) {
    // There is no check for a current point here: callers must have one. bezierTo tests for it and
    // the shapes below start with moveTo.
    ops.push_back(Curve);
    pts.insert(pts.end(), {a, b, c});
    current = c;
}

void Path::close() {
    if (!hasCurrent)
        return;
    ops.push_back(Close);
    // hasCurrent stays true, so a following line continues from the figure's start without a new
    // Move, in the way cairo goes on after closing a path.
    current = start;
}

void Path::ellipse(double l, double t, double r, double b) {
    double cx = (l + r) / 2, cy = (t + b) / 2, rx = (r - l) / 2, ry = (b - t) / 2;
    // For the box 0, 0, 100, 50 the radii are 50 and 25, kx is about 27.6 and ky about 13.8. The
    // first quarter then runs from (100, 25) by (100, 38.8) and (77.6, 50) to (50, 50).
    double kx = rx * kKappa, ky = ry * kKappa;
    moveTo({r, cy});
    curveTo({r, cy + ky}, {cx + kx, b}, {cx, b});
    curveTo({cx - kx, b}, {l, cy + ky}, {l, cy});
    curveTo({l, cy - ky}, {cx - kx, t}, {cx, t});
    curveTo({cx + kx, t}, {r, cy - ky}, {r, cy});
    close();
    // A finished shape leaves no current point: a later lineTo starts its own figure, and bezierTo
    // is refused until something sets a point.
    hasCurrent = false;
}

void Path::rect(double l, double t, double r, double b) {
    moveTo({l, t});
    lineTo({r, t});
    lineTo({r, b});
    lineTo({l, b});
    close();
    hasCurrent = false;
}

void Path::roundRect(double l, double t, double r, double b, double rx, double ry) {
    // The radii must not exceed half the sides, or the straight parts would run backwards;
    // RenderContext::roundRect clamps them before calling.
    double kx = rx * kKappa, ky = ry * kKappa;
    moveTo({l + rx, t});
    lineTo({r - rx, t});
    curveTo({r - rx + kx, t}, {r, t + ry - ky}, {r, t + ry});
    lineTo({r, b - ry});
    curveTo({r, b - ry + ky}, {r - rx + kx, b}, {r - rx, b});
    lineTo({l + rx, b});
    curveTo({l + rx - kx, b}, {l, b - ry + ky}, {l, b - ry});
    lineTo({l, t + ry});
    curveTo({l, t + ry - ky}, {l + rx - kx, t}, {l + rx, t});
    close();
    hasCurrent = false;
}

Box Box::intersect(const Box& o) const {
    // Boxes that do not meet give crossed ends: 0 to 10 with 20 to 30 yields x0 = 20 and x1 = 10.
    // Callers must test the result before using its width or height.
    return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
}

// ---- registry

void* adopt(std::unique_ptr<RenderContext> context) {
    std::lock_guard<std::mutex> g(registryLock());
    RenderContext* p = context.release();
    registry().insert(p);
    return p;
}

RenderContext* lookup(void* handle) {
    std::lock_guard<std::mutex> g(registryLock());
    // The handle is only compared by address, never followed, so one that is not registered gives
    // null. The lock covers the search alone: a caller must not let the context be released while
    // it still uses the pointer.
    auto it = registry().find(static_cast<RenderContext*>(handle));
    return it == registry().end() ? nullptr : *it;
}

bool release(void* handle) {
    // Declared outside the locked block so that the context is destroyed after the lock is given
    // back. Releasing a handle for the second time finds nothing and returns false.
    std::unique_ptr<RenderContext> doomed;
    {
        std::lock_guard<std::mutex> g(registryLock());
        auto it = registry().find(static_cast<RenderContext*>(handle));
        if (it == registry().end())
            return false;
        doomed.reset(*it);
        registry().erase(it);
    }
    return true;
}

// ---- context and pages

std::unique_ptr<RenderContext> RenderContext::create(const RenderContextRequest& request,
                                                     const RenderSurfaceSize& size) {
    if (!request.callback || request.bytesPerPixel != 4 || size.unitLines != kUnitLines || size.width == 0 ||
        size.height == 0 || size.width > uint32_t(kMaxSide) || size.height > uint32_t(kMaxSide))
        return nullptr;
    // Rounded up to whole units: a height of 100 gives (100 + 63) / 64 = 2 units, the second only
    // partly on the page.
    uint64_t units = (uint64_t(size.height) + kUnitLines - 1) / kUnitLines;
    uint64_t stride = ImmdBytesPerLine(size.width);
    // Unit numbers reach the callback as 16 bits, hence the first limit. The byte limit counts the
    // whole page even if it will be drawn in bands, since the mode is not known until startPage.
    if (units > 0xFFFF || stride * units * kUnitLines > kMaxSurfaceBytes)
        return nullptr;
    std::unique_ptr<RenderContext> c(new (std::nothrow) RenderContext);
    if (!c)
        return nullptr;
    c->callback_ = request.callback;
    c->user_ = request.user;
    c->width_ = int(size.width);
    c->height_ = int(size.height);
    c->stridePx_ = uint32_t(stride / 4);
    c->units_ = uint32_t(units);
    return c;
}

uint16_t RenderContext::startPage(uint32_t mode) {
    if (mode != 2 && mode != 3)
        return ImmdBadArgument;
    if (pageOpen_)
        return ImmdBadState;
    mode_ = mode;
    bandFirst_ = 0;
    // Mode 3 holds the whole page as one band. Mode 2 starts with no units at all, so the first
    // nextBand delivers nothing and only then provides rows to draw on.
    bandUnits_ = mode == 3 ? units_ : 0;
    if (mode == 2 && wholePage_) {
        // A whole page's surface from before is not kept for bands.
        band_.reset();
        bandCapacity_ = 0;
    }
    wholePage_ = mode == 3;
    // On failure pageOpen_ is still false, so the page has not begun and startPage may be called
    // again.
    if (!newBand(bandUnits_ * kUnitLines))
        return ImmdNoMemory;
    bandY0_ = 0;
    bandY1_ = std::min<int>(int(bandUnits_ * kUnitLines), height_);
    // Path, clips and origin start afresh with a page. Pen, brush, colours, palette, raster
    // operation and the transform's matrix carry over from the page before.
    path_.clear();
    keepPath_ = false;
    clip_.reset();
    clipStack_.clear();
    originX_ = originY_ = 0;
    pageOpen_ = true;
    return ImmdOk;
}

bool RenderContext::newBand(size_t rows) {
    const size_t pixels = rows * stridePx_;
    // A band that fits in the present buffer reuses it, with its old pixels still in place.
    // Setting drawn_ to zero is what marks these rows as stale.
    if (pixels > bandCapacity_) {
        // The old buffer is freed first, so that two bands are never held at once, and the
        // capacity drops to zero with it, so a failed allocation leaves the two in agreement.
        band_.reset();
        bandCapacity_ = 0;
        band_.reset(new (std::nothrow) uint32_t[pixels]);
        if (!band_)
            return false;
        bandCapacity_ = pixels;
    }
    try {
        drawn_.assign(rows, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

uint16_t RenderContext::deliver(uint32_t firstUnit, uint32_t units) {
    uint32_t* const bits = band_.get();
    for (uint32_t u = 0; u < units; ++u) {
        uint32_t unit = firstUnit + u;
        uint32_t top = unit * kUnitLines;
        // For a page of 100 rows, unit 1 starts at row 64 and has min(64, 36) = 36 lines, so the
        // rectangle passed on ends at row 35 of the unit. Its right and bottom edges are
        // inclusive.
        uint32_t lines = std::min<uint32_t>(kUnitLines, uint32_t(height_) - top);
        uint32_t* unitBits = bits + size_t(u) * kUnitLines * stridePx_;
        bool blank = true;
        // Undrawn rows go out white, those below the page's last line in a short last unit included:
        // readers take the unit's buffer whole.
        for (uint32_t y = 0; y < kUnitLines; ++y) {
            uint32_t* r = unitBits + size_t(y) * stridePx_;
            uint8_t& drawn = drawn_[size_t(u) * kUnitLines + y];
            if (!drawn) {
                std::fill(r, r + stridePx_, kWhite);
                drawn = 1;
            } else if (blank && y < lines) {
                // A row that was drawn on may still be all white, so its pixels decide. The scan
                // stops mattering once a unit has any other colour, and neither the padding right
                // of the page nor the lines below it count.
                blank = std::all_of(r, r + width_, [](uint32_t p) { return p == kWhite; });
            }
        }
        ImmdBandRect rect{0, 0, width_ - 1, int32_t(lines) - 1};
        // A false answer ends the delivery at once; the units after this one are not sent.
        if (!callback_(blank ? ImmdBandWhite : ImmdBandDrawn, uint16_t(unit),
                       reinterpret_cast<const uint8_t*>(unitBits), lines, user_, &rect))
            return ImmdCallbackFailed;
    }
    return ImmdOk;
}

uint16_t RenderContext::nextBand(uint32_t units) {
    if (!pageOpen_)
        return ImmdBadState;
    if (mode_ == 3)
        return ImmdOk; // the whole page is one band, delivered at its end
    // The result is kept until the end: even when the callback fails, the context moves on to the
    // next band, and only then reports the failure.
    uint16_t r = deliver(bandFirst_, bandUnits_);
    bandFirst_ += bandUnits_;
    // Cut to what is left of the page; past the last unit this is 0. The subtraction cannot wrap,
    // as bandFirst_ never passes units_.
    bandUnits_ = std::min(units, units_ - bandFirst_);
    if (!newBand(bandUnits_ * kUnitLines)) {
        // Nothing is drawn until a band is had: the band before is gone.
        bandUnits_ = 0;
        bandY0_ = bandY1_ = int(bandFirst_ * kUnitLines);
        return ImmdNoMemory;
    }
    // The band's rows are counted from the top of the page: two units from unit 3 on cover rows
    // 192 up to, but not including, 320, or end at the page height if that comes first.
    bandY0_ = int(bandFirst_ * kUnitLines);
    bandY1_ = std::min<int>(int((bandFirst_ + bandUnits_) * kUnitLines), height_);
    // Clip masks cover the band they were made in.
    clip_.reset();
    clipStack_.clear();
    return r;
}

uint16_t RenderContext::endPage() {
    if (!pageOpen_)
        return ImmdBadState;
    // Cleared before the delivery, so the page is over even if the callback fails.
    pageOpen_ = false;
    // In band mode only the units the bands asked for go out: the caller's bands end with its page,
    // and the border below it is nobody's page.
    return deliver(bandFirst_, bandUnits_);
}

uint16_t RenderContext::abortPage() {
    if (!pageOpen_)
        return ImmdBadState;
    // The band under way is dropped unsent; bands delivered before it have already gone out.
    pageOpen_ = false;
    return ImmdOk;
}

// ---- path building

uint16_t RenderContext::beginPath() {
    path_.clear();
    keepPath_ = false;
    return ImmdOk;
}

uint16_t RenderContext::moveTo(double x, double y) {
    path_.moveTo({x, y});
    return ImmdOk;
}

uint16_t RenderContext::lineTo(const Pt* points, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        path_.lineTo(points[i]);
    return ImmdOk;
}

uint16_t RenderContext::bezierTo(const Pt* points, uint32_t count) {
    // The whole call is checked before any point is added, so a refused one leaves the path as it
    // was. A count of 0 passes even without a current point.
    if (count % 3)
        return ImmdBadArgument;
    if (count && !path_.hasCurrent)
        return ImmdBadState;
    for (uint32_t i = 0; i < count; i += 3)
        path_.curveTo(points[i], points[i + 1], points[i + 2]);
    return ImmdOk;
}

uint16_t RenderContext::ellipse(const int32_t* v) {
    // The four values are two opposite corners in either order; sorting them keeps left below
    // right and top below bottom for the shape.
    path_.ellipse(std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3]));
    return ImmdOk;
}

uint16_t RenderContext::corners(const int32_t* v) {
    path_.rect(std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3]));
    return ImmdOk;
}

uint16_t RenderContext::closeFigure() {
    path_.close();
    return ImmdOk;
}

uint16_t RenderContext::rectangle(int32_t x, int32_t y, int32_t w, int32_t h) {
    // Summed as doubles, since x + w can exceed 32 bits. A negative size reaches back from the
    // start: x = 10 with w = -4 covers 6 to 10.
    double x1 = double(x) + w, y1 = double(y) + h;
    path_.rect(std::min<double>(x, x1), std::min<double>(y, y1), std::max<double>(x, x1),
               std::max<double>(y, y1));
    return ImmdOk;
}

uint16_t RenderContext::roundRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t rx, int32_t ry) {
    double x1 = double(x) + w, y1 = double(y) + h;
    double l = std::min<double>(x, x1), r = std::max<double>(x, x1), t = std::min<double>(y, y1),
           b = std::max<double>(y, y1);
    // The sign of a radius is ignored and its size cut to half the side: 80 on a box 100 wide
    // becomes 50. If either radius ends up as 0 there is no curve to draw and a plain rectangle is
    // used.
    double crx = std::clamp<double>(std::abs(double(rx)), 0, (r - l) / 2);
    double cry = std::clamp<double>(std::abs(double(ry)), 0, (b - t) / 2);
    if (crx == 0 || cry == 0)
        path_.rect(l, t, r, b);
    else
        path_.roundRect(l, t, r, b, crx, cry);
    return ImmdOk;
}

uint16_t RenderContext::lineRun(const Pt* points, uint32_t count, uint32_t run) {
    if (count == 0)
        return ImmdOk;
    path_.moveTo(points[0]);
    // Uses at most run points after the first; spare points are ignored and a short list gives a
    // shorter line. With 5 points and a run of 10, n is 4.
    uint32_t n = std::min(run, count - 1);
    for (uint32_t i = 1; i <= n; ++i)
        path_.lineTo(points[i]);
    return ImmdOk;
}

uint16_t RenderContext::keepPath() {
    // Holds for one use only: the next stroke, fill or clip clears the flag and leaves the path,
    // and the one after that clears the path.
    keepPath_ = true;
    return ImmdOk;
}

void RenderContext::consumePath() {
    if (keepPath_)
        keepPath_ = false;
    else
        path_.clear();
}

// ---- attributes

uint16_t RenderContext::setLineWidth(uint32_t width) {
    // A width of 0 is allowed and selects the one-pixel pen of drawHairlines, whatever the scale.
    if (width > kMaxLineWidth)
        return ImmdBadArgument;
    lineWidth_ = width;
    return ImmdOk;
}

uint16_t RenderContext::setDash(const int32_t* lengths, uint32_t count) {
    if (count > kMaxDashes || (count && !lengths))
        return ImmdBadArgument;
    // Collected aside first, so that a bad length leaves the present dashes untouched.
    std::vector<double> d;
    double total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (lengths[i] < 0 || uint32_t(lengths[i]) > kMaxLineWidth * 16u)
            return ImmdBadArgument;
        d.push_back(lengths[i]);
        total += lengths[i];
    }
    // Cairo puts a context into an error state when all dash lengths are zero, so such a list must
    // not reach it.
    if (total == 0)
        d.clear(); // nothing but zeros draws as solid
    dashes_ = std::move(d);
    return ImmdOk;
}

uint16_t RenderContext::setEndCap(uint32_t cap) {
    // cap_ and join_ are used as indexes into the three-entry tables in rasterize, which do no
    // check of their own.
    if (cap > 2)
        return ImmdBadArgument;
    cap_ = cap;
    return ImmdOk;
}

uint16_t RenderContext::setJoin(uint32_t join) {
    if (join > 2)
        return ImmdBadArgument;
    join_ = join;
    return ImmdOk;
}

uint16_t RenderContext::setMiterLimit(uint32_t limit) {
    // strokePath and rasterize multiply this by the line width to get their margins, so a cap
    // keeps those from growing without bound. Values below 1 are raised where they are used.
    miterLimit_ = std::min<double>(limit, 1000);
    return ImmdOk;
}

uint16_t RenderContext::setColor(uint8_t r, uint8_t g, uint8_t b, uint32_t which) {
    if (which > 1)
        return ImmdBadArgument;
    (which ? background_ : colour_) = rgb(r, g, b);
    return ImmdOk;
}

uint16_t RenderContext::setBrush(const ImmdBitmap* pattern, uint32_t mode) {
    if (mode > 1)
        return ImmdBadArgument;
    // Without a pattern, mode chooses between solid and hollow; with one, it says whether the
    // clear bits of a one-bit pattern are painted in the background colour.
    if (!pattern) {
        brushKind_ = mode ? BrushKind::Solid : BrushKind::Hollow;
        brushPixels_.clear();
        return ImmdOk;
    }
    if (!validBitmap(*pattern) || uint64_t(pattern->width) * pattern->height > kMaxPatternPixels)
        return ImmdBadArgument;
    // The pattern is decoded to surface pixels right away, with the palette of this moment. The
    // caller's bits are not needed afterwards, and a later setPalette does not change the brush.
    std::vector<uint32_t> px(size_t(pattern->width) * pattern->height);
    const auto* bits = static_cast<const uint8_t*>(pattern->bits);
    for (uint32_t y = 0; y < pattern->height; ++y) {
        const uint8_t* r = bits + size_t(y) * pattern->bytesPerLine;
        for (uint32_t x = 0; x < pattern->width; ++x) {
            uint32_t v = 0, idx = 0;
            switch (pattern->bitCode) {
            case ImmdBits1:
                // The leftmost pixel is the top bit: x = 10 is bit 5 of byte 1. The bit stays 0 or
                // 1 here and gets its colour in brushAt, so setColor still affects a one-bit brush
                // after this.
                v = (r[x / 8] >> (7 - x % 8)) & 1;
                break;
            case ImmdBits4:
                // The left pixel of a pair is the high half of the byte: x = 3 reads the low half
                // of byte 1. An index past the palette's end gives 0, which is black.
                idx = (r[x / 2] >> (x % 2 ? 0 : 4)) & 15;
                v = idx < palette_.size() ? palette_[idx] : 0;
                break;
            case ImmdBits8:
                v = r[x] < palette_.size() ? palette_[r[x]] : 0;
                break;
            case ImmdBitsGrey:
                v = uint32_t(r[x]) * 0x010101u;
                break;
            default:
                v = rgb(r[x * 4], r[x * 4 + 1], r[x * 4 + 2]);
            }
            px[size_t(y) * pattern->width + x] = v;
        }
    }
    brushPixels_ = std::move(px);
    brushW_ = int(pattern->width);
    brushH_ = int(pattern->height);
    brushMono_ = pattern->bitCode == ImmdBits1;
    brushOpaque_ = mode == 1;
    brushKind_ = BrushKind::Pattern;
    return ImmdOk;
}

uint16_t RenderContext::setRop(uint32_t rop) {
    if (rop > 0xFF)
        return ImmdBadArgument;
    rop_ = uint8_t(rop);
    return ImmdOk;
}

uint16_t RenderContext::setTransform(const PageTransform& t) {
    auto unit = [](int32_t v) { return v >= -1 && v <= 1; };
    if (!unit(t.m11) || !unit(t.m12) || !unit(t.m21) || !unit(t.m22))
        return ImmdBadArgument;
    // Only mirrorings and quarter turns pass: one non-zero entry in each row and column. toPage
    // inverts the matrix by transposing it, and drawPicture maps columns and rows apart, both of
    // which hold for these matrices alone.
    bool straight = t.m12 == 0 && t.m21 == 0 && t.m11 != 0 && t.m22 != 0;
    bool turned = t.m11 == 0 && t.m22 == 0 && t.m12 != 0 && t.m21 != 0;
    if (!straight && !turned)
        return ImmdBadArgument;
    a_ = t.m11;
    b_ = t.m21;
    c_ = t.m12;
    d_ = t.m22;
    // A mirrored axis maps the pixel [x, x+1) to [-x-1, -x): shift by one so pixels land on pixels.
    adjX_ = (a_ < 0 || b_ < 0) ? 1 : 0;
    // With d_ = -1 the centre of row 0, 0.5, goes to -0.5 and by the shift back to 0.5, so it is a
    // pixel centre in row 0 again.
    adjY_ = (c_ < 0 || d_ < 0) ? 1 : 0;
    dx_ = t.dx;
    dy_ = t.dy;
    // Moves made with moveOrigin before this call are dropped; only those after it count.
    originX_ = originY_ = 0;
    return ImmdOk;
}

uint16_t RenderContext::moveOrigin(int32_t dx, int32_t dy) {
    // The origin is added after scaling and turning, so these are device pixels, and successive
    // calls add up.
    originX_ += dx;
    originY_ += dy;
    return ImmdOk;
}

uint16_t RenderContext::setScale(float scale) {
    // toPage divides by the scale, so zero, negative and non-finite values must not get in.
    if (!std::isfinite(scale) || scale <= 0 || scale > 1024)
        return ImmdBadArgument;
    scale_ = scale;
    return ImmdOk;
}

uint16_t RenderContext::setPalette(const uint32_t* entries, uint32_t count) {
    if (count > 256 || (count && !entries))
        return ImmdBadArgument;
    palette_.clear();
    // Entries are read as bytes in the order blue, green, red, unused, the reverse of a surface
    // pixel. The bytes 10 20 30 00 in hex become 0x102030.
    const auto* bytes = reinterpret_cast<const uint8_t*>(entries);
    for (uint32_t i = 0; i < count; ++i)
        palette_.push_back(rgb(bytes[i * 4 + 2], bytes[i * 4 + 1], bytes[i * 4]));
    return ImmdOk;
}

// ---- geometry

Pt RenderContext::toDevice(Pt p) const {
    double tx = double(dx_ + originX_), ty = double(dy_ + originY_);
    // The page point is turned or mirrored first, then shifted, scaled and moved. Unturned, at
    // scale 2 and an offset of 10, page x = 3 lands on 16.
    return {scale_ * (a_ * p.x + b_ * p.y + adjX_) + tx, scale_ * (c_ * p.x + d_ * p.y + adjY_) + ty};
}

Pt RenderContext::toPage(double x, double y) const {
    // Undoes toDevice from the outside in, then applies the transposed matrix, which is the
    // inverse here. With b_ = -1 and c_ = 1 at scale 1 and no offset, page (2, 5) goes to (-4, 2);
    // back, u is -5 and v is 2, giving (2, 5).
    double u = (x - double(dx_ + originX_)) / scale_ - adjX_,
           v = (y - double(dy_ + originY_)) / scale_ - adjY_;
    return {a_ * u + c_ * v, b_ * u + d_ * v};
}

// Strokes pass a shift of 0.5, so whole coordinates run through pixel centres, and get the nudge
// as well; fills and clips pass 0 and keep to pixel corners. The shift is applied before the
// transform, so it turns with the page.
RenderContext::DevicePath RenderContext::devicePath(double shift) const {
    DevicePath out;
    out.ops = path_.ops;
    out.pts.reserve(path_.pts.size());
    for (Pt p : path_.pts)
        out.pts.push_back(shift ? toDevice({p.x + shift + kNudgeX, p.y + shift + kNudgeY}) : toDevice(p));
    return out;
}

Box RenderContext::drawable() const {
    // Boxes for drawing come from here, which keeps them within the present band's rows and the
    // clip's box. compose depends on both when it looks up surface rows and clip mask bytes.
    Box b{0, bandY0_, width_, bandY1_};
    if (clip_)
        b = b.intersect(clip_->box);
    return b;
}

bool RenderContext::inRange(const DevicePath& path) const {
    // Asked as a negated "within", so that a NaN, for which every comparison is false, counts as
    // out of range.
    for (Pt p : path.pts)
        if (!(p.x >= -kSafeReach && p.y >= -kSafeReach && p.x <= width_ + kSafeReach &&
              p.y <= height_ + kSafeReach))
            return false;
    return true;
}

// Leaves the shape in maskBits_, with the box's top left pixel at the first byte and maskStride_
// between rows. The box must not be empty, and the mask lasts only until the next call.
void RenderContext::rasterize(const Box& box, const DevicePath& path, bool stroke, uint32_t fillRule) {
    const int w = box.width(), h = box.y1 - box.y0;
    // A context in an error state stays in it: start afresh rather than draw nothing from then on.
    if (canvas_ && cairo_status(canvas_->cr) != CAIRO_STATUS_SUCCESS)
        canvas_.reset();
    if (!canvas_ || canvas_->width < w || canvas_->height < h) {
        // Sides grow in steps of 256 and never shrink, so that shapes of slowly rising size do not
        // make a new canvas each time: a need of 300 gives 555 / 256 * 256 = 512.
        auto grown = [](int have, int need) { return std::max(have, (need + 255) / 256 * 256); };
        int cw = canvas_ ? grown(canvas_->width, w) : grown(0, w),
            ch = canvas_ ? grown(canvas_->height, h) : grown(0, h);
        canvas_.reset();
        canvas_ = std::make_unique<MaskCanvas>(cw, ch);
    }
    maskBits_ = canvas_->bits.data();
    maskStride_ = canvas_->stride;
    // Only the box's part is cleared. The rest of the canvas may hold older shapes, so readers
    // must stay within the box.
    for (int y = 0; y < h; ++y)
        std::memset(canvas_->bits.data() + size_t(y) * maskStride_, 0, size_t(w));
    if (stroke && lineWidth_ == 0) {
        drawHairlines(box, path);
        return;
    }
    cairo_t* cr = canvas_->cr;
    // Clip and dashes persist in the cairo context from the shape before. A new clip only narrows
    // the old one, hence the reset; it is needed because the canvas can be larger than the box.
    // Clipping also uses up the rectangle's path.
    cairo_reset_clip(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_clip(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    const double ox = box.x0, oy = box.y0;
    double lineWidth = lineWidth_ ? lineWidth_ * scale_ : 1.0;
    if (stroke) {
        cairo_set_line_width(cr, lineWidth);
        static constexpr cairo_line_cap_t caps[] = {CAIRO_LINE_CAP_BUTT, CAIRO_LINE_CAP_ROUND,
                                                    CAIRO_LINE_CAP_SQUARE};
        static constexpr cairo_line_join_t joins[] = {CAIRO_LINE_JOIN_ROUND, CAIRO_LINE_JOIN_BEVEL,
                                                      CAIRO_LINE_JOIN_MITER};
        cairo_set_line_cap(cr, caps[cap_]);
        cairo_set_line_join(cr, joins[join_]);
        cairo_set_miter_limit(cr, std::max(miterLimit_, 1.0));
    } else {
        cairo_set_fill_rule(cr, fillRule ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    }
    std::vector<double> dashes;
    // Dash lengths are set in page units and scaled here, like the line width.
    for (double d : dashes_)
        dashes.push_back(d * scale_);
    auto setDashes = [&](double offset) {
        if (stroke && !dashes.empty())
            cairo_set_dash(cr, dashes.data(), int(dashes.size()), offset);
    };

    if (inRange(path)) {
        size_t k = 0;
        for (Path::Op op : path.ops) {
            switch (op) {
            case Path::Move:
                cairo_move_to(cr, path.pts[k].x - ox, path.pts[k].y - oy);
                ++k;
                break;
            case Path::Line:
                cairo_line_to(cr, path.pts[k].x - ox, path.pts[k].y - oy);
                ++k;
                break;
            case Path::Curve:
                cairo_curve_to(cr, path.pts[k].x - ox, path.pts[k].y - oy, path.pts[k + 1].x - ox,
                               path.pts[k + 1].y - oy, path.pts[k + 2].x - ox, path.pts[k + 2].y - oy);
                k += 3;
                break;
            case Path::Close:
                cairo_close_path(cr);
                break;
            }
        }
        setDashes(0);
        if (stroke)
            cairo_stroke(cr);
        else
            cairo_fill(cr);
        cairo_surface_flush(canvas_->surface);
        return;
    }

    // Coordinates far off the surface: flatten and cut the figures to the surface (plus what a stroke
    // can reach) before cairo sees them, so its fixed point never overflows.
    double margin = stroke ? lineWidth * std::max(miterLimit_, 2.0) + 4 : 2;
    // The limits are those of the surface, not of the box, widened so that the false ends made by
    // cutting, with their caps, fall off the page. A 10 pixel line with a miter limit of 10 gets a
    // margin of 104.
    double x0 = -margin, y0 = -margin, x1 = width_ + margin, y1 = height_ + margin;
    std::vector<Polyline> lines = flatten(path.ops, path.pts, x0, y0, x1, y1);
    auto emit = [&](const std::vector<Pt>& pts) {
        cairo_move_to(cr, pts[0].x - ox, pts[0].y - oy);
        for (size_t i = 1; i < pts.size(); ++i)
            cairo_line_to(cr, pts[i].x - ox, pts[i].y - oy);
    };
    if (!stroke) {
        // All figures are gathered into one path and filled at once, since the fill rule needs to
        // see them together: filled one by one, an inner figure could not leave a hole.
        for (const Polyline& l : lines) {
            std::vector<Pt> poly = clipPolygon(l.pts, x0, y0, x1, y1);
            if (poly.size() >= 3) {
                emit(poly);
                cairo_close_path(cr);
            }
        }
        cairo_fill(cr);
        cairo_surface_flush(canvas_->surface);
        return;
    }
    for (const Polyline& l : lines) {
        std::vector<Pt> pts = l.pts;
        if (l.closed)
            pts.push_back(pts.front());
        std::vector<Pt> run;
        // walked is the distance along the whole figure and runStart the point in it where the
        // visible run begins, used as dash offset. With dashes of 30 and 10, a run starting at 85
        // begins 5 into a dash, just as if the hidden part had been drawn.
        double walked = 0, runStart = 0;
        auto flush = [&] {
            if (run.size() >= 2) {
                emit(run);
                setDashes(runStart);
                cairo_stroke(cr);
            }
            run.clear();
        };
        for (size_t i = 1; i < pts.size(); ++i) {
            Pt a = pts[i - 1], b = pts[i];
            double len = std::hypot(b.x - a.x, b.y - a.y);
            Pt ca = a, cb = b;
            if (clipSegment(ca, cb, x0, y0, x1, y1)) {
                // A start moved by the clipping means the line comes in from outside, so an
                // earlier run ends and a new one begins. A moved end likewise closes the run after
                // its last point; unbroken segments share one run and keep their joins.
                bool enters = ca.x != a.x || ca.y != a.y;
                if (enters || run.empty()) {
                    flush();
                    runStart = walked + std::hypot(ca.x - a.x, ca.y - a.y);
                    run.push_back(ca);
                }
                run.push_back(cb);
                if (cb.x != b.x || cb.y != b.y)
                    flush();
            } else {
                flush();
            }
            // Hidden and cut segments count with their full length, or the dashes would shift on
            // returning to the surface.
            walked += len;
        }
        flush();
    }
    cairo_surface_flush(canvas_->surface);
}

// The thinnest pen: one pixel a step along the major axis, at the pixel centres the segment passes, the
// first point drawn and the last left to the segment that follows (so a joint or a closed figure's start
// is painted once). Dashes are measured along the segment.
void RenderContext::drawHairlines(const Box& box, const DevicePath& path) {
    // The margin only decides where curves are subdivided finely; the pixels themselves are held
    // to the box further down.
    const double margin = 2;
    std::vector<Polyline> lines =
        flatten(path.ops, path.pts, -margin, -margin, width_ + margin, height_ + margin);
    std::vector<double> dashes;
    double period = 0;
    for (double d : dashes_) {
        dashes.push_back(d * scale_);
        period += d * scale_;
    }
    auto on = [&](double pos) {
        if (period <= 0)
            return true;
        // With dashes of 30 and 10, position 85 leaves 5, inside the first dash, so it is on; 75
        // leaves 35, which is 5 into the gap. The first pixel's centre can lie just before the
        // segment's start; a negative remainder then falls into the first dash.
        double r = std::fmod(pos, period);
        for (size_t i = 0; i < dashes.size(); ++i) {
            if (r < dashes[i])
                return i % 2 == 0;
            r -= dashes[i];
        }
        return false;
    };
    uint8_t* bits = canvas_->bits.data();
    for (Polyline& l : lines) {
        if (l.closed)
            l.pts.push_back(l.pts.front());
        double walked = 0;
        for (size_t i = 1; i < l.pts.size(); ++i) {
            Pt a = l.pts[i - 1], b = l.pts[i];
            double len = std::hypot(b.x - a.x, b.y - a.y);
            const bool alongX = std::abs(b.x - a.x) >= std::abs(b.y - a.y);
            double am = alongX ? a.x : a.y, bm = alongX ? b.x : b.y, an = alongX ? a.y : a.x,
                   bn = alongX ? b.y : b.x;
            // The longer axis has no extent, so the segment has no length: it paints nothing, and
            // the division by bm - am below is avoided.
            if (am == bm) {
                walked += len;
                continue;
            }
            // The pixels from the start's (included) towards the end's (left out), within the box.
            const int lo = alongX ? box.x0 : box.y0, hi = alongX ? box.x1 : box.y1;
            // From 2.5 to 6.5 the pixels are 2 to 5; the other way, from 6.5 to 2.5, they are 6 to
            // 3. Either way the end's pixel is left to the next segment.
            double first = std::floor(am), last = bm > am ? std::floor(bm) - 1 : std::floor(bm) + 1;
            // The lower bound may go up to hi and the upper one down to lo - 1, so a segment
            // wholly beside the box gives an empty loop instead of painting the edge pixel.
            double from = std::clamp(std::min(first, last), double(lo), double(hi)),
                   to = std::clamp(std::max(first, last), double(lo) - 1, double(hi) - 1);
            for (int64_t k = int64_t(from); k <= int64_t(to); ++k) {
                // The other coordinate is taken where the line passes the pixel's centre. From
                // (2.5, 1.5) to (6.5, 3.5), k = 4 gives t = 0.5 and n = floor(2.5) = 2, so pixel
                // (4, 2).
                double t = (k + 0.5 - am) / (bm - am);
                double n = std::floor(an + t * (bn - an));
                int x = int(alongX ? k : int64_t(n)), y = int(alongX ? int64_t(n) : k);
                if (!alongX && (n < box.x0 || n >= box.x1))
                    continue;
                if (alongX && (n < box.y0 || n >= box.y1))
                    continue;
                if (on(walked + t * len))
                    bits[size_t(y - box.y0) * maskStride_ + size_t(x - box.x0)] = 255;
            }
            walked += len;
        }
    }
}

// ---- composition

template <class Fill> void RenderContext::compose(const Box& box, Fill&& fill) {
    const int w = box.width();
    // These row buffers live on between rows. fill writes coverage and pattern for a row, and a
    // source if it returns kOwnSource; it may also point cov at memory of its own. With a solid
    // pattern it may write the pattern on the first row only.
    cov_.resize(size_t(w));
    rowP_.resize(size_t(w));
    rowS_.resize(size_t(w));
    const Clip* clip = clip_.get();
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    for (int y = box.y0; y < box.y1; ++y) {
        const uint8_t* cov = cov_.data();
        const int how = fill(y, cov_.data(), cov, rowP_.data(), rowS_.data());
        const bool ownS = how & kOwnSource;
        // Raster operation 0xF0 yields the pattern alone, so a pattern of one colour needs neither
        // source nor destination and runs can simply be filled.
        const bool plainFill = (how & kSolidPattern) && rop_ == 0xF0;
        if (clip && !clip->mask.empty()) {
            // The mask's rows are exactly as wide as the clip's box. The offset is valid only
            // because the box being drawn lies inside the clip's box, as drawable() ensures.
            const uint8_t* cm =
                clip->mask.data() + size_t(y - clip->box.y0) * clip->box.width() + (box.x0 - clip->box.x0);
            // The overlap goes into cov_ even when cov points elsewhere, so a mask that fill lent
            // out is not altered.
            for (int i = 0; i < w; ++i)
                cov_[size_t(i)] = cov[i] && cm[i];
            cov = cov_.data();
        }
        uint32_t* dst = row(y) + box.x0;
        int i = 0;
        while (i < w) {
            // Coverage is any non-zero byte. Outlines leave most of their box empty and fills are long
            // runs: both are walked eight pixels at a time.
            uint64_t eight;
            while (i + 8 <= w && (std::memcpy(&eight, cov + i, 8), eight == 0))
                i += 8;
            while (i < w && !cov[i])
                ++i;
            int start = i;
            // The expression is non-zero exactly when one of the eight bytes is zero: a 0 minus 1
            // sets the top bit, which ~eight lets through. The loop below then finds the run's
            // exact end. memcpy is used because the position has no set alignment.
            while (i + 8 <= w && (std::memcpy(&eight, cov + i, 8), ((eight - kOnes) & ~eight & kHighs) == 0))
                i += 8;
            while (i < w && cov[i])
                ++i;
            // Happens only when the rest of the row is empty and i has reached its end.
            if (i == start)
                continue;
            if (plainFill)
                std::fill(dst + start, dst + i, rowP_[0] & kKeep);
            else
                vkr::gdi::composeRow(rop_, rowP_.data() + start, ownS ? rowS_.data() + start : nullptr,
                                     dst + start, size_t(i - start), kKeep);
        }
    }
}

bool RenderContext::brushAt(double px, double py, uint32_t& out) const {
    // The pattern repeats from the page's origin, so it turns with the page and does not break at
    // band edges. The remainder of a negative number is negative: -1 in a pattern 8 wide becomes
    // 7.
    int64_t u = int64_t(std::floor(px)) % brushW_, v = int64_t(std::floor(py)) % brushH_;
    if (u < 0)
        u += brushW_;
    if (v < 0)
        v += brushH_;
    uint32_t raw = brushPixels_[size_t(v) * brushW_ + size_t(u)];
    if (!brushMono_) {
        out = raw;
        return true;
    }
    if (raw) {
        out = colour_;
        return true;
    }
    // A clear bit in a one-bit brush gives the background colour, but the result tells whether to
    // paint it at all. paintMask uses that as coverage; drawPicture takes the colour regardless.
    out = background_;
    return brushOpaque_;
}

void RenderContext::paintMask(const Box& box, bool strokeColour) {
    // Without a pattern brush the plain colour is used. This is why a stroke still shows under a
    // hollow brush, while fillPath turns such a brush away before it gets here.
    const bool pattern = brushKind_ == BrushKind::Pattern && !strokeColour;
    compose(box, [&](int y, uint8_t* cov, const uint8_t*& coverage, uint32_t* P, uint32_t*) -> int {
        const uint8_t* m = maskBits_ + size_t(y - box.y0) * maskStride_;
        const int w = box.width();
        if (!pattern) {
            coverage = m; // without antialiasing the mask is 0 or 255
            if (y == box.y0)
                std::fill(P, P + w, colour_);
            return kSolidPattern;
        }
        for (int i = 0; i < w; ++i)
            cov[i] = m[i] != 0;
        for (int i = 0; i < w; ++i) {
            if (!cov[i])
                continue;
            // The pixel's centre is taken back to the page to find its place in the pattern; a
            // transparent bit then removes the pixel from the coverage.
            Pt q = toPage(box.x0 + i + 0.5, y + 0.5);
            cov[i] = brushAt(q.x, q.y, P[i]);
        }
        return 0;
    });
}

// A path's device box, grown by what a stroke adds around it.
static Box pathBox(const std::vector<Pt>& pts, double grow) {
    double lx = 1e300, ly = 1e300, hx = -1e300, hy = -1e300;
    for (Pt p : pts) {
        lx = std::min(lx, p.x);
        hx = std::max(hx, p.x);
        ly = std::min(ly, p.y);
        hy = std::max(hy, p.y);
    }
    // Casting a double outside int's range is undefined, so values are clamped first; 2e9 also
    // leaves room for the 1 added below.
    auto clampInt = [](double v) { return int(std::clamp(v, -2e9, 2e9)); };
    return {clampInt(std::floor(lx - grow)), clampInt(std::floor(ly - grow)),
            clampInt(std::ceil(hx + grow)) + 1, clampInt(std::ceil(hy + grow)) + 1};
}

uint16_t RenderContext::strokePath() {
    if (!pageOpen_)
        return ImmdBadState;
    if (!path_.pts.empty()) {
        double w = lineWidth_ ? lineWidth_ * scale_ : 1.0;
        // A mitred corner can reach the miter limit times half the width; the least factor of 2
        // covers square caps. For a width of 4 and a limit of 10 the box grows by 22.
        double grow = w * std::max(miterLimit_, 2.0) / 2 + 2;
        DevicePath dev = devicePath(0.5);
        Box box = pathBox(dev.pts, grow).intersect(drawable());
        if (!box.empty()) {
            rasterize(box, dev, true, 0);
            paintMask(box, brushKind_ != BrushKind::Pattern);
        }
    }
    // The path is used up even when it lay outside the band or was empty, but not when the call
    // was refused for lack of a page.
    consumePath();
    return ImmdOk;
}

uint16_t RenderContext::fillPath(uint32_t fillRule) {
    if (fillRule > 1)
        return ImmdBadArgument;
    if (!pageOpen_)
        return ImmdBadState;
    if (!path_.pts.empty() && brushKind_ != BrushKind::Hollow) {
        DevicePath dev = devicePath(0);
        Box box = pathBox(dev.pts, 1).intersect(drawable());
        if (!box.empty()) {
            rasterize(box, dev, false, fillRule);
            paintMask(box, false);
        }
    }
    consumePath();
    return ImmdOk;
}

uint16_t RenderContext::clipPath(uint32_t fillRule) {
    if (fillRule > 1)
        return ImmdBadArgument;
    if (!pageOpen_)
        return ImmdBadState;
    // The new clip is cut by the top of the stack, not by the current clip. Two clipPath calls in
    // a row therefore replace one another; to narrow a clip, push it first.
    const Clip* base = clipStack_.empty() ? nullptr : clipStack_.back().get();
    Box area{0, bandY0_, width_, bandY1_};
    if (base)
        area = area.intersect(base->box);
    // A fresh object each time, since the current one may also be held by the stack and must not
    // change there. An empty path rasterizes nothing and leaves it as made.
    auto clip = std::make_shared<Clip>();
    DevicePath dev = devicePath(0);
    Box box = dev.pts.empty() ? Box{} : pathBox(dev.pts, 1).intersect(area);
    if (!box.empty()) {
        rasterize(box, dev, false, fillRule);
        const int w = box.width(), h = box.y1 - box.y0;
        // Any non-zero byte is inside. Under a clip of its own the mask is the two masks' overlap;
        // else the rasterized rows stand as they are.
        const uint8_t* in = maskBits_;
        size_t inStride = maskStride_;
        if (base && !base->mask.empty()) {
            clip->mask.resize(size_t(w) * h);
            for (int y = 0; y < h; ++y) {
                const uint8_t* m = maskBits_ + size_t(y) * maskStride_;
                const uint8_t* bm =
                    base->mask.data() + size_t(box.y0 + y - base->box.y0) * base->box.width() + (box.x0 - base->box.x0);
                uint8_t* out = clip->mask.data() + size_t(y) * w;
                for (int i = 0; i < w; ++i)
                    out[i] = (m[i] != 0) & (bm[i] != 0);
            }
            in = clip->mask.data();
            inStride = size_t(w);
        }
        // The rows and columns that have an inside pixel.
        int tx0 = w, tx1 = 0, ty0 = h, ty1 = 0;
        auto inside = [](uint8_t v) { return v != 0; };
        for (int y = 0; y < h; ++y) {
            const uint8_t* r = in + size_t(y) * inStride;
            const uint8_t* first = std::find_if(r, r + w, inside);
            if (first == r + w)
                continue;
            // Searches from the right back to the first inside pixel, and base() turns the hit
            // into the position just after it, so tx1 is an exclusive end like the box's.
            const uint8_t* last =
                std::find_if(std::make_reverse_iterator(r + w), std::make_reverse_iterator(first), inside).base();
            tx0 = std::min(tx0, int(first - r));
            tx1 = std::max(tx1, int(last - r));
            ty0 = std::min(ty0, y);
            ty1 = y + 1;
        }
        // Outside the inside pixels' box nothing is drawn, so the clip keeps only that box; where all
        // of it is inside (a rectangle), the box alone is the clip and pictures take their plain path.
        if (ty0 < ty1 && tx0 < tx1) {
            const int tw = tx1 - tx0;
            bool whole = true;
            // A zero byte anywhere in the trimmed rows means a mask is needed; otherwise it is
            // left empty, which compose and drawPicture take as "the box alone".
            for (int y = ty0; y < ty1 && whole; ++y)
                whole = !std::memchr(in + size_t(y) * inStride + tx0, 0, size_t(tw));
            // Copied into a separate vector because in may point into clip->mask itself, which is
            // replaced only after the last read.
            std::vector<uint8_t> kept;
            if (!whole) {
                kept.resize(size_t(tw) * (ty1 - ty0));
                for (int y = ty0; y < ty1; ++y)
                    std::memcpy(kept.data() + size_t(y - ty0) * tw, in + size_t(y) * inStride + tx0, size_t(tw));
            }
            clip->mask = std::move(kept);
            clip->box = {box.x0 + tx0, box.y0 + ty0, box.x0 + tx1, box.y0 + ty1};
        } else {
            clip->mask.clear();
        }
    }
    clip_ = std::move(clip);
    consumePath();
    return ImmdOk;
}

uint16_t RenderContext::pushClip() {
    // The current clip stays in force after the push. A push without any clip stores null, and
    // clipPath then has nothing to cut by.
    if (clipStack_.size() >= kMaxClipDepth)
        return ImmdBadState;
    clipStack_.push_back(clip_);
    return ImmdOk;
}

uint16_t RenderContext::popClip() {
    if (!clipStack_.empty())
        clipStack_.pop_back();
    // The clip that comes into force is the entry beneath the dropped one, not the dropped one
    // itself. With nothing beneath, or on an empty stack, drawing is no longer clipped.
    clip_ = clipStack_.empty() ? nullptr : clipStack_.back();
    return ImmdOk;
}

uint16_t RenderContext::setPixel(int32_t x, int32_t y) {
    if (!pageOpen_)
        return ImmdBadState;
    // The pixel's centre is mapped, as a corner could fall into a neighbour once the page is
    // mirrored. At any scale this paints a single device pixel.
    Pt d = toDevice({x + 0.5, y + 0.5});
    // Compared as doubles before the conversion to int, which a far-off position would overflow.
    double fx = std::floor(d.x), fy = std::floor(d.y);
    if (fx < 0 || fy < 0 || fx >= width_ || fy >= height_)
        return ImmdOk;
    Box box = Box{int(fx), int(fy), int(fx) + 1, int(fy) + 1}.intersect(drawable());
    if (!box.empty())
        compose(box, [&](int, uint8_t* cov, const uint8_t*&, uint32_t* P, uint32_t*) -> int {
            cov[0] = 1;
            P[0] = colour_;
            return kSolidPattern;
        });
    return ImmdOk;
}

// ---- pictures

namespace {
bool gFastPaths = true;

void pickColumnsPlain(uint32_t* dst, const uint8_t* line, const int32_t* columns, int n) {
    for (int i = 0; i < n; ++i) {
        uint32_t v; // red, green, blue, unused: the surface's own order
        // memcpy, because a source line need not be aligned for 32-bit reads.
        std::memcpy(&v, line + size_t(columns[i]) * 4, 4);
        dst[i] = v & kKeep;
    }
}

#if defined(__x86_64__)
// Eight pixels at a time where their source columns lie within eight pixels from the first: one load of
// those eight and a lane shuffle (an enlarged picture's columns mostly do). Gathers cost more here than
// the plain loop. Other runs of eight take the plain loop.
__attribute__((target("avx2"))) void pickColumnsAvx2(uint32_t* dst, const uint8_t* line, const int32_t* columns,
                                                     int n, uint32_t width) {
    const __m256i keep = _mm256_set1_epi32(int32_t(kKeep)), outside = _mm256_set1_epi32(~7);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const int32_t first = columns[i];
        const __m256i rel = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns + i)),
                                             _mm256_set1_epi32(first));
        // The load takes eight whole pixels and must end within the line: for a width of 100,
        // first = 93 fails. The second test fails if an offset has a bit above the low three,
        // which covers 8 and more as well as negative ones.
        if (uint32_t(first) + 8 > width || !_mm256_testz_si256(rel, outside)) {
            pickColumnsPlain(dst + i, line, columns + i, 8);
            continue;
        }
        // The offsets themselves serve as the shuffle: columns 5 5 6 6 7 7 8 8 give 0 0 1 1 2 2 3
        // 3, picking from pixels 5 to 12 just loaded.
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + size_t(first) * 4));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                            _mm256_and_si256(_mm256_permutevar8x32_epi32(v, rel), keep));
    }
    pickColumnsPlain(dst + i, line, columns + i, n - i);
}
#endif
} // namespace

// Off sends PickColumns to the plain loop, which gives the same pixels. The switch is shared by
// the whole process.
void UseFastPaths(bool on) {
    gFastPaths = on;
}

void PickColumns(uint32_t* dst, const uint8_t* line, uint32_t width, const int32_t* columns, int n) {
#if defined(__x86_64__)
    // The processor is asked once, on the first call. Columns must lie within the line, as neither
    // loop checks them.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (gFastPaths && avx2)
        return pickColumnsAvx2(dst, line, columns, n, width);
#endif
    (void)width;
    pickColumnsPlain(dst, line, columns, n);
}

// Points at the caller's bits without owning them, so it is good only for the length of one
// drawPicture call.
struct RenderContext::Source {
    const uint8_t* bits;
    uint32_t width, height, bytesPerLine, bitCode;
    bool block; // a bit block: set bits in the colour, clear bits untouched
};

uint16_t RenderContext::drawPicture(const Source& src, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!pageOpen_)
        return ImmdBadState;
    if (w == 0 || h == 0)
        return ImmdOk;
    // The destination in device pixels: those whose centres fall inside the transformed rectangle.
    Pt p0 = toDevice({double(x), double(y)}), p1 = toDevice({double(x) + w, double(y) + h});
    // A pixel belongs to the picture if its centre does. Edges at 2.3 and 5.6 give ceil(1.8) = 2
    // and ceil(5.1) = 6, so pixels 2 to 5; pictures that share an edge neither overlap nor leave a
    // gap.
    auto first = [](double a, double b) { return std::ceil(std::min(a, b) - 0.5); };
    auto last = [](double a, double b) { return std::ceil(std::max(a, b) - 0.5); };
    Box area = drawable();
    // Limited to the drawable area while still doubles, so the conversion to int below cannot
    // overflow.
    double bx0 = std::max<double>(first(p0.x, p1.x), area.x0),
           bx1 = std::min<double>(last(p0.x, p1.x), area.x1);
    double by0 = std::max<double>(first(p0.y, p1.y), area.y0),
           by1 = std::min<double>(last(p0.y, p1.y), area.y1);
    if (bx0 >= bx1 || by0 >= by1)
        return ImmdOk;
    Box box{int(bx0), int(by0), int(bx1), int(by1)};
    const bool swap = a_ == 0;
    // Source index along one page axis from a page coordinate, nearest pixel by centres.
    auto sourceIndex = [](double q, int32_t start, int32_t extent, uint32_t size) -> int32_t {
        // A negative extent mirrors the picture: the distance is measured back from the start.
        // With start 10, extent -4 and size 8, position 9.5 gives 0.5 * 8 / 4 = 1. The clamp
        // catches rounding at the edges, and the zero extent was ruled out above.
        long double u = extent > 0 ? (long double)q - start : (long double)start - q;
        long double s = std::floor(u * size / std::abs((long double)extent));
        return int32_t(std::clamp<long double>(s, 0, size - 1));
    };
    // A straight transform maps device columns to page x alone, a turned one to page y alone: the column
    // map depends on no row, and a picture drawn band after band reuses it.
    const ColumnMap::Key key{box.x0, box.x1, a_, b_, dx_ + originX_, scale_, adjX_,
                             swap ? y : x, swap ? h : w, swap ? src.height : src.width};
    // The key holds all that the columns depend on; a new influence on them must be added there,
    // or an old map would be used. It is stored only after the map is filled.
    if (!(colMap_.key == key) || colMap_.columns.size() != size_t(box.width())) {
        colMap_.columns.resize(size_t(box.width()));
        for (int X = box.x0; X < box.x1; ++X) {
            Pt q = toPage(X + 0.5, box.y0 + 0.5);
            colMap_.columns[size_t(X - box.x0)] =
                swap ? sourceIndex(q.y, y, h, src.height) : sourceIndex(q.x, x, w, src.width);
        }
        colMap_.key = key;
        colMap_.oneToOne = true;
        // Columns that rise by one each can be read as one unbroken stretch. A single column
        // counts as such too.
        for (size_t i = 1; i < colMap_.columns.size() && colMap_.oneToOne; ++i)
            colMap_.oneToOne = colMap_.columns[i] == colMap_.columns[0] + int32_t(i);
    }
    const std::vector<int32_t>& colMap = colMap_.columns;
    std::vector<int32_t> rowMap(size_t(box.y1 - box.y0));
    for (int Y = box.y0; Y < box.y1; ++Y) {
        Pt q = toPage(box.x0 + 0.5, Y + 0.5);
        rowMap[size_t(Y - box.y0)] =
            swap ? sourceIndex(q.x, x, w, src.width) : sourceIndex(q.y, y, h, src.height);
    }
    auto pixel = [&](uint32_t sc, uint32_t sr, bool& set) -> uint32_t {
        // set is written only for one-bit sources, so others keep the caller's true. One-bit
        // pixels of a bitmap go through the palette as index 0 or 1.
        const uint8_t* r = src.bits + size_t(sr) * src.bytesPerLine;
        uint32_t idx;
        switch (src.bitCode) {
        case ImmdBits1:
            idx = (r[sc / 8] >> (7 - sc % 8)) & 1;
            set = idx != 0;
            break;
        case ImmdBits4:
            idx = (r[sc / 2] >> (sc % 2 ? 0 : 4)) & 15;
            break;
        case ImmdBits8:
            idx = r[sc];
            break;
        case ImmdBitsGrey:
            return uint32_t(r[sc]) * 0x010101u;
        default:
            return rgb(r[sc * 4], r[sc * 4 + 1], r[sc * 4 + 2]);
        }
        return idx < palette_.size() ? palette_[idx] : 0;
    };
    const bool pattern = brushKind_ == BrushKind::Pattern;
    // Raster operation 0xCC yields the source alone, so neither brush nor old pixels matter. A
    // clip without a mask is no obstacle, as its box has already cut the area.
    if (!swap && src.bitCode == ImmdBitsRgb && !src.block && rop_ == 0xCC &&
        !(clip_ && !clip_->mask.empty())) {
        // A photo copied as it is: straight from its lines into the surface.
        for (int Y = box.y0; Y < box.y1; ++Y) {
            const uint8_t* r = src.bits + size_t(rowMap[size_t(Y - box.y0)]) * src.bytesPerLine;
            uint32_t* dst = rowOver(Y, box.x0, box.x1) + box.x0;
            if (Y > box.y0 && rowMap[size_t(Y - box.y0)] == rowMap[size_t(Y - 1 - box.y0)]) {
                // An enlarged picture repeats its line: the row above is that line already.
                std::memcpy(dst, row(Y - 1) + box.x0, size_t(box.width()) * sizeof *dst);
                continue;
            }
            if (colMap_.oneToOne) {
                // Column for column: one pass the compiler widens.
                const uint8_t* s = r + size_t(colMap[0]) * 4;
                for (int i = 0, n = box.width(); i < n; ++i) {
                    uint32_t v;
                    std::memcpy(&v, s + size_t(i) * 4, 4);
                    dst[i] = v & kKeep;
                }
                continue;
            }
            PickColumns(dst, r, src.width, colMap.data(), box.width());
        }
        return ImmdOk;
    }
    compose(box, [&](int Y, uint8_t* cov, const uint8_t*&, uint32_t* P, uint32_t* S) -> int {
        const int n = box.width();
        const int32_t rv = rowMap[size_t(Y - box.y0)];
        if (!swap && src.bitCode == ImmdBitsRgb && !src.block) {
            // The common photo: one source line, four bytes a pixel.
            const uint8_t* r = src.bits + size_t(rv) * src.bytesPerLine;
            for (int i = 0; i < n; ++i) {
                const uint8_t* q = r + size_t(colMap[size_t(i)]) * 4;
                S[i] = rgb(q[0], q[1], q[2]);
            }
        } else {
            for (int i = 0; i < n; ++i) {
                // On a turned page a device row runs along a source column, so the roles of the
                // two maps change over.
                uint32_t sc = uint32_t(swap ? rv : colMap[size_t(i)]),
                         sr = uint32_t(swap ? colMap[size_t(i)] : rv);
                bool set = true;
                S[i] = pixel(sc, sr, set);
                if (src.block)
                    cov[i] = set;
            }
        }
        if (src.block) {
            // Only the bit's coverage counts for a block; the value read into S is replaced. The
            // colour goes into both source and pattern, so the raster operation finds it in
            // either.
            std::fill(S, S + n, colour_);
            std::fill(P, P + n, colour_);
            return kOwnSource | kSolidPattern;
        }
        // Needed on each row, since compose writes the clip's overlap into this same buffer;
        // without it, holes from the row above would stay.
        std::fill(cov, cov + n, uint8_t(1));
        if (pattern) {
            for (int i = 0; i < n; ++i) {
                Pt q = toPage(box.x0 + i + 0.5, Y + 0.5);
                brushAt(q.x, q.y, P[i]);
            }
        } else if (Y == box.y0) {
            // Once is enough: the pattern row keeps its contents through the whole compose call.
            std::fill(P, P + n, colour_);
        }
        return pattern ? kOwnSource : kOwnSource | kSolidPattern;
    });
    return ImmdOk;
}

uint16_t RenderContext::stretchBitmap(const ImmdBitmap& bm, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!validBitmap(bm))
        return ImmdBadArgument;
    return drawPicture(
        {static_cast<const uint8_t*>(bm.bits), bm.width, bm.height, bm.bytesPerLine, bm.bitCode, false}, x, y,
        w, h);
}

uint16_t RenderContext::bitBlock(const ImmdBitBlock& block, int32_t x, int32_t y) {
    // The width is widened to 64 bits before rounding up, so it cannot wrap; 9 pixels need 2
    // bytes. The sizes are also passed on as signed extents and so must fit in an int32_t.
    if (!block.bits || block.bitCode != ImmdBits1 || block.width == 0 || block.lines == 0 ||
        block.bytesPerLine < (uint64_t(block.width) + 7) / 8 || block.width > INT32_MAX ||
        block.lines > INT32_MAX)
        return ImmdBadArgument;
    return drawPicture({static_cast<const uint8_t*>(block.bits), block.width, block.lines, block.bytesPerLine,
                        ImmdBits1, true},
                       x, y, int32_t(block.width), int32_t(block.lines));
}

} // namespace immd
