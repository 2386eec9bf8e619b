#include "page_renderer.h"

#include "job_context.h"

#include <cstring>
#include <string_view>

void PageRenderer_Create(PageRenderer* r, JobContext* job, uint8_t* block, int32_t size, LPCWSTR path,
                         int32_t lastCopy, SpoolStore** storeSlot, void* objectList) {
    std::memset(r, 0, sizeof *r);
    r->job = job;
    r->storeSlot = storeSlot;
    if (path && !block) {
        std::u16string_view p(path);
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
    if (r->storeSlot)
        *r->storeSlot = nullptr;
    r->objectList = nullptr;
    r->cutLines = nullptr;
}
