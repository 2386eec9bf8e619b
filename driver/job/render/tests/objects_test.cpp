// The drawing objects against a recording output table: path bookkeeping, pens, brushes and colours
// with matching and tone, bit-block and image objects, the raster-operation classes, the bitmap table
// store and the object cache, page placement and the image trims.
#include "bitmap_blocks.h"
#include "bitmap_holders.h"
#include "drawing_objects.h"
#include "image_placement.h"
#include "job_context.h"
#include "object_cache.h"
#include "output_bridge.h"
#include "page_layout.h"
#include "page_renderer.h"
#include "spool_page_writer.h"
#include "spool_store.h"
#include "vkr/icm.h"
#include "vkr/testing/machine.h"

#include "test_bytes.h"
#include "transicc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using jobtest::Bytes;
using jobtest::put;
using jobtest::transicc;

// What reached the output table, by operation.
struct Sent {
    // The output slots are captureless lambdas turned into plain function pointers, so what they
    // record has to be static. It outlives a test, which is why SetUp clears it.
    static inline std::map<std::string, std::vector<Bytes>> calls;
    static inline std::vector<uint32_t> dropped; // numbers given to slot 12
    // Copies the bytes rather than keeping the pointer, because a record may be a working copy
    // that is gone once the play ends. The 1 is what the objects under test see as the slot's
    // success.
    static int32_t keep(const char* op, const uint8_t* rec, uint32_t size) {
        calls[op].push_back(Bytes(rec, rec + size));
        return 1;
    }
};

// One zeroed job with one renderer and a recording output table. Tests build records through
// page(), then check what Sent caught, what the job's fields hold, or how the spool bytes in block
// were changed.
class Objects : public ::testing::Test {
protected:
    void SetUp() override {
        job = std::make_unique<JobContext>();
        std::memset(job.get(), 0, sizeof(JobContext));
        job->objectHeap = HeapCreate(0, 0, 0);
        job->bitmapHeap = HeapCreate(0, 0, 0);
        job->record.logicalWidth = 1000;
        job->record.logicalHeight = 2000;
        job->record.sheetWidth = 1000;
        job->record.sheetHeight = 2000;
        job->record.resolutionX = job->record.resolutionY = 360;
        std::memset(&renderer, 0, sizeof renderer);
        renderer.job = job.get();
        // The renderer holds the address of the job's slot, not the store itself, so page() can
        // replace the store without touching the renderer.
        renderer.storeSlot = &job->spoolStores[0];
        // Right and bottom are the last pixels of the 1000 x 2000 page; left and top stay 0 from
        // the memset.
        renderer.pageClip[2] = 999, renderer.pageClip[3] = 1999;
        job->renderers[0] = &renderer;
        // Slots not set below stay null, so an operation a test reaches unexpectedly has nowhere
        // to go. It comes from calloc and must go back through free.
        table = static_cast<OutputOpsTable*>(std::calloc(1, sizeof(OutputOpsTable)));
        table->slots.pathBegin = [](JobContext*, const uint8_t* r, uint32_t n) {
            return Sent::keep("begin", r, n);
        };
        table->slots.pathEnd = [](JobContext*, const uint8_t* r, uint32_t n) {
            return Sent::keep("end", r, n);
        };
        // This slot's size leaves out the 8-byte head, while the pointer is at the head. Adding 8
        // records the whole figure, which lets a test compare it with a figure16 record directly.
        table->slots.pathFigure = [](JobContext*, const uint8_t* r, const void*, uint32_t n) {
            return Sent::keep("figure", r, n + 8);
        };
        table->slots.setPen = [](JobContext*, const uint8_t* r, uint32_t n) {
            return Sent::keep("pen", r, n);
        };
        table->slots.setBrush = [](JobContext*, const uint8_t* r, uint32_t n) {
            return Sent::keep("brush", r, n);
        };
        table->slots.setColor = [](JobContext*, const uint8_t* r, uint32_t n) {
            return Sent::keep("colour", r, n);
        };
        table->slots.setClip = [](JobContext*, const uint8_t* r, uint32_t n) {
            return Sent::keep("clip", r, n);
        };
        // Head and bitmap arrive separately and are kept under two names; only the bitmap's length
        // is passed in, so the head is taken as its fixed 16 bytes.
        table->slots.blit = [](JobContext*, const uint8_t* r, const uint8_t* b, uint32_t n) {
            Sent::keep("blit", r, 16);
            return Sent::keep("blit bitmap", b, n);
        };
        // The block may be null: the call then counts under "image" but adds nothing under "image
        // bitmap".
        table->slots.image = [](JobContext*, const uint8_t* r, const uint8_t* b, uint32_t n, const int32_t*) {
            Sent::keep("image", r, 36);
            return b ? Sent::keep("image bitmap", b, n) : 1;
        };
        table->slots.checkContext = [](JobContext*, uint32_t number) {
            Sent::dropped.push_back(number);
            return 1;
        };
        job->outputTables[1] = table;
        job->currentOutput = 1;
        Sent::calls.clear();
        Sent::dropped.clear();
    }
    // Objects go first, while the store, bitmap table and heaps they were built with still exist;
    // the heaps go last. Most of these pointers are null in tests that never set them, so the free
    // functions are called with null as well.
    void TearDown() override {
        for (PageObject* o : objects)
            DestroyPageObject(o);
        delete job->spoolStores[0];
        FreeBitmapTable(job->bitmapTable);
        CacheFree(static_cast<ObjectCache*>(table->objectCache));
        std::free(table);
        for (HTRANSFORM t : job->transforms)
            if (t)
                DeleteColorTransform(t);
        HeapDestroy(job->objectHeap);
        HeapDestroy(job->bitmapHeap);
    }
    // The records as one memory page, each built into its object in order.
    std::vector<PageObject*>& page(const std::vector<Bytes>& records) {
        // The old objects are destroyed before the block and store behind them are replaced. The
        // returned reference is to the fixture's own list, so a second call to page() changes what
        // an earlier reference shows.
        for (PageObject* o : objects)
            DestroyPageObject(o);
        objects.clear();
        SpoolPageWriter w;
        for (const Bytes& r : records)
            w.Add(r);
        // The store works on this memory in place, so block has to stay alive and unresized as
        // long as the store does. That is also how payload() can show changes made to the spool
        // data.
        block = w.BuildMemory();
        delete job->spoolStores[0];
        job->spoolStores[0] = new SpoolStore(job.get());
        EXPECT_EQ(job->spoolStores[0]->SetMemoryPage(block.data(), int32_t(block.size())), 1);
        uint64_t at = 0;
        for (size_t i = 0; i < records.size(); ++i) {
            PageObject* o = SpoolRecordFactory(&renderer, at);
            EXPECT_NE(o, nullptr);
            if (!o)
                break;
            objects.push_back(o);
            // The next record is found from the length the object worked out itself, so a wrong
            // length makes the following builds start at the wrong offset.
            at += o->length;
        }
        return objects;
    }
    // Takes the same offsets as SpoolRecordFactory, counted from the first record after the spool
    // header.
    uint8_t* payload(size_t at) { return block.data() + kSpoolHeaderSize + at; }
    void useTransforms(uint32_t intent) {
        ASSERT_TRUE(vkr::icm::installProfiles(machine.root(), VKR_ICC_DIR));
        // Every transform slot gets the same pair of profiles, so the expected colour does not
        // depend on which slot an object uses.
        for (HTRANSFORM& t : job->transforms)
            t = CreateJobTransform(job.get(), u"AdobeRGB1998.icc", u"VKR22RGB.icc", intent);
    }
    // Expected colours come from the separate transicc tool rather than the code under test, so
    // comparisons allow a difference of 1 per channel for rounding.
    std::array<int, 3> lcms(std::array<int, 3> rgb) {
        const std::string dir = VKR_ICC_DIR;
        return transicc(dir + "/AdobeRGB1998.icc", dir + "/VKR22RGB.icc", 0, rgb);
    }

