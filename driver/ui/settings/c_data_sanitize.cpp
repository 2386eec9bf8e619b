// The range check of a private part taken over from outside: every field the model or the pages bound
// is brought inside its range, in a fixed order.
#include "c_data.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// Brings a private settings block taken over from outside back inside the ranges the model and the
// pages work with. Plain fields are described by table rows, which applyRules reads, corrects and
// writes back through their byte offsets. SanitizePrivateSettings runs those tables between
// hand-written steps for fields that depend on one another, on the model's record counts or on the
// registry. The order matters: the media is settled before the mode that must belong to it, and
// the option table index before sanitizeOptionBytes reads the record it points to.
enum class Rule : uint8_t {
    Zero,    // always 0
    InRange, // lo..hi, else the reset value
    Clamp,   // clamped to lo..hi
    OneOf,   // one of the listed values, else the reset value
    Above,   // above hi: the reset value
};

// Offset and width locate the field in DriverDevMode. The meaning of lo, hi and reset depends on
// the rule; list and listCount matter to OneOf alone.
struct RangeRule {
    uint16_t offset;
    uint8_t width;
    bool isSigned;
    Rule rule;
    int32_t lo, hi, reset;
    const int32_t* list = nullptr;
    uint8_t listCount = 0;
};

// Expands to two initialisers, offset and width, so a row follows the declared type of its field.
// The sign is not derived and must be given by hand in the next column.
#define VKR_FIELD(f)                                                                                         \
    static_cast<uint16_t>(offsetof(DriverDevMode, f)), static_cast<uint8_t>(sizeof(DriverDevMode::f))

// The rows that use these lists carry the element count as a literal, 10 and 7, so a change here
// needs the same change there.
constexpr int32_t kVacuumLevels[] = {30, 40, 50, 60, 65, 70, 75, 80, 85, 90};
constexpr int32_t kDensities[] = {70, 75, 80, 85, 90, 95, 100};

// The plain rows, in three runs that stand where their fields stand in the check's order.
constexpr RangeRule kEarlyRules[] = {
    {VKR_FIELD(pvFlags480), false, Rule::Zero, 0, 0, 0},
};
// The reset value may lie outside lo..hi: a pvIcmMode of 2 stays, while 0 and 4 both end as 0.
constexpr RangeRule kIcmRules[] = {
    {VKR_FIELD(pvIcmMode), false, Rule::InRange, 1, 3, 0},
    {VKR_FIELD(pvWord828), false, Rule::Zero, 0, 0, 0},
    {VKR_FIELD(pvWord830), true, Rule::Zero, 0, 0, 0},
};
constexpr RangeRule kColorKindRules[] = {
    {VKR_FIELD(pvColorKind), true, Rule::InRange, 0, 2, 1},
};
constexpr RangeRule kColorPresetRules[] = {
    {VKR_FIELD(pvColorPreset), false, Rule::InRange, 0, 7, 0},
};
// A pvWord1082 of 0 becomes 1, a pvNotify of 5 becomes 0, and a pvPlatenVacuum2 of 55 becomes 90
// and not a neighbouring level.
constexpr RangeRule kLateRules[] = {
    {VKR_FIELD(pvWord1082), false, Rule::Clamp, 1, 255, 0},
    {VKR_FIELD(pvNotify), false, Rule::Above, 0, 4, 0},
    {VKR_FIELD(pvPlatenVacuum), false, Rule::InRange, 1, 1, 0},
    {VKR_FIELD(pvPlatenVacuum2), false, Rule::OneOf, 0, 0, 90, kVacuumLevels, 10},
};
// With lo and hi both 1 and a reset of 0, the field becomes a strict switch: 1 stays and a value
// such as 2 turns into 0.
constexpr RangeRule kLogRules[] = {
    {VKR_FIELD(pvLogEnable), false, Rule::InRange, 1, 1, 0},
    {VKR_FIELD(pvLogPrintSet), false, Rule::InRange, 1, 1, 0},
};
constexpr RangeRule kTailRules[] = {
    {VKR_FIELD(pvLogUseDefaultPath), false, Rule::InRange, 0, 1, 0},
    {VKR_FIELD(pvMetricUnits), false, Rule::InRange, 1, 1, 0},
};
// An unlisted value goes to 100 and is not rounded: 72 gives 100, not 70.
constexpr RangeRule kDensityRules[] = {
    {VKR_FIELD(pvDword18824), false, Rule::OneOf, 0, 0, 100, kDensities, 7},
    {VKR_FIELD(pvDword18828), false, Rule::OneOf, 0, 0, 100, kDensities, 7},
};
#undef VKR_FIELD

