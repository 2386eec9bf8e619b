// The job watermark in the preview frame: fetched from the host with the first pages, edited in the
// watermark settings dialog or dragged on the page view, reset to the job's own, and handed back with a
// print. Only the UI thread touches the record and its picture; the render thread never draws them.
#include "context_help.h"
#include "main_frame.h"
#include "page_loader.h"
#include "preview_app.h"
#include "preview_watermark_bitmap.h"
#include "small_dialogs.h"
#include "watermark/settings_dialog.h"
#include "watermark/text_watermark.h"
#include "watermark_file.h"

#include <cstdlib>
#include <cstring>

namespace {

// Bounds are in ten-thousandths of the paper, so 1000 to 4000 becomes 6000 to 9000. Left and right
// trade places to keep left the smaller, and applying it twice restores the original.
void mirrorBounds(WatermarkRecord& r) {
    const int32_t left = r.bounds[0];
    r.bounds[0] = 10000 - r.bounds[2];
    r.bounds[2] = 10000 - left;
}

} // namespace

// Fetches the record from the host, rereads the list of watermarks, loads the picture and fits the
// bounds to its proportions. An index of -1 stands for no watermark.
void CMainFrame::LoadJobWatermark(BOOL regenerate) {
    CPreviewApp& app = PreviewApp();
    const PreviewHostCallbacks* host = app.callbacks();
    PreviewPageHeader first{};
    ReadPageHeader(1, &first);
    WatermarkRecord& record = app.jobWatermark;
    // Set before the first possible return, so a job without a watermark does not keep the
    // previous one.
    record.index = -1;
    record.bitmapPath[0] = 0;
    // The host is asked last, once the other conditions allow a watermark, and only an answer of 1
    // counts.
    if ((app.startOptions() & kStartNoWatermark) || first.noWatermark != 0 || !host || !host->getWatermark ||
        host->getWatermark(app.context(), &record) != 1)
        return;
    watermarkList_.clear();
    maxUserWatermarks_ = 0;
    ReadWatermarkFile(app.paths[0], watermarkList_, &maxUserWatermarks_);
    if (regenerate)
        for (const WatermarkRecord& r : watermarkList_)
            if (r.kind == watermark::kUserText) {
                // The picture file is rebuilt from a copy, which leaves the list entry as it was
                // read.
                WatermarkRecord copy = r;
                copy.bitmapPath[259] = 0;
                watermark::CreateTextWatermarkFile(&copy, copy.bitmapPath);
            }
    record.bitmapPath[259] = 0;
    if (record.index == -1 || record.bitmapPath[0] == 0)
        return;
    if (!app.LoadWatermarkBitmap(record)) {
        record.index = -1;
        record.bitmapPath[0] = 0;
        return;
    }
    // The bounds fitted to the current page's paper; without its page data they stay as delivered.
    uint8_t data[kPageDataSize] = {};
    const PreviewWatermarkBitmap* picture = app.watermarkBitmap();
    // A failed read leaves the buffer zeroed, so the test below also covers it.
    const int32_t pw = ReadPageData(app.currentPage, data) ? DataInt(data, 0) : 0, ph = DataInt(data, 4);
    if (pw <= 0 || ph <= 0 || picture->Height() == 0)
        return;
    // A bitmap's height can be negative for top-down rows, hence the absolute value.
    const double b = double(picture->Width()) / std::abs(picture->Height()), p = double(pw) / ph;
    const int32_t s = record.sizePercent;
    // The record is packed: its bounds are worked on in an aligned copy.
    int32_t bounds[4];
    std::memcpy(bounds, &record.bounds, sizeof bounds);
    // The size percentage applies to the paper's height if the paper is relatively wider than the
    // picture, else to its width; the other side follows from the proportions. A square picture at
    // 50 on 2000 x 1000 paper gets a height of 5000 and a width of 2500, both 500 units of paper.
    if (p > b) {
        const int32_t w = int32_t(s * b * 100 / p);
        // Mirrored, the left edge is measured from the other side: left 1000 with width 2500
        // becomes 6500, and the right edge 9000.
        if (first.mirror)
            bounds[0] = 10000 - w - bounds[0];
        bounds[3] = s * 100 + bounds[1];
        bounds[2] = w + bounds[0];
    } else {
        if (first.mirror)
            bounds[0] = (100 - s) * 100 - bounds[0];
        bounds[2] = s * 100 + bounds[0];
        bounds[3] = int32_t(s * p * 100 / b) + bounds[1];
    }
    std::memcpy(&record.bounds, bounds, sizeof bounds);
}

void CMainFrame::MarkWatermarkChanged() {
    watermarkChanged_ = TRUE;
    button(ID_PREVIEW_WATERMARK_RESET, TB_ENABLEBUTTON, TRUE);
}

void CMainFrame::RebuildDialogWatermark(CPreviewDialog* dialog) {
    if (!dialog)
        return;
    PreviewPageHeader first{};
    ReadPageHeader(1, &first);
    dialog->ApplyWatermark(&PreviewApp().jobWatermark, first.mirror, first.greyPage);
}

