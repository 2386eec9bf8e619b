// The job-data record of DRVUIGetJobDataEx2: the caller sets the version, and only that version's fields
// are filled. The 4-byte paper id of version 1 at 568 overlaps the first name of version 2 at 570, so the
// record is addressed by offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace jobdata {

inline constexpr size_t kVersion = 0;
// Version 1: margins in dots (left, top, right, bottom), the printable extent along the feed, the four
// extensions (left, top, right, bottom in dots), the layout bits, the wide-output flag and the paper id.
inline constexpr size_t kMargins = 4;
inline constexpr size_t kExtent = 540;
inline constexpr size_t kExtensions = 544;
inline constexpr size_t kLayoutBits = 560;
inline constexpr size_t kWide = 564;
inline constexpr size_t kPaperId = 568;
// Version 2: names of the source, the media type and the paper, 260 UTF-16 characters each.
inline constexpr size_t kSourceName = 570;
inline constexpr size_t kMediaName = 1090;
inline constexpr size_t kPaperName = 1610;
inline constexpr size_t kNameChars = 260;
inline constexpr size_t kSize = 2130;
static_assert(kPaperName + kNameChars * 2 == kSize);
static_assert(kExtensions + 16 == kLayoutBits);

inline int32_t get(const uint8_t* record, size_t at) {
    int32_t v;
    std::memcpy(&v, record + at, 4);
    return v;
}
inline void put(uint8_t* record, size_t at, int32_t v) {
    std::memcpy(record + at, &v, 4);
}

} // namespace jobdata
