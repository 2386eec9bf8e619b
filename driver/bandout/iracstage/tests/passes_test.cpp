/*
 * Drives the raster stage through its job interface on a fake table and checks it at two levels.
 * The Passes tests start a page and read the feed schedule pass by pass, checking mainly that the
 * passes together print each line once per phase. The Pages tests look at the bytes written,
 * several of them by replaying the stream into dots and comparing these with the input planes.
 * Some tests first patch fixed byte offsets in a copy of the shipped blocks, so they depend on the
 * block layout. Schedule values are read before EndJob or AbortJob finishes the job that holds
 * them.
 */
#include <gtest/gtest.h>

#include <set>

#include "irac_job.h"
#include "irac_test_support.h"
#include "printmodes.h"
#include "page_replay.h"
#include "tiff_judge.h"

using namespace irac;
using namespace irac::testing;

namespace {

constexpr uint8_t kColours[4] = {1, 2, 0, 3};

// Takes the first entry with the key, so if variants share a key the earliest in the table wins.
// An unlisted key yields entry 0 without failing the test, so callers must pass a listed one.
const modetables::PassLayout& Layout(uint8_t key) {
    for (const auto& m : modetables::kPassLayouts)
        if (m.key == key)
            return m;
    return modetables::kPassLayouts[0];
}

// What a pass prints: (phase, line) -> code, line index and mask entry.
struct Print {
    int code;
    // Counted from the start of the nozzle's own range (top edge, main or bottom edge), not from
    // the top of the page.
    int32_t index;
    int16_t mask;
    // Needed by the comparison of whole PassPrints maps against the walked ones.
    bool operator==(const Print&) const = default;
};
using PassPrints = std::map<std::pair<int, int32_t>, Print>;

// Each describe call sets up s.desc for one pass, and lineOf takes no pass number, so the pass
// must be copied out before the next describe.
std::vector<PassPrints> Descriptors(IracJob* job) {
    FeedSchedule& s = *job->schedule;
    std::vector<PassPrints> passes;
    for (int32_t n = 0; n < s.passCount(); ++n) {
        EXPECT_EQ(s.describe(n), 0);
        PassPrints p;
        for (int j = 0; j < s.nozzles; ++j) {
            // A negative line marks a nozzle that prints nothing in this pass. It has to be
            // dropped here, because ExpectCoverage counts each stored entry as a print.
            int32_t line = s.lineOf(j, 0);
            if (line < 0)
                continue;
            EXPECT_LT(line, s.pageLength);
            // Full nozzles use no mask, so their entry is set to 255, the same value Walk stores.
            // Without this the comparison would depend on whatever maskIndex holds for them.
            int16_t mask = s.desc.code[j] == kFull ? int16_t{255} : s.desc.maskIndex[j];
            p[{s.desc.hPhase, line}] = {s.desc.code[j], s.desc.lineIndex[j], mask};
        }
        passes.push_back(std::move(p));
    }
    return passes;
}

// The same passes walked from the authored tables alone.
std::vector<PassPrints> Walk(const modetables::Weave& w, int32_t L) {
    // Computes the expected passes independently of FeedSchedule, in three steps: lay out
    // positions by adding feeds, drop passes that start below the page, then list the lines each
    // remaining pass prints.
    struct Pass {
        int32_t position;
        int m;
    };
    std::vector<Pass> passes;
    // The first position lies positionOffset lines above the page, and the steps of the cycle
    // repeat. The feed is read with the old m, before the increment, so it is the feed that
    // follows the pass just stored.
    for (int32_t pos = -w.positionOffset, m = 0; pos <= L - 1; pos += w.cycle[m % w.steps].feed, ++m)
        passes.push_back({pos, m});
    // The first line a pass can reach: its position plus its lowest nozzle, which is the top
    // edge's when the weave has one.
    auto first = [&](const Pass& p) {
        const auto& s = w.cycle[p.m % w.steps];
        return p.position + (w.edges && s.topFirst < s.mainFirst ? s.topFirst : s.mainFirst);
    };
    while (!passes.empty() && first(passes.back()) >= L)
        passes.pop_back();
    std::vector<PassPrints> out;
    for (const Pass& p : passes) {
        const auto& s = w.cycle[p.m % w.steps];
        // Phases count from 1 as hPhase does; with two phases, passes 0, 1, 2 get 1, 2, 1.
        int phase = p.m % w.phases + 1;
        PassPrints prints;
        auto add = [&](int from, int to, int code) {
            for (int j = from; j < to; ++j) {
                // Clipping to the page skips nozzles but leaves j - from unchanged, so a pass that
                // starts above the page begins with an index greater than 0.
                int32_t line = p.position + j;
                if (line >= 0 && line < L)
                    prints[{phase, line}] = {code, j - from, code == kFull ? int16_t{255} : w.maskEntry};
            }
        };
        // The three ranges adjoin without overlapping: top edge, main, bottom edge. Main nozzles
        // print their lines alone; only the edges share.
        add(s.mainFirst, s.bottomFirst, kFull);
        if (w.edges) {
            // The first group, one pass per phase, has no earlier pass to share its top edge with,
            // so it prints those lines in full. Later groups leave half to the bottom edge of the
            // pass before them in the same phase.
            add(s.topFirst, s.mainFirst, p.m < w.phases ? kFull : kTopShare);
            add(s.bottomFirst, s.bottomEnd, kBottomShare);
        }
        out.push_back(std::move(prints));
    }
    return out;
}

// Every line printed once per phase: by one full nozzle, or by a top and a bottom share with the same
// line index and mask entry (which then print complementary halves).
void ExpectCoverage(const std::vector<PassPrints>& passes, int phases, int32_t L, const std::string& what) {
    // Collects the prints of a phase and line across all passes, since the two shares of a line
    // come from different passes.
    std::map<std::pair<int, int32_t>, std::vector<Print>> byLine;
    for (const PassPrints& p : passes)
        for (const auto& [at, print] : p)
            byLine[at].push_back(print);
    for (int h = 1; h <= phases; ++h)
        for (int32_t line = 0; line < L; ++line) {
            // Indexing creates an empty entry for a line that no pass printed, so a gap shows up
            // as size 0 and fails both conditions below.
            const auto& v = byLine[{h, line}];
            bool once = v.size() == 1 && v[0].code == kFull;
            // Both orders of the shares are accepted, as the vector follows pass order. Equal
            // index and mask are required because the two halves complement each other only when
            // cut from the same mask row.
            bool pair = v.size() == 2 && v[0].index == v[1].index && v[0].mask == v[1].mask &&
                        ((v[0].code == kTopShare && v[1].code == kBottomShare) ||
                         (v[0].code == kBottomShare && v[1].code == kTopShare));
            ASSERT_TRUE(once || pair)
                << what << " phase " << h << " line " << line << " printed " << v.size();
        }
}

// Compares the schedule with Walk for each authored layout, after checking coverage on its own, so
// an error shared by both computations would still show as a gap or a double print.
TEST(Passes, EveryWeaveCoversEveryLineOnceAndAgreesWithTheWalker) {
    for (const auto& layout : modetables::kPassLayouts) {
        const int cycle = modetables::CycleFeed(*layout.weave);
        // The lengths around one full cycle of feeds catch a pass too many or too few at the page
        // end; 1 and 100 give very short pages.
        for (int32_t L : {1, 100, cycle - 1, cycle, cycle + 1, 1000, 5000}) {
            FakeTable fake;
            // The job cuts trim lines from both ends, so the page is made that much longer and
            // keeps exactly L lines.
            Page page(fake, layout.key, layout.weaveVariant, 100, L + 2 * layout.trim);
            ASSERT_EQ(page.start(), 0) << int(layout.key);
            ASSERT_EQ(page.job->keptLines, L);
            std::string what = "mode " + std::to_string(layout.key) + " page " + std::to_string(L);
            std::vector<PassPrints> passes = Descriptors(page.job);
            ExpectCoverage(passes, layout.weave->phases, L, what);
            std::vector<PassPrints> walked = Walk(*layout.weave, L);
            ASSERT_EQ(passes.size(), walked.size()) << what;
            for (size_t n = 0; n < passes.size(); ++n)
                ASSERT_TRUE(passes[n] == walked[n]) << what << " pass " << n;
            AbortJob(page.job);
            EXPECT_TRUE(fake.live.empty());
        }
    }
}

TEST(Passes, ModeSpecifics) {
    {
        FakeTable fake;
        Page page(fake, 32, 0, 100, 2000);
        ASSERT_EQ(page.start(), 0);
        FeedSchedule& s = *page.job->schedule;
        // The last pass is left out because the page may end inside it, leaving fewer nozzles
        // printing.
        for (int32_t n = 0; n + 1 < s.passCount(); ++n) {
            ASSERT_EQ(s.describe(n), 0);
            int printing = 0;
            for (int j = 0; j < s.nozzles; ++j)
                printing += s.desc.code[j] != 0;
            EXPECT_EQ(printing, 359);
        }
        // Equal row offsets: one rank for all four planes.
        for (int p = 0; p < 4; ++p)
            EXPECT_EQ(s.planeRank[p], 0);
        AbortJob(page.job);
    }
    {
        // Mode 65: the first group's top edges print full lines, later ones share them.
        FakeTable fake;
        Page page(fake, 65, 0, 100, 2000);
        ASSERT_EQ(page.start(), 0);
        FeedSchedule& s = *page.job->schedule;
        // Four passes are two groups of two phases, so passes 0 and 1 print the top edge in full
        // and passes 2 and 3 share it. Nozzle 10 lies in the top edge and nozzle 345 in the bottom
        // edge.
        for (int32_t n = 0; n < 4; ++n) {
            ASSERT_EQ(s.describe(n), 0);
            EXPECT_EQ(s.desc.code[10], n < 2 ? kFull : kTopShare) << n;
            EXPECT_EQ(s.desc.code[345], kBottomShare);
            EXPECT_EQ(s.desc.hPhase, n % 2 + 1);
        }
        AbortJob(page.job);
    }
}

// ---- whole pages through the command stream ----

TEST(Pages, EveryDotArrivesOnceWhereItBelongs) {
    // Runs complete pages in several modes with different horizontal starts, then replays the
    // stream. A lost, doubled, misplaced or altered dot fails, as does a dot that the input does
    // not hold.
    struct Case {
        uint8_t key;
        int32_t x;
    } cases[] = {{32, 0}, {32, 7}, {33, 3}, {65, 0}, {65, 13}, {69, 1}, {70, 5}, {72, 9}};
    for (const Case& c : cases) {
        const auto& layout = Layout(c.key);
        // Distance between neighbouring dots of one raster row: at 720 a row carries every second
        // dot and n is 2, so the phases have to fill in each other's gaps.
        const int n = layout.hRes / 360;
        const int32_t lineBytes = 90, lines = 1500 + 2 * layout.trim;
        Bytes data = RandomPlanes(lineBytes, lines, 4, c.key * 31u + uint32_t(c.x), 30);
        FakeTable fake;
        PageRun r = PrintPage(fake, c.key, layout.weaveVariant, lineBytes, lines, data, c.x);
        ASSERT_EQ(r.code, 0) << int(c.key);
        Printed printed;
        // The 2 stands for the two nozzle rows, sent in separate commands: row i of a command
        // lands 2 * i lines below its first, and codes from 64 up start one line lower.
        ASSERT_TRUE(Replay(r.stream, r.writerStart, n, 2, printed)) << int(c.key);
        ExpectEveryDotOnce(printed, data, lineBytes, lines, layout.trim, c.x,
                           "mode " + std::to_string(c.key));
        EXPECT_TRUE(fake.live.empty());
        // Each block loaded from the table must also be handed back.
        EXPECT_EQ(fake.loads, fake.releases);
    }
}

TEST(Pages, BlankPageSendsOnlyThePageStart) {
    FakeTable fake;
    Bytes data(90 * 800 * 4, 0);
    PageRun r = PrintPage(fake, 65, 0, 90, 800, data, 0);
    ASSERT_EQ(r.code, 0);
    std::vector<Command> commands;
    ASSERT_TRUE(ParseStream(r.stream, commands));
    std::string kinds;
    for (const Command& c : commands)
        kinds += char(c.kind);
    // No feed, position or raster command may follow the three start commands when the page holds
    // no dots.
    EXPECT_EQ(kinds, "Dme");
    // Each start command is escape, an opening parenthesis, its letter, a 16-bit payload length
    // with the low byte first, and the payload; the lengths here are 4, 1 and 2.
    EXPECT_EQ(fake.writes[0].bytes, (Bytes{0x1B, 0x28, 0x44, 0x04, 0x00, 0x40, 0x38, 80, 40}));
    EXPECT_EQ(fake.writes[1].bytes, (Bytes{0x1B, 0x28, 0x6D, 0x01, 0x00, 65}));
    EXPECT_EQ(fake.writes[2].bytes, (Bytes{0x1B, 0x28, 0x65, 0x02, 0x00, 0x00, 20}));
}

// Sends 1000 lines to a page started with 300, which the variant must accept by extending the
// schedule while lines arrive.
TEST(Pages, ContinuousVariantGrowsThePage) {
    std::map<uint32_t, Bytes> blocks = ShippedBlocks();
    Bytes& b = blocks[32];
    b[434 + 3 * 8] = 0; // variant 3 prints with the weave too
    b[434 + 3 * 8 + 1] = 0;
    FakeTable fake(blocks);
    const int32_t lineBytes = 40, pageLines = 300, lines = 1000;
    Bytes data = RandomPlanes(lineBytes, lines, 4, 99, 50);
    FakeTable& again = fake;
    Page page(again, 32, 3, lineBytes, pageLines);
    ASSERT_EQ(page.start(), 0);
    for (int32_t line = 0; line < lines; ++line) {
        const uint8_t* ptrs[1] = {data.data() + size_t(line) * lineBytes};
        // The planes lie one after another in data, so a single pointer into plane 0 plus the
        // stride of a whole plane reaches the same line in the others.
        IracLineRecord rec{ptrs, lineBytes * lines, 1, {}, line};
        ASSERT_EQ(DrawData(page.job, &rec), 0) << line;
    }
    // Four times the starting length, the first multiple of 300 that holds 1000 lines.
    EXPECT_EQ(page.job->keptLines, 1200);
    ASSERT_EQ(EndPage(page.job), 0);
    int32_t start = page.job->schedule->writerStart;
    EndJob(page.job);
    Printed printed;
    ASSERT_TRUE(Replay(again.stream(), start, 1, 2, printed));
    int32_t lastLine = 0;
    for (const auto& [at, hits] : printed.hits) {
        EXPECT_EQ(hits, 1);
        lastLine = std::max(lastLine, std::get<1>(at));
    }
    EXPECT_GE(lastLine, lines - 5);
    EXPECT_LT(lastLine, lines);
}

TEST(Pages, PackedLinesDecodeToTheSentLines) {
    FakeTable fake;
    const int32_t lineBytes = 200, lines = 800;
    Bytes data = RandomPlanes(lineBytes, lines, 4, 5, 10);
    PageRun r = PrintPage(fake, 65, 0, lineBytes, lines, data, 11);
    ASSERT_EQ(r.code, 0);
    std::vector<Command> commands;
    std::vector<Bytes> packed;
    ASSERT_TRUE(ParseStream(r.stream, commands, &packed));
    int packedCommands = 0;
    for (const Command& c : commands)
        packedCommands += c.kind == 'i' && c.packed;
    // Without a packed row the comparison below would pass with nothing to compare.
    EXPECT_GT(packedCommands, 0);
    // Our reading of the packed lines is what the replay above trusts; libtiff's is the judge.
    size_t at = 0;
    // Rows are grouped by their byte width, since each decoder call takes one width; each group
    // keeps the packed rows and, in the same order, the bytes they should expand to.
    std::map<int32_t, std::pair<std::vector<Bytes>, Bytes>> byWidth;
    for (const Command& c : commands) {
        if (c.kind != 'i')
            continue;
        for (const Bytes& row : c.rows) {
            if (c.packed) {
                auto& [p, expect] = byWidth[c.bytesPerLine];
                p.push_back(packed[at]);
                expect.insert(expect.end(), row.begin(), row.end());
            }
            // Advances for unpacked rows too, because packed has one entry for each raster row in
            // the stream, not just for the packed ones.
            ++at;
        }
    }
    for (auto& [width, pe] : byWidth)
        EXPECT_EQ(DecodeWithTiffcp(pe.first, uint32_t(width)), pe.second) << width;
}

// Allocation failures at page start and writes refused anywhere: the code, then nothing leaks.
TEST(Pages, FailuresReturnTheirCodeAndLeakNothing) {
    const int32_t lineBytes = 60, lines = 700;
    Bytes data = RandomPlanes(lineBytes, lines, 4, 3, 40);
    // An undisturbed run counts the allocations and writes, which gives the range of positions at
    // which the later runs can be made to fail.
    FakeTable probe;
    ASSERT_EQ(PrintPage(probe, 70, 0, lineBytes, lines, data, 37).code, 0);
    const int allocations = probe.allocations, writes = int(probe.writes.size());
    for (int k = 0; k < allocations; ++k) {
        FakeTable fake;
        fake.failAllocationAt = k;
        EXPECT_NE(PrintPage(fake, 70, 0, lineBytes, lines, data, 37).code, 0) << "allocation " << k;
        EXPECT_TRUE(fake.live.empty()) << "allocation " << k;
    }
    std::set<int32_t> codes;
    // The first write of every kind of command, and a spread of the rest.
    std::set<int> refuse;
    std::set<std::tuple<int, int, int>> kinds;
    for (int k = 0; k < writes; ++k) {
        const Write& w = probe.writes[size_t(k)];
        // A write's kind is its first byte, the command letter if it starts with an escape, and
        // its end flag.
        auto kind = std::make_tuple(int(w.bytes[0]),
                                    w.bytes.size() > 2 && w.bytes[0] == 0x1B ? int(w.bytes[2]) : 0, w.end);
        // insert reports true only for a kind not seen before. Adding each 97th write reaches
        // later repeats without rerunning the page for every write.
        if (kinds.insert(kind).second || k % 97 == 0)
            refuse.insert(k);
    }
    for (int k : refuse) {
        FakeTable fake;
        fake.refuseWriteAt = k;
        int32_t code = PrintPage(fake, 70, 0, lineBytes, lines, data, 37).code;
        EXPECT_GE(code, 331) << "write " << k;
        EXPECT_LE(code, 344) << "write " << k;
        codes.insert(code);
        EXPECT_TRUE(fake.live.empty());
    }
    // Refusals at different commands must stay distinguishable, so each of these codes has to turn
    // up at least once.
    for (int32_t code : {331, 332, 341, 335, 336, 337, 338, 339})
        EXPECT_TRUE(codes.count(code)) << code;
}

} // namespace

