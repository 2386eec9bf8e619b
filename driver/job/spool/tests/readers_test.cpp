// Block list, figure and image geometry, bitmap lengths and blocks, tone and lightening, colour
// matching against transicc, and the image holder's temporary files.
#include "bitmap_blocks.h"
#include "bitmap_holders.h"
#include "image_placement.h"
#include "spool_store.h"
#include "job_context.h"
#include "record_readers.h"
#include "vkr/icm.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include "test_bytes.h"
#include "transicc.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

using jobtest::Bytes;
using jobtest::put;
using jobtest::transicc;

// A block of 4 slots spends slot 0 on the link to the next block and holds three entries. Entry 5
// is therefore in block 5 / 3 = 1, counted from 0, at slot 5 % 3 + 1 = 3. Index 8 would fall in
// the third block's last slot, which is still unfilled, so the lookup has to go by the number of
// entries and not by the room in the blocks.
TEST(Readers, BlockListFindsEntriesAcrossBlocks) {
    ChainedBlockList* list = BlockListCreate(4);
    ASSERT_NE(list, nullptr);
    int entries[8];
    for (int& e : entries)
        ASSERT_TRUE(BlockListAppend(list, &e));
    EXPECT_EQ(BlockListAt(list, 5), &entries[5]);
    EXPECT_EQ(list->cursor, 5u);
    auto** second = static_cast<void**>(list->first[0]);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second[3], &entries[5]) << "entry 5 lives in block 2, slot 3";
    EXPECT_EQ(BlockListAt(list, 8), nullptr);
    BlockListDestroy(list);
}

// Packs the values as consecutive 16-bit fields; writing at the current size makes the buffer
// grow.
Bytes points16(std::initializer_list<int16_t> v) {
    Bytes b;
    for (int16_t x : v)
        put(b, b.size(), x);
    return b;
}

