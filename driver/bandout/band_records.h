// The records the job engine hands to the band writer, as the band writer reads them, and their
// conversion into local copies of the newest version.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bandout {

// Raw bytes placed at the end of the remote settings in the job header. A negative length refuses
// the job; a length of 0 or null bytes write nothing.
struct BandRemoteBlock {
    const uint8_t* bytes;
    int32_t length;
};

// Takes effect with kind 1 and a subKind of 1 to 3, which selects the targets of the two "CO"
// commands; first and second are scaled to the output resolution there.
struct BandColourOffsetRecord {
    uint16_t kind;
    uint16_t subKind;
    int32_t first;
    int32_t second;
};

// Versions above 1 are refused with -10. The six values are compared as one block when a job is
// reset.
struct BandPaperRecord {
    int32_t version;
    int32_t values[6];
};
static_assert(sizeof(BandPaperRecord) == 28);

// Mirrors the caller's binary layout, so fields may not be moved or resized. The first 96 bytes
// belong to every version; pointers after them are 8-byte aligned, which puts padding behind lone
// 32-bit fields such as modeKey11.
struct BandJobRecord {
    uint16_t version;
    int32_t pixelFormat;        // +4
    int32_t colourMode;         // +8
    int32_t imageXRes;          // +12
    int32_t imageYRes;          // +16, also the margin resolution
    int32_t printXRes;          // +20
    int32_t printYRes;          // +24
    int32_t paperWidth;         // +28
    int32_t paperLength;        // +32
    int32_t printableWidth;     // +36
    int32_t printableLength;    // +40
    int32_t printableWidthAlt;  // +44, with job flags word 2 bit 4
    int32_t printableLengthAlt; // +48
    int32_t leftOffset;         // +52
    int32_t bottomDistance;     // +56
    int32_t mediaId;            // +60, mode key 1
    int32_t bitsPerDot;         // +64, mode key 6
    // With more than one copy and bit 2 of job flags word 2 set, each page end repeats the page by
    // command, giving the number of copies minus one.
    int32_t copies;             // +68
    uint32_t flags1;            // +72
    uint32_t flags2;            // +76
    int32_t unused80;
    int32_t mediaCode; // +84, mode key 5
    int32_t paperCode; // +88, mode key 2
    int32_t unused92;
    const BandRemoteBlock* remoteBlock;         // +96, version 2
    int32_t modeKey11;                          // +104, version 3
    const BandColourOffsetRecord* colourOffset; // +112, version 3
    int32_t modeKey12;                          // +120, version 4
    const char* planeOffsets;                   // +128, version 4
    const void* adjustment;                     // +136, version 4
    const void* names;                          // +144, version 4
    const BandPaperRecord* paper;               // +152, version 5
    int32_t exValue;                            // +160, version 6
    const void* rasterOption;                   // +168, version 7
    uint32_t flags3;                            // +176, version 7
    const char* keptPath;                       // +184, version 8
    const void* secondRaster;                   // +192, version 9
    const void* rasterParams;                   // +200, version 10
    uint8_t extra208[8];                        // +208, version 11, with flags3 bit 31
    uint8_t extra216[8];                        // +216, version 11
};
// These checks tie the structure to the offsets in kJobRecordFields; on a platform with 4-byte
// pointers they fail at compile time.
static_assert(sizeof(BandJobRecord) == 224);
static_assert(offsetof(BandJobRecord, remoteBlock) == 96 && offsetof(BandJobRecord, modeKey11) == 104);
static_assert(offsetof(BandJobRecord, paper) == 152 && offsetof(BandJobRecord, extra216) == 216);

// Since which version each field beyond the first 96 bytes exists.
struct SinceVersion {
    uint16_t offset;
    uint16_t width;
    uint16_t version;
};
// The entry {104, 4, 3} copies modeKey11 for a version 3 caller and leaves it out for version 2. A
// new field needs an entry here, or it stays zero.
inline constexpr SinceVersion kJobRecordFields[] = {
    {96, 8, 2},  {104, 4, 3}, {112, 8, 3}, {120, 4, 4}, {128, 8, 4}, {136, 8, 4},  {144, 8, 4},  {152, 8, 5},
    {160, 4, 6}, {168, 8, 7}, {176, 4, 7}, {184, 8, 8}, {192, 8, 9}, {200, 8, 10}, {208, 8, 11}, {216, 8, 11},
};

