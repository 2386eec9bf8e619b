// Print-setting records and print modes: the lookups by media and mode id, the record matches, the
// application of a record that keeps the user's option bytes, and the print-mode, gamma, selection and
// level questions built on them.
#include "c_data.h"
#include "c_data_fields.h"

#include <winspool.h>

#include <cstring>
#include <vector>

namespace {

// Looks up print modes by media id and mode id, follows a mode to its variant for a colour kind,
// and reads gamma, levels and flags from that variant. A print-setting record is a 144-byte image
// of the DEVMODE from byte 328, so matching compares that block and applying copies over it. The
// validation methods fill what the caller left out from the DEVMODE and return one bit per refused
// item. The lookups share hiddenModes_: while it is nonzero they also find hidden modes.
constexpr size_t kRecordOffset = 328, kRecordSize = 144;

// The DEVMODE byte each model option bit keeps; byte 415 has none.
struct KeptOption {
    uint32_t bit;
    size_t byte;
};
// These bytes lie inside the block from 328 to 471 that applying a record overwrites, which is why
// they must be saved; byte 408 is byte 80 of the record.
constexpr KeptOption kKeptOptions[] = {{1, 408},  {2, 409},  {4, 410},   {8, 411},   {16, 412},
                                       {32, 413}, {64, 414}, {128, 416}, {256, 417}, {512, 418}};

constexpr int kStandardGamma[] = {180, 220};
constexpr int kExtendedGamma[] = {160, 180, 200, 220, 240};

// Partner ids by id; F is bit 512 of HeaderFlagsC.
struct PairedId {
    int id, withF, withoutF;
};
// Each column is its own inverse, so mapping twice under the same F gives the id back: with F 0
// goes to 10 and 10 to 0, without F 0 goes to 12 and 12 to 0. A new pair needs a row for both ids.
constexpr PairedId kPairedIds[] = {
    {0, 10, 12},  {1, 41, 1},   {2, 4, 4},    {4, 2, 2},    {10, 0, 10},  {12, 12, 0},  {33, 34, 33},
    {34, 33, 34}, {35, 37, 37}, {37, 35, 35}, {36, 38, 38}, {38, 36, 36}, {41, 1, 41},  {42, 43, 43},
    {43, 42, 42}, {46, 47, 47}, {47, 46, 46}, {48, 49, 49}, {49, 48, 48}, {50, 51, 51}, {51, 50, 50},
};

// The variant id of a print mode for a colour kind: kind 1 at +50, kind 0 at +52, kind 2 at +54.
int variantOffset(int colorKind) {
    // Other colour kinds have no variant; -1 tells the callers not to read the row.
    return colorKind == 1 ? 50 : colorKind == 0 ? 52 : colorKind == 2 ? 54 : -1;
}

uint8_t* devModeBytes(DriverDevMode* d) {
    return reinterpret_cast<uint8_t*>(d);
}

} // namespace

// ---- Print modes ---------------------------------------------------------------------------------------

bool CData::isModeUsable(WORD mode) {
    // Bit 128 at +24 marks a hidden mode, which passes only while hiddenModes_ is nonzero.
    return hiddenModes_ != 0 || !TestPrintModeAt24(mode, 128);
}

bool CData::findPrintMode(int mediaId, int modeId, WORD* index) {
    int count = 0;
    GetPrintModeCount(&count);
    // The first usable row with both ids wins. On failure the caller's index is left as it was,
    // and a null index just asks whether the mode exists.
    for (int i = 0; i < count; ++i) {
        const WORD w = static_cast<WORD>(i);
        const uint8_t* r = RecordBytes(cdata::kPrintModes, w, nullptr);
        if (r != nullptr && cdata::s16(r, 0) == modeId && cdata::s32(r, 12) == mediaId && isModeUsable(w)) {
            if (index != nullptr)
                *index = w;
            return true;
        }
    }
    return false;
}

// 0 both for print mode 0 and for no match; findPrintMode tells them apart.
WORD CData::FindPrintModeIndex(int mediaId, int modeId) {
    WORD index = 0;
    return findPrintMode(mediaId, modeId, &index) ? index : 0;
}

WORD CData::GetCurrentPrintModeIndex() {
    return FindPrintModeIndex(m_pDevMode->pvMediaTypeId, m_pDevMode->pvModeId);
}

WORD CData::variantOf(WORD mode, int colorKind, bool* found) {
    const uint8_t* r = RecordBytes(cdata::kPrintModes, mode, nullptr);
    const int offset = variantOffset(colorKind);
    WORD index = 0;
    // The variant is searched under the row's own media id: for kind 2 the mode id at +54 is
    // looked for among modes with the same value at +12. A variant that is hidden counts as not
    // found unless hiddenModes_ allows it.
    const bool ok =
        r != nullptr && offset >= 0 && findPrintMode(cdata::s32(r, 12), cdata::s16(r, offset), &index);
    if (found != nullptr)
        *found = ok;
    return index;
}

