// Core operations of the settings object: flag wrappers, duplex binding, margin units, the locale,
// watermark selection, setting sources and the small lookups over the model tables.
#include "c_data.h"

#include <cstring>
#include <memory>

namespace {

constexpr int kHeadIdValueId = 116;

// `bit` is a mask, not a bit number, and the result is returned rather than stored, so callers
// must assign it back. withBit(0x90, 0x80, 0) gives 0x10.
uint32_t withBit(uint32_t word, uint32_t bit, int on) {
    return on ? (word | bit) : (word & ~bit);
}

} // namespace

// A generated setter changes the DEVMODE word and nothing else: no geometry, duplex or watermark
// rule runs after it, so a caller that needs one must call it.
#define VKR_DATA_SETBIT(Name, field, bit)                                                                    \
    void CData::Name(int on) {                                                                               \
        m_pDevMode->field = withBit(m_pDevMode->field, bit, on);                                             \
    }
// With a mask of several bits the test gives 1 as soon as one of them is set.
#define VKR_DATA_TESTBIT(Name, field, bit)                                                                   \
    int CData::Name() {                                                                                      \
        return (m_pDevMode->field & (bit)) ? 1 : 0;                                                          \
    }
// The macros must be defined before the list is expanded here; they are dropped right after so
// that their names stay local to this block.
VKR_DATA_FLAG_OPERATIONS(VKR_DATA_SETBIT, VKR_DATA_TESTBIT)
#undef VKR_DATA_SETBIT
#undef VKR_DATA_TESTBIT

int CData::IsDuplexOn() {
    // In the DEVMODE, 2 is duplex along the long edge (DMDUP_VERTICAL) and 3 along the short edge
    // (DMDUP_HORIZONTAL); 1 (DMDUP_SIMPLEX) and other values count as off.
    const int d = m_pDevMode->dmPublic.dmDuplex;
    return d == 2 || d == 3 ? 1 : 0;
}
int CData::IsDuplexBit1On() {
    // Bit 1 can stay set in pvFlags964 while duplex is off, so the duplex test comes first and
    // hides it.
    return IsDuplexOn() && (m_pDevMode->pvFlags964 & 1) ? 1 : 0;
}
int CData::IsDuplexBit1Off() {
    // Not the opposite of IsDuplexBit1On: with duplex off both return 0.
    return IsDuplexOn() && !(m_pDevMode->pvFlags964 & 1) ? 1 : 0;
}
int CData::IsDuplexBit4Or32() {
    return IsDuplexOn() && (m_pDevMode->pvFlags964 & (4 | 32)) ? 1 : 0;
}
int CData::IsDuplexBindLeft() {
    // The edge stays stored when duplex is off; these three tests report it just while duplex is
    // on. The codes are 0 left, 1 right and 2 top.
    return IsDuplexOn() && m_pDevMode->pvBindingEdge == 0 ? 1 : 0;
}
int CData::IsDuplexBindRight() {
    return IsDuplexOn() && m_pDevMode->pvBindingEdge == 1 ? 1 : 0;
}
int CData::IsDuplexBindTop() {
    return IsDuplexOn() && m_pDevMode->pvBindingEdge == 2 ? 1 : 0;
}

// The binding edge with the duplex mode it takes: left and right bind along the long edge, top along
// the short one.
void CData::bindEdge(int edge) {
    // Edge and duplex mode are both stored before the recalculation, so that it runs on the new
    // binding and not on half of it.
    m_pDevMode->pvBindingEdge = static_cast<decltype(m_pDevMode->pvBindingEdge)>(edge);
    // Choosing an edge also turns duplex on, since the mode stored here is 2 or 3 whatever it was
    // before.
    SetDuplexMode(edge == 2 ? 3 : 2);
    RecalcPrintGeometry(0);
}
void CData::BindLeft() {
    bindEdge(0);
}
void CData::BindRight() {
    bindEdge(1);
}
void CData::BindTop() {
    bindEdge(2);
}

// Booklet printing on: one page per side, no rotation, the binding from the orientation.
void CData::EnableDuplexBit1() {
    // The bit goes in first so that the steps below run with it set. Duplex itself is not checked
    // here, and IsDuplexBit1On keeps reporting 0 until dmDuplex is 2 or 3.
    m_pDevMode->pvFlags964 |= 1u;
    SetRotate180(0);
    ChangeMultiPage(1);
    ApplyOrientationBinding();
    ApplyDuplexRules();
}

