/*
 * Lets the user drag an area over a view and marks it there by inverting pixels, so drawing the
 * same shape again removes it. tracked_ is the area itself and m_rect the frame round it that the
 * base tracker drags. lastMarker_, lastFocus_ and focusShown_ record what is on screen and must
 * change together with the drawing. TrackMove handles a press and runs the base class's Track,
 * which calls back into AdjustRect and DrawTrackerRect; FinishTrack places the area at a clicked
 * point.
 */
#include "view_tracker.h"
#include "rect_util.h"

#include <algorithm>

namespace {

bool empty(const RECT& r) {
    return r.left >= r.right || r.top >= r.bottom;
}

// A frame of `width` pixels just inside r, inverted with the selected brush.
void invertFrame(HDC dc, const RECT& r, int width) {
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0)
        return;
    const int t = std::min({width, w, h});
    ::PatBlt(dc, r.left, r.top, w, t, PATINVERT);
    if (h > t)
        ::PatBlt(dc, r.left, r.bottom - t, w, t, PATINVERT);
    // The sides leave out the rows of the top and bottom strips, as a corner inverted twice would
    // vanish. At 20 x 10 with t = 2 they cover rows 2 to 7.
    if (h > 2 * t) {
        ::PatBlt(dc, r.left, r.top + t, t, h - 2 * t, PATINVERT);
        if (w > t)
            ::PatBlt(dc, r.right - t, r.top + t, t, h - 2 * t, PATINVERT);
    }
}

// The drag frame at r: 2 pixels in the inverting grey of a drag.
void dragFrame(HDC dc, const RECT& r) {
    HGDIOBJ old = ::SelectObject(dc, ::GetStockObject(GRAY_BRUSH));
    invertFrame(dc, r, 2);
    ::SelectObject(dc, old);
}

// The cyan markers of a tracked rectangle: a 2-pixel frame 2 pixels outside it and four 5-pixel ticks
// pointing outward from the middles of its sides.
void markers(HDC dc, const RECT& tracked) {
    // Nothing is drawn for an empty rectangle, so callers can erase the last markers even when
    // there were none.
    if (empty(tracked))
        return;
    // Made anew on each call; the old brush must be selected back before this one can be deleted.
    HBRUSH cyan = ::CreateSolidBrush(RGB(0, 255, 255));
    HGDIOBJ old = ::SelectObject(dc, cyan);
    RECT r = tracked;
    ::InflateRect(&r, 2, 2);
    invertFrame(dc, r, 2);
    // The ticks start at the frame's outer edge. An area from 100 to 200 has its frame edge at 98
    // and 202, and the bottom tick covers rows 202 to 206.
    const int mx = (r.left + r.right) / 2, my = (r.top + r.bottom) / 2;
    ::PatBlt(dc, mx, r.bottom, 1, 5, PATINVERT);
    ::PatBlt(dc, mx, r.top - 5, 1, 5, PATINVERT);
    ::PatBlt(dc, r.right, my, 5, 1, PATINVERT);
    ::PatBlt(dc, r.left - 5, my, 5, 1, PATINVERT);
    ::SelectObject(dc, old);
    ::DeleteObject(cyan);
}

// Keeps the size. For centres that are not negative, centreOf gives c back even for odd sizes:
// width 5 at 10 gives 8 to 13, and 21 / 2 is 10.
RECT centredOn(const RECT& r, POINT c) {
    const int w = r.right - r.left, h = r.bottom - r.top;
    const int left = c.x - w / 2, top = c.y - h / 2;
    return RECT{left, top, left + w, top + h};
}

POINT centreOf(const RECT& r) {
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

} // namespace

CViewTracker::CViewTracker(CWnd** viewHolder) : viewHolder_(viewHolder) {
    m_nStyle = hatchedBorder | resizeOutside;
    m_rect = CRect(100, 100, 200, 200);
    m_sizeMin = CSize(30, 30);
}

// A DC passed in stays the caller's; one fetched here is released after f. Without a window f is
// not called at all.
template <typename F> void CViewTracker::onView(CDC* dc, F&& f) {
    if (dc) {
        f(dc->GetSafeHdc());
        return;
    }
    CWnd* v = view();
    if (!v || !v->m_hWnd)
        return;
    HDC own = ::GetDC(v->m_hWnd);
    if (!own)
        return;
    f(own);
    ::ReleaseDC(v->m_hWnd, own);
}

