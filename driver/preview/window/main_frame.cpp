/*
 * Drives a print preview window: it builds the bars, the status panes and a splitter with a page
 * list and a page view, starts the render thread, and turns messages and commands into page
 * changes, zooms and one final decision. WM_PREVIEW_PAGES brings pages in, and its first arrival
 * fills the title and panes and sets ready_, on which several command updates depend. Page turns
 * are sent to the list pane, while WM_PREVIEW_GOTO reaching the frame updates buttons, zoom and
 * currentPage. State shared with the views and the render thread lives in the object behind
 * PreviewApp(). EndPreview stops the thread before the host is told the decision and the modal
 * loop ends.
 */
#include "main_frame.h"

#include "context_help.h"
#include "magnifier.h"
#include "page_line_info.h"
#include "page_loader.h"
#include "preview_app.h"
#include "render_thread.h"
#include "small_dialogs.h"

#include <algorithm>
#include <vector>

#ifndef SIZE_MAXIMIZED
// Fallbacks for headers that lack these names. The numbers are what Windows itself passes in
// wParam of WM_SIZE and WM_SIZING, so they cannot be renumbered.
#define SIZE_MAXIMIZED 2
#endif
#ifndef WMSZ_LEFT
#define WMSZ_LEFT 1
#define WMSZ_RIGHT 2
#define WMSZ_TOP 3
#define WMSZ_TOPLEFT 4
#define WMSZ_TOPRIGHT 5
#define WMSZ_BOTTOM 6
#define WMSZ_BOTTOMLEFT 7
#define WMSZ_BOTTOMRIGHT 8
#endif

namespace {

// The indexes below must stay under this count. DrawRenderProgress paints its bar over
// kPaneCurrent; kPaneProgress holds only the reading and done texts.
constexpr int kPanes = 5;
constexpr int kPaneProgress = 0, kPaneTotal = 1, kPaneCurrent = 2, kPaneCopies = 3, kPanePrinter = 4;

} // namespace

// WM_SIZING, WM_MOVE and WM_ENDSESSION go through ON_MESSAGE, so their handlers get the raw
// parameters and have to call Default() themselves where the standard handling is wanted.
BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
ON_WM_CREATE()
ON_MESSAGE(WM_PREVIEW_PAGES, OnPagesAvailable)
ON_MESSAGE(WM_PREVIEW_RENDERED, OnPageRendered)
ON_MESSAGE(WM_PREVIEW_GOTO, OnGoToPage)
ON_MESSAGE(WM_PREVIEW_CLOSE, OnPreviewClose)
ON_MESSAGE(WM_PREVIEW_REPAINT, OnRepaintViews)
ON_WM_CLOSE()
ON_MESSAGE(WM_SIZING, OnSizing)
ON_WM_SIZE()
ON_MESSAGE(WM_MOVE, OnMoveFrame)
ON_WM_SETFOCUS()
ON_MESSAGE(WM_ENDSESSION, OnEndSession)
ON_COMMAND(ID_PREVIEW_PRINT, OnPrintDocument)
ON_COMMAND(ID_PREVIEW_CANCEL, OnCancelJob)
ON_COMMAND(ID_PREVIEW_SHOW_STANDARD, OnShowStandardBar)
ON_COMMAND(ID_PREVIEW_SHOW_PRINT, OnShowPrintBar)
ON_COMMAND(ID_PREVIEW_PRINTABLE_AREA, OnPrintableArea)
ON_COMMAND(ID_PREVIEW_FIT, OnFitToScreen)
ON_COMMAND(ID_PREVIEW_MAX_ZOOM, OnMaximumZoom)
ON_COMMAND(ID_PREVIEW_ZOOM_IN, OnZoomIn)
ON_COMMAND(ID_PREVIEW_ZOOM_OUT, OnZoomOut)
ON_COMMAND(ID_PREVIEW_ZOOM_MODE, OnZoomMode)
ON_COMMAND(ID_PREVIEW_DRAG_MODE, OnDragMode)
ON_COMMAND(ID_PREVIEW_NEXT, OnNextPage)
ON_COMMAND(ID_PREVIEW_PREVIOUS, OnPreviousPage)
ON_COMMAND(ID_PREVIEW_GOTO, OnGoTo)
ON_COMMAND(ID_PREVIEW_DISPLAY_FEED, OnDisplayFeedPosition)
ON_COMMAND(ID_PREVIEW_PRINT_FEED, OnPrintFeedPosition)
ON_COMMAND(ID_PREVIEW_HELP, OnHelp)
ON_COMMAND(ID_PREVIEW_WATERMARK, OnWatermarkProperties)
ON_COMMAND(ID_PREVIEW_WATERMARK_RESET, OnWatermarkReset)
ON_COMMAND(ID_PREVIEW_MAGNIFY, OnMagnify)
ON_UPDATE_COMMAND_UI(ID_PREVIEW_PRINT, OnUpdateAlways)
ON_UPDATE_COMMAND_UI(ID_PREVIEW_CANCEL, OnUpdateAlways)
ON_UPDATE_COMMAND_UI(ID_PREVIEW_SHOW_STANDARD, OnUpdateStandardBar)
ON_UPDATE_COMMAND_UI(ID_PREVIEW_SHOW_PRINT, OnUpdatePrintBar)
ON_UPDATE_COMMAND_UI(ID_PREVIEW_PRINTABLE_AREA, OnUpdatePrintableArea)
ON_UPDATE_COMMAND_UI(ID_PREVIEW_FIT, OnUpdateReady)
ON_UPDATE_COMMAND_UI(ID_PREVIEW_MAX_ZOOM, OnUpdateReady)
ON_UPDATE_COMMAND_UI(ID_PREVIEW_ZOOM_IN, OnUpdateReady)
ON_UPDATE_COMMAND_UI(ID_PREVIEW_ZOOM_OUT, OnUpdateReady)
ON_UPDATE_COMMAND_UI(ID_PREVIEW_ZOOM_MODE, OnUpdateZoomMode)
ON_UPDATE_COMMAND_UI(ID_PREVIEW_MAGNIFY, OnUpdateAlways)
ON_UPDATE_COMMAND_UI(ID_PREVIEW_POSTER, OnUpdateNever)
ON_UPDATE_COMMAND_UI(ID_PREVIEW_NEXT, OnUpdateNext)
ON_UPDATE_COMMAND_UI(ID_PREVIEW_PREVIOUS, OnUpdatePrevious)
ON_UPDATE_COMMAND_UI(ID_PREVIEW_GOTO, OnUpdateReady)
ON_UPDATE_COMMAND_UI(ID_PREVIEW_REMOVE_PAGE, OnUpdatePageSelection)
ON_UPDATE_COMMAND_UI(ID_PREVIEW_ADD_PAGE, OnUpdatePageSelection)
ON_UPDATE_COMMAND_UI(ID_PREVIEW_WATERMARK, OnUpdateWatermark)
ON_UPDATE_COMMAND_UI(ID_PREVIEW_WATERMARK_RESET, OnUpdateWatermarkReset)
ON_UPDATE_COMMAND_UI(ID_PREVIEW_DISPLAY_FEED, OnUpdateDisplayFeed)
ON_UPDATE_COMMAND_UI(ID_PREVIEW_PRINT_FEED, OnUpdatePrintFeed)
ON_UPDATE_COMMAND_UI(ID_PREVIEW_HELP, OnUpdateAlways)
END_MESSAGE_MAP()