namespace {

// Mode 32 with merging on: colours 4, 0, 1, 2 pair as (4, 4), (0, 0), (1, 65), (2, 66).
std::map<uint32_t, Bytes> MergeBlocks() {
    std::map<uint32_t, Bytes> blocks = ShippedBlocks();
    Bytes& b = blocks[32];
    // Byte 141 switches merging on, and the four pairs fill bytes 142 to 149 in plane order.
    b[141] = 1;
    const uint8_t pairs[8] = {4, 4, 0, 0, 1, 65, 2, 66};
    std::copy(pairs, pairs + 8, b.begin() + 142);
    return blocks;
}

TEST(Pages, MergedPlanesPrintHalvesUnderTheirPairCodes) {
    FakeTable fake(MergeBlocks());
    const int32_t lineBytes = 50, lines = 800;
    Bytes data = RandomPlanes(lineBytes, lines, 4, 17, 30);
    PageRun r = PrintPage(fake, 32, 0, lineBytes, lines, data, 0);
    ASSERT_EQ(r.code, 0);
    std::vector<Command> commands;
    ASSERT_TRUE(ParseStream(r.stream, commands));
    std::map<int, std::set<int>> linesByCode;
    for (const Command& c : commands)
        if (c.kind == 'i') {
            EXPECT_EQ(c.packed, 1);
            // Keeping the row counts as a set means that a single member proves each command under
            // that code had that count, including passes the page only partly fills.
            linesByCode[c.colour].insert(c.lines);
        }
    // Equal pairs give one command of the even nozzles; unequal pairs one per half; code 0's own
    // half (its pair starts with 0) is merged into the others.
    EXPECT_EQ(linesByCode[4], (std::set<int>{180}));
    // Mode 32 prints with 359 nozzles, numbered 0 to 358: 180 are even and 179 odd. Code 1
    // therefore carries 180 rows and its partner 65 carries 179.
    EXPECT_EQ(linesByCode[1], (std::set<int>{180}));
    EXPECT_EQ(linesByCode[65], (std::set<int>{179}));
    EXPECT_EQ(linesByCode[2], (std::set<int>{180}));
    EXPECT_EQ(linesByCode[66], (std::set<int>{179}));
    EXPECT_EQ(linesByCode[0], (std::set<int>{180}));
    EXPECT_TRUE(fake.live.empty());

    // Three planes cannot fill the four merge places.
    FakeTable three(MergeBlocks());
    Page page(three, 32, 0, lineBytes, lines, 3);
    EXPECT_EQ(page.start(), 15);
    EndJob(page.job);
    EXPECT_TRUE(three.live.empty());
}

} // namespace

