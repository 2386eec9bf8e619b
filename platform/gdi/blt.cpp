// Transfers: the 256 ternary raster operations composed over every pixel format, stretching,
// masks, transparency and alpha.
#include "gdi_internal.h"
#include "printer_dc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vkr::gdi {

// Combines pattern, source and destination pixels bitwise under an 8-bit operation code and
// carries that from the Win32 entry points down to rows of raw values. PatBlt, StretchBlt, MaskBlt
// and TransparentBlt turn logical rectangles into device ones and hand them to transfer(), which
// sends printer DCs to prn::blt and otherwise works row by row over the clipped spans. For each
// span it gathers converted source values and brush values, then composes them with the target's
// own pixels and writes the span back. BitBlt goes through StretchBlt, while AlphaBlend runs its
// own per-pixel loop. The entry points nest while holding the lock, so that lock has to be
// re-entrant.
uint32_t rop3(uint8_t code, uint32_t p, uint32_t s, uint32_t d) {
    switch (code) {
    case 0x00:
        return 0;
    case 0xFF:
        return ~0u;
    case 0xCC:
        return s;
    case 0xF0:
        return p;
    case 0xAA:
        return d;
    case 0x33:
        return ~s;
    case 0x55:
        return ~d;
    case 0x0F:
        return ~p;
    case 0x88:
        return s & d;
    case 0xEE:
        return s | d;
    case 0x66:
        return s ^ d;
    case 0x5A:
        return p ^ d;
    case 0xC0:
        return p & s;
    case 0xBB:
        return ~s | d;
    case 0x44:
        return s & ~d;
    case 0x11:
        return ~(s | d);
    // A bitwise select: where s is 1 the two p terms cancel and d remains, where s is 0 the result
    // is p.
    case 0xB8:
        return ((p ^ d) & s) ^ p;
    // The mirror of the case above: p shows where s is 1, and d stays where s is 0.
    case 0xE2:
        return ((p ^ d) & s) ^ d;
    default:
        break;
    }
    // Any other code: the sum of the minterms its truth table selects (bit index = P*4 + S*2 + D).
    uint32_t r = 0;
    // Bit i of the code says whether the input combination i yields 1. For 0x88, bits 3 and 7 are
    // set, giving (~p & s & d) | (p & s & d), which is s & d. The work is done on all 32 bit
    // positions at once, and unused high bits are left for the caller to mask off.
    for (int i = 0; i < 8; ++i)
        if (code & (1u << i))
            r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    return r;
}

namespace {
// The operation is a template argument, so each code gets its own loop without a switch per pixel.
// Masking with keep matters because inverting codes set all 32 bits: with 8-bit pixels and keep
// 0xFF, ~0u is stored as 0xFF.
template <class Op>
void composeWith(const uint32_t* p, const uint32_t* s, uint32_t* d, size_t n, uint32_t keep, Op op) {
    for (size_t i = 0; i < n; ++i)
        d[i] = op(p[i], s[i], d[i]) & keep;
}
} // namespace

// Combines n pixels in place, with d both read as an operand and overwritten. A null s is replaced
// by p so that the loops can index it without a test; p itself must point to n readable values,
// even for codes that ignore the pattern, because composeWith loads all three operands.
void composeRow(uint8_t code, const uint32_t* p, const uint32_t* s, uint32_t* d, size_t n, uint32_t keep) {
    if (!s)
        s = p;
    // The codes renderers use most get loops of their own; the rest go through the truth table.
    switch (code) {
    case 0x00: // BLACKNESS
        return composeWith(p, s, d, n, keep, [](uint32_t, uint32_t, uint32_t) { return 0u; });
    case 0xFF: // WHITENESS
        return composeWith(p, s, d, n, keep, [](uint32_t, uint32_t, uint32_t) { return ~0u; });
    case 0xF0:
        return composeWith(p, s, d, n, keep, [](uint32_t pp, uint32_t, uint32_t) { return pp; });
    case 0xCC:
        return composeWith(p, s, d, n, keep, [](uint32_t, uint32_t ss, uint32_t) { return ss; });
    case 0x88:
        return composeWith(p, s, d, n, keep, [](uint32_t, uint32_t ss, uint32_t dd) { return ss & dd; });
    case 0xAA:
        return composeWith(p, s, d, n, keep, [](uint32_t, uint32_t, uint32_t dd) { return dd; });
    case 0x5A:
        return composeWith(p, s, d, n, keep, [](uint32_t pp, uint32_t, uint32_t dd) { return pp ^ dd; });
    case 0x66:
        return composeWith(p, s, d, n, keep, [](uint32_t, uint32_t ss, uint32_t dd) { return ss ^ dd; });
    default:
        return composeWith(p, s, d, n, keep,
                           [code](uint32_t pp, uint32_t ss, uint32_t dd) { return rop3(code, pp, ss, dd); });
    }
}

namespace {
// One byte per row, with the leftmost pixel in the top bit. BrushPainter indexes the rows by the
// brush's hatch number, so their order has to follow the HS_ constants.
constexpr uint8_t kHatch[6][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF}, // horizontal
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}, // vertical
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01}, // forward diagonal
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80}, // backward diagonal
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0xFF}, // cross
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81}, // diagonal cross
};

