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

// First match wins; null when the list or the tag is absent.
const void* HtExtensionFind(const HalftoneExtensionList* list, int32_t tag);

} // namespace halftone
