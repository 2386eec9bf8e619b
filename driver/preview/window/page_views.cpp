/*
 * Runs the thumbnail list, where pages are selected and marked for printing, and the zoom, scroll
 * ranges and timers of the page view. The list keeps the state of both cells of a row as bits in
 * the row's item data, and its column and order flags must be set before pages are added, because
 * they decide which row and cell a page gets. Print marks go to the host by page number, worked
 * out from the row. In the page view, a zoom change sets the scroll ranges, stores the zoom,
 * signals the render event and then realigns the magnifier, while a timer shows the progress.
 */
#include "page_views.h"

#include "magnifier.h"
#include "main_frame.h"
#include "page_loader.h"
#include "preview_app.h"

#include <algorithm>

// ---- Thumbnail list ----

IMPLEMENT_DYNCREATE(CIconListView, CListView)

BEGIN_MESSAGE_MAP(CIconListView, CListView)
ON_MESSAGE(WM_PREVIEW_GOTO, OnGoToPage)
ON_COMMAND(ID_PREVIEW_REMOVE_PAGE, RemoveSelectedPages)
ON_COMMAND(ID_PREVIEW_ADD_PAGE, AddSelectedPages)
ON_UPDATE_COMMAND_UI(ID_PREVIEW_REMOVE_PAGE, OnUpdateSelectionCommand)
ON_UPDATE_COMMAND_UI(ID_PREVIEW_ADD_PAGE, OnUpdateSelectionCommand)
ON_NOTIFY_REFLECT(NM_CLICK, OnClick)
ON_NOTIFY_REFLECT(NM_DBLCLK, OnDoubleClick)
ON_NOTIFY_REFLECT(LVN_KEYDOWN, OnKeyDown)
ON_NOTIFY_REFLECT(NM_RCLICK, OnRightClick)
ON_MESSAGE(WM_INITMENUPOPUP, OnInitMenuPopup)
AFX_ENTRY_(WM_REFLECT_BASE + WM_DRAWITEM, 0, 0, 0, (self->DrawItem((LPDRAWITEMSTRUCT)lParam), *result = TRUE))
END_MESSAGE_MAP()

BOOL CIconListView::PreCreateWindow(CREATESTRUCTW& cs) {
    CListView::PreCreateWindow(cs);
    // Owner drawing with fixed height works only in report view, so the two styles belong
    // together. The resulting WM_DRAWITEM comes back through the reflected entry in the message
    // map.
    cs.style |= WS_BORDER | LVS_REPORT | LVS_SHOWSELALWAYS | LVS_OWNERDRAWFIXED;
    return TRUE;
}

void CIconListView::SetUpColumns(const PreviewPageHeader& first) {
    // The flags are single bits: a columnFlags value of 13 (8 + 4 + 1) turns on all three column
    // settings.
    frontBack_ = first.columnFlags & 1;
    duplex_ = (first.columnFlags >> 2) & 1;
    coupledSides_ = (first.columnFlags >> 3) & 1;
    reverseOrder_ = first.orderFlags & 1;
    CListCtrl& list = GetListCtrl();
    CRect client;
    GetClientRect(&client);
    CString title;
    title.LoadString(duplex_ ? IDS_PREVIEW_DUPLEX : IDS_PREVIEW_FRONT);
    if (twoColumns()) {
        // The extra pixel makes up for the division: a client 201 wide splits into 101 and 100.
        list.InsertColumn(0, title, LVCFMT_LEFT, client.Width() / 2 + 1);
        CString back;
        back.LoadString(IDS_PREVIEW_BACK);
        list.InsertColumn(1, back, LVCFMT_LEFT, client.Width() / 2);
    } else
        list.InsertColumn(0, title, LVCFMT_LEFT, client.Width());
}