// S is bit 1 of the truth table index, so entries that differ only in S lie two bits apart.
// Shifting by 2 lines them up, and 0x33 keeps the four pairs; a nonzero result means S changes
// some output. For 0xCC, 0x33 ^ 0xCC is 0xFF, leaving 0x33: source needed. For 0xF0, 0x3C ^ 0xF0
// is 0xCC, leaving 0.
bool usesSource(uint8_t code) {
    return ((code >> 2) ^ code) & 0x33;
}
// The same test for P, whose index weight is 4: the high half of the table is compared with the
// low half. For 0x5A, 0x05 ^ 0x5A is 0x5F, leaving 0x0F, so the pattern is needed; for 0xCC the
// low nibble cancels to 0.
bool usesPattern(uint8_t code) {
    return ((code >> 4) ^ code) & 0x0F;
}
} // namespace

// Resolves the brush once into raw values of the surface s, so that at() needs only a lookup per
// pixel. The painter keeps the brush pointer without owning it, so the brush must outlive the
// painter.
BrushPainter::BrushPainter(const DcObject& dc, const BrushObject* brush, const Surface& s, bool honourBkMode)
    : brush_(brush), org_(dc.st.brushOrg) {
    if (!brush || brush->style == BS_NULL) {
        none = true;
        return;
    }
    COLORREF color = brush->dcBrush ? dc.st.dcBrushColor : brush->color;
    switch (brush->style) {
    case BS_HATCHED:
        solid = false;
        fg_ = s.fromColor(resolveColor(dc, color));
        bg_ = s.fromColor(resolveColor(dc, dc.st.bkColor));
        transparentBg_ = honourBkMode && dc.st.bkMode == TRANSPARENT;
        pw_ = ph_ = 8;
        pat_.resize(64);
        // The hatch tile stores flags rather than colours, because at() must still tell a line
        // from a gap when the background is transparent. A hatch number outside 0 to 5 is clamped
        // into the table.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                pat_[y * 8 + x] = (kHatch[std::clamp(brush->hatch, 0, 5)][y] & (0x80 >> x)) ? 1 : 0;
        break;
    case BS_PATTERN:
    case BS_DIBPATTERN:
    case BS_DIBPATTERNPT:
        if (brush->pattern && brush->pattern->width > 0) {
            const Surface& p = *brush->pattern;
            solid = false;
            pw_ = p.width;
            ph_ = p.height;
            // The tile is converted up front. In a monochrome pattern a 0 bit takes the DC's text
            // colour and a 1 bit its background colour; other patterns go through their own
            // colours into the target's format.
            pat_.resize(size_t(pw_) * ph_);
            uint32_t text = s.fromColor(resolveColor(dc, dc.st.textColor));
            uint32_t back = s.fromColor(resolveColor(dc, dc.st.bkColor));
            for (int y = 0; y < ph_; ++y)
                for (int x = 0; x < pw_; ++x) {
                    uint32_t v = p.get(x, y);
                    pat_[size_t(y) * pw_ + x] =
                        brush->patternMono ? (v ? back : text) : s.fromColor(p.toColor(v));
                }
            break;
        }
        // Reached when the brush has no pattern surface or one of no width; the colour 0 then
        // stands in for the tile.
        value = s.fromColor(0);
        break;
    default:
        value = s.fromColor(resolveColor(dc, color));
    }
}

// Writes the brush value for device pixel x, y to out. A false return leaves out untouched and
// means the pixel is a hatch gap that must not be painted.
bool BrushPainter::at(int x, int y, uint32_t& out) const {
    if (solid) {
        out = value;
        return true;
    }
    // The tile is anchored at the brush origin. C++ remainders take the sign of the dividend, so
    // pixels left of or above the origin need the correction: x - org_.x = -3 with a width of 8
    // gives -3, then 5.
    int u = (x - org_.x) % pw_, v = (y - org_.y) % ph_;
    if (u < 0)
        u += pw_;
    if (v < 0)
        v += ph_;
    uint32_t p = pat_[size_t(v) * pw_ + u];
    if (brush_->style == BS_HATCHED) {
        if (p) {
            out = fg_;
            return true;
        }
        if (transparentBg_)
            return false;
        out = bg_;
        return true;
    }
    out = p;
    return true;
}

namespace {

// How source raw values become destination raw values.
struct Converter {
    const Surface* src = nullptr;
    const Surface* dst = nullptr;
    bool same = false;
    std::vector<uint32_t> lut; // for palette sources
    bool toMonoByBk = false;
    COLORREF srcBk = 0;

