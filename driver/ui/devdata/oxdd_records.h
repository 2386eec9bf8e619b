// The versioned records that callers of the device-data exports lay out and hand to a command. They
// are an exported, packed little-endian format: fields follow without padding and a pointer field may
// start on any multiple of 4, so the structs below are packed to 4 and their layouts are asserted.
// Pointers take the size of the build's pointers, which is the layout of the callers of that build.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>

// Field-type codes of the size table: 0 single-byte character; 1 int16 or wide character; 2, 3 and 5
// int32; 4, 6, 7 and 8 pointer or 64-bit value; 9 a 16-byte block (time stamp). Other codes size 0.
constexpr int OxddFieldSize(int code) noexcept {
    switch (code) {
    case 0:
        return 1;
    case 1:
        return 2;
    case 2:
    case 3:
    case 5:
        return 4;
    case 4:
    case 6:
    case 7:
    case 8:
        return static_cast<int>(sizeof(void*));
    case 9:
        return 16;
    default:
        return 0;
    }
}

enum : int8_t {
    kOxddChar = 0,
    kOxddInt16 = 1,
    kOxddInt32 = 2,
    kOxddPointer = 4,
    kOxddBlock16 = 9,
};

struct OxddFieldRun {
    int8_t code = 0;
    int16_t count = 0;
};

// One version of one record kind, as the fields that make it up. Sizes are never written down: they
// are summed through OxddFieldSize, so a type of another size carries through.
struct OxddKindLayout {
    int kind = 0;
    int version = 0;
    std::array<OxddFieldRun, 4> composition{};
};

inline constexpr OxddKindLayout kOxddKindLayouts[] = {
    {0, 1, {{{kOxddInt32, 5}, {kOxddPointer, 1}}}},
    {1, 1, {{{kOxddInt32, 5}, {kOxddPointer, 1}}}},
    {2, 1, {{{kOxddInt16, 6}, {kOxddInt32, 3}, {kOxddChar, 512}, {kOxddBlock16, 1}}}},
    {2, 3, {{{kOxddChar, 512}, {kOxddInt16, 2}, {kOxddInt32, 3}, {kOxddBlock16, 1}}}},
    {3, 1, {{{kOxddInt16, 262}, {kOxddInt32, 3}, {kOxddBlock16, 1}}}},
    {3, 3, {{{kOxddInt16, 256}, {kOxddInt16, 2}, {kOxddInt32, 3}, {kOxddBlock16, 1}}}},
    {4, 1, {{{kOxddInt16, 6}, {kOxddPointer, 1}, {kOxddInt32, 2}}}},
    {5, 1, {{{kOxddInt32, 3}, {kOxddChar, 768}}}},
    {6, 1, {{{kOxddInt32, 3}, {kOxddInt16, 512}}}},
    {7, 1, {{{kOxddInt32, 2}, {kOxddInt16, 12}}}},
    {7, 2, {{{kOxddInt32, 2}, {kOxddInt16, 12}}}},
    {7, 3, {{{kOxddInt32, 2}, {kOxddInt16, 20}}}},
    {9, 1, {{{kOxddPointer, 2}, {kOxddInt16, 4}, {kOxddInt32, 2}}}},
    {9, 2, {{{kOxddPointer, 2}, {kOxddInt16, 4}, {kOxddInt32, 2}}}},
    {9, 3, {{{kOxddPointer, 1}, {kOxddInt16, 4}, {kOxddInt32, 2}}}},
    {10, 1, {{{kOxddChar, 256}, {kOxddInt16, 12}, {kOxddInt32, 5}}}},
    {10, 2, {{{kOxddChar, 256}, {kOxddInt16, 12}, {kOxddInt32, 5}}}},
    {10, 3, {{{kOxddChar, 256}, {kOxddInt16, 20}, {kOxddInt32, 5}}}},
    {11, 1, {{{kOxddInt16, 268}, {kOxddInt32, 5}}}},
    {11, 2, {{{kOxddInt16, 268}, {kOxddInt32, 5}}}},
    {11, 3, {{{kOxddInt16, 276}, {kOxddInt32, 5}}}},
    {12, 1, {{{kOxddChar, 260}, {kOxddInt32, 3}}}},
    {13, 1, {{{kOxddInt16, 260}, {kOxddInt32, 3}}}},
    {14, 2, {{{kOxddInt32, 2}, {kOxddInt16, 2}}}},
    {15, 2, {{{kOxddChar, 260}, {kOxddInt32, 6}, {kOxddInt16, 2}}}},
    {16, 2, {{{kOxddInt16, 262}, {kOxddInt32, 6}}}},
};

