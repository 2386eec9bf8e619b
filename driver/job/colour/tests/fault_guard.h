// Installs the allocation fault hook for the life of the object.
#pragma once

#include "qc_memory.h"

struct FaultGuard {
    QCSysFaults faults;
    explicit FaultGuard(long failAlloc = 0, long failFree = 0) {
        faults.failAlloc = failAlloc;
        faults.failFree = failFree;
        QCSys_SetFaults(&faults);
    }
    ~FaultGuard() { QCSys_SetFaults(nullptr); }
    FaultGuard(const FaultGuard&) = delete;
    FaultGuard& operator=(const FaultGuard&) = delete;
};
