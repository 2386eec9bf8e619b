// The item layer's catalogue: which items exist, where each lives, the positions of items 10 and 14,
// what is valid and allowed, and the value and message texts.
#include "c_data_wrapper_for_pic.h"
#include "pic_instance.h"
#include "pic_result.h"

#include <algorithm>
#include <cstring>

namespace {

// Both sizes include the terminating zero, so a value text carries at most 255 characters. The
// text functions take no length, so the caller's buffer must be at least this large, counted in
// bytes for the narrow variants.
constexpr size_t kValueTextChars = 256, kMessageChars = 1024;

[[noreturn]] void raise(int32_t code) {
    throw CPicException{code};
}

// Gives null for an item without a fixed place. LocateItem turns that into kPicBadArgument, while
// ViewOf goes on to look for a dynamic entry.
const PicItemPlace* placeOf(int32_t item) {
    for (const PicItemPlace& p : kPicItemPlaces)
        if (p.item == item)
            return &p;
    return nullptr;
}

// Needs chars to be at least 1, because chars - 1 is unsigned and would wrap at 0.
template <class Char> void copyCut(Char* out, const std::u16string& text, size_t chars) {
    const size_t n = std::min(text.size(), chars - 1);
    for (size_t k = 0; k < n; ++k)
        out[k] = static_cast<Char>(text[k]);
    out[n] = 0;
}

// Narrow copies in the ANSI code page, cut to the buffer without splitting a character.
void copyCutNarrow(char* out, const std::u16string& text, size_t bytes) {
    std::u16string part = text;
    while (true) {
        // The call returns 0 when the converted text does not fit, so the loop drops the last
        // UTF-16 unit and converts again until it does. Passing bytes - 1 keeps one byte for the
        // zero written below.
        const int n = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const WCHAR*>(part.c_str()),
                                          static_cast<int>(part.size()), out, static_cast<int>(bytes - 1),
                                          nullptr, nullptr);
        // An empty text also converts to 0 bytes, so it has to end the loop by itself. This also
        // bounds the loop when conversion keeps failing.
        if (n > 0 || part.empty()) {
            out[n > 0 ? n : 0] = 0;
            return;
        }
        part.pop_back();
    }
}

} // namespace

// The order of the result matters to callers that walk it: refresh order first, then dynamic
// items, then the quality level, then 1000 to 1023. With `all` set, dynamic items are listed even
// if they have no entry yet, so ViewOf may raise for them.
std::vector<int32_t> PicInstance::ListItems(uint32_t parts, bool all) const {
    std::vector<int32_t> items;
    if (parts & kPicPartItems) {
        items.assign(std::begin(kPicRefreshOrder), std::end(kPicRefreshOrder));
        for (int32_t item : kPicDynamicItems)
            if (all || HasDynamic(item))
                items.push_back(item);
        if (Feature(kPicVersionOptionOne) && (all || HasDynamic(kPicQualityLevelItem)))
            items.push_back(kPicQualityLevelItem);
    }
    if (parts & kPicPartReserved)
        for (int32_t item = 1000; item <= 1023; ++item)
            items.push_back(item);
    return items;
}

std::vector<int32_t> PicInstance::ListApplyOrder() const {
    std::vector<int32_t> items;
    for (const PicApplyStep& s : kPicApplyOrder)
        if (!s.onlyWhenExists || HasDynamic(s.item))
            items.push_back(s.item);
    return items;
}

