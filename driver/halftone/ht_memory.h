// The system memory calls of the engine, with a hook that lets tests make any of them fail.
#pragma once

#include <cstddef>

#include "vkr/win/types.h"

namespace halftone {

// A system block: its handle and its locked address.
struct HtSysBlock {
    HGLOBAL handle = nullptr;
    void* memory = nullptr;
};

bool HtSysAlloc(size_t bytes, bool zeroFill, HtSysBlock& block);
bool HtSysFree(HGLOBAL handle);

// Tests count calls and refuse the n-th one (1-based); 0 refuses none.
struct HtSysFaults {
    long allocCalls = 0;
    long freeCalls = 0;
    long failAlloc = 0;
    long failFree = 0;
};
void HtSysSetFaults(HtSysFaults* faults);

} // namespace halftone
