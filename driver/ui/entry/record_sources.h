// The model records and derived values the job and page records are filled from.
#pragma once

#include <cstddef>
#include <cstdint>

class CData;
struct MirelInfo;

// One record of a model table, read field by field; a field outside the record reads as 0.
struct RecordView {
    const uint8_t* data = nullptr;
    size_t size = 0;
    int32_t s16(size_t at) const;
    int32_t s32(size_t at) const;
    bool has(size_t at, uint32_t mask) const { return (uint32_t(s32(at)) & mask) != 0; }
};

enum : int {
    kTablePaperSize = 1,
    kTablePrintableArea = 2,
    kTablePaperSource = 3,
    kTableMediaType = 6,
    kTablePrintMode = 8
};

struct RecordSources {
    RecordView paper, source, media, mode;
    // The print-mode variant of the job and the offset of its colour block.
    RecordView variant;
    size_t variantBlock = 0;
    int32_t xRes = 0, yRes = 0;
    int layoutCode = 0;

    int32_t variantValue(size_t at) const { return variant.s32(at + variantBlock); }
    int32_t variantValue16(size_t at) const { return variant.s16(at + variantBlock); }
    bool borderless() const;
};

RecordSources GatherSources(CData& s);
RecordView ModelRecord(CData& s, int table, int index);
// A value of any size cut to 32 bits, as the records' 32-bit fields hold it.
inline int32_t Wrap32(int64_t v) {
    return int32_t(uint32_t(uint64_t(v)));
}
// (value x resolution + 180) / 360, truncating.
int32_t ToDots(int32_t value, int32_t resolution);
