#include "page_recorder.h"

#include "vkr/unicode.h"
#include "vkr/win/error.h"
#include "vkr/win/gdi.h"
#include "vkr/win/strings.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

using Bytes = std::vector<uint8_t>;

void put8(Bytes& b, uint8_t v) {
    b.push_back(v);
}
void put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
void zeros(Bytes& b, size_t n) {
    b.insert(b.end(), n, 0);
}
void append(Bytes& b, const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
}

// Rectangle or points at the record's width.
void putValue(Bytes& b, LONG v, bool wide) {
    if (wide)
        put32(b, uint32_t(v));
    else
        put16(b, uint16_t(int16_t(v)));
}
void putRect(Bytes& b, const RECT& r, bool wide) {
    for (LONG v : {r.left, r.top, r.right, r.bottom})
        putValue(b, v, wide);
}

constexpr uint8_t kRecordRect = 0x01;
constexpr uint8_t kRecordWide = 0x80;
constexpr uint8_t kPathStroke = 0x04;
constexpr uint8_t kPathFill = 0x08;
constexpr uint16_t kFigureBezierRun = 1;
constexpr uint16_t kFigureRectangles = 6;
constexpr uint16_t kFigurePolyline = 18;
constexpr uint16_t kFigurePolygonsAlternate = 16404;
constexpr uint16_t kFigurePolygonsWinding = 16406;
// Pen style bit: the dash lengths are device pixels already.
constexpr uint16_t kPenDashesInPixels = 0x10;

bool fail(DWORD error) {
    SetLastError(error);
    return false;
}

// Source pixel (x, y) of a deep bitmap as blue, green, red.
void pixelAt(const VkrBitmap& b, const uint8_t* row, LONG x, uint8_t out[3]) {
    switch (b.bpp) {
    case 16: {
        uint16_t v = uint16_t(row[2 * x] | row[2 * x + 1] << 8);
        out[0] = uint8_t((v & 0x1F) * 255 / 31);
        out[1] = uint8_t(((v >> 5) & 0x1F) * 255 / 31);
        out[2] = uint8_t(((v >> 10) & 0x1F) * 255 / 31);
        break;
    }
    case 24:
        std::memcpy(out, row + 3 * x, 3);
        break;
    default:
        std::memcpy(out, row + 4 * x, 3);
        break;
    }
}

// One row of a deep bitmap as blue, green, red: one loop per source depth, a 24-bit row copied whole.
void copyRowAsBgr(const VkrBitmap& b, const uint8_t* in, uint8_t* out) {
    const size_t n = size_t(b.width);
    switch (b.bpp) {
    case 24:
        std::memcpy(out, in, 3 * n);
        break;
    case 16:
        for (size_t x = 0; x < n; ++x)
            pixelAt(b, in, LONG(x), out + 3 * x);
        break;
    default:
        for (size_t x = 0; x < n; ++x, in += 4, out += 3) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
        }
        break;
    }
}

struct Point {
    LONG x, y;
};
// One figure of a path: its first point and the segments after it ('L' one point, 'B' three).
struct Figure {
    std::vector<Point> points;
    std::vector<char> kinds; // per point after the first: 'L' or 'B'
    bool closed = false;
    bool curved = false;
};

std::vector<Figure> figuresOf(const VkrPathPoint* pts, DWORD count) {
    std::vector<Figure> out;
    for (DWORD i = 0; i < count; ++i) {
        BYTE kind = pts[i].type & ~VKR_PT_CLOSE;
        Point p{pts[i].x, pts[i].y};
        if (kind == VKR_PT_MOVE || out.empty()) {
            out.push_back({});
            out.back().points.push_back(p);
        } else if (kind == VKR_PT_BEZIER && i + 2 < count) {
            Figure& f = out.back();
            for (DWORD k = 0; k < 3; ++k) {
                f.points.push_back({pts[i + k].x, pts[i + k].y});
                f.kinds.push_back('B');
            }
            f.curved = true;
            i += 2;
        } else {
            out.back().points.push_back(p);
            out.back().kinds.push_back('L');
        }
        if (pts[i].type & VKR_PT_CLOSE)
            out.back().closed = true;
    }
    return out;
}

