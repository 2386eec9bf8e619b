// The page view's painting: background, the paper placed at the zoom, the rendered images of the
// printable area, the printable-area frame and the notice shown until the first images arrive.
#include "edge_labels.h"
#include "magnifier.h"
#include "main_frame.h"
#include "page_loader.h"
#include "page_views.h"
#include "preview_app.h"
#include "render_thread.h"
#include "small_dialogs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Free space in pixels between the paper and the view's edge when the paper is not centred.
constexpr int kHalfMargin = 31;
// Only this much around the window is stretched.
constexpr int kVisibleSlack = 50;
// Widest strip, in screen pixels, that ImageStrips gives to a single stretch.
constexpr int kStripWidth = 1000;

// Rectangles that do not meet give a width or height of 0 instead of a negative one, so callers
// can test the size.
RECT intersect(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    if (r.right < r.left)
        r.right = r.left;
    if (r.bottom < r.top)
        r.bottom = r.top;
    return r;
}

// The size of the header and masks in front of the pixel rows.
size_t rowsOffset(const BITMAPINFOHEADER& h) {
    // A 32-bit bitmap with bit fields has three 4-byte colour masks after its header, so a 40-byte
    // header puts the rows at 52.
    return h.biSize + (h.biBitCount == 32 && h.biCompression == BI_BITFIELDS ? 12 : 0);
}

} // namespace

// The size is scaled apart from the corner, so equal rectangles stay equal wherever they lie. At
// 50 percent, 15 to 48 becomes 7 to 23: 15 gives 7 and the width 33 gives 16, while scaling 48
// directly would give 24.
RECT ScaleByZoom(const RECT& r, int32_t zoom) {
    RECT s;
    s.left = zoom * r.left / 100;
    s.top = zoom * r.top / 100;
    s.right = s.left + (r.right - r.left) * zoom / 100;
    s.bottom = s.top + (r.bottom - r.top) * zoom / 100;
    if (s.left > s.right)
        std::swap(s.left, s.right);
    if (s.top > s.bottom)
        std::swap(s.top, s.bottom);
    return s;
}

// Both widths are cut at the same fractions, and each strip begins where the last one ended, so no
// gap appears. A width of 2500 from 5000 source pixels gives three strips cut at 833 and 1666 on
// screen, and at 1666 and 3333 in the source. A width of 0 gives none.
std::vector<ImageStrip> ImageStrips(int x, int width, int sourceX, int sourceWidth) {
    std::vector<ImageStrip> strips;
    const int n = (width + kStripWidth - 1) / kStripWidth;
    for (int k = 0; k < n; ++k) {
        const int from = int(int64_t(width) * k / n), to = int(int64_t(width) * (k + 1) / n);
        const int sfrom = int(int64_t(sourceWidth) * k / n), sto = int(int64_t(sourceWidth) * (k + 1) / n);
        strips.push_back({x + from, to - from, sourceX + sfrom, sto - sfrom});
    }
    return strips;
}

CPageView::CPageView() {
    CPreviewApp& app = PreviewApp();
    if (!app.greyPalette) {
        // LOGPALETTE has room for one entry; the 255 behind it make up the 256 grey levels.
        struct {
            LOGPALETTE head;
            PALETTEENTRY more[255];
        } grey{};
        grey.head.palVersion = 0x300;
        grey.head.palNumEntries = 256;
        // The entries run on into `more`; indexed through a pointer, as the record is a variable-length one.
        PALETTEENTRY* entries = grey.head.palPalEntry;
        for (int i = 0; i < 256; ++i)
            entries[i] = PALETTEENTRY{BYTE(i), BYTE(i), BYTE(i), 0};
        app.greyPalette = ::CreatePalette(&grey.head);
    }
}

CPageView::~CPageView() {
    destroySplash();
    for (CPageObject* o : objects_)
        delete o;
    objects_.clear();
    CPreviewApp& app = PreviewApp();
    if (app.greyPalette) {
        ::DeleteObject(app.greyPalette);
        // Cleared so that a page view created later makes the palette again.
        app.greyPalette = nullptr;
    }
}

