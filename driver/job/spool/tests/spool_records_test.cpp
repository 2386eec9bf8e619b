// Record lengths of every type, the factory's refusals, the clip objects and the position adjustment.
#include "job_context.h"
#include "page_objects.h"
#include "page_renderer.h"
#include "spool_page_writer.h"
#include "spool_records.h"
#include "spool_store.h"

#include "test_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using jobtest::Bytes;
using jobtest::put;

// Writes the common head: type, flags and a 16-bit parameter. The rest stays zero, so a count that
// a test does not set reads as 0.
Bytes record(uint8_t type, uint8_t flags, uint16_t parameter, size_t size) {
    Bytes b(size);
    b[0] = type;
    b[1] = flags;
    put(b, 2, parameter);
    return b;
}

// A job with an object heap and one renderer over a memory page.
class Records : public ::testing::Test {
protected:
    void SetUp() override {
        job = std::make_unique<JobContext>();
        std::memset(job.get(), 0, sizeof(JobContext));
        job->objectHeap = HeapCreate(0, 0, 0);
        std::memset(&renderer, 0, sizeof renderer);
        renderer.job = job.get();
        // The renderer reaches the store through the job's slot, so page() can replace the store
        // without touching the renderer.
        renderer.storeSlot = &job->spoolStores[0];
        renderer.pageClip[2] = 999;
        renderer.pageClip[3] = 999;
        job->renderers[0] = &renderer;
    }
    void TearDown() override {
        delete job->spoolStores[0];
        HeapDestroy(job->objectHeap);
    }
    // Puts the payload behind a header in block and opens a new store over it. The store does not
    // copy, so block is a member, and pointers from an earlier page are dead after this call.
    void page(const Bytes& payload) {
        SpoolPageWriter w;
        w.Add(payload);
        block = w.BuildMemory();
        delete job->spoolStores[0];
        job->spoolStores[0] = new SpoolStore(job.get());
        ASSERT_EQ(job->spoolStores[0]->SetMemoryPage(block.data(), static_cast<int32_t>(block.size())), 1);
    }
    // The record is the whole page, so a length that runs on by even one byte must be refused.
    uint64_t lengthOf(const Bytes& rec) {
        page(rec);
        return SpoolRecordLength(job->spoolStores[0], 0);
    }
    std::unique_ptr<JobContext> job;
    PageRenderer renderer;
    Bytes block;
};

