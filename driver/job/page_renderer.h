// The page renderer: one page of a job, played over its spool store. Creation and release live here;
// playback comes with the sheet renderer.
#pragma once

#include <windows.h>

#include <cstdint>

struct JobContext;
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

void PageRenderer_Create(PageRenderer* r, JobContext* job, uint8_t* block, int32_t size, LPCWSTR path,
                         int32_t lastCopy, SpoolStore** storeSlot, void* objectList);
void PageRenderer_Release(PageRenderer* r);
// Opens the page's spool store in the renderer's slot when it is not open yet; 1 when a store is there.
int32_t PageRenderer_OpenStore(PageRenderer* r);
void PageRenderer_SetLastCopy(PageRenderer* r, bool last);
