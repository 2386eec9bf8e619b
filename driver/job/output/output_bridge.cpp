// Building the print output table: the three modules, their entries, Printface's job records and the
// band writer's job; the page hand-shake; the teardown at job end and abort.
#include "output_bridge.h"

#include "job_context.h"
#include "module_keys.h"

#include <cstring>

namespace {

constexpr uint32_t kBuildFlag = 0x4000;
constexpr size_t kPrintTable = 1;

// Pairs one option bit with the bits it becomes at job start and at page start; a 0 means the
// option is not passed on at that point.
struct FlagRow {
    uint32_t option;
    uint32_t jobStart;
    uint32_t pageStart;
};
constexpr FlagRow kMirelFlagRows[] = {
    {0x1, 0x1, 0x1},        {0x2, 0x2, 0x2},         {0x4, 0x4, 0x4},      {0x8, 0x8, 0x8},
    {0x800, 0x10, 0x10},    {0x1000, 0x20, 0},       {0x4000, 0x40, 0x40}, {0x10000, 0x80, 0},
    {0x100000, 0x10, 0x10}, {0x20000, 0x100, 0x100}, {0x40000, 0x200, 0},  {0x80000, 0x400, 0},
};

// A missing path, an empty one and a failed load all come back as null. A module returned here
// holds a reference that OutFreeModules gives back.
HMODULE loadKey(JobContext* job, uint16_t key) {
    WCHAR path[260] = {};
    if (!job::GetDriverModulePath(key, path, job->record.driverDataFile) || !path[0])
        return nullptr;
    return LoadLibraryW(path);
}

// A missing ordinal leaves the entry null. The cast checks nothing, so the declared function type
// must match what the module exports under that number.
template <typename F> void bind(F& entry, HMODULE module, uint16_t ordinal) {
    entry = reinterpret_cast<F>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal)));
}

// Clears every entry that holds the table, not just the current one, because currentOutput may
// have changed since the table was stored.
void detach(JobContext* job, OutputOpsTable* t) {
    for (void*& entry : job->outputTables)
        if (entry == t)
            entry = nullptr;
    GlobalFree(t);
}

// The entry the job's current output names; the print table's own before any sheet chose one.
size_t entryOf(const JobContext* job) {
    // Values such as -1 or 4 fall back to entry 1, so the index stays within 0 to 3.
    return job->currentOutput >= 0 && job->currentOutput < 4 ? size_t(job->currentOutput) : kPrintTable;
}

// Gives back what the build obtained from Printface in the order obtained, then the info block.
struct BuildRecords {
    OutputOpsTable* t;
    void* info = nullptr;
    void* records[4] = {}; // kinds 1, 2, 30, 20
    static constexpr int32_t kinds[4] = {kStructJobStrings, kStructModuleRecord, kStructOptionRecord,
                                         kStructBandWriterName};
    // The info block goes last because destroyStruct still takes it. Pointers are cleared on the
    // way, so a second call does nothing. With keepJobStrings set, the first record stays alive
    // and the caller must already have stored it elsewhere.
    void release(bool keepJobStrings) {
        for (int i = 0; i < 4; ++i) {
            if (records[i] && !(i == 0 && keepJobStrings))
                t->pf.destroyStruct(kinds[i], records[i], info);
            records[i] = nullptr;
        }
        if (info)
            t->pf.destroyMirelInfo(info);
        info = nullptr;
    }
};

// The request only points at flags, the devmode and the strings, so all of them must outlive the
// createMirelInfo call; both callers keep the two structures as locals.
void fillRequest(JobContext* job, MirelRequest& request, MirelJobFlags& flags, bool pageStart) {
    std::memset(&flags, 0, sizeof flags);
    flags.printObject = job->printObject;
    flags.flags = MirelFlagsFrom(job->optionFlags, pageStart);
    request.devmode = job->devmode;
    request.flags = &flags;
    request.string1 = job->pageInfo ? job->pageInfo->string1048 : nullptr;
    request.string2 = job->pageInfo ? job->pageInfo->string1568 : nullptr;
    // Only a job-start request with a print object carries the eight bytes at offset 56 of that
    // object; otherwise the value stays 0.
    request.value = 0;
    if (!pageStart && job->printObject)
        std::memcpy(&request.value, reinterpret_cast<const uint8_t*>(job->printObject) + 56, 8);
    request.printerName = job->record.printerName;
}

