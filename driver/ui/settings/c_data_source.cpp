// Paper sources of the settings object: lookups by id and index, feed classes, handling modes, the
// compatibility of two sources, and the photo-correction and square-paper tests.
#include "c_data.h"
#include "c_data_fields.h"

namespace {

// Answers questions about paper sources from two flag words in each source record, A at offset 8
// and B at offset 12, both read through sourceFlags. Callers holding an id go through
// sourceIndexOfId first; the others pass an index. In word A, kClassA and kClassB mark the two
// flagged feed classes, a source with neither is plain, and kSwitchable is a separate property.
// ArePaperSourcesCompatible works through a table of shared bits, and the searches for an
// alternate source or one source per class are built on it. The current source comes from the
// device mode as both an id and an index, which must agree.
constexpr uint32_t kClassA = 0x400000, kClassB = 0x40000, kSwitchable = 0x4000;

// The groups of source compatibility in the order they are tested; the first group both sources
// belong to decides.
enum class DataSourceRule { Compatible, NeitherB64, SwitchableFeed };
// flagsA selects the word in which the bit is looked up; a group applies when both sources have
// the bit.
struct CompatibilityGroup {
    bool flagsA;
    uint32_t bit;
    DataSourceRule rule;
};
// Order matters. A pair sharing both 128 and 16 is settled by 128 and never reaches NeitherB64.
// Since a pair sharing 64 is also settled earlier, the rule on 16 turns down pairs where just one
// source has 64.
constexpr CompatibilityGroup kCompatibilityGroups[] = {
    {false, 128, DataSourceRule::Compatible},
    {false, 64, DataSourceRule::Compatible},
    {false, 16, DataSourceRule::NeitherB64},
    {false, 8192, DataSourceRule::Compatible},
    {true, kSwitchable, DataSourceRule::SwitchableFeed},
    {false, 1, DataSourceRule::Compatible},
    {false, 4, DataSourceRule::Compatible},
    {false, 2, DataSourceRule::Compatible},
};

bool isFlagged(uint32_t flagsA) {
    return (flagsA & (kClassA | kClassB)) != 0;
}

} // namespace

// ---- Lookups -------------------------------------------------------------------------------------------

// The source count when no record has the id.
WORD CData::sourceIndexOfId(int sourceId) {
    int count = 0;
    GetPaperSourceCount(&count);
    for (int i = 0; i < count; ++i) {
        int id = 0;
        // A record whose id cannot be read is skipped, and the first match wins.
        if (GetPaperSourceAt0(static_cast<WORD>(i), &id) && id == sourceId)
            return static_cast<WORD>(i);
    }
    // The count is an index just past the table, so callers must compare the result with the count
    // before using it.
    return static_cast<WORD>(count);
}

// A failed read gives 0, which callers cannot tell from a source without flags: it counts as plain
// and is compatible with nothing.
uint32_t CData::sourceFlags(int sourceIndex, bool flagsB) {
    int v = 0;
    const WORD w = static_cast<WORD>(sourceIndex);
    if (flagsB ? GetPaperSourceAt12(w, &v) : GetPaperSourceAt8(w, &v))
        return static_cast<uint32_t>(v);
    return 0;
}

// The outputs are written only on success, so callers set them to 0 beforehand.
bool CData::sourceFlagsById(int sourceId, uint32_t* flagsA, uint32_t* flagsB) {
    int count = 0;
    GetPaperSourceCount(&count);
    const WORD index = sourceIndexOfId(sourceId);
    if (index >= count)
        return false;
    *flagsA = sourceFlags(index, false);
    *flagsB = sourceFlags(index, true);
    return true;
}

int CData::FindDefaultSourceIndex() {
    int count = 0;
    GetPaperSourceCount(&count);
    const WORD index = sourceIndexOfId(m_pDevMode->dmPublic.dmDefaultSource);
    // An unknown id falls back to index 0, also when the table is empty, so the result does not
    // prove that a source exists.
    return index < count ? index : 0;
}

int CData::FindAlternateSource() {
    return FindNextAllowedPaperSource(FindDefaultSourceIndex());
}

