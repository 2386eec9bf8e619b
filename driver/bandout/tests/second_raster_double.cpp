// A second raster library for the tests: records its calls and what its job start was given; its 503 has
// the shape of halftoning's table-refresh callback.
#include "irac_records.h"
#include "vkr/win/types.h"

#include <cstring>
#include <string>

namespace {

struct Calls {
    int starts = 0, ends = 0, pages = 0, refreshes = 0, badContext = 0;
    int32_t verticalSize = 0, fileBytes = 0, firstByte = -1;
    bool primary = false, work = false, getValue = false, noWrite = false;
    int failPage = 0;
};
Calls calls;
int job = 0;

} // namespace

VKR_API int32_t SecondStartJob(void** handle, const uint8_t** fileData, int32_t* verticalSize,
                               IracJob* primary, void* work, void* getValue,
                               const IracAllocatorTable* table) {
    ++calls.starts;
    calls.verticalSize = *verticalSize;
    calls.fileBytes = static_cast<int32_t>(reinterpret_cast<const uint32_t*>(fileData + 1)[0]);
    calls.firstByte = (*fileData)[0];
    calls.primary = primary != nullptr;
    calls.work = work != nullptr;
    calls.getValue = getValue != nullptr;
    calls.noWrite = table && !table->WriteOutput && !table->LoadModeBlock && table->Allocate;
    *handle = &job;
    return 0;
}
VKR_API int32_t SecondEndJob(void* handle) {
    calls.ends += handle == &job;
    return 0;
}
VKR_API int32_t SecondRefresh(void* context, void*, int32_t) {
    ++calls.refreshes;
    calls.badContext += context != &job;
    return 0;
}
VKR_API int32_t SecondStartPage(void* handle) {
    calls.pages += handle == &job;
    return calls.failPage;
}
// starts, ends, pages, refreshes, bad contexts, vertical size, file bytes, first byte, and the flags
VKR_API void SecondCalls(int32_t* out) {
    const int32_t values[] = {
        calls.starts,    calls.ends,       calls.pages,
        calls.refreshes, calls.badContext, calls.verticalSize,
        calls.fileBytes, calls.firstByte,  calls.primary && calls.work && calls.getValue,
        calls.noWrite};
    std::memcpy(out, values, sizeof values);
}
VKR_API void SecondReset(int32_t failPage) {
    calls = Calls{};
    calls.failPage = failPage;
}
