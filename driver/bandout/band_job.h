// The job object behind the band writer's handle: job and page start and end over the companions.
#pragma once

#include "band_records.h"
#include "command_writer.h"
#include "module_binding.h"
#include "output_buffer.h"
#include "page_processor.h"
#include "print_mode.h"
#include "raster_job.h"
#include "second_raster.h"

#include "ht_records.h"

#include <memory>
#include <string>

namespace bandout {

// dataNames points to dataCount strings. The name strings are read during the start, whereas write
// and user serve the output for as long as the job runs.
struct BandModuleRecord {
    const char* halftoneName;
    const char* rasterName;
    const char* const* dataNames;
    int32_t dataCount;
    BandWriteCallback write;
    void* user;
};
// 48 bytes assume 8-byte pointers, with four bytes of padding after dataCount.
static_assert(sizeof(BandModuleRecord) == 48);

struct BandPageEndRecord {
    int32_t unused;
    int32_t abandoned;
};

// Owns the modules and helper objects of a single job, which can be started again after EndJob.
// The last result of a public operation is also kept in lastResult.
class BandJob {
public:
    // Records are the caller's, converted already. Every operation answers 0 or a negative code.
    int StartJob(const BandJobRecord& job, const BandModuleRecord& modules, const BandOptionRecord& option);
    int StartPage(const BandPageRecord& page);
    int BandOut(const BandRect* band, const BandImage* image, const BandImage* second,
                const BandRect* imageRect, const void* position);
    int EndPage();
    int EndJob();
    int ResetJob(const BandJobRecord& job, const BandModuleRecord& modules, const BandOptionRecord& option);
    // Marks the open page as abandoned or not, and EndPage acts on it.
    void SetPageEnd(const BandPageEndRecord& record) { abandoned_ = record.abandoned != 0; }

    ~BandJob();
    int lastResult = 0;

private:
    int startJob(const BandJobRecord& job, const BandModuleRecord& modules, const BandOptionRecord& option);
    int startPage(const BandPageRecord& page);
    void loadCompanions(const BandModuleRecord& modules);
    void keepRecords(const BandJobRecord& job);
    // None leaves the running job alone, ResolutionOnly may allow a restart in place, and Other
    // requires a full end and start.
    enum class Change { None, ResolutionOnly, Other };
    Change compare(const BandJobRecord& job) const;
    void release();
    static int drawLines(void* self, const uint8_t* const* lines, int32_t stride, int16_t count,
                         int32_t first);

    // Destruction does not rely on the order of these members, because the destructor calls
    // release(), which resets them in the order they need.
    std::unique_ptr<ModuleSet> halftoneSet_;
    HalftoneEntries halftone_{};
    std::unique_ptr<DataModuleSet> data_;
    std::unique_ptr<ModuleSet> rasterSet_;
    RasterEntries rasterEntries_{};
    std::unique_ptr<PrintModeSettings> mode_;
    std::unique_ptr<OutputBuffer> out_;
    std::unique_ptr<LineGeometry> geometry_;
    std::unique_ptr<RasterJob> raster_;
    std::unique_ptr<CommandWriter> commands_;
    std::unique_ptr<PageProcessor> processor_;
    std::unique_ptr<SecondRasterModule> second_;

    // The pointers inside job_ and names_ lead to the copies below, so a BandJob must stay at its
    // address while a job runs.
    BandJobRecord job_{};
    BandOptionRecord option_{};
    bool hasAdjustment_ = false, hasNames_ = false, hasPaper_ = false;
    BandAdjustmentRecord adjustment_{};
    BandNameRecord names_{};
    BandPaperRecord paper_{};
    std::string strings_[7];
    std::vector<uint8_t> nameBytes_;
    std::string keptPath_;
    std::string firstDataName_;

    // rasterPageOpen_ is separate from pageOpen_ because a measuring pass opens a page without a
    // raster page.
    bool started_ = false, pageOpen_ = false, abandoned_ = false, rasterPageOpen_ = false;
    int pageCount_ = 0;
    bool printKind_ = false;
    // Both are in output lines, that is, after the vertical ratio of the geometry was applied.
    int pageLines_ = 0, startDistance_ = 0;
    PagePosition position_;
    bool restart_ = false; // the job restarts in place: no job end, no second job header
};

} // namespace bandout
