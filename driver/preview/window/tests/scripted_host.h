// A host for the preview window without Jobengine: its pages live in memory, a test scripts failures,
// and every call the preview makes is recorded.
#pragma once

#include "host_callbacks.h"
#include "preview_job.h"
#include "watermark/watermark_record.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct ScriptedPage {
    PreviewPageHeader header{};
    uint8_t data[192] = {};
    std::vector<uint32_t> kinds, identifiers;
};

// A page of `width` x `height` dots at `dpi` with one object of kind 0 and the given print flag.
ScriptedPage MakeScriptedPage(int32_t dpi, int32_t width, int32_t height, int32_t print = 1);
// Cell i of both cell tables (dots).
void SetScriptedCell(ScriptedPage& page, int i, RECT cell);

class ScriptedHost {
public:
    ScriptedHost();
    ~ScriptedHost();
    ScriptedHost(const ScriptedHost&) = delete;
    ScriptedHost& operator=(const ScriptedHost&) = delete;

    // The table handed to InitPreview; its calls reach this host.
    const PreviewHostCallbacks* table() const { return &table_; }

    // Page n is pages[n - 1]; page 1's header carries the job-wide flags.
    std::vector<ScriptedPage> pages;
    // Scripted failures: the next page-data reads that fail, the line-scale calls refused.
    int pageDataFailures = 0;
    int lineScaleRefusals = 0;
    // Renders refused before one succeeds (a negative count refuses every render).
    int renderRefusals = 0;
    // While set, renders wait: the preview shows what it shows before its first images.
    std::atomic<bool> holdRenders{false};
    // What a render paints over the whole first bitmap, in its masks' order (red in the low byte).
    uint32_t renderColour = 0x000000FF;
    // Unscaled band renders (refused unless asked for, as pages of a whole job's size take long): white with black rows (columns) at these printable-area dots.
    bool unscaledRenders = false;
    std::vector<int32_t> inkRows, inkColumns;
    std::vector<std::vector<int32_t>> bands; // left, top, right, bottom of each
    // The line information handed over: context word, page, along-height and positions.
    struct LineInfo {
        uint64_t context;
        int32_t page, alongHeight;
        std::vector<uint32_t> positions;
    };
    std::vector<LineInfo> lineInfos;
    bool jobPathsMissing = false;
    // The job's watermark: delivered (answer 1) only while hasWatermark; what the preview handed back.
    bool hasWatermark = false;
    WatermarkRecord watermark{};
    std::vector<WatermarkRecord> watermarksSet;
    // The first and third job paths: the driver's watermark file and the watermark dialog's library.
    std::u16string watermarkFile, dialogLibrary;
    // The render progress reported (done, total); none while total is 0.
    int32_t progress[2] = {0, 0};
    // Page sets made for the magnifier and not yet destroyed.
    std::atomic<int> pageSets{0};
    // The fourth job path: the job's help file.
    std::u16string helpFile = u"preview.chm";

    // What the preview did, in order ("name" or "name(arguments)").
    std::vector<std::string> calls();
    size_t count(const std::string& name);
    std::vector<int32_t> states;
    std::vector<std::pair<int32_t, int32_t>> pagePrints;
    std::vector<uint64_t> lineScaleTimes;
    std::vector<int32_t> abandoned;
    int cancels = 0;
    // Each render's page, target count, first bitmap's header width, height and block size, the first
    // target's identifiers, the rectangle and the factor.
    struct Render {
        int32_t page, count, width, height;
        uint32_t size;
        std::vector<uint32_t> identifiers;
        int32_t rect[4], factor, value;
    };
    std::vector<Render> renders();
    uint64_t context = 0;

    void record(const std::string& call);
    static ScriptedHost* current;

private:
    PreviewHostCallbacks table_{};
    std::mutex lock_;
    std::vector<std::string> calls_;
    std::vector<Render> renders_;
};