RECT CViewTracker::clamped(const RECT& proposed) const {
    const RECT b = NormalisedRect(bounds_);
    RECT r = NormalisedRect(proposed);
    // Bounds of all zeros mean no limit.
    const bool noBounds = b.left == 0 && b.top == 0 && b.right == 0 && b.bottom == 0;
    const bool inside = r.left >= b.left && r.top >= b.top && r.right <= b.right && r.bottom <= b.bottom;
    if (noBounds || inside)
        return r;
    // Cut to the bounds where it is larger, then pushed back inside.
    if (b.bottom - b.top < r.bottom - r.top) {
        r.top = b.top;
        r.bottom = b.bottom;
    }
    if (b.right - b.left < r.right - r.left) {
        r.left = b.left;
        r.right = b.right;
    }
    // u joins the bounds and the rectangle, so its overhang on each side is the distance to push
    // back. With bounds 0 to 100, a rectangle from 90 to 120 overhangs by 20 and becomes 70 to
    // 100. The cut above ensures that it fits.
    const RECT u{std::min(b.left, r.left), std::min(b.top, r.top), std::max(b.right, r.right),
                 std::max(b.bottom, r.bottom)};
    const int left = r.left - (u.right - b.right) - (u.left - b.left);
    const int top = r.top - (u.bottom - b.bottom) - (u.top - b.top);
    return RECT{left, top, left + (r.right - r.left), top + (r.bottom - r.top)};
}

// With a margin_ of 4, an area from 100 to 140 gets a frame 44 wide, from 98 to 142. m_sizeMin
// keeps the frame around a tiny area large enough to grab.
void CViewTracker::PlaceTrackerRect() {
    const int w = std::max<int>(tracked_.right - tracked_.left + margin_, m_sizeMin.cx);
    const int h = std::max<int>(tracked_.bottom - tracked_.top + margin_, m_sizeMin.cy);
    const POINT c = centreOf(tracked_);
    m_rect = CRect(c.x - w / 2, c.y - h / 2, c.x - w / 2 + w, c.y - h / 2 + h);
}

// Sets tracked_ and m_rect together; a change to tracked_ alone leaves the frame behind until the
// next call.
RECT CViewTracker::ClampRect(const RECT& proposed) {
    tracked_ = clamped(proposed);
    PlaceTrackerRect();
    return tracked_;
}

// Only computes where the centre would end up within the bounds; nothing moves.
POINT CViewTracker::CentreOn(POINT p) const {
    return centreOf(clamped(centredOn(tracked_, p)));
}

void CViewTracker::MoveCentreTo(CDC* dc, POINT centre) {
    tracked_ = centredOn(tracked_, centre);
    DrawMarkers(dc);
}

void CViewTracker::DrawMarkers(CDC* dc) {
    ClampRect(tracked_);
    // Drawing at an unchanged place would invert the markers twice and so erase them.
    if (::EqualRect(&lastMarker_, &tracked_))
        return;
    onView(dc, [&](HDC h) {
        markers(h, lastMarker_);
        markers(h, tracked_);
    });
    lastMarker_ = tracked_;
}

void CViewTracker::DrawTrackerRect(LPCRECT rect, CWnd*, CDC* dc, CWnd*) {
    if (!rect || !dc)
        return;
    HDC h = dc->GetSafeHdc();
    const RECT r = NormalisedRect(*rect);
    // A repeated call with the same rectangle must draw nothing, or the second inversion would
    // wipe the frame.
    if (!::EqualRect(&r, &lastFocus_)) {
        if (!empty(lastFocus_))
            dragFrame(h, lastFocus_);
        dragFrame(h, r);
        lastFocus_ = r;
    }
    if (!::EqualRect(&lastMarker_, &tracked_)) {
        markers(h, lastMarker_);
        markers(h, tracked_);
        lastMarker_ = tracked_;
    }
}

// Only the centre of the proposed rectangle counts. ClampRect recomputes m_rect from it, and that
// frame replaces the caller's rectangle.
void CViewTracker::AdjustRect(int handle, LPRECT rect) {
    if (!rect)
        return;
    // The size stays; only the place follows the pointer.
    ClampRect(centredOn(tracked_, centreOf(NormalisedRect(*rect))));
    *rect = m_rect;
    CRectTracker::AdjustRect(handle, rect);
}

