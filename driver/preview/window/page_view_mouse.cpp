// The page view's mouse: zoom clicks in zoom mode, the watermark dragged within its cell in drag mode,
// the cursors that tell what a click does, and the magnifier's tracker fed with the same events. Also
// the view's size and scrolling, which the magnifier follows.
#include "magnifier.h"
#include "main_frame.h"
#include "page_loader.h"
#include "page_views.h"
#include "preview_app.h"
#include "rect_util.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Two of these make up the 62 pixels of kPaperMargin in page_views.cpp, so a change here has to be
// matched there.
constexpr int kHalfMargin = 31;
constexpr int kZoomCursor = IDC_PREVIEW_ZOOM_CURSOR, kRefusedCursor = IDC_PREVIEW_REFUSED_CURSOR;

HCURSOR resourceCursor(int id) {
    return ::LoadCursorW(PreviewApp().uiResource, MAKEINTRESOURCEW(id));
}

} // namespace

// The view owns the objects through raw pointers, so each one is deleted before the list is
// cleared. The cell rects are built for the current zoom and page origin and leave the scroll
// position out, which is why the code that reads them subtracts it.
void CPageView::RebuildObjects() {
    for (CPageObject* o : objects_)
        delete o;
    objects_.clear();
    CPreviewApp& app = PreviewApp();
    PreviewPageHeader first{};
    // A failed header read and a page count of zero both end as one cell, so the list is never
    // empty.
    const int n = std::max(1, ReadPageHeader(1, &first) ? first.pagesPerSheet : 1);
    const POINT o = app.GetPageOrigin();
    for (int i = 0; i < n; ++i) {
        RECT cell = ScaleByZoom(app.GetCellRect(i), app.GetZoom());
        ::OffsetRect(&cell, o.x, o.y);
        // Only the first four cells can carry a watermark rect. The others get an empty one, which
        // PtInRect never hits because it leaves out the right and bottom edges.
        RECT mark = size_t(i) < app.watermarkRects.size() && i < 4 ? app.watermarkRects[size_t(i)] : RECT{};
        if (cell.right == cell.left || cell.bottom == cell.top)
            cell = mark = RECT{};
        objects_.push_back(new CPageObject(2, 0, mark, cell));
    }
}

// Pulls in only the right and bottom edges, and leaves room for a scroll bar when it does. With a
// client width of 800 and a bar 17 wide, a right edge of 900 becomes 783. Edges that do not pass
// the client stay as they are.
RECT CPageView::cutToClient(RECT r) {
    CRect client;
    GetClientRect(&client);
    if (r.right > client.right)
        r.right = client.right - ::GetSystemMetrics(SM_CXVSCROLL);
    if (r.bottom > client.bottom)
        r.bottom = client.bottom - ::GetSystemMetrics(SM_CYHSCROLL);
    return r;
}

// Takes p in client coordinates and moves each object by the scroll position before testing it,
// since the stored rects are unscrolled.
BOOL CPageView::HitTestObjects(POINT p) {
    const int sx = ::GetScrollPos(m_hWnd, SB_HORZ), sy = ::GetScrollPos(m_hWnd, SB_VERT);
    for (CPageObject* o : objects_) {
        RECT r = o->GetRect();
        ::OffsetRect(&r, -sx, -sy);
        r = cutToClient(r);
        if (::PtInRect(&r, p))
            return TRUE;
    }
    return FALSE;
}

// A non-null savedCursor_ also tells OnSetCursor that the view chooses the cursor, so the arrow
// stands in when there was no previous one. The modes are 1 for the cross over a watermark, 2 for
// dragging, 3 for zooming and 4 for a refused place.
void CPageView::setCursor(HCURSOR cursor, int32_t mode) {
    HCURSOR previous = ::SetCursor(cursor);
    if (!savedCursor_)
        savedCursor_ = previous ? previous : ::LoadCursorW(nullptr, IDC_ARROW);
    cursorMode_ = mode;
}

