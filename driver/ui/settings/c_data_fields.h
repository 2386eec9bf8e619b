// Little-endian fields of the model tables' records as the settings object reads them by offset, and
// the table numbers of the model configuration file it reads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cdata {

inline constexpr int kPaperSizes = 1, kPrintableAreas = 2, kPaperSources = 3, kQualities = 5, kMediaTypes = 6,
                     kPrintModes = 8, kPrintSettings = 33, kLengthTable = 34;

inline uint32_t u32(const uint8_t* record, size_t at) {
    const uint8_t* p = record + at;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline int32_t s32(const uint8_t* record, size_t at) {
    return static_cast<int32_t>(u32(record, at));
}
inline uint16_t u16(const uint8_t* record, size_t at) {
    return static_cast<uint16_t>(record[at] | record[at + 1] << 8);
}
inline int16_t s16(const uint8_t* record, size_t at) {
    return static_cast<int16_t>(u16(record, at));
}

// The bit pair of paper-source index s in a 32-bit source mask; a shift past 31 wraps.
inline uint32_t sourcePair(int sourceIndex) {
    return 3u << ((2u * static_cast<uint32_t>(sourceIndex)) % 32u);
}
inline uint32_t sourceBit(int sourceIndex, bool second) {
    return 1u << ((2u * static_cast<uint32_t>(sourceIndex) + (second ? 1u : 0u)) % 32u);
}

} // namespace cdata
