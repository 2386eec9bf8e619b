// Media and print-mode resolution: a request of media, quality, colour kind, selection state and mode
// detail ends on one print-setting record (preset path) or one print mode (mode path); around it the
// quality-by-value operations, the quality lists, the default media and paper, and the availability
// tests by source kind and source mask.
#include "c_data.h"
#include "c_data_fields.h"
#include "entry/debug_hook.h"

namespace {

// Resolves a wish for media, quality and colour into table entries and writes the outcome to the
// working DEVMODE. ResolveMediaSelection takes the print-setting path for selection state 1 and
// the print-mode path otherwise; both first call CompareSelection, which replaces -1 by the
// current value and reports the differences as bits. If nothing differs they stop; if a mode index
// is asked for they only answer; otherwise they apply the entry found. The list, default and
// availability methods read the same tables, in part through the current selection.
constexpr int kDefaultMediaValueId = 276, kDefaultPaperValueId = 277;

// Colour-kind mask bits of a print mode (+48).
int kindMaskBit(int colorKind) {
    // Kind 0 maps to bit 1, kind 1 to bit 2 and kind 2 to bit 8. Another kind gives 0, which no
    // mode can match.
    return colorKind == 1 ? 2 : colorKind == 0 ? 1 : colorKind == 2 ? 8 : 0;
}
// 2 and 1 are the Windows values DMCOLOR_COLOR and DMCOLOR_MONOCHROME; colour kinds 1 and 2 both
// count as colour.
int dmColorOf(int colorKind) {
    return colorKind == 1 || colorKind == 2 ? 2 : 1;
}

} // namespace

// The quality value an application passes: the kind-1 block's for colour kind 1, else the kind-0 block's.
int CData::modeQualityValue(WORD mode, int colorKind) {
    // A record that cannot be read gives -1.
    const uint8_t* r = RecordBytes(cdata::kPrintModes, mode, nullptr);
    return r != nullptr ? cdata::u16(r, colorKind == 1 ? 116 : 204) : -1;
}

// Goes from the mode to its quality index and from there to the level in the quality-name table. A
// failed read leaves 0 in place, so the result is then 0 or that of entry 0.
int CData::modeQualityLevel(WORD mode) {
    int quality = 0, level = 0;
    GetPrintModeAt4(mode, &quality);
    GetQualityNameByte4(static_cast<WORD>(quality), &level);
    return level;
}

// Gives the quality value the resolvers try when the requested one does not lead to a match, or at
// once when the media changes on the print-setting path.
int CData::mediaDefaultQuality(int mediaId, int colorKind) {
    const WORD media = static_cast<WORD>(GetMediaTypeIndexById(mediaId));
    int v = 0;
    if (colorKind == 1)
        GetMediaTypeByte44(media, &v);
    else
        GetMediaTypeByte45(media, &v);
    return v;
}

// ---- Comparison with the current selection -------------------------------------------------------------

int CData::CompareSelection(int* mediaId, int* level, int* value, int* colorKind, int* state, int* detail) {
    // The arguments go both ways: -1 means "keep" and is replaced by the current value, which sets
    // no bit. The result adds 1 for media, 2 for colour kind, 4 for quality, 8 for state and 16
    // for detail; a new media with a new colour kind gives 3.
    DriverDevMode& d = *m_pDevMode;
    int bits = 0;
    if (*mediaId == -1)
        *mediaId = d.pvMediaTypeId;
    else if (*mediaId != d.pvMediaTypeId)
        bits |= 1;
    if (*colorKind == -1)
        *colorKind = d.pvColorKind;
    else if (*colorKind != d.pvColorKind)
        bits |= 2;
    const WORD mode = GetCurrentPrintModeIndex();
    const int v = modeQualityValue(mode, d.pvColorKind);
    if (*level == -1) {
        *level = d.pvQualityLevel;
        *value = v;
    } else if (*level != d.pvQualityLevel) {
        // Level 0 stands for a quality known by its value, so two selections at level 0 can still
        // differ; for other levels the value is not compared.
        bits |= 4;
    } else if (*level == 0) {
        if (*value == -1)
            *value = v;
        else if (*value != v)
            bits |= 4;
    }
    // State has no -1 case here, because ResolveMediaSelection has already replaced it.
    if (*state != d.pvSelectionState)
        bits |= 8;
    int modeDetail = 0;
    GetPrintModeAt6(mode, &modeDetail);
    if (*detail == -1)
        *detail = modeDetail;
    else if (*detail != modeDetail)
        bits |= 16;
    // The resolvers return at once on 0, so the public media and colour fields are brought in line
    // here.
    if (bits == 0) {
        d.dmPublic.dmMediaType = static_cast<DWORD>(*mediaId);
        d.dmPublic.dmColor = static_cast<short>(dmColorOf(*colorKind));
    }
    return bits;
}

