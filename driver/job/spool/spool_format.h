// The spooled page as the graphics module writes it: every spool file (and a page held in memory)
// starts with a 1276-byte header, then the payload of records. Layouts are fixed by the producer.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

inline constexpr size_t kSpoolHeaderSize = 1276;
inline constexpr size_t kSpoolNameChars = 32;

struct SpoolFileHeader {
    uint8_t previewPageHeader[32];
    WCHAR nextFile[kSpoolNameChars]; // bare name in the same folder; empty in the last file
    uint32_t printMask;              // bit k: sheet position k is printed
    int32_t stampOn;
    uint8_t watermark[548];
    WCHAR jobDataFile[kSpoolNameChars];
    int32_t pageNumber;
    int32_t correctionSelector; // non-zero: the block at 730, zero: the block at 724
    uint8_t correctionBlock724[6];
    uint8_t correctionBlock730[6];
    uint32_t devmodeSize;
    uint32_t pageShift; // also the preview's gutter offset
    uint8_t reserved744[4];
    int32_t cutLineSwitch; // also the preview's line scale
    int32_t forcedStamp;   // also the preview's page value
    uint8_t cutLines[520]; // count, vertical flag, positions; also the preview's line information
};
static_assert(sizeof(SpoolFileHeader) == kSpoolHeaderSize);
static_assert(offsetof(SpoolFileHeader, nextFile) == 32 && offsetof(SpoolFileHeader, printMask) == 96);
static_assert(offsetof(SpoolFileHeader, stampOn) == 100 && offsetof(SpoolFileHeader, watermark) == 104);
static_assert(offsetof(SpoolFileHeader, jobDataFile) == 652 && offsetof(SpoolFileHeader, pageNumber) == 716);
static_assert(offsetof(SpoolFileHeader, correctionSelector) == 720);
static_assert(offsetof(SpoolFileHeader, correctionBlock724) == 724 &&
              offsetof(SpoolFileHeader, correctionBlock730) == 730);
static_assert(offsetof(SpoolFileHeader, devmodeSize) == 736 && offsetof(SpoolFileHeader, pageShift) == 740);
static_assert(offsetof(SpoolFileHeader, cutLineSwitch) == 748 &&
              offsetof(SpoolFileHeader, forcedStamp) == 752);
static_assert(offsetof(SpoolFileHeader, cutLines) == 756);

// The head common to every record.
struct SpoolRecordHead {
    uint8_t type;
    uint8_t flags; // bit 0: a rectangle follows (0x31, 0x41, 0x42, 0x51); bit 7: 32-bit values
    uint16_t parameter;
};
static_assert(sizeof(SpoolRecordHead) == 4);

struct SpoolRect16 {
    int16_t left, top, right, bottom;
};
struct SpoolRect32 {
    int32_t left, top, right, bottom;
};
static_assert(sizeof(SpoolRect16) == 8 && sizeof(SpoolRect32) == 16);

// Page attribute record: the last four bytes of a page.
struct PageAttributeRecord {
    uint8_t type; // 0x14
    uint8_t flags;
    uint8_t complexity;
    uint8_t reserved;
};

// Bitmap behind a bit-block record, short form (short length non-zero) and long form.
struct BitmapDataShort {
    uint16_t id; // bits 0-14 cache id, bit 15 handed to the output cache
    uint16_t shortLength;
    int16_t width;
    int16_t height;
};
struct BitmapDataLong {
    uint16_t id;
    uint16_t shortLength; // 0
    uint32_t dataLength;
    uint32_t width;
    uint32_t height;
};
static_assert(sizeof(BitmapDataShort) == 8 && sizeof(BitmapDataLong) == 16);

// Bitmap block of an image record, a brush pattern or a stamp: head, colour table or masks, rows.
struct BitmapBlock {
    uint16_t kind;  // 0-2 indexed, 3 grey, 4 16-bit, 5 and 6 24-bit, 7 32-bit
    uint16_t masks; // 3: three 32-bit colour masks follow the head
    uint32_t width;
    uint32_t height;
    uint32_t rowBytes;
    uint32_t tableBytes;
    uint32_t pixelBytes;
    uint32_t kept;
};
static_assert(sizeof(BitmapBlock) == 28 && offsetof(BitmapBlock, rowBytes) == 12 &&
              offsetof(BitmapBlock, pixelBytes) == 20);

#pragma pack(pop)
