/*
 * Keeps the piece of the page on show in two forms, area_ in printer dots and the tracker's
 * rectangle in view pixels, and carries changes of one over to the other. RequestRender copies the
 * area into the shared job and wakes the render thread, which draws into the back image, swaps it
 * with the front one and invalidates the window; OnPaint then copies the front image and lays the
 * watermark over it. No area is requested until SetView has been given a usable scale. OnDestroy
 * ends the thread before freeing what it uses.
 */
#include "magnifier.h"
#include "rect_util.h"

#include "main_frame.h"
#include "page_loader.h"
#include "page_views.h"
#include "preview_app.h"

#include "../../resources/preview_window.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

RECT meet(const RECT& a, const RECT& b) {
    RECT r = NormalisedRect(RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                             std::min(a.bottom, b.bottom)});
    // Rectangles that lie apart give crossed edges, such as left 20 and right 10 for 0 to 10 and
    // 20 to 30, and are replaced by an all-zero one. Those that only touch keep their place with
    // no width or height.
    if (a.left > b.right || b.left > a.right || a.top > b.bottom || b.top > a.bottom)
        r = RECT{};
    return r;
}

RECT dataRect(const uint8_t* data, size_t offset) {
    return RECT{DataInt(data, offset), DataInt(data, offset + 4), DataInt(data, offset + 8), DataInt(data, offset + 12)};
}

// Each request is rendered by the thread at one dot per pixel.
UINT MagnifierRenderThread(LPVOID parameter) {
    auto* job = static_cast<MagnifierRenderJob*>(parameter);
    for (;;) {
        ::WaitForSingleObject(job->wake.m_hObject, INFINITE);
        if (job->quit)
            return 0;
        EnterCriticalSection(job->renderLock);
        int32_t page;
        RECT request;
        // The request is read once renderLock is held, so a thread that had to wait draws the
        // newest area. requestLock covers just this copy, which keeps the window from waiting for
        // a whole render.
        job->requestLock->Lock();
        page = job->requestPage;
        request = job->requestArea;
        job->requestLock->Unlock();
        ImageSlot& back = *job->back;
        ::OffsetRect(&back.area, request.left - back.area.left, request.top - back.area.top);
        RenderTarget target{::GlobalLock(back.memory), back.size, nullptr, 0};
        const int32_t rect[4] = {request.left, request.top, request.right, request.bottom};
        if (job->render && target.bitmap)
            job->render(HostContext(uintptr_t(job->pageSet)), page, 1, &target, rect, 10000, 0);
        if (back.memory)
            ::GlobalUnlock(back.memory);
        job->imageLock.Lock();
        // Only the blocks and sizes change places; the ImageSlot objects stay, so the pointers in
        // the job and the window's front_ remain valid. imageLock is held for the swap alone and
        // not for the render.
        std::swap(job->back->memory, job->front->memory);
        std::swap(job->back->size, job->front->size);
        job->front->area = back.area;
        job->imageLock.Unlock();
        ::InvalidateRect(job->window, nullptr, FALSE);
        ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_LOWEST);
        LeaveCriticalSection(job->renderLock);
    }
}

HGLOBAL newImage(int w, int h, uint32_t* size) {
    *size = MagnifierImageBytes(w, h);
    HGLOBAL block = ::GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, *size);
    if (!block)
        return nullptr;
    auto* p = static_cast<uint8_t*>(::GlobalLock(block));
    BITMAPINFOHEADER hd{};
    hd.biSize = 40;
    hd.biWidth = (w + 1) & ~1;
    hd.biHeight = h;
    hd.biPlanes = 1;
    hd.biBitCount = 32;
    hd.biCompression = BI_BITFIELDS;
    std::memcpy(p, &hd, sizeof hd);
    const uint32_t masks[3] = {0x000000FF, 0x0000FF00, 0x00FF0000};
    std::memcpy(p + 40, masks, sizeof masks);
    ::GlobalUnlock(block);
    return block;
}

CPageView* pageViewOf(CWnd** holder) {
    return holder && *holder ? static_cast<CPageView*>(*holder) : nullptr;
}

} // namespace

// Whole blocks of 64 rows at 4 bytes a pixel, hence the 256, plus 52 for the 40-byte header and
// three masks. 300 x 300 gives 5 * 300 * 256 + 52 = 384052, room for 320 rows; a height that is
// already a multiple of 64 still gets 64 more.
uint32_t MagnifierImageBytes(int w, int h) {
    return uint32_t(h / 64 + 1) * uint32_t((w + 1) & 0xFFFE) * 256u + 52u;
}