// ---- Resolution ----------------------------------------------------------------------------------------

int CData::ResolveMediaSelection(int mediaId, int level, int value, int colorKind, int state, int detail,
                                 WORD* modeIndex) {
    if (state == -1)
        state = m_pDevMode->pvSelectionState;
    const int result = state == 1
                           ? ResolveByPrintSetting(mediaId, level, value, colorKind, state, detail, modeIndex)
                           : ResolveByPrintMode(mediaId, level, value, colorKind, state, detail, modeIndex);
    // Both calls run after either path whatever its result, so they also run when nothing changed.
    ApplyColorPresetIcm();
    RecalcPrintGeometry(0);
    return result;
}

// The record of the media whose quality equals the asked one; one of another colour kind is the fallback.
int CData::FindPrintSettingForQuality(int mediaId, int colorKind, int level, int value, bool byValue,
                                      WORD* record) {
    // A record of the right colour kind ends the search at once. Until then each record with equal
    // quality overwrites the fallback, so the last one stays. Without a match the output is not
    // touched.
    int count = 0;
    GetPrintSettingCount(&count);
    bool fallback = false;
    for (int i = 0; i < count; ++i) {
        const WORD w = static_cast<WORD>(i);
        const uint8_t* r = RecordBytes(cdata::kPrintSettings, w, nullptr);
        if (r == nullptr || cdata::s32(r, 8) != mediaId)
            continue;
        bool equal = false;
        if (byValue) {
            // The record itself holds no quality value. It names a mode through its media and the
            // number at offset 6, and the value is read from that mode.
            WORD mode = 0;
            equal =
                findPrintMode(mediaId, cdata::s16(r, 6), &mode) && modeQualityValue(mode, colorKind) == value;
        } else {
            equal = cdata::s16(r, 2) == level;
        }
        if (!equal)
            continue;
        *record = w;
        if (cdata::s16(r, 12) == colorKind)
            return 1;
        fallback = true;
    }
    return fallback ? 1 : 0;
}

// Returns 0 when the request equals the current selection and 1 otherwise, even when no record
// matched and record 0 was taken.
int CData::ResolveByPrintSetting(int mediaId, int level, int value, int colorKind, int state, int detail,
                                 WORD* modeIndex) {
    DriverDevMode& d = *m_pDevMode;
    const int requestedLevel = level;
    const int bits = CompareSelection(&mediaId, &level, &value, &colorKind, &state, &detail);
    if (bits == 0)
        return 0;
    // Saved before the record is applied, because the record may change the flags; it is put back
    // below if the media stays the same.
    const DWORD flag8 = d.pvFlags444 & 8;
    const int q0 = mediaDefaultQuality(mediaId, colorKind);
    const bool mediaChanged = (bits & 1) != 0;
    // The old quality may not exist on another media, so a media change searches for the default
    // quality of the new one, by value.
    const int searchLevel = mediaChanged ? -1 : level;
    const int searchValue = mediaChanged ? q0 : value;
    const bool byValue = mediaChanged || searchLevel == 0 || searchLevel == -1;
    WORD record = 0;
    // The second attempt uses the media's default quality; if that fails too, record 0 is the last
    // resort.
    if (!FindPrintSettingForQuality(mediaId, colorKind, searchLevel, searchValue, byValue, &record) &&
        !FindPrintSettingForQuality(mediaId, colorKind, searchLevel, q0, true, &record))
        record = 0;
    const uint8_t* r = RecordBytes(cdata::kPrintSettings, record, nullptr);
    // A caller that passes modeIndex asks a question: the mode is reported and this method leaves
    // the DEVMODE alone.
    if (modeIndex != nullptr) {
        *modeIndex = r != nullptr ? FindPrintModeIndex(cdata::s32(r, 8), cdata::s16(r, 6)) : 0;
        return 1;
    }
    d.dmPublic.dmMediaType = static_cast<DWORD>(mediaId);
    d.dmPublic.dmColor = static_cast<short>(dmColorOf(r != nullptr ? cdata::s16(r, 12) : 0));
    ApplyPrintSettingKeepingOptions(record);
    // Set after the record was applied, so that a quality chosen by value stays at level 0
    // whatever level the record brought.
    if (!mediaChanged && (requestedLevel == -1 ? level : requestedLevel) == 0) {
        d.pvQualityLevel = 0;
        ApplyPrintModeOption4(0);
    }
    if (!mediaChanged) {
        // Bit 8 returns to its earlier state first, so that ApplyOptionRecordToFlags works on the
        // restored flags.
        d.pvFlags444 = (d.pvFlags444 & ~8u) | flag8;
        ApplyOptionRecordToFlags();
    }
    d.pvSelectionState = 1;
    return 1;
}

