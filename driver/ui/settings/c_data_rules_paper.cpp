// The rules of the paper size, the media index and the output paper, the user media definitions, the
// label geometry from the media form and the gap settings file, and the media-entry questions.
#include "c_data.h"
#include "c_data_rules_util.h"

#include "config/ox_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace vkr::rules;

namespace {

constexpr int kDataRulesPaperCustomPaperId = 256;
// Paper 2000 takes its media entry from the output paper. Ids from 3000 up belong to the user's
// own media list.
constexpr int kUserDefinitionPaperId = 2000;

// The forms that have side gaps; for the others ReadLabelSideGap gives 0.
bool isLabelForm(int form) {
    return form == 0 || form == 1 || form == 3;
}

// The user's measurement system: '1' inch, '0' metric, 0 for any other answer.
char16_t measureSystem() {
    // The buffer starts as zeros, so a failed call also ends in the answer 0.
    WCHAR system[4] = {};
    GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IMEASURE, system, 4);
    return (system[0] == u'0' || system[0] == u'1') && system[1] == 0 ? system[0] : 0;
}

// The paper-size bit of the locale's measurement: 2 for inch, 1 otherwise.
uint32_t localeBit() {
    // An unknown measurement system counts as metric here, while SelectLocalePaper then wants
    // neither bit.
    return measureSystem() == u'1' ? 2u : 1u;
}

} // namespace

// The folder of the gap settings file: the log folder of the settings. An empty folder, or one that is
// not terminated within its field, gives none: the file is neither read nor written, the defaults apply.
static bool gapFolder(const DriverDevMode& d, WCHAR out[260]) {
    for (int i = 0; i < 260; ++i) {
        out[i] = d.pvLogFilePath[i];
        if (out[i] == 0)
            return i > 0;
    }
    out[0] = 0;
    return false;
}

// Each paper source owns two neighbouring bits of a source mask, and this is the lower one: source
// 3 gives bit 6, value 64. The shift wraps at 32 bits, so source 16 shares the bits of source 0.
// Output papers are tested with this bit, the document's paper often with both (3u shifted the
// same way).
static uint32_t sourceBitOf(const DriverDevMode& d) {
    return 1u << ((2 * d.pvPaperSourceIndex) & 31);
}

// ---- Gap settings file ---------------------------------------------------------------------------------

int CData::ReadLabelSideGap() {
    // The gap is in 0.1 mm and stands for one side; callers that need the full width add it twice.
    WCHAR folder[260];
    const int gap = ReadGapSetting(gapFolder(*m_pDevMode, folder) ? folder : nullptr, u"LEFTRIGHT", 20, 20);
    return isLabelForm(m_pDevMode->pvMediaForm) ? gap : 0;
}

// Makes no test of the media form, so the caller decides whether a gap between labels applies.
int CData::ReadLabelGap() {
    WCHAR folder[260];
    return ReadGapSetting(gapFolder(*m_pDevMode, folder) ? folder : nullptr, u"LABEL", 30, 60);
}

// ---- Paper size ----------------------------------------------------------------------------------------

void CData::OnPaperSizeChanged(int kind) {
    // Kind 12 means that the size id is set and the index must follow, kind 13 the reverse. Any
    // other kind takes both as they stand.
    DriverDevMode& d = *m_pDevMode;
    if (kind == 12) {
        SelectPaperIndexForSize();
    } else if (kind == 13) {
        // Paper indexes run through the model's papers and on into the user's media: with 20 model
        // papers, index 22 is user position 2. An index in neither list leaves the size id alone.
        const int n = paperCount(*this);
        if (d.pvPaperIndex >= 0 && d.pvPaperIndex < n) {
            d.dmPublic.dmPaperSize = s16(record(*this, 1, d.pvPaperIndex), 0);
        } else if (const UserMediaRecord* m = userMedia(*this, d.pvPaperIndex - n)) {
            d.dmPublic.dmPaperSize = m->id;
        }
    }
    ApplyPaperDimensions();
    // Can replace the paper itself when the source does not allow it, so it comes before the
    // output paper copies the size.
    ReselectOutputPaper();
    // Bit 0 set means that the output paper is chosen apart from the document's paper; while it is
    // clear, the output follows.
    if (!(d.pvPaperFlags & 1))
        d.pvOutputPaperSize = static_cast<uint16_t>(d.dmPublic.dmPaperSize);
    ResetMultiPageIfForbidden();
    ApplySourceOptionFlag();
    ApplyOutputPaperFlags();
    ApplyMediaDefinition();
    RecalcPrintGeometry(0);
    if (d.pvMultiPage == -4 && !IsOutputPaperAspectUnderTwo())
        ChangeMultiPage(1);
    if (TestWatermarkFlag1())
        LayoutWatermark();
    if (IsDuplexBit1On())
        EnableDuplexBit1();
}

// Finds the index for the present size id, model papers before user media. If the source allows no
// match, the size id changes along with the index, so that the two still agree.
void CData::SelectPaperIndexForSize() {
    DriverDevMode& d = *m_pDevMode;
    const uint32_t mask = 3u << ((2 * d.pvPaperSourceIndex) & 31);
    const int n = paperCount(*this), id = d.dmPublic.dmPaperSize;
    for (int i = 0; i < n; ++i)
        if (s16(record(*this, 1, i), 0) == id && modelAllows(*this, i, mask)) {
            d.pvPaperIndex = static_cast<int16_t>(i);
            return;
        }
    for (int p = 0, u = userMediaCount(*this); p < u; ++p)
        if (userMedia(*this, p)->id == id && userAllows(*this, p, mask)) {
            d.pvPaperIndex = static_cast<int16_t>(n + p);
            return;
        }
    d.pvPaperIndex = static_cast<int16_t>(GetDefaultMediaIndex());
    d.dmPublic.dmPaperSize = s16(record(*this, 1, d.pvPaperIndex), 0);
}