WORD CData::GetLinkedPrintMode50(WORD mode) {
    // No found flag is passed here or in the next three wrappers, so their 0 can mean print mode 0
    // or no variant.
    return variantOf(mode, 1, nullptr);
}
WORD CData::GetLinkedPrintMode52(WORD mode) {
    return variantOf(mode, 0, nullptr);
}
WORD CData::GetLinkedPrintMode54(WORD mode) {
    return variantOf(mode, 2, nullptr);
}
WORD CData::GetColorVariantMode(int colorKind, WORD mode) {
    return variantOf(mode, colorKind, nullptr);
}

int CData::IsPaperIndexOutOfRange() {
    int count = 0;
    GetPaperSizeCount(&count);
    return GetPaperIndex() >= count ? 1 : 0;
}

int CData::ChooseModeIdInPrintModes(int modeId) {
    int count = 0, first = 0;
    bool any = false;
    GetPrintModeCount(&count);
    // Keeps the wanted id if the current media has a usable mode with it, otherwise falls back to
    // the media's first usable mode, or 0 when it has none.
    for (int i = 0; i < count; ++i) {
        const WORD w = static_cast<WORD>(i);
        const uint8_t* r = RecordBytes(cdata::kPrintModes, w, nullptr);
        if (r == nullptr || cdata::s32(r, 12) != m_pDevMode->pvMediaTypeId || !isModeUsable(w))
            continue;
        if (cdata::s16(r, 0) == modeId)
            return modeId;
        // A separate flag marks the first hit, because a stored id of 0 could not be told from no
        // hit yet.
        if (!any)
            first = cdata::s16(r, 0);
        any = true;
    }
    return first;
}

namespace {
int chooseInRecords(CData& data, int from, int to, int mediaId, int modeId) {
    int first = 0;
    bool any = false;
    // The range is half-open, and an empty one gives 0. Unlike ChooseModeIdInPrintModes, this does
    // not ask whether the mode is usable.
    for (int i = from; i < to; ++i) {
        const uint8_t* r = data.RecordBytes(cdata::kPrintSettings, static_cast<WORD>(i), nullptr);
        if (r == nullptr || cdata::s32(r, 8) != mediaId)
            continue;
        if (cdata::s16(r, 6) == modeId)
            return modeId;
        if (!any)
            first = cdata::s16(r, 6);
        any = true;
    }
    return first;
}
} // namespace

int CData::ChooseModeIdInGroupA(int modeId) {
    int a = 0;
    GetPrintSettingCountA(&a);
    return chooseInRecords(*this, 0, a, m_pDevMode->pvMediaTypeId, modeId);
}
int CData::ChooseModeIdInGroupC(int modeId) {
    int ab = 0, abc = 0;
    SumPrintSettingCountAB(&ab);
    SumPrintSettingCountABC(&abc);
    return chooseInRecords(*this, ab, abc, m_pDevMode->pvMediaTypeId, modeId);
}

// ---- Print-setting records -----------------------------------------------------------------------------

WORD CData::GetPrintSettingMediaIndex(WORD record) {
    const uint8_t* r = RecordBytes(cdata::kPrintSettings, record, nullptr);
    if (r == nullptr)
        return 0;
    // The media is reached through the record's print mode. If that mode is not found the lookup
    // yields 0, so the answer is the media of print mode 0.
    return static_cast<WORD>(
        GetMediaTypeIndexOfPrintMode(FindPrintModeIndex(cdata::s32(r, 8), cdata::s16(r, 6))));
}

WORD CData::FindPrintSettingForPreset(int preset) {
    int b = 0;
    GetPrintSettingCountB(&b);
    const WORD media = GetCurrentMediaTypeIndex();
    for (int i = 0; i < b; ++i) {
        const WORD w = static_cast<WORD>(i);
        const uint8_t* r = RecordBytes(cdata::kPrintSettings, w, nullptr);
        // The media test comes last because it scans the print modes for each record. Without a
        // match the answer is 0, the same as for record 0.
        if (r != nullptr && cdata::s16(r, 0) == preset && cdata::s16(r, 12) == m_pDevMode->pvColorKind &&
            GetPrintSettingMediaIndex(w) == media)
            return w;
    }
    return 0;
}

WORD CData::FindPrintSettingForSelection() {
    return FindPrintSettingForPreset(m_pDevMode->pvPresetIndex);
}

int CData::FindMatchingPrintSetting(int groupKind, WORD* index) {
    int a = 0, b = 0, ab = 0, abc = 0;
    GetPrintSettingCountA(&a);
    GetPrintSettingCountB(&b);
    SumPrintSettingCountAB(&ab);
    SumPrintSettingCountABC(&abc);
    int from = 0, to = 0;
    // Each kind names a half-open range: with a = 4, b = 10 and abc = 17, kind 0 scans 0 to 3,
    // kind 1 scans 4 to 13 and kind 4 scans 14 to 16. An unlisted kind returns before the caller's
    // index is touched.
    switch (groupKind) {
    case 0:
        to = a;
        break;
    case 1:
        from = a;
        to = a + b;
        break;
    case 4:
        from = a + b;
        to = abc;
        break;
    case 6:
        GetPrintSettingCountAB(&to);
        break;
    default:
        return 0;
    }
    uint8_t current[kRecordSize];
    std::memcpy(current, devModeBytes(m_pDevMode) + kRecordOffset, kRecordSize);
    // Cleared before the scan, so a search without a match leaves 0 in the index and the return
    // value must be checked.
    if (index != nullptr)
        *index = 0;
    for (int i = from; i < to; ++i)
        if (ComparePrintSettingRecord(static_cast<WORD>(i), current, kRecordSize)) {
            if (index != nullptr)
                *index = static_cast<WORD>(i);
            return 1;
        }
    return 0;
}

