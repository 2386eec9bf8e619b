// The GDI object table, stock objects, device contexts and their state.
#include "gdi_internal.h"
#include "printer_dc.h"

#include "vkr/unicode.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace vkr::gdi {

namespace {
struct Table {
    std::unordered_map<uintptr_t, std::shared_ptr<GdiObject>> objects;
    uintptr_t next = 0;
    HGDIOBJ stock[20] = {};
};
Table& table() {
    static Table* t = new Table; // outlives every static user
    return *t;
}
// GDI handles live in their own range so that they never meet kernel handles.
constexpr uintptr_t kHandleBase = 0x00007D0000000000ull;
} // namespace

std::recursive_mutex& lock() {
    static std::recursive_mutex* m = new std::recursive_mutex;
    return *m;
}

HGDIOBJ insert(std::shared_ptr<GdiObject> object) {
    std::lock_guard g(lock());
    Table& t = table();
    uintptr_t h = kHandleBase + (++t.next) * 16;
    t.objects[h] = std::move(object);
    return reinterpret_cast<HGDIOBJ>(h);
}

std::shared_ptr<GdiObject> get(HGDIOBJ h) {
    std::lock_guard g(lock());
    auto& o = table().objects;
    auto it = o.find(reinterpret_cast<uintptr_t>(h));
    return it == o.end() ? nullptr : it->second;
}

bool remove(HGDIOBJ h) {
    std::lock_guard g(lock());
    return table().objects.erase(reinterpret_cast<uintptr_t>(h)) > 0;
}

std::shared_ptr<DcObject> dc(HDC h) {
    return get<DcObject>(h);
}

namespace {
std::atomic<int> gScreenDpi{96};
std::atomic<int> gScreenWidth{1920}, gScreenHeight{1080};
} // namespace

SIZE screenSize() {
    return SIZE{gScreenWidth, gScreenHeight};
}

void setScreenSize(int width, int height) {
    gScreenWidth = width;
    gScreenHeight = height;
}

int screenDpi() {
    return gScreenDpi;
}

void setScreenDpi(int dpi) {
    gScreenDpi = dpi;
}