constexpr int OxddLayoutSize(const OxddKindLayout& layout) noexcept {
    int size = 0;
    for (const OxddFieldRun& run : layout.composition)
        size += OxddFieldSize(run.code) * run.count;
    return size;
}

// The row of a kind's version, or -1. Rows are found by index so that the lookup stays a constant
// expression in every build.
constexpr int FindOxddKindRow(int kind, int version) noexcept {
    for (size_t i = 0; i < std::size(kOxddKindLayouts); ++i)
        if (kOxddKindLayouts[i].kind == kind && kOxddKindLayouts[i].version == version)
            return static_cast<int>(i);
    return -1;
}

constexpr const OxddKindLayout* FindOxddKindLayout(int kind, int version) noexcept {
    const int row = FindOxddKindRow(kind, version);
    return row < 0 ? nullptr : &kOxddKindLayouts[row];
}

// 0 when the declared size is that of the kind's version, else -2. Kind 8 has no version at all.
constexpr int CheckOxddRecordSize(int kind, int version, int size) noexcept {
    const int row = FindOxddKindRow(kind, version);
    return row >= 0 && OxddLayoutSize(kOxddKindLayouts[row]) == size ? 0 : -2;
}

#pragma pack(push, 4)

// Kinds 0 (single-byte text) and 1 (wide text), version 1.
struct OxddStringRequest {
    int32_t version;
    int32_t size;
    int32_t bufferLength; // the buffer's size in bytes, written before the buffer is looked at
    int32_t textKind;
    int32_t value; // 0 the current item where the kind has one
    void* buffer;  // null asks for the length only
};

// Kind 2, version 3.
struct OxddFavoriteInfo {
    int32_t version;
    int32_t size;
    char comment[512];
    uint8_t timeStamp[16]; // as the user data file stores it
    int32_t id;
    int16_t reserved[2];
};

// Kind 3, version 3.
struct OxddFavoriteInfoW {
    int32_t version;
    int32_t size;
    WCHAR comment[256];
    uint8_t timeStamp[16];
    int32_t id;
    int16_t reserved[2];
};

// Kind 4, version 1.
struct OxddFavoriteRange {
    int32_t version;
    int32_t size;
    int16_t count;
    int16_t reserved1;
    int16_t* ids;         // null asks for the count only
    int16_t fixed31;      // always 31
    int16_t fixed255;     // always 255
    int16_t maxFavorites; // the model's
    int16_t reserved2;
};

// Kind 7, version 3 (versions 1 and 2 are the first 32 bytes). Width and length in 0.1 mm.
struct OxddMediaLayout {
    int32_t version;
    int32_t size;
    int16_t mediaId; // user media layouts from 3000 on
    int16_t form;    // 0-8
    int16_t coating; // 2001 plain, 2003 matte, 2007/2008 synthetic, 2010/2011 wristband, 2012 glossy
    int16_t width;
    int16_t length;
    int16_t paperHandling;   // 1, 2, 4, 256, 512, 1024
    int16_t cutInterval;     // -32768 none
    int16_t mediaSaving;     // 0, 1, 2
    int16_t printQuality;    // 1 speed, 2 quality
    int16_t colorManagement; // -1 with -1 in both switches keeps the model defaults
    int16_t colorMode;
    int16_t gamma; // 18, 22
    int16_t inkProfileAndBrightness;
    int16_t inkProfileBkCmy; // -6..0; -32768 none
    int16_t inkProfileBk;
    int16_t brightness;       // -2..2; -32768 none
    int16_t bidirectional;    // -1 default
    int16_t bandingReduction; // -1 default
    int16_t reserved[2];
};

// Kind 9, version 3.
struct OxddMediaLayoutRange {
    int32_t version;
    int32_t size;
    int16_t count;
    int16_t reserved;
    int16_t* ids;       // null asks for the count only
    int16_t nameLimit;  // 63
    int16_t maxLayouts; // the model's
};

// Kind 10, version 3.
struct OxddMediaLayoutAdd {
    int32_t version;
    int32_t size;
    char name[256];
    int32_t replace; // 1 replaces a layout of the same name
    OxddMediaLayout layout;
};

// Kind 11, version 3.
struct OxddMediaLayoutAddW {
    int32_t version;
    int32_t size;
    WCHAR name[256];
    int32_t replace;
    OxddMediaLayout layout;
};

// Kind 12, version 1.
struct OxddSettingsFileRequest {
    int32_t version;
    int32_t size;
    char path[260];
    int32_t overwrite; // 0 refuse an existing file, 1 overwrite
};

