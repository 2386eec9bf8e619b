#include "ht_memory.h"

#if __has_include("vkr/win/memory.h")
#include "vkr/win/memory.h"
#define HT_GLOBAL_MEMORY 1
#else
#include <cstdlib>
#endif

namespace halftone {

namespace {
HtSysFaults* g_faults = nullptr;
}

void HtSysSetFaults(HtSysFaults* faults) {
    g_faults = faults;
}

bool HtSysAlloc(size_t bytes, bool zeroFill, HtSysBlock& block) {
    block = HtSysBlock{};
    if (g_faults && ++g_faults->allocCalls == g_faults->failAlloc)
        return false;
#ifdef HT_GLOBAL_MEMORY
    HGLOBAL handle = GlobalAlloc(zeroFill ? GMEM_ZEROINIT : GMEM_FIXED, bytes);
    if (!handle)
        return false;
    void* memory = GlobalLock(handle);
    if (!memory) {
        GlobalFree(handle);
        return false;
    }
#else
    void* memory = zeroFill ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
    HGLOBAL handle = memory;
    if (!memory)
        return false;
#endif
    block.handle = handle;
    block.memory = memory;
    return true;
}

bool HtSysFree(HGLOBAL handle) {
    if (g_faults && ++g_faults->freeCalls == g_faults->failFree)
        return false;
#ifdef HT_GLOBAL_MEMORY
    GlobalUnlock(handle);
    return GlobalFree(handle) == nullptr;
#else
    std::free(handle);
    return true;
#endif
}

} // namespace halftone