BEGIN_MESSAGE_MAP(CMagnifyDlg, CPreviewDialog)
ON_WM_PAINT()
ON_MESSAGE(WM_SIZE, OnSizeMessage)
ON_WM_KEYDOWN()
ON_WM_SETFOCUS()
ON_WM_DESTROY()
ON_MESSAGE(WM_GETDLGCODE, OnGetDlgCode)
END_MESSAGE_MAP()

CMagnifyDlg::CMagnifyDlg(CWnd* parent, CMainFrame** frameHolder, CWnd** viewHolder, RenderRectExFn render, int32_t)
    : CPreviewDialog(parent, IDD_PREVIEW_MAGNIFY, frameHolder, 2), CViewTracker(viewHolder), render_(render) {
    maxTrack_ = POINT{300, 300};
    SetMargin(16);
}

CMagnifyDlg::~CMagnifyDlg() {
    delete watermark_;
}

// Client pixels are first shifted to the printable area's origin and then scaled: at 4 dots a
// pixel with viewWindow_.left 100, x 50 gives 600.
POINT CMagnifyDlg::ToDots(POINT p) const {
    return POINT{LONG((p.x + viewWindow_.left) * dotsPerPixelX_), LONG((p.y + viewWindow_.top) * dotsPerPixelY_)};
}

POINT CMagnifyDlg::ToClient(POINT q) const {
    return POINT{LONG(q.x / dotsPerPixelX_) - viewWindow_.left, LONG(q.y / dotsPerPixelY_) - viewWindow_.top};
}

// Limits the tracker to the part of the printable area that is in view, in client pixels. It reads
// viewWindow_ and printableRectView_, so it has to follow a change of either.
void CMagnifyDlg::setBounds() {
    RECT b = meet(printableRectView_, viewWindow_);
    ::OffsetRect(&b, -viewWindow_.left, -viewWindow_.top);
    SetBounds(b);
}

// Moves the area and never shrinks it. If the area is larger than the printable one, its left or
// top goes negative: 0 to 300 on 200 dots becomes -100 to 200.
void CMagnifyDlg::ClampToPrintable() {
    if (area_.right > printableDots_.cx)
        ::OffsetRect(&area_, printableDots_.cx - area_.right, 0);
    if (area_.bottom > printableDots_.cy)
        ::OffsetRect(&area_, 0, printableDots_.cy - area_.bottom);
}

int CMagnifyDlg::SetTrackerSize(int cw, int ch) {
    SIZE s{LONG(cw / dotsPerPixelX_), LONG(ch / dotsPerPixelY_)};
    // A small window at a coarse scale can come to zero view pixels; both sides then become 1, so
    // there is still something to track.
    if (s.cx == 0 || s.cy == 0)
        s = SIZE{1, 1};
    RECT t = tracked();
    t.right = t.left + s.cx;
    t.bottom = t.top + s.cy;
    SetTracked(t);
    PlaceTrackerRect();
    const RECT after = ClampRect(t);
    return ::EqualRect(&after, &t) ? 0 : 1;
}

// Goes from area to tracker, the reverse of AreaFromTracker: the position comes from the area's
// corner and the size from the window's client area.
int CMagnifyDlg::SyncTracker() {
    const POINT at = ToClient(POINT{area_.left, area_.top});
    RECT t = tracked();
    ::OffsetRect(&t, at.x - t.left, at.y - t.top);
    SetTracked(t);
    CRect client;
    if (m_hWnd)
        GetClientRect(&client);
    return SetTrackerSize(client.Width(), client.Height());
}

// Only the position is taken from the tracker; the area keeps its size in dots, which follows the
// window.
void CMagnifyDlg::AreaFromTracker() {
    const POINT at = ToDots(POINT{tracked().left, tracked().top});
    ::OffsetRect(&area_, at.x - area_.left, at.y - area_.top);
    ClampToPrintable();
}

void CMagnifyDlg::AdjustRect(int handle, LPRECT rect) {
    CViewTracker::AdjustRect(handle, rect);
    AreaFromTracker();
    RequestRender();
}

