// The setters of the settings object, the two change routers and the check that ends every change: a
// setter stores its value and runs the rules that derive the dependent settings before it returns.
#include "c_data.h"
#include "c_data_rules_util.h"

#include <cstring>

using namespace vkr::rules;

namespace {

// ApplySettingChange turns a kind number into one of these names through kChanges. Several kinds
// can share a name: 1, 5 and 21 are all OnColorKind, and the rule still receives the original
// number, so it can tell them apart.
enum class Change {
    None,
    OnColorKind,   // the colour-kind rule with (kind, value)
    Quality,       // preset by quality level, then the geometry
    SelectionRule, // the colour-kind rule as kind 4
    ColorPreset,
    Word342,
    CorrectionMode,
    Dword356,
    Dword364,
    ColorMode,
    LevelTable,
    Option14,
    Option15,
    Option16,
    Option17,
    Flags444Bit8,
    Flags444Bit100,
    Flags444Choice,
};

// What each change kind 1..21 does, by kind.
constexpr Change kChanges[22] = {
    Change::None,           Change::OnColorKind,    Change::Quality,      Change::None,
    Change::SelectionRule,  Change::OnColorKind,    Change::None,         Change::ColorPreset,
    Change::Word342,        Change::CorrectionMode, Change::Dword356,     Change::Dword364,
    Change::ColorMode,      Change::LevelTable,     Change::Option14,     Change::Option15,
    Change::Option16,       Change::Option17,       Change::Flags444Bit8, Change::Flags444Bit100,
    Change::Flags444Choice, Change::OnColorKind,
};

// The level tables of change kind 13.
constexpr uint16_t kFineLevels[] = {160, 180, 200, 220, 240};
// Used unless the fine table applies, so here just the indexes 0 and 1 store a level.
constexpr uint16_t kLevels[] = {180, 220};

// The three-way choice of change kind 20: the bit set and the bits cleared of pvFlags444.
struct Choice {
    uint32_t set, clear;
};
// Each entry clears the two bits of 0xE00 that it does not set, so one choice at most stays on:
// entry 0 sets 0x200 and clears 0xC00, which is 0x400 | 0x800.
constexpr Choice kChoices[] = {{0x200, 0xC00}, {0x400, 0xA00}, {0x800, 0x600}};

uint32_t withBit(uint32_t word, uint32_t bit, bool on) {
    return on ? (word | bit) : (word & ~bit);
}

} // namespace

void CData::ChangeOrientation(int v) {
    if (v != 1 && v != 2)
        return;
    // The store comes before the dispatch because kind 0 passes no value; the orientation rule has
    // just the field to go by.
    m_pDevMode->dmPublic.dmOrientation = static_cast<short>(v);
    DispatchSettingChange(0);
}

// Returns 0 without running a rule when the value is unchanged, otherwise 1. The value is cut to
// 16 bits before the comparison, so 0x10001 counts as 1 and matches a stored 1.
int CData::ChangeMultiPage(int value) {
    const int v = static_cast<int16_t>(value);
    const int old = m_pDevMode->pvMultiPage;
    if (v == old)
        return 0;
    m_pDevMode->pvMultiPage = static_cast<int16_t>(v);
    // The old value travels along because the field already holds the new one.
    DispatchSettingChange(8, old);
    return 1;
}

void CData::ChangeSelectionState(int v) {
    // This early return also ends the nested call from EnsurePrintModeIndexValid, which asks for
    // state 1 while a change may still be running.
    if (static_cast<uint16_t>(v) == m_pDevMode->pvSelectionState)
        return;
    m_pDevMode->pvSelectionState = static_cast<uint16_t>(v);
    DispatchSettingChange(7);
}

void CData::ChangeColorKind(int v) {
    const int kind = static_cast<int16_t>(v);
    if (kind < 0 || kind > 2)
        return;
    // dmColor has two values for three kinds: 0 gives 1, while 1 and 2 both give 2. The rule
    // therefore gets the kind itself, which could not be recovered from dmColor.
    m_pDevMode->dmPublic.dmColor = static_cast<short>(kind == 0 ? 1 : 2);
    DispatchSettingChange(9, kind);
}

void CData::ChangePaperSize(int v) {
    m_pDevMode->dmPublic.dmPaperSize = static_cast<short>(v);
    // The codes 12, 13 and 14 tell the shared paper rule which of the three paper fields has just
    // been written.
    OnPaperSizeChanged(12);
}

void CData::ChangePaperIndex(int v) {
    m_pDevMode->pvPaperIndex = static_cast<int16_t>(v);
    OnPaperSizeChanged(13);
}

void CData::ChangeOutputPaperSize(int v) {
    m_pDevMode->pvOutputPaperSize = static_cast<uint16_t>(v);
    OnPaperSizeChanged(14);
}