UINT CMainFrame::ResourceId(int32_t options) {
    // One id names both the tool bar and the menu, so the two resources have to exist under each
    // of these ids.
    return (options & kStartNoWatermark) ? IDR_PREVIEW_NO_WATERMARK : IDR_PREVIEW_STANDARD;
}

// The window is created inside the constructor, so OnCreate and OnCreateClient run, and the render
// thread may start, before it returns. Members those handlers use must be initialised by then.
CMainFrame::CMainFrame() {
    CString name;
    name.LoadString(IDS_PREVIEW_TITLE);
    CString title;
    // A provisional title ending in a dash; OnPagesAvailable replaces it once the first page
    // header supplies the document name.
    title.Format(u"%s -", (LPCWSTR)name);
    // Hidden at the default frame position; the first pages show it.
    LPCWSTR cls = AfxRegisterWndClass(CS_DBLCLKS, ::LoadCursorW(nullptr, IDC_ARROW));
    CreateEx(0, cls, title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
             nullptr, nullptr, nullptr);
}

BOOL CMainFrame::PreCreateWindow(CREATESTRUCTW& cs) {
    // Runs before the window exists, so size and move messages sent during creation find a null
    // magnifier in followPageView.
    magnifier_ = nullptr;
    return CFrameWnd::PreCreateWindow(cs);
}

// The base handler creates the client area through OnCreateClient, so the splitter and the render
// thread come before the bars. Returning -1 makes the window creation fail.
int CMainFrame::OnCreate(LPCREATESTRUCTW cs) {
    if (CFrameWnd::OnCreate(cs) == -1)
        return -1;
    const UINT standard = ResourceId(PreviewApp().startOptions());
    constexpr DWORD kBarStyle = WS_CHILD | WS_VISIBLE | CBRS_TOP;
    constexpr DWORD kBarExtras = CBRS_TOOLTIPS | CBRS_FLYBY | CBRS_SIZE_DYNAMIC;
    if (!standardBar_.CreateEx(this, TBSTYLE_FLAT, kBarStyle | kBarExtras, CRect(), AFX_IDW_TOOLBAR) ||
        !standardBar_.LoadToolBar(standard))
        return -1;
    // The order fixes the button indexes: SetButtonText below addresses Print as 0 and Cancel as
    // 1.
    static const UINT printButtons[] = {ID_PREVIEW_PRINT, ID_PREVIEW_CANCEL};
    if (!printBar_.CreateEx(this, TBSTYLE_FLAT, kBarStyle | kBarExtras, CRect(), AFX_IDW_TOOLBAR) ||
        !printBar_.SetButtons(printButtons, 2))
        return -1;
    // Text buttons: no images to speak of.
    printBar_.SetSizes(CSize(82, 25), CSize(75, 2));
    CString text;
    text.LoadString(IDS_PREVIEW_PRINT_BUTTON);
    printBar_.SetButtonText(0, text);
    text.LoadString(IDS_PREVIEW_CANCEL_BUTTON);
    printBar_.SetButtonText(1, text);
    // Separator ids make SetIndicators load no strings; the texts come later through setPane.
    static const UINT panes[kPanes] = {ID_SEPARATOR, ID_SEPARATOR, ID_SEPARATOR, ID_SEPARATOR, ID_SEPARATOR};
    if (!status_.Create(this, WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, AFX_IDW_STATUS_BAR) ||
        !status_.SetIndicators(panes, kPanes))
        return -1;
    // Starts at 1 because SetIndicators gives the first pane a stretching style. The others stay
    // 10 pixels wide until setPane fits them to a text.
    for (int i = 1; i < kPanes; ++i)
        status_.SetPaneInfo(i, ID_SEPARATOR, SBPS_NORMAL, 10);
    // The standard bar first in the top row, the print bar right of it.
    standardBar_.EnableDocking(CBRS_ALIGN_TOP);
    printBar_.EnableDocking(CBRS_ALIGN_TOP);
    // The frame needs its dock bars before DockControlBar can place anything in them.
    EnableDocking(CBRS_ALIGN_TOP);
    DockControlBar(&standardBar_);
    CRect r;
    standardBar_.GetWindowRect(&r);
    // A rectangle that overlaps the standard bar but starts one pixel further right makes the
    // docking code put the print bar in the same row, after it, instead of opening a new row.
    r.OffsetRect(1, 0);
    DockControlBar(&printBar_, AFX_IDW_DOCKBAR_TOP, &r);
    return 0;
}

