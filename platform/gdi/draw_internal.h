// What the drawing files share: cairo paths rasterised into coverage masks, the DC's pen, device
// coordinates and the recording of the DC's path.
#pragma once

#include "gdi_internal.h"

#include "gdi/libraries.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace vkr::gdi {

using Build = std::function<void(cairo_t*)>;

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

Region regionFromMask(const Mask& m);
// Regions are built in device space without a surface: rasterise over their own box.
Mask rasterizeFree(const Box& b, const Build& build, cairo_fill_rule_t rule);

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

PenInfo penInfo(const DcObject& dc);
// Strokes a polyline of device points with the DC's pen (closing it when asked).
void strokePoints(DcObject& dc, const std::vector<std::pair<double, double>>& pts, bool close,
                  bool lastPoint = false);
// Strokes an arbitrary cairo path (curves) with the pen: cosmetic pens follow its flattened points.
void strokePath(DcObject& dc, const Build& build, const Box& box);
void fillPath(DcObject& dc, const Build& build, const Box& box, int rule);
// The DC of a drawing call; sets ERROR_INVALID_HANDLE when there is none.
std::shared_ptr<DcObject> drawDc(HDC hdc);
std::pair<double, double> dev(const DcObject& d, double x, double y);
// Device rectangle of a logical one, ordered.
RECT devRect(const DcObject& d, int l, int t, int r, int b);
// Adds a closed ellipse path (cairo units, edges of the pixel box).
void ellipsePath(cairo_t* cr, double cx, double cy, double rx, double ry);
void roundRectPath(cairo_t* cr, double l, double t, double r, double b, double ew, double eh);
// (HBRUSH)(COLOR_xxx + 1) names a system colour.
std::shared_ptr<BrushObject> brushArg(HBRUSH hbr);

// Recording into the DC's path (device coordinates) while one is open.
bool inPath(DcObject& d);
void pathMove(DcObject& d, double x, double y);
void pathLine(DcObject& d, double x, double y);
void pathBezier(DcObject& d, double x1, double y1, double x2, double y2, double x3, double y3);
void pathClosedPolygon(DcObject& d, const std::vector<std::pair<double, double>>& pts);
void pathEllipse(DcObject& d, double l, double t, double r, double b);
// Feeds the DC's path to cairo with an offset (0.5 for strokes: pixel centres).
void buildPath(const PathState& p, cairo_t* cr, double off, Box* box);
// The region a path's figures enclose under the fill rule.
Region regionFromPath(const PathState& p, int rule);

} // namespace vkr::gdi