// Pages have to arrive in ascending order. With two columns an odd page inserts the row and the
// following even page fills its second cell, so pages 5 and 6 both use row 2.
void CIconListView::AddPageCell(int32_t page, int32_t print) {
    CListCtrl& list = GetListCtrl();
    CString label;
    label.LoadString(IDS_PREVIEW_PAGE);
    int row;
    if (!twoColumns() || page % 2 == 1) {
        row = twoColumns() ? (page - 1) / 2 : page - 1;
        row = list.InsertItem(row, label);
        list.SetItemData(row, print == 1 ? kPrintFirst : 0);
    } else {
        row = (page - 1) / 2;
        list.SetItemText(row, 1, label);
        if (print == 1)
            SetMark(row, kPrintSecond, true);
    }
    if (page == 1) {
        currentPage_ = focusPage_ = 1;
        SetMark(0, kSelFirst, true);
    } else if (reverseOrder_) {
        // In reverse order the last row stands for page 1, so the selection moves to the newest
        // row with every page added.
        ClearSelection();
        SetMark(row, kSelFirst, true);
    }
    if (reverseOrder_)
        SendMessage(LVM_UPDATE, 0);
}

// Each cell needs its text plus a square as high as the row, and room is counted for two cells.
// Text 60 wide in rows 20 high gives (60 + 20) * 2 + 12 = 172.
int CIconListView::RequiredWidth(int32_t n) {
    CString label, text;
    label.LoadString(IDS_PREVIEW_PAGE);
    text.Format(u"%s %d", (LPCWSTR)label, n);
    CClientDC dc(this);
    // A fresh device context has the system font, so the list's own font is selected before
    // measuring and the old one put back after.
    HGDIOBJ old = ::SelectObject(dc.m_hDC, (HGDIOBJ)SendMessage(WM_GETFONT));
    SIZE size{};
    ::GetTextExtentPoint32W(dc.m_hDC, text, text.GetLength(), &size);
    ::SelectObject(dc.m_hDC, old);
    RECT row{};
    GetListCtrl().GetItemRect(0, &row, LVIR_BOUNDS);
    return (int(size.cx) + int(row.bottom - row.top)) * 2 + 12;
}

// Returns how many rows fit into the client height, such as 15 for 300 pixels and rows of 20. The
// minimum of 1 guards the division when the list is empty.
int CIconListView::SetColumnWidths(int w) {
    SendMessage(LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(w / 2, 0));
    SendMessage(LVM_SETCOLUMNWIDTH, 1, MAKELPARAM(w / 2, 0));
    RECT row{}, client{};
    GetListCtrl().GetItemRect(0, &row, LVIR_BOUNDS);
    GetClientRect(&client);
    const int height = std::max<int>(1, row.bottom - row.top);
    return (client.bottom - client.top) / height;
}

// With four rows in two columns, row 0 starts at page 1, or at page 7 in reverse order. With one
// column the reversed row 0 is page 4. OnGoToPage holds the inverse and must change along with it.
int32_t CIconListView::FirstPageOfRow(int row) const {
    const int n = GetListCtrl().GetItemCount();
    if (twoColumns())
        return reverseOrder_ ? 2 * n - 2 * row - 1 : 2 * row + 1;
    return reverseOrder_ ? n - row : row + 1;
}

void CIconListView::ReportPrintMarks() {
    CPreviewApp& app = PreviewApp();
    const PreviewHostCallbacks* host = app.callbacks();
    if (!host || !host->setPagePrint)
        return;
    for (int i = 0, n = GetListCtrl().GetItemCount(); i < n; ++i) {
        const int32_t p = FirstPageOfRow(i);
        host->setPagePrint(app.context(), p, HasMark(i, kPrintFirst) ? 1 : 0);
        if (twoColumns())
            host->setPagePrint(app.context(), p + 1, HasMark(i, kPrintSecond) ? 1 : 0);
    }
}

void CIconListView::ClearSelection() {
    for (int i = 0, n = GetListCtrl().GetItemCount(); i < n; ++i)
        SetMark(i, kSelFirst | kSelSecond, false);
}

// Changes only the given bits, so print, selection and anchor marks share the item data without
// disturbing each other.
void CIconListView::SetMark(int row, DWORD_PTR bits, bool on) {
    CListCtrl& list = GetListCtrl();
    DWORD_PTR data = list.GetItemData(row);
    list.SetItemData(row, on ? (data | bits) : (data & ~bits));
}

DWORD_PTR CIconListView::HasMark(int row, DWORD_PTR bits) const {
    return GetListCtrl().GetItemData(row) & bits;
}

// Clears the anchor in every row first, so the list has one anchor at most.
void CIconListView::SetAnchor(int row, DWORD_PTR bit) {
    for (int i = 0, n = GetListCtrl().GetItemCount(); i < n; ++i)
        SetMark(i, kAnchorFirst | kAnchorSecond, false);
    SetMark(row, bit, true);
}