    Converter(const Surface& s, bool srcMonoDdb, const Surface& d, bool dstMonoDdb, const DcObject& dstDc,
              COLORREF srcBkColor)
        : src(&s), dst(&d), srcBk(srcBkColor & 0xFFFFFF) {
        // Raw values can pass through unchanged when depth and channel masks agree, or, at 8 bits
        // and below, when the palettes are equal. Two monochrome DDBs match whatever their
        // palettes say.
        if (s.bpp == d.bpp && (s.bpp > 8 ? (s.rMask == d.rMask && s.gMask == d.gMask && s.bMask == d.bMask)
                                         : (s.palette == d.palette || (srcMonoDdb && dstMonoDdb)))) {
            same = true;
            return;
        }
        if (s.bpp <= 8) {
            // A palette source has at most 256 raw values, so all conversions are computed here
            // and each pixel costs one lookup. A monochrome DDB going to a deeper target is
            // coloured with the destination DC's text colour for 0 and background colour for 1.
            // Going from colour to a monochrome DDB, only the source's background colour becomes
            // 1.
            size_t n = size_t(1) << s.bpp;
            lut.resize(n);
            for (size_t i = 0; i < n; ++i) {
                COLORREF c;
                if (srcMonoDdb && d.bpp != 1)
                    c = resolveColor(dstDc, i ? dstDc.st.bkColor : dstDc.st.textColor);
                else
                    c = s.toColor(uint32_t(i));
                lut[i] = (dstMonoDdb && s.bpp != 1) ? (c == srcBk ? 1u : 0u) : d.fromColor(c);
            }
            return;
        }
        // Deeper sources cannot be tabulated, so the comparison with the background colour is made
        // per pixel in operator().
        toMonoByBk = dstMonoDdb;
    }
    uint32_t operator()(uint32_t raw) const {
        if (same)
            return raw;
        if (!lut.empty())
            return lut[raw < lut.size() ? raw : 0];
        COLORREF c = src->toColor(raw);
        if (toMonoByBk)
            return c == srcBk ? 1u : 0u;
        return dst->fromColor(c);
    }
};

struct BltSource {
    const Surface* surface = nullptr;
    bool monoDdb = false;
    COLORREF bkColor = RGB(255, 255, 255);
    int x = 0, y = 0, w = 0, h = 0; // source rectangle (w, h may be negative: mirrored)
    const Surface* mask = nullptr;  // MaskBlt
    int mx = 0, my = 0;
    uint8_t backCode = 0xAA;
    bool transparent = false;
    COLORREF transparentColor = 0;
};

// Rounds towards minus infinity, where C++ division rounds towards zero. For -7 / 2 the quotient
// is -3 with a remainder, the signs differ, and the result becomes -4. The divisor must not be 0.
int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

} // namespace

namespace {
// A transfer on a printer DC goes to the graphics module: mirrored extents become a reversed source.
bool transferToPrinter(DcObject& dc, int dx, int dy, int dw, int dh, const BltSource* srcp, uint8_t code) {
    if (dw == 0 || dh == 0)
        return true;
    RECT dst{dx, dy, dx + dw, dy + dh};
    RECT sr{0, 0, 0, 0};
    // The source is handed on only if the foreground code, or the background code of a mask, reads
    // it; otherwise the printer call gets null and an empty source rectangle.
    const Surface* s = srcp && usesSource(code) ? srcp->surface : nullptr;
    if (srcp && srcp->mask && usesSource(srcp->backCode))
        s = srcp->surface;
    if (s)
        sr = {srcp->x, srcp->y, srcp->x + srcp->w, srcp->y + srcp->h};
    if (dw < 0) {
        // A negative width includes the origin pixel and runs left from it: dx = 10 and dw = -4
        // cover pixels 7 to 10, hence the half-open range 7 to 11. Swapping the source edges keeps
        // the picture mirrored.
        dst = {dx + dw + 1, dst.top, dx + 1, dst.bottom};
        std::swap(sr.left, sr.right);
    }
    if (dh < 0) {
        dst = {dst.left, dy + dh + 1, dst.right, dy + 1};
        std::swap(sr.top, sr.bottom);
    }
    const Surface* mask = srcp ? srcp->mask : nullptr;
    // Without a mask both codes are the same, so the combined code below means one operation for
    // all pixels.
    uint8_t back = mask ? srcp->backCode : code;
    Surface opaque;
    if (srcp && srcp->transparent) {
        // A transparent colour becomes a mask in destination pixels: the source where it differs, the
        // destination kept where it matches.
        int w = dst.right - dst.left, h = dst.bottom - dst.top;
        if (!s || !opaque.allocate(w, h, 1, true)) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
        opaque.palette = {0x000000, 0xFFFFFF};
        COLORREF key = srcp->transparentColor & 0xFFFFFF;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int sx = srcp->x + int(int64_t(x) * srcp->w / w),
                    sy = srcp->y + int(int64_t(y) * srcp->h / h);
                if (sx < 0 || sy < 0 || sx >= s->width || sy >= s->height)
                    continue;
                if ((s->toColor(s->get(sx, sy)) & 0xFFFFFF) != key)
                    opaque.set(x, y, 1);
            }
        mask = &opaque;
        back = 0xAA;
    }
    bool pattern = usesPattern(code) || usesPattern(back);
    POINT maskOrigin{srcp && srcp->mask ? srcp->mx : 0, srcp && srcp->mask ? srcp->my : 0};
    // The two codes travel packed, background in the second byte and foreground in the lowest: a
    // masked copy that keeps the destination elsewhere is 0xAACC. The brush is passed only when
    // one of them reads the pattern.
    return prn::blt(dc, dst, s, sr, s && srcp->monoDdb, mask, maskOrigin,
                    pattern ? dc.st.brush.get() : nullptr, DWORD(back) << 8 | code);
}
} // namespace

