// Drawing of the watermark settings dialog's page picture: the background with the page and its
// printable area, the text or bitmap watermark, and the outline with its handles.
#include "text_watermark.h"
#include "watermark_dib.h"
#include "watermark_files.h"
#include "watermark_pane.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace watermark {

namespace {

constexpr COLORREF kCanvas = RGB(240, 255, 255);
constexpr COLORREF kPrintableFrame = RGB(192, 192, 192);
constexpr COLORREF kOutline = RGB(100, 100, 100);

bool mirrored(const WatermarkEditState& s) {
    return (s.dialogFlags & kPageMirrored) != 0;
}

bool paletteDisplay(const WatermarkEditState& s) {
    return s.displayBits <= 8;
}

// A memory surface of the preview control's kind.
HDC makeSurface(WatermarkEditState& s, int slot, int w, int h) {
    HDC screen = GetDC(s.preview);
    HDC dc = CreateCompatibleDC(screen);
    // The bitmap is made from the screen's context because a fresh memory context holds a
    // monochrome bitmap, and one made to match that would have no colours. A side of 0 is raised
    // to 1 pixel.
    s.surfaces[slot] = CreateCompatibleBitmap(screen, std::max(w, 1), std::max(h, 1));
    ReleaseDC(s.preview, screen);
    // The context's first bitmap is kept so that freeSurface can put it back before deleting ours.
    if (dc != nullptr && s.surfaces[slot] != nullptr)
        s.oldSurfaces[slot] = SelectObject(dc, s.surfaces[slot]);
    return dc;
}

// A bitmap cannot be deleted while it is selected into a context, so the first one goes back
// before the context and our bitmap are dropped. With all three fields cleared, a second call
// finds nothing to free.
void freeSurface(HDC& dc, WatermarkEditState& s, int slot) {
    if (dc != nullptr) {
        if (s.oldSurfaces[slot] != nullptr)
            SelectObject(dc, s.oldSurfaces[slot]);
        DeleteDC(dc);
    }
    if (s.surfaces[slot] != nullptr)
        DeleteObject(s.surfaces[slot]);
    dc = nullptr;
    s.surfaces[slot] = nullptr;
    s.oldSurfaces[slot] = nullptr;
}

// The work surface's clip: the printable area less a pixel on every side.
void clipToPrintable(const WatermarkEditState& s) {
    // FrameSolid draws the printable frame just inside the rectangle, and a region leaves out its
    // right and bottom edges. For left 10 and right 110 the frame is in columns 10 and 109 and the
    // clip covers 11 to 108, so the watermark cannot paint over the frame.
    HRGN clip = CreateRectRgn(s.printRect.left + 1, s.printRect.top + 1, s.printRect.right - 1,
                              s.printRect.bottom - 1);
    // The context takes a copy of the region, so ours can be deleted at once.
    SelectClipRgn(s.workDc, clip);
    DeleteObject(clip);
}

// LineTo leaves out the end point; in a closed outline the next side starts there and fills it in.
void line(HDC dc, POINT a, POINT b) {
    MoveToEx(dc, a.x, a.y, nullptr);
    LineTo(dc, b.x, b.y);
}

} // namespace

void FillSolid(HDC dc, const RECT& r, COLORREF colour) {
    HBRUSH b = CreateSolidBrush(colour);
    FillRect(dc, &r, b);
    DeleteObject(b);
}

void FrameSolid(HDC dc, const RECT& r, COLORREF colour) {
    HBRUSH b = CreateSolidBrush(colour);
    FrameRect(dc, &r, b);
    DeleteObject(b);
}

COLORREF DisplayColour(const uint8_t color[4], int density) {
    // Each component moves towards white as the density falls. At 30 a component of 0 becomes 255
    // - 76 = 179, the 76.5 being cut to 76, while 255 stays 255. A density outside the list counts
    // as 100 and leaves the colour as it is.
    const int d = EffectiveDensity(int16_t(density));
    auto blend = [d](int v) { return BYTE(255 - (255 - v) * d / 100); };
    return RGB(blend(color[2]), blend(color[1]), blend(color[0]));
}

// Runs before the other two setup functions, which take their sizes from the client size stored
// here, and needs the page and printable rectangles already set. The background is painted once,
// from back to front, and ResetWorkSurface copies it for the next picture.
void SetupPreviewCanvas(HWND dialog, WatermarkEditState& s) {
    s.preview = GetDlgItem(dialog, kPreviewControl);
    RECT client{};
    GetClientRect(s.preview, &client);
    s.client = {client.right, client.bottom};
    HDC screen = GetDC(s.preview);
    s.displayBits = screen != nullptr ? GetDeviceCaps(screen, BITSPIXEL) : 32;
    ReleaseDC(s.preview, screen);
    s.backgroundDc = makeSurface(s, 0, s.client.cx, s.client.cy);
    FillSolid(s.backgroundDc, client, kCanvas);
    FillSolid(s.backgroundDc, s.pageRect, RGB(255, 255, 255));
    FrameSolid(s.backgroundDc, s.pageRect, RGB(0, 0, 0));
    FrameSolid(s.backgroundDc, s.printRect, kPrintableFrame);
}

