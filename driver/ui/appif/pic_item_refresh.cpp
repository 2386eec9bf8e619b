// The item layer's refresh passes: ranges from the model's full lists, enabled flags from what the
// current combination allows, and the values read back from the settings.
#include "c_data_wrapper_for_pic.h"
#include "pic_instance.h"
#include "pic_result.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// This value marks the user-defined paper. Without the extended-items feature it is dropped from
// the item 2 list, and a reselection in RefreshPaperSizes falls back to it.
constexpr int32_t kRefreshUserDefinedPaper = 256;
// Tested on PaperFlags: 0x200 admits a paper to the extended item 2 list, 0x800 gives it minimum
// and maximum limits in place of one fixed size, and 0x1000 makes RefreshPaperSizes compare its
// size as well as its value.
constexpr uint32_t kVariableSizePaper = 0x800, kListedPaper = 0x200, kUserPaper = 0x1000;

bool contains(const std::vector<int32_t>& list, int32_t v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

// True for items whose range RefreshAllRanges builds in the dynamic store alone. Item 12 joins
// them while kPicVersionAlternativeItems is off, because item 11 is then the active one of the
// pair.
bool dynamicOnly(const PicInstance& in, int32_t item) {
    return item >= 22 || (item == 12 && !in.Feature(kPicVersionAlternativeItems));
}

// Items 1000 to 1023 count as fixed without being looked up in the place table.
bool fixedItem(int32_t item) {
    for (const PicItemPlace& p : kPicItemPlaces)
        if (p.item == item)
            return true;
    return item >= 1000 && item <= 1023;
}

// Items 3, 6, 7 and 15 carry a value but no range, so RefreshAllRanges must skip them before it
// asks for a header.
bool hasRangeGroup(int32_t item) {
    return item != 3 && item != 6 && item != 7 && item != 15;
}

} // namespace

// Collects the dynamic view first, then the fixed one, so callers can treat both copies alike. The
// result may be empty. The views hold raw pointers into the stores, so take them again after
// buildDynamic has resized an item's entries.
std::vector<PicItemView> PicInstance::storesOf(int32_t item) {
    std::vector<PicItemView> stores;
    if (HasDynamic(item))
        stores.push_back(LocateDynamicItem(item));
    if (fixedItem(item) && !Inactive(item))
        stores.push_back(LocateItem(item));
    return stores;
}

// The item 12 lists show 4 as 8 and 6 as 9 on printers whose description carries the header flag.
void PicInstance::replaceItem12(std::vector<int32_t>& list, bool markFlags) {
    // Only the full list decides whether the substitutes apply, and the two flags carry that
    // decision to the later allowed lists. The old codes stay beside the new ones: {1, 4, 6}
    // becomes {1, 4, 6, 8, 9}.
    if (markFlags && Desc().headerFlag == 1) {
        if (contains(list, 4) && !contains(list, 8)) {
            fourAsEight = 1;
            list.push_back(8);
        }
        if (contains(list, 6) && !contains(list, 9)) {
            sixAsNine = 1;
            list.push_back(9);
        }
    } else if (!markFlags) {
        // An allowed list follows the flags set from the full list, so 8 and 9 are enabled exactly
        // when 4 and 6 are allowed.
        if (fourAsEight && contains(list, 4) && !contains(list, 8))
            list.push_back(8);
        if (sixAsNine && contains(list, 6) && !contains(list, 9))
            list.push_back(9);
    }
    // The substitutes were appended at the end, so sorting puts them in numeric order with the
    // rest.
    std::sort(list.begin(), list.end());
}

std::vector<int32_t> PicInstance::fullList(int32_t item, int32_t* auxiliary) {
    std::vector<int32_t> list = AdapterList(item, true, auxiliary);
    if (item == 2) {
        const bool extended = Feature(kPicVersionExtendedItems);
        std::erase_if(list, [&](int32_t paper) {
            // With extended items a paper needs the listed flag to stay; without them only the
            // user-defined paper is removed.
            return extended ? !(PaperFlags(paper) & kListedPaper) : paper == kRefreshUserDefinedPaper;
        });
    }
    if (item == 12)
        replaceItem12(list, true);
    return list;
}

