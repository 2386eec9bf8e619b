/*
 * Keeps a driver pointer that is never null, falling back to a built-in driver that marks the page
 * as failed, hands the renderers to the shared release step and returns 0.
 */
#include "sheet_driver.h"

#include "job_context.h"
#include "page_renderer.h"

namespace {

// Until the sheet renderer exists a sent page fails visibly instead of vanishing.
class UnbuiltSheetDriver final : public SheetDriver {
public:
    int32_t RenderSheet(JobContext* job, uint32_t count, uint32_t, int32_t pass) override {
        SetPageError(job, kPageErrorSheet);
        ReleaseSheetRenderers(job, count, pass);
        return 0;
    }
    void ResetOutputTables(JobContext*, int32_t) override {}
};

UnbuiltSheetDriver g_builtIn;
SheetDriver* g_driver = &g_builtIn;

} // namespace

SheetDriver& CurrentSheetDriver() {
    return *g_driver;
}

void SetSheetDriver(SheetDriver* driver) {
    g_driver = driver ? driver : &g_builtIn;
}

void ReleaseSheetRenderers(JobContext* job, uint32_t count, int32_t pass) {
    if (pass == 0 || (job->jobFlags & kJobLabelSheet))
        return;
    // A count of 6 still touches slots 0 to 3 only. Clearing each slot after the free lets a
    // repeated call skip it.
    for (uint32_t i = 0; i < count && i < 4; ++i) {
        if (PageRenderer* r = job->renderers[i]) {
            PageRenderer_Release(r);
            JobHeapFree(r);
            job->renderers[i] = nullptr;
        }
    }
}
