// Blank skip, edge weaves and the page-end switch on synthetic pass-layout blocks from the data
// generator (the shipped blocks switch none of them on), judged by replaying the command stream.
#include <gtest/gtest.h>

#include "page_replay.h"
#include "printmodes.h"
#include "printmodes_gen.h"

using namespace irac;
using namespace irac::testing;

namespace {

constexpr int32_t kLineBytes = 30;

// Random dots on the given lines of each plane (plane order as the page's colours), blank elsewhere.
Bytes Inked(int32_t lines, const std::vector<std::vector<std::pair<int32_t, int32_t>>>& ranges,
            uint32_t seed) {
    Bytes data = RandomPlanes(kLineBytes, lines, 4, seed, 30);
    for (int p = 0; p < 4; ++p)
        for (int32_t line = 0; line < lines; ++line) {
            bool inked = false;
            for (auto [from, to] : ranges[size_t(p)])
                inked |= line >= from && line < to;
            if (!inked)
                std::fill_n(data.begin() + (size_t(p) * lines + size_t(line)) * kLineBytes, kLineBytes, 0);
        }
    return data;
}

struct Printout {
    PageRun page;
    std::vector<Command> commands;
    std::vector<int> states; // the edge state after each line record, changes only
};

// Mode 32 with the block's features, the page drawn two lines a record; the allocation numbered
// `failAt` answers null.
Printout Print(const modetables::PassLayoutFeatures& f, const Bytes& data, int32_t lines, int failAt = -1) {
    std::map<uint32_t, Bytes> blocks = ShippedBlocks();
    blocks[32] = modetables::SyntheticPassLayoutBlock(32, f);
    FakeTable fake(blocks);
    fake.failAllocationAt = failAt;
    Printout run;
    Page page(fake, 32, 0, kLineBytes, lines);
    run.page.code = page.start();
    if (!run.page.code) {
        run.page.writerStart = page.job->schedule->writerStart;
        run.states.push_back(page.job->edgeState);
        for (int32_t line = 0; line < lines && !run.page.code; line += 2) {
            const uint8_t* ptrs[2] = {data.data() + size_t(line) * kLineBytes,
                                      data.data() + size_t(line + 1) * kLineBytes};
            IracLineRecord rec{ptrs, kLineBytes * lines, 2, {}, line};
            run.page.code = DrawData(page.job, &rec);
            if (page.job->edgeState != run.states.back())
                run.states.push_back(page.job->edgeState);
        }
        const int32_t end = EndPage(page.job);
        if (!run.page.code)
            run.page.code = end;
    }
    if (page.job)
        EndJob(page.job);
    EXPECT_TRUE(fake.live.empty());
    EXPECT_EQ(fake.loads, fake.releases);
    run.page.stream = fake.stream();
    EXPECT_TRUE(ParseStream(run.page.stream, run.commands));
    return run;
}

void ExpectEveryDot(const Printout& run, const Bytes& data, int32_t lines, const std::string& what,
                    bool splitInEdgeOnly = false) {
    Printed printed;
    ASSERT_TRUE(Replay(run.page.stream, run.page.writerStart, 1, 2, printed, {}, splitInEdgeOnly)) << what;
    ExpectEveryDotOnce(printed, data, kLineBytes, lines, 0, 0, what);
}

// Paper positions of the passes that sent rasters, in order.
std::vector<int32_t> PassPositions(const Printout& run) {
    std::vector<int32_t> at;
    int32_t paper = run.page.writerStart;
    bool fed = true;
    for (const Command& c : run.commands) {
        if (c.kind == 'v') {
            paper += c.value;
            fed = true;
        } else if (c.kind == 'i' && fed) {
            at.push_back(paper);
            fed = false;
        }
    }
    return at;
}

std::vector<int32_t> Feeds(const Printout& run) {
    std::vector<int32_t> feeds;
    for (const Command& c : run.commands)
        if (c.kind == 'v')
            feeds.push_back(c.value);
    return feeds;
}

TEST(WeaveFeatureBlocks, WithoutFeaturesTheGeneratorWritesTheShippedBlocks) {
    std::map<uint32_t, Bytes> shipped = ShippedBlocks();
    for (const auto& m : modetables::kPassLayouts)
        EXPECT_EQ(modetables::SyntheticPassLayoutBlock(m.key, {}), shipped[m.key]) << int(m.key);
}

modetables::PassLayoutFeatures Skipping() {
    modetables::PassLayoutFeatures f;
    f.blankSkip = true;
    f.edgeSpan = 358; // one pass's lines ahead: the stretch is looked at pass by pass
    f.ringDepth = 400;
    f.weaveNumbers[1] = 0; // after a jump the mode's own weave again
    return f;
}

TEST(BlankSkip, ALongBlankStretchIsCrossedWithOneFeedToItsEnd) {
    const int32_t lines = 3600;
    const Bytes data =
        Inked(lines, std::vector(4, std::vector<std::pair<int32_t, int32_t>>{{0, 1000}, {3000, 3600}}), 7);
    const Printout plain = Print({}, data, lines), skipping = Print(Skipping(), data, lines);
    ASSERT_EQ(plain.page.code, 0);
    ASSERT_EQ(skipping.page.code, 0);
    ExpectEveryDot(plain, data, lines, "plain");
    ExpectEveryDot(skipping, data, lines, "blank skip");
    // The plain weave reaches the inked end of the stretch on its own grid; the skip rebuilds the
    // weave at the stretch's first inked line, and one feed goes there from the last pass above it.
    EXPECT_EQ(PassPositions(plain), (std::vector<int32_t>{0, 359, 718, 2872, 3231, 3590}));
    EXPECT_EQ(PassPositions(skipping), (std::vector<int32_t>{0, 359, 718, 3000, 3359}));
    int feeds = 0;
    bool after = false;
    for (const Command& c : skipping.commands) {
        if (c.kind == 'i' && after)
            break;
        after |= c.kind == 'i' && feeds == 3;
        feeds += c.kind == 'v';
    }
    EXPECT_EQ(feeds, 3); // 0 -> 359 -> 718 -> 3000
}

TEST(BlankSkip, CorrectedFeedsCrossTheStretchAsThePlainOnes) {
    const int32_t lines = 3600;
    const Bytes data =
        Inked(lines, std::vector(4, std::vector<std::pair<int32_t, int32_t>>{{0, 1000}, {3000, 3600}}), 7);
    modetables::PassLayoutFeatures f = Skipping();
    f.feedCorrection = true;
    f.correctionNumerator = 360;
    f.corrections = {0};
    const Printout skipping = Print(Skipping(), data, lines), corrected = Print(f, data, lines);
    ASSERT_EQ(corrected.page.code, 0);
    EXPECT_EQ(Feeds(corrected), Feeds(skipping));
    // A doubling numerator doubles every move, the jump's included.
    f.correctionNumerator = 720;
    std::vector<int32_t> doubled = Feeds(Print(f, data, lines)), plain = Feeds(skipping);
    ASSERT_EQ(doubled.size(), plain.size());
    for (size_t k = 1; k < plain.size(); ++k)
        EXPECT_EQ(doubled[k], 2 * plain[k]) << k;
}

TEST(BlankSkip, ShortStretchesAndInkedPagesPrintAsThePlainWeave) {
    const int32_t lines = 2000;
    struct Case {
        const char* what;
        std::vector<std::pair<int32_t, int32_t>> inked;
    } cases[] = {
        {"inked page", {{0, 2000}}},
        {"blank lines inside one pass", {{0, 800}, {900, 2000}}},
    };
    for (const Case& c : cases) {
        const Bytes data = Inked(lines, std::vector(4, c.inked), 11);
        const Printout plain = Print({}, data, lines), skipping = Print(Skipping(), data, lines);
        ASSERT_EQ(skipping.page.code, 0) << c.what;
        ExpectEveryDot(skipping, data, lines, c.what);
        EXPECT_EQ(PassPositions(skipping), PassPositions(plain)) << c.what;
    }
}

// Edge processing on mode 32: black (printer colour 0, the page's third plane) is left out of the
// watch and goes on printing in the edge weave while the other colours pause; 400 blank lines make
// a gap. The ring looks far enough ahead that the edge is found two passes before it is reached.
modetables::PassLayoutFeatures Edged(uint8_t kind) {
    modetables::PassLayoutFeatures f;
    f.edgeKind = kind;
    f.edgeLead = 400;
    f.edgeSpan = 400;
    f.ringDepth = 1200;
    f.excludedColours = {0};
    f.weaveNumbers[0] = 0;
    return f;
}

std::vector<std::vector<std::pair<int32_t, int32_t>>> Gap(int32_t from, int32_t to, int32_t lines) {
    const std::vector<std::pair<int32_t, int32_t>> colour{{0, from}, {to, lines}}, black{{0, lines}};
    return {colour, colour, black, colour};
}

TEST(EdgeWeaves, ALongGapGoesThroughTheEdgeStatesAndEveryDotPrintsOnce) {
    const int32_t lines = 3600;
    const Bytes data = Inked(lines, Gap(1000, 2400, lines), 5);
    const Printout run = Print(Edged(1), data, lines);
    ASSERT_EQ(run.page.code, 0);
    EXPECT_EQ(run.states, (std::vector<int>{1, 2, 3, 4, 1}));
    std::vector<int32_t> edges;
    for (const Command& c : run.commands)
        if (c.kind == 'K')
            edges.push_back(c.value);
    EXPECT_EQ(edges, (std::vector<int32_t>{1, 2}));
    ExpectEveryDot(run, data, lines, "edge weave", true);
    // In the edge weave only black is sent, row by row.
    bool inEdge = false;
    for (const Command& c : run.commands) {
        if (c.kind == 'K')
            inEdge = c.value == 1;
        if (c.kind == 'i' && inEdge) {
            EXPECT_TRUE(c.colour == 0 || c.colour == 64) << int(c.colour);
        }
    }
    // Kind 3 goes through the same states without the edge commands.
    const Printout three = Print(Edged(3), data, lines);
    ASSERT_EQ(three.page.code, 0);
    EXPECT_EQ(three.states, (std::vector<int>{1, 2, 3, 4, 1}));
    for (const Command& c : three.commands)
        EXPECT_NE(c.kind, 'K');
}

TEST(EdgeWeaves, ASecondGapUsesTheOtherSlot) {
    const int32_t lines = 5400;
    const std::vector<std::pair<int32_t, int32_t>> colour{{0, 1000}, {2400, 3000}, {4400, lines}},
        black{{0, lines}};
    const Bytes data = Inked(lines, {colour, colour, black, colour}, 13);
    const Printout run = Print(Edged(1), data, lines);
    ASSERT_EQ(run.page.code, 0);
    EXPECT_EQ(run.states, (std::vector<int>{1, 2, 3, 4, 1, 2, 3, 4, 1}));
    int edges = 0;
    for (const Command& c : run.commands)
        edges += c.kind == 'K';
    EXPECT_EQ(edges, 4);
    ExpectEveryDot(run, data, lines, "two gaps", true);
}

TEST(EdgeWeaves, AGapShorterThanTheLeadChangesNothing) {
    const int32_t lines = 2400;
    const Bytes data = Inked(lines, Gap(1000, 1300, lines), 9);
    const Printout run = Print(Edged(1), data, lines);
    ASSERT_EQ(run.page.code, 0);
    EXPECT_EQ(run.states, (std::vector<int>{1}));
    for (const Command& c : run.commands)
        EXPECT_NE(c.kind, 'K');
    ExpectEveryDot(run, data, lines, "short gap", true);
}

// Mode 32 switching at the page end to a weave whose main passes stop 400 lines before it and whose
// page-end passes (60 lines apart) take over the continuation.
modetables::PassLayoutFeatures PageEnd() {
    modetables::PassLayoutFeatures f;
    f.pageEnd = true;
    f.topEdgeLimit = 1;
    f.ringDepth = 1200;
    f.weaveNumbers[2] = 1;
    f.extraWeaves = {PageEndWeave().b};
    return f;
}

TEST(PageEndSwitch, TheLastLinesPrintWithThePageEndWeave) {
    const int32_t lines = 3000;
    const Bytes data = Inked(lines, std::vector(4, std::vector<std::pair<int32_t, int32_t>>{{0, lines}}), 3);
    const Printout plain = Print({}, data, lines), switched = Print(PageEnd(), data, lines);
    ASSERT_EQ(switched.page.code, 0);
    ExpectEveryDot(switched, data, lines, "page end");
    const std::vector<int32_t> before = Feeds(plain), after = Feeds(switched);
    EXPECT_EQ(std::count(before.begin(), before.end(), 60), 0);
    EXPECT_GT(std::count(after.begin(), after.end(), 60), 0);
    // Up to the page end the passes are the plain weave's.
    ASSERT_GT(after.size(), 5u);
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 5, after.begin()));

    // Without data near the page end the weave is kept.
    const Bytes top = Inked(lines, std::vector(4, std::vector<std::pair<int32_t, int32_t>>{{0, 1500}}), 3);
    const Printout kept = Print(PageEnd(), top, lines);
    ASSERT_EQ(kept.page.code, 0);
    EXPECT_EQ(Feeds(kept), Feeds(Print({}, top, lines)));
}

TEST(PageEndSwitch, APageShorterThanTheHeadHasNoBottomEdgePass) {
    // The bottom edge would lie above the weave's first pass: the page fails with 245, nothing leaks.
    const int32_t lines = 200;
    const Bytes data = Inked(lines, std::vector(4, std::vector<std::pair<int32_t, int32_t>>{{0, lines}}), 1);
    EXPECT_EQ(Print(PageEnd(), data, lines).page.code, 245);
}

// The page-end weave needs more segments than the page's first: the switch allocates within the page.
TEST(PageEndSwitch, EachFailedAllocationFailsThePageAndLeaksNothing) {
    const int32_t lines = 3000;
    const Bytes data = Inked(lines, std::vector(4, std::vector<std::pair<int32_t, int32_t>>{{0, lines}}), 3);
    int failAt = 0;
    for (;; ++failAt) {
        const int32_t code = Print(PageEnd(), data, lines, failAt).page.code;
        if (code == 0)
            break;
        EXPECT_GT(code, 0) << failAt;
        ASSERT_LT(failAt, 200);
    }
    EXPECT_GT(failAt, 10);
}

} // namespace