// A record that cannot be read changes nothing.
void CData::ApplyPrintSettingKeepingOptions(WORD record) {
    // The record is read into a local buffer first, so a failed read cannot leave the DEVMODE half
    // changed.
    uint8_t local[kRecordSize];
    if (!CopyPrintSettingRecord(record, local, kRecordSize))
        return;
    uint8_t* bytes = devModeBytes(m_pDevMode);
    // Saved before the copy below, which overwrites these bytes with the record's values.
    uint8_t kept[std::size(kKeptOptions)];
    for (size_t i = 0; i < std::size(kKeptOptions); ++i)
        kept[i] = bytes[kKeptOptions[i].byte];
    std::memcpy(bytes + kRecordOffset, local, kRecordSize);
    // Only bytes whose option bit the model has get the user's value back; the others keep what
    // the record brought.
    for (size_t i = 0; i < std::size(kKeptOptions); ++i)
        if (TestOptionBits(kKeptOptions[i].bit))
            bytes[kKeptOptions[i].byte] = kept[i];
}

// ---- Media selection and gamma -------------------------------------------------------------------------

int CData::GetMediaSelection(int* modeIndex, int* colorKind, int* colorPreset, int* colorMode,
                             int* gammaFixed, int from, int favorite) {
    int mode = -1, kind = -1, preset = -1, cmode = -1, fixed = 1;
    auto publish = [&](int result) {
        // On failure the three colour values become -1 even if some were already read, so a caller
        // never sees a partial favourite. The mode index keeps whatever was reached and gammaFixed
        // stays 1.
        if (result == 0)
            kind = preset = cmode = -1;
        if (modeIndex != nullptr)
            *modeIndex = mode;
        if (colorKind != nullptr)
            *colorKind = kind;
        if (colorPreset != nullptr)
            *colorPreset = preset;
        if (colorMode != nullptr)
            *colorMode = cmode;
        if (gammaFixed != nullptr)
            *gammaFixed = fixed;
        return result;
    };
    const DriverDevMode& d = *m_pDevMode;
    int media = 0;
    // 0 reads the current DEVMODE and 1 a stored favourite; another value fails.
    if (from == 0) {
        media = d.pvMediaTypeId;
        mode = GetCurrentPrintModeIndex();
        kind = d.pvColorKind;
        preset = d.pvColorPreset;
        cmode = d.pvColorMode;
    } else if (from == 1) {
        const WORD f = static_cast<WORD>(favorite);
        int modeId = 0;
        if (!GetFavoriteMediaTypeId(f, &media) || !GetFavoriteModeId(f, &modeId) ||
            !GetFavoriteColorKind(f, &kind) || !GetFavoriteColorPreset(f, &preset) ||
            !GetFavoriteColorMode(f, &cmode))
            return publish(0);
        mode = FindPrintModeIndex(media, modeId);
    } else {
        return publish(0);
    }
    const int offset = variantOffset(kind);
    const uint8_t* r = RecordBytes(cdata::kPrintModes, static_cast<WORD>(mode), nullptr);
    if (offset < 0 || r == nullptr)
        return publish(0);
    // From here the mode is the variant for the colour kind, not the selected mode itself, and
    // callers use it to read the variant's gamma data.
    mode = FindPrintModeIndex(media, cdata::s16(r, offset));
    // Gamma is free for colour kinds other than 1. For kind 1 a nonzero preset fixes it, and
    // preset 0 leaves it to the variant's flag for the colour mode.
    if (kind != 1)
        fixed = 0;
    else if (preset != 0)
        fixed = 1;
    else
        fixed = TestPrintModeSubFlag(static_cast<WORD>(mode), kind, cmode) ? 0 : 1;
    return publish(1);
}

int CData::GetDefaultGamma(int* gammaFixed, int from, int favorite) {
    // The base value stands when no selection can be read; the failed call has then already set
    // gammaFixed to 1.
    int gamma = TestHeaderFlagsD(256) ? 220 : TestHeaderFlagsA(64) ? 180 : 150;
    int mode = 0, kind = 0, preset = 0, cmode = 0;
    if (!GetMediaSelection(&mode, &kind, &preset, &cmode, gammaFixed, from, favorite))
        return gamma;
    // The order matters for kind 1: preset 3 with colour mode 6 gives 220, because the preset is
    // tested first.
    if (kind == 2)
        gamma = 220;
    else if (kind == 1 && preset == 3)
        gamma = 220;
    else if (kind == 1 && cmode == 6)
        gamma = 180;
    int v = 0;
    // A value stored for the variant overrides all of the choices above, but only on models with
    // header bit 128 and when the read succeeds.
    if (TestHeaderFlagsD(128) && GetPrintModeSubValue(static_cast<WORD>(mode), &v, kind, cmode))
        gamma = v;
    return gamma;
}