LRESULT CIconListView::OnGoToPage(WPARAM wp, LPARAM) {
    const auto n = int32_t(wp);
    CListCtrl& list = GetListCtrl();
    const int rows = list.GetItemCount();
    ClearSelection();
    for (int i = 0; i < rows; ++i)
        list.SetItemState(i, 0, LVIS_SELECTED | LVIS_FOCUSED);
    int row;
    // Both pages of a pair reach the same row: with four reversed rows, pages 7 and 8 both give
    // row 0.
    if (twoColumns())
        row = reverseOrder_ ? rows - (n + 1) / 2 : (n - 1) / 2;
    else
        row = reverseOrder_ ? rows - n : n - 1;
    const bool first = !twoColumns() || n % 2 == 1;
    if (row >= 0 && row < rows) {
        list.SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        SetMark(row, first ? kSelFirst : kSelSecond, true);
        SetAnchor(row, first ? kAnchorFirst : kAnchorSecond);
    }
    // The page is recorded and passed to the frame even when no row matches it.
    currentPage_ = focusPage_ = n;
    Invalidate(FALSE);
    if (CMainFrame* frame = PreviewApp().frame())
        frame->SendMessage(WM_PREVIEW_GOTO, wp, 0);
    return 0;
}

void CIconListView::markSelected(bool print) {
    CPreviewApp& app = PreviewApp();
    const PreviewHostCallbacks* host = app.callbacks();
    for (int i = 0, n = GetListCtrl().GetItemCount(); i < n; ++i) {
        if (HasMark(i, kSelFirst)) {
            SetMark(i, kPrintFirst, print);
            // Marking the second cell as selected makes the block below run for it too, which
            // reports that cell's page to the host. This depends on the first cell being handled
            // first.
            if (coupledSides_) {
                SetMark(i, kPrintSecond, print);
                SetMark(i, kSelSecond, true);
            }
            // Duplex jobs hand each change over at once, by the cell's page as printing reports it.
            if (duplex_ && host && host->setPagePrint) {
                host->setPagePrint(app.context(), FirstPageOfRow(i), print ? 1 : 0);
                if (CWnd* parent = GetParent())
                    parent->Invalidate(FALSE);
            }
        }
        if (HasMark(i, kSelSecond)) {
            SetMark(i, kPrintSecond, print);
            if (coupledSides_) {
                SetMark(i, kPrintFirst, print);
                SetMark(i, kSelFirst, true);
            }
            if (duplex_ && twoColumns() && host && host->setPagePrint)
                host->setPagePrint(app.context(), FirstPageOfRow(i) + 1, print ? 1 : 0);
        }
    }
    Invalidate(FALSE);
}

void CIconListView::OnUpdateSelectionCommand(CCmdUI* ui) {
    CMainFrame* frame = PreviewApp().frame();
    ui->Enable(frame && frame->IsReady() && frame->PageSelectionAllowed());
}

// ---- Page view ----

IMPLEMENT_DYNCREATE(CPageView, CView)

BEGIN_MESSAGE_MAP(CPageView, CView)
ON_WM_TIMER()
ON_WM_LBUTTONDOWN()
ON_WM_LBUTTONUP()
ON_WM_RBUTTONDOWN()
ON_WM_MOUSEMOVE()
ON_WM_SETCURSOR()
ON_WM_SIZE()
ON_WM_HSCROLL()
ON_WM_VSCROLL()
END_MESSAGE_MAP()

namespace {
// The margin around the paper, in view pixels.
constexpr int kPaperMargin = 62;
constexpr UINT_PTR kFrameTimer = 1, kProgressTimer = 2;
} // namespace

BOOL CPageView::PreCreateWindow(CREATESTRUCTW& cs) {
    CView::PreCreateWindow(cs);
    cs.style |= WS_HSCROLL | WS_VSCROLL;
    return TRUE;
}


// Also stores the maximum as the extent that OnSize uses when the window changes, and returns the
// position to 0.
void CPageView::setScroll(int bar, int maximum, int page) {
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMin = 0;
    si.nMax = maximum;
    si.nPage = UINT(page);
    si.nPos = 0;
    ::SetScrollInfo(m_hWnd, bar, &si, TRUE);
    (bar == SB_HORZ ? extentWidth_ : extentHeight_) = maximum;
    // New scroll sizes place the paper anew.
    Invalidate(TRUE);
}

