/*
 * Works out where the watermark lies in each page cell and draws the part of it that a given clip
 * rectangle shows. The constructor copies the record and cells and calls Place, which fills
 * rects_; a change of position runs Place again. Draw cuts the clip against those rectangles,
 * turns the common part into picture columns and rows and into a part of the destination, and
 * hands both to StretchWatermark. Picture and rectangles must both exist by then, or Draw returns
 * false.
 */
#include "watermark_overlay.h"
#include "rect_util.h"

#include "page_loader.h"
#include "preview_app.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Rectangles that merely touch do not meet, and out keeps its old value then; so a true result has
// a width and height above zero.
bool meet(const RECT& a, const RECT& b, RECT* out) {
    RECT i{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    if (i.left >= i.right || i.top >= i.bottom)
        return false;
    *out = i;
    return true;
}

} // namespace

bool StretchWatermark(HDC dc, const RECT& d, PreviewWatermarkBitmap& picture, int sx, int sy, int sw, int sh,
                      bool mirrored, int fallbackSide) {
    const BITMAPINFO* info = picture.Info();
    const int bw = picture.Width(), bh = std::abs(picture.Height());
    if (!dc || !info || bw <= 0 || bh <= 0)
        return false;
    HDC memory = ::CreateCompatibleDC(dc);
    if (!memory)
        return false;
    // The picture as the device holds it, top row first.
    HBITMAP image = ::CreateDIBitmap(dc, &info->bmiHeader, CBM_INIT, picture.Bits(), info, DIB_RGB_COLORS);
    HGDIOBJ old = image ? ::SelectObject(memory, image) : nullptr;
    const int dw = d.right - d.left, dh = d.bottom - d.top;
    // A mirrored picture starts at the right edge with a negative width, which makes StretchBlt
    // flip it left to right.
    const int x = mirrored ? d.right : d.left, w = mirrored ? -dw : dw;
    bool ok = image && ::StretchBlt(dc, x, d.top, w, dh, memory, sx, sy, sw, sh, SRCAND);
    if (!ok && image) {
        // Devices that cannot stretch this picture get it drawn onto white at a fixed size first.
        const float u = std::max(float(fallbackSide) / float(bw), float(fallbackSide) / float(bh));
        // The larger ratio is used, so the shorter side comes out at fallbackSide: 600 x 200 with
        // 300 gives u = 1.5 and a canvas of 900 x 300.
        const int fw = std::max(1, int(float(bw) * u)), fh = std::max(1, int(float(bh) * u));
        HDC white = ::CreateCompatibleDC(dc);
        HBITMAP canvas = white ? ::CreateCompatibleBitmap(dc, fw, fh) : nullptr;
        if (canvas) {
            HGDIOBJ previous = ::SelectObject(white, canvas);
            ::PatBlt(white, 0, 0, fw, fh, WHITENESS);
            ::StretchBlt(white, 0, 0, fw, fh, memory, 0, 0, bw, bh, SRCCOPY);
            // The source part is given in picture pixels and must be scaled by u as the canvas
            // was. At least one pixel is kept, since a thin slice could round down to nothing.
            ok = ::StretchBlt(dc, x, d.top, w, dh, white, int(float(sx) * u), int(float(sy) * u),
                              std::max(1, int(float(sw) * u)), std::max(1, int(float(sh) * u)), SRCAND);
            ::SelectObject(white, previous);
            ::DeleteObject(canvas);
        }
        if (white)
            ::DeleteDC(white);
    }
    // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
    // back first.
    if (old)
        ::SelectObject(memory, old);
    if (image)
        ::DeleteObject(image);
    ::DeleteDC(memory);
    return ok;
}

WatermarkOverlay::WatermarkOverlay(const WatermarkRecord& record, int32_t mirrored, int32_t grey, int32_t cellCount,
                                   const RECT& pageRect, const RECT* cells, int32_t shiftByFirstCell)
    : PreviewWatermarkBitmap(&record, PreviewApp().secondResource, PreviewApp().uiResource), mirrored_(mirrored),
      grey_(grey), shift_(shiftByFirstCell), cellCount_(cellCount), page_(pageRect), record_(record) {
    // Without a cell table the cells stay zero, and Place then leaves their rectangles empty
    // instead of reading garbage.
    std::memset(cells_, 0, sizeof cells_);
    if (cells)
        std::memcpy(cells_, cells, sizeof cells_);
    rects_.assign(size_t(std::max(1, cellCount)), RECT{});
    Place();
}