// Ranks the usable modes of the media: 1 for the media alone, 2 with equal quality, 3 with the
// colour kind as well, 4 with the detail too. Only rank 4 returns 1 and ends the search. Rank 0
// means that no mode was found, and the index 0 reported with it is then no match. A level of -1
// compares by value, any other by level.
int CData::FindPrintModeForQuality(int mediaId, int colorKind, int value, int level, int detail, int* rank,
                                   WORD* modeIndex) {
    int best = 0, result = 0;
    WORD found = 0;
    int count = 0;
    GetPrintModeCount(&count);
    for (int i = 0; i < count; ++i) {
        const WORD w = static_cast<WORD>(i);
        const uint8_t* r = RecordBytes(cdata::kPrintModes, w, nullptr);
        if (r == nullptr || cdata::s32(r, 12) != mediaId || !isModeUsable(w))
            continue;
        auto reach = [&](int rank) {
            // The strict comparison keeps the first mode that reached a rank; later ones of equal
            // rank do not replace it.
            if (best < rank) {
                best = rank;
                found = w;
            }
        };
        reach(1);
        const bool quality =
            level == -1 ? modeQualityValue(w, colorKind) == value : modeQualityLevel(w) == level;
        if (!quality)
            continue;
        reach(2);
        if (!(cdata::u16(r, 48) & kindMaskBit(colorKind)))
            continue;
        reach(3);
        if (cdata::s16(r, 6) == detail) {
            best = 4;
            found = w;
            result = 1;
            break;
        }
    }
    if (rank != nullptr)
        *rank = best;
    if (modeIndex != nullptr)
        *modeIndex = found;
    return result;
}

// Returns 0 both when nothing differed and when the mode applied was not an exact match, so 0 does
// not mean that the DEVMODE is unchanged.
int CData::ResolveByPrintMode(int mediaId, int level, int value, int colorKind, int state, int detail,
                              WORD* modeIndex) {
    DriverDevMode& d = *m_pDevMode;
    const int kindBefore = d.pvColorKind;
    const int bits = CompareSelection(&mediaId, &level, &value, &colorKind, &state, &detail);
    if (bits == 0)
        return 0;
    // Levels 1 and 2 are searched as levels, anything else by value. The alternative swaps 1 and 2
    // and stays -1 for a search by value.
    const bool byValue = level != 1 && level != 2;
    int searchLevel = byValue ? -1 : level;
    const int alternative = byValue ? -1 : (level == 1 ? 2 : 1);
    const int q0 = mediaDefaultQuality(mediaId, colorKind);
    int rank = 0;
    WORD mode = 0;
    int exact = FindPrintModeForQuality(mediaId, colorKind, value, searchLevel, detail, &rank, &mode);
    // A second search runs only after a media change, or after a colour change when searching by
    // value. A request for level 1 is retried with level 2; one by value is retried with the
    // media's default quality. Its rank and mode replace those of the first search.
    if (!exact && ((bits & 1) || ((bits & 2) && byValue))) {
        exact = FindPrintModeForQuality(mediaId, colorKind, q0, alternative, detail, &rank, &mode);
        searchLevel = alternative;
    }
    if (modeIndex != nullptr) {
        *modeIndex = mode;
        return 1;
    }
    int modeId = 0;
    GetPrintModeAt0(mode, &modeId);
    // Stored before the option helpers below are called, since they take no mode as an argument.
    d.pvModeId = static_cast<int16_t>(modeId);
    d.dmPublic.dmMediaType = static_cast<DWORD>(mediaId);
    d.pvMediaTypeId = mediaId;
    int kind = colorKind;
    // At rank 2 or below the mode was not confirmed for the requested colour kind, so the kind is
    // taken from the mode's own mask. A mask of 3 has bit 2 set and gives kind 1; a mask of 1
    // gives kind 0.
    if (rank <= 2) {
        int mask = 0;
        GetPrintModeAt48(mode, &mask);
        kind = (mask & 2) ? 1 : 0;
    }
    d.pvColorKind = static_cast<int16_t>(kind);
    // On a new media, bit 8 follows the options of the mode: kind 0 clears it, kind 1 sets it and
    // another value leaves it. On the same media the existing flags go through the option record
    // instead.
    if (bits & 1) {
        PrintModeOptions options{};
        if (GetPrintModeOptions(&options)) {
            if (options.option8Kind == 0)
                d.pvFlags444 &= ~8u;
            else if (options.option8Kind == 1)
                d.pvFlags444 |= 8u;
        }
    } else {
        ApplyOptionRecordToFlags();
    }
    // Level 0 is kept only for a search by value on a media whose modes offer it, shown by bit 1
    // of the mask. In other cases the level of the chosen mode is stored.
    if (searchLevel == -1 && (GetColorKindModeMask(mediaId, kind) & 1)) {
        d.pvQualityLevel = 0;
        ApplyPrintModeOption4(1);
    } else {
        d.pvQualityLevel = static_cast<int16_t>(modeQualityLevel(mode));
        ApplyPrintModeOption4(0);
    }
    // Kinds 0 and 2 force their own colour preset; kind 1 keeps the one already set.
    if (kind == 0) {
        d.dmPublic.dmColor = 1;
        d.pvColorPreset = 0;
    } else if (kind == 1) {
        d.dmPublic.dmColor = 2;
    } else if (kind == 2) {
        d.dmPublic.dmColor = 2;
        d.pvColorPreset = 7;
    }
    ApplyPrintModeOptionFlags(1);
    ApplyPrintModeOptionDefaults();
    // The default colour mode is applied only when the stored kind really changed; otherwise the
    // present colour mode stays.
    if (kind != kindBefore)
        ApplyDefaultColorMode();
    const DWORD f = d.pvFlags444;
    // The first flag found decides: 0x600 has both 0x200 and 0x400 set and gives class 16. None of
    // the three gives 128. The option stays 3 if GetModeLevels does not write it.
    const int optionClass = (f & 0x200) ? 16 : (f & 0x400) ? 32 : (f & 0x800) ? 64 : 128;
    int option = 3;
    GetModeLevels(optionClass, &option, nullptr);
    ApplySettingChange(20, option);
    d.pvSelectionState = 0;
    MarkSettingsChanged();
    return exact;
}