// The transfer engine: destination rectangle in device pixels (w, h may be negative: mirrored).
bool transfer(DcObject& dc, int dx, int dy, int dw, int dh, const BltSource* srcp, uint8_t code, int mode) {
    if (prn::active(dc))
        return transferToPrinter(dc, dx, dy, dw, dh, srcp, code);
    Surface* target = dc.target();
    // A DC without a target has nothing to draw on, which counts as success except for an
    // information DC.
    if (!target)
        return dc.kind == DcKind::Info ? false : true;
    Surface& t = *target;
    if (dw == 0 || dh == 0)
        return true;
    // A transparent transfer needs the source whatever its code, since the source colours decide
    // which pixels are written. The background code counts only when there is a mask to select it.
    bool needS =
        usesSource(code) || (srcp && srcp->mask && usesSource(srcp->backCode)) || (srcp && srcp->transparent);
    bool needP = usesPattern(code) || (srcp && srcp->mask && usesPattern(srcp->backCode));
    if (needS && (!srcp || !srcp->surface))
        return false;
    const BltSource empty{};
    const BltSource& src = srcp ? *srcp : empty;

    // Normalise mirroring: a negative extent runs from the origin towards smaller coordinates. Extents
    // of up to +-2^31 are kept in 64 bits, so that nothing below overflows.
    int64_t left = dx, top = dy, dw64 = dw, dh64 = dh;
    bool flipX = false, flipY = false;
    if (dw64 < 0) {
        left = dx + dw64 + 1;
        dw64 = -dw64;
        flipX = true;
    }
    if (dh64 < 0) {
        top = dy + dh64 + 1;
        dh64 = -dh64;
        flipY = true;
    }
    // A zero source extent means the same extent as the destination, taken after mirroring was
    // normalised and so positive. MaskBlt sets the source extent to the destination's, so there
    // negative extents on both sides toggle the flip twice and cancel out.
    int64_t sx = src.x, sy = src.y, sw = src.w ? src.w : dw64, sh = src.h ? src.h : dh64;
    if (needS) {
        if (sw < 0) {
            sx = sx + sw + 1;
            sw = -sw;
            flipX = !flipX;
        }
        if (sh < 0) {
            sy = sy + sh + 1;
            sh = -sh;
            flipY = !flipY;
        }
    } else {
        sw = dw64;
        sh = dh64;
    }
    // Only the part inside the target is ever computed: the column map and the loops below cover the
    // visible columns and rows, whatever the extents asked for.
    const int cx0 = int(std::max<int64_t>(left, 0)), cx1 = int(std::min<int64_t>(left + dw64, t.width));
    const int cy0 = int(std::max<int64_t>(top, 0)), cy1 = int(std::min<int64_t>(top + dh64, t.height));
    if (cx0 >= cx1 || cy0 >= cy1)
        return true;
    const bool stretch = needS && (sw != dw64 || sh != dh64);
    const Surface* s = needS ? src.surface : nullptr;
    const bool dstMonoDdb = dc.kind == DcKind::Memory && dc.st.bitmap && dc.st.bitmap->monoDdb();
    std::optional<Converter> conv;
    if (s)
        conv.emplace(*s, src.monoDdb, t, dstMonoDdb, dc, src.bkColor);
    // The background mode is not honoured here, so hatch gaps take the background colour and at()
    // does not refuse them. That is why its result can be ignored below.
    BrushPainter paint(dc, needP ? dc.st.brush.get() : nullptr, t, false);
    const uint32_t vmask = t.valueMask();

    // Fast copy: same format, byte-aligned pixels, no stretch or mirror.
    const bool plainCopy = code == 0xCC && s && conv->same && !stretch && !flipX && !flipY && !src.mask &&
                           !src.transparent && t.bpp >= 8 && mode != HALFTONE;

    // Fast stretch: same format, nearest pixel (COLORONCOLOR, or any mode when no pixel is dropped).
    const bool plainStretch = code == 0xCC && s && conv->same && stretch && !src.mask && !src.transparent &&
                              t.bpp >= 8 && (mode == COLORONCOLOR || (sw <= dw64 && sh <= dh64));

    // BLACKNESS and WHITENESS read nothing: each span is written with its one value.
    const bool constant = (code == 0x00 || code == 0xFF) && !needS && !needP && !src.mask && !src.transparent;

    // These buffers live outside the loops so that their storage is reused from span to span.
    std::vector<std::pair<int, int>> spans;
    std::vector<uint32_t> S, P, D, M;
    std::vector<char> valid;
    std::vector<int> xmap0, xmap1;
    // Source columns of the visible destination columns; anything outside the source becomes -1 (x0)
    // or the source's width (x1), both of which the loops treat as nothing to read.
    if (needS) {
        xmap0.resize(size_t(cx1 - cx0));
        xmap1.resize(size_t(cx1 - cx0));
        for (int x = cx0; x < cx1; ++x) {
            const int64_t u = x - left, uu = flipX ? dw64 - 1 - u : u;
            // Column uu covers the source columns from a up to b. Shrinking 10 columns to 4 gives
            // 0-2, 2-5, 5-7 and 7-10, so none is lost between neighbours. Enlarging can make a and
            // b equal, and the a + 1 then keeps one column to read: 2 columns to 4 starts with a =
            // 0, b = 0 and reads column 0.
            const int64_t a = floorDiv(uu * sw, dw64), b = floorDiv((uu + 1) * sw, dw64);
            xmap0[size_t(x - cx0)] = int(std::clamp<int64_t>(sx + a, -1, s->width));
            xmap1[size_t(x - cx0)] = int(std::clamp<int64_t>(sx + std::max(a + 1, b), 0, s->width));
        }
    }
    const int bpp8 = t.bpp / 8;
    for (int py = cy0; py < cy1; ++py) {
        // Each span is a half-open range of columns. The lookups below subtract cx0 to index the
        // column maps, so the spans must stay within cx0 to cx1.
        clipSpans(dc, t, py, cx0, cx1, spans);
        if (spans.empty())
            continue;
        const int64_t v = py - top;
        // Only the source row follows the mirror. The unmirrored v is kept because the mask below
        // is addressed from the top of the normalised rectangle.
        const int64_t vv = flipY ? dh64 - 1 - v : v;
        int sy0 = 0, sy1 = 0;
        if (needS) {
            const int64_t a = floorDiv(vv * sh, dh64), b = floorDiv((vv + 1) * sh, dh64);
            if (sy + a < 0 || sy + a >= s->height)
                continue; // nothing to read: the target stays
            sy0 = int(sy + a);
            sy1 = int(std::min<int64_t>(sy + std::max(a + 1, b), s->height));
        }
        for (auto [a, b] : spans) {
            if (plainStretch) {
                uint8_t* out = t.row(py);
                const uint8_t* in = s->row(sy0);
                // Mirroring needs no special case, as the column map already runs backwards.
                // Columns that fall outside the source are skipped and keep their old pixels.
                for (int x = a; x < b; ++x) {
                    int sxx = xmap0[size_t(x - cx0)];
                    if (sxx < 0 || sxx >= s->width)
                        continue;
                    if (bpp8 == 4)
                        std::memcpy(out + size_t(x) * 4, in + size_t(sxx) * 4, 4);
                    else
                        std::memcpy(out + size_t(x) * bpp8, in + size_t(sxx) * bpp8, size_t(bpp8));
                }
                continue;
            }
            if (constant) {
                D.assign(size_t(b - a), code ? vmask : 0u);
                t.writeRow(py, a, b - a, D.data());
                continue;
            }
            if (plainCopy) {
                int64_t x0 = a, x1 = b;
                int64_t srcX0 = sx + (x0 - left); // no stretch: one source column per column
                // Trims the span to the source's columns. With srcX0 = -3 and a = 5, the copy
                // starts at target column 8 and source column 0; the right end is cut likewise,
                // and the trimmed pixels keep their contents.
                if (srcX0 < 0) {
                    x0 -= srcX0;
                    srcX0 = 0;
                }
                if (srcX0 + (x1 - x0) > s->width)
                    x1 = x0 + std::max<int64_t>(0, s->width - srcX0);
                // memmove rather than memcpy, because StretchBlt passes the target's own surface
                // as source when both origins coincide, and the two ranges are then the same
                // bytes.
                if (x0 < x1)
                    std::memmove(t.row(py) + size_t(x0) * bpp8, s->row(sy0) + size_t(srcX0) * bpp8,
                                 size_t(x1 - x0) * bpp8);
                continue;
            }
            int n = b - a;
            // Operands the code does not read stay 0, so the compose step always has full rows to
            // index. The target's pixels are read first, because even a skipped pixel is written
            // back with the rest of the span; valid marks the pixels that may change.
            S.assign(size_t(n), 0);
            P.assign(size_t(n), 0);
            D.resize(size_t(n));
            valid.assign(size_t(n), 1);
            t.readRow(py, a, n, D.data());
            if (needS) {
                for (int i = 0; i < n; ++i) {
                    const size_t u = size_t(a + i - cx0);
                    int x0 = xmap0[u], x1 = std::min(xmap1[u], s->width);
                    if (x0 < 0 || x0 >= s->width) {
                        valid[size_t(i)] = 0;
                        continue;
                    }
                    uint32_t raw = s->get(x0, sy0);
                    // A pixel of the transparent colour is only marked invalid and so keeps the
                    // target's value. The comparison uses the colour before conversion, since
                    // distinct source colours may become the same target value. Blocks are not
                    // averaged here: one source pixel decides.
                    if (src.transparent) {
                        if ((s->toColor(raw) & 0xFFFFFF) == (src.transparentColor & 0xFFFFFF))
                            valid[size_t(i)] = 0;
                        else
                            S[size_t(i)] = (*conv)(raw);
                        continue;
                    }
                    // True when this target pixel stands for more than one source pixel, the only
                    // case in which the stretch mode makes a difference.
                    bool many = stretch && (x1 - x0 > 1 || sy1 - sy0 > 1);
                    if (!many || mode == COLORONCOLOR) {
                        S[size_t(i)] = (*conv)(raw);
                    } else if (mode == HALFTONE) {
                        // Averages each channel over the whole block. The count cannot be 0: x0
                        // and sy0 were checked to lie inside the source, and both ranges hold at
                        // least one pixel.
                        uint32_t r = 0, g = 0, bl = 0, cnt = 0;
                        for (int yy = sy0; yy < sy1; ++yy)
                            for (int xx = x0; xx < x1; ++xx) {
                                COLORREF c = s->toColor(s->get(xx, yy));
                                r += GetRValue(c);
                                g += GetGValue(c);
                                bl += GetBValue(c);
                                ++cnt;
                            }
                        COLORREF avg = RGB(r / cnt, g / cnt, bl / cnt);
                        S[size_t(i)] =
                            dstMonoDdb ? (avg == (src.bkColor & 0xFFFFFF) ? 1u : 0u) : t.fromColor(avg);
                    } else {
                        // BLACKONWHITE keeps black by AND-ing the dropped pixels, WHITEONBLACK keeps white by
                        // OR.
                        uint32_t acc = mode == WHITEONBLACK ? 0u : ~0u;
                        for (int yy = sy0; yy < sy1; ++yy)
                            for (int xx = x0; xx < x1; ++xx) {
                                uint32_t cv = (*conv)(s->get(xx, yy));
                                acc = mode == WHITEONBLACK ? (acc | cv) : (acc & cv);
                            }
                        S[size_t(i)] = acc;
                    }
                }
            }
            if (needP)
                for (int i = 0; i < n; ++i)
                    paint.at(a + i, py, P[size_t(i)]);
            if (src.mask) {
                for (int i = 0; i < n; ++i) {
                    if (!valid[size_t(i)])
                        continue;
                    // The mask is never stretched: it is read one pixel per target pixel, counted
                    // from the rectangle's left and top. Pixels beyond its edges count as 0 and
                    // take the background code.
                    const int64_t mx = src.mx + (a + i - left), my = src.my + v;
                    bool fore = mx >= 0 && my >= 0 && mx < src.mask->width && my < src.mask->height &&
                                src.mask->get(int(mx), int(my));
                    D[size_t(i)] =
                        rop3(fore ? code : src.backCode, P[size_t(i)], S[size_t(i)], D[size_t(i)]) & vmask;
                }
            } else if (src.transparent) {
                for (int i = 0; i < n; ++i)
                    if (valid[size_t(i)])
                        D[size_t(i)] = S[size_t(i)];
            } else {
                // composeRow has no notion of skipped pixels, so it is called once per run of
                // valid ones. With valid = 1 1 0 1 it gets the lengths 2 and 1; a row ending in
                // invalid pixels adds a harmless call of length 0.
                for (int i = 0; i < n;) {
                    while (i < n && !valid[size_t(i)])
                        ++i;
                    int start = i;
                    while (i < n && valid[size_t(i)])
                        ++i;
                    composeRow(code, P.data() + start, S.data() + start, D.data() + start, size_t(i - start),
                               vmask);
                }
            }
            t.writeRow(py, a, n, D.data());
        }
    }
    return true;
}