// The view points straight into dataImage and rangeImage, so writing through it changes the
// images. An item with a negative headerAt gets no range, which is why callers test the header
// before they touch the entries.
PicItemView PicInstance::LocateItem(int32_t item) {
    PicItemView v;
    if (item >= 1000 && item <= 1023) {
        // Reserved entries lie 60 bytes apart in two separate runs, 1000 to 1008 and 1009 to 1023.
        // Item 1003 is 180 bytes into the first run, item 1011 is 120 bytes into the second.
        const int32_t at = item <= 1008 ? kPicReservedAt + 60 * (item - 1000) : kPicReservedSecondAt + 60 * (item - 1009);
        v.value = reinterpret_cast<PicValueEntry*>(dataImage + at);
        return v;
    }
    const PicItemPlace* p = placeOf(item);
    if (!p)
        raise(kPicBadArgument);
    v.value = reinterpret_cast<PicValueEntry*>(dataImage + p->valueAt);
    if (p->headerAt >= 0) {
        v.header = reinterpret_cast<PicRangeHeader*>(rangeImage + p->headerAt);
        v.entries = reinterpret_cast<PicRangeEntry*>(rangeImage + p->entriesAt);
        v.capacity = p->capacity;
    }
    return v;
}

// Both maps must hold the item, since LocateDynamicItem reads both with at().
bool PicInstance::HasDynamic(int32_t item) const {
    return itemValues.count(item) && itemRanges.count(item);
}

// The pointers lead into the two maps, so a view must not outlive its item's entry or a resizing
// of the entries.
PicItemView PicInstance::LocateDynamicItem(int32_t item) {
    if (!HasDynamic(item))
        raise(kPicBadArgument);
    PicDynamicRange& r = itemRanges.at(item);
    PicItemView v;
    v.value = &itemValues.at(item);
    v.header = &r.header;
    v.entries = r.entries.data();
    v.capacity = static_cast<int32_t>(r.entries.size());
    v.dynamic = true;
    return v;
}

// Items 11 and 12 exclude each other: the feature decides which of them is out of use.
bool PicInstance::Inactive(int32_t item) const {
    return Feature(kPicVersionAlternativeItems) ? item == 11 : item == 12;
}

// A dynamic entry wins over the fixed place when alternateFlag is set or the item is the inactive
// one of 11 and 12. An item without a fixed place can only be dynamic, and raises if it is not.
PicItemView PicInstance::ViewOf(int32_t item) {
    const bool fixed = placeOf(item) || (item >= 1000 && item <= 1023);
    if (HasDynamic(item) && (alternateFlag || !fixed || Inactive(item)))
        return LocateDynamicItem(item);
    if (!fixed)
        raise(kPicBadArgument);
    return LocateItem(item);
}

std::vector<int32_t> PicInstance::AdapterList(int32_t item, bool full, int32_t* auxiliary) {
    if (!settingsAdapter)
        raise(kPicNotReady);
    PicList list;
    int32_t aux = 0;
    // Kind 20 is the paper list that also holds the user papers.
    const int32_t kind = item == 2 && Feature(kPicVersionExtendedItems) ? 20 : item;
    const int32_t code = settingsAdapter->GetItemList(kind, &list, &aux, full ? 1 : 0);
    // This code means that the item has no list here, so it yields an empty list instead of an
    // error. Out of memory keeps its own code; other failures are reported as a printer failure.
    if (code == kPicWrongHandleKind)
        list.clear();
    else if (code != kPicSuccess)
        raise(code == kPicOutOfMemory ? kPicOutOfMemory : kPicPrinterFailure);
    if (auxiliary)
        *auxiliary = aux;
    return list;
}

// Returns failures as codes where AdapterList raises, so that callers such as CurrentSourceFlags
// can fall back. The auxiliary is written even when the adapter call fails, but not when there is
// no adapter.
int32_t PicInstance::AdapterValue(int32_t item, int32_t* value, int32_t* auxiliary, bool fromDefaults) {
    if (!settingsAdapter)
        return kPicNotReady;
    int32_t aux = 0;
    const int32_t code = settingsAdapter->GetItemValue(item, value, &aux, -1, fromDefaults ? 1 : 0,
                                                       item == 17 || item == 22 ? 1 : 0);
    if (auxiliary)
        *auxiliary = aux;
    return code;
}

uint32_t PicInstance::CurrentSourceFlags() {
    int32_t source = -1, partner = 0;
    uint32_t flags = 0;
    // AdapterValue must come first: its success proves that settingsAdapter is set, and it
    // supplies the source id for the second call.
    if (AdapterValue(1, &source, nullptr, false) != kPicSuccess ||
        settingsAdapter->GetPaperSourceFlags(source, &partner, &flags) != kPicSuccess)
        return 0;
    return flags;
}

