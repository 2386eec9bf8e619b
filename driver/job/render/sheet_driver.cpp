/*
 * Renders a sheet of up to four page renderers through one output table of the job. RenderSheet
 * works in numbered steps on the shared JobContext: it sizes the page heap, settles the black-only
 * and correction flags, picks the table and builds it if needed, then plays the pages band by band
 * between startPage and endPage. Table operations act on job->currentOutput, so that index must be
 * set before them. Along the way the preview host is shown progress and can hold or stop the
 * sheet. Tables, caches and flags live in the job and can carry over to the next sheet.
 */
#include "sheet_driver.h"

#include "bitmap_holders.h"
#include "job_context.h"
#include "job_log.h"
#include "job_output.h"
#include "object_cache.h"
#include "output_bridge.h"
#include "page_hooks.h"
#include "page_layout.h"
#include "page_renderer.h"
#include "page_objects.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kMegabyte = 1u << 20;
constexpr uint64_t kLargeSheet = 0x10000000;

class BuiltInSheetDriver final : public SheetDriver {
public:
    int32_t RenderSheet(JobContext* job, uint32_t count, uint32_t cell, int32_t pass) override {
        // The :: picks the free function; without it the method would call itself without end.
        return ::RenderSheet(job, count, cell, pass);
    }
    void ResetOutputTables(JobContext* job, int32_t mode) override { ::ResetOutputTables(job, mode); }
};

BuiltInSheetDriver g_builtIn;
// Never null, as SetSheetDriver falls back to g_builtIn. The pointer is borrowed, so a replacement
// must outlive its use here.
SheetDriver* g_driver = &g_builtIn;

void sleepMs(uint32_t ms) {
    Sleep(ms);
}
HoldSleepFn g_sleep = sleepMs;

// The sheet length while the output table works: shortened by the UI margin or replaced by the label
// length, and put back after each call.
class OutputAdjustment {
public:
    explicit OutputAdjustment(JobContext* job) : job_(job) {
        JobRecord& r = job->record;
        // field_ points into the job record: the length runs along sheetWidth for orientation 2
        // and along sheetHeight otherwise.
        field_ = r.orientation == 2 ? &r.sheetWidth : &r.sheetHeight;
        kept_ = *field_;
        // The label length is applied after this, so it replaces the shortened value when both
        // hold. With a height of 7000 and a uiMargins[1] of 200 the table sees 6800, and the
        // destructor writes 7000 back.
        if ((r.jobOptions & kOptionMarginsB) && (r.layoutFlags & kLayoutUiMargins) &&
            !(r.jobOptions & kOptionMarginsA))
            *field_ -= uint32_t(job->uiMargins[1]);
        // A label length the UI module did not give leaves the sheet as it is, rather than empty.
        if ((r.jobOptions & (kOptionLabelLength | kOptionLabelLength2)) && job->uiMargins[5] > 0)
            *field_ = uint32_t(job->uiMargins[5]);
    }
    ~OutputAdjustment() { *field_ = kept_; }

private:
    JobContext* job_;
    uint32_t* field_;
    uint32_t kept_;
};

struct ControlBlock {
    uint32_t finished = 0, total = 0;
    bool present = false;
};

ControlBlock readControlBlock(const PrinterInfoRecord* info) {
    ControlBlock c;
    if (!info || !info->previewMapping)
        return c;
    if (void* view = MapViewOfFile(info->previewMapping, FILE_MAP_READ, 0, 0, 60)) {
        std::memcpy(&c.finished, static_cast<uint8_t*>(view) + 28, 4);
        std::memcpy(&c.total, static_cast<uint8_t*>(view) + 32, 4);
        UnmapViewOfFile(view);
        c.present = true;
    }
    return c;
}

