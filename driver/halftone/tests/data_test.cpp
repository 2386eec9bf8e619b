// Checks of the generated Modetables data: sizes, every mode sets up, and the tables are physically sound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <unistd.h>

#include "ht_engine.h"
#include "ht_test_support.h"

using namespace halftone;
using namespace halftone::testing;

VKR_API int32_t OxhtInit(HalftoneHandle** handleOut, int32_t version, const HalftoneInitRecord* record);
VKR_API int32_t OxhtEnd(HalftoneHandle* handle);

namespace {

struct Mode {
    int digits, media, hRes;
};
constexpr Mode kModes[] = {{11, 0, 360}, {15, 30, 360}, {21, 52, 360}, {24, 52, 720},
                           {27, 1, 360}, {30, 1, 720},  {40, 46, 360}, {43, 46, 720},
                           {47, 8, 360}, {50, 8, 720},  {61, 53, 360}, {64, 53, 720}};
struct Group {
    int offset, docType;
};
// The document types of the table's rows and the blocks they use: BASE, PHOTO, BIZ-COLOR, O-PHOTO, O-RGB,
// PROOF; "GRAPH" (2) selects the rows of BASE.
constexpr Group kGroups[] = {{0, 4}, {100, 0}, {500, 12}, {100, 5}, {0, 6}, {100, 9}, {0, 2}};
// The media that also print at 720 x 720.
bool square(int digits) {
    return digits == 24 || digits == 30 || digits == 43 || digits == 64;
}

uint32_t u16(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8);
}
uint32_t u32(const Bytes& b, size_t at) {
    return u16(b, at) | (u16(b, at + 2) << 16);
}

// Offset of a parameter block's record by tag, 0 when absent.
size_t recordOf(const Bytes& b, const char* tag) {
    for (uint32_t e = 0; e < u32(b, 20); ++e)
        if (std::memcmp(&b[24 + 8 * e], tag, 4) == 0)
            return u32(b, 24 + 8 * e + 4);
    return 0;
}

TEST(ModetablesData, HoldsTheResourcesAtTheirSizes) {
    const auto& r = shippedTables().resources;
    // The blocks of BASE carry the gray rows and curve of "GRAPH" as well.
    std::set<int> graphics = {111, 115, 121, 124, 127, 130, 140, 143, 147, 150, 161, 164};
    std::set<int> seven = {211, 215, 611, 615};
    std::set<int> eight = {221, 224, 227, 230, 240, 243, 247, 250, 261, 264,
                           621, 624, 627, 630, 640, 643, 647, 650, 661, 664};
    std::set<int> ink = {311, 315, 321, 324, 327, 330, 340, 343, 347, 350, 361, 364};
    // Every block carries the gray nodes of black-only output ("mlut", 17 nodes) as well.
    const size_t mlut = 8 + 8 + 2 * 17;
    for (int id : graphics) {
        EXPECT_EQ(r.at(id).size(), 19880u + mlut + 16 + 76 + 262) << id;
        const Bytes& b = r.at(id);
        const size_t cgry = recordOf(b, "cgry"), gmcn = recordOf(b, "gmcn");
        ASSERT_TRUE(cgry && gmcn) << id;
        EXPECT_EQ(b[cgry + 8 + 3], 255) << id; // black alone at the darkest gray node
        EXPECT_EQ(b[cgry + 8 + 16 * 4 + 3], 0) << id;
        EXPECT_EQ(b[gmcn + 6 + 100], 100) << id;
    }
    ASSERT_EQ(r.at(795).size(), 68u);
    ASSERT_EQ(r.at(814).size(), 262216u);
    ASSERT_EQ(r.at(817).size(), 524544u);
    for (int id : seven)
        EXPECT_EQ(r.at(id).size(), 19880u + mlut) << id;
    for (int id : eight)
        EXPECT_EQ(r.at(id).size(), 20196u + mlut) << id;
    for (int id : ink)
        EXPECT_EQ(r.at(id).size(), 1578u) << id;
    for (const auto& [id, bytes] : r)
        EXPECT_TRUE(id == 100 || id == 795 || id == 814 || id == 817 || graphics.count(id) ||
                    seven.count(id) || eight.count(id) || ink.count(id))
            << id;
    const std::string text(r.at(100).begin(), r.at(100).begin() + 40);
    EXPECT_EQ(text.rfind("Ver100\tUpdate\t2012/10/26\r\n//521\r\n", 0), 0u);
    // Screen information: eight planes at eighths of the matrix.
    const Bytes& info = r.at(795);
    EXPECT_EQ(u32(info, 0), 68u);
    EXPECT_EQ(u32(info, 16), 8u);
    const uint8_t plane2[6] = {6, 8, 0, 3, 8, 0};
    EXPECT_EQ(std::memcmp(&info[20 + 12], plane2, 6), 0);
}

