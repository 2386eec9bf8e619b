// The engine behind Halftone: grid, screens, dot levels, kernels and band drivers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "grid_build.h"
#include "ht_band.h"
#include "ht_screen.h"
#include "ht_test_support.h"

using namespace halftone;
using namespace halftone::testing;

VKR_API int32_t OxhtInit(HalftoneHandle** handleOut, int32_t version, const HalftoneInitRecord* record);
VKR_API int32_t OxhtEnd(HalftoneHandle* handle);
VKR_API int32_t Halftone(HalftoneHandle* handle, const uint8_t* const* sourceLines,
                         uint8_t* const* outputLines, uint64_t outputStride, int32_t firstPixel,
                         int32_t pixelCount, int32_t xPosition, int32_t lineCount, int32_t lineNumber,
                         int32_t, int32_t);
VKR_API int32_t HalftonePageEnd(HalftoneHandle* handle);

namespace {

void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = (v >> (8 * i)) & 255;
}

struct PoolScope {
    HtPool* pool;
    int32_t code = 0;
    PoolScope() : pool(HtPoolCreate(&code)) {}
    ~PoolScope() { HtPoolDestroy(pool); }
};

// A colour table at the grid's own 32 positions with the given amounts and a neutral dot gain.
struct TableAt32 {
    std::vector<uint8_t> grid;
    ColorTable t{};
    explicit TableAt32(int outputs, uint32_t seed, int fill = -1) {
        t.kind = 3;
        t.outputs = outputs;
        for (int a = 0; a < 3; ++a) {
            t.nodeCount[a] = kGridNodes;
            std::memcpy(t.positions[a], kGridPositions, kGridNodes);
        }
        grid.resize(size_t(kGridSize) * outputs);
        std::mt19937 rng(seed);
        for (auto& v : grid)
            v = static_cast<uint8_t>(fill >= 0 ? fill : rng() % 256);
        t.grid = grid.data();
        t.gridBytes = static_cast<uint32_t>(grid.size());
        t.dotGain[0] = t.dotGain[1] = 100;
    }
};

// The amounts of a node in plane order, read through the lanes the kernels use.
std::vector<int> planeAmounts(const GridTable& g, int planes, size_t node) {
    std::vector<int> a;
    for (int p = 0; p < planes; ++p)
        a.push_back(int(HtGridAmount(g.grid + node * HtGridWords(planes), HtGridLane(planes, p))));
    return a;
}

TEST(GridBuild, NeutralGainAtTheFixedPositionsCopiesTheTable) {
    PoolScope s;
    TableAt32 table(4, 1);
    PlaneList planes;
    HtPlaneListFor(1, 0, false, planes);
    GridTable g{};
    ASSERT_EQ(HtGrid_Build(g, &table.t, planes, s.pool), 0);
    EXPECT_EQ(g.gridCopy, g.grid);
    for (int i = 0; i < kGridSize; ++i) {
        const uint8_t* a = &table.grid[size_t(i) * 4];
        ASSERT_EQ(g.grid[i], uint32_t(a[0]) << 24 | a[1] << 16 | a[2] << 8 | a[3]) << i;
    }
    EXPECT_EQ(g.curve[0], 0);
    EXPECT_EQ(g.curve[1], 32);
    EXPECT_EQ(g.curve[8], 256);
    EXPECT_EQ(g.curve[255], 7936);
}

// The node words of each table size, bytes from the most significant; the kernels' lanes of plane i then
// hold output i, or output perm(i) = (0, 2, 4, 5, 1, 3, 6, 7, 8, 9) from six planes on.
TEST(GridBuild, PackedNodesAndTheKernelsLanes) {
    const uint8_t a[10] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9};
    struct Case {
        int outputs, planes;
        uint32_t words[3];
    } cases[] = {
        {1, 1, {0xA0000000}},
        {4, 4, {0xA0A1A2A3}},
        {5, 5, {0xA0A4A100, 0xA200A300}},
        {6, 6, {0xA0A1A2A3, 0xA400A500}},
        {7, 7, {0xA0A1A2A3, 0xA4A6A500}},
        {8, 7, {0xA0A1A2A3, 0xA4A6A5A7}}, // seven planes from eight outputs: output 7 in no plane's lane
        {8, 8, {0xA0A1A2A3, 0xA4A6A5A7}},
        {10, 10, {0xA0A1A2A3, 0xA4A6A5A7, 0xA800A900}},
        {3, 3, {0}}, // no packing: the node stays 0
    };
    for (const Case& c : cases) {
        uint32_t node[3] = {};
        HtGrid_PackNode(node, a, c.outputs);
        for (int w = 0; w < 3; ++w)
            EXPECT_EQ(node[w], c.words[w]) << c.outputs << " outputs, word " << w;
        if (c.outputs == 3)
            continue;
        for (int i = 0; i < c.planes; ++i)
            EXPECT_EQ(HtGridAmount(node, HtGridLane(c.planes, i)), a[c.planes >= 6 ? kPermWide[i] : i])
                << c.planes << " planes, plane " << i;
    }
}