// Bits in flags switch the values on one by one: bit 2 for w22, bit 3 for w24, bit 6 for w32, bit
// 7 for w34 and bit 9 for w38. A value without its bit is ignored by the command writer.
struct BandAdjustmentRecord {
    uint16_t version;
    uint32_t flags;      // +4
    int32_t startOffset; // +8
    int32_t pageValue12; // +12
    int32_t pageValue16; // +16
    uint16_t w20, w22, w24, w26;
    int32_t modeKey14; // +28
    uint16_t w32, w34, w36, w38, w40;
};
static_assert(sizeof(BandAdjustmentRecord) == 44 && offsetof(BandAdjustmentRecord, w34) == 34);

// Each text is followed by its count, which limits how many characters are written; a terminator
// before that ends the text earlier.
struct BandNameRecord {
    uint16_t version;
    const uint8_t* keyBytes; // +8
    int32_t keyCount;        // +16
    const char* text24;
    int32_t count32;
    const char* text40;
    // -2 suppresses the "JS" command altogether, while 0 still writes it with an empty text.
    int32_t count48;
    const char* text56;
    int32_t count64;
    int32_t value68;
    int32_t value72;
    const char* text80;
    int32_t count88;
    const char* text96;
    int32_t count104;
    const char* text112;
    int32_t count120;
};
static_assert(sizeof(BandNameRecord) == 128 && offsetof(BandNameRecord, text112) == 112);

struct BandOptionRecord {
    uint16_t version;
    int32_t printKind; // +4
    // offset8 and offset12 add to the paper width, and offset8 also shifts the left margin;
    // offset16 adds to the paper length for some print kinds.
    int32_t offset8;
    int32_t offset12;
    int32_t offset16;
    // Any non-zero value raises the minimum page length; 3 also sends buttonValue, provided it is
    // 1 to 255.
    uint8_t startDistance; // +20, also the "BC" kind
    uint8_t pad21;
    uint16_t buttonValue; // +22
    uint8_t remote24;
    uint8_t remote25;
    uint8_t pad26[2];
    int32_t value28;
    int32_t pad32;
    int32_t value36;
    int32_t value40;
    // Non-zero makes each page run twice, measuring first. Bit 0 applies the measured first line
    // and bit 1 the measured last line.
    uint8_t pagePosition; // +44
    uint8_t rest[19];
};
static_assert(sizeof(BandOptionRecord) == 64 && offsetof(BandOptionRecord, pagePosition) == 44);

struct BandPageRecord {
    uint16_t version;
    int32_t pageKind;   // +4
    int32_t twoImages;  // +8
    int32_t outValue12; // +12
    int32_t source[6];  // +16 .. +36
    int32_t extension;  // +40
    int32_t value44;
    const void* tableSet48;
    const char* registryKey;   // +56
    const void* tableSet64;    // version 2
    const void* tableSet72;    // version 3
    const char* dataFile;      // +80, version 3
    const int32_t* fillRecord; // +88, version 3
    // Only bit 0 reaches the page start command.
    int32_t pageFlag;          // +96, version 4
    int32_t pad100;
};
static_assert(sizeof(BandPageRecord) == 104 && offsetof(BandPageRecord, fillRecord) == 88);

// Each returns 0, or -1 for a record of version 0.
int ConvertJobRecord(const void* caller, BandJobRecord& out);
// Unlike the others, this keeps the caller's version in the result.
int ConvertAdjustmentRecord(const void* caller, BandAdjustmentRecord& out);
int ConvertOptionRecord(const void* caller, BandOptionRecord& out);
int ConvertPageRecord(const void* caller, BandPageRecord& out);

} // namespace bandout
