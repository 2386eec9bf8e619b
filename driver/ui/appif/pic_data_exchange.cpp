// The settings records: reading the data and range images out, applying an application's record with
// everything put back when a step fails, and the single-item road of the function tables.
#include "c_data_wrapper_for_pic.h"
#include "pic_instance.h"
#include "pic_result.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr uint32_t kExchangeVariableSizePaper = 0x800;
constexpr size_t kReservedClearFrom = 1140, kReservedClearTo = 2644;

[[noreturn]] void raiseExchange(int32_t code) {
    throw CPicException{code};
}

PicValueEntry& entryIn(uint8_t* record, int32_t item) {
    for (const PicItemPlace& p : kPicItemPlaces)
        if (p.item == item)
            return *reinterpret_cast<PicValueEntry*>(record + p.valueAt);
    raiseExchange(kPicBadArgument);
}

bool isDynamicItem(int32_t item) {
    return item >= 22;
}

} // namespace

void PicInstance::RefreshForRead(uint16_t selector) {
    std::memset(dataImage + kReservedClearFrom, 0, kReservedClearTo - kReservedClearFrom);
    reservedGroupSelector = selector;
    const uint32_t word = selector;
    std::memcpy(dataImage + kPicSelectorAt, &word, sizeof word);
    for (int32_t item = 1000; item <= 1023; ++item)
        LocateItem(item).value->value = -1;
    if (!settingsAdapter)
        raiseExchange(kPicNotReady);
    if (const int32_t code = RefreshAllRanges(); code != kPicSuccess)
        raiseExchange(code);
    // The rebuilt groups start with every entry disabled and item 10 on its full list, so every group
    // takes its enabled flags again before the reserved values are read.
    for (int32_t item : ListItems(kPicPartItems | kPicPartReserved, false)) {
        if (Inactive(item))
            continue;
        if (const int32_t code = RefreshEnabledFlags(item); code != kPicSuccess)
            raiseExchange(code);
    }
    for (int32_t item : ListItems(kPicPartReserved, false))
        ReadItemValue(item);
}

void PicInstance::FillHintEntry(PicDataW* out) {
    auto* hint = reinterpret_cast<uint8_t*>(out) + kPicHintEntryAt;
    std::memset(hint, 0, 22);
    const int32_t managed = Feature(kPicVersionAlternativeItems) ? 12 : 11;
    const PicItemView v = HasDynamic(managed) ? LocateDynamicItem(managed) : LocateItem(managed);
    bool offersThree = false;
    for (int32_t k = 0; v.header && k < std::min(v.header->count, v.capacity); ++k)
        offersThree = offersThree || (v.entries[k].enabled && v.entries[k].value == 3);
    const int32_t value = LocateItem(8).value->value == 1 && Desc().flagWordKind == 2 && offersThree ? 1 : 0;
    std::memcpy(hint, &value, sizeof value);
}

int32_t PicInstance::ReadData(PicDataW* out) {
    RefreshForRead(static_cast<uint16_t>(out->selector & 0xFFFF));
    std::memcpy(out, dataImage, sizeof dataImage);
    FillHintEntry(out);
    if (!(CurrentSourceFlags() & 2)) {
        LocateItem(3).value->value = 0;
        entryIn(reinterpret_cast<uint8_t*>(out), 3).value = 0;
    }
    ClearChangeRequests(reinterpret_cast<uint8_t*>(out), false);
    return kPicSuccess;
}

int32_t PicInstance::ApplyItem(int32_t item, const PicValueEntry& entry) {
    const bool copies = HasDynamic(item) && !isDynamicItem(item);
    if (!copies)
        return SetItem(item, entry);
    const int32_t kept = alternateFlag;
    alternateFlag = alternateSelection1 || alternateSelection2 ? 1 : 0;
    try {
        int32_t code = SetItem(item, entry);
        if (code == kPicSuccess) {
            alternateFlag = !alternateFlag;
            code = SetItem(item, entry);
        }
        alternateFlag = kept;
        return code;
    } catch (...) {
        alternateFlag = kept;
        throw;
    }
}

