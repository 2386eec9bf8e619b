// A band writer for the benchmark, named as the job's band writer in the data file. It runs in the
// benchmark's own process and is steered through its 600 entries:
// - forward: 10 to 16 go to the real band writer unchanged;
// - sink: every call is answered at once and nothing reaches a band writer, so that a job costs only
//   what comes before the bands (spool playback and the render module);
// - record: as forward, and the first page's bands (their pixels copied before the band writer, which
//   may mirror them in place, sees them) and page record are kept. At that job's InitJob a second job
//   of the real band writer is opened on the same records, with the raster stage replaced and its
//   printer data counted instead of written; BandSpyReplay sends the kept page through it once.
#include "band_job.h"

#include "vkr/win/modules.h"
#include "vkr/win/types.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using bandout::BandImage;
using bandout::BandModuleRecord;
using bandout::BandPageEndRecord;
using bandout::BandPageRecord;
using bandout::BandRect;

using InitJobFn = int32_t (*)(void**, const void*, const void*, const void*);
using InitPageFn = int32_t (*)(void*, const void*);
using BandOutFn = int32_t (*)(void*, const BandRect*, const BandImage*, const BandImage*, const BandRect*,
                              const void*);
using TerminatePageFn = int32_t (*)(void*);
using DestroyJobFn = int32_t (*)(void*);
using ResetJobFn = int32_t (*)(void**, const void*, const void*, const void*);
using TerminatePageExFn = int32_t (*)(void*, const BandPageEndRecord*);

enum Mode : int32_t { kForward = 0, kSink = 1, kRecord = 2 };

struct Band {
    BandRect band{};
    int32_t stride = 0, secondStride = 0;
    std::vector<uint8_t> image, second;
    bool hasSecond = false;
    BandRect imageRect{};
    uint8_t position[12] = {}; // index, kind, value, border: the band writer reads the border at +8
    bool hasPosition = false;
};

struct Spy {
    std::string target, replayRaster;
    Mode mode = kForward;
    HMODULE bandWriter = nullptr;
    InitJobFn initJob = nullptr;
    InitPageFn initPage = nullptr;
    BandOutFn bandOut = nullptr;
    TerminatePageFn terminatePage = nullptr;
    DestroyJobFn destroyJob = nullptr;
    ResetJobFn resetJob = nullptr;
    TerminatePageExFn terminatePageEx = nullptr;

    std::string error;
    int32_t bandCalls = 0;
    // The recording: the job whose first page is kept, that page, and the second job to replay it.
    void* recordedJob = nullptr;
    bool pageRecorded = false, recordingPage = false, framed = false;
    BandPageRecord page{};
    std::string registryKey, dataFile;
    int32_t fill[10] = {};
    std::vector<Band> bands;
    int32_t abandoned = 0;
    void* kept = nullptr;
    int64_t keptBytes = 0;

    bool bind() {
        if (bandWriter)
            return true;
        bandWriter = LoadLibraryA(target.c_str());
        if (!bandWriter) {
            error = "cannot load the band writer " + target;
            return false;
        }
        auto at = [&](int n) { return GetProcAddress(bandWriter, reinterpret_cast<LPCSTR>(uintptr_t(n))); };
        initJob = reinterpret_cast<InitJobFn>(at(10));
        initPage = reinterpret_cast<InitPageFn>(at(11));
        bandOut = reinterpret_cast<BandOutFn>(at(12));
        terminatePage = reinterpret_cast<TerminatePageFn>(at(13));
        destroyJob = reinterpret_cast<DestroyJobFn>(at(14));
        resetJob = reinterpret_cast<ResetJobFn>(at(15));
        terminatePageEx = reinterpret_cast<TerminatePageExFn>(at(16));
        if (!initJob || !initPage || !bandOut || !terminatePage || !destroyJob) {
            error = "the band writer lacks its entries";
            return false;
        }
        return true;
    }
};

Spy spy;
int sinkJob = 0;

int keptWrite(void*, const void*, int32_t length) {
    spy.keptBytes += length;
    return 1;
}

// The second job on the recorded job's records: its raster stage replaced, its data counted.
void openKeptJob(const void* jobRecord, const void* modules, const void* option) {
    if (spy.kept || !modules)
        return;
    BandModuleRecord m = *static_cast<const BandModuleRecord*>(modules);
    m.rasterName = spy.replayRaster.c_str();
    m.write = &keptWrite;
    m.user = nullptr;
    // Bit 1 of the job flags' second word: the job's printer data goes out in headed blocks.
    uint32_t flags2 = 0;
    std::memcpy(&flags2, static_cast<const uint8_t*>(jobRecord) + offsetof(bandout::BandJobRecord, flags2), 4);
    spy.framed = (flags2 >> 1) & 1u;
    if (spy.initJob(&spy.kept, jobRecord, &m, option) < 0) {
        spy.kept = nullptr;
        spy.error = "the band writer refused the second job";
    }
}

// The page record with what it points to copied; false for tables this spy cannot copy.
bool keepPage(const void* record) {
    if (bandout::ConvertPageRecord(record, spy.page) != 0) {
        spy.error = "the page record has no version";
        return false;
    }
    BandPageRecord& p = spy.page;
    if (p.tableSet48 || p.tableSet64 || p.tableSet72) {
        spy.error = "the page record holds table sets, which the spy cannot copy";
        return false;
    }
    spy.registryKey = p.registryKey ? p.registryKey : "";
    spy.dataFile = p.dataFile ? p.dataFile : "";
    p.registryKey = p.registryKey ? spy.registryKey.c_str() : nullptr;
    p.dataFile = p.dataFile ? spy.dataFile.c_str() : nullptr;
    if (p.fillRecord) {
        std::memcpy(spy.fill, p.fillRecord, sizeof spy.fill);
        p.fillRecord = spy.fill;
    }
    return true;
}