// The user size is held in 0.1 mm, coarser than the model's 1/360 inch, so a model size is compared
// rounded to 0.1 mm: a size taken from a model paper always finds that paper again.
int CData::MatchUserDefinedPaperSize() {
    const DriverDevMode& d = *m_pDevMode;
    const int width = d.dmPublic.dmPaperWidth, length = d.dmPublic.dmPaperLength;
    if (d.dmPublic.dmPaperSize != kDataRulesPaperCustomPaperId || width < 1 || length < 1)
        return 0;
    // Sizes are compared after rounding: a model width of 2976 is 2099.7 in 0.1 mm and matches
    // 2100. The first match wins, and a size with its sides swapped does not match.
    for (int i = 0, n = paperCount(*this); i < n; ++i) {
        const uint8_t* r = record(*this, 1, i);
        const int id = s16(r, 0);
        // These two ids stand for sizes defined elsewhere, so a match with their records would say
        // nothing.
        if (id == kDataRulesPaperCustomPaperId || id == kUserDefinitionPaperId)
            continue;
        if (toTenthMm(s32(r, 8)) == width && toTenthMm(s32(r, 12)) == length) {
            ChangePaperIndex(i);
            return 1;
        }
    }
    return 0;
}

void CData::GetPaperSizeTenthMm(int32_t size[2]) {
    // The extent arrives in 1/360 inch and is converted in place.
    GetPaperExtentForLayout(m_pDevMode->dmPublic.dmPaperSize, size, 0);
    size[0] = toTenthMm(size[0]);
    size[1] = toTenthMm(size[1]);
}

// Sizes above what a DEVMODE's 16-bit fields hold are stored as none.
static void storePaperDimensions(DriverDevMode& d, int width, int length) {
    // One side that is too large drops both, and their DM_ bits with them, so that no half size is
    // left behind.
    if (width > 32767 || length > 32767) {
        d.dmPublic.dmPaperWidth = d.dmPublic.dmPaperLength = 0;
        d.dmPublic.dmFields &= ~static_cast<DWORD>(DM_PAPERLENGTH | DM_PAPERWIDTH);
    } else {
        d.dmPublic.dmPaperWidth = static_cast<short>(width);
        d.dmPublic.dmPaperLength = static_cast<short>(length);
        d.dmPublic.dmFields |= DM_PAPERLENGTH | DM_PAPERWIDTH;
    }
}

static void applyDimensions(CData& s) {
    DriverDevMode& d = *s.GetDevMode();
    int32_t size[2] = {};
    s.GetPaperSizeTenthMm(size);
    int width = size[0];
    const int id = d.dmPublic.dmPaperSize;
    // In these cases the width is taken from the paper's own definition instead of the layout
    // extent; the length still comes from the extent.
    if ((d.dmPublic.dmDefaultSource == 257 && (d.pvMediaFlags & 256)) || d.pvWord494 == 1) {
        if (id == 256) {
            width = d.pvCustomWidth;
        } else if (id >= 3000) {
            // A definition in 0.01 inch is brought to 0.1 mm like every other width here.
            const UserMediaRecord* m = userMedia(s, userPosition(s, id));
            // Rounded to the nearest: 400, which is 4 inches, gives (101600 + 50) / 100 = 1016. A
            // definition that is not found gives 0.
            width = m == nullptr ? 0 : (m->unit & 1) ? m->width : (m->width * 254 + 50) / 100;
        } else {
            const int index = modelPaperIndex(s, id);
            width = index < 0 ? 0 : toTenthMm(s32(record(s, 1, index), 8));
        }
    }
    storePaperDimensions(d, width, size[1]);
}

void CData::ApplyPaperDimensions() {
    applyDimensions(*this);
    if (m_pDevMode->pvPaperIndex >= paperCount(*this))
        SetCustomSizeUnit(1);
}

// Checks the document's paper and the output paper against the paper source and replaces whichever
// is not allowed. The custom paper 256 is exempt, and its output paper with it.
void CData::ReselectOutputPaper() {
    DriverDevMode& d = *m_pDevMode;
    if (d.dmPublic.dmPaperSize == 256)
        return;
    // m1 is for the output paper, m2 with both bits of the source for the document's paper.
    const uint32_t m1 = sourceBitOf(d), m2 = 3u << ((2 * d.pvPaperSourceIndex) & 31);
    const int n = paperCount(*this), id = d.dmPublic.dmPaperSize;
    bool matched = false, outputAllowed = false;
    // The loop runs to the end because it answers two questions in one pass; among several records
    // with the same id the last allowed one sets the index.
    for (int i = 0; i < n; ++i) {
        const int pid = s16(record(*this, 1, i), 0);
        if (pid == id && modelAllows(*this, i, m2)) {
            d.pvPaperIndex = static_cast<int16_t>(i);
            matched = true;
        }
        if (pid == d.pvOutputPaperSize && modelAllows(*this, i, m1))
            outputAllowed = true;
    }
    if (!matched) {
        bool user = false;
        for (int p = 0, u = userMediaCount(*this); p < u; ++p) {
            if (userMedia(*this, p)->id != id)
                continue;
            if (userAllows(*this, p, m2)) {
                d.pvPaperIndex = static_cast<int16_t>(n + p);
                applyDimensions(*this);
                user = true;
            }
            // Only the first user record with this id counts, whether the source allows it or not.
            break;
        }
        // The first allowed model paper replaces both index and size id. If there is none, the old
        // paper stays.
        if (!user)
            for (int i = 0; i < n; ++i)
                if (modelAllows(*this, i, m2)) {
                    d.pvPaperIndex = static_cast<int16_t>(i);
                    d.dmPublic.dmPaperSize = s16(record(*this, 1, i), 0);
                    applyDimensions(*this);
                    break;
                }
    }
    if (outputAllowed)
        return;
    // An output paper from the user's media may also stay, if the source allows it.
    const int position = userPosition(*this, d.pvOutputPaperSize);
    if (position >= 0 && userAllows(*this, position, m1))
        return;
    for (int i = 0; i < n; ++i)
        if (modelAllows(*this, i, m1)) {
            d.pvOutputPaperSize = static_cast<uint16_t>(s16(record(*this, 1, i), 0));
            return;
        }
}