namespace {
HGDIOBJ makeStock(int index) {
    std::shared_ptr<GdiObject> obj;
    auto brush = [](COLORREF c, UINT style = BS_SOLID) {
        auto b = std::make_shared<BrushObject>();
        b->style = style;
        b->color = c;
        return b;
    };
    auto pen = [](COLORREF c, UINT style = PS_SOLID) {
        auto p = std::make_shared<PenObject>();
        p->style = style;
        p->color = c;
        return p;
    };
    auto font = [](const char16_t* face, int height, BYTE pitch, int weight = FW_NORMAL) {
        auto f = std::make_shared<FontObject>();
        f->lf.lfHeight = MulDiv(height, screenDpi(), 96);
        f->lf.lfWeight = weight;
        f->lf.lfPitchAndFamily = pitch;
        std::u16string_view fv(face);
        std::copy(fv.begin(), fv.end(), f->lf.lfFaceName);
        return f;
    };
    switch (index) {
    case WHITE_BRUSH:
        obj = brush(RGB(255, 255, 255));
        break;
    case LTGRAY_BRUSH:
        obj = brush(RGB(192, 192, 192));
        break;
    case GRAY_BRUSH:
        obj = brush(RGB(128, 128, 128));
        break;
    case DKGRAY_BRUSH:
        obj = brush(RGB(64, 64, 64));
        break;
    case BLACK_BRUSH:
        obj = brush(RGB(0, 0, 0));
        break;
    case NULL_BRUSH:
        obj = brush(0, BS_NULL);
        break;
    case WHITE_PEN:
        obj = pen(RGB(255, 255, 255));
        break;
    case BLACK_PEN:
        obj = pen(RGB(0, 0, 0));
        break;
    case NULL_PEN:
        obj = pen(0, PS_NULL);
        break;
    case OEM_FIXED_FONT:
    case ANSI_FIXED_FONT:
    case SYSTEM_FIXED_FONT:
        obj = font(u"Courier", 13, FIXED_PITCH | FF_MODERN);
        break;
    case ANSI_VAR_FONT:
        obj = font(u"MS Sans Serif", 13, VARIABLE_PITCH | FF_SWISS);
        break;
    case SYSTEM_FONT:
    case DEVICE_DEFAULT_FONT:
        obj = font(u"System", 16, VARIABLE_PITCH | FF_SWISS, FW_BOLD);
        break;
    case DEFAULT_GUI_FONT:
        obj = font(u"MS Shell Dlg", -11, VARIABLE_PITCH | FF_SWISS);
        break;
    case DEFAULT_PALETTE: {
        auto p = std::make_shared<PaletteObject>();
        static const uint32_t sys[20] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080,
                                         0xC0C0C0, 0xC0DCC0, 0xA6CAF0, 0xFFFBF0, 0xA0A0A4, 0x808080, 0xFF0000,
                                         0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
        for (uint32_t c : sys)
            p->entries.push_back({BYTE(c >> 16), BYTE(c >> 8), BYTE(c), 0});
        obj = p;
        break;
    }
    case DC_BRUSH: {
        auto b = brush(RGB(255, 255, 255));
        b->dcBrush = true;
        obj = b;
        break;
    }
    case DC_PEN:
        obj = pen(RGB(0, 0, 0));
        break;
    default:
        return nullptr;
    }
    obj->stock = true;
    return insert(obj);
}

HGDIOBJ defaultBitmapHandle() {
    static HGDIOBJ h = [] {
        auto b = std::make_shared<BitmapObject>();
        b->surface = std::make_shared<Surface>();
        b->surface->allocate(1, 1, 1, true);
        b->surface->palette = {0x000000, 0xFFFFFF};
        b->stock = true;
        return insert(b);
    }();
    return h;
}

std::shared_ptr<Surface> virtualScreen() {
    static std::shared_ptr<Surface> s = [] {
        auto v = std::make_shared<Surface>();
        v->allocate(1024, 768, 32, true);
        return v;
    }();
    return s;
}
} // namespace

HGDIOBJ stock(int index) {
    std::lock_guard g(lock());
    if (index < 0 || index >= 20)
        return nullptr;
    Table& t = table();
    if (!t.stock[index])
        t.stock[index] = makeStock(index);
    return t.stock[index];
}

void initDc(DcObject& d) {
    d.st = DcState{};
    d.st.hPen = stock(BLACK_PEN);
    d.st.pen = get<PenObject>(d.st.hPen);
    d.st.hBrush = stock(WHITE_BRUSH);
    d.st.brush = get<BrushObject>(d.st.hBrush);
    d.st.hFont = stock(SYSTEM_FONT);
    d.st.font = get<FontObject>(d.st.hFont);
    d.st.hPalette = stock(DEFAULT_PALETTE);
    d.st.palette = get<PaletteObject>(d.st.hPalette);
    if (d.kind == DcKind::Memory) {
        d.st.hBitmap = defaultBitmapHandle();
        d.st.bitmap = get<BitmapObject>(d.st.hBitmap);
    }
}

Surface* DcObject::target() const {
    switch (kind) {
    case DcKind::Memory:
        return st.bitmap ? st.bitmap->surface.get() : nullptr;
    case DcKind::Screen:
        return screen.get();
    default:
        return nullptr;
    }
}

double DcObject::scaleX() const {
    return double(st.vpExt.cx) / double(st.winExt.cx ? st.winExt.cx : 1);
}
double DcObject::scaleY() const {
    return double(st.vpExt.cy) / double(st.winExt.cy ? st.winExt.cy : 1);
}

void DcObject::toDevice(double& x, double& y) const {
    x = (x - st.winOrg.x) * scaleX() + st.vpOrg.x;
    y = (y - st.winOrg.y) * scaleY() + st.vpOrg.y;
}

POINT DcObject::toDevice(int x, int y) const {
    if (st.mapMode == MM_TEXT)
        return {x - st.winOrg.x + st.vpOrg.x, y - st.winOrg.y + st.vpOrg.y};
    double dx = x, dy = y;
    toDevice(dx, dy);
    return {LONG(std::lround(dx)), LONG(std::lround(dy))};
}