// The area is read back from tracked() and not from the argument, so the base class has to take
// the new rectangle first.
void CMagnifyDlg::OnTrackMoved(const RECT& tracked) {
    CViewTracker::OnTrackMoved(tracked);
    AreaFromTracker();
    RequestRender();
}

void CMagnifyDlg::RequestRender() {
    const PreviewHostCallbacks* host = PreviewApp().callbacks();
    if (host && host->cancelRender)
        host->cancelRender(HostContext(uintptr_t(pageSet_)));
    if (!job_ || noView_)
        return;
    job_->requestLock->Lock();
    RECT r = area_;
    // A mirrored page is rendered from the reflected position: with 1000 dots across, 100 to 400
    // becomes 600 to 900.
    if (mirrored_) {
        r.left = printableDots_.cx - area_.right;
        r.right = printableDots_.cx - area_.left;
    }
    job_->requestArea = r;
    job_->requestPage = page_;
    job_->requestLock->Unlock();
    // The event resets itself, so requests made during a render collapse into one more pass over
    // the latest area.
    job_->wake.SetEvent();
}

// Null arguments keep the values of the last call, and a null centre keeps the middle of the
// present area. No render is requested here; that is left to the caller.
void CMagnifyDlg::SetView(const SIZE* printableView, const RECT*, const SIZE* printableDots, const RECT* viewWindow,
                          const POINT* centre, int32_t page, const RECT* printableRectView) {
    page_ = page;
    PreviewPageHeader h{};
    ReadPageHeader(page, &h);
    mirrored_ = h.mirror;
    if (printableView)
        printableView_ = *printableView;
    if (printableDots)
        printableDots_ = *printableDots;
    if (printableRectView) {
        RECT r = *printableRectView;
        if (r.top < 0) {
            r.bottom += r.top;
            r.top = 0;
        }
        if (r.left < 0) {
            r.right += r.left;
            r.left = 0;
        }
        printableRectView_ = r;
    }
    // Without a printable area in view pixels there is no scale: no area and no render until a view
    // that has one.
    noView_ = printableView_.cx <= 0 || printableView_.cy <= 0 || printableDots_.cx <= 0 || printableDots_.cy <= 0;
    if (noView_) {
        area_ = RECT{};
        return;
    }
    dotsPerPixelX_ = double(printableDots_.cx) / printableView_.cx;
    dotsPerPixelY_ = double(printableDots_.cy) / printableView_.cy;
    if (viewWindow)
        viewWindow_ = *viewWindow;
    setBounds();
    CRect client;
    if (m_hWnd)
        GetClientRect(&client);
    const POINT c = centre ? *centre : POINT{(area_.left + area_.right) / 2, (area_.top + area_.bottom) / 2};
    area_ = RECT{c.x - client.Width() / 2, c.y - client.Height() / 2, 0, 0};
    area_.right = area_.left + client.Width();
    area_.bottom = area_.top + client.Height();
    ClampToPrintable();
}

void CMagnifyDlg::CentreAreaOn(const POINT* p) {
    const POINT c = p ? *p : POINT{(area_.left + area_.right) / 2, (area_.top + area_.bottom) / 2};
    CRect client;
    if (m_hWnd)
        GetClientRect(&client);
    area_.left = c.x - client.Width() / 2;
    area_.top = c.y - client.Height() / 2;
    area_.right = area_.left + client.Width();
    area_.bottom = area_.top + client.Height();
    ClampToPrintable();
    // The tracker is moved to the new area first and OnTrackMoved then reads it back, so the area
    // rendered is the one the tracker shows.
    SyncTracker();
    OnTrackMoved(tracked());
}

void CMagnifyDlg::OnViewSized(UINT type) {
    if (type == 1) // SIZE_MINIMIZED
        return;
    setBounds();
    const RECT b = bounds(), t = tracked();
    if (b.right - b.left > t.right - t.left && b.bottom - b.top > t.bottom - t.top)
        SyncTracker();
    RequestRender();
}

void CMagnifyDlg::FollowScroll(int dx, int dy) {
    ::OffsetRect(&viewWindow_, dx, dy);
    setBounds();
    OnTrackMoved(tracked());
}

// The same steps without a render: the base OnTrackMoved is called by name, since this class's own
// would request one.
void CMagnifyDlg::FollowScrollQuiet(int dx, int dy) {
    ::OffsetRect(&viewWindow_, dx, dy);
    setBounds();
    CViewTracker::OnTrackMoved(tracked());
    AreaFromTracker();
}