void SetupWorkSurface(WatermarkEditState& s) {
    s.workDc = makeSurface(s, 1, s.client.cx, s.client.cy);
}

void SetupTextSurface(WatermarkEditState& s) {
    // The square has twice the longer client side, so a client of 200 x 280 gives 560 x 560. Text
    // is drawn here turned about the centre, and StretchTextPreview scales it to its size on the
    // page.
    s.textSurfaceSide = 2 * std::max(s.client.cx, s.client.cy);
    s.textDc = makeSurface(s, 2, s.textSurfaceSide, s.textSurfaceSide);
    ClearTextSurface(s);
    SetStretchBltMode(s.textDc, COLORONCOLOR);
}

void ReleasePreviewSurfaces(WatermarkEditState& s) {
    freeSurface(s.backgroundDc, s, 0);
    freeSurface(s.workDc, s, 1);
    freeSurface(s.textDc, s, 2);
    // The palette may still be selected into a surface, so it goes after the contexts.
    if (s.palette != nullptr)
        DeleteObject(s.palette);
    s.palette = nullptr;
}

void ResetWorkSurface(WatermarkEditState& s) {
    if (s.workDc == nullptr || s.backgroundDc == nullptr)
        return;
    // A clip left on the surface would keep parts of the old picture from being overwritten.
    SelectClipRgn(s.workDc, nullptr);
    BitBlt(s.workDc, 0, 0, s.client.cx, s.client.cy, s.backgroundDc, 0, 0, SRCCOPY);
}

// Ends a picture: the work surface goes to the control, the palette is dropped and the bare
// background is put back. A second call with no drawing in between would show the empty page.
void ShowPreview(WatermarkEditState& s) {
    if (s.preview == nullptr || s.workDc == nullptr)
        return;
    HDC dc = GetDC(s.preview);
    HPALETTE old = nullptr;
    if (paletteDisplay(s) && s.palette != nullptr) {
        old = SelectPalette(dc, s.palette, FALSE);
        RealizePalette(dc);
    }
    BitBlt(dc, 0, 0, s.client.cx, s.client.cy, s.workDc, 0, 0, SRCCOPY);
    if (old != nullptr)
        SelectPalette(dc, old, FALSE);
    ReleaseDC(s.preview, dc);
    if (s.palette != nullptr)
        DeleteObject(s.palette);
    s.palette = nullptr;
    ResetWorkSurface(s);
}

// White matches the page, which matters because StretchTextPreview copies the whole square, its
// blank parts included.
void ClearTextSurface(WatermarkEditState& s) {
    if (s.textDc == nullptr)
        return;
    const RECT all{0, 0, s.textSurfaceSide, s.textSurfaceSide};
    FillSolid(s.textDc, all, RGB(255, 255, 255));
}

LOGFONTW EditFont(const WatermarkEditState& s) {
    LOGFONTW f = s.font;
    f.lfWidth = 0;
    f.lfQuality = PROOF_QUALITY;
    f.lfOutPrecision = s.ttOnly ? OUT_TT_ONLY_PRECIS : OUT_TT_PRECIS;
    f.lfItalic = s.italic ? 1 : 0;
    f.lfUnderline = s.underline ? 1 : 0;
    f.lfWeight = s.bold ? FW_BOLD : FW_NORMAL;
    // The angle is in radians and grows clockwise, while GDI counts tenths of a degree
    // counter-clockwise, hence the minus sign. A quarter turn, pi / 2, comes to -900.
    f.lfEscapement = LONG(s.angle * -1800 / std::numbers::pi);
    return f;
}

// Fits the text once with an escapement of a tenth of a degree and once with none, and keeps both
// results, so DrawTextPreview can take its height from CurrentFit without measuring again. The
// real escapement is put back at the end.
void MeasurePreviewText(WatermarkEditState& s) {
    s.font = EditFont(s);
    const LONG escapement = s.font.lfEscapement;
    auto fit = [&](LONG e, TextFit& out) {
        s.font.lfEscapement = e;
        out.height = FitTextHeight(s.textDc, &s.font, 0, s.textSurfaceSide, &out.boxWidth, &out.boxHeight,
                                   nullptr, nullptr, s.text);
    };
    fit(1, s.tilted);
    fit(0, s.level);
    s.font.lfEscapement = escapement;
}

