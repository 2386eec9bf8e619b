/*
 * Starts jobs on in-memory copies of the shipped mode-table blocks, mostly after damaging or
 * rearranging them, and checks the code that StartJob returns. A test patches the blocks inside a
 * FakeTable, at fixed offsets or at offsets worked out from the block's own counts, then calls
 * Start, which ends any job that did start and checks that memory and loaded blocks were given
 * back. Edits stay in the FakeTable, so a second Start on it sees them, and independent cases
 * build a fresh one.
 */
#include <gtest/gtest.h>

#include "irac_job.h"
#include "irac_test_support.h"

using namespace irac;
using namespace irac::testing;

namespace {

// Low byte first, keeping the low 16 bits: 40000 (0x9C40) is stored as 40 9C. Both bytes must
// already exist, as nothing here grows the block.
void Put16(Bytes& b, size_t at, int v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void Put32(Bytes& b, size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(uint32_t(v) >> (8 * i));
}
// The top byte is made unsigned before its shift, so a value with bit 31 set does not overflow a
// signed int on the way.
int32_t Get32(const Bytes& b, size_t at) {
    return int32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24);
}

// Offsets inside a shipped pass-layout block: its dot entries end where the two-row table begins.
constexpr size_t kSections = 496;
// The entries vary in length, so their end has to be walked to: the count is at 150, and an entry
// takes 4 bytes plus 2 for each item counted at its offset 2, so one with 3 items advances by 10.
// The count and entries must still be intact when this is called.
size_t DotEntriesEnd(const Bytes& b, size_t sections = kSections) {
    size_t at = sections;
    int k = b[150] | b[151] << 8;
    for (int i = 0; i < k; ++i) {
        int n = b[at + 2] | b[at + 3] << 8;
        at += 4 + 2 * size_t(n);
    }
    return at;
}
// Anything inserted after the dot entries, such as edge data, moves the real position beyond this
// result.
size_t WeaveSizesAt(const Bytes& b) {
    return DotEntriesEnd(b) + 2 + 8 + 4 + 8; // two-row table, colour list, row offsets
}

// A failed start sets the code alone and leaves the other fields at these defaults.
struct Started {
    int32_t code;
    int weaves = -1;
    int16_t firstWeave = -2;
    int16_t positionOffset = 0;
    int16_t hRes = 0;
};

// EndJob runs only after a successful start, yet the leak and load checks cover both outcomes, so
// a failing StartJob has to give everything back itself.
Started Start(FakeTable& fake, uint8_t key, int variant = 0) {
    IracModeRecord mode{key, {}, variant};
    IracSizeRecord size{720, 1000, 4, {}};
    int8_t offsets[4] = {};
    IracOffsetRecord off{0, {}, offsets, 0};
    int16_t pair[2];
    IracJob* job = nullptr;
    Started s{StartJob(&job, &mode, &size, &off, pair, &fake.table)};
    if (!s.code) {
        // Copied out before EndJob, which ends the life of the description they are read from.
        s.weaves = job->mode->weaveCount;
        s.firstWeave = job->mode->weaveNumbers[0];
        s.positionOffset = s.weaves > 0 ? job->mode->weaves[0].positionOffset : 0;
        s.hRes = job->mode->hRes;
        EndJob(job);
    }
    EXPECT_TRUE(fake.live.empty()) << "leak after code " << s.code;
    EXPECT_EQ(fake.loads, fake.releases);
    return s;
}

TEST(Blocks, ShippedModesStartWithTheirWeaveVariant) {
    for (uint8_t key : {32, 33, 34, 35, 65, 67, 69, 70, 71, 72}) {
        // These five keys have their weave under variant 1 and the other five under variant 0: key
        // 34 starts with variant 1 and gives 139 with 0, 2, 3 and 4.
        bool second = key == 34 || key == 35 || key == 67 || key == 71 || key == 72;
        for (int variant = 0; variant < 5; ++variant) {
            FakeTable fake;
            Started s = Start(fake, key, variant);
            // The caller's allocator answers null for zero bytes: a variant without a weave fails.
            EXPECT_EQ(s.code, variant == (second ? 1 : 0) ? 0 : 139) << int(key) << " variant " << variant;
        }
    }
}

TEST(Blocks, VersionZeroHasNoExtentFlagByte) {
    FakeTable fake;
    Bytes& b = fake.blocks[32];
    b.erase(b.begin() + 164);
    Put16(b, 2, 0);
    EXPECT_EQ(Start(fake, 32).code, 0);
    // The same bytes read as version 1 put every later field one byte off.
    Put16(b, 2, 1);
    EXPECT_NE(Start(fake, 32).code, 0);
}

// As signed 16-bit values 32768 and 40000 are negative (40000 reads as -25536). No code bytes are
// supplied for them, so a reader that took any would consume the fields that follow.
TEST(Blocks, EdgeColourCountsZeroAndFrom32768ReadNoCodes) {
    for (int n2 : {0, 2, 32768, 40000}) {
        FakeTable fake;
        Bytes& b = fake.blocks[32];
        b[161] = 1; // edge processing kind 1
        Bytes edge(12 + 2 + 2 + 1 + 2);
        Put32(edge, 0, 3);
        Put32(edge, 4, 40);
        Put32(edge, 8, 20);
        Put16(edge, 12, 1);
        Put16(edge, 14, 1);
        edge[16] = 4;
        Put16(edge, 17, n2);
        if (n2 == 2)
            edge.insert(edge.end(), {0, 1});
        // The edge data goes between the dot entries and the two-row table, moving the rest of the
        // block by 19 bytes, or by 21 with the two codes.
        size_t at = DotEntriesEnd(b);
        b.insert(b.begin() + long(at), edge.begin(), edge.end());
        EXPECT_EQ(Start(fake, 32).code, 0) << n2;
    }
}

TEST(Blocks, UnnamedWeavesAreSkippedAndTheKeptOneRenumbered) {
    FakeTable fake;
    Bytes& b = fake.blocks[65];
    size_t sizesAt = WeaveSizesAt(b);
    int32_t size = Get32(b, sizesAt);
    Bytes table(b.begin() + long(sizesAt) + 4, b.end());
    // Holds only if the shipped block has a single weave table that runs to its end; the
    // rebuilding below relies on that.
    ASSERT_EQ(table.size(), size_t(size));
    Bytes junk(37, 0xEE); // never read: skipped by its size
    b.resize(sizesAt);
    // All sizes come first, then the tables in the same order, so the real table becomes number 1
    // and is reached by stepping over 37 bytes.
    for (int32_t s : {int32_t(junk.size()), size, int32_t(junk.size())}) {
        b.resize(b.size() + 4);
        Put32(b, b.size() - 4, s);
    }
    b.insert(b.end(), junk.begin(), junk.end());
    b.insert(b.end(), table.begin(), table.end());
    b.insert(b.end(), junk.begin(), junk.end());
    Put16(b, 474, 3);
    Put16(b, 434, 1); // variant 0 names table 1 twice
    Put16(b, 436, 1);
    Started s = Start(fake, 65);
    EXPECT_EQ(s.code, 0);
    EXPECT_EQ(s.weaves, 1);
    // The kept table is numbered by its place among the kept ones, so table 1 becomes weave 0, and
    // naming it twice still loads it once.
    EXPECT_EQ(s.firstWeave, 0);
    EXPECT_EQ(s.positionOffset, 30);
    // Naming a junk table reads it, and its sizes do not hold.
    Put16(b, 438, 2);
    EXPECT_EQ(Start(fake, 65).code, 72);
}

TEST(Blocks, TheFirstEntryOfAKeyWins) {
    FakeTable fake;
    Bytes& index = fake.blocks[256];
    // Entries are the last 50 bytes; entry 1 (block 33) becomes a second key 32 pointing at block 65.
    size_t entry1 = index.size() - 50 + 5;
    // An entry is a key byte, a 16-bit block number and two more bytes, so entry 1 starts 45 bytes
    // before the end.
    index[entry1] = 32;
    Put16(index, entry1 + 1, 65);
    Started s = Start(fake, 32);
    EXPECT_EQ(s.code, 0);
    // Block 65 is a 720 dpi mode, so 360 shows that the earlier entry was used.
    EXPECT_EQ(s.hRes, 360);
}

TEST(Blocks, MissingUnknownAndShortBlocks) {
    // Codes 111, 121 and 131 stand for an absent index, colour map or pass layout, and 70, 71 and
    // 72 for one whose contents do not hold; 114 is a key the index does not list. The lambdas
    // capture nothing, which lets them convert to the plain function pointer.
    struct Case {
        const char* what;
        void (*change)(std::map<uint32_t, Bytes>&);
        uint8_t key;
        int32_t code;
    } cases[] = {
        {"no index", [](auto& b) { b.erase(256); }, 32, 111},
        {"no colour map", [](auto& b) { b.erase(257); }, 32, 121},
        {"no pass layout", [](auto& b) { b.erase(32); }, 32, 131},
        {"unknown key", [](auto&) {}, 'Z', 114},
        {"index of kind 2", [](auto& b) { b[256][0] = 2; }, 32, 70},
        {"colour map version 3", [](auto& b) { b[257][2] = 3; }, 32, 71},
        {"pass layout version 3", [](auto& b) { b[32][2] = 3; }, 32, 72},
        {"index cut in its entries", [](auto& b) { b[256].resize(b[256].size() - 3); }, 72, 70},
        {"index cut in its patterns", [](auto& b) { b[256].resize(100); }, 32, 70},
        {"colour map cut", [](auto& b) { b[257].resize(21); }, 32, 71},
        {"pass layout cut in its weave", [](auto& b) { b[32].resize(b[32].size() - 1); }, 32, 72},
        {"pass layout cut in its fixed part", [](auto& b) { b[32].resize(300); }, 32, 72},
        {"header only", [](auto& b) { b[256].resize(16); }, 32, 70},
        {"weave size beyond the block",
         [](auto& b) {
             Bytes& p = b[32];
             Put32(p, WeaveSizesAt(p), 1 << 30);
         },
         32, 72},
        {"colour count beyond the block", [](auto& b) { Put16(b[32], 432, 30000); }, 32, 72},
        {"dot entry count beyond the block", [](auto& b) { Put16(b[32], 150, 30000); }, 32, 72},
        {"segment count beyond the weave",
         [](auto& b) {
             Bytes& p = b[32];
             // The first 4 steps over the single weave size, the second to the segment count
             // inside the table.
             Put32(p, WeaveSizesAt(p) + 4 + 4, 1000);
         },
         32, 72},
    };
    for (const Case& c : cases) {
        std::map<uint32_t, Bytes> blocks = ShippedBlocks();
        c.change(blocks);
        FakeTable fake(blocks);
        EXPECT_EQ(Start(fake, c.key).code, c.code) << c.what;
    }
}

// Every allocation of the reader failing in turn: its code, nothing left allocated, blocks given back.
TEST(Blocks, EachAllocationFailureReturnsItsCode) {
    // The successful run counts the allocations, so failing number k for each k below that total
    // reaches them one after another. Start repeats its leak check for each.
    FakeTable probe;
    ASSERT_EQ(Start(probe, 65).code, 0);
    const int total = probe.allocations;
    std::set<int32_t> codes;
    for (int k = 0; k < total; ++k) {
        FakeTable fake;
        fake.failAllocationAt = k;
        int32_t code = Start(fake, 65).code;
        EXPECT_NE(code, 0) << "allocation " << k;
        codes.insert(code);
    }
    // Allocations may share a code, hence a set rather than a sequence. 301 and 302 are the raster
    // writer's kWriterAlloc and kWriterBuffers.
    for (int32_t code : {31,  101, 112, 115, 122, 161, 172, 136, 137, 138, 139,
                         142, 151, 32,  201, 401, 402, 403, 404, 301, 302, 35})
        EXPECT_TRUE(codes.count(code)) << code;
}

} // namespace