// The figure as straight lines, curves flattened finely enough for device pixels.
std::vector<Point> flatten(const Figure& f) {
    std::vector<Point> out{f.points[0]};
    for (size_t i = 1; i < f.points.size();) {
        if (f.kinds[i - 1] != 'B') {
            out.push_back(f.points[i++]);
            continue;
        }
        const Point p0 = out.back(), c1 = f.points[i], c2 = f.points[i + 1], p3 = f.points[i + 2];
        double len = std::hypot(double(c1.x - p0.x), double(c1.y - p0.y)) +
                     std::hypot(double(c2.x - c1.x), double(c2.y - c1.y)) +
                     std::hypot(double(p3.x - c2.x), double(p3.y - c2.y));
        int n = int(std::clamp(len / 4, 4.0, 512.0));
        for (int k = 1; k <= n; ++k) {
            double t = double(k) / n, u = 1 - t;
            double x = u * u * u * p0.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * p3.x;
            double y = u * u * u * p0.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * p3.y;
            out.push_back({LONG(std::lround(x)), LONG(std::lround(y))});
        }
        i += 3;
    }
    return out;
}

RECT boundsOf(const std::vector<Point>& pts) {
    RECT r{pts[0].x, pts[0].y, pts[0].x, pts[0].y};
    for (const Point& p : pts) {
        r.left = std::min(r.left, p.x);
        r.top = std::min(r.top, p.y);
        r.right = std::max(r.right, p.x);
        r.bottom = std::max(r.bottom, p.y);
    }
    return r;
}

bool inRange16(LONG v) {
    return v >= std::numeric_limits<int16_t>::min() && v <= std::numeric_limits<int16_t>::max();
}

bool rectFits16(const RECT& r) {
    return inRange16(r.left) && inRange16(r.top) && inRange16(r.right) && inRange16(r.bottom);
}

bool pointsFit16(const std::vector<Point>& pts) {
    return std::all_of(pts.begin(), pts.end(),
                       [](const Point& p) { return inRange16(p.x) && inRange16(p.y); });
}

Bytes pathBegin(const RECT& bounds, bool wide) {
    Bytes r{0x31, uint8_t(kRecordRect | (wide ? kRecordWide : 0)), 0, 0};
    putRect(r, bounds, wide);
    return r;
}

Bytes pathEnd(uint8_t flags) {
    return {0x33, flags, 0, 0};
}

// A figure record of points after its count (and, for several polygons, their point counts).
Bytes figure(uint16_t kind, const std::vector<Point>& pts, const std::vector<uint32_t>& counts, bool wide) {
    Bytes r{0x32, uint8_t(wide ? kRecordWide : 0)};
    put16(r, kind);
    put32(r, uint32_t(counts.empty() ? pts.size() : counts.size()));
    for (uint32_t c : counts)
        put32(r, c);
    for (const Point& q : pts) {
        putValue(r, q.x, wide);
        putValue(r, q.y, wide);
    }
    return r;
}

// The glyph's 1-bpp rows, top-down, each padded to four bytes.
Bytes glyphRows(const VkrBitmap& b) {
    const size_t stride = (size_t(b.width) + 31) / 32 * 4;
    const size_t used = (size_t(b.width) + 7) / 8;
    Bytes rows(stride * size_t(b.height), 0);
    for (LONG y = 0; y < b.height; ++y) {
        LONG from = b.topDown ? y : b.height - 1 - y;
        std::memcpy(rows.data() + size_t(y) * stride, b.bits + size_t(from) * size_t(b.stride), used);
        // Bits past the width are not ink.
        if (b.width % 8)
            rows[size_t(y) * stride + used - 1] &= uint8_t(0xFF << (8 - b.width % 8));
    }
    return rows;
}

} // namespace

