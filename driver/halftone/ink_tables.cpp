#include "ink_tables.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "ht_records.h"

namespace halftone {

namespace {

constexpr uint8_t kInkMagic[4] = {0xFB, 0x69, 0xF7, 0xDC};

// One block for the amounts of all ten dot tables.
int32_t* HtAmountTablesAlloc(HtPool* pool, int32_t* code) {
    return HtPoolNew<int32_t>(pool, code, size_t(kMaxTables) * kLevels * kMaxDots);
}

struct StoreDesc {
    int layout; // 0 level-major, 1 column-major
    int width;  // bytes per value
    size_t at;  // data offset in the block
    int levels; // level count of the block
};

// Reads 256 levels of dotCount values; 512-level blocks keep every second level.
bool HtInkTablesStore(ByteView block, const StoreDesc& d, DotTable& t) {
    if ((d.width != 1 && d.width != 2) || (d.layout != 0 && d.layout != 1) || d.levels < kLevels)
        return false;
    int step = d.levels == 512 ? 2 : 1, skip = d.levels == 512 ? 1 : 0;
    size_t columns = static_cast<size_t>(t.dotCount);
    if (!block.has(d.at, size_t(d.levels) * columns * d.width))
        return false;
    for (int level = 0; level < kLevels; ++level) {
        size_t srcLevel = size_t(level) * step + skip;
        for (size_t dot = 0; dot < columns; ++dot) {
            size_t index = d.layout == 0 ? srcLevel * columns + dot : dot * d.levels + srcLevel;
            uint32_t v = 0;
            if (d.width == 1)
                block.u8(d.at + index, v);
            else
                block.u16(d.at + 2 * index, v);
            t.amounts[level * kMaxDots + dot] = static_cast<int32_t>(v);
        }
    }
    return true;
}

bool maxValueOf(uint32_t shift, uint32_t selector, int32_t& maxValue) {
    if (shift > 16)
        return false;
    if (selector == 0)
        maxValue = static_cast<int32_t>(255u << shift);
    else if (selector == 1)
        maxValue = static_cast<int32_t>((256u << shift) - 1);
    else
        return false;
    return maxValue != 0;
}

bool HtInkTablesReadV2(InkTableSet& s, ByteView b) {
    uint32_t d1, d0, levels, w1, w0;
    if (!b.u8(16, d1) || !b.u8(17, d0) || !b.u16(18, levels) || !b.u8(20, w1) || !b.u8(21, w0))
        return false;
    if (d1 < d0 || d0 == 0 || d1 > kMaxDots || (w1 != 1 && w1 != 2) || (w0 != 1 && w0 != 2))
        return false;
    s.tableCount = 2;
    DotTable &t0 = s.tables[0], &t1 = s.tables[1];
    t1.dotCount = static_cast<int32_t>(d1);
    t0.dotCount = static_cast<int32_t>(d0);
    t1.maxValue = w1 == 1 ? 255 : 65535;
    t0.maxValue = w0 == 1 ? 255 : 65535;
    size_t at1 = 32, at0 = at1 + size_t(levels) * d1 * w1;
    if (!HtInkTablesStore(b, {0, int(w1), at1, int(levels)}, t1) ||
        !HtInkTablesStore(b, {0, int(w0), at0, int(levels)}, t0))
        return false;
    for (int p = 0; p < s.planeCount; ++p)
        s.planes[p].table = s.planes[p].code == 0 ? 0 : 1;
    return true;
}

bool HtInkTablesReadV3(InkTableSet& s, ByteView b) {
    uint32_t d, levels, bits, shift, selector;
    if (!b.u16(16, d) || !b.u16(18, levels) || !b.u16(20, bits) || !b.u8(22, shift) || !b.u16(24, selector))
        return false;
    if (d == 0 || d > kMaxDots || (bits != 8 && bits != 16))
        return false;
    DotTable& t = s.tables[0];
    if (!maxValueOf(shift, selector, t.maxValue))
        return false;
    t.dotCount = static_cast<int32_t>(d);
    int width = static_cast<int>(bits / 8);
    if (!HtInkTablesStore(b, {0, width, 32, int(levels)}, t))
        return false;
    size_t sizesAt = 32 + size_t(levels) * d * width + 4;
    if (!b.has(sizesAt, 2 * d))
        return false;
    for (uint32_t i = 0; i < d; ++i) {
        uint32_t v = 0;
        b.u16(sizesAt + 2 * i, v);
        t.dotSizes[i] = static_cast<int32_t>(v);
    }
    s.tableCount = 1;
    for (int p = 0; p < s.planeCount; ++p)
        s.planes[p].table = 0;
    return true;
}

bool HtInkTablesReadV4(InkTableSet& s, ByteView b, const PlaneList& planes) {
    uint32_t levels, bits, shift, selector, tables, entries;
    if (!b.u16(18, levels) || !b.u16(20, bits) || !b.u8(22, shift) || !b.u16(24, selector) ||
        !b.u16(32, tables) || !b.u16(34, entries))
        return false;
    int32_t maxValue = 0;
    if ((bits != 8 && bits != 16) || !maxValueOf(shift, selector, maxValue) || tables > kMaxTables ||
        entries == 0 || entries > kMaxTables || !b.has(48, 8 * entries))
        return false;
    uint8_t codes[kMaxTables];
    uint32_t offsets[kMaxTables];
    for (uint32_t e = 0; e < entries; ++e) {
        uint32_t c = 0;
        b.u8(48 + 8 * e, c);
        b.u32(48 + 8 * e + 4, offsets[e]);
        codes[e] = HtInkCodeKnown(c);
    }
    int32_t map[kMaxPlanes];
    if (!HtMapInkPlanes(planes, codes, static_cast<int>(entries), map))
        return false;
    uint32_t distinct[kMaxTables];
    int count = 0;
    for (int p = 0; p < s.planeCount; ++p) {
        uint32_t off = offsets[map[p]];
        int index = static_cast<int>(std::find(distinct, distinct + count, off) - distinct);
        if (index == count) {
            DotTable& t = s.tables[count];
            uint32_t dots = 0;
            if (!b.u16(off + 8ull, dots) || dots == 0 || dots > kMaxDots)
                return false;
            t.dotCount = static_cast<int32_t>(dots);
            t.maxValue = maxValue;
            for (uint32_t i = 0; i < dots; ++i) {
                uint32_t v = 0;
                if (!b.u16(off + 32ull + 4 * i, v))
                    return false;
                t.dotSizes[i] = static_cast<int32_t>(v / 10);
            }
            if (!HtInkTablesStore(b, {1, int(bits / 8), off + 96ull, int(levels)}, t))
                return false;
            distinct[count++] = off;
        }
        s.planes[p].table = index;
    }
    s.tableCount = count;
    return true;
}

// Version 5: a section list at the offset in +12, its count byte first; each section is {kind, item count,
// item size} bytes and its items. Kind-0 items are a colour code and a 32-bit offset, the others 32-bit
// offsets; every record they point to starts with a 16-bit length, so its fields begin at +2.
bool HtInkTablesReadV5(InkTableSet& s, ByteView b, const PlaneList& planes) {
    uint32_t levels, layout, listAt, sections;
    if (!b.u16(16, levels) || levels != 256 || !b.u8(18, layout) || !b.u32(12, listAt) ||
        !b.u8(listAt, sections))
        return false;
    if (sections < 4 || sections > 6)
        return false;
    s.layout = static_cast<int32_t>(layout);
    struct Section {
        int count = -1;
        size_t items = 0;
    } sec[6];
    size_t at = listAt + 1ull;
    for (uint32_t i = 0; i < sections; ++i) {
        uint32_t kind, count, size;
        if (!b.u8(at, kind) || !b.u8(at + 1, count) || !b.u8(at + 2, size) ||
            !b.has(at + 3, size_t(count) * size))
            return false;
        if (kind <= 5) {
            if (sec[kind].count >= 0 || size != (kind == 0 ? 5u : 4u))
                return false;
            sec[kind] = {static_cast<int>(count), at + 3};
        }
        at += 3 + size_t(count) * size;
    }
    for (int k = 0; k <= 3; ++k)
        if (sec[k].count < 0)
            return false;
    auto item = [&](int kind, int i, uint32_t& off) {
        return i >= 0 && i < sec[kind].count &&
               (kind == 0 ? b.u32(sec[0].items + 5ull * i + 1, off) : b.u32(sec[kind].items + 4ull * i, off));
    };
    uint32_t k2 = 0, one = 0;
    if (sec[2].count != 1 || !item(2, 0, k2) || !b.u8(k2 + 2ull, one) || one != 1)
        return false;
    if (sec[0].count > kMaxPlanes || sec[3].count > kMaxTables || sec[3].count == 0)
        return false;
    s.tableCount = sec[3].count;

    for (int t = 0; t < s.tableCount; ++t) {
        uint32_t off = 0, setIndex, columns, unit, set = 0, marker, maxV, dots;
        if (!item(3, t, off) || !b.u8(off + 2ull, setIndex) || !b.u8(off + 3ull, columns) ||
            !b.u8(off + 4ull, unit))
            return false;
        if (columns == 0 || columns > kMaxDots || unit >= 1 || !item(1, static_cast<int>(setIndex), set))
            return false;
        if (!b.u8(set + 2ull, marker) || marker != 2 || !b.u16(set + 4ull, maxV) || !b.u8(set + 6ull, dots) ||
            dots == 0 || dots > kMaxDots)
            return false;
        DotTable& table = s.tables[t];
        table.maxValue = static_cast<int32_t>(maxV);
        table.dotCount = static_cast<int32_t>(dots);
        for (uint32_t d = 0; d < dots; ++d) {
            uint32_t v = 0;
            if (!b.u16(set + 8ull + 6 * d, v))
                return false;
            table.dotSizes[d] = static_cast<int32_t>(v / 10);
        }
        size_t data = off + 6ull;
        if (!b.has(data, 512ull * columns + columns))
            return false;
        for (uint32_t c = 0; c < columns; ++c) {
            uint32_t dot = c;
            if (layout < 1 || layout > 5)
                b.u8(data + 512ull * columns + c, dot);
            if (dot >= dots)
                return false;
            for (int level = 0; level < kLevels; ++level) {
                uint32_t v = 0;
                b.u16(data + 512ull * c + 2 * level, v);
                table.amounts[level * kMaxDots + dot] = static_cast<int32_t>(v);
            }
        }
    }

    uint8_t codes[kMaxPlanes];
    for (int e = 0; e < sec[0].count; ++e) {
        uint32_t c = 0;
        b.u8(sec[0].items + 5ull * e, c);
        codes[e] = HtInkCodeKnown(c);
    }
    int32_t map[kMaxPlanes];
    if (!HtMapInkPlanes(planes, codes, sec[0].count, map))
        return false;
    for (int p = 0; p < s.planeCount; ++p) {
        uint32_t rec = 0, tableIndex, curveIndex;
        if (!item(0, map[p], rec) || !b.u8(rec + 2ull, tableIndex) || !b.u8(rec + 3ull, curveIndex))
            return false;
        if (static_cast<int>(tableIndex) >= s.tableCount)
            return false;
        s.planes[p].table = static_cast<int32_t>(tableIndex);
        if (curveIndex == 255)
            continue;
        uint32_t curve = 0, format, curveTable, fmt = 0, type, bits;
        if (!item(5, static_cast<int>(curveIndex), curve) || !b.u8(curve + 2ull, format) ||
            !b.u8(curve + 3ull, curveTable) || curveTable != tableIndex ||
            !item(4, static_cast<int>(format), fmt) || !b.u8(fmt + 2ull, type) || type != 2 ||
            !b.u8(fmt + 3ull, bits) || bits > 16 || !b.has(curve + 4ull, 512))
            return false;
        // Curve values carry `bits` fraction bits; tones carry eight.
        for (int i = 0; i < kLevels; ++i) {
            uint32_t v = 0;
            b.u16(curve + 4ull + 2 * i, v);
            s.planes[p].tone[i] = static_cast<int32_t>(bits <= 8 ? v << (8 - bits) : v >> (bits - 8));
        }
    }
    return true;
}

int32_t weightedAmount(const DotTable& t, int32_t tone, int32_t limit) {
    int32_t level = std::clamp(tone >> 8, 0, kLevels - 1), frac = level < kLevels - 1 ? (tone & 255) : 0;
    int64_t sum = 0;
    for (int d = 0; d < t.dotCount; ++d) {
        int64_t a0 = t.amounts[level * kMaxDots + d];
        int64_t a1 = frac ? t.amounts[(level + 1) * kMaxDots + d] : a0;
        int64_t a = a0 + (((a1 - a0) * frac) >> 8);
        sum += ((int64_t(limit) * a) >> 10) * t.dotSizes[d];
    }
    return static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
}

} // namespace

uint8_t HtInkCodeKnown(uint32_t c) {
    if (c <= 18 || (c >= 128 && c <= 133) || (c >= 142 && c <= 144))
        return static_cast<uint8_t>(c);
    return kUnknownCode;
}

bool HtMapInkPlanes(const PlaneList& planes, const uint8_t* codes, int count, int32_t* map) {
    bool all = true;
    for (int p = 0; p < planes.count; ++p) {
        int32_t found = -1, lastBlack = -1, lastUnknown = -1;
        for (int e = 0; e < count; ++e) {
            if (codes[e] == planes.codes[p] && found < 0)
                found = e;
            if (codes[e] == 0)
                lastBlack = e;
            if (codes[e] == kUnknownCode)
                lastUnknown = e;
        }
        if (found < 0 && (planes.codes[p] == 12 || planes.codes[p] == 13) && planes.blackPlane >= 0)
            found = lastBlack;
        if (found < 0)
            found = lastUnknown;
        map[p] = found;
        all = all && found >= 0;
    }
    return all;
}

bool HtInkTablesParse(InkTableSet& s, ByteView b, const PlaneList& planes) {
    for (int t = 0; t < kMaxTables; ++t) {
        std::fill(std::begin(s.tables[t].dotSizes), std::end(s.tables[t].dotSizes), 0);
        s.tables[t].amounts = s.amountBlock + t * kLevels * kMaxDots;
    }
    s.planeCount = std::min(planes.count, kMaxPlanes);
    for (int p = 0; p < kMaxPlanes; ++p) {
        s.planes[p].code = p < s.planeCount ? planes.codes[p] : kNoCode;
        s.planes[p].table = 0;
        for (int i = 0; i < kLevels; ++i)
            s.planes[p].tone[i] = i * 256;
    }
    s.layout = 0;
    uint32_t version = 0;
    if (!b.equals(4, kInkMagic, 4) || !b.u32(8, version))
        return false;
    switch (version) {
    case 2:
        return HtInkTablesReadV2(s, b);
    case 3:
        return HtInkTablesReadV3(s, b);
    case 4:
        return HtInkTablesReadV4(s, b, planes);
    case 5:
        return HtInkTablesReadV5(s, b, planes);
    default:
        return false;
    }
}

bool HtInkTablesOneLevel(InkTableSet& s, int32_t outBits) {
    if ((outBits & 15) != 1)
        return true;
    for (int t = 0; t < s.tableCount; ++t) {
        DotTable& d = s.tables[t];
        if (d.dotCount == 1)
            continue;
        if (d.dotCount != 3)
            return false;
        for (int level = 0; level < kLevels; ++level) {
            int32_t* e = d.amounts + level * kMaxDots;
            e[0] = e[2];
            e[1] = e[2] = 0;
        }
        d.dotSizes[0] = d.dotSizes[2];
        d.dotSizes[1] = d.dotSizes[2] = 0;
        d.dotCount = 1;
    }
    return true;
}

void HtCurveCompose(int32_t* tone, const uint16_t* curve) {
    int32_t old[kLevels];
    std::memcpy(old, tone, sizeof old);
    for (int i = 0; i < kLevels; ++i) {
        int32_t c = curve[i] >> 4;
        tone[i] = c >= 255 ? old[255] : old[c] + (((old[c + 1] - old[c]) * ((curve[i] & 15) << 4)) >> 8);
    }
}

void HtToneCurveSetApply(InkTableSet& s, const ToneCurveSet* set, const PlaneList& planes) {
    if (!set)
        return;
    // The set is the caller's record; its own size field bounds every read.
    uint32_t total = 0;
    std::memcpy(&total, set, 4);
    ByteView b(set, total);
    uint32_t tag400, entries, slots, count;
    if (!b.u32(8, tag400) || tag400 != 400 || !b.u32(16, entries) || entries != 256 || !b.u32(20, slots) ||
        slots != 12 || !b.u32(24, count) || count > 12 || total < 128 + 512ull * count)
        return;
    uint8_t codes[12];
    uint16_t curves[12][kLevels];
    for (uint32_t c = 0; c < count; ++c) {
        uint32_t offset = 0, code = 0;
        b.u32(32 + 8 * c, offset);
        b.u32(36 + 8 * c, code);
        codes[c] = HtInkCodeKnown(code);
        if (!b.has(offset, 512))
            return;
        for (int i = 0; i < kLevels; ++i) {
            uint32_t v = 0;
            b.u16(offset + 2 * i, v);
            curves[c][i] = static_cast<uint16_t>(v);
        }
    }
    int32_t map[kMaxPlanes];
    HtMapInkPlanes(planes, codes, static_cast<int>(count), map);
    for (int p = 0; p < s.planeCount; ++p)
        if (s.planes[p].code != kNoCode && map[p] >= 0)
            HtCurveCompose(s.planes[p].tone, curves[map[p]]);
}

int32_t HtPlaneLimitsApply(InkTableSet& s, const PlaneLimitList* list, HtPool* pool) {
    if (!list || list[0] <= 0)
        return HT_OK;
    int32_t limits[kMaxPlanes];
    for (int i = 0; i < kMaxPlanes; ++i)
        limits[i] = i < std::min(list[0], kMaxPlanes) ? list[1 + i] : 1024;
    for (int p = 0; p < s.planeCount; ++p)
        if (limits[p] < 1 || limits[p] > 8192)
            return HT_MISSING;
    int32_t code = HT_OK;
    int32_t* block = HtAmountTablesAlloc(pool, &code);
    if (!block)
        return code;
    DotTable fresh[kMaxTables] = {};
    for (int p = 0; p < s.planeCount; ++p) {
        const DotTable& old = s.tables[s.planes[p].table];
        DotTable& t = fresh[p];
        t = old;
        t.amounts = block + p * kLevels * kMaxDots;
        int32_t unlimited[kLevels];
        for (int k = 0; k < kLevels; ++k)
            unlimited[k] = weightedAmount(old, s.planes[p].tone[k], 1024);
        for (int j = 0; j < kLevels; ++j) {
            int32_t target = weightedAmount(old, s.planes[p].tone[j], limits[p]);
            // The level (in 1/256 steps) at which the unlimited amounts reach the limited one.
            int32_t found = 255 * 256;
            for (int k = 0; k + 1 < kLevels; ++k)
                if (unlimited[k + 1] >= target) {
                    int32_t lo = unlimited[k], hi = unlimited[k + 1];
                    int32_t f =
                        hi > lo ? static_cast<int32_t>((int64_t(std::max(target - lo, 0)) * 256) / (hi - lo))
                                : 0;
                    found = k * 256 + std::min(f, 256);
                    break;
                }
            int32_t level = found >> 8, frac = found & 255;
            for (int d = 0; d < kMaxDots; ++d) {
                int32_t a0 = old.amounts[std::min(level, 255) * kMaxDots + d];
                int32_t a1 = level < 255 ? old.amounts[(level + 1) * kMaxDots + d] : a0;
                t.amounts[j * kMaxDots + d] = level >= 255 ? a0 : a0 + (((a1 - a0) * frac) >> 8);
            }
        }
    }
    for (int p = 0; p < s.planeCount; ++p) {
        s.tables[p] = fresh[p];
        s.planes[p].table = p;
    }
    for (int t = s.planeCount; t < kMaxTables; ++t)
        s.tables[t] = DotTable{0, 0, block + t * kLevels * kMaxDots, {}};
    s.tableCount = s.planeCount;
    HtPoolFree(pool, s.amountBlock);
    s.amountBlock = block;
    return HT_OK;
}

namespace {

// The caller's tone curves when it gives them, and only otherwise the media calibration.
int32_t HtInkCorrectionsApply(InkTableSet& set, HtResContext* context, int32_t inkId, const char* inkSetText,
                              const char* microText, const InkExtras& extras, const PlaneList& planes,
                              int32_t outBits, int32_t inkConfig) {
    if (extras.toneCurveSet) {
        HtToneCurveSetApply(set, extras.toneCurveSet, planes);
        return HT_OK;
    }
    return HtMediaCalibrate(set, context, inkId, inkSetText, microText, extras.calibrationValues, outBits,
                            inkConfig);
}

} // namespace

InkTableSet* HtInkTablesLoad(HtPool* pool, HtResContext* context, int32_t tableId, int32_t inkId,
                             const char* inkSetText, const char* microText, const InkExtras& extras,
                             const PlaneList& planes, int32_t outBits, int32_t inkConfig, int32_t* code) {
    auto* set = HtPoolNew<InkTableSet>(pool, code);
    if (!set)
        return nullptr;
    set->amountBlock = HtAmountTablesAlloc(pool, code);
    if (!set->amountBlock)
        return nullptr;
    ByteView block = HtResLoad(context, tableId, code);
    if (*code == HT_OK) {
        if (!HtInkTablesParse(*set, block, planes) || !HtInkTablesOneLevel(*set, outBits))
            *code = HT_BAD_INK_TABLE;
    }
    HtResRelease(context);
    if (*code)
        return nullptr;
    if ((*code = HtInkCorrectionsApply(*set, context, inkId, inkSetText, microText, extras, planes, outBits,
                                       inkConfig)))
        return nullptr;
    if ((*code = HtPlaneLimitsApply(*set, extras.planeLimitList, pool)))
        return nullptr;
    return set;
}

} // namespace halftone