void CData::ChangeDefaultSource(int v, int apply) {
    // Here the old value is a source id, in ChangePaperSourceIndex it is an index.
    // OnPaperSourceChanged reads it just for kind 15, the index case. There is no test for an
    // unchanged value, so choosing the same source again reruns its rules.
    const int old = m_pDevMode->dmPublic.dmDefaultSource;
    m_pDevMode->dmPublic.dmDefaultSource = static_cast<short>(v);
    OnPaperSourceChanged(11, old, apply);
}

void CData::ChangePaperSourceIndex(int v, int apply) {
    const int old = m_pDevMode->pvPaperSourceIndex;
    if (static_cast<int16_t>(v) == old)
        return;
    m_pDevMode->pvPaperSourceIndex = static_cast<int16_t>(v);
    OnPaperSourceChanged(15, old, apply);
}

// A value other than 0 or 1 leaves bit 1 as it is, but the source option rule and the
// recalculation still run.
void CData::SetFlags952Bit1(int v) {
    if (v == 0 || v == 1)
        m_pDevMode->pvFlags952 = withBit(m_pDevMode->pvFlags952, 1, v == 1);
    ApplySourceOptionFlag();
    RecalcAndRefreshExtent(1);
}

int CData::SetRotate180(int on) {
    m_pDevMode->pvLayoutFlags = withBit(m_pDevMode->pvLayoutFlags, 256, on != 0);
    return RecalcAndRefreshExtent(0);
}

void CData::SetPosterOptions(DWORD v) {
    m_pDevMode->pvPosterFlags = v;
    RecalcAndRefreshExtent(0);
}

void CData::ChangeFlags488(DWORD v) {
    m_pDevMode->pvFlags488 = v;
    RecalcAndRefreshExtent(0);
}

void CData::TogglePosterOptions(DWORD mask) {
    m_pDevMode->pvPosterFlags ^= mask;
    RecalcPrintGeometry(0);
}

// Just the value 1 sets the bits; any other value, 2 included, clears them. SetRotate180 differs:
// there every nonzero value sets.
void CData::SetPosterOptionBits(DWORD mask, int on) {
    m_pDevMode->pvPosterFlags =
        on == 1 ? (m_pDevMode->pvPosterFlags | mask) : (m_pDevMode->pvPosterFlags & ~mask);
    RecalcPrintGeometry(0);
}

// Stores the word and runs no rule, so a caller that needs the geometry brought up to date must
// start that itself.
void CData::SetNupOrder(int v) {
    m_pDevMode->pvNupMode = static_cast<uint16_t>(v);
}

// The two roll-media watermark rules.
int CData::WatermarkOffInBannerMode() {
    if (!(m_pDevMode->pvMediaFlags & 256))
        return 0;
    SetWatermarkState(0);
    return 1;
}

// ApplySourceRollOptions calls both watermark rules right after clearing bit 256 and setting bit
// 32, so on that path this is the one that acts.
int CData::WatermarkOffIfSaveRollPaper() {
    if (!(m_pDevMode->pvMediaFlags & 32))
        return 0;
    SetWatermarkState(0);
    return 1;
}

// The rules of a selection state and a colour stored directly by their caller.
int CData::ApplySelectionStateRule() {
    DispatchSettingChange(7);
    return 1;
}

int CData::ApplyColorRule() {
    const int color = m_pDevMode->dmPublic.dmColor;
    if (color != 1 && color != 2)
        return 0;
    // Colour 1 becomes kind 0 and colour 2 becomes kind 1. Kind 2 cannot be reached from here,
    // because dmColor does not carry it.
    DispatchSettingChange(9, color == 1 ? 0 : 1);
    return 1;
}

// ---- Routers -------------------------------------------------------------------------------------------

void CData::DispatchSettingChange(int kind, int value) {
    // The meaning of value depends on the kind: for 8 it is the previous multi-page value, for 9
    // the new colour kind. The other kinds ignore it.
    switch (static_cast<int16_t>(kind)) {
    case 0:
        OnOrientationChanged();
        break;
    case 7:
        ApplySettingChange(4, 0);
        break;
    case 8:
        OnMultiPageChanged(value);
        break;
    case 9:
        ApplySettingChange(1, value);
        break;
    default:
        break;
    }
}