// Called from within CFrameWnd::OnCreate. FALSE aborts the creation of the frame, whereas a
// thread, menu or accelerator table that cannot be had does not.
BOOL CMainFrame::OnCreateClient(LPCREATESTRUCTW, void*) {
    if (!splitter_.CreateStatic(this, 1, 2, WS_CHILD | WS_VISIBLE, AFX_IDW_PANE_FIRST) ||
        !splitter_.CreateView(0, 0, RUNTIME_CLASS(CIconListView), CSize(100, 100), nullptr) ||
        !splitter_.CreateView(0, 1, RUNTIME_CLASS(CPageView), CSize(1000, 1000), nullptr))
        return FALSE;
    SetActiveView(pageView());
    CPreviewApp& app = PreviewApp();
    // Cleared before the thread exists, since stopRenderThread leaves the flag at 1 and a new
    // thread would otherwise find a stop request.
    app.stopRender = 0;
    // Suspended until auto-delete is off and the pointer is stored. If the thread ended first with
    // auto-delete on, MFC would free the object whose handle stopRenderThread waits on. It
    // receives the window handle, not the frame object, because MFC window objects are tied to
    // their thread.
    CWinThread* thread = AfxBeginThread(RenderThreadProc, m_hWnd, THREAD_PRIORITY_LOWEST, 0, CREATE_SUSPENDED);
    if (thread) {
        thread->m_bAutoDelete = FALSE;
        app.renderThread = thread;
        thread->ResumeThread();
    }
    if (menu_.LoadMenu(ResourceId(app.startOptions())))
        ::SetMenu(m_hWnd, menu_.m_hMenu);
    help_ = new ContextHelp;
    // The accelerators come from the standard id even when ResourceId picks the bar and menu
    // without a watermark.
    accelerators_ = ::LoadAcceleratorsW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDR_PREVIEW_STANDARD));
    // Fills app.paths early; OnHelp takes the help file from entry 3.
    const PreviewHostCallbacks* host = app.callbacks();
    if (host && host->getJobPaths)
        host->getJobPaths(app.context(), app.paths);
    return TRUE;
}

// Gives null until the splitter and its pane exist, so callers test the result. The run-time class
// check is what makes the cast valid.
CIconListView* CMainFrame::listView() const {
    CWnd* pane = splitter_.m_hWnd ? splitter_.GetPane(0, 0) : nullptr;
    return pane && pane->IsKindOf(RUNTIME_CLASS(CIconListView)) ? static_cast<CIconListView*>(pane) : nullptr;
}

CPageView* CMainFrame::pageView() const {
    CWnd* pane = splitter_.m_hWnd ? splitter_.GetPane(0, 1) : nullptr;
    return pane && pane->IsKindOf(RUNTIME_CLASS(CPageView)) ? static_cast<CPageView*>(pane) : nullptr;
}

// Accelerators come first, then the page view. The CFrameWnd version is not called, so its own key
// translation does not take place.
BOOL CMainFrame::PreTranslateMessage(MSG* msg) {
    if (accelerators_ && ::TranslateAcceleratorW(m_hWnd, accelerators_, msg))
        return TRUE;
    CPageView* view = pageView();
    return view ? view->PreTranslateMessage(msg) : FALSE;
}

CMainFrame::~CMainFrame() {
    // Windows destroys a menu together with the window it is attached to. Detaching it leaves
    // menu_ as the only owner.
    if (m_hWnd)
        ::SetMenu(m_hWnd, nullptr);
    menu_.DestroyMenu();
    if (help_) {
        help_->Close();
        delete help_;
    }
    if (accelerators_)
        ::DestroyAcceleratorTable(accelerators_);
}

void CMainFrame::PostNcDestroy() {
    // A frame that goes without EndPreview does not leave the render thread waiting for it.
    if (PreviewApp().renderThread)
        stopRenderThread();
    // Another frame may have been registered by now, so the application forgets only this one.
    if (PreviewApp().frame() == this)
        PreviewApp().frameGone();
    // Has to be last: the base version deletes this object, and no member may be touched
    // afterwards.
    CFrameWnd::PostNcDestroy();
}

// The order matters: the flag is set first, then the event wakes a waiting thread so that it can
// see the flag, then the host breaks off a render in progress, and only then does the wait begin.
// A second call finds renderThread null and skips the wait and the delete.
void CMainFrame::stopRenderThread() {
    CPreviewApp& app = PreviewApp();
    InterlockedExchange(&app.stopRender, 1);
    SetEvent(app.renderEvent());
    const PreviewHostCallbacks* host = app.callbacks();
    if (host && host->cancelRender)
        host->cancelRender(app.context());
    if (app.renderThread) {
        // The wait has no time limit and handles no messages, so it must not run on the render
        // thread, nor while that thread is blocked in a SendMessage to this window.
        WaitForSingleObject(app.renderThread->m_hThread, INFINITE);
        delete app.renderThread;
        app.renderThread = nullptr;
    }
}

// ---- Tool bar and status bar ----

void CMainFrame::button(UINT id, UINT message, BOOL on) {
    // Reaches the standard bar only. MAKELPARAM puts the flag in the low word, where
    // TB_ENABLEBUTTON and TB_CHECKBUTTON expect it.
    if (standardBar_.m_hWnd)
        standardBar_.SendMessage(message, id, MAKELPARAM(on ? 1 : 0, 0));
}

void CMainFrame::DisableToolBarButtons() {
    for (UINT id : {ID_PREVIEW_PRINT, ID_PREVIEW_FIT, ID_PREVIEW_PRINTABLE_AREA, ID_PREVIEW_ZOOM_MODE,
                    ID_PREVIEW_MAX_ZOOM, ID_PREVIEW_NEXT, ID_PREVIEW_PREVIOUS})
        button(id, TB_ENABLEBUTTON, FALSE);
    // The same option by which ResourceId picks the bar, so these ids are addressed only on the
    // standard resource.
    if (!(PreviewApp().startOptions() & kStartNoWatermark)) {
        button(ID_PREVIEW_WATERMARK, TB_ENABLEBUTTON, FALSE);
        button(ID_PREVIEW_WATERMARK_RESET, TB_ENABLEBUTTON, FALSE);
    }
    button(ID_PREVIEW_DRAG_MODE, TB_ENABLEBUTTON, FALSE);
}

