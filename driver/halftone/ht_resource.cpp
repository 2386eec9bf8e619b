#include "ht_resource.h"

#include <cstring>

#include "ht_records.h"

#include "vkr/win/resources.h"

namespace halftone {

const uint8_t kPackedSignature[7] = {0x7A, 0xCF, 0x86, 0x5C, 0x7D, 0x90, 0x3C};
constexpr uint8_t kPacked = 0xB9;
constexpr uint8_t kPackedPlanes = 0xBA;
constexpr uint64_t kMaxCopy = 257;

namespace {

bool platformFind(HMODULE module, int id, const uint8_t** data, size_t* size, void** token) {
    HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(kResourceType));
    if (!info)
        return false;
    HGLOBAL loaded = LoadResource(module, info);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes)
        return false;
    *data = static_cast<const uint8_t*>(bytes);
    *size = SizeofResource(module, info);
    *token = loaded;
    return true;
}
void platformRelease(void* token) {
    FreeResource(static_cast<HGLOBAL>(token));
}
const HtResourceAccess kPlatformAccess = {platformFind, platformRelease};
#if defined(VKR_HALFTONE_SEAMS)
const HtResourceAccess* g_access = &kPlatformAccess;
const HtResourceAccess& access() {
    return *g_access;
}
#else
const HtResourceAccess& access() {
    return kPlatformAccess;
}
#endif

} // namespace

#if defined(VKR_HALFTONE_SEAMS)
void HtSetResourceAccess(const HtResourceAccess* access) {
    g_access = access ? access : &kPlatformAccess;
}
#endif

HtResContext* HtResOpen(HtPool* pool, HMODULE module, int32_t* code) {
    if (!pool) {
        *code = HT_MISSING;
        return nullptr;
    }
    auto* context = HtPoolNew<HtResContext>(pool, code);
    if (!context)
        return nullptr;
    context->workspace = HtPoolNew<HtResWorkspace>(pool, code);
    if (!context->workspace) {
        HtPoolFree(pool, context);
        return nullptr;
    }
    context->pool = pool;
    context->module = module;
    return context;
}

ByteView HtResLoad(HtResContext* context, int32_t tableId, int32_t* code) {
    if (!context || context->loaded) {
        *code = HT_MISSING;
        return {};
    }
    const uint8_t* data = nullptr;
    size_t size = 0;
    void* token = nullptr;
    int id = static_cast<uint16_t>(tableId + kTableIdBase);
    if (!context->module || !access().find(context->module, id, &data, &size, &token) ||
        !data) {
        *code = HT_NO_RESOURCE;
        return {};
    }
    context->loaded = token ? token : const_cast<uint8_t*>(data);
    context->loadedData = data;
    context->loadedSize = size;
    return HtResUnpack(context, ByteView(data, size), code);
}

int32_t HtResRelease(HtResContext* context) {
    if (!context)
        return HT_MISSING;
    if (context->loaded)
        access().release(context->loaded);
    context->loaded = nullptr;
    context->loadedData = nullptr;
    context->loadedSize = 0;
    return HT_OK;
}

int32_t HtResClose(HtResContext* context) {
    if (!context)
        return HT_MISSING;
    HtResRelease(context);
    HtPool* pool = context->pool;
    int32_t result = HT_OK;
    if (context->workspace) {
        if (int32_t rc = HtPoolFree(pool, context->workspace->output))
            result = rc;
        if (int32_t rc = HtPoolFree(pool, context->workspace))
            result = rc;
    }
    if (int32_t rc = HtPoolFree(pool, context))
        result = rc;
    return result;
}

ByteView HtResUnpack(HtResContext* context, ByteView resource, int32_t* code) {
    HtResWorkspace* ws = context->workspace;
    *code = HT_OK;
    uint32_t kind = 0;
    if (!resource.equals(0, kPackedSignature, sizeof kPackedSignature) || !resource.u8(7, kind) ||
        (kind != kPacked && kind != kPackedPlanes)) {
        ws->unpacked = 0;
        return resource;
    }
    uint32_t packedLength = 0, unpackedSize = 0;
    // The stream from offset 12 must lie inside the resource as it really is, and the unpacked size must be
    // one the stream can produce: every code takes at least one bit and yields at most 257 bytes.
    if (!resource.u32(8, packedLength) || !resource.u32(12, unpackedSize) || unpackedSize == 0 ||
        !resource.has(12, packedLength) || uint64_t(unpackedSize) > uint64_t(packedLength) * 8 * kMaxCopy) {
        *code = HT_PACKED_DAMAGED;
        return {};
    }
    if (unpackedSize > ws->capacity) {
        HtPoolFree(context->pool, ws->output);
        ws->output = nullptr;
        ws->capacity = 0;
        ws->output = static_cast<uint8_t*>(HtPoolAlloc(context->pool, unpackedSize, 1, code));
        if (!ws->output)
            return {};
        ws->capacity = unpackedSize;
    }
    ws->length = unpackedSize;
    size_t produced = HtLzDecode(ws->decoder, resource.data() + 12, packedLength, ws->output, unpackedSize);
    if (produced == 0 || produced == static_cast<size_t>(packedLength) - 12 || produced > unpackedSize) {
        *code = HT_PACKED_DAMAGED;
        return {};
    }
    if (kind == kPackedPlanes) {
        if (int32_t rc = HtResUnshuffle(ws->output, unpackedSize, context->pool)) {
            *code = rc;
            return {};
        }
    }
    ws->unpacked = 1;
    return ByteView(ws->output, unpackedSize);
}

