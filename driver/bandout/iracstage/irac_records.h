// The records that cross the raster stage's interface, shared with the band writer.
//
// Contract of the exports (bound by ordinal; there is no ordinal 509):
//   501 int32 IRAC_StartJob(IracJob** handle, const IracModeRecord*, const IracSizeRecord*,
//                           const IracOffsetRecord*, int16_t pair[2], const IracAllocatorTable*)
//   502 void  IRAC_EndJob(IracJob*)                      states 1 and 4 only; a null handle is ignored
//   503 int32 IRAC_StartPage(IracJob*, int32_t xStart, const uint8_t* planeColourCodes)
//   504 int32 IRAC_EndPage(IracJob*)
//   505 int32 IRAC_DrawData(IracJob*, const IracLineRecord*)
//   506 int32 IRAC_GetMemorySize(const IracModeRecord*, const IracSizeRecord*, const IracOffsetRecord*,
//                                IracMemorySizes* out, const IracAllocatorTable*)
//   507 void  IRAC_AbortJob(IracJob*)
//   508 int32 IRAC_GetValue(IracJob*, int32_t selector, IracValueRecord* out)
// Results are 0 or a positive code of IracCode; nothing is thrown. The raster stage obtains memory,
// blocks and output only through the table, which is copied at job start. LoadModeBlock must store the
// byte size of the block it returns through its third argument (the band writer passes the size of the
// resource); a block shorter than its counts say is refused with the code of its kind (70, 71, 72).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct IracJob;

struct IracModeRecord {
    uint8_t modeKey;
    uint8_t unused[3];
    int32_t variant;
};
static_assert(sizeof(IracModeRecord) == 8);

struct IracSizeRecord {
    int32_t lineBytes;
    int32_t pageLines;
    int16_t planes;
    uint8_t unused[2];
};
static_assert(sizeof(IracSizeRecord) == 12);

struct IracOffsetRecord {
    int16_t headSkew;
    uint8_t unused[6];
    const int8_t* planeOffsets;
    uint64_t options;
};
static_assert(sizeof(IracOffsetRecord) == 24 && offsetof(IracOffsetRecord, planeOffsets) == 8 &&
              offsetof(IracOffsetRecord, options) == 16);

enum : uint64_t {
    IRAC_OPT_START_MARKER = 1,
    IRAC_OPT_NO_PAGE_END_SWITCH = 2,
    IRAC_OPT_NO_EDGE = 4,
};

struct IracLineRecord {
    const uint8_t* const* lines;
    int32_t planeStride;
    int16_t count;
    uint8_t unused[2];
    int32_t firstLine;
};
static_assert(sizeof(IracLineRecord) == 24 && offsetof(IracLineRecord, planeStride) == 8 &&
              offsetof(IracLineRecord, count) == 12 && offsetof(IracLineRecord, firstLine) == 16);

struct IracValueRecord {
    int32_t endPosition;
    int32_t topValue;
    int32_t lastFeed;
    uint8_t hasKind0;
    uint8_t hasKind2;
    uint8_t hasFourthWeave;
    uint8_t unused;
};
static_assert(sizeof(IracValueRecord) == 16 && offsetof(IracValueRecord, hasKind0) == 12);

struct IracMemorySizes {
    uint32_t ringBytes;
    uint32_t workBytes;
    uint32_t outputBytes;
};
static_assert(sizeof(IracMemorySizes) == 12);

struct IracAllocatorTable {
    void* (*Allocate)(size_t bytes);
    void* (*Reallocate)(void* block, size_t bytes);
    void (*Free)(void* block);
    void (*Copy)(void* to, const void* from, size_t bytes);
    void (*Move)(void* to, const void* from, size_t bytes);
    void (*Fill)(void* to, int byte, size_t bytes);
    int32_t (*CountLeadingZeroBytes)(const uint8_t* line, int32_t bytes);
    int32_t (*CountTrailingZeroBytes)(const uint8_t* line, int32_t bytes);
    int32_t (*WriteOutput)(void* writeContext, const uint8_t* bytes, int32_t count, int32_t endFlag);
    void* writeContext;
    const void* (*LoadModeBlock)(void* blockContext, uint32_t blockId, uint32_t* blockBytes);
    void* blockContext;
    void (*ReleaseModeBlock)(void* blockContext, const void* block);
    void (*Log)(const char* format, ...);
};
static_assert(sizeof(IracAllocatorTable) == 14 * sizeof(void*));

} // extern "C"

namespace irac {

// Result codes; the band writer reports a code c as -c - 2000.
enum IracCode : int32_t {
    kOk = 0,
    kNullHandleStartPage = 1,
    kNullHandleEndPage = 2,
    kNullHandleDrawData = 3,
    kNoTable = 4,
    kMissingSlot = 6,
    kNullRecord = 7,
    kValueRange = 9,
    kPlaneOffsetRange = 10,
    kBadPageArgument = 11,
    kUnknownColour = 12,
    kNullLineRecord = 13,
    kBadLines = 14,
    kMergeColours = 15,
    kColourNotListed = 16,
    kNullSizes = 21,
    kBadValueArgument = 22,
    kStateStartPage = 51,
    kStateEndPage = 52,
    kStateDrawData = 53,
    kStateGetValue = 54,
    kValueNotOffered = 61,
    kValueBlankSkip = 62,
    kIndexBlockKind = 70,
    kColourMapKind = 71,
    kPassLayoutKind = 72,
    kPageEndBackwards = 80,
};

} // namespace irac