int CData::GetGammaList(int* count, int* list, int* extended, int from, int favorite) {
    int mode = 0, kind = 0, preset = 0, cmode = 0, fixed = 0;
    if (!GetMediaSelection(&mode, &kind, &preset, &cmode, &fixed, from, favorite))
        return 0;
    const int* values = kStandardGamma;
    int n = static_cast<int>(std::size(kStandardGamma));
    int ext = 0;
    // Kind 2 offers five values with header bit 0x8000 and none without it; the other kinds offer
    // 180 and 220.
    if (kind == 2) {
        values = kExtendedGamma;
        ext = TestHeaderFlagsB(0x8000) ? 1 : 0;
        n = ext ? static_cast<int>(std::size(kExtendedGamma)) : 0;
    }
    // No size is passed in, so the caller's array must have room for five ints.
    if (list != nullptr)
        std::memcpy(list, values, sizeof(int) * static_cast<size_t>(n));
    if (count != nullptr)
        *count = n;
    if (extended != nullptr)
        *extended = ext;
    return 1;
}

int CData::ResolveGamma(int keep, int from, int favorite) {
    int candidate = 0;
    if (from == 0) {
        candidate = m_pDevMode->pvWord350;
    } else if (from == 1) {
        int count = 0;
        GetFavoriteCount(&count);
        if (favorite >= 0 && favorite < count) {
            // The favourite is read into a full-size temporary copy. If that fails, the candidate
            // stays 0, which is in neither list, and the default is returned.
            std::vector<uint8_t> copy(kDevModeSize);
            if (GetFavoriteDevMode(static_cast<WORD>(favorite), copy.data(), kDevModeSize))
                candidate = reinterpret_cast<const DriverDevMode*>(copy.data())->pvWord350;
        }
    }
    int n = 0, list[std::size(kExtendedGamma)] = {};
    if (GetGammaList(&n, list, nullptr, from, favorite)) {
        int fixed = 1;
        const int d = GetDefaultGamma(&fixed, from, favorite);
        // A listed value is kept if the caller insists, if gamma is free, or if it equals the
        // default. With gamma fixed at 180 and a candidate of 220, keep = 0 gives 180 and keep = 1
        // gives 220.
        for (int i = 0; i < n; ++i)
            if (list[i] == candidate && (keep != 0 || fixed == 0 || candidate == d))
                return candidate;
    }
    return GetDefaultGamma(nullptr, from, favorite);
}

int CData::GetGammaListStates(int* count, int (*pairs)[2]) {
    int n = 0, list[std::size(kExtendedGamma)] = {};
    GetGammaList(&n, list, nullptr, 0, 0);
    int fixed = 0;
    const int d = GetDefaultGamma(&fixed, 0, 0);
    if (pairs != nullptr)
        for (int i = 0; i < n; ++i) {
            pairs[i][0] = list[i];
            // With a fixed gamma only the default is marked 1: for 180 the pairs are {180, 1} and
            // {220, 0}. With a free gamma each value is marked 1.
            pairs[i][1] = fixed == 1 ? (list[i] == d ? 1 : 0) : 1;
        }
    if (count != nullptr)
        *count = n;
    return 1;
}

// ---- Print-mode switch and its rules -------------------------------------------------------------------

// A linked mode may be hidden: it is looked for among all modes, and selecting it allows hidden modes.
int CData::SelectPrintModeForMedia() {
    // Cleared first so that the current mode is looked up among the modes that are not hidden; if
    // no linked mode is found it stays cleared.
    hiddenModes_ = 0;
    const uint8_t* current = RecordBytes(cdata::kPrintModes, GetCurrentPrintModeIndex(), nullptr);
    const int linked = current != nullptr ? cdata::s16(current, 30) : 0;
    int count = 0;
    GetPrintModeCount(&count);
    for (int i = 0; i < count; ++i) {
        const uint8_t* r = RecordBytes(cdata::kPrintModes, static_cast<WORD>(i), nullptr);
        if (r != nullptr && cdata::s32(r, 12) == m_pDevMode->pvMediaTypeId && cdata::s16(r, 0) == linked) {
            m_pDevMode->pvModeId = static_cast<int16_t>(linked);
            ApplyPrintModeRules();
            // From here on isModeUsable passes hidden modes, so GetCurrentPrintModeIndex can find
            // the mode just stored even if it is hidden.
            hiddenModes_ = 1;
            return 1;
        }
    }
    return 0;
}

int CData::ApplyPrintModeRules() {
    ApplyModeOptionFlags();
    ApplyPrintModeOptionFlags(1);
    ApplyPrintModeOption4(1);
    // The option defaults are applied only in selection state 0; in another state this step is
    // skipped and the remaining ones still run.
    if (m_pDevMode->pvSelectionState == 0)
        ApplyPrintModeOptionDefaults();
    ApplyOptionRecordToFlags();
    return 1;
}

