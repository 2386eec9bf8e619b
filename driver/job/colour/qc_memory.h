// The engine's block memory: moveable global blocks locked for their whole life, and the channel order of
// the pipeline's pixel layouts.
#pragma once

#include <cstddef>
#include <cstdint>

// Tests count the system allocations and frees and refuse the n-th one (1-based; 0 refuses none).
// live counts the blocks handed out and not yet freed.
struct QCSysFaults {
    long allocCalls = 0;
    long freeCalls = 0;
    long failAlloc = 0;
    long failFree = 0;
    long live = 0;
};
void QCSys_SetFaults(QCSysFaults* faults);

// Allocates a zero-filled moveable block and locks it; null when either step fails.
void* QCSys_AllocLocked(size_t bytes);

// Frees a block by its locked address: 0, or non-zero when the address is no live block or the free fails.
int FreeLockedBlock(void* address);

// count x size bytes behind an 8-byte header that holds the block's own locked address; zero-filled.
// Null when the block cannot be had or count x size + 8 does not fit 32 bits.
void* QCBlockAlloc(uint32_t count, uint32_t size);
// A block without header: its locked address, null for 0 bytes or failure.
void* QCBlockAllocRaw(uint32_t bytes);
// Frees a QCBlockAlloc block through the address stored in front of it; null is accepted (0).
int QCBlockFree(void* payload);

template <typename T> T* QCBlockNew(uint32_t count = 1) {
    return static_cast<T*>(QCBlockAlloc(count, static_cast<uint32_t>(sizeof(T))));
}

// Bytes per pixel and the positions of R, G, B and the padding byte (-1 when the layout has none).
int QCPixel_GetChannelOrder(int layout, int* bytesPerPixel, int32_t positions[4]);