void countFinishedPage(const PrinterInfoRecord* info) {
    if (!info || !info->previewMapping)
        return;
    if (void* view = MapViewOfFile(info->previewMapping, FILE_MAP_WRITE, 0, 0, 60)) {
        auto* p = static_cast<uint8_t*>(view);
        uint32_t finished, total;
        std::memcpy(&finished, p + 28, 4);
        std::memcpy(&total, p + 32, 4);
        // Moves the counter that markProgress reads at the start of the next sheet; total goes
        // back unchanged.
        finished += 1;
        std::memcpy(p + 28, &finished, 4);
        std::memcpy(p + 32, &total, 4);
        UnmapViewOfFile(view);
    }
}

// Sets the output flags from the preview counters. Pending output is flushed before each flag
// change, so that what was queued earlier is not caught by the new setting.
void markProgress(JobContext* job) {
    PrinterInfoRecord* info = job->printerInfo;
    if (!info || !(job->record.featureBits & 0x800))
        return;
    job->optionFlags |= kOptProgress;
    PrintObject* out = job->printObject;
    if (out) {
        FlushPending(out);
        SetPrintObjectFlag(out, kOutPackets, 1);
    }
    ControlBlock c = readControlBlock(info);
    // finished does not count this sheet yet, hence the + 1: with a total of 3 the sheet is the
    // last when finished is 2. A missing block or a total of zero also counts as last.
    bool last = !c.present || !(c.total != 0 && c.finished + 1 < c.total);
    if (out) {
        FlushPending(out);
        SetPrintObjectFlag(out, kOutDropMarked, last ? 1 : 0);
    }
}

PageRenderer* slotOf(JobContext* job, uint32_t i) {
    return i < 4 ? job->renderers[i] : nullptr;
}

// Hands the kept job record over to the printer-information record after a table was built.
void handOver(JobContext* job) {
    // A nonzero handOverWord ends all later hand-overs. The first record goes to firstHandedOver
    // and is not replaced here; later ones go to lastHandedOver, whose previous record must first
    // be released with an answer of 1. A missing record, a missing release function or another
    // answer sets the word.
    PrinterInfoRecord* info = job->printerInfo;
    if (!info || info->handOverWord != 0)
        return;
    void* kept = job->keptJobRecord;
    if (!kept)
        info->handOverWord = 1;
    else if (!info->firstHandedOver)
        info->firstHandedOver = kept;
    else if (info->lastHandedOver && (!info->release || info->release(1, 0, info->lastHandedOver, 0) != 1))
        info->handOverWord = 1;
    else
        info->lastHandedOver = kept;
}

// A hold of the preview host: polls every second until it answers continue (0) or stop (3). A host
// that is gone (abandoned mutex, or no readable command for a minute) stops the sheet.
bool holdEndsInStop(JobContext* job) {
    int32_t unreadable = 0;
    for (;;) {
        g_sleep(1000);
        bool abandoned = false;
        int32_t c = ReadPreviewCommandState(job->printerInfo, &abandoned);
        if (c == 0)
            return false;
        if (c == 3)
            return true;
        if (abandoned) {
            WriteLogLine(&job->record.log, u"JBC", u"HOLD", u"Preview host gone, sheet stopped");
            return true;
        }
        // Only unreadable polls in a row count. A readable state that is neither continue nor stop
        // starts the count again, so a living host can hold the sheet without limit.
        unreadable = c < 0 ? unreadable + 1 : 0;
        if (unreadable >= kHoldUnreadablePolls) {
            WriteLogLine(&job->record.log, u"JBC", u"HOLD", u"Preview host silent, sheet stopped");
            return true;
        }
    }
}

} // namespace