void patFill(DcObject& dc, RECT r, const BrushObject* brush, uint8_t code) {
    auto saved = dc.st.brush;
    // transfer() paints with the DC's brush; lend it the requested one.
    std::shared_ptr<BrushObject> lent(std::shared_ptr<BrushObject>(), const_cast<BrushObject*>(brush));
    dc.st.brush = lent;
    // Failures are kept only for printer DCs, and only the first one, so that a later fill does
    // not replace the original cause.
    if (!transfer(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, nullptr, code, COLORONCOLOR) &&
        prn::active(dc) && !dc.drawError)
        dc.drawError = GetLastError();
    dc.st.brush = saved;
}

namespace {

struct SourceDc {
    // Holds a reference to the DC for as long as the surface pointer taken from it is in use.
    std::shared_ptr<DcObject> dc;
    const Surface* surface = nullptr;
    bool monoDdb = false;
};

// False when the handle gives no DC or the DC has no target to read from. No error code is set
// here; the callers do that.
bool sourceOf(HDC h, SourceDc& out) {
    out.dc = dc(h);
    if (!out.dc)
        return false;
    out.surface = out.dc->target();
    if (!out.surface)
        return false;
    out.monoDdb = out.dc->kind == DcKind::Memory && out.dc->st.bitmap && out.dc->st.bitmap->monoDdb();
    return true;
}

// Logical rectangle to device origin and extent.
void deviceRect(const DcObject& d, int x, int y, int w, int h, int& dx, int& dy, int& dw, int& dh) {
    POINT a = d.toDevice(x, y), b = d.toDevice(x + w, y + h);
    dx = a.x;
    dy = a.y;
    dw = b.x - a.x;
    dh = b.y - a.y;
    // A y-up mapping flips the extent; the rectangle stays the same pixels.
    if ((h > 0) != (dh > 0) && dh != 0) {
        // Starting from the other corner restores the sign the caller gave. If y and y + h map to
        // 400 and 350 for a positive h, dh is -50 and becomes dy = 350, dh = 50, so that
        // transfer() does not take the axis direction for mirroring.
        dy = b.y;
        dh = -dh;
    }
    if ((w > 0) != (dw > 0) && dw != 0) {
        dx = b.x;
        dw = -dw;
    }
}

} // namespace

