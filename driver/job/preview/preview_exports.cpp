// Jobengine's preview exports: thin shims over the preview handle.
#include "preview.h"

namespace {

// These exports pass their arguments to the preview handle's functions and keep C++ exceptions
// from crossing the library boundary. Most go through guarded, which answers 0 for a null handle
// and for an exception, so a caller cannot tell these from the function's own failure result.
// JCPInit and JCPFree catch on their own because they do not return a status, and JCPCancelRender
// only tests the handle. The handle made by JCPInit is the first argument of the later calls,
// until JCPFree.
template <typename Fn> int32_t guarded(JCPHandle* h, Fn fn) {
    if (!h)
        return 0;
    try {
        return fn();
    } catch (...) {
        return 0;
    }
}

} // namespace

// An exception during set-up becomes a null handle, which guarded then turns into 0 in later
// calls.
VKR_API JCPHandle* JCPInit(const uint8_t* jobDataItem) {
    try {
        return JcpInit(jobDataItem);
    } catch (...) {
        return nullptr;
    }
}

VKR_API void JCPFree(JCPHandle* h) {
    try {
        JcpFree(h);
    } catch (...) {
    }
}

VKR_API int32_t JCPAnalyzePage(JCPHandle* h, LPCWSTR spoolFile) {
    return guarded(h, [&] { return JcpAnalyzePage(h, spoolFile); });
}

// JCPGetObjectCount, JCPGetObject and JCPSetObject are JCService under other names (exports.def).

VKR_API int32_t JCPGetObjectList(void*, void*, int32_t* out) {
    // The handle and the second argument are ignored: the answer is a fixed count of 1, and a null
    // out still counts as success.
    if (out)
        *out = 1;
    return 1;
}

VKR_API int32_t JCPGetWatermark(JCPHandle* h, uint8_t* record) {
    return guarded(h, [&] { return JcpGetWatermark(h, record); });
}

VKR_API int32_t JCPSetWatermark(JCPHandle* h, const uint8_t* record) {
    return guarded(h, [&] { return JcpSetWatermark(h, record); });
}

VKR_API int32_t JCPGetPagePrint(JCPHandle* h, int32_t page, int32_t* flag) {
    return guarded(h, [&] { return JcpGetPagePrint(h, page, flag); });
}

VKR_API int32_t JCPSetPagePrint(JCPHandle* h, int32_t page, int32_t flag) {
    return guarded(h, [&] { return JcpSetPagePrint(h, page, flag); });
}

VKR_API int32_t JCPDuplicateHandle(JCPHandle* h, JCPHandle** out) {
    return guarded(h, [&] { return JcpDuplicateHandle(h, out); });
}

VKR_API int32_t JCPSetLineScale(JCPHandle* h, int32_t scale) {
    return guarded(h, [&] { return JcpSetLineScale(h, scale); });
}

VKR_API int32_t JCPGetLineScale(JCPHandle* h, int32_t* scale) {
    return guarded(h, [&] { return JcpGetLineScale(h, scale); });
}

VKR_API int32_t JCPSetPrvPageHeader(JCPHandle* h, const JcpPageHeader* header) {
    return guarded(h, [&] { return JcpSetPageHeader(h, header); });
}

VKR_API int32_t JCPGetPrvPageHeader(JCPHandle* h, JcpPageHeader* header) {
    return guarded(h, [&] { return JcpGetPageHeader(h, header); });
}

VKR_API int32_t JCPSetPrevLineInfo(JCPHandle* h, int32_t index, const JcpLineInfo* info) {
    return guarded(h, [&] { return JcpSetLineInfo(h, index, info); });
}

VKR_API int32_t JCPGetPageData(JCPHandle* h, int32_t page, JcpPageData* out) {
    return guarded(h, [&] { return JcpGetPageData(h, page, out); });
}

// The unnamed fourth argument is accepted for the caller's signature and dropped; JCPRenderRectEx
// does the same.
VKR_API int32_t JCPRenderRect(JCPHandle* h, int32_t page, const JcpBitmapRequest* target, int32_t,
                              const int32_t* origin, float scale) {
    return guarded(h, [&] { return JcpRenderRect(h, page, target, origin, scale); });
}

VKR_API int32_t JCPRenderRectEx(JCPHandle* h, int32_t page, const JcpBitmapRequest* target, int32_t,
                                const int32_t* view, float scale, int32_t sheet) {
    return guarded(h, [&] { return JcpRenderRectEx(h, page, target, view, scale, sheet); });
}

VKR_API void JCPCancelRender(JCPHandle* h) {
    if (h)
        JcpCancelRender(h);
}

// Nothing known yet answers 0 and leaves the caller's value.
VKR_API int32_t JCPGetRenderProgress(JCPHandle* h, uint64_t* out) {
    return guarded(h, [&] {
        uint64_t v = JcpRenderProgress(h);
        // The value is zero only while no denominator is known. A render that has just started on
        // one file gives 0 over 1, packed as 1 shifted left by 32, so it is reported with result
        // 1.
        if (!v || !out)
            return 0;
        *out = v;
        return 1;
    });
}