void CPageView::FitToWindow(BOOL restartRender) {
    CPreviewApp& app = PreviewApp();
    uint8_t data[kPageDataSize];
    const int32_t r1 = PageResolution(1);
    if (r1 <= 0 || !ReadPageData(app.currentPage, data))
        return;
    // Converts dots to 72 per inch: 4960 dots at 600 give 595.
    const int32_t w = int32_t(int64_t(DataInt(data, 0)) * 72 / r1), h = int32_t(int64_t(DataInt(data, 4)) * 72 / r1);
    if (w <= 0 || h <= 0)
        return;
    CRect client;
    GetClientRect(&client);
    const int cw = std::max(1, int(client.Width())), ch = std::max(1, int(client.Height()));
    // The tighter direction decides. A page of 595 by 842 in a window of 800 by 600 is limited by
    // its height: (600 - 62) * 100 / 842 gives 63.
    int32_t zoom = double(h) / ch > double(w) / cw ? (ch - kPaperMargin) * 100 / h : (cw - kPaperMargin) * 100 / w;
    if (CMainFrame* frame = PreviewApp().frame()) {
        zoom = std::max(zoom, frame->MinimumZoom());
        zoom = std::min(zoom, frame->MaximumZoom());
    }
    const int sw = w * zoom / 100 + kPaperMargin, sh = h * zoom / 100 + kPaperMargin;
    // A range of 0 hides the bar. The zoom limits can leave the page larger than the window, and
    // then the bar is needed.
    setScroll(SB_HORZ, cw < sw ? sw : 0, cw);
    setScroll(SB_VERT, ch < sh ? sh : 0, ch);
    // An unchanged zoom starts no new render, unless the last zoom came from a click in zoomAt.
    if (zoom != app.GetZoom() || zoomAtPoint_) {
        app.SetZoom(zoom);
        zoomAtPoint_ = FALSE;
        SetTimer(kProgressTimer, 100);
        if (restartRender)
            SetEvent(app.renderEvent());
    }
    if (magnifier_) {
        PlaceMagnifierTracker();
        magnifier_->CentreAreaOn(nullptr);
    }
}

int32_t CPageView::SetZoom(int32_t zoom) {
    CPreviewApp& app = PreviewApp();
    zoomAtPoint_ = FALSE;
    const int32_t old = app.GetZoom();
    uint8_t data[kPageDataSize];
    const int32_t r1 = PageResolution(1);
    int width = 0, height = 0;
    if (old > 0 && r1 > 0 && ReadPageData(app.currentPage, data)) {
        // The paper at the old zoom, scaled to the new one.
        const int ow = int(int64_t(DataInt(data, 0)) * 72 / r1 * old / 100);
        const int oh = int(int64_t(DataInt(data, 4)) * 72 / r1 * old / 100);
        // Scales the old pixel size, so 595 at zoom 100 becomes 892 at 150. If the page cannot be
        // read, only the margin remains as the scroll range.
        width = int(int64_t(zoom) * ow / old);
        height = int(int64_t(zoom) * oh / old);
    }
    CRect client;
    GetClientRect(&client);
    setScroll(SB_HORZ, width + kPaperMargin, client.Width());
    setScroll(SB_VERT, height + kPaperMargin, client.Height());
    app.SetZoom(zoom);
    // The render in progress shows the old zoom: the job engine is told to give it up and gets a moment
    // to do so.
    if (app.callbacks() && app.callbacks()->cancelRender)
        app.callbacks()->cancelRender(app.context());
    // Blocks the window's thread for half a second. The render event is signalled only afterwards,
    // so the cancel request comes before the restart.
    Sleep(500);
    SetTimer(kProgressTimer, 100);
    SetEvent(app.renderEvent());
    if (magnifier_) {
        PlaceMagnifierTracker();
        magnifier_->CentreAreaOn(nullptr);
    }
    return 1;
}

// The printable frame is drawn only while showPrintable_ is set. Other timer ids are ignored.
void CPageView::OnTimer(UINT_PTR id) {
    if (id == kFrameTimer) {
        if (showPrintable_)
            drawPrintableFrame();
        return;
    }
    if (id == kProgressTimer)
        drawProgress();
}
