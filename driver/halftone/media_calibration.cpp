// Media calibration: the caller's measured values turned into per-plane tone corrections.
#include <algorithm>
#include <cstring>

#include "ht_records.h"
#include "ink_tables.h"

namespace halftone {

namespace {

constexpr int32_t kMediaCodeTableId = 991;
constexpr uint8_t kMediaMagic[4] = {'H', 'L', '<', 'c'};
constexpr uint8_t kCalibMagic[8] = {0xA9, 0x81, 0x55, 0x27, 0x40, 0xAA, 0x35, 0x4A};
// These are 16.16 factors: 65536 leaves ink unchanged. The limits are what the bytes 0 and 255
// give through (v + 128) * 256, namely 32768 (half) and 98048 (about 1.5).
constexpr int32_t kFactorOne = 65536, kFactorMin = 0x8000, kFactorMax = 98048;

// The header of the media code table (resource 1091): the kind and where its three lists start.
struct MediaCodeTable {
    ByteView bytes;
    uint32_t kind = 0, inkNames = 0, microNames = 0, selections = 0, selectionCount = 0;
};

// The header of a calibration table: its entries, the values per entry and the format (0 curves,
// 1 segments).
struct CalibrationTable {
    ByteView bytes;
    uint32_t entryCount = 0, perEntry = 0, format = 0;
};

// Per-plane figures in calibration order, not in the order of the InkTableSet; setPlane translates
// between the two. The sum of levels is total, which is also the number of level entries the media
// code table has to supply.
struct CalibLevels {
    int planes = 0;
    uint8_t codes[kMaxPlanes] = {};
    int setPlane[kMaxPlanes] = {}; // plane of the InkTableSet for each calibration plane
    int levels[kMaxPlanes] = {};
    int total = 0;
};

struct BuiltInLevels {
    int32_t inkConfig;
    int32_t outKind;
    int count;
    int levels[5];
};
// The levels follow calibration order, so the first number belongs to black. A four-plane row such
// as 3, 5, 5, 3 asks for 16 level entries, a five-plane row with a further 3 asks for 19.
constexpr BuiltInLevels kBuiltInLevels[] = {
    {11, 34, 4, {3, 5, 5, 3}}, {25, 34, 5, {3, 5, 5, 3, 3}}, {28, 34, 5, {3, 5, 5, 3, 3}},
    {11, 66, 4, {3, 6, 6, 3}}, {25, 66, 5, {3, 6, 6, 3, 3}}, {28, 66, 5, {3, 6, 6, 3, 3}},
};

// Answers 0 with the levels, 16 when they cannot be used, -1 when the output kind is not calibrated.
int32_t HtCalibLevelsFor(int32_t inkConfig, int32_t outBits, CalibLevels& c) {
    PlaneList list;
    if (!HtPlaneListFor(inkConfig, 0, false, list) || list.count > kMaxPlanes)
        return HT_BAD_MEDIA_CODES;
    c.planes = list.count;
    // Calibration lists begin with black: planes 3, 0, 1, 2, then the rest in order.
    for (int q = 0; q < c.planes; ++q) {
        int plane = q;
        // With fewer than four planes the order is left alone, and from the fifth plane on each
        // keeps its own index.
        if (c.planes >= 4 && q < 4)
            plane = q == 0 ? 3 : q - 1;
        c.setPlane[q] = plane;
        c.codes[q] = list.codes[plane];
    }
    const BuiltInLevels* builtIn = nullptr;
    for (const auto& b : kBuiltInLevels)
        if (b.inkConfig == inkConfig && b.outKind == outBits)
            builtIn = &b;
    for (int q = 0; q < c.planes; ++q) {
        // The built-in row wins over the general rules for outBits. A plane beyond the row's count
        // gets no levels, so it consumes no level entries and keeps flat factors.
        if (builtIn)
            c.levels[q] = q < builtIn->count ? builtIn->levels[q] : 0;
        else if (outBits == 1)
            c.levels[q] = 1;
        else if (outBits == 2 || outBits == 50)
            c.levels[q] = 3;
        else
            return -1;
        // Together with the plane limit this bounds total to kMaxPlanes * kMaxDots, the size of
        // the entry array in HtMediaCalibrate.
        if (c.levels[q] > kMaxDots)
            return HT_BAD_MEDIA_CODES;
        c.total += c.levels[q];
    }
    return HT_OK;
}

// The code of the first entry whose name begins with the whole text.
uint32_t lookupName(ByteView b, size_t at, const char* text) {
    uint32_t count = 0;
    // The list is a count byte followed by records of a length byte, the name and a code byte. A
    // list that ends too early gives the same answer as a name that is not found.
    if (!b.u8(at, count))
        return kUnknownCode;
    size_t len = std::strlen(text);
    size_t p = at + 1;
    for (uint32_t e = 0; e < count; ++e) {
        uint32_t n = 0, code = 0;
        if (!b.u8(p, n) || !b.u8(p + 1 + n, code))
            return kUnknownCode;
        // Only the length of the text is compared, so "AB" also matches an entry "ABC", and list
        // order decides between several matches.
        if (n >= len && b.equals(p + 1, text, len))
            return code;
        p += 2 + n;
    }
    return kUnknownCode;
}

// Weighted ink of a plane at tone x (1/256 levels), each dot size scaled by its factor (16.16).
int64_t inkAt(const DotTable& t, int32_t x, const int32_t* factors) {
    // Level 255 has no following row, so its fraction is dropped to keep the read of level + 1
    // inside the table.
    int level = std::clamp(x >> 8, 0, 255), frac = level < 255 ? (x & 255) : 0;
    int64_t sum = 0;
    for (int d = 0; d < t.dotCount; ++d) {
        int64_t a0 = t.amounts[level * kMaxDots + d];
        int64_t a1 = frac ? t.amounts[(level + 1) * kMaxDots + d] : a0;
        // The interpolated amount stays scaled by 256: halfway between 10 and 20 it is 10 * 256 +
        // 10 * 128 = 3840, that is 15 * 256.
        int64_t a = a0 * 256 + (a1 - a0) * frac;
        int64_t size = t.dotSizes[d] > 0 ? t.dotSizes[d] : 1;
        sum += (a * size * (factors ? factors[d] : kFactorOne)) >> 16;
    }
    return sum;
}

// Indexed by the planes of the InkTableSet. A tone row holds values only where changed is true, so
// test that flag before reading it.
struct CalibTones {
    int32_t tone[kMaxPlanes][kLevels];
    bool changed[kMaxPlanes] = {};
};

// Each calibrated plane's new tone: the calibration factor of each dot size, looked up at the average of
// the values its level entry names, and the level mapped to the input whose weighted ink equals its own.
int32_t HtCalibToneCurves(const InkTableSet& set, const CalibrationTable& ct, const CalibLevels& levels,
                          const int32_t* map, const uint8_t (*entries)[2], uint32_t width,
                          const CalibrationValueList* values, int valueCount, CalibTones& out) {
    const ByteView& c = ct.bytes;
    const uint32_t perEntry = ct.perEntry;
    // The index runs on across all planes because the level entries form one flat list. Unmapped
    // planes must step through theirs too, or later planes would read the wrong entries.
    int entry = 0;
    for (int q = 0; q < levels.planes; ++q) {
        // Unmapped planes keep the flat factor: their tone stays as it is.
        int32_t factors[kMaxDots];
        std::fill(factors, factors + kMaxDots, kFactorOne);
        if (map[q] >= 0 && levels.levels[q] > static_cast<int>(perEntry))
            return HT_BAD_CALIBRATION;
        for (int d = 0; d < levels.levels[q]; ++d, ++entry) {
            int sum = 0, n = 0;
            for (uint32_t w = 0; w < width; ++w) {
                uint8_t index = entries[entry][w];
                // Index 255 marks an unused slot and does not count towards the average. An entry
                // with no used slot leaves its factor flat.
                if (index == 255)
                    continue;
                if (index >= valueCount)
                    return HT_BAD_CALIBRATION;
                sum += values[3 + index];
                ++n;
            }
            if (map[q] < 0 || n == 0)
                continue;
            // Half of n is added first to round to nearest: values 3 and 4 average to 4.
            int x = (sum + n / 2) / n;
            uint32_t off = 0;
            // An entry is a two-byte code and then perEntry two-byte offsets, counted from the
            // table start. With perEntry 3, entry 1 and dot 2 are read at 32 + 8 + 2 + 4 = 46.
            // HtMediaCalibrate has already checked this range, so the result is not tested.
            c.u16(32 + map[q] * (2 + 2 * perEntry) + 2 + 2 * d, off);
            if (ct.format == 0) {
                uint32_t v = 0;
                if (!c.u16(off + 2ull * x, v))
                    return HT_BAD_CALIBRATION;
                factors[d] = (static_cast<int32_t>(v) + 128) * 256;
            } else {
                // Two points define a straight line, which is also extended beyond them. Points
                // (0, 100) and (200, 150) at x = 50 give y = 112 and a factor of 240 * 256 =
                // 61440. Equal x values are refused because they would divide by zero.
                uint32_t x0, y0, x1, y1;
                if (!c.u16(off, x0) || !c.u16(off + 2ull, y0) || !c.u16(off + 4ull, x1) ||
                    !c.u16(off + 6ull, y1) || x0 == x1)
                    return HT_BAD_CALIBRATION;
                int64_t y = int64_t(y0) +
                            (int64_t(y1) - int64_t(y0)) * (x - int64_t(x0)) / (int64_t(x1) - int64_t(x0));
                factors[d] =
                    static_cast<int32_t>(std::clamp<int64_t>((y + 128) * 256, kFactorMin, kFactorMax));
            }
        }
        int plane = levels.setPlane[q];
        // The configuration may list more planes than the set holds. The check comes after the
        // entry loop so that the shared index has already advanced.
        if (plane >= set.planeCount)
            continue;
        const DotTable& t = set.tables[set.planes[plane].table];
        // The tone of level i is the input level whose weighted ink equals the level's unweighted ink.
        int64_t weighted[kLevels];
        // Computed once per plane, since the search below reads these sums for every level.
        for (int k = 0; k < kLevels; ++k)
            weighted[k] = inkAt(t, k * 256, factors);
        for (int i = 0; i < kLevels; ++i) {
            int64_t want = inkAt(t, i * 256, nullptr);
            // This value stands when even full input cannot reach the wanted ink. With amounts
            // equal to the level, size 1 and factor 32768, level 100 maps to 200 * 256, while
            // level 200 wants more than level 255 can give and stays at 65280.
            int32_t x = 255 * 256;
            for (int k = 0; k + 1 < kLevels; ++k)
                if (weighted[k + 1] >= want) {
                    int64_t lo = weighted[k], hi = weighted[k + 1];
                    // The clamp covers a wanted ink below the first sum, and equal neighbours take
                    // the lower level instead of dividing by zero.
                    int64_t f = hi > lo ? std::clamp<int64_t>((want - lo) * 256 / (hi - lo), 0, 256) : 0;
                    x = k * 256 + static_cast<int32_t>(f);
                    break;
                }
            out.tone[plane][i] = x;
        }
        out.changed[plane] = true;
    }
    return HT_OK;
}

} // namespace

// Picks a level list from the media code table, turns the measured values into dot factors from
// table inkId, and composes the resulting curves into the planes' tones. The set is modified only
// in the last loop, so each error or early HT_OK leaves it as it was. One resource is held at a
// time, and its views must not be used after HtResRelease.
int32_t HtMediaCalibrate(InkTableSet& set, HtResContext* context, int32_t inkId, const char* inkSetText,
                         const char* microText, const CalibrationValueList* values, int32_t outBits,
                         int32_t inkConfig) {
    if (inkId == -1 || !values)
        return HT_OK;
    // The count in values[1] is one more than the number of values used, which start at values[3]:
    // a count of 5 means values[3] to values[6].
    int valueCount = values[1] >= 2 ? values[1] - 1 : 0;
    bool anyValue = false;
    for (int i = 0; i < valueCount; ++i)
        anyValue = anyValue || values[3 + i] != 0;
    if (!anyValue)
        return HT_OK;

    int32_t code = HT_OK;
    MediaCodeTable mt;
    mt.bytes = HtResLoad(context, kMediaCodeTableId, &code);
    const ByteView& m = mt.bytes;
    auto done = [&](int32_t rc) {
        HtResRelease(context);
        return rc;
    };
    if (code)
        return done(code);
    if (!m.equals(0, kMediaMagic, 4) || !m.u16(8, mt.kind) || (mt.kind != 1 && mt.kind != 2))
        return done(HT_BAD_MEDIA_CODES);
    // Kind 1 ends here as success, with no calibration applied.
    if (mt.kind == 1)
        return done(HT_OK);
    if (!m.u32(16, mt.inkNames) || !m.u16(20, mt.microNames) || !m.u16(24, mt.selections) ||
        !m.u8(mt.selections, mt.selectionCount))
        return done(HT_BAD_MEDIA_CODES);
    uint32_t inkCode = lookupName(m, mt.inkNames, inkSetText ? inkSetText : "");
    uint32_t microCode = lookupName(m, mt.microNames, microText ? microText : "");
    uint32_t levelsAt = 0;
    // Each 8-byte selection holds configuration, output kind, ink code, micro code and a 32-bit
    // offset. The first match wins, so an entry with the wildcard 255 hides more exact ones after
    // it. A name that was not found can still match through 255.
    for (uint32_t e = 0; e < mt.selectionCount; ++e) {
        size_t at = mt.selections + 1ull + 8ull * e;
        uint32_t ic, ob, is, mc, off;
        if (!m.u8(at, ic) || !m.u8(at + 1, ob) || !m.u8(at + 2, is) || !m.u8(at + 3, mc) ||
            !m.u32(at + 4, off))
            return done(HT_BAD_MEDIA_CODES);
        if (int32_t(ic) == inkConfig && int32_t(ob) == outBits && (is == inkCode || is == 255) &&
            (mc == microCode || mc == 255)) {
            levelsAt = off;
            break;
        }
    }
    if (levelsAt == 0)
        return done(HT_OK);
    CalibLevels levels;
    int32_t rc = HtCalibLevelsFor(inkConfig, outBits, levels);
    // An output kind without calibration is no error for the caller, unlike the positive codes
    // handled below.
    if (rc < 0)
        return done(HT_OK);
    uint32_t total = 0, width = 0;
    // The list starts with its entry count and the indexes per entry. Requiring the count to equal
    // levels.total keeps the copy below within the array.
    if (rc == HT_OK &&
        (!m.u8(levelsAt, total) || !m.u8(levelsAt + 1ull, width) || int(total) != levels.total ||
         (width != 1 && width != 2) || !m.has(levelsAt + 2ull, size_t(total) * width)))
        rc = HT_BAD_MEDIA_CODES;
    if (rc)
        return done(rc);
    // The level entries are copied out before the media code table is released.
    uint8_t entries[kMaxPlanes * kMaxDots][2] = {};
    for (uint32_t i = 0; i < total; ++i)
        for (uint32_t w = 0; w < width; ++w)
            entries[i][w] = m.data()[levelsAt + 2 + i * width + w];
    HtResRelease(context);

    CalibrationTable ct;
    ct.bytes = HtResLoad(context, inkId, &code);
    const ByteView& c = ct.bytes;
    if (code)
        return done(code);
    // The limits on entryCount and perEntry protect the codes array and the factor lookup. Only
    // the entry area is range-checked here; curve and segment data are checked when read.
    uint32_t v8, v14, v16;
    if (!c.equals(0, kCalibMagic, 8) || !c.u16(8, v8) || v8 != 1 || !c.u16(14, v14) || v14 != 1 ||
        !c.u16(16, v16) || v16 != 2 || !c.u8(18, ct.entryCount) || !c.u8(19, ct.perEntry) ||
        ct.perEntry > kMaxDots || !c.u8(20, ct.format) || ct.format > 1 || ct.entryCount > 2 * kMaxPlanes ||
        !c.has(32, size_t(ct.entryCount) * (2 + 2 * ct.perEntry)))
        return done(HT_BAD_CALIBRATION);
    uint8_t codes[2 * kMaxPlanes];
    for (uint32_t e = 0; e < ct.entryCount; ++e) {
        uint32_t v = 0;
        c.u16(32 + e * (2 + 2 * ct.perEntry), v);
        codes[e] = HtInkCodeKnown(v);
    }
    PlaneList calibPlanes;
    calibPlanes.count = levels.planes;
    for (int q = 0; q < levels.planes; ++q)
        calibPlanes.codes[q] = levels.codes[q];
    int32_t map[kMaxPlanes];
    // The answer is dropped because a plane without an entry is acceptable: HtCalibToneCurves
    // treats a negative index as uncalibrated.
    HtMapInkPlanes(calibPlanes, codes, static_cast<int>(ct.entryCount), map);

    CalibTones tones;
    rc = HtCalibToneCurves(set, ct, levels, map, entries, width, values, valueCount, tones);
    HtResRelease(context);
    if (rc)
        return rc;
    for (int plane = 0; plane < set.planeCount; ++plane) {
        if (!tones.changed[plane] || set.planes[plane].code == kNoCode)
            continue;
        uint16_t curve[kLevels];
        // Tones go from 1/256 to 1/16 level steps, so full level 65280 becomes 4080 and level 100
        // becomes 1600.
        for (int i = 0; i < kLevels; ++i)
            curve[i] = static_cast<uint16_t>(std::clamp(tones.tone[plane][i] >> 4, 0, 4080));
        HtCurveCompose(set.planes[plane].tone, curve);
    }
    return HT_OK;
}

} // namespace halftone