// Writes a list into a range and cuts it at the capacity: 60 values for 50 places give a count of
// 50 and kPicAdjusted. All entries are zeroed first, so enabled flags start at 0 and stay there
// until enabledInto runs.
int32_t PicInstance::fillRange(int32_t item, PicItemView v, const std::vector<int32_t>& list, int32_t auxiliary) {
    const int32_t n = std::min<int32_t>(static_cast<int32_t>(list.size()), v.capacity);
    std::memset(static_cast<void*>(v.entries), 0, sizeof(PicRangeEntry) * size_t(v.capacity));
    for (int32_t k = 0; k < n; ++k)
        v.entries[k].value = list[size_t(k)];
    v.header->changed = 1;
    v.header->count = n;
    v.header->auxiliary = static_cast<int16_t>(auxiliary);
    // Fixed-size papers get their pair here. Variable ones are left at zero for enabledInto, which
    // knows the user size limits. A size that cannot be read also leaves zeros and does not fail
    // the range.
    if (item == 2 && Feature(kPicVersionExtendedItems))
        for (int32_t k = 0; k < n; ++k)
            if (!(PaperFlags(v.entries[k].value) & kVariableSizePaper)) {
                int32_t pair[2] = {};
                if (settingsAdapter->GetPaperSizePair(v.entries[k].value, pair) == kPicSuccess) {
                    v.entries[k].limits[0] = pair[0];
                    v.entries[k].limits[1] = pair[1];
                }
            }
    if (item == 26)
        for (int32_t k = 0; k < n; ++k)
            v.entries[k].limits[1] = 0;
    if (item == 9 && Desc().kindWord48 == 2 && n > 0) {
        v.entries[0].limits[0] = 0;
        return kPicBadArgument;
    }
    return static_cast<int32_t>(list.size()) > v.capacity ? kPicAdjusted : kPicSuccess;
}

int32_t PicInstance::buildDynamic(int32_t item, const std::vector<int32_t>& list, int32_t auxiliary) {
    // An empty list removes the item's value and range together, so neither map is left with half
    // an item.
    if (list.empty()) {
        itemValues.erase(item);
        itemRanges.erase(item);
        return kPicSuccess;
    }
    PicDynamicRange& r = itemRanges[item];
    // The entries must have their final size before LocateDynamicItem is called below, since the
    // view points into this vector.
    r.entries.assign(list.size(), PicRangeEntry{});
    // An existing value survives a rebuild of its range; only a newly made entry starts at -1,
    // which stands for no selection.
    auto [entry, made] = itemValues.try_emplace(item, PicValueEntry{});
    if (made)
        entry->second.value = -1;
    return fillRange(item, LocateDynamicItem(item), list, auxiliary);
}

// Rebuilds the fixed range only and hands kPicAdjusted to the caller when the list was cut. The
// dynamic copy is not touched.
int32_t PicInstance::RefreshItemRange(int32_t item) {
    int32_t auxiliary = 0;
    const std::vector<int32_t> list = fullList(item, &auxiliary);
    return fillRange(item, LocateItem(item), list, auxiliary);
}

int32_t PicInstance::RefreshAllRanges() {
    for (int32_t item : ListItems(kPicPartItems, true)) {
        // Items 11 and 12 exclude each other: with the feature on, 11 is skipped here; with it
        // off, 12 goes to the dynamic store only.
        if ((item == 11 && Feature(kPicVersionAlternativeItems)) || !hasRangeGroup(item))
            continue;
        int32_t auxiliary = 0;
        const std::vector<int32_t> list = fullList(item, &auxiliary);
        if (dynamicOnly(*this, item)) {
            // The flag is raised only while the dynamic entry is built and is put back before the
            // code is tested, so the early return does not leave it set.
            const int32_t kept = alternateFlag;
            alternateFlag = 1;
            const int32_t code = buildDynamic(item, list, auxiliary);
            alternateFlag = kept;
            if (code != kPicSuccess)
                return code;
            continue;
        }
        const PicItemView fixed = LocateItem(item);
        int32_t code = fillRange(item, fixed, list, auxiliary);
        // A paper list longer than the fixed range is accepted as cut. For the other items a cut
        // ends the pass with kPicAdjusted.
        if (code == kPicAdjusted && item == 2)
            code = kPicSuccess;
        if (code != kPicSuccess)
            return code;
        // The dynamic copy takes only the values that fitted the fixed range, so both stores list
        // the same entries in the same order.
        if (fixed.header->count > 0)
            buildDynamic(item, std::vector<int32_t>(list.begin(), list.begin() + fixed.header->count), auxiliary);
    }
    return kPicSuccess;
}

