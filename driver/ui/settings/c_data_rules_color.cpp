// The rules of the colour kind, the colour preset and mode, the print quality, the print mode and its
// option switches, kept consistent with the model's print modes and presets.
#include "c_data.h"
#include "c_data_fields.h"
#include "c_data_rules_util.h"

#include <cstring>

using namespace vkr::rules;

namespace {

// The colour-kind block of a print mode: kind 1 at +56, kind 0 at +144, kind 2 at +232.
int blockOffset(int colorKind) {
    // A kind other than 0 and 2 counts as kind 1 here, in kindBit and in optionModeWord, so the
    // three helpers must keep the same fallback to describe the same kind. The blocks lie 88 bytes
    // apart.
    return colorKind == 0 ? 144 : colorKind == 2 ? 232 : 56;
}
// The bit of a colour kind in a print mode's word +48.
uint32_t kindBit(int colorKind) {
    return colorKind == 0 ? 1u : colorKind == 2 ? 8u : 2u;
}
// The word of a print mode that names its option mode for a colour kind.
int optionModeWord(int colorKind) {
    return colorKind == 0 ? 52 : colorKind == 2 ? 54 : 50;
}

uint32_t dataRulesColorWithBit(uint32_t word, uint32_t bit, bool on) {
    return on ? (word | bit) : (word & ~bit);
}

// In these setting sources a change works on the print mode directly; in other sources
// SelectColorKind and SelectMediaForColorKind first look for a matching preset.
bool isPresetState(int source) {
    return source == 5 || source == 2 || source == 7;
}

} // namespace

// The option mode of the current print mode for the current colour kind.
static int optionModeOf(CData& s, int mode, int colorKind) {
    // Word +12 of the mode and its option word for the kind together identify the option mode. A
    // missing record gives index 0, so callers then read print mode 0.
    const uint8_t* r = record(s, 8, mode);
    return r == nullptr ? 0 : s.FindPrintModeIndex(s32(r, 12), s16(r, optionModeWord(colorKind)));
}

// Two lookups are needed: the current print mode names an option mode, and the block is then taken
// from that option mode's record, not from the current one. The result points into the record, so
// fetch it again after the print mode or the colour kind changes.
static const uint8_t* optionBlock(CData& s) {
    const DriverDevMode& d = *s.GetDevMode();
    const uint8_t* r = record(s, 8, optionModeOf(s, s.CurrentPrintModeIndex(), d.pvColorKind));
    return r == nullptr ? nullptr : r + blockOffset(d.pvColorKind);
}

// ---- Colour kind ---------------------------------------------------------------------------------------

void CData::OnColorKindChanged(int kind, int value) {
    // Kinds 1 and 21 carry a new colour kind in value and kind 5 carries a media index; for other
    // kinds the current colour kind is used. The selection state then decides which group of
    // presets, or which print mode, answers the change.
    DriverDevMode& d = *m_pDevMode;
    const int old = d.pvColorKind;
    if (kind == 1 || kind == 21) {
        // Saved before the new value is stored, because RestoreColorKind undoes the change from
        // here when no print mode or preset can take it.
        savedColorKind_ = old;
        if (value == old)
            return;
        d.pvColorKind = static_cast<int16_t>(value);
    }
    const int h = kind == 5 ? value : d.pvColorKind;
    switch (d.pvSelectionState) {
    case 0:
        if (kind == 5)
            SelectMediaForColorKind(h);
        else
            SelectColorKind(kind, h);
        break;
    case 1:
        if (kind == 4)
            d.pvColorKind = static_cast<int16_t>(h);
        SelectPresetByKind(h, kind);
        break;
    case 2:
        // The third group is searched without regard to colour kind, so a change to a kind other
        // than 1 leaves this state for state 1.
        if (kind == 4) {
            SelectPresetInThirdGroup(0, 4);
        } else if (kind == 5) {
            SelectPresetInThirdGroup(h, 5);
        } else if (kind == 1 && h != 1) {
            d.pvColorKind = static_cast<int16_t>(h);
            ChangeSelectionState(1);
        }
        break;
    default:
        break;
    }
    // These steps read the colour preset and the print mode that the selection above may have
    // replaced, so they must follow it.
    ApplyColorPresetIcm();
    ApplyPrintModeResolution();
    RecalcPrintGeometry(0);
    // Entering or leaving kind 2 reloads the adjustment values, for example on a change from 1 to
    // 2 or from 2 to 0. Changes between 0 and 1 keep them.
    if ((kind == 1 || kind == 21) && (d.pvColorKind == 2 || old == 2))
        ApplyColorAdjustPreset();
}

