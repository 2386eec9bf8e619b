// output/: the output bridge, the band operations, the output writer and the job log.
// The print output table: the page output operations the page driver and the page objects call, the
// bound entries of the render module, Printface and the band writer, and the drawing state of the
// page being rendered.
#pragma once

#include "immd_abi.h"

#include <windows.h>

#include <cstdint>

struct JobContext;

// Records that cross to the band writer with every band.
struct BandRect {
    int32_t left, top, right, bottom; // right and bottom exclusive
};
struct BandBits {
    uint32_t bytesPerLine;
    uint32_t zero;
    const uint8_t* bits;
};
struct BandArea {
    int32_t left, firstLine, width, endLine;
};
struct BandInfo {
    uint16_t index;
    uint16_t kind;
    uint32_t value;
    uint32_t border;
};
struct PageEndRecord {
    uint16_t version; // 1
    uint16_t zero;
    uint32_t abandon; // non-zero: the band writer drops the page's raster output
};
static_assert(sizeof(PageEndRecord) == 8);

// Entries of the band writer by ordinal.
using BwInitJobFn = int32_t (*)(void** job, void* jobStrings, void* moduleRecord, void* optionRecord); // 10
using BwDestroyJobFn = int32_t (*)(void* job);                                                         // 14
using BwInitPageFn = int32_t (*)(void* job, void* pageRecord);                                         // 11
using BwTerminatePageFn = int32_t (*)(void* job);                                                      // 13
using BwTerminatePageExFn = int32_t (*)(void* job, const PageEndRecord* end);                          // 16
using BwBandOutFn = int32_t (*)(void* job, const BandRect*, const BandBits*, const BandBits* second,
                                const BandArea*, const BandInfo*); // 12
using BwBandOutExFn = int32_t (*)(void* job, const BandRect*, const BandBits*, const BandBits* second,
                                  const BandArea*, const BandInfo*, const BandArea* white,
                                  const void* reserved); // 17

// Printface's entries by ordinal.
using PfCreateStructFn = void* (*)(int32_t kind, void* info);                  // 100
using PfDestroyStructFn = int32_t (*)(int32_t kind, void* record, void* info); // 101
using PfCreateMirelInfoFn = void* (*)(const struct MirelRequest* request);     // 102
using PfDestroyMirelInfoFn = int32_t (*)(void* info);                          // 103

enum : int32_t {
    kStructPageRecord = 0,
    kStructJobStrings = 1,
    kStructModuleRecord = 2,
    kStructPackedValue = 10,
    kStructBandWriterName = 20,
    kStructOptionRecord = 30,
};

struct MirelRequest {
    void* devmode;
    struct MirelJobFlags* flags;
    const WCHAR* string1;
    const WCHAR* string2;
    uint64_t value;
    const WCHAR* printerName;
};
static_assert(sizeof(MirelRequest) == 48);

// Printface reads the first 16 bytes; the rest is zero.
struct MirelJobFlags {
    void* printObject;
    uint32_t flags;
    uint8_t zero[28];
};
static_assert(sizeof(void*) != 8 || sizeof(MirelJobFlags) == 40);

struct OutRect16 {
    int16_t left, top, right, bottom;
    uint32_t colour;
};
struct OutRect32 {
    int32_t left, top, right, bottom;
    uint32_t colour;
};

// The 22 page operations, in table order. Record operations take the record and its length in bytes,
// so that nothing is read past what the record holds.
struct OutputSlots {
    int32_t (*endJob)(JobContext*);
    int32_t (*abortJob)(JobContext*);
    int32_t (*startPage)(JobContext*, uint32_t out[2]);
    int32_t (*endPage)(JobContext*, int32_t abandon);
    int32_t (*nextBand)(JobContext*, int32_t rect[4], uint32_t units);
    int32_t (*pathBegin)(JobContext*, const uint8_t* record, uint32_t size);
    int32_t (*pathEnd)(JobContext*, const uint8_t* record, uint32_t size);
    int32_t (*fillRect16)(JobContext*, const void*, const void*, const OutRect16*);
    int32_t (*fillRect)(JobContext*, const void*, const void*, const OutRect32*);
    int32_t (*blit16)(JobContext*, const uint8_t* record, const uint8_t* block, uint32_t blockSize);
    int32_t (*blit)(JobContext*, const uint8_t* record, const uint8_t* block, uint32_t blockSize);
    int32_t (*checkContext)(JobContext*, uint32_t number);
    int32_t (*pathFigure)(JobContext*, const uint8_t* record, const void* points, uint32_t pointBytes);
    int32_t (*image16)(JobContext*, const uint8_t* record, const uint8_t* bitmap, uint32_t bitmapSize,
                       const int16_t* source);
    int32_t (*image)(JobContext*, const uint8_t* record, const uint8_t* bitmap, uint32_t bitmapSize,
                     const int32_t* source);
    int32_t (*setOrigin)(JobContext*, const int32_t point[2]);
    int32_t (*setClip)(JobContext*, const uint8_t* record, uint32_t size);
    int32_t (*setPen)(JobContext*, const uint8_t* record, uint32_t size);
    int32_t (*setBrush)(JobContext*, const uint8_t* record, uint32_t size);
    int32_t (*setColor)(JobContext*, const uint8_t* record, uint32_t size);
    int32_t (*setRop)(JobContext*, const uint8_t* record, uint32_t size);
    int32_t (*getObject)();
};

