/*
 * Keeps the geometry of a page preview and of the watermark shown on it, and loads the picture of
 * a bitmap watermark. The outline's centre is the fixed point: the rebuilding functions derive the
 * corners round it from size and angle, while moving, resizing and snapping change the centre or
 * the size. Two converters translate between the outline and record bounds, in ten-thousandths of
 * the printable rectangle. On a mirrored page angles change sign and horizontal places are
 * reflected. printRect has to be current before sizes are computed, and the anchor grid built from
 * it before snapping.
 */
#include "watermark_pane.h"

#include "text_watermark.h"
#include "watermark_controls.h"
#include "watermark_dib.h"
#include "watermark_files.h"

#include <vkr/log.h>
#include <vkr/unicode.h>

#include <commctrl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <numbers>

namespace watermark {

namespace {

constexpr double kPi = std::numbers::pi;

bool paneMirrored(const WatermarkEditState& s) {
    return (s.dialogFlags & kPageMirrored) != 0;
}
int width(const RECT& r) {
    return r.right - r.left;
}
int height(const RECT& r) {
    return r.bottom - r.top;
}

void shift(WatermarkOutline& o, int dx, int dy) {
    for (POINT* p : {&o.topLeft, &o.topRight, &o.bottomLeft, &o.bottomRight, &o.centre}) {
        p->x += dx;
        p->y += dy;
    }
}

RECT boundingBox(const WatermarkOutline& o) {
    const POINT c[4] = {o.topLeft, o.topRight, o.bottomLeft, o.bottomRight};
    RECT r{c[0].x, c[0].y, c[0].x, c[0].y};
    for (const POINT& p : c) {
        r.left = std::min(r.left, p.x);
        r.top = std::min(r.top, p.y);
        r.right = std::max(r.right, p.x);
        r.bottom = std::max(r.bottom, p.y);
    }
    return r;
}

// v / 20 to the nearest whole number, halves toward zero.
int twentieths(int v) {
    int q = v / 20;
    const int rem = v % 20;
    // 30 leaves a remainder of 10, which doubled is not above 20, so it stays 1; 31 gives 2 and
    // -31 gives -2.
    if (std::abs(rem) * 2 > 20)
        q += v < 0 ? -1 : 1;
    return q;
}

void message(HWND owner, const WatermarkEditState& s, UINT text, UINT caption) {
    WatermarkMessage(owner, s.resourceModule != nullptr ? *s.resourceModule : nullptr, text, caption);
}

} // namespace

double PrintableDiagonal(const WatermarkEditState& s) {
    return std::hypot(double(width(s.printRect)), double(height(s.printRect)));
}

// Exact comparison works for right angles: the double nearest to pi / 2 has a cosine that is not
// quite 0, but its sine rounds to exactly 1. Angles within about 1e-8 of a right angle count as
// level too.
bool IsLevelAngle(double angle) {
    const double sn = std::sin(angle), cs = std::cos(angle);
    return sn == 0 || cs == 0 || std::fabs(sn) == 1 || std::fabs(cs) == 1;
}

const TextFit& CurrentFit(const WatermarkEditState& s) {
    return IsLevelAngle(s.angle) ? s.level : s.tilted;
}

// Turns a w by h box round outline.centre, which stays as it is and so must be set beforehand.
void RotateOutline(WatermarkOutline& outline, int w, int h, double angle, int pageFlags) {
    POINT c[4]; // top-left, top-right, bottom-left, bottom-right
    RotateOutlineCorners(w, h, (pageFlags & kPageMirrored) ? -angle : angle, outline.centre.x, outline.centre.y,
                         c);
    outline.topLeft = c[0];
    outline.topRight = c[1];
    outline.bottomLeft = c[2];
    outline.bottomRight = c[3];
}

// The corners are listed along the perimeter; in the order of the struct the polygon would cross
// itself. The caller owns the region and has to delete it.
HRGN OutlineRegion(const WatermarkOutline& o) {
    const POINT p[4] = {o.topRight, o.topLeft, o.bottomLeft, o.bottomRight};
    return CreatePolygonRgn(p, 4, WINDING);
}

void MakeHandleRegions(WatermarkEditState& s, const WatermarkOutline& copy, double angle) {
    const double t = paneMirrored(s) ? -angle : angle;
    const double cs = std::cos(t), sn = std::sin(t);
    const POINT corners[4] = {copy.topRight, copy.bottomRight, copy.bottomLeft, copy.topLeft};
    // Offsets are in twentieths of a pixel, so 100 is 5 pixels and a handle is 10 pixels wide.
    // Rounding comes after the turn: at angle 0 the first corner lies at (-5, -5), at 45 degrees
    // each product is cut to -70, rounds to -3, and the corner lies at (0, -6).
    const int square[4][2] = {{-100, -100}, {100, -100}, {100, 100}, {-100, 100}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const int X = square[j][0], Y = square[j][1];
            const int ox = twentieths(int(X * cs)) - twentieths(int(Y * sn));
            const int oy = twentieths(int(Y * cs)) + twentieths(int(X * sn));
            s.handles[i][j] = {corners[i].x + ox, corners[i].y + oy};
        }
}

// Stores the handle it hits for the resize drag, or -1 on a miss. Where handles overlap, the lower
// index wins.
int HitTestHandle(WatermarkEditState& s, int x, int y) {
    for (int i = 0; i < 4; ++i) {
        HRGN r = CreatePolygonRgn(s.handles[i], 4, WINDING);
        const bool inside = r != nullptr && PtInRegion(r, x, y);
        if (r != nullptr)
            DeleteObject(r);
        if (inside) {
            s.handle = i;
            return 1;
        }
    }
    s.handle = -1;
    return 0;
}

// The longer side takes the size's share of the printable diagonal and the other follows from the
// aspect in whole percent. With a share of 300, a 400 by 200 picture has aspect 50 and becomes 300
// by 150; a 200 by 400 one has aspect 200 and becomes 150 by 300. The outline is upright whatever
// the angle, and without a usable picture all corners fall on the centre.
void MakeBitmapOutline(WatermarkEditState& s) {
    const auto* h = static_cast<const BITMAPINFOHEADER*>(s.previewDib);
    const LONG w = h != nullptr ? DibWidth(h) : 0, ht = h != nullptr ? DibHeight(h) : 0;
    int ow = 0, oh = 0;
    if (w > 0 && ht > 0) {
        const int aspect = int(ht * 100 / w);
        const int L = int(PrintableDiagonal(s) * s.size / 100);
        if (w < ht) {
            oh = L;
            ow = aspect > 0 ? oh * 100 / aspect : 0;
        } else {
            ow = L;
            oh = aspect * ow / 100;
        }
    }
    s.outlineWidth = ow;
    s.outlineHeight = oh;
    const POINT c = s.outline.centre;
    s.outline.topLeft = {c.x - ow / 2, c.y - oh / 2};
    s.outline.topRight = {c.x + ow / 2, c.y - oh / 2};
    s.outline.bottomLeft = {c.x - ow / 2, c.y + oh / 2};
    s.outline.bottomRight = {c.x + ow / 2, c.y + oh / 2};
}

void MakeTextOutline(WatermarkEditState& s) {
    int w = 0, h = 0;
    if (s.text[0] != 0 && !s.bitmap && s.textSurfaceSide > 0) {
        const TextFit& fit = CurrentFit(s);
        // Scales the fitted box from the text surface to preview pixels: a diagonal of 500, a
        // surface side of 1000 and size 50 give 0.25, so a box 800 wide becomes 200, plus 2.
        // Without text the outline shrinks to its centre.
        const double f = PrintableDiagonal(s) / s.textSurfaceSide * s.size / 100;
        w = int(f * fit.boxWidth) + 2;
        h = int(f * fit.boxHeight) + 2;
    }
    s.outlineWidth = w;
    s.outlineHeight = h;
    RotateOutline(s.outline, w, h, s.angle, s.dialogFlags);
}

void MoveOutline(WatermarkEditState& s, int dx, int dy) {
    const POINT c = s.downOutline.centre;
    const RECT& P = s.printRect;
    // Each axis: the offset when the centre stays inside, else the centre is held on the nearer edge.
    auto axis = [](LONG from, int d, LONG lo, LONG hi) -> int {
        // With edges 10 and 200, a centre at 50 moved by 200 would reach 250; 200 is the nearer
        // edge, so the offset becomes 150.
        const LONG to = from + d;
        if (to > lo && to < hi)
            return d;
        return int((std::abs(to - lo) <= std::abs(to - hi) ? lo : hi) - from);
    };
    // Starts from the outline at button down, so dx and dy are the whole way since then. A drag
    // that ran past the edge and came back is not left short by the earlier clamping.
    s.outline = s.downOutline;
    shift(s.outline, axis(c.x, dx, P.left, P.right), axis(c.y, dy, P.top, P.bottom));
}

double AngleFromDrag(const WatermarkEditState& s, int x, int y) {
    const double cx = s.outline.centre.x, cy = s.outline.centre.y;
    const double dx = s.downPoint.x - cx, dy = s.downPoint.y - cy;
    const double px = x - cx, py = y - cy;
    const double dl = std::hypot(dx, dy), pl = std::hypot(px, py);
    // On the centre itself there is no direction and the division below would fail, so the drag
    // counts as no turn.
    if (dl == 0 || pl == 0)
        return 0;
    // Rounding can take the cosine a hair past 1 for collinear points.
    const double a = std::acos(std::clamp((dx * px + dy * py) / (dl * pl), -1.0, 1.0));
    const double ux = dx / dl, uy = dy / dl;
    // acos gives only the amount. The cosine terms cancel out, leaving the cross product of the
    // two directions, whose sign tells the side: from (10, 0) to (0, 10) it is positive, a quarter
    // turn clockwise since y grows downward.
    double result = ux * (py - std::cos(a) * pl * uy) - uy * (px - std::cos(a) * pl * ux) < 0 ? -a : a;
    return paneMirrored(s) ? -result : result;
}

void ResizeFromHandle(WatermarkEditState& s, int dx, int dy, bool widthDriven, HWND dialog) {
    // Handle -1 comes from a missed hit test, and a zero side would be divided by below.
    if (s.handle < 0 || s.handle > 3 || s.outlineWidth == 0 || s.outlineHeight == 0)
        return;
    const WatermarkOutline& d = s.downOutline;
    // Indexed like the handles, but each entry is the other end of the same horizontal edge, not
    // the diagonal corner. For the top-right handle of an upright 200 by 80 outline, the vector
    // from there to the centre is (100, 40) and the reverse (-100, -40), while the handle lies at
    // (100, -40). The width drag thus reads the handle's own x, the height drag its own y.
    const POINT opposite[4] = {d.topLeft, d.bottomLeft, d.bottomRight, d.topRight};
    const POINT o = opposite[s.handle];
    double gx = widthDriven ? d.centre.x - o.x : o.x - d.centre.x;
    double gy = widthDriven ? d.centre.y - o.y : o.y - d.centre.y;
    gx += dx;
    gy += dy;
    // Turning back by the shown angle splits the vector into a part along the text, m, and a part
    // across it, l.
    const double t = -(paneMirrored(s) ? -s.angle : s.angle);
    const double m = gx * std::cos(t) - gy * std::sin(t);
    const double l = gx * std::sin(t) + gy * std::cos(t);
    const int oldW = s.outlineWidth, oldH = s.outlineHeight;
    if (widthDriven) {
        const int w = int(std::fabs(m) * 2);
        // The ratios are whole thousandths. A 200 by 50 outline at size 40 pulled to width 300
        // gives 250 * 300 / 1000 = 75 for the height and 200 * 300 / 1000 = 60 for the size.
        s.outlineHeight = oldH * 1000 / oldW * w / 1000;
        s.outlineWidth = w;
        s.size = double(w * (int(s.size * 1000) / oldW)) / 1000;
    } else {
        const int h = int(std::fabs(l) * 2);
        s.outlineWidth = oldW * 1000 / oldH * h / 1000;
        s.outlineHeight = h;
        s.size = double(h * (int(s.size * 1000) / oldH)) / 1000;
    }
    int maximum = s.sizeMax;
    HWND slider = dialog != nullptr ? GetDlgItem(dialog, kSizeSlider) : nullptr;
    if (slider != nullptr)
        maximum = int(SendMessageW(slider, TBM_GETRANGEMAX, 0, 0));
    // The inner max keeps the upper bound from falling below 5, which std::clamp does not allow.
    s.size = std::clamp(s.size, 5.0, double(std::max(maximum, 5)));
    if (slider != nullptr) {
        const int pos = int(s.size + 0.5);
        if (SendMessageW(slider, TBM_GETPOS, 0, 0) != pos)
            SendMessageW(slider, TBM_SETPOS, TRUE, pos);
    }
    // Recomputes both sides from the clamped size, replacing the ones set above, so the outline
    // cannot outgrow the limit.
    MakeTextOutline(s);
}

void ResizeFromHandle(HWND dialog, WatermarkEditState& s, int dx, int dy) {
    GetDlgItemTextW(dialog, kTextControl, s.text, int(std::size(s.text)));
    HWND preview = GetDlgItem(dialog, kPreviewControl);
    HDC dc = GetDC(preview);
    SIZE extent{};
    GetTextExtentPoint32W(dc, s.text, int(FieldLength(s.text, std::size(s.text))), &extent);
    ReleaseDC(preview, dc);
    // Only which extent is larger matters, so the text is measured in the DC's own font.
    ResizeFromHandle(s, dx, dy, extent.cx > extent.cy, dialog);
}

void BoundsFromOutline(WatermarkEditState& s, int32_t bounds[4]) {
    const RECT& P = s.printRect;
    // The mirrored case below borrows the state's outline for the calculation, and the rebuilding
    // may overwrite the sides as well; all three are put back at the end.
    const WatermarkOutline saved = s.outline;
    const int savedW = s.outlineWidth, savedH = s.outlineHeight;
    if (paneMirrored(s)) {
        // Reflects the centre in the middle of the printable rectangle: from 100 to 500, a centre
        // at 150 goes to 450. The bounds therefore describe the page unmirrored.
        s.outline.centre.x = (P.left + width(P) / 2) * 2 - s.outline.centre.x;
        if (s.bitmap)
            MakeBitmapOutline(s);
        else
            RotateOutline(s.outline, s.outlineWidth, s.outlineHeight, s.angle, s.dialogFlags & ~kPageMirrored);
    }
    RECT r;
    if (s.circle) {
        const int half = int(PrintableDiagonal(s) * s.size / 100) / 2;
        r = {s.outline.centre.x - half, s.outline.centre.y - half, s.outline.centre.x + half,
             s.outline.centre.y + half};
    } else {
        r = boundingBox(s.outline);
    }
    // At least 1, as an empty printable rectangle would divide by zero. In a rectangle from 100 to
    // 500, a left edge at 200 is stored as 2500.
    const int64_t W = std::max(width(P), 1), H = std::max(height(P), 1);
    bounds[0] = int32_t((r.left - P.left) * int64_t{10000} / W);
    bounds[1] = int32_t((r.top - P.top) * int64_t{10000} / H);
    bounds[2] = int32_t((r.right - P.left) * int64_t{10000} / W);
    bounds[3] = int32_t((r.bottom - P.top) * int64_t{10000} / H);
    s.outline = saved;
    s.outlineWidth = savedW;
    s.outlineHeight = savedH;
}

void OutlineFromBounds(WatermarkEditState& s, const WatermarkRecord& record) {
    const RECT& P = s.printRect;
    const int64_t W = width(P), H = height(P);
    const int64_t l = record.bounds[0], t = record.bounds[1], r = record.bounds[2], b = record.bounds[3];
    // Half the watermark's extent plus its left edge: bounds 2500 to 7500 in a rectangle 400 wide
    // starting at 100 give 100 + 100 + 100 = 300.
    LONG x = LONG((r - l) * W / 20000.0 + P.left + l * W / 10000 + ((l * W) % 100 > 50 ? 1 : 0));
    const LONG y = LONG((b - t) * H / 20000.0 + P.top + t * H / 10000 + ((t * H) % 100 > 50 ? 1 : 0));
    // W / 2 * 2 repeats the whole-number halving of BoundsFromOutline, so both directions reflect
    // about the same axis when the width is odd.
    if (paneMirrored(s))
        x = LONG(W / 2 * 2 + P.left * 2 - x);
    s.outline.centre = {x, y};
    // Text takes only its centre from the bounds; its sides come from the size, the angle and the
    // fitted box, which must be set already. A bitmap takes its sides from the bounds.
    if (!s.bitmap) {
        MakeTextOutline(s);
        return;
    }
    const int w = int((r - l) * W / 10000), h = int((b - t) * H / 10000);
    s.outlineWidth = w;
    s.outlineHeight = h;
    RotateOutline(s.outline, w, h, 0, 0);
}

// Comparing bytes is enough because the outline is ten 32-bit integers without padding, which the
// header asserts.
int OutlinesEqual(const WatermarkOutline& a, const WatermarkOutline& b) {
    return std::memcmp(&a, &b, sizeof a) == 0 ? 1 : 0;
}

RECT PrintableRect(const RECT& pageRect, SIZE page, const RECT& margins) {
    RECT printable = pageRect;
    if (page.cx <= 0 || page.cy <= 0)
        return printable;
    const int64_t W = width(pageRect), H = height(pageRect);
    auto scale = [](int64_t margin, int64_t pageUnits, int64_t pixels) {
        // The margin becomes ten-thousandths of the page first: 100 of 2000 units is 500, and 500
        // of 400 pixels is 20.
        return LONG(margin * 10000 / pageUnits * pixels / 10000);
    };
    printable.left += scale(margins.left, page.cx, W);
    printable.right -= scale(margins.right, page.cx, W);
    printable.top += scale(margins.top, page.cy, H);
    printable.bottom -= scale(margins.bottom, page.cy, H);
    return printable;
}

void PreviewRectangles(const RECT& client, SIZE page, const RECT& margins, RECT* pageRect, RECT* printRect) {
    const int64_t cw = width(client), ch = height(client);
    RECT pr = client;
    if (page.cx > 0 && page.cy > 0 && cw > 0 && ch > 0) {
        int64_t w, h;
        // A client area relatively taller than the page is limited by its width, otherwise by its
        // height, with 4 pixels left free at either end. For a 300 by 300 client and a 2100 by
        // 2970 page, 1000 is not above 1414, so the height is 292, the width 206 and the left edge
        // 47.
        if (ch * 1000 / cw > int64_t{page.cy} * 1000 / page.cx) {
            w = cw - 8;
            h = w * page.cy / page.cx;
        } else {
            h = ch - 8;
            w = h * page.cx / page.cy;
        }
        pr.left = LONG(client.left + (cw - w) / 2);
        pr.top = LONG(client.top + (ch - h) / 2);
        pr.right = LONG(pr.left + w);
        pr.bottom = LONG(pr.top + h);
    }
    const RECT printable = PrintableRect(pr, page, margins);
    if (pageRect != nullptr)
        *pageRect = pr;
    if (printRect != nullptr)
        *printRect = printable;
}

void BuildAnchorGrid(WatermarkEditState& s) {
    const RECT& P = s.printRect;
    // Row by row from the top left, the numbering SnapToPosition takes apart again with cell % 3
    // and cell / 3.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            s.anchors[r * 3 + c] = {P.left + c * (width(P) / 2), P.top + r * (height(P) / 2)};
}

void SnapToPosition(WatermarkEditState& s, int16_t position) {
    const PositionEntry& e = kPositions[EffectivePosition(position)];
    const int cell = paneMirrored(s) ? e.mirroredCell : e.cell;
    // A position without a cell leaves both the outline and s.position as they were.
    if (cell < 0)
        return;
    int hx, hy;
    if (s.circle) {
        hx = hy = int(PrintableDiagonal(s) * s.size / 100) / 2;
    } else {
        // The half extents are read from the present outline, so it has to match the size and
        // angle already.
        const RECT box = boundingBox(s.outline);
        hx = s.outline.centre.x - box.left;
        hy = s.outline.centre.y - box.top;
        if (s.square) {
            hx += int(s.size * 10 / 100) / 2;
            hy += int(s.size * 10 / 100) / 2;
        }
    }
    const int col = cell % 3, row = cell / 3;
    const POINT a = s.anchors[cell];
    // In the outer columns and rows the centre is moved inward by the half extent, so the box
    // touches the printable edge from inside; in the middle ones it sits on the anchor.
    s.outline.centre = {a.x + (col == 0 ? hx : col == 2 ? -hx : 0), a.y + (row == 0 ? hy : row == 2 ? -hy : 0)};
    s.position = e.position;
    if (s.bitmap)
        MakeBitmapOutline(s);
    else
        MakeTextOutline(s);
}

void TintPreviewBitmap(WatermarkEditState& s) {
    if (s.previewDib == nullptr || s.tintedDib == nullptr)
        return;
    // Starts from the untouched picture each time, so repeated changes of colour or density do not
    // add up.
    std::memcpy(s.tintedDib, s.previewDib, s.previewDibBytes);
    auto* h = static_cast<BITMAPINFOHEADER*>(s.tintedDib);
    if (h->biBitCount > 8 || h->biSize > s.previewDibBytes)
        return;
    // Limited by the bytes that really follow the header, so a short block is not overrun.
    const DWORD entries =
        std::min<DWORD>(DibColourTableBytes(h) / 4, (s.previewDibBytes - h->biSize) / sizeof(RGBQUAD));
    auto* table = reinterpret_cast<RGBQUAD*>(reinterpret_cast<uint8_t*>(h) + h->biSize);
    if (h->biBitCount == 1 && entries >= 2) {
        auto sum = [](const RGBQUAD& q) { return q.rgbBlue + q.rgbGreen + q.rgbRed; };
        // The darker of the two entries is the ink, whichever index it has. It gets the watermark
        // colour before the blending below, which then lightens it.
        const int ink = sum(table[1]) < sum(table[0]) ? 1 : 0;
        table[ink] = {s.color[0], s.color[1], s.color[2], 0};
        table[1 - ink] = {255, 255, 255, 0};
    }
    if (s.displayBits < 5 || s.density == 100)
        return;
    // Moves a channel toward white: 55 at density 50 gives 255 - 200 * 50 / 100 = 155.
    auto blend = [&](BYTE v) { return BYTE(255 - (255 - v) * s.density / 100); };
    for (DWORD i = 0; i < entries; ++i)
        table[i] = {blend(table[i].rgbBlue), blend(table[i].rgbGreen), blend(table[i].rgbRed), 0};
}

void FreePreviewBitmap(WatermarkEditState& s) {
    FreeWatermarkDib(s.previewDib);
    s.previewDib = nullptr;
    s.previewDibBytes = 0;
    delete[] static_cast<uint8_t*>(s.tintedDib);
    s.tintedDib = nullptr;
}

int LoadPreviewBitmap(HWND dialog, WatermarkEditState& s, const WCHAR* bitmapPath, WCHAR* thumbnailPath,
                      int resourceId, const WCHAR* folder) {
    HINSTANCE module = s.resourceModule != nullptr ? *s.resourceModule : nullptr;
    void* dib = nullptr;
    DWORD bytes = 0;
    bool tooLarge = false;
    auto read = [&](const WCHAR* name, int flags, WORD id) {
        const short code = ReadWatermarkDib(name, &dib, &bytes, flags, module, id);
        tooLarge = tooLarge || code == kDibTooLarge;
        return code == kDibOk && dib != nullptr;
    };
    // The thumbnail is tried first. If it cannot be read, the source picture is loaded only to
    // make a new thumbnail, and that one is then read and shown.
    if (!read(thumbnailPath, 0, 0)) {
        const bool fallback = resourceId >= 2;
        if (read(bitmapPath, fallback ? 3 : 0, fallback ? WORD(resourceId) : 0)) {
            if (thumbnailPath[0] != 0 && FileIsReadable(thumbnailPath))
                RemoveWatermarkFile(thumbnailPath, folder);
            thumbnailPath[0] = 0;
            const bool predefined = resourceId != 0;
            CreateSmallDib(dialog, static_cast<const BITMAPINFO*>(dib), predefined ? 1 : 8, thumbnailPath,
                           bitmapPath, predefined ? ThumbnailExists(bitmapPath, folder) : 1, folder);
            FreeWatermarkDib(dib);
            // Cleared so that a failed read below is not taken for a loaded picture and the freed
            // block is not freed again.
            dib = nullptr;
            read(thumbnailPath, 0, 0);
        }
    }
    if (tooLarge || dib == nullptr) {
        FreeWatermarkDib(dib);
        if (tooLarge)
            message(dialog, s, 16406, 8025);
        else
            message(dialog, s, 16405, 16407);
        return 0;
    }
    FreeWatermarkDib(s.previewDib);
    s.previewDib = dib;
    // Must be set before TintPreviewBitmap, which copies this many bytes into the new block.
    s.previewDibBytes = bytes;
    delete[] static_cast<uint8_t*>(s.tintedDib);
    s.tintedDib = new uint8_t[bytes];
    TintPreviewBitmap(s);
    return 1;
}

int RemoveWatermarkFile(const WCHAR* path, const WCHAR* folder) {
    if (path == nullptr || path[0] == 0)
        return 0;
    if (IsWatermarkFile(path, folder))
        return RemoveFile(path);
    vkr::logLine("watermark", "left alone, not a file of the watermark folder: " + vkr::toUtf8(path));
    return 0;
}

} // namespace watermark