// Every intent the band writer hands sets up on its first try for every media row and every resolution
// pair of the printers' print modes (720 x 720 only where the media has it), black-only output too (its
// rows are the "PHOTO" ones, with the gray nodes of "mlut"); intent 7 stays refused.
TEST(ModetablesData, EveryModeRowSetsUp) {
    FakeResources access;
    FakeModule module = shippedTables();
    for (const Group& g : kGroups)
        for (const Mode& m : kModes)
            for (int vRes : {360, 720}) {
                if (vRes == 720 && !square(m.digits))
                    continue;
                for (int inkConfig : {0, 1, 5, 11}) {
                    Job job(module.handle(), m.media, m.hRes, g.docType, inkConfig);
                    job.output.vRes = vRes;
                    HalftoneHandle* handle = nullptr;
                    ASSERT_EQ(OxhtInit(&handle, 2, &job.record), 0)
                        << g.offset + m.digits << " intent " << g.docType << " " << m.hRes << " x " << vRes
                        << " config " << inkConfig;
                    HtEngine* e = *handle->engineCell;
                    EXPECT_EQ(e->row.cmmId, (inkConfig == 0 ? 100 : g.offset) + m.digits);
                    EXPECT_EQ(e->inkTables->tables[0].dotCount, 3);
                    if (inkConfig == 0) {
                        EXPECT_EQ(e->colorTable->outputs, 1);
                        EXPECT_EQ(e->planes.count, 1);
                    } else {
                        EXPECT_EQ(e->colorTable->grayAxis != nullptr,
                                  g.offset != 0 && m.digits != 11 && m.digits != 15);
                    }
                    EXPECT_EQ(OxhtEnd(handle), 0);
                }
            }
    for (int vRes : {360, 720}) {
        Job job(module.handle(), 52, 720, 7, 1);
        job.output.vRes = vRes;
        HalftoneHandle* handle = nullptr;
        EXPECT_NE(OxhtInit(&handle, 2, &job.record), 0); // no rows for "ABWP", and refused if there were
        EXPECT_EQ(handle, nullptr);
    }
    Job noSquare(module.handle(), 8, 720, 4, 1); // CANVAS prints at 720 x 360 only
    noSquare.output.vRes = 720;
    HalftoneHandle* handle = nullptr;
    EXPECT_EQ(OxhtInit(&handle, 2, &noSquare.record), HT_NO_MODE);
}

// Solid primaries and secondaries reach full ink: the grey balance holds for neutrals only.
TEST(ModetablesData, SolidColoursReachFullInk) {
    const auto& r = shippedTables().resources;
    const int n = 17;
    struct Solid {
        int r, g, b;
        bool c, m, y;
    } solids[] = {{0, 1, 1, true, false, false}, {1, 0, 1, false, true, false}, {1, 1, 0, false, false, true},
                  {1, 0, 0, false, true, true},  {0, 1, 0, true, false, true},  {0, 0, 1, true, true, false}};
    for (int id : {111, 143, 211, 243, 664}) {
        const Bytes& b = r.at(id);
        const uint8_t* grid = &b[recordOf(b, "clut") + 14 + 3 * n];
        for (const Solid& s : solids) {
            const uint8_t* node =
                grid + ((size_t(s.r * (n - 1)) * n + s.g * (n - 1)) * n + s.b * (n - 1)) * 4;
            EXPECT_EQ(node[0], s.c ? 255 : 0) << id << " " << s.r << s.g << s.b;
            EXPECT_EQ(node[1], s.m ? 255 : 0) << id << " " << s.r << s.g << s.b;
            EXPECT_EQ(node[2], s.y ? 255 : 0) << id << " " << s.r << s.g << s.b;
            EXPECT_EQ(node[3], 0) << id;
        }
    }
}