// Passes -1 for quality, state and detail, so these start from the current selection. With colour
// preset 1 a newly given media also needs its profiles selected again, and the argument depends on
// whether LoadProfiles returned 2.
int CData::SetMediaAndResolve(int mediaId, int colorKind) {
    const int result = ResolveMediaSelection(mediaId, -1, -1, colorKind, -1, -1, nullptr);
    if (mediaId != -1 && m_pDevMode->pvColorPreset == 1)
        SelectMediaProfiles(LoadProfiles(0) != 2 ? 1 : 0);
    return result;
}

// ---- Quality by value ----------------------------------------------------------------------------------

int CData::SetQualityByValue(int value, int keep) {
    // The selection state picks the table to search, as in ResolveMediaSelection. The geometry is
    // recalculated even when no entry was found.
    const int result = m_pDevMode->pvSelectionState == 1 ? SetQualityByValueFromPrintSetting(value, keep)
                                                         : SetQualityByValueFromPrintMode(value, keep);
    RecalcPrintGeometry(0);
    return result;
}

// Takes the first record of the current media and colour kind whose mode variant has the value.
// Without one it returns 0 and leaves the DEVMODE unchanged.
int CData::SetQualityByValueFromPrintSetting(int value, int keep) {
    DriverDevMode& d = *m_pDevMode;
    int count = 0;
    GetPrintSettingCount(&count);
    for (int i = 0; i < count; ++i) {
        const WORD w = static_cast<WORD>(i);
        const uint8_t* r = RecordBytes(cdata::kPrintSettings, w, nullptr);
        if (r == nullptr || cdata::s32(r, 8) != d.pvMediaTypeId || cdata::s16(r, 12) != d.pvColorKind)
            continue;
        WORD mode = 0;
        if (!findPrintMode(cdata::s32(r, 8), cdata::s16(r, 6), &mode))
            continue;
        // The value is compared on the variant of the mode for the colour kind, not on the mode
        // the record names; a mode without such a variant is passed over.
        bool found = false;
        const WORD variant = variantOf(mode, d.pvColorKind == 1 ? 1 : 0, &found);
        if (!found || modeQualityValue(variant, d.pvColorKind) != value)
            continue;
        // Bit 8 always returns to its state before the record. Bit 4 does so only when keep is 0:
        // if the flags were 0xC and the record cleared both bits, keep 0 restores 0xC before the
        // option is applied, while keep 1 ends with 0x8.
        const DWORD before = d.pvFlags444;
        ApplyPrintSettingKeepingOptions(w);
        if (!keep) {
            d.pvFlags444 = (d.pvFlags444 & ~4u) | (before & 4u);
            ApplyPrintModeOption4(1);
        }
        d.pvFlags444 = (d.pvFlags444 & ~8u) | (before & 8u);
        ApplyOptionRecordToFlags();
        return 1;
    }
    return 0;
}

