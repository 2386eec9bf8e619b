// Applying an application's entry to the settings, the snapshot road of the function tables, and
// held values written again onto newly loaded settings.
#include "c_data_wrapper_for_pic.h"
#include "pic_instance.h"
#include "pic_result.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// The paper value that stands for the user-defined size. It is written as item 20 once the size
// itself has been set.
constexpr int32_t kApplyUserDefinedPaper = 256;
constexpr uint32_t kApplyVariableSizePaper = 0x800;

// SetItem and PicSnapshot report refusals by throwing, so their callers must expect a
// CPicException as well as a returned code.
[[noreturn]] void raiseApply(int32_t code) {
    throw CPicException{code};
}

} // namespace

// The settings' current value as the item layer compares it: items 10 and 14 as positions, -1 when the
// settings cannot say; item 3 is the instance's own.
int32_t PicInstance::settingsValue(int32_t item, int32_t* auxiliary) {
    if (item == 3)
        return LocateItem(3).value->value;
    int32_t value = -1;
    if (AdapterValue(item, &value, auxiliary, false) != kPicSuccess)
        return -1;
    // The adapter answers with raw values, while the stored entries hold positions. A raw value
    // that has no position counts as unknown.
    if (item == 10 || item == 14) {
        try {
            return ToPosition(item, value);
        } catch (const CPicException&) {
            return -1;
        }
    }
    return value;
}

// Turns one stored entry into the adapter calls it needs, without changing the entry. An adapter
// must be attached. Failures come back as codes, but FromPosition can still throw, which is why
// ReapplyHeldValues wraps its calls.
int32_t PicInstance::writeToSettings(int32_t item, const PicValueEntry& e) {
    CDataWrapperForPic& a = *settingsAdapter;
    const bool extended = Feature(kPicVersionExtendedItems);
    auto set = [&](int32_t which, int32_t value, int32_t auxiliary = 0) {
        // Items 17 and 22 are the two that the catalogue marks as extended, so the flag is derived
        // from the item number here.
        return a.SetItemValue(which, value, auxiliary, which == 17 || which == 22 ? 1 : 0);
    };
    // The roll length goes in as the user-defined size's length on sources that take one.
    auto writeLength = [&](int32_t length) -> int32_t {
        const int32_t minimum = RangeWord(kPicLengthMinimumAt), maximum = RangeWord(kPicLengthMaximumAt);
        // A length that does not apply is passed over and is no error: with a range of 100 to 500,
        // a length of 600 returns success and writes nothing.
        if (!(CurrentSourceFlags() & 2) || length <= 0 || length < minimum || length > maximum)
            return kPicSuccess;
        if (minimum > maximum)
            return kPicProfileSyntax;
        int32_t pair[2] = {};
        // The present pair is read first so that only its first number changes and the second is
        // written back as it was.
        if (a.GetPaperSizePair(kApplyUserDefinedPaper, pair) != kPicSuccess)
            return kPicPrinterFailure;
        pair[0] = length;
        return a.SetUserDefinedSize(pair);
    };
    int32_t code = kPicSuccess;
    switch (item) {
    case 1:
    case 4:
        code = set(item, e.value);
        // On a source with flag 2 and neither bit of 0x300, choosing the source also turns item 18
        // to 1. The flags are asked for after the write. An item 18 that already reads 1 is not
        // written again, and item27Flag suppresses the whole step.
        if (code == kPicSuccess && !item27Flag) {
            const uint32_t flags = CurrentSourceFlags();
            int32_t current = 0;
            if ((flags & 2) && !(flags & 0x300) && (AdapterValue(18, &current, nullptr, false) != kPicSuccess || current != 1))
                code = set(18, 1);
        }
        break;
    case 2: {
        const bool variable = extended && (PaperFlags(e.value) & kApplyVariableSizePaper);
        if (variable) {
            // The size goes in first and the paper value 256 after it, so that the paper is
            // selected only once its size has been accepted.
            code = a.SetUserDefinedSize(e.pair);
            if (code == kPicSuccess)
                code = set(20, kApplyUserDefinedPaper);
        } else {
            code = set(extended ? 20 : 2, e.value);
        }
        // A variable paper already brought its length in pair[0]; any other paper gets the roll
        // length of item 3 written again.
        if (code == kPicSuccess && !variable)
            code = writeLength(LocateItem(3).value->value);
        break;
    }
    case 3:
        code = writeLength(e.value);
        break;
    case 10:
    case 14:
        // Stored positions go back to the raw values that the settings use, the reverse of the
        // step in settingsValue.
        code = set(item, FromPosition(item, e.value));
        break;
    case 12:
        // The application may be shown 8 for 4 and 9 for 6. With fourAsEight set, 8 is written as
        // 4; without it, 8 goes through unchanged.
        code = set(12, e.value == 8 && fourAsEight ? 4 : e.value == 9 && sixAsNine ? 6 : e.value);
        break;
    case 17:
        code = set(17, e.value, e.auxiliary);
        break;
    case 22:
        code = set(22, e.value, 2);
        break;
    default:
        code = set(item, e.value);
        break;
    }
    return code;
}