// Kinds 1 and 21 must first prove that the option mode supports the new colour kind; otherwise the
// old kind comes back and nothing else is set.
void CData::SelectColorKind(int kind, int a) {
    DriverDevMode& d = *m_pDevMode;
    const uint8_t* current = record(*this, 8, CurrentPrintModeIndex());
    const int optionId = s16(current, optionModeWord(a));
    if (kind == 1 || kind == 21) {
        const uint8_t* option = record(*this, 8, FindPrintModeIndex(d.pvMediaTypeId, optionId));
        // The order of the tests matters: FindPrintModeWithColor switches the print mode when it
        // succeeds, so it may run only for kind 21 and only after the option mode has failed the
        // test.
        if (!(u16(option, 48) & kindBit(a)) && (kind != 21 || !FindPrintModeWithColor(a))) {
            RestoreColorKind();
            return;
        }
    }
    d.pvColorKind = static_cast<int16_t>(a);
    // Kind 0 forces colour preset 0 and kind 2 forces preset 7, while kind 1 keeps the preset
    // already set. This comes before ApplyDefaultColorMode, which picks its word by the preset.
    if (a == 0)
        d.pvColorPreset = 0;
    else if (a == 2)
        d.pvColorPreset = 7;
    if (kind == 4) {
        ClearFlags368();
    } else if (kind != 21 && !isPresetState(d.pvSettingSource)) {
        SelectPresetInSecondGroup(a, 1);
        return;
    } else {
        d.pvModeId = static_cast<int16_t>(optionId);
        ApplyPrintModeOptionDefaults();
        ApplyDefaultColorMode();
    }
    d.pvSettingSource = 5;
}

// Applies the first print mode that both the paper source and the colour kind allow, and returns
// 1. On 0 nothing has been changed.
int CData::FindPrintModeWithColor(int k) {
    if (k < 0 || k > 2)
        return 0;
    // Paper sources use every second bit of word +16: source index 3 tests bit 6, which is 0x40.
    // The mask keeps the shift below 32, so index 16 would wrap to bit 0.
    const uint32_t bit = 1u << ((2 * m_pDevMode->pvPaperSourceIndex) & 31);
    for (int i = 0, n = printModeCount(*this); i < n; ++i) {
        const uint8_t* r = record(*this, 8, i);
        if ((u32(r, 16) & bit) && (u16(r, 48) & kindBit(k))) {
            ApplyPrintModeAt(static_cast<WORD>(i));
            ApplyPrintModeRules();
            return 1;
        }
    }
    return 0;
}

// Puts back the kind saved by OnColorKindChanged along with the matching dmColor: 1 (monochrome)
// for kind 0, 2 (colour) for kinds 1 and 2. A saved value outside 0 to 2 changes nothing.
void CData::RestoreColorKind() {
    DriverDevMode& d = *m_pDevMode;
    if (savedColorKind_ < 0 || savedColorKind_ > 2)
        return;
    d.dmPublic.dmColor = static_cast<short>(savedColorKind_ == 0 ? 1 : 2);
    d.pvColorKind = static_cast<int16_t>(savedColorKind_);
}

// ---- Presets -------------------------------------------------------------------------------------------

namespace {

// Sizes of the three consecutive preset groups. With a = 10, b = 4 and c = 3 the first group is 0
// to 9, the second 10 to 13 and the third 14 to 16.
struct Groups {
    int a, b, c;
};

Groups groupsOf(CData& s) {
    Groups g{};
    s.GetPrintSettingCountA(&g.a);
    s.GetPrintSettingCountB(&g.b);
    s.GetPrintSettingCountC(&g.c);
    return g;
}

// A preset's whole record; the model data's settings pointer starts 16 bytes in, at the colour preset,
// while the offsets the rules read count from the record's start.
const uint8_t* presetRecord(CData& s, int index) {
    return record(s, cdata::kPrintSettings, index);
}

} // namespace

// Applies a preset and keeps dmColor with the colour kind when the preset changed it.
static void applyPreset(CData& s, int index, bool sync) {
    DriverDevMode& d = *s.GetDevMode();
    const int before = d.pvColorKind;
    s.ApplyPrintSettingKeepingOptions(index);
    // SelectPresetByKind and SelectPresetInFirstGroup pass sync for their last resort, which
    // matches on media alone and so may bring in another colour kind.
    if (sync && d.pvColorKind != before && d.pvColorKind >= 0 && d.pvColorKind <= 2)
        d.dmPublic.dmColor = static_cast<short>(d.pvColorKind == 0 ? 1 : 2);
}