// Kinds 2 and 8 print on an output paper of its own. Any other kind ends that: flags and zoom go
// back to 0 and 100, and the output paper equals the document's paper again.
void CData::SetPaperFitMode(int kind) {
    DriverDevMode& d = *m_pDevMode;
    const uint32_t old = d.pvPaperFlags;
    if (kind == 2 || kind == 8) {
        // Flags 2 and 8 exclude each other, so setting one clears the other.
        d.pvPaperFlags =
            (d.pvPaperFlags & ~static_cast<uint32_t>(kind == 2 ? 8 : 2)) | static_cast<uint32_t>(kind);
        // Decided by the flags from before the change. Coming from no separate output, the output
        // starts as the document's paper; with bit 0 alone, a locale paper is looked up; a switch
        // between 2 and 8 keeps the output paper.
        if (!(old & 1))
            d.pvOutputPaperSize = static_cast<uint16_t>(d.dmPublic.dmPaperSize);
        else if (!(old & (2 | 8)))
            SelectLocalePaperPlain();
        d.pvPaperFlags |= 1;
        if (TestPaperSourceAt8(static_cast<WORD>(d.pvPaperSourceIndex), 0x400000) && d.pvMultiPage < 0)
            ChangeMultiPage(1);
    } else {
        d.pvPaperFlags = 0;
        d.pvZoom = 100;
        const int n = paperCount(*this);
        // The sources that may hold the document's paper: from the model record, the user's
        // definition, or else the record of paper 256.
        uint32_t mask = 0;
        if (d.pvPaperIndex >= 0 && d.pvPaperIndex < n)
            mask = u32(record(*this, 1, d.pvPaperIndex), 16);
        else if (const UserMediaRecord* m = userMedia(*this, d.pvPaperIndex - n))
            mask = m->sourceMask;
        else
            mask = u32(record(*this, 1, modelPaperIndex(*this, 256)), 16);
        // Without separate output the document's paper itself must fit the source; if it does not,
        // the output paper takes its place. This must precede the next assignment, which
        // overwrites the output paper.
        if (!(mask & sourceBitOf(d)))
            ChangePaperSize(d.pvOutputPaperSize);
        d.pvOutputPaperSize = static_cast<uint16_t>(d.dmPublic.dmPaperSize);
        RecalcPrintGeometry(0);
        ApplyOutputPaperFlags();
        ResetMultiPageIfForbidden();
        if (IsDuplexBit1On())
            EnableDuplexBit1();
        if (d.pvMultiPage == -4 && !IsOutputPaperAspectUnderTwo())
            ChangeMultiPage(1);
    }
    RecalcPrintGeometry(0);
    CheckMultiPageAllowed();
}

// Changes the output paper only, where SelectLocalePaper changes the document's paper as well.
// Without a known measurement system nothing changes.
void CData::SelectLocalePaperPlain() {
    DriverDevMode& d = *m_pDevMode;
    const char16_t system = measureSystem();
    if (system == 0)
        return;
    const uint32_t bit = sourceBitOf(d);
    for (int i = 0, n = paperCount(*this); i < n; ++i) {
        const uint8_t* r = record(*this, 1, i);
        // Bit 2 of the word at +4 marks an inch paper, bit 1 a metric one.
        if (!modelAllows(*this, i, bit) || !(u16(r, 4) & (system == u'1' ? 2 : 1)))
            continue;
        d.pvOutputPaperSize = static_cast<uint16_t>(s16(r, 0));
        // An inch locale takes the first match; a metric one goes on, so its last match stays.
        if (system == u'1')
            return;
    }
}

void CData::SelectLocalePaper() {
    DriverDevMode& d = *m_pDevMode;
    const char16_t system = measureSystem();
    // With an unknown system no bit is wanted, so the first search finds nothing and the second
    // takes the first allowed paper.
    const uint32_t want = system == u'1' ? 2u : system == u'0' ? 1u : 0u;
    const uint32_t bit = sourceBitOf(d);
    const int n = paperCount(*this);
    int chosen = -1;
    for (int i = 0; i < n && chosen < 0; ++i)
        if (modelAllows(*this, i, bit) && (u16(record(*this, 1, i), 4) & want))
            chosen = i;
    // Noted before the second search, which fills in chosen and would hide that no locale paper
    // was found.
    const bool fallback = chosen < 0;
    for (int i = 0; i < n && chosen < 0; ++i)
        if (modelAllows(*this, i, bit))
            chosen = i;
    if (chosen < 0)
        return;
    const uint8_t* r = record(*this, 1, chosen);
    const int id = s16(r, 0);
    d.pvOutputPaperSize = static_cast<uint16_t>(id);
    d.dmPublic.dmPaperSize = static_cast<short>(id);
    d.pvPaperIndex = static_cast<int16_t>(chosen);
    const int width = toTenthMm(s32(r, 8)), length = toTenthMm(s32(r, 12));
    storePaperDimensions(d, width, length);
    d.pvCustomWidth = width;
    d.pvCustomLength = length;
    if (fallback)
        SetCustomSizeUnit(1);
    else
        d.pvCustomUnit = 1;
}

