// Slots 3 to 6: the properties dialog and the saved settings (item 21) with their labelled details.
#include "c_data_wrapper_for_pic.h"
#include "pic_function_table.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

namespace {

// Shows the properties dialog, lists the saved settings, hands out one setting's labelled details
// and applies a setting. Ids are checked against a list fetched from the adapter on every call:
// details accept an id of the full list, applying only one of the restricted list. The arrays
// handed out belong to the instance's table caches, so a later call that replaces the cached data
// ends the life of the earlier pointers.
constexpr int32_t kSavedSettings = 21, kNoSetting = -1;
constexpr size_t kListRecordBytes = 1040, kSavedEntryBytes = 1032, kDetailEntryBytes = 1048;

int32_t propertiesDialog(PicPropertiesRequest* request, void* context) {
    return PicSlotBody(context, [&](PicInstance& in) -> int32_t {
        if (!in.settingsAdapter)
            return kPicNotReady;
        return in.ShowPropertiesAtPage(request);
    });
}

// Item 21's list straight from the adapter, its failures as these slots answer them.
std::vector<int32_t> savedList(PicInstance& in, bool full) {
    // The adapter must be present, which the slots check before calling. A failure is thrown so
    // that callers can use the returned list directly; the auxiliary value is dropped.
    std::vector<int32_t> list;
    int32_t auxiliary = 0;
    if (const int32_t code = in.settingsAdapter->GetItemList(kSavedSettings, &list, &auxiliary, full ? 1 : 0);
        code != kPicSuccess)
        throw CPicException{PicTableAdapterFailure(code)};
    return list;
}

bool listed(const std::vector<int32_t>& list, int32_t id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

int32_t savedSettings(void* record, void* context) {
    return PicSlotBody(context, [&](PicInstance& in) -> int32_t {
        if (!in.settingsAdapter)
            return kPicNotReady;
        if (!record)
            return kPicBadArgument;
        const std::vector<int32_t> all = savedList(in, true), allowed = savedList(in, false);
        // Each 1032-byte entry holds the enabled flag at 0 and the id at 4, the rest zero. With a
        // full list of 3 and 5 and a restricted list of 5, the entry for 3 gets flag 0, and the
        // one for 5, starting at byte 1032, gets flag 1.
        std::vector<uint8_t> entries(all.size() * kSavedEntryBytes, 0);
        for (size_t k = 0; k < all.size(); ++k) {
            const int32_t enabled = listed(allowed, all[k]) ? 1 : 0;
            std::memcpy(entries.data() + k * kSavedEntryBytes, &enabled, 4);
            std::memcpy(entries.data() + k * kSavedEntryBytes + 4, &all[k], 4);
        }
        PicTableCaches& caches = in.TableCaches();
        // Entries carry only the enabled flag and the id, so equal bytes are an unchanged list.
        const int32_t changed = !caches.savedListed || caches.savedSettings != entries ? 1 : 0;
        // The comparison has to come before this move. The old buffer is replaced even when the
        // bytes are equal, so a caller must take the new array pointer although changed is 0.
        caches.savedSettings = std::move(entries);
        caches.savedListed = true;
        // The record gets the changed flag at 0, the count at 4 and the array pointer at 8. All
        // 1040 bytes are written, zeros included, so the caller's record must be that large.
        uint8_t out[kListRecordBytes] = {};
        const int32_t count = int32_t(all.size());
        void* array = caches.savedSettings.empty() ? nullptr : caches.savedSettings.data();
        std::memcpy(out, &changed, 4);
        std::memcpy(out + 4, &count, 4);
        std::memcpy(out + 8, &array, sizeof array);
        std::memcpy(record, out, kListRecordBytes);
        return kPicSuccess;
    });
}

// Both outputs are cleared before any check, so a failed call leaves a null array and a count of 0
// wherever the caller gave a place for them.
template <int Table> int32_t savedDetails(void** array, int32_t* count, void* context, int32_t id) {
    if (array)
        *array = nullptr;
    if (count)
        *count = 0;
    return PicSlotBody(context, [&](PicInstance& in) -> int32_t {
        if (!array || !count)
            return kPicBadArgument;
        // A stored function table failure is answered before the id is looked at.
        if (in.functionTableStatus != kPicSuccess)
            return in.functionTableStatus;
        if (id == kNoSetting)
            return kPicBadArgument;
        if (!in.settingsAdapter)
            return kPicNotReady;
        if (!listed(savedList(in, true), id))
            return kPicBadArgument;
        PicTableCaches::Details fresh;
        // A channel without a detail item adds neither texts nor an entry. This keeps the two
        // vectors in step: entry k belongs to texts 2k and 2k + 1. The entry starts with the
        // mapped detail id, not with the channel.
        auto add = [&](int32_t channel, const auto& label, const auto& value) {
            const auto detail = in.detailItems.find(channel);
            if (detail == in.detailItems.end())
                return;
            fresh.texts.push_back(PicTerminated(label));
            fresh.texts.push_back(PicTerminated(value));
            const size_t at = fresh.entries.size();
            fresh.entries.resize(at + kDetailEntryBytes, 0);
            std::memcpy(fresh.entries.data() + at, &detail->second, 4);
        };
        int32_t code;
        if constexpr (Table == kPicWideTable) {
            std::map<int32_t, CDataWrapperForPic::ItemText<std::u16string>> texts;
            code = in.settingsAdapter->GetItemTextsW(id, &texts);
            for (const auto& [channel, t] : texts)
                add(channel, t.label, t.value);
        } else {
            std::map<int32_t, CDataWrapperForPic::ItemText<std::string>> texts;
            code = in.settingsAdapter->GetItemTextsA(id, &texts);
            for (const auto& [channel, t] : texts)
                add(channel, t.label, t.value);
        }
        // On failure whatever was collected in fresh is dropped and the cached details of an
        // earlier call stay valid.
        if (code != kPicSuccess)
            return PicTableAdapterFailure(code);
        // The texts stay where they are when the vector of them moves.
        for (size_t k = 0; k * kDetailEntryBytes < fresh.entries.size(); ++k) {
            // The label pointer goes to offset 8 of the entry and the value pointer to 16. Entry
            // 1, for example, starts at byte 1048 and takes texts 2 and 3, so its pointers land at
            // 1056 and 1064.
            void* label = fresh.texts[2 * k].data();
            void* value = fresh.texts[2 * k + 1].data();
            std::memcpy(fresh.entries.data() + k * kDetailEntryBytes + 8, &label, sizeof label);
            std::memcpy(fresh.entries.data() + k * kDetailEntryBytes + 16, &value, sizeof value);
        }
        // One set of details is kept per table, whatever the id, so asking for another setting
        // replaces the previous array of the same table but not that of the other.
        PicTableCaches::Details& kept = in.TableCaches().details[Table];
        kept = std::move(fresh);
        *count = int32_t(kept.entries.size() / kDetailEntryBytes);
        *array = kept.entries.empty() ? nullptr : kept.entries.data();
        return kPicSuccess;
    });
}

int32_t applySavedSetting(void* context, int32_t id) {
    return PicSlotBody(context, [&](PicInstance& in) -> int32_t {
        if (id == kNoSetting)
            return kPicBadArgument;
        if (!in.settingsAdapter)
            return kPicNotReady;
        // The restricted list is the one savedSettings derives its enabled flag from, so a setting
        // that is listed with flag 0 is refused here as a bad argument.
        if (!listed(savedList(in, false), id))
            return kPicBadArgument;
        if (const int32_t code = in.settingsAdapter->SetItemValue(kSavedSettings, id, 0, 0); code != kPicSuccess)
            return PicTableAdapterFailure(code);
        // The refresh follows only a setting the adapter has accepted, and its result becomes the
        // answer of the slot.
        return in.WithReason(in.refreshC, [&] { return in.RefreshData(); });
    });
}

} // namespace

// Only slot 5 has a function per table, since its entries point to texts of different character
// widths.
void PicFillSavedSettingSlots(void** wide, void** narrow) {
    wide[3] = narrow[3] = PicSlotPointer(&propertiesDialog);
    wide[4] = narrow[4] = PicSlotPointer(&savedSettings);
    wide[5] = PicSlotPointer(&savedDetails<kPicWideTable>);
    narrow[5] = PicSlotPointer(&savedDetails<kPicNarrowTable>);
    wide[6] = narrow[6] = PicSlotPointer(&applySavedSetting);
}
