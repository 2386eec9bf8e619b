// One preset written into the owner's settings item by item, with the checks after the writes. A
// selection runs it on trial; the set operations run it for real.
#include "pic_preset.h"

#include "c_data_wrapper_for_pic.h"
#include "pic_instance.h"
#include "pic_result.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace {

// Applies one preset to the owner's live settings and checks that the settings accepted it.
// ApplyPreset builds a fresh Application, whose Run first judges the selection filters, picks a
// paper source and writes the basic items together. It then runs six item steps in the order the
// instance gives and reads the settings back, since a later write may have changed an earlier
// item. Steps share the entry, the special-media mark and the note on whether item 5 applies. Any
// step that finds no fitting value throws through fail, and this class does not undo the writes
// made before that.
constexpr int32_t kFixedLengthSource = 0x1, kVariableLengthSource = 0x2, kSecondChoiceSource = 0x4 | 0x8,
                  kSpecialMediaSource = 0x400;
constexpr uint32_t kSpecialMediaPaper = 0x100, kUnselectablePaper = 0x800 | 0x1000, kSpecialMedia = 0x100;
// Sources the sweeps never take.
constexpr int32_t kExcludedSources[] = {267, 268};
// The items of the six steps, in the order their numbers stand in the step table.
constexpr int32_t kStepItems[] = {5, 9, 10, 12, 13, 15};
// Source option n as the pair (item 4, item 5).
constexpr std::pair<int32_t, int32_t> kOptionPairs[] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}};

[[noreturn]] void fail(int32_t code) {
    throw CPicException{code};
}

// One list entry; those not available are kept too, because their position in the list counts for
// item 10.
struct Value {
    int32_t value;
    bool available;
};

class Application {
public:
    Application(PicPresetState& state, PicPresetEntry& entry) : s_(state), e_(entry), in_(*state.owner) {}

    int32_t Run(int32_t value);

private:
    // One ANSI data write of the given items, under the preset-write flag unless told otherwise.
    void write(std::initializer_list<std::pair<int32_t, int32_t>> items, bool presetWrite = true,
               bool keepMessage = true);
    // The item's list from its range, or false when it has none.
    bool list(int32_t item, std::vector<Value>* out);
    bool availableIn(int32_t item, int32_t value);
    uint32_t sourceFlags(int32_t source, bool* ok);
    bool SourceMatches(int32_t source);
    void ApplySourceOption();
    void ApplyMediaID();
    void ApplyPriority();
    void ApplyColorManagementMode();
    void ApplyAutoCutMode();
    void ApplyBidirectional();
    std::array<int32_t, 6> GetStepOrder();

    PicPresetState& s_;
    PicPresetEntry& e_;
    PicInstance& in_;
    // Set once in Run before a source is chosen; from then on a source must carry the
    // special-media bit to be accepted.
    bool special_ = false;
    // Set by ApplySourceOption and read by the final option check in Run, which expects item 5 to
    // be -1 when this is false.
    bool item5Applicable_ = false;
};

// The record starts zeroed, so the listed items alone carry a change request. Each item must have
// a place in kPicItemPlaces.
void Application::write(std::initializer_list<std::pair<int32_t, int32_t>> items, bool presetWrite, bool keepMessage) {
    auto record = std::make_unique<PicDataA>();
    std::memset(record.get(), 0, sizeof *record);
    for (const auto& [item, v] : items) {
        const auto* p = std::find_if(std::begin(kPicItemPlaces), std::end(kPicItemPlaces),
                                     [item](const PicItemPlace& place) { return place.item == item; });
        // valueAt is a byte offset into the record; dividing it by the entry size gives the index.
        PicValueEntryA& entry = record->entries[p->valueAt / sizeof(PicValueEntry)];
        entry.value = v;
        entry.changeRequest = 1;
    }
    // Puts the flag back on every way out, including the throw after a refused write. It restores
    // the earlier value rather than 0, so a flag that was already set stays set.
    struct Flag {
        int32_t& flag;
        int32_t kept;
        ~Flag() { flag = kept; }
    } flag{in_.presetFlag, in_.presetFlag};
    // Without presetWrite the flag is left as it stands, not cleared.
    if (presetWrite)
        in_.presetFlag = 1;
    // Collected locally so that a refused write, or one told not to keep its message, leaves the
    // entry's message alone. A kept write replaces the earlier message, even with an empty one.
    char message[sizeof e_.message] = {};
    if (const int32_t code = in_.SetDataA(message, record.get()); code != kPicSuccess)
        fail(code);
    if (keepMessage)
        std::memcpy(e_.message, message, sizeof message);
}