void DcObject::toLogical(double& x, double& y) const {
    double sx = scaleX(), sy = scaleY();
    x = (x - st.vpOrg.x) / (sx ? sx : 1) + st.winOrg.x;
    y = (y - st.vpOrg.y) / (sy ? sy : 1) + st.winOrg.y;
}

COLORREF resolveColor(const DcObject& d, COLORREF c) {
    if ((c >> 24) == 0x01) {
        size_t i = c & 0xFFFF;
        if (d.st.palette && i < d.st.palette->entries.size()) {
            auto& e = d.st.palette->entries[i];
            return RGB(e.peRed, e.peGreen, e.peBlue);
        }
        return 0;
    }
    return c & 0xFFFFFF;
}

void clipSpans(const DcObject& d, const Surface& s, int y, int x0, int x1,
               std::vector<std::pair<int, int>>& out) {
    out.clear();
    if (y < 0 || y >= s.height)
        return;
    x0 = std::max(x0, 0);
    x1 = std::min(x1, s.width);
    if (x0 >= x1)
        return;
    if (!d.st.clip) {
        out.push_back({x0, x1});
        return;
    }
    const auto* spans = d.st.clip->spansAt(y);
    if (!spans)
        return;
    for (auto& p : *spans) {
        int a = std::max(p.first, x0), b = std::min(p.second, x1);
        if (a < b)
            out.push_back({a, b});
    }
}

namespace {
std::u16string upperName(const WCHAR* s) {
    return s ? vkr::upperCopy(vkr::view(s)) : std::u16string();
}

HDC makeDc(DcKind kind, const WCHAR* device) {
    auto d = std::make_shared<DcObject>();
    d->kind = kind;
    if (device)
        d->device = device;
    if (kind == DcKind::Screen || kind == DcKind::Memory) {
        d->screen = kind == DcKind::Screen ? virtualScreen() : nullptr;
        d->horzRes = d->physWidth = 1024;
        d->vertRes = d->physHeight = 768;
        d->dpiX = d->dpiY = screenDpi();
        d->bitsPixel = 32;
    }
    std::lock_guard g(lock());
    initDc(*d);
    return static_cast<HDC>(insert(d));
}
} // namespace

} // namespace vkr::gdi

using namespace vkr::gdi;

#define LOCKED std::lock_guard guard_(lock())

HDC CreateCompatibleDC(HDC hdc) {
    LOCKED;
    auto src = hdc ? dc(hdc) : nullptr;
    if (hdc && !src) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    HDC h = makeDc(DcKind::Memory, nullptr);
    if (src && src->kind == DcKind::Printer) {
        auto d = dc(h);
        d->dpiX = src->dpiX;
        d->dpiY = src->dpiY;
    }
    return h;
}

HDC CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR, const DEVMODEW* dm) {
    LOCKED;
    std::u16string drv = upperName(driver), dev = upperName(device);
    if (drv == u"DISPLAY" || dev == u"DISPLAY" || dev == u"\\\\.\\DISPLAY1")
        return makeDc(DcKind::Screen, u"DISPLAY");
    if (!device && !driver) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return prn::create(driver, device, dm, false);
}

HDC CreateICW(LPCWSTR driver, LPCWSTR device, LPCWSTR, const DEVMODEW* dm) {
    LOCKED;
    std::u16string drv = upperName(driver), dev = upperName(device);
    if (drv == u"DISPLAY" || dev == u"DISPLAY") {
        HDC h = makeDc(DcKind::Screen, u"DISPLAY");
        auto d = dc(h);
        d->kind = DcKind::Info;
        d->screen.reset();
        return h;
    }
    if (!device && !driver) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return prn::create(driver, device, dm, true);
}

HDC ResetDCW(HDC hdc, const DEVMODEW* dm) {
    LOCKED;
    auto d = dc(hdc);
    if (!d) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (d->link)
        return prn::reset(*d, hdc, dm) ? hdc : nullptr;
    return hdc;
}