    vkr::testing::Machine machine;
    std::unique_ptr<JobContext> job;
    PageRenderer renderer;
    OutputOpsTable* table = nullptr;
    Bytes block;
    std::vector<PageObject*> objects;
};

// Bytes past the given head are zero, so a test only has to write the fields it cares about.
Bytes rec(std::initializer_list<uint8_t> head, size_t size) {
    Bytes b(head);
    b.resize(size);
    return b;
}

// In the record the miter comes before the width, at 4 and 6, the reverse of the parameter order.
Bytes pen(uint16_t width, uint16_t miter, uint32_t colour, uint32_t background = 0, uint8_t flags = 0) {
    Bytes r = rec({0x61, flags}, 16);
    put(r, 4, miter), put(r, 6, width), put(r, 8, colour), put(r, 12, background);
    return r;
}

Bytes figure16(uint16_t kind, uint8_t flags, std::vector<int16_t> points) {
    Bytes r = rec({0x32, flags}, 8);
    put(r, 2, kind);
    // The count is in points, not coordinates: {0, 0, 5, 700} gives 2 and a record of 8 + 8 = 16
    // bytes.
    put(r, 4, uint32_t(points.size() / 2));
    // Writing at r.size() relies on put growing the buffer, two bytes for each coordinate.
    for (int16_t p : points)
        put(r, r.size(), p);
    return r;
}