void CData::DisableDuplexBit1() {
    if (IsDuplexBit1On())
        m_pDevMode->pvFlags964 &= ~1u;
    // Binding again to the current edge restores its duplex mode and recalculates the geometry.
    // With duplex off neither test holds, so BindLeft runs and switches duplex on; CancelDuplex
    // therefore calls this method while duplex is on and sets simplex afterwards.
    if (IsDuplexBindRight())
        BindRight();
    else if (IsDuplexBindTop())
        BindTop();
    else
        BindLeft();
    ApplyDuplexRules();
}

// The DEVMODE's duplex setter as the settings object has it: bit 128 of pvFlags964 follows duplex.
void CData::SetDuplexMode(LONG value) {
    // The bit and dmDuplex are written together and must agree. A value outside 1 to 3 falls back
    // to simplex: 7 clears the bit and stores 1.
    m_pDevMode->pvFlags964 = withBit(m_pDevMode->pvFlags964, 0x80, value == 2 || value == 3);
    m_pDevMode->dmPublic.dmDuplex = static_cast<short>(value >= 1 && value <= 3 ? value : 1);
}
void CData::SetDuplex(LONG value) {
    // Stores the mode alone: unlike bindEdge, it leaves the binding edge and the geometry as they
    // are.
    SetDuplexMode(value);
}

int CData::IsMarginUnitInch() {
    // Inches have no flag of their own; they are the state in which the millimetre flag is clear.
    return IsMarginUnitMm() ? 0 : 1;
}
int16_t CData::SetMarginUnitInch(int value) {
    // The unit flag is switched before ChangeBindingMargin runs, so that the new number is stored
    // under the unit it belongs to.
    m_pDevMode->pvFlags964 &= ~16u;
    // Tenths of a millimetre become hundredths of an inch, with 127 added to round to nearest: 300
    // gives 30127 / 254 = 118, and 30 gives 12. The current unit is not consulted, so a value
    // already in inches would be converted a second time.
    const auto converted = static_cast<int16_t>((static_cast<int16_t>(value) * 100 + 127) / 254);
    ChangeBindingMargin(converted);
    return converted;
}
int16_t CData::SetMarginUnitMm(int value) {
    m_pDevMode->pvFlags964 |= 16u;
    // The way back, multiplying by 2.54 and rounding with half the divisor: 118 gives 15011 / 50 =
    // 300, and 12 gives 30. Rounding means that a round trip need not return the exact starting
    // value.
    const auto converted = static_cast<int16_t>((static_cast<int16_t>(value) * 127 + 25) / 50);
    ChangeBindingMargin(converted);
    return converted;
}

int CData::IsMetricLocale() {
    WCHAR system[4] = {};
    GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IMEASURE, system, 4);
    // LOCALE_IMEASURE reads "1" for the U.S. system and "0" for metric. Anything but exactly "1"
    // counts as metric, including a failed call that leaves the buffer zeroed.
    return (system[0] == u'1' && system[1] == 0) ? 0 : 1;
}
int CData::IsPaperSizeForLocale(WORD index, DWORD kinds) {
    // `kinds` chooses which of the two table tests may count, and one success is enough; with
    // neither bit set the answer is 0.
    return ((kinds & 1) && TestPaperSizeAt4(index, 1)) || ((kinds & 2) && TestPaperSizeAt4(index, 2)) ? 1 : 0;
}
int CData::IsUserPaperSelected() {
    int papers = 0;
    GetPaperSizeCount(&papers);
    // Model papers take the indices from 0 up to the count, and user papers follow them.
    // GetUserMediaPosition relies on the same layout.
    return m_pDevMode->pvPaperIndex >= papers ? 1 : 0;
}
int CData::IsPaperSizeIdAt(int id, WORD index) {
    int v = 0;
    // The read result is checked before the value, because `v` starts at 0 and a failed read would
    // otherwise match id 0.
    return GetPaperSizeAt0(index, &v) && v == id ? 1 : 0;
}
int CData::GetMediaTypeIndexById(int id) {
    int count = 0;
    GetMediaTypeCount(&count);
    for (int i = 0; i < count; ++i) {
        int v = 0;
        // Entries that cannot be read are skipped, and the first match wins if an id occurs twice.
        if (GetMediaTypeAt0(static_cast<WORD>(i), &v) && v == id)
            return i;
    }
    // An unknown id gives 0, which is also the first entry's index, so callers cannot tell a miss
    // from a match there.
    return 0;
}
int CData::GetMediaTypeIndexOfPrintMode(WORD mode) {
    int media = 0;
    // A mode that cannot be read falls back to index 0, like an unknown media id.
    return GetPrintModeAt12(mode, &media) ? GetMediaTypeIndexById(media) : 0;
}

