// The rules of the paper source, the duplex kind and the finishing options, the size ranges of the
// sources and the checks of an incoming DEVMODE against the source and the paper.
#include "c_data.h"
#include "c_data_fields.h"
#include "c_data_rules_util.h"

#include <algorithm>

using namespace vkr::rules;

namespace {

uint32_t sourceWithBit(uint32_t word, uint32_t bit, bool on) {
    return on ? (word | bit) : (word & ~bit);
}

// Turns 0.1 mm into 0.01 inch. The 127 is half the divisor and rounds to nearest for sizes that
// are not negative: 2100 gives 210127 / 254 = 827.
int toInch(int v) {
    return (v * 100 + 127) / 254;
}

} // namespace

// Flag words A (+8) and B (+12) of the source at pvPaperSourceIndex.
static uint32_t flagsA(CData& s) {
    // A failed read gives 0, so callers see every flag as clear. The word is read anew on each
    // call, which makes the result depend on pvPaperSourceIndex being settled first.
    int v = 0;
    return s.GetPaperSourceAt8(static_cast<WORD>(s.GetDevMode()->pvPaperSourceIndex), &v)
               ? static_cast<uint32_t>(v)
               : 0u;
}
static uint32_t flagsB(CData& s) {
    int v = 0;
    return s.GetPaperSourceAt12(static_cast<WORD>(s.GetDevMode()->pvPaperSourceIndex), &v)
               ? static_cast<uint32_t>(v)
               : 0u;
}

// ---- Source change -------------------------------------------------------------------------------------

void CData::OnPaperSourceChanged(int kind, int old, int apply) {
    // Order matters here. First the source's id and index are made to agree, because the flag
    // helpers go by the index; then come the media flags, the finishing options, the paper and its
    // geometry, the roll options, and last the duplex kind, which depends on the source and the
    // output paper.
    DriverDevMode& d = *m_pDevMode;
    const int sources = sourceCount(*this);
    // Kind 15 means the index was written and the id follows from it; kind 11 is the reverse.
    if (kind == 15) {
        if (d.pvPaperSourceIndex < 0 || d.pvPaperSourceIndex >= sources) {
            // An index out of range is replaced by the source the media requires, or by 0 if the
            // model lacks that one too.
            const int required = sourceIndexOrNone(GetMediaRequiredSource());
            d.pvPaperSourceIndex = static_cast<int16_t>(required < 0 ? 0 : required);
        }
        d.dmPublic.dmDefaultSource = s16(record(*this, 3, d.pvPaperSourceIndex), 0);
    } else if (kind == 11) {
        int index = sourceIndexOrNone(d.dmPublic.dmDefaultSource);
        if (index < 0) {
            d.dmPublic.dmDefaultSource = static_cast<short>(GetMediaRequiredSource());
            index = sourceIndexOrNone(d.dmPublic.dmDefaultSource);
        }
        // A source the model does not have is replaced by its first one.
        if (index < 0) {
            index = 0;
            d.dmPublic.dmDefaultSource = s16(record(*this, 3, 0), 0);
        }
        d.pvPaperSourceIndex = static_cast<int16_t>(index);
    }
    ApplySourceMediaFlags();
    const uint32_t a = flagsA(*this);
    const bool header200 = TestHeaderFlagsC(0x200);
    // With header flag 0x200, bit 256 follows the source both ways: on for 0x4000 without 0x80000,
    // otherwise off. Without it the bit can just be taken away here, and option flag 0x100000
    // protects it even from that.
    if (header200)
        d.pvMediaFlags = sourceWithBit(d.pvMediaFlags, 256, (a & 0x4000) && !(a & 0x80000));
    else if (!(a & 0x4000) && !(d.pvOptionFlags & 0x100000))
        d.pvMediaFlags &= ~256u;
    if (header200 && (d.pvPaperFlags & 8) &&
        (IsSourceIdFlaggedFeed(d.dmPublic.dmDefaultSource) ||
         IsSourceIdFlag4000And40000(d.dmPublic.dmDefaultSource)))
        SetPaperFitMode(-2);
    // Restricted to kind 15 because old is an index just then; for kind 11 it is an id and would
    // look up a wrong record.
    if (kind == 15)
        ApplySourceBorderless(IsSourceCompatible(old));
    if (d.dmPublic.dmDefaultSource != 4 && d.dmPublic.dmDefaultSource != 259)
        CheckCustomSizeForSource();
    ApplySourceFinishing(apply);
    // The paper is chosen before the recalculation, so that the geometry is worked out for a paper
    // picked with the new source in mind.
    SelectPaperIndexForSource(GetSourceDirectionMask(d.pvPaperSourceIndex));
    RecalcPrintGeometry(0);
    const int output = d.pvOutputPaperSize;
    const int position = userPosition(*this, output);
    // Each source has two bits in a user paper's mask, and this is the lower one: index 3 gives
    // bit 6. The mask with 31 keeps the shift within the word.
    const uint32_t bit = 1u << ((2 * d.pvPaperSourceIndex) & 31);
    // An output paper stays if the model has it, or if it is a user paper that allows this source.
    // Otherwise the default media takes its place and the geometry is calculated a second time,
    // since its input has changed.
    if (modelPaperIndex(*this, output) < 0 && !(position >= 0 && userAllows(*this, position, bit))) {
        d.pvOutputPaperSize = static_cast<uint16_t>(s16(record(*this, 1, GetDefaultMediaIndex()), 0));
        RecalcPrintGeometry(0);
    }
    if (!TestHeaderFlagsC(0x100))
        ApplySourceRollOptions(apply);
    UpdateOptionFlag8();
    // Read again because a dates from before the steps above.
    const uint32_t now = flagsA(*this);
    const int duplexKind = GetDuplexKind();
    if (now & 0x2000) {
        SetPaperFitMode(-2);
        if (!IsPaperSourceAllowedForSourceKind(d.pvPaperSourceIndex, duplexKind))
            ChangeDuplex(1);
    }
    // Duplex survives just for a source that has 0x100000 and is allowed for the current duplex
    // kind. All others go to ChangeDuplex(1), which merely clears flags when the page is already
    // single-sided.
    if ((now & 0x100000) && IsPaperSourceAllowedForSourceKind(d.pvPaperSourceIndex, GetDuplexKind()))
        return;
    ChangeDuplex(1);
}