// Switches between the flagged and the plain feed class among the sources compatible with the start.
int CData::FindNextAllowedPaperSource(int start) {
    // Class A and class B count as the same side here: from a class A source the search looks for
    // a plain one, not for class B.
    const bool startFlagged = isFlagged(sourceFlags(start, false));
    int count = 0;
    GetPaperSourceCount(&count);
    for (int i = 0; i < count; ++i) {
        if (!ArePaperSourcesCompatible(start, i))
            continue;
        if (isFlagged(sourceFlags(i, false)) != startFlagged)
            return i;
    }
    // Getting the start back means that no compatible source of the other side was found.
    return start;
}

// Switchable sources answer 0 even with a class bit. For flags 0x404000 this returns 0, while
// IsSourceIndexFlaggedFeed, which does not test kSwitchable, returns 1.
int CData::IsSourceIdFlaggedFeed(int sourceId) {
    uint32_t a = 0, b = 0;
    if (!sourceFlagsById(sourceId, &a, &b) || (a & kSwitchable))
        return 0;
    return isFlagged(a) ? 1 : 0;
}
int CData::IsSourceIdFlag4000(int sourceId) {
    uint32_t a = 0, b = 0;
    return sourceFlagsById(sourceId, &a, &b) && (a & kSwitchable) ? 1 : 0;
}
int CData::IsSourceIdFlag4000And40000(int sourceId) {
    uint32_t a = 0, b = 0;
    return sourceFlagsById(sourceId, &a, &b) && (a & kSwitchable) && (a & kClassB) ? 1 : 0;
}
int CData::IsSourceIdFlag4000Only(int sourceId) {
    uint32_t a = 0, b = 0;
    return sourceFlagsById(sourceId, &a, &b) && (a & kSwitchable) && !(a & kClassB) ? 1 : 0;
}
// The two tests split the switchable sources by kClassB, so together they give the same answer as
// IsSourceIdFlag4000.
int CData::IsSourceIdFlag4000Any(int sourceId) {
    return IsSourceIdFlag4000And40000(sourceId) || IsSourceIdFlag4000Only(sourceId) ? 1 : 0;
}
// Tests word B, unlike the neighbouring tests, which look at word A.
int CData::IsSourceIdKindBit1(int sourceId) {
    uint32_t a = 0, b = 0;
    return sourceFlagsById(sourceId, &a, &b) && (b & 1) ? 1 : 0;
}
int CData::IsSourceIndexFlaggedFeed(int sourceIndex) {
    return isFlagged(sourceFlags(sourceIndex, false)) ? 1 : 0;
}

int CData::HasSourceId4() {
    // The header flag answers yes without a search, so a result of 1 does not mean that a record
    // with id 4 exists.
    if (TestHeaderFlagsC(128))
        return 1;
    int count = 0;
    GetPaperSourceCount(&count);
    return sourceIndexOfId(4) < count ? 1 : 0;
}

// An empty table gives 0, while a source whose flags cannot be read counts as lacking the bit.
int CData::AnySourceLacksFlag800000() {
    int count = 0;
    GetPaperSourceCount(&count);
    for (int i = 0; i < count; ++i)
        if (!(sourceFlags(i, false) & 0x800000))
            return 1;
    return 0;
}

int CData::CurrentSourceLacksFlag800000() {
    if (!(sourceFlags(m_pDevMode->pvPaperSourceIndex, false) & 0x800000))
        return 1;
    // A source that has the flag is still reported as lacking it for duplex kind 3 in landscape,
    // which is orientation 2.
    return GetDuplexKind() == 3 && m_pDevMode->dmPublic.dmOrientation == 2 ? 1 : 0;
}

// Builds a bit mask in which each capability has separate bits for the feed classes. With A =
// 0x44000, B = 0x11 and header bit 512 clear, the steps give 256, then 8, then 0x20, together
// 0x128.
int CData::GetSourceHandlingModes(int sourceIndex) {
    const uint32_t f = sourceFlags(sourceIndex, false), k = sourceFlags(sourceIndex, true);
    int d = 0;
    if (k & 0x10)
        d = (f & kClassA) ? 2 : (f & kClassB) ? 256 : 1;
    if (f & kSwitchable) {
        const int feed = (f & kClassB) ? 8 : 4;
        // Without header bit 512 a switchable source gets its feed bit outright. With it, B bit 8
        // and A bit 0x80000 are judged separately and can add both bits, one or none.
        if (!TestHeaderFlagsC(512)) {
            d |= feed;
        } else {
            if (k & 0x8)
                d |= feed;
            if (f & 0x80000)
                d |= (f & kClassB) ? 0x400 : 0x200;
        }
    }
    if (k & 0x4)
        d |= (f & kClassA) ? 0x80 : (f & kClassB) ? 0x800 : 0x40;
    // Only class B is set apart here; class A shares 0x10 with the plain sources.
    if (k & 0x1)
        d |= (f & kClassB) ? 0x20 : 0x10;
    if (k & 0x2)
        d |= 0x1000;
    if (k & 0x80)
        d |= (f & kClassA) ? 0x20000 : 0x10000;
    // The mask is never empty: a source with no matching flag reports mode 1.
    return d != 0 ? d : 1;
}