namespace {

// Where a bitmap's rows [top, bottom) go in a block: deep pictures as 24-bit rows (blue, green, red),
// indexed ones as they are, each padded to four bytes.
struct BlockShape {
    bool indexed = false;
    LONG top = 0, bottom = 0;
    uint64_t rowBytes = 0, pixelBytes = 0;
    uint32_t entries = 0;
};

bool blockShape(const VkrBitmap& b, LONG top, LONG bottom, BlockShape& s) {
    s.indexed = b.bpp == 1 || b.bpp == 4 || b.bpp == 8;
    if (!b.bits || b.width <= 0 || b.height <= 0 || b.stride <= 0 ||
        (!s.indexed && b.bpp != 16 && b.bpp != 24 && b.bpp != 32))
        return false;
    s.top = std::clamp<LONG>(top, 0, b.height);
    s.bottom = std::clamp<LONG>(bottom, s.top, b.height);
    s.rowBytes = (uint64_t(b.width) * (s.indexed ? uint64_t(b.bpp) : 24) + 31) / 32 * 4;
    s.entries = s.indexed ? (1u << b.bpp) : 0;
    s.pixelBytes = s.rowBytes * uint64_t(s.bottom - s.top);
    return s.pixelBytes <= 0x7FFF0000 && uint64_t(b.stride) * b.height <= 0x7FFFFFFF * 2ull;
}

// The block's header and colour table, which its rows follow.
Bytes blockHead(const VkrBitmap& b, const BlockShape& s) {
    Bytes out;
    put16(out, s.indexed ? uint16_t(b.bpp == 1 ? 0 : b.bpp == 4 ? 1 : 2) : 5);
    put16(out, 0);
    put32(out, uint32_t(b.width));
    put32(out, uint32_t(s.bottom - s.top));
    put32(out, uint32_t(s.rowBytes));
    put32(out, s.entries * 4);
    put32(out, uint32_t(s.pixelBytes));
    put32(out, 0);
    for (uint32_t i = 0; i < s.entries; ++i) {
        if (i < b.paletteCount && b.palette) {
            const RGBQUAD& q = b.palette[i];
            out.insert(out.end(), {q.rgbBlue, q.rgbGreen, q.rgbRed, 0});
        } else {
            // A bitmap without a palette reads as grey steps, 0 black.
            uint8_t v = uint8_t(s.entries > 1 ? i * 255 / (s.entries - 1) : 0);
            out.insert(out.end(), {v, v, v, 0});
        }
    }
    return out;
}

const uint8_t* sourceRow(const VkrBitmap& b, LONG y) {
    return b.bits + size_t(b.topDown ? y : b.height - 1 - y) * size_t(b.stride);
}

// Row y of the bitmap as the block holds it, into rowBytes zeroed bytes.
void blockRow(const VkrBitmap& b, const BlockShape& s, LONG y, uint8_t* row) {
    const uint8_t* in = sourceRow(b, y);
    if (s.indexed)
        std::memcpy(row, in, std::min<size_t>(size_t(s.rowBytes), (size_t(b.width) * b.bpp + 7) / 8));
    else
        copyRowAsBgr(b, in, row);
}

} // namespace

std::vector<uint8_t> BitmapBlockOf(const VkrBitmap& b, LONG top, LONG bottom) {
    BlockShape s;
    if (!blockShape(b, top, bottom, s))
        return {};
    Bytes out = blockHead(b, s);
    const size_t head = out.size();
    out.resize(head + size_t(s.pixelBytes), 0);
    for (LONG y = s.top; y < s.bottom; ++y)
        blockRow(b, s, y, out.data() + head + size_t(y - s.top) * s.rowBytes);
    return out;
}

PageRecorder::PageRecorder(LONG pageWidth, LONG pageHeight, std::vector<BarcodeFace> barcodeFaces)
    : width_(pageWidth), height_(pageHeight), barcodeFaces_(std::move(barcodeFaces)) {}

void PageRecorder::add(const std::vector<uint8_t>& record) {
    starts_.push_back(writer_.Payload().size());
    writer_.Add(record);
    ++records_;
}

