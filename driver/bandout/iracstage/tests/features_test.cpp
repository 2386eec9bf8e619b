// The optional weave features on synthetic pass-layout blocks that the data generator builds from the
// shipped modes (the shipped blocks switch none of them on).
#include <gtest/gtest.h>

#include "feed_schedule.h"
#include "irac_job.h"
#include "mode_description.h"
#include "irac_test_support.h"
#include "printmodes_gen.h"

using namespace irac;
using namespace irac::testing;

namespace {

constexpr uint8_t kColours[4] = {1, 2, 0, 3};

// The commands of a fully inked page printed with the given block for mode 70.
std::vector<Command> Commands(const Bytes& block, int pages = 1) {
    auto blocks = ShippedBlocks();
    blocks[70] = block;
    FakeTable fake(blocks);
    IracModeRecord mode{70, {}, 0};
    IracSizeRecord size{90, 600, 4, {}};
    int8_t offsets[16] = {};
    IracOffsetRecord off{0, {}, offsets, 0};
    int16_t pair[2] = {};
    IracJob* job = nullptr;
    EXPECT_EQ(StartJob(&job, &mode, &size, &off, pair, &fake.table), 0);
    Bytes line(size_t(90) * 4, 0x55);
    const uint8_t* lines[2] = {line.data(), line.data()};
    for (int p = 0; p < pages; ++p) {
        EXPECT_EQ(StartPage(job, 0, kColours), 0);
        for (int32_t l = 0; l < 600; l += 2) {
            IracLineRecord r{lines, 90, 2, {}, l};
            EXPECT_EQ(DrawData(job, &r), 0);
        }
        EXPECT_EQ(EndPage(job), 0);
    }
    EndJob(job);
    EXPECT_TRUE(fake.live.empty());
    std::vector<Command> commands;
    EXPECT_TRUE(ParseStream(fake.stream(), commands));
    return commands;
}

std::vector<int32_t> Feeds(const Bytes& block, int pages = 1) {
    const std::vector<Command> commands = Commands(block, pages);
    std::vector<int32_t> feeds;
    for (const Command& c : commands)
        if (c.kind == 'v')
            feeds.push_back(c.value);
    return feeds;
}

Bytes Corrected(int16_t numerator, std::vector<int16_t> list) {
    modetables::PassLayoutFeatures f;
    f.feedCorrection = true;
    f.correctionNumerator = numerator;
    f.corrections = std::move(list);
    return modetables::SyntheticPassLayoutBlock(70, f);
}

TEST(FeedCorrection, EachFeedAfterAPassCarriesItsCorrection) {
    const std::vector<int32_t> plain = Feeds(modetables::SyntheticPassLayoutBlock(70, {}));
    ASSERT_GT(plain.size(), 4u);
    EXPECT_EQ(plain, Feeds(ShippedBlocks()[70])); // the generator's block without features is the shipped one

    // A numerator of the vertical resolution and zero corrections: the plain feeds.
    EXPECT_EQ(Feeds(Corrected(360, {0})), plain);

    // The list is taken cyclically, one entry a pass; the first feed, before any pass, is plain.
    const std::vector<int32_t> listed = Feeds(Corrected(360, {2, -1, 0}));
    ASSERT_EQ(listed.size(), plain.size());
    EXPECT_EQ(listed[0], plain[0]);
    const int list[3] = {2, -1, 0};
    for (size_t k = 1; k < plain.size(); ++k)
        EXPECT_EQ(listed[k], plain[k] + list[(k - 1) % 3]) << k;

    // The numerator scales every move; the first one rounds up.
    const std::vector<int32_t> scaled = Feeds(Corrected(540, {}));
    ASSERT_EQ(scaled.size(), plain.size());
    EXPECT_EQ(scaled[1], (plain[1] * 540 + 359) / 360);
    for (size_t k = 2; k < plain.size(); ++k)
        EXPECT_EQ(scaled[k], plain[k] * 540 / 360) << k;
}

TEST(FeedCorrection, NothingOwedPassesToTheNextPage) {
    const Bytes block = Corrected(360, {5});
    const std::vector<int32_t> one = Feeds(block), two = Feeds(block, 2);
    ASSERT_EQ(two.size(), 2 * one.size());
    EXPECT_EQ(std::vector<int32_t>(two.begin() + one.size(), two.end()), one);
}

modetables::PassLayoutFeatures Limits(int32_t high, uint16_t runLimit) {
    modetables::PassLayoutFeatures f;
    f.extentLimits = true;
    f.lowThreshold = 0;
    f.highThreshold = high;
    f.runLimit = runLimit;
    f.gapLimit = 2;
    f.repeat = 2;
    f.extentColours = {0}; // black, after the colour map
    f.columnLimits = {0, 0};
    return f;
}

struct Totals {
    int rasters = 0, lines = 0, zeroFeeds = 0;
};
Totals Count(const std::vector<Command>& commands) {
    Totals t;
    for (const Command& c : commands) {
        t.rasters += c.kind == 'i';
        t.lines += c.kind == 'i' ? c.lines : 0;
        t.zeroFeeds += c.kind == 'v' && c.value == 0;
    }
    return t;
}

TEST(ExtentLimits, ALightPassPrintsOnce) {
    const std::vector<Command> plain = Commands(ShippedBlocks()[70]);
    const std::vector<Command> limited =
        Commands(modetables::SyntheticPassLayoutBlock(70, Limits(1000000, 5)));
    ASSERT_EQ(limited.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(limited[i].kind, plain[i].kind) << i;
        EXPECT_EQ(limited[i].value, plain[i].value) << i;
        EXPECT_EQ(limited[i].rows, plain[i].rows) << i;
    }
    EXPECT_EQ(Count(limited).zeroFeeds, 0);
}

TEST(ExtentLimits, AHeavyRunPrintsThePassInParts) {
    const Totals plain = Count(Commands(ShippedBlocks()[70]));
    // Every inked column of black weighs at least 1: a run longer than five columns is heavy.
    const Totals heavy = Count(Commands(modetables::SyntheticPassLayoutBlock(70, Limits(1, 5))));
    EXPECT_GT(heavy.zeroFeeds, 0);
    EXPECT_GT(heavy.rasters, plain.rasters);
    EXPECT_EQ(heavy.lines, plain.lines); // each nozzle's line once, in one part or the other
    // A run limit wider than the page never trips.
    const Totals wide = Count(Commands(modetables::SyntheticPassLayoutBlock(70, Limits(1, 30000))));
    EXPECT_EQ(wide.zeroFeeds, 0);
    EXPECT_EQ(wide.rasters, plain.rasters);
}

// The schedule of shipped mode 70 for a 600-line page, whose later weaves are its first weave again,
// so that a restart's passes can be told from the page start's.
struct Restarted {
    FakeTable fake{ShippedBlocks()};
    JobMemory memory;
    ModeDescription* mode = nullptr;
    FeedSchedule s;
    std::vector<int32_t> start;
    Restarted() {
        memory.table = fake.table;
        EXPECT_EQ(ReadModeDescription(memory, IracModeRecord{70, {}, 0}, &mode), 0);
        for (int t = 1; t < 4; ++t)
            mode->weaveNumbers[t] = mode->weaveNumbers[0];
        EXPECT_EQ(s.setupPage(memory, *mode, mode->weaveNumbers[0], 4, mode->colourList, 0xF, 0, 600), 0);
        start = positions();
    }
    ~Restarted() {
        s.releasePage(memory);
        FreeModeDescription(memory, mode);
        EXPECT_TRUE(fake.live.empty());
    }
    std::vector<int32_t> positions() {
        std::vector<int32_t> p;
        for (int32_t n = 0; n < s.passCount(); ++n)
            p.push_back(s.positionOf(n));
        return p;
    }
};

TEST(ScheduleRestart, WeavesMoveByTheirLineFromTheFirstPass) {
    Restarted r;
    FeedSchedule& s = r.s;
    ASSERT_GT(r.start.size(), 4u);
    EXPECT_GE(r.mode->weaves[r.mode->weaveNumbers[0]].segments[0].first, 0);
    // Type -1 and a restart at line 0 change nothing.
    ASSERT_EQ(s.restart(-1, 0), 0);
    EXPECT_EQ(r.positions(), r.start);
    ASSERT_EQ(s.restart(2, 0), 0);
    EXPECT_EQ(r.positions(), r.start);
    // A jump to line 120: the first pass prints where the page start's did, 120 lines further down,
    // and describing it puts its nozzles on those lines.
    ASSERT_EQ(s.restart(2, 120), 0);
    const std::vector<int32_t> moved = r.positions();
    ASSERT_FALSE(moved.empty());
    EXPECT_LT(moved.size(), r.start.size());
    for (size_t n = 0; n < 4; ++n)
        EXPECT_EQ(moved[n], r.start[n] + 120) << n;
    ASSERT_EQ(s.describe(0), 0);
    EXPECT_EQ(s.desc.position, r.start[0] + 120);
    // The page end moves by the line of the last restart and takes its own page length.
    ASSERT_EQ(s.restart(3, 0, 600), 0);
    EXPECT_EQ(r.positions(), moved);
    ASSERT_EQ(s.restart(1, 40), 0);
    EXPECT_EQ(r.positions()[0], r.start[0] + 40);
    ASSERT_EQ(s.restart(3, 0, 600), 0);
    EXPECT_EQ(r.positions()[0], r.start[0] + 40);
    // Many restarts in one page keep the page's memory as it was after the first.
    const size_t live = r.fake.live.size();
    for (int k = 0; k < 50; ++k)
        ASSERT_EQ(s.restart(k % 3, 8 * k), 0);
    EXPECT_EQ(r.fake.live.size(), live);
}

TEST(ScheduleRestart, AWeaveTheModeLacksIsRefused) {
    Restarted r;
    r.mode->weaveNumbers[2] = -1;
    EXPECT_EQ(r.s.restart(2, 100), 242);
    r.mode->weaveNumbers[3] = int16_t(r.mode->weaveCount);
    EXPECT_EQ(r.s.restart(3, 0, 600), 242);
    EXPECT_EQ(r.s.restart(4, 0), 242);
}

} // namespace
