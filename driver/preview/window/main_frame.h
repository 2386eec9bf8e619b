// The preview's main frame: created hidden by InitPreview, run in a modal loop by StartPreview, and
// ended through EndPreview, which tells the host whether the job prints. It turns the host's page
// notices into the page model and the views and carries out the commands.
#pragma once

#include "page_views.h"
#include "prev_toolbar.h"
#include "watermark/watermark_record.h"

#include <afxext.h>
#include <afxwin.h>

#include <cstdint>
#include <vector>

class CPreviewDialog;
class ContextHelp;

class CMainFrame : public CFrameWnd {
public:
    // Creates the hidden frame window; the menu follows the start options.
    CMainFrame();
    ~CMainFrame() override;

    // Stops the render thread, gives the host the print decision and ends the modal loop (once).
    void EndPreview(int32_t print);
    // Brings the line information of a page to the host (0 without it); the render thread calls it too,
    // under the render lock.
    int32_t SetPageLineInfo(int32_t page, BOOL force);
    // Prints: the line scale and the page marks go to the host, then the preview ends printing.
    void OnPrintDocument();
    // Menu and standard tool bar resource of the start options.
    static UINT ResourceId(int32_t options);
    // Accelerators first; otherwise the page view decides.
    BOOL PreTranslateMessage(MSG* msg) override;
    BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
    BOOL OnCreateClient(LPCREATESTRUCTW cs, void* context) override;

    // The page view's first drawing of a rendered page enables the commands that need one.
    void EnableToolBarButtons();
    void DisableToolBarButtons();
    void SetNextEnabled(BOOL on);
    void SetPreviousEnabled(BOOL on);
    // Zoom limits at the current page, relative to page 1's resolution.
    int32_t MaximumZoom();
    int32_t MinimumZoom();
    // "Current Page :" and the current page in status pane 2.
    void ShowCurrentPage();
    BOOL IsReady() const { return ready_; }
    // Pages may be removed from and added to printing unless the media is continuous.
    BOOL PageSelectionAllowed();
    // A preview dialog (kind 2: the magnifier) is gone.
    void OnPreviewDialogDestroyed(CPreviewDialog* dialog, int32_t kind);
    // The job's watermark (Reset: regenerate, the text files of the user's records made again) and the
    // driver's watermark file.
    void LoadJobWatermark(BOOL regenerate);
    // The user moved or edited the watermark: Reset becomes possible.
    void MarkWatermarkChanged();
    // On printing: the changed watermark to the host and the list to the watermark file.
    void StoreChangedWatermark();
    // The dialog (the magnifier) gets the job's watermark with page 1's mirror and grey flags.
    void RebuildDialogWatermark(CPreviewDialog* dialog);
    CPreviewDialog* magnifier() const { return magnifier_; }
    // The magnifier keeps its place over the page view.
    void FollowPageView() { followPageView(); }
    // Status pane 2 as a bar of the current page's render progress.
    void DrawRenderProgress(int32_t done, int32_t total);
    BOOL watermarkChanged() const { return watermarkChanged_; }
    const std::vector<WatermarkRecord>& watermarkList() const { return watermarkList_; }
    CIconListView* listView() const;
    CPageView* pageView() const;
    ContextHelp* contextHelp() const { return help_; }

protected:
    DECLARE_MESSAGE_MAP()
    int OnCreate(LPCREATESTRUCTW cs);
    LRESULT OnPagesAvailable(WPARAM, LPARAM);
    LRESULT OnPageRendered(WPARAM, LPARAM);
    LRESULT OnGoToPage(WPARAM, LPARAM);
    LRESULT OnPreviewClose(WPARAM, LPARAM);
    LRESULT OnRepaintViews(WPARAM, LPARAM);
    void OnClose();
    void OnCancelJob() { EndPreview(0); }
    LRESULT OnSizing(WPARAM edge, LPARAM rect);
    void OnSize(UINT type, int cx, int cy);
    LRESULT OnMoveFrame(WPARAM, LPARAM);
    void OnSetFocus(CWnd* old);
    LRESULT OnEndSession(WPARAM, LPARAM);
    void PostNcDestroy() override;

    void OnShowStandardBar() { toggleBar(standardBar_); }
    void OnShowPrintBar() { toggleBar(printBar_); }
    void OnPrintableArea();
    void OnFitToScreen();
    void OnMaximumZoom();
    void OnZoomIn();
    void OnZoomOut();
    void OnZoomMode() { setMouseMode(TRUE); }
    void OnDragMode() { setMouseMode(FALSE); }
    void OnNextPage() { turnPage(true); }
    void OnPreviousPage() { turnPage(false); }
    void OnGoTo();
    void OnDisplayFeedPosition();
    void OnPrintFeedPosition();
    void OnHelp();
    void OnWatermarkProperties();
    void OnWatermarkReset();
    void OnMagnify();

    void OnUpdateAlways(CCmdUI* ui) { ui->Enable(TRUE); }
    void OnUpdateNever(CCmdUI* ui) { ui->Enable(FALSE); }
    void OnUpdateReady(CCmdUI* ui) { ui->Enable(ready_); }
    void OnUpdateStandardBar(CCmdUI* ui);
    void OnUpdatePrintBar(CCmdUI* ui);
    void OnUpdatePrintableArea(CCmdUI* ui);
    void OnUpdateZoomMode(CCmdUI* ui);
    void OnUpdateNext(CCmdUI* ui) { ui->Enable(nextEnabled_ && ready_); }
    void OnUpdatePrevious(CCmdUI* ui) { ui->Enable(previousEnabled_ && ready_); }
    void OnUpdatePageSelection(CCmdUI* ui) { ui->Enable(ready_ && PageSelectionAllowed()); }
    void OnUpdateWatermark(CCmdUI* ui);
    void OnUpdateWatermarkReset(CCmdUI* ui) { ui->Enable(watermarkChanged_ && ready_); }
    void OnUpdateDisplayFeed(CCmdUI* ui);
    void OnUpdatePrintFeed(CCmdUI* ui);

private:
    void toggleBar(CPrevToolBar& bar);
    void setMouseMode(BOOL zoom);
    void turnPage(bool next);
    void applyZoom(int32_t zoom);
    void button(UINT id, UINT message, BOOL on);
    // Status pane i with its text, sized to it.
    void setPane(int index, LPCWSTR text);
    void setPane(int index, UINT label, int32_t value);
    void followPageView();
    // Stop flag, wake-up, cancel, and the wait for the render thread's end.
    void stopRenderThread();
    bool reverseOrder();

    CPrevToolBar standardBar_, printBar_;
    CPreviewDialog* magnifier_ = nullptr;
    CStatusBar status_;
    CSplitterWnd splitter_;
    BOOL zoomMode_ = FALSE, printableShown_ = FALSE, nextEnabled_ = FALSE, previousEnabled_ = FALSE;
    BOOL ready_ = FALSE, watermarkChanged_ = FALSE, maximized_ = FALSE, ended_ = FALSE;
    CMenu menu_;
    ContextHelp* help_ = nullptr;
    HACCEL accelerators_ = nullptr;
    std::vector<WatermarkRecord> watermarkList_;
    int32_t maxUserWatermarks_ = 0;
    // Holders the magnifier reaches the frame and the page view through.
    CMainFrame* self_ = this;
    CWnd* viewHolder_ = nullptr;
};