// Checks the entry, stores it, writes it to the settings and then lets RevalidateAll bring the
// other items into line. Nothing is rolled back here, although stored entries may already have
// changed when it throws; SetItemDirect runs it under a snapshot for that reason.
int32_t PicInstance::SetItem(int32_t item, const PicValueEntry& entry) {
    if (!settingsAdapter)
        raiseApply(kPicNotReady);
    if (item >= 1000)
        raiseApply(kPicBadArgument);
    const PicItemView v = ViewOf(item);
    PicValueEntry& e = *v.value;
    if (!entry.changeRequest)
        return kPicSuccess;
    // A request with value -1 changes the hold mark only and leaves value and settings alone.
    e.hold = entry.hold;
    if (entry.value == -1)
        return kPicSuccess;
    const bool extended = Feature(kPicVersionExtendedItems);
    const bool variablePaper = item == 2 && (PaperFlags(entry.value) & kApplyVariableSizePaper);
    // A value equal to the stored one is accepted without a new check. Item 130 is checked
    // regardless, and for item 2 and item 17 a different size or auxiliary word also counts as a
    // change.
    const bool check = entry.value != e.value ||
                       (item == 2 && variablePaper && std::memcmp(entry.pair, e.pair, sizeof e.pair) != 0) ||
                       (item == 17 && entry.auxiliary != e.auxiliary) || item == 130;
    if (check) {
        const bool valid = item == 2 ? IsPaperSizeValid(entry.value, entry.pair)
                                     : IsValueValid(item, entry.value, item == 10 || item == 14);
        if (!valid)
            raiseApply(kPicBadArgument);
    }
    // The auxiliary word is a set of bits that must not be empty and must lie within the header's
    // 16-bit mask. With mask 0x0003, 0x0001 passes, while 0 and 0x0004 are refused.
    if (item == 17 && (entry.auxiliary == 0 || (entry.auxiliary & ~int32_t(uint16_t(v.header->auxiliary)))))
        raiseApply(kPicBadArgument);

    // Under the extended paper handling the roll length and a variable paper's first size agree.
    PicValueEntry next = entry;
    if (extended) {
        PicValueEntry& length = *LocateItem(3).value;
        PicValueEntry& paper = *LocateItem(2).value;
        // The item being set wins. Choosing a variable paper with first size 2970 while the length
        // is 2000 makes the length 2970, marked as changed and no longer held. Setting the length
        // instead adjusts pair[0] in the stores of item 2.
        if (item == 2 && variablePaper && length.value > 0 && length.value != next.pair[0]) {
            length.value = next.pair[0];
            length.state = kPicStateChanged;
            length.hold = 0;
        } else if (item == 3 && paper.value != -1 && (PaperFlags(paper.value) & kApplyVariableSizePaper) &&
                   next.value > 0 && next.value != paper.pair[0]) {
            for (const PicItemView& s : storesOf(2)) {
                s.value->pair[0] = next.value;
                s.value->state = kPicStateChanged;
                s.value->hold = 0;
            }
        }
    }
    // Stored before the write because the later steps read the stores. As long as changeRequest
    // stands in an entry, correctOne does not replace its value.
    e.value = next.value;
    e.changeRequest = next.changeRequest;
    e.hold = next.hold;
    e.state = kPicStateCurrent;
    if (item == 17)
        e.auxiliary = next.auxiliary;
    if (item == 2 && extended) {
        if (variablePaper)
            std::memcpy(e.pair, next.pair, sizeof e.pair);
        else if (settingsAdapter->GetPaperSizePair(e.value, e.pair) != kPicSuccess)
            raiseApply(kPicPrinterFailure);
    }
    const int32_t written = writeToSettings(item, e);
    if (written != kPicSuccess)
        raiseApply(written == kPicOutOfMemory ? kPicOutOfMemory : kPicPrinterFailure);
    return RevalidateAll();
}