namespace {

// The source of the settings is a roll that wants the extended area switched on.
void prepareItem18(PicInstance& in) {
    if (in.item27Flag)
        return;
    const uint32_t flags = in.CurrentSourceFlags();
    int32_t current = 0;
    if ((flags & 2) && !(flags & 0x300) &&
        (in.AdapterValue(18, &current, nullptr, false) != kPicSuccess || current != 1))
        in.settingsAdapter->SetItemValue(18, 1, 0, 0);
}

// Runs an apply with everything put back when it fails; the change requests of the images end cleared.
template <class F> int32_t withRestore(PicInstance& in, F apply) {
    PicSnapshot snapshot(in);
    const int32_t code = snapshot.Run(apply);
    in.ClearChangeRequests(in.dataImage, true);
    return code;
}

} // namespace

int32_t PicInstance::ApplyData(const PicDataW* in) {
    if (!settingsAdapter)
        return kPicNotReady;
    return withRestore(*this, [&]() -> int32_t {
        prepareItem18(*this);
        const std::vector<int32_t> order = ListApplyOrder();
        ClearChangeRequests(dataImage, true);
        auto* record = reinterpret_cast<uint8_t*>(const_cast<PicDataW*>(in));
        std::vector<int32_t> applied;
        for (int32_t item : order) {
            if (Inactive(item) || isDynamicItem(item))
                continue;
            const PicValueEntry& e = entryIn(record, item);
            if (!e.changeRequest)
                continue;
            const PicValueEntry& length = entryIn(record, 3);
            if (item == 2 && Feature(kPicVersionExtendedItems) &&
                (PaperFlags(e.value) & kExchangeVariableSizePaper) && length.value != 0 &&
                length.changeRequest)
                continue;
            if (const int32_t code = ApplyItem(item, e); code != kPicSuccess)
                return code;
            applied.push_back(item);
        }
        if (applied.empty())
            return kPicBadArgument;
        for (int32_t item : applied) {
            const PicValueEntry& e = entryIn(record, item);
            if (e.value != -1 && !stuck(item, e))
                return kPicBadArgument;
        }
        return kPicSuccess;
    });
}

int32_t PicInstance::SetItemValue(int32_t item, const PicValueEntry& entry) {
    if (!settingsAdapter)
        return kPicNotReady;
    const bool fixed = std::any_of(std::begin(kPicItemPlaces), std::end(kPicItemPlaces),
                                   [item](const PicItemPlace& p) { return p.item == item; });
    if ((item == 11 && Feature(kPicVersionAlternativeItems)) || (item == 12 && !Feature(kPicVersionAlternativeItems)) ||
        (!fixed && !HasDynamic(item)))
        return kPicBadArgument;
    if (item == 27)
        item27Flag = 1;
    const int32_t code = withRestore(*this, [&]() -> int32_t {
        prepareItem18(*this);
        if (const int32_t applied = ApplyItem(item, entry); applied != kPicSuccess)
            return applied;
        return entry.changeRequest && entry.value != -1 && !stuck(item, entry) ? kPicBadArgument : kPicSuccess;
    });
    if (item == 27)
        item27Flag = 0;
    return code;
}

int32_t PicInstance::MapListPosition(int32_t item, int32_t number, bool towardsPosition) {
    return towardsPosition ? ToPosition(item, number) : FromPosition(item, number);
}