// Full bands plus one: a width of 5100 gives bands of 256 lines, and a height of 6600 then gives
// 26. The divisor is never zero, as OutBandLines answers at least 64.
uint16_t bandCountFor(const OutputOpsTable* t) {
    uint32_t h = OutBandLines(t->surfaceWidth);
    return static_cast<uint16_t>((t->surfaceHeight + h) / h);
}

// Everything a table holds, released; the table itself is freed and forgotten by the job.
void releaseTable(JobContext* job, OutputOpsTable* t) {
    OutFreeDrawingBlocks(t);
    if (t->bw.destroyJob && t->bandJob)
        t->bw.destroyJob(t->bandJob);
    t->bandJob = nullptr;
    OutFreeModules(t);
    detach(job, t);
}

} // namespace

OutputOpsTable* OutTable(JobContext* job) {
    if (!job)
        return nullptr;
    return static_cast<OutputOpsTable*>(job->outputTables[entryOf(job)]);
}

// Bits from all matching rows are combined, and options without a row are dropped. Options 0x1001
// give 0x21 at job start but 0x1 at page start, while 0x800 and 0x100000 both give 0x10.
uint32_t MirelFlagsFrom(uint32_t optionFlags, bool pageStart) {
    uint32_t out = 0;
    for (const FlagRow& row : kMirelFlagRows)
        if (optionFlags & row.option)
            out |= pageStart ? row.pageStart : row.jobStart;
    return out;
}

// The divisions truncate from left to right: a width of 5100 gives 274, then 4, then 256 lines. A
// width of 30000 gives 46, which rounds down to 0 and is raised to 64, as is a width of 0.
uint32_t OutBandLines(uint32_t surfaceWidth) {
    uint32_t h = surfaceWidth ? 1398101u / surfaceWidth / 64 * 64 : 0;
    return h < 64 ? 64 : h;
}

int32_t JCPGetObject() {
    return 1;
}

const OutputSlots& OutPageSlots() {
    // The initialisers are matched by position and must follow the field order of OutputSlots.
    // Several neighbours, such as the pen and brush setters, share a signature, so the compiler
    // would not notice a swap.
    static const OutputSlots slots = {OutEndJob,    OutAbortJob,     OutStartPage,  OutEndPage,  OutNextBand,
                                      OutPathBegin, OutPathEnd,      OutFillRect16, OutFillRect, OutBlit16,
                                      OutBlit,      OutCheckContext, OutPathFigure, OutImage16,  OutImage,
                                      OutSetOrigin, OutSetClip,      OutSetPen,     OutSetBrush, OutSetColor,
                                      OutSetRop,    JCPGetObject};
    return slots;
}

// The band writer is not loaded here, because its file name may come from Printface, which needs
// the UI module first. If either load fails, the one that succeeded is released.
int32_t OutLoadModules(JobContext* job, OutputOpsTable* t) {
    t->renderModule = loadKey(job, kKeyRenderModule);
    if (t->renderModule)
        t->uiModule = loadKey(job, kKeyUiModule);
    if (t->renderModule && t->uiModule)
        return 1;
    OutFreeModules(t);
    return 0;
}

// The same IMMD_ORDINALS list declares the fields of RenderEntries, so a new entry there is both
// declared and bound. An ordinal that is not found leaves its field null without an error.
void OutBindRenderModule(OutputOpsTable* t) {
#define IMMD_BIND(n, name, type) bind(t->render.name, t->renderModule, n);
    IMMD_ORDINALS(IMMD_BIND)
#undef IMMD_BIND
}

int32_t OutBindBandWriter(OutputOpsTable* t) {
    HMODULE m = t->bandWriter;
    bind(t->bw.initJob, m, 10);
    bind(t->bw.destroyJob, m, 14);
    bind(t->bw.initPage, m, 11);
    bind(t->bw.terminatePage, m, 13);
    if (!t->bw.initJob || !t->bw.destroyJob || !t->bw.initPage || !t->bw.terminatePage)
        return 0;
    // These entries are optional on their own. OutPageEndHandshake falls back when terminatePageEx
    // is absent, but at least one of the two band output entries must exist.
    bind(t->bw.terminatePageEx, m, 16);
    bind(t->bw.bandOutEx, m, 17);
    bind(t->bw.bandOut, m, 12);
    return t->bw.bandOutEx || t->bw.bandOut ? 1 : 0;
}

