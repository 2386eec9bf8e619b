// Printer DCs: a queue's driver behind a DC. The configuration module hears the document events where
// GDI raises them; the graphics module (vkr/ddi.h) describes the device and takes every page's drawing
// in device pixels, and fills the spooler job that StartDoc opens. No page is kept as pixels here.
#include "printer_dc.h"

#include "../spooler/driver_modules.h"
#include "vkr/log.h"
#include "vkr/unicode.h"
#include "vkr/win/ddiui.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vkr::gdi {

struct PrinterLink {
    spooler::DriverModule config, graphics;
    HANDLE printer = nullptr;
    std::u16string device, driverName;
    PFN_DrvDocumentEvent docEvent = nullptr;
    const VkrDdiInterface* ddi = nullptr;
    VKRDEV dev = nullptr;
    VkrDeviceInfo info{};
    std::vector<uint8_t> devmode; // the DC's DEVMODE, empty when the queue has none
    DWORD job = 0;
    bool clipKnown = false; // what the module was last told about the clip
    std::vector<RECT> clip;

    ~PrinterLink() {
        if (dev && ddi)
            ddi->disable(dev);
        if (printer)
            ClosePrinter(printer);
    }
    PDEVMODEW dm() { return devmode.empty() ? nullptr : reinterpret_cast<PDEVMODEW>(devmode.data()); }
};