BOOL DeleteDC(HDC hdc) {
    LOCKED;
    auto d = dc(hdc);
    if (!d) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    prn::destroy(*d, hdc);
    if (d->st.bitmap)
        d->st.bitmap->selectedInto = nullptr;
    for (auto& s : d->saved)
        if (s.bitmap && s.bitmap != d->st.bitmap)
            s.bitmap->selectedInto = nullptr;
    remove(hdc);
    return TRUE;
}

int SaveDC(HDC hdc) {
    LOCKED;
    auto d = dc(hdc);
    if (!d)
        return 0;
    d->saved.push_back(d->st);
    return int(d->saved.size());
}

BOOL RestoreDC(HDC hdc, int n) {
    LOCKED;
    auto d = dc(hdc);
    if (!d)
        return FALSE;
    int count = int(d->saved.size());
    int target = n < 0 ? count + n + 1 : n;
    if (target < 1 || target > count)
        return FALSE;
    auto oldBitmap = d->st.bitmap;
    d->st = d->saved[size_t(target - 1)];
    d->saved.resize(size_t(target - 1));
    if (oldBitmap && oldBitmap != d->st.bitmap)
        oldBitmap->selectedInto = nullptr;
    if (d->st.bitmap && !d->st.bitmap->stock)
        d->st.bitmap->selectedInto = hdc;
    return TRUE;
}

int GetDeviceCaps(HDC hdc, int index) {
    LOCKED;
    auto d = dc(hdc);
    if (!d)
        return 0;
    bool printer = d->kind == DcKind::Printer || (d->kind == DcKind::Info && d->device != u"DISPLAY");
    int bpp = d->bitsPixel;
    switch (index) {
    case DRIVERVERSION:
        return 0x4000;
    case TECHNOLOGY:
        return printer ? DT_RASPRINTER : DT_RASDISPLAY;
    case HORZSIZE:
        return int(std::lround(d->horzRes * 25.4 / d->dpiX));
    case VERTSIZE:
        return int(std::lround(d->vertRes * 25.4 / d->dpiY));
    case HORZRES:
        return d->horzRes;
    case VERTRES:
        return d->vertRes;
    case DESKTOPHORZRES:
        return d->horzRes;
    case DESKTOPVERTRES:
        return d->vertRes;
    case BITSPIXEL:
        return bpp;
    case PLANES:
        return 1;
    case NUMBRUSHES:
    case NUMPENS:
        return -1;
    case NUMFONTS:
        return 0;
    case NUMCOLORS:
        return bpp <= 8 ? (1 << bpp) : -1;
    case CURVECAPS:
    case LINECAPS:
    case POLYGONALCAPS:
        return 0xFF;
    case TEXTCAPS:
        return 0x7FFF;
    case CLIPCAPS:
        return 1;
    case RASTERCAPS:
        return RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB |
               RC_SCALING | (bpp <= 8 ? RC_PALETTE : 0) | (printer ? RC_BANDING : 0);
    case ASPECTX:
    case ASPECTY:
        return 36;
    case ASPECTXY:
        return 51;
    case LOGPIXELSX:
        return d->dpiX;
    case LOGPIXELSY:
        return d->dpiY;
    case SIZEPALETTE:
        return bpp <= 8 ? (1 << bpp) : 0;
    case NUMRESERVED:
        return bpp <= 8 ? 20 : 0;
    case COLORRES:
        return 24;
    case PHYSICALWIDTH:
        return printer ? d->physWidth : 0;
    case PHYSICALHEIGHT:
        return printer ? d->physHeight : 0;
    case PHYSICALOFFSETX:
        return printer ? d->offX : 0;
    case PHYSICALOFFSETY:
        return printer ? d->offY : 0;
    case VREFRESH:
        return printer ? 0 : 60;
    default:
        return 0;
    }
}

int GetObjectType(HGDIOBJ h) {
    auto o = get(h);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return o->type();
}

