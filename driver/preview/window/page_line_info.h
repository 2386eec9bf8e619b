// The media feed positions of each page: the page is rendered through the host in bands of one print
// pass, and each band gives the row (or column) where the medium is fed. The job engine reads the
// records through the host. No lock of its own: the render thread uses it under the render lock, and
// the print command takes that lock before it does.
#pragma once

#include "host_callbacks.h"

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct PageLineRecord {
    int32_t count;
    int32_t alongHeight; // 1: positions are rows down the printable height; 0: columns across it
    uint32_t* positions;
};
#pragma pack(pop)
static_assert(sizeof(PageLineRecord) == 16 && offsetof(PageLineRecord, positions) == 8);

class PageLineInfo {
public:
    // Sized for the preview's current page count.
    PageLineInfo();
    ~PageLineInfo() { Release(); }
    PageLineInfo(const PageLineInfo&) = delete;
    PageLineInfo& operator=(const PageLineInfo&) = delete;

    void Release();
    // Follows the preview's page count: records of the pages that stay are kept when it grows; when it
    // falls every record goes and empty arrays of the new size are made.
    void Resize();
    // 1 when page's record was computed.
    int32_t Compute(int32_t page);
    // The band of the printable area rendered into a new block (freed by the caller); 0 on failure.
    int32_t FetchBand(int32_t page, const RECT& band, const uint8_t* pageData, RenderTarget* out);
    // The next band's start after scanning one band; -1 for a band or record it cannot read.
    int32_t ScanBand(const void* dib, PageLineRecord* record, int32_t start, bool alongHeight, bool fromEnd,
                     bool inkStart);

    int32_t pageCount() const { return pageCount_; }
    bool computed(int32_t page) const {
        return computed_ && page >= 1 && page <= pageCount_ && computed_[page - 1] != 0;
    }
    const PageLineRecord* record(int32_t page) const {
        return records_ && page >= 1 && page <= pageCount_ ? &records_[page - 1] : nullptr;
    }
    uint32_t lastInkPosition() const { return lastInkPosition_; }

private:
    void allocate(int32_t count);
    int32_t pageCount_ = 0;
    int32_t* computed_ = nullptr;
    PageLineRecord* records_ = nullptr;
    uint32_t lastInkPosition_ = 0;
};
