// Preview rendering: a preview output table over the job's render module, the spool files of a page's
// sheet played through the same output operations as printing, and the band sink that fills the
// caller's bitmap; the correction check, the cancel flag and the progress the preview polls.
#include "bitmap_holders.h"
#include "imaging/qc_pipeline.h"
#include "module_keys.h"
#include "object_cache.h"
#include "output_bridge.h"
#include "page_layout.h"
#include "page_renderer.h"
#include "preview.h"
#include "sheet_driver.h"
#include "spool_store.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

namespace {

// Renders one page view by playing the spool files of its sheet through a temporary output table
// into the caller's bitmap. JcpRenderRect is the centre: it builds the table, opens a render page,
// feeds the page's index records to JcpRenderSheet and closes the page, upon which the render
// module hands finished units to JcpPreviewBandSink. JcpRenderRectEx wraps it for a whole sheet by
// changing the job record for the duration of the call. Cancel and progress work beside a running
// render through job flags and counters that both sides reach atomically, and JcpRenderRect resets
// them at its start.
constexpr uint32_t kOptionNoCorrection = 0x200;
constexpr uint16_t kLayoutNoCorrection = 0x400;
constexpr uint32_t kFeatureCorrectionAnyway = 0x40;
constexpr uint32_t kProgressScale = 4096;

// Reads a plain counter of the job or handle that a render may be changing at the same moment.
// Relaxed order gives no consistent picture across several counters, so callers must cope with
// values from slightly different moments.
uint32_t relaxed(uint32_t& v) {
    return std::atomic_ref<uint32_t>(v).load(std::memory_order_relaxed);
}

} // namespace

bool JcpWantsCorrection(const JobRecord& r, QCCorrRequest* q) {
    // A job that rules correction out leaves the request untouched. The layout bit alone can be
    // overridden by the feature bit; the job option cannot.
    if ((r.jobOptions & kOptionNoCorrection) ||
        ((r.layoutFlags & kLayoutNoCorrection) && !(r.featureBits & kFeatureCorrectionAnyway)))
        return false;
    *q = QCCorrRequest{};
    q->size = sizeof(QCCorrRequest);
    q->flags = r.correctionFlags & 0x7FFF;
    int32_t mode = r.correctionMode;
    // Modes 2 and 3 change places and values above 12 become -1; the others pass through, so 3
    // gives 2, 7 gives 7 and 13 gives -1.
    q->mode = mode > 12 ? -1 : mode == 2 ? 3 : mode == 3 ? 2 : mode;
    q->subMode = r.correctionValue1376 >= 0 && r.correctionValue1376 <= 3 ? r.correctionValue1376 : -1;
    q->level = r.correctionLevel == 1 ? 0 : r.correctionLevel == 3 ? 10 : 5;
    uint16_t noise = r.correctionValue1368;
    // Bit 0 switches the setting on and bit 0x40 only chooses between 1 and 2: 0x01 gives 1, 0x41
    // gives 2, but 0x40 alone gives 0.
    q->noiseSetting = !(noise & 0x1) ? 0 : (noise & 0x40) ? 2 : 1;
    // Either a mode or a sub-mode is enough. Mode -1 with sub-mode 2 still asks for the stage;
    // mode -1 with sub-mode 0 or -1 does not.
    return !(q->mode == -1 && (q->subMode == 0 || q->subMode == -1));
}

void JcpCancelRender(JCPHandle* h) {
    // An atomic OR leaves the other job flags as they are. playSheet looks at the flag between
    // files and JcpRenderRect once more at its end, so a cancel does not interrupt a file here.
    // One that arrives before a render clears the flags is lost.
    std::atomic_ref<uint32_t>(h->job->jobFlags).fetch_or(kJobCancel, std::memory_order_relaxed);
}

uint64_t JcpRenderProgress(JCPHandle* h) {
    JobContext* job = h->job;
    // The page renderer's counters: pre-pass total and done, objects of the page and played.
    uint64_t a = relaxed(job->prePassTotal), d = relaxed(job->prePassDone);
    uint64_t b = relaxed(job->objectTotal), c = relaxed(job->objectsPlayed);
    uint64_t files = relaxed(h->progress.filesOfSheet), played = relaxed(h->progress.filesPlayed);
    if (a == 0 && b == 0 && files == 0)
        return 0;
    uint64_t num = 0, den = 1;
    // Fraction of the current file. With a pre-pass, that pass fills the first half and the
    // objects the second: 30 of 60 pre-pass steps give 30/120, and later 50 of 100 objects give
    // 150/200. Without a pre-pass the objects span the whole range.
    if (a == 0 && b == 0) {
        num = 0, den = 1;
    } else if (b == 0) {
        num = d, den = 2 * a;
    } else if (a == 0) {
        num = c, den = b;
    } else {
        num = b + c, den = 2 * b;
    }
    // Halving both parts keeps the ratio roughly and the terms small enough to pack into 32-bit
    // halves: 5000/10000 becomes 1250/2500.
    while (den > kProgressScale)
        num /= 2, den /= 2;
    if (files == 0)
        files = 1;
    // Files already played count as whole units. With one of two files played and the current one
    // at 50/100, this gives 150/200, three quarters of the sheet.
    uint64_t n = num + played * den, m = den * files;
    JcpProgress& p = h->progress;
    uint64_t lastN = relaxed(p.lastNumerator), lastM = relaxed(p.lastDenominator);
    // Fractions are compared in steps of 1/4096, and one lower than the last answer is not stored;
    // the earlier one is returned again, so the figure does not run backwards within a render. A
    // zero stored denominator means there is no earlier answer.
    if (lastM == 0 || n * kProgressScale / m >= lastN * kProgressScale / lastM) {
        std::atomic_ref<uint32_t>(p.lastNumerator).store(static_cast<uint32_t>(n), std::memory_order_relaxed);
        std::atomic_ref<uint32_t>(p.lastDenominator)
            .store(static_cast<uint32_t>(m), std::memory_order_relaxed);
        lastN = n, lastM = m;
    }
    return lastN | (lastM << 32);
}