// The ranked search over the current media and colour kind, by quality value, for the current detail.
int CData::findCurrentModeForQuality(int value, int* rank, WORD* mode) {
    // Level -1 makes the search compare by value. The detail of the current mode is asked for, so
    // an exact result keeps that detail.
    const DriverDevMode& d = *m_pDevMode;
    int detail = 0;
    GetPrintModeAt6(GetCurrentPrintModeIndex(), &detail);
    return FindPrintModeForQuality(d.pvMediaTypeId, d.pvColorKind, value, -1, detail, rank, mode);
}

// Changes nothing and returns the best-ranked mode. An answer of 0 can be mode 0 or no match,
// because the rank is not passed on.
int CData::SelectPrintModeForMediaType(int quality) {
    int rank = 0;
    WORD mode = 0;
    findCurrentModeForQuality(quality, &rank, &mode);
    return mode;
}

// Without a mode of the media the mode stays: none of another media is taken.
int CData::SetQualityByValueFromPrintMode(int value, int keep) {
    DriverDevMode& d = *m_pDevMode;
    int rank = 0;
    WORD mode = 0;
    const int exact = findCurrentModeForQuality(value, &rank, &mode);
    int modeId = 0;
    // The rank has to be tested: without a match the index is 0, which is also a valid mode.
    if (rank > 0 && GetPrintModeAt0(mode, &modeId))
        d.pvModeId = static_cast<int16_t>(modeId);
    d.pvQualityLevel = static_cast<int16_t>(GetQualityLevelForValue(value));
    ApplyPrintModeOptionFlags(1);
    // Here keep is inverted: a caller that keeps the option passes 1 and the helper receives 0.
    ApplyPrintModeOption4(keep ? 0 : 1);
    ApplyOptionRecordToFlags();
    MarkSettingsChanged();
    return exact;
}

// Uses the first usable mode of the current media and colour kind whose variant has the value. If
// there is none, DebugHook is called and the level of mode 0 is returned.
int CData::GetQualityLevelForValue(int value) {
    const DriverDevMode& d = *m_pDevMode;
    int count = 0;
    GetPrintModeCount(&count);
    for (int i = 0; i < count; ++i) {
        const WORD w = static_cast<WORD>(i);
        const uint8_t* r = RecordBytes(cdata::kPrintModes, w, nullptr);
        if (r == nullptr || cdata::s32(r, 12) != d.pvMediaTypeId || !isModeUsable(w) ||
            !(cdata::u16(r, 48) & kindMaskBit(d.pvColorKind)))
            continue;
        bool found = false;
        const WORD variant = variantOf(w, d.pvColorKind, &found);
        if (found && modeQualityValue(variant, d.pvColorKind) == value)
            return modeQualityLevel(variant);
    }
    DebugHook();
    return modeQualityLevel(0);
}

// ---- Quality lists -------------------------------------------------------------------------------------

int CData::GetColorKindModeMask(int mediaId, int colorKind) {
    // Collects one mask over the usable modes of the media. Quality 2 adds 2, quality 3 adds 4 and
    // any other adds 1; availability 0 or 3 adds 1 as well. A single mode with quality 2 and
    // availability 3 therefore gives 3. ResolveByPrintMode tests bit 1 to decide whether level 0
    // may be stored.
    int mask = 0, count = 0;
    GetPrintModeCount(&count);
    for (int i = 0; i < count; ++i) {
        const WORD w = static_cast<WORD>(i);
        const uint8_t* r = RecordBytes(cdata::kPrintModes, w, nullptr);
        if (r == nullptr || cdata::s32(r, 12) != mediaId || !isModeUsable(w) ||
            !(cdata::u16(r, 48) & kindMaskBit(colorKind)))
            continue;
        bool found = false;
        const WORD variant = variantOf(w, colorKind, &found);
        const uint8_t* v = found ? RecordBytes(cdata::kPrintModes, variant, nullptr) : nullptr;
        if (v == nullptr)
            continue;
        // The availability has one field per block, at 64 for colour kind 1 and at 152 otherwise,
        // while the quality below is read at 116 for either kind.
        const int availability = cdata::s16(v, colorKind == 1 ? 64 : 152);
        if (availability == 0 || availability == 3)
            mask |= 1;
        const int quality = cdata::u16(v, 116);
        mask |= quality == 2 ? 2 : quality == 3 ? 4 : 1;
    }
    return mask;
}