// Entry for callers that hold a surface instead of a source DC. The source rectangle is already in
// the surface's pixels, and only the destination is mapped. Unlike StretchBlt, it neither takes
// the lock nor makes a snapshot of the source.
bool stretchFrom(DcObject& d, int x, int y, int w, int h, const Surface& s, bool monoDdb, COLORREF srcBk,
                 int sx, int sy, int sw, int sh, DWORD rop) {
    int dx, dy, dw, dh;
    deviceRect(d, x, y, w, h, dx, dy, dw, dh);
    BltSource src;
    src.surface = &s;
    src.monoDdb = monoDdb;
    src.bkColor = srcBk;
    src.x = sx;
    src.y = sy;
    src.w = sw;
    src.h = sh;
    return transfer(d, dx, dy, dw, dh, &src, uint8_t(rop >> 16), d.st.stretchMode);
}

} // namespace vkr::gdi

using namespace vkr::gdi;

// Taken again on the same thread when StretchBlt calls PatBlt or BitBlt calls StretchBlt, so
// lock() has to return a mutex that allows this.
#define LOCKED std::lock_guard guard_(lock())

BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) {
    LOCKED;
    auto d = dc(hdc);
    if (!d) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    uint8_t code = uint8_t(rop >> 16);
    // There is no source DC here, so a code whose result depends on S is refused. The operation
    // code is the third byte of rop: SRCCOPY, 0x00CC0020, gives 0xCC.
    if (((code >> 2) ^ code) & 0x33) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int dx, dy, dw, dh;
    deviceRect(*d, x, y, w, h, dx, dy, dw, dh);
    return transfer(*d, dx, dy, dw, dh, nullptr, code, COLORONCOLOR);
}

