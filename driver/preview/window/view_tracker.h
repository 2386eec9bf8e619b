// The page view's mark of the area the magnifier shows: a rectangle tracker that never resizes, keeps
// its tracked rectangle inside its bounds and draws all feedback in XOR, so that drawing again takes it
// back.
#pragma once

#include <afxwin.h>

class CViewTracker : public CRectTracker {
public:
    // viewHolder holds the window whose device context the feedback is drawn on.
    explicit CViewTracker(CWnd** viewHolder);
    ~CViewTracker() override = default;

    void DrawTrackerRect(LPCRECT rect, CWnd* clipTo, CDC* dc, CWnd* wnd) override;
    void AdjustRect(int handle, LPRECT rect) override;
    UINT GetHandleMask() const override { return 0; }
    // After a move: the tracked rectangle as it now is.
    virtual void OnTrackMoved(const RECT& tracked);

    BOOL HitMiddle(POINT p) const { return HitTest(p) == hitMiddle; }
    // A rectangle of the proposed size inside the bounds becomes the tracked one.
    RECT ClampRect(const RECT& proposed);
    // The centre the tracked rectangle would get when centred on p and clamped; nothing changes.
    POINT CentreOn(POINT p) const;
    void MoveCentreTo(CDC* dc, POINT centre);
    // The cyan markers moved to the tracked rectangle (clamped first); null: the view's own context.
    void DrawMarkers(CDC* dc);
    // The markers are taken as gone (the view painted over them).
    void ForgetMarkers() { lastMarker_ = RECT{}; }
    void DrawStart();
    void DrawRestore();
    void DrawMoved();
    void UpdateHover(CWnd* wnd, POINT p);
    void ResetHover(CWnd* wnd);
    // The left button went down at p: a drag of the tracker, or a click-to-place left pending (0).
    BOOL TrackMove(CWnd* wnd, POINT p);
    // Ends a pending click-to-place at p: the tracked rectangle centred there; 1 when one was pending.
    BOOL FinishTrack(CWnd* wnd, POINT p);
    RECT GetMarkerBounds() const;

    const RECT& tracked() const { return tracked_; }
    void SetTracked(const RECT& r) { tracked_ = r; }
    const RECT& bounds() const { return bounds_; }
    void SetBounds(const RECT& r) { bounds_ = r; }
    int margin() const { return margin_; }
    void SetMargin(int m) { margin_ = m; }
    // Derives the tracker rectangle from the tracked one: its size plus the margin, at least the minimum.
    void PlaceTrackerRect();

protected:
    // The clamped place of r, without storing it.
    RECT clamped(const RECT& r) const;
    CWnd* view() const { return viewHolder_ ? *viewHolder_ : nullptr; }
    // Runs f with a device context of the view, or dc when given.
    template <typename F> void onView(CDC* dc, F&& f);

    int hover_ = 1;
    int tracking_ = 0;
    RECT lastFocus_{};
    RECT bounds_{50, 50, 300, 300};
    RECT lastMarker_{};
    CWnd** viewHolder_;
    RECT tracked_{125, 125, 175, 175};
    int margin_ = 0;
    bool focusShown_ = false;
};
