// Inside of the GDI area: pixel surfaces, the GDI object table, device contexts and regions.
#pragma once

#include "vkr/bmp.h"
#include "vkr/gdi.h"
#include "vkr/win/gdi.h"
#include "vkr/win/error.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vkr::gdi {

// The pixels of a bitmap, in DIB layout. Raw values are palette indices (bpp <= 8) or packed colours.
struct Surface {
    int width = 0, height = 0, bpp = 32;
    uint32_t stride = 0;
    bool topDown = true;
    uint8_t* bits = nullptr;
    std::vector<uint8_t> storage;
    std::vector<uint32_t> palette; // 0x00RRGGBB
    uint32_t rMask = 0, gMask = 0, bMask = 0;

    static uint32_t strideFor(int w, int bpp) {
        return static_cast<uint32_t>(((int64_t(w) * bpp + 31) / 32) * 4);
    }
    // Allocates zeroed bits; false when the size is unreasonable.
    bool allocate(int w, int h, int depth, bool topDownRows);
    uint8_t* row(int y) const { return bits + size_t(topDown ? y : height - 1 - y) * stride; }
    uint32_t get(int x, int y) const;
    void set(int x, int y, uint32_t v);
    void readRow(int y, int x, int n, uint32_t* out) const;
    void writeRow(int y, int x, int n, const uint32_t* in);
    uint32_t valueMask() const { return bpp >= 32 ? 0xFFFFFFFFu : (1u << bpp) - 1; }
    uint32_t fromColor(COLORREF c) const;
    COLORREF toColor(uint32_t raw) const;
    void effectiveMasks(uint32_t& r, uint32_t& g, uint32_t& b) const;
};

// Rows of x-spans, grouped in bands of equal rows. Spans are half-open and sorted.
struct Region {
    struct Band {
        int top, bottom;
        std::vector<std::pair<int, int>> spans;
    };
    std::vector<Band> bands;

    static Region rect(int l, int t, int r, int b);
    // Builds from one span list per row starting at row `top`.
    static Region fromRows(int top, const std::vector<std::vector<std::pair<int, int>>>& rows);
    static Region combine(const Region& a, const Region& b, int mode);
    bool empty() const { return bands.empty(); }
    bool contains(int x, int y) const;
    const std::vector<std::pair<int, int>>* spansAt(int y) const;
    RECT box() const;
    int complexity() const; // NULLREGION, SIMPLEREGION or COMPLEXREGION
    void offset(int dx, int dy);
    std::vector<RECT> rects() const;
    bool operator==(const Region& o) const;
};

struct GdiObject {
    virtual ~GdiObject() = default;
    virtual int type() const = 0;
    bool stock = false;
};

struct BitmapObject : GdiObject {
    std::shared_ptr<Surface> surface;
    bool dibSection = false; // DDBs (CreateBitmap, compatible bitmaps) convert by DC colours when mono
    HDC selectedInto = nullptr;
    int type() const override { return OBJ_BITMAP; }
    bool monoDdb() const { return !dibSection && surface->bpp == 1; }
};

struct PenObject : GdiObject {
    UINT style = PS_SOLID; // full style with type, caps and joins
    int width = 0;
    COLORREF color = 0;
    bool extended = false;
    std::vector<DWORD> userStyle;
    int type() const override { return extended ? OBJ_EXTPEN : OBJ_PEN; }
    int kind() const { return static_cast<int>(style & PS_STYLE_MASK); }
    bool geometric() const { return (style & PS_TYPE_MASK) == PS_GEOMETRIC; }
};

struct BrushObject : GdiObject {
    UINT style = BS_SOLID;
    COLORREF color = 0;
    int hatch = 0;
    std::shared_ptr<Surface> pattern;
    bool patternMono = false; // mono pattern bitmaps take the DC's text and background colours
    bool dcBrush = false;
    int type() const override { return OBJ_BRUSH; }
};

struct FontObject : GdiObject {
    LOGFONTW lf{};
    int type() const override { return OBJ_FONT; }
};

struct PaletteObject : GdiObject {
    std::vector<PALETTEENTRY> entries;
    int type() const override { return OBJ_PAL; }
};

struct RegionObject : GdiObject {
    Region region;
    int type() const override { return OBJ_REGION; }
};

struct IconObject : GdiObject {
    bool icon = true;
    DWORD hotX = 0, hotY = 0;
    std::shared_ptr<Surface> mask, color;
    std::string origin; // "<module>#<resource>" for an icon loaded from resources
    int type() const override { return 0; }
};

enum class DcKind { Memory, Screen, Info, Printer };

struct PathState {
    bool open = false, closed = false;
    // Figures of device points with a flag per point: move, line, bezier.
    struct Figure {
        std::vector<std::pair<double, double>> pts;
        std::vector<char> kinds; // 'm', 'l', 'b'
        bool closed = false;
    };
    std::vector<Figure> figures;
};

struct DcState {
    std::shared_ptr<PenObject> pen;
    std::shared_ptr<BrushObject> brush;
    std::shared_ptr<FontObject> font;
    std::shared_ptr<BitmapObject> bitmap;
    std::shared_ptr<PaletteObject> palette;
    HGDIOBJ hPen = nullptr, hBrush = nullptr, hFont = nullptr, hBitmap = nullptr, hPalette = nullptr;
    COLORREF textColor = RGB(0, 0, 0), bkColor = RGB(255, 255, 255);
    COLORREF dcBrushColor = RGB(255, 255, 255), dcPenColor = RGB(0, 0, 0);
    int bkMode = OPAQUE, rop2 = R2_COPYPEN, stretchMode = BLACKONWHITE, polyFill = ALTERNATE;
    UINT textAlign = TA_LEFT | TA_TOP;
    int mapMode = MM_TEXT;
    POINT winOrg{0, 0}, vpOrg{0, 0};
    SIZE winExt{1, 1}, vpExt{1, 1};
    POINT brushOrg{0, 0};
    POINT cur{0, 0};
    std::optional<Region> clip; // device coordinates
    int charExtra = 0;
    int graphicsMode = GM_COMPATIBLE;
    PathState path;
};

