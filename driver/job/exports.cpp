// Jobengine's job exports: thin shims over the job context.
#include "job_flow.h"

#include <exception>

extern "C" {

VKR_API JobContext* JCStartDoc(JobRecord* record, void* devmode, PrintObject* out, PrinterInfoRecord* info,
                               uint32_t flags) {
    try {
        return JobStart(record, devmode, out, info, flags);
    } catch (...) {
        return nullptr;
    }
}

// A null job prints nothing, so it is not reported as printed.
VKR_API int32_t JCSendPage(JobContext* job, uint8_t* block, int32_t size, LPCWSTR path, int32_t lastCopy,
                           uint32_t mask, PageInfoRecord* info) {
    if (!job)
        return 0;
    try {
        return JobSendPage(job, block, size, path, lastCopy, mask, info);
    } catch (...) {
        return 0;
    }
}

VKR_API int32_t JCEndDoc(JobContext* job) {
    if (!job)
        return 1;
    try {
        return JobEnd(job);
    } catch (...) {
        return 0;
    }
}

VKR_API int32_t JCAbortDoc(JobContext* job) {
    if (!job)
        return 1;
    try {
        return JobAbort(job);
    } catch (...) {
        return 0;
    }
}

VKR_API int32_t JCService(void*, void*) {
    return 1;
}

} // extern "C"
