#include "ht_pool.h"

#include "ht_memory.h"
#include "ht_records.h"

namespace halftone {

HtPool* HtPoolCreate(int32_t* code) {
    HtSysBlock block;
    if (!HtSysAlloc(sizeof(HtPool), true, block)) {
        if (code)
            *code = HT_ALLOC_FAILED;
        return nullptr;
    }
    auto* pool = static_cast<HtPool*>(block.memory);
    pool->handle = block.handle;
    pool->bytes = sizeof(HtPool);
    if (code)
        *code = HT_OK;
    return pool;
}

void* HtPoolAlloc(HtPool* pool, uint64_t bytes, int32_t zeroFill, int32_t* code) {
    if (!code)
        return nullptr;
    if (!pool) {
        *code = HT_MISSING;
        return nullptr;
    }
    HtPoolSlot* slot = nullptr;
    HtPool* last = pool;
    for (HtPool* block = pool; block && !slot; block = block->next) {
        last = block;
        for (HtPoolSlot& s : block->slots)
            if (!s.memory) {
                slot = &s;
                break;
            }
    }
    if (!slot) {
        HtPool* grown = HtPoolCreate(code);
        if (!grown)
            return nullptr;
        last->next = grown;
        slot = &grown->slots[0];
    }
    HtSysBlock block;
    if (!HtSysAlloc(static_cast<size_t>(bytes), zeroFill != 0, block)) {
        *code = HT_ALLOC_FAILED;
        return nullptr;
    }
    slot->memory = block.memory;
    slot->handle = block.handle;
    slot->bytes = bytes;
    *code = HT_OK;
    return block.memory;
}

int32_t HtPoolFree(HtPool* pool, void* memory) {
    if (!memory)
        return HT_OK;
    if (!pool)
        return HT_MISSING;
    for (HtPool* block = pool; block; block = block->next)
        for (HtPoolSlot& s : block->slots)
            if (s.memory == memory) {
                if (!s.handle)
                    return HT_MISSING;
                if (!HtSysFree(s.handle))
                    return HT_FREE_FAILED;
                s = HtPoolSlot{};
                return HT_OK;
            }
    return HT_MISSING;
}

int32_t HtPoolDestroy(HtPool* pool) {
    if (!pool)
        return HT_MISSING;
    bool failed = false;
    for (HtPool* block = pool; block; block = block->next)
        for (HtPoolSlot& s : block->slots)
            if (s.memory) {
                if (!HtSysFree(s.handle))
                    failed = true;
                s = HtPoolSlot{};
            }
    // The blocks go last; a block's link is read before the block itself is freed.
    for (HtPool* block = pool; block;) {
        HtPool* next = block->next;
        if (!HtSysFree(block->handle))
            failed = true;
        block = next;
    }
    return failed ? HT_FREE_FAILED : HT_OK;
}

int64_t HtPoolWorkSize(const HtPool* pool) {
    int64_t total = 0;
    for (const HtPool* block = pool; block; block = block->next) {
        total += static_cast<int64_t>(block->bytes);
        for (const HtPoolSlot& s : block->slots)
            if (s.memory)
                total += static_cast<int64_t>(s.bytes);
    }
    return total;
}

} // namespace halftone