// dragBound_ is stored unscrolled while the drag rects are in window coordinates. The two may be
// compared only after this conversion.
RECT CPageView::boundInWindow() const {
    const int sx = ::GetScrollPos(m_hWnd, SB_HORZ), sy = ::GetScrollPos(m_hWnd, SB_VERT);
    RECT b = dragBound_;
    ::OffsetRect(&b, -sx, -sy);
    return b;
}

// Works from the start rect and start point of the drag, not from the last position, so clamping
// never adds up over several moves. A press at (100,100) and a pointer at (130,90) shift the start
// rect by +30 and -10.
RECT CPageView::movedRect(POINT p) {
    RECT r = dragStartRect_;
    ::OffsetRect(&r, p.x - dragStartPoint_.x, p.y - dragStartPoint_.y);
    r = NormalisedRect(r);
    const int w = dragStartRect_.right - dragStartRect_.left, h = dragStartRect_.bottom - dragStartRect_.top;
    const RECT b = boundInWindow();
    const bool inside = r.left >= b.left && r.top >= b.top && r.right <= b.right && r.bottom <= b.bottom;
    // Each edge may overhang the cell by half the mark's size. With a mark 40 wide and a cell
    // starting at 100, the left edge stops at 80, which puts the centre on 100.
    if (!inside) {
        // The centre stays within the cell.
        if (r.left < b.left - w / 2)
            ::OffsetRect(&r, b.left - w / 2 - r.left, 0);
        if (r.top < b.top - h / 2)
            ::OffsetRect(&r, 0, b.top - h / 2 - r.top);
        if (r.right > b.right + w / 2)
            ::OffsetRect(&r, b.right + w / 2 - r.right, 0);
        if (r.bottom > b.bottom + h / 2)
            ::OffsetRect(&r, 0, b.bottom + h / 2 - r.bottom);
    }
    return r;
}

// Adds the scroll position and takes off the page origin to get a point relative to the paper's
// corner. With a scroll of 50 and an origin of 31, client x 0 becomes 19.
bool CPageView::onPaper(POINT p) const {
    const POINT o = PreviewApp().GetPageOrigin();
    const int sx = ::GetScrollPos(m_hWnd, SB_HORZ), sy = ::GetScrollPos(m_hWnd, SB_VERT);
    const POINT q{p.x + sx - o.x, p.y + sy - o.y};
    const RECT paper{0, 0, pageRect_.right - pageRect_.left, pageRect_.bottom - pageRect_.top};
    return ::PtInRect(&paper, q) != 0;
}

void CPageView::OnLButtonDown(UINT flags, CPoint p) {
    CPreviewApp& app = PreviewApp();
    CMainFrame* frame = app.frame();
    const int32_t maximum = frame ? frame->MaximumZoom() : 200;
    // A watermark can be hit only while the job has one chosen, that is, while its index is not
    // negative.
    const BOOL hit = app.jobWatermark.index >= 0 && HitTestObjects(p);
    // Zoom mode uses up the click: neither the default handling nor the magnifier sees it.
    if (zoomMode_) {
        dragging_ = FALSE;
        const int32_t zoom = app.GetZoom();
        if (zoom == maximum)
            return;
        // Doubles the zoom up to the limit, so 150 with a maximum of 200 goes to 200 and not to
        // 300.
        const int32_t next = std::min(2 * zoom, maximum);
        if (onPaper(p) && next != zoom)
            zoomAt(p, zoom, next);
        return;
    }
    if (!hit) {
        dragging_ = FALSE;
        Default();
        if (magnifier_)
            magnifier_->TrackMove(this, p);
        return;
    }
    // The magnifier is offered the press first. The view captures the mouse only when there is no
    // magnifier or its TrackMove returns zero.
    if (!magnifier_ || !magnifier_->TrackMove(this, p))
        SetCapture();
    // Mode 1 is set by OnMouseMove when the pointer is over a watermark and not over the
    // magnifier's middle, so a drag can start only from there.
    if (cursorMode_ != 1)
        return;
    const int sx = ::GetScrollPos(m_hWnd, SB_HORZ), sy = ::GetScrollPos(m_hWnd, SB_VERT);
    for (CPageObject* o : objects_) {
        RECT r = o->GetRect();
        ::OffsetRect(&r, -sx, -sy);
        if (!::PtInRect(&r, p))
            continue;
        // The start rect is kept in window coordinates, the bound unscrolled as the object holds
        // it. boundInWindow converts the bound later.
        dragStartRect_ = r;
        dragBound_ = o->GetSecondRect();
        dragStartPoint_ = p;
        dragRect_ = dragOldRect_ = dragStartRect_;
        // DrawFocusRect inverts pixels, so drawing the same rect twice erases it. dragRect_
        // therefore has to hold the frame last drawn until that frame has been erased.
        CClientDC dc(this);
        ::DrawFocusRect(dc.m_hDC, &dragRect_);
        setCursor(::LoadCursorW(nullptr, IDC_SIZEALL), 2);
        dragging_ = TRUE;
        break;
    }
    (void)flags;
}