namespace {

// Colour rows at different offsets: each plane's lines move by its offset; the ring must hold a pass
// (350 nozzles) and the spread (4 lines), and 354 lines do.
TEST(Pages, RowOffsetsShiftPlanesAndNeedTheirSpreadInTheRing) {
    for (int32_t depth : {354, 353}) {
        std::map<uint32_t, Bytes> blocks = ShippedBlocks();
        Bytes& b = blocks[65];
        const size_t rowOffsets = 496 + 372 + 10 + 4; // after the dot entries, two-row table, colour list
        b[rowOffsets + 2] = 4;                        // colour 0 sits four lines behind the others
        // Writes the ring depth as a 32-bit value, low byte first, into five entries 12 bytes
        // apart, so the limit applies whichever of them the job uses.
        for (int v = 0; v < 5; ++v)
            for (int i = 0; i < 4; ++i)
                b[64 + 12 * v + 4 + i] = uint8_t(uint32_t(depth) >> (8 * i));
        FakeTable fake(blocks);
        const int32_t lineBytes = 40, lines = 900;
        Bytes data = RandomPlanes(lineBytes, lines, 4, 23, 30);
        Page page(fake, 65, 0, lineBytes, lines);
        int32_t code = page.start();
        // One line short of 350 + 4, the page start must refuse with 72 instead of printing from
        // lines already overwritten in the ring.
        if (depth == 353) {
            EXPECT_EQ(code, 72);
            EndJob(page.job);
            continue;
        }
        ASSERT_EQ(code, 0);
        FeedSchedule& s = *page.job->schedule;
        // The 4 written into the table comes back with its sign turned: that colour's lines lie
        // four lines lower in number for the same paper position.
        EXPECT_EQ(s.smallestOffset, -4);
        EXPECT_EQ(s.planeRank[2], 1); // caller colour 0 prints as colour 0
        EXPECT_EQ(s.planeRank[0], 0);
        std::map<int, int> shift;
        const uint8_t printer[4] = {2, 1, 0, 4};
        // The schedule numbers planes in the caller's order while the stream names printer
        // colours, so the offsets are rekeyed for Replay. Without them the shifted colour would be
        // replayed four lines off.
        for (int p = 0; p < 4; ++p)
            shift[printer[p]] = s.planeOffset[p];
        const int32_t start = s.writerStart;
        for (int32_t line = 0; line < lines; ++line) {
            const uint8_t* ptrs[1] = {data.data() + size_t(line) * lineBytes};
            IracLineRecord rec{ptrs, lineBytes * lines, 1, {}, line};
            ASSERT_EQ(DrawData(page.job, &rec), 0);
        }
        ASSERT_EQ(EndPage(page.job), 0);
        EndJob(page.job);
        Printed printed;
        ASSERT_TRUE(Replay(fake.stream(), start, 2, 2, printed, shift));
        ExpectEveryDotOnce(printed, data, lineBytes, lines, 0, 0, "row offsets");
        EXPECT_TRUE(fake.live.empty());
    }
}

} // namespace