// The walk counts every mode, so a hidden mode's index is never taken without the allowance.
void CData::ApplyPrintModeAt(WORD index) {
    int count = 0;
    GetPrintModeCount(&count);
    for (int i = 0; i < count; ++i) {
        const WORD w = static_cast<WORD>(i);
        // Skipped modes still use up their number: if mode 1 is hidden, index 2 applies mode 2 and
        // index 1 applies nothing. An index past the count changes nothing either.
        if (!hiddenModes_ && TestPrintModeAt24(w, 128))
            continue;
        if (i == index) {
            int media = 0, id = 0;
            // Both values are read before either is stored, so a failed lookup cannot pair one
            // mode's id with another mode's media type.
            if (GetPrintModeAt12(w, &media) && GetPrintModeAt0(w, &id)) {
                m_pDevMode->pvMediaTypeId = media;
                m_pDevMode->pvModeId = static_cast<int16_t>(id);
            }
            return;
        }
    }
}

#define VKR_DATA_SETSOURCE(Name, value)                                                                      \
    void CData::Name() {                                                                                     \
        m_pDevMode->pvSettingSource = value;                                                                 \
    }
// A source test accepts two stored values, while a setter writes one.
#define VKR_DATA_ISSOURCE(Name, a, b)                                                                        \
    int CData::Name() {                                                                                      \
        return m_pDevMode->pvSettingSource == (a) || m_pDevMode->pvSettingSource == (b) ? 1 : 0;             \
    }
VKR_DATA_SOURCE_OPERATIONS(VKR_DATA_SETSOURCE, VKR_DATA_ISSOURCE)
#undef VKR_DATA_SETSOURCE
#undef VKR_DATA_ISSOURCE

int CData::IsPosterMode() {
    // Negative values are the poster layouts; GetPosterSheetCount and GetPosterSide decode -1 to
    // -4.
    return m_pDevMode->pvMultiPage < 0 ? 1 : 0;
}
int CData::IsDword364Set() {
    return m_pDevMode->pvDword364 != 0 ? 1 : 0;
}
void CData::SetAdjustByIndex(int index, LONG value) {
    SetAdjust(index, value);
}

// ---- Watermark ----------------------------------------------------------------------------------------

void CData::SetWatermarkState(DWORD value) {
    DWORD flags = value;
    // Only switching on needs the kind; switching off must not open (or build) the watermark file.
    if (value == 1) {
        // `kind` starts at -1 so that a failed lookup ends in the last case. Value 1 with kind 1
        // is stored as 1 | 4 = 5, with a failed lookup as 1 | 16 = 17; values other than 1 are
        // stored unchanged.
        int kind = -1;
        CWat::GetWatermarkKind(static_cast<WORD>(m_pDevMode->pvWatermarkIndex), &kind);
        flags |= kind == 0 ? 2u : kind == 1 ? 4u : kind == 2 ? 8u : 16u;
    }
    m_pDevMode->pvWatermarkFlags = flags;
}

