// Model presets: the preset that best matches the current print mode, and an allowed preset near a
// target when a paper source refuses it. The scans cover the first B print-setting records.
#include "c_data.h"
#include "c_data_fields.h"

namespace {

// Chooses print-setting records for the current colour kind and media. FindMatchingPreset ranks
// them by print quality and flags and returns a preset number. The two Adjust methods take a
// starting record, let FindAllowedPresetNear move it to a neighbour the paper source accepts, then
// apply it and store the choice in the DEVMODE they all share. Record positions and preset numbers
// are different values: the scans walk positions, while the DEVMODE keeps numbers.
constexpr uint32_t kPresetHidden = 0x10000, kPresetPreferred = 256, kPresetFirstChoice = 128;
constexpr int kTargetPresetRun = 15;

// How many records after and before the start a window kind tries; kind 15 is the start's run.
struct Window {
    int kind, after, before;
};
// Each row spans five records including the start: kind 1 from record 10 tries 10, 11, then 9, 8,
// 7. A kind that is not listed leaves both counts at 0, so only the start is tried.
constexpr Window kWindows[] = {{0, 2, 2}, {1, 1, 3}, {4, 4, 0}, {5, 3, 1}, {6, 0, 4}};

} // namespace

int CData::IsPresetHidden(WORD record) {
    return TestPrintSettingAt124(record, kPresetHidden) ? 1 : 0;
}

int CData::FindMatchingPreset() {
    const DriverDevMode& d = *m_pDevMode;
    int n = 0, qn = 0;
    GetPrintSettingCountB(&n);
    GetQualityCount(&qn);
    const int q = GetPrintModeQualityIndex();
    int v = 0;
    GetQualityAt0(static_cast<WORD>(q), &v);
    const uint32_t f = d.pvFlags444 & 4;
    struct Candidate {
        bool eligible;
        int preset, quality;
        uint32_t flags, list;
    };
    // A record that cannot be read stays zeroed and therefore not eligible. The quality is looked
    // up last because it needs a scan of the print modes.
    auto candidate = [&](int i) {
        Candidate c{};
        const uint8_t* r = RecordBytes(cdata::kPrintSettings, static_cast<WORD>(i), nullptr);
        if (r == nullptr)
            return c;
        c.preset = cdata::s16(r, 0);
        c.list = cdata::u32(r, 124);
        c.flags = cdata::u32(r, 116) & 4;
        c.eligible = !(c.list & kPresetHidden) && cdata::s16(r, 12) == d.pvColorKind &&
                     cdata::s32(r, 8) == d.pvMediaTypeId;
        if (c.eligible) {
            int quality = 0;
            GetPrintModeAt4(FindPrintModeIndex(cdata::s32(r, 8), cdata::s16(r, 6)), &quality);
            c.quality = quality;
        }
        return c;
    };
    // Stops at the first hit in table order, so among equal records the lower position wins; the
    // output is written only on a hit.
    auto pass = [&](auto condition, int* preset) {
        for (int i = 0; i < n; ++i) {
            const Candidate c = candidate(i);
            if (c.eligible && condition(c)) {
                *preset = c.preset;
                return true;
            }
        }
        return false;
    };
    int preset = 0;
    const auto preferred = [&](const Candidate& c) { return c.quality == q && (c.list & kPresetPreferred); };
    // The conditions loosen step by step: quality, flag 4 and preferred bit; quality and flag;
    // quality and preferred bit; quality alone.
    if (pass(
            [&](const Candidate& c) { return c.quality == q && c.flags == f && (c.list & kPresetPreferred); },
            &preset) ||
        pass([&](const Candidate& c) { return c.quality == q && c.flags == f; }, &preset) ||
        pass(preferred, &preset) || pass([&](const Candidate& c) { return c.quality == q; }, &preset))
        return preset;
    // The pass only proves that some eligible record exists; the answer is the fixed preset 6, not
    // the one found.
    if ((v == 8 || v == 13 || v == 14) && pass([](const Candidate&) { return true; }, &preset))
        return 6;
    // Higher quality indexes are tried before lower ones: with q = 3 and qn = 6 the order is 3, 4,
    // 5, then 3, 2, 1, 0.
    for (int k = q; k < qn; ++k)
        if (pass([&](const Candidate& c) { return c.quality == k; }, &preset))
            return preset;
    for (int k = q; k >= 0; --k)
        if (pass([&](const Candidate& c) { return c.quality == k; }, &preset))
            return preset;
    if (pass(preferred, &preset))
        return preset;
    // With no match the preset of the last scanned record is the answer, or 0 when there are no
    // records.
    int last = 0;
    if (n > 0)
        GetPrintSettingAt0(static_cast<WORD>(n - 1), &last);
    return last;
}

