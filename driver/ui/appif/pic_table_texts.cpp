// Slot 1: texts by kind, each handed out in a record the instance keeps until the next call of its group;
// slot 2: the colour profile of a media type.
#include "c_data_wrapper_for_pic.h"
#include "pic_function_table.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Hands out texts and colour profiles in records that start with a pointer to the text. textOfKind
// fetches UTF-16 for both tables and converts it for the narrow one, whereas colourProfile asks
// the adapter for entries of the matching character type. Record and text live together in the
// instance's table caches, one place per table for profiles and one per table and kind group for
// texts, so callers must copy what they need before the place is reused.
constexpr size_t kTextRecordBytes = 1040;
constexpr int32_t kPathKind = 1, kPathKind32 = 1001, kVersionKind = 6, kLevelKind = 7, kCurrentLevelKind = 8,
                  kOptionKind = 9;
constexpr size_t kVersionChars = 32;

// Module-map keys of the adapter (1 the label engine, 2 its 32-bit build, 3 its resources, 4 the
// bidirectional library, 5 none) by kind and index.
struct ModuleIndex {
    int32_t kind, index, key;
};
// The key depends on kind and index together: index 1 leads to key 1 for kind 1 but to key 2 for
// kind 1001, while index 2 leads to key 3 for both.
constexpr ModuleIndex kModuleIndexes[] = {{kPathKind, 1, 1},   {kPathKind, 2, 3},   {kPathKind, 3, 4},
                                          {kPathKind32, 1, 2}, {kPathKind32, 2, 3}, {kPathKind32, 3, 5}};
constexpr int32_t kLevelOfLabelEngine = 1, kLevelOfLabelEngineOnKind3 = 3, kDeviceCodeThree = 3;

// The group selects the cache place, so kinds that share a group replace each other's record. An
// unknown kind gives -1, which must not be used as an index.
int32_t groupOf(int32_t kind) {
    for (const PicKindGroup& g : kPicKindGroups)
        if (g.kind == kind)
            return g.group;
    return -1;
}

// A text failure as slot 1 answers it: 4 and 5 pass through, everything else is 10.
int32_t textFailure(int32_t code) {
    return code == kPicOutOfMemory || code == kPicBadArgument ? code : kPicPrinterFailure;
}

// The output is cleared before the first check, so any failure leaves a null record pointer.
template <int Table> int32_t textOfKind(void** out, void* context, int32_t kind, int32_t index) {
    if (out)
        *out = nullptr;
    return PicSlotBody(context, [&](PicInstance& in) -> int32_t {
        if (!out)
            return kPicBadArgument;
        const int32_t group = groupOf(kind);
        if (group < 0)
            return kPicBadArgument;
        const bool levels = kind == kLevelKind || kind == kCurrentLevelKind || kind == kOptionKind;
        // Without this feature the three level and option kinds are answered like unknown ones.
        if (levels && !in.Feature(kPicVersionOptionOne))
            return kPicBadArgument;
        if (!in.settingsAdapter)
            return kPicNotReady;
        CDataWrapperForPic& a = *in.settingsAdapter;
        std::u16string text;
        int32_t level = 0;
        if (kind == kPathKind || kind == kPathKind32) {
            const ModuleIndex* m = std::find_if(std::begin(kModuleIndexes), std::end(kModuleIndexes),
                                                [&](const ModuleIndex& x) { return x.kind == kind && x.index == index; });
            if (m == std::end(kModuleIndexes))
                return kPicBadArgument;
            const int32_t code = a.GetModulePathW(m->key, &text);
            // Only memory exhaustion keeps its code here; every other path failure becomes 13, not
            // the 10 that textFailure would give.
            if (code == kPicOutOfMemory)
                return code;
            if (code != kPicSuccess)
                return kPicStatusUnavailable;
            // The level is set for index 1 alone: 3 when the model kind is 3, otherwise 1. All
            // other texts report level 0.
            if (index == 1)
                level = in.Desc().modelKind == kDeviceCodeThree ? kLevelOfLabelEngineOnKind3 : kLevelOfLabelEngine;
        } else if (kind >= 2 && kind <= 5) {
            return kPicBadArgument; // the lists of items 22 to 26 are always empty
        } else {
            if (kind == kVersionKind && index != 1 && index != 2)
                return kPicBadArgument;
            if (kind == kLevelKind || kind == kCurrentLevelKind) {
                // For these kinds the index is a value from item 130's list, not a position in it.
                const std::vector<int32_t> levelList = in.AdapterList(130, true);
                if (std::find(levelList.begin(), levelList.end(), index) == levelList.end())
                    return kPicBadArgument;
            }
            if (kind == kOptionKind && (index < 1 || index > 3))
                return kPicBadArgument;
            if (const int32_t code = a.GetFixedTextW(kind, index, &text); code != kPicSuccess)
                return textFailure(code);
            // A version text of 40 characters is cut to 32; the minimum keeps a shorter one from
            // being padded.
            if (kind == kVersionKind)
                text.resize(std::min(text.size(), kVersionChars));
        }

        PicTextRecord& kept = in.TableCaches().texts[Table][group];
        // The place is emptied before the conversion, so the group's earlier record is gone even
        // if the conversion then fails.
        kept = {};
        if constexpr (Table == kPicWideTable) {
            // The extra character stays zero and ends the text: three characters take 8 bytes.
            kept.text.resize((text.size() + 1) * sizeof(char16_t), 0);
            std::memcpy(kept.text.data(), text.data(), text.size() * sizeof(char16_t));
        } else {
            std::string ansi;
            // A length of -1 makes the conversion include the terminator, so n already counts it.
            // The first call only measures. An empty text needs no conversion and gets a single
            // zero byte.
            const int n = text.empty() ? 1
                                       : WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
            if (n <= 0)
                return kPicPrinterFailure;
            kept.text.resize(size_t(n), 0);
            if (!text.empty())
                WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, reinterpret_cast<char*>(kept.text.data()), n,
                                    nullptr, nullptr);
        }
        kept.record.assign(kTextRecordBytes, 0);
        // The record stores the address of the text buffer, so the text must have its final size
        // before this point. The level follows at offset 8.
        uint8_t* textAddress = kept.text.data();
        std::memcpy(kept.record.data(), &textAddress, sizeof textAddress);
        std::memcpy(kept.record.data() + 8, &level, sizeof level);
        *out = kept.record.data();
        return kPicSuccess;
    });
}

