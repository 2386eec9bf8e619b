/*
 * Finds, page by page, where the medium is fed for each print pass. Compute picks the pass table
 * and scan direction from the page data, then alternates FetchBand, which has the host render a
 * band, and ScanBand, which looks for the first ink and tells where the next band begins. The
 * positions collect in the page's record, whose block this class owns, and computed_ marks the
 * pages that ran through to the end. lastInkPosition_ carries the last inked position from
 * ScanBand back to Compute, so one object works on one page at a time.
 */
#include "page_line_info.h"

#include "page_loader.h"
#include "preview_app.h"
#include "render_thread.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Dot rows per pass, used in turn; the first band takes the first, later bands go on from the second.
struct PassTable {
    int32_t steps[3];
    int count;
};
// The steps start over after the last one: the third table gives bands of 310, 10, 10, 310 and so
// on.
constexpr PassTable kPasses[] = {{{359, 0, 0}, 1}, {{320, 10, 0}, 2}, {{310, 10, 10}, 3}};

// Layout code: positions along the height, scanned from the end (mirrored pages may flip it).
struct LayoutCode {
    bool alongHeight, fromEnd, fromEndMirrored;
};
constexpr LayoutCode kLayouts[] = {
    {true, false, false}, {false, false, true}, {true, true, true},   {false, true, true},
    {false, false, false}, {true, true, true},  {false, true, true}, {true, false, true},
};

// Bit 10 is also part of kTrimMask, so a job that starts at its first ink gets its blank end
// trimmed too.
constexpr uint32_t kInkStart = 1u << 10, kTrimMask = 0x420;

// Picks the entry of kPasses. With -1 there is no pass table for the resolution pair, and Compute
// gives up on the page.
int passMode(const uint8_t* data) {
    const int32_t x = DataInt(data, 180), y = DataInt(data, 184);
    if (x == 360 && y == 360)
        return (data[188] & 2) ? 1 : 0;
    if (x == 720 && y == 360)
        return 2;
    return -1;
}

// Grows the block by one entry; for the first position the old pointer is null, which realloc
// treats as a plain allocation.
void appendPosition(PageLineRecord* record, uint32_t position) {
    auto* grown = static_cast<uint32_t*>(std::realloc(record->positions, size_t(record->count + 1) * 4));
    if (!grown)
        return; // the position is lost, the list stays whole
    grown[record->count] = position;
    record->positions = grown;
    ++record->count;
}

} // namespace

PageLineInfo::PageLineInfo() {
    allocate(PreviewApp().GetPageCount());
}

// Leaves either both arrays or neither. pageCount_ keeps the wanted size even when memory runs
// out, so Resize can notice the missing arrays and try again.
void PageLineInfo::allocate(int32_t count) {
    pageCount_ = std::max(count, 0);
    if (pageCount_ == 0)
        return;
    computed_ = static_cast<int32_t*>(std::calloc(size_t(pageCount_), sizeof(int32_t)));
    records_ = static_cast<PageLineRecord*>(std::calloc(size_t(pageCount_), sizeof(PageLineRecord)));
    if (!computed_ || !records_) {
        std::free(computed_);
        std::free(records_);
        computed_ = nullptr;
        records_ = nullptr;
    }
}

// pageCount_ is left as it was; computed() and record() therefore test the array pointers as well
// as the page number.
void PageLineInfo::Release() {
    if (records_)
        for (int32_t i = 0; i < pageCount_; ++i)
            std::free(records_[i].positions);
    std::free(records_);
    std::free(computed_);
    records_ = nullptr;
    computed_ = nullptr;
}

void PageLineInfo::Resize() {
    const int32_t count = PreviewApp().GetPageCount();
    if (count == pageCount_ && (count == 0 || records_))
        return;
    // Copying the records byte for byte hands their position blocks to the new array, so the old
    // array is freed without them. If memory runs out, the code below releases everything and
    // starts with empty arrays.
    if (count > pageCount_ && records_) {
        auto* computed = static_cast<int32_t*>(std::calloc(size_t(count), sizeof(int32_t)));
        auto* records = static_cast<PageLineRecord*>(std::calloc(size_t(count), sizeof(PageLineRecord)));
        if (computed && records) {
            std::memcpy(computed, computed_, size_t(pageCount_) * sizeof(int32_t));
            std::memcpy(records, records_, size_t(pageCount_) * sizeof(PageLineRecord));
            std::free(computed_);
            std::free(records_);
            computed_ = computed;
            records_ = records;
            pageCount_ = count;
            return;
        }
        std::free(computed);
        std::free(records);
    }
    Release();
    allocate(count);
}

int32_t PageLineInfo::FetchBand(int32_t page, const RECT& band, const uint8_t* data, RenderTarget* out) {
    CPreviewApp& app = PreviewApp();
    const PreviewHostCallbacks* host = app.callbacks();
    *out = RenderTarget{};
    if (page < 1 || page > pageCount_ || band.left >= band.right || band.top >= band.bottom)
        return 0;
    if (DataInt(data, 8) >= DataInt(data, 16) || DataInt(data, 12) >= DataInt(data, 20))
        return 0;
    // The right and bottom edges are exclusive, and an odd width is rounded up to even: 319
    // columns become 320.
    const int32_t width = (band.right - band.left + 1) & ~1, height = band.bottom - band.top;
    out->bitmap = AllocateRenderBitmap(width, height, &out->size);
    if (!out->bitmap)
        return 0;
    const int32_t rect[4] = {band.left, band.top, band.right, band.bottom};
    const int32_t result =
        host && host->renderRectUnscaled ? host->renderRectUnscaled(app.context(), page, 1, out, rect) : 0;
    if (!result) {
        std::free(out->bitmap);
        *out = RenderTarget{};
    }
    return result;
}