void CData::SelectWatermark(WORD index) {
    DriverDevMode& d = *m_pDevMode;
    // The index must be stored before SetWatermarkState is called below, because that method looks
    // up the kind through pvWatermarkIndex.
    d.pvWatermarkIndex = static_cast<int16_t>(index);
    int v = 0;
    // A property is replaced when its read succeeds; otherwise the DEVMODE keeps what the previous
    // selection left there.
    if (CWat::GetWatermarkPosition(index, &v))
        d.pvWatermarkPosition = static_cast<int16_t>(v);
    CWat::GetWatermarkPlacement(index, d.pvWatermarkRect, sizeof d.pvWatermarkRect);
    if (CWat::GetWatermarkSize(index, &v))
        d.pvWatermarkSize = static_cast<int16_t>(v);
    if (CWat::GetWatermarkMode(index, &v))
        SetWatermarkState(static_cast<DWORD>(v));
    // The colour goes through a local buffer, so a failed read leaves the stored colour untouched.
    uint8_t color[4];
    if (CWat::GetWatermarkColor(index, color, sizeof color))
        std::memcpy(d.pvWatermark996, color, sizeof color);
    if (CWat::GetWatermarkValue440(index, &v))
        d.pvWatermark1002 = static_cast<int16_t>(v);
    if (CWat::GetWatermarkRatio(index, &v))
        d.pvWatermarkAspect = static_cast<int16_t>(v);
}

void CData::RevalidateWatermark() {
    // With the watermark off there is nothing to check, and the watermark counts are not asked
    // for.
    if (!TestWatermarkFlag1())
        return;
    const int d = m_pDevMode->pvWatermarkIndex;
    int total = 0, builtIn = 0, capacity = 0;
    CWat::GetWatermarkCount(&total);
    CWat::GetBuiltInWatermarkCount(&builtIn);
    CWat::GetUserWatermarkCapacity(&capacity);
    if (d < 0 || d > total || d > builtIn + capacity) {
        // Switching off leaves pvWatermarkIndex as it was.
        SetWatermarkState(0);
    } else if (d < builtIn || d < total) {
        SelectWatermark(static_cast<WORD>(d));
        // SelectWatermark may have copied a state word from the watermark itself, so the state is
        // set to on again afterwards, with the kind bit looked up afresh.
        SetWatermarkState(1);
    }
}

// ---- Geometry, colour and head id ----------------------------------------------------------------------

void CData::GetExtentAndMargins(int32_t extent[2], int32_t margins[4], int which) {
    const DriverDevMode& d = *m_pDevMode;
    // Nonzero `which` picks the paper's values, 0 the output's; the byte counts match two and four
    // 32-bit numbers.
    std::memcpy(extent, which ? d.pvPaperExtent : d.pvOutputExtent, 8);
    std::memcpy(margins, which ? d.pvPaperMargins : d.pvOutputMargins, 16);
}

void CData::GetResolutionPair16(int16_t out[2], int which) {
    const int32_t* r = which ? m_pDevMode->pvResolution : m_pDevMode->pvResolution2;
    // The stored resolution is 32 bits wide and is narrowed here, so values above 32767 do not
    // survive.
    out[0] = static_cast<int16_t>(r[0]);
    out[1] = static_cast<int16_t>(r[1]);
}

WORD CData::GetColorHandlingFlags() {
    const DriverDevMode& d = *m_pDevMode;
    DWORD flags = d.pvColorKind != 0 ? 6 : 3;
    // The extra bit needs colour kind 1 together with either preset 2 or preset 0 in mode 0. Kind
    // 1 with preset 2 gives 6 | 0x100 = 0x106.
    if (d.pvColorKind == 1 && ((d.pvColorPreset == 0 && d.pvColorMode == 0) || d.pvColorPreset == 2))
        flags |= 0x100;
    // 2 is DMICMMETHOD_SYSTEM, colour matching by Windows; it takes the extra bit away again, so
    // 0x106 becomes 6.
    if (d.dmPublic.dmICMMethod == 2)
        flags &= ~0x100u;
    return static_cast<WORD>(flags);
}

int CData::IsHeadIdOptionSet() {
    if (!TestHeaderFlagsA(2))
        return 0;
    uint8_t record[112] = {};
    DWORD size = sizeof record;
    // The registry is read just for models with the header flag. The record starts zeroed, so a
    // value too short to reach bytes 56 to 63 leaves both numbers 0 and the answer is 0.
    if (Reg().GetById(kHeadIdValueId, record, &size, 0) != 0)
        return 0;
    uint32_t a = 0, b = 0;
    std::memcpy(&a, record + 56, 4);
    std::memcpy(&b, record + 60, 4);
    return a == 1 && b == 1 ? 1 : 0;
}

// ---- Roll media ----------------------------------------------------------------------------------------

