// The frame's two panes: the thumbnail list on the left and the page view on the right, with what the
// frame asks of them (the list's columns, page cells, selection and print marks; the view's zoom).
#pragma once

#include "host_callbacks.h"
#include "page_model.h"
#include "preview_job.h"

#include <afxext.h>

#include <cstdint>
#include <vector>

class CMainFrame;
class CMagnifyDlg;
class CSplashWnd;

// A rectangle in points scaled by the zoom: the corner scales, the size keeps its own rounding.
RECT ScaleByZoom(const RECT& r, int32_t zoom);
// One stretch of a strip of an image that is not 32 bits per pixel: destination x and width, source x
// and width.
struct ImageStrip {
    int x, width, sourceX, sourceWidth;
};
// The strips of at most 1000 destination pixels that draw destination columns (x, width) from source
// columns (sourceX, sourceWidth).
std::vector<ImageStrip> ImageStrips(int x, int width, int sourceX, int sourceWidth);

// Item data bits of a list row.
inline constexpr DWORD_PTR kPrintFirst = 1, kPrintSecond = 2, kSelFirst = 4, kSelSecond = 8, kAnchorFirst = 16,
                           kAnchorSecond = 32;

class CIconListView : public CListView {
    DECLARE_DYNCREATE(CIconListView)
public:
    BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
    // The layout from page 1's header, and the columns that go with it.
    void SetUpColumns(const PreviewPageHeader& first);
    // A new page's cell with its print flag.
    void AddPageCell(int32_t page, int32_t print);
    // The column width the label of page count n needs.
    int RequiredWidth(int32_t n);
    // Both columns w / 2 wide; answers the rows that fit.
    int SetColumnWidths(int w);
    bool twoColumns() const { return frontBack_ || coupledSides_; }
    // The page of a row's first cell.
    int32_t FirstPageOfRow(int row) const;
    // Each row's print marks to the host, in row order.
    void ReportPrintMarks();
    void ClearSelection();
    void SetMark(int row, DWORD_PTR bits, bool on);
    DWORD_PTR HasMark(int row, DWORD_PTR bits) const;
    void SetAnchor(int row, DWORD_PTR bit);
    // The first row with an anchor and its bit; -1 when none.
    int FindAnchor(DWORD_PTR* bit) const;
    int32_t PageOfCell(int row, bool second) const;
    // A click on a cell (row -1: beside the rows) with the keys held; the page shown stays.
    void ClickCell(int row, bool second, bool shift, bool control);
    // A double click: the cell's page is shown when it exists.
    void OpenCell(int row, bool second);
    // The arrow keys move the selected and anchored cell.
    void PressKey(UINT vk);
    int32_t currentPage() const { return currentPage_; }
    int32_t focusPage() const { return focusPage_; }
    // One row: each cell's print icon, "Page n" marked when selected, the focus outline.
    void DrawItem(LPDRAWITEMSTRUCT item);

protected:
    DECLARE_MESSAGE_MAP()
    LRESULT OnGoToPage(WPARAM page, LPARAM);
    void RemoveSelectedPages() { markSelected(false); }
    void AddSelectedPages() { markSelected(true); }
    void markSelected(bool print);
    void OnUpdateSelectionCommand(CCmdUI* ui);
    void OnClick(NMHDR* header, LRESULT* result);
    void OnDoubleClick(NMHDR* header, LRESULT* result);
    void OnKeyDown(NMHDR* header, LRESULT* result);
    void OnRightClick(NMHDR* header, LRESULT* result);
    int hitCell(POINT p, bool* second);
    // The context menu's items get their state from the list's update handlers.
    LRESULT OnInitMenuPopup(WPARAM menu, LPARAM);
    void drawCell(HDC dc, const RECT& row, int index, int left, int right, int column, bool print, bool selected,
                  int32_t page);

private:
    int32_t frontBack_ = 0, duplex_ = 0, coupledSides_ = 0, reverseOrder_ = 0;
    int32_t currentPage_ = 0, focusPage_ = 0;
};