int32_t PicInstance::enabledInto(int32_t item, PicItemView v) {
    // Item 3 has no range of its own, so its limits go to two words of the range block. If the
    // limits cannot be read, the former ones stay and the pass still succeeds.
    if (item == 3) {
        int32_t minimum[2] = {}, maximum[2] = {};
        if (settingsAdapter->GetUserSizeLimits(minimum, maximum) == kPicSuccess) {
            RangeWord(kPicLengthMinimumAt) = minimum[0];
            RangeWord(kPicLengthMaximumAt) = maximum[0];
        }
        return kPicSuccess;
    }
    if (!v.header)
        return kPicSuccess;
    int32_t auxiliary = 0;
    std::vector<int32_t> allowed = AdapterList(item, false, &auxiliary);
    // The same listed-paper filter as in fullList, so both lists are judged by one rule.
    if (item == 2 && Feature(kPicVersionExtendedItems))
        std::erase_if(allowed, [&](int32_t paper) { return !(PaperFlags(paper) & kListedPaper); });
    if (item == 12)
        replaceItem12(allowed, false);
    // Item 17's auxiliary word follows the current combination, so it replaces the one stored from
    // the full list.
    if (item == 17)
        v.header->auxiliary = static_cast<int16_t>(auxiliary);
    const int32_t count = std::min(v.header->count, v.capacity);
    // Item 10 is rewritten instead of flagged: its range holds just the allowed values, each
    // enabled. The count is compared before it is overwritten.
    if (item == 10) {
        const int32_t n = std::min<int32_t>(static_cast<int32_t>(allowed.size()), v.capacity);
        if (n != v.header->count)
            v.header->changed = 1;
        std::memset(static_cast<void*>(v.entries), 0, sizeof(PicRangeEntry) * size_t(v.capacity));
        PicList second;
        settingsAdapter->GetSecondQualityList(&second);
        int32_t matched = 0;
        for (int32_t k = 0; k < n; ++k) {
            v.entries[k] = PicRangeEntry{allowed[size_t(k)], 1, {}, {}};
            // Counts the allowed values that are also in the second list: allowed {3, 4, 5} and
            // second {4, 5} give 2.
            matched += contains(second, allowed[size_t(k)]);
        }
        v.header->count = n;
        // The match flag and count exist once, in the fixed range block, so the pass over the
        // dynamic copy leaves them alone.
        if (!v.dynamic) {
            RangeWord(kPicQualityMatchedAt) = matched > 0;
            RangeWord(kPicQualityMatchCountAt) = matched;
        }
        return kPicSuccess;
    }
    int32_t minimum[2] = {}, maximum[2] = {};
    // When the user size limits cannot be read, the limits already in the entries are left as they
    // are.
    const bool sizes = item == 2 && Feature(kPicVersionExtendedItems) &&
                       settingsAdapter->GetUserSizeLimits(minimum, maximum) == kPicSuccess;
    for (int32_t k = 0; k < count; ++k) {
        PicRangeEntry& e = v.entries[k];
        const int32_t enabled = contains(allowed, e.value) ? 1 : 0;
        // The changed mark is only raised here, never cleared, so an earlier mark from fillRange
        // survives this pass.
        if (enabled != e.enabled)
            v.header->changed = 1;
        e.enabled = enabled;
        if (sizes && (PaperFlags(e.value) & kVariableSizePaper)) {
            // A disabled variable-size paper gets zero limits, so enabling or disabling it also
            // shows up in the comparison below.
            const int32_t limits[4] = {enabled ? minimum[0] : 0, enabled ? minimum[1] : 0,
                                       enabled ? maximum[0] : 0, enabled ? maximum[1] : 0};
            if (std::memcmp(limits, e.limits, sizeof limits) != 0)
                v.header->changed = 1;
            std::memcpy(e.limits, limits, sizeof limits);
        }
    }
    return kPicSuccess;
}

int32_t PicInstance::RefreshEnabledFlags(int32_t item) {
    for (const PicItemView& v : storesOf(item))
        if (const int32_t code = enabledInto(item, v); code != kPicSuccess)
            return code;
    return kPicSuccess;
}