// A pattern brush with a w x h block of the given kind, rows padded to 4 bytes.
Bytes patternBrush(uint16_t kind, uint32_t w, uint32_t h, uint32_t rowBytes, const Bytes& pixels) {
    Bytes block(28);
    put(block, 0, kind);
    // The image size field is rowBytes * h whatever the length of pixels, which lets a test
    // declare far more data than it supplies. Pixels start after this 28-byte head.
    put(block, 4, w), put(block, 8, h), put(block, 12, rowBytes), put(block, 20, rowBytes * h);
    block.insert(block.end(), pixels.begin(), pixels.end());
    Bytes r = rec({0x62, 0, 3, 0}, 16);
    // The size covers the block's head and pixels; the block itself starts at 16, so its fields
    // sit at 16 + their own offset in the finished brush.
    put(r, 12, uint32_t(block.size()));
    r.insert(r.end(), block.begin(), block.end());
    return r;
}

} // namespace

TEST_F(Objects, RopClassTableOperandsFollowTheTruthTable) {
    // Bit i of a code is its result for pattern = bit 2 of i, source = bit 1, destination = bit 0.
    for (uint32_t code = 0; code < 256; ++code) {
        // For 0xCC, bits 2, 3, 6 and 7 are set, exactly those with source = 1, so the result is
        // the source itself.
        auto result = [code](int p, int s, int d) { return (code >> (p << 2 | s << 1 | d)) & 1; };
        uint32_t used = 0;
        for (int p = 0; p < 2; ++p)
            for (int s = 0; s < 2; ++s)
                for (int d = 0; d < 2; ++d) {
                    // An operand counts as used when flipping it alone changes the result for at
                    // least one setting of the other two. Pattern gives 1, source 2 and
                    // destination 4: 0x5A is pattern XOR destination, hence 5.
                    if (result(p, s, d) != result(1 - p, s, d))
                        used |= 1;
                    if (result(p, s, d) != result(p, 1 - s, d))
                        used |= 2;
                    if (result(p, s, d) != result(p, s, 1 - d))
                        used |= 4;
                }
        EXPECT_EQ(RopClassTable[code] & 0x7, used) << code;
        uint32_t cls = RopClassTable[code] & 0x1F0000;
        // Exactly one class bit may be set; a code with none or two would fail here.
        EXPECT_TRUE(cls == 0x10000 || cls == 0x20000 || cls == 0x40000 || cls == 0x80000 || cls == 0x100000);
    }
    EXPECT_EQ(RopClassTable[0xCC], 0x10002u);
    EXPECT_EQ(RopClassTable[0x5A], 0x20005u);
    EXPECT_EQ(RopClassTable[0xFC], 0x80003u);
    EXPECT_EQ(RopClassTable[0xB8] & 0x1F0000, 0x40000u);
    EXPECT_EQ(RopClassTable[0x66] & 0x1F0000, 0x20000u);
    EXPECT_EQ(RopClassTable[0x96] & 0x1F0000, 0x100000u);
}

TEST_F(Objects, PathBookkeeping) {
    // An end without a begin keeps the count at 0; a begin counts up while objects are built.
    page({rec({0x33}, 4)});
    // No Prepare has run yet, so the count is kept while the factory builds the records.
    EXPECT_EQ(job->openPaths, 0u);
    Bytes begin = rec({0x31, 0x01}, 12);
    put<int16_t>(begin, 4, 0), put<int16_t>(begin, 6, 0), put<int16_t>(begin, 8, 10),
        put<int16_t>(begin, 10, 1500);
    // The page is taller than wide: 1500 > 5 x (2000 / 10), so the path is large and its polylines
    // share one group rectangle.
    job->largePathDivisor = 10;
    auto& o =
        page({begin, figure16(1, 0x1, {0, 0, 5, 700}), figure16(1, 0x2, {2, 800, 9, 1500}), rec({0x33}, 4)});
    EXPECT_EQ(job->openPaths, 0u);
    EXPECT_NE(o[1]->objectFlags & kObjPathMember, 0u);
    // Prepared in page order, because the group rectangle grows from the opening figure to the
    // closing one.
    for (PageObject* p : o)
        ASSERT_EQ(p->Prepare(), 1);
    EXPECT_NE(o[1]->objectFlags & kObjBorrowsBounds, 0u);
    EXPECT_NE(o[2]->objectFlags & kObjClosesGroup, 0u);
    // The union of both polylines: 0..5 by 0..700 and 2..9 by 800..1500 give 0, 0, 9, 1500.
    EXPECT_EQ(std::vector<int32_t>(o[2]->bounds, o[2]->bounds + 4), (std::vector<int32_t>{0, 0, 9, 1500}));
    EXPECT_EQ(job->groupClosers, 1u);
}

TEST_F(Objects, PenHalfWidths) {
    struct Case {
        uint16_t width, miter;
        int32_t half;
    };
    // The results fit width times miter, halved and rounded down, with a miter of 0 acting as 1: 5
    // x 3 / 2 = 7 and 5 x 1 / 2 = 2.
    for (Case c : {Case{5, 3, 7}, Case{5, 1, 2}, Case{5, 0, 2}}) {
        auto& o = page({pen(c.width, c.miter, 0)});
        ASSERT_EQ(o.back()->Prepare(), 1);
        EXPECT_EQ(job->halfPenWidth, c.half) << c.width << " " << c.miter;
    }
}

