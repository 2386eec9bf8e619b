/*
 * Carries one print job from its record to its last sheet. JobStart checks and copies the record,
 * then turns its settings into flags, heaps and colour transforms in a JobContext. JobSendPage
 * builds a page renderer for each page and has the sheet driver play it, at once or when an
 * imposed sheet is full. JobEnd and JobAbort play a sheet left partly filled, reset the output
 * tables and free the context. The steps share that context, so a caller must not touch it after
 * either closing call.
 */
#include "job_flow.h"

#include "bitmap_holders.h"
#include "job_context.h"
#include "job_log.h"
#include "page_renderer.h"
#include "sheet_driver.h"

#include <cstring>
#include <string>
#include <utility>

namespace {

constexpr uint16_t kHelperKey = 112;
constexpr size_t kRendererHeapStart = 688;
constexpr size_t kBitmapHeapStart = 4088;
constexpr size_t kObjectHeapStart = 1 << 20;
// 16720 - 1224 = 15496 bytes, the most that can follow the fixed part without overrunning the
// context's copy of the record.
constexpr uint16_t kLargestSecondPart = kJobRecordLargest - kJobRecordFixedPart;

// Flags that follow one bit of the record, the caller or the printer record.
enum class BitSource { Caller, JobOptions, Decoration, OutputBits, PrinterInfo };
// One mapping: if any bit of mask is set in the source word, both flag values are ORed in. A zero
// in either column leaves that flag word unchanged.
struct BitRule {
    BitSource source;
    uint32_t mask;
    uint32_t jobFlag;
    uint32_t optionFlag;
};
// Bit positions are not kept: caller bit 0x10, for example, becomes option flag 0x1000. Rules only
// add flags, so their order does not matter.
constexpr BitRule kBitRules[] = {
    {BitSource::Caller, 0x1, 0, kOptCaller1},
    {BitSource::Caller, 0x2, 0, kOptCaller2},
    {BitSource::Caller, 0x4, 0, kOptCaller4},
    {BitSource::Caller, 0x8, 0, kOptCaller8},
    {BitSource::Caller, 0x10, 0, kOptCaller10},
    {BitSource::Caller, 0x20, 0, kOptCaller20},
    {BitSource::Caller, 0x40, 0, kOptCaller40},
    {BitSource::JobOptions, kOptionLabelSheet, kJobLabelSheet, 0},
    {BitSource::JobOptions, kOptionJobFlag800000, kJobOption8, 0},
    {BitSource::JobOptions, kOptionCorrection, kJobCorrection, kOptCorrection | kOptPerImageCorrection},
    {BitSource::JobOptions, kOptionOptionFlag2000, 0, kOptRecord200000},
    {BitSource::Decoration, 0x1, kJobDecoration0, 0},
    {BitSource::Decoration, 0x4, 0, kOptCropMarks},
    {BitSource::OutputBits, 0x8, kJobBlackOnly, 0},
    {BitSource::PrinterInfo, 0x1, 0, kOptPrinterInfo},
};

// The PrinterInfo case reads through job->printerInfo, so JobStart must store that pointer before
// setFlags runs.
uint32_t sourceWord(const JobContext* job, BitSource s, uint32_t caller) {
    switch (s) {
    case BitSource::Caller:
        return caller;
    case BitSource::JobOptions:
        return job->record.jobOptions;
    case BitSource::Decoration:
        return job->record.decorationBits;
    case BitSource::OutputBits:
        return job->record.outputBits;
    case BitSource::PrinterInfo:
        return job->printerInfo->flags;
    }
    return 0;
}

// Any value other than 1 counts as landscape and comes back as 1.
int16_t swapOrientation(int16_t o) {
    return o == 1 ? 2 : 1;
}

// Runs on the caller's record before anything is allocated. The size limit keeps the later copy
// inside JobRecord.
bool recordUsable(const JobRecord* r, const PrinterInfoRecord* info) {
    if (!info || r->secondPartSize > kLargestSecondPart)
        return false;
    // Sizes and resolutions become divisors later on.
    return r->sheetWidth && r->sheetHeight && r->logicalWidth && r->logicalHeight && r->resolutionX &&
           r->resolutionY;
}

// Accepts heaps that were never created, and clears each handle so that a second call does
// nothing.
void destroyHeaps(JobContext* job) {
    for (HANDLE* h : {&job->rendererHeap, &job->objectHeap, &job->bitmapHeap}) {
        if (*h)
            HeapDestroy(*h);
        *h = nullptr;
    }
}

// All three entry points must resolve. On failure a loaded module stays in helperModule, and
// JobStart's fail path unloads it.
bool loadHelper(JobContext* job) {
    WCHAR path[260] = {};
    if (!job::GetDriverModulePath(kHelperKey, path, job->record.driverDataFile) || !path[0])
        return false;
    job->helperModule = LoadLibraryW(path);
    if (!job->helperModule)
        return false;
    job->helper.open =
        reinterpret_cast<job::HelperRegOpen>(GetProcAddress(job->helperModule, MAKEINTRESOURCEA(4)));
    job->helper.query =
        reinterpret_cast<job::HelperRegQuery>(GetProcAddress(job->helperModule, MAKEINTRESOURCEA(11)));
    job->helper.close =
        reinterpret_cast<job::HelperRegClose>(GetProcAddress(job->helperModule, MAKEINTRESOURCEA(7)));
    return job->helper.open && job->helper.query && job->helper.close;
}

// Rewrites the context's copy of the record, not the caller's. The swaps add up: an imposition
// other than 3 together with cell code -4 turns the sheet twice and leaves it as it was. A lone
// imposition of 2 on a portrait 2100 x 2970 sheet gives landscape 2970 x 2100.
void placeAtStart(JobContext* job) {
    JobRecord& r = job->record;
    if (r.layoutFlags & kLayoutImposition) {
        if (r.layoutFlags & kLayoutFrame)
            job->jobFlags |= kJobFrame;
        if (r.imposition != 3) {
            r.orientation = swapOrientation(r.orientation);
            std::swap(r.sheetWidth, r.sheetHeight);
            if (r.pageOrderMode == 2)
                r.pageOrder = 4;
        } else if (r.pageOrderMode == 2) {
            r.pageOrder = 0;
        }
    }
    if (r.cellCode == -4) {
        r.orientation = swapOrientation(r.orientation);
        std::swap(r.sheetWidth, r.sheetHeight);
    }
    // Turns the orientation only; the sheet's width and height stay as they are.
    if (r.layoutFlags & kLayoutSwapOrientation)
        r.orientation = swapOrientation(r.orientation);
}

// Must follow placeAtStart, because the label gap test below reads the orientation that results
// from its swaps.
void setFlags(JobContext* job, uint32_t caller) {
    JobRecord& r = job->record;
    for (const BitRule& rule : kBitRules) {
        if (sourceWord(job, rule.source, caller) & rule.mask) {
            job->jobFlags |= rule.jobFlag;
            job->optionFlags |= rule.optionFlag;
        }
    }
    bool labelMode = r.paperMode == 3;
    // Needs kOptCaller1, which the rule loop above has just set. The turned flag flips when the
    // wanted direction and the orientation disagree: imposition 2 with twoUpSplit 3 on a portrait
    // job flips it, on a landscape job it does not.
    if (labelMode && (r.layoutFlags & kLayoutLabelGap) && (job->optionFlags & kOptCaller1)) {
        bool wanted = r.imposition == 2 ? r.twoUpSplit == 3 : r.gapDirection == 1;
        if (wanted != (r.orientation == 2))
            r.layoutFlags ^= kLayoutTurned;
    }
    // The cell count is also the number of mask bits JobSendPage looks at for a label sheet: code
    // -2 gives 9 cells, bits 0 to 8.
    switch (r.cellCode) {
    case -1:
        job->cellCount = 4;
        break;
    case -2:
        job->cellCount = 9;
        break;
    case -3:
        job->cellCount = 16;
        break;
    case -4:
        job->cellCount = 2;
        break;
    default:
        job->cellCount = 1;
        break;
    }
    if (r.pageOrderMode == 1)
        job->jobFlags |= kJobPageCalls;
    if (r.layoutFlags & kLayoutStamp) {
        job->jobFlags |= kJobStamp;
        if (r.jobFlagBits1388 & 0x1)
            job->jobFlags |= kJobStampBehind;
    }
    if (labelMode)
        job->jobFlags |= kJobLabelMode;
    // Unlike the job option kOptionCorrection, this route does not set kOptPerImageCorrection.
    if (r.correctionOn == 2) {
        job->jobFlags |= kJobCorrection;
        job->optionFlags |= kOptCorrection;
    }
}

// kOptionMarginsA blocks only the kOptionMarginsB route; either label length option or feature bit
// 0 still asks for the margins.
void fetchUiMargins(JobContext* job) {
    JobRecord& r = job->record;
    uint32_t o = r.jobOptions;
    bool wanted = ((o & kOptionMarginsB) && (r.layoutFlags & kLayoutUiMargins) && !(o & kOptionMarginsA)) ||
                  (o & kOptionLabelLength) || (r.featureBits & 0x1) || (o & kOptionLabelLength2);
    if (wanted)
        JobFetchUiMargins(job);
}

void buildTransforms(JobContext* job) {
    const JobRecord& r = job->record;
    // Record order is transforms 1, 3, 2; the context keeps 1, 2, 3.
    constexpr struct {
        uint8_t bit;
        int recordIndex;
        int contextIndex;
    } kTransforms[] = {{0x08, 0, 0}, {0x10, 1, 2}, {0x20, 2, 1}};
    // Bit 0x10, for instance, reads the names at record index 1 and fills context index 2, which
    // is transform 3. A transform whose bit is clear stays null from the zeroed allocation.
    for (const auto& t : kTransforms) {
        if (!(r.transformBits & t.bit))
            continue;
        // A profile name may fill all 16 characters with no terminator, so it is copied into a
        // terminated string first.
        std::u16string src = JobFieldText(r.sourceProfile[t.recordIndex]);
        std::u16string dst = JobFieldText(r.destinationProfile[t.recordIndex]);
        job->transforms[t.contextIndex] =
            CreateJobTransform(job, src.c_str(), dst.c_str(), r.intentCode[t.recordIndex]);
    }
}

// Overwrites the slot without releasing what it held, so callers empty the slot first. If the
// allocation fails, the slot becomes null.
PageRenderer* buildRenderer(JobContext* job, uint32_t slot, uint8_t* block, int32_t size, LPCWSTR path,
                            int32_t lastCopy) {
    auto* r = static_cast<PageRenderer*>(JobRendererAlloc(job));
    if (r)
        PageRenderer_Create(r, job, block, size, path, lastCopy, &job->spoolStores[slot], nullptr);
    job->renderers[slot] = r;
    return r;
}

// Releases the renderer's own holdings before its memory goes; an empty slot is left alone.
void dropRenderer(JobContext* job, uint32_t slot) {
    if (PageRenderer* r = job->renderers[slot]) {
        PageRenderer_Release(r);
        JobHeapFree(r);
        job->renderers[slot] = nullptr;
    }
}

// Renderers go first because their blocks lie in the renderer heap, which destroyHeaps removes.
// The context itself is freed last, so job is invalid on return.
void finishJob(JobContext* job) {
    for (uint32_t i = 0; i < 4; ++i)
        dropRenderer(job, i);
    // Holders live in the bitmap heap, so the table goes before the heaps.
    FreeBitmapTable(job->bitmapTable);
    job->bitmapTable = nullptr;
    destroyHeaps(job);
    for (HTRANSFORM& t : job->transforms) {
        if (t)
            DeleteColorTransform(t);
        t = nullptr;
    }
    if (job->helperModule)
        FreeLibrary(job->helperModule);
    GlobalFree(job);
}

} // namespace