namespace {

// Played as one band of the whole view, which is also the last band of the page.
constexpr uint32_t kPreviewFlags = kJobCopyOnWrite | kJobBandMode | kJobLastBand;
constexpr int16_t kPaperLabel = 3;
constexpr uint32_t kOptionMarkSheet = 0x1, kOptionCutLine = 0x8, kOptionBandShiftOff = 0x4;
constexpr uint32_t kDecorationCells = 0x1, kDecorationMarks = 0x2, kDecorationCrop = 0x4;
constexpr uint16_t kLayoutTurnedPage = 0x10, kLayoutFrameBit = 0x80, kLayoutMirror = 0x2000;
constexpr uint32_t kFeatureGrey = 0x20;
constexpr uint64_t kLargeSheet = 0x10000000;
constexpr size_t kPreviewEntries = 3; // entries 0, 1 and 2 of the job's output tables
constexpr int32_t kPreviewEntry = 1;

// What the band sink needs beside the request: the width the render surface was made with.
struct RenderState {
    JcpRenderRequest request;
    // Zero until JcpStartPreviewPage sets it. The sink derives the source line length from it, so
    // it must match the width given to the render context.
    uint32_t surfaceWidth;
};

// A render module entry that is null answers ImmdNotSupported instead of being called.
template <typename F, typename... A> uint16_t call(F f, A... a) {
    return f ? f(a...) : uint16_t(ImmdNotSupported);
}

// Copies the bytes because the bitmap head is only a byte pointer and need not be aligned for a
// 32-bit read.
uint32_t rd32(const uint8_t* p, size_t at) {
    uint32_t v;
    std::memcpy(&v, p + at, 4);
    return v;
}

// Stops at the terminator or at n characters, so a fixed field that is filled to its end without a
// terminator is read no further.
std::u16string fieldText(const WCHAR* f, size_t n) {
    size_t k = 0;
    while (k < n && f[k])
        ++k;
    return std::u16string(f, k);
}

// The render module stays loaded with the handle (and its duplicates) once a render asked for it.
HMODULE renderModule(JCPHandle* h) {
    JcpShared* s = h->shared;
    JcpLocked lock(s->analysisLock);
    if (s->renderModule)
        return s->renderModule;
    const JobRecord& r = h->job->record;
    WCHAR path[260] = {};
    if (!JcpTrustedDataFile(r) || !job::GetDriverModulePath(kKeyRenderModule, path, r.driverDataFile) ||
        !path[0])
        return nullptr;
    // A failed load leaves the shared pointer null, so the next render tries again. The lock keeps
    // two duplicates of the handle from both loading the module.
    s->renderModule = LoadLibraryW(path);
    return s->renderModule;
}

void JcpFreePreviewTable(JobContext* job, OutputOpsTable* t) {
    if (!t)
        return;
    CacheFree(static_cast<ObjectCache*>(t->objectCache));
    t->objectCache = nullptr;
    OutFreeDrawingBlocks(t);
    // The table sits in several entries of the job. They are cleared before the memory goes, so
    // that no entry still points at it and OutTable is not led to it.
    for (size_t i = 0; i < kPreviewEntries; ++i)
        if (job->outputTables[i] == t)
            job->outputTables[i] = nullptr;
    job->currentOutput = -1;
    GlobalFree(t);
}

// The preview's output table: the print table's operations over the job's render module, with no UI
// module and no band writer; the page is drawn whole and lands in the caller's bitmap.
OutputOpsTable* JcpCreatePreviewTable(JobContext* job, HMODULE module, RenderState* state) {
    // GPTR clears the memory, so fields not set below start as zero or null. JcpRenderRect relies
    // on this when it tests renderContext after an early failure.
    auto* t = static_cast<OutputOpsTable*>(GlobalAlloc(GPTR, sizeof(OutputOpsTable)));
    if (!t)
        return nullptr;
    const JobRecord& rec = job->record;
    t->typeTag = reinterpret_cast<void*>(&OutCreateTable);
    t->slots = OutPageSlots();
    t->cacheCapacity = 500;
    t->cacheByteLimit = 0x500000;
    t->bitmapLimit[0] = t->bitmapLimit[1] = 248;
    t->reserved3 = 500;
    t->previewRequest = state;
    t->previewScale = state->request.scale;
    t->turnFlag = rec.turnFlag;
    t->surfaceWidth = rec.sheetWidth;
    t->surfaceHeight = rec.sheetHeight;
    t->border = 1;
    t->resolutionX = rec.resolutionX;
    t->resolutionY = rec.resolutionY;
    t->orientation = static_cast<uint16_t>(rec.orientation);
    t->halfTurn = (rec.layoutFlags & kLayoutTurnedPage) ? 1 : 0;
    t->jobValue = static_cast<uint16_t>(rec.gapDirection);
    t->initialOrientation = t->orientation;
    t->initialHalfTurn = t->halfTurn;
    t->bandUnit = 64;
    t->bandCount = 1;
    // The label length option turns the shift on unless the other option bit forbids it; the band
    // sink then moves the image by 42/360 inch.
    t->bandShift = (rec.jobOptions & kOptionLabelLength) && !(rec.jobOptions & kOptionBandShiftOff) ? 1 : 0;
    t->renderModule = module;
    t->patternProvider = OutGetPattern;
    // Binding receives nothing but the table, so the module handle has to be in place before this
    // call.
    OutBindRenderModule(t);
    t->renderFlags = 63;
    t->pageMode = 3;
    OutResetDrawingState(t);
    // One table serves the three entries, so whichever of them is current leads to the preview.
    // JcpFreePreviewTable undoes this.
    for (size_t i = 0; i < kPreviewEntries; ++i)
        job->outputTables[i] = t;
    job->currentOutput = kPreviewEntry;
    return t;
}

// The render context goes in as the last argument. __VA_OPT__ drops the comma for entries that
// take nothing else, such as ImmdEndPage.
#define RENDER(t, name, ...) call(t->render.name, __VA_ARGS__ __VA_OPT__(, ) t->renderContext)

// Opens the render page: a context the size of the bitmap, the view's transform and scale, and the
// drawing state at the render module's own starting values.
int32_t JcpStartPreviewPage(JobContext* job, OutputOpsTable* t, RenderState* state) {
    const JcpRenderRequest& q = state->request;
    uint32_t w = rd32(q.bitmap, 4), hgt = rd32(q.bitmap, 8);
    // At scale 1 an even width is made odd: a bitmap 800 wide gets a surface of 799. The sink then
    // copies 799 pixels a line and the remaining column keeps its white fill; at scale 0.5 the
    // width stays 800.
    if (q.scale == 1.0f && w % 2 == 0)
        --w;
    state->surfaceWidth = w;
    RenderContextRequest request{};
    request.callback = JcpPreviewBandSink;
    request.user = job;
    request.bytesPerPixel = 4;
    request.flags = 0x4003F;
    request.resolution = t->resolutionX;
    RenderSurfaceSize size{w, hgt, 64};
    t->renderContext = t->render.ImmdCreateContext ? t->render.ImmdCreateContext(&request, &size) : nullptr;
    if (!t->renderContext)
        return 0;
    if (RENDER(t, ImmdStartPage, 3u))
        return 0;
    // Set only once ImmdStartPage has succeeded, because the cleanup in JcpRenderRect aborts a
    // page just when this bit is set.
    t->pageFlags |= kPageOpen;
    const int32_t dx = int32_t(std::trunc(-double(q.x) * q.scale)),
                  dy = int32_t(std::trunc(-double(q.y) * q.scale));
    t->transform = {1, 0, 0, 1, dx, dy};
    if (RENDER(t, ImmdSetTransform, static_cast<const PageTransform*>(&t->transform)) ||
        RENDER(t, ImmdSetScale, q.scale))
        return 0;
    t->bandDirection = 1;
    OutResetDrawingState(t);
    // These values follow the general reset, so they are what stands when drawing begins. They
    // must describe the state of a fresh render page, or a needed colour or pen change could be
    // taken as already sent.
    t->sentColour = 0;
    t->sentBackground = 0xFFFFFF;
    t->sentLineWidth = 0; // a one-pixel pen
    t->sentEndCap = 0;    // flat
    t->sentMiterLimit = 10;
    t->bandHeight = 0;
    return 1;
}

// Sheet slot of the i-th file of a sheet of n files, by the imposition's page order.
uint32_t sheetSlot(const JobRecord& r, uint32_t i, uint32_t n) {
    // Page order 5 puts the first file in slot 1 and the second in slot 0.
    uint32_t k = i % n;
    if (r.pageOrder == 5)
        return k == 0 ? 1 : 0;
    if (r.imposition == 3 && n == 4) {
        static constexpr uint8_t kOrders[4][4] = {{0, 2, 1, 3}, {2, 0, 3, 1}, {0, 1, 2, 3}, {2, 3, 0, 1}};
        // Row 2 of the table is the plain order, so leaving it to the final return gives the same
        // slots. With page order 0 the four files go to slots 0, 2, 1 and 3.
        if (r.pageOrder >= 0 && r.pageOrder <= 3 && r.pageOrder != 2)
            return kOrders[r.pageOrder][k];
    }
    return k;
}

// A label cell of the sheet and the mark margins a + b around the cells, as the page driver counts them.
struct CellSize {
    int64_t width, height, marks;
};
// Distances are in 1/360 inch and turned into device pixels with integer division. At 600 dpi,
// crop marks and cell frames give a = 236 + 10 and b = 326, so marks is 572 and a sheet 4960 wide
// leaves a cell width of 4388. When cells follow the label, its own size replaces that result but
// marks stays: a side of 1440 becomes 2400.
CellSize cellSize(const JobRecord& rec, bool cropMarks) {
    const int64_t rx = rec.resolutionX, ry = rec.resolutionY;
    int64_t a = 0, b = 0;
    if (rec.decorationBits & kDecorationMarks) {
        if (cropMarks)
            a = rx * 142 / 360, b = rx * 196 / 360;
        else
            a = rx * 100 / 360;
    }
    if (rec.decorationBits & kDecorationCells)
        a += rx * 6 / 360;
    CellSize c{int64_t{rec.sheetWidth} - (a + b), int64_t{rec.sheetHeight} - (a + b), a + b};
    if (rec.jobOptions & kOptionCellsByLabel) {
        const bool portrait = rec.orientation == 1;
        c.width = int64_t{portrait ? rec.labelWidth360 : rec.labelHeight360} * rx / 360;
        c.height = int64_t{portrait ? rec.labelHeight360 : rec.labelWidth360} * ry / 360;
    }
    return c;
}

// Saturates instead of wrapping when a 64-bit product of cell size and position exceeds the 32-bit
// range.
int32_t clamp32(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Offset of a page's cell on a label sheet of the job's pages per file.
void cellOffset(const JCPHandle* h, uint32_t position, int32_t out[2]) {
    out[0] = out[1] = 0;
    const JobContext* job = h->job;
    // The flag comes from setPreviewFlags, so that has to run before the first file is placed;
    // without it the offset stays at zero.
    if (!(job->jobFlags & kJobLabelSheet))
        return;
    const JobRecord& rec = job->record;
    const CellSize c = cellSize(rec, job->optionFlags & kOptCropMarks);
    const uint32_t n = uint32_t(h->pagesPerFile);
    if (n == 2) {
        // Two cells lie along the longer side of the sheet: on a wide sheet position 1 moves right
        // by one cell width, on a tall one down by one cell height.
        if (rec.sheetWidth >= rec.sheetHeight)
            out[0] = clamp32((position % 2) * c.width);
        else
            out[1] = clamp32((position % 2) * c.height);
    } else if (uint32_t k = CellsPerRow(n); k > 1) {
        // Cells fill row by row. With three to a row, position 5 lands in column 2 of row 1.
        out[0] = clamp32(c.width * (position % k));
        out[1] = clamp32(c.height * (position / k));
    }
}

// Store and name are dropped together. An empty name matches no file that placeFile is asked for,
// so the slot is opened afresh next time.
void forgetStore(JCPHandle* h, uint32_t slot) {
    delete h->cachedStores[slot];
    h->cachedStores[slot] = nullptr;
    h->cachedNames[slot][0] = 0;
}

// The renderer of a sheet position; its store comes from the handle's cache when the same file was
// played there last. A file that cannot be opened leaves the position blank.
PageRenderer* placeFile(JCPHandle* h, uint32_t slot, const std::u16string& name) {
    JobContext* job = h->job;
    // The old store has to go before the renderer is given the slot's address, or it would work on
    // the previous file's store.
    if (fieldText(h->cachedNames[slot], 260) != name)
        forgetStore(h, slot);
    std::u16string path = fieldText(h->spoolFolder, 260) + name;
    // The path needs room for its terminator within 260 characters, so 259 is the longest
    // accepted. This also guarantees that the bare name fits the cache field further down.
    if (path.size() >= 260)
        return nullptr;
    auto* r = static_cast<PageRenderer*>(JobRendererAlloc(job));
    if (!r)
        return nullptr;
    PageRenderer_Create(r, job, nullptr, 0, path.c_str(), 1, &h->cachedStores[slot], nullptr);
    int32_t opened;
    {
        JcpLocked lock(h->shared->analysisLock);
        opened = PageRenderer_OpenStore(r);
    }
    if (!opened) {
        PageRenderer_Release(r); // drops the half-opened store with it
        JobHeapFree(r);
        // The release above has taken the store, so the name must not go on claiming that the slot
        // holds this file.
        h->cachedNames[slot][0] = 0;
        return nullptr;
    }
    // The name is recorded only after a successful open, so a matching name means the slot holds
    // an opened store of that file.
    std::copy(name.begin(), name.end(), h->cachedNames[slot]);
    h->cachedNames[slot][name.size()] = 0;
    return r;
}

// Releases the sheet's renderers; their stores stay in the handle unless the sheet failed. A kept store
// gives up its views, so that what playing wrote into its copy-on-write pages (bitmap numbers of the
// object cache, matched colours) is gone before the next render reads the file again.
void releaseSheet(JCPHandle* h, bool keep) {
    JobContext* job = h->job;
    for (uint32_t i = 0; i < 4; ++i) {
        PageRenderer* r = job->renderers[i];
        if (!r)
            continue;
        if (keep && h->cachedStores[i]) {
            // Detaching the slot keeps the release below from dropping the store with the
            // renderer, so the next render of the same file can reuse it.
            r->storeSlot = nullptr;
            h->cachedStores[i]->UnmapAll();
        } else {
            // Detached here as well, since forgetStore deletes the store itself and the release
            // must not do so a second time.
            r->storeSlot = nullptr;
            forgetStore(h, i);
        }
        PageRenderer_Release(r);
        JobHeapFree(r);
        job->renderers[i] = nullptr;
    }
    // Object cache and bitmap table live for one sheet. Setting both pointers to null makes
    // playSheet create new ones for the next sheet.
    if (OutputOpsTable* t = OutTable(job)) {
        CacheFree(static_cast<ObjectCache*>(t->objectCache));
        t->objectCache = nullptr;
    }
    FreeBitmapTable(job->bitmapTable);
    job->bitmapTable = nullptr;
}

struct SheetPosition {
    const std::u16string* name; // none: a blank position
    uint32_t index;             // i-th file of the sheet
    uint32_t positionInFile;
};

int32_t playSheet(JCPHandle* h, uint32_t n) {
    JobContext* job = h->job;
    JobRecord& rec = job->record;
    // Plays the placed renderers in slot order, skipping empty slots. A cancel returns 1 like a
    // finished sheet, so the caller keeps the stores; JcpRenderRect turns it into a failed render
    // at its end.
    job->currentOutput = kPreviewEntry;
    OutputOpsTable* t = OutTable(job);
    if (!t)
        return 0;
    if (!job->bitmapTable)
        job->bitmapTable = CreateBitmapTable(job);
    if (!t->objectCache)
        t->objectCache = CacheCreate(job, t->cacheCapacity, t->cacheByteLimit);
    uint8_t sum = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (PageRenderer* r = job->renderers[i])
            sum = uint8_t(sum + PageRenderer_Complexity(r));
    // One page heap serves the whole sheet, created from the placed files' summed complexity
    // before the first of them plays.
    if (!CreatePageHeap(job, sum))
        return 0;
    if (job->jobFlags & kJobCorrection) {
        uint64_t total = 0;
        for (uint32_t i = 0; i < n; ++i) {
            PageRenderer* r = job->renderers[i];
            if (!r)
                continue;
            total += PageRenderer_PayloadSize(r);
            // The payload adds up over the sheet, so several moderate files can pass the limit
            // together. Passing it switches correction off for the job; a total exactly at the
            // limit does not.
            if (total > kLargeSheet) {
                job->jobFlags &= ~uint32_t{kJobCorrection};
                break;
            }
            if (PageRenderer_WantsCorrection(r)) {
                job->optionFlags &= ~uint32_t{kOptPerImageCorrection};
                job->jobFlags &= ~uint32_t{kJobCorrection};
                break;
            }
        }
    }
    // JcpRenderRectEx makes the same choice for its probe. The two must stay alike, or the page
    // offset it takes out of the view is not the one used here.
    const uint16_t T = rec.imposition == 3 ? 2 : rec.pageOrder == 6 ? 6 : 4;
    for (uint32_t i = 0; i < n; ++i) {
        PageRenderer* r = job->renderers[i];
        if (!r)
            continue;
        if (job->jobFlags & kJobCancel)
            return 1;
        job->currentSlot = i;
        LayoutPage(job, i, r, T);
        // The whole view is one band: every object of the page is judged to meet it.
        r->band[0] = r->band[1] = INT32_MIN / 2;
        // Half of the integer range is far beyond a page and still leaves room to add or subtract
        // offsets without overflow.
        r->band[2] = r->band[3] = INT32_MAX / 2;
        // Has to follow LayoutPage, which settles the page offset. The cell's place is subtracted:
        // offset 100 with a cell at 2400 gives -2300.
        const int32_t point[2] = {r->pageOffset[0] - r->cellOrigin[0], r->pageOffset[1] - r->cellOrigin[1]};
        if (!OutSetOrigin(job, point))
            return 0;
        int32_t played;
        {
            // The lock is taken for one file at a time, so other users of the spool files, such as
            // an index read through a duplicate handle, can get in between files.
            JcpLocked lock(h->shared->analysisLock);
            played = PageRenderer_PlayPage(r);
        }
        if (!played)
            return 0;
        std::atomic_ref<uint32_t>(h->progress.filesPlayed).fetch_add(1, std::memory_order_relaxed);
    }
    return 1;
}

// One file (or blank position) of the page's sheet; the sheet plays when its last position arrives.
int32_t JcpRenderSheet(JCPHandle* h, const SheetPosition& p, uint32_t n) {
    JobContext* job = h->job;
    const uint32_t slot = n <= 1 ? 0 : sheetSlot(job->record, p.index, n);
    // A sheet has four renderer slots. A file whose slot lies beyond them is not placed, though
    // its position still counts towards completing the sheet.
    if (slot < 4) {
        if (PageRenderer* old = job->renderers[slot]) {
            // A leftover renderer gives up its slot pointer first, so the cached store outlives it
            // and placeFile can still find it by name.
            old->storeSlot = nullptr;
            PageRenderer_Release(old);
            JobHeapFree(old);
            job->renderers[slot] = nullptr;
        }
        if (p.name) {
            PageRenderer* r = placeFile(h, slot, *p.name);
            job->renderers[slot] = r;
            if (r) {
                int32_t cell[2];
                cellOffset(h, p.positionInFile, cell);
                r->cellIndex = p.positionInFile;
                r->cellOrigin[0] = cell[0], r->cellOrigin[1] = cell[1];
            }
        }
    }
    // With four files to a sheet, indexes 0 to 2 just place their file and report success; index 3
    // starts the playing. A single file plays at once.
    if (n > 1 && p.index % n != n - 1)
        return 1;
    int32_t ok = playSheet(h, std::min<uint32_t>(n, 4));
    releaseSheet(h, ok != 0);
    return ok;
}

// Job flags of a preview render, from the job record and the page's first record. They are added to
// what the render started with, so that a cancel that came meanwhile stays.
void setPreviewFlags(JCPHandle* h, bool blank) {
    JobContext* job = h->job;
    const JobRecord& r = job->record;
    uint32_t flags = r.paperMode == kPaperLabel ? kPreviewFlags | kJobLabelMode : kPreviewFlags;
    uint32_t options = 0;
    QCCorrRequest q{};
    // The job must both switch correction on and have settings that amount to a correction. The
    // request is filled only to get that answer and then discarded.
    if ((r.correctionOn == 2 || (r.jobOptions & kOptionCorrection)) && JcpWantsCorrection(r, &q)) {
        flags |= kJobCorrection;
        if ((r.correctionFlags & 0x7FFF) > 1)
            options |= kOptCorrection;
    }
    // Set for a blank first page too, because later files of the same sheet need it for their cell
    // offsets.
    if (r.jobOptions & kOptionMarkSheet)
        flags |= kJobLabelSheet;
    if (!blank) {
        if (r.decorationBits & kDecorationCells)
            flags |= kJobDecoration0;
        if (r.decorationBits & kDecorationCrop)
            options |= kOptCropMarks;
        if (r.jobOptions & kOptionCutLine)
            flags |= kJobOption8;
        if (r.layoutFlags & kLayoutFrameBit)
            flags |= kJobFrame;
    }
    std::atomic_ref<uint32_t>(job->jobFlags).fetch_or(flags, std::memory_order_relaxed);
    job->optionFlags |= options;
}

bool bitmapFits(const JcpBitmapRequest* target) {
    if (!target || !target->bitmap || target->size < kJcpBitmapHead)
        return false;
    // Sizes are read unsigned, so a negative height exceeds INT32_MAX and is refused. With both
    // sides limited this way the byte count fits in 64 bits. A 100 by 50 bitmap needs 52 + 20000 =
    // 20052 bytes.
    uint64_t w = rd32(target->bitmap, 4), hgt = rd32(target->bitmap, 8);
    return w > 0 && hgt > 0 && w <= INT32_MAX && hgt <= INT32_MAX &&
           kJcpBitmapHead + w * hgt * 4 <= target->size;
}

} // namespace

int JcpPreviewBandSink(uint16_t, uint16_t index, const uint8_t* bits, uint32_t value, void* user,
                       const ImmdBandRect*) {
    auto* job = static_cast<JobContext*>(user);
    // The callback gets the job as its user value and finds the request through the current output
    // table, so both must stay alive until the render context is destroyed.
    OutputOpsTable* t = job ? OutTable(job) : nullptr;
    auto* state = t ? static_cast<RenderState*>(t->previewRequest) : nullptr;
    if (!state || !bits)
        return 1;
    const JcpRenderRequest& q = state->request;
    const uint64_t w = rd32(q.bitmap, 4);
    // The two line lengths differ: the caller's lines are as wide as the bitmap, the source lines
    // follow the surface width, which may be one pixel less.
    const uint64_t stride = w * 4, srcStride = ImmdBytesPerLine(state->surfaceWidth);
    const uint64_t srcWidth = std::min<uint64_t>(state->surfaceWidth, w);
    const uint64_t lines = std::min<uint32_t>(value, 64);
    int64_t first = int64_t(index) * 64;
    uint64_t cut = 0, skip = 0; // lines cut at the top, pixels taken from further right
    if (t->bandShift) {
        const double s = q.scale;
        if (t->orientation == 1) {
            first -= int64_t(std::floor(t->resolutionY * 42 * s / 360));
            if (first + int64_t(lines) <= 0)
                return 1;
            if (first < 0)
                cut = uint64_t(-first), first = 0;
        } else {
            skip = uint64_t(std::floor(t->resolutionX * 42 * s / 360));
        }
    }
    const uint64_t end = uint64_t(first) + (lines - cut);
    // A unit whose last line would end beyond the buffer is dropped whole, before a byte is
    // written.
    if (kJcpBitmapHead + end * stride > q.size)
        return 1;
    const JobRecord& r = job->record;
    // Colour needs output selector 2 and no grey feature bit; otherwise the pixels are turned to
    // grey below.
    const bool colour = r.outputSelector == 2 && !(r.featureBits & kFeatureGrey);
    const bool mirror = r.layoutFlags & kLayoutMirror;
    for (uint64_t y = cut; y < lines; ++y) {
        const uint8_t* src = bits + y * srcStride;
        uint8_t* dst = q.bitmap + kJcpBitmapHead + (uint64_t(first) + y - cut) * stride;
        // Adding skip on the left avoids an unsigned subtraction that would wrap when the shift is
        // wider than the source.
        for (uint64_t x = 0; x + skip < srcWidth; ++x) {
            const uint8_t* p = src + 4 * (x + skip);
            uint8_t px[4] = {p[0], p[1], p[2], 0};
            if (!colour) {
                // The weights add up to 100, so white stays 255. Bytes 200, 100 and 50 give 12450
                // / 100 = 124.
                uint8_t g = uint8_t((30u * p[0] + 59u * p[1] + 11u * p[2]) / 100);
                px[0] = px[1] = px[2] = g;
            }
            // Mirroring counts from the right edge of the caller's bitmap: in a width of 800,
            // source pixel 0 goes to column 799.
            std::memcpy(dst + 4 * (mirror ? w - 1 - x : x), px, 4);
        }
    }
    return 1;
}

int32_t JcpRenderRect(JCPHandle* h, int32_t page, const JcpBitmapRequest* target, const int32_t origin[4],
                      float scale) {
    // These checks come before anything is allocated or any job state changes. The comparison with
    // zero and isfinite also keep NaN and infinite scales away from the transform.
    if (h->filesPerSheet <= 0 || !bitmapFits(target) || !origin || !std::isfinite(scale) || scale <= 0)
        return 0;
    JobContext* job = h->job;
    HMODULE module = renderModule(h);
    if (!module)
        return 0;
    auto* state =
        new (std::nothrow) RenderState{{target->bitmap, target->size, origin[0], origin[1], scale}, 0};
    if (!state)
        return 0;
    OutputOpsTable* t = JcpCreatePreviewTable(job, module, state);
    if (!t) {
        delete state;
        return 0;
    }
    job->bitmapLimit[0] = t->bitmapLimit[0], job->bitmapLimit[1] = t->bitmapLimit[1];
    // Kept at 1 or more, even when the handle has no page count per file.
    job->cellCount = uint32_t(std::max(h->pagesPerFile, 1));
    // The exits after this point go through here. The page is aborted while its context exists,
    // the context is destroyed next, and the request goes last because the table points to it and
    // the sink reads it.
    auto finish = [&](int32_t result) {
        if (t->renderContext) {
            if (t->pageFlags & kPageOpen)
                (void)RENDER(t, ImmdAbortPage);
            (void)call(t->render.ImmdDestroyContext, t->renderContext);
        }
        JcpFreePreviewTable(job, t);
        delete state;
        return result;
    };
    {
        // A cancel meant for an earlier render must not stop this one.
        std::atomic_ref<uint32_t>(job->jobFlags).store(0, std::memory_order_relaxed);
        job->optionFlags = 0;
        JcpProgress& p = h->progress;
        for (uint32_t* v : {&p.filesPlayed, &p.filesOfSheet, &p.lastNumerator, &p.lastDenominator,
                            &job->prePassTotal, &job->prePassDone, &job->objectTotal, &job->objectsPlayed})
            std::atomic_ref<uint32_t>(*v).store(0, std::memory_order_relaxed);
        // Set after the counters are zero. From here on the progress has a denominator, so polling
        // reports a fraction of zero instead of nothing known.
        std::atomic_ref<uint32_t>(p.filesOfSheet)
            .store(uint32_t(h->filesPerSheet), std::memory_order_relaxed);
    }
    if (!JcpStartPreviewPage(job, t, state))
        return finish(0);
    std::vector<JCPPageRecord> idx;
    if (!JcpReadIndex(h, &idx))
        return finish(0);
    const uint32_t n = uint32_t(h->filesPerSheet);
    uint32_t done = 0;
    int32_t ok = 1;
    std::vector<std::u16string> names(idx.size());
    // Takes the page's records in index order and stops once the sheet is full or a step fails.
    for (size_t i = 0; i < idx.size() && done < n && ok; ++i) {
        if (idx[i].pageNumber != page)
            continue;
        names[i] = fieldText(idx[i].name, 32);
        const bool blank = idx[i].blank || names[i].empty();
        // The page's first record decides the flags for the whole sheet, and they must be set
        // before that record is placed.
        if (done == 0)
            setPreviewFlags(h, blank);
        SheetPosition p{blank ? nullptr : &names[i], done, JcpSheetPosition(idx, i)};
        ok = JcpRenderSheet(h, p, n);
        ++done;
    }
    if (done == 0)
        ok = 0; // no such page
    // Missing files become blank positions, since the sheet plays only when its last position
    // arrives. A page with two records on a sheet of four gets two blanks, and the second one
    // starts the playing.
    for (; ok && done < n; ++done)
        ok = JcpRenderSheet(h, SheetPosition{nullptr, done, 0}, n);
    if (!ok) {
        releaseSheet(h, false);
        return finish(0);
    }
    uint16_t r = 0;
    // Clips left open by the played files are popped before the page closes. The first error ends
    // the loop and makes the render fail.
    while (!r && t->clipLevels > 0) {
        r = RENDER(t, ImmdPopClip);
        --t->clipLevels;
    }
    // White first: the render module delivers the drawn units over it when the page closes.
    for (uint64_t at = kJcpBitmapHead; at + 4 <= target->size; at += 4) {
        const uint32_t white = 0x00FFFFFF;
        std::memcpy(target->bitmap + at, &white, 4);
    }
    if (!r)
        r = RENDER(t, ImmdEndPage);
    t->pageFlags &= ~kPageOpen;
    if (!r)
        r = call(t->render.ImmdDestroyContext, t->renderContext);
    t->renderContext = nullptr;
    // A cancel makes the result 0 even when the page closed without error, so the caller must not
    // rely on the bitmap's contents then.
    const bool cancelled =
        std::atomic_ref<uint32_t>(job->jobFlags).load(std::memory_order_relaxed) & kJobCancel;
    return finish(r || cancelled ? 0 : 1);
}

int32_t JcpRenderRectEx(JCPHandle* h, int32_t page, const JcpBitmapRequest* target, const int32_t view[4],
                        float scale, int32_t sheet) {
    if (!sheet)
        return JcpRenderRect(h, page, target, view, scale);
    if (!view || h->filesPerSheet <= 0 || !std::isfinite(scale) || scale <= 0)
        return 0;
    // Held across the whole render, because the job record describes a different sheet until it is
    // restored; users of the same lock do not see that state.
    JcpLocked geometry(h->shared->geometryLock);
    JobRecord& r = h->job->record;
    const uint32_t keptWidth = r.sheetWidth, keptHeight = r.sheetHeight;
    const uint32_t keptOptions = r.jobOptions, keptDecoration = r.decorationBits;
    // The crop bit is read from the record, as the option flag made from it is not set until the
    // render starts.
    const CellSize c = cellSize(r, r.decorationBits & kDecorationCrop);
    int64_t cols = 1, rows = 1;
    // Uses the same arrangement as cellOffset: two cells along the longer side, otherwise as many
    // rows as columns.
    if (h->pagesPerFile == 2)
        (r.sheetWidth >= r.sheetHeight ? cols : rows) = 2;
    else if (h->pagesPerFile > 2)
        cols = rows = CellsPerRow(uint32_t(h->pagesPerFile));
    // The marks are counted once around the grid. Two cells of 2000 by 1500 side by side with
    // marks of 100 make 4100 by 1600.
    const int64_t sheetWidth = cols * c.width + c.marks, sheetHeight = rows * c.height + c.marks;
    if (sheetWidth <= 0 || sheetHeight <= 0 || sheetWidth > INT32_MAX || sheetHeight > INT32_MAX)
        return 0;
    // Where the page driver puts the sheet's first page, to take it back out of the view.
    PageRenderer probe;
    // The probe has no spool file and is never played. It is laid out before the record changes,
    // so its offset belongs to the job's own sheet size.
    PageRenderer_Create(&probe, h->job, nullptr, 0, nullptr, 0, nullptr, nullptr);
    LayoutPage(h->job, 0, &probe, r.imposition == 3 ? 2 : r.pageOrder == 6 ? 6 : 4);
    r.sheetWidth = uint32_t(sheetWidth);
    r.sheetHeight = uint32_t(sheetHeight);
    // With these bits off, setPreviewFlags sets neither the label sheet flag nor the crop mark
    // option from them during this render.
    r.jobOptions &= ~kOptionMarkSheet;
    r.decorationBits &= ~kDecorationCrop;
    // The width alone fits the sheet to the view: scale 1, a view 800 wide and a sheet of 4000
    // give 0.2. A view width of zero or less leaves the scale unchanged.
    const float s = view[2] > 0 ? float(scale * double(view[2]) / double(sheetWidth)) : scale;
    // Moves the view by the difference between half the marks and the page's own offset. With
    // marks 100, offset 20 and scale 0.2, the origin moves by (50 - 20) * 0.2 = 6 pixels.
    const int32_t origin[4] = {clamp32(view[0] + int64_t(double(c.marks / 2 - probe.pageOffset[0]) * s)),
                               clamp32(view[1] + int64_t(double(c.marks / 2 - probe.pageOffset[1]) * s)),
                               view[2], view[3]};
    int32_t ok = JcpRenderRect(h, page, target, origin, s);
    // The record is put back whether the render succeeded or returned 0, before the geometry lock
    // is released.
    r.sheetWidth = keptWidth;
    r.sheetHeight = keptHeight;
    r.jobOptions = keptOptions;
    r.decorationBits = keptDecoration;
    return ok;
}