void CPageView::PrintableFrameOn() {
    showPrintable_ = TRUE;
    SetTimer(1, 500);
}

void CPageView::PrintableFrameOff() {
    showPrintable_ = FALSE;
    KillTimer(1);
    // OnDraw does not paint the frame, so a full repaint wipes it off.
    Invalidate(TRUE);
}

void CPageView::placePage(CPage* page, const RECT& client) {
    CPreviewApp& app = PreviewApp();
    // The page data keeps the paper size in dots, unlike its rectangles, so it is turned into
    // points here with page 1's resolution, the same one LoadPage uses.
    const int32_t r1 = PageResolution(1);
    RECT paper = page->GetPaperRect();
    if (r1 > 0)
        paper = RECT{int32_t(int64_t(paper.left) * 72 / r1), int32_t(int64_t(paper.top) * 72 / r1),
                     int32_t(int64_t(paper.right) * 72 / r1), int32_t(int64_t(paper.bottom) * 72 / r1)};
    const RECT z = ScaleByZoom(paper, app.GetZoom());
    const int pw = z.right - z.left, ph = z.bottom - z.top;
    int x, y;
    // With a zoom point the origin has been chosen already, and a negative coordinate falls back
    // to the margin.
    if (zoomAtPoint_) {
        x = originX_ < 0 ? kHalfMargin : originX_;
        y = originY_ < 0 ? kHalfMargin : originY_;
    } else {
        const int halfW = (client.right - client.left) / 2, halfH = (client.bottom - client.top) / 2;
        // Centres the paper if it fits with both margins. In a client width of 800, paper 306 wide
        // starts at 400 - 153 = 247, while paper 900 wide starts at 31 and has to be scrolled.
        x = (pw + 2 * kHalfMargin) / 2 < halfW ? halfW - pw / 2 : kHalfMargin;
        y = (ph + 2 * kHalfMargin) / 2 < halfH ? halfH - ph / 2 : kHalfMargin;
    }
    pageRect_ = RECT{z.left + x, z.top + y, z.right + x, z.bottom + y};
    app.SetPageOrigin(POINT{x, y});
}