// Next and Previous are left alone, because they depend on the position in the document and not
// just on readiness.
void CMainFrame::EnableToolBarButtons() {
    for (UINT id : {ID_PREVIEW_PRINT, ID_PREVIEW_FIT, ID_PREVIEW_PRINTABLE_AREA, ID_PREVIEW_ZOOM_MODE,
                    ID_PREVIEW_MAX_ZOOM, ID_PREVIEW_DRAG_MODE})
        button(id, TB_ENABLEBUTTON, TRUE);
    CPreviewApp& app = PreviewApp();
    const PreviewHostCallbacks* host = app.callbacks();
    PreviewPageHeader first{};
    // The terms run from left to right, so the host is asked for paths only when the job permits a
    // watermark, and the button stays as it was unless that call succeeds. The call also refreshes
    // app.paths.
    if (!(app.startOptions() & kStartNoWatermark) && ReadPageHeader(1, &first) && first.noWatermark == 0 &&
        host && host->getJobPaths && host->getJobPaths(app.context(), app.paths))
        button(ID_PREVIEW_WATERMARK, TB_ENABLEBUTTON, TRUE);
}

// Button and flag change together here; the first-page branch of OnPagesAvailable sets them
// separately.
void CMainFrame::SetNextEnabled(BOOL on) {
    button(ID_PREVIEW_NEXT, TB_ENABLEBUTTON, on);
    nextEnabled_ = on;
}

void CMainFrame::SetPreviousEnabled(BOOL on) {
    button(ID_PREVIEW_PREVIOUS, TB_ENABLEBUTTON, on);
    previousEnabled_ = on;
}

// Without a page view nothing is measured and the pane gets width 0, though its text is still set.
void CMainFrame::setPane(int index, LPCWSTR text) {
    if (!status_.m_hWnd)
        return;
    // Sized to the text as the page view's device context measures it.
    SIZE size{};
    if (CPageView* view = pageView()) {
        CClientDC dc(view);
        ::GetTextExtentPoint32W(dc.m_hDC, text, int(std::char_traits<char16_t>::length(text)), &size);
    }
    status_.SetPaneInfo(index, ID_SEPARATOR, SBPS_NORMAL, int(size.cx));
    status_.SetPaneText(index, text);
}

// Label and number are joined with no space, so any gap belongs in the string resource: "Page "
// and 3 give "Page 3".
void CMainFrame::setPane(int index, UINT label, int32_t value) {
    CString name, text;
    name.LoadString(label);
    text.Format(u"%s%d", (LPCWSTR)name, value);
    setPane(index, text);
}

// Draws straight into the pane's pixels, so the bar lasts only until the pane is repainted, which
// OnPageRendered asks for. The test on total also guards the division below.
void CMainFrame::DrawRenderProgress(int32_t done, int32_t total) {
    if (!status_.m_hWnd || total <= 0)
        return;
    RECT r{};
    status_.SendMessage(SB_GETRECT, kPaneCurrent, LPARAM(&r));
    CClientDC dc(&status_);
    ::FillRect(dc.m_hDC, &r, ::GetSysColorBrush(COLOR_SCROLLBAR));
    // A 3-D frame: light at the top and left, dark shadow at the bottom and right.
    const RECT edges[4] = {{r.left, r.top, r.right, r.top + 1}, {r.left, r.top, r.left + 1, r.bottom},
                           {r.left, r.bottom - 1, r.right, r.bottom}, {r.right - 1, r.top, r.right, r.bottom}};
    for (int i = 0; i < 4; ++i)
        ::FillRect(dc.m_hDC, &edges[i], ::GetSysColorBrush(i < 2 ? COLOR_BTNFACE : COLOR_3DDKSHADOW));
    r.left += 2;
    r.top += 2;
    r.bottom -= 2;
    // With 102 pixels available, 1 of 3 gives 102 * 1 / 3 = 34. The 64-bit product cannot
    // overflow, and the clamp keeps a count outside 0 to total from drawing beyond the pane.
    const LONG filled = LONG(int64_t(r.right - r.left) * std::clamp(done, 0, total) / total);
    RECT bar{r.left, r.top, r.left + filled, r.bottom};
    HBRUSH blue = ::CreateSolidBrush(RGB(0, 0, 255));
    ::FillRect(dc.m_hDC, &bar, blue);
    ::DeleteObject(blue);
}

void CMainFrame::ShowCurrentPage() {
    setPane(kPaneCurrent, IDS_PREVIEW_CURRENT_PAGE, PreviewApp().currentPage);
}

// ---- Page arrival ----

bool CMainFrame::reverseOrder() {
    // The header of page 1 speaks for the whole job. While it cannot be read, the order counts as
    // forward.
    PreviewPageHeader first{};
    return ReadPageHeader(1, &first) && (first.orderFlags & 1);
}

// Selection is refused only by a header that was read and has the flag set; an unreadable one
// allows it.
BOOL CMainFrame::PageSelectionAllowed() {
    PreviewPageHeader first{};
    return !(ReadPageHeader(1, &first) && (first.mediaFlags & 1));
}