namespace {

// A lead pass (kind 0) prints the top of the page that the weave, starting 100 lines down, leaves
// out, and counts as the weave's first group: the weave's first top edge shares its ten lines with it.
TEST(Passes, LeadPassFillsTheTopAndYieldsToTheWeave) {
    WeaveBytes w;
    w.header(4);
    w.segment(0, 0, 1, 1000, 0, 110, -1);
    w.segment(1, 100, 0, 340, 10, 340, -1);
    w.segment(3, 100, 0, 340, 0, 10, 0);
    w.segment(4, 100, 0, 340, 340, 350, 0);
    w.lists(340);
    std::map<uint32_t, Bytes> blocks = w.into(69);
    for (int32_t L : {50, 340, 1000, 3000}) {
        FakeTable fake(blocks);
        Page page(fake, 69, 0, 100, L);
        ASSERT_EQ(page.start(), 0);
        ASSERT_EQ(page.job->schedule->kind0Count(), 1);
        std::vector<PassPrints> passes = Descriptors(page.job);
        ExpectCoverage(passes, 1, L, "lead pass, page " + std::to_string(L));
        // The lead pass is clipped by a short page: 50 lines give 50 prints, longer pages the full
        // 110.
        EXPECT_EQ(passes[0].size(), size_t(std::min(L, 110)));
        if (L > 110) {
            EXPECT_EQ((passes[0].at({1, 105}).code), kBottomShare);
        }
        AbortJob(page.job);
    }
}

} // namespace