TEST(GridBuild, UnitDotsPlaneCountsAndRefusedGains) {
    PoolScope s;
    PlaneList six;
    HtPlaneListFor(3, 0, false, six); // 1, 2, 3, 0, 4, 5
    TableAt32 ones(6, 0, 1);
    GridTable g{};
    ASSERT_EQ(HtGrid_Build(g, &ones.t, six, s.pool), 0);
    // Planes 0, 1 and 3 lose their unit amounts, in every node.
    EXPECT_EQ(planeAmounts(g, 6, 0), (std::vector<int>{0, 0, 1, 0, 1, 1}));
    EXPECT_EQ(planeAmounts(g, 6, kGridSize - 1), (std::vector<int>{0, 0, 1, 0, 1, 1}));
    EXPECT_EQ(g.grid[0], 0x00010001u);
    EXPECT_EQ(g.grid[1], 0x01000000u);
    PlaneList four;
    HtPlaneListFor(1, 0, false, four);
    TableAt32 ones4(4, 0, 1);
    ASSERT_EQ(HtGrid_Build(g, &ones4.t, four, s.pool), 0);
    EXPECT_EQ(g.grid[0], 0x01010101u); // four planes never lose unit amounts
    // Five planes 1, 2, 3, 12, 13: no colour code 4 or 5, so the unit amounts stay.
    PlaneList fiveNoExtra;
    HtPlaneListFor(18, 0, false, fiveNoExtra);
    TableAt32 ones5(5, 0, 1);
    ASSERT_EQ(HtGrid_Build(g, &ones5.t, fiveNoExtra, s.pool), 0);
    EXPECT_EQ(planeAmounts(g, 5, 0), (std::vector<int>{1, 1, 1, 1, 1}));

    PlaneList seven;
    HtPlaneListFor(4, 0, false, seven);
    TableAt32 t7(7, 2), t8(8, 3);
    EXPECT_EQ(HtGrid_Build(g, &t7.t, seven, s.pool), HT_GRID_MISFIT);
    EXPECT_EQ(HtGrid_Build(g, &t8.t, seven, s.pool), 0);
    TableAt32 t4(4, 9);
    EXPECT_EQ(HtGrid_Build(g, &t4.t, six, s.pool), HT_GRID_MISFIT);

    // A level-255 gain below 100 would read past the inverse table: refused.
    TableAt32 low(4, 4);
    low.t.dotGain[0] = 465;
    low.t.dotGain[1] = 50;
    EXPECT_EQ(HtGrid_Build(g, &low.t, four, s.pool), HT_MISSING);
    low.t.dotGain[0] = 100;
    low.t.dotGain[1] = 116; // G0 below G255
    EXPECT_EQ(HtGrid_Build(g, &low.t, four, s.pool), HT_MISSING);
}

TEST(GridBuild, GrayAxisAtTheFixedPositionsIsCopiedToTheDiagonal) {
    PoolScope s;
    for (int planes : {4, 6}) {
        TableAt32 table(planes, 5);
        std::vector<int32_t> values(32 * planes);
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = int32_t((i * 37) % 256);
        GrayAxisTable gray{};
        gray.kind = 8;
        gray.codeCount = planes;
        gray.nodeCount = 32;
        std::memcpy(gray.positions, kGridPositions, 32);
        gray.values = values.data();
        table.t.grayAxis = &gray;
        PlaneList list;
        HtPlaneListFor(planes == 4 ? 1 : 3, 0, false, list);
        GridTable g{};
        ASSERT_EQ(HtGrid_Build(g, &table.t, list, s.pool), 0);
        for (int i = 0; i < 32; ++i) {
            const std::vector<int> a = planeAmounts(g, planes, size_t(i) * 1057);
            for (int p = 0; p < planes; ++p)
                ASSERT_EQ(a[p], values[i * planes + (planes >= 6 ? kPermWide[p] : p)]) << i << " plane " << p;
        }
        gray.kind = 7;
        EXPECT_EQ(HtGrid_Build(g, &table.t, list, s.pool), HT_MISSING);
    }
}

TEST(Screens, ShippedScreensAndPhases) {
    FakeResources access;
    FakeModule module = shippedTables();
    PoolScope s;
    HtResContext* ctx = HtResOpen(s.pool, module.handle(), &s.code);
    int32_t code = 0;
    ScreenSet* set = HtScreen_LoadSet(717, 4, s.pool, ctx, &code);
    ASSERT_NE(set, nullptr) << code;
    EXPECT_EQ(set->distinctCount, 1);
    EXPECT_EQ(set->matrices[0].width, 512);
    EXPECT_EQ(set->matrices[0].yShift, 4);
    EXPECT_EQ(set->planeOffset[1].x, 256); // header phases of four planes
    ASSERT_EQ(HtScreen_LoadOffsets(*set, 695, 4, ctx), 0);
    EXPECT_EQ(set->planeOffset[3].x, 0); // entry 0 belongs to plane 3
    EXPECT_EQ(set->planeOffset[0].x, 256);
    EXPECT_EQ(set->planeOffset[0].y, 64);
    EXPECT_EQ(HtScreen_Prepare(*set), 0);
    ScreenKernelSet* kernels = HtScreen_CreateKernels(1, *set, s.pool, &code);
    ASSERT_NE(kernels, nullptr) << code;
    EXPECT_EQ(kernels->pair, &HtScreen_Pair1Bit);
    EXPECT_EQ(kernels->line, &HtScreen_Line1Bit);
    EXPECT_EQ(HtScreen_CreateKernels(3, *set, s.pool, &code), nullptr);
    EXPECT_EQ(code, 19);
    ScreenSet* cells = HtScreen_LoadSet(714, 4, s.pool, ctx, &code);
    ASSERT_NE(cells, nullptr) << code;
    EXPECT_EQ(cells->matrices[0].width, 512);
    EXPECT_EQ(cells->matrices[0].height, 256);
    EXPECT_EQ(cells->matrices[0].yShift, 2);
    // Blue noise: at 1/16 coverage hardly any dot touches another.
    for (const ScreenTile* m : {&set->matrices[0], &cells->matrices[0]}) {
        long dots = 0, touching = 0;
        auto on = [&](int x, int y) {
            return m->thresholds[size_t((y + m->height) % m->height) * m->width + (x + m->width) % m->width] <
                   255;
        };
        for (int y = 0; y < m->height; ++y)
            for (int x = 0; x < m->width; ++x)
                if (on(x, y)) {
                    ++dots;
                    touching += on(x + 1, y) || on(x, y + 1) || on(x - 1, y) || on(x, y - 1);
                }
        EXPECT_NEAR(double(dots) / (m->width * m->height), 255.0 / 4080, 0.002);
        EXPECT_LT(double(touching) / dots, 0.02);
    }
    HtResClose(ctx);
}