namespace prn {
namespace {

// Raises a document event; a configuration module without DrvDocumentEvent answers "unsupported".
int event(PrinterLink& l, HDC hdc, int esc, ULONG cbIn, PVOID in, ULONG cbOut = 0, PVOID out = nullptr) {
    if (!l.docEvent)
        return DOCUMENTEVENT_UNSUPPORTED;
    DWORD saved = GetLastError();
    SetLastError(ERROR_SUCCESS);
    int r = l.docEvent(l.printer, hdc, esc, cbIn, in, cbOut, out);
    if (r == DOCUMENTEVENT_FAILURE) {
        if (GetLastError() == ERROR_SUCCESS)
            SetLastError(ERROR_CANCELLED);
    } else {
        SetLastError(saved);
    }
    return r;
}

// The last error of a refused module call, never "success".
DWORD failure() {
    DWORD e = GetLastError();
    return e ? e : DWORD(ERROR_GEN_FAILURE);
}

bool fail(DWORD error) {
    SetLastError(error);
    return false;
}

// Takes a DEVMODE the driver handed back, when its sizes are sound.
void adopt(std::vector<uint8_t>& target, const DEVMODEW* handed, const char* event) {
    if (!handed)
        return;
    size_t n = spooler::soundDevmodeSize(handed);
    if (!n) {
        vkr::logLine("gdi",
                     std::string("DEVMODE handed back at ") + event + " has sizes out of bounds; not used");
        return;
    }
    const auto* b = reinterpret_cast<const uint8_t*>(handed);
    target.assign(b, b + n);
}

// Device description from the module; false when it cannot be a page.
bool describe(DcObject& d, const VkrDeviceInfo& i) {
    constexpr LONG kMaxPixels = 1 << 20;
    const RECT& p = i.printable;
    if (i.dpiX <= 0 || i.dpiY <= 0 || i.dpiX > 100000 || i.dpiY > 100000 || i.paperWidth <= 0 ||
        i.paperHeight <= 0 || i.paperWidth > kMaxPixels || i.paperHeight > kMaxPixels || p.left < 0 ||
        p.top < 0 || p.right > i.paperWidth || p.bottom > i.paperHeight || p.left >= p.right ||
        p.top >= p.bottom)
        return false;
    d.dpiX = i.dpiX;
    d.dpiY = i.dpiY;
    d.physWidth = i.paperWidth;
    d.physHeight = i.paperHeight;
    d.offX = p.left;
    d.offY = p.top;
    d.horzRes = p.right - p.left;
    d.vertRes = p.bottom - p.top;
    d.bitsPixel = i.bitsPixel > 0 ? i.bitsPixel : 24;
    return true;
}

void keepDevmode(DcObject& d) {
    PDEVMODEW dm = d.link->dm();
    d.hasDevmode = dm != nullptr;
    d.devmode = DEVMODEW{};
    if (dm)
        std::memcpy(&d.devmode, dm, std::min<size_t>(dm->dmSize, sizeof(DEVMODEW)));
}

std::shared_ptr<DcObject> printerDc(HDC hdc) {
    auto d = dc(hdc);
    if (!d || d->kind != DcKind::Printer || !d->link) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return d;
}

// A printer DC with an open document.
std::shared_ptr<DcObject> documentDc(HDC hdc) {
    auto d = printerDc(hdc);
    if (d && !d->inDoc) {
        SetLastError(ERROR_SPL_NO_STARTDOC);
        return nullptr;
    }
    return d;
}

// A document call's answer: 1, or SP_ERROR with the error.
int answer(bool ok, DWORD error) {
    if (ok)
        return 1;
    SetLastError(error);
    return SP_ERROR;
}

// Ends an open document without output: the module drops it and the job leaves the queue.
void abortDocument(DcObject& d, HDC hdc) {
    PrinterLink& l = *d.link;
    event(l, hdc, DOCUMENTEVENT_ABORTDOC, 0, nullptr);
    l.ddi->abortDoc(l.dev);
    if (d.inPage)
        EndPagePrinter(l.printer);
    AbortPrinter(l.printer);
    d.inDoc = d.inPage = false;
    l.job = 0;
}

RECT pageRect(const DcObject& d) {
    return {0, 0, d.horzRes, d.vertRes};
}

RECT intersect(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    if (r.left >= r.right || r.top >= r.bottom)
        return {0, 0, 0, 0};
    return r;
}

bool emptyRect(const RECT& r) {
    return r.left >= r.right || r.top >= r.bottom;
}

// The part of the page drawing may reach: the page, cut by the DC's clip region.
RECT visibleBox(const DcObject& d) {
    RECT page = pageRect(d);
    if (!d.st.clip)
        return page;
    return intersect(Region::combine(*d.st.clip, Region::rect(0, 0, page.right, page.bottom), RGN_AND).box(),
                     page);
}

// Tells the module the clip when it changed; false when the call failed.
bool syncClip(DcObject& d) {
    PrinterLink& l = *d.link;
    std::vector<RECT> rects;
    if (d.st.clip) {
        RECT page = pageRect(d);
        rects = Region::combine(*d.st.clip, Region::rect(0, 0, page.right, page.bottom), RGN_AND).rects();
    }
    auto same = [](const RECT& a, const RECT& b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    };
    if (l.clipKnown && rects.size() == l.clip.size() &&
        std::equal(rects.begin(), rects.end(), l.clip.begin(), same))
        return true;
    if (!l.ddi->clip(l.dev, rects.data(), DWORD(rects.size())))
        return false;
    l.clip = std::move(rects);
    l.clipKnown = true;
    return true;
}

// A drawing call may go out: a page is open and nothing failed before in this primitive.
bool ready(DcObject& d) {
    if (d.drawError)
        return false;
    if (!d.inPage) {
        d.drawError = ERROR_SPL_NO_STARTDOC;
        return false;
    }
    return true;
}

struct BitmapView {
    VkrBitmap bitmap{};
    std::vector<RGBQUAD> palette;
};

void viewOf(const Surface& s, BitmapView& out, const DcObject* monoColours) {
    out.bitmap.width = s.width;
    out.bitmap.height = s.height;
    out.bitmap.bpp = s.bpp;
    out.bitmap.stride = LONG(s.stride);
    out.bitmap.topDown = s.topDown;
    out.bitmap.bits = s.bits;
    out.palette.clear();
    if (monoColours) {
        // A monochrome bitmap takes the destination's text colour for 0 and background colour for 1.
        for (COLORREF c : {resolveColor(*monoColours, monoColours->st.textColor),
                           resolveColor(*monoColours, monoColours->st.bkColor)})
            out.palette.push_back({BYTE(c >> 16), BYTE(c >> 8), BYTE(c), 0});
    } else {
        for (uint32_t c : s.palette)
            out.palette.push_back({BYTE(c), BYTE(c >> 8), BYTE(c >> 16), 0});
    }
    out.bitmap.paletteCount = DWORD(out.palette.size());
    out.bitmap.palette = out.palette.empty() ? nullptr : out.palette.data();
}

struct BrushView {
    VkrBrush brush{};
    BitmapView pattern;
};

// The module's view of a brush; null for a hollow brush.
const VkrBrush* brushOf(const DcObject& d, const BrushObject* b, BrushView& out) {
    if (!b || b->style == BS_NULL)
        return nullptr;
    VkrBrush& v = out.brush;
    v.style = b->style == BS_HATCHED ? BS_HATCHED : (b->pattern ? BS_PATTERN : BS_SOLID);
    v.color = resolveColor(d, b->dcBrush ? d.st.dcBrushColor : b->color);
    v.hatch = DWORD(b->hatch);
    v.origin = d.st.brushOrg;
    v.foreColor = resolveColor(d, d.st.textColor);
    v.backColor = resolveColor(d, d.st.bkColor);
    v.transparentBack = d.st.bkMode == TRANSPARENT;
    if (v.style == BS_PATTERN) {
        viewOf(*b->pattern, out.pattern, b->patternMono ? &d : nullptr);
        v.pattern = &out.pattern.bitmap;
    }
    return &v;
}

// Paths reaching far beyond the page are cut to a band around it, so that the module's numbers stay near
// the page: figures become polylines (curves flattened), fills are clipped as polygons, strokes as
// segments. The band's margin keeps cut ends and the stroke's width out of sight.
struct Band {
    double left, top, right, bottom;
    bool holds(const RECT& r) const {
        return r.left >= left && r.top >= top && r.right <= right && r.bottom <= bottom;
    }
};

using Poly = std::vector<std::pair<double, double>>;

void flattenBezier(Poly& out, std::pair<double, double> p0, const VkrPathPoint* c) {
    double x1 = c[0].x, y1 = c[0].y, x2 = c[1].x, y2 = c[1].y, x3 = c[2].x, y3 = c[2].y;
    double len = std::hypot(x1 - p0.first, y1 - p0.second) + std::hypot(x2 - x1, y2 - y1) +
                 std::hypot(x3 - x2, y3 - y2);
    int n = int(std::clamp(len / 8, 8.0, 1024.0));
    for (int i = 1; i <= n; ++i) {
        double t = double(i) / n, u = 1 - t;
        out.push_back({u * u * u * p0.first + 3 * u * u * t * x1 + 3 * u * t * t * x2 + t * t * t * x3,
                       u * u * u * p0.second + 3 * u * u * t * y1 + 3 * u * t * t * y2 + t * t * t * y3});
    }
}

// The figures of a path as polylines, with their closed flags.
std::vector<std::pair<Poly, bool>> figures(const std::vector<VkrPathPoint>& pts) {
    std::vector<std::pair<Poly, bool>> out;
    for (size_t i = 0; i < pts.size();) {
        BYTE kind = pts[i].type & ~VKR_PT_CLOSE;
        if (kind == VKR_PT_MOVE || out.empty())
            out.push_back({{}, false});
        Poly& f = out.back().first;
        if (kind == VKR_PT_BEZIER && i + 2 < pts.size() && !f.empty()) {
            flattenBezier(f, f.back(), &pts[i]);
            i += 2;
        } else {
            f.push_back({double(pts[i].x), double(pts[i].y)});
        }
        if (pts[i].type & VKR_PT_CLOSE)
            out.back().second = true;
        ++i;
    }
    return out;
}

// Sutherland-Hodgman against each edge of the band: the winding inside the band is kept.
Poly clipPolygon(Poly poly, const Band& b) {
    auto edge = [&](auto inside, auto cross) {
        Poly out;
        for (size_t i = 0; i < poly.size(); ++i) {
            auto cur = poly[i], prev = poly[(i + poly.size() - 1) % poly.size()];
            if (inside(cur)) {
                if (!inside(prev))
                    out.push_back(cross(prev, cur));
                out.push_back(cur);
            } else if (inside(prev)) {
                out.push_back(cross(prev, cur));
            }
        }
        poly = std::move(out);
    };
    using P = std::pair<double, double>;
    auto atX = [](P a, P c, double x) {
        return P{x, a.second + (c.second - a.second) * (x - a.first) / (c.first - a.first)};
    };
    auto atY = [](P a, P c, double y) {
        return P{a.first + (c.first - a.first) * (y - a.second) / (c.second - a.second), y};
    };
    edge([&](P p) { return p.first >= b.left; }, [&](P a, P c) { return atX(a, c, b.left); });
    edge([&](P p) { return p.first <= b.right; }, [&](P a, P c) { return atX(a, c, b.right); });
    edge([&](P p) { return p.second >= b.top; }, [&](P a, P c) { return atY(a, c, b.top); });
    edge([&](P p) { return p.second <= b.bottom; }, [&](P a, P c) { return atY(a, c, b.bottom); });
    return poly;
}

// The part of a segment inside the band, if any.
bool clipSegment(std::pair<double, double>& a, std::pair<double, double>& c, const Band& b) {
    return vkr::gdi::clipSegment(a.first, a.second, c.first, c.second, b.left, b.top, b.right, b.bottom);
}

std::vector<VkrPathPoint> cutToBand(const std::vector<VkrPathPoint>& pts, bool stroke, const Band& b) {
    std::vector<VkrPathPoint> out;
    auto emit = [&](const Poly& poly, bool close) {
        if (poly.size() < 2)
            return;
        for (size_t i = 0; i < poly.size(); ++i)
            out.push_back({BYTE(i ? VKR_PT_LINE : VKR_PT_MOVE), coord(poly[i].first), coord(poly[i].second)});
        if (close)
            out.back().type |= VKR_PT_CLOSE;
    };
    for (auto& [poly, closed] : figures(pts)) {
        if (!stroke) {
            emit(clipPolygon(poly, b), true);
            continue;
        }
        Poly run;
        size_t segments = closed ? poly.size() : poly.size() - 1;
        for (size_t i = 0; i < segments; ++i) {
            auto a = poly[i], c = poly[(i + 1) % poly.size()];
            bool whole = a.first >= b.left && a.first <= b.right && a.second >= b.top && a.second <= b.bottom;
            if (!clipSegment(a, c, b)) {
                emit(run, false);
                run.clear();
                continue;
            }
            if (!whole || run.empty()) {
                emit(run, false);
                run = {a};
            }
            run.push_back(c);
        }
        emit(run, false);
    }
    return out;
}

} // namespace

LONG coord(double v) {
    constexpr double kLimit = double(1 << 30);
    if (!(v > -kLimit))
        return -(1 << 30);
    if (v > kLimit)
        return 1 << 30;
    return LONG(std::lround(v));
}

void path(DcObject& d, const std::vector<VkrPathPoint>& points, DWORD flags, const VkrPen* pen,
          const BrushObject* brush, int fillMode, int rop2) {
    if (points.empty() || !ready(d))
        return;
    BrushView bv;
    const VkrBrush* b = (flags & VKR_PATH_FILL) ? brushOf(d, brush, bv) : nullptr;
    if (!b)
        flags &= ~DWORD(VKR_PATH_FILL);
    if (!(flags & VKR_PATH_STROKE))
        pen = nullptr;
    if (!flags)
        return;
    // Shapes wholly outside what the page shows are not sent.
    LONG grow = pen ? std::max<LONG>(1, pen->width) / 2 + 1 : 1;
    RECT box{points[0].x, points[0].y, points[0].x, points[0].y};
    for (const auto& p : points) {
        box.left = std::min(box.left, p.x);
        box.top = std::min(box.top, p.y);
        box.right = std::max(box.right, p.x);
        box.bottom = std::max(box.bottom, p.y);
    }
    RECT reach{box.left - grow, box.top - grow, box.right + grow, box.bottom + grow};
    if (emptyRect(intersect(reach, visibleBox(d))))
        return;
    if (flags == (VKR_PATH_STROKE | VKR_PATH_FILL)) {
        path(d, points, VKR_PATH_FILL, nullptr, brush, fillMode, rop2);
        path(d, points, VKR_PATH_STROKE, pen, nullptr, fillMode, rop2);
        return;
    }
    const std::vector<VkrPathPoint>* send = &points;
    std::vector<VkrPathPoint> cut;
    double margin = std::max(d.horzRes, d.vertRes) + 2.0 * grow;
    Band band{-margin, -margin, d.horzRes + margin, d.vertRes + margin};
    if (!band.holds(reach)) {
        cut = cutToBand(points, flags & VKR_PATH_STROKE, band);
        if (cut.empty())
            return;
        send = &cut;
    }
    PrinterLink& l = *d.link;
    if (!syncClip(d) || !l.ddi->path(l.dev, send->data(), DWORD(send->size()), flags, pen, b, fillMode,
                                     rop2 ? rop2 : d.st.rop2))
        d.drawError = failure();
}

bool blt(DcObject& d, RECT dst, const Surface* src, RECT srcRect, bool srcMonoDdb, const Surface* mask,
         POINT maskOrigin, const BrushObject* brush, DWORD rop4) {
    if (!d.inPage)
        return fail(ERROR_SPL_NO_STARTDOC);
    RECT vis = intersect(dst, visibleBox(d));
    if (emptyRect(vis))
        return true;
    if (vis.left != dst.left || vis.top != dst.top || vis.right != dst.right || vis.bottom != dst.bottom) {
        // Only the part on the page goes out; the source and mask follow the cut.
        double fx = double(srcRect.right - srcRect.left) / double(dst.right - dst.left);
        double fy = double(srcRect.bottom - srcRect.top) / double(dst.bottom - dst.top);
        RECT s = srcRect;
        s.left = srcRect.left + LONG(std::lround((vis.left - dst.left) * fx));
        s.right = srcRect.left + LONG(std::lround((vis.right - dst.left) * fx));
        s.top = srcRect.top + LONG(std::lround((vis.top - dst.top) * fy));
        s.bottom = srcRect.top + LONG(std::lround((vis.bottom - dst.top) * fy));
        srcRect = s;
        maskOrigin.x += vis.left - dst.left;
        maskOrigin.y += vis.top - dst.top;
        dst = vis;
    }
    BitmapView sv, mv;
    if (src)
        viewOf(*src, sv, srcMonoDdb ? &d : nullptr);
    if (mask)
        viewOf(*mask, mv, nullptr);
    BrushView bv;
    const VkrBrush* b = brushOf(d, brush, bv);
    PrinterLink& l = *d.link;
    if (!syncClip(d))
        return fail(failure());
    if (!l.ddi->blt(l.dev, &dst, src ? &sv.bitmap : nullptr, src ? &srcRect : nullptr,
                    mask ? &mv.bitmap : nullptr, mask ? &maskOrigin : nullptr, b, rop4))
        return fail(failure());
    return true;
}

void text(DcObject& d, const VkrFontInfo& font, const std::vector<Glyph>& glyphs) {
    if (glyphs.empty() || !ready(d))
        return;
    // A run that reaches the visible area goes whole, as the driver's clip cuts it: a driver may read
    // the run's characters as data (a barcode font), which a glyph left out would cut short.
    RECT vis = visibleBox(d);
    bool reaches = false;
    for (const Glyph& g : glyphs) {
        RECT box{g.imagePos.x, g.imagePos.y, g.imagePos.x + g.width, g.imagePos.y + g.height};
        reaches = reaches || g.width <= 0 || !emptyRect(intersect(box, vis));
    }
    if (!reaches)
        return;
    std::vector<VkrGlyph> out;
    for (const Glyph& g : glyphs) {
        VkrGlyph v{};
        v.code = g.code;
        v.origin = g.origin;
        v.imagePos = g.imagePos;
        v.image = {g.width, g.height, 1, g.stride, TRUE, g.bits.empty() ? nullptr : g.bits.data(),
                   0,       nullptr};
        out.push_back(v);
    }
    PrinterLink& l = *d.link;
    if (!syncClip(d) ||
        !l.ddi->text(l.dev, &font, resolveColor(d, d.st.textColor), resolveColor(d, d.st.bkColor),
                     d.st.bkMode, out.data(), DWORD(out.size())))
        d.drawError = failure();
}

BOOL finish(DcObject& d) {
    if (!d.drawError)
        return TRUE;
    SetLastError(d.drawError);
    d.drawError = 0;
    return FALSE;
}

HDC create(const WCHAR* driver, const WCHAR* device, const DEVMODEW* dm, bool ic) {
    std::u16string name(vkr::view(device && *device ? device : driver));
    auto link = std::make_shared<PrinterLink>();
    link->device = name;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
    if (name.empty() || !OpenPrinterW(name.data(), &link->printer, &defaults)) {
        link->printer = nullptr;
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return nullptr;
    }
    auto record = spooler::driverOfPrinter(link->printer);
    if (!record)
        return nullptr;
    link->driverName = record->head()->pName ? record->head()->pName : u"";
    link->graphics = spooler::DriverModule::load(record->driverPath(), "graphics");
    if (!link->graphics)
        return nullptr;
    auto getInterface = link->graphics.proc<PFN_VkrDdiGetInterface>("VkrDdiGetInterface");
    link->ddi = getInterface ? getInterface(VKR_DDI_VERSION) : nullptr;
    const VkrDdiInterface* f = link->ddi;
    if (!f || f->cbSize < sizeof(VkrDdiInterface) || f->version != VKR_DDI_VERSION || !f->enable ||
        !f->reset || !f->disable || !f->startDoc || !f->startPage || !f->endPage || !f->endDoc ||
        !f->abortDoc || !f->blt || !f->path || !f->text || !f->clip || !f->escape) {
        vkr::logLine("gdi",
                     "graphics module offers no usable interface: " + vkr::toUtf8(record->driverPath()));
        link->ddi = nullptr;
        SetLastError(getInterface ? ERROR_NOT_SUPPORTED : ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    if (!record->configFile().empty()) {
        link->config = spooler::DriverModule::load(record->configFile(), "configuration");
        if (!link->config)
            return nullptr;
        link->docEvent = link->config.proc<PFN_DrvDocumentEvent>("DrvDocumentEvent");
    }
    // The caller's DEVMODE, else the queue's own.
    if (dm) {
        size_t n = spooler::soundDevmodeSize(dm);
        if (!n) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        const auto* b = reinterpret_cast<const uint8_t*>(dm);
        link->devmode.assign(b, b + n);
    } else {
        DWORD needed = 0;
        GetPrinterW(link->printer, 2, nullptr, 0, &needed);
        std::vector<BYTE> buf(needed);
        if (needed && GetPrinterW(link->printer, 2, buf.data(), needed, &needed))
            adopt(link->devmode, reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->pDevMode, "the queue");
    }

    auto d = std::make_shared<DcObject>();
    d->kind = ic ? DcKind::Info : DcKind::Printer;
    d->device = name;
    d->link = link;
    initDc(*d);
    HDC h = static_cast<HDC>(insert(d));

    std::u16string driverName = link->driverName;
    DOCEVENT_CREATEDCPRE pre{driverName.data(), name.data(), link->dm(), ic ? TRUE : FALSE};
    PDEVMODEW handed = nullptr;
    if (event(*link, nullptr, DOCUMENTEVENT_CREATEDCPRE, sizeof pre, &pre, sizeof handed, &handed) ==
        DOCUMENTEVENT_FAILURE) {
        DWORD e = GetLastError();
        remove(h);
        SetLastError(e);
        return nullptr;
    }
    adopt(link->devmode, handed, "CREATEDCPRE");
    SetLastError(ERROR_SUCCESS);
    bool enabled =
        link->ddi->enable(link->dm(), link->printer, name.c_str(), &link->dev, &link->info) != FALSE;
    DWORD enableError = enabled ? 0 : failure();
    event(*link, h, DOCUMENTEVENT_CREATEDCPOST, sizeof handed, &handed);
    if (!enabled || !link->dev || !describe(*d, link->info)) {
        remove(h);
        SetLastError(enabled ? DWORD(ERROR_INVALID_DATA) : enableError);
        return nullptr;
    }
    keepDevmode(*d);
    return h;
}

bool reset(DcObject& d, HDC h, const DEVMODEW* dm) {
    PrinterLink& l = *d.link;
    if (d.inPage)
        return fail(ERROR_INVALID_PARAMETER);
    std::vector<uint8_t> next = l.devmode;
    if (dm) {
        size_t n = spooler::soundDevmodeSize(dm);
        if (!n)
            return fail(ERROR_INVALID_PARAMETER);
        const auto* b = reinterpret_cast<const uint8_t*>(dm);
        next.assign(b, b + n);
    }
    PDEVMODEW in = next.empty() ? nullptr : reinterpret_cast<PDEVMODEW>(next.data());
    PDEVMODEW handed = nullptr;
    if (event(l, h, DOCUMENTEVENT_RESETDCPRE, sizeof in, &in, sizeof handed, &handed) ==
        DOCUMENTEVENT_FAILURE)
        return false;
    adopt(next, handed, "RESETDCPRE");
    VkrDeviceInfo info{};
    SetLastError(ERROR_SUCCESS);
    PDEVMODEW use = next.empty() ? nullptr : reinterpret_cast<PDEVMODEW>(next.data());
    bool ok = l.ddi->reset(l.dev, use, &info) != FALSE;
    DWORD error = ok ? 0 : failure();
    event(l, h, DOCUMENTEVENT_RESETDCPOST, sizeof handed, &handed);
    if (!ok)
        return fail(error);
    DcObject probe;
    if (!describe(probe, info))
        return fail(ERROR_INVALID_DATA);
    describe(d, info);
    l.info = info;
    l.devmode = std::move(next);
    l.clipKnown = false;
    keepDevmode(d);
    return true;
}

void destroy(DcObject& d, HDC h) {
    if (!d.link)
        return;
    if (d.inDoc)
        abortDocument(d, h);
    event(*d.link, h, DOCUMENTEVENT_DELETEDC, 0, nullptr);
}

} // namespace prn
} // namespace vkr::gdi

using namespace vkr::gdi;
using vkr::gdi::prn::event;
#define LOCKED std::lock_guard guard_(lock())

int StartDocW(HDC hdc, const DOCINFOW* di) {
    LOCKED;
    auto d = prn::printerDc(hdc);
    if (!d)
        return SP_ERROR;
    if (d->inDoc || (di && di->cbSize < int(sizeof(int)))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return SP_ERROR;
    }
    PrinterLink& l = *d->link;
    const DOCINFOW* pdi = di;
    if (event(l, hdc, DOCUMENTEVENT_STARTDOC, sizeof pdi, &pdi) == DOCUMENTEVENT_FAILURE)
        return SP_ERROR;
    std::u16string name = di && di->lpszDocName ? di->lpszDocName : u"";
    std::u16string output = di && di->lpszOutput ? di->lpszOutput : u"";
    std::u16string raw = u"RAW";
    // The job carries the DC's DEVMODE.
    PRINTER_DEFAULTSW defaults{raw.data(), l.dm(), 0};
    if (l.dm() && !ResetPrinterW(l.printer, &defaults))
        vkr::logLine("gdi", "the job of " + vkr::toUtf8(l.device) + " keeps the queue's DEVMODE");
    DOC_INFO_1W doc{name.data(), output.empty() ? nullptr : output.data(), raw.data()};
    DWORD job = StartDocPrinterW(l.printer, 1, reinterpret_cast<LPBYTE>(&doc));
    if (!job)
        return SP_ERROR;
    SetLastError(ERROR_SUCCESS);
    if (!l.ddi->startDoc(l.dev, l.printer, job, name.c_str())) {
        DWORD e = prn::failure();
        AbortPrinter(l.printer);
        SetLastError(e);
        return SP_ERROR;
    }
    d->inDoc = true;
    l.job = job;
    DWORD id = job;
    if (event(l, hdc, DOCUMENTEVENT_STARTDOCPOST, sizeof id, &id) == DOCUMENTEVENT_FAILURE) {
        DWORD e = GetLastError();
        prn::abortDocument(*d, hdc);
        SetLastError(e);
        return SP_ERROR;
    }
    return int(job);
}

int StartPage(HDC hdc) {
    LOCKED;
    auto d = prn::printerDc(hdc);
    if (!d)
        return SP_ERROR;
    if (!d->inDoc || d->inPage) {
        SetLastError(d->inDoc ? ERROR_INVALID_PARAMETER : ERROR_SPL_NO_STARTDOC);
        return SP_ERROR;
    }
    PrinterLink& l = *d->link;
    if (event(l, hdc, DOCUMENTEVENT_STARTPAGE, 0, nullptr) == DOCUMENTEVENT_FAILURE)
        return SP_ERROR;
    StartPagePrinter(l.printer);
    SetLastError(ERROR_SUCCESS);
    if (!l.ddi->startPage(l.dev)) {
        DWORD e = prn::failure();
        EndPagePrinter(l.printer);
        SetLastError(e);
        return SP_ERROR;
    }
    // Each page starts unclipped in the module.
    l.clipKnown = true;
    l.clip.clear();
    d->inPage = true;
    d->drawError = 0;
    return 1;
}

int EndPage(HDC hdc) {
    LOCKED;
    auto d = prn::printerDc(hdc);
    if (!d)
        return SP_ERROR;
    if (!d->inPage) {
        SetLastError(d->inDoc ? ERROR_INVALID_PARAMETER : ERROR_SPL_NO_STARTDOC);
        return SP_ERROR;
    }
    PrinterLink& l = *d->link;
    if (event(l, hdc, DOCUMENTEVENT_ENDPAGE, 0, nullptr) == DOCUMENTEVENT_FAILURE)
        return SP_ERROR;
    SetLastError(ERROR_SUCCESS);
    bool ok = l.ddi->endPage(l.dev) != FALSE;
    DWORD e = ok ? 0 : prn::failure();
    EndPagePrinter(l.printer);
    d->inPage = false;
    return prn::answer(ok, e);
}

int EndDoc(HDC hdc) {
    LOCKED;
    auto d = prn::documentDc(hdc);
    if (!d)
        return SP_ERROR;
    PrinterLink& l = *d->link;
    if (d->inPage && EndPage(hdc) <= 0) {
        // A page that did not reach the job spoils the document.
        DWORD e = GetLastError();
        prn::abortDocument(*d, hdc);
        SetLastError(e);
        return SP_ERROR;
    }
    if (event(l, hdc, DOCUMENTEVENT_ENDDOCPRE, 0, nullptr) == DOCUMENTEVENT_FAILURE)
        return SP_ERROR;
    SetLastError(ERROR_SUCCESS);
    bool ok = l.ddi->endDoc(l.dev) != FALSE;
    DWORD e = ok ? 0 : prn::failure();
    if (ok) {
        ok = EndDocPrinter(l.printer) != FALSE;
        e = ok ? 0 : GetLastError();
    } else {
        AbortPrinter(l.printer);
    }
    d->inDoc = false;
    l.job = 0;
    event(l, hdc, DOCUMENTEVENT_ENDDOCPOST, 0, nullptr);
    return prn::answer(ok, e);
}

int AbortDoc(HDC hdc) {
    LOCKED;
    auto d = prn::documentDc(hdc);
    if (!d)
        return SP_ERROR;
    prn::abortDocument(*d, hdc);
    return 1;
}

int ExtEscape(HDC hdc, int iEscape, int cjInput, LPCSTR lpInData, int cjOutput, LPSTR lpOutData) {
    LOCKED;
    auto d = dc(hdc);
    if (!d) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    if (!d->link || cjInput < 0 || cjOutput < 0 || (cjInput && !lpInData) || (cjOutput && !lpOutData))
        return 0;
    PrinterLink& l = *d->link;
    DOCEVENT_ESCAPE esc{iEscape, cjInput, const_cast<LPSTR>(lpInData)};
    if (event(l, hdc, DOCUMENTEVENT_ESCAPE, sizeof esc, &esc, DWORD(cjOutput), lpOutData) ==
        DOCUMENTEVENT_FAILURE)
        return -1;
    int result = 0;
    SetLastError(ERROR_SUCCESS);
    if (!l.ddi->escape(l.dev, iEscape, DWORD(cjInput), lpInData, DWORD(cjOutput), lpOutData, &result))
        return GetLastError() == ERROR_NOT_SUPPORTED ? 0 : -1;
    return result;
}

namespace {
// Any printer DC, with or without an open document.
std::shared_ptr<DcObject> anyPrinterDc(HDC hdc) {
    auto d = dc(hdc);
    if (!d || d->kind != DcKind::Printer) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return d;
}
} // namespace

int SetAbortProc(HDC hdc, ABORTPROC) {
    LOCKED;
    return anyPrinterDc(hdc) ? 1 : -1;
}