JobContext* JobStart(const JobRecord* record, void* devmode, PrintObject* out, PrinterInfoRecord* info,
                     uint32_t flags) {
    if (!record || !recordUsable(record, info))
        return nullptr;
    // GPTR zeroes the block. The cleanup code relies on this to tell what was never created, and
    // record fields beyond a short second part read as zero.
    auto* job = static_cast<JobContext*>(GlobalAlloc(GPTR, sizeof(JobContext)));
    if (!job)
        return nullptr;
    job->printerInfo = info;
    job->noHandOver = info->handOverWord == 0 ? 1 : 0;
    std::memcpy(&job->record, record, kJobRecordFixedPart + record->secondPartSize);
    // Does not delete colour transforms, since they are built after the last step that can fail. A
    // new failing step placed after buildTransforms would have to free them too.
    auto fail = [job] {
        destroyHeaps(job);
        if (job->helperModule)
            FreeLibrary(job->helperModule);
        GlobalFree(job);
        return nullptr;
    };
    job->rendererHeap = HeapCreate(0, kRendererHeapStart, 0);
    job->bitmapHeap = HeapCreate(0, kBitmapHeapStart, 0);
    if (!job->rendererHeap || !job->bitmapHeap)
        return fail();
    job->devmode = devmode;
    if (!loadHelper(job))
        return fail();
    job->printObject = out;
    placeAtStart(job);
    setFlags(job, flags);
    if (devmode && ReadBandModeSetting(job))
        job->jobFlags |= kJobBandMode;
    // The object heap is created only outside band mode, so the band setting has to be known by
    // now.
    if (!(job->jobFlags & kJobBandMode)) {
        job->objectHeap = HeapCreate(0, kObjectHeapStart, 0);
        if (!job->objectHeap)
            return fail();
    }
    job->currentOutput = -1;
    fetchUiMargins(job);
    buildTransforms(job);
    return job;
}

