// The job context, the bottom of the engine: the copy of the job record and everything a job holds from
// JCStartDoc to JCEndDoc/JCAbortDoc (flag words, heaps, error state, colour transforms, the helper and
// UI module lookups). It calls nothing above it; the job's flow (job_flow.h) drives it.
#pragma once

#include "job_record.h"
#include "module_keys.h"

#include <icm.h>
#include <windows.h>

#include <cstdint>
#include <string>

struct PageRenderer;
struct SpoolStore;
struct BitmapTable;

// Job flag word.
enum JobFlags : uint32_t {
    kJobPageBuild = 0x1,
    kJobFrame = 0x100,
    kJobStamp = 0x200,
    kJobStampBehind = 0x400,
    kJobPageCalls = 0x800,
    kJobCorrection = 0x1000,
    kJobBlackOnly = 0x2000,
    kJobLabelMode = 0x10000,
    kJobBandMode = 0x20000,
    kJobLastBand = 0x40000,
    kJobBandPlayed = 0x80000,
    kJobLabelSheet = 0x100000,
    kJobDecoration0 = 0x200000,
    kJobCopyOnWrite = 0x400000,
    kJobOption8 = 0x800000, // also the cut-line decoration
    kJobCancel = 0x1000000,
    kJobBitmapChained = 0x4000000, // also the cut-line list decoration
};

// Option flag word (handed on to the band writer).
enum JobOptionFlags : uint32_t {
    kOptCaller1 = 0x1,
    kOptCaller2 = 0x2,
    kOptCaller4 = 0x4,
    kOptCaller8 = 0x8,
    kOptCorrection = 0x10,
    kOptPerImageCorrection = 0x20,
    kOptCropMarks = 0x40,
    kOptPreviousBlackOnly = 0x800,
    kOptCaller10 = 0x1000,
    kOptRecord200000 = 0x2000,
    kOptPageAttributes = 0x4000,
    kOptCaller20 = 0x10000,
    kOptCorrectionOffLarge = 0x20000,
    kOptProgress = 0x40000,
    kOptCaller40 = 0x80000,
    kOptPrinterInfo = 0x100000,
};

// Page error word.
enum JobPageError : uint32_t {
    kPageErrorMemory = 0x1,
    kPageErrorSheet = 0x4,
    kPageErrorBadRecord = 0x8,
    kPageErrorBarcode = 0x10, // a barcode of the page could not be made or does not fit the page
    kPageErrorAny = 0x80000000,
};

struct JobContext {
    JobRecord record;
    PrintObject* printObject;
    uint32_t pageCount;
    void* outputTables[4];
    uint32_t jobFlags;
    uint32_t optionFlags;
    void* devmode;
    PageInfoRecord* pageInfo;
    uint32_t noHandOver;
    void* keptJobRecord;
    int32_t currentOutput;
    uint32_t currentSlot;
    PageRenderer* renderers[4];
    BitmapTable* bitmapTable;
    HANDLE rendererHeap;
    HANDLE objectHeap;
    HANDLE bitmapHeap;
    // Page playback state of the page renderer and its objects.
    uint32_t objectsPlayed;
    uint32_t objectTotal;
    uint32_t prePassDone;
    uint32_t prePassTotal;
    uint32_t groupClosers;
    void* currentPath;
    int32_t halfPenWidth;
    uint32_t pathMarks;
    int32_t startPageResult;
    uint32_t bitmapLimit[2];
    uint32_t pageError;
    PrinterInfoRecord* printerInfo;
    int32_t uiMargins[6];
    uint32_t cellCount;
    uint32_t complexityClass;
    // Path bookkeeping of the path objects.
    uint32_t openPaths;
    int32_t groupRect[4];
    uint32_t largePathDivisor;
    SpoolStore* spoolStores[4];
    HTRANSFORM transforms[3]; // colour transforms 1, 2 and 3
    HMODULE helperModule;
    job::HelperEntries helper; // ordinals 4, 11 and 7
};

// The job's tone adjustment, when it is on.
inline bool ToneAdjustmentOn(const JobContext* job) {
    const JobRecord& r = job->record;
    return r.toneOn && r.toneContrast >= -50 && r.toneContrast <= 50 && r.toneBrightness >= 0 &&
           r.toneBrightness <= 50;
}

// A string field of fixed width, terminated for use.
template <size_t N> std::u16string JobFieldText(const WCHAR (&field)[N]) {
    size_t n = 0;
    while (n < N && field[n])
        ++n;
    return std::u16string(field, n);
}

inline void SetPageError(JobContext* job, uint32_t bits) {
    job->pageError |= bits | kPageErrorAny;
}

// Heap-prefixed blocks: the heap's handle stands in the 8 bytes in front of each block.
void* JobObjectAlloc(size_t size, JobContext* job);
// A block of the renderer heap; the page renderer asks for its own size (JobRendererAlloc).
void* JobRendererBlockAlloc(JobContext* job, size_t size);
void JobHeapFree(void* block);

int32_t ReadBandModeSetting(const JobContext* job);
// Asks the UI module for the job's margins and label length and shortens the page length by them.
void JobFetchUiMargins(JobContext* job);
HPROFILE OpenProfileInColorDirectory(LPCWSTR fileName);
HPROFILE ResolveJobProfile(const JobContext* job, LPCWSTR name);
HTRANSFORM CreateJobTransform(const JobContext* job, LPCWSTR source, LPCWSTR destination, uint32_t intent);

int32_t ReadPreviewCommand(const PrinterInfoRecord* info);
// The same; abandoned tells that the block's mutex was left by a dead owner.
int32_t ReadPreviewCommandState(const PrinterInfoRecord* info, bool* abandoned);
void WritePreviewProgress(const PrinterInfoRecord* info, int32_t done, int32_t total);

// Renderer slot of page k of a sheet (order tables of the imposition).
uint32_t ImpositionSlot(const JobContext* job, uint32_t k);
uint32_t PagesPerSheet(const JobContext* job);