// ---- Selection validation ------------------------------------------------------------------------------

namespace {
// The print setting the current settings came from, or none to check.
bool settingToCheck(CData& data, const DriverDevMode& d, WORD given, bool suppliedFlag, WORD* index) {
    // These three setting sources have no print setting to check. For the rest a supplied index is
    // taken as given, and otherwise the record matching the DEVMODE is searched, where no match
    // also means nothing to check.
    if (d.pvSettingSource == 2 || d.pvSettingSource == 3 || d.pvSettingSource == 5)
        return false;
    if (suppliedFlag) {
        *index = given;
        return true;
    }
    return data.FindMatchingPrintSetting(d.pvSettingSource, index) == 1;
}
} // namespace

// The checks both selection records share: print setting, favourite, media and print mode; the media,
// mode and source the caller did not give are filled from the current settings.
int CData::validateCommon(WORD flags, WORD printSetting, WORD favorite, WORD& mediaType, WORD& printMode,
                          WORD& paperSource) {
    const DriverDevMode& d = *m_pDevMode;
    // A clear flag bit means the caller gave no value. The parameters are references, so the
    // filled values, above all the source, are also there for the caller afterwards.
    if (!(flags & 0x10))
        mediaType = GetCurrentMediaTypeIndex();
    if (!(flags & 0x20))
        printMode = GetCurrentPrintModeIndex();
    if (!(flags & 0x40))
        paperSource = static_cast<WORD>(d.pvPaperSourceIndex);
    const DWORD m = GetSourceBitForIndex(paperSource);
    int result = 0;
    WORD setting = 0;
    int mask = 0;
    // A setting whose mask cannot be read counts as refused. A mask of 0x6 passes for source bit
    // 0x4 and sets result bit 0x1 for source bit 0x1.
    if (settingToCheck(*this, d, printSetting, (flags & 0x1) != 0, &setting) &&
        !(GetPrintSettingAt112(setting, &mask) && (static_cast<DWORD>(mask) & m)))
        result |= 0x1;
    // The favourite is checked only when the caller supplied one; the current settings give no
    // index to fill in.
    if ((flags & 0x2) && !(GetFavoriteFlags440(favorite, &mask) && (static_cast<DWORD>(mask) & m)))
        result |= 0x2;
    if (!IsMediaAllowedForSourceIndex(mediaType, paperSource))
        result |= 0x10;
    if (!IsPrintModeAllowedForSourceIndex(printMode, paperSource))
        result |= 0x20;
    return result;
}

int CData::ValidateSelection(const SelectionRecord* selection) {
    // A null selection answers 0, the same as a selection with nothing refused.
    if (selection == nullptr)
        return 0;
    const DriverDevMode& d = *m_pDevMode;
    // The missing fields are filled in a copy, so the caller's record stays unchanged.
    SelectionRecord r = *selection;
    int models = 0;
    GetPaperSizeCount(&models);
    if (!(r.flags & 0x4))
        r.paperPosition = static_cast<WORD>(d.pvPaperIndex);
    // User papers are numbered after the model papers: with 20 model papers, paper index 23 is
    // user paper 3.
    if (!(r.flags & 0x8) && IsUserPaperSelected())
        r.userMedia = static_cast<WORD>(d.pvPaperIndex - models);
    int result = validateCommon(r.flags, r.printSetting, r.favorite, r.mediaType, r.printMode, r.paperSource);
    // Must follow validateCommon, which fills the paper source when the caller gave none.
    const DWORD m = GetSourceBitForIndex(r.paperSource);
    const bool user = r.paperPosition >= models;
    if (!user && !IsPaperSizeAllowed(r.paperPosition, m))
        result |= 0x4;
    // A supplied user paper is checked even when the paper position names a model paper, so both
    // bits can be set.
    if (((r.flags & 0x8) || user) && !IsUserPaperAllowed(r.userMedia, m))
        result |= 0x8;
    return result;
}

int CData::ValidateSelectionPaper(const SelectionPaperRecord* selection) {
    if (selection == nullptr)
        return 0;
    const DriverDevMode& d = *m_pDevMode;
    SelectionPaperRecord r = *selection;
    // Here the input flags and result bits differ: the output size is supplied with 0x80 and
    // refused with 0x40, the paper size supplied with 0x100 and refused with 0x80.
    if (!(r.flags & 0x80))
        r.outputPaperSize = d.pvOutputPaperSize;
    if (!(r.flags & 0x100))
        r.paperSize = d.dmPublic.dmPaperSize;
    int result = validateCommon(r.flags, r.printSetting, r.favorite, r.mediaType, r.printMode, r.paperSource);
    WORD index = 0;
    // A size is refused only if neither the model papers nor the user papers have it for this
    // direction and source; the index found is not used further.
    if (!FindPaperSizeForDirection(2, r.outputPaperSize, &index, r.paperSource) &&
        !FindUserPaperForDirection(2, r.outputPaperSize, &index, r.paperSource))
        result |= 0x40;
    if (!FindPaperSizeForDirection(1, r.paperSize, &index, r.paperSource) &&
        !FindUserPaperForDirection(1, r.paperSize, &index, r.paperSource))
        result |= 0x80;
    return result;
}