// Searches the first group in passes that ask for less each time: colour kind, media and quality;
// then kind and media; then, for kind 21, the kind alone. The changed setting comes from value and
// the others from the current settings. The first hit of a pass wins.
void CData::SelectPresetByKind(int value, int kind) {
    const DriverDevMode& d = *m_pDevMode;
    int ck = 0, media = 0, quality = 0;
    const int current = CurrentMediaIndex();
    if (kind == 1 || kind == 21) {
        ck = value, media = current, quality = d.pvQualityLevel;
    } else if (kind == 2) {
        ck = d.pvColorKind, media = current, quality = value;
    } else if (kind == 4) {
        ck = d.pvColorKind, media = current;
    } else if (kind == 5) {
        ck = d.pvColorKind, media = value, quality = d.pvQualityLevel;
    }
    const int n = groupsOf(*this).a;
    auto find = [&](auto match) {
        for (int i = 0; i < n; ++i) {
            const uint8_t* r = presetRecord(*this, i);
            if (r != nullptr && match(r, i))
                return i;
        }
        return -1;
    };
    auto kindAndMedia = [&](const uint8_t* r, int i) {
        return s16(r, 12) == ck && GetPrintSettingMediaIndex(i) == media;
    };
    // Kinds 4 and 5 skip the quality pass, so a media change may also change the quality level.
    if (kind != 4 && kind != 5) {
        const int hit =
            find([&](const uint8_t* r, int i) { return kindAndMedia(r, i) && s16(r, 2) == quality; });
        if (hit >= 0) {
            applyPreset(*this, hit, false);
            return;
        }
    }
    int hit = find(kindAndMedia);
    if (hit >= 0) {
        applyPreset(*this, hit, false);
        return;
    }
    if (kind == 21 && n > 0)
        hit = find([&](const uint8_t* r, int) { return s16(r, 12) == ck; });
    if (hit >= 0) {
        applyPreset(*this, hit, false);
        return;
    }
    // A colour change that found no preset is undone rather than answered with a preset of another
    // colour kind.
    if (kind == 1 || kind == 21) {
        RestoreColorKind();
        return;
    }
    // For the remaining kinds the media matters more than the colour, so the kind may change here
    // and dmColor has to follow. If this fails too, the settings stay as they are.
    hit = find([&](const uint8_t*, int i) { return GetPrintSettingMediaIndex(i) == media; });
    if (hit >= 0)
        applyPreset(*this, hit, true);
}

// Looks for a preset with both colour kind k and media m, then for one with media m alone. The
// other two group searches end here when they find nothing.
void CData::SelectPresetInFirstGroup(int k, int m) {
    const int n = groupsOf(*this).a;
    int hit = -1;
    for (int i = 0; i < n && hit < 0; ++i) {
        const uint8_t* r = presetRecord(*this, i);
        if (r != nullptr && s16(r, 12) == k && GetPrintSettingMediaIndex(i) == m)
            hit = i;
    }
    if (hit >= 0) {
        applyPreset(*this, hit, false);
    } else {
        for (int i = 0; i < n && hit < 0; ++i)
            if (GetPrintSettingMediaIndex(i) == m)
                hit = i;
        if (hit >= 0)
            applyPreset(*this, hit, true);
    }
    // Set after the preset is applied, and also when no preset matched, so source 5 is the outcome
    // in every case.
    m_pDevMode->pvSettingSource = 5;
}

// Needs an exact match of colour kind, media and preset number in the second group. One of the
// three comes from value: media for kind 5, colour kind for 1, preset number for 3. There is no
// partial match here; the first group takes over instead.
void CData::SelectPresetInSecondGroup(int value, int kind) {
    const DriverDevMode& d = *m_pDevMode;
    int ck = 0, media = 0, preset = 0;
    if (kind == 5)
        ck = d.pvColorKind, preset = d.pvPresetIndex, media = value;
    else if (kind == 1)
        ck = value, media = CurrentMediaIndex(), preset = d.pvPresetIndex;
    else if (kind == 3)
        ck = d.pvColorKind, media = CurrentMediaIndex(), preset = value;
    const Groups g = groupsOf(*this);
    for (int i = g.a; i < g.a + g.b; ++i) {
        const uint8_t* r = presetRecord(*this, i);
        if (r != nullptr && s16(r, 12) == ck && GetPrintSettingMediaIndex(i) == media &&
            s16(r, 0) == preset) {
            applyPreset(*this, i, false);
            return;
        }
    }
    SelectPresetInFirstGroup(ck, media);
}

// Matches media and preset number but not colour kind. Kind 4 ignores value and accepts the first
// preset for the current media.
void CData::SelectPresetInThirdGroup(int value, int kind) {
    const DriverDevMode& d = *m_pDevMode;
    int media = 0, preset = 0;
    bool anyPreset = false;
    if (kind == 5)
        media = value, preset = d.pvPresetIndex;
    else if (kind == 3)
        media = CurrentMediaIndex(), preset = value;
    else if (kind == 4)
        media = CurrentMediaIndex(), anyPreset = true;
    const Groups g = groupsOf(*this);
    int first = -1;
    for (int i = g.a + g.b; i < g.a + g.b + g.c; ++i) {
        const uint8_t* r = presetRecord(*this, i);
        if (r == nullptr || GetPrintSettingMediaIndex(i) != media)
            continue;
        if (anyPreset || s16(r, 0) == preset) {
            applyPreset(*this, i, false);
            return;
        }
        // Remembers the first preset with the right media, to be used when the preset number is
        // not found for that media.
        if (first < 0)
            first = i;
    }
    if (first >= 0)
        applyPreset(*this, first, false);
    else
        SelectPresetInFirstGroup(1, media);
}

