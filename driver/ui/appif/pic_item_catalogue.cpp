// The item catalogue: for every item its value reader, its full-list and allowed-list rules, what a
// question for the model's starting value gets, and whether the item is asked in its extended form.
#include "c_data_wrapper_for_pic.h"

#include "pic_item_rules.h"
#include "pic_result.h"

#include <algorithm>

namespace {

using namespace picrules;

// Used by GetItemValue when the caller asks for the starting value. Refused and None end the call
// before the reader runs; Current and Reader both run it with the flag set and differ only in what
// the reader makes of it.
enum class FromDefaults : uint8_t {
    Current, // the reader answers as it does for the current settings
    Refused, // 11: the model has no starting value for it
    Reader,  // the reader gives the model's starting value itself
    None,    // 5: the item has no starting value to ask for
};

// One row of the catalogue. A null function means that the question is not allowed for the item,
// and extended must match the form the caller uses exactly.
struct PicItemEntry {
    int32_t item;
    PicValueReader value; // null: 5
    PicListRule full;     // null: 5
    PicListRule allowed;  // null: 5
    FromDefaults defaults;
    bool extended;
};

// Sorting comes before unique, which only removes neighbours that are equal: 3, 1, 3 becomes 1, 3.
// It works on a copy, so the scan result keeps its own order.
void qualityList(CDataWrapperForPic& a, PicList& out, int32_t*, bool full) {
    a.ScanQualities(full);
    out = a.Scan().qualities;
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

constexpr FromDefaults kCurrent = FromDefaults::Current, kRefused = FromDefaults::Refused,
                       kReader = FromDefaults::Reader, kItemCatalogueNone = FromDefaults::None;

// Each item number may appear once, since entryOf stops at the first match. Items 2 and 20 share a
// reader, but only the lists of 20 include the user papers. Item 6 has an allowed range and no
// full list; item 21 has lists and no value.
constexpr PicItemEntry kItems[] = {
    {1, DefaultSource, SourceIds, SourceIds, kRefused, false},
    {2, PaperSize, Papers, Papers, kRefused, false},
    {4, SourceOption, SourceOptions, SourceOptions, kRefused, false},
    {5, PaperHandling, PaperHandlings, PaperHandlings, kRefused, false},
    {6, Copies, nullptr, CopiesRange, kReader, false},
    {7, Orientation, Orientations, Orientations, kRefused, false},
    {8, Colour, Colours, Colours, kRefused, false},
    {9, MediaType, MediaTypes, MediaTypes, kRefused, false},
    {10, Quality, qualityList, qualityList, kRefused, false},
    {11, ColourManagementFirst, ColourManagementsFirst, ColourManagementsFirst, kReader, false},
    {12, ColourManagementSecond, ColourManagementsSecond, ColourManagementsSecond, kReader, false},
    {13, Cut, Cuts, Cuts, kRefused, false},
    {14, Count, Counts, Counts, kReader, false},
    {15, Bidirectional, nullptr, nullptr, kRefused, false},
    {16, FiveStep, FiveSteps, FiveSteps, kRefused, false},
    {17, Mode, Modes, Modes, kReader, true},
    {18, ExtendedArea, ExtendedAreas, ExtendedAreas, kRefused, false},
    {19, Unused, Empty, Empty, kCurrent, false},
    {20, PaperSize, PapersWithUserPapers, PapersWithUserPapers, kRefused, false},
    {21, nullptr, SavedSettings, SavedSettings, kCurrent, false},
    {22, Unused, Empty, Empty, kCurrent, true},
    {23, Unused, Empty, Empty, kCurrent, false},
    {24, Unused, Empty, Empty, kCurrent, false},
    {25, Unused, Empty, Empty, kCurrent, false},
    {26, Unused, Empty, Empty, kCurrent, false},
    {27, Switch, Switches, Switches, kRefused, false},
    {50, ColourModeCode, nullptr, nullptr, kItemCatalogueNone, false},
    {110, PrintModeOfColourManagement, nullptr, nullptr, kRefused, false},
    {130, Level, Levels, Levels, kReader, false},
    {150, SourcePairing, nullptr, nullptr, kRefused, false},
};

// Item 3 belongs to the instance; items 1000 to 1023 and every other number are not the adapter's.
const PicItemEntry& entryOf(int32_t item) {
    for (const PicItemEntry& e : kItems)
        if (e.item == item)
            return e;
    // Thrown inside picAdapterGuard by both callers below, which return its result as their own.
    throw PicAdapterError{kPicBadArgument};
}

} // namespace

// Looks up the item's row, tests the call against it and only then runs the reader. The checks
// come in a fixed order: missing settings are reported before an unknown item, and a wrong
// argument before a refused starting value.
int32_t CDataWrapperForPic::GetItemValue(int32_t item, int32_t* value, int32_t* auxiliary, int32_t which,
                                         int fromDefaults, int extended) {
    return picAdapterGuard([&] {
        if (!settings_)
            throw PicAdapterError{kPicNotReady};
        const PicItemEntry& e = entryOf(item);
        // Asking for item 17 without the extended form, or for item 8 with it, is a bad argument,
        // as is any value question about item 21.
        if (!value || which != -1 || (extended != 0) != e.extended || !e.value)
            throw PicAdapterError{kPicBadArgument};
        if (fromDefaults && e.defaults == FromDefaults::Refused)
            throw PicAdapterError{kPicWrongHandleKind};
        if (fromDefaults && e.defaults == FromDefaults::None)
            throw PicAdapterError{kPicBadArgument};
        int32_t aux = 0;
        // The result is held in locals until the reader has finished, so a reader that throws
        // leaves the caller's variables unchanged.
        const int32_t v = e.value(*this, &aux, fromDefaults != 0);
        *value = v;
        if (auxiliary)
            *auxiliary = aux;
        return kPicSuccess;
    });
}

int32_t CDataWrapperForPic::GetItemList(int32_t item, PicList* list, int32_t* auxiliary, int full) {
    // Cleared before any check, so a failed call leaves an empty list and not the one from an
    // earlier question.
    if (list)
        list->clear();
    return picAdapterGuard([&] {
        if (!settings_)
            throw PicAdapterError{kPicNotReady};
        const PicItemEntry& e = entryOf(item);
        // The same item can allow one list and refuse the other: item 6 answers with full at 0 and
        // is a bad argument otherwise.
        const PicListRule rule = full ? e.full : e.allowed;
        if (!list || !rule)
            throw PicAdapterError{kPicBadArgument};
        // The rule fills a local list, so a rule that throws halfway hands no partial result to
        // the caller.
        PicList out;
        int32_t aux = 0;
        rule(*this, out, &aux, full != 0);
        *list = std::move(out);
        if (auxiliary)
            *auxiliary = aux;
        return kPicSuccess;
    });
}