// Reads one item from the settings into one store. A held entry keeps its value unless refreshC
// drops the hold or a reset below applies. A value that may not be shown counts as not fresh, and
// then the refresh flags decide between keeping the old value and resetting it to -1.
int32_t PicInstance::readOne(int32_t item, PicItemView v) {
    PicValueEntry& e = *v.value;
    e.state = kPicStateCurrent;
    if (refreshC)
        e.hold = 0;
    if (item == 3) {
        // The length is the instance's own; a write of the settings does not hand one back.
        return kPicSuccess;
    }
    int32_t value = -1, auxiliary = 0;
    // An unreadable item is marked unavailable and loses its hold, but the code is success so that
    // the remaining items are still read.
    if (AdapterValue(item, &value, &auxiliary, false) != kPicSuccess) {
        e.state = kPicStateUnavailable;
        e.hold = 0;
        return kPicSuccess;
    }
    if (item == 22)
        auxiliary = 0;
    const PicValueEntry& length = *LocateItem(3).value;
    bool fresh = true;
    // The value 4 is not shown for items 11 and 12, nor is the 8 that stands for it once
    // fourAsEight is set.
    if ((item == 11 || item == 12) && value == 4)
        fresh = false;
    if (item == 12 && value == 8 && fourAsEight)
        fresh = false;
    if (item == 10 && !refreshC && !Feature(kPicVersionOptionOne))
        fresh = false;
    // The user-defined paper is not taken over when extended items are off, or when refreshD is
    // set and item 3 already holds a length.
    if (item == 2 && value == kRefreshUserDefinedPaper &&
        (!Feature(kPicVersionExtendedItems) || (refreshD && length.value > 0)))
        fresh = false;
    // Exempt from the allowed-list check are item 6, items from 1000 up, and whichever of 11 and
    // 12 is inactive.
    const bool checked = item != 3 && item != 6 && item < 1000 && !(item == 12 && !Feature(kPicVersionAlternativeItems)) &&
                         !(item == 11 && Feature(kPicVersionAlternativeItems));
    if (fresh && !e.hold && checked && !contains(ListAllowedValues(item, false), value)) {
        fresh = false;
        auxiliary = 0;
    }
    if (fresh) {
        if (!e.hold) {
            int32_t stored = value;
            // Items 10 and 14 are stored as a position and not as the settings' value; a value
            // without a position is stored as -1.
            if (item == 10 || item == 14) {
                try {
                    stored = ToPosition(item, value);
                } catch (const CPicException&) {
                    stored = -1;
                }
            }
            e.value = stored;
            e.auxiliary = auxiliary;
        }
    } else if ((refreshA && !e.hold) || refreshB || refreshC) {
        // refreshA respects a hold while refreshB and refreshC override it. With none of the three
        // set, the previous value stays in place.
        e.value = -1;
        e.auxiliary = 0;
    }
    if (item == 2 && Feature(kPicVersionExtendedItems) && !e.hold && e.value != -1 &&
        settingsAdapter->GetPaperSizePair(e.value, e.pair) != kPicSuccess)
        e.state = kPicStateUnavailable;
    if (item == 26 && !e.hold)
        e.pair[1] = 0;
    if (item == 1)
        e.sourceBits = static_cast<int32_t>(CurrentSourceFlags() & 0xF);
    return kPicSuccess;
}

int32_t PicInstance::ReadItemValue(int32_t item) {
    for (const PicItemView& v : storesOf(item))
        readOne(item, v);
    return kPicSuccess;
}