void CData::ApplySourceMediaFlags() {
    DriverDevMode& d = *m_pDevMode;
    if (TestHeaderFlagsC(0x10) || TestHeaderFlagsC(0x20)) {
        // A failed query and an answer of zero count alike as no cutter, and both turn off bits 1
        // and 2 of pvFlags488.
        DWORD cutter = 0;
        if (!GetCutterInfo(&cutter) || cutter == 0)
            d.pvFlags488 &= ~(1u | 2u);
    }
    const uint32_t a = flagsA(*this), b = flagsB(*this);
    // Bit 1 of pvMediaFlags is the base for the others: when the source does not grant it, bits
    // 32, 64 and 256 and three bits of pvFlags488 go with it, so nothing of a previous source's
    // choice is left behind.
    if ((a & 0x4000) || (a & 1) || (b & 1)) {
        d.pvMediaFlags |= 1;
    } else {
        d.pvMediaFlags &= ~(1u | 256u | 32u | 64u);
        d.pvFlags488 &= ~(1u | 2u | 8u);
    }
    // These bits are written both ways on each call, so they depend on the current source alone
    // and not on the one before it.
    d.pvMediaFlags = sourceWithBit(d.pvMediaFlags, 8, (a & 0x40000) || d.dmPublic.dmDefaultSource == 268);
    d.pvMediaFlags = sourceWithBit(d.pvMediaFlags, 128, (a & 0x80000) != 0);
    if (a & 0x10000)
        SetWatermarkState(0);
    d.pvLayoutFlags = sourceWithBit(d.pvLayoutFlags, 4, (a & 0x400000) != 0);
}

void CData::ApplySourceBorderless(int c) {
    DriverDevMode& d = *m_pDevMode;
    // Without header flag 0x100 the comparison result c plays no part; bit 4 is dropped for every
    // source but 530, and that is all.
    if (!TestHeaderFlagsC(0x100)) {
        if (d.dmPublic.dmDefaultSource != 530)
            d.pvMediaFlags &= ~4u;
        return;
    }
    uint32_t& m = d.pvMediaFlags;
    if (!(m & 1) || (m & 128))
        m &= ~32u;
    const int source = sourceIndexOrNone(d.dmPublic.dmDefaultSource);
    const uint8_t* r = record(*this, 3, source);
    // A source without a record fails the test, so just the media bits decide further down.
    const bool sourceTest = r != nullptr && (u32(r, 12) & 4) && !(u32(r, 8) & 0x40000);
    if (sourceTest) {
        d.pvFlags488 &= ~1u;
        m &= ~2u;
    }
    if (((m & 1) && !(m & 128)) || sourceTest)
        m &= ~4u;
    // Comes last on purpose: for a source whose flags differ from the old one's, it sets bit 1 of
    // pvFlags488 again even if the source test has just cleared it.
    if (c == 0 && (m & (1 | 128))) {
        d.pvFlags488 |= 1;
        m &= ~2u;
    }
}