// Bounds are checked for each figure layout, then the figure is moved by (10, 100) and its bounds
// are taken again, so both functions must read a layout the same way.
TEST(Readers, FigureBoundsAndOffsets) {
    struct Case {
        uint16_t kind;
        uint32_t count;
        Bytes data;
        FigureRect bounds;
    };
    // Two runs, each with four 16-bit head fields and then as many x values as its first field
    // says. The first covers y 4 to 9 with x 300 and 100, the second y 1 to 6 with x 150, so the
    // bounds are 100 to 300 and 1 to 9. The x values are out of order on purpose: the bounds may
    // not rely on sorting.
    Bytes runs = points16({2, 4, 9, 0, 300, 100, 1, 1, 6, 0, 150});
    // The part sizes, 1 and 2 points, come first as 32-bit counts; the points (3, 4), (-1, 9) and
    // (5, 5) follow for both parts together.
    Bytes parts;
    put<uint32_t>(parts, 0, 1);
    put<uint32_t>(parts, 4, 2);
    for (int16_t v : {3, 4, -1, 9, 5, 5})
        put(parts, parts.size(), v);
    // Kind 4 has a single row, 30, so its bottom is 31, and kind 256 likewise ends one past its
    // point. Kinds 1 and 3 give the plain lowest and highest coordinates. An unknown kind such as
    // 99 succeeds with an empty rectangle.
    const Case cases[] = {
        {4, 3, points16({7, 30, 12, 5, 9, 20}), {5, 30, 20, 31}},
        {1, 3, points16({4, 9, -2, 7, 5, 1}), {-2, 1, 5, 9}},
        {3, 2, points16({1, 2, 3, 4}), {1, 2, 3, 4}},
        {256, 1, points16({8, 9}), {8, 9, 9, 10}},
        {5, 2, runs, {100, 1, 300, 9}},
        {0x4014, 2, parts, {-1, 4, 5, 9}},
        {99, 2, points16({1, 2, 3, 4}), {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        FigureRect r;
        ASSERT_TRUE(FigureBounds(c.kind, c.count, c.data.data(), c.data.size(), false, r));
        using Quad = std::array<int32_t, 4>;
        Quad got{r.left, r.top, r.right, r.bottom};
        Quad want{c.bounds.left, c.bounds.top, c.bounds.right, c.bounds.bottom};
        EXPECT_EQ(got, want);
        // The move changes the data in place, so it works on a copy and the case stays as written.
        Bytes moved = c.data;
        ASSERT_TRUE(FigureOffset(c.kind, c.count, moved.data(), moved.size(), false, 10, 100));
        FigureRect m;
        ASSERT_TRUE(FigureBounds(c.kind, c.count, moved.data(), moved.size(), false, m));
        // Kind 99 has no known points to move, so its bounds stay empty and the shift cannot be
        // seen.
        if (c.kind != 99) {
            EXPECT_EQ(m.left, r.left + 10);
            EXPECT_EQ(m.bottom, r.bottom + 100);
        }
    }
    FigureRect r;
    // Three 16-bit points need 12 bytes and only 4 are there.
    Bytes shortData = points16({1, 2});
    EXPECT_FALSE(FigureBounds(1, 3, shortData.data(), shortData.size(), false, r)) << "points past the data";
    // A run count of -1 has to be refused as negative; taken as unsigned it would ask for 65535
    // values.
    Bytes badRun = points16({-1, 0, 0, 0});
    EXPECT_FALSE(FigureBounds(5, 1, badRun.data(), badRun.size(), false, r));
}

// The target runs from (10, 20) to (110, 70), so it measures 100 by 50; the source measures 400 by
// 100. A scale is the source size over the target size times 50000: 400 / 100 gives 200000 and 100
// / 50 gives 100000.
TEST(Readers, ImageGeometryTakesTheDestinationAtByteFour) {
    Bytes rec(12 + 8);
    rec[0] = 0x41, rec[1] = 0x1, rec[3] = 2;
    for (auto [at, v] : std::initializer_list<std::pair<size_t, int16_t>>{
             {4, 10}, {6, 20}, {8, 110}, {10, 70}, {12, 0}, {14, 0}, {16, 400}, {18, 100}})
        put(rec, at, v);
    EXPECT_EQ(ImageTargetSize(rec.data()).x, 100);
    EXPECT_EQ(ImageTargetSize(rec.data()).y, 50);
    EXPECT_EQ(ImageTargetOrigin(rec.data()).x, 10);
    EXPECT_EQ(ImageSourceSize(rec.data()).x, 400);
    EXPECT_EQ(ImageScale(rec.data()).x, 200000);
    EXPECT_EQ(ImageScale(rec.data()).y, 100000);
    EXPECT_EQ(ImageRotation(rec.data()), 2);
    // Without bit 0 in the flags the same bytes no longer count as a source rectangle, so the
    // source size and the scale are both 0.
    rec[1] = 0;
    EXPECT_EQ(ImageSourceSize(rec.data()).x, 0);
    EXPECT_EQ(ImageScale(rec.data()).x, 0);
}

// The short form keeps its length in the 16-bit field at byte 2. A zero there moves the length to
// the 32-bit field at byte 4, where 5 bytes behind a 16-byte head make 21, rounded up to 24. A
// record with fewer bytes available than that gives 0.
TEST(Readers, BitmapDataLengths) {
    Bytes shortForm(20);
    put<uint16_t>(shortForm, 2, 10);
    EXPECT_EQ(BitmapDataLength(shortForm.data(), 20), 20u);
    EXPECT_EQ(BitmapDataLength(shortForm.data(), 19), 0u);
    Bytes longForm(24);
    put<uint32_t>(longForm, 4, 5);
    EXPECT_EQ(BitmapDataLength(longForm.data(), 24), 24u);
    // The largest count must not wrap round when the head and the rounding are added, or a tiny
    // length would pass.
    put<uint32_t>(longForm, 4, 0xFFFFFFFF);
    EXPECT_EQ(BitmapDataLength(longForm.data(), 24), 0u);
}

// Lays out a 28-byte head, the colour table and the pixels. The table and pixel sizes in the head
// are taken from the vectors, so a test can make only the kind, the dimensions and the row size
// disagree with the data.
Bytes block(uint16_t kind, uint32_t width, uint32_t height, uint32_t rowBytes, Bytes table, Bytes pixels) {
    BitmapBlock h{kind,
                  0,
                  width,
                  height,
                  rowBytes,
                  static_cast<uint32_t>(table.size()),
                  static_cast<uint32_t>(pixels.size()),
                  0};
    Bytes b(sizeof h);
    std::memcpy(b.data(), &h, sizeof h);
    b.insert(b.end(), table.begin(), table.end());
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

TEST(Readers, BitmapBlocksAreCheckedBeforeUse) {
    struct Case {
        const char* name;
        Bytes b;
        uint64_t available;
        bool ok;
    };
    // Three pixels of 24 bits take 9 bytes, padded to 12 a row, so two rows need 24. The failing
    // cases each break one rule: 8-byte rows, 20 pixel bytes, 51 of 52 bytes available, 257 table
    // entries where 8-bit pixels can reach 256, a kind that does not exist, and 27 bytes for a
    // 28-byte head.
    const Case cases[] = {
        {"good", block(5, 3, 2, 12, {}, Bytes(24)), 28 + 24, true},
        {"rows too short", block(5, 3, 2, 8, {}, Bytes(16)), 28 + 16, false},
        {"pixels too few", block(5, 3, 2, 12, {}, Bytes(20)), 28 + 20, false},
        {"past the record", block(5, 3, 2, 12, {}, Bytes(24)), 28 + 23, false},
        {"table too large", block(2, 4, 1, 4, Bytes(257 * 4), Bytes(4)), 28 + 257 * 4 + 4, false},
        {"unknown kind", block(9, 1, 1, 4, {}, Bytes(4)), 32, false},
        {"cut head", block(5, 1, 1, 4, {}, Bytes(4)), 27, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckBitmapBlock(c.b.data(), c.available), c.ok);
    }
}

TEST(Readers, ExpansionsTo24Bits) {
    // Kind 4, 3 pixels by 2 rows, default masks: 0x7FFF is white.
    Bytes px;
    // Each row holds three 16-bit pixels, 6 bytes, and a zero word that pads it to 8.
    for (int i = 0; i < 2; ++i) {
        for (int x = 0; x < 3; ++x)
            put<uint16_t>(px, px.size(), x == 0 ? 0x7FFF : 0x001F);
        put<uint16_t>(px, px.size(), 0);
    }
    Bytes b16 = block(4, 3, 2, 8, {}, px);
    ImageHolder holder;
    ASSERT_TRUE(holder.FromRecord(b16.data(), b16.size(), 0));
    BitmapBlock* out = holder.Block();
    EXPECT_EQ(out->kind, 5);
    EXPECT_EQ(out->rowBytes, 12u);
    EXPECT_EQ(out->pixelBytes, 24u);
    const uint8_t* p = reinterpret_cast<uint8_t*>(out) + sizeof(BitmapBlock);
    // White gives three times 255. In 0x001F only the low five bits are set, which are blue, and
    // 31 widens to 255.
    EXPECT_EQ(Bytes(p, p + 6), (Bytes{255, 255, 255, 255, 0, 0})) << "blue first";
    EXPECT_EQ(holder.flags & ImageHolder::kOwns, uint32_t{ImageHolder::kOwns});

    // Indexed to 24 bits keeps the width.
    Bytes table = {1, 2, 3, 0, 4, 5, 6, 0};
    // Pixels 1, 0, 1 pick the second, first and second table entry; the fourth byte only pads the
    // row.
    Bytes b8 = block(2, 3, 1, 4, table, {1, 0, 1, 0});
    ImageHolder palette;
    ASSERT_TRUE(palette.FromRecord(b8.data(), b8.size(), 1));
    EXPECT_EQ(palette.Block()->width, 3u);
    EXPECT_EQ(palette.Block()->rowBytes, 12u);
    const uint8_t* q = reinterpret_cast<uint8_t*>(palette.Block()) + sizeof(BitmapBlock);
    EXPECT_EQ(Bytes(q, q + 9), (Bytes{4, 5, 6, 1, 2, 3, 4, 5, 6}));
    // With 0 as the last argument an indexed bitmap is not expanded, and the holder points
    // straight at the record, whose bytes must then outlive it. The 16-bit bitmap above was
    // expanded even with 0.
    ImageHolder inPlace;
    ASSERT_TRUE(inPlace.FromRecord(b8.data(), b8.size(), 0));
    EXPECT_EQ(reinterpret_cast<uint8_t*>(inPlace.Block()), b8.data());
}

TEST(Readers, ToneAndLightening) {
    // With both settings at 0 the curve must give back all 256 values unchanged.
    for (int v = 0; v < 256; ++v) {
        uint8_t x = static_cast<uint8_t>(v);
        ASSERT_EQ(ToneCurveByte(&x, 0, 0), 1);
        ASSERT_EQ(x, v);
    }
    uint8_t x = 77;
    // Settings outside -50 to 50 return 0 and leave the byte as it was.
    EXPECT_EQ(ToneCurveByte(&x, 51, 0), 0);
    EXPECT_EQ(ToneCurveByte(&x, 0, 51), 0);
    EXPECT_EQ(ToneCurveByte(&x, -51, 0), 0);
    EXPECT_EQ(x, 77);
    x = 0;
    ToneCurveByte(&x, 0, 50);
    EXPECT_EQ(x, 50) << "brightness lifts black";
    // Even at the ends of the range a darker value must stay darker than a lighter one, so 60 may
    // not reach or pass 200.
    for (int a : {-50, -20, 20, 50}) {
        uint8_t lo = 60, hi = 200;
        ToneCurveByte(&lo, a, 10);
        ToneCurveByte(&hi, a, 10);
        EXPECT_LT(lo, hi) << a;
    }
    Bytes table = {0, 0, 0, 0, 200, 100, 255, 0};
    Bytes b = block(2, 1, 1, 4, table, {0, 0, 0, 0});
    auto* head = reinterpret_cast<BitmapBlock*>(b.data());
    LightenBlock(head, 100, 0, 0);
    EXPECT_EQ(Bytes(b.begin() + 28, b.begin() + 36), table) << "100 percent without fill changes nothing";
    // Blue and green go halfway to 255, rounded up: 0 to 128, 200 to 228 and 100 to 178. Red, the
    // channel of the fill, ends at 255 in both entries, and the unused fourth byte stays 0.
    LightenBlock(head, 50, 0x0000FF, 1); // red, which the table holds as blue, green, red
    EXPECT_EQ(Bytes(b.begin() + 28, b.begin() + 36), (Bytes{128, 128, 255, 0, 228, 178, 255, 0}));
}

// Job code 2 has to agree with lcms intent 0, perceptual, and code 3 with intent 1, relative
// colorimetric. A difference of 1 is allowed for rounding between the two engines.
TEST(Readers, MatchingAgreesWithTransicc) {
    vkr::testing::Machine machine;
    // The transform below names its profiles without a folder, so they must be installed on the
    // test machine first.
    ASSERT_TRUE(vkr::icm::installProfiles(machine.root(), VKR_ICC_DIR));
    auto job = std::make_unique<JobContext>();
    std::memset(job.get(), 0, sizeof(JobContext));
    const std::string dir = VKR_ICC_DIR;
    struct Case {
        int code, lcmsIntent;
    };
    for (Case c : {Case{2, 0}, Case{3, 1}}) {
        SCOPED_TRACE(c.code);
        HTRANSFORM t = CreateJobTransform(job.get(), u"AdobeRGB1998.icc", u"VKR22RGB.icc", c.code);
        ASSERT_NE(t, nullptr);
        for (std::array<int, 3> rgb : {std::array<int, 3>{255, 128, 0}, {10, 200, 90}, {128, 128, 128}}) {
            auto want = transicc(dir + "/AdobeRGB1998.icc", dir + "/VKR22RGB.icc", c.lcmsIntent, rgb);
            // Matching overwrites the fields with the result, so they are filled afresh for each
            // colour.
            uint16_t fields[3] = {uint16_t(rgb[0]), uint16_t(rgb[1]), uint16_t(rgb[2])};
            ASSERT_TRUE(MatchColour(fields, t));
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(fields[i], want[i], 1) << i;
            // The same colour as a 24-bit bitmap (blue, green, red).
            Bytes b = block(5, 1, 1, 4, {}, {uint8_t(rgb[2]), uint8_t(rgb[1]), uint8_t(rgb[0]), 0});
            ASSERT_TRUE(MatchBitmap(reinterpret_cast<BitmapBlock*>(b.data()), t));
            // Pixels begin behind the 28-byte head in blue, green, red order, so red is compared
            // at byte 30 and blue at byte 28.
            EXPECT_NEAR(b[28 + 2], want[0], 1);
            EXPECT_NEAR(b[28 + 0], want[2], 1);
        }
        DeleteColorTransform(t);
    }
}

TEST(Readers, ImageFilesOnlyFromThePagesSpoolFolder) {
    vkr::testing::Machine machine;
    auto folder = machine.path(u"C:\\spool");
    std::filesystem::create_directories(folder);
    Bytes b = block(5, 1, 1, 4, {}, {1, 2, 3, 0});
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before a holder reads it.
    auto write = [&](const std::filesystem::path& p) {
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
    };
    write(folder / "img.tmp");
    // The same valid bitmap lies outside the folder, so a refusal there comes from the location
    // and not from a missing or broken file.
    write(machine.path(u"C:\\img.tmp"));
    std::filesystem::create_directories(folder / "dir.tmp");
    struct Case {
        const char* path;
        bool loads;
    };
    // The second path starts with the folder's name but leaves it through the dots, so comparing
    // prefixes alone would let it pass.
    for (Case c : {Case{"C:\\img.tmp", false}, Case{"C:\\spool\\..\\img.tmp", false},
                   Case{"C:\\spool\\dir.tmp", false}, Case{"C:\\spool\\none.tmp", false},
                   Case{"C:\\spool\\img.tmp", true}}) {
        SCOPED_TRACE(c.path);
        ImageHolder h;
        EXPECT_EQ(h.FromFile(c.path, u"C:\\spool", true), c.loads);
        if (c.loads) {
            EXPECT_EQ(h.Block()->width, 1u);
            EXPECT_FALSE(std::filesystem::exists(folder / "img.tmp")) << "deleted after reading";
        }
    }
    EXPECT_TRUE(std::filesystem::exists(machine.path(u"C:\\img.tmp"))) << "a file outside is left alone";
    EXPECT_FALSE(ImageHolder().FromFile("C:\\spool\\img.tmp", u"", false)) << "a memory page has no folder";
}

} // namespace

namespace {

// Gives each test a zeroed job with its own bitmap heap and, after page(), a store over a memory
// page.
class Holders : public ::testing::Test {
protected:
    void SetUp() override {
        job = std::make_unique<JobContext>();
        std::memset(job.get(), 0, sizeof(JobContext));
        job->bitmapHeap = HeapCreate(0, 4088, 0);
        job->record.bitmapTableCapacity = 4;
    }
    void TearDown() override {
        delete store;
        HeapDestroy(job->bitmapHeap);
    }
    // The store keeps a pointer into block, so block is a member and must not change while the
    // store is in use.
    void page(const Bytes& payload) {
        block.assign(kSpoolHeaderSize, 0);
        block.insert(block.end(), payload.begin(), payload.end());
        store = new SpoolStore(job.get());
        ASSERT_EQ(store->SetMemoryPage(block.data(), static_cast<int32_t>(block.size())), 1);
    }
    std::unique_ptr<JobContext> job;
    SpoolStore* store = nullptr;
    Bytes block;
};

// The first field of each bitmap is its cache id. A bitmap with id 0 is used where it lies in the
// page, while one with an id gets its own copy. The page is 20 + 24 = 44 bytes, so offset 40
// leaves too little for a head and sets the bad-record error.
TEST_F(Holders, CachedBitmapsAreCopiedAndTheTableFreesThem) {
    Bytes bitmaps(20 + 24);
    put<uint16_t>(bitmaps, 0, 0);  // not cached
    put<uint16_t>(bitmaps, 2, 10); // short form, 20 bytes
    put<uint16_t>(bitmaps, 20, 3); // cache id 3
    put<uint16_t>(bitmaps, 22, 0);
    put<uint32_t>(bitmaps, 24, 6); // long form, 22 -> 24 bytes
    page(bitmaps);
    BitmapHolder* plain = BitmapHolder::Create(job.get(), &store, 0);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->length, 20u);
    EXPECT_EQ(plain->ByteLength(), 10u);
    EXPECT_EQ(plain->Bitmap(), block.data() + kSpoolHeaderSize);
    BitmapHolder* cached = BitmapHolder::Create(job.get(), &store, 20);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->length, 24u);
    EXPECT_NE(cached->Bitmap(), block.data() + kSpoolHeaderSize + 20) << "a cached bitmap is copied";
    EXPECT_EQ(cached->ByteLength(), 6u);
    EXPECT_EQ(BitmapHolder::Create(job.get(), &store, 40), nullptr) << "runs past the page";
    EXPECT_EQ(job->pageError, kPageErrorBadRecord | kPageErrorAny);

    BitmapTable* table = CreateBitmapTable(job.get());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->capacity, 4u);
    // The table takes over both holders, copied or not, so the test does not free them itself.
    table->entries[0] = cached;
    table->entries[1] = plain;
    FreeBitmapTable(table); // leak-free under the sanitizer
}