void CPageView::OnMouseMove(UINT flags, CPoint p) {
    CPreviewApp& app = PreviewApp();
    const POINT o = app.GetPageOrigin();
    const int sx = ::GetScrollPos(m_hWnd, SB_HORZ), sy = ::GetScrollPos(m_hWnd, SB_VERT);
    if (zoomMode_) {
        const RECT paper = cutToClient(RECT{std::max(o.x - sx, 0), std::max(o.y - sy, 0),
                                            pageRect_.right - pageRect_.left + o.x - sx,
                                            pageRect_.bottom - pageRect_.top + o.y - sy});
        if (::PtInRect(&paper, p))
            setCursor(resourceCursor(kZoomCursor), 3);
        else {
            // Clearing savedCursor_ gives the cursor back to the default handling in OnSetCursor.
            savedCursor_ = nullptr;
            cursorMode_ = 0;
        }
    } else if (flags != MK_LBUTTON) {
        // Mode 1 set here is what lets the next OnLButtonDown begin a drag.
        if (HitTestObjects(p) && app.jobWatermark.index >= 0 && !(magnifier_ && magnifier_->HitMiddle(p)))
            setCursor(::LoadCursorW(nullptr, IDC_CROSS), 1);
        else {
            savedCursor_ = nullptr;
            cursorMode_ = 0;
        }
    } else if (dragging_) {
        // The old frame is erased first, while dragRect_ still describes it, and the new one is
        // drawn after the cursor has been chosen.
        CClientDC dc(this);
        ::DrawFocusRect(dc.m_hDC, &dragRect_);
        app.jobWatermark.position = 9;
        dragRect_ = movedRect(p);
        const RECT b = boundInWindow();
        // The cell widened by half the mark on each side is the zone where the drag cursor shows.
        // Beyond it the refused cursor appears, while movedRect goes on clamping the frame.
        const int hw = (dragRect_.right - dragRect_.left) / 2, hh = (dragRect_.bottom - dragRect_.top) / 2;
        const RECT zone = cutToClient(
            RECT{std::max<LONG>(b.left - hw, 0), std::max<LONG>(b.top - hh, 0), b.right + hw, b.bottom + hh});
        if (::PtInRect(&zone, p))
            setCursor(::LoadCursorW(nullptr, IDC_SIZEALL), 2);
        else
            setCursor(resourceCursor(kRefusedCursor), 4);
        ::DrawFocusRect(dc.m_hDC, &dragRect_);
        const int bw = b.right - b.left, bh = b.bottom - b.top;
        // The position is passed on in ten-thousandths of the cell: a frame at 150 in a cell
        // starting at 100 and 200 wide gives 2500. An empty cell is skipped because its size is
        // the divisor.
        if (magnifier_ && magnifier_->watermark() && bw != 0 && bh != 0) {
            magnifier_->watermark()->SetCustomPosition((dragRect_.left - b.left) * 10000 / bw,
                                                       (dragRect_.top - b.top) * 10000 / bh);
            magnifier_->Invalidate(FALSE);
        }
    }
    if (magnifier_ && !zoomMode_)
        magnifier_->UpdateHover(this, p);
    Default();
}