struct OutPen {
    uint32_t style;
    uint16_t miterLimit;
    uint16_t width;
    uint32_t colour;
    uint32_t background;
    const int32_t* dashes;
    int32_t* dashBlock;
    uint32_t dashCount;
    uint32_t dashBlockCapacity;
    int32_t inlineDashes[16];
};

struct OutBrush {
    uint8_t style;
    uint8_t hatch;
    uint32_t colour;
    uint32_t background;
    uint8_t* pattern;
    uint32_t patternSize;
};

struct PatternRequest {
    uint32_t reserved[2];
    uint32_t resolutionX, resolutionY;
    uint32_t penWidth;
    uint32_t kind; // 1 hatch bitmap, 2 dash array
    uint32_t style;
    void* answer; // int32 dashes or hatch bits; none: only the size
};
using PatternProviderFn = uint32_t (*)(const PatternRequest*);

// The 65 render entries in binding order.
struct RenderEntries {
#define IMMD_FIELD(n, name, type) type name;
    IMMD_ORDINALS(IMMD_FIELD)
#undef IMMD_FIELD
};

struct OutputOpsTable {
    void* typeTag;
    OutputSlots slots;
    void* objectCache;
    uint32_t cacheCapacity;
    uint32_t cacheByteLimit;
    uint32_t reserved0;
    uint32_t bitmapLimit[2];
    void* previewRequest;
    float previewScale;
    uint32_t turnFlag;
    uint32_t surfaceWidth, surfaceHeight;
    uint32_t border;
    uint16_t resolutionX, resolutionY;
    uint16_t packedHigh, packedLow;
    uint16_t orientation;
    uint16_t halfTurn;
    uint16_t jobValue;
    uint32_t reserved1;
    uint16_t initialOrientation, initialHalfTurn;
    uint16_t bandUnit;
    uint16_t bandDirection;
    uint16_t bandCount;
    uint16_t bandState;
    int32_t bandRect[4];
    uint32_t bandHeight;
    uint32_t reserved2;
    uint32_t bandShift;
    HMODULE renderModule, bandWriter, uiModule;
    OutPen pen;
    OutBrush brush;
    uint32_t currentColour;
    uint16_t mixPair, foregroundRop, backgroundRop;
    RenderEntries render;
    uint32_t renderFlags;
    uint16_t pageMode;
    void* renderContext;
    uint32_t reserved3;
    uint32_t pageFlags;
    PageTransform transform;
    int32_t origin[2];
    uint32_t bracketCount, figureInProgress;
    int32_t sentColour, sentBackground, sentLineWidth;
    uint16_t sentDashKind, sentEndCap, sentJoin, sentMiterLimit, sentBrushKind, sentHatch, sentRop;
    uint16_t clipLevels;
    uint16_t lineMode;
    int16_t clipState;
    int32_t clipRect[4];
    int32_t lastPoint[2];
    uint16_t lastFigureKind;
    int32_t sentBrushMode;
    PatternProviderFn patternProvider;
    struct {
        BwInitJobFn initJob;
        BwDestroyJobFn destroyJob;
        BwInitPageFn initPage;
        BwTerminatePageFn terminatePage;
        BwTerminatePageExFn terminatePageEx;
        BwBandOutFn bandOut;
        BwBandOutExFn bandOutEx;
    } bw;
    struct {
        PfCreateStructFn createStruct;
        PfDestroyStructFn destroyStruct;
        PfCreateMirelInfoFn createMirelInfo;
        PfDestroyMirelInfoFn destroyMirelInfo;
    } pf;
    void* bandJob;
    int32_t figureScratch[5];
};