bool CreatePageHeap(JobContext* job, uint8_t sum) {
    if (job->objectHeap)
        return true;
    // A sum of 9 asks for 10 MB. With 5 MB free the loop goes down to 6 MB, finds that below 8 and
    // settles on 1 MB, which is used even if less is free.
    uint64_t size = (uint64_t{sum} + 1) * kMegabyte;
    MEMORYSTATUS m{};
    m.dwLength = sizeof m;
    GlobalMemoryStatus(&m);
    while (m.dwAvailPhys < size) {
        if (size < 8 * uint64_t{kMegabyte}) {
            size = kMegabyte;
            break;
        }
        size -= 4 * kMegabyte;
    }
    // A nonzero maximum fixes the heap's size: allocations beyond it fail instead of growing it.
    job->objectHeap = HeapCreate(0, size, 0);
    return job->objectHeap != nullptr;
}

SheetDriver& CurrentSheetDriver() {
    return *g_driver;
}

void SetSheetDriver(SheetDriver* driver) {
    g_driver = driver ? driver : &g_builtIn;
}

void SetHoldSleep(HoldSleepFn sleep) {
    g_sleep = sleep ? sleep : sleepMs;
}

void ReleaseSheetRenderers(JobContext* job, uint32_t count, int32_t pass) {
    if (pass == 0 || (job->jobFlags & kJobLabelSheet))
        return;
    for (uint32_t i = 0; i < count && i < 4; ++i) {
        if (PageRenderer* r = job->renderers[i]) {
            PageRenderer_Release(r);
            JobHeapFree(r);
            job->renderers[i] = nullptr;
        }
    }
}

void ResetOutputTables(JobContext* job, int32_t mode) {
    if (!job)
        return;
    // Kept because the loop moves currentOutput to each table it ends or aborts.
    const int32_t current = job->currentOutput;
    for (int32_t i = 0; i < 4; ++i) {
        auto* t = static_cast<OutputOpsTable*>(job->outputTables[i]);
        if (!t)
            continue;
        CacheFree(static_cast<ObjectCache*>(t->objectCache));
        t->objectCache = nullptr;
        // Mode 0 leaves the table in its slot without an object cache; RenderSheet creates a new
        // one when it next uses that table.
        if (mode == 1 || mode == 2) {
            // The table operations act on the job's current table.
            job->currentOutput = i;
            if (mode == 1)
                t->slots.endJob(job);
            else
                t->slots.abortJob(job);
            job->outputTables[i] = nullptr;
        }
    }
    job->currentOutput = current;
    // The renderers drop their objects while the bitmap table still exists, as it is freed right
    // after.
    if (job->bitmapTable)
        for (PageRenderer* r : job->renderers)
            PageRenderer_DropObjects(r);
    FreeBitmapTable(job->bitmapTable);
    job->bitmapTable = nullptr;
}