// Copying into the low bytes of a zeroed 64-bit value relies on a little-endian machine. Unsigned
// fields are widened without a sign, so a 32-bit 0xFFFFFFFF is compared as 4294967295 and fails an
// upper limit.
int64_t readField(const uint8_t* p, uint8_t width, bool isSigned) {
    uint64_t raw = 0;
    std::memcpy(&raw, p, width);
    if (!isSigned)
        return static_cast<int64_t>(raw);
    // Moves the field's top bit to bit 63 and shifts back to spread the sign: for width 2 the
    // shift is 48, and 0xFFFF becomes -1.
    const int shift = 64 - 8 * width;
    return static_cast<int64_t>(raw << shift) >> shift;
}

void writeField(uint8_t* p, uint8_t width, int64_t v) {
    const auto raw = static_cast<uint64_t>(v);
    std::memcpy(p, &raw, width);
}

// Rows run in table order, and the field is written back even when its value did not change.
template <size_t N> void applyRules(DriverDevMode& d, const RangeRule (&rules)[N]) {
    auto* base = reinterpret_cast<uint8_t*>(&d);
    for (const RangeRule& r : rules) {
        uint8_t* p = base + r.offset;
        const int64_t v = readField(p, r.width, r.isSigned);
        int64_t out = v;
        switch (r.rule) {
        case Rule::Zero:
            out = 0;
            break;
        case Rule::InRange:
            out = (v >= r.lo && v <= r.hi) ? v : r.reset;
            break;
        case Rule::Clamp:
            out = std::clamp<int64_t>(v, r.lo, r.hi);
            break;
        case Rule::OneOf:
            out = std::find(r.list, r.list + r.listCount, v) != r.list + r.listCount ? v : r.reset;
            break;
        case Rule::Above:
            out = v > r.hi ? r.reset : v;
            break;
        }
        writeField(p, r.width, out);
    }
}

} // namespace

