// The function tables of an instance: the id maps their slots use, the caches they hand out and the
// callbacks of each slot family.
#pragma once

#include "pic_instance.h"
#include "pic_records.h"
#include "pic_result.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

// Setting ids of slots 10, 11, 12 and 23 onto items.
struct PicSettingId {
    int32_t id, item;
};
inline constexpr PicSettingId kPicSettingIds[] = {
    {1, 12},  {2, 1},   {3, 4},   {4, 5},   {5, 2},   {6, 8},   {7, 9},   {8, 10},  {9, 11},  {10, 13}, {11, 14},
    {12, 16}, {13, 17}, {14, 19}, {50, 22}, {51, 23}, {52, 24}, {70, 25}, {71, 26}, {72, 27}, {150, 130},
};
// Slot 11 reads these two straight from the settings.
inline constexpr PicSettingId kPicDirectSettingIds[] = {{130, 110}, {170, 150}};

// The item of a setting id, or 0 when the table has none.
template <size_t N> constexpr int32_t PicItemOfSetting(const PicSettingId (&table)[N], int32_t id) {
    for (const PicSettingId& s : table)
        if (s.id == id)
            return s.item;
    return 0;
}

// Settings-summary channels onto the detail ids of slot 5: {first channel, last channel, detail id of the
// first, step}; a step of 1 counts the id up with the channel.
struct PicDetailRange {
    int32_t firstChannel, lastChannel, firstId, step;
};
inline constexpr PicDetailRange kPicDetailIds[] = {
    {0, 2, 1, 1},    {3, 13, 4, 1},   {14, 16, 50, 1}, {17, 17, 70, 0}, {18, 20, 90, 1},
    {58, 60, 94, 1}, {61, 61, 61, 0},
};

inline constexpr int kPicWideTable = 0, kPicNarrowTable = 1;

// Slot 1's kind groups: the record of one group stays until the next call of that group.
struct PicKindGroup {
    int32_t kind, group;
};
inline constexpr PicKindGroup kPicKindGroups[] = {{2, 0}, {3, 1}, {4, 2}, {5, 3}, {6, 4},
                                                  {1, 5}, {1001, 5}, {7, 6}, {8, 7}, {9, 8}};
inline constexpr size_t kPicKindGroupCount = 9;

// A slot 1 record (1040 bytes) and the text its first field points to.
struct PicTextRecord {
    std::vector<uint8_t> record;
    std::vector<uint8_t> text;
};

// What the slots hand out, kept until the next call of the same kind on the same table.
struct PicTableCaches {
    std::map<int32_t, std::vector<uint8_t>> ranges[2]; // slot 12, per setting id
    PicTextRecord texts[2][kPicKindGroupCount];        // slot 1
    PicTextRecord profiles[2];                         // slot 2: one entry and its file name
    std::vector<uint8_t> savedSettings;                // slot 4, both tables
    bool savedListed = false;
    struct Details {
        std::vector<uint8_t> entries;
        std::vector<std::vector<uint8_t>> texts;
    } details[2]; // slot 5
};

// The settings adapter's failures as the slots of saved settings and user papers answer them: 5, 15 and
// 18 as they are, 4, else 10.
constexpr int32_t PicTableAdapterFailure(int32_t code) {
    return code == kPicSuccess || code == kPicBadArgument || code == kPicAdjusted || code == kPicNameTaken ||
                   code == kPicOutOfMemory
               ? code
               : kPicPrinterFailure;
}

// A callback's body under the rules of every slot: a null context gives 5, anything thrown its code.
template <class F> int32_t PicSlotBody(void* context, F body) {
    if (!context)
        return kPicBadArgument;
    return PicGuarded([&]() -> int32_t { return body(*static_cast<PicInstance*>(context)); });
}

// Slot numbers.
enum PicSlot : size_t {
    kPicSlotSetSetting = 10,
    kPicSlotGetSetting = 11,
    kPicSlotGetRange = 12,
    kPicSlotStatusFirst = 16,
    kPicSlotStatusLast = 22,
    kPicSlotSupport = 23,
};

template <class F> void* PicSlotPointer(F* f) {
    return reinterpret_cast<void*>(f);
}

// A text's bytes with its terminator, as the slots hand texts out.
template <class Text> std::vector<uint8_t> PicTerminated(const Text& text) {
    using Char = typename Text::value_type;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    std::vector<uint8_t> out(bytes, bytes + text.size() * sizeof(Char));
    out.resize(out.size() + sizeof(Char), 0);
    return out;
}

// Each family puts its callbacks into both tables.
void PicFillSettingSlots(void** wide, void** narrow);
void PicFillTextSlots(void** wide, void** narrow);
void PicFillSavedSettingSlots(void** wide, void** narrow);
void PicFillPaperSlots(void** wide, void** narrow, bool userPapers);
// The status slots of the binding flags the link found.
void PicFillStatusSlots(void** wide, void** narrow, int32_t flags);