void CData::SelectMediaForColorKind(int value) {
    DriverDevMode& d = *m_pDevMode;
    if (isPresetState(d.pvSettingSource))
        OnMediaTypeChanged(5, value);
    else
        SelectPresetInSecondGroup(value, 5);
    // The source is read again because either branch may have changed it; 2 and 7 become 5 once
    // the media has been chosen by hand.
    if (d.pvSettingSource != 5 && (d.pvSettingSource == 2 || d.pvSettingSource == 7))
        d.pvSettingSource = 5;
}

// ---- Colour presets ------------------------------------------------------------------------------------

void CData::ApplyColorPreset(int p) {
    // Each branch stores the new preset before calling ApplyDefaultColorMode, which looks up the
    // mode for the stored preset. Values without a branch, such as 5 and 7, only recalculate the
    // geometry.
    DriverDevMode& d = *m_pDevMode;
    const int preset = d.pvColorPreset;
    switch (p) {
    case 0:
        // Preset 0 is applied again while the colour mode is 3, the mode that belongs to preset 4,
        // so that its own default mode returns.
        if (!(preset == 0 && d.pvColorMode != 3)) {
            d.pvColorPreset = 0;
            ResetIcm();
            ApplyDefaultColorMode();
        }
        break;
    case 1:
        ApplyColorPresetOne();
        break;
    case 2:
        if (preset != 2) {
            // A colour preset makes the page colour; dmColor follows the colour kind.
            d.pvColorKind = 1;
            d.dmPublic.dmColor = 2;
            // The colour kind is already 1 at this point, so the default colour mode is read from
            // the kind 1 block.
            d.pvColorPreset = 2;
            ApplyDefaultColorMode();
            ResetIcm();
            d.pvFlags370 &= ~1u;
        }
        break;
    case 3:
    case 4:
        // Preset 3 is skipped when already set. Preset 4 is skipped only if the colour mode is
        // also still 3, its fixed default.
        if (!(preset == p && (p == 3 || d.pvColorMode == 3))) {
            d.pvColorPreset = static_cast<uint16_t>(p);
            ResetIcm();
            ApplyDefaultColorMode();
        }
        break;
    case 6:
        if (preset != 6) {
            d.pvColorPreset = 6;
            ApplyDefaultColorMode();
            ResetIcm();
        }
        break;
    default:
        break;
    }
    RecalcPrintGeometry(0);
}

void CData::ApplyColorPresetOne() {
    DriverDevMode& d = *m_pDevMode;
    if (d.pvColorPreset == 1)
        return;
    d.pvColorPreset = 1;
    ApplyDefaultColorMode();
    d.pvColorKind = 1;
    d.dmPublic.dmColor = 2;
    // Method 2 is system colour management (DMICMMETHOD_SYSTEM) and intent 2 is DMICM_CONTRAST.
    // When preset 1 was already set, the early return above leaves both as they are.
    d.dmPublic.dmICMMethod = 2;
    d.dmPublic.dmICMIntent = 2;
    int media = 0;
    GetMediaTypeAt0(static_cast<WORD>(CurrentMediaIndex()), &media);
    d.dmPublic.dmMediaType = static_cast<DWORD>(media);
}

void CData::ApplyColorPresetFromMode() {
    ApplyColorPreset(s16(optionBlock(*this), 24));
}

// Preset 4 has the fixed mode 3; the others read a word of the option block. For preset 3 and
// colour kind 0 that is word 36 of the block at 144, so byte 180 of the record. A preset without a
// word, or a missing block, gives 0.
int CData::GetDefaultColorMode() {
    const int preset = m_pDevMode->pvColorPreset;
    if (preset == 4)
        return 3;
    // The block word of the default colour mode for presets 0, 1, 2, 3, 6 and 7.
    static constexpr int kWord[8] = {30, 34, 32, 36, -1, -1, 38, 40};
    if (preset < 0 || preset > 7 || kWord[preset] < 0)
        return 0;
    const uint8_t* b = optionBlock(*this);
    return b == nullptr ? 0 : s16(b, kWord[preset]);
}

int CData::ApplyDefaultColorMode() {
    ApplySettingChange(12, GetDefaultColorMode());
    return 1;
}

// Takes the adjustment values from the first preset in the first group that has the same media
// type, colour kind and colour preset. Without such a preset nothing changes, not even the colour
// mode.
void CData::ApplyColorAdjustPreset() {
    DriverDevMode& d = *m_pDevMode;
    const int n = groupsOf(*this).a;
    for (int i = 0; i < n; ++i) {
        const uint8_t* r = presetRecord(*this, i);
        if (r == nullptr || s32(r, 8) != d.pvMediaTypeId || s16(r, 12) != d.pvColorKind ||
            u16(r, 16) != d.pvColorPreset)
            continue;
        ApplyDefaultColorMode();
        // From its start a preset record mirrors the settings that begin at pvPresetIndex, byte
        // 328 of the structure. Record bytes 22 to 23 therefore go to 350 and bytes 44 to 69 to
        // 372. Moving a field in this range breaks the copy.
        auto* image = reinterpret_cast<uint8_t*>(&d.pvPresetIndex);
        std::memcpy(image + (350 - 328), r + (350 - 328), 2);
        std::memcpy(image + (372 - 328), r + (372 - 328), 26);
        return;
    }
}