// ---- Levels and small mode questions -------------------------------------------------------------------

int CData::GetModeLevels(int request, int* level, int* mask) {
    // Set before the model test, so a model without levels answers 0 with level 3; the mask is not
    // written in that case.
    if (level != nullptr)
        *level = 3;
    if (!TestHeaderFlagsB(1024))
        return 0;
    const int kind = m_pDevMode->pvColorKind;
    bool found = false;
    const WORD variant = variantOf(GetCurrentPrintModeIndex(), kind, &found);
    const uint8_t* block = found ? GetColorKindBlock(variant, kind) : nullptr;
    const int levels = block != nullptr ? cdata::u16(block, 48) : 0;
    int available = 0, fallback = 0;
    // The low four bits name the available levels and the next four the default. A word of 0x47
    // has levels 0, 1 and 2, giving a count of 3 and level 2 as fallback.
    for (int l = 0; l < 4; ++l)
        if (levels & (1 << l)) {
            ++available;
            if (l > 0 && (levels & (0x10 << l)))
                fallback = l;
        }
    int chosen = fallback;
    // The lowest requested level that is available wins. With 0x47, request 0x20 chooses level 1,
    // while 0x80 asks for the absent level 3 and leaves the fallback 2.
    for (int l = 0; l < 4; ++l)
        if ((request & (0x10 << l)) && (levels & (1 << l))) {
            chosen = l;
            break;
        }
    if (level != nullptr)
        *level = chosen;
    if (mask != nullptr)
        *mask = levels;
    return available;
}

int CData::IsModeKindFlag200() {
    const int kind = m_pDevMode->pvColorKind;
    bool found = false;
    const WORD variant = variantOf(GetCurrentPrintModeIndex(), kind, &found);
    // Without a variant for the colour kind there is no block to read, and the answer is 0.
    const uint8_t* block = found ? GetColorKindBlock(variant, kind) : nullptr;
    return block != nullptr && (cdata::u16(block, 22) & 0x200) ? 1 : 0;
}

int CData::GetPrintModeQualityIndex() {
    int v = 0;
    GetPrintModeAt4(GetCurrentPrintModeIndex(), &v);
    return v;
}

int CData::IsIndirectColorMode() {
    const int mode = m_pDevMode->pvColorMode;
    return mode == 6 || mode == 8 || mode == 9 ? 1 : 0;
}

int CData::GetColorModeGroup() {
    const DriverDevMode& d = *m_pDevMode;
    // The tests go from colour kind to preset to colour mode, and only presets 0 and 2 reach the
    // mode: for kind 1, mode 8 gives 2 under preset 0 but 1 under preset 3.
    if (d.pvColorKind != 1)
        return 1;
    if (d.pvColorPreset == 6)
        return 2;
    if (d.pvColorPreset != 0 && d.pvColorPreset != 2)
        return 1;
    switch (d.pvColorMode) {
    case 6:
    case 10:
        return 0;
    case 8:
    case 9:
        return 2;
    default:
        return 1;
    }
}

int CData::CheckMediaAndModeForSource(WORD media, int sourceId) {
    // The media is tested first, so when both are refused the answer is 50. The media is the
    // caller's, but the mode is the current one.
    if (!IsMediaAllowedForSource(media, sourceId))
        return 50;
    if (!IsPrintModeAllowedForSource(GetCurrentPrintModeIndex(), sourceId))
        return 51;
    return 0;
}

int CData::CheckPrintSettingForSource(int sourceId) {
    if (IsPrintSettingAllowedForSource(FindPrintSettingForSelection(), sourceId))
        return 0;
    // Only sources 256, 257 and 259 have a refusal code; a refusal for another source also answers
    // 0.
    return sourceId == 256 || sourceId == 257 ? 2 : sourceId == 259 ? 4 : 0;
}

int CData::IsSourceAllowedForPrintSetting(int sourceId, WORD record) {
    return IsPrintSettingAllowedForSource(record, sourceId);
}

// The target is a print-setting image: its media and mode name the masks, its source mask (+112) and
// flag word (+116) receive them.
void CData::FillSourceMasks(void* target) {
    if (target == nullptr)
        return;
    auto* t = static_cast<uint8_t*>(target);
    // Must run first: it writes the mask at +112 that the next line reads back.
    FillSourceMasksPlain(target);
    uint32_t mask = cdata::u32(t, 112);
    if (!TestHeaderFlagsC(8) && !(m_pDevMode->pvFlags444 & 1)) {
        int count = 0;
        GetPaperSourceCount(&count);
        // Only the first source carrying flag 0x400000 is taken out of the mask.
        for (int i = 0; i < count; ++i)
            if (sourceFlags(i, false) & 0x400000) {
                mask &= ~cdata::sourceBit(i, true);
                break;
            }
    }
    // Copied as bytes, since the target is a raw image whose alignment is not assumed.
    std::memcpy(t + 112, &mask, 4);
    const WORD media = static_cast<WORD>(GetMediaTypeIndexById(cdata::s32(t, 8)));
    uint32_t flags = cdata::u32(t, 116);
    // The bit is set or cleared to follow the media, so a value left from an earlier media does
    // not survive.
    flags = TestMediaTypeAt8(media, 0x400000) ? (flags | 0x20000u) : (flags & ~0x20000u);
    std::memcpy(t + 116, &flags, 4);
}