int32_t JobSendPage(JobContext* job, uint8_t* block, int32_t size, LPCWSTR path, int32_t lastCopy,
                    uint32_t mask, PageInfoRecord* info) {
    job->pageCount += 1;
    job->pageInfo = info;
    job->currentSlot = 0;
    SheetDriver& driver = CurrentSheetDriver();
    const JobRecord& rec = job->record;
    int32_t r = 1;
    if (rec.layoutFlags & kLayoutImposition) {
        uint32_t p = PagesPerSheet(job);
        // With 4 pages per sheet, page 6 gives k = 1: its renderer is stored and nothing is
        // played. Page 8 gives k = 3 and plays the sheet. Renderers therefore outlive the call,
        // until their slot is needed again or the job finishes.
        uint32_t k = (job->pageCount - 1) % p;
        uint32_t slot = ImpositionSlot(job, k);
        dropRenderer(job, slot);
        buildRenderer(job, slot, block, size, path, lastCopy);
        job->currentSlot = slot;
        r = k == p - 1 ? driver.RenderSheet(job, p, 0, -1) : 1;
    } else if (job->jobFlags & kJobLabelSheet) {
        uint32_t n = job->cellCount;
        bool down = rec.layoutFlags & kLayoutDescending;
        // The renderer serves every cell, so its last-copy flag follows the cell being played: only the
        // last set cell of the run may let it delete the page's temporary image files.
        int32_t lastSet = -1;
        // Walks the cells in playing order, so the last match is the last one played. With 4
        // cells, mask 0x5 and descending order, cells 2 and 0 are played and lastSet is 0. An
        // empty mask plays nothing and the page counts as a success.
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t cell = down ? n - 1 - i : i;
            if (mask & (1u << cell))
                lastSet = static_cast<int32_t>(cell);
        }
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t cell = down ? n - 1 - i : i;
            if (!(mask & (1u << cell)))
                continue;
            // Built at the first set cell and reused for the others; it is dropped after the loop,
            // also when a cell fails.
            if (!job->renderers[0])
                buildRenderer(job, 0, block, size, path, lastCopy);
            if (lastCopy == 1 && job->renderers[0])
                PageRenderer_SetLastCopy(job->renderers[0], static_cast<int32_t>(cell) == lastSet);
            r = driver.RenderSheet(job, 1, cell, -1);
            if (!r)
                break;
        }
        dropRenderer(job, 0);
    } else {
        dropRenderer(job, 0);
        buildRenderer(job, 0, block, size, path, lastCopy);
        // Either bit has the same renderer played twice, as pass 0 and then pass 1; a failed first
        // pass skips the second. Other jobs play once with -1.
        if (rec.twoPassBits & ((1u << 5) | (1u << 10))) {
            r = driver.RenderSheet(job, 1, 0, 0);
            if (r)
                r = driver.RenderSheet(job, 1, 0, 1);
            dropRenderer(job, 0);
        } else {
            r = driver.RenderSheet(job, 1, 0, -1);
        }
    }
    // Turns a page that played successfully into a failure. Only the barcode bit is cleared, so
    // kPageErrorAny stays set.
    if (r && (job->pageError & kPageErrorBarcode)) {
        // Told apart from the engine's other refusals, so that the printing program can name the cause.
        job->pageError &= ~uint32_t(kPageErrorBarcode);
        SetLastError(ERROR_INVALID_DATA);
        r = 0;
    }
    WriteLogLine(&job->record.log, u"JBC", u"JCSP", u"Success=%d,Page=%d", r,
                 static_cast<int>(job->pageCount));
    return r;
}