namespace {

// Where the colour grid of a parameter block lies: start, node count and channel count.
bool findGrid(ByteView b, size_t& start, uint64_t& nodes, uint64_t& channels) {
    if (!b.equals(0, "OX", 2))
        return false;
    uint32_t v14 = 0, v15 = 0, v16 = 0;
    b.u8(14, v14);
    b.u8(15, v15);
    b.u8(16, v16);
    if ((v14 == ' ' || v14 == '2') && v15 >= '1' && v15 <= '3') {
        uint32_t d0, d1, d2, ch;
        if (!b.u8(72, d0) || !b.u8(73, d1) || !b.u8(74, d2) || !b.u8(75, ch))
            return false;
        start = 76 + d0 + d1 + d2;
        nodes = uint64_t(d0) * d1 * d2;
        channels = ch;
        return true;
    }
    if (v15 != '5' || v16 != '5')
        return false;
    for (size_t p = 16; b.has(p, 8); p += 4) {
        if (!b.equals(p, "clut", 4))
            continue;
        uint32_t offset = 0, inputs = 0, outputs = 0, n0 = 0, n1 = 0, n2 = 0, n3 = 0;
        b.u32(p + 4, offset);
        if (!b.equals(offset, "clut", 4) || !b.u8(offset + 4, inputs) || !b.u8(offset + 5, outputs) ||
            !b.u8(offset + 7, n0) || !b.u8(offset + 8, n1) || !b.u8(offset + 9, n2))
            return false;
        if (inputs == 3) {
            start = size_t(offset) + 10 + outputs + n0 + n1 + n2;
            nodes = uint64_t(n0) * n1 * n2;
        } else if (inputs == 4) {
            if (!b.u8(offset + 10, n3))
                return false;
            start = size_t(offset) + 11 + uint64_t(outputs) * n3 + n0 + n1 + n2 + n3;
            nodes = uint64_t(n0) * n1 * n2 * n3;
        } else {
            return false;
        }
        channels = outputs;
        return true;
    }
    return false;
}

} // namespace

int32_t HtResUnshuffle(uint8_t* bytes, size_t length, HtPool* pool) {
    ByteView b(bytes, length);
    size_t start = 0;
    uint64_t nodes = 0, channels = 0;
    if (!findGrid(b, start, nodes, channels) || channels == 0)
        return HT_PACKED_BLOCK_BAD;
    uint64_t total = nodes * channels;
    if (!b.has(start, total) || total % channels != 0)
        return HT_PACKED_BLOCK_BAD;
    int32_t code = HT_OK;
    auto* scratch = static_cast<uint8_t*>(HtPoolAlloc(pool, total ? total : 1, 0, &code));
    if (!scratch)
        return code;
    const uint8_t* grid = bytes + start;
    for (uint64_t n = 0; n < nodes; ++n)
        for (uint64_t c = 0; c < channels; ++c)
            scratch[n * channels + c] = grid[c * nodes + n];
    std::memcpy(bytes + start, scratch, total);
    return HtPoolFree(pool, scratch);
}

std::vector<uint8_t> HtResPack(const uint8_t* data, size_t size, bool channelPlanes) {
    std::vector<uint8_t> source(data, data + size);
    if (channelPlanes) {
        size_t start = 0;
        uint64_t nodes = 0, channels = 0;
        ByteView b(source.data(), source.size());
        if (!findGrid(b, start, nodes, channels) || channels == 0 || !b.has(start, nodes * channels))
            return {};
        std::vector<uint8_t> planes(nodes * channels);
        for (uint64_t n = 0; n < nodes; ++n)
            for (uint64_t c = 0; c < channels; ++c)
                planes[c * nodes + n] = source[start + n * channels + c];
        std::memcpy(source.data() + start, planes.data(), planes.size());
    }
    std::vector<uint8_t> stream = HtLzEncode(source.data(), source.size());
    // A decode that yields exactly packedLength - 12 bytes reads as damaged; one spare byte avoids it.
    if (stream.size() >= 12 && stream.size() - 12 == size)
        stream.push_back(0);
    std::vector<uint8_t> packed(8 + 4);
    std::memcpy(packed.data(), kPackedSignature, 7);
    packed[7] = channelPlanes ? kPackedPlanes : kPacked;
    uint32_t length = static_cast<uint32_t>(stream.size());
    for (int i = 0; i < 4; ++i)
        packed[8 + i] = static_cast<uint8_t>(length >> (8 * i));
    packed.insert(packed.end(), stream.begin(), stream.end());
    return packed;
}

} // namespace halftone