void PageRecorder::noteColour(COLORREF c) {
    BYTE r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
    if (r == 255 && g == 255 && b == 255)
        return;
    if (r == g && g == b)
        black_ = true;
    else
        colourful_ = true;
}

void PageRecorder::noteBitmapColours(const VkrBitmap& b) {
    if (colourful_)
        return;
    if (b.bpp <= 8) {
        if (!b.palette || b.paletteCount == 0) {
            black_ = true;
            return;
        }
        for (DWORD i = 0; i < b.paletteCount && !colourful_; ++i)
            noteColour(RGB(b.palette[i].rgbRed, b.palette[i].rgbGreen, b.palette[i].rgbBlue));
        return;
    }
    // Deep bitmaps are sampled: a picture is colour as soon as one sample is.
    const LONG stepY = std::max<LONG>(1, b.height / 64), stepX = std::max<LONG>(1, b.width / 64);
    for (LONG y = 0; y < b.height && !colourful_; y += stepY) {
        const uint8_t* row = b.bits + size_t(y) * size_t(b.stride);
        for (LONG x = 0; x < b.width && !colourful_; x += stepX) {
            uint8_t p[3];
            pixelAt(b, row, x, p);
            noteColour(RGB(p[2], p[1], p[0]));
        }
    }
}

bool PageRecorder::fits16(std::initializer_list<LONG> values) const {
    return std::all_of(values.begin(), values.end(), inRange16);
}

void PageRecorder::sendPen(const VkrPen* pen) {
    Bytes r{0x61, 0};
    uint16_t style = pen ? uint16_t(pen->style & 0xFFFF) : uint16_t(PS_NULL);
    const bool user = pen && (pen->style & PS_STYLE_MASK) == PS_USERSTYLE && pen->dashCount && pen->dashes;
    if ((style & PS_STYLE_MASK) == PS_USERSTYLE && !user)
        style = uint16_t(style & ~PS_STYLE_MASK); // a user style without lengths is solid
    if (user)
        style |= kPenDashesInPixels;
    put16(r, style);
    put16(r, 10); // the miter limit GDI starts with
    put16(r, uint16_t(pen ? std::clamp<LONG>(pen->width, 0, 0xFFFF) : 0));
    put32(r, pen ? uint32_t(pen->color & 0xFFFFFF) : 0);
    put32(r, 0xFFFFFF);
    if (user) {
        put32(r, pen->dashCount);
        for (DWORD i = 0; i < pen->dashCount; ++i)
            put32(r, pen->dashes[i]);
    }
    if (r != pen_) {
        add(r);
        pen_ = std::move(r);
    }
}

void PageRecorder::sendBrush(const VkrBrush* brush) {
    Bytes r{0x62, 0};
    uint8_t style = brush ? uint8_t(brush->style) : uint8_t(BS_NULL);
    Bytes pattern;
    if (style == BS_PATTERN) {
        if (brush->pattern)
            pattern = BitmapBlockOf(*brush->pattern, 0, brush->pattern->height);
        if (pattern.empty())
            style = BS_SOLID;
    }
    put8(r, style);
    put8(r, uint8_t(brush && style == BS_HATCHED ? brush->hatch : 0));
    put32(r, brush ? uint32_t(brush->color & 0xFFFFFF) : 0);
    put32(r, brush ? uint32_t(brush->backColor & 0xFFFFFF) : 0xFFFFFF);
    if (style == BS_PATTERN) {
        put32(r, uint32_t(pattern.size()));
        append(r, pattern);
    }
    if (r != brush_) {
        add(r);
        brush_ = std::move(r);
    }
}

void PageRecorder::sendColour(COLORREF c) {
    c &= 0xFFFFFF;
    if (colour_ == c)
        return;
    add({0x63, GetRValue(c), GetGValue(c), GetBValue(c)});
    colour_ = c;
}

void PageRecorder::sendMix(int foreground, int background) {
    auto valid = [](int m) { return m >= 1 && m <= 16 ? m : R2_COPYPEN; };
    uint16_t word = uint16_t(valid(foreground) | valid(background) << 8);
    if (mix_ == word)
        return;
    Bytes r{0x64, 0};
    put16(r, word);
    add(r);
    mix_ = word;
}