void CViewTracker::OnTrackMoved(const RECT&) {
    RECT r = m_rect;
    AdjustRect(0, &r);
}

// Recording the frame in lastFocus_ lets the first DrawTrackerRect or DrawRestore take it off
// again.
void CViewTracker::DrawStart() {
    onView(nullptr, [&](HDC h) { dragFrame(h, m_rect); });
    lastFocus_ = m_rect;
}

// Emptying lastFocus_ makes a second call do nothing instead of drawing the frame back.
void CViewTracker::DrawRestore() {
    if (!empty(lastFocus_))
        onView(nullptr, [&](HDC h) { dragFrame(h, lastFocus_); });
    lastFocus_ = RECT{};
}

void CViewTracker::DrawMoved() {
    DrawRestore();
    DrawMarkers(nullptr);
    MoveCentreTo(nullptr, centreOf(m_rect));
}

// hover_ is 0 while the pointer is over the middle and 1 otherwise. The outline is drawn only when
// that changes, because DrawFocusRect also inverts and a repeat would remove it.
void CViewTracker::UpdateHover(CWnd* wnd, POINT p) {
    const bool middle = HitMiddle(p) != 0;
    if (middle && hover_ == 1) {
        onView(nullptr, [&](HDC h) { ::DrawFocusRect(h, &m_rect); });
        hover_ = 0;
        focusShown_ = true;
    } else if (!middle && hover_ == 0) {
        if (focusShown_)
            onView(nullptr, [&](HDC h) { ::DrawFocusRect(h, &m_rect); });
        hover_ = 1;
        focusShown_ = false;
    }
    // Any hover update also ends a pending click, so a later FinishTrack returns FALSE.
    tracking_ = 0;
    (void)wnd;
}

// Forgets the outline without erasing it, so it must already be gone from the view; otherwise the
// next one drawn would cancel it out.
void CViewTracker::ResetHover(CWnd* wnd) {
    hover_ = 1;
    focusShown_ = false;
    if (!wnd || !wnd->m_hWnd)
        return;
    POINT p;
    ::GetCursorPos(&p);
    ::ScreenToClient(wnd->m_hWnd, &p);
    UpdateHover(wnd, p);
}

// A press off the middle starts no drag. It sets tracking_ and returns FALSE, leaving it to a
// later FinishTrack to move the area.
BOOL CViewTracker::TrackMove(CWnd* wnd, POINT p) {
    if (!HitMiddle(p)) {
        tracking_ = 1;
        return FALSE;
    }
    // The hover outline goes while the frame is dragged.
    if (focusShown_) {
        onView(nullptr, [&](HDC h) { ::DrawFocusRect(h, &m_rect); });
        focusShown_ = false;
        hover_ = 1;
    }
    DrawStart();
    const RECT before = tracked_;
    // Track runs its own message loop until the drag ends, and AdjustRect moves tracked_
    // meanwhile.
    if (Track(wnd, CPoint(p), FALSE, nullptr))
        DrawRestore();
    else
        DrawMoved();
    if (::EqualRect(&before, &tracked_)) {
        // A click without a move places the area there.
        tracking_ = 1;
        // FinishTrack does nothing unless tracking_ is set, hence the line before.
        FinishTrack(wnd, p);
    }
    return TRUE;
}

BOOL CViewTracker::FinishTrack(CWnd* wnd, POINT p) {
    if (!tracking_)
        return FALSE;
    // The point is clamped first: with bounds 0 to 100 and an area 20 wide, a click at 95 centres
    // it at 90. The hover test follows the move because the frame has changed place.
    MoveCentreTo(nullptr, CentreOn(p));
    UpdateHover(wnd, p);
    OnTrackMoved(tracked_);
    tracking_ = 0;
    return TRUE;
}

RECT CViewTracker::GetMarkerBounds() const {
    // The markers reach 7 pixels out, 2 for the frame and 5 for a tick, so 8 covers them with one
    // to spare.
    RECT r = tracked_;
    ::InflateRect(&r, 8, 8);
    return r;
}