// Kind 13, version 1.
struct OxddSettingsFileRequestW {
    int32_t version;
    int32_t size;
    WCHAR path[260];
    int32_t overwrite;
};

// Kind 14, version 2.
struct OxddCalibrixsValues {
    int32_t version;
    int32_t size;
    int16_t mediaPositionDetection;
    int16_t operatingMode;
};

// Kind 15, version 2.
struct OxddCalibrixsFileRequest {
    int32_t version;
    int32_t size;
    char path[260];
    int32_t overwrite;
    int32_t source; // 0 both values from the printer, 1 the embedded record's
    OxddCalibrixsValues values;
};

// Kind 16, version 2.
struct OxddCalibrixsFileRequestW {
    int32_t version;
    int32_t size;
    WCHAR path[260];
    int32_t overwrite;
    int32_t source;
    OxddCalibrixsValues values;
};

// A list without version header.
struct OxddValueList {
    int16_t count;
    int16_t elementSize;
    uint8_t reserved[4];
    void* elements; // null asks for the count only
};

// An element of the media-form list.
struct OxddMediaTypeEntry {
    int32_t fixed3; // always 3
    int32_t fixed8; // always 8
    int32_t maxWidth;
    int32_t maxLength;
    int32_t minWidth;
    int32_t minLength;
    int32_t form; // 0-8
};

#pragma pack(pop)

namespace oxdd_layout {
constexpr int kPointer = static_cast<int>(sizeof(void*));

constexpr int sizeOf(int kind, int version) {
    const int row = FindOxddKindRow(kind, version);
    return row < 0 ? -1 : OxddLayoutSize(kOxddKindLayouts[row]);
}

static_assert(sizeof(WCHAR) == 2);
static_assert(sizeof(OxddStringRequest) == sizeOf(0, 1) && offsetof(OxddStringRequest, buffer) == 20);
static_assert(sizeof(OxddFavoriteInfo) == sizeOf(2, 3) && sizeof(OxddFavoriteInfo) == 544);
static_assert(offsetof(OxddFavoriteInfo, timeStamp) == 520 && offsetof(OxddFavoriteInfo, id) == 536);
static_assert(sizeof(OxddFavoriteInfoW) == sizeOf(3, 3) && offsetof(OxddFavoriteInfoW, id) == 536);
static_assert(sizeof(OxddFavoriteRange) == sizeOf(4, 1) && offsetof(OxddFavoriteRange, ids) == 12);
static_assert(offsetof(OxddFavoriteRange, fixed31) == 12 + kPointer);
static_assert(offsetof(OxddFavoriteRange, maxFavorites) == 16 + kPointer);
static_assert(sizeof(OxddMediaLayout) == sizeOf(7, 3) && sizeof(OxddMediaLayout) == 48);
static_assert(offsetof(OxddMediaLayout, paperHandling) == 18 &&
              offsetof(OxddMediaLayout, bandingReduction) == 42);
static_assert(sizeof(OxddMediaLayoutRange) == sizeOf(9, 3) && offsetof(OxddMediaLayoutRange, ids) == 12);
static_assert(offsetof(OxddMediaLayoutRange, maxLayouts) == 14 + kPointer);
static_assert(sizeof(OxddMediaLayoutAdd) == sizeOf(10, 3) && offsetof(OxddMediaLayoutAdd, replace) == 264);
static_assert(offsetof(OxddMediaLayoutAdd, layout) == 268);
static_assert(sizeof(OxddMediaLayoutAddW) == sizeOf(11, 3) && offsetof(OxddMediaLayoutAddW, replace) == 520);
static_assert(offsetof(OxddMediaLayoutAddW, layout) == 524);
static_assert(sizeof(OxddSettingsFileRequest) == sizeOf(12, 1) &&
              offsetof(OxddSettingsFileRequest, overwrite) == 268);
static_assert(sizeof(OxddSettingsFileRequestW) == sizeOf(13, 1) &&
              offsetof(OxddSettingsFileRequestW, overwrite) == 528);
static_assert(sizeof(OxddCalibrixsValues) == sizeOf(14, 2) && sizeof(OxddCalibrixsValues) == 12);
static_assert(sizeof(OxddCalibrixsFileRequest) == sizeOf(15, 2) &&
              offsetof(OxddCalibrixsFileRequest, values) == 276);
static_assert(sizeof(OxddCalibrixsFileRequestW) == sizeOf(16, 2) &&
              offsetof(OxddCalibrixsFileRequestW, values) == 536);
static_assert(sizeof(OxddValueList) == 8 + kPointer && offsetof(OxddValueList, elements) == 8);
static_assert(sizeof(OxddMediaTypeEntry) == 28);
} // namespace oxdd_layout