// The kind 3 block has no table, so its first pixel is byte 28 and must come out as the tone curve
// alone would change it. An empty result for settings of 0 means there is nothing to adjust.
TEST(Readers, AdjustedCopiesAndPlacementScales) {
    Bytes b = block(3, 2, 1, 4, {}, {60, 200, 0, 0});
    auto copy = AdjustedCopy(reinterpret_cast<BitmapBlock*>(b.data()), 20, 10);
    ASSERT_EQ(copy.size(), b.size());
    EXPECT_EQ(b[28], 60) << "the original stays";
    uint8_t lo = 60;
    ToneCurveByte(&lo, 20, 10);
    EXPECT_EQ(copy[28], lo);
    EXPECT_TRUE(AdjustedCopy(reinterpret_cast<BitmapBlock*>(b.data()), 0, 0).empty());
    // 300 over 600 times 50000 gives 25000, and 10 pixels at that scale become 10 * 25000 / 50000
    // = 5. The zero extent gives a scale of 0, not a division by zero.
    ImagePlacement p{0, 0, 300, 100, 0, 0, 600, 0};
    ScalePair s = ImageScaleOfPlacement(p);
    EXPECT_EQ(s.sx, 25000);
    EXPECT_EQ(s.sy, 0);
    EXPECT_EQ(ToImagePixels(10, s.sx), 5);
}

} // namespace