// wParam is the number of a page that has arrived, or -1 together with lParam -1 when the document
// is complete. The first page shows the frame and fills in the job's details, later pages add a
// cell and enable turning, and the end message settles totals and column widths.
LRESULT CMainFrame::OnPagesAvailable(WPARAM wp, LPARAM lp) {
    CPreviewApp& app = PreviewApp();
    CPageDoc& doc = app.document();
    CIconListView* list = listView();
    CPageView* view = pageView();
    const auto n = int32_t(wp);
    if (n == 1) {
        ShowWindow(SW_SHOW);
        DisableToolBarButtons();
        UpdateWindow();
        PreviewPageHeader first{};
        if (list && ReadPageHeader(1, &first))
            list->SetUpColumns(first);
        // Five flashes of the taskbar button, half a second apart, without taking the focus from
        // another program.
        FLASHWINFO flash{sizeof(FLASHWINFO), m_hWnd, FLASHW_TRAY, 5, 500};
        ::FlashWindowEx(&flash);
    } else if (n == -1 && int32_t(lp) == -1) {
        const int32_t c = doc.GetPageCount();
        // The first page enabled one direction on the expectation of more; a one-page document
        // takes that back here.
        if (c == 1) {
            SetNextEnabled(FALSE);
            SetPreviousEnabled(FALSE);
        }
        setPane(kPaneTotal, IDS_PREVIEW_TOTAL, c);
        CString done;
        done.LoadString(IDS_PREVIEW_DOCUMENT_DONE);
        setPane(kPaneProgress, done);
        PreviewPageHeader first{};
        if (list && ReadPageHeader(1, &first) && (first.columnFlags & 1)) {
            const int w = list->RequiredWidth(c);
            // 100 is the width the list pane was created with, so the pane is only ever widened
            // here.
            if (w > 100) {
                const int rows = list->SetColumnWidths(w);
                // The pane gets 20 pixels more when rows + 1 is below half the page count, in
                // whole numbers. With 10 pages, 3 rows give 4 < 5 and the wider pane; 4 rows give
                // 5 < 5, which fails, and the plain width.
                splitter_.SetColumnInfo(0, std::max(1, rows + 1 < c / 2 ? w + 20 : w), 1);
                splitter_.RecalcLayout();
            }
            if (view)
                view->FitToWindow(TRUE);
        }
        if (app.colourPalette())
            ::SetForegroundWindow(m_hWnd);
        return 0;
    }
    const bool reverse = reverseOrder();
    int32_t print = 0;
    // A page after the first gives the document a second neighbour: it is reached with Next in
    // forward order and with Previous in reverse order.
    if (doc.GetPageCount() > 0) {
        if (reverse)
            SetPreviousEnabled(TRUE);
        else
            SetNextEnabled(TRUE);
        print = LoadPage(n, false);
    } else {
        PreviewPageHeader first{};
        if (!ReadPageHeader(1, &first)) {
            // Passes 1, the value OnPrintDocument also uses, so an unreadable header does not hold
            // the job back.
            EndPreview(1);
            return 0;
        }
        CString name, title;
        name.LoadString(IDS_PREVIEW_TITLE);
        // Both names are cut at index 779 so that the formatting below finds an end even if the
        // header came without a terminator.
        first.documentName[779] = 0;
        first.printerName[779] = 0;
        title.Format(u"%s - %s", (LPCWSTR)name, (LPCWSTR)first.documentName);
        SetWindowText(title);
        setPane(kPaneCopies, IDS_PREVIEW_PRINTS, first.copies);
        CString label, text;
        label.LoadString(IDS_PREVIEW_PRINTER);
        text.Format(u"%s%s", (LPCWSTR)label, (LPCWSTR)first.printerName);
        setPane(kPanePrinter, text);
        setPane(kPaneCurrent, IDS_PREVIEW_CURRENT_PAGE, n);
        // From here the update handlers enable the commands that need a page.
        ready_ = TRUE;
        print = LoadPage(n, false);
        // The preview may have ended during LoadPage; the rest would then work on a frame that is
        // closing.
        if (ended_)
            return 0;
        app.currentPage = n;
        LoadJobWatermark(FALSE);
        // Page 1 has nothing before it in the document. In reverse order that is the direction of
        // Next, so Next is greyed and Previous is opened for the pages to come; forward order does
        // the opposite.
        if (reverse) {
            button(ID_PREVIEW_NEXT, TB_ENABLEBUTTON, FALSE);
            previousEnabled_ = TRUE;
        } else {
            button(ID_PREVIEW_PREVIOUS, TB_ENABLEBUTTON, FALSE);
            nextEnabled_ = TRUE;
        }
        button(ID_PREVIEW_DRAG_MODE, TB_CHECKBUTTON, TRUE);
        uint8_t data[kPageDataSize];
        // The item is greyed by position, counted from 0, so inserting a top-level menu before it
        // would grey the wrong one. The menu bar shows the change only after DrawMenuBar.
        if (ReadPageData(1, data) && IsLineScaleJob(data)) {
            ::EnableMenuItem(menu_.m_hMenu, 3, MF_BYPOSITION | MF_GRAYED);
            ::DrawMenuBar(m_hWnd);
        }
    }
    if (ended_)
        return 0;
    setPane(kPaneTotal, IDS_PREVIEW_TOTAL, doc.GetPageCount());
    CString reading;
    reading.LoadString(IDS_PREVIEW_READING);
    setPane(kPaneProgress, reading);
    if (list) {
        PreviewPageHeader first{};
        uint8_t data[kPageDataSize];
        // A poster in reverse order: the sheet's print mark belongs to its page counted from the end.
        if (reverse && ReadPageHeader(1, &first) && first.pagesPerSheet < 0) {
            // With pagesPerSheet -4, d is 4: page 1 takes the mark of page 4, page 2 that of page
            // 3, page 4 that of page 1, and page 5 starts again at page 4. If that page's data
            // cannot be read, the mark is 0.
            const int32_t d = -first.pagesPerSheet;
            list->AddPageCell(n, ReadPageData(d - ((n - 1) % d), data) ? DataInt(data, 152) : 0);
        } else
            list->AddPageCell(n, print);
    }
    if (view)
        view->FitToWindow(FALSE);
    // Selects the first page through the list, after its cell has been added.
    if (list && doc.GetPageCount() == 1)
        list->SendMessage(WM_PREVIEW_GOTO, 1, 0);
    return 0;
}

// Makes page n current. The render of the page being left is cancelled, the turning buttons are
// set from its neighbours, and the zoom is carried over.
LRESULT CMainFrame::OnGoToPage(WPARAM wp, LPARAM) {
    CPreviewApp& app = PreviewApp();
    CPageDoc& doc = app.document();
    const auto n = int32_t(wp);
    setPane(kPaneCurrent, IDS_PREVIEW_CURRENT_PAGE, n);
    CPageView* view = pageView();
    if (view)
        view->ResetOrigin();
    if (app.callbacks() && app.callbacks()->cancelRender)
        app.callbacks()->cancelRender(app.context());
    const BOOL follows = doc.NextPage(n) != nullptr, precedes = doc.PreviousPage(n) != nullptr;
    // Reverse order swaps the roles: on page 1 of 3 a page follows in the document, so Previous is
    // enabled and Next is not.
    if (reverseOrder()) {
        SetPreviousEnabled(follows);
        SetNextEnabled(precedes);
    } else {
        SetNextEnabled(follows);
        SetPreviousEnabled(precedes);
    }
    // The visible scale stays when the resolution changes.
    const int32_t now = PageResolution(app.currentPage), next = PageResolution(n);
    int32_t zoom = app.GetZoom();
    // Going from a 600 dpi page at zoom 100 to one of 300 dpi gives 100 * 600 / 300 = 200. If
    // either resolution is unknown the zoom number is kept.
    if (now > 0 && next > 0 && now != next)
        zoom = zoom * now / next;
    app.currentPage = n;
    if (view)
        view->SetZoom(zoom);
    return 0;
}