void CPageView::OnLButtonUp(UINT, CPoint p) {
    CPreviewApp& app = PreviewApp();
    if (dragging_) {
        ::ReleaseCapture();
        CRect client;
        GetClientRect(&client);
        // A drop outside leaves the stored bounds as they were, and the full repaint also removes
        // the drag frame.
        if (!client.PtInRect(p)) {
            // Dropped outside the view: refused.
            ::Beep(546, 200);
            Invalidate(TRUE);
        } else {
            {
                // The inner block releases the device context as soon as the frame is erased.
                CClientDC dc(this);
                ::DrawFocusRect(dc.m_hDC, &dragRect_);
            }
            dragRect_ = NormalisedRect(movedRect(p));
            const RECT b = boundInWindow();
            const int w = b.right - b.left, h = b.bottom - b.top;
            WatermarkRecord& r = app.jobWatermark;
            if (w != 0 && h != 0) {
                // All four edges are ten-thousandths of the cell: a mark from 200 to 400 in a cell
                // from 100 to 500 gives 2500 and 7500. Values below 0 or above 10000 are possible,
                // since the mark may overhang by half its size.
                r.bounds[0] = (dragRect_.left - b.left) * 10000 / w;
                r.bounds[1] = (dragRect_.top - b.top) * 10000 / h;
                r.bounds[2] = (dragRect_.right - b.left) * 10000 / w;
                r.bounds[3] = (dragRect_.bottom - b.top) * 10000 / h;
                r.position = 9;
            }
            if (CMainFrame* frame = app.frame())
                frame->MarkWatermarkChanged();
            PreviewPageHeader first{};
            // With one page on the sheet, repainting the old and new places is enough. With
            // several, other cells may show the mark too, so the whole view is repainted.
            if (ReadPageHeader(1, &first) && first.pagesPerSheet < 2) {
                RECT old = dragOldRect_;
                ::InflateRect(&old, 1, 1);
                InvalidateRect(&old, TRUE);
                InvalidateRect(&dragRect_, TRUE);
            } else
                Invalidate(TRUE);
        }
        savedCursor_ = nullptr;
        cursorMode_ = 0;
        dragging_ = FALSE;
        // The start rect may be cleared only now, because movedRect above still needed it.
        dragRect_ = dragStartRect_ = RECT{};
        // RebuildObjects takes its marks from app.watermarkRects, so it comes after the watermark
        // has been placed.
        app.PlaceWatermarkAtBounds();
        RebuildObjects();
    } else
        Default();
    if (magnifier_) {
        // Runs on each release, whether or not a watermark was dragged, to close what TrackMove
        // may have begun on the press.
        magnifier_->FinishTrack(this, p);
        if (magnifier_->watermark())
            if (CMainFrame* frame = app.frame())
                frame->RebuildDialogWatermark(magnifier_);
        magnifier_->Invalidate(FALSE);
    }
}

void CPageView::OnRButtonDown(UINT, CPoint p) {
    CPreviewApp& app = PreviewApp();
    if (zoomMode_) {
        CMainFrame* frame = app.frame();
        const int32_t minimum = frame ? frame->MinimumZoom() : 25, zoom = app.GetZoom();
        if (zoom == minimum)
            return;
        // Halves the zoom with integer division but never goes below the minimum: 75 becomes 37,
        // and 40 with a minimum of 25 becomes 25. A click off the paper falls through to the
        // default handling.
        const int32_t next = std::max(zoom / 2, minimum);
        if (onPaper(p) && next != zoom) {
            zoomAt(p, zoom, next);
            return;
        }
    }
    Default();
}

