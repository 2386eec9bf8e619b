// The job watermark on the page view: one rectangle per page cell, drawn with AND over the page.
#include "page_loader.h"
#include "page_views.h"
#include "preview_app.h"
#include "preview_watermark_bitmap.h"
#include "watermark_overlay.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Fits the bitmap into the cell with its proportions kept, then places it at one of nine anchors
// or by the record's bounds. A cell relatively wider than the bitmap is limited by its height,
// otherwise by its width. A 200 x 100 cell, a square bitmap and 50 percent give h = 50 and w = 50;
// centred, x is (200 - 50 - 2) / 2 + 1 = 75 pixels from the cell's left edge.
RECT PlaceWatermarkInCell(const RECT& c, int bw, int bh, const WatermarkRecord& r, bool mirrored, bool boundsOnly,
                          POINT o) {
    // Both sides must fit in 16 bits, so a scaled cell may be at most 32767 pixels wide or high.
    const int16_t cw = int16_t(c.right - c.left), ch = int16_t(c.bottom - c.top);
    const int s = r.sizePercent;
    int w, h;
    if (double(cw) / ch > double(bw) / bh) {
        h = ch * s / 100;
        // The product of cell side, percentage and bitmap side can pass 32 bits, hence the 64-bit
        // arithmetic.
        w = int(int64_t(ch) * s * bw / (int64_t(bh) * 100));
    } else {
        w = cw * s / 100;
        h = int(int64_t(cw) * s * bh / (int64_t(bw) * 100));
    }
    const int L = c.left + o.x + 1, Rx = c.right - w + o.x - 1, Cx = c.left + (cw - w - 2) / 2 + o.x + 1;
    const int T = c.top + o.y + 1, Cy = (ch - h - 2) / 2 + c.top + o.y + 1, By = c.bottom - h + o.y - 1;
    // On a mirrored page the left and right anchors change places; the centre column stays where
    // it is.
    const int left = mirrored ? Rx : L, right = mirrored ? L : Rx;
    int x, y;
    // With boundsOnly, -1 matches no anchor and takes the default branch, as an unlisted position
    // does.
    switch (boundsOnly ? -1 : r.position) {
    case 0: x = Cx, y = Cy; break;
    case 1: x = left, y = T; break;
    case 2: x = Cx, y = T; break;
    case 3: x = right, y = T; break;
    case 4: x = left, y = Cy; break;
    case 5: x = right, y = Cy; break;
    case 6: x = left, y = By; break;
    case 7: x = Cx, y = By; break;
    case 8: x = right, y = By; break;
    default:
        // Bounds are ten-thousandths of the cell less a one-pixel border: for a 202 pixel wide
        // cell, 2500 gives 200 * 2500 / 10000 + 1 = 51 pixels from its left. The mirrored flag has
        // no effect here.
        x = c.left + int(int64_t(cw - 2) * r.bounds[0] / 10000) + o.x + 1;
        y = c.top + int(int64_t(ch - 2) * r.bounds[1] / 10000) + o.y + 1;
        break;
    }
    return RECT{x, y, x + w, y + h};
}

namespace {

// Scales each edge by itself, rounding toward zero, so rectangles that share an edge still share
// it afterwards.
RECT scaled(const RECT& r, int zoom) {
    return RECT{r.left * zoom / 100, r.top * zoom / 100, r.right * zoom / 100, r.bottom * zoom / 100};
}

} // namespace

// Recomputes watermarkRects from the current page, zoom and origin; when it answers false, the
// earlier rectangles stay as they were.
bool CPreviewApp::placeWatermark(bool boundsOnly, bool mirrored) {
    PreviewWatermarkBitmap* b = watermarkBitmap_;
    if (!b || jobWatermark.index < 0 || !b->HasPicture())
        return false;
    const int bw = b->Width(), bh = std::abs(b->Height());
    if (bw <= 0 || bh <= 0)
        return false;
    PreviewPageHeader header{};
    ReadPageHeader(currentPage, &header);
    // A poster page has pagesPerSheet below 1 and still counts as one cell.
    const int n = std::max(1, header.pagesPerSheet);
    watermarkRects.resize(size_t(n), RECT{});
    // The cell tables hold four cells; cells beyond them are not placed.
    for (int i = 0; i < std::min(n, 4); ++i) {
        const RECT c = scaled(GetCellRect(i), zoom_);
        watermarkRects[size_t(i)] = RECT{};
        // An empty cell keeps an empty rectangle, which DrawWatermark passes over.
        if ((c.right - c.left) * (c.bottom - c.top) == 0)
            continue;
        watermarkRects[size_t(i)] = PlaceWatermarkInCell(c, bw, bh, jobWatermark, mirrored, boundsOnly, origin_);
    }
    return true;
}

