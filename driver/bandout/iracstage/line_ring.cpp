/*
 * Buffers the incoming lines of up to sixteen planes in ring buffers, with a flag word per slot
 * and left and right blank margins per plane and slot. create allocates everything once and
 * resetPage starts a page; each store or pushBlank call then fills the next slot and raises the
 * line count by which the accessors tell what is still held. Blank planes leave the slot's old
 * bytes and extents in place, so the flag word must be consulted before either is used.
 */
#include "line_ring.h"

namespace irac {

int32_t LineRing::create(JobMemory& memory, int planes, int32_t ringLines, int32_t ringLineBytes,
                         int32_t lineBytes) {
    table_ = &memory.table;
    planeCount_ = planes;
    ringLines_ = ringLines;
    ringLineBytes_ = ringLineBytes;
    lineBytes_ = lineBytes;
    // A failure returns at once and leaves the earlier blocks for destroy, whose release calls
    // skip null pointers.
    for (int p = 0; p < planes; ++p) {
        planes_[p] = memory.allocateArray<uint8_t>(size_t(ringLines) * ringLineBytes);
        if (!planes_[p])
            return kRingPlanes;
    }
    flags_ = memory.allocateArray<uint16_t>(ringLines);
    if (!flags_)
        return kRingFlags;
    for (int p = 0; p < planes; ++p) {
        left_[p] = memory.allocateArray<int32_t>(ringLines);
        right_[p] = left_[p] ? memory.allocateArray<int32_t>(ringLines) : nullptr;
        if (!right_[p])
            return kRingExtents;
    }
    return kOk;
}

void LineRing::destroy(JobMemory& memory) {
    for (int p = 0; p < 16; ++p) {
        memory.release(planes_[p]);
        memory.release(left_[p]);
        memory.release(right_[p]);
    }
    memory.release(flags_);
}

void LineRing::resetPage(int32_t leftOffset, uint16_t storedPlanes) {
    // Expansion reads whole byte groups around a line: a page that stores its lines at another offset
    // must not find the previous page's bytes beside them.
    if (leftOffset != leftOffset_)
        for (int p = 0; p < planeCount_; ++p)
            table_->Fill(planes_[p], 0, size_t(ringLines_) * ringLineBytes_);
    leftOffset_ = leftOffset;
    // Ring lines of 120 bytes with 100-byte lines at offset 8 leave a margin of 12.
    rightMargin_ = ringLineBytes_ - leftOffset - lineBytes_;
    storedPlanes_ = storedPlanes;
    pushed_ = 0;
    table_->Fill(flags_, 0, size_t(ringLines_) * sizeof(uint16_t));
}

void LineRing::store(const uint8_t* line, int32_t planeStride) {
    const int32_t slot = pushed_ % ringLines_;
    uint16_t flags = 0;
    int ringPlane = 0;
    for (int p = 0; p < planeCount_; ++p) {
        if (!(storedPlanes_ >> p & 1))
            continue;
        const uint8_t* src = line + ptrdiff_t(p) * planeStride;
        int32_t lead = table_->CountLeadingZeroBytes(src, lineBytes_);
        if (lead < lineBytes_) {
            flags |= uint16_t(1u << ringPlane);
            table_->Copy(planes_[ringPlane] + size_t(slot) * ringLineBytes_ + leftOffset_, src,
                         size_t(lineBytes_));
            left_[ringPlane][slot] = lead + leftOffset_;
            right_[ringPlane][slot] = table_->CountTrailingZeroBytes(src, lineBytes_) + rightMargin_;
        }
        // Stored planes are packed: with mask binary 1101, caller plane 2 lands in ring plane 1.
        // The index advances for blank planes too, or later planes would shift.
        ++ringPlane;
    }
    flags_[slot] = flags;
    ++pushed_;
}

void LineRing::pushBlank() {
    flags_[pushed_ % ringLines_] = 0;
    ++pushed_;
}

} // namespace irac