inline constexpr uint16_t kUnsent = 0xFFFF;
inline constexpr uint32_t kPageOpen = 0x1;

// Module keys of the three modules.
inline constexpr uint16_t kKeyRenderModule = 27;
inline constexpr uint16_t kKeyBandWriter = 34;
inline constexpr uint16_t kKeyUiModule = 35;

// The table of the job's current output (entry 1 while printing).
OutputOpsTable* OutTable(JobContext* job);

int32_t OutCreateTable(JobContext* job);
// The 22 page operations every table of the render module carries.
const OutputSlots& OutPageSlots();
int32_t OutLoadModules(JobContext* job, OutputOpsTable* t);
void OutBindRenderModule(OutputOpsTable* t);
int32_t OutBindBandWriter(OutputOpsTable* t);
void OutFreeModules(OutputOpsTable* t);
// The translated flags of MirelJobFlags; pageStart picks the page-start column.
uint32_t MirelFlagsFrom(uint32_t optionFlags, bool pageStart);
// Lines per band of a surface this wide: a multiple of 64, at least 64.
uint32_t OutBandLines(uint32_t surfaceWidth);
// The page hand-shake with Printface and the band writer; 1 or 0.
int32_t OutPageHandshake(JobContext* job, OutputOpsTable* t);
int32_t OutPageEndHandshake(OutputOpsTable* t, int32_t abandon);
// A render context that could not be made: the band job, the modules and the table go.
void OutReleaseAfterFailedContext(JobContext* job, OutputOpsTable* t);
// Drops the pen's dash block and the brush's pattern.
void OutFreeDrawingBlocks(OutputOpsTable* t);

// The page operations.
int32_t OutEndJob(JobContext* job);
int32_t OutAbortJob(JobContext* job);
int32_t OutStartPage(JobContext* job, uint32_t out[2]);
int32_t OutEndPage(JobContext* job, int32_t abandon);
int32_t OutNextBand(JobContext* job, int32_t rect[4], uint32_t units);
int32_t OutPathBegin(JobContext* job, const uint8_t* record, uint32_t size);
int32_t OutPathEnd(JobContext* job, const uint8_t* record, uint32_t size);
int32_t OutFillRect16(JobContext* job, const void*, const void*, const OutRect16* rect);
int32_t OutFillRect(JobContext* job, const void*, const void*, const OutRect32* rect);
int32_t OutBlit16(JobContext* job, const uint8_t* record, const uint8_t* block, uint32_t blockSize);
int32_t OutBlit(JobContext* job, const uint8_t* record, const uint8_t* block, uint32_t blockSize);
int32_t OutCheckContext(JobContext* job, uint32_t number);
int32_t OutPathFigure(JobContext* job, const uint8_t* record, const void* points, uint32_t pointBytes);
int32_t OutImage16(JobContext* job, const uint8_t* record, const uint8_t* bitmap, uint32_t bitmapSize,
                   const int16_t* source);
int32_t OutImage(JobContext* job, const uint8_t* record, const uint8_t* bitmap, uint32_t bitmapSize,
                 const int32_t* source);
int32_t OutSetOrigin(JobContext* job, const int32_t point[2]);
int32_t OutSetClip(JobContext* job, const uint8_t* record, uint32_t size);
int32_t OutSetPen(JobContext* job, const uint8_t* record, uint32_t size);
int32_t OutSetBrush(JobContext* job, const uint8_t* record, uint32_t size);
int32_t OutSetColor(JobContext* job, const uint8_t* record, uint32_t size);
int32_t OutSetRop(JobContext* job, const uint8_t* record, uint32_t size);
int32_t JCPGetObject();

int OutBandSink(uint16_t kind, uint16_t index, const uint8_t* bits, uint32_t value, void* user,
                const ImmdBandRect* rect);
uint32_t OutGetPattern(const PatternRequest* request);
uint8_t MixToRop3(uint32_t mix);
int32_t OutStrokeFill(OutputOpsTable* t, uint32_t flags, uint32_t fillRule);
int32_t OutApplyPen(OutputOpsTable* t, bool background);
int32_t OutApplyBrush(OutputOpsTable* t, bool withBackground);
// Start-page defaults of the drawing state; forgetAll also resets what was sent.
void OutResetDrawingState(OutputOpsTable* t);
void OutForgetSent(OutputOpsTable* t);