// False means a bitmap that cannot be used. An empty printable area counts as drawn and leaves
// *visible untouched.
bool CPageView::drawImage(HDC dc, const RenderTarget& target, const PreviewPageHeader& first, const RECT& client,
                          int sx, int sy, RECT* visible) {
    CPreviewApp& app = PreviewApp();
    if (!target.bitmap || target.size < sizeof(BITMAPINFOHEADER))
        return false;
    BITMAPINFOHEADER h;
    std::memcpy(&h, target.bitmap, sizeof h);
    const int iw = h.biWidth, ih = std::abs(h.biHeight);
    if (h.biSize < 40 || iw <= 0 || ih <= 0 || rowsOffset(h) > target.size)
        return false;
    const RECT printable = printableRect_; // zoomed, before the shift
    const int pw = printable.right - printable.left, ph = printable.bottom - printable.top;
    if (pw <= 0 || ph <= 0)
        return true;

    // The clip: the paper, cut to what was rendered for a poster-free 32-bit sheet.
    RECT clip = pageRect_;
    if (h.biBitCount == 32 && first.pagesPerSheet < 1) {
        // The extent is measured from the corner of the printable area, hence the added
        // printable.left and printable.top. A mirrored sheet is cut at its left side, any other at
        // its right.
        const RECT extent = app.renderedExtent;
        if (first.mirror != 0 && printable.left > 0)
            clip.left = pageRect_.left + printable.left;
        if (first.mirror == 0 && pageRect_.right - pageRect_.left > extent.right)
            clip.right = pageRect_.left + printable.left + extent.right;
        if (pageRect_.bottom - pageRect_.top > extent.bottom)
            clip.bottom = pageRect_.top + printable.top + extent.bottom;
    }
    // Clip regions are in device units and ignore the shifted viewport, so the scroll positions
    // are subtracted by hand. The inset of one pixel keeps the image off the paper's outline.
    HRGN region = ::CreateRectRgn(clip.left - sx + 1, clip.top - sy + 1, clip.right - sx - 1, clip.bottom - sy - 1);
    ::SelectClipRgn(dc, region);

    // d and v are in window pixels, with the scrolling taken off; the stretches below add sx and
    // sy again because the viewport is shifted.
    const RECT d{printable.left + pageRect_.left - sx, printable.top + pageRect_.top - sy,
                 printable.left + pageRect_.left - sx + pw, printable.top + pageRect_.top - sy + ph};
    const RECT around{client.left - kVisibleSlack, client.top - kVisibleSlack, client.right + kVisibleSlack,
                      client.bottom + kVisibleSlack};
    const RECT v = intersect(d, around);
    *visible = v;
    // Source pixels per screen pixel. An image 1200 wide shown 600 wide gives 2, so the visible
    // part from 100 to 400 comes from 200 to 800. The intersection keeps the rounded edges within
    // the image.
    const float fx = float(iw) / float(pw), fy = float(ih) / float(ph);
    const RECT s = intersect(RECT{int((v.left - d.left) * fx + 0.5f), int((v.top - d.top) * fy + 0.5f),
                                  int((v.right - d.left) * fx + 0.5f), int((v.bottom - d.top) * fy + 0.5f)},
                             RECT{0, 0, iw, ih});
    const auto* info = static_cast<const BITMAPINFO*>(target.bitmap);
    const void* rows = static_cast<const uint8_t*>(target.bitmap) + rowsOffset(h);
    const int vw = v.right - v.left, vh = v.bottom - v.top;
    if (vw > 0 && vh > 0) {
        // The negative height draws from the bottom line upward. For a bottom-up header this puts
        // the first row in memory at the top.
        if (h.biBitCount == 32) {
            ::StretchDIBits(dc, v.left + sx, v.bottom + sy - 1, vw, -vh, s.left, s.top, s.right - s.left,
                            s.bottom - s.top, rows, info, DIB_RGB_COLORS, SRCCOPY);
        } else {
            // Here the source is counted from the bottom of the image: with 1000 rows, the part
            // from 100 to 300 starts at 1000 - 300 = 700.
            for (const ImageStrip& strip : ImageStrips(v.left + sx, vw, s.left, s.right - s.left))
                ::StretchDIBits(dc, strip.x, v.top + sy, strip.width, vh, strip.sourceX, ih - s.bottom,
                                strip.sourceWidth, s.bottom - s.top, rows, info, DIB_RGB_COLORS, SRCCOPY);
        }
    }
    ::SelectClipRgn(dc, nullptr);
    ::DeleteObject(region);
    return true;
}