TEST_F(Objects, PatternsAreEnlargedToTheResolution) {
    // A 2 x 2 8-bit pattern (rows of 4 bytes).
    const Bytes pixels = {1, 2, 0, 0, 3, 4, 0, 0};
    struct Case {
        uint32_t dpi, size;
    };
    // The factor fits dpi / 180 rounded down but at least 2: 720 gives 4, 540 gives 3, and 360 and
    // 200 both give 2. The 2-pixel side becomes 8, 6, 4 and 4.
    for (auto [dpi, size] : {Case{720, 8}, Case{540, 6}, Case{360, 4}, Case{200, 4}}) {
        SCOPED_TRACE(dpi);
        // Only the horizontal resolution changes, yet both width and height are expected to follow
        // it.
        job->record.resolutionX = uint16_t(dpi);
        Sent::calls.clear();
        auto& o = page({patternBrush(2, 2, 2, 4, pixels)});
        ASSERT_EQ(o.back()->Play(), 1);
        const Bytes& sent = Sent::calls["brush"].at(0);
        uint32_t w, h, line, image;
        std::memcpy(&w, sent.data() + 16 + 4, 4);
        std::memcpy(&h, sent.data() + 16 + 8, 4);
        std::memcpy(&line, sent.data() + 16 + 12, 4);
        std::memcpy(&image, sent.data() + 16 + 20, 4);
        EXPECT_EQ(w, size);
        EXPECT_EQ(h, size);
        EXPECT_EQ(image, h * line);
        uint32_t f = size / 2;
        // Each source pixel is an f x f square.
        const uint8_t* px = sent.data() + 16 + 28;
        // Steps of f reach the next source pixel and steps of f * line the next source row. At 720
        // dpi f is 4, so px[3] is still 1 and px[4] is 2.
        EXPECT_EQ(px[0], 1);
        EXPECT_EQ(px[f - 1], 1);
        EXPECT_EQ(px[f], 2);
        EXPECT_EQ(px[f * line], 3);
        EXPECT_EQ(px[f * line + f], 4);
        EXPECT_EQ(payload(0)[16 + 4], 2) << "the spool data keeps its pattern";
    }
}

TEST_F(Objects, HugePatternsPlayAsTheyWere) {
    // 20000 x 20000 at 720 dpi would be 80000 x 80000 bytes: not made, the record plays unchanged.
    job->record.resolutionX = 720;
    // The block declares 400,000,000 pixel bytes but carries 8. Enlarged by 4 each way it would
    // need 6,400,000,000 bytes, more than its 32-bit size field can hold.
    Bytes brush = patternBrush(2, 20000, 20000, 20000, Bytes(8, 7));
    auto& o = page({brush});
    ASSERT_EQ(o.back()->Play(), 1);
    EXPECT_EQ(Sent::calls["brush"].at(0), brush);
}

TEST_F(Objects, ColoursAreMatchedOnceAndTonedOnCopies) {
    useTransforms(2);
    const std::array<int, 3> red = {255, 128, 0}, want = lcms(red);
    // Red is in the lowest byte, so the colour's bytes in a record read red, green, blue.
    const uint32_t colour = uint32_t(red[0]) | uint32_t(red[1]) << 8 | uint32_t(red[2]) << 16;
    // Bit 0x80 of the second byte says the colour is already matched; set in advance, it must keep
    // the colour from being converted.
    Bytes marked = rec({0x62, 0x80, 0, 0}, 12);
    put(marked, 4, colour);
    // The records are 16, 12, 12 and 4 bytes long, so they start at 0, 16, 28 and 40, the offsets
    // given to payload below.
    auto& o = page({pen(1, 0, colour), rec({0x62, 0, 0, 0}, 12), marked, rec({0x63, 255, 128, 0}, 4)});
    ASSERT_EQ(o[0]->Prepare(), 1);
    const uint8_t* p = payload(0);
    EXPECT_NE(p[1] & 0x80, 0) << "the pen is marked matched";
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(p[8 + i], want[i], 1) << "pen colour " << i;
    const uint8_t* m = payload(28);
    EXPECT_EQ(m[4], 255);
    EXPECT_EQ(m[5], 128) << "a marked brush is not matched again";
    // The colour record: matched on a copy at every play, from the same original.
    ASSERT_EQ(o[3]->Play(), 1);
    ASSERT_EQ(o[3]->Play(), 1);
    ASSERT_EQ(Sent::calls["colour"].size(), 2u);
    for (const Bytes& c : Sent::calls["colour"])
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(c[1 + i], want[i], 1);
    // The spool bytes must still hold the original colour; had the first play written its result
    // back, the second would have converted it twice.
    EXPECT_EQ(Bytes(payload(40), payload(44)), (Bytes{0x63, 255, 128, 0}));
    // The job's tone adjustment goes on a copy of the pen.
    job->record.toneOn = 1, job->record.toneContrast = 0, job->record.toneBrightness = 50;
    Bytes before(payload(0), payload(16));
    ASSERT_EQ(o[0]->Play(), 1);
    // p points into the spool data, so this is the matched red. The tone curve is applied after
    // matching, and the expected value is made in the same order.
    uint8_t v = p[8];
    ToneCurveByte(&v, 0, 50);
    EXPECT_EQ(Sent::calls["pen"].back()[8], v);
    EXPECT_EQ(Bytes(payload(0), payload(16)), before) << "toned on a copy";
    job->record.toneBrightness = 51; // out of range: off
    ASSERT_EQ(o[0]->Play(), 1);
    EXPECT_EQ(Sent::calls["pen"].back()[8], p[8]);
}