// Looks for the present size id under the caller's mask and, failing that, picks another model
// paper. It ends with the source check, so the index can still change after a match.
void CData::SelectPaperIndexForSource(uint32_t mask) {
    DriverDevMode& d = *m_pDevMode;
    const int n = paperCount(*this), id = d.dmPublic.dmPaperSize;
    bool found = false;
    for (int i = 0; i < n && !found; ++i)
        if (s16(record(*this, 1, i), 0) == id && modelAllows(*this, i, mask)) {
            d.pvPaperIndex = static_cast<int16_t>(i);
            found = true;
        }
    // Goes no further than the present index: with 20 model papers and index 21, positions 0 and 1
    // are tried, and with a model index none.
    for (int p = 0, u = userMediaCount(*this); p < u && !found && n + p <= d.pvPaperIndex; ++p)
        if (userMedia(*this, p)->id == id && userAllows(*this, p, mask)) {
            d.pvPaperIndex = static_cast<int16_t>(n + p);
            found = true;
        }
    if (!found) {
        // Papers of the locale come first, then any that the mask allows. If there is none, index
        // and size stay.
        const uint32_t bit = localeBit();
        int chosen = -1;
        for (int i = 0; i < n && chosen < 0; ++i)
            if (modelAllows(*this, i, mask) && (u16(record(*this, 1, i), 4) & bit))
                chosen = i;
        for (int i = 0; i < n && chosen < 0; ++i)
            if (modelAllows(*this, i, mask))
                chosen = i;
        if (chosen >= 0) {
            const uint8_t* r = record(*this, 1, chosen);
            d.pvPaperIndex = static_cast<int16_t>(chosen);
            d.dmPublic.dmPaperSize = s16(r, 0);
            d.dmPublic.dmPaperLength = static_cast<short>(toTenthMm(s32(r, 12)));
            d.dmPublic.dmPaperWidth = static_cast<short>(toTenthMm(s32(r, 8)));
        }
    }
    // Runs after a match too, so a user definition with the same id as a model paper takes over
    // the index.
    for (int p = 0, u = userMediaCount(*this); p < u; ++p)
        if (userMedia(*this, p)->id == d.dmPublic.dmPaperSize && userAllows(*this, p, mask)) {
            d.pvPaperIndex = static_cast<int16_t>(n + p);
            break;
        }
    CheckPaperAllowedForSource();
}

void CData::CheckPaperAllowedForSource() {
    DriverDevMode& d = *m_pDevMode;
    // With flag 2 or 8 the sheet in the source is the output paper, so the document's paper need
    // not be allowed there.
    if (d.pvPaperFlags & (2 | 8))
        return;
    const int n = paperCount(*this);
    const uint32_t bit = sourceBitOf(d);
    const bool allowed = d.pvPaperIndex < n ? modelAllows(*this, d.pvPaperIndex, bit)
                                            : userAllows(*this, d.pvPaperIndex - n, bit);
    if (allowed)
        return;
    // The default index also brings its id and size, so the DEVMODE describes one paper
    // throughout.
    const int index = GetDefaultMediaIndex();
    const uint8_t* r = record(*this, 1, index);
    d.pvPaperIndex = static_cast<int16_t>(index);
    d.dmPublic.dmPaperSize = s16(r, 0);
    d.dmPublic.dmPaperLength = static_cast<short>(toTenthMm(s32(r, 12)));
    d.dmPublic.dmPaperWidth = static_cast<short>(toTenthMm(s32(r, 8)));
}

int CData::GetDefaultMediaIndex() {
    return FindAllowedPaperForLocale(sourceBitOf(*m_pDevMode));
}

// Tries the papers of the locale first, then any allowed one. The result 0 can mean the first
// paper or no allowed paper at all, so callers cannot tell the two apart.
int CData::FindAllowedPaperForLocale(uint32_t mask) {
    const uint32_t bit = localeBit();
    const int n = paperCount(*this);
    for (int i = 0; i < n; ++i)
        if (modelAllows(*this, i, mask) && (u16(record(*this, 1, i), 4) & bit))
            return i;
    for (int i = 0; i < n; ++i)
        if (modelAllows(*this, i, mask))
            return i;
    return 0;
}

// Word +6 of the paper-size record of a paper, model or user.
static int paperKind(CData& s, int id) {
    // The model list is asked before the user's media; an id in neither gives 0.
    // CheckMultiPageAllowed refuses multi-page printing for kinds 2 and 3.
    const int index = modelPaperIndex(s, id);
    if (index >= 0)
        return u16(record(s, 1, index), 6);
    const UserMediaRecord* m = userMedia(s, userPosition(s, id));
    return m == nullptr ? 0 : m->wide;
}

int CData::GetCurrentPaperSizeKind() {
    return paperKind(*this, m_pDevMode->dmPublic.dmPaperSize);
}

int CData::GetOutputPaperSizeKind() {
    return paperKind(*this, m_pDevMode->pvOutputPaperSize);
}