constexpr size_t kProfileEntryBytes = 1040;
constexpr int32_t kMediaItem = 9, kCurrentMedia = -1;

template <int Table> int32_t colourProfile(void** array, int32_t* count, void* context, int32_t kind, int32_t media) {
    if (array)
        *array = nullptr;
    if (count)
        *count = 0;
    return PicSlotBody(context, [&](PicInstance& in) -> int32_t {
        if (!array || !count || kind != 1)
            return kPicBadArgument;
        if (!in.settingsAdapter)
            return kPicNotReady;
        // This is checked before the media type, so such a device answers 13 even for an unknown
        // one.
        if (in.Desc().one44 != 1)
            return kPicStatusUnavailable;
        // The value -1 asks for the current media type, read from item 9. If that yields -1 as
        // well, the answer is 10; any other value must still pass the list check below.
        if (media == kCurrentMedia) {
            media = in.CurrentValue(kMediaItem);
            if (media == kCurrentMedia)
                return kPicPrinterFailure;
        }
        const std::vector<int32_t> medias = in.AdapterList(kMediaItem, true);
        if (std::find(medias.begin(), medias.end(), media) == medias.end())
            return kPicBadArgument;
        PicTextRecord fresh;
        int32_t present = 0, origin = 0;
        if constexpr (Table == kPicWideTable) {
            std::vector<CDataWrapperForPic::ColorProfileEntry<std::u16string>> list;
            if (const int32_t code = in.settingsAdapter->GetColorProfileEntriesW(media, &list); code != kPicSuccess)
                return textFailure(code);
            // Only the first profile entry is used. An empty list is no failure: the record then
            // has an empty path, both numbers 0, and the count is still 1.
            if (!list.empty()) {
                fresh.text = PicTerminated(list[0].path);
                present = list[0].present;
                origin = list[0].kind;
            }
        } else {
            std::vector<CDataWrapperForPic::ColorProfileEntry<std::string>> list;
            if (const int32_t code = in.settingsAdapter->GetColorProfileEntriesA(media, &list); code != kPicSuccess)
                return textFailure(code);
            if (!list.empty()) {
                fresh.text = PicTerminated(list[0].path);
                present = list[0].present;
                origin = list[0].kind;
            }
        }
        // Two zero bytes end an empty text in either character width.
        if (fresh.text.empty())
            fresh.text.assign(sizeof(char16_t), 0);
        fresh.record.assign(kProfileEntryBytes, 0);
        // The address stays right after the move into the cache because the text buffer itself
        // changes owner without being copied. Since fresh replaces the kept record only at the
        // end, a failed call leaves the earlier profile record intact.
        uint8_t* name = fresh.text.data();
        std::memcpy(fresh.record.data(), &name, sizeof name);
        std::memcpy(fresh.record.data() + 8, &present, 4);
        std::memcpy(fresh.record.data() + 12, &origin, 4);
        PicTextRecord& kept = in.TableCaches().profiles[Table];
        kept = std::move(fresh);
        *array = kept.record.data();
        *count = 1;
        return kPicSuccess;
    });
}

} // namespace

// Both slots need one function per table, as the character width and the cache place depend on it.
void PicFillTextSlots(void** wide, void** narrow) {
    wide[1] = PicSlotPointer(&textOfKind<kPicWideTable>);
    narrow[1] = PicSlotPointer(&textOfKind<kPicNarrowTable>);
    wide[2] = PicSlotPointer(&colourProfile<kPicWideTable>);
    narrow[2] = PicSlotPointer(&colourProfile<kPicNarrowTable>);
}