// Clearing each handle makes a repeated call harmless. The bound function pointers are not
// cleared, so nothing may be called through render, bw or pf after this.
void OutFreeModules(OutputOpsTable* t) {
    for (HMODULE* m : {&t->renderModule, &t->bandWriter, &t->uiModule}) {
        if (*m)
            FreeLibrary(*m);
        *m = nullptr;
    }
}

// When the modules cannot be loaded, the table is removed from the job again. On a later failure
// it stays in its entry with the modules loaded, and releaseTable is what takes it down.
int32_t OutCreateTable(JobContext* job) {
    if (!job || !(job->record.recordFlags & kBuildFlag))
        return 0;
    // GPTR zeroes the memory, and the teardown depends on it: handles, entries and the band job
    // not yet set must read as null.
    auto* t = static_cast<OutputOpsTable*>(GlobalAlloc(GPTR, sizeof(OutputOpsTable)));
    if (!t)
        return 0;
    // Every render kind prints through this table, in the entry its sheet chose.
    job->outputTables[entryOf(job)] = t;
    job->keptJobRecord = nullptr;

    t->typeTag = reinterpret_cast<void*>(&OutCreateTable);
    t->slots = OutPageSlots();
    t->cacheCapacity = 500;
    t->cacheByteLimit = 0x500000;
    t->reserved3 = 500;
    t->bitmapLimit[0] = t->bitmapLimit[1] = 248;

    const JobRecord& rec = job->record;
    t->turnFlag = rec.turnFlag;
    t->surfaceWidth = rec.sheetWidth;
    t->surfaceHeight = rec.sheetHeight;
    // The two swaps cancel out: a 5100 by 6600 sheet with orientation 2 becomes 6600 by 5100, and
    // with turnFlag set as well it is 5100 by 6600 again. Both must come before bandCountFor,
    // which uses the final width and height.
    if (rec.orientation != 1)
        std::swap(t->surfaceWidth, t->surfaceHeight);
    if (t->turnFlag)
        std::swap(t->surfaceWidth, t->surfaceHeight);
    t->resolutionX = rec.resolutionX;
    t->resolutionY = rec.resolutionY;
    t->bandUnit = 64;
    t->bandShift = !(job->jobFlags & kJobCopyOnWrite) && (rec.jobOptions & kOptionLabelLength) ? 1 : 0;

    if (!OutLoadModules(job, t)) {
        detach(job, t);
        return 0;
    }
    t->patternProvider = OutGetPattern;
    OutBindRenderModule(t);
    t->renderContext = nullptr;
    t->pageFlags = 0;
    t->pageMode = 0;
    t->reserved3 = 0;
    t->border = 8;
    t->bandCount = bandCountFor(t);

    bind(t->pf.createStruct, t->uiModule, 100);
    bind(t->pf.destroyStruct, t->uiModule, 101);
    bind(t->pf.createMirelInfo, t->uiModule, 102);
    bind(t->pf.destroyMirelInfo, t->uiModule, 103);
    // All four are required, because they are called below and in OutPageHandshake without further
    // tests.
    if (!t->pf.createStruct || !t->pf.destroyStruct || !t->pf.createMirelInfo || !t->pf.destroyMirelInfo)
        return 0;

    MirelJobFlags flags;
    MirelRequest request;
    fillRequest(job, request, flags, false);
    BuildRecords got{t};
    got.info = t->pf.createMirelInfo(&request);
    for (int i = 0; i < 3; ++i) {
        got.records[i] = t->pf.createStruct(BuildRecords::kinds[i], got.info);
        if (!got.records[i]) {
            got.release(false);
            return 0;
        }
    }
    // For this kind the returned pointer is itself the value, so there is nothing to destroy.
    // 0x02580190 splits into 0x0258 and 0x0190.
    uint32_t packed =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(t->pf.createStruct(kStructPackedValue, got.info)));
    t->packedHigh = static_cast<uint16_t>(packed >> 16);
    t->packedLow = static_cast<uint16_t>(packed);
    // 1087 is 63 plus 1024, so the feature bit adds a single flag to the usual set.
    t->renderFlags = (rec.featureBits & 0x4) ? 1087 : 63;

    // This record may be missing, and the band writer then comes from its module key. A record
    // with an empty name does not fall back: no module is loaded and the build fails.
    got.records[3] = t->pf.createStruct(kStructBandWriterName, got.info);
    if (got.records[3]) {
        // One element more than is copied, so the name ends in a zero even if the record fills all
        // 260 characters.
        WCHAR name[261] = {};
        std::memcpy(name, got.records[3], 260 * sizeof(WCHAR));
        t->bandWriter = name[0] ? LoadLibraryW(name) : nullptr;
    } else {
        t->bandWriter = loadKey(job, kKeyBandWriter);
    }
    // The tests run left to right, so initJob is called only once it is known to be bound. A
    // negative answer is a failure, and the records must stay alive until the call returns.
    if (!t->bandWriter || !OutBindBandWriter(t) ||
        t->bw.initJob(&t->bandJob, got.records[0], got.records[1], got.records[2]) < 0) {
        got.release(false);
        return 0;
    }

    // The job takes over the first record here, so release has to skip it.
    bool keep = job->printerInfo && job->printerInfo->handOverWord == 0;
    if (keep)
        job->keptJobRecord = got.records[0];
    got.release(keep);
    t->previewRequest = nullptr;
    t->previewScale = 0;
    t->orientation = static_cast<uint16_t>(rec.orientation);
    t->halfTurn = (rec.layoutFlags & kLayoutTurned) ? 1 : 0;
    t->jobValue = static_cast<uint16_t>(rec.gapDirection);
    t->initialOrientation = t->orientation;
    t->initialHalfTurn = t->halfTurn;
    return 1;
}