// Answers 1 only when every page played, no stop came, each BandEnd hook agreed and endPage
// succeeded. In pass 0 and in label-sheet mode the renderers and the page heap are kept for a
// later call; otherwise they are normally freed here.
int32_t RenderSheet(JobContext* job, uint32_t count, uint32_t cell, int32_t pass) {
    JobRecord& rec = job->record;
    PrinterInfoRecord* info = job->printerInfo;
    const bool labelSheet = job->jobFlags & kJobLabelSheet;
    const bool label = job->jobFlags & kJobLabelMode;
    count = count > 4 ? 4 : count;
    const uint32_t S = count ? count : 1;
    // 1.
    markProgress(job);
    // 2.
    const uint16_t T = rec.imposition == 3 ? 2 : rec.pageOrder == 6 ? 6 : 4;
    // 3.
    uint8_t sum = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (PageRenderer* r = slotOf(job, i))
            sum = uint8_t(sum + PageRenderer_Complexity(r));
    // Bits are only added: 9 or more sets bits 0 and 1, 3 to 8 sets bit 1, and 1 or 2 sets bit 0.
    // Bit 1 can double the band height in step 16.
    if (sum >= 9)
        job->complexityClass |= 3;
    else if (sum >= 3)
        job->complexityClass |= 2;
    else if (sum >= 1)
        job->complexityClass |= 1;
    // 4.
    if (!CreatePageHeap(job, sum)) {
        SetPageError(job, kPageErrorMemory);
        return 0;
    }
    // 5.
    if ((job->optionFlags & kOptPerImageCorrection) || (job->jobFlags & kJobCorrection)) {
        uint64_t total = 0;
        for (uint32_t i = 0; i < count; ++i) {
            PageRenderer* r = slotOf(job, i);
            if (!r)
                continue;
            total += PageRenderer_PayloadSize(r);
            // More than 256 MB of payload in all, or a single page with attribute bit 0x10,
            // switches correction off. These are flags of the job and are not restored at the end
            // of the sheet.
            if (total > kLargeSheet || (PageRenderer_AttributeFlags(r) & 0x10)) {
                job->jobFlags &= ~uint32_t{kJobCorrection};
                job->optionFlags &= ~uint32_t{kOptPerImageCorrection};
                job->optionFlags |= kOptCorrectionOffLarge;
                break;
            }
        }
        if ((job->jobFlags & kJobCorrection) && (rec.layoutFlags & kLayoutUiMargins) &&
            !(rec.featureBits & 0x40)) {
            job->jobFlags &= ~uint32_t{kJobCorrection};
            job->optionFlags |= kOptCorrectionOffLarge;
        }
    }
    // 6.
    int32_t D;
    bool reset = false;
    // Empty slots are passed over, so a sheet without renderers counts as black only.
    auto allBlackOnly = [&] {
        for (uint32_t i = 0; i < count; ++i)
            if (PageRenderer* r = slotOf(job, i); r && !PageRenderer_IsBlackOnly(r))
                return false;
        return true;
    };
    if (label) {
        D = 4;
        bool black = (job->jobFlags & kJobBlackOnly) && allBlackOnly();
        bool previous = job->optionFlags & kOptPreviousBlackOnly;
        // Label sheets use output table 1 whether black only or not, so the table index cannot
        // show this change. reset makes step 11 end the old table all the same.
        if (black != previous)
            reset = true;
        job->optionFlags = black ? job->optionFlags | kOptPreviousBlackOnly
                                 : job->optionFlags & ~uint32_t{kOptPreviousBlackOnly};
        bool attributes = false;
        if (job->optionFlags & kOptRecord200000) {
            for (uint32_t i = 0; i < count; ++i) {
                PageRenderer* r = slotOf(job, i);
                if (r && PageRenderer_PayloadSize(r) > 4 && (PageRenderer_AttributeFlags(r) & 0x60) == 0x60)
                    attributes = true;
            }
        }
        job->optionFlags = attributes ? job->optionFlags | kOptPageAttributes
                                      : job->optionFlags & ~uint32_t{kOptPageAttributes};
    } else if (rec.outputSelector == 1) {
        D = 1;
    } else if (job->jobFlags & kJobBlackOnly) {
        if (allBlackOnly()) {
            D = 1;
        } else {
            // One page that is not black only clears the flag for the job, so later sheets also
            // skip this test while it stays clear.
            job->jobFlags &= ~uint32_t{kJobBlackOnly};
            D = -1;
        }
    } else {
        D = -1;
    }
    // -1 means not chosen yet. Kind 2 needs output bit 0x2 and a renderKind2 of 1, and gives way
    // to kind 3 when that is forced.
    if (D == -1)
        D = !((job->jobFlags & 0x200) && rec.forceRenderKind3 == 1) && (rec.outputBits & 0x2) &&
                    rec.renderKind2 == 1
                ? 2
                : 3;
    // 7.
    int32_t origin[2] = {0, 0};
    if (labelSheet) {
        int64_t a = 0, b = 0;
        const uint32_t rx = rec.resolutionX, ry = rec.resolutionY;
        if (rec.decorationBits & 0x2) {
            // The divisions drop the fraction: at a resolutionX of 600 crop marks give a = 236 and
            // b = 326, without them a is 166, and decoration bit 0x1 adds 10 to a.
            if (job->optionFlags & kOptCropMarks)
                a = 142 * int64_t{rx} / 360, b = 196 * int64_t{rx} / 360;
            else
                a = 100 * int64_t{rx} / 360;
        }
        if (rec.decorationBits & 0x1)
            a += 6 * int64_t{rx} / 360;
        int64_t cw = int64_t{rec.sheetWidth} - b - a, ch = int64_t{rec.sheetHeight} - b - a;
        if (rec.jobOptions & kOptionCellsByLabel) {
            if (rec.orientation == 1)
                cw = int64_t{rec.labelWidth360} * rx / 360, ch = int64_t{rec.labelHeight360} * ry / 360;
            else
                cw = int64_t{rec.labelHeight360} * rx / 360, ch = int64_t{rec.labelWidth360} * ry / 360;
        }
        const uint32_t n = job->cellCount;
        if (n == 2) {
            if (rec.sheetWidth <= rec.sheetHeight)
                origin[0] = int32_t((cell & 1) * cw);
            else
                origin[1] = int32_t((cell & 1) * ch);
        } else if (uint32_t k = CellsPerRow(n); k > 0) {
            // With k = 2, cell 5 lies in column 1 of row 2, both counted from 0. A k of 0 leaves
            // the origin at zero.
            origin[0] = int32_t(cw * (cell % k)), origin[1] = int32_t(ch * (cell / k));
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (PageRenderer* r = slotOf(job, i)) {
            r->cellIndex = cell;
            r->cellOrigin[0] = origin[0], r->cellOrigin[1] = origin[1];
        }
    }
    // 8.
    for (uint32_t i = 0; i < count; ++i) {
        PageRenderer* r = slotOf(job, i);
        if (!r)
            continue;
        job->currentSlot = i;
        if (!(r->flags & kRendererOffsetSet))
            LayoutPage(job, i, r, T);
    }
    // 9.
    const int32_t e = D == 1 ? 2 : (D == 2 || D == 4) ? 1 : 0;
    // 11.
    if (job->currentOutput != -1 && (job->currentOutput != e || reset))
        ResetOutputTables(job, 1);
    else if (rec.cacheResetBits & 0x1)
        ResetOutputTables(job, 0);
    // Kind 1 uses table 2, kinds 2 and 4 share table 1, and kind 3 uses table 0. The index is set
    // before OutCreateTable and OutTable, which are given only the job.
    job->currentOutput = e;
    // 12.
    if (!job->outputTables[e]) {
        if (!OutCreateTable(job) || !job->outputTables[e]) {
            SetPageError(job, kPageErrorSheet);
            return 0;
        }
        handOver(job);
        OutputOpsTable* t = OutTable(job);
        job->bitmapLimit[0] = t->bitmapLimit[0], job->bitmapLimit[1] = t->bitmapLimit[1];
    }
    OutputOpsTable* t = OutTable(job);
    // 13.
    if (!job->bitmapTable)
        job->bitmapTable = CreateBitmapTable(job);
    // Needed for a new table and again after a reset in mode 0, which frees the cache but keeps
    // the table.
    if (!t->objectCache)
        t->objectCache = CacheCreate(job, t->cacheCapacity, t->cacheByteLimit);
    // 14.
    uint32_t page[2] = {};
    int32_t v;
    {
        // The scope ends the adjustment right after the call, so PositionAdjustment below works
        // with the real sheet length.
        OutputAdjustment adjust(job);
        v = t->slots.startPage(job, page);
    }
    job->startPageResult = v;
    if (v == 0) {
        SetPageError(job, kPageErrorSheet);
        return 0;
    }
    const PositionPair shift = PositionAdjustment(job);
    // 15.
    const bool progress = info && info->previewMapping && pass != 0;
    if (progress)
        WritePreviewProgress(info, 0, v);
    // 16.
    int32_t done = 0, step = 1, ok = 1, stopped = 0;
    bool go = true;
    for (bool more = true; more;) {
        if (job->jobFlags & kJobBandMode) {
            uint32_t h = page[1];
            // While progress is shown, a complex sheet asks for double height from the second band
            // on, and a step of 2 counts such a band as two. The first band stays single because
            // done is still 0.
            if (done > 0 && (job->complexityClass & 0x2))
                h *= 2, step = 2;
            int32_t band[4] = {};
            int32_t r;
            {
                OutputAdjustment adjust(job);
                r = t->slots.nextBand(job, band, h);
            }
            if (r == 0)
                return 0;
            if (r == 2)
                more = false;
            for (uint32_t i = 0; i < count; ++i)
                if (PageRenderer* pr = slotOf(job, i))
                    std::memcpy(pr->band, band, sizeof band);
        } else {
            more = false;
        }
        job->jobFlags = more ? job->jobFlags & ~uint32_t{kJobLastBand} : job->jobFlags | kJobLastBand;
        for (uint32_t i = 0; i < count; ++i) {
            PageRenderer* r = slotOf(job, i);
            if (!r)
                continue;
            job->currentSlot = i;
            int32_t position[2] = {r->pageOffset[0] + shift.x, r->pageOffset[1] + shift.y};
            int32_t played;
            {
                OutputAdjustment adjust(job);
                played = t->slots.setOrigin(job, position);
            }
            played = played && PageRenderer_PlayPage(r);
            // go stays false for the rest of the sheet. The loops still run through the remaining
            // pages and bands, without polling the preview or calling BandEnd, and so reach the
            // release of the renderers and endPage.
            if (!played)
                ok = 0, go = false;
            if (info && go) {
                int32_t c = ReadPreviewCommand(info);
                if (c == 1)
                    stopped = holdEndsInStop(job) ? 1 : 0;
                else if (c == 3)
                    stopped = 1;
                if (stopped)
                    ok = 0, go = false;
            }
            if (go && !CurrentPageHooks().BandEnd(r))
                ok = 0;
            if (progress) {
                // done grows once per page, so dividing by S turns it into bands: with two pages,
                // one single and one double band give 2 + 4 = 6, shown as 3. The result is capped
                // at v.
                done += step;
                int32_t shown = std::min<int32_t>(done / int32_t(S), v);
                WritePreviewProgress(info, shown, v);
            }
            if (!more && !labelSheet && pass != 0) {
                PageRenderer_Release(r);
                JobHeapFree(r);
                job->renderers[i] = nullptr;
            }
        }
    }
    // 17.
    int32_t answer;
    {
        OutputAdjustment adjust(job);
        answer = t->slots.endPage(job, stopped);
    }
    // A stop or a failed page gives the answer 0 without an error being set here; a failed endPage
    // does set one.
    if (answer == 0)
        SetPageError(job, kPageErrorSheet);
    else
        answer = ok;
    // 18.
    if (progress) {
        WritePreviewProgress(info, 0, v);
        // Comes after the sheet's end because markProgress expects the current sheet not to be
        // counted yet. progress is off in pass 0, so that pass adds nothing to the count.
        countFinishedPage(info);
    }
    // 19.
    if (job->pageError)
        job->pageError |= kPageErrorAny;
    if (job->objectHeap && !labelSheet && pass != 0) {
        // Renderers of an unfinished sheet still hold objects of this heap.
        bool held = false;
        for (uint32_t i = 0; i < 4; ++i)
            held = held || (job->renderers[i] && job->renderers[i]->objectList);
        // Destroying the heap frees all its blocks at once and would leave an objectList pointing
        // at freed memory. A heap that stays is reused by the next CreatePageHeap, whatever its
        // size.
        if (!held) {
            HeapDestroy(job->objectHeap);
            job->objectHeap = nullptr;
        }
    }
    return answer;
}