BOOL StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc, int ySrc,
                int wSrc, int hSrc, DWORD rop) {
    LOCKED;
    auto d = dc(hdcDest);
    if (!d) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    uint8_t code = uint8_t(rop >> 16);
    // A code that ignores the source needs no valid source DC, so hdcSrc is not even looked at.
    if (!(((code >> 2) ^ code) & 0x33))
        return PatBlt(hdcDest, xDest, yDest, wDest, hDest, rop);
    SourceDc s;
    if (!hdcSrc || !sourceOf(hdcSrc, s)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    int sx, sy, sw, sh;
    deviceRect(*s.dc, xSrc, ySrc, wSrc, hSrc, sx, sy, sw, sh);
    int dx, dy, dw, dh;
    deviceRect(*d, xDest, yDest, wDest, hDest, dx, dy, dw, dh);
    BltSource src;
    src.surface = s.surface;
    src.monoDdb = s.monoDdb;
    // The source DC's background colour decides which pixels become 1 when a colour source is
    // converted to a monochrome bitmap.
    src.bkColor = resolveColor(*s.dc, s.dc->st.bkColor);
    src.x = sx;
    src.y = sy;
    src.w = sw;
    src.h = sh;
    if (s.surface == d->target() && (dx != sx || dy != sy)) {
        // Overlapping copy within one bitmap: read from a snapshot.
        Surface copy = *s.surface;
        // Copying the Surface also copies its bits pointer, which still leads to the live pixels.
        // The rows are duplicated and the pointer redirected, and the transfer runs inside this
        // block while the copy still exists.
        copy.storage.assign(s.surface->bits, s.surface->bits + size_t(copy.stride) * copy.height);
        copy.bits = copy.storage.data();
        src.surface = &copy;
        return transfer(*d, dx, dy, dw, dh, &src, code, d->st.stretchMode);
    }
    return transfer(*d, dx, dy, dw, dh, &src, code, d->st.stretchMode);
}

BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
    uint8_t code = uint8_t(rop >> 16);
    if (!(((code >> 2) ^ code) & 0x33))
        return PatBlt(hdc, x, y, cx, cy, rop);
    LOCKED;
    auto s = dc(hdcSrc);
    auto d = dc(hdc);
    if (!s || !d) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The source extent is the destination's, in the source's own logical units.
    int sw = cx, sh = cy;
    if (s->st.mapMode != d->st.mapMode || s->scaleX() != d->scaleX() || s->scaleY() != d->scaleY()) {
        // Keeps the copy at one source pixel per target pixel when the scales differ. With cx =
        // 10, a destination scale of 2 and a source scale of 1, the target is 20 pixels wide, and
        // 20 source units cover the same. A zero scale is replaced by 1 to avoid dividing by it.
        double ex = cx * d->scaleX() / (s->scaleX() ? s->scaleX() : 1);
        double ey = cy * d->scaleY() / (s->scaleY() ? s->scaleY() : 1);
        sw = int(std::lround(ex));
        sh = int(std::lround(ey));
    }
    int saved = d->st.stretchMode;
    // StretchBlt takes its mode from the DC, so the mode is lent for the call and put back
    // afterwards. It also lets transfer() use the straight copy, which HALFTONE rules out.
    d->st.stretchMode = COLORONCOLOR;
    BOOL ok = StretchBlt(hdc, x, y, cx, cy, hdcSrc, x1, y1, sw, sh, rop);
    d->st.stretchMode = saved;
    return ok;
}