// The raw colour grid of every block: inks inside the media's limit, monotone along every axis and the
// grey ramp.
TEST(ModetablesData, ColourGridsAreLimitedSmoothAndMonotone) {
    const auto& r = shippedTables().resources;
    for (const auto& [id, b] : r) {
        if (id <= 100 || id >= 700 || id == 814 || id == 817)
            continue;
        if (b.size() < 19880)
            continue;
        size_t clut = recordOf(b, "clut");
        ASSERT_NE(clut, 0u) << id;
        const int n = 17;
        const uint8_t* grid = &b[clut + 14 + 3 * n];
        const uint32_t limit = u16(b, recordOf(b, "inkd") + 4) * 255 / 100;
        auto at = [&](int r0, int g0, int b0, int c) { return grid[((r0 * n + g0) * n + b0) * 4 + c]; };
        for (int i0 = 0; i0 < n; ++i0)
            for (int i1 = 0; i1 < n; ++i1)
                for (int i2 = 0; i2 < n; ++i2) {
                    uint32_t total = 0;
                    for (int c = 0; c < 4; ++c)
                        total += at(i0, i1, i2, c);
                    ASSERT_LE(total, limit + 2) << id << " node " << i0 << "," << i1 << "," << i2;
                }
        // Along every grid line each ink moves one way only (one unit of rounding allowed).
        for (int axis = 0; axis < 3; ++axis)
            for (int u = 0; u < n; ++u)
                for (int v = 0; v < n; ++v)
                    for (int c = 0; c < 4; ++c) {
                        int up = 0, down = 0;
                        for (int k = 1; k < n; ++k) {
                            int idx[2][3] = {{u, v, k - 1}, {u, v, k}};
                            auto coord = [&](const int* p) {
                                int x[3];
                                x[axis] = p[2];
                                x[(axis + 1) % 3] = p[0];
                                x[(axis + 2) % 3] = p[1];
                                return at(x[0], x[1], x[2], c);
                            };
                            int d = int(coord(idx[1])) - int(coord(idx[0]));
                            up = std::max(up, d);
                            down = std::max(down, -d);
                        }
                        ASSERT_TRUE(up <= 1 || down <= 1) << id << " axis " << axis << " ink " << c;
                    }
        // The grey ramp: every ink falls as the grey lightens, and black only in the dark tones.
        for (int k = 1; k < n; ++k)
            for (int c = 0; c < 4; ++c)
                ASSERT_LE(at(k, k, k, c), at(k - 1, k - 1, k - 1, c)) << id << " grey node " << k;
        EXPECT_EQ(at(n - 1, n - 1, n - 1, 3), 0) << id;
        EXPECT_EQ(at(0, 0, 0, 3), 255) << id;
        EXPECT_EQ(at(12, 12, 12, 3), 0) << id; // no black in the light quarter tones
        // Grey balance: cyan carries a little more of a neutral than magenta and yellow.
        EXPECT_GT(at(8, 8, 8, 0), at(8, 8, 8, 1)) << id;
        if (size_t egry = recordOf(b, "egry")) {
            for (int i = 1; i < 32; ++i) {
                for (int c = 0; c < 4; ++c) {
                    ASSERT_LE(u16(b, egry + 50 + 2 * (i * 4 + c)), u16(b, egry + 50 + 2 * ((i - 1) * 4 + c)))
                        << id;
                }
            }
        }
    }
}

TEST(ModetablesData, AdjustedGridsKeepTheGreyRampMonotone) {
    FakeResources access;
    FakeModule module = shippedTables();
    for (const Mode& m : kModes) {
        Job job(module.handle(), m.media, m.hRes, 0, 1);
        job.source.brightness = 20;
        job.source.contrast = 30;
        job.source.saturation = 10;
        HalftoneHandle* handle = nullptr;
        ASSERT_EQ(OxhtInit(&handle, 2, &job.record), 0);
        const ColorTable* t = (*handle->engineCell)->colorTable;
        const int n = t->nodeCount[0];
        for (int k = 1; k < n; ++k)
            for (int c = 0; c < 4; ++c) {
                size_t node = (size_t(k) * (n * n + n + 1)) * 4, prev = (size_t(k - 1) * (n * n + n + 1)) * 4;
                ASSERT_LE(t->grid[node + c], t->grid[prev + c]) << m.digits << " node " << k;
            }
        OxhtEnd(handle);
    }
}

TEST(ModetablesData, InkTablesSplitDotSizesMonotonically) {
    const auto& r = shippedTables().resources;
    for (int digits : {11, 15, 21, 24, 27, 30, 40, 43, 47, 50, 61, 64}) {
        const Bytes& b = r.at(300 + digits);
        bool wide = digits == 24 || digits == 30 || digits == 43 || digits == 50 || digits == 64;
        const uint32_t sizes[3] = {u16(b, 32 + 1536 + 4), u16(b, 32 + 1536 + 6), u16(b, 32 + 1536 + 8)};
        EXPECT_EQ(sizes[0], 100u);
        EXPECT_EQ(sizes[1], wide ? 239u : 220u);
        EXPECT_EQ(sizes[2], wide ? 0u : 440u);
        uint32_t dotGain0 = u16(b, 32 + 1536);
        EXPECT_EQ(dotGain0, digits == 30 ? 500u : (wide ? 444u : 465u));
        long last = -1;
        for (int level = 0; level < 256; ++level) {
            uint32_t a[3], coverage = 0;
            long ink = 0;
            for (int d = 0; d < 3; ++d) {
                a[d] = u16(b, 32 + 2 * (level * 3 + d));
                ASSERT_LE(a[d], 4080u);
                coverage += a[d];
                ink += long(a[d]) * sizes[d];
            }
            ASSERT_LE(coverage, 4081u) << digits << " level " << level;
            ASSERT_GT(ink, last) << digits << " level " << level;
            if (wide) {
                ASSERT_EQ(a[2], 0u);
            }
            last = ink;
        }
        EXPECT_EQ(last, 4080L * (wide ? 239 : 440)) << digits;
    }
}

// The generator run again from scratch writes the same bytes: screens and grids come from fixed seeds.
TEST(ModetablesData, GeneratorIsReproducible) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("modetables_again_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ASSERT_EQ(std::system((std::string(VKR_MODETABLES_GEN) + " " + dir.string()).c_str()), 0);
    int files = 0;
    for (const auto& entry : fs::directory_iterator(VKR_MODETABLES_DIR)) {
        EXPECT_EQ(readFile(entry.path().string()), readFile((dir / entry.path().filename()).string()))
            << entry.path().filename();
        ++files;
    }
    EXPECT_EQ(files, 94); // 52 halftone resources, 29 decision tables, 12 print-mode blocks and their script
    fs::remove_all(dir);
}

} // namespace