// Draws over whatever the text surface holds, so UpdateTextPreview clears it first. Despite its
// name, halfHeight arrives from there as the full box height and is halved below.
void DrawTextPreview(WatermarkEditState& s, int halfHeight) {
    if (s.textDc == nullptr)
        return;
    LOGFONTW f = EditFont(s);
    f.lfHeight = CurrentFit(s).height;
    const int S = s.textSurfaceSide;
    COLORREF ink = s.displayColor;
    if (paletteDisplay(s)) {
        // Laid out like a LOGPALETTE with a single entry, the text colour.
        struct {
            WORD version, count;
            PALETTEENTRY entry;
        } one{0x300, 1, {GetRValue(ink), GetGValue(ink), GetBValue(ink), 0}};
        if (s.palette != nullptr)
            DeleteObject(s.palette);
        s.palette = CreatePalette(reinterpret_cast<LOGPALETTE*>(&one));
        SelectPalette(s.textDc, s.palette, FALSE);
        RealizePalette(s.textDc);
        ink = PALETTERGB(GetRValue(ink), GetGValue(ink), GetBValue(ink));
    }
    const int length = int(FieldLength(s.text, std::size(s.text)));
    const int penWidth = f.lfHeight * 10 / 100;
    HPEN pen = CreatePen(PS_SOLID, penWidth, ink);
    HGDIOBJ oldPen = SelectObject(s.textDc, pen);
    HGDIOBJ oldBrush = SelectObject(s.textDc, GetStockObject(WHITE_BRUSH));
    if (s.circle && length > 0) {
        // The pen straddles the ellipse, so the margin is half its width: a height of 80 gives a
        // pen of 8 and a margin of 4, which keeps the stroke on the surface. The ellipse comes
        // before the text because its white fill would cover it.
        const int m = f.lfHeight * 10 / 200;
        Ellipse(s.textDc, m, m, S - m, S - m);
    }
    HFONT font = CreateFontIndirectW(&f);
    HGDIOBJ oldFont = SelectObject(s.textDc, font);
    SetTextAlign(s.textDc, TA_CENTER | TA_TOP);
    SetBkMode(s.textDc, TRANSPARENT);
    SetTextColor(s.textDc, ink);
    const int h = halfHeight / 2;
    // The text hangs from the middle of its top edge, so that point is moved from the centre by
    // half the box height, at right angles to the baseline. With S = 560 and h = 40, level text
    // starts at (280, 240) and text turned by pi / 2 at (320, 280).
    TextOutW(s.textDc, int(S / 2 + std::sin(s.angle) * h), int(S / 2 - std::cos(s.angle) * h), s.text,
             length);
    if (s.square && length > 0) {
        SIZE extent{};
        GetTextExtentPoint32W(s.textDc, s.text, length, &extent);
        TEXTMETRICW tm{};
        GetTextMetricsW(s.textDc, &tm);
        WatermarkOutline box{};
        box.centre = {S / 2, S / 2};
        // The extent ignores the escapement, so the box is measured level and then turned. It gets
        // an average character of room on both sides, less the pen: 300 wide with characters of 12
        // and a pen of 8 gives 316. The flags are 0 because StretchTextPreview does the mirroring.
        RotateOutline(box, extent.cx + 2 * tm.tmAveCharWidth - penWidth, extent.cy - penWidth, s.angle, 0);
        line(s.textDc, box.topLeft, box.topRight);
        line(s.textDc, box.topRight, box.bottomRight);
        line(s.textDc, box.bottomRight, box.bottomLeft);
        line(s.textDc, box.bottomLeft, box.topLeft);
    }
    SelectObject(s.textDc, oldFont);
    DeleteObject(font);
    SelectObject(s.textDc, oldBrush);
    SelectObject(s.textDc, oldPen);
    DeleteObject(pen);
}

void StretchTextPreview(WatermarkEditState& s) {
    if (s.workDc == nullptr || s.textDc == nullptr)
        return;
    clipToPrintable(s);
    // The size is a percentage of the printable diagonal: 50 on a diagonal of 300 gives a square
    // of 150, centred on the outline.
    const int D = int(PrintableDiagonal(s) * s.size / 100);
    const int S = s.textSurfaceSide;
    // When shrinking, this mode combines dropped pixels with their neighbours by AND, so thin dark
    // strokes survive.
    SetStretchBltMode(s.workDc, BLACKONWHITE);
    const int x = s.outline.centre.x - D / 2, y = s.outline.centre.y - D / 2;
    // A negative source width reads the square from its right edge to the left, which mirrors the
    // text.
    if (mirrored(s))
        StretchBlt(s.workDc, x, y, D, D, s.textDc, S - 1, 0, -S, S, SRCCOPY);
    else
        StretchBlt(s.workDc, x, y, D, D, s.textDc, 0, 0, S, S, SRCCOPY);
    SelectClipRgn(s.workDc, nullptr);
}

