// preview/: the preview handle, its render and its exports.
// The preview handle: one per job the preview program shows. It registers the job's spool files in a
// page index file as they appear, answers page geometry and reads or changes the per-page settings kept
// in the spool file headers.
#pragma once

#include "job_context.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <vector>

#pragma pack(push, 1)

// One page of the index file: a page number, a blank flag and the bare spool file name.
struct JCPPageRecord {
    int32_t pageNumber;
    int32_t blank;
    WCHAR name[32];
};
static_assert(sizeof(JCPPageRecord) == 72);

// Page geometry as the preview window draws it.
struct JcpPageData {
    int32_t width;
    int32_t height;
    int32_t margins[4];
    int32_t positions[4][4];
    int32_t placements[4][4];
    uint32_t printFlag;
    uint32_t zero[2];
    uint32_t markSizes[2];
    uint32_t pageFlags;
    int32_t jobValues[4];
};
static_assert(sizeof(JcpPageData) == 192);

struct JcpPageHeader {
    uint8_t start[32];
    uint32_t printMask;
    WCHAR jobDataFile[32];
    int32_t pageNumber;
    int32_t gutterOffset;
    int32_t lineScale;
    int32_t pageValue;
};
static_assert(sizeof(JcpPageHeader) == 116);

#pragma pack(pop)

struct JcpLineInfo {
    uint32_t count;
    uint32_t value;
    const int32_t* positions;
};

inline constexpr size_t kJcpWatermarkSize = 548;
inline constexpr size_t kJcpUiPathOffset = 1560;
inline constexpr size_t kJcpDriverDevmodeSize = 18848;
inline constexpr uint32_t kJcpMaxLinePositions = 128;

// What a handle and its duplicates share; the last handle to go releases it.
struct JcpShared {
    std::atomic<int32_t> refs;
    HANDLE indexFile;
    WCHAR indexName[260];
    CRITICAL_SECTION* analysisLock;
    CRITICAL_SECTION* geometryLock;
    HMODULE uiModule;
    HMODULE renderModule;
    void* privateData;
};

// The caller's bitmap: a 52-byte head (width at byte 4, height at byte 8) and 32-bit pixels.
struct JcpBitmapRequest {
    uint8_t* bitmap;
    uint32_t size;
};

// What one render serves: the bitmap, its size, the origin of the view in scaled pixels and the scale.
struct JcpRenderRequest {
    uint8_t* bitmap;
    uint32_t size;
    int32_t x, y;
    float scale;
};
static_assert(sizeof(void*) != 8 || sizeof(JcpRenderRequest) == 24);

inline constexpr size_t kJcpBitmapHead = 52;

// Render progress the preview polls while a render runs; the render fills the file counts.
struct JcpProgress {
    uint32_t filesPlayed;
    uint32_t filesOfSheet;
    uint32_t lastNumerator;
    uint32_t lastDenominator;
};

enum JcpHandleFlags : uint32_t {
    kJcpDuplicate = 0x1,
    kJcpFirstTaken = 0x2,
};

struct JCPHandle {
    uint8_t watermark[kJcpWatermarkSize];
    WCHAR spoolFolder[260];
    uint32_t flags;
    int32_t sheetCounter;
    int32_t lastPage;
    int32_t filesPerSheet;
    int32_t pagesPerFile;
    int16_t orientation;
    JobContext* job;
    WCHAR uiPath[260];
    int32_t margins[4];
    int32_t widthOverride;
    SpoolStore* cachedStores[4];
    WCHAR cachedNames[4][260];
    JcpShared* shared;
    JcpProgress progress;
};

JCPHandle* JcpInit(const uint8_t* jobDataItem);
void JcpFree(JCPHandle* h);
int32_t JcpAnalyzePage(JCPHandle* h, LPCWSTR spoolFile);
int32_t JcpDuplicateHandle(JCPHandle* h, JCPHandle** out);
int32_t JcpGetPagePrint(JCPHandle* h, int32_t page, int32_t* flag);
int32_t JcpSetPagePrint(JCPHandle* h, int32_t page, int32_t flag);
int32_t JcpGetWatermark(JCPHandle* h, uint8_t* record);
int32_t JcpSetWatermark(JCPHandle* h, const uint8_t* record);
int32_t JcpGetPageHeader(JCPHandle* h, JcpPageHeader* out);
int32_t JcpSetPageHeader(JCPHandle* h, const JcpPageHeader* in);
int32_t JcpGetLineScale(JCPHandle* h, int32_t* scale);
int32_t JcpSetLineScale(JCPHandle* h, int32_t scale);
int32_t JcpSetLineInfo(JCPHandle* h, int32_t index, const JcpLineInfo* info);
int32_t JcpGetPageData(JCPHandle* h, int32_t page, JcpPageData* out);
// Whether the job's driver data file lies in the machine's printer-driver folder: only then does the
// preview load the modules it names.
bool JcpTrustedDataFile(const JobRecord& r);
// The index records of the handle, read under the analysis lock; false when the index cannot be read.
bool JcpReadIndex(JCPHandle* h, std::vector<JCPPageRecord>* out);
// 0-based position of record i among the records of its file that precede it.
uint32_t JcpSheetPosition(const std::vector<JCPPageRecord>& idx, size_t i);

// Scope of one of the handle's critical sections.
class JcpLocked {
public:
    explicit JcpLocked(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
    ~JcpLocked() { LeaveCriticalSection(cs_); }
    JcpLocked(const JcpLocked&) = delete;
    JcpLocked& operator=(const JcpLocked&) = delete;

private:
    CRITICAL_SECTION* cs_;
};

struct QCCorrRequest;

// Whether the job's correction settings ask for a correction stage; fills the request either way
// when the job does not rule correction out.
bool JcpWantsCorrection(const JobRecord& r, QCCorrRequest* request);
void JcpCancelRender(JCPHandle* h);
// Renders the view of a page (origin x, y in scaled pixels) into the caller's bitmap; 1 or 0.
int32_t JcpRenderRect(JCPHandle* h, int32_t page, const JcpBitmapRequest* target, const int32_t origin[4],
                      float scale);
// The same; with sheet set, the whole sheet of the page's cells scaled into width x height of view.
int32_t JcpRenderRectEx(JCPHandle* h, int32_t page, const JcpBitmapRequest* target, const int32_t view[4],
                        float scale, int32_t sheet);
// The preview's band sink: one rendered 64-line unit into the caller's bitmap. Always 1.
int JcpPreviewBandSink(uint16_t kind, uint16_t index, const uint8_t* bits, uint32_t value, void* user,
                       const struct ImmdBandRect* rect);
// The fraction done as {numerator low, denominator high}; 0 before anything is known.
uint64_t JcpRenderProgress(JCPHandle* h);
