/*
 * Runs the sampling statistics over small synthetic images and compares the results read back from
 * the parameter tree with values worked out by hand. A session holds a memory zone, a tree and the
 * sampling state; a test fills the pixel buffer, writes definitions into the tree, runs the
 * analysis and looks the results up by key. Buffer and definitions must both be in place before
 * the run, which reads them. Session teardown doubles as a leak check, and the last suite repeats
 * a run with one allocation refused at a time.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fault_guard.h"
#include "qc_areas.h"
#include "qc_presets.h"
#include "qc_sampling.h"

namespace {

using Rgb = std::array<uint8_t, 3>;

// The guard is declared first, so it exists before the zone is created and outlives the destructor
// body, which reads its live count at the very end.
struct StatsSession {
    FaultGuard guard;
    QCZone* zone = QCMem_CreateZone();
    QCTreeNode* root = QCTree_CreateNode(zone, "Root");
    QCSampling s{};
    ~StatsSession() {
        // Descriptors and pixel buffer are let go separately from the tree. The sweep after the
        // root's release then takes the blocks whose count fell to 0, and only after that can the
        // zone's count be expected to be 0.
        QCSampling_FreeStatDescs(&s);
        if (s.buffer)
            QCMem_Free(s.buffer);
        QCTree_Release(root);
        QCMem_FreeScratch(zone);
        EXPECT_EQ(zone->count, 0);
        QCMem_DestroyZone(zone);
        EXPECT_EQ(guard.faults.live, 0);
    }
    // Rows are packed without padding, so pixel (x, y) starts at byte 3 * (y * w + x): with w =
    // 40, pixel (2, 1) starts at 126. Call it once a session, since a second call would overwrite
    // the pointer to the first buffer and teardown would find that block still counted.
    void buffer(uint32_t w, uint32_t h, std::function<Rgb(uint32_t, uint32_t)> colour) {
        s.samplingWidth = w;
        s.samplingHeight = h;
        s.bytesPerLine = int32_t(3 * w);
        s.bufferBits = 24;
        s.buffer = static_cast<uint8_t*>(QCMem_Calloc(zone, 3 * w * h, 0));
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                Rgb c = colour(x, y);
                std::copy(c.begin(), c.end(), s.buffer + 3 * (y * w + x));
            }
    }
    // A definition: its grid and the result places it asks for.
    void define(const std::string& def, uint32_t across, uint32_t down, std::vector<std::string> places,
                std::vector<std::pair<std::string, std::array<uint32_t, 2>>> ranges = {},
                uint32_t dataType = 0) {
        // All key strings are stored before the first c_str() is taken, because a later push_back
        // could move them and leave entries pointing at old text. The second pass counts k up and
        // so must visit the keys in the same order.
        std::vector<std::string> keys;
        std::vector<QCParamEntry> list;
        keys.push_back(def + ".AreaNumX");
        keys.push_back(def + ".AreaNumY");
        keys.push_back(def + ".DataType");
        for (auto& p : places)
            keys.push_back(def + "." + p);
        for (auto& [name, range] : ranges)
            keys.push_back(def + ".ColorRange." + name);
        size_t k = 0;
        list.push_back({keys[k++].c_str(), QCV_UINT_IMM, 0, {.u = across}});
        list.push_back({keys[k++].c_str(), QCV_UINT_IMM, 0, {.u = down}});
        list.push_back({keys[k++].c_str(), QCV_UINT_IMM, 0, {.u = dataType}});
        // A result place goes in without a value: its name is the request, and the analysis writes
        // the numbers below it.
        for (size_t i = 0; i < places.size(); ++i)
            list.push_back({keys[k++].c_str(), QCV_NONE, 0, {}});
        for (auto& [name, range] : ranges) {
            // The pair is a scratch block with count 0; the node that takes it over keeps it
            // through later sweeps.
            auto* pair = static_cast<uint32_t*>(QCMem_Calloc(zone, 8, 1));
            pair[0] = range[0];
            pair[1] = range[1];
            list.push_back({keys[k++].c_str(), QCV_UINTS, 0, {.ptr = pair}});
        }
        list.push_back({nullptr, 0, 0, {}});
        // A failed ASSERT leaves only this helper, so the calling test would carry on with an
        // incomplete definition.
        ASSERT_EQ(QCTree_SetValues(zone, root, list.data()), root);
    }
    // An error from building the descriptors is returned unchanged and the analysis is skipped; 0
    // means both steps succeeded.
    int run() {
        int rc = QCSampling_BuildStatDescs(root, &s);
        return rc != 0 ? rc : QCSampling_Analyze(&s, root);
    }
    // An empty vector stands for a missing node as well as for one that holds no unsigned array,
    // which lets tests check that nothing was written.
    std::vector<uint32_t> result(const std::string& key) {
        QCTreeNode* n = QCTree_Find(root, key.c_str());
        if (!n || n->type != QCV_UINTS)
            return {};
        auto* v = static_cast<const uint32_t*>(n->data);
        return std::vector<uint32_t>(v, v + QCTree_GetArrayCount(n));
    }
};

const std::vector<std::string> kAll = {"Max.5/1000", "Max.0",        "Min.2/1000",   "Ave",
                                       "Med",        "Mode",         "Std",          "BarCount",
                                       "PixelNum",   "AreaPixelNum", "TotalPixelNum"};

} // namespace

TEST(SamplingStatistics, WorkedCases) {
    {
        StatsSession t;
        t.buffer(40, 30, [](uint32_t, uint32_t) { return Rgb{200, 200, 200}; });
        t.define(".Sampling.Histogram.0", 1, 1, kAll);
        ASSERT_EQ(t.run(), 0);
        // With a single level in the image, each percentile, mean, median and mode is 200
        // whichever channel the last number of the key picks.
        for (const char* key : {".Max.5/1000.0", ".Max.0.1", ".Min.2/1000.2", ".Ave.0", ".Med.1", ".Mode.2"})
            EXPECT_EQ(t.result(std::string(".Sampling.Histogram.0") + key), (std::vector<uint32_t>{200}))
                << key;
        EXPECT_EQ(t.result(".Sampling.Histogram.0.Std.0"), (std::vector<uint32_t>{0}));
        EXPECT_EQ(t.result(".Sampling.Histogram.0.BarCount.0"), (std::vector<uint32_t>{1}));
        EXPECT_EQ(QCTree_GetUInt(t.root, ".Sampling.Histogram.0.TotalPixelNum", nullptr), 1200u);
    }
    {
        // No pixel of a black image passes the Y range 1..254.
        StatsSession t;
        t.buffer(20, 10, [](uint32_t, uint32_t) { return Rgb{0, 0, 0}; });
        t.define(".Sampling.ConditionHistogram.0", 1, 1, kAll, {{"Y", {1, 254}}});
        ASSERT_EQ(t.run(), 0);
        const std::string d = ".Sampling.ConditionHistogram.0";
        EXPECT_EQ(t.result(d + ".Ave.0"), (std::vector<uint32_t>{0}));
        EXPECT_EQ(t.result(d + ".Mode.0"), (std::vector<uint32_t>{0}));
        // An empty histogram gives 255 for the upper result and 0 for the lower one; AreaPixelNum
        // tells such a result from a measured one.
        EXPECT_EQ(t.result(d + ".Max.5/1000.0"), (std::vector<uint32_t>{255}));
        EXPECT_EQ(t.result(d + ".Min.2/1000.0"), (std::vector<uint32_t>{0}));
        EXPECT_EQ(t.result(d + ".AreaPixelNum.0"), (std::vector<uint32_t>{0}));
        // PixelNum counts the area before the range test, 20 * 10 = 200, while AreaPixelNum counts
        // what passed it.
        EXPECT_EQ(t.result(d + ".PixelNum.0"), (std::vector<uint32_t>{200}));
    }
    struct Grid {
        uint32_t w, h, first, last;
    };
    // The last area in each direction takes the remainder: 302 / 5 = 60 and 103 / 5 = 20, so the
    // last one is 302 - 240 = 62 wide and 103 - 80 = 23 high.
    for (Grid g :
         {Grid{320, 240, 64 * 48, 64 * 48}, {300, 100, 60 * 20, 60 * 20}, {302, 103, 60 * 20, 62 * 23}}) {
        StatsSession t;
        t.buffer(g.w, g.h, [](uint32_t x, uint32_t y) { return Rgb{uint8_t(x), uint8_t(y), 7}; });
        t.define(".Sampling.Histogram.0", 5, 5, {"PixelNum", "Max.0"});
        ASSERT_EQ(t.run(), 0);
        auto counts = t.result(".Sampling.Histogram.0.PixelNum.0");
        ASSERT_EQ(counts.size(), 25u);
        EXPECT_EQ(counts[0], g.first) << g.w << " x " << g.h;
        EXPECT_EQ(counts[24], g.last) << g.w << " x " << g.h;
        // ".Max.0" is the highest occupied level: the last column of each area column.
        auto top = t.result(".Sampling.Histogram.0.Max.0.0");
        // The red value wraps at 256, so the last column need not be the brightest. At width 320
        // the last area spans x = 256..319, levels 0..63, and gives 63; at width 300 it spans
        // 240..299 and reaches 255.
        uint32_t highest = 0;
        for (uint32_t x = 4 * (g.w / 5); x < g.w; ++x)
            highest = std::max<uint32_t>(highest, uint8_t(x));
        // Areas are numbered across before down, so index 4 is the right end of the first row.
        EXPECT_EQ(top[4], highest);
        EXPECT_EQ(top[0], g.w / 5 - 1);
    }
}

TEST(SamplingStatistics, HueRangesGreysAndDefinitionNumbers) {
    StatsSession t;
    // Red (hue 0), green (hue byte 85), magenta-red (hue 330 degrees, byte 234) and grey, a quarter each.
    const Rgb colours[4] = {{255, 0, 0}, {0, 255, 0}, {255, 0, 128}, {90, 90, 90}};
    t.buffer(40, 40, [&](uint32_t x, uint32_t) { return colours[x / 10]; });
    // A minimum above the maximum wraps around: 200..255 and 0..20 are accepted, which takes in
    // 234 and 0, two colours of 400 pixels each.
    t.define(".Sampling.ConditionHistogram.0", 1, 1, {"TotalPixelNum"}, {{"Hue", {200, 20}}});
    t.define(".Sampling.ConditionHistogram.1", 1, 1, {"TotalPixelNum"}, {{"Hue", {7, 7}}});
    t.define(".Sampling.ConditionHistogram.2", 1, 1, {"TotalPixelNum"}, {{"Brightness", {0, 0}}});
    t.define(".Sampling.YHistogram.0", 1, 1, {"Ave"});
    // Number 1 is left out on purpose: with two children only the names 0 and 1 are looked for, so
    // definition 2 is not reached.
    t.define(".Sampling.YHistogram.2", 1, 1, {"Ave"});
    EXPECT_EQ(QCSampling_CountDefs(t.root, ".Sampling.YHistogram"), 1);
    ASSERT_EQ(t.run(), 0);
    EXPECT_EQ(QCTree_GetUInt(t.root, ".Sampling.ConditionHistogram.0.TotalPixelNum", nullptr), 800u)
        << "red and magenta-red lie in the wrapped range";
    EXPECT_EQ(QCTree_GetUInt(t.root, ".Sampling.ConditionHistogram.1.TotalPixelNum", nullptr), 1200u)
        << "min = max accepts every hue, but never a grey";
    EXPECT_EQ(QCTree_GetUInt(t.root, ".Sampling.ConditionHistogram.2.TotalPixelNum", nullptr), 400u)
        << "greys have brightness 0";
    EXPECT_EQ(t.result(".Sampling.YHistogram.0.Ave.0").size(), 1u);
    EXPECT_TRUE(t.result(".Sampling.YHistogram.2.Ave.0").empty()) << "only the names below the child count";
}

TEST(SamplingStatistics, ColourResultsOfTheBuiltInDefinitions) {
    auto analyse = [](StatsSession& t, Rgb colour) {
        ASSERT_NE(QCPreset_InitTables(t.root), nullptr);
        ASSERT_NE(QCPreset_InitAreas(t.root), nullptr);
        t.buffer(50, 50, [&](uint32_t, uint32_t) { return colour; });
        ASSERT_EQ(t.run(), 0);
    };
    {
        StatsSession grey;
        analyse(grey, Rgb{120, 120, 120});
        const std::string d = ".Sampling.AbsoluteColorValue.0";
        // Channels 1 and 2 rest at 128 for a grey, so their upper and lower results agree.
        EXPECT_EQ(grey.result(d + ".Max.5/1000.1"), (std::vector<uint32_t>{128}));
        EXPECT_EQ(grey.result(d + ".Max.5/1000.2"), (std::vector<uint32_t>{128}));
        EXPECT_EQ(grey.result(d + ".Min.2/1000.1"), (std::vector<uint32_t>{128}));
        auto L = grey.result(d + ".Max.5/1000.0");
        ASSERT_EQ(L.size(), 1u);
        EXPECT_GT(L[0], 100u);
        EXPECT_LT(L[0], 160u);
        auto lab = grey.result(".Sampling.AbsoluteColorValue.1.Ave.1");
        ASSERT_EQ(lab.size(), 25u);
        EXPECT_EQ(lab[12], 128u);
    }
    {
        StatsSession red;
        analyse(red, Rgb{255, 0, 0});
        const std::string d = ".Sampling.HSBHistogram.0";
        EXPECT_EQ(red.result(d + ".Ave.0")[0], 0u);
        EXPECT_EQ(red.result(d + ".Ave.1")[0], 255u);
        EXPECT_EQ(red.result(d + ".Ave.2")[0], 255u);
        EXPECT_TRUE(red.result(d + ".Mode.0").empty()) << "no .Mode asked, none written";
        EXPECT_EQ(red.result(d + ".Std.0")[0], 0u) << "the standard deviation keeps the channel value";
    }
    {
        StatsSession blue;
        analyse(blue, Rgb{0, 0, 255});
        // The hue in degrees is scaled to a byte with integer division: 239 * 255 / 359 = 169.
        EXPECT_EQ(blue.result(".Sampling.HSBHistogram.0.Ave.0")[0], 239u * 255 / 359);
    }
}

// The refused allocations are shared out among 12 tests, each taking every 12th of them.
class SamplingStatisticsFaults : public ::testing::TestWithParam<int> {};

// A first run without refusals counts the allocations; later runs each refuse one of them. Besides
// the return code, the session's teardown checks that the interrupted run left nothing behind.
TEST_P(SamplingStatisticsFaults, EveryAllocationRefusedInTurn) {
    auto prepare = [](StatsSession& t) {
        QCPreset_InitTables(t.root);
        QCPreset_InitAreas(t.root);
        t.buffer(30, 20, [](uint32_t x, uint32_t y) { return Rgb{uint8_t(8 * x), uint8_t(12 * y), 90}; });
    };
    long total;
    {
        StatsSession t;
        prepare(t);
        // Counted after the preparation, so that only allocations of the run itself are refused.
        long before = t.guard.faults.allocCalls;
        ASSERT_EQ(t.run(), 0);
        total = t.guard.faults.allocCalls - before;
    }
    int turn = 0;
    // Allocations 1 to 60 are tried one by one, then every eleventh: 71, 82 and so on.
    for (long n = 1; n <= total; n += n < 60 ? 1 : 11) {
        if (turn++ % 12 != GetParam())
            continue;
        StatsSession t;
        prepare(t);
        // The guard expects an absolute call number, hence the calls already made plus n.
        t.guard.faults.failAlloc = t.guard.faults.allocCalls + n;
        int rc = t.run();
        EXPECT_TRUE(rc == -2 || rc == -4 || rc == 0) << "allocation " << n << " gives " << rc;
    }
}
// The range leaves out its end and yields 0..11. It must match the 12 in the turn test, or some
// allocations would go untested.
INSTANTIATE_TEST_SUITE_P(SamplingStatistics, SamplingStatisticsFaults, ::testing::Range(0, 12));