// The page view. Its drawing, mouse and render hand-over come with the rendering; here it keeps the zoom,
// the mouse mode and the printable-area switch the frame's commands set.
class CPageView : public CView {
    DECLARE_DYNCREATE(CPageView)
public:
    CPageView();
    ~CPageView() override;
    BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
    void OnDraw(CDC* dc) override;
    // Fits the paper of the current page into the window; with restartRender the render thread is woken.
    void FitToWindow(BOOL restartRender);
    // A zoom chosen by a command or kept across a page change; 1.
    int32_t SetZoom(int32_t zoom);
    int ZoomModeOn() {
        zoomMode_ = TRUE;
        return 1;
    }
    int DragModeOn() {
        zoomMode_ = FALSE;
        return 1;
    }
    // The printable-area frame, blinking on timer 1.
    void PrintableFrameOn();
    void PrintableFrameOff();
    void ResetOrigin() { originX_ = originY_ = 0; }
    BOOL zoomMode() const { return zoomMode_; }

    // The watermark's hit targets, one per cell of the current page: the watermark (view pixels) and
    // the cell that bounds a drag.
    void RebuildObjects();
    const std::vector<CPageObject*>& objects() const { return objects_; }
    // 1 when the window point lies on a watermark.
    BOOL HitTestObjects(POINT p);
    int32_t cursorMode() const { return cursorMode_; }
    BOOL dragging() const { return dragging_; }
    const RECT& dragRect() const { return dragRect_; }
    // The open magnifier, or null; it follows the view's zoom, scrolling, size and page.
    void SetMagnifier(CMagnifyDlg* magnifier) { magnifier_ = magnifier; }
    CMagnifyDlg* magnifier() const { return magnifier_; }
    void PlaceMagnifierTracker();

protected:
    DECLARE_MESSAGE_MAP()
    void OnTimer(UINT_PTR id);
    void OnLButtonDown(UINT flags, CPoint p);
    void OnLButtonUp(UINT flags, CPoint p);
    void OnRButtonDown(UINT flags, CPoint p);
    void OnMouseMove(UINT flags, CPoint p);
    BOOL OnSetCursor(CWnd* wnd, UINT hit, UINT message);
    void OnSize(UINT type, int cx, int cy);
    void OnHScroll(UINT code, UINT position, CScrollBar* bar);
    void OnVScroll(UINT code, UINT position, CScrollBar* bar);
    void scrollBy(int bar, UINT code, UINT position);
    // Keeps the printable area's edge in sight after a size change or scroll of the axis.
    void keepVisible(int bar, bool invalidate);
    // Zooms from z to n about the window point p: the clicked page point comes to the window's centre.
    void zoomAt(POINT p, int32_t z, int32_t n);
    // Whether the window point lies on the paper.
    bool onPaper(POINT p) const;
    // A rectangle cut at the client's right and bottom edges, less the scroll bars.
    RECT cutToClient(RECT r);
    // The drag rectangle for the pointer at p, its centre kept within the cell.
    RECT movedRect(POINT p);
    RECT boundInWindow() const;
    void setCursor(HCURSOR cursor, int32_t mode);
    void drawProgress();
    void setScroll(int bar, int maximum, int page);
    // The paper of the current page placed in view pixels (pageRect_), the page origin stored.
    void placePage(CPage* page, const RECT& client);
    // One image of the current list; false when its block is unusable.
    bool drawImage(HDC dc, const RenderTarget& target, const PreviewPageHeader& first, const RECT& client, int sx,
                   int sy, RECT* visible);
    void showSplash();
    void destroySplash();
    void drawPrintableFrame();

private:
    BOOL zoomMode_ = FALSE, showPrintable_ = FALSE, zoomAtPoint_ = FALSE;
    int32_t originX_ = 0, originY_ = 0;
    RECT printableRect_{}, pageRect_{};
    int32_t extentWidth_ = 0, extentHeight_ = 0;
    int32_t dashPhase_ = 0;
    CSplashWnd* splash_ = nullptr;
    HFONT splashFont_ = nullptr;
    RECT dragStartRect_{}, dragRect_{}, dragOldRect_{}, dragBound_{};
    POINT dragStartPoint_{};
    int32_t cursorMode_ = 0;
    HCURSOR savedCursor_ = nullptr;
    BOOL dragging_ = FALSE;
    std::vector<CPageObject*> objects_;
    CMagnifyDlg* magnifier_ = nullptr;
};