int32_t PageLineInfo::ScanBand(const void* dib, PageLineRecord* record, int32_t start, bool alongHeight,
                               bool fromEnd, bool inkStart) {
    if (!dib || !record || record->count < 0)
        return -1;
    BITMAPINFOHEADER h;
    std::memcpy(&h, dib, sizeof h);
    // The sign of the height is dropped, as the scan takes the rows in the order they lie in
    // memory.
    const int32_t w = h.biWidth, ht = std::abs(h.biHeight);
    if (w <= 0 || ht <= 0 || h.biBitCount != 32)
        return -1;
    const auto* bits = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(dib) + 52);
    const auto inked = [&](int32_t x, int32_t y) { return (bits[size_t(y) * size_t(w) + size_t(x)] & 0xFFFFFF) != 0xFFFFFF; };
    const int32_t lines = alongHeight ? ht : w, across = alongHeight ? w : ht;
    int32_t found = -1;
    // k counts lines from the edge where the scan begins, so the position formulas below need only
    // one offset for both directions.
    for (int32_t k = 0; k < lines && found < 0; ++k) {
        const int32_t line = fromEnd ? lines - 1 - k : k;
        for (int32_t j = 0; j < across; ++j)
            if (alongHeight ? inked(j, line) : inked(line, j)) {
                found = k;
                break;
            }
    }
    const int32_t i = found < 0 ? 0 : found;
    // While inkStart holds, a blank band leaves no position. Otherwise it gets one at its starting
    // edge, as if the ink began there.
    if (!inkStart || found >= 0) {
        const int32_t position = fromEnd ? start - i - 1 : start + i;
        appendPosition(record, uint32_t(position));
        if (found >= 0)
            lastInkPosition_ = uint32_t(position);
    }
    const int32_t n = lines;
    const int32_t next = fromEnd ? start - n - i - 1 : start + n + i + 1;
    return std::max(next, 0);
}

int32_t PageLineInfo::Compute(int32_t page) {
    CPreviewApp& app = PreviewApp();
    if (!app.callbacks() || page < 1 || page > pageCount_ || !computed_ || !records_)
        return 0;
    lastInkPosition_ = 0;
    // The old result is dropped before the page data is read, so a page that fails below shows as
    // not computed.
    computed_[page - 1] = 0;
    PageLineRecord& record = records_[page - 1];
    std::free(record.positions);
    record = PageLineRecord{};

    uint8_t data[kPageDataSize] = {};
    if (!ReadPageData(page, data))
        return 0;
    const int32_t W = DataInt(data, 16) - DataInt(data, 8), H = DataInt(data, 20) - DataInt(data, 12);
    const int mode = passMode(data);
    const int32_t code = DataInt(data, 172);
    if (mode < 0 || code < 0 || code > 7)
        return 0;
    PreviewPageHeader header{};
    const bool mirrored = ReadPageHeader(page, &header) && header.mirror != 0;
    const bool along = kLayouts[code].alongHeight;
    const bool fromEnd = mirrored ? kLayouts[code].fromEndMirrored : kLayouts[code].fromEnd;
    const uint32_t options = uint32_t(DataInt(data, 176));
    bool inkStart = (options & kInkStart) != 0;
    record.alongHeight = along ? 1 : 0;

    const PassTable& passes = kPasses[mode];
    const int32_t extent = along ? H : W;
    int32_t s = passes.steps[0];
    int32_t p = fromEnd ? extent : 0;
    // A band spans one line less than its pass. From the end of an extent of 1000 with a pass of
    // 359, it runs from 642 up to 1000.
    int32_t from = fromEnd ? extent - s + 1 : 0, to = fromEnd ? extent : s - 1;
    int step = passes.count > 1 ? 1 : 0;
    int32_t result = 1;
    // Scanning forward, from reaches the extent at the end; scanning backward, p falls to 0 and
    // leaves an empty band.
    while (from >= 0 && from < extent && to - from > 0) {
        // A preview that ends does not wait for the rest of the page.
        if (app.stopRender) {
            result = 0;
            break;
        }
        const RECT band = along ? RECT{0, from, W, to} : RECT{from, 0, to, H};
        RenderTarget target{};
        if (!FetchBand(page, band, data, &target)) {
            result = 0;
            break;
        }
        const int32_t before = record.count;
        p = ScanBand(target.bitmap, &record, p, along, fromEnd, inkStart);
        std::free(target.bitmap);
        if (p < 0) {
            result = 0;
            break;
        }
        // After the first position, blank bands are recorded again.
        if (record.count > before)
            inkStart = false;
        s = passes.steps[step];
        step = (step + 1) % passes.count;
        if (fromEnd) {
            from = std::max(p - s + 1, 0);
            to = p;
        } else {
            from = p;
            to = std::min(extent, p + s - 1);
        }
    }
    // Drops the positions after the last ink. With 5, 364 and 723 recorded forward and the last
    // ink at 364, two are kept. Only the count shrinks, not the block.
    if (result && (options & kTrimMask)) {
        int32_t keep = 0;
        while (keep < record.count &&
               (fromEnd ? record.positions[keep] >= lastInkPosition_ : record.positions[keep] <= lastInkPosition_))
            ++keep;
        record.count = keep;
        if (keep == 0) {
            std::free(record.positions);
            record.positions = nullptr;
        }
    }
    computed_[page - 1] = result;
    return result;
}