TEST_F(Objects, BrushColoursAgreeWithTransicc) {
    useTransforms(2);
    const std::array<int, 3> c = {10, 200, 90}, want = lcms(c);
    Bytes brush = rec({0x62, 0, 2, 0}, 12);
    put(brush, 4, uint32_t(c[0] | c[1] << 8 | c[2] << 16));
    put(brush, 8, uint32_t(c[0] | c[1] << 8 | c[2] << 16));
    // Brush colours are matched while the record is built, so the spool data is already changed
    // with no Prepare or Play.
    page({brush});
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(payload(0)[4 + i], want[i], 1);
        EXPECT_NEAR(payload(0)[8 + i], want[i], 1) << "hatch background";
    }
}

TEST_F(Objects, ImageAtSourceCopyIsMatchedOnce) {
    useTransforms(2);
    const std::array<int, 3> c = {255, 128, 0}, want = lcms(c);
    Bytes block(28);
    put<uint16_t>(block, 0, 5);
    put(block, 4, uint32_t(1)), put(block, 8, uint32_t(1)), put(block, 12, uint32_t(4)),
        put(block, 20, uint32_t(4));
    // Pixels are stored blue first, which is why px[2] is compared with the wanted red below.
    block.insert(block.end(), {uint8_t(c[2]), uint8_t(c[1]), uint8_t(c[0]), 0});
    Bytes image = rec({0x42, 0x01, 0xCC, 0xCC}, 20);
    put(image, 12, int32_t(10)), put(image, 16, int32_t(10));
    // These writes grow the record from 20 to 40 bytes; the block follows at 40 and its single
    // pixel at 40 + 28.
    put(image, 28, int32_t(1)), put(image, 32, int32_t(1));
    put(image, 36, uint32_t(block.size()));
    image.insert(image.end(), block.begin(), block.end());
    auto& o = page({image});
    ASSERT_EQ(o[0]->Prepare(), 1);
    const uint8_t* px = payload(40 + 28);
    EXPECT_NE(payload(0)[1] & 0x80, 0);
    EXPECT_NEAR(px[2], want[0], 1);
    EXPECT_NEAR(px[1], want[1], 1);
    EXPECT_NEAR(px[0], want[2], 1);
    const Bytes once(px, px + 3);
    // A second build of the page finds the record marked.
    DestroyPageObject(o[0]);
    // o refers to this same list, so the destroyed object has to leave it or TearDown would
    // destroy it again.
    objects.clear();
    PageObject* again = SpoolRecordFactory(&renderer, 0);
    ASSERT_NE(again, nullptr);
    objects.push_back(again);
    ASSERT_EQ(again->Prepare(), 1);
    // The second build reads bytes that already carry the mark. Without it the colour would go
    // through the transform again and drift.
    EXPECT_EQ(Bytes(px, px + 3), once);
    // Played, the whole image goes out.
    ASSERT_EQ(again->Play(), 1);
    ASSERT_EQ(Sent::calls["image bitmap"].size(), 1u);
}

TEST_F(Objects, FigureInALabelCellIsPlayedRelative) {
    job->jobFlags = kJobLabelSheet;
    renderer.cellOrigin[0] = 100, renderer.cellOrigin[1] = 200;
    Bytes f = figure16(6, 0, {110, 210, 150, 250});
    auto& o = page({f});
    ASSERT_EQ(o[0]->Play(), 1);
    Bytes sent = Sent::calls["figure"].at(0);
    // The cell's origin is taken off each point: 110 - 100 = 10, 210 - 200 = 10, 150 - 100 = 50
    // and 250 - 200 = 50.
    Bytes cell = figure16(6, 0, {10, 10, 50, 50});
    EXPECT_EQ(sent, cell);
    EXPECT_EQ(Bytes(payload(0), payload(f.size())), f) << "the spool data keeps its points";
}