LRESULT CMainFrame::OnPageRendered(WPARAM, LPARAM) {
    if (CPageView* view = pageView()) {
        view->KillTimer(2);
        view->Invalidate(TRUE);
    }
    ShowCurrentPage();
    RECT pane{};
    status_.SendMessage(SB_GETRECT, kPaneCurrent, LPARAM(&pane));
    // The progress bar was painted over this pane without the status bar knowing, so a repaint is
    // requested even if the text is unchanged.
    status_.InvalidateRect(&pane);
    return 0;
}

// ---- Commands ----

void CMainFrame::turnPage(bool next) {
    CPreviewApp& app = PreviewApp();
    // In reverse order the next page is the one before in the document.
    const bool forward = next != reverseOrder();
    // Next in reverse order makes forward false and takes PreviousPage. At either end of the
    // document there is no page, and the running render is left undisturbed.
    CPage* page = forward ? app.document().NextPage(app.currentPage) : app.document().PreviousPage(app.currentPage);
    if (!page)
        return;
    if (app.callbacks() && app.callbacks()->cancelRender)
        app.callbacks()->cancelRender(app.context());
    if (CIconListView* list = listView())
        list->SendMessage(WM_PREVIEW_GOTO, WPARAM(page->GetPageNumber()), 0);
}

void CMainFrame::OnGoTo() {
    CPreviewApp& app = PreviewApp();
    CGotoDialog dialog(app.GetPageCount(), this);
    // Cancelling, or choosing the page already shown, leaves a running render alone.
    if (dialog.DoModal() != IDOK || dialog.m_page == app.currentPage)
        return;
    app.currentPage = dialog.m_page;
    if (app.callbacks() && app.callbacks()->cancelRender)
        app.callbacks()->cancelRender(app.context());
    if (CIconListView* list = listView())
        list->SendMessage(WM_PREVIEW_GOTO, WPARAM(dialog.m_page), 0);
}

// The limit of 200 is meant at the resolution of page 1 and is converted for the current page: 600
// dpi on page 1 and 300 here give 400. An unknown resolution leaves 200.
int32_t CMainFrame::MaximumZoom() {
    const int32_t first = PageResolution(1), now = PageResolution(PreviewApp().currentPage);
    return first > 0 && now > 0 ? 200 * first / now : 200;
}

// Converted like the maximum, rounding down: 600 dpi on page 1 and 1200 here give 25 * 600 / 1200
// = 12.
int32_t CMainFrame::MinimumZoom() {
    const int32_t first = PageResolution(1), now = PageResolution(PreviewApp().currentPage);
    return first > 0 && now > 0 ? 25 * first / now : 25;
}

void CMainFrame::applyZoom(int32_t zoom) {
    // At a limit nothing is redrawn.
    if (zoom == PreviewApp().GetZoom())
        return;
    if (CPageView* view = pageView())
        view->SetZoom(zoom);
}

void CMainFrame::OnZoomIn() {
    // With a maximum of 200, zoom 150 doubles to 300 and is held at 200; the next call finds no
    // change and does nothing.
    applyZoom(std::min(2 * PreviewApp().GetZoom(), MaximumZoom()));
}

void CMainFrame::OnZoomOut() {
    // With a minimum of 25, zoom 40 halves to 20 and is raised to 25.
    applyZoom(std::max(PreviewApp().GetZoom() / 2, MinimumZoom()));
}

// Unlike the stepwise zooms this resets the origin and skips applyZoom, so the view is set even
// when it is already at the maximum.
void CMainFrame::OnMaximumZoom() {
    if (CPageView* view = pageView()) {
        view->ResetOrigin();
        view->SetZoom(MaximumZoom());
    }
}

void CMainFrame::OnFitToScreen() {
    if (CPageView* view = pageView()) {
        view->ResetOrigin();
        view->FitToWindow(TRUE);
    }
}

// The two buttons work as a pair, exactly one checked. Drag starts out checked when the first page
// arrives.
void CMainFrame::setMouseMode(BOOL zoom) {
    zoomMode_ = zoom;
    button(ID_PREVIEW_ZOOM_MODE, TB_CHECKBUTTON, zoom);
    button(ID_PREVIEW_DRAG_MODE, TB_CHECKBUTTON, !zoom);
    if (CPageView* view = pageView()) {
        if (zoom)
            view->ZoomModeOn();
        else
            view->DragModeOn();
    }
}

void CMainFrame::OnPrintableArea() {
    printableShown_ = !printableShown_;
    button(ID_PREVIEW_PRINTABLE_AREA, TB_CHECKBUTTON, printableShown_);
    if (CPageView* view = pageView()) {
        if (printableShown_)
            view->PrintableFrameOn();
        else
            view->PrintableFrameOff();
    }
}

// Visible as far as the bar goes: the frame itself may still be hidden.
static BOOL shown(const CWnd& bar) {
    return (bar.GetStyle() & WS_VISIBLE) != 0;
}

void CMainFrame::toggleBar(CPrevToolBar& bar) {
    // FALSE applies the change at once rather than at idle time, so shown() reads the new state
    // straight afterwards.
    ShowControlBar(&bar, !shown(bar), FALSE);
}

// The host learns the new setting before the event wakes the render thread, so that a render begun
// by it can use the setting.
void CMainFrame::OnDisplayFeedPosition() {
    CPreviewApp& app = PreviewApp();
    app.displayFeedPosition = !app.displayFeedPosition;
    if (app.callbacks() && app.callbacks()->setLineScale)
        app.callbacks()->setLineScale(app.context(), app.displayFeedPosition);
    SetEvent(app.renderEvent());
}