// Lists distinct values in the order of the mode table, so the first mode with a value sets its
// place. Passing null gives the count alone. A buffer for 64 values is large enough, because later
// ones are dropped.
int CData::ListQualityValuesForMedia(int mediaId, int colorKind, int32_t* out) {
    int n = 0, count = 0;
    // Repeats are looked up here and not in the output, which may be null.
    int32_t seen[64];
    GetPrintModeCount(&count);
    for (int i = 0; i < count; ++i) {
        const WORD w = static_cast<WORD>(i);
        const uint8_t* r = RecordBytes(cdata::kPrintModes, w, nullptr);
        if (r == nullptr || cdata::s32(r, 12) != mediaId || !isModeUsable(w) ||
            !(cdata::u16(r, 48) & kindMaskBit(colorKind)))
            continue;
        bool found = false;
        const WORD variant = variantOf(w, colorKind, &found);
        if (!found)
            continue;
        const int32_t value = modeQualityValue(variant, colorKind);
        bool repeat = false;
        for (int k = 0; k < n && !repeat; ++k)
            repeat = seen[k] == value;
        if (repeat || n == static_cast<int>(std::size(seen)))
            continue;
        seen[n] = value;
        if (out != nullptr)
            out[n] = value;
        ++n;
    }
    return n;
}

// ---- Default media and paper ---------------------------------------------------------------------------

namespace {
// The first index below count that passes the test; 0 when none does.
template <typename Test> WORD firstIndexWith(int count, Test test) {
    // Callers cannot tell "none" from a match at index 0; the default searches rely on this to get
    // an index in any case.
    for (int i = 0; i < count; ++i)
        if (test(static_cast<WORD>(i)))
            return static_cast<WORD>(i);
    return 0;
}
} // namespace

WORD CData::FindMediaTypeWithFlag(int flag) {
    const DWORD bit = flag ? 0x80000000u : 0x20000000u;
    int count = 0;
    GetMediaTypeCount(&count);
    return firstIndexWith(count, [&](WORD i) { return TestMediaTypeAt8(i, bit); });
}

WORD CData::FindFirstMediaTypeWithFlag16() {
    int count = 0;
    GetMediaTypeCount(&count);
    return firstIndexWith(count, [&](WORD i) { return TestMediaTypeAt12(i, 16); });
}

WORD CData::FindFirstPaperSizeWithFlag40000() {
    int count = 0;
    GetPaperSizeCount(&count);
    return firstIndexWith(count, [&](WORD i) { return TestPaperSizeAt20(i, 0x40000); });
}

// The stored index when it lies inside the table; an index outside it counts as no stored value.
int CData::storedIndexBelow(int valueId, int count, int fallback) {
    // The value must be a full DWORD below count: a stored 12 in a table of 10 entries gives the
    // fallback. An empty table accepts no stored value.
    DWORD v = 0, size = sizeof v;
    if (Reg().GetById(valueId, &v, &size, 0) == 0 && size == sizeof v && v < static_cast<DWORD>(count))
        return static_cast<int>(v);
    return fallback;
}

int CData::GetDefaultMediaType() {
    int count = 0;
    GetMediaTypeCount(&count);
    return storedIndexBelow(kDefaultMediaValueId, count, FindFirstMediaTypeWithFlag16());
}

int CData::GetDefaultPaperSize() {
    int count = 0;
    GetPaperSizeCount(&count);
    return storedIndexBelow(kDefaultPaperValueId, count, FindFirstPaperSizeWithFlag40000());
}

// Compares by index, with user media numbered after the model papers. The default paper index
// stays below the model count, so in a filled model table a user paper does not count as default.
// An id found in neither table is treated as index 0.
int CData::IsDefaultMediaAndSize() {
    const int paperId = m_pDevMode->pvOutputPaperSize;
    int models = 0, users = 0, paper = -1;
    GetPaperSizeCount(&models);
    for (int i = 0; i < models && paper < 0; ++i) {
        int id = 0;
        if (GetPaperSizeAt0(static_cast<WORD>(i), &id) && id == paperId)
            paper = i;
    }
    GetUserMediaCount(&users);
    for (int i = 0; i < users && paper < 0; ++i) {
        int id = 0;
        if (GetUserMediaId(static_cast<WORD>(i), &id) && id == paperId)
            paper = models + i;
    }
    if (paper < 0)
        paper = 0;
    return GetCurrentMediaTypeIndex() == GetDefaultMediaType() && paper == GetDefaultPaperSize() ? 1 : 0;
}