// True may still come with an empty list, so a caller that needs an entry must test for that. The
// count is capped by the view's capacity to stay inside the entries.
bool Application::list(int32_t item, std::vector<Value>* out) {
    out->clear();
    PicItemView v;
    try {
        v = in_.ViewOf(item);
    } catch (const CPicException&) {
        return false;
    }
    if (!v.header || !v.entries)
        return false;
    for (int32_t k = 0; k < std::min(v.header->count, v.capacity); ++k)
        out->push_back({v.entries[k].value, v.entries[k].enabled != 0});
    return true;
}

// Reads the list afresh, so the answer reflects the writes made so far. An item without a range
// gives an empty list and so false.
bool Application::availableIn(int32_t item, int32_t value) {
    std::vector<Value> values;
    list(item, &values);
    return std::any_of(values.begin(), values.end(), [&](const Value& v) { return v.available && v.value == value; });
}

// A failed read gives 0, so bit tests on the result fail as well.
uint32_t Application::sourceFlags(int32_t source, bool* ok) {
    int32_t partner = 0;
    uint32_t flags = 0;
    *ok = in_.settingsAdapter->GetPaperSourceFlags(source, &partner, &flags) == kPicSuccess;
    return *ok ? flags : 0;
}

// The fixed-length bit is tested first: a source with flags 0x3 matches a preset source of 1 but
// not of 2.
bool Application::SourceMatches(int32_t source) {
    bool ok = false;
    const uint32_t flags = sourceFlags(source, &ok);
    bool matches = false;
    if (flags & kFixedLengthSource)
        matches = e_.source.value == 1;
    else if (flags & kVariableLengthSource)
        matches = e_.source.value == 2;
    return matches && (!special_ || (flags & kSpecialMediaSource));
}

// Tries the preset's options in their order until one holds. Option 3, for example, stands for
// feed 2 and form 1: item 4 is set to 2, then item 5 to 1.
void Application::ApplySourceOption() {
    std::vector<Value> sources, feeds, options;
    if (!list(1, &sources) || sources.empty())
        fail(kPicProfileSyntax);
    list(4, &feeds);
    const auto offered = [&](int32_t v) {
        return std::any_of(feeds.begin(), feeds.end(), [&](const Value& f) { return f.available && f.value == v; });
    };
    if (!offered(1) && !offered(2))
        fail(kPicProfileSyntax);
    if (e_.sourceOptionCount == 0)
        fail(kPicBadPresetList);
    if (!list(5, &options))
        fail(kPicProfileSyntax);
    // Taken before the first feed is written. If item 5 has nothing available, the first offered
    // feed settles the step.
    const bool anyOption = std::any_of(options.begin(), options.end(), [](const Value& o) { return o.available; });
    for (int32_t k = 0; k < e_.sourceOptionCount; ++k) {
        const int32_t option = e_.sourceOption[k];
        if (option < 1 || option > 4)
            continue;
        const auto [feed, form] = kOptionPairs[option - 1];
        if (!offered(feed))
            continue;
        // The feed must be written before the form is looked up, because availableIn reads item 5
        // again under the new feed. An option dropped after this leaves its feed set until a later
        // option overwrites it.
        write({{4, feed}}, true, false);
        if (!anyOption) {
            item5Applicable_ = false;
            return;
        }
        if (!availableIn(5, form))
            continue;
        write({{5, form}});
        item5Applicable_ = true;
        // With special media the source in force must still carry its bit after the writes;
        // otherwise the next option is tried.
        if (!special_ || (in_.CurrentSourceFlags() & kSpecialMediaSource))
            return;
    }
    fail(kPicProfileSyntax);
}