TEST_F(Objects, BitBlocksAndTheBitmapTable) {
    // The capacity is set before CreateBitmapTable, which is given nothing but the job to take it
    // from.
    job->record.bitmapTableCapacity = 4;
    job->bitmapTable = CreateBitmapTable(job.get());
    job->bitmapLimit[0] = job->bitmapLimit[1] = 248;
    EXPECT_EQ(StoreBitmap(job->bitmapTable, nullptr, 0), 0) << "slot 0";
    EXPECT_EQ(StoreBitmap(job->bitmapTable, nullptr, 5), 0) << "past the capacity";
    // Refused slots must leave the cursor where it was.
    EXPECT_EQ(job->bitmapTable->cursor, 0u);
    // Reference 0: no bitmap, empty bounds, a failing play.
    Bytes none = rec({0x24}, 16);
    put(none, 8, int32_t(3)), put(none, 12, int32_t(4));
    // A bitmap with cache id 2, and a later record that names it.
    Bytes bitmap(16);
    put<uint16_t>(bitmap, 0, 2);
    put(bitmap, 4, uint32_t(8)), put(bitmap, 8, uint32_t(8)), put(bitmap, 12, uint32_t(8));
    bitmap.resize(24, 0xFF);
    Bytes carried = rec({0x24}, 16);
    // The field at 4 has three meanings: a positive value is the size of the bitmap that follows,
    // a negative one names a stored bitmap by its id, and 0 means there is none.
    put(carried, 4, int32_t(bitmap.size())), put(carried, 8, int32_t(20)), put(carried, 12, int32_t(30));
    carried.insert(carried.end(), bitmap.begin(), bitmap.end());
    Bytes named = rec({0x24}, 16);
    put(named, 4, int32_t(-2)), put(named, 8, int32_t(40)), put(named, 12, int32_t(50));
    // The carrying record has to come before the one that names its bitmap, or id 2 would not be
    // in the table yet.
    auto& o = page({none, carried, named});
    for (PageObject* p : o)
        ASSERT_EQ(p->Prepare(), 1);
    EXPECT_EQ(std::vector<int32_t>(o[0]->bounds, o[0]->bounds + 4), (std::vector<int32_t>{0, 0, 0, 0}));
    EXPECT_EQ(o[0]->Play(), 0);
    // Position plus the bitmap's 8 x 8 size: 20 + 8 = 28 and 30 + 8 = 38. The record that only
    // names the bitmap gets its size from the table.
    EXPECT_EQ(std::vector<int32_t>(o[1]->bounds, o[1]->bounds + 4), (std::vector<int32_t>{20, 30, 28, 38}));
    EXPECT_EQ(std::vector<int32_t>(o[2]->bounds, o[2]->bounds + 4), (std::vector<int32_t>{40, 50, 48, 58}));
    // Ids count from 1, so id 2 is at index 1. The naming record shares that holder instead of
    // making its own.
    EXPECT_NE(job->bitmapTable->entries[1], nullptr);
    EXPECT_EQ(static_cast<BlitObject*>(o[2])->holder, job->bitmapTable->entries[1]);
    EXPECT_EQ(o[2]->Play(), 1);
    EXPECT_EQ(Sent::calls["blit bitmap"].size(), 1u);
}

TEST_F(Objects, CacheEvictsTheLeastRecentlyUsed) {
    ObjectCache* cache = CacheCreate(job.get(), 2, 1 << 20);
    // Hanging the cache on the output table also hands it to TearDown, which frees it.
    table->objectCache = cache;
    // Three numbered bitmaps.
    std::vector<Bytes> records;
    for (uint16_t id = 1; id <= 3; ++id) {
        Bytes bm(16);
        put(bm, 0, id);
        put(bm, 4, uint32_t(8)), put(bm, 8, uint32_t(8)), put(bm, 12, uint32_t(8));
        bm.resize(24, 0xAA);
        records.push_back(bm);
    }
    // These are bare bitmaps, not drawing records, so the store is filled by hand instead of
    // through page(). At 24 bytes each they start at 0, 24 and 48.
    SpoolPageWriter w;
    for (const Bytes& r : records)
        w.Add(r);
    block = w.BuildMemory();
    job->spoolStores[0] = new SpoolStore(job.get());
    ASSERT_EQ(job->spoolStores[0]->SetMemoryPage(block.data(), int32_t(block.size())), 1);
    std::vector<BitmapHolder*> h;
    for (uint64_t at : {0, 24, 48})
        h.push_back(BitmapHolder::Create(job.get(), &job->spoolStores[0], at));
    CacheUse(cache, h[0], 0);
    CacheUse(cache, h[1], 0);
    CacheUse(cache, h[0], 0); // touched: the second is now the least recent
    EXPECT_TRUE(Sent::dropped.empty());
    uint16_t number;
    std::memcpy(&number, h[1]->Bitmap(), 2);
    // The top bit is not part of the number, so it is masked off before comparing with what slot
    // 12 received.
    const uint32_t secondsNumber = number & 0x7FFF;
    CacheUse(cache, h[2], 0);
    EXPECT_EQ(Sent::dropped, std::vector<uint32_t>{secondsNumber});
    EXPECT_EQ(h[1]->flags & BitmapHolder::kCached, 0u);
    EXPECT_NE(h[2]->flags & BitmapHolder::kCached, 0u);
    EXPECT_EQ(cache->count, 2u);
    // A number from the spool data beyond the capacity is never used as an index.
    std::memcpy(h[1]->Bitmap(), "\xFF\x7F", 2);
    h[1]->flags |= BitmapHolder::kCached;
    CacheUse(cache, h[1], 0);
    EXPECT_EQ(cache->count, 2u);
    // These holders are not in the fixture's object list, so the test destroys them itself.
    for (BitmapHolder* b : h)
        b->Destroy();
}