int32_t PicInstance::RefreshPaperSizes(bool reselect) {
    if (!Feature(kPicVersionExtendedItems))
        return kPicSuccess;
    // This first pass marks the current range changed if an enabled flag or limit moved; the
    // comparison below picks that mark up before the range is replaced.
    if (const int32_t code = RefreshEnabledFlags(2); code != kPicSuccess)
        return code;
    int32_t auxiliary = 0;
    const std::vector<int32_t> list = fullList(2, &auxiliary);
    PicItemView current = LocateItem(2);
    // The new group is built aside and compared before it replaces the current one.
    auto scratch = std::make_unique<uint8_t[]>(sizeof(PicRangeHeader) + sizeof(PicRangeEntry) * size_t(current.capacity));
    PicItemView built = current;
    built.header = reinterpret_cast<PicRangeHeader*>(scratch.get());
    built.entries = reinterpret_cast<PicRangeEntry*>(scratch.get() + sizeof(PicRangeHeader));
    std::memset(scratch.get(), 0, sizeof(PicRangeHeader));
    const int32_t cut = fillRange(2, built, list, auxiliary);
    bool changed = current.header->changed != 0 || built.header->count != current.header->count;
    for (int32_t k = 0; !changed && k < built.header->count; ++k) {
        const PicRangeEntry &a = built.entries[k], &b = current.entries[k];
        // Position matters, so reordered papers count as a change. Sizes are compared for user
        // papers only.
        changed = a.value != b.value ||
                  ((PaperFlags(a.value) & kUserPaper) && (a.limits[0] != b.limits[0] || a.limits[1] != b.limits[1]));
    }
    std::memcpy(current.header, built.header, sizeof(PicRangeHeader));
    std::memcpy(static_cast<void*>(current.entries), built.entries, sizeof(PicRangeEntry) * size_t(current.capacity));
    if (HasDynamic(2))
        buildDynamic(2, std::vector<int32_t>(list.begin(), list.begin() + current.header->count), auxiliary);
    // The copied entries have cleared enabled flags and no variable-size limits, so both must be
    // filled again.
    if (const int32_t code = RefreshEnabledFlags(2); code != kPicSuccess)
        return code;
    // fillRange and the second flag pass both raise the mark, so the real result of the comparison
    // is written last, in both stores.
    current.header->changed = changed ? 1 : 0;
    if (HasDynamic(2))
        LocateDynamicItem(2).header->changed = current.header->changed;

    PicValueEntry& paper = *current.value;
    if (reselect && paper.value != -1) {
        bool listed = false, moved = false;
        for (int32_t k = 0; k < current.header->count; ++k)
            if (current.entries[k].value == paper.value) {
                listed = true;
                moved = (PaperFlags(paper.value) & kUserPaper) &&
                        (current.entries[k].limits[0] != paper.pair[0] || current.entries[k].limits[1] != paper.pair[1]);
            }
        // When the selected paper is gone, or is a user paper whose size changed, the selection
        // moves to the user-defined paper with the old size. A positive item 3 length replaces the
        // first number: {2100, 2970} with length 5000 becomes {5000, 2970}. If the size is invalid
        // or the settings refuse it, the selection stays.
        if (!listed || moved) {
            int32_t pair[2] = {paper.pair[0], paper.pair[1]};
            const int32_t length = LocateItem(3).value->value;
            if (length > 0)
                pair[0] = length;
            if (IsPaperSizeValid(kRefreshUserDefinedPaper, pair) &&
                settingsAdapter->SetUserDefinedSize(pair) == kPicSuccess) {
                for (const PicItemView& v : storesOf(2)) {
                    v.value->value = kRefreshUserDefinedPaper;
                    std::memcpy(v.value->pair, pair, sizeof pair);
                    v.value->state = kPicStateChanged;
                    v.value->hold = 0;
                }
            }
        }
    }
    return cut;
}

// Item 12 at the settings' default reads 1, in both stores; a default of 4 counts as none.
void PicInstance::NormaliseItem12() {
    int32_t fallback = -1;
    if (AdapterValue(12, &fallback, nullptr, true) != kPicSuccess || fallback == 4)
        return;
    // With a default of 6 shown as 9, a stored 9 also counts as the default and becomes 1.
    for (const PicItemView& v : storesOf(12))
        if (v.value->value == fallback || (v.value->value == 9 && fallback == 6 && sixAsNine))
            v.value->value = 1;
}

// Brings flags and values in line with the current settings; the ranges must already have been
// built. The steps depend on their order: item 12 is normalised before its 1 is passed to item 11,
// and the fixed entry of item 12 is cleared only after that.
int32_t PicInstance::RefreshData() {
    const std::vector<int32_t> items = ListItems(kPicPartItems, false);
    for (int32_t item : items)
        if (const int32_t code = RefreshEnabledFlags(item); code != kPicSuccess)
            return code;
    for (int32_t item : items)
        ReadItemValue(item);

    NormaliseItem12();
    const bool second = Feature(kPicVersionAlternativeItems);
    // The inactive one of 11 and 12 keeps a zero entry; item 12's 1 is item 11's without the second numbering.
    if (second)
        std::memset(LocateItem(11).value, 0, sizeof(PicValueEntry));
    if (HasDynamic(12)) {
        PicValueEntry& copy = *LocateDynamicItem(12).value;
        // Only the value 1 crosses over to item 11, and it is taken from the dynamic copy.
        if (!second && copy.value == 1) {
            LocateItem(11).value->value = 1;
            if (HasDynamic(11))
                LocateDynamicItem(11).value->value = 1;
        }
    }
    if (!second)
        std::memset(LocateItem(12).value, 0, sizeof(PicValueEntry));

    // Selections the current combination no longer allows.
    for (int32_t item : {2, 9, 16}) {
        PicValueEntry& e = *LocateItem(item).value;
        if (e.hold || e.value == -1)
            continue;
        // A variable-size paper is judged by its stored size, the others by their value. An entry
        // on hold is not judged at all.
        const bool valid = item == 2 && (PaperFlags(e.value) & kVariableSizePaper) && Feature(kPicVersionExtendedItems)
                               ? IsPaperSizeValid(e.value, e.pair)
                               : IsValueValid(item, e.value, false);
        if (!valid)
            e.value = -1;
    }
    return kPicSuccess;
}