// A layout-2 cell-ordered matrix of 4 x 2 cells; entry(k) is stored entry k (threshold and cell position).
Bytes cellMatrix(uint32_t w, uint32_t h, int32_t xShift, int32_t yShift, auto entry) {
    Bytes m(72 + 2 * w * h, 0);
    put32(m, 0, uint32_t(m.size()));
    const uint8_t magic[4] = {0xE7, 0xCB, 0x0D, 0x1E};
    std::memcpy(&m[4], magic, 4);
    const uint32_t header[] = {
        2, 72, 8, 4, 2, w * h / 8, w, h, 4080, 2, 1, uint32_t(xShift), uint32_t(yShift)};
    for (int i = 0; i < 13; ++i)
        put32(m, 8 + 4 * i, header[i]);
    for (uint32_t k = 0; k < w * h; ++k) {
        const auto v = static_cast<uint16_t>(entry(int(k)));
        m[72 + 2 * k] = v & 255;
        m[73 + 2 * k] = v >> 8;
    }
    return m;
}

TEST(Screens, UnpackingGatheringAndPhaseSteps) {
    // 12-bit entries 0x123, 0x456 and 0xFFF, lowest bit first across the bytes; above 4079 is held there.
    const uint8_t packed[] = {0x23, 0x61, 0x45, 0xFF, 0x0F};
    uint16_t out[3] = {};
    ASSERT_EQ(HtScreen_UnpackBits(out, packed, 0, 12, 3), 0);
    EXPECT_EQ(out[0], 0x123);
    EXPECT_EQ(out[1], 0x456);
    EXPECT_EQ(out[2], 4079);
    EXPECT_EQ(HtScreen_UnpackBits(out, packed, 0, 33, 1), HT_BAD_MATRIX);

    // A 4 x 2 cell whose entry k names stored entry 7 - k: the raster is the cell reversed.
    uint8_t stored[16];
    for (int k = 0; k < 8; ++k) {
        const uint16_t e = static_cast<uint16_t>((7 - k) << 12 | (100 + k));
        stored[2 * k] = uint8_t(e & 255);
        stored[2 * k + 1] = uint8_t(e >> 8);
    }
    CellHeader h;
    h.perCell = 8;
    h.cellWidth = 4;
    h.cellHeight = 2;
    uint16_t raster[8] = {};
    HtScreen_GatherCells(stored, raster, 4, h);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(raster[k], 107 - k) << k;

    EXPECT_EQ(HtScreen_ScaleOffset(512, 4, 8, 0), 256);
    EXPECT_EQ(HtScreen_ScaleOffset(256, 1, 8, 3), 35);
    EXPECT_EQ(HtScreen_ScaleOffset(512, 5, 0, 7), 7); // no divisor: the base alone
}

TEST(Screens, CellOrderAndRefusedMatrices) {
    // An 8 x 2 matrix of two 4 x 2 cells; the position nibbles reverse each cell.
    Bytes m = cellMatrix(8, 2, 0, 2, [](int k) { return (100 + k) | ((7 - k % 8) << 12); });
    FakeResources access;
    FakeModule module;
    module.resources[900] = m;
    Bytes zero = m;
    put32(zero, 32, 0);
    put32(zero, 28, 0);
    module.resources[901] = zero;
    Bytes tooFew = m;
    put32(tooFew, 16, 16); // 16 entries per cell of 4 x 2
    module.resources[902] = tooFew;
    PoolScope s;
    HtResContext* ctx = HtResOpen(s.pool, module.handle(), &s.code);
    int32_t code = 0;
    ScreenSet* set = HtScreen_LoadSet(800, 1, s.pool, ctx, &code);
    ASSERT_NE(set, nullptr) << code;
    const uint16_t* t = set->matrices[0].thresholds;
    EXPECT_EQ(t[0], 107); // raster position 0 of cell 0 takes stored entry 7
    EXPECT_EQ(t[3], 104);
    EXPECT_EQ(t[8 + 0], 103); // lower row, first cell
    EXPECT_EQ(t[4], 115);
    EXPECT_EQ(HtScreen_LoadSet(801, 1, s.pool, ctx, &code), nullptr);
    EXPECT_EQ(code, HT_BAD_CELL_MATRIX);
    EXPECT_EQ(HtScreen_LoadSet(802, 1, s.pool, ctx, &code), nullptr);
    EXPECT_EQ(code, HT_BAD_CELL_MATRIX);
    HtResClose(ctx);
}

TEST(DotLevels, CumulativeTwoBitLevelsAndScale) {
    PoolScope s;
    std::vector<int32_t> amounts(size_t(kMaxTables) * kLevels * kMaxDots, 0);
    InkTableSet set{};
    set.amountBlock = amounts.data();
    set.planeCount = 1;
    set.tableCount = 1;
    set.tables[0] = DotTable{4080, 3, amounts.data(), {100, 220, 440}};
    amounts[10 * kMaxDots + 0] = 1000;
    amounts[10 * kMaxDots + 1] = 500;
    amounts[10 * kMaxDots + 2] = 200;
    int32_t code = 0;
    DotLevelTables* t = HtLevels_Build(&set, 2, s.pool, &code);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->values[0][10 * kMaxDots + 0], 1700);
    EXPECT_EQ(t->values[0][10 * kMaxDots + 1], 700);
    EXPECT_EQ(t->values[0][10 * kMaxDots + 2], 200);
    EXPECT_EQ(t->levelCount[0], 3);
    set.tables[0] = DotTable{255, 1, amounts.data(), {}};
    amounts[0] = 255;
    amounts[kMaxDots] = 1;
    t = HtLevels_Build(&set, 1, s.pool, &code);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->values[0][0], 4080);
    EXPECT_EQ(t->values[0][kMaxDots], 16);
}