void CPreviewApp::PlaceWatermarkAtBounds() {
    placeWatermark(true, false);
}

void CPreviewApp::DrawWatermark(HDC dc, int scrollY, int scrollX, const RECT& update) {
    PreviewPageHeader header{};
    ReadPageHeader(currentPage, &header);
    // The rectangles are placed anew at each draw, so they follow changes of page, zoom and
    // origin.
    if (!placeWatermark(false, header.mirror != 0))
        return;
    PreviewWatermarkBitmap& b = *watermarkBitmap_;
    const int bw = b.Width(), bh = std::abs(b.Height());
    uint32_t colour;
    std::memcpy(&colour, jobWatermark.color, 4);
    const bool userPicture = jobWatermark.resourceId == 0 && jobWatermark.kind == watermark::kUserBitmap;
    // The tint follows the current page, with colour 0 on a grey one, whereas the palette choice
    // below follows page 1.
    b.Tint(uint16_t(jobWatermark.density), header.greyPage ? 0 : colour, userPicture ? 0 : 1, header.greyPage);
    PreviewPageHeader first{};
    ReadPageHeader(1, &first);
    CPage* page = document_.FindPage(currentPage);
    const int n = std::min<int>(int(watermarkRects.size()), 4);
    for (int i = 0; i < n && page; ++i) {
        const RECT& r = watermarkRects[size_t(i)];
        const int w = r.right - r.left, h = r.bottom - r.top;
        // This also keeps the scale factors below from dividing by zero.
        if (w <= 0 || h <= 0)
            continue;
        ::SetStretchBltMode(dc, COLORONCOLOR);
        HPALETTE previous = nullptr, made = nullptr;
        // Palette screens only: the shared colour palette is used unless it is absent or page 1 is
        // grey; then the picture's own palette is made for this cell.
        if (::GetDeviceCaps(dc, BITSPIXEL) <= 8 && (::GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE)) {
            if (!colourPalette_ || first.greyPage) {
                if (LOGPALETTE* own = b.Palette())
                    if ((made = ::CreatePalette(own)))
                        previous = ::SelectPalette(dc, made, TRUE);
            } else
                previous = ::SelectPalette(dc, colourPalette_, FALSE);
            ::RealizePalette(dc);
        }
        // The cell as it prints: both cell tables' rectangles, a poster's less its overlap.
        const RECT a = page->GetCellRect1(i), c2 = page->GetCellRect2(i);
        RECT clip{std::max(a.left, c2.left), std::max(a.top, c2.top), std::min(a.right, c2.right),
                  std::min(a.bottom, c2.bottom)};
        const RECT extra = page->GetExtraRect();
        if (header.pagesPerSheet < 1 && extra.right * 2 < clip.right - clip.left &&
            extra.bottom * 2 < clip.bottom - clip.top) {
            if (clip.left > clip.right)
                std::swap(clip.left, clip.right);
            if (clip.top > clip.bottom)
                std::swap(clip.top, clip.bottom);
            ::InflateRect(&clip, -extra.bottom, -extra.bottom);
        }
        // Clip regions are in device units, so the scroll position is taken off here, while r and
        // v stay in view pixels.
        clip = scaled(clip, zoom_);
        ::OffsetRect(&clip, origin_.x - scrollX, origin_.y - scrollY);
        HRGN region = ::CreateRectRgn(clip.left, clip.top, clip.right - 1, clip.bottom - 1);
        ::SelectClipRgn(dc, region);
        RECT v;
        if (::IntersectRect(&v, &r, &update)) {
            // Source pixels per view pixel. With bw = 100 and w = 200, the leftmost 50 view pixels
            // come from columns 0 to 25, or from 75 to 100 when mirrored.
            const float fx = float(bw) / float(w), fy = float(bh) / float(h);
            int sl = int(float(v.left - r.left) * fx), sr = int(float(v.right - r.left) * fx);
            const int st = int(float(v.top - r.top) * fy), sb = int(float(v.bottom - r.top) * fy);
            if (header.mirror) {
                // The flipped picture shows its right-hand columns at the left.
                const int l = bw - sr;
                sr = bw - sl;
                sl = l;
            }
            StretchWatermark(dc, v, b, sl, st, sr - sl, sb - st, header.mirror != 0, 600);
        }
        ::SelectClipRgn(dc, nullptr);
        ::DeleteObject(region);
        // A palette can't be deleted while selected, so the earlier one goes back first.
        if (previous)
            ::SelectPalette(dc, previous, FALSE);
        if (made)
            ::DeleteObject(made);
    }
}
