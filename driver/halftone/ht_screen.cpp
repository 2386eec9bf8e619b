#include "ht_screen.h"

#include <algorithm>
#include <cstring>

#include "ht_records.h"

namespace halftone {

namespace {

constexpr uint8_t kCellMagic[4] = {0xE7, 0xCB, 0x0D, 0x1E}, kPackedMagic[4] = {0xCF, 0xF9, 0x2E, 0x47},
                  kListMagic[4] = {0xFC, 0xF9, 0x2E, 0xB8}, kInfoMagic[4] = {0xE7, 0xCB, 0x0D, 0xFF};

// List entry i of a per-plane list belongs to this plane: with more than 3 planes, black (plane 3) first.
int listPlane(int i, int planes) {
    if (planes <= 3 || i >= 4)
        return i;
    return i == 0 ? 3 : i - 1;
}

} // namespace

bool HtScreen_CheckCellHeader(ByteView b, CellHeader& h, ScreenMatrix& m) {
    uint32_t count = 0, scale = 0, xs = 0, ys = 0, extra = 0;
    if (!b.u32(12, h.at) || !b.u32(16, h.perCell) || !b.u32(20, h.cellWidth) || !b.u32(24, h.cellHeight) ||
        !b.u32(28, count) || !b.u32(32, h.width) || !b.u32(36, h.height) || !b.u32(40, scale) ||
        !b.u32(52, xs) || !b.u32(56, ys))
        return false;
    b.u32(68, extra);
    const uint32_t cw = h.cellWidth, ch = h.cellHeight, w = h.width, ht = h.height;
    bool cellsOk = (h.perCell == 8 && ((cw == 4 && ch == 2) || (cw == 2 && ch == 4))) ||
                   (h.perCell == 16 && cw == 4 && ch == 4);
    if (!cellsOk || h.at != 72 + extra || scale != 4080 || w % 2 || ht % 2 ||
        (int32_t(xs) > 0 && int32_t(ys) > 0) || (w && ht && count != w * ht / (cw * ch)))
        return false;
    m.xShift = int32_t(xs);
    m.yShift = int32_t(ys);
    return true;
}

void HtScreen_GatherCells(const uint8_t* stored, uint16_t* raster, uint32_t width, const CellHeader& h) {
    auto entry = [&](uint32_t k) { return uint32_t(stored[2 * k]) | uint32_t(stored[2 * k + 1]) << 8; };
    for (uint32_t r = 0, k = 0; r < h.cellHeight; ++r)
        for (uint32_t q = 0; q < h.cellWidth; ++q, ++k) {
            // Raster position k takes the threshold of the stored entry that entry k's position names.
            const uint32_t from = std::min(entry(k) >> 12, h.perCell - 1);
            raster[size_t(r) * width + q] = static_cast<uint16_t>(entry(from) & 0x0FFF);
        }
}

void HtScreen_Uncell(const uint8_t* stored, ScreenMatrix& m, const CellHeader& h) {
    // The cells row by row, each of perCell = cell width x cell height entries.
    for (uint32_t row = 0; row < h.cellRows; ++row)
        for (uint32_t cell = 0; cell < h.cellsPerRow; ++cell, stored += 2 * h.perCell)
            HtScreen_GatherCells(
                stored, m.thresholds + size_t(row) * h.cellHeight * h.width + size_t(cell) * h.cellWidth,
                h.width, h);
}

int32_t HtScreen_ReadCellMatrix(ByteView b, ScreenMatrix& m, HtPool* pool) {
    uint32_t layout = 0;
    CellHeader h;
    if (!b.u32(8, layout))
        return HT_BAD_CELL_MATRIX;
    if (layout == 1) {
        if (!b.u32(16, h.cellWidth) || !b.u32(20, h.cellHeight) || !b.u32(28, h.width) ||
            !b.u32(32, h.height))
            return HT_BAD_CELL_MATRIX;
        h.at = 36;
        h.perCell = h.cellWidth * h.cellHeight;
    } else if (layout != 2 || !HtScreen_CheckCellHeader(b, h, m)) {
        return HT_BAD_CELL_MATRIX;
    }
    const uint32_t w = h.width, ht = h.height, cw = h.cellWidth, ch = h.cellHeight;
    // A matrix without entries, or with a size that cells do not fill, is refused before any division.
    if (w == 0 || ht == 0 || cw == 0 || ch == 0 || w % cw || ht % ch || w > 65536 || ht > 65536 ||
        !b.has(h.at, uint64_t(w) * ht * 2))
        return HT_BAD_CELL_MATRIX;
    int32_t code = HT_OK;
    m.thresholds = HtPoolNew<uint16_t>(pool, &code, size_t(w) * ht);
    if (!m.thresholds)
        return code;
    m.width = int32_t(w);
    m.height = int32_t(ht);
    h.cellsPerRow = w / cw;
    h.cellRows = ht / ch;
    HtScreen_Uncell(b.data() + h.at, m, h); // all inside the bytes checked above
    return HT_OK;
}

int32_t HtScreen_ReadPackedHeader2(ByteView b, PackedHeader& h, ScreenOffset* phases, int planes) {
    uint32_t zero = 0, phaseKind = 0;
    b.u8(24, h.shift);
    b.u8(25, zero);
    b.u8(26, phaseKind);
    b.u8(27, h.flag);
    if (zero != 0 || (phaseKind != 0 && phaseKind != 25))
        return HT_BAD_MATRIX;
    if (phaseKind != 25 || !phases)
        return HT_OK;
    size_t base;
    switch (planes) {
    case 1:
        base = 0;
        break;
    case 4:
        base = 32;
        break;
    case 5:
    case 6:
        base = 48;
        break;
    case 7:
        base = 72;
        break;
    case 8:
    case 10:
        base = 100;
        break;
    default:
        return HT_BAD_MATRIX;
    }
    for (int p = 0; p < planes; ++p) {
        uint32_t x = 0, y = 0;
        if (planes == 1 || p >= 8) {
            phases[p] =
                planes == 1 ? ScreenOffset{0, 0} : (p == 8 ? ScreenOffset{100, 70} : ScreenOffset{250, 110});
            continue;
        }
        if (!b.u16(base + 4 * p, x) || !b.u16(base + 4 * p + 2, y))
            return HT_BAD_MATRIX;
        phases[p] = {int32_t(x), int32_t(y)};
    }
    return HT_OK;
}

int32_t HtScreen_ReadPackedHeader(ByteView b, PackedHeader& h, ScreenOffset* phases, int planes) {
    uint32_t kind = 0, whole = 0, bits = 0;
    if (!b.u8(9, kind) || !b.u16(10, h.at) || !b.u16(12, h.width) || !b.u16(14, h.height) ||
        !b.u8(22, whole) || !b.u8(23, bits))
        return HT_BAD_MATRIX;
    h.entryBits = 8 * whole + bits;
    if (kind == 3) {
        uint32_t zero = 0;
        b.u16(24, h.shift);
        b.u8(26, h.flag);
        b.u8(27, zero);
        if (zero != 0)
            return HT_BAD_MATRIX;
    } else if (kind != 2) {
        return HT_BAD_MATRIX;
    }
    if (h.width == 0 || h.height == 0 || h.width % 2 || h.height % 2 || h.entryBits == 0 ||
        h.entryBits > 32 || !b.has(h.at, (uint64_t(h.width) * h.height * h.entryBits + 7) / 8))
        return HT_BAD_MATRIX;
    return kind == 2 ? HtScreen_ReadPackedHeader2(b, h, phases, planes) : HT_OK;
}

int32_t HtScreen_UnpackBits(uint16_t* out, const uint8_t* d, uint64_t bit, uint32_t entryBits, size_t count) {
    if (entryBits == 0 || entryBits > 32)
        return HT_BAD_MATRIX;
    // Entries follow each other with no padding, lowest bit first: each is cut from the (at most five)
    // bytes it touches.
    const uint64_t valueMask = (uint64_t(1) << entryBits) - 1;
    for (size_t i = 0; i < count; ++i, bit += entryBits) {
        const uint64_t first = bit >> 3, last = (bit + entryBits - 1) >> 3;
        uint64_t window = 0;
        for (uint64_t k = first; k <= last; ++k)
            window |= uint64_t(d[k]) << (8 * (k - first));
        const uint32_t v = uint32_t((window >> (bit & 7)) & valueMask);
        out[i] = static_cast<uint16_t>(std::min<uint32_t>(v, 4079));
    }
    return HT_OK;
}

int32_t HtScreen_ReadPackedMatrix(ByteView b, ScreenMatrix& m, ScreenOffset* phases, int planes,
                                  HtPool* pool) {
    PackedHeader h;
    if (int32_t rc = HtScreen_ReadPackedHeader(b, h, phases, planes))
        return rc;
    m.width = int32_t(h.width);
    m.height = int32_t(h.height);
    m.xShift = h.flag ? int32_t(h.shift) : 0;
    m.yShift = h.flag ? 0 : int32_t(h.shift);
    int32_t code = HT_OK;
    m.thresholds = HtPoolNew<uint16_t>(pool, &code, size_t(h.width) * h.height);
    if (!m.thresholds)
        return code;
    return HtScreen_UnpackBits(m.thresholds, b.data(), uint64_t(h.at) * 8, h.entryBits,
                               size_t(h.width) * h.height);
}

int32_t HtScreen_LoadMatrix(ByteView b, ScreenMatrix& m, ScreenOffset* phases, int planes, HtPool* pool) {
    int32_t rc;
    if (b.equals(4, kCellMagic, 4)) {
        rc = HtScreen_ReadCellMatrix(b, m, pool);
        if (rc == HT_OK && phases)
            for (int p = 0; p < planes; ++p)
                phases[p] = {0, 0};
    } else if (b.equals(4, kPackedMagic, 4)) {
        rc = HtScreen_ReadPackedMatrix(b, m, phases, planes, pool);
    } else {
        return HT_BAD_MATRIX;
    }
    if (rc == HT_OK && (m.width % 2 || m.height % 2 || m.xShift % 2 || m.yShift % 2))
        rc = HT_BAD_MATRIX;
    return rc;
}

int32_t HtScreen_ReadPlaneList(ByteView b, int32_t planes, int32_t* ids) {
    uint32_t size = 0, version = 0, count = 0;
    if (!b.u32(0, size) || !b.u8(8, version) || !b.u8(9, count) || version != 1 || int(count) < planes ||
        size < 16u + 2u * planes || !b.has(16, 2 * count))
        return HT_BAD_SCREEN_LIST;
    for (int i = 0; i < planes; ++i) {
        uint32_t id = 0;
        b.u16(16 + 2 * i, id);
        ids[listPlane(i, planes)] = int32_t(id);
    }
    return HT_OK;
}

int32_t HtScreen_LoadMatrices(ScreenSet& set, const int32_t* ids, int32_t planes, HtPool* pool,
                              HtResContext* context) {
    int32_t code = HT_OK;
    for (int d = 0; d < set.distinctCount; ++d) {
        if (set.matrices[d].thresholds)
            continue;
        ByteView mb = HtResLoad(context, ids[d], &code);
        ScreenOffset phases[kMaxPlanes] = {};
        if (code == HT_OK)
            code = HtScreen_LoadMatrix(mb, set.matrices[d], phases, planes, pool);
        HtResRelease(context);
        if (code)
            return code;
        for (int p = 0; p < planes; ++p)
            if (set.planeMatrix[p] == d)
                set.planeOffset[p] = phases[p];
    }
    return HT_OK;
}

ScreenSet* HtScreen_LoadSet(int32_t screenId, int32_t planes, HtPool* pool, HtResContext* context,
                            int32_t* code) {
    if (!pool || !context || planes <= 0 || planes > kMaxPlanes) {
        *code = HT_MISSING;
        return nullptr;
    }
    auto* set = HtPoolNew<ScreenSet>(pool, code);
    if (!set)
        return nullptr;
    int32_t ids[kMaxPlanes];
    ByteView b = HtResLoad(context, screenId, code);
    if (*code) {
        HtResRelease(context);
        return nullptr;
    }
    if (b.equals(4, kListMagic, 4)) {
        *code = HtScreen_ReadPlaneList(b, planes, ids);
    } else {
        for (int p = 0; p < planes; ++p)
            ids[p] = screenId;
        *code = HtScreen_LoadMatrix(b, set->matrices[0], set->planeOffset, planes, pool);
    }
    HtResRelease(context);
    if (*code)
        return nullptr;
    int32_t distinct[kMaxPlanes];
    int count = 0;
    for (int p = 0; p < planes; ++p) {
        int index = static_cast<int>(std::find(distinct, distinct + count, ids[p]) - distinct);
        if (index == count)
            distinct[count++] = ids[p];
        set->planeMatrix[p] = index;
    }
    set->distinctCount = count;
    if ((*code = HtScreen_LoadMatrices(*set, distinct, planes, pool, context)))
        return nullptr;
    return set;
}

int32_t HtScreen_LoadOffsets(ScreenSet& set, int32_t infoId, int32_t planes, HtResContext* context) {
    if (!context || planes <= 0 || planes > kMaxPlanes)
        return HT_MISSING;
    int32_t code = HT_OK;
    ByteView b = HtResLoad(context, infoId, &code);
    if (code) {
        HtResRelease(context);
        return code;
    }
    uint32_t count = 0;
    if (!b.equals(4, kInfoMagic, 4) || !b.u32(16, count) || int64_t(count) < planes ||
        !b.has(20, 6ull * planes)) {
        HtResRelease(context);
        return HT_BAD_SCREEN_INFO;
    }
    HtScreen_ApplyOffsets(set, b.data() + 20, planes);
    HtResRelease(context);
    return HT_OK;
}

int32_t HtScreen_ScaleOffset(int32_t size, uint8_t n, uint8_t d, uint8_t base) {
    return d ? base + size * n / d : base;
}

void HtScreen_ApplyOffsets(ScreenSet& set, const uint8_t* entries, int32_t planes) {
    for (int p = 0; p < kMaxPlanes; ++p)
        set.planeOffset[p] = {0, 0};
    for (int i = 0; i < planes; ++i) {
        const uint8_t* e = entries + 6 * i; // {nx, dx, bx, ny, dy, by}
        int p = listPlane(i, planes);
        const ScreenTile& m = set.matrices[set.planeMatrix[p]];
        set.planeOffset[p].x = HtScreen_ScaleOffset(m.width, e[0], e[1], e[2]);
        set.planeOffset[p].y = HtScreen_ScaleOffset(m.height, e[3], e[4], e[5]);
    }
}

namespace {
int32_t modPositive(int32_t a, int32_t m) {
    const int32_t r = a % m;
    return r < 0 ? r + m : r;
}
} // namespace

int32_t HtScreen_PrepareMatrix(ScreenMatrix& m) {
    if (!m.thresholds || m.width <= 0 || m.height <= 0 || m.width % 4 || m.height % 2 || m.xShift % 4 ||
        m.yShift % 2)
        return HT_MISSING;
    // Shifts inside the tile, so that the kernels' walk never leaves it; the width and height are even
    // (and the width a multiple of 4), so the parity of every value is kept.
    m.xShift = modPositive(m.xShift, m.width);
    m.yShift = modPositive(m.yShift, m.height);
    return HT_OK;
}

int32_t HtScreen_Prepare(ScreenSet& set) {
    for (int d = 0; d < set.distinctCount; ++d)
        if (int32_t rc = HtScreen_PrepareMatrix(set.matrices[d]))
            return rc;
    // The phases inside their tiles too.
    for (int p = 0; p < kMaxPlanes; ++p) {
        const int d = set.planeMatrix[p];
        if (d < 0 || d >= set.distinctCount)
            continue;
        set.planeOffset[p].x = modPositive(set.planeOffset[p].x, set.matrices[d].width);
        set.planeOffset[p].y = modPositive(set.planeOffset[p].y, set.matrices[d].height);
    }
    return HT_OK;
}

int32_t HtLevels_Load(DotLevelTables& t, int k, const InkTableSet& inks, int32_t index, int32_t bits) {
    if (index < 0 || index > 9 || !inks.tables[index].amounts)
        return HT_MISSING;
    const DotTable& d = inks.tables[index];
    const int c = std::clamp(d.dotCount, 1, 3);
    const uint32_t scale = d.maxValue > 0 ? uint32_t(d.maxValue) : 4080;
    for (int e = 0; e < kLevels * kMaxDots; ++e) {
        uint32_t v = uint32_t(std::max(d.amounts[e], 0));
        t.values[k][e] = scale == 4080 ? int32_t(v) : int32_t((scale / 2 + uint64_t(v) * 4080) / scale);
    }
    if (bits == 2)
        for (int l = 0; l < kLevels; ++l)
            for (int j = c - 2; j >= 0; --j)
                t.values[k][l * kMaxDots + j] += t.values[k][l * kMaxDots + j + 1];
    t.levelCount[k] = c;
    return HT_OK;
}

DotLevelTables* HtLevels_Build(const InkTableSet* inks, int32_t bits, HtPool* pool, int32_t* code) {
    if (!inks || !pool || (bits != 1 && bits != 2) || inks->planeCount < 1 || inks->planeCount > kMaxPlanes) {
        *code = HT_MISSING;
        return nullptr;
    }
    auto* t = HtPoolNew<DotLevelTables>(pool, code);
    if (!t)
        return nullptr;
    int32_t distinct[kMaxTables];
    int count = 0;
    for (int p = 0; p < inks->planeCount; ++p) {
        int32_t table = inks->planes[p].table;
        int index = static_cast<int>(std::find(distinct, distinct + count, table) - distinct);
        if (index == count)
            distinct[count++] = table;
        t->planeTable[p] = index;
    }
    t->tableCount = count;
    for (int k = 0; k < count; ++k)
        if ((*code = HtLevels_Load(*t, k, *inks, distinct[k], bits)))
            return nullptr;
    return t;
}

void HtScreen_ScaleLevels(int32_t (*out)[3], const int32_t* entries, uint32_t scale, int32_t count,
                          int32_t first) {
    for (int v = 0; v < kLevels; ++v)
        for (int l = 0; l < 3; ++l)
            out[v][l] = l < count ? int32_t(scale * uint32_t(entries[v * kMaxDots + first + l]) / 255) : 0;
}

} // namespace halftone