void CData::ApplyOutputPaperFlags() {
    DriverDevMode& d = *m_pDevMode;
    const int id = d.pvOutputPaperSize;
    // A square output paper takes duplex back to 1, as does record flag 0x10000 below.
    if (IsPaperSquare(id))
        ChangeDuplex(1);
    // User media have no such record; with index -1 they go on to the end, where both layout flags
    // are cleared.
    const int index = id < 3000 ? modelPaperIndex(*this, id) : -1;
    if (index >= 0) {
        const uint32_t flags = u32(record(*this, 1, index), 20);
        if (flags & 0x10000)
            ChangeDuplex(1);
        if (flags & 0x8000) {
            // Flag 256 is cleared only when 2048 is newly set, so a 256 set afterwards survives
            // the next call.
            if (!(d.pvLayoutFlags & 2048))
                d.pvLayoutFlags &= ~256u;
            d.pvLayoutFlags |= 2048;
            if (GetOutputPaperSizeKind() == 3)
                d.pvLayoutFlags |= 4096;
            else
                d.pvLayoutFlags &= ~4096u;
            return;
        }
    }
    d.pvLayoutFlags &= ~(2048u | 4096u);
}

void CData::ApplyPaperDirectionFlags() {
    DriverDevMode& d = *m_pDevMode;
    // The paper to judge is the one that is printed on: the output paper with flag 2 or 8,
    // otherwise the document's paper.
    const int p = (d.pvPaperFlags & (2 | 8)) ? d.pvOutputPaperSize : d.dmPublic.dmPaperSize;
    auto found = [&](int kind) {
        WORD index = 0;
        return p < 3000 ? FindPaperSize(kind, p, &index) != 0 : FindUserPaper(kind, p, &index) != 0;
    };
    // A paper found under kind 2 needs no change. In all other cases the output paper ends as the
    // default of the source, whatever happens to the flags.
    if (found(2))
        return;
    if (TestPaperSourceAt8(static_cast<WORD>(d.pvPaperSourceIndex), 0x2000))
        d.pvPaperFlags &= ~(1u | 8u | 2u | 4u);
    else if (found(1))
        d.pvPaperFlags = (d.pvPaperFlags | 1u | 2u) & ~8u;
    d.pvOutputPaperSize = static_cast<uint16_t>(s16(record(*this, 1, GetDefaultMediaIndex()), 0));
}

void CData::ApplyPaperSizeDimensions(int id) {
    DriverDevMode& d = *m_pDevMode;
    const int p = GetPaperListPosition(id);
    // Goes before ChangeOutputPaperSize, because switching the mode on can set the output paper
    // itself.
    if (!(d.pvPaperFlags & 2))
        SetPaperFitMode(2);
    int width = 0, length = 0;
    if (id < 3000) {
        const uint8_t* r = record(*this, 1, p);
        width = toTenthMm(s32(r, 8));
        length = toTenthMm(s32(r, 12));
    } else if (const UserMediaRecord* m = userMedia(*this, p - paperCount(*this))) {
        width = m->width;
        length = m->length;
    }
    // Both branches deliver 0.1 mm here; an id found in neither list stores zeros.
    d.pvCustomWidthMm = width;
    d.pvCustomLengthMm = length;
    ChangeOutputPaperSize(id);
    ChangePaperIndex(p);
}

// ---- Media definitions ---------------------------------------------------------------------------------

// The media entry of the paper: the media index, or for the user-definition paper 2000 the entry of
// the output paper.
static int mediaEntry(CData& s) {
    const DriverDevMode& d = *s.GetDevMode();
    if (d.dmPublic.dmPaperSize != 2000)
        return d.pvPaperIndex;
    // The model list is asked before the user's media; an output paper in neither falls back on
    // the present index.
    const int model = modelPaperIndex(s, d.pvOutputPaperSize);
    if (model >= 0)
        return model;
    const int position = userPosition(s, d.pvOutputPaperSize);
    return position < 0 ? d.pvPaperIndex : paperCount(s) + position;
}