void CData::ApplyColorPresetIcm() {
    DriverDevMode& d = *m_pDevMode;
    // Preset 1 chooses between system (2) and driver (3) colour management by pvIcmMode. Other
    // presets reset the ICM settings, but only if dmFields marks the method as set (DM_ICMMETHOD).
    if (d.pvColorPreset == 1)
        d.dmPublic.dmICMMethod = d.pvIcmMode == 1 ? 2 : 3;
    else if (d.dmPublic.dmFields & 0x800000)
        ResetIcm();
    int media = 0;
    GetMediaTypeAt0(static_cast<WORD>(CurrentMediaIndex()), &media);
    d.dmPublic.dmMediaType = static_cast<DWORD>(media);
}

int CData::IsColorModeIndirect() {
    const int m = m_pDevMode->pvColorMode;
    return m == 4 || m == 5 || m == 7 ? 1 : 0;
}

void CData::ClearFlags368() {
    m_pDevMode->pvFlags368 = 0;
}

// ---- Print mode ----------------------------------------------------------------------------------------

void CData::ApplyPrintModeResolution() {
    DriverDevMode& d = *m_pDevMode;
    const uint8_t* r = record(*this, 8, CurrentPrintModeIndex());
    const int x = s16(r, 40), y = s16(r, 42);
    d.dmPublic.dmPrintQuality = static_cast<short>(x);
    d.dmPublic.dmYResolution = static_cast<short>(y);
    d.pvResolution[0] = d.pvResolution2[0] = x;
    d.pvResolution[1] = d.pvResolution2[1] = y;
    d.pvPair9816[0] = s16(r, 44);
    d.pvPair9816[1] = s16(r, 46);
    // With a negative pvMultiPage only the public resolution is halved, 720 to 360 or 540 to 270;
    // the private pairs keep the mode's values. Both axes must match, so 720 by 360 stays
    // unchanged.
    if (d.pvMultiPage < 0) {
        if (x == 720 && y == 720)
            d.dmPublic.dmPrintQuality = d.dmPublic.dmYResolution = 360;
        else if (x == 540 && y == 540)
            d.dmPublic.dmPrintQuality = d.dmPublic.dmYResolution = 270;
    }
}

void CData::OnMediaTypeChanged(int kind, int value) {
    int media = 0, group = 0;
    if (kind == 6) {
        media = CurrentMediaIndex();
        group = value;
    } else if (kind == 5) {
        group = s16(record(*this, 8, CurrentPrintModeIndex()), 4);
        media = value;
    }
    // With bits at 0, a score below 3 means that no usable mode has both this media and the
    // current colour kind. The kind is then changed to one the media offers, and the search is
    // repeated.
    if (FindBestPrintMode(0xF3, 0, media, group, -1, 0) < 3) {
        SelectColorKindForMedia(media);
        FindBestPrintMode(0xF3, 0, media, group, -1, 0);
    }
    ApplyModeOptionFlags();
    // Runs after ApplyModeOptionFlags because kind 2 starts from the flags just set, lets the
    // block override them and copies the result to pvFlags448.
    ApplyPrintModeOptionFlags(2);
    ApplyPrintModeOption4(1);
    if (m_pDevMode->pvSelectionState == 0)
        ApplyPrintModeOptionDefaults();
    ApplyOptionRecordToFlags();
    if (kind == 5) {
        PrintModeOptions options{};
        if (GetPrintModeOptions(&options))
            ApplyOptionRecordFlags(options);
        if (m_pDevMode->pvColorPreset == 1)
            SelectMediaProfiles(LoadProfiles(0) != 2 ? 1 : 0);
    }
}

// The first usable print mode for the media decides, preferring kind 1, then 0, then 2: a kinds
// word of 9 (bits 1 and 8) gives kind 0. Modes with bit 128 in word +24 are passed over unless
// GetHiddenModeAllowance permits them.
void CData::SelectColorKindForMedia(int m) {
    DriverDevMode& d = *m_pDevMode;
    for (int i = 0, n = printModeCount(*this); i < n; ++i) {
        const uint8_t* r = record(*this, 8, i);
        if (r == nullptr || (!GetHiddenModeAllowance() && (u32(r, 24) & 128)) ||
            GetMediaTypeIndexOfPrintMode(static_cast<WORD>(i)) != m)
            continue;
        const uint16_t kinds = u16(r, 48);
        if (kinds & 2) {
            d.pvColorKind = 1;
            d.dmPublic.dmColor = 2;
        } else if (kinds & 1) {
            d.pvColorKind = 0;
            d.dmPublic.dmColor = 1;
        } else if (kinds & 8) {
            d.pvColorKind = 2;
            d.dmPublic.dmColor = 2;
        }
        return;
    }
}

