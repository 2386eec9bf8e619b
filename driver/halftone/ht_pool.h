// HtPool: every allocation of a job, in chained blocks of 30 slots, released together at job end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "vkr/win/types.h"

namespace halftone {

constexpr int kPoolSlots = 30;

struct HtPoolSlot {
    void* memory;
    HGLOBAL handle;
    uint64_t bytes;
};

struct HtPool {
    HtPool* next;
    HGLOBAL handle;
    uint64_t bytes;
    HtPoolSlot slots[kPoolSlots];
};

HtPool* HtPoolCreate(int32_t* code);
void* HtPoolAlloc(HtPool* pool, uint64_t bytes, int32_t zeroFill, int32_t* code);
int32_t HtPoolFree(HtPool* pool, void* memory);
int32_t HtPoolDestroy(HtPool* pool);
int64_t HtPoolWorkSize(const HtPool* pool);

// Zero-filled plain record or array from the pool; zero bytes are every record's starting state.
template <typename T> T* HtPoolNew(HtPool* pool, int32_t* code, size_t count = 1) {
    static_assert(std::is_trivially_destructible_v<T> && std::is_trivially_copyable_v<T>);
    return static_cast<T*>(HtPoolAlloc(pool, sizeof(T) * count, 1, code));
}

} // namespace halftone