int CData::GetMediaRequiredSource() {
    int id = 0;
    // A failed lookup and a stored id of 0 both come back as 0.
    return GetMediaTypeSource(GetCurrentMediaTypeIndex(), &id) ? id : 0;
}

// Depends on pvPaperSourceIndex and the current media, so both must be set before the call. If the
// media byte cannot be read, the option byte keeps its old value.
void CData::ApplyMediaSourceSetting() {
    const WORD media = GetCurrentMediaTypeIndex();
    const uint32_t f = sourceFlags(m_pDevMode->pvPaperSourceIndex, false);
    int byte = 0;
    const bool read =
        (f & (0x80000 | kSwitchable)) ? GetMediaTypeAt19(media, &byte) : GetMediaTypeAt18(media, &byte);
    if (read)
        m_pDevMode->pvOptionBytes[3] = static_cast<uint8_t>(byte);
}

// Goes through IsSourceIdFlaggedFeed, so a switchable source gives 0 whatever the print mode says.
int CData::IsPrintModeOptionSet(WORD mode, int sourceId) {
    return IsSourceIdFlaggedFeed(sourceId) && TestPrintModeAt20(mode, 0x80000) ? 1 : 0;
}
int CData::IsPrintModeOptionSetForSource(WORD mode) {
    return IsPrintModeOptionSet(mode, m_pDevMode->dmPublic.dmDefaultSource);
}

// ---- Flag tests by id and compatibility ----------------------------------------------------------------

// The current source is tested at its index without a search.
#define VKR_DATA_DEF_SOURCE_FLAG(Name, offset, bit)                                                          \
    int CData::Name(int sourceId) {                                                                          \
        int count = 0;                                                                                       \
        GetPaperSourceCount(&count);                                                                         \
        const int index = sourceId == m_pDevMode->dmPublic.dmDefaultSource ? m_pDevMode->pvPaperSourceIndex  \
                                                                           : sourceIndexOfId(sourceId);      \
        if (index < 0 || index >= count)                                                                     \
            return 0;                                                                                        \
        return (sourceFlags(index, (offset) == 12) & (bit)) ? 1 : 0;                                         \
    }
// Defines one method per list entry. Offset 12 selects word B and another offset word A. An
// unknown id gets the count as its index and is turned away by the range check, which also catches
// a current index outside the table.
VKR_DATA_SOURCE_ID_FLAGS(VKR_DATA_DEF_SOURCE_FLAG)
#undef VKR_DATA_DEF_SOURCE_FLAG

int CData::IsPaperSourceIdFlagged(int sourceId) {
    uint32_t a = 0, b = 0;
    if (!sourceFlagsById(sourceId, &a, &b))
        return 0;
    // Class A is enough by itself, while class B counts only with header bit 512. Switchable
    // sources are not excluded, unlike in IsSourceIdFlaggedFeed.
    return (a & kClassA) || (TestHeaderFlagsC(512) && (a & kClassB)) ? 1 : 0;
}

// The first shared group ends the walk even when its answer is no. With B words 81 (64+16+1) and
// 17 (16+1), the pair stops at 16 and gives 0 because one has 64, although both also share bit 1.
int CData::ArePaperSourcesCompatible(int a, int b) {
    const uint32_t aA = sourceFlags(a, false), aB = sourceFlags(a, true);
    const uint32_t bA = sourceFlags(b, false), bB = sourceFlags(b, true);
    for (const CompatibilityGroup& g : kCompatibilityGroups) {
        const uint32_t x = g.flagsA ? aA : aB, y = g.flagsA ? bA : bB;
        if (!(x & g.bit) || !(y & g.bit))
            continue;
        switch (g.rule) {
        case DataSourceRule::Compatible:
            return 1;
        case DataSourceRule::NeitherB64:
            return !(aB & 64) && !(bB & 64) ? 1 : 0;
        case DataSourceRule::SwitchableFeed:
            if (!TestHeaderFlagsC(512))
                return 1;
            // Both sources must share the same property: 0x80000 on one and B bit 8 on the other
            // is not enough.
            return ((aA & 0x80000) && (bA & 0x80000)) || ((aB & 8) && (bB & 8)) ? 1 : 0;
        }
    }
    // Sharing no group means incompatible, so a source without any of these bits is not compatible
    // even with itself.
    return 0;
}

