// The system memory calls of the engine. Test builds (VKR_HALFTONE_SEAMS) carry a hook that makes any of
// them fail; the deliverables do not.
#pragma once

#include <cstddef>
#include <new>

#include "vkr/win/types.h"

namespace halftone {

// A system block: its handle and its locked address.
struct HtSysBlock {
    HGLOBAL handle = nullptr;
    void* memory = nullptr;
};

bool HtSysAlloc(size_t bytes, bool zeroFill, HtSysBlock& block);
bool HtSysFree(HGLOBAL handle);

#if defined(VKR_HALFTONE_SEAMS)
// Tests count calls and refuse the n-th one (1-based); 0 refuses none.
struct HtSysFaults {
    long allocCalls = 0;
    long freeCalls = 0;
    long failAlloc = 0;
    long failFree = 0;
};
void HtSysSetFaults(HtSysFaults* faults);
#endif

// Scratch containers of the readers take their memory from the same system calls, so that a failing
// allocation there is one the tests can inject; the failure throws std::bad_alloc, which the entry points
// answer with code 1.
void* HtSysAllocOrThrow(size_t bytes);
void HtSysRelease(void* memory);

template <class T> struct HtSysAllocator {
    using value_type = T;
    HtSysAllocator() = default;
    template <class U> HtSysAllocator(const HtSysAllocator<U>&) {}
    T* allocate(size_t n) {
        if (n > size_t(-1) / sizeof(T))
            throw std::bad_alloc();
        return static_cast<T*>(HtSysAllocOrThrow(n * sizeof(T)));
    }
    void deallocate(T* p, size_t) { HtSysRelease(p); }
    template <class U> bool operator==(const HtSysAllocator<U>&) const { return true; }
};

} // namespace halftone
