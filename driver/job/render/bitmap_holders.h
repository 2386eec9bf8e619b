// Bitmaps behind bit-block records and the job's table that lets later records name an earlier bitmap
// by its cache id.
#pragma once

#include <cstdint>

struct JobContext;
class SpoolStore;

class BitmapHolder {
public:
    enum Flag : uint32_t { kOwnsCopy = 0x80000000, kCacheable = 0x1, kCached = 0x2 };
    // Over the bitmap at a payload offset; a bitmap with a cache id is copied, so it outlives its page.
    static BitmapHolder* Create(JobContext* job, SpoolStore** store, uint64_t offset);
    virtual ~BitmapHolder();
    virtual void Destroy();
    virtual void Reserved() {}
    // Bytes of bitmap data (behind the 8- or 16-byte head).
    virtual uint32_t ByteLength();

    // The bitmap's first byte (its head), re-resolved through the store unless copied.
    uint8_t* Bitmap();

    uint64_t length = 0; // rounded total length
    uint64_t offset = 0;
    uint8_t* copy = nullptr;
    SpoolStore** store = nullptr;
    uint16_t id = 0;
    uint32_t flags = 0;
    BitmapHolder* link = nullptr;
    JobContext* job = nullptr;

private:
    static void* heapPrefixed(JobContext* job);
};

struct BitmapTable {
    uint32_t cursor;
    uint32_t capacity;
    BitmapHolder** entries; // entry id (1-based) at entries[id - 1]
};

BitmapTable* CreateBitmapTable(JobContext* job);
// Holders of entries 1, 2, ... up to the first empty one, then the entries and the table.
void FreeBitmapTable(BitmapTable* table);