void CData::FillSourceMasksPlain(void* target) {
    if (target == nullptr)
        return;
    auto* t = static_cast<uint8_t*>(target);
    const int mediaId = cdata::s32(t, 8);
    int mediaMask = 0, modeMask = 0;
    GetMediaTypeAt4(static_cast<WORD>(GetMediaTypeIndexById(mediaId)), &mediaMask);
    GetPrintModeAt16(FindPrintModeIndex(mediaId, cdata::s16(t, 6)), &modeMask);
    // A source stays only if both media and mode accept it: masks 0x7 and 0x5 leave 0x5.
    const uint32_t mask = static_cast<uint32_t>(mediaMask) & static_cast<uint32_t>(modeMask);
    std::memcpy(t + 112, &mask, 4);
}

int CData::IsMediaFlagA128(WORD media) {
    return TestMediaTypeAt8(media, 128) ? 1 : 0;
}

int CData::IsModeOptionWithLayout4() {
    return TestPrintModeAt20(GetCurrentPrintModeIndex(), 0x2000000) && (m_pDevMode->pvLayoutFlags & 4) ? 1
                                                                                                       : 0;
}

int CData::SyncMediaOptionByte(int mediaDriven, int store) {
    WORD index = 0;
    int flags = 0;
    if (GetOutputPaperIndex(&index))
        GetPaperSizeAt20(index, &flags);
    else
        GetUserMediaFlags20(index, &flags);
    int d = 0, result = 0;
    // With paper flag 0x40 both values stay 0, so storing clears the option byte.
    if (!(flags & 0x40)) {
        int f = 0;
        GetMediaTypeAt20(GetCurrentMediaTypeIndex(), &f);
        // The media's own value is taken when the media drives the change, otherwise the user's
        // current byte. The result is 1 when either is 0: a media value of 2 with byte 0 gives 1,
        // with byte 1 it gives 0.
        d = mediaDriven == 1 ? f : m_pDevMode->pvOptionBytes[8];
        result = d == 0 || f == 0 ? 1 : 0;
    }
    if (store == 1)
        m_pDevMode->pvOptionBytes[8] = static_cast<uint8_t>(d);
    return result;
}

int CData::MapPairedSettingId(int id) {
    const bool f = TestHeaderFlagsC(512);
    // An id without a row is returned unchanged.
    for (const PairedId& p : kPairedIds)
        if (p.id == id)
            return f ? p.withF : p.withoutF;
    return id;
}

int CData::MapMediaCode(int value) {
    return value == 7 ? 259 : value == 256 ? 257 : value;
}

// ---- Colour matching -----------------------------------------------------------------------------------

void CData::ApplyIncomingIcmMethod(const CDevMode& incoming, DWORD fields, HANDLE printer) {
    const DriverDevMode& in = *incoming.GetDevMode();
    // 0x800000 is DM_ICMMETHOD: the document's method changes only if the caller marked that field
    // as set.
    const bool inMask = (fields & 0x800000) != 0;
    const int preset = in.pvColorPreset, method = in.dmPublic.dmICMMethod;
    // Method 2 is DMICMMETHOD_SYSTEM and 3 is DMICMMETHOD_DRIVER. Without preset 1 a request for
    // system matching is turned into driver matching, and the printer's default is changed even
    // when the field bit is clear.
    if (preset != 1 && method == 2) {
        SetPrinterDefaultIcmToDriver(printer);
        if (inMask)
            m_pDevMode->dmPublic.dmICMMethod = 3;
    } else if (preset == 1) {
        if (inMask)
            m_pDevMode->dmPublic.dmICMMethod = in.pvIcmMode == 1 ? 2 : 3;
    } else if (inMask) {
        m_pDevMode->dmPublic.dmICMMethod = 3;
    }
}