BOOL CPageView::OnSetCursor(CWnd*, UINT, UINT) {
    if (!savedCursor_)
        return BOOL(Default());
    HCURSOR c = nullptr;
    switch (cursorMode_) {
    case 1: c = ::LoadCursorW(nullptr, IDC_CROSS); break;
    case 2: c = ::LoadCursorW(nullptr, IDC_SIZEALL); break;
    case 3: c = resourceCursor(kZoomCursor); break;
    case 4: c = resourceCursor(kRefusedCursor); break;
    default: break;
    }
    // SetCursor returns the cursor it replaced, which keeps savedCursor_ set while a mode is
    // active. Returning TRUE stops further handling of the message.
    savedCursor_ = ::SetCursor(c);
    return TRUE;
}

// Changes the zoom from z to n and scrolls so that the page point under p lands in the window's
// centre. z is the divisor and must not be zero.
void CPageView::zoomAt(POINT p, int32_t z, int32_t n) {
    CPreviewApp& app = PreviewApp();
    extentWidth_ = extentHeight_ = originX_ = originY_ = 0;
    app.SetZoom(n);
    CRect client;
    GetClientRect(&client);
    const int cw = client.Width(), ch = client.Height();
    const int sx = ::GetScrollPos(m_hWnd, SB_HORZ), sy = ::GetScrollPos(m_hWnd, SB_VERT);
    const POINT o = app.GetPageOrigin();
    // With a client width of 800, zoom 100 to 200, no scroll, an origin of 50 and a click at x
    // 300, this gives 400 - 200 * 250 / 100 = -100. The 64-bit product keeps large pages from
    // overflowing.
    originX_ = cw / 2 - int(int64_t(n) * (p.x + sx - o.x) / z);
    originY_ = ch / 2 - int(int64_t(n) * (p.y + sy - o.y) / z);
    // pageRect_ is taken to be still at the old zoom z, hence the scaling by n / z.
    const int W = int(int64_t(n) * (pageRect_.right - pageRect_.left) / z);
    const int H = int(int64_t(n) * (pageRect_.bottom - pageRect_.top) / z);
    // A positive origin leaves the paper inside the window, at least 31 pixels from the edge. Size
    // 500 with origin 10 gives origin 31 and extent 562. With origin -100 the extent is 562 as
    // well, and the origin stays negative for the scroll step.
    auto axis = [&](int32_t& origin, int size, int32_t& extent) {
        if (origin > 0) {
            origin = std::max(origin, kHalfMargin);
            extent = size + origin + kHalfMargin;
        } else
            extent = size + 2 * kHalfMargin;
    };
    axis(originX_, W, extentWidth_);
    axis(originY_, H, extentHeight_);
    auto scroll = [&](int bar, int32_t extent, int page, int32_t origin) {
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        si.nMax = extent + kHalfMargin;
        si.nPage = UINT(page);
        // A negative origin turns into a scroll position, so -100 scrolls to 100. A positive one
        // needs no scrolling.
        si.nPos = origin > 0 ? 0 : -origin;
        ::SetScrollInfo(m_hWnd, bar, &si, TRUE);
    };
    scroll(SB_HORZ, extentWidth_, cw, originX_);
    scroll(SB_VERT, extentHeight_, ch, originY_);
    Invalidate(TRUE);
    // Makes a later FitToWindow apply its zoom again even if the value has not changed.
    zoomAtPoint_ = TRUE;
    // Timer 2 is kProgressTimer in page_views.cpp, whose ticks lead to drawProgress.
    SetTimer(2, 100);
    SetEvent(app.renderEvent());
    if (magnifier_) {
        PlaceMagnifierTracker();
        magnifier_->CentreAreaOn(nullptr);
    }
}