// A job through the whole engine, with the shipped tables (and a one-bit variant of the mode table).
struct Page {
    FakeResources access;
    FakeModule module = shippedTables();
    Job job;
    HalftoneHandle* handle = nullptr;
    int32_t width;
    int planes;
    int bits;
    std::vector<std::vector<uint8_t>> out; // one buffer per line: planes x stride bytes
    uint64_t stride;
    explicit Page(int inkConfig = 1, int w = 1024, int outBits = 2, int separationKind = 0, int media = 46,
                  int hRes = 360)
        : job(nullptr, media, hRes, 0, inkConfig), width(w), bits(outBits) {
        if (outBits == 1) {
            std::string text(module.resources[100].begin(), module.resources[100].end());
            for (size_t at = 0; (at = text.find("\t0\t2\t465\t", at)) != std::string::npos; ++at)
                text[at + 3] = '1';
            module.resources[100].assign(text.begin(), text.end());
        }
        job.record.dataModule = module.handle();
        job.output.outBits = outBits;
        job.output.maxPixels = w;
        job.output.separationKind = separationKind;
        planes = HalftoneOutColorNumFor(inkConfig);
        stride = uint64_t(w) * outBits / 8 + 8;
    }
    static int HalftoneOutColorNumFor(int inkConfig) {
        PlaneList l;
        HtPlaneListFor(inkConfig, 0, true, l);
        return l.count;
    }
    int32_t init() { return OxhtInit(&handle, 2, &job.record); }
    ~Page() { OxhtEnd(handle); }
    // Halftones line pairs of source lines; answers the output lines.
    int32_t run(const std::vector<std::vector<uint8_t>>& source, int first = 0, int count = -1, int x = 0) {
        if (count < 0)
            count = width;
        out.assign(source.size(), std::vector<uint8_t>(stride * planes, 0xA5));
        for (size_t y = 0; y + 1 < source.size(); y += 2) {
            const uint8_t* lines[4] = {source[y].data(), source[y + 1].data(), nullptr, nullptr};
            uint8_t* outs[4] = {out[y].data(), out[y + 1].data(), out[y].data(), out[y + 1].data()};
            if (int32_t rc = Halftone(handle, lines, outs, stride, first, count, x, 2, int32_t(y), 0, 0))
                return rc;
        }
        return 0;
    }
    // Fraction of dots of a plane with a code of at least 1.
    double coverage(int plane, int lines, int columns) const {
        long on = 0;
        for (int y = 0; y < lines; ++y)
            for (int c = 0; c < columns; ++c) {
                uint8_t byte = out[y][plane * stride + c * bits / 8];
                int shift = 8 - bits - (c * bits) % 8;
                on += ((byte >> shift) & ((1 << bits) - 1)) != 0;
            }
        return double(on) / (long(lines) * columns);
    }
};

std::vector<std::vector<uint8_t>> image(int w, int h, int pixel, auto value) {
    std::vector<std::vector<uint8_t>> lines(h, std::vector<uint8_t>(size_t(w) * pixel + 16, 0));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < pixel; ++c)
                lines[y][size_t(x) * pixel + c] = value(x, y, c);
    return lines;
}

TEST(Engine, KernelsByPlaneCountAndSeparationKind) {
    struct Case {
        int planes, kind;
        bool found;
        SepKind sep;
    } cases[] = {
        {1, 0, true, SepKind::Grey},    {4, 3, true, SepKind::Colour},   {6, 7, true, SepKind::Colour},
        {10, 1, true, SepKind::Colour}, {9, 0, false, SepKind::Colour},  {3, 0, false, SepKind::Colour},
        {9, 6, true, SepKind::Ink},     {6, 12, true, SepKind::Ink},     {4, 4, false, SepKind::Colour},
        {4, 5, false, SepKind::Colour}, {4, 13, false, SepKind::Colour},
    };
    for (const Case& c : cases) {
        SepKernel k{};
        ASSERT_EQ(HtPickKernels(c.planes, c.kind, k), c.found) << c.planes << " planes, kind " << c.kind;
        if (c.found) {
            EXPECT_EQ(k.kind, c.sep) << c.planes << " planes, kind " << c.kind;
            EXPECT_EQ(k.planes, c.planes);
        }
    }
    EXPECT_TRUE(HtCheckOutputKind(0, 1));
    EXPECT_TRUE(HtCheckOutputKind(0, 2));
    EXPECT_FALSE(HtCheckOutputKind(-1, 2));
    EXPECT_FALSE(HtCheckOutputKind(0, 3));
}

TEST(Engine, BandGeometryAndRefusedRuns) {
    Page page(1, 1000);
    ASSERT_EQ(page.init(), 0);
    HtEngine* e = *page.handle->engineCell;
    EXPECT_EQ(e->band->stride, 506);
    EXPECT_EQ(e->band->planes, 4);
    std::vector<uint8_t> line(4096, 128), outLine(4096);
    const uint8_t* lines[4] = {line.data(), line.data(), nullptr, nullptr};
    uint8_t* outs[4] = {outLine.data(), outLine.data(), outLine.data(), outLine.data()};
    EXPECT_EQ(Halftone(page.handle, lines, outs, 300, 0, 1000, 1, 2, 0, 0, 0), HT_MISSING); // past maxPixels
    EXPECT_EQ(Halftone(page.handle, lines, outs, 300, 0, 100, 0, 3, 0, 0, 0), HT_BAD_BAND_ARGS);
    EXPECT_EQ(Halftone(page.handle, nullptr, outs, 300, 0, 100, 0, 2, 0, 0, 0), HT_BAD_BAND_ARGS);
    EXPECT_EQ(Halftone(nullptr, lines, outs, 300, 0, 100, 0, 2, 0, 0, 0), HT_BAD_HANDLE);
    EXPECT_EQ(Halftone(page.handle, lines, outs, 300, 0, 100, 0, 2, 0, 0, 0), 0);
    EXPECT_EQ(HalftonePageEnd(page.handle), 0);
    ScreenNoiseState after = e->noise;
    EXPECT_EQ(HalftonePageEnd(page.handle), 0);
    EXPECT_EQ(std::memcmp(&after, &e->noise, sizeof after), 0);
    EXPECT_EQ(std::memcmp(&after, &kNoiseStart, sizeof after), 0);
}