bool PageRecorder::Blt(const RECT& dst, const VkrBitmap* src, const RECT* srcRect, const VkrBitmap* mask,
                       const POINT* maskOrigin, const VkrBrush* brush, DWORD rop4) {
    if (dst.left >= dst.right || dst.top >= dst.bottom)
        return true;
    BlockShape shape;
    Bytes head, maskBlock;
    RECT s{};
    if (src) {
        s = srcRect ? *srcRect : RECT{0, 0, src->width, src->height};
        // Only the rows the transfer reads go into the page.
        LONG top = std::min(s.top, s.bottom), bottom = std::max(s.top, s.bottom);
        top = std::clamp<LONG>(top, 0, src->height);
        bottom = std::clamp<LONG>(bottom, top, src->height);
        if (bottom == top)
            return true;
        if (!blockShape(*src, top, bottom, shape))
            return fail(ERROR_INVALID_PARAMETER);
        head = blockHead(*src, shape);
        s.top -= top;
        s.bottom -= top;
        noteBitmapColours(*src);
    } else if (brush) {
        noteColour(brush->color);
    }
    if (mask) {
        maskBlock = BitmapBlockOf(*mask, 0, mask->height);
        if (maskBlock.empty())
            return fail(ERROR_INVALID_PARAMETER);
    }
    if (brush)
        sendBrush(brush);
    const uint8_t foreground = uint8_t(rop4), background = mask ? uint8_t(rop4 >> 8) : foreground;
    const POINT mo = maskOrigin ? *maskOrigin : POINT{0, 0};
    const bool wide = !rectFits16(dst) || (src && !rectFits16(s)) || (mask && !fits16({mo.x, mo.y}));
    Bytes r{uint8_t(wide ? 0x42 : 0x41), uint8_t((src ? 0x1 : 0) | (mask ? 0x2 : 0)), foreground, background};
    putRect(r, dst, wide);
    if (src) {
        putRect(r, s, wide);
        put32(r, uint32_t(head.size() + shape.pixelBytes));
    }
    Bytes tail;
    if (mask) {
        putValue(tail, mo.x, wide);
        putValue(tail, mo.y, wide);
        put32(tail, uint32_t(maskBlock.size()));
        append(tail, maskBlock);
    }
    // The picture's rows go straight into the page, each copied once.
    starts_.push_back(writer_.Payload().size());
    writer_.Reserve(r.size() + head.size() + size_t(shape.pixelBytes) + tail.size());
    writer_.Add(r);
    if (src) {
        writer_.Add(head);
        const bool whole = src->bpp == 24;
        const size_t used = whole ? size_t(src->width) * 3 : 0;
        Bytes row(whole ? size_t(shape.rowBytes) - used : size_t(shape.rowBytes), 0);
        for (LONG y = shape.top; y < shape.bottom; ++y) {
            if (whole) {
                writer_.Add(sourceRow(*src, y), used);
                writer_.Add(row); // the row's padding
                continue;
            }
            blockRow(*src, shape, y, row.data());
            writer_.Add(row);
        }
    }
    writer_.Add(tail);
    ++records_;
    return true;
}

