// Spool records and the page objects built for them: the record-type table with every type's length
// rule, the object base, the factory, and the skip, clip, clip-reset and raster-operation objects.
#pragma once

#include "spool_format.h"

#include <cstdint>

struct JobContext;
struct PageRenderer;
class SpoolStore;

enum class RecordKind : uint8_t {
    Skip,
    BarcodeText,
    Blit,
    PathBegin,
    Figure,
    PathEnd,
    Image,
    Clip,
    ClipReset,
    Pen,
    Brush,
    Colour,
    Rop,
};

enum class LengthRule : uint8_t {
    Fixed,         // the table's length
    LongAttribute, // 1228 + parameter + uint16 at 1228, rounded up to 4
    BarcodeText16, // fixed part 20, then the present blocks
    BarcodeText32, // fixed part 32
    Blit16,        // 8 + the bitmap when the parameter (signed) is positive
    Blit32,        // 16 + the bitmap when the int32 at 4 is positive
    Rectangle,     // 4 + the rectangle when flags bit 0 (bit 7: 32-bit)
    Figure,        // 8 + the point data
    Image16,       // 12, then source and mask blocks
    Image32,       // 20, then source and mask blocks
    Pen,           // 16, style 7 adds 4 + 4 per dash
    Brush,         // 12, pattern brushes add 4 + the pattern
};

struct RecordType {
    uint8_t type;
    RecordKind kind;
    LengthRule rule;
    uint32_t length; // for Fixed
    uint32_t objectFlags;
};

enum PageObjectFlag : uint32_t {
    kObjLastBandAlways = 0x2,
    kObjImage = 0x8,
    kObjPathMember = 0x10,
    kObjBorrowsBounds = 0x20,
    kObjEndsPath = 0x40,
    kObjNeverPlayed = 0x80,
    kObjRestoresVisibility = 0x100,
    kObjHidesFollowing = 0x200,
    kObjState = 0x400,
    kObjClosesGroup = 0x800,
};

const RecordType* FindRecordType(uint8_t type);

// Copies n payload bytes at offset, across the files of a chain; false when they are not all there.
bool ReadPayload(SpoolStore* store, uint64_t offset, void* out, size_t n);
// The record's length from its own fields, computed in 64 bits and checked against what is left of the
// payload; 0 for a bad record (unknown type, negative counts, running past the page).
uint64_t SpoolRecordLength(SpoolStore* store, uint64_t offset);

class PageObject {
public:
    PageObject(uint64_t offset, JobContext* job, SpoolStore** store, uint32_t length, uint32_t flags);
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
void DestroyPageObject(PageObject* object);

struct PositionPair {
    int32_t x, y;
};
PositionPair PositionAdjustment(const JobContext* job);