// Written with the caller's handle: without the right to change the printer the write fails and the
// answer is 0.
int CData::SetPrinterDefaultIcmToDriver(HANDLE printer) {
    if (printer == nullptr)
        return 0;
    DWORD needed = 0;
    // The first call only asks for the size, so failing with ERROR_INSUFFICIENT_BUFFER is the
    // expected outcome and anything else ends the attempt.
    if (GetPrinterW(printer, 2, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER ||
        needed == 0)
        return 0;
    // GMEM_FIXED makes the returned handle the memory pointer itself, so it can be cast without a
    // lock.
    HGLOBAL block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, needed);
    if (block == nullptr)
        return 0;
    auto* info = static_cast<PRINTER_INFO_2W*>(block);
    int result = 0;
    // The structure's pointers, pDevMode among them, lead into the same block, which must
    // therefore stay allocated until SetPrinterW has returned.
    if (GetPrinterW(printer, 2, reinterpret_cast<BYTE*>(info), needed, &needed) &&
        info->pDevMode != nullptr) {
        // A default that is already 3 counts as success without a write, so no right to change the
        // printer is needed then.
        if (info->pDevMode->dmICMMethod != 3) {
            info->pDevMode->dmICMMethod = 3;
            // A null descriptor tells SetPrinterW to leave the printer's security as it is.
            info->pSecurityDescriptor = nullptr;
            result = SetPrinterW(printer, 2, reinterpret_cast<BYTE*>(info), 0) ? 1 : 0;
        } else {
            result = 1;
        }
    }
    GlobalFree(block);
    return result;
}

void CData::SetKind1Intent(DWORD intent) {
    DriverDevMode& d = *m_pDevMode;
    d.pvIntent752 = intent;
    d.dmPublic.dmICMIntent = intent;
    // In mode 2 the three kinds share one intent, so setting kind 1 also overwrites what the kind
    // 2 and kind 3 setters stored.
    if (d.pvIcmMode == 2)
        d.pvIntent756 = d.pvIntent760 = intent;
}
void CData::SetKind2Intent(DWORD intent) {
    m_pDevMode->pvIntent756 = intent;
}
void CData::SetKind3Intent(DWORD intent) {
    m_pDevMode->pvIntent760 = intent;
}

int CData::ColorKindToDmColor(int colorKind) {
    // 2 is DMCOLOR_COLOR and 1 is DMCOLOR_MONOCHROME; kinds other than 1 and 2 count as
    // monochrome.
    return colorKind == 1 || colorKind == 2 ? 2 : 1;
}
int CData::IsValueTwo(int value) {
    return value == 2 ? 1 : 0;
}

// ---- Duplex kinds --------------------------------------------------------------------------------------

int CData::IsDuplexKindSupported(int kind) {
    switch (kind) {
    case 1:
        return TestHeaderFlagsA(1024) ? 1 : 0;
    case 2:
        return TestHeaderFlagsD(4) ? 1 : 0;
    case 3:
        return TestHeaderFlagsD(8) ? 1 : 0;
    default:
        return 0;
    }
}

int CData::GetDuplexKind() {
    if (!IsDuplexOn())
        return 0;
    const DWORD f = m_pDevMode->pvFlags964;
    // Bit 32 is tested before bit 4, so kind 3 wins if both are set, and duplex with neither bit
    // is kind 1.
    return (f & 32) ? 3 : (f & 4) ? 2 : 1;
}

void CData::SetDuplexKind(int kind) {
    if (kind < 0 || kind > 3)
        return;
    if (kind == 0) {
        // The kind bits are not cleared here; GetDuplexKind asks IsDuplexOn before it looks at
        // them.
        ChangeDuplex(1);
        return;
    }
    ChangeDuplex(2);
    auto& f = m_pDevMode->pvFlags964;
    // Clears bits 1, 4, 32 and 64, so no earlier kind remains and a new kind 3 starts as variant
    // 1.
    f &= ~0x65u;
    if (kind == 2)
        f |= 4;
    else if (kind == 3)
        f |= 32;
}

int CData::GetDuplexKind3Variant() {
    if (!IsDuplexOn() || !(m_pDevMode->pvFlags964 & 32))
        return 0;
    return (m_pDevMode->pvFlags964 & 64) ? 2 : 1;
}

int CData::SetDuplexKind3Variant(int variant) {
    auto& f = m_pDevMode->pvFlags964;
    // The variant can be set only while bit 32 is on, so SetDuplexKind(3) has to come first;
    // otherwise nothing changes and the answer is 0.
    if (!(f & 32) || (variant != 1 && variant != 2))
        return 0;
    f = variant == 2 ? (f | 64u) : (f & ~64u);
    return 1;
}

int CData::IsRotate180() {
    return (m_pDevMode->pvLayoutFlags & 256) ? 1 : 0;
}
int CData::ChangeRotate180(int on) {
    auto& f = m_pDevMode->pvLayoutFlags;
    f = on ? (f | 256u) : (f & ~256u);
    // Called after the flag is stored, so the recalculation works on the new rotation.
    RecalcAndRefreshExtent(0);
    return 1;
}
int CData::QueryBindingEdge() {
    return m_pDevMode->pvBindingEdge;
}
int CData::TestFlags452Bit32() {
    return (m_pDevMode->pvFlags452 & 32) ? 1 : 0;
}
void CData::SetFlags452Bit32(int on) {
    auto& f = m_pDevMode->pvFlags452;
    f = on ? (f | 32u) : (f & ~32u);
}
void CData::SetMessageFlag8(int value) {
    auto& f = m_pDevMode->pvMessageFlags;
    // Only the exact value 1 sets the bit and 2 would clear it, whereas SetFlags452Bit32 takes
    // each nonzero value as on.
    f = value == 1 ? (f | 8u) : (f & ~8u);
}
