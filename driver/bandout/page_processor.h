// One page of the band writer: its halftoning set-up, and the way each band's lines are clipped,
// filtered, widened, halftoned and drawn into the raster stage.
#pragma once

#include "band_records.h"
#include "failure_report.h"
#include "line_filter.h"
#include "module_binding.h"
#include "print_mode.h"
#include "raster_job.h"
#include "tone_curves.h"

#include "ht_records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bandout {

struct BandRect {
    int32_t left, top, right, bottom;
};
struct BandImage {
    int32_t stride;
    uint8_t* first; // the caller's band, mirrored in place when the job asks for it
};

// Halftoning results as the band writer reports them.
int HalftoneCode(int32_t code);

// The job's two-pass state: a measuring pass records the first and last line with ink, the printing
// pass draws only the lines between them.
struct PagePosition {
    uint8_t flags = 0; // bit 0 keep the measured first line, bit 1 the last; 0: no two-pass pages
    bool measuring = false;
    int measuredFirst = -1, measuredLast = -1;
    int printFirst = -1, printLast = -1; // print lines of the printing pass, -1 when not trimmed
};

// Hands halftoned lines to the raster stage: 0 or a band writer code.
using DrawLines = int (*)(void* context, const uint8_t* const* lines, int32_t stride, int16_t count,
                          int32_t first);
// OxhtInit as bound; a seam for the retry tests.
using OxhtInitFn = int32_t (*)(halftone::HalftoneHandle**, int32_t, const halftone::HalftoneInitRecord*);

// What a page takes from its job.
struct PageSetup {
    const BandJobRecord* job = nullptr;
    const PrintModeSettings* mode = nullptr;
    LineGeometry* geometry = nullptr; // its work block takes the halftoned lines
    const HalftoneEntries* halftone = nullptr;
    OxhtInitFn init = nullptr; // halftone->init unless a test says otherwise
    HMODULE dataModule = nullptr;
    const BandAdjustmentRecord* adjustment = nullptr;
    halftone::HtTableRefreshCallback refresh = nullptr; // the second raster library's 503
    void* refreshContext = nullptr;
    std::string dataModuleName;
    DrawLines draw = nullptr;
    void* drawContext = nullptr;
    PagePosition* position = nullptr;
    void (*message)(int) = HalftoneErrorMessage;
};

// Edge values of the page: left, top, right, bottom and which of them hold.
struct EdgeValues {
    int32_t left = -1, top = -1, right = -1, bottom = -1;
    uint32_t mask = 0;
};
EdgeValues ComputeEdgeValues(const BandJobRecord& job, const PrintModeSettings& mode, const LineGeometry& g);

// The sources of a page: their count, intents and parameters.
struct PageSources {
    int count = 1;
    int32_t intent[2] = {0, 0};
    int32_t parameter[2] = {1, 1};
    bool split = false;
};
PageSources ChoosePageSources(const BandJobRecord& job, const PrintModeSettings& mode, int pageKind);

class PageProcessor {
public:
    PageProcessor(const PageSetup& setup, const BandPageRecord& page);
    ~PageProcessor();
    PageProcessor(const PageProcessor&) = delete;
    PageProcessor& operator=(const PageProcessor&) = delete;

    // The halftoning set-up with its retries, the line buffers: 0 or a negative code.
    int Start();
    // The plane colour order into 16 bytes: the plane count, or -3005.
    int ColourOrder(uint8_t codes[16]) const;
    // One band (the steps of BandOut after the state check).
    int Band(const BandRect& band, const BandImage* image, const BandImage* second, const BandRect& imageRect,
             int32_t consumed);
    // The lines owed to the page at its end.
    int FinishLines(bool abandoned);
    // The halftoning page end (-201 without a handle).
    int HalftonePageEnd();

    bool Fill() const { return fill_; }
    const halftone::HalftoneInitRecord& Init() const { return init_; }
    const halftone::HalftoneSourceDesc& Source(int i) const { return sources_[i]; }
    const EdgeValues& Edges() const { return edges_; }
    const LineFilter& Filter() const { return filter_; }
    const ExtensionLists& Extensions() const { return lists_; }
    int PageSourceLines() const { return pageSourceLines_; }
    halftone::HalftoneHandle* Handle() const { return handle_; }

private:
    struct Run {
        int left = 0, width = 0; // widened columns of the page
        int scaledLeft = 0, scaledWidth = 0;
    };
    int initHalftone();
    int allocate();
    void fillWhite(uint8_t* line, uint8_t* second, int from, int pixels) const;
    // inPlace: a whole run of the caller's that needs nothing done may be halftoned where it lies.
    int prepare(int slot, const uint8_t* caller, const uint8_t* callerSecond, int firstColumn, int lastColumn,
                int imageOffset, const Run& run, bool inPlace = false);
    int halftoneSlots(int slots, int pageLine, const Run& run);
    int emit(int lineCount, int printLine);
    int whiteLines(int count);
    Run runOf(int left, int right) const;

    PageSetup setup_;
    BandPageRecord page_;
    const BandJobRecord& job_;
    const PrintModeSettings& mode_;
    LineGeometry& g_;
    PageSources sources_in_;
    halftone::HalftoneSourceDesc sources_[2]{};
    halftone::HalftoneOutputDesc output_{};
    halftone::HalftoneInitRecord init_{};
    halftone::HalftoneHandle* handle_ = nullptr;
    int32_t fillValues_[9] = {};
    ExtensionLists lists_;
    EdgeValues edges_;
    LineFilter filter_;
    bool fill_ = false, twoImages_ = false, messageShown_ = false, inPlace_ = false;
    int pixelBytes_ = 1, colourCode_ = 0;
    int pageSourceLines_ = 0, pageWidth_ = 0, rasterLines_ = 0;
    int currentLine_ = 0; // the page's next source line
    int startOffset_ = 0; // source lines of the page start offset
    bool bandSeen_ = false;

    // Two slots of line buffers: the caller's pixels on white, the second image, the halftoning input.
    std::vector<uint8_t> work_[2], second_[2], input_[2];
    const uint8_t* ready_[2] = {};
    const uint8_t* readySecond_[2] = {};
    std::vector<uint8_t> whiteLine_, whiteSecond_;
};

} // namespace bandout
