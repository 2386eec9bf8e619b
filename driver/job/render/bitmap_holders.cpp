/*
 * Holds the bitmap behind a page record, either in place in the spool store or, when its id has
 * any of the low 15 bits set, as a copy on the job's bitmap heap. Create measures the data and
 * sets a page error when that or an allocation fails; Bitmap then hands out the copy or resolves
 * the offset through the store again at each call. The job's table chains holders through link,
 * and freeing the table destroys each chain it reaches.
 */
#include "bitmap_holders.h"

#include "job_context.h"
#include "record_readers.h"
#include "page_objects.h"
#include "spool_store.h"

#include <cstdlib>
#include <cstring>
#include <new>

BitmapHolder* BitmapHolder::Create(JobContext* job, SpoolStore** store, uint64_t offset) {
    SpoolStore* s = store ? *store : nullptr;
    if (!s)
        return nullptr;
    uint64_t run = 0;
    const uint8_t* p = s->Span(offset, run);
    uint64_t length = p ? BitmapDataLength(p, run) : 0;
    if (!length) {
        SetPageError(job, kPageErrorBadRecord);
        return nullptr;
    }
    void* mem = heapPrefixed(job);
    if (!mem) {
        SetPageError(job, kPageErrorMemory);
        return nullptr;
    }
    auto* h = new (mem) BitmapHolder;
    h->job = job;
    h->length = length;
    h->offset = offset;
    h->store = store;
    std::memcpy(&h->id, p, 2);
    // Ids 0 and 0x8000 stay in the store, while 0x8001 is copied. Clearing store leaves the copy
    // as the only source.
    if (h->id & 0x7FFF) {
        h->copy = static_cast<uint8_t*>(HeapAlloc(job->bitmapHeap, 0, length));
        if (!h->copy) {
            // kOwnsCopy is not set yet, so this frees the holder alone.
            h->Destroy();
            SetPageError(job, kPageErrorMemory);
            return nullptr;
        }
        std::memcpy(h->copy, p, length);
        h->flags |= kOwnsCopy;
        h->store = nullptr;
    }
    return h;
}

// Puts the heap handle in the eight bytes before the object, since Destroy passes JobHeapFree
// nothing but the object pointer.
void* BitmapHolder::heapPrefixed(JobContext* job) {
    if (!job->bitmapHeap)
        return nullptr;
    auto* p = static_cast<uint8_t*>(HeapAlloc(job->bitmapHeap, HEAP_ZERO_MEMORY, sizeof(BitmapHolder) + 8));
    if (!p)
        return nullptr;
    std::memcpy(p, &job->bitmapHeap, sizeof(HANDLE));
    return p + 8;
}

BitmapHolder::~BitmapHolder() {
    if ((flags & kOwnsCopy) && copy)
        HeapFree(job->bitmapHeap, 0, copy);
}

void BitmapHolder::Destroy() {
    this->~BitmapHolder();
    JobHeapFree(this);
}

uint8_t* BitmapHolder::Bitmap() {
    if (copy)
        return copy;
    uint64_t run = 0;
    uint8_t* p = store && *store ? (*store)->Span(offset, run) : nullptr;
    // A span shorter than the measured length gives null, not a partial bitmap.
    return p && run >= length ? p : nullptr;
}

uint32_t BitmapHolder::ByteLength() {
    uint8_t* p = Bitmap();
    if (!p)
        return 0;
    uint16_t shortLength;
    std::memcpy(&shortLength, p + 2, 2);
    // Zero in the 16-bit field at byte 2 means the length is the 32-bit value at byte 4.
    if (shortLength)
        return shortLength;
    uint32_t dataLength;
    std::memcpy(&dataLength, p + 4, 4);
    return dataLength;
}

BitmapTable* CreateBitmapTable(JobContext* job) {
    auto* t = static_cast<BitmapTable*>(std::calloc(1, sizeof(BitmapTable)));
    if (!t)
        return nullptr;
    t->capacity = job->record.bitmapTableCapacity;
    t->entries = reinterpret_cast<BitmapHolder**>(NewPointerArray(t->capacity));
    if (!t->entries) {
        std::free(t);
        return nullptr;
    }
    return t;
}

void FreeBitmapTable(BitmapTable* t) {
    if (!t)
        return;
    for (uint32_t i = 0; i < t->capacity && t->entries[i]; ++i) {
        for (BitmapHolder* h = t->entries[i]; h;) {
            // link must be read before Destroy frees the holder that contains it.
            BitmapHolder* next = h->link;
            h->Destroy();
            h = next;
        }
    }
    std::free(t->entries);
    std::free(t);
}