// Scores print modes by how many conditions they meet in a row, applies the best one and returns
// its score. A value of -1 for m, g or w matches anything. The fallback is applied when no mode
// scores above 0, so the call changes the print mode even if it finds nothing.
int CData::FindBestPrintMode(int mask, int bits, int m, int g, int w, int fallback) {
    const DriverDevMode& d = *m_pDevMode;
    int sourceIndex = -1;
    for (int i = 0, n = sourceCount(*this); i < n && sourceIndex < 0; ++i)
        if (s16(record(*this, 3, i), 0) == d.dmPublic.dmDefaultSource)
            sourceIndex = i;
    // An unknown paper source gives an empty bit, which rules out every mode and leaves the
    // fallback.
    const uint32_t sourceBit = sourceIndex < 0 ? 0u : 1u << ((2 * sourceIndex) & 31);
    // A group whose kind entry is 14 sits one lower for monochrome.
    if (g != -1 && d.pvColorKind == 0 && s16(record(*this, 7, g), 0) == 14)
        --g;
    const uint32_t kind = kindBit(d.pvColorKind);
    int best = 0, chosen = fallback;
    for (int i = 0, n = printModeCount(*this); i < n; ++i) {
        const uint8_t* r = record(*this, 8, i);
        if (r == nullptr || (!GetHiddenModeAllowance() && (u32(r, 24) & 128)) || !(u32(r, 16) & sourceBit))
            continue;
        const uint32_t options = u32(r, 20);
        const bool supports = (u16(r, 48) & kind) != 0;
        const int media = GetMediaTypeIndexOfPrintMode(static_cast<WORD>(i));
        // Option bits come in pairs, and a pair that bits asks about must be equal in the mode.
        // Asking for 0x40 accepts options 0x50, since the pair 0x30 was not asked about, but
        // rejects 0x80.
        bool pairs = true;
        for (uint32_t pair : {0xC0u, 0x30u, 0x03u})
            if ((static_cast<uint32_t>(bits) & pair) && ((static_cast<uint32_t>(bits) ^ options) & pair))
                pairs = false;
        // The order is the priority, because counting stops at the first failure: a mode with the
        // right media but the wrong group scores 3, even if its word +6 matches.
        const bool levels[7] = {
            bits == 0 || ((static_cast<uint32_t>(mask) & options & static_cast<uint32_t>(bits)) && supports &&
                          media == m),
            supports,
            m == -1 || media == m,
            g == -1 || g == s16(r, 4),
            w == -1 || w == s16(r, 6),
            bits == 0 || pairs,
            (options & 0x40) && (u32(record(*this, 8, optionModeOf(*this, i, d.pvColorKind)), 20) & 64),
        };
        int level = 0;
        while (level < 7 && levels[level])
            ++level;
        if (level > best) {
            best = level;
            chosen = i;
        }
        // Six conditions are enough to stop when the mode keeps the current mode id or no group
        // was asked for. Such a mode is chosen even over an earlier one with an equal or higher
        // score.
        if (level >= 6 && (s16(r, 0) == d.pvModeId || g == -1)) {
            chosen = i;
            break;
        }
    }
    ApplyPrintModeAt(static_cast<WORD>(chosen));
    return best;
}

// ---- Options -------------------------------------------------------------------------------------------

int CData::GetPrintModeOptions(PrintModeOptions* o) {
    // Returns 0 and leaves the output untouched when the current mode is hidden or lacks the
    // colour kind. The values themselves come from the option mode's block and are filled in by
    // position, so the member order of PrintModeOptions matters.
    const DriverDevMode& d = *m_pDevMode;
    const uint8_t* r = record(*this, 8, CurrentPrintModeIndex());
    if (o == nullptr || r == nullptr || (!GetHiddenModeAllowance() && (u32(r, 24) & 128)) ||
        !(u16(r, 48) & kindBit(d.pvColorKind)))
        return 0;
    const uint8_t* b = optionBlock(*this);
    if (b == nullptr)
        return 0;
    *o = PrintModeOptions{s16(b, 10), s16(b, 12), s16(b, 8),  s16(b, 18), s16(b, 22), s16(b, 14),
                          s16(b, 46), s16(b, 26), s16(b, 48), s16(b, 50), s16(b, 16)};
    return 1;
}

void CData::ApplyOptionRecord() {
    PrintModeOptions o{};
    if (GetPrintModeOptions(&o))
        ApplyOptionRecordKind(o);
}