// Sizes are written as sums of their parts, so each expected length can be followed field by
// field. Good records come first, then ones that have to give 0.
TEST_F(Records, EveryTypeKnowsItsLength) {
    struct Case {
        const char* name;
        Bytes rec;
        uint64_t length;
    };
    std::vector<Case> cases;
    Bytes attr = record(0x11, 0, 1, 1232);
    put<uint16_t>(attr, 1228, 2);
    cases.push_back({"long attribute 1 + 2", attr, 1232});
    for (uint8_t t : {0x13, 0x14, 0x15, 0x16, 0x33, 0x52, 0x63, 0x64})
        cases.push_back({"fixed four", record(t, 0, 0, 4), 4});
    // The parameter is the size of the bitmap behind the 8-byte head: 8 + 12 = 20. 0xFFFE refers
    // to an earlier bitmap, so nothing follows the head.
    cases.push_back({"blit16 with bitmap", record(0x23, 0, 12, 20), 20});
    cases.push_back({"blit16 earlier bitmap", record(0x23, 0, 0xFFFE, 8), 8});
    Bytes blit32 = record(0x24, 0, 0, 24);
    // The 32-bit form has a 16-byte head and keeps the bitmap size at byte 4: 16 + 8 = 24.
    put<int32_t>(blit32, 4, 8);
    cases.push_back({"blit32 with bitmap", blit32, 24});
    // Flag 0x80 widens the four coordinates from 16 to 32 bits: 4 + 4 * 2 = 12 against 4 + 4 * 4 =
    // 20.
    cases.push_back({"path begin 16", record(0x31, 0x01, 0, 12), 12});
    cases.push_back({"path begin 32", record(0x31, 0x81, 0, 20), 20});
    cases.push_back({"clip without rect", record(0x51, 0, 0, 4), 4});
    Bytes fig = record(0x32, 0, 1, 8 + 3 * 4);
    put<uint32_t>(fig, 4, 3);
    cases.push_back({"figure 3 points", fig, 20});
    // A run takes 8 bytes and 2 more for each x value, even with flag 0x80 set. With counts 1 and
    // 0 that is 8 + 10 + 8 = 26, and the sum is not rounded up.
    Bytes fig5 = record(0x32, 0x80, 5, 8 + 10 + 8);
    put<uint32_t>(fig5, 4, 2);
    put<int16_t>(fig5, 8, 1);  // 10 bytes
    put<int16_t>(fig5, 18, 0); // 8 bytes
    cases.push_back({"figure kind 5", fig5, 26});
    // Two 32-bit part sizes, 2 and 3, stand before five points of 8 bytes: 8 + 8 + 40 = 56.
    Bytes poly = record(0x32, 0x80, 0x4014, 8 + 8 + 5 * 8);
    put<uint32_t>(poly, 4, 2);
    put<uint32_t>(poly, 8, 2);
    put<uint32_t>(poly, 12, 3);
    cases.push_back({"polypolygon", poly, 56});
    // The first count, at byte 20, covers 3 single bytes, which pushes the second to the odd
    // offset 20 + 4 + 3 + 12 = 39. Fields behind the text are therefore unaligned. The second
    // count adds 2 * 8 bytes.
    Bytes text = record(0x21, 0x7, 0, 20 + 4 + 3 + 12 + 8 + 2 * 8);
    put<int32_t>(text, 20, 3);
    put<int32_t>(text, 39, 2);
    cases.push_back({"barcode text 16", text, 63});
    // The source data size stands at byte 20, behind the source rectangle, and the mask size at
    // 34, so a wrong source size would misplace the mask as well.
    Bytes image = record(0x41, 0x3, 0, 12 + 8 + 4 + 6 + 4 + 4 + 2);
    put<uint32_t>(image, 20, 6);
    put<uint32_t>(image, 34, 2);
    cases.push_back({"image 16 source and mask", image, 40});
    // The path takes 6 bytes with its terminator and counts as 8, which brings the record from 46
    // to 48.
    Bytes file = record(0x42, 0x1, 0, 20 + 16 + 4 + 8);
    put<uint32_t>(file, 36, 1);
    std::memcpy(file.data() + 40, "a.tmp", 6);
    cases.push_back({"image from a file", file, 48});
    // The dash count at byte 16 adds 4 bytes for itself and 4 for each dash: 16 + 4 + 2 * 4 = 28.
    // A plain pen ends at 16.
    Bytes pen = record(0x61, 0, 7, 28);
    put<uint32_t>(pen, 16, 2);
    cases.push_back({"dashed pen", pen, 28});
    cases.push_back({"pen", record(0x61, 0, 0, 16), 16});
    // The pattern size at byte 12 makes 16 + 10 = 26, where a plain brush ends at 12.
    Bytes brush = record(0x62, 0, 3, 26);
    put<uint32_t>(brush, 12, 10);
    cases.push_back({"pattern brush", brush, 26});
    cases.push_back({"brush", record(0x62, 0, 0, 12), 12});
    // Bad records: unknown types, negative counts, records running past the page.
    cases.push_back({"type 0x25", record(0x25, 0, 0, 4), 0});
    cases.push_back({"type 0x00", record(0x00, 0, 0, 4), 0});
    cases.push_back({"cut head", Bytes{0x64, 0, 0}, 0});
    cases.push_back({"blit past the page", record(0x23, 0, 100, 20), 0});
    Bytes negative = record(0x22, 0x1, 0, 40);
    put<int32_t>(negative, 32, -4);
    cases.push_back({"negative text count", negative, 0});
    // At 8 bytes a point this count needs far more than 32 bits can hold, so the check may not
    // rely on a 32-bit product.
    Bytes huge = record(0x32, 0x80, 1, 16);
    put<uint32_t>(huge, 4, 0xFFFFFFFF);
    cases.push_back({"point count past the page", huge, 0});
    Bytes noPath = record(0x42, 0x1, 0, 20 + 16 + 4 + 4);
    put<uint32_t>(noPath, 36, 1);
    // The four letters fill the record to its end, so a search for the terminator has to stop at
    // the page's edge.
    std::memcpy(noPath.data() + 40, "abcd", 4);
    cases.push_back({"unterminated file path", noPath, 0});
    Bytes attrCut = record(0x12, 0, 0, 1228);
    cases.push_back({"long attribute cut", attrCut, 0});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lengthOf(c.rec), c.length);
    }
}

