// A spooled page walked record by record with the job engine's own length reader, as its page renderer
// walks it: the record types in order, and whether every record read and no page error was raised.
#pragma once

#include "job_context.h"
#include "spool_records.h"
#include "spool_store.h"

#include <cstring>
#include <memory>
#include <vector>

struct SpoolWalk {
    std::vector<uint8_t> types;
    std::vector<uint64_t> offsets;
    bool clean = true;
    size_t files = 0;
};

// The store is made by `open` over a zeroed job context (a memory block or a chain of files).
template <typename Open> SpoolWalk WalkSpool(Open&& open) {
    SpoolWalk w;
    auto job = std::make_unique<JobContext>();
    std::memset(static_cast<void*>(job.get()), 0, sizeof(JobContext));
    SpoolStore store(job.get());
    if (!open(store)) {
        w.clean = false;
        return w;
    }
    w.files = store.FileCount();
    for (uint64_t off = 0; off < store.PayloadSize();) {
        uint64_t n = SpoolRecordLength(&store, off);
        if (n == 0) {
            w.clean = false;
            break;
        }
        w.types.push_back(*store.GetPayload(off));
        w.offsets.push_back(off);
        off += n;
    }
    w.clean = w.clean && job->pageError == 0;
    return w;
}
