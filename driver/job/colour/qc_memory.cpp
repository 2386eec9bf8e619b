/*
 * Hands out zero-filled global memory that stays locked from allocation to free, so callers work
 * with plain pointers and never see a handle. QCBlockAlloc keeps the block's address in front of
 * the payload for QCBlockFree, while a raw block goes back through FreeLockedBlock. Both kinds
 * pass the same optional fault counters, and a small table answers channel-order queries.
 */
#include "qc_memory.h"

#include <cstring>
#include <iterator>

#include "vkr/win/memory.h"

namespace {
QCSysFaults* g_faults = nullptr;

struct ChannelOrder {
    int bytes;
    int32_t positions[4];
};
constexpr ChannelOrder kChannelOrders[] = {
    {3, {0, 1, 2, -1}}, {3, {2, 1, 0, -1}}, {4, {1, 2, 3, 0}},  {4, {2, 1, 0, 3}},
    {4, {3, 2, 1, 0}},  {4, {0, 1, 2, 3}},  {3, {0, 1, 2, -1}},
};
} // namespace

void QCSys_SetFaults(QCSysFaults* faults) {
    g_faults = faults;
}

void* QCSys_AllocLocked(size_t bytes) {
    if (g_faults && ++g_faults->allocCalls == g_faults->failAlloc)
        return nullptr;
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    if (!handle)
        return nullptr;
    void* memory = GlobalLock(handle);
    if (!memory) {
        GlobalFree(handle);
        return nullptr;
    }
    if (g_faults)
        ++g_faults->live;
    return memory;
}

int FreeLockedBlock(void* address) {
    if (!address)
        return 1;
    HGLOBAL handle = GlobalHandle(address);
    if (!handle)
        return 1;
    // A refused free returns before the unlock, so the block stays locked and live keeps its
    // value.
    if (g_faults && ++g_faults->freeCalls == g_faults->failFree)
        return 1;
    GlobalUnlock(handle);
    if (GlobalFree(handle) != nullptr)
        return 1;
    if (g_faults)
        --g_faults->live;
    return 0;
}

void* QCBlockAlloc(uint32_t count, uint32_t size) {
    // Computed in 64 bits so that the limit check sees the true size: 0x10000000 x 16 + 8 would
    // wrap to 8 in 32 bits.
    uint64_t bytes = uint64_t(count) * size + 8;
    if (bytes > 0xFFFFFFFFu)
        return nullptr;
    auto* block = static_cast<uint8_t*>(QCSys_AllocLocked(static_cast<size_t>(bytes)));
    if (!block)
        return nullptr;
    std::memcpy(block, &block, sizeof(block));
    return block + 8;
}

void* QCBlockAllocRaw(uint32_t bytes) {
    if (bytes == 0)
        return nullptr;
    return QCSys_AllocLocked(bytes);
}

int QCBlockFree(void* payload) {
    if (!payload)
        return 0;
    void* address;
    std::memcpy(&address, static_cast<uint8_t*>(payload) - 8, sizeof(address));
    return FreeLockedBlock(address);
}

int QCPixel_GetChannelOrder(int layout, int* bytesPerPixel, int32_t positions[4]) {
    // An unknown layout also returns 0; it shows only as 0 bytes per pixel.
    ChannelOrder order{0, {0, 1, 0, 0}};
    if (layout >= 0 && layout < int(std::size(kChannelOrders)))
        order = kChannelOrders[layout];
    if (bytesPerPixel)
        *bytesPerPixel = order.bytes;
    if (positions)
        std::memcpy(positions, order.positions, sizeof(order.positions));
    return 0;
}
