/*
 * Prepares the renderer for one page, opens the spool store behind it and gives that store back.
 * PageRenderer_Create zeroes the struct and records either a memory block or a spool path.
 * PageRenderer_OpenStore turns that choice into a store in the caller's slot, and
 * PageRenderer_Release deletes it through the same slot, so the slot must outlive the renderer's
 * use of it.
 */
#include "page_renderer.h"

#include "job_context.h"
#include "spool_store.h"

#include <cstring>
#include <new>
#include <string_view>

void PageRenderer_Create(PageRenderer* r, JobContext* job, uint8_t* block, int32_t size, LPCWSTR path,
                         int32_t lastCopy, SpoolStore** storeSlot, void* objectList) {
    std::memset(r, 0, sizeof *r);
    r->job = job;
    r->storeSlot = storeSlot;
    if (path && !block) {
        std::u16string_view p(path);
        // A path of 259 characters still fits with its terminator; a longer one leaves spoolPath
        // empty and the renderer without a file to open.
        if (p.size() < 260)
            std::memcpy(r->spoolPath, path, (p.size() + 1) * sizeof(WCHAR));
    }
    if (block) {
        r->memoryPage = 1;
        r->memoryBlock = block;
        r->memorySize = size;
    }
    if (lastCopy)
        r->flags |= kRendererLastCopy;
    if (objectList) {
        r->objectList = objectList;
        r->flags |= kRendererCallerList;
    }
    // Which page axis runs along the band.
    const JobRecord& rec = job->record;
    if (job->jobFlags & kJobCopyOnWrite) {
        r->bandDirection = 1;
    } else {
        // With g at 0 and turnFlag clear, portrait gives 1 and orientation 2 gives 4; with
        // turnFlag set they give 3 and 1.
        uint32_t g = (rec.layoutFlags & kLayoutTurned) ? 1 : 0;
        bool portrait = rec.orientation != 2;
        if (rec.turnFlag)
            r->bandDirection = portrait ? 3 + g : 1 + g;
        else
            r->bandDirection = portrait ? 1 + g : 3 + (1 - g);
    }
}

void PageRenderer_SetLastCopy(PageRenderer* r, bool last) {
    r->flags = last ? (r->flags | kRendererLastCopy) : (r->flags & ~uint32_t{kRendererLastCopy});
}

void PageRenderer_Release(PageRenderer* r) {
    if (!r)
        return;
    // Clearing the slot lets a second release pass harmlessly.
    if (r->storeSlot) {
        delete *r->storeSlot;
        *r->storeSlot = nullptr;
    }
    r->objectList = nullptr;
    r->cutLines = nullptr;
}

int32_t PageRenderer_OpenStore(PageRenderer* r) {
    if (!r->storeSlot)
        return 0;
    if (*r->storeSlot)
        return 1;
    auto* store = new (std::nothrow) SpoolStore(r->job);
    if (!store) {
        SetPageError(r->job, kPageErrorMemory);
        return 0;
    }
    int32_t ok = 0;
    if (r->memoryPage) {
        ok = store->SetMemoryPage(r->memoryBlock, r->memorySize);
    } else if (r->spoolPath[0]) {
        WCHAR path[260];
        std::memcpy(path, r->spoolPath, sizeof path);
        ok = store->OpenChain(path);
    }
    // A chain that failed part-way is still the page's store: its files are released with it.
    *r->storeSlot = store;
    r->payloadSize = static_cast<uint32_t>(store->PayloadSize());
    return ok && (r->memoryPage || store->FileCount() > 0) ? 1 : 0;
}