void WatermarkOverlay::Place() {
    const int bw = Width(), bh = std::abs(Height());
    const int n = int(rects_.size());
    for (int i = 0; i < n; ++i) {
        // Emptied first, so a cell past the fourth, one without area or a missing picture leaves a
        // rectangle that no clip can meet.
        rects_[size_t(i)] = RECT{};
        if (i >= 4 || bw <= 0 || bh <= 0)
            continue;
        const RECT& c = cells_[i];
        const int W = c.right - c.left, H = c.bottom - c.top;
        if (W == 0 || H == 0)
            continue;
        const double a = double(bw) / double(bh), l = double(W) / double(H);
        const int s = record_.sizePercent;
        int w, h;
        // The cell is relatively wider than the picture, so its height sets the limit. A 200 x 100
        // picture (a = 2) in a 400 x 100 cell (l = 4) at 50 percent becomes 100 x 50.
        if (l > a) {
            w = int(s * a / l * W / 100);
            h = s * H / 100;
        } else {
            w = s * W / 100;
            h = int(s * l / a * H) / 100;
        }
        const int X = W - w, Y = H - h;
        int16_t x, y;
        const bool m = mirrored_ != 0;
        // Mirroring swaps the left and right places and leaves the centred ones; the custom place
        // in the default case is not swapped.
        switch (record_.position) {
        case 0: x = int16_t(X / 2), y = int16_t(Y / 2); break;
        case 1: x = int16_t(m ? X : 0), y = 0; break;
        case 2: x = int16_t(X / 2), y = 0; break;
        case 3: x = int16_t(m ? 0 : X), y = 0; break;
        case 4: x = int16_t(m ? X : 0), y = int16_t(Y / 2); break;
        case 5: x = int16_t(m ? 0 : X), y = int16_t(Y / 2); break;
        case 6: x = int16_t(m ? X : 0), y = int16_t(Y); break;
        case 7: x = int16_t(X / 2), y = int16_t(Y); break;
        case 8: x = int16_t(m ? 0 : X), y = int16_t(Y); break;
        default:
            // Ten-thousandths of the cell: 2500 in a cell 2000 wide gives 500.
            x = int16_t(int64_t(W) * record_.bounds[0] / 10000);
            y = int16_t(int64_t(H) * record_.bounds[1] / 10000);
            break;
        }
        int ox = x, oy = y;
        if (shift_ && cells_[0].left < 0)
            ox += cells_[0].left;
        if (n == 1)
            rects_[0] = RECT{ox, oy, ox + w, oy + h};
        else {
            // With several cells the rectangle is counted from the page's origin, so the cell's
            // own offset is added; a single cell's rectangle is not moved that way.
            const int left = c.left - page_.left + ox, top = c.top - page_.top + oy;
            rects_[size_t(i)] = RECT{left, top, left + w, top + h};
        }
    }
}

// The new bounds show only when the record's position is none of 0 to 8, because Place reads them
// in its default case alone.
void WatermarkOverlay::SetCustomPosition(int32_t left, int32_t top) {
    record_.bounds[0] = left;
    record_.bounds[1] = top;
    Place();
}

void WatermarkOverlay::PrepareTint() {
    uint32_t colour;
    std::memcpy(&colour, record_.color, 4);
    Tint(uint16_t(record_.density), colour, 1, grey_);
}

bool WatermarkOverlay::Draw(HDC dc, const RECT& destination, const RECT& clip, int cell) {
    const int bw = Width(), bh = std::abs(Height());
    if (!HasPicture() || bw <= 0 || bh <= 0)
        return false;
    const RECT k = NormalisedRect(clip);
    int index = -1;
    RECT in{};
    // Cells are counted from 1 here. A cell asked for by number is the only one tried, while 0 or
    // less searches them in order.
    if (cell > 0) {
        if (cell <= int(rects_.size()) && meet(k, NormalisedRect(rects_[size_t(cell - 1)]), &in))
            index = cell - 1;
    } else
        for (size_t i = 0; i < rects_.size() && index < 0; ++i)
            if (meet(k, NormalisedRect(rects_[i]), &in))
                index = int(i);
    if (index < 0)
        return false;
    const RECT r = NormalisedRect(rects_[size_t(index)]);
    const int rw = r.right - r.left, rh = r.bottom - r.top;
    // Scales the visible part to picture columns: a watermark at 100 to 300, visible from 150 to
    // 200, with a picture 400 wide gives columns 100 to 200. The division cannot be by zero, since
    // meet has found an area in r.
    int sl = int(int64_t(in.left - r.left) * bw / rw), sr = int(int64_t(in.right - r.left) * bw / rw);
    const int st = int(int64_t(in.top - r.top) * bh / rh), sb = int(int64_t(in.bottom - r.top) * bh / rh);
    if (mirrored_) {
        // The columns are counted from the picture's right edge.
        const int l = bw - sr, rr = bw - sl;
        sl = l;
        sr = rr;
    }
    RECT d = destination;
    // When the watermark covers only part of the clip, the destination shrinks in proportion: for
    // a clip 0 to 200 shown 400 wide, 150 to 200 lands at 300 to 400.
    if (!::EqualRect(&in, &k)) {
        const int kw = std::max<LONG>(1, k.right - k.left), kh = std::max<LONG>(1, k.bottom - k.top);
        const int dw = destination.right - destination.left, dh = destination.bottom - destination.top;
        d = RECT{destination.left + int(int64_t(in.left - k.left) * dw / kw),
                 destination.top + int(int64_t(in.top - k.top) * dh / kh),
                 destination.left + int(int64_t(in.right - k.left) * dw / kw),
                 destination.top + int(int64_t(in.bottom - k.top) * dh / kh)};
    }
    // Palettes only matter on screens of 8 bits or less.
    CPreviewApp& app = PreviewApp();
    // palette is the one that was selected before and stays null if nothing was replaced; made is
    // set only for a palette created here, which must be deleted here.
    HPALETTE palette = nullptr, made = nullptr;
    if (::GetDeviceCaps(dc, BITSPIXEL) <= 8 && (::GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE)) {
        PreviewPageHeader first{};
        if (ReadPageHeader(1, &first) && first.greyPage && app.greyPalette)
            palette = ::SelectPalette(dc, app.greyPalette, FALSE);
        else if (app.colourPalette())
            palette = ::SelectPalette(dc, app.colourPalette(), FALSE);
        else if (LOGPALETTE* own = Palette())
            if ((made = ::CreatePalette(own)))
                palette = ::SelectPalette(dc, made, TRUE);
        ::RealizePalette(dc);
    }
    const bool ok = StretchWatermark(dc, d, *this, sl, st, sr - sl, sb - st, mirrored_ != 0, 300);
    // The earlier palette returns before made is deleted, as a selected palette must not be.
    if (palette)
        ::SelectPalette(dc, palette, FALSE);
    if (made)
        ::DeleteObject(made);
    return ok;
}