// Copies the images, the cached values and ranges, the two substitution flags and the DEVMODE. The
// DEVMODE is fetched in two calls, first for its size and then for its contents. It keeps a
// reference, so the instance must outlive it.
PicSnapshot::PicSnapshot(PicInstance& in)
    : in_(in), data_(in.dataImage, in.dataImage + sizeof in.dataImage),
      range_(in.rangeImage, in.rangeImage + sizeof in.rangeImage), values_(in.itemValues), ranges_(in.itemRanges),
      fourAsEight_(in.fourAsEight), sixAsNine_(in.sixAsNine) {
    int32_t size = 0;
    if (!in.settingsAdapter || in.settingsAdapter->GetDevModeW(nullptr, &size) != kPicSuccess || size <= 0)
        raiseApply(kPicPrinterFailure);
    devMode_.resize(static_cast<size_t>(size));
    if (in.settingsAdapter->GetDevModeW(reinterpret_cast<DEVMODEW*>(devMode_.data()), &size) != kPicSuccess)
        raiseApply(kPicPrinterFailure);
}

// Images and settings are put back together, since they describe the same state. The adapter must
// still be attached.
void PicSnapshot::Restore() {
    std::memcpy(in_.dataImage, data_.data(), data_.size());
    std::memcpy(in_.rangeImage, range_.data(), range_.size());
    in_.itemValues = values_;
    in_.itemRanges = ranges_;
    in_.fourAsEight = fourAsEight_;
    in_.sixAsNine = sixAsNine_;
    in_.settingsAdapter->SetDevModeW(reinterpret_cast<const DEVMODEW*>(devMode_.data()), 0);
}

int32_t PicInstance::SetItemDirect(int32_t item, const PicValueEntry& entry, bool alternate) {
    if (!settingsAdapter)
        return kPicNotReady;
    PicSnapshot snapshot(*this);
    // The snapshot can throw, so it is taken before alternateFlag changes. Afterwards the earlier
    // value returns, not simply 0.
    const int32_t kept = alternateFlag;
    alternateFlag = alternate ? 1 : 0;
    const int32_t code = snapshot.Run([&] { return SetItem(item, entry); });
    alternateFlag = kept;
    return code;
}

// Tells whether a written value is still in force after the other items were written. Items 10, 15
// and 3 are taken as kept without asking the settings.
bool PicInstance::stuck(int32_t item, const PicValueEntry& e) {
    if (item == 10 || item == 15 || item == 3)
        return true;
    int32_t auxiliary = 0;
    const int32_t now = settingsValue(item, &auxiliary);
    // With a roll length in force, writeLength has stored a user-defined size, so a reading of 256
    // does not mean the chosen paper was lost.
    if (item == 2 && now == kApplyUserDefinedPaper && LocateItem(3).value->value > 0)
        return true;
    if (item == 11 || item == 12) {
        int32_t fallback = -1;
        // Value 1 is also accepted when the settings report the model's starting value. If that is
        // 4 for item 12 and fourAsEight is set, a reading of 4 or 8 will do.
        if (e.value == 1 && AdapterValue(item, &fallback, nullptr, true) == kPicSuccess) {
            const int32_t shown = item == 12 && fourAsEight && fallback == 4   ? 8
                                  : item == 12 && sixAsNine && fallback == 6 ? 9
                                                                              : fallback;
            if (now == fallback || now == shown)
                return true;
        }
    }
    if (item == 17)
        return now == e.value && auxiliary == e.auxiliary;
    return now == e.value;
}

// Works in two rounds: all held items are written first and only then compared, because a later
// write can alter an earlier item. A value that was refused or did not last is marked unavailable
// but stays stored. Items that fail do not change the returned success.
int32_t PicInstance::ReapplyHeldValues(bool force) {
    std::vector<int32_t> written;
    for (int32_t item : ListApplyOrder()) {
        if (Inactive(item) || item >= 22)
            continue;
        PicValueEntry& e = *LocateItem(item).value;
        if (!e.hold)
            continue;
        // Forced writing skips the validity check, ignores failures and leaves the states as they
        // are.
        if (force) {
            try {
                writeToSettings(item, e);
            } catch (const CPicException&) {
            }
            continue;
        }
        const bool valid = item == 2 ? IsPaperSizeValid(e.value, e.pair) : IsValueValid(item, e.value, item == 10 || item == 14);
        int32_t code = kPicBadArgument;
        if (valid) {
            try {
                code = writeToSettings(item, e);
            } catch (const CPicException& ex) {
                code = ex.code;
            }
        }
        if (code != kPicSuccess)
            e.state = kPicStateUnavailable;
        else
            written.push_back(item);
    }
    if (!force)
        for (int32_t item : written) {
            PicValueEntry& e = *LocateItem(item).value;
            if (e.hold && e.value != -1 && !stuck(item, e))
                e.state = kPicStateUnavailable;
        }
    return kPicSuccess;
}