void CPageView::OnDraw(CDC* cdc) {
    CPreviewApp& app = PreviewApp();
    HDC dc = cdc ? cdc->GetSafeHdc() : nullptr;
    if (!dc)
        return;
    const int sx = ::GetScrollPos(m_hWnd, SB_HORZ), sy = ::GetScrollPos(m_hWnd, SB_VERT);
    POINT oldOrigin{};
    // Drawing is in view pixels; the device shows them shifted by the scroll positions.
    ::SetViewportOrgEx(dc, -sx, -sy, &oldOrigin);
    CRect client;
    GetClientRect(&client);
    HGDIOBJ oldBrush = ::SelectObject(dc, ::GetSysColorBrush(COLOR_BTNFACE));
    ::Rectangle(dc, client.left, client.top, client.right + extentWidth_, client.bottom + extentHeight_);
    ::SelectObject(dc, oldBrush);
    if (magnifier_)
        magnifier_->ResetHover(this);

    // The event is polled without waiting, so painting does not stall on a render pass. The answer
    // is kept because it is needed again when the targets are taken.
    const bool delivered = app.imagesDelivered() && WaitForSingleObject(app.imagesDelivered(), 0) == WAIT_OBJECT_0;
    if (delivered) {
        if (app.firstImages)
            if (CMainFrame* frame = app.frame())
                frame->EnableToolBarButtons();
        app.firstImages = 0;
    }
    // Until the first delivery only the notice is shown. The viewport origin must be put back on
    // this way out too.
    if (app.firstImages) {
        showSplash();
        ::SetViewportOrgEx(dc, oldOrigin.x, oldOrigin.y, nullptr);
        return;
    }
    destroySplash();
    // The view takes over the delivered targets and frees the ones it showed before; if there are
    // none to take, the old images stay.
    if (delivered)
        if (RenderTarget* fresh = app.TakeDeliveredTargets()) {
            FreeRenderTargets(app.currentTargets);
            app.currentTargets = fresh;
        }
    PreviewPageHeader first{}, current{};
    CPage* page = nullptr;
    if (app.currentTargets) {
        ReadPageHeader(1, &first);
        // The reload must come before FindPage, because it deletes the old copy of the page and a
        // pointer fetched earlier would dangle.
        if (ReadPageHeader(app.currentPage, &current) && (current.columnFlags & 4))
            ReloadPageIfMarked(app.currentPage);
        page = app.document().FindPage(app.currentPage);
    }
    const int32_t count = page ? std::min(app.targetCount, RenderTargetCount(app.currentTargets)) : 0;
    RECT update = client;
    // Without a page the watermark, the objects and the markers are skipped as well.
    bool drewAll = page != nullptr;
    for (int32_t i = 0; i < count; ++i) {
        const RenderTarget& target = app.currentTargets[i];
        // An empty target ends the loop but is no failure, so the steps after the loop still run.
        if (!target.bitmap)
            break;
        placePage(page, client);
        // Set anew on each round: drawImage needs it relative to the paper, and the end of the
        // loop shifts it into view pixels.
        printableRect_ = ScaleByZoom(page->GetPrintableRect(), app.GetZoom());
        if (!(first.columnFlags & (4 | 8)))
            DrawEdgeLabels(dc, first, pageRect_, app.currentPage);
        HGDIOBJ brush = ::SelectObject(dc, ::GetStockObject(WHITE_BRUSH));
        ::Rectangle(dc, pageRect_.left, pageRect_.top, pageRect_.right, pageRect_.bottom);
        ::SelectObject(dc, brush);

        // Palettes matter only on screens of 8 bits or less.
        HPALETTE oldPalette = nullptr;
        const int depth = ::GetDeviceCaps(dc, BITSPIXEL);
        if (depth <= 8 && first.greyPage != 0 && app.greyPalette)
            oldPalette = ::SelectPalette(dc, app.greyPalette, FALSE);
        else if (depth > 8)
            ::SetStretchBltMode(dc, COLORONCOLOR);
        else if (app.colourPalette())
            oldPalette = ::SelectPalette(dc, app.colourPalette(), FALSE);
        if (oldPalette)
            ::RealizePalette(dc);
        RECT v{};
        const bool drawn = drawImage(dc, target, first, client, sx, sy, &v);
        if (oldPalette)
            ::SelectPalette(dc, oldPalette, FALSE);
        if (!drawn) {
            drewAll = false;
            break;
        }
        // Back from window to view pixels, to tell DrawWatermark which part the image covered.
        update = RECT{v.left + sx, v.top + sy - 1, v.right + sx, v.bottom + sy - 1};
        // The printable area as the frame shows it: shifted onto the paper and kept within it.
        const POINT o = app.GetPageOrigin();
        printableRect_ = RECT{std::max<LONG>(printableRect_.left + o.x, pageRect_.left),
                              std::max<LONG>(printableRect_.top + o.y, pageRect_.top),
                              std::min<LONG>(printableRect_.right + o.x, pageRect_.right),
                              std::min<LONG>(printableRect_.bottom + o.y, pageRect_.bottom)};
    }
    // An image that could not be drawn ends the paint here.
    if (drewAll) {
        // Comes after the image, which would otherwise cover the watermark.
        app.DrawWatermark(dc, sy, sx, update);
        RebuildObjects();
    }
    ::SetViewportOrgEx(dc, oldOrigin.x, oldOrigin.y, nullptr);
    if (drewAll && magnifier_) {
        // The paint went over the markers.
        magnifier_->ForgetMarkers();
        magnifier_->DrawMarkers(nullptr);
        magnifier_->ResetHover(this);
    }
}