// The records lie at offsets 0, 4 and 16. The first two must leave the page error clear, so that
// the error seen afterwards can only come from the unknown type 0x25.
TEST_F(Records, FactoryBuildsObjectsOrStopsAtABadRecord) {
    Bytes payload = record(0x64, 0, 0x0D0D, 4);
    Bytes clip = record(0x51, 0x01, 0, 12);
    payload.insert(payload.end(), clip.begin(), clip.end());
    Bytes bad = record(0x25, 0, 0, 4);
    payload.insert(payload.end(), bad.begin(), bad.end());
    page(payload);
    PageObject* rop = SpoolRecordFactory(&renderer, 0);
    ASSERT_NE(rop, nullptr);
    EXPECT_EQ(rop->length, 4u);
    EXPECT_EQ(rop->objectFlags, uint32_t{kObjState});
    PageObject* c = SpoolRecordFactory(&renderer, 4);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->length, 12u);
    EXPECT_EQ(c->objectFlags, uint32_t{kObjRestoresVisibility});
    EXPECT_EQ(job->pageError, 0u);
    EXPECT_EQ(SpoolRecordFactory(&renderer, 16), nullptr);
    EXPECT_EQ(job->pageError, kPageErrorBadRecord | kPageErrorAny);
    // Objects are destroyed before TearDown destroys the heap given to the job for them.
    DestroyPageObject(rop);
    DestroyPageObject(c);
}

// Installs itself while it lives and clears the hook when it goes, so only one should exist at a
// time. It copies the bytes during the call, because a clip record is changed for playing and put
// back afterwards.
struct RecordingOps final : OutputOps {
    RecordingOps() { SetOutputOps(this); }
    ~RecordingOps() override { SetOutputOps(nullptr); }
    int32_t SetClip(JobContext*, const uint8_t* r, uint32_t n) override {
        clips.emplace_back(r, r + n);
        return 1;
    }
    int32_t SetRop(JobContext*, const uint8_t* r, uint32_t n) override {
        rops.emplace_back(r, r + n);
        return 1;
    }
    std::vector<Bytes> clips, rops;
};

// Builds a clip with 16-bit left, top, right and bottom from byte 4; flag 1 says that a rectangle
// is present.
Bytes clip16(int16_t l, int16_t t, int16_t r, int16_t b) {
    Bytes c = record(0x51, 0x01, 0, 12);
    put(c, 4, l), put(c, 6, t), put(c, 8, r), put(c, 10, b);
    return c;
}

TEST_F(Records, ClipsFollowThePageClipAndTheBand) {
    struct Case {
        const char* name;
        Bytes rec;
        uint32_t jobFlags, pathMarks;
        Bytes sent; // empty: nothing sent
        bool hides;
    };
    // In band mode (10, 10, 50, 50) moves by the page offset (5, 10) to (15, 20, 55, 60), is cut
    // to the band as (15, 20, 40, 60) and goes out less the offset as (10, 10, 35, 50). The last
    // band sends even an inverted rectangle: 40 - 5 = 35 and 100 - 10 = 90 lie below 500. On the
    // label sheet the cell origin (100, 200) is taken off.
    const Case cases[] = {
        {"inside", clip16(10, 10, 50, 50), 0, 0, clip16(10, 10, 50, 50), false},
        {"cut to the page clip", clip16(-5, 10, 1200, 50), 0, 0, clip16(0, 10, 999, 50), false},
        {"misses the page clip", clip16(1000, 1000, 1100, 1100), 0, 0, {}, true},
        {"no rectangle, no path clip", record(0x51, 0, 0, 4), 0, 0, clip16(-1, -1, 0, 0), false},
        {"no rectangle after a clip figure", record(0x51, 0, 0, 4), 0, 1, record(0x51, 0, 0, 4), false},
        // Cut to the band on the sheet, sent on the page (the drawing origin carries the page offset).
        {"band mode cuts on the sheet", clip16(10, 10, 50, 50), kJobBandMode, 0, clip16(10, 10, 35, 50),
         false},
        {"band mode outside the band", clip16(500, 500, 600, 600), kJobBandMode, 0, {}, true},
        {"last band sends anyway", clip16(500, 500, 600, 600), kJobBandMode | kJobLastBand, 0,
         clip16(500, 500, 35, 90), false},
        {"label sheet less the cell", clip16(110, 210, 150, 250), kJobLabelSheet, 0, clip16(10, 10, 50, 50),
         false},
    };
    renderer.pageOffset[0] = 5;
    renderer.pageOffset[1] = 10;
    renderer.band[0] = 0, renderer.band[1] = 20, renderer.band[2] = 40, renderer.band[3] = 100;
    renderer.cellOrigin[0] = 100, renderer.cellOrigin[1] = 200;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder for each case starts with no clips, so the comparison below sees this
        // case alone.
        RecordingOps ops;
        page(c.rec);
        job->jobFlags = c.jobFlags;
        job->pathMarks = c.pathMarks;
        // A clip that hides what follows may mark the renderer, and the next case must not inherit
        // that.
        renderer.flags = 0;
        PageObject* o = SpoolRecordFactory(&renderer, 0);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->Play(), 1);
        EXPECT_EQ(ops.clips, c.sent.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{c.sent});
        EXPECT_EQ((o->objectFlags & kObjHidesFollowing) != 0, c.hides);
        // Played again for the next band, the record must still hold its own rectangle.
        EXPECT_EQ(Bytes(block.begin() + kSpoolHeaderSize, block.end()), c.rec) << "the record is put back";
        DestroyPageObject(o);
    }
    // The flags were cleared before the last case, whose clip is visible, so this checks that a
    // visible clip leaves no suppression behind.
    EXPECT_EQ(renderer.flags & kRendererSuppressed, 0u);
}