TEST(Engine, ColumnGroupsMustBeWhole) {
    Page page(1, 1024);
    page.job.output.columnPattern = 3;
    ASSERT_EQ(page.init(), 0);
    std::vector<uint8_t> line(4096, 100), outLine(4096);
    const uint8_t* lines[4] = {line.data(), line.data(), nullptr, nullptr};
    uint8_t* outs[4] = {outLine.data(), outLine.data(), outLine.data(), outLine.data()};
    EXPECT_EQ(Halftone(page.handle, lines, outs, 300, 0, 6, 0, 2, 0, 0, 0), HT_BAD_BAND_ARGS);
    EXPECT_EQ(Halftone(page.handle, lines, outs, 300, 0, 8, 0, 2, 0, 0, 0), 0);
}

TEST(Engine, PagesAreDeterministicAndPageEndRestartsTheNoise) {
    Page page(1, 512);
    ASSERT_EQ(page.init(), 0);
    auto photo = image(512, 16, 4, [](int x, int y, int c) {
        return static_cast<uint8_t>(128 + 100 * std::sin(x / (17.0 + 5 * c)) * std::cos(y / 9.0));
    });
    ASSERT_EQ(page.run(photo), 0);
    auto first = page.out;
    ASSERT_EQ(page.run(photo), 0);
    EXPECT_NE(page.out, first); // the noise moved on
    ASSERT_EQ(HalftonePageEnd(page.handle), 0);
    ASSERT_EQ(page.run(photo), 0);
    EXPECT_EQ(page.out, first);
}

TEST(Engine, BlankPlanesStayBlank) {
    Page page(11, 512);
    ASSERT_EQ(page.init(), 0);
    auto grey = image(512, 8, 4, [](int, int, int) { return uint8_t(60); });
    ASSERT_EQ(page.run(grey), 0);
    for (int y = 0; y < 8; ++y)
        for (int p : {4, 5})
            for (int i = 0; i < 512 / 4; ++i)
                ASSERT_EQ(page.out[y][p * page.stride + i], 0) << p;
    EXPECT_GT(page.coverage(3, 8, 512), 0.05); // black prints in a dark grey
}

TEST(Engine, FlatInkPatchesFollowTheDotTables) {
    // Ink pixels (separation kind 6) reach the screens unchanged: coverage of amount a is level 0 / 4080.
    Page page(1, 512, 2, 6);
    ASSERT_EQ(page.init(), 0);
    const ScreeningSetup& s = *(*page.handle->engineCell)->screening;
    double last = -1;
    for (int amount : {0, 16, 48, 96, 128, 160, 200, 240, 255}) {
        auto patch = image(512, 64, 4, [&](int, int, int c) { return uint8_t(c == 1 ? amount : 0); });
        ASSERT_EQ(page.run(patch), 0);
        double cov = page.coverage(1, 64, 512);
        double expected = s.expanded[1][amount][0] / 4080.0;
        EXPECT_NEAR(cov, expected, 0.02) << amount;
        EXPECT_GE(cov, last) << amount;
        last = cov;
        EXPECT_EQ(page.coverage(0, 64, 512), 0.0);
    }
    EXPECT_GT(last, 0.95);
}

TEST(Engine, GreyRampInkRisesMonotonically) {
    Page page(1, 1024);
    ASSERT_EQ(page.init(), 0);
    // Columns from white to black; ink coverage per 64-column stripe must rise.
    auto ramp = image(1024, 64, 4, [](int x, int, int) { return uint8_t(255 - x / 4); });
    ASSERT_EQ(page.run(ramp), 0);
    double last = -1;
    for (int stripe = 0; stripe < 16; ++stripe) {
        long on = 0;
        for (int y = 0; y < 64; ++y)
            for (int p = 0; p < 4; ++p)
                for (int c = stripe * 64; c < stripe * 64 + 64; ++c)
                    on += (page.out[y][p * page.stride + c / 4] >> (6 - 2 * (c % 4)) & 3) != 0;
        double cov = double(on) / (64.0 * 64 * 4);
        EXPECT_GE(cov, last - 0.01) << stripe;
        last = std::max(last, cov);
    }
    EXPECT_GT(last, 0.5);
}

TEST(Engine, OneBitEdgesAreMended) {
    // Full ink on every plane, so that every dot of the run prints and the edges show what was mended.
    // Ink-pixel input keeps the test off the grid; the 360-dpi rows are the shipped ones whose one-bit dot
    // tables print (the 720-dpi ones keep an empty dot size).
    Page page(1, 256, 1, 6);
    ASSERT_EQ(page.init(), 0);
    auto full = image(64, 2, 4, [](int, int, int) { return uint8_t(255); });
    std::vector<std::vector<uint8_t>> out(2, std::vector<uint8_t>(page.stride * 4, 0xFF));
    const uint8_t* lines[4] = {full[0].data(), full[1].data(), nullptr, nullptr};
    uint8_t* outs[4] = {out[0].data(), out[1].data(), out[0].data(), out[1].data()};
    for (auto& o : out)
        for (int p = 0; p < 4; ++p)
            o[p * page.stride] = 0xA0; // old top bits 101
    ASSERT_EQ(Halftone(page.handle, lines, outs, page.stride, 3, 10, 0, 2, 0, 0, 0), 0);
    for (int y = 0; y < 2; ++y)
        for (int p = 0; p < 4; ++p) {
            EXPECT_EQ(out[y][p * page.stride], 0xBF) << p;     // 101, then pixels 3..7 printed
            EXPECT_EQ(out[y][p * page.stride + 1], 0xF8) << p; // pixels 8..12 printed, the rest 0
        }
}