HGDIOBJ GetStockObject(int i) {
    return stock(i);
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
    LOCKED;
    auto d = dc(hdc);
    if (!d)
        return nullptr;
    switch (type) {
    case OBJ_PEN:
    case OBJ_EXTPEN:
        return d->st.hPen;
    case OBJ_BRUSH:
        return d->st.hBrush;
    case OBJ_FONT:
        return d->st.hFont;
    case OBJ_BITMAP:
        return d->st.hBitmap;
    case OBJ_PAL:
        return d->st.hPalette;
    default:
        return nullptr;
    }
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
    LOCKED;
    auto d = dc(hdc);
    auto o = get(h);
    if (!d || !o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    HGDIOBJ old = nullptr;
    if (auto p = std::dynamic_pointer_cast<PenObject>(o)) {
        old = d->st.hPen;
        d->st.pen = p;
        d->st.hPen = h;
    } else if (auto b = std::dynamic_pointer_cast<BrushObject>(o)) {
        old = d->st.hBrush;
        d->st.brush = b;
        d->st.hBrush = h;
    } else if (auto f = std::dynamic_pointer_cast<FontObject>(o)) {
        old = d->st.hFont;
        d->st.font = f;
        d->st.hFont = h;
    } else if (auto bm = std::dynamic_pointer_cast<BitmapObject>(o)) {
        if (d->kind != DcKind::Memory)
            return nullptr;
        if (bm->selectedInto && bm->selectedInto != hdc)
            return nullptr;
        old = d->st.hBitmap;
        if (d->st.bitmap && !d->st.bitmap->stock)
            d->st.bitmap->selectedInto = nullptr;
        d->st.bitmap = bm;
        d->st.hBitmap = h;
        if (!bm->stock)
            bm->selectedInto = hdc;
        d->st.clip.reset();
    } else if (auto r = std::dynamic_pointer_cast<RegionObject>(o)) {
        return reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(SelectClipRgn(hdc, static_cast<HRGN>(h))));
    } else {
        return nullptr;
    }
    return old;
}

