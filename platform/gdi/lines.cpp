// Lines and curves: LineTo, polylines and Bezier curves, stroked with the DC's pen or added to its path.
#include "draw_internal.h"
#include "printer_dc.h"

#include <cairo.h>

using vkr::cairoLib;

using namespace vkr::gdi;
#define LOCKED std::lock_guard guard_(lock())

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
            cairoLib().cairo_move_to(cr, pts[0].first + 0.5, pts[0].second + 0.5);
            for (size_t i = 1; i + 2 < pts.size(); i += 3)
                cairoLib().cairo_curve_to(cr, pts[i].first + 0.5, pts[i].second + 0.5, pts[i + 1].first + 0.5,
                                          pts[i + 1].second + 0.5, pts[i + 2].first + 0.5,
                                          pts[i + 2].second + 0.5);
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