TEST(Engine, OneBitCoverageFollowsTheLargeDot) {
    // One-bit output keeps the largest dot size only: coverage of amount a is that dot's level / 4080.
    Page page(1, 512, 1, 6);
    ASSERT_EQ(page.init(), 0);
    const ScreeningSetup& s = *(*page.handle->engineCell)->screening;
    double last = -1;
    for (int amount : {0, 96, 128, 160, 200, 240, 255}) {
        auto patch = image(512, 64, 4, [&](int, int, int c) { return uint8_t(c == 1 ? amount : 0); });
        ASSERT_EQ(page.run(patch), 0);
        double cov = page.coverage(1, 64, 512);
        EXPECT_NEAR(cov, s.expanded[1][amount][0] / 4080.0, 0.02) << amount;
        EXPECT_GE(cov, last) << amount;
        last = cov;
        EXPECT_EQ(page.coverage(0, 64, 512), 0.0);
    }
    EXPECT_GT(last, 0.95);
}

TEST(Engine, EveryShippedModeHalftones) {
    FakeModule module = shippedTables();
    for (int media : {0, 30, 52, 1, 46, 8, 53})
        for (int hRes : {360, 720}) {
            if ((media == 0 || media == 30) && hRes == 720)
                continue;
            Page page(1, 512, 2, 0, media, hRes);
            ASSERT_EQ(page.init(), 0) << media << " " << hRes;
            auto photo =
                image(512, 4, 4, [](int x, int y, int c) { return uint8_t((x * (c + 1) + y * 7) % 256); });
            EXPECT_EQ(page.run(photo), 0);
        }
}

struct Refresh {
    int calls = 0, firstPlaneCount = -1, laterPlaneCount = -1;
    bool supply = false;
    int32_t curve[256];
    const int32_t* none = nullptr;
};
int32_t refreshTones(void* context, void* request, int32_t) {
    auto* r = static_cast<Refresh*>(context);
    auto* q = static_cast<RefreshRequest*>(request);
    (r->calls == 0 ? r->firstPlaneCount : r->laterPlaneCount) = q->planeCount;
    ++r->calls;
    if (r->supply)
        for (int p = 0; p < 4; ++p)
            q->tables[p] = r->curve;
    return 0;
}

TEST(Engine, ToneRefreshCallbackComposesOrKeepsTheBaseTones) {
    Refresh r;
    for (int i = 0; i < 256; ++i)
        r.curve[i] = 4080; // in 1/16 levels: everything printed at the last level
    auto patch = image(256, 4, 4, [](int, int, int c) { return uint8_t(c == 1 ? 40 : 0); });
    double keep = 0, dark = 0;
    for (bool supply : {false, true}) {
        Page page(1, 256, 2, 6);
        r.supply = supply;
        r.calls = 0;
        page.job.record.tableRefreshCallback = refreshTones;
        page.job.record.tableRefreshContext = &r;
        ASSERT_EQ(page.init(), 0);
        ASSERT_EQ(page.run(patch), 0);
        EXPECT_EQ(r.calls, 2);
        EXPECT_EQ(r.firstPlaneCount, 4);
        EXPECT_EQ(r.laterPlaneCount, 0);
        (supply ? dark : keep) = page.coverage(1, 4, 256);
    }
    EXPECT_LT(keep, 0.8); // amount 40 at its own level
    EXPECT_GT(dark, 0.95);
    EXPECT_GT(dark, keep + 0.2);
}

TEST(Engine, ExtraPlaneSwitchBlanksColourCode10) {
    // Configuration 7 (codes 1, 2, 3, 0, 8, 9, 10) as ink pixels of 8 bytes; plane 6 carries code 10.
    for (int sw : {0, 1}) {
        Page page(7, 256, 2, 6);
        page.job.record.primaryExtraPlane = sw;
        ASSERT_EQ(page.init(), 0);
        auto ink = image(256, 4, 8, [](int, int, int) { return uint8_t(200); });
        ASSERT_EQ(page.run(ink), 0);
        EXPECT_EQ(page.coverage(6, 4, 256) == 0.0, sw == 1) << sw;
        EXPECT_GT(page.coverage(5, 4, 256), 0.5);
    }
}

// The amount of column c of the upper (row 0) or lower line of plane p in the separated band.
uint32_t bandAmount(const SeparatedBand& b, int p, int c, int row) {
    const uint32_t w = b.words[size_t(p) * b.stride + c / 2];
    if (!((b.detail[c / 64] >> (c / 2 % 32)) & 1u))
        return w & 255u;
    return (w >> (24 - 16 * row - 8 * (c % 2))) & 255u;
}