void CData::CheckCustomSizeForSource() {
    DriverDevMode& d = *m_pDevMode;
    const int n = paperCount(*this);
    int width = 0, length = 0;
    // Indexes below n are the model's papers, those from n on the user's: with n = 40, index 42 is
    // user record 2. Among the model's papers just id 256 has a free size; the others return
    // without a check.
    if (d.pvPaperIndex >= 0 && d.pvPaperIndex < n) {
        if (s16(record(*this, 1, d.pvPaperIndex), 0) != 256)
            return;
        width = d.pvCustomWidth;
        length = d.pvCustomLength;
    } else if (const UserMediaRecord* m = userMedia(*this, d.pvPaperIndex - n)) {
        width = m->width;
        length = m->length;
        // The limits come in 0.01 inch when metric units are off, so a user size with unit bit 1
        // is converted to match before the comparison.
        if (d.pvMetricUnits == 0 && (m->unit & 1)) {
            width = toInch(width);
            length = toInch(length);
        }
    } else {
        return;
    }
    SourceSize limits{};
    GetSourceSizeLimits(&limits);
    // The limits themselves are still allowed. A size outside them in either direction gives up
    // the paper for the locale's one.
    if (width < limits.minWidth || width > limits.maxWidth || length < limits.minLength ||
        length > limits.maxLength)
        SelectLocalePaper();
}

void CData::ApplySourceFinishing(int apply) {
    DriverDevMode& d = *m_pDevMode;
    const uint32_t a = flagsA(*this), b = flagsB(*this);
    // While duplex is on, collation and layout bit 128 belong to ApplyDuplexRules, so the source
    // may touch them just when its flag 4 in word B permits it.
    if (!IsDuplexOn() || (b & 4)) {
        SetCollateBySourceKind(apply);
        if (!TestHeaderFlagsC(0x100)) {
            // Two strengths of the same wish: 16 and 32 are defaults, taken when apply is 1, while
            // 48 and 64 are enforced each time. With 16 and apply = 0, bit 128 stays as the user
            // left it.
            const uint32_t reverse = a & 0xF0;
            if ((reverse == 16 && apply == 1) || reverse == 48)
                d.pvLayoutFlags |= 128;
            else if ((reverse == 32 && apply == 1) || reverse == 64)
                d.pvLayoutFlags &= ~128u;
        }
    }
    // Same scheme for bit 1 of pvFlags952: 256 and 512 are defaults, 768 and 1024 are enforced.
    const uint32_t option = a & 0xF00;
    if ((option == 256 && apply == 1) || option == 768)
        d.pvFlags952 |= 1;
    else if ((option == 512 && apply == 1) || option == 1024)
        d.pvFlags952 &= ~1u;
    ApplySourceOptionFlag();
    ApplySourceMultiPageLimit(apply);
    ResetMultiPageIfForbidden();
    if (a & 0x2000)
        d.pvPaperFlags &= ~(1u | 8u | 2u | 4u);
    const int id = d.dmPublic.dmDefaultSource;
    if (TestHeaderFlagsC(0x200) && (id == 258 || id == 264 || id == 531) && d.pvWord494 == 1)
        SetPaperFitMode(-2);
    if (a & 0x10000)
        SetWatermarkState(0);
    if (IsDuplexOn() && !(b & 4)) {
        ApplySourceOptionFlag();
        return;
    }
    // The rotation is kept in one case, when bit 32 of pvFlags964 is set and the orientation is 2.
    // ApplyDuplexRules makes the same exception.
    if ((a & 0x800000) && (!(d.pvFlags964 & 32) || d.dmPublic.dmOrientation != 2))
        SetRotate180(0);
    ApplySourceOptionFlag();
}

// Kinds 1 and 2 are defaults that need apply = 1, kinds 3 and 4 are enforced. The result says
// whether the source has such a kind, so it is 1 for kind 1 even if nothing was stored.
int CData::SetCollateBySourceKind(int apply) {
    DriverDevMode& d = *m_pDevMode;
    switch (flagsA(*this) & 15) {
    case 1:
        if (apply == 1)
            d.dmPublic.dmCollate = 1;
        break;
    case 2:
        if (apply == 1)
            d.dmPublic.dmCollate = 0;
        break;
    case 3:
        d.dmPublic.dmCollate = 1;
        break;
    case 4:
        d.dmPublic.dmCollate = 0;
        break;
    default:
        return 0;
    }
    return 1;
}

