// The page objects built for spool records: the object base, the factory, and the skip, clip,
// clip-reset and raster-operation objects; the drawing and barcode objects come from their own files.
#pragma once

#include "spool_records.h"

#include <cstdint>

struct JobContext;
struct PageRenderer;
class SpoolStore;

class PageObject {
public:
    PageObject(uint64_t offset, SpoolStore** store, JobContext* job, uint32_t length, uint32_t flags);
    // Over a synthetic record in memory.
    PageObject(const uint8_t* record, JobContext* job, uint32_t length, uint32_t flags);
    virtual ~PageObject() = default;
    // Destroys the object and gives its block back to the heap it came from.
    virtual void Destroy();
    virtual int32_t Play() { return 1; }
    virtual int32_t Prepare() { return 1; }
    virtual int32_t StartsNewPath() { return 0; }
    virtual void AttachBitmap(int32_t) {}

    // The record's bytes (null when they cannot be read in one piece).
    uint8_t* Record();

    int32_t colourMatch = 0;
    void* colourTransform = nullptr;
    uint64_t offset;
    const uint8_t* memoryRecord;
    JobContext* job;
    SpoolStore** store;
    uint32_t length;
    uint32_t objectFlags;
    int32_t bounds[4] = {};
};

// What the record objects send to the job's output table.
class OutputOps {
public:
    virtual ~OutputOps() = default;
    virtual int32_t SetClip(JobContext* job, const uint8_t* record, uint32_t size) = 0;
    virtual int32_t SetRop(JobContext* job, const uint8_t* record, uint32_t size) = 0;
};
OutputOps& CurrentOutputOps();
void SetOutputOps(OutputOps* ops); // null: the built-in, which fails visibly until the table exists

// Builds the object of the record at offset of the renderer's page; null for a bad record (page
// error 0x8) or a failed allocation.
PageObject* SpoolRecordFactory(PageRenderer* renderer, uint64_t offset);
// Builds the object of a synthetic record held in memory (stamps, decorations); the record must
// outlive the object.
PageObject* BuildRecordObject(JobContext* job, const uint8_t* record, uint64_t size);
void DestroyPageObject(PageObject* object);

struct PositionPair {
    int32_t x, y;
};
PositionPair PositionAdjustment(const JobContext* job);