void CMainFrame::OnPrintFeedPosition() {
    CPreviewApp& app = PreviewApp();
    // Only noted here; OnPrintDocument hands it to the host when the job is printed.
    app.printFeedPosition = !app.printFeedPosition;
}

void CMainFrame::OnHelp() {
    constexpr int kHelpTopic = 4352;
    const WCHAR* file = PreviewApp().paths[3];
    // The name after the last separator is isolated first, so that a dot in a folder is not taken
    // for an extension: "C:\a.b\guide" has none and goes to WinHelp. Extensions are compared
    // without regard to case, and one other than .HLP or .CHM opens nothing.
    const WCHAR* name = file;
    for (const WCHAR* p = file; *p; ++p)
        if (*p == u'\\' || *p == u'/' || *p == u':')
            name = p + 1;
    const WCHAR* dot = nullptr;
    for (const WCHAR* p = name; *p; ++p)
        if (*p == u'.')
            dot = p;
    if (!dot || _wcsicmp(dot, u".HLP") == 0)
        ::WinHelpW(m_hWnd, file, HELP_CONTEXT, kHelpTopic);
    else if (_wcsicmp(dot, u".CHM") == 0 && help_ && help_->IsAvailable())
        help_->ShowTopic(m_hWnd, file, kHelpTopic, nullptr);
}

void CMainFrame::OnUpdateStandardBar(CCmdUI* ui) {
    ui->Enable(TRUE);
    ui->SetCheck(shown(standardBar_) ? 1 : 0);
}

void CMainFrame::OnUpdatePrintBar(CCmdUI* ui) {
    ui->Enable(TRUE);
    ui->SetCheck(shown(printBar_) ? 1 : 0);
}

void CMainFrame::OnUpdatePrintableArea(CCmdUI* ui) {
    ui->Enable(ready_);
    ui->SetCheck(printableShown_ ? 1 : 0);
}

void CMainFrame::OnUpdateZoomMode(CCmdUI* ui) {
    ui->Enable(ready_);
    ui->SetCheck(zoomMode_ ? 1 : 0);
}

void CMainFrame::OnUpdateWatermark(CCmdUI* ui) {
    PreviewPageHeader first{};
    ui->Enable(ready_ && !PreviewApp().firstImages && ReadPageHeader(1, &first) && first.noWatermark == 0);
}

void CMainFrame::OnUpdateDisplayFeed(CCmdUI* ui) {
    ui->Enable(ready_ && !PreviewApp().firstImages);
    ui->SetCheck(PreviewApp().displayFeedPosition ? 1 : 0);
}

void CMainFrame::OnUpdatePrintFeed(CCmdUI* ui) {
    ui->Enable(ready_ && !PreviewApp().firstImages);
    ui->SetCheck(PreviewApp().printFeedPosition ? 1 : 0);
}

// ---- Frame geometry and system messages ----

void CMainFrame::followPageView() {
    CPageView* view = pageView();
    if (!magnifier_ || !view)
        return;
    // Follow gets the view's rectangle in screen coordinates and whether the frame is minimised.
    RECT r;
    view->GetWindowRect(&r);
    magnifier_->Follow(r, ::IsIconic(m_hWnd));
}

void CMainFrame::OnSize(UINT type, int cx, int cy) {
    // The base handler lays out the panes first, so followPageView below measures the page view at
    // its new size.
    CFrameWnd::OnSize(type, cx, cy);
    if (type == SIZE_MAXIMIZED) {
        maximized_ = TRUE;
        return;
    }
    maximized_ = FALSE;
    followPageView();
}

LRESULT CMainFrame::OnMoveFrame(WPARAM, LPARAM) {
    const LRESULT result = Default();
    // A move can arrive while maximized_ is still set from before a restore; the magnifier then
    // waits for OnSize, which clears the flag.
    if (!::IsZoomed(m_hWnd) && !maximized_)
        followPageView();
    return result;
}

void CMainFrame::OnSetFocus(CWnd*) {
    // Default() stands in for the CFrameWnd handler, which would pass the focus on to the active
    // view.
    Default();
    if (PreviewApp().colourPalette()) {
        if (magnifier_)
            magnifier_->Invalidate(TRUE);
        if (CPageView* view = pageView())
            view->Invalidate(TRUE);
        UpdateWindow();
    }
}

// Does nothing without a colour palette. The page view is redrawn for any wParam, the magnifier
// only for 1.
LRESULT CMainFrame::OnRepaintViews(WPARAM wp, LPARAM) {
    if (!PreviewApp().colourPalette())
        return 0;
    if (wp == 1 && magnifier_)
        magnifier_->Invalidate(TRUE);
    if (CPageView* view = pageView())
        view->Invalidate(TRUE);
    UpdateWindow();
    return 0;
}

// Clears both the view's pointer and the frame's, after which OnMagnify can open a new magnifier.
// The dialog is being destroyed, so its address is only compared.
void CMainFrame::OnPreviewDialogDestroyed(CPreviewDialog* dialog, int32_t kind) {
    if (kind != 2 || dialog != magnifier_)
        return;
    CPageView* view = pageView();
    if (view && static_cast<CPreviewDialog*>(view->magnifier()) == dialog)
        view->SetMagnifier(nullptr);
    magnifier_ = nullptr;
}