void CData::ApplySourceMultiPageLimit(int apply) {
    DriverDevMode& d = *m_pDevMode;
    if (apply == 0 || !(flagsA(*this) & 0x1000))
        return;
    const bool allows = TestCurrentSourceOptionFlags() == 1 || TestCurrentSourceFlags() == 1;
    // Values 1 to 3 go back to 1 even when the source allows multi-page; other values stay if it
    // does, and lose just the poster bits 1, 2 and 8. That second path also recalculates the
    // geometry, as SetPosterOptionBits does so.
    if (!allows || (d.pvMultiPage >= 1 && d.pvMultiPage <= 3)) {
        d.pvMultiPage = 1;
        d.pvPosterFlags = 0;
        d.pvLayoutFlags &= ~128u;
    } else {
        SetPosterOptionBits(11, 0);
    }
}

void CData::ApplySourceRollOptions(int apply) {
    DriverDevMode& d = *m_pDevMode;
    const int id = d.dmPublic.dmDefaultSource;
    // A reference, not a copy: the helpers called below write the same field, and their changes
    // must show in the later tests.
    uint32_t& m = d.pvMediaFlags;
    if (!TestHeaderFlagsC(0x200)) {
        if (!TestHeaderFlagsC(0x100) && (m & 1) && apply != 0) {
            // Bit 32 is set before the watermark calls, since WatermarkOffIfSaveRollPaper tests it
            // in the stored field.
            m = (m & ~256u) | 16u | 32u;
            m &= ~1024u;
            WatermarkOffInBannerMode();
            WatermarkOffIfSaveRollPaper();
            m &= ~64u;
        }
        return;
    }
    ApplySourceOptionFlag();
    const bool roll = IsSourceIdFlag4000Any(id) != 0;
    const bool fanfold = roll && IsSourceIdFlaggedA40000(id);
    if (roll) {
        // Just one of the two roll options is switched off, depending on whether bit 256 is on. A
        // fanfold source then loses bits 32, 2 and 4 too, like a source that is no roll.
        if (m & 256)
            SetMediaFlagsBit4(0);
        else
            SetSaveRollPaper(0);
        if (fanfold)
            m &= ~(32u | 2u | 4u);
    } else {
        m &= ~(32u | 2u | 4u);
    }
    // The steps above hold for every call; these resets are for a call that applies the source's
    // defaults, so that other calls leave pvWord494 alone.
    if (apply != 0) {
        if (roll) {
            m &= ~(32u | 2u);
            if (fanfold) {
                d.pvLayoutFlags &= ~128u;
                // Source 257 alone among the fanfold ones sets pvWord494 to 1 and records the
                // paper class with it.
                if (id == 257) {
                    d.pvWord494 = 1;
                    d.pvWord492 = static_cast<uint16_t>(GetPaperClass());
                } else {
                    d.pvWord494 = 0;
                }
            }
        } else {
            ApplySourceOptionFlag();
            if (IsSourceIdFlaggedFeed(id))
                d.pvWord494 = 0;
        }
    }
    SetRotate180(0);
    // On models with header flag 0x200, every source but 256 ends duplex here.
    if (id != 256 && IsDuplexOn())
        ChangeDuplex(1);
}

void CData::ApplySourceOptionFlag() {
    DriverDevMode& d = *m_pDevMode;
    const int id = d.dmPublic.dmDefaultSource;
    const uint8_t* s = record(*this, 3, FindSourceIndexById(id));
    const uint8_t* t = record(*this, 6, GetMediaTypeIndexById(d.pvMediaTypeId));
    // Stays -1 when no rule has an opinion, and then bit 2 keeps its value. The first match wins:
    // bit 256 of the source beats the header flag, which in turn beats the source's 0x20000.
    int decision = -1;
    if (u32(s, 12) & 256)
        decision = 0;
    else if (TestHeaderFlagsA(0x800000))
        decision = 1;
    else if (u32(s, 8) & 0x20000)
        decision = 0;
    else if (TestHeaderFlagsC(0x200)) {
        // The media type is asked just when the source is no flagged feed, so such a feed gets the
        // bit whatever the media says.
        if (IsSourceIdFlaggedFeed(id))
            decision = 1;
        else if (u32(t, 8) & 0x200000)
            decision = 0;
    }
    if (decision >= 0)
        d.pvFlags952 = sourceWithBit(d.pvFlags952, 2, decision == 1);
}

