/*
 * Computes the values of numbered items and the lists of values they offer, from the model's
 * records read through PicModel and the current choices read through CData. Value functions return
 * a number, often -1 for no usable value. List functions fill the given list: `full` mostly means
 * what the model offers as a whole, otherwise the current source, media, colour kind or duplex
 * state narrows it. Many lists first collect bits and then turn them into values in a fixed order.
 * Failures leave as PicAdapterError, at times after the list is partly filled. Nothing is kept
 * here between calls.
 */
#include "pic_item_rules.h"

#include "pic_result.h"

#include <algorithm>
#include <vector>

namespace picrules {

namespace {

// Keeps the first occurrence in its place, so the order of the model survives.
void addUnique(PicList& out, int32_t v) {
    if (std::find(out.begin(), out.end(), v) == out.end())
        out.push_back(v);
}

// Sorting has to come first, because std::unique only removes neighbouring repeats.
void sortUnique(PicList& out) {
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

// Values gated by the bits of a mask, in order: values[i] is listed when bit i of the mask is set.
template <size_t N> void gated(PicList& out, uint32_t mask, const int32_t (&values)[N]) {
    // The mask has 32 bits, so N must not exceed 32. Mask 5 with the values {2, 3, 4, 5} lists 2
    // and 4.
    for (size_t i = 0; i < N; ++i)
        if (mask & (1u << i))
            out.push_back(values[i]);
}

bool duplexActive(CData& s) {
    return s.IsDuplexActive() || s.IsDuplexActiveWithOptions();
}

// The model's colour-kind value of item 8: 0 -> 2, 1 -> 1, 2 -> 4.
int32_t colourValue(CData& s) {
    switch (s.GetColorKind()) {
    case 0:
        return 2;
    case 1:
        return 1;
    case 2:
        return 4;
    default:
        return -1;
    }
}

// Gives exactly one bit per source. Joined over several sources, the bits form the mask for the
// values 1 and 2.
uint32_t sourceOptionBitsOf(const PicSourceRecord& r) {
    return r.flags & (0x40000 | 0x400000) ? 2u : 1u;
}

uint32_t extendedAreaBitsOf(CData& s, const PicSourceRecord& r) {
    if (!(r.flags & 0x4000))
        return 0;
    // Without header flag 512 a source with flag 0x4000 offers both values. With it the source
    // offers just one, value 2 if it has flag 0x80000 and value 1 otherwise.
    if (!s.TestHeaderFlagsC(512))
        return 3;
    return r.flags & 0x80000 ? 2 : 1;
}

// Model papers (and with `userPapers` the user papers) that the source bits allow; the allowed lists
// also apply the duplex tests and keep repeats, the full lists drop them.
void paperRule(CData& s, PicList& out, bool full, bool userPapers) {
    PicModel model(s);
    const int sources = model.SourceCount();
    uint32_t bits = 0;
    // The full list joins the bits of all sources, so a paper counts if any source takes it; the
    // other list uses the current source alone.
    if (full) {
        for (int k = 0; k < sources; ++k)
            bits |= userPapers ? cdata::sourcePair(k) : cdata::sourceBit(k, false);
    } else {
        bits = userPapers ? cdata::sourcePair(s.GetPaperSourceIndex()) : s.GetSourceBit();
    }
    const int duplexKind = s.GetDuplexKind();
    // Square papers are left out only while duplex is active, and never from the full list.
    const bool noSquare = !full && duplexActive(s);
    const int papers = model.PaperCount();
    for (int i = 0; i < papers; ++i) {
        const PicPaperRecord p = model.Paper(i);
        if (!s.IsPaperSizeAllowed(static_cast<WORD>(i), bits))
            continue;
        if (!full && (!s.IsPaperAllowedForDuplex(static_cast<WORD>(i), duplexKind) ||
                      (noSquare && s.IsSquarePaper(p.id))))
            continue;
        if (full)
            addUnique(out, p.id);
        else
            out.push_back(p.id);
    }
    if (!userPapers)
        return;
    // Starts at 0 so that no user papers are read if the call leaves it unset.
    int users = 0;
    s.GetUserMediaCount(&users);
    for (int j = 0; j < users; ++j) {
        int id = 0;
        if (!s.GetUserMediaId(static_cast<WORD>(j), &id))
            throw PicAdapterError{kPicPrinterFailure};
        if (!s.IsUserPaperAllowed(static_cast<WORD>(j), bits))
            continue;
        if (!full && (!s.IsUserPaperAllowedForDuplex(static_cast<WORD>(j), duplexKind) ||
                      (noSquare && s.IsSquarePaper(id))))
            continue;
        // In the full list a user paper whose id a model paper already has is dropped as well.
        if (full)
            addUnique(out, id);
        else
            out.push_back(id);
    }
}

// Items 11 and 12: {1}, then 5 and the values of the two colour-management words.
void colourManagementList(CData& s, PicList& out, bool full, bool firstNumbering) {
    out.push_back(1);
    // Apart from the full list, only colour value 1 offers more than the single value 1.
    if (!full && colourValue(s) != 1)
        return;
    out.push_back(5);
    PicModel model(s);
    uint32_t first = 0, second = 0;
    // The full list joins both words over all print modes and their three slots. The current one
    // reads a single slot of the mode that GetColorVariantMode names; for a kind without a slot
    // both words stay 0 and the result is {1, 5}.
    if (full) {
        const int modes = model.PrintModeCount();
        for (int i = 0; i < modes; ++i) {
            const PicPrintModeRecord m = model.PrintMode(i);
            for (int k = 0; k < 3; ++k) {
                first |= m.management1[k];
                second |= m.management2[k];
            }
        }
    } else {
        const int kind = s.GetColorKind();
        const int slot = PicModel::KindSlot(kind);
        if (slot >= 0) {
            const PicPrintModeRecord m =
                model.PrintMode(s.GetColorVariantMode(kind, s.GetCurrentPrintModeIndex()));
            first = m.management1[slot];
            second = m.management2[slot];
        }
    }
    struct Bit {
        uint32_t mask;
        int32_t value;
    };
    // A traced case: first word 2 and second word 8 | 1024 add 4, 2 and 7 to {1, 5}. The first
    // numbering then drops 7 and the sorted result is {1, 2, 4, 5}; the second numbering keeps 7.
    static constexpr Bit kFirstWord[] = {{2, 4}, {256, 2}};
    static constexpr Bit kSecondWord[] = {
        {1 | 2 | 4 | 16 | 32 | 0x4000, 5}, {8, 2}, {64, 3}, {1024, 7}, {256, 6}};
    for (const Bit& b : kFirstWord)
        if (first & b.mask)
            out.push_back(b.value);
    for (const Bit& b : kSecondWord)
        if (second & b.mask)
            out.push_back(b.value);
    // The first numbering ends at 5, so the values 6 and 7 cannot appear for item 11.
    if (firstNumbering)
        out.erase(std::remove_if(out.begin(), out.end(), [](int32_t v) { return v < 1 || v > 5; }),
                  out.end());
    // Repeats do occur: 2 can come from either word, and 5 is already in the list when the second
    // word adds it.
    sortUnique(out);
}

// The preset is looked at before the mode: presets 2 and 4 fix the value, other non-zero presets
// have none, and only preset 0 lets the mode decide. Any colour value other than 1 gives 1
// whatever the rest says.
int32_t colourManagementValue(CData& s, int preset, int mode) {
    if (colourValue(s) != 1)
        return 1;
    if (preset == 2)
        return 4;
    if (preset == 4)
        return 2;
    if (preset != 0)
        return -1;
    struct ModeValue {
        int mode;
        int32_t value;
    };
    static constexpr ModeValue kModes[] = {{3, 2}, {6, 3}, {8, 6}, {10, 7}};
    for (const ModeValue& m : kModes)
        if (m.mode == mode)
            return m.value;
    // These modes share value 5. A mode in neither table, such as 7, has no value and gives -1.
    static constexpr int kFiveModes[] = {0, 1, 2, 4, 5, 14};
    if (std::find(std::begin(kFiveModes), std::end(kFiveModes), mode) == std::end(kFiveModes))
        return -1;
    PicList allowed;
    colourManagementList(s, allowed, false, false);
    return std::find(allowed.begin(), allowed.end(), 5) != allowed.end() ? 5 : 1;
}

int32_t colourManagementValue(CData& s) {
    return colourManagementValue(s, s.GetColorPreset(), s.GetColorMode());
}

// The model's print setting that the current settings stem from: media, colour kind, the selected
// print-mode word and the source bit; 11 when the model has none.
PicPrintSettingRecord matchingPrintSetting(CData& s) {
    PicModel model(s);
    const int count = model.PrintSettingCount();
    const uint32_t sourceBit = s.GetSourceBit();
    // The first match wins, so the order of the model's settings matters. The source needs only
    // one bit in common with the record, while the other three fields must be equal.
    for (int i = 0; i < count; ++i) {
        const PicPrintSettingRecord r = model.PrintSetting(i);
        if (r.mediaId == s.GetMediaTypeId() && r.colorKind == s.GetColorKind() &&
            r.offered == s.GetQualityLevel() && (r.sourceBits & sourceBit))
            return r;
    }
    throw PicAdapterError{kPicWrongHandleKind};
}

// Runs the same rule as the current value, but on the preset and mode of the matching print
// setting. The colour kind needs no replacing, since the match already requires it to be equal.
int32_t colourManagementDefault(CData& s) {
    const PicPrintSettingRecord r = matchingPrintSetting(s);
    return colourManagementValue(s, r.colorPreset, r.colorMode);
}

} // namespace

PicSourceRecord CurrentSource(CData& s) {
    return PicModel(s).Source(s.GetPaperSourceIndex());
}
PicMediaRecord CurrentMedia(CData& s) {
    return PicModel(s).Media(s.GetCurrentMediaTypeIndex());
}

// The source is tested only if the printer has duplex capability 2 or 3, duplex is active and its
// kind is 3. In other cases every source passes.
bool SourcePassesDuplex(CData& s, int sourceIndex) {
    const bool capable = s.HasDuplexCapability(2) || s.HasDuplexCapability(3);
    if (capable && s.IsDuplexActive() && s.GetDuplexKind() == 3)
        return s.IsSourceAllowedForDuplex(sourceIndex, 3) != 0;
    return true;
}

// Item 1.
int32_t DefaultSource(CDataWrapperForPic& a, int32_t*, bool) {
    return a.Settings().GetDefaultSource();
}

void SourceIds(CDataWrapperForPic& a, PicList& out, int32_t*, bool full) {
    CData& s = a.Settings();
    PicModel model(s);
    const int sources = model.SourceCount();
    const bool unfiltered = !full && s.IsSourceListUnfiltered();
    for (int k = 0; k < sources; ++k) {
        const PicSourceRecord r = model.Source(k);
        // An unfiltered list lifts only the test of flag 0x8000; the duplex test still applies.
        if (!full && (!SourcePassesDuplex(s, k) || (!unfiltered && (r.flags & 0x8000))))
            continue;
        out.push_back(r.id);
    }
}

// Items 2 and 20.
int32_t PaperSize(CDataWrapperForPic& a, int32_t*, bool) {
    return a.Settings().GetPaperSize();
}
void Papers(CDataWrapperForPic& a, PicList& out, int32_t*, bool full) {
    paperRule(a.Settings(), out, full, false);
}
void PapersWithUserPapers(CDataWrapperForPic& a, PicList& out, int32_t*, bool full) {
    paperRule(a.Settings(), out, full, true);
}

// Item 4.
int32_t SourceOption(CDataWrapperForPic& a, int32_t*, bool) {
    int32_t partner = 0;
    uint32_t flags = 0;
    // The masks 4 and 8 apply to the flags this call reports. The list functions test 0x40000 and
    // 0x400000 in the source record instead, so the masks are not interchangeable.
    const int32_t code = a.GetPaperSourceFlags(a.Settings().GetDefaultSource(), &partner, &flags);
    if (code != kPicSuccess)
        throw PicAdapterError{code};
    return flags & (0x4 | 0x8) ? 2 : 1;
}

void SourceOptions(CDataWrapperForPic& a, PicList& out, int32_t*, bool full) {
    CData& s = a.Settings();
    PicModel model(s);
    uint32_t bits = 0;
    if (full) {
        const int sources = model.SourceCount();
        for (int k = 0; k < sources; ++k)
            bits |= sourceOptionBitsOf(model.Source(k));
    } else {
        const int current = s.GetPaperSourceIndex();
        bits = sourceOptionBitsOf(model.Source(current));
        // Getting the current index back means that there is no other source. If there is one and
        // it passes the duplex rule, both options are offered, whatever kind that source is.
        const int next = s.FindNextAllowedPaperSource(current);
        if (next != current && SourcePassesDuplex(s, next))
            bits = 3;
    }
    gated(out, bits, {1, 2});
}

// Item 6.
int32_t Copies(CDataWrapperForPic& a, int32_t*, bool fromDefaults) {
    // The default is one copy and does not depend on the settings.
    return fromDefaults ? 1 : a.Settings().GetCopies();
}
void CopiesRange(CDataWrapperForPic&, PicList& out, int32_t*, bool) {
    // These are the two ends of a range, not two choices; IsValueValid accepts the same range for
    // item 6.
    out = {1, 9999};
}

// Item 7.
int32_t Orientation(CDataWrapperForPic& a, int32_t*, bool) {
    const int o = a.Settings().GetOrientation();
    return o == 1 || o == 2 ? o : -1;
}
void Orientations(CDataWrapperForPic&, PicList& out, int32_t*, bool) {
    out = {1, 2};
}

// Item 8.
int32_t Colour(CDataWrapperForPic& a, int32_t*, bool) {
    return colourValue(a.Settings());
}

void Colours(CDataWrapperForPic& a, PicList& out, int32_t*, bool full) {
    CData& s = a.Settings();
    PicModel model(s);
    const uint32_t sourceBit = s.GetSourceBit();
    uint32_t kinds = 0;
    const int modes = model.PrintModeCount();
    for (int i = 0; i < modes; ++i) {
        const PicPrintModeRecord m = model.PrintMode(i);
        if (full || (m.sourceBits & sourceBit))
            kinds |= m.colorKinds;
    }
    // Takes colour kind 0 out of both lists, even if print modes offer it.
    if (s.TestHeaderFlagsB(0x800))
        kinds &= ~1u;
    struct KindValue {
        uint32_t bit;
        int32_t value;
    };
    // The order of this table is the order of the list: bits 1, 2 and 8 together give 2, 1, 4, and
    // with header flag 0x800 just 1, 4.
    static constexpr KindValue kOrder[] = {{1, 2}, {2, 1}, {8, 4}};
    for (const KindValue& k : kOrder)
        if (kinds & k.bit)
            out.push_back(k.value);
}

// Item 9: media whose print modes under the current source offer the current colour kind.
int32_t MediaType(CDataWrapperForPic& a, int32_t*, bool) {
    return a.Settings().GetMediaType();
}

void MediaTypes(CDataWrapperForPic& a, PicList& out, int32_t*, bool full) {
    CData& s = a.Settings();
    PicModel model(s);
    const int media = model.MediaCount();
    // The full list names all media of the model without looking at print modes, source or duplex.
    if (full) {
        for (int i = 0; i < media; ++i)
            out.push_back(model.Media(i).id);
        return;
    }
    const uint32_t sourceBit = s.GetSourceBit();
    const int colourKind = s.GetColorKind();
    const int duplexKind = s.GetDuplexKind();
    const bool sourceHas400000 = (CurrentSource(s).flags & 0x400000) != 0;
    const int modes = model.PrintModeCount();
    for (int i = 0; i < media; ++i) {
        const PicMediaRecord m = model.Media(i);
        if (!(m.sourceBits & sourceBit) || !s.IsMediaAllowedForDuplex(static_cast<WORD>(i), duplexKind))
            continue;
        // Joins the colour kinds of the print modes that belong to this media and share a bit with
        // the current source. A media without such a mode keeps 0 and is not listed.
        uint32_t kinds = 0;
        for (int j = 0; j < modes; ++j) {
            const PicPrintModeRecord p = model.PrintMode(j);
            if ((p.sourceBits & sourceBit) && p.mediaId == m.id)
                kinds |= p.colorKinds;
        }
        // Colour kind 0 has extra exclusions: media flag 128, or media flag 0x10000 together with
        // source flag 0x400000. AllowedLevelModes applies the same exclusions, so the two must
        // change together or a listed media could end up without levels.
        bool listed = false;
        if (colourKind == 1)
            listed = kinds & 2;
        else if (colourKind == 2)
            listed = kinds & 8;
        else if (colourKind == 0)
            listed = (kinds & 1) && !(sourceHas400000 && (m.flags & 0x10000)) && !(m.flags & 128);
        if (listed)
            out.push_back(m.id);
    }
}

// Items 11 and 12.
int32_t ColourManagementFirst(CDataWrapperForPic& a, int32_t*, bool fromDefaults) {
    const int32_t v = fromDefaults ? colourManagementDefault(a.Settings()) : colourManagementValue(a.Settings());
    // Modes 8 and 10 give 6 and 7, which the first numbering lacks, so they become -1 here just as
    // the list for item 11 drops them.
    return v >= 1 && v <= 5 ? v : -1;
}
void ColourManagementsFirst(CDataWrapperForPic& a, PicList& out, int32_t*, bool full) {
    colourManagementList(a.Settings(), out, full, true);
}
int32_t ColourManagementSecond(CDataWrapperForPic& a, int32_t*, bool fromDefaults) {
    return fromDefaults ? colourManagementDefault(a.Settings()) : colourManagementValue(a.Settings());
}
void ColourManagementsSecond(CDataWrapperForPic& a, PicList& out, int32_t*, bool full) {
    colourManagementList(a.Settings(), out, full, false);
}

// Item 13: the cut switches 1, 2 and 4 of the flag word at 488 make the values 1 to 5.
int32_t Cut(CDataWrapperForPic& a, int32_t*, bool) {
    CData& s = a.Settings();
    if (!(CurrentSource(s).flags & (0x4000 | 0x80000)))
        return -1;
    int32_t v = 1;
    // Switch 1 turns cutting on; without it the value is 1 whatever the others say. Switch 1 alone
    // gives 2, 1 with 2 gives 3, 1 with 4 gives 4, and all three give 5.
    if (s.TestFlags488Bits(1)) {
        v = s.TestFlags488Bits(2) ? 3 : 2;
        if (s.TestFlags488Bits(4))
            v += 2;
    }
    return v;
}

void Cuts(CDataWrapperForPic& a, PicList& out, int32_t*, bool full) {
    CData& s = a.Settings();
    PicModel model(s);
    uint32_t bits = 0;
    // The full list joins the option bits of all sources and skips the flag tests that the current
    // source and media must pass below.
    if (full) {
        const int sources = model.SourceCount();
        for (int k = 0; k < sources; ++k)
            bits |= model.Source(k).optionBits;
    } else {
        const PicSourceRecord r = CurrentSource(s);
        const PicMediaRecord m = CurrentMedia(s);
        if ((r.flags & 0x4000) && !(r.flags & 0x2000000) && !(m.flags & 4)) {
            bits = r.optionBits;
            // Clearing bits 1 and 8 removes the values 2 and 4. Option bits 1 | 8 would normally
            // give {1, 2, 4}, but with this media flag the list stays empty.
            if (m.flags & 0x2000000)
                bits &= ~(1u | 8u);
        }
    }
    // Values 2 to 5 by bits 1, 2, 8 and 16; 1 leads a list that holds any of them.
    static constexpr struct {
        uint32_t bit;
        int32_t value;
    } kCuts[] = {{1, 2}, {2, 3}, {8, 4}, {16, 5}};
    for (const auto& c : kCuts)
        if (bits & c.bit)
            out.push_back(c.value);
    // The 1 is added last because it makes sense only beside another value; a source without cut
    // options must give an empty list, not {1}.
    if (!out.empty())
        out.insert(out.begin(), 1);
}

// Item 15.
int32_t Bidirectional(CDataWrapperForPic& a, int32_t*, bool) {
    CData& s = a.Settings();
    // Source flag 512 fixes the value at 1 and overrides the stored switch.
    if (CurrentSource(s).flags2 & 512)
        return 1;
    return 1 + (s.TestFlags444Bits(4) ? 1 : 0);
}

// Item 18.
int32_t ExtendedArea(CDataWrapperForPic& a, int32_t*, bool) {
    return a.Settings().TestMediaFlagsBits(256) ? 1 : 2;
}

void ExtendedAreas(CDataWrapperForPic& a, PicList& out, int32_t*, bool full) {
    CData& s = a.Settings();
    PicModel model(s);
    uint32_t bits = 0;
    // The full list joins the bits of all sources, so 1 and 2 can both appear even if each source
    // offers just one of them.
    if (full) {
        const int sources = model.SourceCount();
        for (int k = 0; k < sources; ++k)
            bits |= extendedAreaBitsOf(s, model.Source(k));
    } else {
        bits = extendedAreaBitsOf(s, CurrentSource(s));
    }
    gated(out, bits, {1, 2});
}

// Items 19 and 22 to 26 carry no setting of this model.
int32_t Unused(CDataWrapperForPic&, int32_t* auxiliary, bool) {
    // The pointer is optional here, and 0 is stored so that the caller does not read an old
    // number.
    if (auxiliary)
        *auxiliary = 0;
    return -1;
}
void Empty(CDataWrapperForPic&, PicList&, int32_t*, bool) {}

// Item 21: the saved settings of the user data, the last first.
void SavedSettings(CDataWrapperForPic& a, PicList& out, int32_t*, bool) {
    CData& s = a.Settings();
    int count = 0;
    s.GetFavoriteCount(&count);
    // Counting down puts the last saved entry first: with three entries the positions read are 2,
    // 1, 0. `full` makes no difference.
    for (int i = count - 1; i >= 0; --i) {
        int id = 0;
        if (!s.GetFavoriteId(static_cast<WORD>(i), &id))
            throw PicAdapterError{kPicPrinterFailure};
        out.push_back(id);
    }
}

// Item 27.
int32_t Switch(CDataWrapperForPic& a, int32_t*, bool) {
    return 1 + (a.Settings().TestMediaFlagsBits(64) ? 1 : 0);
}

void Switches(CDataWrapperForPic& a, PicList& out, int32_t*, bool full) {
    CData& s = a.Settings();
    PicModel model(s);
    // One source with flag 0x4000 is enough for the model to offer both values; without one the
    // list stays empty.
    if (full) {
        const int sources = model.SourceCount();
        for (int k = 0; k < sources; ++k) {
            if (model.Source(k).flags & 0x4000) {
                out = {1, 2};
                return;
            }
        }
        return;
    }
    // The switch is not offered while cutting is on (Cut above 1) or while item 18 has the value
    // 1, since these read the same two flags.
    if ((CurrentSource(s).flags & 0x4000) && !s.TestFlags488Bits(1) && !s.TestMediaFlagsBits(256))
        out = {1, 2};
}

// Item 14: the count setting exists for sources that feed single sheets in counts.
namespace {
// Two header flags open the setting for different sources: 0x8000 only for source flag 0x400000,
// and 512 also for source flag 0x40000.
bool countRuleHolds(CData& s) {
    const uint32_t f = CurrentSource(s).flags;
    return (s.TestHeaderFlagsA(0x8000) && (f & 0x400000)) ||
           (s.TestHeaderFlagsC(512) && (f & (0x40000 | 0x400000)));
}
} // namespace

int32_t Count(CDataWrapperForPic& a, int32_t*, bool fromDefaults) {
    CData& s = a.Settings();
    if (!countRuleHolds(s))
        return -1;
    // The stored number is one less than the item's value, so a stored 0 gives 1.
    return 1 + (fromDefaults ? s.GetDefaultCount() : static_cast<int32_t>(s.GetWord492()));
}

void Counts(CDataWrapperForPic& a, PicList& out, int32_t*, bool full) {
    CData& s = a.Settings();
    // The full list skips both tests and depends only on the limit below. For the current settings
    // the list is empty if the source has no count or word 494 is 1.
    if (!full && (!countRuleHolds(s) || s.GetWord494() == 1))
        return;
    int limit = 0;
    if (!s.GetDataHeaderByte128(&limit))
        throw PicAdapterError{kPicPrinterFailure};
    for (int32_t v = 1; v <= limit; ++v)
        out.push_back(v);
}

// Item 130: the quality levels that the print modes mark through the quality words of their variants.
int32_t Level(CDataWrapperForPic& a, int32_t*, bool fromDefaults) {
    CData& s = a.Settings();
    if (fromDefaults) {
        // The default qualities are kept for two kinds only, kind 1 in slot 0 and kind 0 in slot
        // 1. Any other kind must be refused before it reaches the index.
        const int kind = s.GetColorKind();
        if (kind != 0 && kind != 1)
            throw PicAdapterError{kPicWrongHandleKind};
        return CurrentMedia(s).defaultQuality[kind == 1 ? 0 : 1];
    }
    int32_t level = 0;
    const int32_t code = a.GetQualityId(s.GetColorKind(), s.GetCurrentPrintModeIndex(), &level);
    if (code != kPicSuccess)
        throw PicAdapterError{code};
    return level;
}

// Returns print-mode indexes, not levels; Levels turns them into levels through GetQualityId.
std::vector<int> AllowedLevelModes(CData& s) {
    PicModel model(s);
    const int kind = s.GetColorKind();
    const PicMediaRecord media = CurrentMedia(s);
    const bool grayDropped =
        (media.flags & 128) || ((CurrentSource(s).flags & 0x400000) && (media.flags & 0x10000));
    const uint32_t sourceBits = s.GetSourceBits(s.GetPaperSourceIndex());
    // A bit of 0 matches no print mode, so an unknown kind, or kind 0 when the media or source
    // excludes it, gives an empty result.
    const uint32_t kindBit = kind == 1 ? 2 : kind == 0 ? (grayDropped ? 0 : 1) : kind == 2 ? 8 : 0;
    std::vector<int> modes;
    bool inRun = false;
    const int count = model.PrintModeCount();
    for (int i = 0; i < count; ++i) {
        const PicPrintModeRecord p = model.PrintMode(i);
        // Relies on the print modes of one media standing next to each other: the search stops at
        // the first foreign mode after the run, so a second run would not be found.
        if (p.mediaId != media.id) {
            if (inRun)
                break; // the media's run of print modes has ended
            continue;
        }
        inRun = true;
        // Modes with flag 128 in flags2 do not count; the full branch of Levels skips them as
        // well.
        if (!(p.flags2 & 128) && (p.sourceBits & sourceBits) && (p.colorKinds & kindBit))
            modes.push_back(i);
    }
    return modes;
}

void Levels(CDataWrapperForPic& a, PicList& out, int32_t*, bool full) {
    CData& s = a.Settings();
    PicModel model(s);
    int levels = 0;
    if (!s.GetDataHeaderByte138(&levels))
        throw PicAdapterError{kPicPrinterFailure};
    // One slot more than there are levels lets a level from 1 up index the vector directly, with
    // slot 0 unused. The max keeps a negative number from becoming a huge size.
    std::vector<bool> marked(static_cast<size_t>(std::max(levels, 0)) + 1, false);
    int markedCount = 0;
    // A mode without a quality is passed over instead of failing the list. The range test must
    // stand before the marked lookup, and a repeated level is not counted again, so the count can
    // tell when all levels are found.
    auto mark = [&](int kind, int mode) {
        int32_t level = 0;
        if (a.GetQualityId(kind, mode, &level) == kPicSuccess && level >= 1 && level <= levels &&
            !marked[level]) {
            marked[level] = true;
            ++markedCount;
        }
    };
    // Colour-kind bits of a print mode and the kinds they stand for.
    static constexpr struct {
        uint32_t bit;
        int kind;
    } kKinds[] = {{2, 1}, {1, 0}, {8, 2}};
    const int modes = model.PrintModeCount();
    if (full) {
        // Stops as soon as every level is marked, since further modes could add nothing.
        for (int i = 0; i < modes && markedCount < levels; ++i) {
            const PicPrintModeRecord p = model.PrintMode(i);
            if (p.flags2 & 128)
                continue;
            for (const auto& k : kKinds)
                if (p.colorKinds & k.bit)
                    mark(k.kind, i);
        }
    } else {
        const int kind = s.GetColorKind();
        for (int i : AllowedLevelModes(s)) {
            if (markedCount >= levels)
                break;
            mark(kind, i);
        }
    }
    // Going through the marks gives ascending levels without repeats, whatever order the print
    // modes have.
    for (int32_t v = 1; v <= levels; ++v)
        if (marked[v])
            out.push_back(v);
}

// Item 110.
int32_t PrintModeOfColourManagement(CDataWrapperForPic& a, int32_t*, bool) {
    CData& s = a.Settings();
    // Three kinds of answer: -2 for preset 1, a print-mode index while the colour-management value
    // is 2, and -1 otherwise.
    if (s.GetColorPreset() == 1)
        return -2;
    return colourManagementValue(s) == 2 ? s.ResolvePrintModeIndex() : -1;
}

// Item 5: paper handling 1 or 2, from the source, the media and the paper's margin kind.
namespace {

bool feedsSingleSheets(const PicSourceRecord& r) {
    return (r.flags2 & 256) || (r.flags & 0x20000);
}

// When found stays false, PaperHandling skips the margin rule and goes on to the stored setting.
struct PaperFacts {
    bool found = false;
    uint32_t flags = 0, marginKind = 0;
};

PaperFacts userPaperFacts(CData& s, int position) {
    int users = 0;
    s.GetUserMediaCount(&users);
    // The position is checked against the user count before the lookup, and a null record also
    // ends as not found.
    const UserMediaRecord* u = position < users ? s.UserMediaAt(static_cast<WORD>(position)) : nullptr;
    if (!u)
        return {};
    return {true, u->flags20, u->byte46};
}

// The paper of the paper index word, or the user paper it points past the model papers to.
PaperFacts currentPaperFacts(CDataWrapperForPic& a) {
    CData& s = a.Settings();
    if (!s.IsPaperIndexOutOfRange()) {
        const PicPaperRecord p = PicModel(s).Paper(s.GetPaperIndex());
        return {true, p.flags, p.marginKind};
    }
    int32_t position = -1;
    if (a.FindUserPaperIndex(s.GetPaperSize(), 1, &position) != kPicSuccess)
        return {};
    return userPaperFacts(s, position);
}

// The output paper's record, else that of paper 256, else the last model paper.
PicPaperRecord outputPaper(CData& s) {
    PicModel model(s);
    const int papers = model.PaperCount();
    // Must come before the fallback below, which would otherwise ask for paper -1.
    if (papers == 0)
        throw PicAdapterError{kPicPrinterFailure};
    // The ids form the outer loop so that the output paper wins wherever it stands, even if paper
    // 256 comes earlier in the model.
    for (int32_t id : {static_cast<int32_t>(s.GetOutputPaperSize()), int32_t{256}})
        for (int i = 0; i < papers; ++i)
            if (model.Paper(i).id == id)
                return model.Paper(i);
    return model.Paper(papers - 1);
}

// Handling bits of a paper that carries its own margin kind (flag 1024).
uint32_t marginKindBits(uint32_t marginKind) {
    // Bit 1 stands for handling 1 and bit 2 for handling 2, so kinds 0 and 3 leave both open and
    // kinds 1 and 2 leave one.
    switch (marginKind) {
    case 0:
    case 3:
        return 3;
    case 1:
        return 2;
    case 2:
        return 1;
    default:
        return 0;
    }
}

// What the current source and the header decide before the paper is looked at: 1, 2, or 0 for not yet.
uint32_t handlingBySourceAndHeader(CData& s, const PicSourceRecord& src) {
    // The source comes before the header: a single-sheet source gives 1 even if the header asks
    // for 2. PaperHandling and the current list share this step, which keeps the value inside the
    // list; the result serves as a value and as a mask because both use 1 and 2.
    if (feedsSingleSheets(src))
        return 1;
    return s.TestHeaderFlagsA(0x800000) ? 2 : 0;
}

// The tests run from strongest to weakest and the first that applies decides. The source and media
// pair that allows both ways must therefore stand before the paper's margin kind, and that before
// the media flag and the header.
uint32_t currentHandlingBits(CData& s) {
    const PicSourceRecord src = CurrentSource(s);
    if (const uint32_t decided = handlingBySourceAndHeader(s, src))
        return decided;
    const PicMediaRecord media = CurrentMedia(s);
    if ((src.flags2 & 0x4000) && (media.flags3 & 64))
        return 3;
    const PicPaperRecord paper = outputPaper(s);
    if (paper.flags & 1024)
        return marginKindBits(paper.marginKind);
    if (media.flags & 0x200000)
        return 1;
    if (s.TestHeaderFlagsA(16))
        return s.IsSourceSheetVariant(s.GetDefaultSource()) ? 2 : 3;
    return 1;
}

uint32_t modelHandlingBits(CData& s) {
    PicModel model(s);
    uint32_t bits = s.TestHeaderFlagsA(0x800000) ? 2 : 0;
    bool someRollSource = false;
    const int sources = model.SourceCount();
    // Ends early once both facts are known: some source feeds single sheets and some source does
    // not.
    for (int k = 0; k < sources && !(someRollSource && (bits & 1)); ++k) {
        if (feedsSingleSheets(model.Source(k)))
            bits |= 1;
        else
            someRollSource = true;
    }
    bool headerSixteen = false;
    const int media = model.MediaCount();
    for (int i = 0; i < media; ++i) {
        const PicMediaRecord m = model.Media(i);
        if (m.flags & 0x200000)
            bits |= 1;
        else if (s.TestHeaderFlagsA(16))
            headerSixteen = true;
        // Both bits are set now, so the remaining media have nothing to add.
        if (m.flags3 & 64) {
            bits |= 3;
            break;
        }
    }
    const int papers = model.PaperCount();
    for (int i = 0; i < papers; ++i) {
        const PicPaperRecord p = model.Paper(i);
        // A paper with its own margin kind adds what that kind allows. One without it opens both
        // ways, provided the header does not force 2, some source does not feed single sheets, and
        // header flag 16 met a media without flag 0x200000.
        if (p.flags & 1024) {
            bits |= marginKindBits(p.marginKind);
        } else if (!s.TestHeaderFlagsA(0x800000) && someRollSource && headerSixteen) {
            bits |= 3;
            break;
        }
    }
    return bits;
}

} // namespace

int32_t PaperHandling(CDataWrapperForPic& a, int32_t*, bool) {
    CData& s = a.Settings();
    const PicSourceRecord src = CurrentSource(s);
    if (const uint32_t decided = handlingBySourceAndHeader(s, src))
        return static_cast<int32_t>(decided);
    const PicMediaRecord media = CurrentMedia(s);
    const PaperFacts paper = currentPaperFacts(a);
    // The paper's margin kind is binding unless source and media together allow both ways, the
    // same pair that currentHandlingBits tests.
    if (paper.found && !((src.flags2 & 0x4000) && (media.flags3 & 64)) && (paper.flags & 1024)) {
        // Kind 1 forces 2. Kinds 0 and 3 allow both, so they fall through to the stored setting
        // below, and the remaining kinds force 1.
        if (paper.marginKind == 1)
            return 2;
        if (paper.marginKind != 0 && paper.marginKind != 3)
            return 1;
    }
    if (s.TestFlags952Bits(2)) {
        // The stored setting asks for 2, but this mix of header, source and media flags still
        // gives 1.
        const bool sheetException = s.TestHeaderFlagsC(512) && (src.flags & 0x40000) && (src.flags2 & (4 | 16)) &&
                                    (media.flags & 0x200000);
        return sheetException ? 1 : 2;
    }
    return 1;
}

void PaperHandlings(CDataWrapperForPic& a, PicList& out, int32_t*, bool full) {
    CData& s = a.Settings();
    gated(out, full ? modelHandlingBits(s) : currentHandlingBits(s), {1, 2});
}

// Item 10: the quality of the current print mode, while the selected print-mode word names the mode
// that quality selects.
int32_t Quality(CDataWrapperForPic& a, int32_t*, bool) {
    CData& s = a.Settings();
    int32_t quality = 0;
    // A mode whose quality cannot be found is an error with its own code, unlike a quality that
    // does not match the selected mode, which gives -1.
    const int32_t code = a.GetQualityId(s.GetColorKind(), s.GetCurrentPrintModeIndex(), &quality);
    if (code != kPicSuccess)
        throw PicAdapterError{code};
    return s.GetQualityLevel() == s.SelectPrintModeForMediaType(quality) ? quality : -1;
}

// Items 16 and 17: the five-step word (1 normal, -1 to -4 the enlarged kinds).
namespace {

// All four enlarged kinds or none: the model needs one source without flag 4096 and one paper
// whose kind is neither 2 nor 3. They need not fit each other.
uint32_t fiveStepModelBits(CData& s) {
    PicModel model(s);
    bool sourceWithout = false, paperWith = false;
    const int sources = model.SourceCount();
    for (int k = 0; k < sources && !sourceWithout; ++k)
        sourceWithout = !(model.Source(k).flags & 4096);
    const int papers = model.PaperCount();
    for (int i = 0; i < papers && !paperWith; ++i) {
        const uint32_t kind = model.Paper(i).kind;
        paperWith = kind != 2 && kind != 3;
    }
    return sourceWithout && paperWith ? 15 : 0;
}

uint32_t fiveStepCurrentBits(CData& s) {
    if ((CurrentSource(s).flags & 4096) && !s.IsSourceModeActive() && !s.TestCurrentSourceFlags())
        return 0;
    const int kinds[] = {s.GetCurrentPaperSizeId(), s.GetCurrentMediaPaperId()};
    // Either of the two paper kinds being 2 or 3 is enough to rule out the enlarged kinds.
    for (int kind : kinds)
        if (kind == 2 || kind == 3)
            return 0;
    if (s.IsDuplexActive())
        return 0;
    uint32_t bits = 0;
    // A lower class adds steps to those of the class above: -1 opens value 2, -2 also 3, and -3
    // also 4.
    switch (s.ClassifyPaperSize()) {
    case -3:
        bits = 7;
        break;
    case -2:
        bits = 3;
        break;
    case -1:
        bits = 1;
        break;
    default:
        break;
    }
    // Value 5 depends on the aspect alone. Class -2 with a fitting aspect makes 3 | 8 = 11, for
    // which FiveSteps lists 1, 2, 3, 5.
    if (s.IsOutputPaperAspectBelowTwo())
        bits |= 8;
    return bits;
}

// Sets as many low bits as the step has options: 4 for -1, 9 for -2, 16 for -3 and 2 for -4. Words
// that are not enlarged have none.
uint32_t optionMaskOf(int32_t fiveStep) {
    switch (fiveStep) {
    case -4:
        return 3;
    case -3:
        return 0xFFFF;
    case -2:
        return 511;
    case -1:
        return 15;
    default:
        return 0;
    }
}

int32_t fiveStepWord(CData& s) {
    // The narrowing to 16 bits restores the sign: a stored 0xFFFF must read as -1, not 65535, or
    // no enlarged step would match.
    return static_cast<int32_t>(static_cast<int16_t>(s.GetMultiPage()));
}

} // namespace

int32_t FiveStep(CDataWrapperForPic& a, int32_t*, bool) {
    static constexpr struct {
        int32_t word, value;
    } kSteps[] = {{1, 1}, {-1, 2}, {-2, 3}, {-3, 4}, {-4, 5}};
    const int32_t word = fiveStepWord(a.Settings());
    for (const auto& step : kSteps)
        if (step.word == word)
            return step.value;
    // A word outside the table, such as 0, has no value.
    return -1;
}

void FiveSteps(CDataWrapperForPic& a, PicList& out, int32_t*, bool full) {
    CData& s = a.Settings();
    // The normal size is offered in every case; the bits only add enlarged kinds, with bit i
    // standing for value i + 2.
    out.push_back(1);
    gated(out, full ? fiveStepModelBits(s) : fiveStepCurrentBits(s), {2, 3, 4, 5});
}

// The auxiliary must point to a number, as both paths write it. For the defaults it holds the full
// option mask of the current step; otherwise the bits set in dword 944 are taken out, so word -1
// with dword 944 at 5 gives 15 less 5, which is 10.
int32_t Mode(CDataWrapperForPic& a, int32_t* auxiliary, bool fromDefaults) {
    CData& s = a.Settings();
    const int32_t word = fiveStepWord(s);
    const uint32_t mask = optionMaskOf(word);
    if (fromDefaults) {
        *auxiliary = static_cast<int32_t>(mask & 0xFFFF);
        return 1;
    }
    int32_t v = 1;
    // The poster flags count only with an enlarged step, and flag 1 goes before flag 2 if both are
    // set.
    if (word < 0) {
        if (s.TestPosterFlagsBits(1))
            v = 2;
        else if (s.TestPosterFlagsBits(2))
            v = 3;
    }
    *auxiliary = static_cast<int32_t>(mask & ~static_cast<uint32_t>(s.GetDword944()) & 0xFFFF);
    return v;
}

void Modes(CDataWrapperForPic& a, PicList& out, int32_t* auxiliary, bool full) {
    CData& s = a.Settings();
    const int32_t word = fiveStepWord(s);
    uint32_t c = 0;
    // Both bits are set together or not at all, so the list is {1} or {1, 2, 3}.
    if (full)
        c = fiveStepModelBits(s) != 0 ? 3 : 0;
    else
        c = word < 1 && s.IsSourceModeActive() != 1 ? 3 : 0;
    if (c & 2)
        out.push_back(2);
    if (c & 1)
        out.push_back(3);
    out.push_back(1);
    sortUnique(out);
    // The full list leaves the auxiliary untouched. Here it gets the whole mask of the step,
    // without taking out the bits of dword 944 as Mode does.
    if (!full)
        *auxiliary = static_cast<int32_t>(optionMaskOf(word) & 0xFFFF);
}

// Item 50.
int32_t ColourModeCode(CDataWrapperForPic& a, int32_t*, bool) {
    CData& s = a.Settings();
    if (colourValue(s) != 1)
        return 1;
    const int preset = s.GetColorPreset(), mode = s.GetColorMode();
    // With a preset only 1 and 2 are possible: 2 for preset 4 or mode 3, otherwise 1. The
    // correction kind below therefore matters only for preset 0 with a mode other than 3.
    if (preset != 0)
        return preset == 4 || mode == 3 ? 2 : 1;
    if (mode == 3)
        return 2;
    switch (s.GetColorCorrectionKind()) {
    case 0:
        return 4;
    case 1:
        return 3;
    case 2:
        return 5;
    default:
        return 1;
    }
}

// Item 150: the source options of the model, less the second when no partner source can take it.
int32_t SourcePairing(CDataWrapperForPic& a, int32_t*, bool) {
    CData& s = a.Settings();
    PicModel model(s);
    const int sources = model.SourceCount();
    // The result is a mask, not a list value: 3 means both options, 1 or 2 a single one.
    uint32_t bits = 0;
    for (int k = 0; k < sources; ++k)
        bits |= sourceOptionBitsOf(model.Source(k));
    const int current = s.GetPaperSourceIndex();
    // Takes the first source that is allowed beside the current one and has the second option by
    // the same two flags as sourceOptionBitsOf.
    int partner = -1;
    for (int j = 0; j < sources && partner < 0; ++j)
        if (s.IsSourceAllowedWith(current, j) && (model.Source(j).flags & (0x400000 | 0x40000)))
            partner = j;
    const bool capable = s.HasDuplexCapability(2) || s.HasDuplexCapability(3);
    // Any one of three reasons removes the second option: no partner, duplex kind 3 with sub-kind
    // 1 on a capable printer, or colour kind 0 on media with flag 0x10000. A mask of 3 then
    // becomes 1, and a mask of 2 becomes 0.
    bool drop = partner < 0;
    drop = drop || (capable && s.GetDuplexKind() == 3 && s.GetDuplexSubKind() == 1);
    drop = drop || (s.GetColorKind() == 0 && (CurrentMedia(s).flags & 0x10000));
    if (drop)
        bits &= ~2u;
    return static_cast<int32_t>(bits);
}
} // namespace picrules