// Scrolls so that a strip as wide as the magnifier's marker plus 10, starting at the printable
// edge, ends within the window. With a window of 120, a strip of 110, an edge at 50 and position
// 0, 120 is less than 160, so the bar goes to 40 and the strip ends at 120.
void CPageView::keepVisible(int bar, bool invalidate) {
    CRect client;
    GetClientRect(&client);
    int m = 100;
    if (magnifier_) {
        const RECT b = magnifier_->GetMarkerBounds();
        m = b.right - b.left + 10;
    }
    const int pos = ::GetScrollPos(m_hWnd, bar);
    const int edge = bar == SB_HORZ ? printableRect_.left : printableRect_.top;
    const int size = bar == SB_HORZ ? client.Width() : client.Height();
    if (size < m + edge - pos) {
        ::SetScrollPos(m_hWnd, bar, std::abs(m + edge - size), TRUE);
        if (invalidate)
            Invalidate(TRUE);
    }
}

void CPageView::OnSize(UINT type, int cx, int cy) {
    Default();
    // The bars show the extent only where the window is smaller.
    auto bar = [&](int which, int32_t extent, int size) {
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        // The position is not in the mask, so resizing keeps it as far as the new range allows.
        si.fMask = SIF_RANGE | SIF_PAGE;
        // An extent of 562 in a window of 400 keeps its range. In a window of 600 the range is 0,
        // and Windows hides the bar.
        si.nMax = size < extent ? extent : 0;
        si.nPage = UINT(size);
        ::SetScrollInfo(m_hWnd, which, &si, TRUE);
    };
    bar(SB_HORZ, extentWidth_, cx);
    bar(SB_VERT, extentHeight_, cy);
    keepVisible(SB_HORZ, false);
    keepVisible(SB_VERT, false);
    if (magnifier_) {
        PlaceMagnifierTracker();
        magnifier_->OnViewSized(type);
        magnifier_->CentreAreaOn(nullptr);
        if (CMainFrame* frame = PreviewApp().frame())
            frame->FollowPageView();
    }
}

void CPageView::scrollBy(int bar, UINT code, UINT position) {
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_ALL;
    ::GetScrollInfo(m_hWnd, bar, &si);
    const int old = si.nPos;
    if (magnifier_) {
        const RECT b = magnifier_->GetMarkerBounds();
        InvalidateRect(&b, FALSE);
    }
    int pos = old;
    // The last reachable position leaves one full page in view: a maximum of 562 with a page of
    // 400 gives 163. It is 0 when the page covers the range.
    const int page = int(si.nPage), line = 10, last = std::max(0, si.nMax - std::max(page - 1, 0));
    switch (code) {
    case SB_LINEUP: pos -= line; break;
    case SB_LINEDOWN: pos += line; break;
    case SB_PAGEUP: pos -= page; break;
    case SB_PAGEDOWN: pos += page; break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: pos = int(position); break;
    case SB_TOP: pos = 0; break;
    case SB_BOTTOM: pos = last; break;
    default: break;
    }
    pos = std::clamp(pos, 0, last);
    if (pos != old) {
        ::SetScrollPos(m_hWnd, bar, pos, TRUE);
        Invalidate(TRUE);
    }
    keepVisible(bar, true);
    if (!magnifier_)
        return;
    // Read back instead of using pos, because keepVisible may have moved the bar again.
    const int now = ::GetScrollPos(m_hWnd, bar);
    const int dx = bar == SB_HORZ ? now - old : 0, dy = bar == SB_VERT ? now - old : 0;
    // For thumb moves and the end of scrolling, the marker is repainted at its old and its new
    // place. Other codes move the magnifier without repainting the marker here.
    if (code == SB_THUMBPOSITION || code == SB_THUMBTRACK || code == SB_ENDSCROLL) {
        RECT b = magnifier_->GetMarkerBounds();
        InvalidateRect(&b, FALSE);
        magnifier_->FollowScroll(dx, dy);
        b = magnifier_->GetMarkerBounds();
        InvalidateRect(&b, FALSE);
    } else
        magnifier_->FollowScrollQuiet(dx, dy);
}

void CPageView::OnHScroll(UINT code, UINT position, CScrollBar*) {
    scrollBy(SB_HORZ, code, position);
}