void CMagnifyDlg::ApplyWatermark(const void* record, int32_t, int32_t grey) {
    // A header that cannot be read counts as one page a sheet, not mirrored; without page data there
    // is nothing to place the watermark in.
    PreviewPageHeader h{};
    if (!ReadPageHeader(page_, &h)) {
        h.pagesPerSheet = 1;
        h.mirror = 0;
    }
    uint8_t data[kPageDataSize] = {};
    const bool placed = ReadPageData(page_, data);
    delete watermark_;
    watermark_ = nullptr;
    const auto* r = static_cast<const WatermarkRecord*>(record);
    if (r && r->index != -1 && placed) {
        RECT cells[4];
        for (int i = 0; i < 4; ++i)
            cells[i] = dataRect(data, 88 + 16 * size_t(i));
        watermark_ = new WatermarkOverlay(*r, h.mirror, grey, h.pagesPerSheet, dataRect(data, 8), cells, 0);
        watermark_->PrepareTint();
    }
    if (m_hWnd)
        Invalidate(FALSE);
}

BOOL CMagnifyDlg::OnInitDialog() {
    CPreviewApp& app = PreviewApp();
    const PreviewHostCallbacks* host = app.callbacks();
    if (host && host->createPageArray)
        host->createPageArray(app.context(), &pageSet_);
    PreviewPageHeader first{};
    ReadPageHeader(1, &first);
    mirrored_ = first.mirror;
    job_ = new MagnifierRenderJob;
    job_->render = render_;
    job_->renderLock = app.renderLock();
    job_->requestLock = new CCriticalSection;
    job_->window = m_hWnd;
    job_->pageSet = pageSet_;
    CWinThread* thread = AfxBeginThread(MagnifierRenderThread, job_, THREAD_PRIORITY_LOWEST, 0, CREATE_SUSPENDED);
    if (thread) {
        // Set while the thread is still suspended: OnDestroy waits on its handle and deletes the
        // object itself, so the object must not delete itself when the thread ends.
        thread->m_bAutoDelete = FALSE;
        job_->thread = thread;
        thread->ResumeThread();
    }
    if (CPageView* view = pageViewOf(viewHolder_))
        view->PlaceMagnifierTracker();
    if (frameHolder_ && *frameHolder_)
        (*frameHolder_)->RebuildDialogWatermark(this);
    SyncTracker();
    DrawMarkers(nullptr);
    const int w = maxTrack_.x, h = maxTrack_.y;
    front_.memory = newImage(w, h, &front_.size);
    back_.memory = newImage(w, h, &back_.size);
    front_.area = back_.area = RECT{0, 0, w, h};
    job_->front = &front_;
    job_->back = &back_;
    RequestRender();
    // A printable area smaller than the window limits it, frame included.
    CRect client;
    GetClientRect(&client);
    RECT outer = client;
    ::AdjustWindowRectEx(&outer, DWORD(::GetWindowLongW(m_hWnd, GWL_STYLE)), FALSE,
                         DWORD(::GetWindowLongW(m_hWnd, GWL_EXSTYLE)));
    // The limit is on the outer size, so the frame is added: 200 dots and a frame 16 wide in total
    // give 216.
    if (maxTrack_.x > printableDots_.cx)
        maxTrack_.x = printableDots_.cx + std::abs((outer.right - outer.left) - client.Width());
    if (maxTrack_.y > printableDots_.cy)
        maxTrack_.y = printableDots_.cy + std::abs((outer.bottom - outer.top) - client.Height());
    return CPreviewDialog::OnInitDialog();
}

void CMagnifyDlg::OnDestroy() {
    if (job_) {
        // quit is set before the wake so that the thread sees it when it comes round; the wait may
        // last until a render in progress ends. Only then do the request lock, images and page set
        // go, since the thread uses all of them.
        InterlockedExchange(&job_->quit, 1);
        job_->wake.SetEvent();
        if (job_->thread) {
            ::WaitForSingleObject(job_->thread->m_hThread, INFINITE);
            delete job_->thread;
        }
        delete job_->requestLock;
        delete job_;
        job_ = nullptr;
    }
    for (ImageSlot* slot : {&front_, &back_})
        if (slot->memory) {
            ::GlobalFree(slot->memory);
            slot->memory = nullptr;
        }
    DrawMarkers(nullptr);
    const PreviewHostCallbacks* host = PreviewApp().callbacks();
    if (host && host->destroyPageArray && pageSet_)
        host->destroyPageArray(HostContext(uintptr_t(pageSet_)));
    pageSet_ = nullptr;
    if (CPageView* view = pageViewOf(viewHolder_))
        if (view->magnifier() == this) {
            view->SetMagnifier(nullptr);
            view->Invalidate(TRUE);
        }
    CPreviewDialog::OnDestroy();
}