void CPageView::drawPrintableFrame() {
    // Draws straight into the window, whose DC has no shifted viewport, so the scroll positions
    // are taken off here.
    const int sx = ::GetScrollPos(m_hWnd, SB_HORZ), sy = ::GetScrollPos(m_hWnd, SB_VERT);
    const RECT r{printableRect_.left - sx, printableRect_.top - sy, printableRect_.right - sx,
                 printableRect_.bottom - sy};
    // The dash style changes with each call, which makes the frame flicker while it is redrawn.
    HPEN pen = ::CreatePen(dashPhase_ ? PS_DASHDOT : PS_DASH, 1, RGB(136, 136, 136));
    dashPhase_ = !dashPhase_;
    HDC dc = ::GetDC(m_hWnd);
    if (!dc) {
        ::DeleteObject(pen);
        return;
    }
    HGDIOBJ old = ::SelectObject(dc, pen);
    // The lines run just outside the area, as its right and bottom edges are exclusive; the fifth
    // point closes the outline.
    const POINT outline[5] = {
        {r.left - 1, r.top - 1}, {r.right, r.top - 1}, {r.right, r.bottom}, {r.left - 1, r.bottom}, {r.left - 1, r.top - 1}};
    ::Polyline(dc, outline, 5);
    ::SelectObject(dc, old);
    ::ReleaseDC(m_hWnd, dc);
    ::DeleteObject(pen);
}

void CPageView::showSplash() {
    // Each paint before the first images comes through here, and the notice is created once.
    if (splash_)
        return;
    splash_ = new CSplashWnd;
    if (!splash_->Create(IDD_PREVIEW_SPLASH, this)) {
        delete splash_;
        // Left null, so the next paint tries again.
        splash_ = nullptr;
        return;
    }
    WCHAR text[129] = {};
    ::LoadStringW(AfxGetResourceHandle(), IDS_PREVIEW_SPLASH, text, 129);
    HWND label = ::GetDlgItem(splash_->m_hWnd, IDC_SPLASH_TEXT);
    const int length = int(std::char_traits<char16_t>::length(text));
    if (label && length > 0) {
        // A text too wide for its control is drawn in narrower characters.
        RECT box{};
        ::GetClientRect(label, &box);
        HDC dc = ::GetDC(splash_->m_hWnd);
        // The widths are only right with the font of the dialog selected.
        HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(splash_->m_hWnd, WM_GETFONT, 0, 0)));
        int sum = 0;
        for (int i = 0; i < length; ++i) {
            INT w = 0;
            ::GetCharWidthW(dc, UINT(text[i]), UINT(text[i]), &w);
            sum += w;
        }
        ::SelectObject(dc, old);
        ::ReleaseDC(splash_->m_hWnd, dc);
        const int room = box.right - box.left - 10;
        if (sum > room) {
            LOGFONTW font{};
            if (HFONT dialogFont = reinterpret_cast<HFONT>(::SendMessageW(splash_->m_hWnd, WM_GETFONT, 0, 0)))
                ::GetObjectW(dialogFont, sizeof font, &font);
            font.lfHeight = 0;
            // Average character width: 200 pixels of room for 40 characters gives 5. It is kept at
            // 1 or more, as 0 would let GDI choose the width.
            font.lfWidth = std::max(1, room / length);
            font.lfFaceName[0] = 0;
            // The label uses this font without owning it, so the handle is kept until
            // destroySplash.
            splashFont_ = ::CreateFontIndirectW(&font);
            ::SendMessageW(label, WM_SETFONT, WPARAM(splashFont_), TRUE);
        }
        ::SetWindowTextW(label, text);
    }
    splash_->ShowWindow(SW_SHOW);
    splash_->UpdateWindow();
}

// Runs on each paint once images have arrived, so it must do nothing without a notice. The window
// goes before the font its label still uses.
void CPageView::destroySplash() {
    if (!splash_)
        return;
    if (splash_->m_hWnd)
        splash_->DestroyWindow();
    delete splash_;
    splash_ = nullptr;
    if (splashFont_) {
        ::DeleteObject(splashFont_);
        splashFont_ = nullptr;
    }
}