// GetOutputPaperIndex tells by its result which table the index belongs to, so the flag must be
// read from that same table. The paper's flag or the media's flag is enough by itself.
int CData::IsBorderlessSelection() {
    WORD index = 0;
    const bool model = GetOutputPaperIndex(&index) != 0;
    if (model ? TestPaperSizeAt20(index, 0x80000) : TestUserMediaFlags20(index, 0x80000) != 0)
        return 1;
    return TestMediaTypeAt12(GetCurrentMediaTypeIndex(), 32) ? 1 : 0;
}

// The names the job records ask these two questions by.
int CData::IsDefaultMediaAndPaper() {
    return IsDefaultMediaAndSize();
}
int CData::IsPaperOrMediaExcluded() {
    return IsBorderlessSelection();
}

// Copies the private media and colour kind to the public fields for selection state 1; in other
// states the public fields are left alone.
void CData::SyncMediaTypeAndColor() {
    DriverDevMode& d = *m_pDevMode;
    if (d.pvSelectionState != 1)
        return;
    d.dmPublic.dmMediaType = static_cast<DWORD>(d.pvMediaTypeId);
    d.dmPublic.dmColor = static_cast<short>(dmColorOf(d.pvColorKind));
}

// ---- Availability by source kind -----------------------------------------------------------------------

namespace {
// The paper flag that excludes each source kind 1, 2 and 3.
constexpr uint32_t kPaperKindExclusions[] = {0x10000, 16, 0x20000};
} // namespace

// Kinds outside 1 to 3 have no exclusion flag and are allowed. Kind 2, for instance, is refused by
// flag 16.
int CData::IsPaperAllowedForSourceKind(WORD paper, int kind) {
    if (kind < 1 || kind > 3)
        return 1;
    return TestPaperSizeAt20(paper, kPaperKindExclusions[kind - 1]) ? 0 : 1;
}

int CData::IsUserPaperAllowedForSourceKind(WORD paper, int kind) {
    if (kind < 1 || kind > 3)
        return 1;
    return TestUserMediaFlags20(paper, kPaperKindExclusions[kind - 1]) ? 0 : 1;
}

// Kinds 1 and 2 each have one excluding flag. For kind 3 the flag depends on the printer's
// variant, and a variant other than 1 or 2 excludes nothing.
int CData::IsMediaAllowedForSourceKind(WORD media, int kind) {
    switch (kind) {
    case 1:
        return TestMediaTypeAt8(media, 1024) ? 0 : 1;
    case 2:
        return TestMediaTypeAt8(media, 512) ? 0 : 1;
    case 3: {
        const int variant = GetDuplexKind3Variant();
        if (variant == 1)
            return TestMediaTypeAt12(media, 1) ? 0 : 1;
        if (variant == 2)
            return TestMediaTypeAt12(media, 2) ? 0 : 1;
        return 1;
    }
    default:
        return 1;
    }
}

int CData::IsPaperSourceAllowedForSourceKind(int sourceIndex, int kind) {
    if (kind < 1 || kind > 3)
        return 1;
    // With the default media and size selected and a duplex kind other than 3, a source with flag
    // 64 is judged by another source: one with flag 8192 that agrees in bit 0x400000. The class is
    // read before the loop changes the index; with several candidates the last one wins, and with
    // none the source is judged by itself.
    if ((sourceFlags(sourceIndex, true) & 64) && IsDefaultMediaAndSize() && GetDuplexKind() != 3) {
        const uint32_t classA = sourceFlags(sourceIndex, false) & 0x400000;
        int count = 0;
        GetPaperSourceCount(&count);
        for (int i = 0; i < count; ++i)
            if ((sourceFlags(i, true) & 8192) && (sourceFlags(i, false) & 0x400000) == classA)
                sourceIndex = i;
    }
    const uint32_t a = sourceFlags(sourceIndex, false), b = sourceFlags(sourceIndex, true);
    if (kind == 1)
        return (a & 0x8000000) ? 0 : 1;
    if (kind == 2)
        return (a & 0x4000000) ? 0 : 1;
    // From here on the kind is 3: flag 4096 refuses outright, sources with 0x40000 or 0x400000
    // need variant 2, and the rest are allowed.
    if (b & 4096)
        return 0;
    if (a & (0x40000 | 0x400000))
        return GetDuplexKind3Variant() == 2 ? 1 : 0;
    return 1;
}

