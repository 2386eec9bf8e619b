// Slots 10 to 12 and 23: single settings by setting id, their ranges and the support query.
#include "c_data_wrapper_for_pic.h"
#include "pic_function_table.h"
#include "pic_result.h"

#include <cstring>

namespace {

// Reads and writes single settings, hands out their ranges and tells whether a setting is
// supported. Ids are first translated into item numbers, and the work then goes to the instance
// under its applyInProgress reason, except for the direct ids, which getSetting reads straight
// from the adapter. Values and range headers are copied into the caller's memory, while range
// entries stay in the instance's table caches.
constexpr size_t kNarrowValueBytes = 40, kWideValueBytes = 60, kRangeBytes = 28, kWideRangeBytes = 48;

// Item 0 stands for an id the table doesn't know. It is raised as an exception so that callers get
// a usable item or leave at once; supportQuery does its own lookup because it refuses further
// items as well.
int32_t itemOf(int32_t id) {
    const int32_t item = PicItemOfSetting(kPicSettingIds, id);
    if (item == 0)
        throw CPicException{kPicBadArgument};
    return item;
}

int32_t setSetting(int32_t id, const void* record, void* context) {
    return PicSlotBody(context, [&](PicInstance& in) -> int32_t {
        if (!record)
            return kPicBadArgument;
        const int32_t item = itemOf(id);
        if (!in.settingsAdapter)
            return kPicNotReady;
        PicValueEntry e{};
        // Only 40 bytes are read from either table's record. The two fields set afterwards
        // override whatever the caller put there.
        std::memcpy(&e, record, kNarrowValueBytes);
        e.changeRequest = 1;
        e.hold = 0;
        return in.WithReason(in.applyInProgress, [&] { return in.SetItemValue(item, e); });
    });
}

template <int Table> int32_t getSetting(int32_t id, void* record, void* context) {
    return PicSlotBody(context, [&](PicInstance& in) -> int32_t {
        if (!record)
            return kPicBadArgument;
        // A wide record has 60 bytes but only 40 are copied at the end, so clearing it first gives
        // the remaining 20 a defined value. It also means that a later failure leaves a wide
        // record zeroed and a narrow one untouched.
        if (Table == kPicWideTable)
            std::memset(record, 0, kWideValueBytes);
        PicValueEntry e{};
        // The direct table is asked first, so an id found there never reaches the instance's
        // entry. Only value and auxiliary are filled, the other fields stay zero, and the
        // adapter's code is returned unmapped.
        if (const int32_t direct = PicItemOfSetting(kPicDirectSettingIds, id)) {
            if (!in.settingsAdapter)
                return kPicNotReady;
            const int32_t code = in.settingsAdapter->GetItemValue(direct, &e.value, &e.auxiliary, -1, 0, 0);
            if (code != kPicSuccess)
                return code;
        } else {
            const int32_t item = itemOf(id);
            if (!in.settingsAdapter)
                return kPicNotReady;
            if (const int32_t code = in.WithReason(in.applyInProgress, [&] { return in.GetItemEntry(item, &e); });
                code != kPicSuccess)
                return code;
        }
        std::memcpy(record, &e, kNarrowValueBytes);
        return kPicSuccess;
    });
}

// The range is kept per setting id until the next call for that id: its entries, 28 bytes each in the
// ANSI table and 48 (28 filled) in the wide one.
template <int Table> int32_t getRange(int32_t id, void* header, void** entries, void* context) {
    return PicSlotBody(context, [&](PicInstance& in) -> int32_t {
        if (!header || !entries)
            return kPicBadArgument;
        const int32_t item = itemOf(id);
        constexpr size_t headerBytes = Table == kPicWideTable ? kWideRangeBytes : kRangeBytes;
        constexpr size_t entryBytes = Table == kPicWideTable ? kWideRangeBytes : kRangeBytes;
        // An unknown id has already been thrown out by now, so in that case the caller's header
        // and entry pointer keep their old contents.
        std::memset(header, 0, headerBytes);
        *entries = nullptr;
        if (!in.settingsAdapter)
            return kPicNotReady;
        PicRangeHeader h{};
        const int32_t code = in.WithReason(in.applyInProgress, [&]() -> int32_t {
            // The first call passes no array and its count sizes one, a negative count being taken
            // as 0; the second call fills the array.
            if (const int32_t first = in.GetItemRange(item, &h, nullptr); first != kPicSuccess)
                return first;
            std::vector<PicRangeEntry> all(size_t(std::max(h.count, 0)));
            if (const int32_t second = in.GetItemRange(item, &h, all.data()); second != kPicSuccess)
                return second;
            // Three wide entries take 144 bytes and start at 0, 48 and 96, each with 28 bytes of
            // data and 20 zero bytes; three narrow ones take 84 bytes without gaps.
            std::vector<uint8_t> kept(all.size() * entryBytes, 0);
            for (size_t k = 0; k < all.size(); ++k)
                std::memcpy(kept.data() + k * entryBytes, &all[k], kRangeBytes);
            auto& caches = in.TableCaches().ranges[Table];
            caches[id] = std::move(kept);
            *entries = caches[id].empty() ? nullptr : caches[id].data();
            return kPicSuccess;
        });
        // The header is filled only on success and otherwise stays zeroed; a wide header keeps
        // zeros after its first 28 bytes.
        if (code == kPicSuccess)
            std::memcpy(header, &h, kRangeBytes);
        return code;
    });
}

constexpr int32_t kSupported = 1, kNotSupported = 2;

int32_t supportQuery(int32_t type, int32_t id, int32_t reserved, void* reservedPointer, int32_t size,
                     int32_t* answer, void* context) {
    return PicSlotBody(context, [&](PicInstance& in) -> int32_t {
        // Both reserved arguments must be empty, and size must be 4, the width of the answer.
        if (reserved != 0 || reservedPointer || size != 4 || !answer)
            return kPicBadArgument;
        *answer = kNotSupported;
        // For type 2 the id alone decides; the instance is not asked.
        if (type == 2) {
            *answer = id == 1 || id == 2 ? kSupported : kNotSupported;
            return kPicSuccess;
        }
        if (type != 1)
            return kPicWrongHandleKind;
        const int32_t item = PicItemOfSetting(kPicSettingIds, id);
        // Items 22 to 27 and 130 are refused like unknown ids even when the id table leads to
        // them. The answer has already been set to 2 by then.
        if (item == 0 || (item >= 22 && item <= 27) || item == 130)
            return kPicBadArgument;
        const bool alternative = in.Feature(kPicVersionAlternativeItems);
        // Items 11 and 12 exclude each other. With the alternative items on, 11 is answered as not
        // supported and 12 goes on to HasDynamic; with them off it is the other way round.
        if ((item == 11 && alternative) || (item == 12 && !alternative))
            return kPicSuccess;
        *answer = in.HasDynamic(item) ? kSupported : kNotSupported;
        return kPicSuccess;
    });
}

} // namespace

// Reading and ranges need a function per table because their record sizes differ; setting and the
// support query use the same layout in both.
void PicFillSettingSlots(void** wide, void** narrow) {
    wide[kPicSlotSetSetting] = narrow[kPicSlotSetSetting] = PicSlotPointer(&setSetting);
    wide[kPicSlotGetSetting] = PicSlotPointer(&getSetting<kPicWideTable>);
    narrow[kPicSlotGetSetting] = PicSlotPointer(&getSetting<kPicNarrowTable>);
    wide[kPicSlotGetRange] = PicSlotPointer(&getRange<kPicWideTable>);
    narrow[kPicSlotGetRange] = PicSlotPointer(&getRange<kPicNarrowTable>);
    wide[kPicSlotSupport] = narrow[kPicSlotSupport] = PicSlotPointer(&supportQuery);
}
