// Small reads over the model records and the user media list that the setting rules share.
#pragma once

#include <algorithm>
#include <cstdint>

#include "c_data.h"

namespace vkr::rules {

inline uint32_t u32(const uint8_t* r, int at) {
    return r == nullptr ? 0u
                        : uint32_t(r[at]) | uint32_t(r[at + 1]) << 8 | uint32_t(r[at + 2]) << 16 |
                              uint32_t(r[at + 3]) << 24;
}
inline int32_t s32(const uint8_t* r, int at) {
    return static_cast<int32_t>(u32(r, at));
}
inline uint16_t u16(const uint8_t* r, int at) {
    return r == nullptr ? uint16_t{0} : static_cast<uint16_t>(r[at] | r[at + 1] << 8);
}
inline int16_t s16(const uint8_t* r, int at) {
    return static_cast<int16_t>(u16(r, at));
}

// Model tables by number: 1 paper sizes, 2 printable areas, 3 paper sources, 6 media types, 7 group
// kinds, 8 print modes, 14 media forms.
inline const uint8_t* record(CData& s, int table, int index) {
    if (index < 0 || index > 0xFFFF)
        return nullptr;
    return s.RecordBytes(table, static_cast<WORD>(index), nullptr);
}
inline int count(CData& s, bool (CCfgDat::*get)(int*)) {
    int n = 0;
    return (s.*get)(&n) ? n : 0;
}
inline int paperCount(CData& s) {
    return count(s, &CCfgDat::GetPaperSizeCount);
}
inline int sourceCount(CData& s) {
    return count(s, &CCfgDat::GetPaperSourceCount);
}
inline int printModeCount(CData& s) {
    return count(s, &CCfgDat::GetPrintModeCount);
}
inline const UserMediaRecord* userMedia(CData& s, int position) {
    if (position < 0 || position > 0xFFFF || !s.CUcf::EnsureLoaded())
        return nullptr;
    return s.UserMediaAt(static_cast<WORD>(position));
}
inline int userMediaCount(CData& s) {
    int n = 0;
    s.GetUserMediaCount(&n);
    return n;
}
// The position in the user list of the definition with that id, -1 when none.
inline int userPosition(CData& s, int id) {
    WORD position = 0;
    return id >= 3000 && s.FindUserMediaById(id, &position) ? position : -1;
}
// The first model paper with that id, -1 when none.
inline int modelPaperIndex(CData& s, int id) {
    const int n = paperCount(s);
    for (int i = 0; i < n; ++i)
        if (s16(record(s, 1, i), 0) == id)
            return i;
    return -1;
}
// A paper is allowed for a source when its direction mask has one of the bits asked for.
inline bool modelAllows(CData& s, int index, uint32_t mask) {
    const uint8_t* r = record(s, 1, index);
    return r != nullptr && (u32(r, 16) & mask) != 0;
}
inline bool userAllows(CData& s, int position, uint32_t mask) {
    const UserMediaRecord* m = userMedia(s, position);
    return m != nullptr && (m->sourceMask & mask) != 0;
}
// Sizes come from DEVMODEs and user files of any content: the scaling is done in 64 bits and the
// result held within about a kilometre either way, far past any paper, so the geometry's sums of
// sizes and margins cannot overflow on a hostile size.
inline constexpr int64_t kSizeLimit = int64_t{1} << 24;
inline int scaled(int v, int64_t mul, int64_t add, int64_t div) {
    const int64_t r = (static_cast<int64_t>(v) * mul + add) / div;
    return static_cast<int>(std::clamp<int64_t>(r, -kSizeLimit, kSizeLimit));
}
// User sizes are in 0.1 mm when bit 1 of the unit word is set, else in 0.01 inch.
inline int userTo360(const UserMediaRecord& m, int v) {
    return (m.unit & 1) ? scaled(v, 360, 127, 254) : scaled(v, 360, 50, 100);
}
inline int to360(int tenthMm) {
    return scaled(tenthMm, 360, 127, 254);
}
inline int toTenthMm(int v360) {
    return scaled(v360, 254, 180, 360);
}

} // namespace vkr::rules
