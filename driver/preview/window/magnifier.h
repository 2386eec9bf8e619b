// The magnifier: a modeless window over the page view that shows part of the current page at one
// printer dot per pixel, rendered on a low-priority thread of its own over its own page set, with the
// job's watermark drawn over it. It is also the page view's tracker of the part it shows.
#pragma once

#include "host_callbacks.h"
#include "small_dialogs.h"
#include "view_tracker.h"
#include "watermark_overlay.h"

#include <afxmt.h>
#include <afxwin.h>

#include <cstdint>

// One image of the magnifier: the area it shows (dots) and its packed DIB.
struct ImageSlot {
    RECT area{};
    HGLOBAL memory = nullptr;
    uint32_t size = 0;
};

using RenderRectExFn = int32_t (*)(HostContext, int32_t, int32_t, const RenderTarget*, const int32_t[4], int32_t,
                                   int32_t);

// What the window and its render thread share.
struct MagnifierRenderJob {
    HWND window = nullptr;
    void* pageSet = nullptr;
    ImageSlot* back = nullptr;
    ImageSlot* front = nullptr;
    CWinThread* thread = nullptr;
    CEvent wake{FALSE, FALSE};
    int32_t requestPage = 0;
    RECT requestArea{};
    volatile LONG quit = 0;
    RenderRectExFn render = nullptr;
    CCriticalSection* requestLock = nullptr;
    CRITICAL_SECTION* renderLock = nullptr;
    // Held while the images are swapped and while the window paints the front one.
    CCriticalSection imageLock;
};

// The block of a slot of w x h pixels: 4-byte pixels of an even row width, rows past the next multiple
// of 64, and the header with its masks.
uint32_t MagnifierImageBytes(int w, int h);

class CMagnifyDlg : public CPreviewDialog, public CViewTracker {
public:
    CMagnifyDlg(CWnd* parent, CMainFrame** frameHolder, CWnd** viewHolder, RenderRectExFn render, int32_t unused);
    ~CMagnifyDlg() override;

    // The page view's geometry: sizes of the printable area in view pixels and dots, the view's client
    // area in view pixels relative to the printable area, the centre (dots) and the page.
    void SetView(const SIZE* printableView, const RECT* paperDots, const SIZE* printableDots, const RECT* viewWindow,
                 const POINT* centre, int32_t page, const RECT* printableRectView);
    // The area centred on p (dots), or kept where it is for null; rendered.
    void CentreAreaOn(const POINT* p);
    void OnViewSized(UINT type);
    void FollowScroll(int dx, int dy);
    void FollowScrollQuiet(int dx, int dy);
    void ApplyWatermark(const void* record, int32_t mirror, int32_t grey) override;
    void AdjustRect(int handle, LPRECT rect) override;
    void OnTrackMoved(const RECT& tracked) override;
    // Asks the render thread for the current area (a render in progress is cancelled).
    void RequestRender();

    WatermarkOverlay* watermark() const { return watermark_; }
    const RECT& area() const { return area_; }
    int32_t mirrored() const { return mirrored_; }
    // 1 when the tracker had to move the tracked rectangle.
    int SyncTracker();
    int SetTrackerSize(int cw, int ch);
    void ClampToPrintable();
    POINT ToDots(POINT client) const;
    POINT ToClient(POINT dots) const;
    const ImageSlot& front() const { return front_; }

protected:
    DECLARE_MESSAGE_MAP()
    BOOL OnInitDialog() override;
    void OnPaint();
    LRESULT OnSizeMessage(WPARAM type, LPARAM size);
    void OnKeyDown(UINT vk, UINT repeat, UINT flags);
    LRESULT OnGetDlgCode(WPARAM, LPARAM) { return DLGC_WANTALLKEYS; }
    void OnSetFocus(CWnd* old);
    void OnDestroy();
    void AreaFromTracker();
    void setBounds();
    void drawWatermark(HDC dc, const RECT& client);

private:
    ImageSlot front_, back_;
    MagnifierRenderJob* job_ = nullptr;
    WatermarkOverlay* watermark_ = nullptr;
    double dotsPerPixelX_ = 1, dotsPerPixelY_ = 1;
    SIZE printableView_{}, printableDots_{};
    RECT viewWindow_{}, area_{}, printableRectView_{};
    int32_t page_ = 1;
    int32_t mirrored_ = 0;
    // Set while the page view has given no printable area to scale by.
    bool noView_ = true;
    RenderRectExFn render_;
    void* pageSet_ = nullptr;
};
