// A raster library for the tests: keeps the raster stage's job states and counts jobs left open. Its
// IRAC_EndJob, like the real one, does nothing while a page is open.
#include "irac_records.h"
#include "vkr/win/types.h"

namespace {

struct DoubleJob {
    int state = 1; // 1 started, 2 page open, 4 page ended
};
int openJobs = 0;
int failStartPage = 0;

} // namespace

VKR_API int32_t IRAC_StartJob(IracJob** handle, const IracModeRecord*, const IracSizeRecord*,
                              const IracOffsetRecord*, int16_t*, const IracAllocatorTable*) {
    *handle = reinterpret_cast<IracJob*>(new DoubleJob);
    ++openJobs;
    return 0;
}
VKR_API void IRAC_EndJob(IracJob* job) {
    auto* j = reinterpret_cast<DoubleJob*>(job);
    if (!j || (j->state != 1 && j->state != 4))
        return;
    delete j;
    --openJobs;
}
VKR_API int32_t IRAC_StartPage(IracJob* job, int32_t, const uint8_t*) {
    auto* j = reinterpret_cast<DoubleJob*>(job);
    if (failStartPage)
        return failStartPage;
    j->state = 2;
    return 0;
}
VKR_API int32_t IRAC_EndPage(IracJob* job) {
    auto* j = reinterpret_cast<DoubleJob*>(job);
    if (j->state != 2)
        return 52;
    j->state = 4;
    return 0;
}
VKR_API int32_t IRAC_DrawData(IracJob*, const IracLineRecord*) {
    return 0;
}
VKR_API void IRAC_AbortJob(IracJob* job) {
    delete reinterpret_cast<DoubleJob*>(job);
    --openJobs;
}
// The value-setting entry: records its arguments.
int setValueCalls = 0, setValueSelector = 0;
const void* setValueArgument = nullptr;
bool setValueZeroed = false;
VKR_API int32_t IRAC_SetValue(IracJob*, int32_t selector, const void* argument, const uint8_t* buffer) {
    ++setValueCalls;
    setValueSelector = selector;
    setValueArgument = argument;
    setValueZeroed = true;
    for (int i = 0; i < 32; ++i)
        setValueZeroed = setValueZeroed && buffer[i] == 0;
    return 7; // not examined
}
VKR_API void DoubleSetValue(int32_t* calls, int32_t* selector, const void** argument, int32_t* zeroed) {
    *calls = setValueCalls;
    *selector = setValueSelector;
    *argument = setValueArgument;
    *zeroed = setValueZeroed;
}
VKR_API int32_t DoubleOpenJobs() {
    return openJobs;
}
VKR_API void DoubleFailStartPage(int32_t code) {
    failStartPage = code;
}