// Media, paper source and paper must all allow the kind. An id may occur in several rows, and one
// refusing row is enough to refuse it.
int CData::IsSelectionAllowedForSourceKind(int kind) {
    if (!IsMediaAllowedForSourceKind(GetCurrentMediaTypeIndex(), kind) ||
        !IsPaperSourceAllowedForSourceKind(m_pDevMode->pvPaperSourceIndex, kind))
        return 0;
    const int paperId = m_pDevMode->dmPublic.dmPaperSize;
    bool anyModel = false;
    int count = 0;
    GetPaperSizeCount(&count);
    for (int i = 0; i < count; ++i) {
        int id = 0;
        if (!GetPaperSizeAt0(static_cast<WORD>(i), &id) || id != paperId)
            continue;
        anyModel = true;
        if (!IsPaperAllowedForSourceKind(static_cast<WORD>(i), kind))
            return 0;
    }
    // A model paper with the id settles the question, so user media are examined only when the
    // model table lacks it. An id unknown to both tables is allowed.
    if (anyModel)
        return 1;
    GetUserMediaCount(&count);
    for (int i = 0; i < count; ++i) {
        int id = 0;
        if (GetUserMediaId(static_cast<WORD>(i), &id) && id == paperId &&
            !IsUserPaperAllowedForSourceKind(static_cast<WORD>(i), kind))
            return 0;
    }
    return 1;
}

// ---- Source masks --------------------------------------------------------------------------------------

namespace {
// The mask is taken by reference: it is read only after the accessor in the same call wrote it.
bool maskHas(bool read, const int& mask, DWORD bit) {
    // A failed read refuses the source, and so does a source whose bit is 0.
    return read && (static_cast<DWORD>(mask) & bit) != 0;
}
} // namespace

int CData::IsPrintSettingAllowedForSource(WORD record, int sourceId) {
    int mask = 0;
    return maskHas(GetPrintSettingAt112(record, &mask), mask, GetSourceBitForId(sourceId)) ? 1 : 0;
}
int CData::IsUserMediaAllowedForSource(WORD paper, int sourceId) {
    int mask = 0;
    return maskHas(GetUserMediaSourceMask(paper, &mask) != 0, mask, GetSourceBitForId(sourceId)) ? 1 : 0;
}
int CData::IsMediaAllowedForSource(WORD media, int sourceId) {
    int mask = 0;
    return maskHas(GetMediaTypeAt4(media, &mask), mask, GetSourceBitForId(sourceId)) ? 1 : 0;
}
int CData::IsPrintModeAllowedForSource(WORD mode, int sourceId) {
    int mask = 0;
    return maskHas(GetPrintModeAt16(mode, &mask), mask, GetSourceBitForId(sourceId)) ? 1 : 0;
}
// The index versions take the position in the source table, the others the source id; mixing the
// two would test the bit of another source.
int CData::IsMediaAllowedForSourceIndex(WORD media, int sourceIndex) {
    int mask = 0;
    return maskHas(GetMediaTypeAt4(media, &mask), mask, GetSourceBitForIndex(sourceIndex)) ? 1 : 0;
}
int CData::IsPrintModeAllowedForSourceIndex(WORD mode, int sourceIndex) {
    int mask = 0;
    return maskHas(GetPrintModeAt16(mode, &mask), mask, GetSourceBitForIndex(sourceIndex)) ? 1 : 0;
}

// A stored duplex kind of 3 counts only while the printer supports kind 2 or 3.
int CData::IsRollCutModeActive() {
    return (IsDuplexKindSupported(2) || IsDuplexKindSupported(3)) && GetDuplexKind() == 3 ? 1 : 0;
}

// For kind 1 the media must lack bit 1 and carry bit 4, for kind 2 lack bit 2 and carry bit 8.
// Other kinds get the first media of the table. No match gives 0.
int CData::GetFirstMediaIdForSourceKind(int kind) {
    int count = 0, id = 0;
    GetMediaTypeCount(&count);
    if (kind != 1 && kind != 2) {
        GetMediaTypeAt0(0, &id);
        return id;
    }
    const DWORD lacks = kind == 1 ? 1 : 2, carries = kind == 1 ? 4 : 8;
    for (int i = 0; i < count; ++i) {
        const WORD w = static_cast<WORD>(i);
        if (!TestMediaTypeAt12(w, lacks) && TestMediaTypeAt12(w, carries) && GetMediaTypeAt0(w, &id))
            return id;
    }
    return 0;
}

// Only the first readable record of the media counts. Its level becomes a bit, so level 2 gives 4;
// a level outside 0 to 3, or a media without records, gives 0.
int CData::GetQualityLevelBitOfMedia(int mediaId) {
    int count = 0;
    GetPrintSettingCount(&count);
    for (int i = 0; i < count; ++i) {
        const uint8_t* r = RecordBytes(cdata::kPrintSettings, static_cast<WORD>(i), nullptr);
        if (r == nullptr || cdata::s32(r, 8) != mediaId)
            continue;
        const int level = cdata::s16(r, 2);
        return level >= 0 && level <= 3 ? 1 << level : 0;
    }
    return 0;
}
