// Preview pages (sheets) to the job engine's layouts, one layout per page header: a walk over the
// job's page headers and page items. Published items never change, so what a walk read of them (each
// header's pages-per-sheet value, each item's new-layout flag) is kept for the next walk.
#pragma once

#include "preview_shared_memory.h"

#include <cstdint>
#include <vector>

class PreviewLayoutMap {
public:
    explicit PreviewLayoutMap(CPreviewSharedMemory& memory) : memory_(memory) {}
    // The 0-based layout of a 1-based preview page; -1 when its header cannot be read, says 0 pages
    // per sheet, or the page lies beyond the items published so far.
    int32_t PageToLayout(int32_t page);
    // Page header n (from 1) whole, its copies reported as 1 where it says 0.
    bool ReadHeader(uint32_t n, PreviewPageHeader* out);

private:
    bool pagesPerSheet(uint32_t header, int32_t* value);
    // 1 when item n starts a new header, 0 when not, -1 when it cannot be read (yet).
    int32_t startsHeader(uint32_t item);

    CPreviewSharedMemory& memory_;
    std::vector<int32_t> perSheet_;     // by header, from 1
    std::vector<uint8_t> startsHeader_; // by item, from 2
};