BOOL DeleteObject(HGDIOBJ h) {
    LOCKED;
    auto o = get(h);
    if (!o || std::dynamic_pointer_cast<DcObject>(o)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (o->stock)
        return TRUE;
    if (auto bm = std::dynamic_pointer_cast<BitmapObject>(o))
        if (bm->selectedInto)
            return FALSE;
    // A DC that still has the object selected keeps it alive until it lets go.
    remove(h);
    return TRUE;
}

int GetObjectW(HANDLE h, int c, LPVOID pv) {
    LOCKED;
    auto o = get(h);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    auto give = [&](const void* src, int size) {
        if (!pv)
            return size;
        int n = std::min(c, size);
        if (n <= 0)
            return 0;
        std::memcpy(pv, src, size_t(n));
        return n;
    };
    if (auto bm = std::dynamic_pointer_cast<BitmapObject>(o)) {
        const Surface& s = *bm->surface;
        DIBSECTION ds{};
        ds.dsBm.bmType = 0;
        ds.dsBm.bmWidth = s.width;
        ds.dsBm.bmHeight = s.height;
        ds.dsBm.bmWidthBytes = bm->dibSection ? LONG(s.stride) : LONG(((s.width * s.bpp + 15) / 16) * 2);
        ds.dsBm.bmPlanes = 1;
        ds.dsBm.bmBitsPixel = WORD(s.bpp);
        ds.dsBm.bmBits = bm->dibSection ? s.bits : nullptr;
        if (bm->dibSection && pv && c >= int(sizeof(DIBSECTION))) {
            ds.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
            ds.dsBmih.biWidth = s.width;
            ds.dsBmih.biHeight = s.topDown ? -s.height : s.height;
            ds.dsBmih.biPlanes = 1;
            ds.dsBmih.biBitCount = WORD(s.bpp);
            ds.dsBmih.biCompression = (s.rMask | s.gMask | s.bMask) ? BI_BITFIELDS : BI_RGB;
            ds.dsBmih.biSizeImage = s.stride * uint32_t(s.height);
            ds.dsBmih.biClrUsed = s.bpp <= 8 ? DWORD(s.palette.size()) : 0;
            ds.dsBitfields[0] = s.rMask;
            ds.dsBitfields[1] = s.gMask;
            ds.dsBitfields[2] = s.bMask;
            return give(&ds, sizeof ds);
        }
        return give(&ds.dsBm, sizeof(BITMAP));
    }
    if (auto p = std::dynamic_pointer_cast<PenObject>(o)) {
        if (p->extended) {
            size_t n = p->userStyle.size();
            std::vector<uint8_t> buf(offsetof(EXTLOGPEN, elpStyleEntry) +
                                     std::max<size_t>(n, 1) * sizeof(DWORD));
            auto* e = reinterpret_cast<EXTLOGPEN*>(buf.data());
            e->elpPenStyle = p->style;
            e->elpWidth = DWORD(p->width);
            e->elpBrushStyle = BS_SOLID;
            e->elpColor = p->color;
            e->elpNumEntries = DWORD(n);
            for (size_t i = 0; i < n; ++i)
                e->elpStyleEntry[i] = p->userStyle[i];
            return give(buf.data(), int(offsetof(EXTLOGPEN, elpStyleEntry) + n * sizeof(DWORD)));
        }
        LOGPEN lp{p->style, {p->width, 0}, p->color};
        return give(&lp, sizeof lp);
    }
    if (auto b = std::dynamic_pointer_cast<BrushObject>(o)) {
        LOGBRUSH lb{b->style, b->color, ULONG_PTR(b->hatch)};
        return give(&lb, sizeof lb);
    }
    if (auto f = std::dynamic_pointer_cast<FontObject>(o))
        return give(&f->lf, sizeof(LOGFONTW));
    if (auto pal = std::dynamic_pointer_cast<PaletteObject>(o)) {
        WORD n = WORD(pal->entries.size());
        return give(&n, sizeof n);
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
}

BOOL GdiFlush(void) {
    return TRUE;
}

// ---------------------------------------------------------------------------------------------------
// DC attributes.

#define DC_OR(fail)                                                                                          \
    LOCKED;                                                                                                  \
    auto d = dc(hdc);                                                                                        \
    if (!d) {                                                                                                \
        SetLastError(ERROR_INVALID_HANDLE);                                                                  \
        return fail;                                                                                         \
    }

#define SWAP_ATTR(field, value)                                                                              \
    auto old_ = d->st.field;                                                                                 \
    d->st.field = value;                                                                                     \
    return old_

COLORREF SetBkColor(HDC hdc, COLORREF c) {
    DC_OR(CLR_INVALID);
    SWAP_ATTR(bkColor, c);
}
COLORREF GetBkColor(HDC hdc) {
    DC_OR(CLR_INVALID);
    return d->st.bkColor;
}
COLORREF SetTextColor(HDC hdc, COLORREF c) {
    DC_OR(CLR_INVALID);
    SWAP_ATTR(textColor, c);
}
COLORREF GetTextColor(HDC hdc) {
    DC_OR(CLR_INVALID);
    return d->st.textColor;
}
int SetBkMode(HDC hdc, int mode) {
    DC_OR(0);
    if (mode != TRANSPARENT && mode != OPAQUE)
        return 0;
    SWAP_ATTR(bkMode, mode);
}
int GetBkMode(HDC hdc) {
    DC_OR(0);
    return d->st.bkMode;
}
int SetROP2(HDC hdc, int rop) {
    DC_OR(0);
    if (rop < R2_BLACK || rop > R2_WHITE)
        return 0;
    SWAP_ATTR(rop2, rop);
}
int GetROP2(HDC hdc) {
    DC_OR(0);
    return d->st.rop2;
}
int SetStretchBltMode(HDC hdc, int mode) {
    DC_OR(0);
    if (mode < BLACKONWHITE || mode > HALFTONE)
        return 0;
    SWAP_ATTR(stretchMode, mode);
}
int GetStretchBltMode(HDC hdc) {
    DC_OR(0);
    return d->st.stretchMode;
}
int SetPolyFillMode(HDC hdc, int mode) {
    DC_OR(0);
    if (mode != ALTERNATE && mode != WINDING)
        return 0;
    SWAP_ATTR(polyFill, mode);
}
int GetPolyFillMode(HDC hdc) {
    DC_OR(0);
    return d->st.polyFill;
}
UINT SetTextAlign(HDC hdc, UINT align) {
    DC_OR(GDI_ERROR);
    SWAP_ATTR(textAlign, align);
}
UINT GetTextAlign(HDC hdc) {
    DC_OR(GDI_ERROR);
    return d->st.textAlign;
}
COLORREF SetDCBrushColor(HDC hdc, COLORREF c) {
    DC_OR(CLR_INVALID);
    SWAP_ATTR(dcBrushColor, c);
}
COLORREF SetDCPenColor(HDC hdc, COLORREF c) {
    DC_OR(CLR_INVALID);
    SWAP_ATTR(dcPenColor, c);
}
int SetGraphicsMode(HDC hdc, int mode) {
    DC_OR(0);
    if (mode != GM_COMPATIBLE && mode != GM_ADVANCED)
        return 0;
    SWAP_ATTR(graphicsMode, mode);
}
int SetTextCharacterExtra(HDC hdc, int extra) {
    DC_OR(int(0x80000000));
    SWAP_ATTR(charExtra, extra);
}
int GetTextCharacterExtra(HDC hdc) {
    DC_OR(int(0x80000000));
    return d->st.charExtra;
}

namespace {
// The fixed mapping modes: logical units per inch, y upwards.
bool fixedMode(int mode, int& unitsPerInch) {
    switch (mode) {
    case MM_LOMETRIC:
        unitsPerInch = 254;
        return true;
    case MM_HIMETRIC:
        unitsPerInch = 2540;
        return true;
    case MM_LOENGLISH:
        unitsPerInch = 100;
        return true;
    case MM_HIENGLISH:
        unitsPerInch = 1000;
        return true;
    case MM_TWIPS:
        unitsPerInch = 1440;
        return true;
    default:
        return false;
    }
}

void fixIsotropic(DcObject& d) {
    if (d.st.mapMode != MM_ISOTROPIC || !d.st.winExt.cx || !d.st.winExt.cy || !d.st.vpExt.cx ||
        !d.st.vpExt.cy)
        return;
    double sx = std::fabs(double(d.st.vpExt.cx) / d.st.winExt.cx);
    double sy = std::fabs(double(d.st.vpExt.cy) / d.st.winExt.cy);
    if (sx > sy) {
        LONG v = LONG(std::lround(std::fabs(double(d.st.winExt.cx) * sy)));
        d.st.vpExt.cx = (d.st.vpExt.cx < 0) != (d.st.winExt.cx < 0) ? -v : v;
    } else if (sy > sx) {
        LONG v = LONG(std::lround(std::fabs(double(d.st.winExt.cy) * sx)));
        d.st.vpExt.cy = (d.st.vpExt.cy < 0) != (d.st.winExt.cy < 0) ? -v : v;
    }
}
} // namespace

int SetMapMode(HDC hdc, int mode) {
    DC_OR(0);
    if (mode < MM_TEXT || mode > MM_ANISOTROPIC)
        return 0;
    int old = d->st.mapMode;
    d->st.mapMode = mode;
    int upi = 0;
    if (mode == MM_TEXT) {
        d->st.winExt = {1, 1};
        d->st.vpExt = {1, 1};
    } else if (fixedMode(mode, upi)) {
        d->st.winExt = {upi, upi};
        d->st.vpExt = {d->dpiX, -d->dpiY};
    } else if (mode == MM_ISOTROPIC && old != MM_ANISOTROPIC) {
        // Starts from the metric scale, as the fixed modes do.
        d->st.winExt = {254, 254};
        d->st.vpExt = {d->dpiX, -d->dpiY};
        fixIsotropic(*d);
    }
    return old;
}
int GetMapMode(HDC hdc) {
    DC_OR(0);
    return d->st.mapMode;
}

#define GIVE_POINT(p, field)                                                                                 \
    if (p)                                                                                                   \
    *(p) = d->st.field

BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT p) {
    DC_OR(FALSE);
    GIVE_POINT(p, vpOrg);
    d->st.vpOrg = {x, y};
    return TRUE;
}
BOOL SetWindowOrgEx(HDC hdc, int x, int y, LPPOINT p) {
    DC_OR(FALSE);
    GIVE_POINT(p, winOrg);
    d->st.winOrg = {x, y};
    return TRUE;
}
BOOL OffsetViewportOrgEx(HDC hdc, int x, int y, LPPOINT p) {
    DC_OR(FALSE);
    GIVE_POINT(p, vpOrg);
    d->st.vpOrg.x += x;
    d->st.vpOrg.y += y;
    return TRUE;
}
BOOL OffsetWindowOrgEx(HDC hdc, int x, int y, LPPOINT p) {
    DC_OR(FALSE);
    GIVE_POINT(p, winOrg);
    d->st.winOrg.x += x;
    d->st.winOrg.y += y;
    return TRUE;
}
BOOL SetViewportExtEx(HDC hdc, int x, int y, LPSIZE s) {
    DC_OR(FALSE);
    GIVE_POINT(s, vpExt);
    if (d->st.mapMode != MM_ISOTROPIC && d->st.mapMode != MM_ANISOTROPIC)
        return TRUE;
    if (x == 0 || y == 0)
        return FALSE;
    d->st.vpExt = {x, y};
    fixIsotropic(*d);
    return TRUE;
}
BOOL SetWindowExtEx(HDC hdc, int x, int y, LPSIZE s) {
    DC_OR(FALSE);
    GIVE_POINT(s, winExt);
    if (d->st.mapMode != MM_ISOTROPIC && d->st.mapMode != MM_ANISOTROPIC)
        return TRUE;
    if (x == 0 || y == 0)
        return FALSE;
    d->st.winExt = {x, y};
    fixIsotropic(*d);
    return TRUE;
}
BOOL GetViewportOrgEx(HDC hdc, LPPOINT p) {
    DC_OR(FALSE);
    GIVE_POINT(p, vpOrg);
    return TRUE;
}
BOOL GetWindowOrgEx(HDC hdc, LPPOINT p) {
    DC_OR(FALSE);
    GIVE_POINT(p, winOrg);
    return TRUE;
}
BOOL GetViewportExtEx(HDC hdc, LPSIZE s) {
    DC_OR(FALSE);
    GIVE_POINT(s, vpExt);
    return TRUE;
}
BOOL GetWindowExtEx(HDC hdc, LPSIZE s) {
    DC_OR(FALSE);
    GIVE_POINT(s, winExt);
    return TRUE;
}
BOOL DPtoLP(HDC hdc, LPPOINT pts, int c) {
    DC_OR(FALSE);
    for (int i = 0; i < c; ++i) {
        double x = pts[i].x, y = pts[i].y;
        d->toLogical(x, y);
        pts[i] = {LONG(std::lround(x)), LONG(std::lround(y))};
    }
    return TRUE;
}
BOOL LPtoDP(HDC hdc, LPPOINT pts, int c) {
    DC_OR(FALSE);
    for (int i = 0; i < c; ++i)
        pts[i] = d->toDevice(pts[i].x, pts[i].y);
    return TRUE;
}
BOOL SetBrushOrgEx(HDC hdc, int x, int y, LPPOINT p) {
    DC_OR(FALSE);
    GIVE_POINT(p, brushOrg);
    d->st.brushOrg = {x, y};
    return TRUE;
}
BOOL GetBrushOrgEx(HDC hdc, LPPOINT p) {
    DC_OR(FALSE);
    GIVE_POINT(p, brushOrg);
    return TRUE;
}
BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT p) {
    DC_OR(FALSE);
    GIVE_POINT(p, cur);
    d->st.cur = {x, y};
    if (d->st.path.open) {
        double dx = x, dy = y;
        d->toDevice(dx, dy);
        d->st.path.figures.push_back({});
        d->st.path.figures.back().pts.push_back({dx, dy});
        d->st.path.figures.back().kinds.push_back('m');
    }
    return TRUE;
}
BOOL GetCurrentPositionEx(HDC hdc, LPPOINT p) {
    DC_OR(FALSE);
    GIVE_POINT(p, cur);
    return TRUE;
}