LRESULT CMagnifyDlg::OnSizeMessage(WPARAM wp, LPARAM lp) {
    OnMoveOrSize(wp, lp);
    const int cw = LOWORD(lp), ch = HIWORD(lp);
    DrawMarkers(nullptr);
    SetTrackerSize(cw, ch);
    area_.right = area_.left + cw;
    area_.bottom = area_.top + ch;
    ClampToPrintable();
    DrawMarkers(nullptr);
    RequestRender();
    return 0;
}

void CMagnifyDlg::OnKeyDown(UINT vk, UINT, UINT) {
    int dx = 0, dy = 0;
    switch (vk) {
    case VK_LEFT: dx = -1; break;
    case VK_UP: dy = -1; break;
    case VK_RIGHT: dx = 1; break;
    case VK_DOWN: dy = 1; break;
    default: return;
    }
    CWnd* view = viewHolder_ ? *viewHolder_ : nullptr;
    POINT p{};
    ::GetCursorPos(&p);
    ::ScreenToClient(m_hWnd, &p);
    DrawMarkers(nullptr);
    UpdateHover(view, p);
    ::OffsetRect(&area_, dx, dy);
    ClampToPrintable();
    if (area_.left < 0)
        ::OffsetRect(&area_, -area_.left, 0);
    if (area_.top < 0)
        ::OffsetRect(&area_, 0, -area_.top);
    // One key press moves one dot, often less than a view pixel, so the tracker is fitted to the
    // area and the area is not read back from it, which would round the dot away.
    if (SyncTracker() == 1) {
        // The tracker cannot follow: the move is taken back.
        ::OffsetRect(&area_, -dx, -dy);
        ClampToPrintable();
        SyncTracker();
    } else
        RequestRender();
    DrawMarkers(nullptr);
    UpdateHover(view, p);
    Default();
}

void CMagnifyDlg::OnSetFocus(CWnd*) {
    Default();
    if (PreviewApp().colourPalette()) {
        Invalidate(TRUE);
        UpdateWindow();
        if (frameHolder_ && *frameHolder_)
            (*frameHolder_)->SendMessage(WM_PREVIEW_REPAINT, 2, 0);
    }
}

void CMagnifyDlg::OnPaint() {
    // Built before the early returns, because its constructor validates the window; otherwise
    // WM_PAINT would keep coming.
    CPaintDC paint(this);
    HDC dc = paint.m_hDC;
    if (!job_)
        return;
    CRect client;
    GetClientRect(&client);
    // Held until the pixels are copied, so the thread cannot swap the block away meanwhile; the
    // drawing comes after the unlock.
    job_->imageLock.Lock();
    const ImageSlot& image = front_;
    const auto* block = image.memory ? static_cast<const uint8_t*>(::GlobalLock(image.memory)) : nullptr;
    if (!block) {
        job_->imageLock.Unlock();
        return;
    }
    BITMAPINFOHEADER h;
    std::memcpy(&h, block, sizeof h);
    const int w = h.biWidth, ht = std::abs(h.biHeight);
    BITMAPINFO info{};
    info.bmiHeader = h;
    info.bmiHeader.biCompression = BI_RGB;
    info.bmiHeader.biHeight = ht;
    void* bits = nullptr;
    HBITMAP section = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC memory = ::CreateCompatibleDC(dc);
    HGDIOBJ old = section ? ::SelectObject(memory, section) : nullptr;
    const size_t offset = h.biBitCount == 32 ? 52 : 40;
    const size_t bytes = size_t(w) * size_t(ht) * 4;
    // The copy runs only if header and pixels fit the block: for 300 x 300 that is 52 + 360000 =
    // 360052 of 384052 bytes.
    if (section && bits && offset + bytes <= image.size) {
        // The renderer writes the top row first: the section's rows run bottom up. Its pixels are red,
        // green, blue; the section's blue, green, red.
        const uint8_t* from = block + offset;
        auto* to = static_cast<uint8_t*>(bits);
        for (int y = 0; y < ht; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* s = from + (size_t(y) * w + x) * 4;
                uint8_t* d = to + (size_t(ht - 1 - y) * w + x) * 4;
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
                d[3] = 0;
            }
    }
    ::GlobalUnlock(image.memory);
    job_->imageLock.Unlock();
    HPALETTE previous = nullptr;
    CPreviewApp& app = PreviewApp();
    if (::GetDeviceCaps(dc, BITSPIXEL) <= 8) {
        PreviewPageHeader first{};
        if (ReadPageHeader(1, &first) && first.greyPage && app.greyPalette)
            previous = ::SelectPalette(dc, app.greyPalette, FALSE);
        else if (app.colourPalette())
            previous = ::SelectPalette(dc, app.colourPalette(), FALSE);
        if (previous)
            ::RealizePalette(dc);
    }
    // A mirrored image is shown from its right end: 300 pixels in a client area of 250 start at
    // column 50.
    const int x0 = mirrored_ ? w - client.Width() : 0;
    if (section)
        ::BitBlt(dc, 0, 0, w - x0, ht, memory, x0, 0, SRCCOPY);
    if (watermark_)
        drawWatermark(dc, client);
    if (previous)
        ::SelectPalette(dc, previous, FALSE);
    if (old)
        ::SelectObject(memory, old);
    ::DeleteDC(memory);
    if (section)
        ::DeleteObject(section);
}