// Bit 256 of pvMediaFlags is the banner mode; on = 1 asks for cut sheets.
void CData::SetCutSheetMode(int on) {
    DriverDevMode& d = *m_pDevMode;
    const bool banner = !on;
    // Asking for the mode already in force returns here, so the resets below do not wipe the
    // user's rotation, collation and watermark.
    if (((d.pvMediaFlags & 256) != 0) == banner)
        return;
    d.pvMediaFlags = withBit(d.pvMediaFlags, 256, banner);
    // Both directions clear the rotation, layout bit 128 and the watermark; collation becomes 1
    // for banner and 0 for cut sheets. The second banner pass repeats these steps except for the
    // watermark.
    for (int pass = 0; pass < (banner ? 2 : 1); ++pass) {
        SetRotate180(0);
        d.dmPublic.dmCollate = static_cast<short>(banner ? 1 : 0);
        d.pvLayoutFlags &= ~0x80u;
        if (pass == 0)
            SetWatermarkState(0);
    }
    WatermarkOffInBannerMode();
}

void CData::SetRollPaperOptions(DWORD value) {
    DriverDevMode& d = *m_pDevMode;
    if ((d.pvMediaFlags & (32 | 1024)) == (value & (32 | 1024)))
        return;
    // Bits of `value` other than 32 and 1024 are ignored, and the other media flags are kept:
    // flags 0x100 with value 0x421 give 0x520.
    d.pvMediaFlags = (d.pvMediaFlags & ~(32u | 1024u)) | (value & (32 | 1024));
    WatermarkOffIfSaveRollPaper();
}

// ---- Watermark copies into a favourite -----------------------------------------------------------------

// Each part stores a watermark value in the favourite only when the watermark file gives it.
#define VKR_DATA_WMCOPY_VALUE(Name, read, store, T)                                                          \
    int CData::Name(WORD favorite, WORD watermark) {                                                         \
        int v = 0;                                                                                           \
        if (!CWat::read(watermark, &v))                                                                      \
            return 0;                                                                                        \
        const auto value = static_cast<T>(v);                                                                \
        return store(favorite, &value);                                                                      \
    }
// `bytes` must be a compile-time constant, as it sizes the local buffer as well as the read and
// the store.
#define VKR_DATA_WMCOPY_BLOCK(Name, read, store, bytes)                                                      \
    int CData::Name(WORD favorite, WORD watermark) {                                                         \
        uint8_t block[bytes];                                                                                \
        if (!CWat::read(watermark, block, bytes))                                                            \
            return 0;                                                                                        \
        return store(favorite, block, bytes);                                                                \
    }
VKR_DATA_WATERMARK_COPIES(VKR_DATA_WMCOPY_VALUE, VKR_DATA_WMCOPY_BLOCK)
#undef VKR_DATA_WMCOPY_VALUE
#undef VKR_DATA_WMCOPY_BLOCK

// The favourite keeps the watermark's own state word: its kind bit is added when it is applied.
int CData::CopyWatermarkToFavorite(WORD favorite, WORD watermark) {
    const auto index = static_cast<int16_t>(watermark);
    // The index is stored first and its result is the one returned. Results of the parts are
    // dropped, so a watermark lacking a value still counts as copied.
    const int stored = SetFavoriteWatermarkIndex(favorite, &index);
#define VKR_DATA_WMCOPY_CALL(Name, ...) Name(favorite, watermark);
    // The list that defined the part methods is expanded again as calls, so an entry added to it
    // is both defined and run here.
    VKR_DATA_WATERMARK_COPIES(VKR_DATA_WMCOPY_CALL, VKR_DATA_WMCOPY_CALL)
#undef VKR_DATA_WMCOPY_CALL
    return stored;
}

// ---- Paper permission and favourites --------------------------------------------------

int CData::IsPaperSizeAllowedAt(WORD index, DWORD mask) {
    return IsPaperSizeAllowed(index, mask);
}

int CData::ApplyUserSetting(int n, int* out) {
    auto record = std::make_unique<FavoriteRecord>();
    // The sign is tested before the cast, since -1 would turn into index 65535. On this early
    // return `out` is not written.
    if (n < 0 || !GetFavoriteRecord(static_cast<WORD>(n), record.get(), sizeof(FavoriteRecord)))
        return 0;
    return ApplyFavoriteRecord(record.get(), out);
}