struct DcObject : GdiObject {
    DcKind kind = DcKind::Memory;
    DcState st;
    std::vector<DcState> saved;
    // Device description.
    int dpiX = 96, dpiY = 96;
    int physWidth = 0, physHeight = 0, offX = 0, offY = 0; // device pixels
    int horzRes = 0, vertRes = 0;
    int bitsPixel = 32;
    std::u16string device;
    DEVMODEW devmode{};
    bool hasDevmode = false;
    // Printer and information DCs of a queue: the driver's modules and the document state.
    std::shared_ptr<struct PrinterLink> link;
    bool inDoc = false, inPage = false;
    DWORD drawError = 0;             // a drawing call the graphics module refused
    std::shared_ptr<Surface> screen; // the virtual screen
    int type() const override { return kind == DcKind::Memory ? OBJ_MEMDC : OBJ_DC; }

    // The surface drawing goes to (null for information contexts).
    Surface* target() const;
    // Logical to device coordinates and back.
    void toDevice(double& x, double& y) const;
    POINT toDevice(int x, int y) const;
    void toLogical(double& x, double& y) const;
    double scaleX() const;
    double scaleY() const;
};

// The object table. Handles are not kernel handles; they come from their own range.
std::recursive_mutex& lock();
HGDIOBJ insert(std::shared_ptr<GdiObject> object);
std::shared_ptr<GdiObject> get(HGDIOBJ h);
template <class T> std::shared_ptr<T> get(HGDIOBJ h) {
    return std::dynamic_pointer_cast<T>(get(h));
}
bool remove(HGDIOBJ h);
std::shared_ptr<DcObject> dc(HDC h);

// Stock objects, created on first use.
HGDIOBJ stock(int index);
void initDc(DcObject& dc);

// Colour helpers.
inline uint32_t rgbOf(COLORREF c) {
    return (c & 0xFF) << 16 | (c & 0xFF00) | ((c >> 16) & 0xFF);
}
inline COLORREF colorOf(uint32_t rgb) {
    return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}
// Resolves PALETTEINDEX/PALETTERGB through the DC's palette.
COLORREF resolveColor(const DcObject& dc, COLORREF c);

inline uint32_t rop2(int code, uint32_t p, uint32_t d) {
    uint32_t t = static_cast<uint32_t>(code - 1) & 15, r = 0;
    if (t & 1)
        r |= ~p & ~d;
    if (t & 2)
        r |= ~p & d;
    if (t & 4)
        r |= p & ~d;
    if (t & 8)
        r |= p & d;
    return r;
}

// The brush's raw value at device pixel (x, y) on `s`; false where a hatch's background is transparent.
struct BrushPainter {
    BrushPainter(const DcObject& dc, const BrushObject* brush, const Surface& s, bool honourBkMode);
    bool none = false;
    bool solid = true;
    uint32_t value = 0;
    bool at(int x, int y, uint32_t& out) const;

private:
    const BrushObject* brush_ = nullptr;
    POINT org_{0, 0};
    uint32_t fg_ = 0, bg_ = 0;
    bool transparentBg_ = false;
    std::vector<uint32_t> pat_;
    int pw_ = 0, ph_ = 0;
};

// Spans of row y inside both the surface and the DC's clip region, within [x0, x1).
void clipSpans(const DcObject& dc, const Surface& s, int y, int x0, int x1,
               std::vector<std::pair<int, int>>& out);

// A coverage mask in device pixels (from cairo or glyphs), `w` by `h` at (`x`, `y`).
struct Mask {
    int x = 0, y = 0, w = 0, h = 0;
    std::vector<uint8_t> a;
    bool at(int px, int py) const {
        int u = px - x, v = py - y;
        return u >= 0 && v >= 0 && u < w && v < h && a[size_t(v) * w + u] >= 128;
    }
};
// Paints a mask with a brush under the DC's ROP2.
void paintMask(DcObject& dc, const Mask& m, const BrushPainter& paint);
// Paints a mask with a single colour under the DC's ROP2 (or copy).
void paintMaskColor(DcObject& dc, const Mask& m, COLORREF c, bool useRop2);

// Fills a device rectangle with a brush under a ternary operation that does not use a source.
void patFill(DcObject& dc, RECT r, const BrushObject* brush, uint8_t rop);

// Converts a bitmap to the BMP image type and back.
bool toImage(const Surface& s, bmp::Image& out);
std::shared_ptr<Surface> fromImage(bmp::Image img);
// Creates a surface from a BITMAPINFO and optional bits (DIB_RGB_COLORS or DIB_PAL_COLORS).
std::shared_ptr<Surface> surfaceFromInfo(const BITMAPINFO* bmi, UINT usage, const void* bits,
                                         const DcObject* dc, bool withBits, std::string* error = nullptr);

// Font realisation for a DC.
struct RealFont;
std::shared_ptr<RealFont> realize(const DcObject& dc);

} // namespace vkr::gdi
