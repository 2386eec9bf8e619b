// The exported entry points: argument shapes of the band writer, the work done by the Ht functions.
#include "ht_engine.h"
#include "ink_config.h"

using namespace halftone;

namespace {

// No exception leaves the library: a failed allocation answers its code, anything else "missing";
// count-returning entries answer their own failure value.
template <class R, class F> R guarded(R allocFailed, R otherFailure, F&& work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return allocFailed;
    } catch (...) {
        return otherFailure;
    }
}

} // namespace

VKR_API int32_t OxhtInit(HalftoneHandle** handleOut, int32_t version, const HalftoneInitRecord* record) {
    return guarded(int32_t(HT_ALLOC_FAILED), int32_t(HT_MISSING),
                   [&] { return HtInitialize(handleOut, version, record); });
}

VKR_API int32_t OxhtEnd(HalftoneHandle* handle) {
    return guarded(int32_t(HT_ALLOC_FAILED), int32_t(HT_MISSING),
                   [&] { return handle ? HtPoolDestroy(handle->pool) : int32_t(HT_OK); });
}

VKR_API int32_t Halftone(HalftoneHandle* handle, const uint8_t* const* sourceLines,
                         uint8_t* const* outputLines, uint64_t outputStride, int32_t firstPixel,
                         int32_t pixelCount, int32_t xPosition, int32_t lineCount, int32_t lineNumber,
                         int32_t, int32_t) {
    return guarded(int32_t(HT_ALLOC_FAILED), int32_t(HT_MISSING), [&] {
        return HtHalftoneBand(handle, sourceLines, outputLines, outputStride, firstPixel, pixelCount,
                              xPosition, lineCount, lineNumber);
    });
}

VKR_API int32_t HalftonePageEnd(HalftoneHandle* handle) {
    if (!handle || handle->state != 0 || !handle->engineCell || !*handle->engineCell)
        return HT_BAD_PAGE_HANDLE;
    HtEngine* e = *handle->engineCell;
    if (!e->band || !e->screening)
        return HT_BAD_PAGE_HANDLE;
    e->noise = kNoiseStart;
    return HT_OK;
}

VKR_API int64_t OxhtWorkSize(HalftoneHandle* handle) {
    return handle ? HtPoolWorkSize(handle->pool) : 0;
}

// The failure value is -1 in the whole 64-bit result, so that a 64-bit caller reads it as negative.
namespace {

int64_t HtOutColorOrder(uint8_t* buffer, int32_t length, int32_t version, const HalftoneInitRecord* record) {
    if (version != kInterfaceVersion || !record)
        return -1;
    int32_t inkSet = HtQueryInkSet(record->primary, record->output, record->dataModule);
    PlaneList list;
    if (!record->output || !HtPlaneListFor(record->output->inkConfig, inkSet, true, list) || !buffer)
        return -1;
    if (list.count <= 0 || length < list.count)
        return -1;
    for (int i = 0; i < list.count; ++i)
        buffer[i] = list.codes[i];
    return list.count;
}

} // namespace

VKR_API int64_t HalftoneOutColorOrder(uint8_t* buffer, int32_t length, int32_t version,
                                      const HalftoneInitRecord* record) {
    return guarded(int64_t(-1), int64_t(-1),
                   [&] { return HtOutColorOrder(buffer, length, version, record); });
}

VKR_API int32_t HalftoneOutColorNum(int32_t inkConfig) {
    if (inkConfig < 0 || inkConfig >= kInkConfigCount)
        return 0;
    return InkConfigOutputTable[inkConfig].planes;
}