namespace {

// Mode 32 ending in the page-end weave as its only weave.
std::map<uint32_t, Bytes> PageEndBlocks() {
    return PageEndWeave().into(32);
}

TEST(Passes, PageEndPassesTakeOverTheContinuationOnce) {
    // The lengths lie on both sides of one 359-nozzle pass, and several are shorter than the 400
    // lines at which the main passes stop.
    for (int32_t L : {1, 100, 358, 359, 360, 1000, 5000}) {
        FakeTable fake(PageEndBlocks());
        Page page(fake, 32, 0, 100, L);
        ASSERT_EQ(page.start(), 0) << L;
        std::vector<PassPrints> passes = Descriptors(page.job);
        ExpectCoverage(passes, 1, L, "page end, page " + std::to_string(L));
        EXPECT_GT(page.job->schedule->kind2Count(), 0) << L;
        AbortJob(page.job);
        EXPECT_TRUE(fake.live.empty());
    }
    {
        // Values offered, end-pass flag set: the page end is reported at the first page-end pass.
        std::map<uint32_t, Bytes> blocks = PageEndBlocks();
        const size_t weave = 496 + 372 + 22 + 4;
        // The weave header holds two 16-bit values, a 32-bit count and another 16-bit value, 10
        // bytes in all, before the pair of bytes set here.
        blocks[32][weave + 10] = 1;
        blocks[32][weave + 11] = 1;
        FakeTable fake(blocks);
        Page page(fake, 32, 0, 100, 1000);
        ASSERT_EQ(page.start(), 0);
        IracValueRecord v{};
        ASSERT_EQ(GetValue(page.job, 0, &v), 0);
        EXPECT_EQ(v.hasKind0, 0);
        EXPECT_EQ(v.hasKind2, 1);
        EXPECT_EQ(v.hasFourthWeave, 0);
        ASSERT_EQ(GetValue(page.job, 1, &v), 0);
        const FeedSchedule& s = *page.job->schedule;
        int32_t first = s.positionOf(s.mainCount()) - 1;
        // Rounds the line above the first page-end pass up to an even number: 599 becomes 600, and
        // 600 stays.
        EXPECT_EQ(v.endPosition, first + (first & 1));
        EXPECT_EQ(v.lastFeed, s.positionOf(s.mainCount()) + 359 - s.positionOf(s.mainCount() - 1));
        AbortJob(page.job);
    }
    // Without a continuation there is nothing to take over.
    std::map<uint32_t, Bytes> blocks = PageEndBlocks();
    Bytes& b = blocks[32];
    // The 18 bytes are the header, 2 * 2 + 4 + 5 * 2, and the 36 are a segment without a mask
    // entry, 2 + 2 * 4 + 13 * 2. A mask entry would add two bytes.
    const size_t fifth = 496 + 372 + 22 + 4 + 18 + 36; // the kind-5 segment, after a 36-byte main one
    // Confirms the computed offset, so a changed layout stops the test here instead of patching an
    // unrelated byte.
    ASSERT_EQ(b[fifth], 5);
    b[fifth] = 4;
    FakeTable fake(blocks);
    Page page(fake, 32, 0, 100, 1000);
    EXPECT_EQ(page.start(), 244);
    EndJob(page.job);
}

// Page-end passes 60 lines apart with 359 nozzles overlap by 299 lines, so the replay shows
// whether each line is still put down by only one of them.
TEST(Pages, PageEndWeavePrintsEveryDotOnce) {
    FakeTable fake(PageEndBlocks());
    const int32_t lineBytes = 30, lines = 1300;
    Bytes data = RandomPlanes(lineBytes, lines, 4, 41, 30);
    PageRun r = PrintPage(fake, 32, 0, lineBytes, lines, data, 0);
    ASSERT_EQ(r.code, 0);
    Printed printed;
    ASSERT_TRUE(Replay(r.stream, r.writerStart, 1, 2, printed));
    ExpectEveryDotOnce(printed, data, lineBytes, lines, 0, 0, "page end");
}

} // namespace

