// The correction pass after a write: every item is brought into line with what the settings now hold
// and allow, in the apply order.
#include "c_data_wrapper_for_pic.h"
#include "pic_instance.h"
#include "pic_result.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kCorrectionVariableSizePaper = 0x800;

// A plain search that needs no order, so the allowed lists may come in any sequence.
bool correctionContains(const std::vector<int32_t>& list, int32_t v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

// These two items are stored as positions, and the flag tells the validity and list functions to
// work in positions too.
bool byPosition(int32_t item) {
    return item == 10 || item == 14;
}

} // namespace

// The other store of an item only takes what the settings hold.
void PicInstance::followSettings(int32_t item, PicItemView v) {
    PicValueEntry& e = *v.value;
    // An entry with a change request still pending keeps the application's value.
    if (e.changeRequest)
        return;
    e.value = settingsValue(item, &e.auxiliary);
    // The paper number alone is not enough under extended handling; the stored size has to follow
    // it.
    if (item == 2 && Feature(kPicVersionExtendedItems) && e.value != -1)
        settingsAdapter->GetPaperSizePair(e.value, e.pair);
}

// Compares the stored entry with the settings, picks a value both can agree on, and writes it back
// if the settings hold something else. It relies on RevalidateAll for the order, because the
// allowed values depend on what the settings hold by then.
int32_t PicInstance::correctOne(int32_t item, PicItemView v) {
    if (const int32_t code = enabledInto(item, v); code != kPicSuccess)
        return code;
    int32_t auxiliary = 0;
    int32_t now = settingsValue(item, &auxiliary);
    // A value that the settings hold but the rules do not allow counts as unknown. Item 3 is
    // exempt, as its value comes from the instance itself.
    if (now != -1 && item != 3 && !IsValueValid(item, now, byPosition(item)))
        now = -1;
    PicValueEntry& e = *v.value;
    if (e.changeRequest)
        return kPicSuccess;
    const PicValueEntry before = e;
    const std::vector<int32_t> allowed = ListAllowedValues(item, byPosition(item));
    bool same = e.value == now;
    // The same paper number with a different size is still a difference. If the size cannot be
    // read, the number decides alone.
    if (same && item == 2 && Feature(kPicVersionExtendedItems) && now != -1) {
        int32_t pair[2] = {};
        same = settingsAdapter->GetPaperSizePair(now, pair) != kPicSuccess || std::memcmp(pair, e.pair, sizeof pair) == 0;
    }
    if (same && (item == 17 || item == 22))
        same = e.auxiliary == auxiliary;
    if (!same) {
        int32_t next = e.value;
        // The first branch that fits decides, so the version options take precedence over the
        // allowed list, and that over the rules of single items.
        if (Feature(kPicVersionOptionOne) && (item == 10 || item == 15)) {
            next = now;
        } else if (Feature(kPicVersionOptionTwo) && e.value == -1) {
            next = item == 10 ? -1 : (item == 11 || item == 12) && (now == 4 || now == 8) ? -1 : now;
        } else if (allowed.empty()) {
            next = -1;
        } else if (item == 1 || item == 4) {
            next = now;
        } else if (item == 130) {
            int32_t fallback = -1;
            const bool hasDefault = AdapterValue(130, &fallback, nullptr, true) == kPicSuccess;
            next = correctionContains(allowed, now)                      ? now
                   : hasDefault && correctionContains(allowed, fallback) ? fallback
                                                                         : allowed[0];
        } else if (item == 2 ? IsPaperSizeValid(e.value, e.pair) : IsValueValid(item, e.value, byPosition(item))) {
            // A stored value that is still allowed wins over the settings and is written to them
            // at the end.
            next = e.value;
        } else if (item == 2) {
            // A variable paper in first place is passed over for the second entry. If it is the
            // only one, the result is -1.
            next = (PaperFlags(allowed[0]) & kCorrectionVariableSizePaper)
                       ? (allowed.size() > 1 ? allowed[1] : -1)
                       : allowed[0];
            if (Feature(kPicVersionExtendedItems) && next != -1)
                settingsAdapter->GetPaperSizePair(next, e.pair);
        } else if (item == 13 || item >= 22) {
            next = now;
        } else if (item == 10) {
            next = RangeWord(kPicQualityMatchCountAt);
        } else if (item == 14) {
            int32_t fallback = -1;
            int32_t position = -1;
            if (AdapterValue(14, &fallback, nullptr, true) == kPicSuccess) {
                try {
                    position = ToPosition(14, fallback);
                } catch (const CPicException&) {
                }
            }
            // The model's starting value is preferred, provided it has a position and that
            // position is allowed; otherwise the first allowed one is taken.
            next = position != -1 && correctionContains(allowed, position) ? position : allowed[0];
        } else {
            next = allowed[0];
        }
        e.value = next;
        if (item == 22)
            e.auxiliary = auxiliary;
    }
    if (item == 17)
        e.auxiliary = uint16_t(v.header->auxiliary);
    // A value replaced by this pass is no longer the application's choice, so it is marked as
    // changed and its hold is dropped.
    if (e.value != before.value || e.auxiliary != before.auxiliary) {
        e.state = kPicStateChanged;
        e.hold = 0;
    }
    // -1 is never written; the settings keep what they have.
    if (e.value != -1 && (e.value != now || (item == 17 && e.auxiliary != auxiliary))) {
        const int32_t code = writeToSettings(item, e);
        if (code != kPicSuccess)
            return code == kPicOutOfMemory ? kPicOutOfMemory : kPicPrinterFailure;
    }
    return kPicSuccess;
}

// Walks the apply order so that each item is judged after the earlier ones have been corrected in
// the settings. The first failure ends the pass and leaves the corrections made so far in place.
int32_t PicInstance::RevalidateAll() {
    for (int32_t item : ListApplyOrder()) {
        std::vector<PicItemView> stores = storesOf(item);
        if (stores.empty())
            continue;
        // storesOf gives the alternate copy first; the main store leads unless a function-table write
        // or a preset is under way.
        if (stores.size() == 2 && !applyInProgress && !presetFlag)
            std::swap(stores[0], stores[1]);
        if (const int32_t code = correctOne(item, stores[0]); code != kPicSuccess)
            return code;
        if (stores.size() == 2)
            followSettings(item, stores[1]);
    }
    return kPicSuccess;
}
