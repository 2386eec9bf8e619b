// The ring of a page's incoming plane lines: only lines with data are copied, blank ones only flagged.
#pragma once

#include <cstdint>

#include "irac_memory.h"

namespace irac {

enum RingCode : int32_t { kRingAlloc = 401, kRingPlanes = 402, kRingFlags = 403, kRingExtents = 404 };

class LineRing {
public:
    int32_t create(JobMemory& memory, int planes, int32_t ringLines, int32_t ringLineBytes,
                   int32_t lineBytes);
    void destroy(JobMemory& memory);
    // Page set-up: where a line sits inside its ring line and which caller planes are stored.
    void resetPage(int32_t leftOffset, uint16_t storedPlanes);

    void store(const uint8_t* line, int32_t planeStride);
    void pushBlank();

    int32_t pushed() const { return pushed_; }
    bool present(int32_t line, int plane) const {
        return line >= 0 && line < pushed_ && line >= pushed_ - ringLines_ &&
               (flags_[line % ringLines_] >> plane & 1);
    }
    // Whether any ring plane of the mask holds data on the line; lines outside the ring hold none.
    bool anyData(int32_t line, uint16_t planes) const {
        return line >= 0 && line < pushed_ && line >= pushed_ - ringLines_ && (flags_[line % ringLines_] & planes);
    }
    const uint8_t* line(int32_t line, int plane) const {
        return planes_[plane] + size_t(line % ringLines_) * ringLineBytes_;
    }
    int32_t leftExtent(int32_t line, int plane) const { return left_[plane][line % ringLines_]; }
    int32_t rightExtent(int32_t line, int plane) const { return right_[plane][line % ringLines_]; }
    int32_t ringLines() const { return ringLines_; }
    int32_t ringLineBytes() const { return ringLineBytes_; }
    // Bytes of all plane buffers, for the memory-size query.
    static uint64_t PlaneBytes(int planes, int32_t ringLines, int32_t ringLineBytes) {
        return uint64_t(planes) * uint64_t(ringLines) * uint64_t(ringLineBytes);
    }

private:
    const IracAllocatorTable* table_ = nullptr;
    int planeCount_ = 0;
    int32_t ringLines_ = 0, ringLineBytes_ = 0, lineBytes_ = 0, leftOffset_ = 0, rightMargin_ = 0;
    uint16_t storedPlanes_ = 0xFFFF;
    int32_t pushed_ = 0;
    uint8_t* planes_[16] = {};
    int32_t* left_[16] = {};
    int32_t* right_[16] = {};
    uint16_t* flags_ = nullptr;
};

} // namespace irac