// The preset's media list is in order of preference: the first one available now is written and
// the rest are ignored.
void Application::ApplyMediaID() {
    if (e_.mediaCount == 0)
        fail(kPicBadPresetList);
    std::vector<Value> media;
    if (!list(9, &media))
        fail(kPicProfileSyntax);
    for (int32_t k = 0; k < e_.mediaCount; ++k)
        if (availableIn(9, e_.media[k])) {
            write({{9, e_.media[k]}});
            return;
        }
    fail(kPicProfileSyntax);
}

// A priority code's tens digit picks the list and direction, its units digit the distance from
// that end. 10 to 29 use matched, 30 to 49 use all; odd tens count from the front, even from the
// back. With five qualities, the third unavailable and a match count of 3, all is 1, 2, 4, 5 and
// matched is 1, 2. Code 32 then writes 4, code 40 writes 5, and code 22 reaches too far and gives
// way to the next.
void Application::ApplyPriority() {
    if (e_.priorityCount == 0)
        fail(kPicBadPresetList);
    std::vector<Value> qualities;
    if (!list(10, &qualities))
        fail(kPicProfileSyntax);
    // Positions are 1-based; S holds the available ones among the entries that matched the second list.
    std::vector<int32_t> all, matched;
    const int32_t matchedCount = in_.RangeWord(kPicQualityMatchedAt) ? in_.RangeWord(kPicQualityMatchCountAt) : 0;
    for (size_t k = 0; k < qualities.size(); ++k) {
        if (!qualities[k].available)
            continue;
        all.push_back(static_cast<int32_t>(k + 1));
        if (static_cast<int32_t>(k) < matchedCount)
            matched.push_back(static_cast<int32_t>(k + 1));
    }
    // Both lists must have entries, even if the preset's codes draw on just one of them.
    if (all.empty() || matched.empty())
        fail(kPicProfileSyntax);
    for (int32_t k = 0; k < e_.priorityCount; ++k) {
        const int32_t p = e_.priority[k];
        if (p < 10 || p > 49)
            continue;
        const std::vector<int32_t>& from = p < 30 ? matched : all;
        const size_t n = static_cast<size_t>(p % 10);
        if (n >= from.size())
            continue;
        const bool upwards = (p / 10) % 2 == 1;
        // What is written is the 1-based position in the item's list, not the quality's own value.
        write({{10, upwards ? from[n] : from[from.size() - 1 - n]}});
        return;
    }
    fail(kPicProfileSyntax);
}

void Application::ApplyColorManagementMode() {
    if (!e_.colorManagementMode.present)
        return;
    // Modes 2 and 4 change places on the way to the settings; 1 and 3 stay as they are.
    constexpr int32_t kWritten[] = {1, 4, 3, 2};
    const int32_t mode = e_.colorManagementMode.value;
    if (mode < 1 || mode > 4)
        fail(kPicProfileSyntax);
    // The feature bit decides which item takes the mode, but the step's turn comes from item 12 in
    // either case.
    write({{in_.Desc().effectiveFeatures & kPicVersionAlternativeItems ? 12 : 11, kWritten[mode - 1]}});
}

void Application::ApplyAutoCutMode() {
    std::vector<Value> modes;
    if (!list(13, &modes))
        fail(kPicProfileSyntax);
    // Nothing to choose from counts as success, even when the preset lists no cut mode.
    if (std::none_of(modes.begin(), modes.end(), [](const Value& m) { return m.available; }))
        return;
    if (e_.autoCutCount == 0)
        fail(kPicBadPresetList);
    for (int32_t k = 0; k < e_.autoCutCount; ++k) {
        const int32_t m = e_.autoCut[k];
        // 0 ends the step with the current mode kept. In the list 7, 0, 1 the 7 is skipped and the
        // 1 is never reached.
        if (m == 0)
            return;
        if (m >= 1 && m <= 5 && availableIn(13, m)) {
            write({{13, m}});
            return;
        }
    }
    fail(kPicProfileSyntax);
}

