// Memory zones of the correction engine: every block carries a reference count and goes back at the
// zone's next sweep once nobody holds it.
#pragma once

#include <cstdint>

struct QCZone;

struct QCBlockHeader {
    uint32_t size;
    QCBlockHeader* older;
    QCBlockHeader* newer;
    uint16_t refCount;
    QCZone* zone;
};
static_assert(sizeof(QCBlockHeader) == 40, "the payload stands 40 bytes behind its header");

struct QCZone {
    QCBlockHeader* first;
    QCBlockHeader* last;
    int32_t count;
    int32_t payloadBytes;
    uint32_t inUse;
    uint32_t peak;
    uint32_t limit;
};

// A locked moveable block of size bytes behind the 8-byte word that holds its own address; null when
// size + 8 does not fit 32 bits or the block cannot be had.
void* QCBlockAllocZero(uint32_t size, int zeroFill);

QCZone* QCMem_CreateZone();
void QCMem_DestroyZone(QCZone* zone);
void* QCMem_Calloc(QCZone* zone, uint32_t size, int unowned);
void* QCMem_Malloc(QCZone* zone, uint32_t size);
void QCMem_Free(void* payload);
void QCMem_FreeScratch(QCZone* zone);
int QCDebugPrint(const char* format, ...);

inline QCBlockHeader* QCMem_Header(const void* payload) {
    return reinterpret_cast<QCBlockHeader*>(const_cast<uint8_t*>(static_cast<const uint8_t*>(payload)) - 40);
}
inline void QCMem_Retain(void* payload) {
    ++QCMem_Header(payload)->refCount;
}
inline void QCMem_Release(void* payload) {
    if (!payload)
        return;
    QCBlockHeader* h = QCMem_Header(payload);
    if (h->refCount)
        --h->refCount;
}
inline uint32_t QCMem_Size(const void* payload) {
    return payload ? QCMem_Header(payload)->size : 0;
}
inline QCZone* QCMem_ZoneOf(const void* payload) {
    return payload ? QCMem_Header(payload)->zone : nullptr;
}
