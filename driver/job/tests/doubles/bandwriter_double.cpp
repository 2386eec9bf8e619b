// Band writer double: logs every call and assembles the bands of a page into one image, written as
// page<N>.png into the folder VKR_DOUBLE_PNG names (nothing when unset). The export files of its
// variants leave out ordinal 16, 12 or 17. Calls fail when VKR_DOUBLE_FAIL names them ("InitJob").
#include "double_log.h"
#include "output_bridge.h"

#include "vkr/png.h"

#include <vector>

namespace {

// Stands in for a band writer: it logs its calls, gathers the bands of a page in memory and can
// write them out as a PNG. InitJob creates the Job that the other calls get back as their handle,
// InitPage opens a page, BandOut or BandOutEx fill it, TerminatePage or TerminatePageEx close it
// and DestroyJob frees the Job. Loading and unloading are logged too, through a global object's
// constructor and destructor.
struct Presence {
    Presence() { jobdouble::log("BandwriterLoaded"); }
    ~Presence() { jobdouble::log("BandwriterUnloaded"); }
} g_presence;

// Pixels are stored row by row, width times height; both sizes are 0 until the page's first band
// that is not empty.
struct Job {
    int pages = 0;
    bool pageOpen = false;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels; // 0xAARRGGBB
};

int32_t band(const char* name, void* handle, const BandRect* rect, const BandBits* bits, const BandArea* area,
             const BandInfo* info) {
    // Logged before the handle is checked, so rect, area and info must be valid even in a call
    // with a null handle.
    jobdouble::log(std::string(name) + " index=" + std::to_string(info->index) +
                   " first=" + std::to_string(area->firstLine) + " end=" + std::to_string(area->endLine) +
                   " top=" + std::to_string(rect->top) + " bottom=" + std::to_string(rect->bottom));
    auto* job = static_cast<Job*>(handle);
    if (!job)
        return -5;
    if (jobdouble::fails("BandOut"))
        return -3;
    if (area->width <= 0 || area->endLine <= area->firstLine)
        return 0;
    // The first band fixes the page's width. Later rows are cut to it, or stay white on the right
    // when narrower.
    if (job->width == 0)
        job->width = area->width;
    // The fixed width keeps rows already drawn in place as the image grows: at width 300, going
    // from 100 to 200 lines extends 30000 pixels to 60000, the new ones white.
    if (area->endLine > job->height) {
        job->height = area->endLine;
        job->pixels.resize(size_t(job->width) * job->height, 0xFFFFFFFF);
    }
    for (int32_t y = area->firstLine; y < area->endLine; ++y) {
        const uint8_t* row = bits->bits + size_t(y - area->firstLine) * bits->bytesPerLine;
        for (int32_t x = 0; x < job->width && x < area->width; ++x) {
            const uint8_t* p = row + 4 * x;
            // Four bytes per pixel, the fourth ignored: 10 20 30 (hex) becomes 0xFF102030.
            job->pixels[size_t(y) * job->width + x] =
                0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        }
    }
    return 0;
}

int32_t endPage(Job* job) {
    if (!job)
        return -5;
    if (!job->pageOpen)
        return -2;
    job->pageOpen = false;
    if (const char* dir = std::getenv("VKR_DOUBLE_PNG"); dir && job->width && job->height)
        vkr::png::write(std::string(dir) + "/page" + std::to_string(job->pages) + ".png", job->width,
                        job->height, job->pixels);
    // Emptied so that the next page takes its size from its own bands. A requested failure is
    // answered only after this, with the image written and the page closed.
    job->pixels.clear();
    job->width = job->height = 0;
    return jobdouble::fails("TerminatePage") ? -3 : 0;
}

} // namespace

extern "C" {

VKR_API int32_t InitJob(void** handle, void* strings, void* module, void* options) {
    jobdouble::log("InitJob");
    if (!handle || !strings || !module || !options)
        return -1;
    if (jobdouble::fails("InitJob"))
        return -4;
    *handle = new Job;
    return 0;
}

VKR_API int32_t InitPage(void* handle, void* page) {
    jobdouble::log("InitPage");
    auto* job = static_cast<Job*>(handle);
    if (!job)
        return -5;
    if (!page || jobdouble::fails("InitPage"))
        return -1;
    // Reached only on success, so a failed InitPage uses up no page number; the first page is 1.
    job->pageOpen = true;
    ++job->pages;
    return 0;
}

VKR_API int32_t BandOut(void* handle, const BandRect* rect, const BandBits* bits, const BandBits*,
                        const BandArea* area, const BandInfo* info) {
    return band("BandOut", handle, rect, bits, area, info);
}

// The extra area and pointer are ignored, and a failure is asked for under the name "BandOut" here
// as well.
VKR_API int32_t BandOutEx(void* handle, const BandRect* rect, const BandBits* bits, const BandBits*,
                          const BandArea* area, const BandInfo* info, const BandArea*, const void*) {
    return band("BandOutEx", handle, rect, bits, area, info);
}

VKR_API int32_t TerminatePage(void* handle) {
    jobdouble::log("TerminatePage");
    return endPage(static_cast<Job*>(handle));
}

// The abandon value is only logged; the page is still written and closed as usual.
VKR_API int32_t TerminatePageEx(void* handle, const PageEndRecord* end) {
    jobdouble::log("TerminatePageEx abandon=" + std::to_string(end ? end->abandon : 0));
    return endPage(static_cast<Job*>(handle));
}

VKR_API int32_t DestroyJob(void* handle) {
    jobdouble::log("DestroyJob");
    if (!handle)
        return -5;
    delete static_cast<Job*>(handle);
    return 0;
}

} // extern "C"