// Copies the settings stored in a user's definition into the DEVMODE, or gives a model paper its
// fixed set. The custom paper 256 has no definition and is left as it is.
void CData::ApplyMediaDefinition() {
    DriverDevMode& d = *m_pDevMode;
    if (d.dmPublic.dmPaperSize == 256)
        return;
    const int n = paperCount(*this);
    int j = d.pvPaperIndex;
    if (d.dmPublic.dmPaperSize == 2000) {
        const int position = userPosition(*this, d.pvOutputPaperSize);
        // An output paper that is not in the user's list gives -1 and is handled as a model paper.
        j = position < 0 ? -1 : n + position;
    }
    const UserMediaRecord* m = j >= n ? userMedia(*this, j - n) : nullptr;
    if (m == nullptr) {
        // A model paper prints on matte label. The colour tables' rule checks the print mode while the
        // mode is still the old medium's and resets the selection to the first print setting, so the
        // medium is resolved from its own id, not read back from the reset DEVMODE.
        constexpr int kModelPaperMedia = 2003;
        d.pvMediaFlags &= ~(32u | 1024u);
        d.pvMediaTypeId = kModelPaperMedia;
        ApplyMediaFormKind();
        d.pvFlags488 = 1 | 16;
        d.pvWord1082 = 1;
        ApplyMediaColorTables();
        d.pvSelectionState = 1;
        ResolveMediaSelection(kModelPaperMedia, 0, 2, d.pvColorKind, d.pvSelectionState, -1);
        return;
    }
    // The record is read now: the rules below may reload the user list.
    const UserMediaRecord u = *m;
    d.pvMediaForm = u.mediaForm;
    ApplyMediaFormKind();
    // Value 0 sets flag 32 alone, 1 sets 32 and 1024, and any other value neither.
    const uint32_t pair = u.user226 == 0 ? 32u : u.user226 == 1 ? (32u | 1024u) : 0u;
    // Acts only on a real change, so that applying the same definition again does not switch off a
    // watermark chosen since.
    if ((d.pvMediaFlags & (32u | 1024u)) != pair) {
        d.pvMediaFlags = (d.pvMediaFlags & ~(32u | 1024u)) | pair;
        if (d.pvMediaFlags & 32)
            SetWatermarkState(0);
    }
    const int media = static_cast<int>(u.user228);
    d.pvFlags488 = 0;
    // Values from 2000 up choose one of 128, 256 and 512. Smaller ones set bit 1, and 0, 1 and 2
    // add 16, 32 and 64: value 1 gives 1 + 32 = 33.
    if (u.user236 >= 2000) {
        d.pvFlags488 |= u.user236 == 2000 ? 128u : u.user236 == 2001 ? 256u : 512u;
    } else {
        d.pvFlags488 |= 1;
        if (u.user236 <= 2)
            d.pvFlags488 |= 16u << u.user236;
    }
    d.pvWord1082 = static_cast<uint16_t>(u.user240);
    const int quality = static_cast<int>(u.user232);
    // Held at 1 while the medium is resolved; the definition's own state follows after the colour
    // tables.
    d.pvSelectionState = 1;
    ResolveMediaSelection(media, 0, quality, d.pvColorKind, -1, -1);
    // Resets pvByte426 and the two values at 100, so the definition's own colour values must be
    // written after it.
    ApplyMediaColorTables();
    d.pvSelectionState = u.user244;
    // A state other than 0 ends here, and the colour values keep what the tables gave them.
    if (u.user244 != 0)
        return;
    if (u.user272 != 0) {
        ApplySettingChange(7, 4);
    } else {
        ApplySettingChange(7, 0);
        ApplySettingChange(12, static_cast<int>(u.user248));
        // 180 selects 0 and 220 selects 1; any other value leaves setting 13 alone.
        if (u.user252 == 180 || u.user252 == 220)
            ApplySettingChange(13, u.user252 == 180 ? 0 : 1);
        d.pvByte426 = u.user256;
        // Without this switch the definition's colour values are ignored, and the reset ones stay.
        if (u.user256 != 0) {
            d.pvDword18824 = u.user264;
            d.pvDword18828 = u.user268;
            d.pvBrightness = static_cast<int8_t>(u.user260);
            d.pvWord432 = static_cast<int16_t>(GetTableBOffsetForValue(static_cast<int8_t>(u.user260)));
        }
    }
    ApplySettingChange(15, static_cast<int>(u.user276));
    ApplySettingChange(16, static_cast<int>(u.user280));
}

// Looks up pvMediaForm in table 14 and copies the word at +6 of its record. An unknown form takes
// the first record, and an empty table changes nothing. It must run again whenever pvMediaForm
// changes.
void CData::ApplyMediaFormKind() {
    DriverDevMode& d = *m_pDevMode;
    int n = 0;
    GetMediaFormCount(&n);
    for (int i = 0; i < n; ++i) {
        const uint8_t* r = record(*this, 14, i);
        if (u16(r, 0) == d.pvMediaForm) {
            d.pvWord820 = u16(r, 6);
            return;
        }
    }
    if (const uint8_t* r = record(*this, 14, 0))
        d.pvWord820 = u16(r, 6);
}

int CData::ApplyLabelGaps() {
    DriverDevMode& d = *m_pDevMode;
    if (isLabelForm(d.pvMediaForm)) {
        const int g = ReadLabelSideGap();
        // Converts 0.1 mm to dots, rounded: 20 at 300 dpi is (6000 + 127) / 254 = 24.
        d.pvLabelGapLeft = d.pvLabelGapRight = static_cast<uint16_t>((g * d.pvResolution[0] + 127) / 254);
    } else {
        d.pvLabelGapLeft = d.pvLabelGapRight = 0;
    }
    return 1;
}