int CData::UpdateOptionFlag8() {
    DriverDevMode& d = *m_pDevMode;
    bool on = (d.pvMediaFlags & 1) != 0;
    // The paper is looked up just when the media bit has not already decided, first among the
    // model's papers and then among the user's. An id found in neither leaves the decision to the
    // print mode.
    if (!on) {
        const int id = d.dmPublic.dmPaperSize;
        const int index = modelPaperIndex(*this, id);
        if (index >= 0) {
            on = (u32(record(*this, 1, index), 20) & 1) != 0;
        } else if (const UserMediaRecord* m = userMedia(*this, userPosition(*this, id))) {
            on = (m->flags20 & 1) != 0;
        }
    }
    // The media and the paper decide when they ask for it; otherwise the print mode's option does.
    const bool value = on || (u32(record(*this, 8, CurrentPrintModeIndex()), 20) & 512);
    d.pvOptionFlags = sourceWithBit(d.pvOptionFlags, 8, value);
    return 1;
}

// ---- Duplex --------------------------------------------------------------------------------------------

void CData::ChangeDuplex(int kind) {
    DriverDevMode& d = *m_pDevMode;
    // The lower end of this range is the margin that the single-sided branches below fall back to.
    int16_t range[2] = {};
    GetBindingMarginRange(range);
    const int lower = range[0];
    // The same kind again is not a plain no-op: it brings the dependent fields back in line. Kind
    // 1 clears the duplex flags; kinds 2 and 3 turn collation on and correct a binding edge that
    // does not fit, so that edge 2 goes with kind 3 and edges 0 and 1 with kind 2.
    if (kind == d.dmPublic.dmDuplex) {
        if (kind != 2 && kind != 3) {
            d.pvFlags964 &= ~(1u | 0x65u);
            return;
        }
        d.dmPublic.dmCollate = 1;
        if (d.dmPublic.dmDuplex == 2 && d.pvBindingEdge == 2)
            d.pvBindingEdge = 0;
        if (d.dmPublic.dmDuplex == 3)
            d.pvBindingEdge = 2;
        return;
    }
    ResetMultiPageIfForbidden();
    const uint32_t a = flagsA(*this);
    // This branch does not return; the tests below still run and end with ApplyDuplexRules, which
    // brings collation and the flags in line.
    if (a & 0x2000) {
        // The fit rule checks the output paper, and a square one asks for simplex again; while dmDuplex
        // is not yet 1 that inner change would start the fit rule anew without end.
        if (!paperFitRunning_) {
            paperFitRunning_ = true;
            SetPaperFitMode(-2);
            paperFitRunning_ = false;
        }
        SetDuplexMode(1);
        ChangeBindingMargin(lower);
    }
    if (!(a & 0x100000) || !IsPaperSourceAllowedForSourceKind(d.pvPaperSourceIndex, GetDuplexKind())) {
        // A source that cannot print both sides keeps the page single-sided.
        SetDuplexMode(1);
        ChangeBindingMargin(lower);
        ApplyDuplexRules();
        return;
    }
    int t = kind;
    const int output = d.pvOutputPaperSize;
    // Square paper, or paper with flag 0x10000 in the model's or the user's record, turns any
    // requested kind into 1.
    bool single = IsPaperSquare(output) != 0;
    const int index = modelPaperIndex(*this, output);
    if (index >= 0)
        single = single || (u32(record(*this, 1, index), 20) & 0x10000);
    else if (const UserMediaRecord* m = userMedia(*this, userPosition(*this, output)))
        single = single || (m->flags20 & 0x10000);
    if (single)
        t = 1;
    // A kind outside 1 to 3 is treated as single-sided, margin included.
    if (t >= 1 && t <= 3) {
        SetDuplexMode(t);
        if (t == 1)
            ChangeBindingMargin(lower);
    } else {
        SetDuplexMode(1);
        ChangeBindingMargin(lower);
    }
    if (IsDuplexBit1On()) {
        // With duplex bit 1 on, the kind has to fit the page: an upright one takes 2, any other
        // takes 3, so a request for 3 on an upright page ends as 2.
        const bool upright = IsPageUpright() != 0;
        if ((upright && d.dmPublic.dmDuplex == 3) || (!upright && d.dmPublic.dmDuplex == 2))
            SetDuplexMode(upright ? 2 : 3);
    }
    // Runs after the last change of dmDuplex, because collation, binding edge and margin are
    // derived from the final kind.
    ApplyDuplexRules();
}