int32_t FlushPartialSheet(JobContext* job) {
    if (!(job->record.layoutFlags & kLayoutImposition))
        return 1;
    uint32_t p = PagesPerSheet(job);
    // After 6 pages at 4 per sheet, k = 1, so the sheet is still open and gets played; after 8, k
    // = 3 and nothing is left to do. With no pages sent the subtraction wraps to 0xFFFFFFFF, which
    // for 2 or 4 pages per sheet also gives p - 1.
    uint32_t k = (job->pageCount - 1) % p;
    job->currentSlot = ImpositionSlot(job, k);
    return k != p - 1 ? CurrentSheetDriver().RenderSheet(job, p, 0, -1) : 1;
}

// Even an aborted job plays its open sheet first. The result is kept in a local because finishJob
// frees the context.
int32_t JobAbort(JobContext* job) {
    int32_t r = FlushPartialSheet(job);
    CurrentSheetDriver().ResetOutputTables(job, 2);
    finishJob(job);
    return r;
}

int32_t JobEnd(JobContext* job) {
    // A sheet error recorded on any earlier page turns a normal end into an abort, which resets
    // the output tables with 2 instead of 1.
    if (job->pageError & kPageErrorSheet)
        return JobAbort(job);
    int32_t r = FlushPartialSheet(job);
    CurrentSheetDriver().ResetOutputTables(job, 1);
    finishJob(job);
    return r;
}
