// Records that cross Halftoner's boundary, the job handle and the result codes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vkr/win/types.h"

namespace halftone {

enum HtCode : int32_t {
    HT_OK = 0,
    HT_ALLOC_FAILED = 1,
    HT_FREE_FAILED = 2,
    HT_NO_RESOURCE = 3,
    HT_NO_HANDLE_PLACE = 4,
    HT_BAD_VERSION = 5,
    HT_BAD_RECORD = 6,
    HT_BAD_HANDLE = 8,
    HT_BAD_BAND_ARGS = 11,
    HT_BAD_PAGE_HANDLE = 12,
    HT_BAD_MODE_TABLE = 13,
    HT_BAD_PARAM_BLOCK = 14,
    HT_BAD_INK_TABLE = 15,
    HT_BAD_MEDIA_CODES = 16,
    HT_BAD_CALIBRATION = 17,
    HT_NO_MODE = 18,
    HT_MISSING = 19,
    HT_BAD_SEPARATION = 20,
    HT_PACKED_DAMAGED = -200,
    HT_PACKED_BLOCK_BAD = -300,
};

constexpr int32_t kInterfaceVersion = 2;

// What a caller (the band writer) can rely on, bound by ordinal 1 to 7:
// - OxhtInit(&handle, 2, record) builds an engine only for output method 3; columnPattern 0, 1, 3, 7 or
//   15 means image resolution = print resolution / 1, 2, 4, 8 or 16 (each source pixel fills that many
//   columns); any other value (ratio codes 2, negative ones, 1027, 2051) gives 20. A failed OxhtInit
//   leaves nothing allocated and may be retried with another record.
// - Source lines hold pixelCount pixels from the run's first column on: colour pixels are 4 bytes with
//   the channels in bytes 0 to 2 (byte 3 is never read), grey pixels 1 byte. A caller with 3-byte or
//   spare-byte-first pixels widens them first.
// - Halftone(handle, {upper, lower, -, -}, outputLines, stride, firstPixel, pixelCount, xPosition,
//   lineCount, lineNumber, 0, 0): lineCount 1 needs output pointers 0 and 1 non-null and writes both
//   lines of the pair to pointer 0; lineCount 2 needs pointers 0 to 3 non-null and writes pointers 0 and
//   1. Pointers 2 and 3 (and pointer 1 for one line) are never written, so the set-0 pointers may be
//   repeated there. Plane p of a line (in HalftoneOutColorOrder's order) starts stride x p bytes behind
//   its pointer and takes (firstPixel + pixelCount + 7) / 8 bytes at one bit per dot, (firstPixel +
//   pixelCount + 3) / 4 at two; the top firstPixel dots of its first byte keep their old value, the dots
//   after the run in its last byte become 0. firstPixel lies in 0..7 (one bit) or 0..3 (two bits) and
//   pixelCount is a whole number of column groups of at least 0, else 11 with nothing written;
//   pixelCount + xPosition must not pass maxPixels (19).
// - HalftonePageEnd answers 12 for a bad handle. OxhtWorkSize (ordinal 5) and HalftoneOutColorOrder
//   (ordinal 6) return 64-bit values; HalftoneOutColorOrder answers the plane count, or -1 whose low 32
//   bits read 0xFFFFFFFF: test those. Record fields +48 and +56 are the table-refresh callback and its
//   context (null for none).
// - Tag 560 (tone-curve set) carries no length of its own: a set whose size field is below 128 + 512 x
//   its curve count, or whose curves lie outside that size, is ignored; the caller passes the set only
//   when its size field does not exceed the bytes it read.

struct HalftoneExtensionEntry {
    int32_t tag;
    const void* value;
};

struct HalftoneExtensionList {
    int32_t count;
    HalftoneExtensionEntry entries[1]; // count entries
};

struct HalftoneSourceDesc {
    int32_t reserved0;
    int32_t brightness;
    int32_t contrast;
    int32_t saturation;
    int32_t channelOffset[3];
    int32_t subType;
    int32_t media;
    int32_t colorMode;
    int32_t docType;
    int32_t reserved44;
    int32_t unread48[4];
    const HalftoneExtensionList* extensions;
    const void* unread72;
};

struct HalftoneOutputDesc {
    int32_t method;
    int32_t unread4;
    int32_t separationKind;
    int32_t inkConfig;
    int32_t hRes;
    int32_t vRes;
    int32_t outBits;
    int32_t columnPattern;
    int32_t lineMode;
    int32_t maxPixels;
};

// Before each line pair the band writer may hand per-plane tone curves in.
typedef int32_t (*HtTableRefreshCallback)(void* context, void* request, int32_t lineNumber);

struct HalftoneInitRecord {
    int32_t variant;
    const HalftoneSourceDesc* primary;
    int32_t primaryExtraPlane;
    const HalftoneSourceDesc* secondary;
    int32_t secondaryExtraPlane;
    const HalftoneOutputDesc* output;
    HtTableRefreshCallback tableRefreshCallback;
    void* tableRefreshContext;
    void* reserved[3];
    HMODULE dataModule;
};

static_assert(offsetof(HalftoneExtensionList, entries) == 8 && sizeof(HalftoneExtensionEntry) == 16);
static_assert(sizeof(HalftoneSourceDesc) == 80 && offsetof(HalftoneSourceDesc, docType) == 40 &&
              offsetof(HalftoneSourceDesc, reserved44) == 44 &&
              offsetof(HalftoneSourceDesc, extensions) == 64);
static_assert(sizeof(HalftoneOutputDesc) == 40 && offsetof(HalftoneOutputDesc, maxPixels) == 36);
static_assert(sizeof(HalftoneInitRecord) == 96 && offsetof(HalftoneInitRecord, primary) == 8 &&
              offsetof(HalftoneInitRecord, secondary) == 24 && offsetof(HalftoneInitRecord, output) == 40 &&
              offsetof(HalftoneInitRecord, tableRefreshCallback) == 48 &&
              offsetof(HalftoneInitRecord, dataModule) == 88);

struct HtPool;
struct HtEngine;

struct HalftoneHandle {
    HtPool* pool;
    int32_t state;
    HtEngine** engineCell;
};

// Extension tags Halftoner reads from a source's list.
enum HtExtensionTag : int32_t {
    HT_TAG_GAMMA = 1,
    HT_TAG_CALIBRATION = 514,
    HT_TAG_TONE_CURVES = 560,
    HT_TAG_INK_SCALE = 768,
    HT_TAG_PLANE_LIMITS = 769,
};

// What the tags of tone curves, plane limits and calibration values point to: the caller's bytes (or
// int32 words), little-endian, read in place during OxhtInit.
using ToneCurveSet = uint8_t;         // header, then 256 16-bit values per curve
using PlaneLimitList = int32_t;       // count, then one limit per plane in 1/1024
using CalibrationValueList = uint8_t; // byte 1: value count + 1; the values from byte 3

// First match wins; null when the list or the tag is absent.
const void* HtExtensionFind(const HalftoneExtensionList* list, int32_t tag);

} // namespace halftone