void CData::ApplyOptionRecordKind(const PrintModeOptions& o) {
    DriverDevMode& d = *m_pDevMode;
    // The allowed-values bit of pvWord342 values 0..3.
    static constexpr uint16_t kBit[4] = {8, 2, 4, 1};
    // An allowed set of 0 means no restriction, and a pvWord342 above 3 is left alone, which also
    // keeps the table index in range.
    const uint16_t allowed = static_cast<uint16_t>(o.allowed342) & 15;
    if (allowed == 0 || d.pvWord342 > 3 || (allowed & kBit[d.pvWord342]))
        return;
    // Order of preference for the replacement. With allowed = 6 (bits 2 and 4) a current value of
    // 3 is refused, and the first permitted value is 1.
    for (uint16_t v : {3, 1, 2, 0})
        if (allowed & kBit[v]) {
            d.pvWord342 = v;
            return;
        }
}

// Drops a colour preset that the print mode's presetFlags do not permit. It reads pvWord342, so
// ApplyOptionRecordKind should have settled that value first.
void CData::ApplyOptionRecordFlags(const PrintModeOptions& o) {
    DriverDevMode& d = *m_pDevMode;
    const int F = o.presetFlags;
    auto reset = [&] {
        d.pvColorPreset = 0;
        d.dmPublic.dmICMMethod = 3;
        ApplyDefaultColorMode();
    };
    // Bit 4 permits preset 1 while pvWord342 is 0; the values 3, 1 and 2 need bits 8, 0x10 and
    // 0x20. With flags 0x14 preset 1 survives for value 1 but is reset for value 3.
    if (!(F & 4) || d.pvWord342 != 0) {
        const int w = d.pvWord342;
        if (d.pvColorPreset == 1 &&
            !(((F & 8) && w == 3) || ((F & 0x10) && w == 1) || ((F & 0x20) && w == 2)))
            reset();
    }
    if (!(F & 2) && d.pvColorPreset == 2)
        reset();
    if (!(F & 0x200) && d.pvColorPreset == 6)
        ApplyColorPresetFromMode();
    if (!(F & 0x400) && d.pvColorPreset == 7) {
        // The reset has already stored preset 0, so the adjustment values are looked up for preset
        // 0, not 7.
        reset();
        ApplyColorAdjustPreset();
    }
}

void CData::ApplyPrintModeOptionDefaults() {
    DriverDevMode& d = *m_pDevMode;
    PrintModeOptions o{};
    // If this fails the options stay zero: the option kinds then change no flag, but presets 1, 2,
    // 6 and 7 count as not permitted.
    GetPrintModeOptions(&o);
    ApplyOptionRecordKind(o);
    uint32_t& f = d.pvFlags444;
    if (o.option1Kind == 1)
        f |= 1;
    else if (o.option1Kind == 2)
        f &= ~1u;
    if (o.option2Kind == 1 || o.option2Kind == 4)
        f |= 2;
    else if (o.option2Kind == 3 || o.option2Kind == 5)
        f &= ~2u;
    // The print mode's own option word is applied after the block's kinds and overrides them.
    // Where both bits of a pair are set, the clearing one wins because it is tested last.
    const uint32_t modeOptions = u32(record(*this, 8, CurrentPrintModeIndex()), 20);
    if (modeOptions & 16)
        f |= 2;
    if (modeOptions & 32)
        f &= ~2u;
    if (o.option4Kind == 1)
        f |= 4;
    else if (o.option4Kind == 2)
        f &= ~4u;
    if (modeOptions & 1)
        f |= 4;
    if (modeOptions & 2)
        f &= ~4u;
    ApplyOptionRecordFlags(o);
    d.pvFlags448 = d.pvFlags444 & 3;
}

// Takes the forced switches from the option mode's word +20, whereas ApplyPrintModeOptionDefaults
// reads that word from the current mode. It touches pvFlags444 alone.
void CData::ApplyModeOptionFlags() {
    DriverDevMode& d = *m_pDevMode;
    const uint8_t* option = record(*this, 8, optionModeOf(*this, CurrentPrintModeIndex(), d.pvColorKind));
    const uint32_t bits = u32(option, 20);
    if (bits & 16)
        d.pvFlags444 |= 2;
    if (bits & 32)
        d.pvFlags444 &= ~2u;
    if (bits & 64)
        d.pvFlags444 |= 1;
    if (bits & 128)
        d.pvFlags444 &= ~1u;
}

// Kind 2 starts from the switches as they are, kind 1 from the block's defaults, where 0 means on
// and 3 (first switch) or 2 (second) means off. Values by which the block forces a switch win in
// both cases.
void CData::ApplyPrintModeOptionFlags(int kind) {
    DriverDevMode& d = *m_pDevMode;
    const uint8_t* b = optionBlock(*this);
    const int a = s16(b, 10), bk = s16(b, 12);
    int f = 0, g = 0;
    if (kind == 2) {
        g = (d.pvFlags444 & 1) ? 1 : 2;
        f = (d.pvFlags444 & 2) ? 1 : 2;
    } else if (kind == 1) {
        f = bk == 2 ? 2 : bk == 0 ? 1 : 0;
        g = a == 3 ? 2 : a == 0 ? 1 : 0;
    }
    auto both = [&](uint32_t bit, bool on) {
        d.pvFlags444 = dataRulesColorWithBit(d.pvFlags444, bit, on);
        d.pvFlags448 = dataRulesColorWithBit(d.pvFlags448, bit, on);
    };
    if (a == 1 || g == 1) {
        both(1, true);
        // Needed when the block forces the switch on while it was off: g is then 2, and without
        // this the next test would clear the bit again. The same holds for f below.
        g = 1;
    }
    if (a == 2 || g == 2)
        both(1, false);
    if (bk == 1 || bk == 4 || f == 1) {
        both(2, true);
        f = 1;
    }
    if (bk == 3 || bk == 5 || f == 2)
        both(2, false);
}