void keepBand(const BandRect* band, const BandImage* image, const BandImage* second, const BandRect* imageRect,
              const void* position) {
    if (!band || !image || !image->first || !imageRect)
        return; // refused by the band writer as well; nothing to replay
    Band b;
    b.band = *band;
    b.imageRect = *imageRect;
    const int64_t rows = std::max(0, imageRect->bottom - imageRect->top);
    if (image->stride <= 0 || (second && second->first && second->stride <= 0)) {
        spy.error = "a band runs bottom-up, which the spy does not copy";
        return;
    }
    b.stride = image->stride;
    b.image.assign(image->first, image->first + rows * image->stride);
    if (second && second->first) {
        b.hasSecond = true;
        b.secondStride = second->stride;
        b.second.assign(second->first, second->first + rows * second->stride);
    }
    if (position) {
        b.hasPosition = true;
        std::memcpy(b.position, position, sizeof b.position);
    }
    spy.bands.push_back(std::move(b));
}

} // namespace

VKR_API int32_t InitJob(void** handle, const void* jobRecord, const void* modules, const void* option) {
    if (spy.mode == kSink) {
        *handle = &sinkJob;
        return 0;
    }
    if (!spy.bind())
        return -10;
    const int32_t r = spy.initJob(handle, jobRecord, modules, option);
    if (r >= 0 && spy.mode == kRecord && !spy.recordedJob && !spy.kept) {
        spy.recordedJob = *handle;
        openKeptJob(jobRecord, modules, option);
    }
    return r;
}

VKR_API int32_t InitPage(void* handle, const void* pageRecord) {
    if (spy.mode == kSink)
        return 0;
    if (handle == spy.recordedJob && !spy.pageRecorded && spy.kept)
        spy.recordingPage = keepPage(pageRecord);
    return spy.initPage(handle, pageRecord);
}

VKR_API int32_t BandOut(void* handle, const BandRect* band, const BandImage* image, const BandImage* second,
                        const BandRect* imageRect, const void* position) {
    ++spy.bandCalls;
    if (spy.mode == kSink)
        return 0;
    if (spy.recordingPage && handle == spy.recordedJob)
        keepBand(band, image, second, imageRect, position);
    return spy.bandOut(handle, band, image, second, imageRect, position);
}

VKR_API int32_t TerminatePage(void* handle) {
    if (spy.mode == kSink)
        return 0;
    if (spy.recordingPage && handle == spy.recordedJob) {
        spy.recordingPage = false;
        spy.pageRecorded = true;
    }
    return spy.terminatePage(handle);
}

VKR_API int32_t DestroyJob(void* handle) {
    if (spy.mode == kSink)
        return 0;
    if (handle == spy.recordedJob) {
        spy.recordedJob = nullptr;
        spy.mode = kForward;
    }
    return spy.destroyJob(handle);
}

VKR_API int32_t ResetJob(void** handle, const void* jobRecord, const void* modules, const void* option) {
    if (spy.mode == kSink)
        return 0;
    if (!spy.resetJob)
        return -10;
    return spy.resetJob(handle, jobRecord, modules, option);
}

VKR_API int32_t TerminatePageEx(void* handle, const BandPageEndRecord* record) {
    if (spy.mode == kSink)
        return 0;
    if (spy.recordingPage && handle == spy.recordedJob) {
        spy.recordingPage = false;
        spy.pageRecorded = true;
        spy.abandoned = record ? record->abandoned : 0;
    }
    if (!spy.terminatePageEx)
        return -10;
    return spy.terminatePageEx(handle, record);
}

// The real band writer, the raster stage of the replay's job (both paths), and the mode.
VKR_API void BandSpyConfigure(const char* target, const char* replayRaster, int32_t mode) {
    spy.target = target ? target : "";
    spy.replayRaster = replayRaster ? replayRaster : "";
    spy.mode = Mode(mode);
    spy.bandCalls = 0;
    spy.error.clear();
}

// Empty while nothing went wrong.
VKR_API const char* BandSpyError() {
    return spy.error.c_str();
}

// The bands of the kept page, -1 while no page is kept.
VKR_API int32_t BandSpyBands() {
    return spy.pageRecorded && spy.kept ? int32_t(spy.bands.size()) : -1;
}

// BandOut calls since the last configuration.
VKR_API int32_t BandSpyCalls() {
    return spy.bandCalls;
}

VKR_API int32_t BandSpyFramed() {
    return spy.framed ? 1 : 0;
}

// The kept page once through the second job; 0, or the band writer's failing code.
VKR_API int32_t BandSpyReplay() {
    if (!spy.kept || !spy.pageRecorded)
        return -2;
    spy.keptBytes = 0;
    if (int32_t r = spy.initPage(spy.kept, &spy.page); r < 0)
        return r;
    int32_t failed = 0;
    for (Band& b : spy.bands) {
        const BandImage image{b.stride, b.image.data()};
        const BandImage second{b.secondStride, b.second.data()};
        const int32_t r = spy.bandOut(spy.kept, &b.band, &image, b.hasSecond ? &second : nullptr, &b.imageRect,
                                      b.hasPosition ? b.position : nullptr);
        if (r < 0 && !failed)
            failed = r;
    }
    const BandPageEndRecord end{0, spy.abandoned};
    const int32_t r = spy.terminatePageEx ? spy.terminatePageEx(spy.kept, &end) : spy.terminatePage(spy.kept);
    return failed ? failed : r < 0 ? r : 0;
}

// Printer data the second job handed over in the last replay.
VKR_API int64_t BandSpyReplayBytes() {
    return spy.keptBytes;
}
