/*
 * Keeps a job's bitmaps in numbered slots and, separately, a bounded cache of them in order of
 * last use. The cache is an array whose entries form a doubly linked list by index, most recent at
 * head and next to be evicted at tail. CacheUse drives it: a bitmap already cached moves to the
 * front, and a new one evicts others until count and size fit. The first two bytes of a bitmap
 * carry its cache number, and its kCached flag has to agree with the entries.
 */
#include "object_cache.h"

#include "bitmap_holders.h"
#include "job_context.h"
#include "output_bridge.h"

#include <cstdlib>
#include <cstring>

int32_t StoreBitmap(BitmapTable* table, BitmapHolder* holder, uint32_t slot) {
    if (!table || slot == 0 || slot > table->capacity)
        return 0;
    table->cursor = slot;
    BitmapHolder*& entry = table->entries[slot - 1];
    // A second bitmap for a filled slot goes to the end of the chain; a null holder empties the
    // slot instead and answers 1.
    if (entry && holder) {
        BitmapHolder* last = entry;
        while (last->link)
            last = last->link;
        last->link = holder;
        return -1;
    }
    entry = holder;
    return 1;
}

ObjectCache* CacheCreate(JobContext* job, uint32_t capacity, uint64_t limit) {
    auto* c = static_cast<ObjectCache*>(std::calloc(1, sizeof(ObjectCache)));
    if (!c)
        return nullptr;
    c->job = job;
    // Without a size limit the capacity is 0, no entries are allocated, and CacheUse just zeroes
    // bitmap numbers.
    c->capacity = limit ? capacity : 0;
    c->limit = limit;
    c->head = -1;
    if (c->capacity) {
        c->entries = static_cast<CacheEntry*>(std::calloc(c->capacity, sizeof(CacheEntry)));
        if (!c->entries) {
            std::free(c);
            return nullptr;
        }
    }
    return c;
}

void CacheFree(ObjectCache* c) {
    if (!c)
        return;
    std::free(c->entries);
    std::free(c);
}

namespace {

uint16_t numberWord(BitmapHolder* h) {
    uint16_t n = 0;
    if (uint8_t* p = h->Bitmap())
        std::memcpy(&n, p, 2);
    return n;
}

void setNumberWord(BitmapHolder* h, uint16_t n) {
    if (uint8_t* p = h->Bitmap())
        std::memcpy(p, &n, 2);
}

void unlink(ObjectCache* c, int32_t i) {
    CacheEntry& e = c->entries[i];
    // A new entry is not in the list yet, so its neighbours must not be changed.
    if (e.previous == -2 || e.next == -2)
        return;
    if (e.previous >= 0)
        c->entries[e.previous].next = e.next;
    else if (c->head == i)
        c->head = e.next;
    if (e.next >= 0)
        c->entries[e.next].previous = e.previous;
    else if (c->tail == i)
        c->tail = e.previous >= 0 ? e.previous : 0;
}

} // namespace

void CacheTouch(ObjectCache* c, int32_t i) {
    if (!c || i < 0 || uint32_t(i) >= c->capacity)
        return;
    CacheEntry& e = c->entries[i];
    // A previous of -1 marks the head, which is already in front.
    if (e.previous == -1)
        return;
    unlink(c, i);
    e.previous = -1;
    e.next = c->head;
    if (c->head >= 0)
        c->entries[c->head].previous = i;
    else
        c->tail = i;
    c->head = i;
}

void CacheEvict(ObjectCache* c, int32_t i) {
    if (!c || i < 0 || uint32_t(i) >= c->capacity)
        return;
    CacheEntry& e = c->entries[i];
    if (!e.holder && e.next == 0 && e.previous == 0)
        return;
    if (e.holder) {
        if (e.holder->Bitmap())
            e.holder->flags &= ~uint32_t{BitmapHolder::kCached};
        e.holder = nullptr;
    }
    c->total = c->total > e.size ? c->total - e.size : 0;
    if (c->count > 0)
        c->count -= 1;
    if (OutputOpsTable* t = OutTable(c->job); t && t->slots.checkContext)
        t->slots.checkContext(c->job, uint32_t(i) + 1);
    // The links are needed here, so they are zeroed, which marks the entry free, only afterwards.
    unlink(c, i);
    if (c->head < 0)
        c->tail = 0;
    e.next = e.previous = 0;
    e.size = 0;
}

void CacheUse(ObjectCache* c, BitmapHolder* h, uint32_t evict) {
    if (!c || !h)
        return;
    if (c->capacity == 0) {
        setNumberWord(h, 0);
        return;
    }
    uint16_t word = numberWord(h);
    bool cached = h->flags & BitmapHolder::kCached;
    if (cached)
        setNumberWord(h, word | 0x8000);
    // The number in an uncached bitmap only says that it wants caching; the first free slot
    // replaces it. A 7 stored in slot 0 becomes 1, and 0x8001 on the next use.
    uint32_t number = word & 0x7FFF;
    if (!number)
        return;
    if (cached) {
        // A number from the spool data is only trusted within the capacity.
        if (number <= c->capacity)
            CacheTouch(c, int32_t(number) - 1);
        return;
    }
    if (evict && evict <= c->capacity)
        CacheEvict(c, int32_t(evict) - 1);
    if (c->count >= c->capacity && c->tail >= 0)
        CacheEvict(c, c->tail);
    uint64_t size = h->ByteLength();
    // A bitmap larger than the limit empties the cache and is then stored all the same.
    while (c->count > 0 && c->total + size > c->limit)
        CacheEvict(c, c->tail);
    uint32_t free = 0;
    while (free < c->capacity && c->entries[free].holder)
        ++free;
    if (free == c->capacity)
        return;
    // The -2 in next makes the unlink inside CacheTouch skip this entry before it is put in front.
    c->entries[free] = {-2, 0, h, size};
    setNumberWord(h, uint16_t(free + 1));
    h->flags |= BitmapHolder::kCached;
    c->count += 1;
    c->total += size;
    CacheTouch(c, int32_t(free));
}