void CMainFrame::OnWatermarkProperties() {
    CPreviewApp& app = PreviewApp();
    WatermarkRecord& record = app.jobWatermark;
    const int16_t oldIndex = record.index;
    CPage* page = app.document().FindPage(app.currentPage);
    if (!page)
        return;
    PreviewPageHeader first{};
    ReadPageHeader(1, &first);
    // The picture of the page: the cell that shows it.
    RECT cell = page->GetCellRect2(0);
    // On a sheet with several pages the first cell may be empty, which shows as a right edge of 0;
    // the second cell is then used.
    if (first.pagesPerSheet > 1 && page->GetCellRect1(0).right == 0)
        cell = page->GetCellRect2(1);
    const SIZE pictureSize{cell.right - cell.left, cell.bottom - cell.top};
    const RECT margins{5, 5, 5, 5};
    // Loaded as data: only its resources are wanted and none of its code runs.
    HMODULE library = ::LoadLibraryExW(app.paths[2], nullptr, LOAD_LIBRARY_AS_DATAFILE);
    // The help file, then the dialog's flags.
    WCHAR helpBlock[261] = {};
    std::memcpy(helpBlock, app.paths[3], sizeof app.paths[3]);
    helpBlock[259] = 0;
    // The flags sit in the last element, behind the terminator of the path: 1 is always set, 2
    // means mirrored and 4 a grey page, so a mirrored page without grey gives 3.
    helpBlock[260] = WCHAR(1 | (first.mirror ? 2 : 0) | (first.greyPage ? 4 : 0));
    // The dialog sees a mirrored page's watermark as it prints; the page view keeps showing it as it is
    // until the dialog's answer is taken.
    WatermarkRecord offered = record;
    if (first.mirror)
        mirrorBounds(offered);
    // The list entry takes over the present record, so the dialog starts from what the page shows.
    // As the answer is later compared with this same list, that update alone does not count as a
    // change.
    if (!watermarkList_.empty() && record.index >= 0 && size_t(record.index) < watermarkList_.size())
        watermarkList_[size_t(record.index)] = offered;
    // Both are passed by address and read again afterwards as part of the answer.
    int16_t count = int16_t(watermarkList_.size()), selected = record.index;
    WatermarkRecord* answer = library ? watermark::RunWatermarkDialog(
                                            m_hWnd, library, watermarkList_.empty() ? nullptr : watermarkList_.data(),
                                            &count, &selected, maxUserWatermarks_, pictureSize, &margins, helpBlock,
                                            help_ ? help_->FillHelpCallbackTable() : nullptr)
                                      : nullptr;
    bool changed = false;
    if (answer) {
        const size_t n = count > 0 ? size_t(count) : 0;
        // The contents are compared only when the counts agree, so memcmp stays inside both
        // arrays.
        changed = selected != oldIndex || n != watermarkList_.size() ||
                  (n > 0 && std::memcmp(answer, watermarkList_.data(), n * sizeof(WatermarkRecord)) != 0);
        if (changed) {
            if (selected >= 0 && size_t(selected) < n) {
                // Copied, because the answer's memory is freed below.
                watermarkList_.assign(answer, answer + n);
                record = watermarkList_[size_t(selected)];
                record.index = selected;
                if (!app.LoadWatermarkBitmap(record))
                    record.index = -1;
                // Back from the print layout to the one the page view uses.
                if (first.mirror)
                    mirrorBounds(record);
            } else
                record.index = -1;
        }
        // The dialog hands over a pointer into a global block; its handle is needed to free it.
        HGLOBAL block = ::GlobalHandle(answer);
        ::GlobalUnlock(block);
        ::GlobalFree(block);
    }
    if (changed) {
        if (CPageView* view = pageView())
            view->Invalidate(TRUE);
        MarkWatermarkChanged();
    }
    if (library)
        ::FreeLibrary(library);
    RebuildDialogWatermark(magnifier_);
}

// Rereading the list also drops edits that were not yet stored. The flag and the button return to
// their unchanged state together.
void CMainFrame::OnWatermarkReset() {
    LoadJobWatermark(TRUE);
    RebuildDialogWatermark(magnifier_);
    button(ID_PREVIEW_WATERMARK_RESET, TB_ENABLEBUTTON, FALSE);
    watermarkChanged_ = FALSE;
    if (CPageView* view = pageView())
        view->Invalidate(TRUE);
}

// Works on the application's own record, not on a copy, so its bounds are in print layout
// afterwards. The list is written first, before that conversion.
void CMainFrame::StoreChangedWatermark() {
    CPreviewApp& app = PreviewApp();
    WatermarkRecord& record = app.jobWatermark;
    if (!watermarkList_.empty()) {
        if (record.index >= 0 && size_t(record.index) < watermarkList_.size())
            watermarkList_[size_t(record.index)] = record;
        WriteWatermarkFile(app.paths[0], watermarkList_);
    }
    PreviewPageHeader first{};
    ReadPageHeader(1, &first);
    if (first.mirror)
        mirrorBounds(record);
    // Positions below 9 are sent without bounds; from 9 up the bounds go along.
    if (record.position < 9)
        std::memset(record.bounds, 0, sizeof record.bounds);
    // Without a watermark the host gets empty paths and not those of an earlier picture.
    if (record.index < 0) {
        record.bitmapPath[0] = 0;
        record.thumbnailPath[0] = 0;
    }
    const PreviewHostCallbacks* host = app.callbacks();
    if (host && host->setWatermark)
        host->setWatermark(app.context(), &record);
}