bool PageRecorder::Path(const VkrPathPoint* points, DWORD count, DWORD flags, const VkrPen* pen,
                        const VkrBrush* brush, int fillMode, int rop2) {
    if (!points || !count)
        return true;
    const std::vector<Figure> figures = figuresOf(points, count);
    if ((flags & VKR_PATH_FILL) && brush && brush->style != BS_NULL) {
        std::vector<std::vector<Point>> polygons;
        std::vector<Point> all;
        for (const Figure& f : figures) {
            std::vector<Point> p = flatten(f);
            if (p.size() < 2)
                continue;
            all.insert(all.end(), p.begin(), p.end());
            polygons.push_back(std::move(p));
        }
        if (!polygons.empty()) {
            sendBrush(brush);
            sendMix(rop2, brush->transparentBack ? R2_NOP : rop2);
            noteColour(brush->color);
            const bool wide = !pointsFit16(all);
            add(pathBegin(boundsOf(all), wide));
            std::vector<uint32_t> counts;
            for (const auto& p : polygons)
                counts.push_back(uint32_t(p.size()));
            add(figure(fillMode == WINDING ? kFigurePolygonsWinding : kFigurePolygonsAlternate, all, counts,
                       wide));
            add(pathEnd(uint8_t(kPathFill | (fillMode == WINDING ? 0x1 : 0))));
        }
    }
    if ((flags & VKR_PATH_STROKE) && pen && (pen->style & PS_STYLE_MASK) != PS_NULL) {
        bool sent = false;
        for (const Figure& f : figures) {
            if (f.points.size() < 2 && !f.closed)
                continue;
            if (!sent) {
                sendPen(pen);
                sendMix(rop2, R2_NOP);
                noteColour(pen->color);
                sent = true;
            }
            // A curved figure is one Bezier run, its straight pieces as straight curves; a closed figure
            // comes back to its start.
            std::vector<Point> pts{f.points[0]};
            uint16_t kind = f.curved ? kFigureBezierRun : kFigurePolyline;
            auto line = [&](Point to) {
                if (!f.curved) {
                    pts.push_back(to);
                    return;
                }
                Point from = pts.back();
                pts.push_back({from.x + (to.x - from.x) / 3, from.y + (to.y - from.y) / 3});
                pts.push_back({from.x + 2 * (to.x - from.x) / 3, from.y + 2 * (to.y - from.y) / 3});
                pts.push_back(to);
            };
            for (size_t i = 1; i < f.points.size(); ++i) {
                if (f.kinds[i - 1] == 'B')
                    pts.push_back(f.points[i]);
                else
                    line(f.points[i]);
            }
            if (f.closed)
                line(f.points[0]);
            if (pts.size() < 2)
                pts.push_back(pts[0]);
            const bool wide = !pointsFit16(pts);
            add(pathBegin(boundsOf(pts), wide));
            add(figure(kind, pts, {}, wide));
            add(pathEnd(kPathStroke));
        }
    }
    return true;
}

int16_t PageRecorder::barcodeFontOf(const VkrFontInfo& font) const {
    if (!font.face)
        return -1;
    for (const BarcodeFace& b : barcodeFaces_)
        if (!b.face.empty() && lstrcmpiW(b.face.c_str(), font.face) == 0)
            return b.fontId;
    return -1;
}

