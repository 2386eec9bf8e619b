// The drawing objects of a page: path begin, figure and end; pen, brush and colour; bit-block and
// image objects, with the bitmap attachment and release they share with the job's bitmap table.
#pragma once

#include "page_objects.h"

class BitmapHolder;

// Object flag of an object built over a copy it owns.
inline constexpr uint32_t kObjOwnsCopy = 0x20000000;
// Object flag of an object whose colours play as they stand (no tone adjustment).
inline constexpr uint32_t kObjKeepColours = 0x40000000;
// Object flag of a bit-block object whose bitmap joined an existing table chain.
inline constexpr uint32_t kObjBitmapChained = 0x4000000;

// Where a record lies: at a payload offset of a store, or in memory.
struct RecordPlace {
    uint64_t offset;
    SpoolStore** store;
    const uint8_t* memory;
};

// The object of a drawing record kind, built and constructed; null for a failed allocation.
PageObject* BuildDrawingObject(RecordKind kind, JobContext* job, const RecordPlace& where, uint32_t length,
                               uint32_t flags);

class BlitObject : public PageObject {
public:
    using PageObject::PageObject;
    ~BlitObject() override;
    void AttachBitmap(int32_t reference) override;
    int32_t Prepare() override;
    int32_t Play() override;

    uint32_t bitmapId = 0;
    BitmapHolder* holder = nullptr;
    bool ownsHolder = false;
};

// An image object (record 0x41 or 0x42) made free for a new correction set: ungrouped, unfed, and
// prepared again so that it registers; other objects are left alone.
void ResetImageCorrection(PageObject* object);

// Gives the object's bitmap back to the bitmap table and the output table's object cache.
void ReleaseBitmap(BlitObject* object);