int CData::SanitizePrivateSettings() {
    DriverDevMode& d = *m_pDevMode;
    // Multi-page kind with its N-up and poster fields.
    if (d.pvMultiPage >= -4 && d.pvMultiPage <= -1) {
        // For -4..-1 only the N-up mode is cleared; pvDword944 and pvPosterFlags keep their
        // values, unlike in the branches below.
        d.pvNupMode = 0;
    } else if (d.pvMultiPage == 1) {
        d.pvNupMode = 0;
        d.pvDword944 = d.pvPosterFlags = 0;
    } else if (d.pvMultiPage == 2 || d.pvMultiPage == 3) {
        d.pvDword944 = d.pvPosterFlags = 0;
        // Kinds 2 and 3 keep an N-up mode up to 3; a larger one falls back to 0 without changing
        // the kind.
        if (d.pvNupMode > 3)
            d.pvNupMode = 0;
    } else {
        d.pvMultiPage = 1;
        d.pvNupMode = 0;
        d.pvDword944 = d.pvPosterFlags = 0;
    }
    // Bit 0x80 is cleared only if the read succeeds, which is a return of 0, and the stored value
    // is exactly 1.
    DWORD previewOff = 0, size = sizeof previewOff;
    if (Reg().GetById(kPrintPreviewOffValueId, &previewOff, &size, 0) == 0 && previewOff == 1)
        d.pvOptionFlags &= ~0x80u;
    applyRules(d, kEarlyRules);
    if (d.pvPaperFlags & 1) {
        // Rebuilds the flags from nothing, so unlisted bits vanish. Bit 2 wins over bit 8: an
        // incoming 11 becomes 3, or 7 when option flag 0x80000 is set. With neither of the two,
        // bit 1 is dropped as well.
        uint32_t flags = 1 | ((d.pvOptionFlags & 0x80000) ? 4u : 0u);
        if (d.pvPaperFlags & 2)
            flags |= 2;
        else if (d.pvPaperFlags & 8)
            flags |= 8;
        else
            flags &= ~1u;
        d.pvPaperFlags = flags;
    } else {
        d.pvPaperFlags = 0;
    }
    // An index past the last watermark also switches the watermark state off, so that entry 0 is
    // not used in place of the lost one.
    if (TestWatermarkFlag1()) {
        int count = 0;
        CWat::GetWatermarkCount(&count);
        if (d.pvWatermarkIndex >= count) {
            d.pvWatermarkIndex = 0;
            SetWatermarkState(0);
        }
    } else {
        SetWatermarkState(0);
    }
    applyRules(d, kIcmRules);
    // The media must be the model's, the mode one of that media's.
    int mediaCount = 0, first = 0;
    GetMediaTypeCount(&mediaCount);
    bool mediaKnown = false;
    for (int i = 0; i < mediaCount && !mediaKnown; ++i) {
        int id = 0;
        mediaKnown = GetMediaTypeAt0(static_cast<WORD>(i), &id) && id == d.pvMediaTypeId;
    }
    // An unknown media is replaced by the first record's id; if that record cannot be read, the
    // old id stays.
    if (!mediaKnown && GetMediaTypeAt0(0, &first))
        d.pvMediaTypeId = first;
    applyRules(d, kColorKindRules);
    int modeCount = 0;
    GetPrintModeCount(&modeCount);
    bool modeKnown = false;
    for (int i = 0; i < modeCount && !modeKnown; ++i) {
        int id = 0, media = 0;
        const WORD w = static_cast<WORD>(i);
        // Id and media must match in the same record. The media compared is the one settled above,
        // so replacing the media can also reset the mode to 0.
        modeKnown = GetPrintModeAt0(w, &id) && GetPrintModeAt12(w, &media) && id == d.pvModeId &&
                    media == d.pvMediaTypeId;
    }
    if (!modeKnown)
        d.pvModeId = 0;
    applyRules(d, kColorPresetRules);
    // Values 12, 13 and those above 14 are replaced by the default.
    if (d.pvColorMode > 11 && d.pvColorMode != 14)
        ApplyDefaultColorMode();
    // The incoming value is discarded, whatever it was, and resolved anew.
    d.pvWord350 = static_cast<uint16_t>(ResolveGamma(0, 0, 0));
    for (int16_t& a : d.pvAdjustLow)
        a = std::clamp<int16_t>(a, -25, 25);
    int optionCount = 0;
    GetExtRecordCount(&optionCount);
    // Must precede sanitizeOptionBytes, which uses this index to fetch the record that can supply
    // two of the bytes.
    if (d.pvOptionTableIndex >= optionCount)
        d.pvOptionTableIndex = 0;
    sanitizeOptionBytes();
    if (!TestHeaderFlagsA(2048))
        d.pvFlags452 &= ~32u;
    applyRules(d, kLateRules);
    // The count is cut to 60 before it bounds the loop, so an incoming 5000 cannot drive the
    // writes past entry 59.
    d.pvDword1112 = std::min<uint32_t>(d.pvDword1112, 60);
    for (uint32_t i = 0; i < d.pvDword1112; ++i)
        std::memset(&d.pvTableA[i][70], 0, 2);
    applyRules(d, kLogRules);
    int low = 0, high = 0;
    // std::clamp requires low <= high, so a failed read or a reversed pair leaves the file size as
    // it came.
    if (GetDefaultsAt36(0, &low) && GetDefaultsAt40(0, &high) && low <= high)
        d.pvLogMaxFileSize = static_cast<uint32_t>(
            std::clamp<int64_t>(d.pvLogMaxFileSize, static_cast<uint32_t>(low), static_cast<uint32_t>(high)));
    applyRules(d, kTailRules);
    // Ends the path at element 259 at the latest, so later string reads stop inside the buffer
    // even if it arrived full.
    d.pvLogFilePath[259] = 0;
    d.pvDword9824 = std::min<uint32_t>(d.pvDword9824, 60);
    for (uint32_t i = 0; i < d.pvDword9824; ++i) {
        std::memset(&d.pvTableB[i][64], 0, 2);
        std::memset(&d.pvTableB[i][128], 0, 2);
    }
    d.pvPath18284[259] = 0;
    applyRules(d, kDensityRules);
    // The source index stays inside the source table: the source of dmDefaultSource, else the first.
    int sources = 0;
    GetPaperSourceCount(&sources);
    // Runs only for an index outside the table; a negative lookup result is raised to 0.
    if (d.pvPaperSourceIndex < 0 || d.pvPaperSourceIndex >= sources)
        d.pvPaperSourceIndex = static_cast<int16_t>(std::max(sourceIndexOrNone(d.dmPublic.dmDefaultSource), 0));
    return 1;
}