void CMainFrame::OnMagnify() {
    CPageView* view = pageView();
    if (!view)
        return;
    // Pending painting is done now, because redrawing is switched off further down.
    view->UpdateWindow();
    if (magnifier_) {
        ::SetActiveWindow(magnifier_->m_hWnd);
        return;
    }
    const PreviewHostCallbacks* host = PreviewApp().callbacks();
    viewHolder_ = view;
    // The dialog receives the addresses of self_ and viewHolder_, so these members must outlive
    // it.
    auto* dialog = new CMagnifyDlg(this, &self_, &viewHolder_, host ? host->renderRectEx : nullptr, 0);
    // View and frame know the dialog before CreateOver, so messages handled during its creation
    // already find it.
    if (!view->magnifier())
        view->SetMagnifier(dialog);
    magnifier_ = dialog;
    RECT reference;
    view->GetClientRect(&reference);
    ::MapWindowPoints(view->m_hWnd, nullptr, reinterpret_cast<POINT*>(&reference), 2);
    // Keeps the view still while the dialog and its marker are put in place. Both ways out below
    // must switch redrawing on again, or the view would stop painting.
    view->SendMessage(WM_SETREDRAW, FALSE, 0);
    if (!dialog->CreateOver(this, reference, IDD_PREVIEW_MAGNIFY)) {
        view->SendMessage(WM_SETREDRAW, TRUE, 0);
        if (view->magnifier() == dialog)
            view->SetMagnifier(nullptr);
        // Undoes the registration before the delete, so that no pointer to the dialog remains in
        // the frame or the view.
        magnifier_ = nullptr;
        delete dialog;
        return;
    }
    view->PlaceMagnifierTracker();
    dialog->CentreAreaOn(nullptr);
    view->SendMessage(WM_SETREDRAW, TRUE, 0);
    const RECT marks = dialog->GetMarkerBounds();
    // Switching redrawing on does not repaint by itself; only the area of the marks needs it.
    view->InvalidateRect(&marks, FALSE);
    view->UpdateWindow();
    dialog->ShowWindow(SW_SHOW);
}

// ---- Ending ----

void CMainFrame::EndPreview(int32_t print) {
    // One decision reaches the host, also when a failure ends the preview while it is ending.
    if (ended_)
        return;
    // Set before the steps below, since destroying the magnifier can run other handlers that might
    // come back here.
    ended_ = TRUE;
    if (magnifier_ && magnifier_->m_hWnd)
        magnifier_->DestroyWindow();
    // The thread is finished before the host hears the result and the modal loop returns, so no
    // render outlasts the preview.
    stopRenderThread();
    CPreviewApp& app = PreviewApp();
    const PreviewHostCallbacks* host = app.callbacks();
    if (host && host->setPreviewState)
        host->setPreviewState(app.context(), print);
    EndModalLoop(print);
}

LRESULT CMainFrame::OnPreviewClose(WPARAM, LPARAM) {
    EndPreview(0);
    return 0;
}

// The base handler is not called, so the window is not destroyed here; either answer leads to
// EndPreview, with 1 after OnPrintDocument and 0 otherwise.
void CMainFrame::OnClose() {
    CCloseDialog question;
    if (question.DoModal() == IDOK)
        OnPrintDocument();
    else
        EndPreview(0);
}

// Holds the frame to at least 100 pixels each way by moving the edge being dragged, so the
// opposite one stays put. Dragging the left edge to 450 with the right at 500 sets left back to
// 400.
LRESULT CMainFrame::OnSizing(WPARAM edge, LPARAM lp) {
    auto* r = reinterpret_cast<RECT*>(lp);
    constexpr LONG kMinimum = 100;
    if (r && r->right - r->left < kMinimum) {
        if (edge == WMSZ_RIGHT || edge == WMSZ_TOPRIGHT || edge == WMSZ_BOTTOMRIGHT)
            r->right = r->left + kMinimum;
        else
            r->left = r->right - kMinimum;
    }
    if (r && r->bottom - r->top < kMinimum) {
        if (edge == WMSZ_BOTTOM || edge == WMSZ_BOTTOMLEFT || edge == WMSZ_BOTTOMRIGHT)
            r->bottom = r->top + kMinimum;
        else
            r->top = r->bottom - kMinimum;
    }
    return TRUE;
}

LRESULT CMainFrame::OnEndSession(WPARAM, LPARAM) {
    const LRESULT result = Default();
    CPreviewApp& app = PreviewApp();
    if (app.callbacks() && app.callbacks()->abandonPreview)
        app.callbacks()->abandonPreview(app.context(), 0, 0, 0, 0);
    return result;
}

// Computes a page's line information only if it is missing or force is set, then hands it to the
// host. Gives 0 when there is no record, the computation fails or the host has no such callback.
// OnPrintDocument calls it under renderLock, because the render thread uses the same records.
int32_t CMainFrame::SetPageLineInfo(int32_t page, BOOL force) {
    CPreviewApp& app = PreviewApp();
    if (!app.pageLineInfo)
        app.pageLineInfo = new PageLineInfo;
    PageLineInfo& info = *app.pageLineInfo;
    // Comes before record(), so the lookup works on a table already adjusted to the pages.
    info.Resize();
    if (!info.record(page))
        return 0;
    if ((force || !info.computed(page)) && !info.Compute(page))
        return 0;
    // The host reads no context word for this call.
    const PreviewHostCallbacks* host = app.callbacks();
    return host && host->setPrevLineInfo ? host->setPrevLineInfo(0, page, info.record(page)) : 0;
}

// Passes the feed setting, line information, print marks and a changed watermark on first, because
// EndPreview then gives the host its decision. With no pages only the decision is sent.
void CMainFrame::OnPrintDocument() {
    CPreviewApp& app = PreviewApp();
    const PreviewHostCallbacks* host = app.callbacks();
    PreviewPageHeader first{};
    ReadPageHeader(1, &first);
    const int32_t count = app.GetPageCount();
    if (count > 0) {
        if (host && host->setLineScale) {
            // The job engine may be busy with a render; a few short waits let it finish.
            for (int attempt = 0; attempt < 10; ++attempt) {
                // Stops at the first answer of 1. After ten refusals, about half a second of
                // waiting, printing goes on regardless.
                if (host->setLineScale(app.context(), app.printFeedPosition) == 1)
                    break;
                Sleep(50);
            }
        }
        if (app.printFeedPosition) {
            // Not while the render thread computes the same pages' line information.
            EnterCriticalSection(app.renderLock());
            for (int32_t page = 1; page <= count; ++page)
                SetPageLineInfo(page, FALSE);
            // Released before EndPreview, which waits for the render thread; a thread waiting for
            // this lock could otherwise never finish.
            LeaveCriticalSection(app.renderLock());
        }
        if (CIconListView* list = listView())
            list->ReportPrintMarks();
        if (watermarkChanged_)
            StoreChangedWatermark();
    }
    EndPreview(1);
}