bool PageRecorder::Text(const VkrFontInfo& font, COLORREF textColor, const VkrGlyph* glyphs, DWORD count) {
    if (!glyphs || !count)
        return true;
    const int16_t id = barcodeFontOf(font);
    if (id >= 0) {
        // The run goes to the barcode manager as its code units; the symbol is drawn at the top left of
        // the text's cell.
        // Where the glyphs' images are; a run of blanks takes its cell from the baseline and the height.
        RECT box{glyphs[0].origin.x, glyphs[0].origin.y - font.height, glyphs[0].origin.x,
                 glyphs[0].origin.y};
        bool inked = false;
        std::u16string units;
        for (DWORD i = 0; i < count; ++i) {
            const VkrGlyph& g = glyphs[i];
            vkr::appendUtf16(units, char32_t(g.code));
            if (g.image.width <= 0 || g.image.height <= 0)
                continue;
            RECT r{g.imagePos.x, g.imagePos.y, g.imagePos.x + g.image.width, g.imagePos.y + g.image.height};
            if (!inked)
                box = r;
            box = {std::min(box.left, r.left), std::min(box.top, r.top), std::max(box.right, r.right),
                   std::max(box.bottom, r.bottom)};
            inked = true;
        }
        const bool wide = !rectFits16(box);
        Bytes r{uint8_t(wide ? 0x22 : 0x21), 0x04};
        put16(r, uint16_t(id));
        zeros(r, 4);
        putRect(r, box, wide);
        zeros(r, wide ? 8 : 4);
        put32(r, uint32_t(units.size()));
        zeros(r, wide ? 8 : 4);
        for (char16_t u : units) {
            put16(r, uint16_t(u));
            put8(r, 1); // code units as they stand
            zeros(r, wide ? 9 : 5);
        }
        add(r);
        black_ = true;
        return true;
    }
    bool colourSent = false;
    for (DWORD i = 0; i < count; ++i) {
        const VkrGlyph& g = glyphs[i];
        if (g.image.width <= 0 || g.image.height <= 0 || !g.image.bits || g.image.bpp != 1)
            continue;
        if (!colourSent) {
            sendColour(textColor);
            noteColour(textColor);
            colourSent = true;
        }
        const Bytes rows = glyphRows(g.image);
        std::string key(reinterpret_cast<const char*>(&g.image.width), sizeof(LONG));
        key.append(reinterpret_cast<const char*>(&g.image.height), sizeof(LONG));
        key.append(rows.begin(), rows.end());
        const LONG x = g.imagePos.x, y = g.imagePos.y;
        const bool near = fits16({x, y});
        auto known = glyphs_.find(key);
        if (known != glyphs_.end()) {
            // A bitmap sent before on this page, named by its id.
            Bytes r{uint8_t(near ? 0x23 : 0x24), 0};
            if (near) {
                put16(r, uint16_t(-int16_t(known->second)));
            } else {
                zeros(r, 2);
                put32(r, uint32_t(-int32_t(known->second)));
            }
            putValue(r, x, !near);
            putValue(r, y, !near);
            add(r);
            continue;
        }
        uint16_t id = 0;
        if (nextGlyphId_ <= kGlyphCacheIds) {
            id = nextGlyphId_++;
            glyphs_.emplace(std::move(key), id);
        }
        const size_t padded = (rows.size() + 3) / 4 * 4;
        const bool shortForm =
            near && rows.size() <= 0x7FFF - 8 - 3 && g.image.width <= 0x7FFF && g.image.height <= 0x7FFF;
        Bytes r{uint8_t(shortForm ? 0x23 : 0x24), 0};
        if (shortForm) {
            put16(r, uint16_t(8 + padded));
            putValue(r, x, false);
            putValue(r, y, false);
            put16(r, id);
            put16(r, uint16_t(rows.size()));
            put16(r, uint16_t(g.image.width));
            put16(r, uint16_t(g.image.height));
        } else {
            zeros(r, 2);
            put32(r, uint32_t(16 + padded));
            put32(r, uint32_t(x));
            put32(r, uint32_t(y));
            put16(r, id);
            put16(r, 0);
            put32(r, uint32_t(rows.size()));
            put32(r, uint32_t(g.image.width));
            put32(r, uint32_t(g.image.height));
        }
        append(r, rows);
        zeros(r, padded - rows.size());
        add(r);
    }
    return true;
}

bool PageRecorder::Clip(const RECT* rects, DWORD count) {
    if (!count || !rects) {
        add({0x52, 0, 0, 0});
        return true;
    }
    if (count == 1) {
        const bool wide = !rectFits16(rects[0]);
        Bytes r{0x51, uint8_t(kRecordRect | (wide ? kRecordWide : 0)), 0, 0};
        putRect(r, rects[0], wide);
        add(r);
        return true;
    }
    // Several rectangles: a path of them becomes the clip.
    std::vector<Point> corners;
    for (DWORD i = 0; i < count; ++i) {
        corners.push_back({rects[i].left, rects[i].top});
        corners.push_back({rects[i].right, rects[i].bottom});
    }
    const bool wide = !pointsFit16(corners);
    add(pathBegin(boundsOf(corners), wide));
    add(figure(kFigureRectangles, corners, {}, wide));
    add(pathEnd(0));
    return true;
}

SpoolPageWriter& PageRecorder::Finish() {
    starts_.push_back(writer_.Payload().size());
    writer_.AddPageAttributes(uint8_t((black_ ? 0x02 : 0) | (colourful_ ? 0x04 : 0)),
                              uint8_t(std::min<size_t>(255, records_ / 64 + 1)));
    return writer_;
}