// Works out the paper and label sizes in dots from the media entry and the resolution. It needs
// pvResolution and the paper index set; for a user definition it also relies on pvMediaForm, which
// only the model branch sets here.
void CData::ApplyMediaGeometry() {
    DriverDevMode& d = *m_pDevMode;
    const int64_t x = d.pvResolution[0], y = d.pvResolution[1];
    // The unit is the number of units per inch, 254, 360 or 100, and the fraction is cut off: 620
    // in 0.1 mm at 300 dpi gives 732.
    auto dots = [](int64_t v, int64_t r, int64_t unit) { return static_cast<uint32_t>(v * r / unit); };
    WCHAR folderText[260];
    const WCHAR* folder = gapFolder(d, folderText) ? folderText : nullptr;
    if (d.dmPublic.dmPaperSize == 256) {
        const int form = d.pvMediaForm;
        // Only forms 0 and 1 have a gap between labels on a custom paper.
        const int gap = form == 0 || form == 1 ? ReadLabelGap() : 0;
        ApplyMediaFormKind();
        d.pvDword792 = dots(gap, y, 254);
        const int w = d.dmPublic.dmPaperWidth, l = d.dmPublic.dmPaperLength;
        d.pvCustomWidth = w;
        d.pvCustomLength = l;
        d.pvDword780 = dots(w, x, 254);
        d.pvDword812 = dots(l, y, 254);
        ApplyLabelGaps();
        // The gap is added on both sides before the conversion: width 620 with gap 20 at 300 dpi
        // is 660 * 300 / 254 = 779 dots.
        d.pvDword784 = dots(2 * ReadLabelSideGap() + w, x, 254);
        d.pvDword788 = dots(l, y, 254);
        // The pitch for form 1 includes the gap, form 6 takes the plain length, and the rest store
        // 0.
        d.pvDword816 = form == 1 ? dots(ReadLabelGap() + l, y, 254) : form == 6 ? dots(l, y, 254) : 0;
        return;
    }
    const int entry = mediaEntry(*this);
    const int n = paperCount(*this);
    // The gaps are taken at 360 units per inch, the unit of the model sizes they are added to.
    const int unit360 = 360;
    if (entry >= 0 && entry < n) {
        const uint8_t* r = record(*this, 1, entry);
        // Set from the record before the steps that read it, ApplyMediaFormKind here and
        // ApplyLabelGaps at the end.
        d.pvMediaForm = static_cast<uint16_t>(s16(r, 64));
        ApplyMediaFormKind();
        const int w = s32(r, 8), l = s32(r, 12);
        d.pvDword780 = dots(w, x, 360);
        d.pvDword812 = dots(l, y, 360);
        int v = w;
        GetPaperWidthWithSideGaps(static_cast<WORD>(entry), &v, folder, &unit360);
        d.pvDword784 = dots(v, x, 360);
        d.pvDword788 = dots(l, y, 360);
        int g = 0;
        // Such a source takes the gap from the model record; the others ask GetLabelGap, which
        // gets the settings folder.
        if (TestPaperSourceAt8(static_cast<WORD>(d.pvPaperSourceIndex), 0x4000))
            g = s16(r, 62);
        else
            GetLabelGap(static_cast<WORD>(entry), &g, folder, &unit360);
        d.pvDword792 = dots(g, y, 360);
        d.pvCustomWidth = toTenthMm(w);
        d.pvCustomLength = toTenthMm(l);
    } else if (const UserMediaRecord* m = userMedia(*this, entry - n)) {
        const WORD position = static_cast<WORD>(entry - n);
        // Bit 0 of the unit means 0.1 mm; without it the definition is in 0.01 inch.
        const int unit = (m->unit & 1) ? 254 : 100;
        const int w = m->width, l = m->length;
        d.pvDword780 = dots(w, x, unit);
        d.pvDword812 = dots(l, y, unit);
        // Unlike a model paper, whose length goes in unchanged, a definition passes both sides
        // through the gap calculation.
        int32_t withGaps[2] = {w, l};
        GetUserMediaSizeWithGaps(position, withGaps, folder);
        d.pvDword784 = dots(withGaps[0], x, unit);
        d.pvDword788 = dots(withGaps[1], y, unit);
        int32_t gap = 0, length = 0;
        GetUserMediaLabelGap(position, &gap, folder);
        d.pvDword792 = dots(gap, y, unit);
        GetUserMediaLabelLength(position, &length, folder);
        d.pvDword816 = dots(length, y, unit);
        d.pvCustomWidth = unit == 254 ? w : (w * 254 + 50) / 100;
        d.pvCustomLength = unit == 254 ? l : (l * 254 + 50) / 100;
    }
    ApplyLabelGaps();
}

void CData::ApplyPositionAdjustment() {
    DriverDevMode& d = *m_pDevMode;
    auto toDots = [](int32_t v, int64_t r) {
        // The magnitude is rounded and the sign put back, so that both directions move equally
        // far: 10 and -10 at 300 dpi give 12 and -12, where rounding the signed value would give
        // -11.
        const auto magnitude = static_cast<int32_t>((std::llabs(v) * r + 127) / 254);
        return v < 0 ? -magnitude : magnitude;
    };
    d.pvPositionAdjustVDots = toDots(d.pvPositionAdjustV, d.pvResolution[1]);
    d.pvPositionAdjustHDots = toDots(d.pvPositionAdjustH, d.pvResolution[0]);
}

// ---- Media-entry questions -----------------------------------------------------------------------------

int CData::GetMediaEntryForm(int entry, int* form) {
    // Entries count through the model's papers first and then the user's media. On failure the
    // form is left unset, so callers must check the result.
    const int n = paperCount(*this);
    if (form == nullptr)
        return 0;
    if (entry >= 0 && entry < n) {
        *form = s16(record(*this, 1, entry), 64);
        return 1;
    }
    const UserMediaRecord* m = userMedia(*this, entry - n);
    if (m == nullptr)
        return 0;
    *form = m->mediaForm;
    return 1;
}

int CData::IsMediaFormDifferent(int entry) {
    int form = 0;
    // An unknown entry counts as not different.
    return GetMediaEntryForm(entry, &form) && form != m_pDevMode->pvMediaForm ? 1 : 0;
}

int CData::GetMediaListIndex(int id, int* index) {
    if (index == nullptr)
        return 0;
    WORD found = 0;
    // An id below 3000 that is not found under kind 2 is still looked up in the user's list. On
    // failure the index is set to 0, which is also a valid index, so the return value decides.
    if (id < 3000 && FindPaperSize(2, id, &found)) {
        *index = found;
        return 1;
    }
    const int position = userPosition(*this, id);
    *index = position < 0 ? 0 : paperCount(*this) + position;
    return position < 0 ? 0 : 1;
}

