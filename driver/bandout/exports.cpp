// The exported entry points: thin shims over the job object; nothing is thrown across them.
#include "band_job.h"

#include "vkr/win/types.h"

#include <new>

using bandout::BandJob;

namespace {

BandJob* job(void* handle) {
    return static_cast<BandJob*>(handle);
}

} // namespace

VKR_API int32_t InitJob(void** handle, const void* jobRecord, const void* modules, const void* option) {
    bandout::BandJobRecord j;
    bandout::BandOptionRecord o;
    if (bandout::ConvertJobRecord(jobRecord, j) != 0 || bandout::ConvertOptionRecord(option, o) != 0)
        return -1;
    if (!handle)
        return -5;
    *handle = nullptr;
    if (!modules)
        return -10;
    auto* created = new (std::nothrow) BandJob;
    if (!created)
        return -4;
    const int r = created->StartJob(j, *static_cast<const bandout::BandModuleRecord*>(modules), o);
    if (r != 0) {
        delete created;
        return r;
    }
    *handle = created;
    return 0;
}

VKR_API int32_t InitPage(void* handle, const void* pageRecord) {
    bandout::BandPageRecord page;
    if (bandout::ConvertPageRecord(pageRecord, page) != 0)
        return -1;
    if (!handle)
        return -5;
    return job(handle)->StartPage(page);
}

VKR_API int32_t BandOut(void* handle, const bandout::BandRect* band, const bandout::BandImage* image,
                        const bandout::BandImage* second, const bandout::BandRect* imageRect,
                        const void* position) {
    if (!handle)
        return -5;
    return job(handle)->BandOut(band, image, second, imageRect, position);
}

VKR_API int32_t TerminatePage(void* handle) {
    if (!handle)
        return -5;
    return job(handle)->EndPage();
}

VKR_API int32_t DestroyJob(void* handle) {
    if (!handle)
        return -5;
    const int r = job(handle)->EndJob();
    delete job(handle);
    return r;
}

VKR_API int32_t ResetJob(void** handle, const void* jobRecord, const void* modules, const void* option) {
    bandout::BandJobRecord j;
    bandout::BandOptionRecord o;
    if (bandout::ConvertJobRecord(jobRecord, j) != 0 || bandout::ConvertOptionRecord(option, o) != 0)
        return -1;
    if (!handle || !*handle)
        return -5;
    if (!modules)
        return -10;
    return job(*handle)->ResetJob(j, *static_cast<const bandout::BandModuleRecord*>(modules), o);
}

VKR_API int32_t TerminatePageEx(void* handle, const bandout::BandPageEndRecord* record) {
    if (!handle)
        return -5;
    if (record)
        job(handle)->SetPageEnd(*record);
    return job(handle)->EndPage();
}