// Values 1 and 2 are written swapped and 3 keeps the current setting; anything else, 0 included,
// fails. These writes do not raise the preset flag.
void Application::ApplyBidirectional() {
    switch (e_.bidirectional.value) {
    case 1:
        write({{15, 2}}, false);
        return;
    case 2:
        write({{15, 1}}, false);
        return;
    case 3:
        return;
    default:
        fail(kPicProfileSyntax);
    }
}

// Gives the turn of each step, indexed as in kStepItems. An apply order of 9, 5, 10, 12, 13, 15
// yields 1, 0, 2, 3, 4, 5. Other items are passed over, a repeated item keeps its first turn, and
// a missing one fails.
std::array<int32_t, 6> Application::GetStepOrder() {
    std::array<int32_t, 6> order;
    order.fill(-1);
    int32_t next = 0;
    for (int32_t item : in_.ListApplyOrder()) {
        const auto* at = std::find(std::begin(kStepItems), std::end(kStepItems), item);
        if (at == std::end(kStepItems) || order[size_t(at - kStepItems)] >= 0)
            continue;
        order[size_t(at - kStepItems)] = next++;
        if (next == 6)
            return order;
    }
    fail(kPicProfileSyntax);
}

int32_t Application::Run(int32_t value) {
    if (s_.mode == 1) {
        // A filter of -1 lets anything through, and type 10000 does not filter here. An entry that
        // is filtered out is still applied and checked; it just ends up not selectable.
        const PicPresetSelect& f = s_.select;
        const bool optionFits = f.sourceOption == -1 ||
                                std::any_of(e_.sourceOption, e_.sourceOption + e_.sourceOptionCount, [&](int32_t o) {
                                    return f.sourceOption == 1 ? o == 1 || o == 2 : o == 3 || o == 4;
                                });
        e_.selectable = (f.source == -1 || f.source == e_.source.value) && optionFits &&
                        (f.paperId == -1 || f.paperId == e_.paperId.value) &&
                        (f.presetType == -1 || f.presetType == 10000 || f.presetType == e_.presetType) &&
                        (f.colorSetting == -1 || f.colorSetting == e_.colorSetting.value) &&
                        (!s_.userOnly || e_.presetId > 9999);
    } else if (s_.mode != 2) {
        return kPicBadArgument;
    }
    CDataWrapperForPic& adapter = *in_.settingsAdapter;
    // One special medium in the list is enough; a medium whose flags cannot be read does not
    // count.
    special_ = std::any_of(e_.media, e_.media + e_.mediaCount, [&](int32_t m) {
        uint32_t flags = 0;
        return adapter.GetMediaFlags(m, &flags) == kPicSuccess && (flags & kSpecialMedia);
    });

    int32_t colour = 0;
    switch (e_.colorSetting.value) {
    case 1:
    case 2:
        colour = e_.colorSetting.value;
        break;
    case 3:
        // Setting 3 means the colour captured in the state, which has to be 1, 2 or 4.
        if (s_.capturedColour != 1 && s_.capturedColour != 2 && s_.capturedColour != 4)
            fail(kPicProfileSyntax);
        colour = s_.capturedColour;
        break;
    default:
        fail(kPicProfileSyntax);
    }

    if (e_.source.value != 1 && e_.source.value != 2)
        fail(kPicProfileSyntax);
    const uint32_t wanted = e_.source.value == 1 ? kFixedLengthSource : kVariableLengthSource;
    std::vector<Value> sources;
    if (!list(1, &sources) || sources.empty())
        fail(kPicProfileSyntax);
    int32_t chosen = -1;
    uint32_t chosenFlags = 0;
    // The first sweep takes sources without the second-choice bits, the second those with them, so
    // such a source is used only when no other fits. Within a sweep, list order decides.
    for (bool secondSweep : {false, true}) {
        for (const Value& c : sources) {
            if (!c.available || std::count(std::begin(kExcludedSources), std::end(kExcludedSources), c.value))
                continue;
            bool ok = false;
            const uint32_t flags = sourceFlags(c.value, &ok);
            if (!ok || !(flags & wanted) || (special_ && !(flags & kSpecialMediaSource)))
                continue;
            if (((flags & kSecondChoiceSource) != 0) != secondSweep)
                continue;
            chosen = c.value;
            chosenFlags = flags;
            break;
        }
        if (chosen != -1)
            break;
    }
    if (chosen == -1)
        fail(kPicProfileSyntax);

    uint32_t paperFlags = 0;
    // A failed read is not by itself a reason to refuse the paper, except with special media,
    // where the paper's bit must be confirmed.
    const bool paperRead = adapter.GetPaperSizeFlags(e_.paperId.value, &paperFlags) == kPicSuccess;
    if ((paperFlags & kUnselectablePaper) || (special_ && (!paperRead || !(paperFlags & kSpecialMediaPaper))))
        fail(kPicProfileSyntax);
    const int32_t length = e_.rollPaperHeight.value != 0 ? e_.rollPaperHeight.value : 0;
    // For roll paper the later checks do not insist that item 2 still holds the preset's paper id.
    const bool roll = length != 0 || (chosenFlags & kVariableLengthSource);

    // The five items go in one record, so the settings receive them as a single change. The source
    // is then read back and judged by its kind, not by being the very one chosen.
    write({{7, value}, {8, colour}, {1, chosen}, {2, e_.paperId.value}, {3, length}});
    if (!SourceMatches(in_.CurrentValue(1)))
        fail(kPicProfileSyntax);
    if (!roll && in_.CurrentValue(2) != e_.paperId.value)
        fail(kPicProfileSyntax);

    using Step = void (Application::*)();
    // Must stay in the order of kStepItems, since GetStepOrder's turns are matched to these
    // methods by index.
    constexpr Step kSteps[] = {&Application::ApplySourceOption, &Application::ApplyMediaID,
                               &Application::ApplyPriority,     &Application::ApplyColorManagementMode,
                               &Application::ApplyAutoCutMode,  &Application::ApplyBidirectional};
    const std::array<int32_t, 6> order = GetStepOrder();
    for (int32_t n = 0; n < 6; ++n)
        for (size_t k = 0; k < 6; ++k)
            if (order[k] == n)
                (this->*kSteps[k])();

    in_.GetMessageTextW(e_.messageW);
    if (!SourceMatches(in_.CurrentValue(1)))
        fail(kPicProfileSyntax);

    const int32_t feed = in_.CurrentValue(4), form = in_.CurrentValue(5);
    // Any option of the preset will do here, not just the one that was written.
    const bool optionMatches = std::any_of(e_.sourceOption, e_.sourceOption + e_.sourceOptionCount, [&](int32_t o) {
        if (o < 1 || o > 4)
            return false;
        const auto [f, e] = kOptionPairs[o - 1];
        return item5Applicable_ ? f == feed && e == form : form == -1 && f == feed;
    });
    if (!optionMatches)
        fail(kPicProfileSyntax);
    if (!roll && in_.CurrentValue(2) != e_.paperId.value)
        fail(kPicProfileSyntax);
    const int32_t media = in_.CurrentValue(9);
    if (std::find(e_.media, e_.media + e_.mediaCount, media) == e_.media + e_.mediaCount)
        fail(kPicProfileSyntax);

    if (s_.mode == 1 && e_.selectable) {
        if (media == 1) {
            e_.recordedPriority = in_.ToPosition(10, in_.CurrentValue(10));
            e_.priorityRecorded = 1;
        }
        // The filter is judged again on the feed in force. A preset with options 1 and 3 passes a
        // filter of 2 at first, but is dropped if option 1 was the one that held.
        if (s_.select.sourceOption != -1)
            e_.selectable = feed == s_.select.sourceOption;
    }
    return kPicSuccess;
}

} // namespace

int32_t ApplyPreset(PicPresetState& state, PicPresetEntry& entry, int32_t value) {
    // Tested before Application is built, because its constructor dereferences the owner and Run
    // the adapter.
    if (!state.owner || !state.owner->settingsAdapter)
        return kPicNotReady;
    return PicGuarded([&] { return Application(state, entry).Run(value); });
}