// The width includes the side gaps, as pvDword784 does, so the two can be compared. An unknown
// entry still returns 1, with width 0.
int CData::GetMediaWidthDots(int entry, int* width) {
    if (width == nullptr)
        return 0;
    const DriverDevMode& d = *m_pDevMode;
    WCHAR folderText[260];
    const WCHAR* folder = gapFolder(d, folderText) ? folderText : nullptr;
    const int64_t x = d.pvResolution[0];
    const int n = paperCount(*this);
    if (entry >= 0 && entry < n) {
        const int unit360 = 360;
        int v = 0;
        GetPaperWidthWithSideGaps(static_cast<WORD>(entry), &v, folder, &unit360);
        *width = static_cast<int>(v * x / 360);
        return 1;
    }
    const UserMediaRecord* m = userMedia(*this, entry - n);
    int32_t size[2] = {};
    if (m != nullptr)
        GetUserMediaSizeWithGaps(static_cast<WORD>(entry - n), size, folder);
    *width = m == nullptr ? 0 : static_cast<int>(size[0] * x / ((m->unit & 1) ? 254 : 100));
    return 1;
}

int CData::ClassifyLabelWidth(int dots) {
    const int64_t x = m_pDevMode->pvResolution[0];
    static constexpr int kLimits[] = {620, 790, 970, 1120}; // 0.1 mm
    // A width equal to a limit falls in the next class: at 300 dpi the first limit is 732 dots, so
    // 731 is class 0 and 732 class 1.
    for (int c = 0; c < 4; ++c)
        if (dots < x * kLimits[c] / 254)
            return c;
    return 4;
}

int CData::IsMediaWidthClassDifferent(int entry) {
    int width = 0;
    GetMediaWidthDots(entry, &width);
    // An entry that is not found has width 0 and so counts as class 0.
    return ClassifyLabelWidth(width) != ClassifyLabelWidth(static_cast<int>(m_pDevMode->pvDword784)) ? 1 : 0;
}

// Answers only for forms 3, 5, 6 and 8; for the others it returns 0 and leaves the length
// untouched.
int CData::GetMediaLengthLimit(int entry, int* length) {
    int form = 0;
    if (length == nullptr || !GetMediaEntryForm(entry, &form) ||
        !(form == 3 || form == 5 || form == 6 || form == 8))
        return 0;
    const int n = paperCount(*this);
    if (entry < n) {
        *length = s32(record(*this, 1, entry), 12);
        return 1;
    }
    // Not null here, because GetMediaEntryForm has already found the entry.
    const UserMediaRecord* m = userMedia(*this, entry - n);
    const int v = form == 6 ? static_cast<int>(m->storedLabelLength) : m->length;
    *length = (v * 360 + 127) / 254;
    return 1;
}

int CData::GetMediaEntryKind(int) {
    return 0;
}

// Keeps one choice set in each of two groups of pvFlags488, the same bits that
// ApplyMediaDefinition fills: 16, 32 and 64, and 128, 256 and 512.
void CData::ApplyMediaFormFlags() {
    DriverDevMode& d = *m_pDevMode;
    const bool banner = (d.pvMediaFlags & 256) != 0;
    // With media flag 256 the first group keeps its present choice.
    if (!banner)
        d.pvFlags488 = (d.pvFlags488 | 16u) & ~(32u | 64u);
    const int form = d.pvMediaForm;
    // These four forms take 128 even with media flag 256; the others get 256 under that flag.
    const bool cut = form == 0 || form == 1 || form == 2 || form == 7;
    if (cut || !banner)
        d.pvFlags488 = (d.pvFlags488 | 128u) & ~256u;
    else
        d.pvFlags488 = (d.pvFlags488 | 256u) & ~128u;
    d.pvFlags488 &= ~512u;
}

void CData::SwapNotifyKind() {
    DriverDevMode& d = *m_pDevMode;
    // The kinds form the pairs 1 and 2, 3 and 4: the odd one goes with media flag 256, the even
    // one without it, so 4 becomes 3 when the flag is set. Other values stay.
    if (d.pvMediaFlags & 256) {
        if (d.pvNotify == 2 || d.pvNotify == 4)
            --d.pvNotify;
    } else if (d.pvNotify == 1 || d.pvNotify == 3) {
        ++d.pvNotify;
    }
}

// Derives the colour values from the medium and the pair in pvPair9816, so both must be final
// before the call. Colour values set earlier are lost.
void CData::ApplyMediaColorTables() {
    DriverDevMode& d = *m_pDevMode;
    ApplyDefaultColorMode();
    const int x = d.pvPair9816[0], y = d.pvPair9816[1];
    const int custom = GetCustomOffsetFromTable(x, y, d.pvMediaTypeId);
    int offset = 0;
    // The value is centred on 16: a table offset of -3 and a custom offset of 2 give 16 + 3 - 2 =
    // 17. Results below 0 are stored as 0.
    const int value =
        FindOffsetEntryA(d.pvMediaTypeId, x, y, &offset) ? 16 + std::abs(offset) - custom : 16 - custom;
    d.pvByte425 = static_cast<int8_t>(value < 0 ? 0 : value);
    int fixed = 0;
    d.pvWord350 = static_cast<uint16_t>(GetDefaultGamma(&fixed, 0, 0));
    d.pvByte426 = 0;
    ResetColorTableValues();
}

void CData::ResetColorAdjustments() {
    const DriverDevMode& d = *m_pDevMode;
    int level = 0;
    // Without an entry for this medium the level is 0, whatever the lookup may have written.
    if (!FindOffsetEntryB(int(d.pvMediaTypeId), d.pvPair9816[0], d.pvPair9816[1], &level))
        level = 0;
    // Holds the table's level to -2 to 2 before it becomes the brightness and the key of the next
    // lookup.
    level = std::clamp(level, -2, 2);
    SetBrightness(level);
    SetWord432(static_cast<signed char>(GetTableBOffsetForValue(level)));
    ApplyMediaColorTables();
}

void CData::ResetColorTableValues() {
    m_pDevMode->pvDword18824 = 100;
    m_pDevMode->pvDword18828 = 100;
}
