// Paths: recording figures between BeginPath and EndPath, and filling, stroking or clipping with them.
#include "draw_internal.h"
#include "printer_dc.h"

#include <cairo.h>

#include <memory>

using namespace vkr::gdi;
#define LOCKED std::lock_guard guard_(lock())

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