// Returns 1 for kinds 2 and 3, and 0 for a single-sided page, whose duplex flags and collation are
// cleared.
int CData::ApplyDuplexRules() {
    DriverDevMode& d = *m_pDevMode;
    if (d.dmPublic.dmDuplex != 2 && d.dmPublic.dmDuplex != 3) {
        d.pvFlags964 &= ~0x65u;
        d.dmPublic.dmCollate = 0;
        return 0;
    }
    d.dmPublic.dmCollate = 1;
    if (!(d.pvFlags964 & 32) || d.dmPublic.dmOrientation != 2)
        SetRotate180(0);
    d.pvLayoutFlags &= ~128u;
    // Goes through the setter rather than storing 1, so that the multi-page rules run as well.
    if (d.pvMultiPage < 0)
        ChangeMultiPage(1);
    ApplyOrientationBinding();
    // Set after ApplyOrientationBinding so that the pairing holds in the end: kind 2 keeps edge 1
    // or falls back to 0, kind 3 gets 2.
    if (d.dmPublic.dmDuplex == 2)
        d.pvBindingEdge = d.pvBindingEdge == 1 ? 1 : 0;
    else
        d.pvBindingEdge = 2;
    int16_t range[2] = {};
    GetBindingMarginRange(range);
    // A margin within the range is the user's and stays. Otherwise it becomes the lower end, and
    // bit 16 is set to tell whether the locale is metric, so the two change together.
    if (d.pvBindingMargin < range[0] || d.pvBindingMargin > range[1]) {
        ChangeBindingMargin(range[0]);
        d.pvFlags964 = sourceWithBit(d.pvFlags964, 16, IsMetricLocale() != 0);
    }
    return 1;
}

// Clamps instead of refusing: with a range of 5 to 25, 30 is stored as 25 and 2 as 5. The result
// is 1 either way.
int CData::ChangeBindingMargin(int value) {
    int16_t range[2] = {};
    GetBindingMarginRange(range);
    const int v = value < range[0] ? range[0] : value > range[1] ? range[1] : value;
    m_pDevMode->pvBindingMargin = static_cast<uint16_t>(v);
    return 1;
}

void CData::ResolveSourceOption(int apply) {
    DriverDevMode& d = *m_pDevMode;
    const int b = GetDuplexKind();
    // Starts from the current kind, or from 0 if the source lacks 0x100000, and is then lowered
    // step by step until the model and the source accept it.
    int e = (flagsA(*this) & 0x100000) ? b : 0;
    if (e == 3 && !IsDuplexKindSupported(3))
        e = 0;
    // Must come before the test of 1, because a refused 2 may drop to 1 and then has to pass that
    // test too. Example: a supported 2 whose selection is not allowed becomes 1, and with apply =
    // 0 ends as 0, so duplex is switched off.
    if (e == 2) {
        if (!IsDuplexKindSupported(2))
            e = 0;
        else if (!(IsSelectionAllowedForSourceKind(2) && IsDuplexInfoOne()))
            e = 1;
    }
    if (e == 1)
        e = IsDuplexKindSupported(1) && IsSelectionAllowedForSourceKind(1) && apply != 0 ? 1 : 0;
    if (e == b)
        return;
    if (e == 0) {
        ChangeDuplex(1);
        d.pvFlags964 &= ~0xE5u;
    } else if (e == 1) {
        // Passing the present kind takes the short path of ChangeDuplex, which just realigns
        // collation and the binding edge. The mask 0x64 then spares bit 1, which the mask 0xE5 for
        // kind 0 removes.
        ChangeDuplex(d.dmPublic.dmDuplex);
        d.pvFlags964 &= ~0x64u;
    }
}

// ---- Source questions ----------------------------------------------------------------------------------

int CData::IsSourceCompatible(int index) {
    // Compatible means that the whole flag word at offset 8 is equal, not just some bits. An index
    // without a record is not compatible.
    const uint8_t* other = record(*this, 3, index);
    return other != nullptr && u32(other, 8) == flagsA(*this) ? 1 : 0;
}

uint32_t CData::GetSourceDirectionMask(int index) {
    // Two bits per source: index 3 gives 0x40 when its flag 0x2000 is set and 0x80 when it is not.
    const uint32_t shift = static_cast<uint32_t>(2 * index) & 31;
    return (u32(record(*this, 3, index), 8) & 0x2000) ? 1u << shift : 1u << ((shift + 1) & 31);
}

using SourceField = bool (CCfgDat::*)(WORD, int*);