void CMagnifyDlg::drawWatermark(HDC dc, const RECT& client) {
    uint8_t data[kPageDataSize] = {};
    if (!ReadPageData(page_, data))
        return;
    PreviewPageHeader h{};
    const int n = ReadPageHeader(page_, &h) ? h.pagesPerSheet : 1;
    const int ox = DataInt(data, 8), oy = DataInt(data, 12);
    const RECT v = NormalisedRect(area_);
    // v counts dots from the printable area's origin; V adds ox and oy to match the rectangles in
    // the page data.
    RECT V = v;
    ::OffsetRect(&V, ox, oy);
    auto piece = [&](const RECT& p, const RECT& target, int cell) {
        if (p.left >= p.right || p.top >= p.bottom)
            return;
        // Back to client pixels: with ox 50 and v.left 200, a piece from 300 to 400 is clipped to
        // 50 to 150.
        RECT clip = p;
        ::OffsetRect(&clip, -ox - v.left, -oy - v.top);
        HRGN region = ::CreateRectRgn(clip.left, clip.top, clip.right, clip.bottom);
        ::SelectClipRgn(dc, region);
        watermark_->Draw(dc, client, NormalisedRect(target), cell);
        ::SelectClipRgn(dc, nullptr);
        ::DeleteObject(region);
    };
    const RECT a = NormalisedRect(dataRect(data, 24)), b = NormalisedRect(dataRect(data, 88));
    if (n < 1) {
        RECT a2 = a;
        const int across = DataInt(data, 164), down = DataInt(data, 168);
        if (a2.right - a2.left > 2 * across && a2.bottom - a2.top > 2 * down)
            ::InflateRect(&a2, -down, -down);
        RECT target = v;
        ::OffsetRect(&target, ox - b.left, oy - b.top);
        piece(meet(V, meet(b, a2)), target, 0);
    } else if (n == 1) {
        RECT target = v;
        if (ox != a.left || oy != a.top)
            ::OffsetRect(&target, ox - a.left, oy - a.top);
        const int aw = a.right - a.left, bw = b.right - b.left;
        if (mirrored_ && aw != 0) {
            // Comes to the difference in width, so 250 against 200 moves the target 50 to the
            // right; the test above keeps out a division by zero.
            const int shift = int(aw * (double(bw) / aw)) - aw;
            target.left += shift;
            target.right += shift;
        }
        piece(meet(V, b), target, 0);
    } else {
        // The cell tables hold four cells.
        for (int i = 0; i < std::min(n, 4); ++i)
            piece(meet(V, meet(NormalisedRect(dataRect(data, 88 + 16 * size_t(i))),
                               NormalisedRect(dataRect(data, 24 + 16 * size_t(i))))),
                  v, i + 1);
    }
}