void UpdateTextPreview(WatermarkEditState& s, bool redraw) {
    SnapToPosition(s, s.position);
    // Without a redraw the drawn text is reused and just stretched to its new place or size. A
    // palette display needs the redraw each time, because ShowPreview deleted the palette that
    // DrawTextPreview makes.
    if (redraw || paletteDisplay(s)) {
        ClearTextSurface(s);
        DrawTextPreview(s, int(CurrentFit(s).boxHeight));
    }
    StretchTextPreview(s);
}

void DrawBitmapPreview(WatermarkEditState& s) {
    if (s.workDc == nullptr)
        return;
    clipToPrintable(s);
    SetStretchBltMode(s.workDc, COLORONCOLOR);
    // The outline is made and placed first, since its size and top left corner are the target of
    // the stretch below. This happens even when there is no bitmap to draw.
    MakeBitmapOutline(s);
    SnapToPosition(s, s.position);
    const auto* dib = static_cast<const BITMAPINFOHEADER*>(s.tintedDib);
    if (dib != nullptr && s.outlineWidth > 0 && s.outlineHeight > 0) {
        if (paletteDisplay(s)) {
            if (s.palette != nullptr)
                DeleteObject(s.palette);
            s.palette = MakeDibPalette(dib);
            if (s.palette != nullptr) {
                SelectPalette(s.workDc, s.palette, FALSE);
                RealizePalette(s.workDc);
            }
        }
        const LONG w = DibWidth(dib), h = DibHeight(dib);
        const auto* info = reinterpret_cast<const BITMAPINFO*>(dib);
        const int x = s.outline.topLeft.x, y = s.outline.topLeft.y;
        // Mirroring starts at the right edge with a negative width: x = 40 and a width of 100
        // start at 139 and run left to 40.
        if (mirrored(s))
            StretchDIBits(s.workDc, x + s.outlineWidth - 1, y, -s.outlineWidth, s.outlineHeight, 0, 0, w, h,
                          DibBits(dib), info, DIB_RGB_COLORS, SRCCOPY);
        else
            StretchDIBits(s.workDc, x, y, s.outlineWidth, s.outlineHeight, 0, 0, w, h, DibBits(dib), info,
                          DIB_RGB_COLORS, SRCCOPY);
    }
    SelectClipRgn(s.workDc, nullptr);
}

void DrawOutline(WatermarkEditState& s) {
    if (s.workDc == nullptr)
        return;
    // The outline and handles may reach past the printable area, so the clip here is the whole
    // control.
    HRGN clip = CreateRectRgn(0, 0, s.client.cx, s.client.cy);
    SelectClipRgn(s.workDc, clip);
    DeleteObject(clip);
    HPEN pen = CreatePen(PS_DOT, 1, kOutline);
    HBRUSH brush = CreateSolidBrush(kOutline);
    HGDIOBJ oldPen = SelectObject(s.workDc, pen);
    HGDIOBJ oldBrush = SelectObject(s.workDc, GetStockObject(NULL_BRUSH));
    WatermarkOutline& o = s.outline;
    // The corners and handles are worked out anew before drawing, as everything below reads them.
    // A bitmap is not turned, so its angle is 0.
    RotateOutline(o, s.outlineWidth, s.outlineHeight, s.bitmap ? 0 : s.angle, s.dialogFlags);
    MakeHandleRegions(s, o, s.bitmap ? 0 : s.angle);
    if (s.mouseMode == kModeMove || s.mouseMode == kModeResize) {
        for (auto& handle : s.handles) {
            HRGN r = CreatePolygonRgn(handle, 4, WINDING);
            FrameRgn(s.workDc, r, brush, 1, 1);
            DeleteObject(r);
        }
    } else if (s.mouseMode == kModeRotate) {
        for (POINT c : {o.topRight, o.bottomRight, o.bottomLeft, o.topLeft})
            Ellipse(s.workDc, c.x - 5, c.y - 5, c.x + 5, c.y + 5);
    }
    line(s.workDc, o.topLeft, o.topRight);
    line(s.workDc, o.topRight, o.bottomRight);
    line(s.workDc, o.bottomRight, o.bottomLeft);
    line(s.workDc, o.bottomLeft, o.topLeft);
    SelectObject(s.workDc, oldBrush);
    SelectObject(s.workDc, oldPen);
    DeleteObject(brush);
    DeleteObject(pen);
    SelectClipRgn(s.workDc, nullptr);
}

} // namespace watermark