namespace {

// A cycle of pass positions: entries 5 (one pass) and 9 (two passes) instead of the phase's dot.
TEST(Pages, PassPositionCycleSetsTheHorizontalStart) {
    std::map<uint32_t, Bytes> blocks = ShippedBlocks();
    Bytes& b = blocks[32];
    b[156] = 1;
    b[157] = uint8_t(360 & 255);
    b[158] = uint8_t(360 >> 8);
    b[159] = 2;
    b[160] = 0;
    // Read as 16-bit values, this is 1, 2, 5, 9: the pass counts first, then the positions they
    // belong to.
    const Bytes section = {1, 0, 2, 0, 5, 0, 9, 0};
    // Inserted after the dot entries and the two-row table, which moves the rest of the block back
    // by eight bytes.
    b.insert(b.begin() + 496 + 372, section.begin(), section.end());
    FakeTable fake(blocks);
    const int32_t lineBytes = 20, lines = 2000;
    Bytes data(size_t(lineBytes) * lines * 4, 0);
    for (int32_t line = 0; line < lines; ++line)
        data[size_t(line) * lineBytes] = 0xC0;
    PageRun r = PrintPage(fake, 32, 0, lineBytes, lines, data, 0);
    ASSERT_EQ(r.code, 0);
    std::vector<Command> commands;
    ASSERT_TRUE(ParseStream(r.stream, commands));
    std::vector<int32_t> byPass;
    for (const Command& c : commands) {
        if (c.kind == 'v')
            byPass.push_back(-1);
        else if (c.kind == '$' && byPass.back() < 0)
            byPass.back() = c.value;
        else if (c.kind == '$') {
            EXPECT_EQ(c.value, byPass.back());
        }
    }
    // Five passes cover one full cycle of three and the start of the next, so the wrap back to 5
    // is tested as well.
    ASSERT_GE(byPass.size(), 5u);
    for (size_t n = 0; n < byPass.size(); ++n)
        EXPECT_EQ(byPass[n], n % 3 == 0 ? 5 : 9) << n;
}

} // namespace