void CPageView::OnVScroll(UINT code, UINT position, CScrollBar*) {
    scrollBy(SB_VERT, code, position);
}

// Called on each tick of the progress timer. Without a positive second value from the host there
// is no progress to draw, and the frame shows the current page instead.
void CPageView::drawProgress() {
    CPreviewApp& app = PreviewApp();
    CMainFrame* frame = app.frame();
    const PreviewHostCallbacks* host = app.callbacks();
    int32_t progress[2] = {0, 0};
    if (frame && host && host->getRenderProgress && host->getRenderProgress(app.context(), progress) &&
        progress[1] > 0) {
        frame->DrawRenderProgress(progress[0], progress[1]);
        return;
    }
    if (frame)
        frame->ShowCurrentPage();
}

void CPageView::PlaceMagnifierTracker() {
    if (!magnifier_)
        return;
    CPreviewApp& app = PreviewApp();
    PreviewPageHeader current{}, first{};
    // A duplex page is reloaded if marked before its data is read, so the sizes below come from
    // the reloaded page.
    if (ReadPageHeader(app.currentPage, &current) && (current.columnFlags & 4))
        ReloadPageIfMarked(app.currentPage);
    uint8_t data[kPageDataSize] = {};
    if (!ReadPageData(app.currentPage, data))
        return;
    const int left = DataInt(data, 8), top = DataInt(data, 12);
    // Dots are counted from the printable area's corner, so the paper starts at negative values: a
    // paper 5000 wide with a left margin of 100 runs from -100 to 4900.
    const RECT paperDots{-left, -top, DataInt(data, 0) - left, DataInt(data, 4) - top};
    const SIZE printableDots{DataInt(data, 16) - left, DataInt(data, 20) - top};
    CPage* page = app.document().FindPage(app.currentPage);
    if (!page)
        return;
    CRect client;
    GetClientRect(&client);
    placePage(page, client);
    const RECT pr = ScaleByZoom(page->GetPrintableRect(), app.GetZoom());
    const int sx = ::GetScrollPos(m_hWnd, SB_HORZ), sy = ::GetScrollPos(m_hWnd, SB_VERT);
    const POINT o = app.GetPageOrigin();
    const RECT P{pr.left + o.x - sx, pr.top + o.y - sy, pr.right + o.x - sx, pr.bottom + o.y - sy};
    const SIZE printableView{pr.right - pr.left, pr.bottom - pr.top};
    const RECT viewWindow{-P.left, -P.top, client.Width() - P.left, client.Height() - P.top};
    // The page point under the window's centre, in dots.
    const double fx = printableView.cx > 0 ? double(printableDots.cx) / printableView.cx : 1;
    // Dots per view pixel; an empty printable area falls back to 1 and avoids a division by zero.
    // At 10 dots per pixel, a window 800 wide with the printable area starting at 100 has its
    // centre at dot 3000.
    const double fy = printableView.cy > 0 ? double(printableDots.cy) / printableView.cy : 1;
    const POINT centre{LONG(fx * (client.Width() / 2 - P.left)), LONG(fy * (client.Height() / 2 - P.top))};
    RECT printableView2{0, 0, printableView.cx, printableView.cy};
    // When the printable area starts outside the paper, the paper's own rect is passed instead,
    // measured from the printable corner.
    if (pr.left < 0 || pr.top < 0) {
        const RECT paper{pageRect_.left - o.x, pageRect_.top - o.y, pageRect_.right - o.x, pageRect_.bottom - o.y};
        printableView2 = paper;
        ::OffsetRect(&printableView2, -pr.left, -pr.top);
    }
    magnifier_->SetView(&printableView, &paperDots, &printableDots, &viewWindow, &centre, app.currentPage,
                        &printableView2);
    // Page 1 supplies the mirror and grey settings for whichever page is shown. If its header
    // cannot be read, both stay zero.
    ReadPageHeader(1, &first);
    magnifier_->ApplyWatermark(&app.jobWatermark, first.mirror, first.greyPage);
}