void CData::ApplySettingChange(int kind, int value) {
    DriverDevMode& d = *m_pDevMode;
    const int k = static_cast<int16_t>(kind);
    const int v = static_cast<int16_t>(value);
    // The range test guards the table lookup. Kinds outside 1 to 21 become None, yet they still
    // reach the print mode check at the end.
    const Change change = k >= 1 && k <= 21 ? kChanges[k] : Change::None;
    switch (change) {
    case Change::OnColorKind:
        OnColorKindChanged(k, v);
        break;
    case Change::Quality:
        // Levels 2 and 3 pass through; everything else falls back to 1.
        SelectPresetByKind(v == 2 ? 2 : v == 3 ? 3 : 1, 2);
        RecalcPrintGeometry(0);
        break;
    case Change::SelectionRule:
        OnColorKindChanged(4, 0);
        break;
    case Change::ColorPreset:
        ApplyColorPreset(v);
        break;
    case Change::Word342:
        d.pvWord342 = static_cast<uint16_t>(v);
        break;
    case Change::CorrectionMode:
        d.pvCorrectionMode = static_cast<uint32_t>(v);
        break;
    case Change::Dword356:
        d.pvDword356 = static_cast<uint32_t>(v);
        break;
    case Change::Dword364:
        if (v >= 0 && v <= 2)
            d.pvDword364 = static_cast<uint32_t>(v);
        break;
    case Change::ColorMode:
        d.pvColorMode = static_cast<uint16_t>(v);
        break;
    case Change::LevelTable: {
        // An index outside the table stores nothing.
        const bool fine = TestHeaderFlagsB(0x8000) && d.pvColorPreset == 7;
        // The same index means different levels in the two tables: index 1 gives 180 in the fine
        // one and 220 in the short one, and index 3 gives 220 or stores nothing.
        const uint16_t* table = fine ? kFineLevels : kLevels;
        const int n = fine ? 5 : 2;
        if (v >= 0 && v < n)
            d.pvWord350 = table[v];
        break;
    }
    case Change::Option14:
        ApplyOption14(v);
        break;
    case Change::Option15:
        ApplyOption15(v);
        break;
    case Change::Option16:
        ApplyOption16(v);
        break;
    case Change::Option17:
        ApplyOption17(v);
        break;
    case Change::Flags444Bit8:
        d.pvFlags444 = withBit(d.pvFlags444, 8, v != 0);
        break;
    case Change::Flags444Bit100:
        d.pvFlags444 = withBit(d.pvFlags444, 0x100, v != 0);
        break;
    case Change::Flags444Choice:
        // With v = 1 and 0x200 set, 0xA00 is cleared and 0x400 set, leaving 0x400. A value outside
        // 0 to 2 switches all three bits off.
        if (v >= 0 && v <= 2)
            d.pvFlags444 = (d.pvFlags444 & ~kChoices[v].clear) | kChoices[v].set;
        else
            d.pvFlags444 &= ~0xE00u;
        break;
    case Change::None:
        break;
    }
    // Runs after every kind, as any rule above may have left a media type and mode id that no
    // print mode has. If the pair is missing and the selection state is not yet 1, the repair
    // comes back through this function once more.
    EnsurePrintModeIndexValid();
}

// The current media type and mode id must name a print mode; a search that answers 0 for "none" cannot
// tell that from print mode 0, so the check looks for the pair itself.
void CData::EnsurePrintModeIndexValid() {
    int count = 0;
    // Without a count nothing can be judged, so the settings stay as they are.
    if (!GetPrintModeCount(&count))
        return;
    const DriverDevMode& d = *m_pDevMode;
    for (int i = 0; i < count; ++i) {
        const uint8_t* r = record(*this, 8, i);
        // A mode with bit 128 at offset 24 counts as missing unless hidden modes are allowed, so a
        // setting that names one gets replaced.
        if (r == nullptr || (!GetHiddenModeAllowance() && (u32(r, 24) & 128)))
            continue;
        // Both values must match in the same record; a mode id that exists just for another media
        // type does not count.
        if (s16(r, 0) == d.pvModeId && s32(r, 12) == d.pvMediaTypeId)
            return;
    }
    // The state goes to 1 first, with its own rules, and then the print setting is applied again
    // on top of that.
    ChangeSelectionState(1);
    ApplyPrintSettingKeepingOptions(0);
}

void CData::ApplyPrintSettingRecord(const void* record) {
    if (record == nullptr)
        return;
    DriverDevMode& d = *m_pDevMode;
    // The option bytes the model lets the user keep: (option bit, byte index from 408).
    static constexpr struct {
        uint32_t bit;
        int byte;
    } kKept[] = {{2, 1}, {4, 2}, {8, 3}, {16, 4}, {32, 5}, {64, 6}, {128, 8}, {256, 9}, {1, 0}, {512, 10}};
    uint8_t kept[11];
    // Saved before the copy, since the copy may overwrite them. Byte 7 has no entry in kKept, so
    // it stays as the copy leaves it, whatever the option bits say.
    std::memcpy(kept, d.pvOptionBytes, sizeof kept);
    CopyPrintSettingFrom(record);
    for (const auto& k : kKept)
        if (TestOptionBits(k.bit))
            d.pvOptionBytes[k.byte] = kept[k.byte];
    // The public fields are derived again from the private ones after the copy, so that both
    // halves of the DEVMODE name the same colour and media. The print mode check comes last and
    // sees the final values.
    d.dmPublic.dmColor = static_cast<short>(d.pvColorKind == 0 ? 1 : 2);
    d.dmPublic.dmMediaType = static_cast<DWORD>(d.pvMediaTypeId);
    EnsurePrintModeIndexValid();
}