// Every column pattern with every first pixel the output width allows, over a band left at 0xFF by an
// earlier line: each column of [f, f + n) carries the amounts of its own group's pixel, the columns before
// f are cleared, and in the output the leading dots of the first byte stay while the run's dots print.
TEST(Engine, EveryFirstPixelFillsEveryColumnOfItsGroups) {
    for (int bits : {1, 2})
        for (int pattern : {0, 1, 3, 7, 15})
            for (int f = 0; f < (bits == 1 ? 8 : 4); ++f)
                for (bool ramp : {false, true}) {
                    // Ink pixels reach the band unchanged, so each column's amount names its pixel.
                    Page page(1, 512, bits, 6);
                    page.job.output.columnPattern = pattern;
                    ASSERT_EQ(page.init(), 0);
                    const int group = pattern + 1, n = group * (pattern == 0 ? 10 : 5);
                    auto amount = [&](int pixel, int row) {
                        return ramp ? uint8_t(1 + (pixel * 37 + row * 3) % 250) : uint8_t(255);
                    };
                    auto src = image(n, 2, 4, [&](int x, int y, int) { return amount(x, y); });
                    HtEngine& e = **page.handle->engineCell;
                    std::fill_n(e.band->words, size_t(e.band->stride) * e.band->planes, ~0u);
                    std::fill_n(e.band->detail, (e.band->stride + 31) / 32, ~0u);
                    std::vector<uint8_t> o0(page.stride * 4, 0xFF), o1(page.stride * 4, 0xFF);
                    const uint8_t* lines[4] = {src[0].data(), src[1].data(), nullptr, nullptr};
                    uint8_t* outs[4] = {o0.data(), o1.data(), o0.data(), o1.data()};
                    ASSERT_EQ(Halftone(page.handle, lines, outs, page.stride, f, n, 0, 2, 0, 0, 0), 0);
                    const auto where = ::testing::Message() << "bits " << bits << " pattern " << pattern
                                                            << " first " << f << (ramp ? " ramp" : " flat");
                    for (int p = 0; p < 4; ++p)
                        for (int row = 0; row < 2; ++row) {
                            for (int c = 0; c < f; ++c)
                                ASSERT_EQ(bandAmount(*e.band, p, c, row), 0u) << where << " column " << c;
                            for (int c = f; c < f + n; ++c)
                                ASSERT_EQ(bandAmount(*e.band, p, c, row), amount((c - f) / group, row))
                                    << where << " plane " << p << " row " << row << " column " << c;
                        }
                    if (ramp)
                        continue;
                    // Full ink prints every dot of the run; the lead keeps the old dots, the tail is cleared.
                    for (const auto* o : {&o0, &o1})
                        for (int p = 0; p < 4; ++p)
                            for (int c = 0; c < (f + n + 8 / bits - 1) / (8 / bits) * (8 / bits); ++c) {
                                const uint8_t byte = (*o)[p * page.stride + c * bits / 8];
                                const int code = (byte >> (8 - bits - (c * bits) % 8)) & ((1 << bits) - 1);
                                if (c < f)
                                    ASSERT_EQ(code, (1 << bits) - 1) << where << " lead column " << c;
                                else if (c < f + n)
                                    ASSERT_NE(code, 0) << where << " column " << c;
                                else
                                    ASSERT_EQ(code, 0) << where << " tail column " << c;
                            }
                }
}

// Through the grid: a flat grey run at an odd first pixel leaves no block unwritten, and white after
// black at first pixel 1 prints nothing where the black run printed.
TEST(Engine, OddFirstPixelThroughTheGridLeavesNoStaleBlock) {
    for (int inkConfig : {1}) {
        Page page(inkConfig, 512);
        page.job.output.columnPattern = 3;
        ASSERT_EQ(page.init(), 0);
        HtEngine& e = **page.handle->engineCell;
        const int pixel = 4;
        auto grey = image(64, 2, pixel, [](int, int, int) { return uint8_t(128); });
        auto black = image(64, 2, pixel, [](int, int, int) { return uint8_t(0); });
        auto white = image(64, 2, pixel, [](int, int, int) { return uint8_t(255); });
        std::vector<uint8_t> o0(page.stride * 6, 0), o1(page.stride * 6, 0);
        uint8_t* outs[4] = {o0.data(), o1.data(), o0.data(), o1.data()};
        auto run = [&](const std::vector<std::vector<uint8_t>>& src, int f) {
            const uint8_t* lines[4] = {src[0].data(), src[1].data(), nullptr, nullptr};
            return Halftone(page.handle, lines, outs, page.stride, f, 64, 0, 2, 0, 0, 0);
        };
        ASSERT_EQ(run(grey, 1), 0);
        for (int c = 1; c < 65; ++c) {
            uint32_t sum = 0;
            for (int p = 0; p < e.band->planes; ++p)
                sum += bandAmount(*e.band, p, c, 0) + bandAmount(*e.band, p, c, 1);
            EXPECT_GT(sum, 0u) << "ink " << inkConfig << " column " << c;
        }
        ASSERT_EQ(run(black, 0), 0);
        ASSERT_EQ(run(white, 1), 0);
        for (int p = 0; p < Page::HalftoneOutColorNumFor(inkConfig); ++p)
            for (int i = 0; i < 65 / 4 + 1; ++i) {
                const uint8_t mask = i == 0 ? 0x3F : 0xFF; // column 0 keeps the black run's dot
                EXPECT_EQ(o0[p * page.stride + i] & mask, 0)
                    << "ink " << inkConfig << " plane " << p << " byte " << i;
                EXPECT_EQ(o1[p * page.stride + i] & mask, 0)
                    << "ink " << inkConfig << " plane " << p << " byte " << i;
            }
    }
}

