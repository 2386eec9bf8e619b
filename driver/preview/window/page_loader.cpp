/*
 * Reads the job through the host's callbacks and turns one page of it into a CPage for the
 * document. LoadPage waits for the page data, converts its rectangles from dots to points, adds
 * the objects and hands over the page only when it is filled.
 */
#include "page_loader.h"

#include "main_frame.h"
#include "preview_app.h"

#include <vector>

namespace {

// Does nothing when there is no frame to end.
void endPrinting() {
    if (CMainFrame* frame = PreviewApp().frame())
        frame->EndPreview(1);
}

// x dots as points: x * 72 / d, in 32-bit arithmetic as the job engine computes it.
void toPoints(uint8_t* data, size_t offset, int32_t d) {
    int32_t v[4];
    std::memcpy(v, data + offset, sizeof v);
    // The product is formed in 64 bits and the quotient cut toward zero: 5100 dots at 600 per inch
    // become 612 points.
    for (int32_t& x : v)
        x = int32_t(int64_t(x) * 72 / d);
    std::memcpy(data + offset, v, sizeof v);
}

} // namespace

bool ReadPageHeader(int32_t page, PreviewPageHeader* out) {
    CPreviewApp& app = PreviewApp();
    const PreviewHostCallbacks* host = app.callbacks();
    return host && host->getPageHeader && host->getPageHeader(app.context(), page, out) != 0;
}

bool ReadPageData(int32_t page, uint8_t out[kPageDataSize]) {
    CPreviewApp& app = PreviewApp();
    const PreviewHostCallbacks* host = app.callbacks();
    return host && host->getPageData && host->getPageData(app.context(), page, out) != 0;
}

int32_t PageResolution(int32_t page) {
    PreviewPageHeader h{};
    return ReadPageHeader(page, &h) ? h.resolution : 0;
}

bool IsLineScaleJob(const uint8_t data[kPageDataSize]) {
    return DataInt(data, 180) == 720 && DataInt(data, 184) == 360 && (data[188] & 2) != 0;
}

int32_t LoadPage(int32_t page, bool replace) {
    CPreviewApp& app = PreviewApp();
    const PreviewHostCallbacks* host = app.callbacks();
    uint8_t data[kPageDataSize] = {};
    // The job engine may still be writing the page.
    int retries = 0;
    // Gives up after the 21st failed read, about 2.1 seconds, during which the calling thread is
    // blocked.
    while (!ReadPageData(page, data)) {
        Sleep(100);
        if (++retries > 20) {
            endPrinting();
            return 0;
        }
    }
    // Page 1's resolution scales every page, so all share one measure; 0 would divide by zero.
    const int32_t d = PageResolution(1);
    if (d == 0)
        return 0;
    PreviewPageHeader header{};
    int32_t cells = ReadPageHeader(page, &header) ? header.pagesPerSheet : 1;
    if (cells < 1)
        cells = 1;
    // The page model holds four cells.
    if (cells > 4)
        cells = 4;
    toPoints(data, 8, d);
    toPoints(data, 156, d);
    // Each table holds four cells of 16 bytes. A fifth in the second table would fall on the print
    // flag at byte 152.
    for (int32_t i = 0; i < cells; ++i) {
        toPoints(data, size_t(24 + 16 * i), d);
        toPoints(data, size_t(88 + 16 * i), d);
    }
    const int32_t objects = host->getObjectCount ? host->getObjectCount(app.context(), page) : 0;
    if (objects <= 0) {
        endPrinting();
        return 0;
    }
    auto* p = new CPage(page, data, objects);
    std::vector<uint32_t> kinds(static_cast<size_t>(objects)), ids(static_cast<size_t>(objects));
    if (!host->getObjectList || !host->getObjectList(app.context(), page, kinds.data(), ids.data())) {
        delete p;
        endPrinting();
        return 0;
    }
    // Only objects of kind 0 are added, so the page's list can be shorter than the count the host
    // reported.
    for (int32_t i = 0; i < objects; ++i) {
        if (kinds[size_t(i)] != 0)
            continue;
        PreviewPageRect r{};
        if (!host->getPageRect || !host->getPageRect(app.context(), page, 0, ids[size_t(i)], &r)) {
            endPrinting();
            continue;
        }
        RECT first{r.rect[0], r.rect[1], r.rect[2], r.rect[3]};
        RECT second{r.again[0], r.again[1], r.again[2], r.again[3]};
        p->AddObject(new CPageObject(0, int32_t(ids[size_t(i)]), first, second));
    }
    // Read while the page is still ours; once in the document, it can be replaced and deleted.
    const int32_t print = p->GetPrintFlag();
    if (replace) {
        if (!app.document().ReplacePage(page, p)) {
            delete p;
            return 0;
        }
    } else
        app.document().AddPage(p);
    return print;
}

// The 1 says that a reload was asked for, not that LoadPage succeeded.
int32_t ReloadPageIfMarked(int32_t page) {
    PreviewPageHeader header{};
    if (!ReadPageHeader(page, &header) || !(header.columnFlags & 4))
        return 0;
    LoadPage(page, true);
    return 1;
}