int32_t PicInstance::ReadRange(PicRangeW* out) {
    std::memcpy(out, rangeImage, sizeof rangeImage);
    for (const PicItemPlace& p : kPicItemPlaces)
        if (p.headerAt >= 0 && !Inactive(p.item))
            reinterpret_cast<PicRangeHeader*>(rangeImage + p.headerAt)->changed = 0;
    for (const PicItemPlace& p : kPicItemPlaces) {
        if (p.item != 10 && p.item != 14)
            continue;
        auto* header = reinterpret_cast<PicRangeHeader*>(out->bytes + p.headerAt);
        auto* entries = reinterpret_cast<PicRangeEntry*>(out->bytes + p.entriesAt);
        for (int32_t k = 0; k < std::min(header->count, p.capacity); ++k)
            entries[k].value = MapListPosition(p.item, entries[k].value, true);
    }
    if (!(CurrentSourceFlags() & 2)) {
        std::memset(out->bytes + kPicLengthMinimumAt, 0, sizeof(int32_t));
        std::memset(out->bytes + kPicLengthMaximumAt, 0, sizeof(int32_t));
    }
    return kPicSuccess;
}

int32_t PicInstance::GetItemEntry(int32_t item, PicValueEntry* out) {
    if ((item == 11 && Feature(kPicVersionAlternativeItems)) || (item == 12 && !Feature(kPicVersionAlternativeItems)) ||
        !HasDynamic(item))
        return kPicBadArgument;
    *out = itemValues.at(item);
    out->changeRequest = 0;
    return kPicSuccess;
}

int32_t PicInstance::GetItemRange(int32_t item, PicRangeHeader* header, PicRangeEntry* entries) {
    if ((item == 11 && Feature(kPicVersionAlternativeItems)) || (item == 12 && !Feature(kPicVersionAlternativeItems)) ||
        !HasDynamic(item))
        return kPicBadArgument;
    PicDynamicRange& r = itemRanges.at(item);
    *header = r.header;
    if (entries) {
        const int32_t count = std::min<int32_t>(r.header.count, static_cast<int32_t>(r.entries.size()));
        for (int32_t k = 0; k < count; ++k) {
            entries[k] = r.entries[size_t(k)];
            if (item == 10 || item == 14)
                entries[k].value = k + 1;
        }
    }
    r.header.changed = 0;
    return kPicSuccess;
}

// The operations behind the record exports.
int32_t PicInstance::GetDataW(WCHAR* message, PicDataW* data) {
    if (!data)
        return kPicBadArgument;
    ReadData(data);
    return message ? GetMessageTextW(message) : kPicSuccess;
}

int32_t PicInstance::GetDataA(char* message, PicDataA* data) {
    if (!data)
        return kPicBadArgument;
    auto wide = std::make_unique<PicDataW>();
    wide->selector = data->selector;
    ReadData(wide.get());
    ConvertPicDataWToA(data, wide.get());
    return message ? GetMessageTextA(message) : kPicSuccess;
}

int32_t PicInstance::SetDataW(WCHAR* message, const PicDataW* data) {
    if (!data)
        return kPicBadArgument;
    if (const int32_t code = ApplyData(data); code != kPicSuccess)
        return code;
    if (message)
        GetMessageTextW(message);
    return kPicSuccess;
}

int32_t PicInstance::SetDataA(char* message, const PicDataA* data) {
    if (!data)
        return kPicBadArgument;
    auto wide = std::make_unique<PicDataW>();
    ConvertPicDataAToW(wide.get(), data);
    if (const int32_t code = ApplyData(wide.get()); code != kPicSuccess)
        return code;
    if (message)
        GetMessageTextA(message);
    return kPicSuccess;
}

int32_t PicInstance::GetRangeW(PicRangeW* range) {
    if (!range)
        return kPicBadArgument;
    return ReadRange(range);
}

int32_t PicInstance::GetRangeA(PicRangeA* range) {
    if (!range)
        return kPicBadArgument;
    auto wide = std::make_unique<PicRangeW>();
    ReadRange(wide.get());
    ConvertPicRangeWToA(range, wide.get());
    return kPicSuccess;
}

int32_t PicInstance::GetStringW(WCHAR* text, int32_t kind, int32_t value) {
    if (!text)
        return kPicBadArgument;
    return GetValueTextW(kind, value, text);
}

int32_t PicInstance::GetStringA(char* text, int32_t kind, int32_t value) {
    if (!text)
        return kPicBadArgument;
    return GetValueTextA(kind, value, text);
}