// A 32-bit field of a source record; the first size range is read as two pairs.
static int sourceValue(CData& s, WORD index, int at) {
    int v = 0;
    static constexpr struct {
        int at;
        SourceField get;
    } kFields[] = {{56, &CCfgDat::GetPaperSourceAt56}, {60, &CCfgDat::GetPaperSourceAt60},
                   {64, &CCfgDat::GetPaperSourceAt64}, {68, &CCfgDat::GetPaperSourceAt68},
                   {72, &CCfgDat::GetPaperSourceAt72}, {76, &CCfgDat::GetPaperSourceAt76},
                   {80, &CCfgDat::GetPaperSourceAt80}, {84, &CCfgDat::GetPaperSourceAt84}};
    for (const auto& f : kFields)
        if (f.at == at)
            return (s.*f.get)(index, &v) ? v : 0;
    int32_t pair[2] = {};
    // Offsets 32 and 36 are one pair, 40 and 44 the next. Dividing by 4 picks the half: 36 / 4 = 9
    // is odd and gives the second value, 40 / 4 = 10 the first.
    if (at < 40 ? s.CopyPaperSourceAt32(index, pair, 8) : s.CopyPaperSourceAt40(index, pair, 8))
        return pair[(at / 4) % 2];
    return 0;
}

// Four 32-bit fields of the source with that id, in 0.1 mm, or in 0.01 inch without metric units.
static int sourceFields(CData& s, int id, SourceSize* out, int maxW, int minW, int maxL, int minL) {
    if (out == nullptr)
        return 0;
    const DriverDevMode& d = *s.GetDevMode();
    const int index = s.sourceIndexOrNone(id);
    if (index < 0) {
        // For an unknown source the result is zeroed just when metric units are off; with metric
        // units it keeps what the caller had in it. Callers should go by the return value or pass
        // an initialised struct.
        if (d.pvMetricUnits == 0)
            *out = SourceSize{};
        return 0;
    }
    const WORD w = static_cast<WORD>(index);
    *out = SourceSize{sourceValue(s, w, minW), sourceValue(s, w, maxW), sourceValue(s, w, minL),
                      sourceValue(s, w, maxL)};
    if (d.pvMetricUnits == 0)
        for (int* v : {&out->minWidth, &out->maxWidth, &out->minLength, &out->maxLength})
            *v = toInch(*v);
    return 1;
}

int CData::GetSourceSizeRangeById(int id, SourceSize* out) {
    // The pair at 32 holds the two maxima and the pair at 40 the two minima, width before length,
    // which is why the offsets are interleaved.
    return sourceFields(*this, id, out, 32, 40, 36, 44);
}
int CData::GetSourceSizeRange(SourceSize* out) {
    return GetSourceSizeRangeById(m_pDevMode->dmPublic.dmDefaultSource, out);
}
int CData::GetSourceSizeLimitsById(int id, SourceSize* out) {
    // Here the maximum comes before the minimum in each direction: width at 56 and 60, length at
    // 64 and 68.
    return sourceFields(*this, id, out, 56, 60, 64, 68);
}
// Answers 1 when the model has a paper of id 256, the free size, that is allowed for this source.
// An unknown source gives 0.
int CData::IsUserSizeSource(int sourceId) {
    const int index = sourceIndexOrNone(sourceId);
    int count = 0;
    if (index < 0 || !GetPaperSizeCount(&count))
        return 0;
    for (int p = 0; p < count; ++p) {
        const uint8_t* r = RecordBytes(cdata::kPaperSizes, static_cast<WORD>(p), nullptr);
        if (r && cdata::s16(r, 0) == 256 && IsPaperSizeAllowed(static_cast<WORD>(p), cdata::sourcePair(index)))
            return 1;
    }
    return 0;
}

int CData::GetSourceSizeLimits(SourceSize* out) {
    return GetSourceSizeLimitsById(m_pDevMode->dmPublic.dmDefaultSource, out);
}
int CData::GetSourceSizeLimitsByIndex(int first, SourceSize* out) {
    // A nonzero first picks record 0, and zero picks record 1.
    return GetSourceSizeLimitsById(s16(record(*this, 3, first != 0 ? 0 : 1), 0), out);
}

int CData::GetSourceCommonRangeById(int id, SourceSize* out) {
    const int index = sourceIndexOrNone(id);
    if (out == nullptr || index < 0)
        return 0;
    const bool metric = m_pDevMode->pvMetricUnits != 0;
    // The record holds this range once for each unit, so the offset is chosen by unit and no
    // conversion or rounding takes place.
    const int max = sourceValue(*this, static_cast<WORD>(index), metric ? 72 : 80);
    const int min = sourceValue(*this, static_cast<WORD>(index), metric ? 76 : 84);
    *out = SourceSize{min, max, min, max};
    // One range serves both directions, so width and length carry the same limits.
    return 1;
}
int CData::GetSourceCommonRange(SourceSize* out) {
    return GetSourceCommonRangeById(m_pDevMode->dmPublic.dmDefaultSource, out);
}
int CData::GetSourceCommonRangeByIndex(int first, SourceSize* out) {
    return GetSourceCommonRangeById(s16(record(*this, 3, first != 0 ? 0 : 1), 0), out);
}