int32_t OutPageHandshake(JobContext* job, OutputOpsTable* t) {
    MirelJobFlags flags;
    MirelRequest request;
    fillRequest(job, request, flags, true);
    void* info = t->pf.createMirelInfo(&request);
    void* page = t->pf.createStruct(kStructPageRecord, info);
    int32_t ok = 0;
    if (page) {
        // The mode and band count are set before initPage, and the page record is given back
        // whether or not that call succeeds. It goes before the info block, which destroyStruct
        // still needs.
        t->pageMode = (job->jobFlags & kJobBandMode) ? 2 : 3;
        t->bandCount = bandCountFor(t);
        ok = t->bw.initPage(t->bandJob, page) < 0 ? 0 : 1;
        t->pf.destroyStruct(kStructPageRecord, page, info);
    }
    if (info)
        t->pf.destroyMirelInfo(info);
    return ok;
}

int32_t OutPageEndHandshake(OutputOpsTable* t, int32_t abandon) {
    int32_t r;
    // Only the extended entry can be told that the page is abandoned; the plain one ends the page
    // without that word. Any non-zero abandon is passed as 1.
    if (t->bw.terminatePageEx) {
        PageEndRecord end{1, 0, abandon ? 1u : 0u};
        r = t->bw.terminatePageEx(t->bandJob, &end);
    } else {
        r = t->bw.terminatePage(t->bandJob);
    }
    return r < 0 ? 0 : 1;
}

// A failing 1001 still releases the table: every caller forgets the table after this call, so
// anything left in place would stay loaded for the life of the process.
int32_t OutEndJob(JobContext* job) {
    OutputOpsTable* t = OutTable(job);
    if (!t)
        return 0;
    int32_t ok = 1;
    // Render entries answer 0 for success, the opposite of this function. The context must go
    // before releaseTable unloads the module that holds this entry.
    if (t->render.ImmdDestroyContext && t->render.ImmdDestroyContext(t->renderContext) != 0)
        ok = 0;
    releaseTable(job, t);
    return ok;
}

int32_t OutAbortJob(JobContext* job) {
    OutputOpsTable* t = OutTable(job);
    if (!t)
        return 0;
    int32_t ok = 1;
    // An open page is aborted before its context is destroyed. A failure in either step only
    // changes the answer, and the teardown still runs to the end.
    if (t->renderContext && (t->pageFlags & kPageOpen)) {
        if (t->render.ImmdAbortPage(t->renderContext) != 0)
            ok = 0;
        t->pageFlags &= ~kPageOpen;
    }
    if (t->renderContext && t->render.ImmdDestroyContext(t->renderContext) != 0)
        ok = 0;
    releaseTable(job, t);
    return ok;
}

// There is no context to destroy here, so the render module is not called. The table is freed, and
// t is invalid on return.
void OutReleaseAfterFailedContext(JobContext* job, OutputOpsTable* t) {
    releaseTable(job, t);
}