// A clip reset is not sent as it stands: it becomes a 32-bit clip record with the page clip, here
// (1, 2) from this test and (999, 999) from SetUp. The raster record goes out byte for byte.
TEST_F(Records, ClipResetAndRasterOperations) {
    RecordingOps ops;
    Bytes payload = record(0x52, 0, 0, 4);
    Bytes rop = record(0x64, 0, 0x0D0D, 4);
    payload.insert(payload.end(), rop.begin(), rop.end());
    page(payload);
    renderer.pageClip[0] = 1, renderer.pageClip[1] = 2;
    for (uint64_t at : {0, 4}) {
        PageObject* o = SpoolRecordFactory(&renderer, at);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->Play(), 1);
        DestroyPageObject(o);
    }
    Bytes reset = record(0x51, 0x81, 0, 20);
    put<int32_t>(reset, 4, 1), put<int32_t>(reset, 8, 2), put<int32_t>(reset, 12, 999),
        put<int32_t>(reset, 16, 999);
    EXPECT_EQ(ops.clips, std::vector<Bytes>{reset});
    EXPECT_EQ(ops.rops, std::vector<Bytes>{rop});
}

// Orientation 1 takes the pair as it is, (3, 7). Orientation 2 swaps it and negates the horizontal
// value, which gives (7, -3). Rotation then negates both parts, so (7, -3) becomes (-7, 3).
TEST_F(Records, PositionAdjustmentFollowsOrientationAndRotation) {
    struct Case {
        int16_t orientation;
        uint32_t options;
        PositionPair expected;
    };
    job->record.positionH = 3;
    job->record.positionV = 7;
    for (Case c : {Case{1, 0, {3, 7}}, Case{1, kOptionRotated, {-3, -7}}, Case{2, 0, {7, -3}},
                   Case{2, kOptionRotated, {-7, 3}}}) {
        job->record.orientation = c.orientation;
        job->record.jobOptions = c.options;
        PositionPair p = PositionAdjustment(job.get());
        EXPECT_EQ(p.x, c.expected.x);
        EXPECT_EQ(p.y, c.expected.y);
    }
}

} // namespace

namespace {

// A record can also be built from plain memory, without a page: the object then has no store, but
// it plays the same bytes. Three bytes are less than the 4-byte head and give length 0.
TEST_F(Records, SyntheticRecordsInMemoryBuildTheSameObjects) {
    RecordingOps ops;
    Bytes rop = record(0x64, 0, 0x0D0D, 4);
    PageObject* o = BuildRecordObject(job.get(), rop.data(), rop.size());
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->store, nullptr);
    EXPECT_EQ(o->Play(), 1);
    EXPECT_EQ(ops.rops, std::vector<Bytes>{rop});
    DestroyPageObject(o);
    EXPECT_EQ(SpoolRecordLengthInMemory(rop.data(), 3), 0u);
    // Type 0x11 keeps a length field far behind its head, so 8 bytes must be refused before that
    // field is read.
    Bytes longAttribute = record(0x11, 0, 0, 8);
    EXPECT_EQ(BuildRecordObject(job.get(), longAttribute.data(), longAttribute.size()), nullptr)
        << "its length field lies past the record";
    EXPECT_EQ(job->pageError, kPageErrorBadRecord | kPageErrorAny);
}

} // namespace
