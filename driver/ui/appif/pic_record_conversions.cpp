// The narrow data and range records, converted from and to the wide ones the instance keeps.
#include "pic_records.h"

#include <algorithm>
#include <cstring>

namespace {

// Entries of the wide data record in the narrow one's order: the 18 fixed entries, then the reserved ones.
template <class W, class A, class F> void eachEntry(W& wide, A& narrow, F copy) {
    for (int k = 0; k < kPicDataEntries; ++k)
        copy(wide.entries[k], narrow.entries[k]);
    for (int k = 0; k < kPicReservedFirst; ++k)
        copy(wide.reservedFirst[k], narrow.reservedFirst[k]);
    for (int k = 0; k < kPicReservedSecond; ++k)
        copy(wide.reservedSecond[k], narrow.reservedSecond[k]);
}

} // namespace

void ConvertPicDataAToW(PicDataW* out, const PicDataA* in) {
    std::memset(out, 0, sizeof *out);
    eachEntry(*out, *in, [](PicValueEntry& w, const PicValueEntryA& a) { std::memcpy(&w, &a, sizeof a); });
    out->selector = in->selector;
}

void ConvertPicDataWToA(PicDataA* out, const PicDataW* in) {
    std::memset(out, 0, sizeof *out);
    eachEntry(*in, *out, [](const PicValueEntry& w, PicValueEntryA& a) { std::memcpy(&a, &w, sizeof a); });
    out->selector = in->selector;
}

void ConvertPicRangeWToA(PicRangeA* out, const PicRangeW* in) {
    std::memset(out, 0, sizeof *out);
    for (const PicItemPlace& p : kPicItemPlaces) {
        if (p.headerAt < 0)
            continue;
        std::memcpy(out->bytes + p.narrowHeaderAt, in->bytes + p.headerAt, sizeof(PicRangeHeaderA));
        int32_t count = 0;
        std::memcpy(&count, out->bytes + p.narrowHeaderAt + offsetof(PicRangeHeader, count), sizeof count);
        // A count beyond the group's room copies no more than the room.
        count = std::clamp(count, 0, p.capacity);
        for (int32_t k = 0; k < count; ++k)
            std::memcpy(out->bytes + p.narrowEntriesAt + k * int32_t(sizeof(PicRangeEntryA)),
                        in->bytes + p.entriesAt + k * int32_t(sizeof(PicRangeEntry)), sizeof(PicRangeEntryA));
    }
    std::memcpy(out->bytes + kPicRangeWordsNarrowAt, in->bytes + kPicRangeWordsAt, kPicRangeWords * sizeof(int32_t));
}