uint32_t PicInstance::PaperFlags(int32_t paper) {
    uint32_t flags = 0;
    if (!settingsAdapter || settingsAdapter->GetPaperSizeFlags(paper, &flags) != kPicSuccess)
        return 0;
    return flags;
}

// Positions count from 1 and include disabled entries: with entries 5, 7, 9 the id 7 gives 2, and
// FromPosition turns 2 back into 7. In both directions -1 passes through unchanged.
int32_t PicInstance::ToPosition(int32_t item, int32_t id) {
    if (id == -1)
        return -1;
    const PicItemView v = ViewOf(item);
    if (!v.header)
        raise(kPicBadArgument);
    // The stored count is capped by the capacity, so a larger count cannot lead past the entry
    // array.
    for (int32_t k = 0; k < std::min(v.header->count, v.capacity); ++k)
        if (v.entries[k].value == id)
            return k + 1;
    raise(kPicBadArgument);
}

int32_t PicInstance::FromPosition(int32_t item, int32_t position) {
    if (position == -1)
        return -1;
    const PicItemView v = ViewOf(item);
    if (!v.header || position < 1 || position > std::min(v.header->count, v.capacity))
        raise(kPicBadArgument);
    return v.entries[position - 1].value;
}

bool PicInstance::IsValueValid(int32_t item, int32_t value, bool byPosition) {
    switch (item) {
    case 3: {
        // The length is limited only for a source with flag 2. CurrentSourceFlags gives 0 on
        // failure, so lengths then pass unchecked, and 0 passes for any source.
        if (!(CurrentSourceFlags() & 2) || value == 0)
            return true;
        return value >= RangeWord(kPicLengthMinimumAt) && value <= RangeWord(kPicLengthMaximumAt);
    }
    case 6:
        return value >= 1 && value <= 9999;
    case 7:
    case 15:
        return value == 1 || value == 2 || value == -1;
    default:
        break;
    }
    if (item >= 1000)
        return false;
    const PicItemView v = ViewOf(item);
    if (!v.header)
        return false;
    const int32_t count = std::min(v.header->count, v.capacity);
    // Here value is a position, not an id, so it is checked against the count before it indexes
    // the entries.
    if (byPosition && (item == 10 || item == 14))
        return value >= 1 && value <= count && v.entries[value - 1].enabled;
    // The first entry with this value decides, even if a later duplicate is enabled.
    for (int32_t k = 0; k < count; ++k)
        if (v.entries[k].value == value)
            return v.entries[k].enabled != 0;
    return false;
}

bool PicInstance::IsPaperSizeValid(int32_t paper, const int32_t pair[2]) {
    const PicItemView v = ViewOf(2);
    for (int32_t k = 0; k < std::min(v.header->count, v.capacity); ++k) {
        const PicRangeEntry& e = v.entries[k];
        if (e.value != paper)
            continue;
        if (!e.enabled)
            return false;
        // Without flag 0x800 the pair is ignored. With it, limits hold the two minimums and then
        // the two maximums: for {100, 200, 300, 400} the pair {100, 400} passes and {99, 400}
        // fails.
        if (!(PaperFlags(paper) & 0x800))
            return true;
        return pair[1] >= e.limits[1] && pair[1] <= e.limits[3] && pair[0] >= e.limits[0] && pair[0] <= e.limits[2];
    }
    return false;
}

// For items 3 and 6 this gives one usable value, not the whole range: item 6 lists 1, although
// IsValueValid takes 1 to 9999.
std::vector<int32_t> PicInstance::ListAllowedValues(int32_t item, bool byPosition) {
    switch (item) {
    case 3:
        return {RangeWord(kPicLengthMinimumAt)};
    case 6:
        return {1};
    case 7:
    case 15:
        return {2, 1};
    default:
        break;
    }
    if (item >= 1000)
        return {0};
    const PicItemView v = ViewOf(item);
    std::vector<int32_t> out;
    if (!v.header)
        return out;
    // Positions keep their gaps: if the second of three entries is disabled, the list is 1 and 3.
    for (int32_t k = 0; k < std::min(v.header->count, v.capacity); ++k)
        if (v.entries[k].enabled)
            out.push_back(byPosition && (item == 10 || item == 14) ? k + 1 : v.entries[k].value);
    return out;
}