WORD CData::FindFirstFlaggedPreset() {
    int count = 0;
    // This scan uses the full record count, not count B. It returns a position, and 0 stands both
    // for record 0 and for no flagged record.
    GetPrintSettingCount(&count);
    for (int i = 0; i < count; ++i)
        if (TestPrintSettingAt124(static_cast<WORD>(i), kPresetFirstChoice))
            return static_cast<WORD>(i);
    return 0;
}

// The run is the block of consecutive records of the current colour kind and media around the start;
// the counts are of its non-hidden records.
int CData::CountPresetRun(int* after, int* before, WORD record) {
    const DriverDevMode& d = *m_pDevMode;
    int n = 0;
    GetPrintSettingCountB(&n);
    // The bounds are tested before the read because the walks can leave the table: from record 0
    // the downward walk starts at -1.
    auto inRun = [&](int i) {
        const uint8_t* r =
            i >= 0 && i < n ? RecordBytes(cdata::kPrintSettings, static_cast<WORD>(i), nullptr) : nullptr;
        return r != nullptr && cdata::s16(r, 12) == d.pvColorKind && cdata::s32(r, 8) == d.pvMediaTypeId;
    };
    int up = 0, down = 0;
    for (int i = record + 1; inRun(i); ++i)
        up += IsPresetHidden(static_cast<WORD>(i)) ? 0 : 1;
    for (int i = record - 1; inRun(i); --i)
        down += IsPresetHidden(static_cast<WORD>(i)) ? 0 : 1;
    if (after != nullptr)
        *after = up;
    if (before != nullptr)
        *before = down;
    return 1;
}

int CData::FindAllowedPresetNear(int window, WORD* record, int sourceId) {
    if (record == nullptr)
        return 0;
    // record is both input and output: it holds the start on entry and is changed only when an
    // allowed record is found.
    const int start = *record;
    int after = 0, before = 0;
    if (window == kTargetPresetRun) {
        CountPresetRun(&after, &before, *record);
    } else {
        for (const Window& w : kWindows)
            if (w.kind == window) {
                after = w.after;
                before = w.before;
            }
    }
    // The sign is tested on the int, since -1 cast to WORD would become 65535.
    auto allowed = [&](int i) {
        const WORD w = static_cast<WORD>(i);
        return i >= 0 && !IsPresetHidden(w) && IsPrintSettingAllowedForSource(w, sourceId);
    };
    // The start itself comes first, then the records after it, and only then those before it,
    // nearest first.
    for (int i = start; i <= start + after; ++i)
        if (allowed(i)) {
            *record = static_cast<WORD>(i);
            return 1;
        }
    for (int i = start - 1; i >= start - before; --i)
        if (allowed(i)) {
            *record = static_cast<WORD>(i);
            return 1;
        }
    return 0;
}

int CData::StorePresetChoice(WORD record) {
    DriverDevMode& d = *m_pDevMode;
    int preset = 0;
    // Only target 15 is replaced by a concrete preset number, and bit 0x8000 survives: 0x800F with
    // preset 3 becomes 0x8003. Other targets stay as they are, and the answer is 1 either way.
    if ((d.pvSourceOption & 0x7FFF) == kTargetPresetRun && GetPrintSettingAt0(record, &preset))
        d.pvSourceOption = static_cast<uint16_t>((d.pvSourceOption & 0x8000) | (preset & 0x7FFF));
    return 1;
}

void CData::ApplyPresetRecord(WORD record) {
    ApplyPrintSettingKeepingOptions(record);
}

void CData::AdjustPresetForSource(int sourceId) {
    const int source = m_pDevMode->pvSettingSource;
    if (source != 0 && source != 1 && source != 4)
        return;
    const int target = m_pDevMode->pvSourceOption & 0x7FFF;
    if (m_pDevMode->pvPresetIndex == target)
        return;
    // The search starts from the record of the preset now in use, whereas
    // AdjustTargetPresetForSource starts from the record of the target.
    WORD record = FindPrintSettingForSelection();
    if (FindAllowedPresetNear(target, &record, sourceId)) {
        ApplyPresetRecord(record);
        StorePresetChoice(record);
    }
}

void CData::AdjustTargetPresetForSource(int sourceId) {
    const int target = m_pDevMode->pvSourceOption & 0x7FFF;
    if (m_pDevMode->pvPresetIndex == target)
        return;
    // The target serves both as preset number and as window kind: target 4 starts at the record of
    // preset 4 and tries up to four records after it. If no record has that preset, the start is
    // record 0.
    WORD record = FindPrintSettingForPreset(target);
    if (FindAllowedPresetNear(target, &record, sourceId)) {
        ApplyPresetRecord(record);
        StorePresetChoice(record);
    }
}
