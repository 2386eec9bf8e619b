// The exported entry points: thin shims over the job functions.
#include "irac_job.h"
#include "vkr/win/types.h"

// The result code comes back unchanged, so the job function alone decides what the caller sees;
// the argument order must match irac::StartJob one for one.
VKR_API int32_t IRAC_StartJob(IracJob** handle, const IracModeRecord* mode, const IracSizeRecord* size,
                              const IracOffsetRecord* offsets, int16_t* pair,
                              const IracAllocatorTable* table) {
    return irac::StartJob(handle, mode, size, offsets, pair, table);
}
VKR_API void IRAC_EndJob(IracJob* job) {
    irac::EndJob(job);
}
VKR_API int32_t IRAC_StartPage(IracJob* job, int32_t xStart, const uint8_t* colourCodes) {
    return irac::StartPage(job, xStart, colourCodes);
}
VKR_API int32_t IRAC_EndPage(IracJob* job) {
    return irac::EndPage(job);
}
VKR_API int32_t IRAC_DrawData(IracJob* job, const IracLineRecord* lines) {
    return irac::DrawData(job, lines);
}
// Takes no job, only records of the kinds IRAC_StartJob takes, so sizes can be asked for before a
// handle exists.
VKR_API int32_t IRAC_GetMemorySize(const IracModeRecord* mode, const IracSizeRecord* size,
                                   const IracOffsetRecord* offsets, IracMemorySizes* out,
                                   const IracAllocatorTable* table) {
    return irac::GetMemorySize(mode, size, offsets, out, table);
}
// Like IRAC_EndJob it returns nothing, so no failure can reach the caller through a result code.
VKR_API void IRAC_AbortJob(IracJob* job) {
    irac::AbortJob(job);
}
VKR_API int32_t IRAC_GetValue(IracJob* job, int32_t selector, IracValueRecord* out) {
    return irac::GetValue(job, selector, out);
}
