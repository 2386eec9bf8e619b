// The raster-operation classes of the image objects, the job's bitmap table store and the object
// cache of an output table, which keeps numbered bitmaps resident on the output side.
#pragma once

#include <array>
#include <cstdint>

struct JobContext;
struct BitmapTable;
class BitmapHolder;

namespace detail {

// Bit i of a ternary code is its result for pattern (i & 4), source (i & 2) and destination (i & 1).
constexpr uint32_t ropOperands(uint32_t code) {
    uint32_t used = 0;
    constexpr uint32_t flips[3] = {4, 2, 1}; // pattern, source, destination
    for (uint32_t k = 0; k < 3; ++k)
        for (uint32_t i = 0; i < 8; ++i)
            if (((code >> i) & 1) != ((code >> (i ^ flips[k])) & 1))
                used |= 1u << k;
    return used;
}

constexpr uint32_t ropClass(uint32_t code) {
    constexpr uint8_t kSingle[] = {0x00, 0x0F, 0x33, 0xAA, 0xCC, 0xF0, 0xFF};
    constexpr uint8_t kXor[] = {0x5A, 0x66};
    constexpr uint8_t kMasked[] = {0xB8, 0xE2};
    constexpr uint8_t kAndOr[] = {0x0A, 0x22, 0x88, 0x99, 0xA0, 0xA5, 0xA8, 0xAB, 0xAF, 0xBB,
                                  0xC0, 0xEA, 0xEC, 0xEE, 0xEF, 0xFA, 0xFB, 0xFC, 0xFE};
    for (uint8_t c : kSingle)
        if (c == code)
            return 0x10000;
    for (uint8_t c : kXor)
        if (c == code)
            return 0x20000;
    for (uint8_t c : kMasked)
        if (c == code)
            return 0x40000;
    for (uint8_t c : kAndOr)
        if (c == code)
            return 0x80000;
    return 0x100000;
}

constexpr std::array<uint32_t, 256> ropClassTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t c = 0; c < 256; ++c)
        t[c] = ropClass(c) | ropOperands(c);
    return t;
}

} // namespace detail

// By ternary code: bits 0-2 the operands used (pattern, source, destination), bits 16-20 the class.
inline constexpr std::array<uint32_t, 256> RopClassTable = detail::ropClassTable();
static_assert(RopClassTable[0xCC] == 0x10002 && RopClassTable[0x5A] == 0x20005 &&
              RopClassTable[0xFC] == 0x80003);

// Puts a holder into slot (1-based) of the table: 0 for slot 0 or past the capacity, -1 when it joined
// an existing chain, 1 when the slot took it.
int32_t StoreBitmap(BitmapTable* table, BitmapHolder* holder, uint32_t slot);

struct CacheEntry {
    int32_t next, previous; // -1 ends the list, -2 not linked yet, both 0 when free
    BitmapHolder* holder;
    uint64_t size;
};
static_assert(sizeof(CacheEntry) == 24);

struct ObjectCache {
    JobContext* job;
    CacheEntry* entries;
    uint32_t capacity;
    uint64_t limit;
    int32_t head, tail;
    uint32_t count;
    uint64_t total;
};

ObjectCache* CacheCreate(JobContext* job, uint32_t capacity, uint64_t limit);
void CacheFree(ObjectCache* cache);
void CacheUse(ObjectCache* cache, BitmapHolder* holder, uint32_t evict);
void CacheTouch(ObjectCache* cache, int32_t index);
void CacheEvict(ObjectCache* cache, int32_t index);
