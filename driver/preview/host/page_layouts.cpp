/*
 * Finds the layout behind a preview page by replaying the item sequence from the start, since no
 * page index is stored. Sheet sizes and header flags are cached as they are first read, so
 * repeated lookups go back to shared memory only for new entries. The caches grow without a lock
 * here, so callers must serialise access.
 */
#include "page_layouts.h"

#include <cstring>

bool PreviewLayoutMap::ReadHeader(uint32_t n, PreviewPageHeader* out) {
    uint32_t size = sizeof *out;
    if (!memory_.ReadDataItem(n, out, &size))
        return false;
    if (out->copies == 0)
        out->copies = 1;
    return true;
}

bool PreviewLayoutMap::pagesPerSheet(uint32_t header, int32_t* value) {
    if (header <= perSheet_.size()) {
        *value = perSheet_[header - 1];
        return true;
    }
    // Headers are read in order, so the cache grows by one.
    PreviewPageHeader h;
    if (header != perSheet_.size() + 1 || !ReadHeader(header, &h))
        return false;
    perSheet_.push_back(h.pagesPerSheet);
    *value = h.pagesPerSheet;
    return true;
}

int32_t PreviewLayoutMap::startsHeader(uint32_t item) {
    // Kept from item 2 on: item 1 always opens header 1 and is never asked.
    const size_t at = item - 2;
    if (at < startsHeader_.size())
        return startsHeader_[at];
    PreviewPageItem p;
    uint32_t size = sizeof p;
    // A failed read is not cached, so an item not yet published is asked for again on a later
    // lookup.
    if (at != startsHeader_.size() || !memory_.ReadPageItem(item, &p, &size))
        return -1;
    startsHeader_.push_back(p.newHeader ? 1 : 0);
    return startsHeader_.back();
}

// Example: header 1 has 4 per sheet and items 1 to 6, header 2 has -2 and item 7. Header 1 gives
// pages 1 and 2, the second only partly filled; item 7 gives pages 3 and 4, so page 3 answers 1.
int32_t PreviewLayoutMap::PageToLayout(int32_t page) {
    int64_t sheets = 0;
    uint32_t header = 0, next = 2;
    bool newHeader = true;
    int64_t group = 0, sheetsPerGroup = 0;
    // Item 1 opens header 1; each later item says whether it opens the next one.
    for (;;) {
        if (newHeader) {
            ++header;
            int32_t v = 0;
            if (!pagesPerSheet(header, &v) || v == 0)
                return -1;
            group = v > 0 ? v : 1;
            sheetsPerGroup = v > 0 ? 1 : -int64_t{v};
            newHeader = false;
        }
        sheets += sheetsPerGroup;
        for (int64_t k = 0; k < group; ++k) {
            int32_t starts = startsHeader(next);
            // The items known so far end here; the current sheet already counts, even if partly
            // filled.
            if (starts < 0)
                return page > sheets ? -1 : int32_t(header - 1);
            ++next;
            if (starts) {
                newHeader = true;
                break;
            }
        }
        if (sheets >= page)
            return int32_t(header - 1);
    }
}