int CData::GetAllSourcesSizeRange(int* low, int* high) {
    int lo = 0, hi = 0;
    bool any = false;
    for (int i = 0, n = sourceCount(*this); i < n; ++i) {
        SourceSize range{};
        if (!GetSourceCommonRangeById(s16(record(*this, 3, i), 0), &range))
            continue;
        // The first range found replaces the starting zeros; otherwise 0 would win every minimum.
        // Ranges of 900 to 2970 and 760 to 2160 give 760 and 2970. The width is enough, as the
        // length has the same limits.
        lo = any ? std::min(lo, range.minWidth) : range.minWidth;
        hi = any ? std::max(hi, range.maxWidth) : range.maxWidth;
        any = true;
    }
    if (low != nullptr)
        *low = lo;
    if (high != nullptr)
        *high = hi;
    // With no usable source the result is 0 and both outputs are set to 0. Either pointer may be
    // null if the caller needs just one end.
    return any ? 1 : 0;
}

// ---- Merge checks --------------------------------------------------------------------------------------

int CData::CanSelectSource(int id) {
    // More than a question: accepting a source also changes settings that conflict with it. The
    // refusals come before the first write in this function, so a refused source does not cost the
    // user an option.
    DriverDevMode& d = *m_pDevMode;
    const int mediaIndex = GetMediaTypeIndexById(d.pvMediaTypeId);
    const uint32_t media = u32(record(*this, 6, mediaIndex), 8);
    const bool duplexOption = IsDuplexBit4Or32() != 0;
    if ((media & 512) && duplexOption)
        return 0;
    if ((media & 8192) && id == 2)
        return 0;
    if (!IsMediaAllowedForSource(mediaIndex, id))
        return 0;
    if ((media & 2048) && d.pvWord828 == 2)
        d.pvWord828 = 1;
    const uint32_t a = u32(record(*this, 3, sourceIndexOrNone(id)), 8);
    // Unlike the media's bit 512, which refuses the source while duplex is on, this source bit
    // lets the source win and cancels duplex.
    if ((a & (1u << 26)) && duplexOption)
        CancelDuplex();
    if ((a & (1u << 28)) && d.pvWord828 == 2)
        d.pvWord828 = 1;
    return 1;
}

void CData::ApplyPaperSizeRestrictions(int id) {
    DriverDevMode& d = *m_pDevMode;
    // Ids from 3000 on are not looked up among the model's papers, so no restriction applies to
    // them.
    const int index = id < 3000 ? modelPaperIndex(*this, id) : -1;
    if (index < 0)
        return;
    // Each flag gives up one option in favour of the paper: 16 cancels duplex, 32 lowers pvWord828
    // from 2 to 1, and 64 clears option byte 8 if it is 1.
    const uint32_t flags = u32(record(*this, 1, index), 20);
    if ((flags & 16) && IsDuplexBit4Or32())
        CancelDuplex();
    if ((flags & 32) && d.pvWord828 == 2)
        d.pvWord828 = 1;
    if ((flags & 64) && d.pvOptionBytes[416 - 408] == 1)
        d.pvOptionBytes[416 - 408] = 0;
}

int CData::CanUseDuplex(int kind) {
    DriverDevMode& d = *m_pDevMode;
    // Single-sided is accepted at once, before any lookup and without touching pvWord828.
    if (kind == 1)
        return 1;
    // The same bit cancels duplex in CanSelectSource. Here the source is already chosen, so the
    // duplex request is the one to give way.
    if (flagsA(*this) & (1u << 26))
        return 0;
    if (u32(record(*this, 6, GetMediaTypeIndexById(d.pvMediaTypeId)), 8) & 512)
        return 0;
    const int index = modelPaperIndex(*this, d.dmPublic.dmPaperSize);
    if (index >= 0 && (u32(record(*this, 1, index), 20) & 16))
        return 0;
    // Reached just when source, media and paper have all agreed, so a refused request leaves
    // pvWord828 at 2.
    if (d.pvWord828 == 2)
        d.pvWord828 = 1;
    return 1;
}