// Option bytes 408..418: each byte of an option the model offers inside its range, the others 0.
void CData::sanitizeOptionBytes() {
    DriverDevMode& d = *m_pDevMode;
    uint8_t* b = d.pvOptionBytes;
    const WORD entry = d.pvOptionTableIndex;
    int hasValues = 0, value408 = 0, value418 = 0;
    // Table values count only when all three reads succeed and word 6 is not zero. They then
    // replace bytes 0 and 10 without passing through the clamp.
    const bool tableValues = GetExtRecordWord6(entry, &hasValues) && hasValues != 0 &&
                             GetExtRecordWord2(entry, &value408) && GetExtRecordWord4(entry, &value418);
    auto offered = [this](DWORD bit) { return TestOptionBits(bit); };
    // A negative result is kept as its two's complement byte: -70 is stored as 0xBA.
    auto clampByte = [](int v, int lo, int hi) {
        return static_cast<uint8_t>(static_cast<int8_t>(std::clamp(v, lo, hi)));
    };
    // Reads a byte back with its sign. Taken as unsigned, 0xBA would be 186 and clamp to 70
    // instead of staying -70.
    const auto s8 = [&](int i) { return static_cast<int>(static_cast<int8_t>(b[i])); };
    // The table value is stored negated in one byte: -3 gives 3, and 3 gives 0xFD.
    b[0] = !offered(1) ? 0 : tableValues ? static_cast<uint8_t>(-value408) : clampByte(s8(0), 1, 5);
    b[1] = offered(2) ? clampByte(s8(1), -70, 70) : 0;
    b[2] = offered(4) ? clampByte(b[2], 0, 50) : 0;
    b[3] = offered(8) ? clampByte(b[3], 1, 15) : 0;
    b[4] = !offered(16)                                                           ? 0
           : (b[4] == 100 || b[4] == 50 || b[4] == 30 || b[4] == 10 || b[4] == 6) ? b[4]
                                                                                  : 100;
    // Out of range means 0 here, not the nearest limit: 4 becomes 0, whereas a 16 in byte 3
    // becomes 15.
    b[5] = offered(32) && b[5] <= 3 ? b[5] : 0;
    b[6] = offered(64) ? clampByte(b[6], 0, 50) : 0;
    b[8] = offered(128) && b[8] <= 4 ? b[8] : 0;
    b[9] = offered(256) && b[9] <= 3 ? b[9] : 0;
    b[10] = !offered(512) ? 0 : tableValues ? static_cast<uint8_t>(value418) : clampByte(b[10], 0, 60);
}