// A first pixel beyond the first output byte, or a negative count, is refused before anything is written.
TEST(Engine, FirstPixelOutsideTheFirstByteIsRefused) {
    for (int bits : {1, 2}) {
        Page page(1, 512, bits, 6);
        ASSERT_EQ(page.init(), 0);
        auto src = image(64, 2, 4, [](int, int, int) { return uint8_t(255); });
        std::vector<uint8_t> o0(page.stride * 4, 0x5A), o1(page.stride * 4, 0x5A);
        const auto before = o0;
        const uint8_t* lines[4] = {src[0].data(), src[1].data(), nullptr, nullptr};
        uint8_t* outs[4] = {o0.data(), o1.data(), o0.data(), o1.data()};
        const int limit = bits == 1 ? 8 : 4;
        for (auto [f, n] : {std::pair{limit, 16}, {limit + 1, 16}, {16, 16}, {40, 16}, {-1, 16}, {0, -4}}) {
            EXPECT_EQ(Halftone(page.handle, lines, outs, page.stride, f, n, 0, 2, 0, 0, 0), HT_BAD_BAND_ARGS)
                << bits << " " << f << " " << n;
            EXPECT_TRUE(o0 == before && o1 == before) << "written at " << bits << " " << f << " " << n;
        }
        EXPECT_EQ(Halftone(page.handle, lines, outs, page.stride, limit - 1, 16, 0, 2, 0, 0, 0), 0);
    }
}

// A cell-ordered matrix for the 720-dpi rows with a negative shift: the tile wraps inside itself, as the
// same matrix with the shift brought into the tile (yShift -2 is 2 in a tile of height 4, xShift -4 is 4
// in one of width 8).
Bytes smallCellMatrix(int32_t xShift, int32_t yShift) {
    return cellMatrix(8, 4, xShift, yShift, [](int k) { return ((k * 1237) % 4080) | ((k % 8) << 12); });
}

TEST(Engine, NegativeScreenShiftsWrapInsideTheTile) {
    auto photo = image(512, 16, 4, [](int x, int y, int c) {
        return static_cast<uint8_t>(128 + 100 * std::sin(x / (11.0 + 5 * c)) * std::cos(y / 5.0));
    });
    for (auto [xs, ys] : {std::pair{0, -2}, {-4, 0}}) {
        std::vector<std::vector<uint8_t>> out[2];
        for (int positive : {0, 1}) {
            Page page(1, 512, 2, 0, 46, 720);
            page.module.resources[814] =
                positive ? smallCellMatrix(xs ? 4 : 0, ys ? 2 : 0) : smallCellMatrix(xs, ys);
            ASSERT_EQ(page.init(), 0);
            const ScreenTile& tile = *(*page.handle->engineCell)->screening->plan[0].tile;
            EXPECT_EQ(tile.width, 8);
            EXPECT_EQ(tile.xShift, xs ? 4 : 0);
            EXPECT_EQ(tile.yShift, ys ? 2 : 0);
            ASSERT_EQ(page.run(photo, 1, 500, 3), 0);
            out[positive] = page.out;
        }
        EXPECT_TRUE(out[0] == out[1]) << xs << " " << ys;
    }
}

// The grey kernel (one plane through the gray diagonal) and the six-plane grid kernel over tables whose
// every node holds the same amounts: each plane separates into one flat amount everywhere, and its
// coverage is that amount's first level.
TEST(Engine, GridKernelsCoverageFollowsTheDotLevels) {
    const uint8_t amounts[6] = {60, 100, 140, 180, 200, 230};
    for (int inkConfig : {0, 3}) {
        Page page(inkConfig, 512, 2, 0, 46, 720);
        page.job.source.docType = inkConfig == 0 ? 0 : 4;
        std::string text(page.module.resources[100].begin(), page.module.resources[100].end());
        Bytes& block = page.module.resources[inkConfig == 0 ? 243 : 143];
        if (inkConfig == 0) {
            // Monochrome: every gray node of "mlut" holds the same amount.
            size_t mlut = 0;
            for (uint32_t e = 0; e < block[20]; ++e)
                if (std::memcmp(&block[24 + 8 * e], "mlut", 4) == 0)
                    mlut = block[28 + 8 * e] | block[29 + 8 * e] << 8;
            ASSERT_NE(mlut, 0u);
            const int nodes = block[mlut + 7];
            std::memset(&block[mlut + 8 + nodes], amounts[0], nodes);
        } else {
            // Six outputs on a grid of 2 x 2 x 2 nodes, in place of the four-ink grid.
            size_t clut = 0;
            for (uint32_t e = 0; e < block[20]; ++e)
                if (std::memcmp(&block[24 + 8 * e], "clut", 4) == 0)
                    clut = block[28 + 8 * e] | block[29 + 8 * e] << 8;
            ASSERT_NE(clut, 0u);
            const uint8_t header[18] = {6, 0, 2, 2, 2, 1, 2, 3, 0, 4, 5, 0, 255, 0, 255, 0, 255, 0};
            std::memcpy(&block[clut + 5], header, 17);
            for (int node = 0; node < 8; ++node)
                std::memcpy(&block[clut + 22 + 6 * node], amounts, 6);
        }
        page.module.resources[100].assign(text.begin(), text.end());
        ASSERT_EQ(page.init(), 0) << inkConfig;
        const HtEngine& e = **page.handle->engineCell;
        ASSERT_EQ(e.band->planes, inkConfig == 0 ? 1 : 6);
        auto flat = image(512, 64, inkConfig == 0 ? 1 : 4, [](int x, int y, int c) {
            return uint8_t(90 + 40 * c + (x + y) % 7); // varied, but every node holds the same amounts
        });
        ASSERT_EQ(page.run(flat), 0);
        const ScreeningSetup& s = *e.screening;
        for (int p = 0; p < e.band->planes; ++p) {
            const uint32_t a = bandAmount(*e.band, p, 0, 0);
            EXPECT_GT(a, 0u) << inkConfig << " plane " << p;
            for (int c = 0; c < 512; ++c)
                ASSERT_EQ(bandAmount(*e.band, p, c, 1), a) << inkConfig << " plane " << p << " column " << c;
            EXPECT_NEAR(page.coverage(p, 64, 512), s.expanded[p][a][0] / 4080.0, 0.02)
                << inkConfig << " plane " << p << " amount " << a;
        }
    }
}

} // namespace