// The record must have the layout of dataImage, as the same offsets are used. The inactive one of
// items 11 and 12 keeps its request there; dynamic values are reset only with ownImages.
void PicInstance::ClearChangeRequests(uint8_t* record, bool ownImages) {
    for (const PicItemPlace& p : kPicItemPlaces)
        if (!Inactive(p.item))
            reinterpret_cast<PicValueEntry*>(record + p.valueAt)->changeRequest = 0;
    reinterpret_cast<PicValueEntry*>(record + kPicHintEntryAt)->changeRequest = 0;
    if (ownImages)
        for (auto& [item, entry] : itemValues)
            entry.changeRequest = 0;
}

// Adapter failures come back as codes, but ViewOf and FromPosition can raise, so callers must
// expect both.
int32_t PicInstance::GetValueText(int32_t kind, int32_t value, std::u16string* text) {
    if (!settingsAdapter)
        return kPicNotReady;
    int32_t item = 0;
    switch (kind) {
    case 1: item = 1; break;
    case 2: item = 2; break;
    case 3: item = 9; break;
    case 4: item = 10; break;
    case 6: item = Desc().kindWord48 == 2 ? 9 : 0; break;
    case 7: item = 8; break;
    default: break;
    }
    if (!item)
        return kPicBadArgument;
    // -1 asks for the text of the item's current value, which must be available and set.
    if (value == -1) {
        const PicValueEntry& e = *ViewOf(item).value;
        if (e.state == kPicStateUnavailable || e.value == -1)
            return kPicBadArgument;
        value = e.value;
    }
    // Item 10 holds positions, while the adapter wants the id. This comes after the step above so
    // that a value read from the item is converted too.
    if (kind == 4)
        value = FromPosition(10, value);
    const int32_t code = settingsAdapter->GetValueTextW(kind, value, text);
    if (code != kPicSuccess)
        return code;
    // A quality without a name stays without one.
    if (text->empty() && kind != 4)
        *text = u"Unknown";
    return kPicSuccess;
}

namespace {

// The overloads let the templates below choose the wide or narrow copy by the buffer's type.
void copyTo(WCHAR* out, const std::u16string& text, size_t chars) {
    copyCut(out, text, chars);
}
void copyTo(char* out, const std::u16string& text, size_t bytes) {
    copyCutNarrow(out, text, bytes);
}

// The buffer is left untouched unless the text was obtained.
template <class Char> int32_t valueText(PicInstance& in, int32_t kind, int32_t value, Char* out) {
    std::u16string text;
    const int32_t code = in.GetValueText(kind, value, &text);
    if (code == kPicSuccess)
        copyTo(out, text, kValueTextChars);
    return code;
}

template <class Char> int32_t messageText(CDataWrapperForPic* adapter, Char* out) {
    if (!adapter)
        return kPicNotReady;
    std::u16string text;
    const int32_t code = adapter->GetMessageTextW(&text);
    if (code != kPicSuccess)
        return code == kPicOutOfMemory ? kPicOutOfMemory : kPicPrinterFailure;
    copyTo(out, text, kMessageChars);
    return kPicSuccess;
}

} // namespace

int32_t PicInstance::GetValueTextW(int32_t kind, int32_t value, WCHAR* out) {
    return valueText(*this, kind, value, out);
}
int32_t PicInstance::GetValueTextA(int32_t kind, int32_t value, char* out) {
    return valueText(*this, kind, value, out);
}
int32_t PicInstance::GetMessageTextW(WCHAR* out) {
    return messageText(settingsAdapter, out);
}
int32_t PicInstance::GetMessageTextA(char* out) {
    return messageText(settingsAdapter, out);
}
