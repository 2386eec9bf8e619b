#include "ht_memory.h"

#include "vkr/win/memory.h"

namespace halftone {

#if defined(VKR_HALFTONE_SEAMS)
namespace {
HtSysFaults* g_faults = nullptr;
bool allocRefused() {
    return g_faults && ++g_faults->allocCalls == g_faults->failAlloc;
}
bool freeRefused() {
    return g_faults && ++g_faults->freeCalls == g_faults->failFree;
}
} // namespace

void HtSysSetFaults(HtSysFaults* faults) {
    g_faults = faults;
}
#else
namespace {
constexpr bool allocRefused() {
    return false;
}
constexpr bool freeRefused() {
    return false;
}
} // namespace
#endif

bool HtSysAlloc(size_t bytes, bool zeroFill, HtSysBlock& block) {
    block = HtSysBlock{};
    if (allocRefused())
        return false;
    HGLOBAL handle = GlobalAlloc(zeroFill ? GMEM_ZEROINIT : GMEM_FIXED, bytes);
    if (!handle)
        return false;
    void* memory = GlobalLock(handle);
    if (!memory) {
        GlobalFree(handle);
        return false;
    }
    block.handle = handle;
    block.memory = memory;
    return true;
}

bool HtSysFree(HGLOBAL handle) {
    if (freeRefused())
        return false;
    GlobalUnlock(handle);
    return GlobalFree(handle) == nullptr;
}

void* HtSysAllocOrThrow(size_t bytes) {
    HtSysBlock block;
    if (!HtSysAlloc(bytes ? bytes : 1, false, block))
        throw std::bad_alloc();
    return block.memory;
}

void HtSysRelease(void* memory) {
    if (memory)
        HtSysFree(GlobalHandle(memory));
}

} // namespace halftone
