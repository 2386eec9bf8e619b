// spool/: the spooled page store, its file format and records, their readers and the page writer.
// The spool store: one flat view of a page's payload over its chain of spool files (or its memory
// block). Files are mapped on demand and, unless the job keeps views, unmapped as readers move on.
#pragma once

#include "spool_format.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

struct JobContext;

struct SpoolFileView {
    uint64_t payloadSize;
    HANDLE file;
    HANDLE mapping;
    uint8_t* view;
};

class SpoolStore {
public:
    explicit SpoolStore(JobContext* job) : job_(job) {}
    virtual ~SpoolStore();
    SpoolStore(const SpoolStore&) = delete;
    SpoolStore& operator=(const SpoolStore&) = delete;

    // Opens the chain whose first file the path names; the buffer holds that path again on success.
    int32_t OpenChain(WCHAR path[260]);
    // A page held in memory; a block shorter than its header is refused.
    int32_t SetMemoryPage(uint8_t* block, int32_t size);

    uint8_t* GetPayload(uint64_t offset);
    SpoolFileHeader* GetFirstHeader();
    uint8_t* GetPageTail();
    int32_t UnmapAll();

    uint64_t PayloadSize() const;
    size_t FileCount() const { return files_.size(); }
    size_t MappedViews() const;
    bool IsMemoryPage() const { return memoryPage_; }
    // The payload byte at offset and how many bytes follow it in the same file (or block), in one walk;
    // null past the end.
    uint8_t* Span(uint64_t offset, uint64_t& contiguous);
    // Bytes of the payload from offset to the end of the file (or block) that holds it; 0 past the end.
    uint64_t ContiguousAt(uint64_t offset) const;

private:
    bool keepsViews() const;
    bool copyOnWrite() const;
    bool map(SpoolFileView& f);
    void fail(uint32_t bit);

    JobContext* job_;
    std::vector<SpoolFileView> files_;
    bool memoryPage_ = false;
    uint8_t* block_ = nullptr;
    uint32_t blockPayload_ = 0;
    uint64_t chainPayload_ = 0;
    size_t lastFile_ = SIZE_MAX;
    uint64_t lastBase_ = 0;
};
