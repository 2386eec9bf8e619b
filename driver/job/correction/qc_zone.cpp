/*
 * Hands out memory blocks, each behind a header that chains it into its zone's list from oldest to
 * newest and carries its reference count. Allocation and QCMem_Free keep the list and the zone's
 * byte totals in step. Freeing ignores the count; QCMem_FreeScratch is what looks at it and frees
 * the blocks at 0. QCMem_DestroyZone frees every listed block whatever its count, then the zone,
 * so no payload may be used after it.
 */
#include "qc_zone.h"

#include <cstdarg>
#include <cstdio>

#include "qc_memory.h"

namespace {

constexpr uint32_t kHeader = sizeof(QCBlockHeader);

void* allocate(QCZone* zone, uint32_t size, bool zero, uint16_t refCount) {
    if (!zone) {
        QCDebugPrint("error !! :zone is NULL\n");
        return nullptr;
    }
    // Added in 64 bits, because 0xFFFFFFF0 plus 40 would wrap to 24 in 32 bits and could pass both
    // checks below.
    uint64_t bytes = uint64_t(size) + kHeader;
    // A limit of 0 means none; otherwise it is held against inUse, which counts the headers too,
    // unlike payloadBytes.
    if (zone->limit != 0 && uint64_t(zone->limit) < uint64_t(zone->inUse) + bytes)
        return nullptr;
    // Any size whose header would not fit 32 bits is refused, not only an exact wrap to 0.
    if (bytes > 0xFFFFFFFFu)
        return nullptr;
    auto* h = static_cast<QCBlockHeader*>(QCBlockAllocZero(uint32_t(bytes), zero));
    if (!h)
        return nullptr;
    h->size = size;
    h->newer = nullptr;
    h->older = zone->last;
    if (zone->last)
        zone->last->newer = h;
    if (!zone->first)
        zone->first = h;
    zone->last = h;
    ++zone->count;
    zone->payloadBytes += int32_t(size);
    zone->inUse += uint32_t(bytes);
    if (zone->inUse > zone->peak)
        zone->peak = zone->inUse;
    h->zone = zone;
    h->refCount = refCount;
    return reinterpret_cast<uint8_t*>(h) + kHeader;
}

} // namespace

void* QCBlockAllocZero(uint32_t size, int) {
    // The system blocks come zero-filled in any case.
    return QCBlockAlloc(1, size);
}

QCZone* QCMem_CreateZone() {
    return static_cast<QCZone*>(QCBlockAllocZero(sizeof(QCZone), 1));
}

void QCMem_DestroyZone(QCZone* zone) {
    if (!zone)
        return;
    for (QCBlockHeader* h = zone->first; h;) {
        QCBlockHeader* next = h->newer;
        QCBlockFree(h);
        h = next;
    }
    QCBlockFree(zone);
}

// An unowned block starts at count 0, so the next sweep takes it unless someone retains it first.
void* QCMem_Calloc(QCZone* zone, uint32_t size, int unowned) {
    return allocate(zone, size, true, unowned ? 0 : 1);
}

void* QCMem_Malloc(QCZone* zone, uint32_t size) {
    return allocate(zone, size, false, 1);
}

void QCMem_Free(void* payload) {
    if (!payload) {
        QCDebugPrint("QCMem_Free error !! NULL pointer\n");
        return;
    }
    QCBlockHeader* h = QCMem_Header(payload);
    QCZone* zone = h->zone;
    if (!zone)
        return;
    if (zone->first == h)
        zone->first = h->newer;
    if (zone->last == h)
        zone->last = h->older;
    if (h->older)
        h->older->newer = h->newer;
    if (h->newer)
        h->newer->older = h->older;
    --zone->count;
    zone->inUse -= h->size + kHeader;
    zone->payloadBytes -= int32_t(h->size);
    QCBlockFree(h);
}

void QCMem_FreeScratch(QCZone* zone) {
    if (!zone) {
        QCDebugPrint("error !! :zone is NULL\n");
        return;
    }
    for (QCBlockHeader* h = zone->first; h;) {
        // Read before the free, since QCMem_Free gives h back.
        QCBlockHeader* next = h->newer;
        if (h->refCount == 0)
            QCMem_Free(reinterpret_cast<uint8_t*>(h) + kHeader);
        h = next;
    }
}

int QCDebugPrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = std::vprintf(format, args);
    va_end(args);
    return n;
}
