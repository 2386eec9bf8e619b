// Access to the type-2000 resources of the data module: load by table id, unpack packed resources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ht_bytes.h"
#include "ht_lz.h"
#include "ht_pool.h"
#include "vkr/win/types.h"

namespace halftone {

constexpr int kResourceType = 2000;
constexpr int kTableIdBase = 100;

// How resources are found: the platform's resource calls; test builds (VKR_HALFTONE_SEAMS) may put
// in-memory tables in their place.
struct HtResourceAccess {
    // Finds resource (type 2000, id) of the module with its real size; false when it is absent.
    bool (*find)(HMODULE module, int id, const uint8_t** data, size_t* size, void** token);
    void (*release)(void* token);
};
#if defined(VKR_HALFTONE_SEAMS)
void HtSetResourceAccess(const HtResourceAccess* access);
#endif

struct HtResWorkspace {
    HtLzDecoder decoder;
    uint8_t* output;
    size_t capacity;
    size_t length;
    int32_t unpacked;
};

struct HtResContext {
    HtResWorkspace* workspace;
    HtPool* pool;
    HMODULE module;
    void* loaded; // token of the resource held, null when none
    const uint8_t* loadedData;
    size_t loadedSize;
};

HtResContext* HtResOpen(HtPool* pool, HMODULE module, int32_t* code);
// The bytes of table id, bounded by their real size; valid until the next load or the release.
ByteView HtResLoad(HtResContext* context, int32_t tableId, int32_t* code);
int32_t HtResRelease(HtResContext* context);
int32_t HtResClose(HtResContext* context);

ByteView HtResUnpack(HtResContext* context, ByteView resource, int32_t* code);
int32_t HtResUnshuffle(uint8_t* bytes, size_t length, HtPool* pool);

// A packed resource that the loader accepts, optionally with the colour grid stored channel by channel
// (signature byte 0xBA); empty when a channel-plane block has no grid.
extern const uint8_t kPackedSignature[7];
std::vector<uint8_t> HtResPack(const uint8_t* data, size_t size, bool channelPlanes);

} // namespace halftone
