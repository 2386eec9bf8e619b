// render/: page renderer, sheet driver, layout and placement, page objects, bitmaps, stamps, decorations.
// The page renderer: one page of a job, played over its spool store: the pre-pass that builds the
// page's objects, playback for a band or the whole page, and the page queries.
#pragma once

#include "job_context.h"

#include <windows.h>

#include <cstdint>

struct SpoolStore;

enum PageRendererFlag : uint32_t {
    kRendererOffsetSet = 0x1,
    kRendererLastCopy = 0x2,
    kRendererSuppressed = 0x4,
    kRendererCallerList = 0x8,
    kRendererListReady = 0x10,
};

struct PageRenderer {
    JobContext* job;
    WCHAR spoolPath[260];
    SpoolStore** storeSlot;
    uint32_t payloadSize;
    int32_t pageOffset[2];
    void* objectList;
    uint32_t objectFlagUnion;
    uint32_t flags;
    int32_t band[4];
    int32_t marginPair[2];
    int32_t pageClip[4];
    int32_t frame[4];
    void* correctionSet;
    int32_t cellOrigin[2];
    uint32_t cellIndex;
    uint32_t bandDirection;
    int32_t memoryPage;
    uint8_t* memoryBlock;
    int32_t memorySize;
    void* cutLines;
};

// A renderer's block in the job's renderer heap.
inline void* JobRendererAlloc(JobContext* job) {
    return JobRendererBlockAlloc(job, sizeof(PageRenderer));
}

void PageRenderer_Create(PageRenderer* r, JobContext* job, uint8_t* block, int32_t size, LPCWSTR path,
                         int32_t lastCopy, SpoolStore** storeSlot, void* objectList);
void PageRenderer_Release(PageRenderer* r);
// Opens the page's spool store in the renderer's slot when it is not open yet; 1 when a store is there.
int32_t PageRenderer_OpenStore(PageRenderer* r);
void PageRenderer_SetLastCopy(PageRenderer* r, bool last);
// Entries per block of a page's object list for a complexity class.
uint32_t PageRenderer_ListBlockSize(uint32_t complexityClass);
int32_t PageRenderer_BuildObjects(PageRenderer* r);
// Destroys the page's own object list (its objects borrow the job's bitmaps); the next play builds it
// again.
void PageRenderer_DropObjects(PageRenderer* r);
int32_t PageRenderer_PlayPage(PageRenderer* r);
// Page queries from the page attribute record that ends the page; 0 without one.
int32_t PageRenderer_IsBlackOnly(PageRenderer* r);
int32_t PageRenderer_Complexity(PageRenderer* r);
int32_t PageRenderer_WantsCorrection(PageRenderer* r);
// The attribute flags of the page (0 without the record).
int32_t PageRenderer_AttributeFlags(PageRenderer* r);
uint32_t PageRenderer_PayloadSize(PageRenderer* r);