TEST(Layout, PagesOnTheirSheets) {
    struct Case {
        const char* name;
        uint32_t W, H, LW, LH;
        uint16_t layout, imposition, type, slot;
        bool label;
        int32_t offset[2];
        int32_t margin[2];
    };
    // With type 2, slots run down a column first: slot 1 is below and slot 2 to the right. Type 5
    // puts slot 0 on the right. Centring moves one axis only: 1200 - 1000 leaves 200, so 100
    // across, while the spare 100 down gets no offset.
    const Case cases[] = {
        // Four-up (type 2) on 2000 x 3000: margins are 0 outside label mode.
        {"four-up slot 2", 2000, 3000, 1000, 1500, 0x8, 3, 2, 2, false, {1000, 0}, {0, 0}},
        {"four-up slot 1", 2000, 3000, 1000, 1500, 0x8, 3, 2, 1, false, {0, 1500}, {0, 0}},
        {"two-up type 5 slot 0", 2000, 3000, 1000, 3000, 0x8, 2, 5, 0, false, {1000, 0}, {0, 0}},
        {"two-up type 5 slot 1", 2000, 3000, 1000, 3000, 0x8, 2, 5, 1, false, {0, 0}, {0, 0}},
        {"centred across", 1200, 1500, 1000, 1400, 0x1001, 0, 4, 0, false, {100, 0}, {0, 0}},
        {"centred down", 1100, 1800, 1000, 1400, 0x1001, 0, 4, 0, false, {0, 200}, {0, 0}},
        {"label mode without imposition", 1000, 1000, 800, 800, 0, 0, 4, 0, true, {0, 0}, {0, 0}},
        {"four-up label cells", 2000, 3000, 1000, 1500, 0x8, 3, 2, 3, true, {1000 + 19, 1500 + 19}, {19, 19}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto job = std::make_unique<JobContext>();
        std::memset(job.get(), 0, sizeof(JobContext));
        JobRecord& r = job->record;
        r.sheetWidth = c.W, r.sheetHeight = c.H, r.logicalWidth = c.LW, r.logicalHeight = c.LH;
        r.resolutionX = r.resolutionY = 360;
        r.layoutFlags = c.layout, r.imposition = c.imposition, r.orientation = 1;
        if (c.label)
            job->jobFlags |= kJobLabelMode;
        PageRenderer pr;
        std::memset(&pr, 0, sizeof pr);
        pr.job = job.get();
        LayoutPage(job.get(), c.slot, &pr, c.type);
        EXPECT_EQ(pr.pageOffset[0], c.offset[0]);
        EXPECT_EQ(pr.pageOffset[1], c.offset[1]);
        EXPECT_EQ(pr.marginPair[0], c.margin[0]);
        EXPECT_EQ(pr.marginPair[1], c.margin[1]);
        EXPECT_NE(pr.flags & kRendererOffsetSet, 0u);
    }
    // A page whose header cannot be mapped keeps the rectangles of the start and gets no offset.
    auto job = std::make_unique<JobContext>();
    std::memset(job.get(), 0, sizeof(JobContext));
    job->record.sheetWidth = 1000, job->record.sheetHeight = 1000;
    job->record.logicalWidth = 900, job->record.logicalHeight = 800;
    job->record.layoutFlags = 0x4 | 0x1 | 0x1000;
    job->record.jobOptions = kOptionPageShift;
    PageRenderer pr;
    std::memset(&pr, 0, sizeof pr);
    pr.job = job.get();
    pr.storeSlot = &job->spoolStores[0];
    const WCHAR missing[] = u"C:\\none\\page.spl";
    std::memcpy(pr.spoolPath, missing, sizeof missing);
    vkr::testing::Machine machine;
    LayoutPage(job.get(), 0, &pr, 4);
    // The clear flag is what tells a page that was never placed from one placed at offset 0, 0.
    EXPECT_EQ(pr.flags & kRendererOffsetSet, 0u);
    EXPECT_EQ(std::vector<int32_t>(pr.pageClip, pr.pageClip + 4), (std::vector<int32_t>{0, 0, 900, 800}));
    // Deleting is harmless whether or not LayoutPage left a store in the slot, since delete
    // accepts null.
    delete job->spoolStores[0];
    // The scale kinds.
    const int32_t m[2] = {40, 60};
    int32_t out[2];
    // Kind 4 scales both values in place, 40 and 60 to 20 and 30; kind 2 also swaps them, giving
    // 30 and 20; kind 1 gives 0 for the first.
    ScaleByPercent(m, 4, 50, out);
    EXPECT_EQ(out[0], 20);
    EXPECT_EQ(out[1], 30);
    ScaleByPercent(m, 2, 50, out);
    EXPECT_EQ(out[0], 30);
    EXPECT_EQ(out[1], 20);
    ScaleByPercent(m, 1, 50, out);
    EXPECT_EQ(out[0], 0);
}

TEST_F(Objects, ImageTrimsToThePageAndTheBand) {
    // An image of 100 x 100 pixels over 200 x 200 page pixels, partly left of and above the page.
    Bytes image = rec({0x42, 0x01, 0xCC, 0xCC}, 20);
    ImagePlacement p{0, 0, 100, 100, -50, -20, 200, 200};
    ScalePair s = ImageScaleOfPlacement(p);
    EXPECT_EQ(s.sx, 25000);
    ASSERT_EQ(ClipImageToPage(job.get(), image.data(), p, s), 1);
    // The 50 page pixels left of the page are 25 image pixels at two page pixels each, leaving 75
    // of 100 over 150. The 20 above are 10, leaving 90 over 180.
    EXPECT_EQ(p.x, 25);
    EXPECT_EQ(p.w, 75);
    EXPECT_EQ(p.y, 10);
    EXPECT_EQ(p.h, 90);
    EXPECT_EQ(p.pw, 150);
    EXPECT_EQ(p.px, 0);
    EXPECT_EQ(p.ph, 180);
    EXPECT_EQ(p.py, 0);
    // Raster operation words 5, 10 and 11 are never trimmed.
    Bytes kept = image;
    put<uint16_t>(kept, 2, 10);
    ImagePlacement q{0, 0, 100, 100, -50, -20, 200, 200};
    ASSERT_EQ(ClipImageToPage(job.get(), kept.data(), q, s), 1);
    EXPECT_EQ(q.px, -50);
    // Past the right edge of the sheet.
    ImagePlacement r{0, 0, 100, 100, 900, 0, 200, 200};
    ASSERT_EQ(ClipImageToPage(job.get(), image.data(), r, s), 1);
    // 900 + 200 passes the 1000-pixel sheet by 100, so 100 page pixels remain, showing 50 image
    // pixels.
    EXPECT_EQ(r.pw, 100);
    EXPECT_EQ(r.w, 50);
    // A tall image cut to the band 600..900 (band direction 2), kept only when it still fits.
    renderer.bandDirection = 2;
    // ClipImagePlacement is passed only the job, so the band reaches it through the renderer that
    // SetUp put in job->renderers[0].
    renderer.band[0] = 0, renderer.band[1] = 600, renderer.band[2] = 1000, renderer.band[3] = 900;
    ImageTrim trim{};
    ImagePlacement b{0, 0, 500, 1000, 0, 0, 500, 2000};
    ClipImagePlacement(job.get(), trim, b, 500, 1000, 1);
    // 1000 image rows cover 2000 page rows, so the band's start at 600 is image row 300 and its
    // 300 rows take 150 image rows.
    EXPECT_EQ(b.py, 600);
    EXPECT_EQ(b.ph, 300);
    EXPECT_EQ(b.y, 300);
    EXPECT_EQ(b.h, 150);
    // Below the minimum the placement stays as it was.
    ImagePlacement small{0, 0, 500, 1000, 0, 0, 500, 2000};
    // The last argument is the minimum: the cut would leave 150 image rows, fewer than 1000, so it
    // is not made.
    ClipImagePlacement(job.get(), trim, small, 500, 1000, 1000);
    EXPECT_EQ(small.ph, 2000);
}

TEST_F(Objects, NarrowRotatedPortraitClipStartsByTheHorizontalResolution) {
    job->record.featureBits = 0x1;
    job->record.jobOptions = kOptionRotated;
    // The two resolutions differ so that the clip's start shows which one was used: 720 * 156 /
    // 360 is 312, while the vertical 360 would give 156.
    job->record.resolutionX = 720, job->record.resolutionY = 360;
    job->record.orientation = 1;
    page({rec({0x14, 0x4}, 4)});
    renderer.memoryPage = 1;
    EXPECT_EQ(PageRenderer_PlayPage(&renderer), 1);
    EXPECT_EQ(std::vector<int32_t>(renderer.pageClip, renderer.pageClip + 4),
              (std::vector<int32_t>{0, 720 * 156 / 360, 1000, 2000}));
    // The clip must also have been sent to the output, not just stored in the renderer.
    ASSERT_FALSE(Sent::calls["clip"].empty());
}