void CData::ApplyPrintModeOption4(int keep) {
    DriverDevMode& d = *m_pDevMode;
    // Values 1 and 2 force the switch on or off. Values 0 and 3 are mere defaults, on and off, and
    // are ignored when keep is set.
    const int e = s16(optionBlock(*this), 8);
    if ((e == 0 && !keep) || e == 1)
        d.pvFlags444 |= 4;
    else if ((e == 3 && !keep) || e == 2)
        d.pvFlags444 &= ~4u;
}

void CData::ApplyOptionFlag8(const PrintModeOptions& o) {
    if (o.option8Kind == 1)
        m_pDevMode->pvFlags444 |= 8;
    else if (o.option8Kind == 2)
        m_pDevMode->pvFlags444 &= ~8u;
}

void CData::ApplyOptionRecordToFlags() {
    PrintModeOptions o{};
    if (GetPrintModeOptions(&o))
        ApplyOptionFlag8(o);
}

// The option switches search the print mode that has the option, staying as close as they can to the
// current one (group, mode word, media).
void CData::ApplyOption14(int value) {
    DriverDevMode& d = *m_pDevMode;
    const int i = CurrentPrintModeIndex();
    const uint8_t* r = record(*this, 8, i);
    d.pvFlags444 = dataRulesColorWithBit(d.pvFlags444, 1, value != 0);
    d.pvFlags448 = dataRulesColorWithBit(d.pvFlags448, 1, value != 0);
    // Asks for bit 64 to switch on or 128 to switch off. The current mode is the fallback, so the
    // print mode stays if none offers the option.
    FindBestPrintMode(0xC0, value != 0 ? 64 : 128, CurrentMediaIndex(), s16(r, 4), s16(r, 6), i);
    // Read after the search, because the block belongs to the mode just applied. If it forces the
    // first switch, the second one starts from the block's default; otherwise both keep their
    // present values.
    const int option1 = s16(optionBlock(*this), 10);
    ApplyPrintModeOptionFlags(option1 != 0 && option1 != 3 ? 1 : 2);
    ApplyPrintModeOption4(1);
}

void CData::ApplyOption15(int value) {
    DriverDevMode& d = *m_pDevMode;
    const int i = CurrentPrintModeIndex();
    const uint8_t* r = record(*this, 8, i);
    // This switch is not mirrored in pvFlags448, which takes only the first two bits, as in
    // ApplyPrintModeOptionDefaults.
    d.pvFlags444 = dataRulesColorWithBit(d.pvFlags444, 4, value != 0);
    FindBestPrintMode(3, value != 0 ? 1 : 2, CurrentMediaIndex(), s16(r, 4), s16(r, 6), i);
    ApplyPrintModeOptionFlags(2);
}

void CData::ApplyOption16(int value) {
    DriverDevMode& d = *m_pDevMode;
    const int i = CurrentPrintModeIndex();
    const uint8_t* r = record(*this, 8, i);
    d.pvFlags444 = dataRulesColorWithBit(d.pvFlags444, 2, value != 0);
    d.pvFlags448 = dataRulesColorWithBit(d.pvFlags448, 2, value != 0);
    // Must come before the search, which takes word +6 of this same record as its w argument.
    if (value == 0 && (u32(r, 20) & 1024)) {
        // Only the object's loaded copy of the model data changes; the model file is never written.
        const WORD one = 1;
        SetPrintModeAt6(static_cast<WORD>(i), &one);
    }
    FindBestPrintMode(0x30, value != 0 ? 16 : 32, CurrentMediaIndex(), s16(r, 4), s16(r, 6), i);
    ApplyPrintModeOptionFlags(2);
}

void CData::ApplyOption17(int value) {
    const uint8_t* r = record(*this, 8, CurrentPrintModeIndex());
    // Mask 0xF3 covers the three option pairs, so the search asks for the mode's present options
    // and changes only word +6: options 0x455 give bits 0x51. Unlike the other switches, it falls
    // back to print mode 0.
    FindBestPrintMode(0xF3, static_cast<int>(u32(r, 20) & 0xF3), CurrentMediaIndex(), s16(r, 4),
                      value != 0 ? 1 : 0, 0);
    ApplyPrintModeOptionFlags(2);
    ApplyPrintModeOption4(1);
    RecalcPrintGeometry(0);
    RefreshOutputExtent();
}