BOOL MaskBlt(HDC hdcDest, int xDest, int yDest, int width, int height, HDC hdcSrc, int xSrc, int ySrc,
             HBITMAP hbmMask, int xMask, int yMask, DWORD rop) {
    if (!hbmMask)
        return BitBlt(hdcDest, xDest, yDest, width, height, hdcSrc, xSrc, ySrc, rop & 0x00FFFFFF);
    LOCKED;
    auto d = dc(hdcDest);
    auto m = get<BitmapObject>(hbmMask);
    if (!d || !m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (m->surface->bpp != 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    BltSource src;
    SourceDc s;
    // The source DC is optional: two codes that read only pattern and destination work without
    // one. The check further down refuses the call if either code does need it.
    if (hdcSrc) {
        if (!sourceOf(hdcSrc, s)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        POINT sp = s.dc->toDevice(xSrc, ySrc);
        src.surface = s.surface;
        src.monoDdb = s.monoDdb;
        src.bkColor = resolveColor(*s.dc, s.dc->st.bkColor);
        src.x = sp.x;
        src.y = sp.y;
    }
    int dx, dy, dw, dh;
    deviceRect(*d, xDest, yDest, width, height, dx, dy, dw, dh);
    // The extent is shared in device pixels, so nothing is stretched and only the source's origin
    // has to be mapped.
    src.w = dw;
    src.h = dh;
    src.mask = m->surface.get();
    src.mx = xMask;
    src.my = yMask;
    // The top byte holds the code for mask bits of 0, the one below it the code for mask bits of
    // 1. For 0xAACC0020, set bits copy the source and clear bits keep the destination.
    uint8_t fore = uint8_t(rop >> 16), back = uint8_t(rop >> 24);
    src.backCode = back;
    bool needS = ((fore >> 2 ^ fore) & 0x33) || ((back >> 2 ^ back) & 0x33);
    if (needS && !src.surface) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return transfer(*d, dx, dy, dw, dh, &src, fore, COLORONCOLOR);
}

BOOL TransparentBlt(HDC hdcDest, int xd, int yd, int wd, int hd, HDC hdcSrc, int xs, int ys, int ws, int hs,
                    UINT crTransparent) {
    LOCKED;
    auto d = dc(hdcDest);
    SourceDc s;
    if (!d || !sourceOf(hdcSrc, s)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (wd < 0 || hd < 0 || ws < 0 || hs < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int sx, sy, sw, sh, dx, dy, dw, dh;
    deviceRect(*s.dc, xs, ys, ws, hs, sx, sy, sw, sh);
    deviceRect(*d, xd, yd, wd, hd, dx, dy, dw, dh);
    BltSource src;
    src.surface = s.surface;
    src.monoDdb = s.monoDdb;
    src.bkColor = resolveColor(*s.dc, s.dc->st.bkColor);
    src.x = sx;
    src.y = sy;
    src.w = sw;
    src.h = sh;
    src.transparent = true;
    src.transparentColor = crTransparent;
    // A two-colour source can match only black or white, so a key of 0 selects black and any other
    // key selects white.
    if (s.monoDdb)
        src.transparentColor = (crTransparent & 0xFFFFFF) == 0 ? RGB(0, 0, 0) : RGB(255, 255, 255);
    return transfer(*d, dx, dy, dw, dh, &src, 0xCC, COLORONCOLOR);
}

BOOL AlphaBlend(HDC hdcDest, int xd, int yd, int wd, int hd, HDC hdcSrc, int xs, int ys, int ws, int hs,
                BLENDFUNCTION f) {
    LOCKED;
    auto d = dc(hdcDest);
    SourceDc s;
    if (!d || !sourceOf(hdcSrc, s)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (wd < 0 || hd < 0 || ws <= 0 || hs <= 0 || f.BlendOp != AC_SRC_OVER) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Surface* t = d->target();
    if (!t)
        return FALSE;
    POINT sp = s.dc->toDevice(xs, ys);
    int dx, dy, dw, dh;
    deviceRect(*d, xd, yd, wd, hd, dx, dy, dw, dh);
    // Source alpha is used only if the caller asks for it and the source has 32 bits per pixel;
    // otherwise the constant alone sets the opacity.
    const bool perPixel = (f.AlphaFormat & AC_SRC_ALPHA) && s.surface->bpp == 32;
    std::vector<std::pair<int, int>> spans;
    for (int py = std::max(dy, 0); py < std::min(dy + dh, t->height); ++py) {
        clipSpans(*d, *t, py, dx, dx + dw, spans);
        // Picks the nearest source row, and the column below likewise; nothing is averaged. The
        // division is reached only inside the loop, which does not run when dh is 0.
        int syy = sp.y + int(int64_t(py - dy) * hs / dh);
        if (syy < 0 || syy >= s.surface->height)
            continue;
        for (auto [a, b] : spans)
            for (int px = a; px < b; ++px) {
                int sxx = sp.x + int(int64_t(px - dx) * ws / dw);
                if (sxx < 0 || sxx >= s.surface->width)
                    continue;
                uint32_t raw = s.surface->get(sxx, syy);
                COLORREF sc = s.surface->toColor(raw);
                COLORREF dcol = t->toColor(t->get(px, py));
                uint32_t ca = f.SourceConstantAlpha;
                // Adding 127 before dividing by 255 rounds to the nearest value. A source alpha of
                // 128 with a constant of 255 gives 32767 / 255, again 128.
                uint32_t sa = perPixel ? ((raw >> 24) * ca + 127) / 255 : ca;
                auto ch = [&](int shift) {
                    uint32_t sv = (sc >> shift) & 0xFF, dv = (dcol >> shift) & 0xFF;
                    // Per-pixel alpha sources are premultiplied; the constant alpha scales them too.
                    uint32_t spre = perPixel ? (sv * ca + 127) / 255 : (sv * sa + 127) / 255;
                    // Example with source alpha 128, constant 255, source channel 100 and target
                    // 200: the source part is 100, the target part (200 * 127 + 127) / 255 = 100,
                    // together 200. The cap is needed because a channel larger than its pixel's
                    // alpha could push the sum past 255 and into the next channel.
                    return std::min<uint32_t>(255, spre + (dv * (255 - sa) + 127) / 255);
                };
                t->set(px, py, t->fromColor(RGB(ch(0), ch(8), ch(16))));
            }
    }
    return TRUE;
}