// The last compatible source of each class wins.
int CData::GetDefaultPaperSources(int* plain, int* groupA400000, int* groupA40000, int sourceIndex) {
    // Outputs may be null and are set to -1 before anything can fail, so a class without a
    // compatible source reads as -1.
    for (int* out : {plain, groupA400000, groupA40000})
        if (out != nullptr)
            *out = -1;
    int count = 0;
    if (!GetPaperSourceCount(&count))
        return 0;
    for (int i = 0; i < count; ++i) {
        if (!ArePaperSourcesCompatible(sourceIndex, i))
            continue;
        const uint32_t f = sourceFlags(i, false);
        // Class A is tested first, so a source with both class bits is reported there and not
        // under class B.
        int* out = (f & kClassA) ? groupA400000 : (f & kClassB) ? groupA40000 : plain;
        if (out != nullptr)
            *out = i;
    }
    return 1;
}

int CData::FindPaperSourceIndex(int* index, int sourceId) {
    if (index != nullptr)
        *index = -1;
    int count = 0;
    if (!GetPaperSourceCount(&count))
        return 0;
    for (int i = 0; i < count; ++i) {
        int id = 0;
        // An unreadable record ends the search with 0, whereas sourceIndexOfId would skip it.
        if (!GetPaperSourceAt0(static_cast<WORD>(i), &id))
            return 0;
        if (id == sourceId) {
            if (index != nullptr)
                *index = i;
            break;
        }
    }
    // A return of 1 means that the table could be searched, not that the id was found; an index
    // still at -1 tells that.
    return 1;
}

// Turns the source into its mask bit and stops at the first model paper allowed for it. User
// papers are not looked at.
int CData::HasAllowedPaperForSource(int sourceId) {
    const DWORD bit = GetSourceBitForId(sourceId);
    int count = 0;
    GetPaperSizeCount(&count);
    for (int i = 0; i < count; ++i)
        if (IsPaperSizeAllowed(static_cast<WORD>(i), bit))
            return 1;
    return 0;
}

int CData::IsFavoriteFlaggedForCurrentSource(int favorite) {
    return IsSourceIdFlaggedFeed(m_pDevMode->dmPublic.dmDefaultSource) &&
                   TestFavoriteFlags452(static_cast<WORD>(favorite), 0x20000)
               ? 1
               : 0;
}

int CData::IsPhotoCorrectionAvailable() {
    return TestHeaderFlagsB(0x2000000) && m_pDevMode->pvColorKind == 1 &&
                   TestPrintModeAt24(GetCurrentPrintModeIndex(), 256)
               ? 1
               : 0;
}

// Narrows IsPhotoCorrectionAvailable to colour preset 2 and four correction modes, so it is 0
// whenever that test is.
int CData::IsPhotoCorrectionSceneMode() {
    const DWORD mode = m_pDevMode->pvCorrectionMode;
    return IsPhotoCorrectionAvailable() && m_pDevMode->pvColorPreset == 2 &&
                   (mode == 6 || mode == 10 || mode == 11 || mode == 12)
               ? 1
               : 0;
}

int CData::IsPaperSquare(int paperId) {
    // Id 256 is the user-defined size of Windows device modes, so its dimensions come from the
    // settings and not from a paper table.
    if (paperId == 256)
        return m_pDevMode->pvCustomWidth == m_pDevMode->pvCustomLength ? 1 : 0;
    WORD index = 0;
    int32_t size[2] = {};
    // Model papers are searched before user papers, so an id found in both uses the model's size.
    if (FindPaperSize(2, paperId, &index))
        GetPaperSizeQword8(index, size, sizeof size);
    else if (FindUserPaper(2, paperId, &index))
        GetUserMediaSize(index, size, sizeof size);
    else
        return 0;
    // The comparison is exact and has no tolerance: 2100 by 2101 is not square.
    return size[0] == size[1] ? 1 : 0;
}