namespace {

// In these cases two greys starting with black give 0x2000, and greys without black 0x1000, with
// 0x8000 added below three entries. A single coloured entry is enough for 0x4000. An operation
// that does not read the source gives 0 whatever the table holds.
TEST(Readers, ColourTablesAreClassedForSourceOperations) {
    struct Case {
        Bytes table;
        uint32_t rop, flags;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 255, 255, 255, 0}, 0xCC, 0x2000},
        {{0, 0, 0, 0, 128, 128, 128, 0}, 0xCC, 0x2000},
        {{10, 10, 10, 0, 128, 128, 128, 0, 20, 20, 20, 0}, 0xCC, 0x1000},
        {{10, 10, 10, 0, 128, 128, 128, 0}, 0xCC, 0x9000}, // fewer than three entries
        {{10, 10, 10, 0, 1, 2, 3, 0}, 0xCC, 0x4000},
        {{5, 5, 5, 0}, 0xCC, 0x9000},
        {{1, 2, 3, 0}, 0xF0, 0}, // pattern copy does not read the source
    };
    for (const auto& c : cases) {
        Bytes b = block(2, 1, 1, 4, c.table, {0, 0, 0, 0});
        EXPECT_EQ(ClassifyColourTable(reinterpret_cast<BitmapBlock*>(b.data()), c.rop), c.flags);
    }
}

} // namespace
