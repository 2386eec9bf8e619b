// The page's correction set over image records built here: the request, the grouping of tiles into
// pictures, one analysis per picture, tiles played from the picture's pipeline, and every pipeline
// failure falling back to the record's own bitmap.
#include "correction_set.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// A bottom-up 24-bit block (blue, green, red) of w x h, pixel (x, y) from the top left given by f.
template <typename F> std::vector<uint8_t> Block(uint16_t kind, int w, int h, F f) {
    // Bytes per pixel follow from the kind: 4 gives 2, 7 gives 4, 0 to 3 give 1, and the rest,
    // such as 5 and 6, give 3.
    const uint32_t bpp = kind == 4 ? 2 : kind == 7 ? 4 : kind <= 3 ? 1 : 3;
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 3 bytes make 15, and (15 + 3) / 4 * 4
    // is 16.
    const uint32_t row = (uint32_t(w) * bpp + 3) / 4 * 4;
    std::vector<uint8_t> b(sizeof(BitmapBlock) + size_t(row) * h);
    auto* head = reinterpret_cast<BitmapBlock*>(b.data());
    *head = {kind, 0, uint32_t(w), uint32_t(h), row, 0, row * uint32_t(h), 0};
    // Blocks of other depths keep their zero bytes and f is not called, so they serve where the
    // kind matters and the pixels do not.
    if (bpp == 3)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Row 0 of the picture lies last in memory: with h = 360, y = 0 lands at row index
                // 359.
                uint8_t* p = b.data() + sizeof(BitmapBlock) + size_t(h - 1 - y) * row + size_t(x) * 3;
                uint32_t c = f(x, y); // red | green << 8 | blue << 16
                p[0] = uint8_t(c >> 16), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c);
            }
    return b;
}

// The divisors 479 and 359 spread one full ramp over a 480 x 360 picture, and larger coordinates
// wrap at 256. Since the colour depends on the coordinates alone, a strip built with shifted
// coordinates matches the same part of the whole picture exactly.
uint32_t Photo(int x, int y) {
    const int r = (x * 255 / 479 + y / 3) % 256, g = (y * 255 / 359) & 0xFF, b = ((x ^ y) * 7) & 0xFF;
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16;
}
// Scales each channel of Photo to 45 percent, so the brightest value is 255 * 9 / 20 = 114.
// Working channel by channel keeps one colour from carrying into the next.
uint32_t Dark(int x, int y) {
    const uint32_t c = Photo(x, y);
    return (c & 0xFF) * 9 / 20 | ((c >> 8 & 0xFF) * 9 / 20) << 8 | ((c >> 16 & 0xFF) * 9 / 20) << 16;
}

// The image points into bytes, and the set is given the image's address, so a record must stay in
// place and outlive its registration. That is why records are held by unique_ptr.
struct Record {
    std::vector<uint8_t> bytes;
    CorrectionImage image{};
};

// One image record: the part (sx, sy, sw, sh) of the block placed at (dx, dy) at scale 1 (or dw x dh).
std::unique_ptr<Record> Place(std::vector<uint8_t> block, int sx, int sy, int sw, int sh, int dx, int dy,
                              int dw = 0, int dh = 0, uint8_t rop = 0xCC) {
    auto r = std::make_unique<Record>();
    r->bytes = std::move(block);
    // Taken after the move, from the vector that now owns the pixels; the block parameter no
    // longer holds them.
    r->image.block = reinterpret_cast<BitmapBlock*>(r->bytes.data());
    r->image.src[0] = sx, r->image.src[1] = sy, r->image.src[2] = sw, r->image.src[3] = sh;
    r->image.dest[0] = dx, r->image.dest[1] = dy;
    // Right and bottom are exclusive. A 240 x 360 part placed at (340, 50) without dw and dh ends
    // at (580, 410). Zero for dw or dh means the source size, so a record with an empty source has
    // to pass both.
    r->image.dest[2] = dx + (dw ? dw : sw), r->image.dest[3] = dy + (dh ? dh : sh);
    r->image.backRop = rop;
    return r;
}

// Counts the pipeline's analysis starts (one per analysed picture).
int g_analyses = 0;
// Has static storage, so the address given to QCEngine_SetOps stays valid for the whole life of a
// CountAnalyses object.
QCEngineOps g_counting;
// Counts before forwarding, so a start that fails is counted as well. It forwards to the default
// table; going through g_counting would call this function again.
int countedBegin(QCColorControl* d, QCCorrObject* r, QCSampling** h) {
    ++g_analyses;
    return QCEngine_DefaultOps().analysisBegin(d, r, h);
}
// Starts from a copy of the default table and replaces one entry, so the engine otherwise runs as
// usual. The destructor withdraws the table even when an ASSERT leaves the test early. Objects
// should not be nested, as they share one counter and one table.
struct CountAnalyses {
    CountAnalyses() {
        g_analyses = 0;
        g_counting = QCEngine_DefaultOps();
        g_counting.analysisBegin = countedBegin;
        QCEngine_SetOps(&g_counting);
    }
    ~CountAnalyses() { QCEngine_SetOps(nullptr); }
};

// Owns a set together with the records registered in it. The destructor body runs before the
// members are destroyed, so the set is released while its records still exist.
struct Page {
    PageCorrectionSet set{};
    std::vector<std::unique_ptr<Record>> records;
    bool created = false;
    // The defaults request colour code 6 at 600 dpi. Tests that want the page without automatic
    // correction pass 13, which yields mode -1 without being a refused code.
    explicit Page(uint16_t colour = 6, uint32_t setFlags = 0, uint32_t dpi = 600) {
        created = CorrectionSet_Create(&set, dpi, 0, colour, 0, 2, 0, setFlags, nullptr) != nullptr;
    }
    ~Page() { CorrectionSet_Release(&set); }
    // The record is stored before it is registered, and the returned pointer stays good as more
    // are added: the vector may move its unique_ptrs, but not the records they own.
    CorrectionImage* Add(std::unique_ptr<Record> r) {
        records.push_back(std::move(r));
        CorrectionSet_Register(&set, &records.back()->image);
        return &records.back()->image;
    }
    // The page as played: each record's tile (or its own bitmap) put at its destination, RGB per pixel.
    std::vector<uint32_t> Play(int w, int h, int* corrected = nullptr) {
        // Starts white, so places that no record covers stay 0xFFFFFF. Every destination must lie
        // within w x h, since the writes below are not clipped to the page.
        std::vector<uint32_t> page(size_t(w) * h, 0xFFFFFF);
        for (auto& r : records) {
            CorrectionImage& m = r->image;
            bool keeps = false;
            BitmapBlock* tile = ImageGroup_RenderTile(m.owner, &m, &keeps);
            const BitmapBlock* b = tile ? tile : m.block;
            // A tile normally holds just the record's part and is read from (0, 0). When keeps is
            // set, or when the own bitmap is used, the pixels still have the layout of the full
            // block and the source offset applies.
            const int sx = tile && !keeps ? 0 : m.src[0], sy = tile && !keeps ? 0 : m.src[1];
            // Counts every tile returned, which includes a plain copy with keeps set.
            if (tile && corrected)
                ++*corrected;
            for (int y = m.dest[1]; y < m.dest[3]; ++y)
                for (int x = m.dest[0]; x < m.dest[2]; ++x) {
                    const int bx = sx + (x - m.dest[0]), by = sy + (y - m.dest[1]);
                    // A destination larger than the bitmap leaves the remaining pixels as they
                    // were instead of reading past the rows.
                    if (bx >= int(b->width) || by >= int(b->height))
                        continue;
                    // Pixels start after the header and the colour table, bottom row first. The
                    // factor 3 limits playing to 24-bit blocks.
                    const uint8_t* p = reinterpret_cast<const uint8_t*>(b + 1) + b->tableBytes +
                                       size_t(b->height - 1 - by) * b->rowBytes + size_t(bx) * 3;
                    page[size_t(y) * w + x] = p[2] | p[1] << 8 | p[0] << 16;
                }
            FreeRenderedTile(tile);
        }
        return page;
    }
};

// Expects red in the low byte, as Photo and Play deliver it, and gives a value from 0 to 255. Pure
// green, 0x00FF00, gives 0.587 * 255, about 149.7. The list must not be empty, or the division
// yields NaN.
double MeanLuma(const std::vector<uint32_t>& px) {
    double s = 0;
    for (uint32_t c : px)
        s += 0.299 * (c & 0xFF) + 0.587 * (c >> 8 & 0xFF) + 0.114 * (c >> 16 & 0xFF);
    return s / double(px.size());
}

// Takes the largest gap in any single channel, so one wrong pixel shows where a mean would hide
// it. The length comes from a, so b must be at least as long.
int MaxChannelDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int s = 0; s < 24; s += 8) {
            worst = std::max(worst, std::abs(int(a[i] >> s & 0xFF) - int(b[i] >> s & 0xFF)));
        }
    return worst;
}

TEST(CorrectionSet, ResolutionLadderAndRequestWords) {
    // The cases sit on both sides of the steps: a value drops to the nearest step not above it, so
    // 599 gives 360 and 719 gives 600. Values under the lowest step still give 120, and 1440 gives
    // the top step, 720. The result carries the dpi in its upper 16 bits.
    const struct {
        uint32_t dpi, expected;
    } ladder[] = {{179, 120}, {180, 180}, {599, 360}, {600, 600}, {1440, 720}, {0, 120}, {239, 180}, {719, 600}};
    for (auto c : ladder)
        EXPECT_EQ(CorrectionResolution(c.dpi), c.expected << 16) << c.dpi;

    // A refusal can come from the colour or from the sub mode: 6 with sub mode 2 keeps mode 6 and
    // loses only the sub mode, while 3 loses the mode. Code 13 also ends at mode -1 but is not
    // refused. Each resulting request must still validate.
    const struct {
        uint16_t colour;
        int32_t subMode;
        int32_t mode, sub;
        bool refused;
    } codes[] = {{2, 0, 3, 0, false},  {13, 0, -1, 0, false}, {3, 0, -1, 0, true}, {0, 0, -1, 0, true},
                 {1, -1, -1, -1, true}, {6, 2, 6, -1, true},   {12, 7, 12, -1, false}};
    for (auto c : codes) {
        bool refused = false;
        QCCorrRequest q = CorrectionRequest(0, c.colour, c.subMode, 2, 0, 0, &refused);
        EXPECT_EQ(q.mode, c.mode) << c.colour;
        EXPECT_EQ(q.subMode, c.sub) << c.colour;
        EXPECT_EQ(refused, c.refused) << c.colour;
        EXPECT_EQ(QCRequest_Validate(&q), 0) << c.colour;
    }
    // Levels 1, 2 and 3 become 0, 5 and 10, and the unknown level 7 is treated like 2. Option 0x40
    // has no effect alone; together with 1 it raises the noise setting from 1 to 2.
    const struct {
        int32_t level;
        uint16_t options;
        int32_t word4, word5;
    } words[] = {{1, 0, 0, 0}, {3, 1, 10, 1}, {2, 0x41, 5, 2}, {7, 0x40, 5, 0}};
    for (auto w : words) {
        QCCorrRequest q = CorrectionRequest(0x8001, 6, 0, w.level, w.options, 0);
        EXPECT_EQ(q.size, 56);
        EXPECT_EQ(q.flags, 0x8001u);
        EXPECT_EQ(q.level, w.word4);
        EXPECT_EQ(q.noiseSetting, w.word5);
        EXPECT_EQ(q.further[3], 1);
    }
    // The same level and options 0x41 gave noise setting 2 above; the single-image flag overrides
    // both the mode and the noise setting.
    QCCorrRequest single = CorrectionRequest(0, 6, 0, 2, 0x41, kSetSingleImages);
    EXPECT_EQ(single.mode, -1);
    EXPECT_EQ(single.subMode, -1);
    EXPECT_EQ(single.noiseSetting, 0);

    // A refused colour code still gives a session: the page prints uncorrected.
    Page page(3);
    EXPECT_TRUE(page.created);
    EXPECT_EQ(page.set.request.mode, -1);
}

TEST(CorrectionSet, GroupsTilesOfOnePicture) {
    Page page;
    ASSERT_TRUE(page.created);
    auto photo = Block(5, 480, 360, Photo);
    // Place takes the block by value, so these two tiles hold equal bytes at different addresses.
    // Grouping therefore cannot rest on the block pointer. Source and destination both advance by
    // 240, which makes the tiles continue each other.
    CorrectionImage* a = page.Add(Place(photo, 0, 0, 240, 360, 100, 50));
    CorrectionImage* b = page.Add(Place(photo, 240, 0, 240, 360, 340, 50));
    // Touches the second tile at x = 580 with the same height, but its kind is 6, so it must not
    // join the group.
    CorrectionImage* other = page.Add(Place(Block(6, 240, 360, Photo), 0, 0, 240, 360, 580, 50));
    // Kinds 0-3 are never registered.
    for (uint16_t kind : {0, 1, 2, 3})
        page.Add(Place(Block(kind, 64, 64, Photo), 0, 0, 64, 64, 0, 500));
    EXPECT_EQ(page.set.imageCount, 3u);
    ASSERT_EQ(CorrectionSet_AnalysePage(&page.set), 1);
    EXPECT_EQ(page.set.groupCount, 2u);
    EXPECT_EQ(a->group, 1);
    EXPECT_EQ(b->group, 1);
    EXPECT_EQ(a->owner, b->owner);
    EXPECT_NE(other->owner, a->owner);
    // Only the number is fixed here; the group field may carry a sign.
    EXPECT_EQ(std::abs(other->group), 2);
    // Records 0 to 2 are the registered ones. Those after them must keep group 0 and no owner.
    for (size_t i = 3; i < page.records.size(); ++i) {
        EXPECT_EQ(page.records[i]->image.group, 0);
        EXPECT_EQ(page.records[i]->image.owner, nullptr);
    }
}

TEST(CorrectionSet, SplitPicturePrintsLikeTheWholeOneWithOneAnalysis) {
    CountAnalyses counter;
    auto photo = Block(5, 480, 360, Photo);
    // The reference page lives inside the lambda, so its set is released before the split pages
    // are built and only the pixels are kept.
    auto whole = [&] {
        Page p;
        p.Add(Place(photo, 0, 0, 480, 360, 0, 0));
        EXPECT_EQ(CorrectionSet_AnalysePage(&p.set), 1);
        int corrected = 0;
        auto px = p.Play(480, 360, &corrected);
        EXPECT_EQ(corrected, 1);
        return px;
    }();
    EXPECT_EQ(g_analyses, 1);
    // The photo as 64-line records of their own blocks, and as side-by-side tiles of one block.
    for (int layout = 0; layout < 2; ++layout) {
        // Reset for each layout, since the counter otherwise runs on through the whole test.
        g_analyses = 0;
        Page p;
        int records = 0;
        if (layout == 0) {
            for (int y = 0; y < 360; y += 64, ++records) {
                // 360 lines make five records of 64 and a last one of 40, six in all.
                const int h = std::min(64, 360 - y);
                p.Add(Place(Block(5, 480, h, [&](int x, int yy) { return Photo(x, y + yy); }), 0, 0, 480, h, 0, y));
            }
        } else {
            for (int x = 0; x < 480; x += 160, ++records)
                p.Add(Place(photo, x, 0, 160, 360, x, 0));
        }
        ASSERT_EQ(CorrectionSet_AnalysePage(&p.set), 1);
        EXPECT_EQ(p.set.groupCount, 1u) << layout;
        int corrected = 0;
        auto px = p.Play(480, 360, &corrected);
        EXPECT_EQ(corrected, records) << layout;
        // Read after both analysis and playing, so an extra start in either step would show.
        EXPECT_EQ(g_analyses, 1) << layout;
        // The split must be invisible: not one channel of one pixel may differ from the page with
        // a single record.
        EXPECT_EQ(MaxChannelDifference(px, whole), 0) << layout;
    }
}

TEST(CorrectionSet, DarkPhotoComesOutLighter) {
    Page p;
    p.Add(Place(Block(5, 400, 300, Dark), 0, 0, 400, 300, 0, 0));
    ASSERT_EQ(CorrectionSet_AnalysePage(&p.set), 1);
    int corrected = 0;
    auto px = p.Play(400, 300, &corrected);
    ASSERT_EQ(corrected, 1);
    // Code 13 sends the same picture through the same steps, so the two means differ only by the
    // correction.
    Page plain(13); // no automatic correction
    plain.Add(Place(Block(5, 400, 300, Dark), 0, 0, 400, 300, 0, 0));
    ASSERT_EQ(CorrectionSet_AnalysePage(&plain.set), 1);
    auto own = plain.Play(400, 300);
    EXPECT_GT(MeanLuma(px), MeanLuma(own) + 5);
}

TEST(CorrectionSet, SmallPicturesAndOddRecordsPlayTheirOwnBitmap) {
    Page p;
    // 200 x 1000 as two stacked records, a lone 200 x 1000 record, a record without source size.
    auto tall = Block(5, 200, 1000, Photo);
    p.Add(Place(tall, 0, 0, 200, 500, 0, 0));
    p.Add(Place(tall, 0, 500, 200, 500, 0, 500));
    p.Add(Place(Block(5, 200, 1000, Photo), 0, 0, 200, 1000, 1000, 0));
    // The source width is 0, so the destination size of 300 x 300 is given explicitly.
    p.Add(Place(Block(5, 300, 300, Photo), 0, 0, 0, 300, 2000, 0, 300, 300));
    ASSERT_EQ(CorrectionSet_AnalysePage(&p.set), 1);
    // Drawn unchanged: no tile, or the pipeline's plain copy of the record's pixels.
    for (auto& r : p.records) {
        bool keeps = false;
        BitmapBlock* tile = ImageGroup_RenderTile(r->image.owner, &r->image, &keeps);
        if (tile) {
            EXPECT_TRUE(keeps);
            // Compares the header as well as all rows: a tile that keeps the layout has to be a
            // copy of the complete block, not of the record's part.
            EXPECT_EQ(std::memcmp(tile, r->bytes.data(), r->bytes.size()), 0);
        }
        FreeRenderedTile(tile);
    }
}

// Two halves placed like this join into one group without the flag, so the two groups here come
// from the flag alone.
TEST(CorrectionSet, PerImageFlagMakesEveryImageItsOwnGroup) {
    Page p(6, kSetSingleImages);
    auto photo = Block(5, 480, 360, Photo);
    p.Add(Place(photo, 0, 0, 240, 360, 0, 0));
    p.Add(Place(photo, 240, 0, 240, 360, 240, 0));
    ASSERT_EQ(CorrectionSet_AnalysePage(&p.set), 1);
    EXPECT_EQ(p.set.groupCount, 2u);
    EXPECT_EQ(p.set.request.mode, -1);
    EXPECT_NE(p.records[0]->image.group, p.records[1]->image.group);
}

// A pipeline whose n-th call of one kind fails.
struct Failing {
    // The state is static because the replacement functions are lambdas without captures, as plain
    // function pointers require. Kind 0 turns the pipeline failures off, and a negative allocLeft
    // does the same for allocations.
    static inline int kind = 0, left = 0, allocLeft = -1;
    // Calls of other kinds leave the countdown alone because && stops early. With left = 2 two
    // calls pass, the third fails and left becomes -1. Later calls only push it further down, so a
    // failure fires once and a negative left tells that it has fired.
    static bool fails(int k) { return kind == k && left-- == 0; }
    static CorrectionBridgeOps ops() {
        CorrectionBridgeOps o = CorrectionBridge_DefaultOps();
        o.create = [](QCSession* s, const QCCorrRequest* q, QCPipeline** p) {
            return fails(1) ? 7 : QCPipe_Create(s, q, p);
        };
        o.begin = [](QCPipeline* p, int32_t k, const QCBitmapGeometry* s, QCBitmapGeometry* d, uint32_t* r,
                     int32_t* a, int32_t* b, int32_t* c, int32_t* e, int32_t* f, int32_t fast) {
            return fails(2) ? 7 : QCPipe_Begin(p, k, s, d, r, a, b, c, e, f, fast);
        };
        o.feed = [](QCPipeline* p, int32_t x, int32_t y, const QCBitmapGeometry* g, const uint8_t* d, int32_t fin) {
            return fails(3) ? 7 : QCPipe_FeedAnalysisLines(p, x, y, g, d, fin);
        };
        o.addBand = [](QCSourceStage* s, int32_t x, int32_t y, const QCBitmapGeometry* g, const uint8_t* d) {
            return fails(4) ? 7 : QCTileList_AddBand(s, x, y, g, d);
        };
        o.draw = [](QCStageChain* c, const QCBitmapGeometry* g, uint8_t* d, int32_t x, int32_t y) {
            return fails(5) ? 13 : QCStageChain_Draw(c, g, d, x, y);
        };
        // Counts down in the same way but for every allocation made through the table, and returns
        // zeroed memory.
        o.alloc = [](size_t n) -> void* { return allocLeft-- == 0 ? nullptr : std::calloc(1, n); };
        return o;
    }
};

TEST(CorrectionSet, EveryPipelineFailureDrawsTheOwnBitmap) {
    const CorrectionBridgeOps ops = Failing::ops();
    CorrectionBridge_SetOps(&ops);
    auto photo = Block(5, 480, 240, Photo);
    // Made while kind is still 0, so nothing fails, and with code 13, so these are the uncorrected
    // pixels to compare with.
    auto own = [&] {
        Page p(13);
        for (int x = 0; x < 480; x += 240)
            p.Add(Place(photo, x, 0, 240, 240, x, 0));
        EXPECT_EQ(CorrectionSet_AnalysePage(&p.set), 1);
        return p.Play(480, 240);
    }();
    for (int kind = 1; kind <= 5; ++kind)
        for (int nth = 0; nth < 3; ++nth) {
            // Armed before the page exists, so calls made while creating the set count too.
            Failing::kind = kind, Failing::left = nth;
            Page p;
            for (int x = 0; x < 480; x += 240)
                p.Add(Place(photo, x, 0, 240, 240, x, 0));
            ASSERT_EQ(CorrectionSet_AnalysePage(&p.set), 1) << kind;
            // Tells a failure during analysis from one during playing, because the countdown is
            // read between the two steps.
            const bool failedBefore = Failing::left < 0;
            int corrected = 0;
            auto px = p.Play(480, 240, &corrected);
            // If the pipeline makes fewer calls of this kind than nth + 1, nothing fails and there
            // is nothing to check.
            if (failedBefore || Failing::left < 0) {
                // The failing tile and any tile of a dropped pipeline show the record's own pixels.
                EXPECT_LT(corrected, 2) << kind << "/" << nth;
                // A failure during analysis must leave both tiles uncorrected, pixel for pixel.
                // Draw failures are held only to the looser bound above.
                if (failedBefore && kind != 5) {
                    EXPECT_EQ(px, own) << kind << "/" << nth;
                }
            }
        }
    Failing::kind = 0;
    // Only a failed allocation of the group array or a group fails the page.
    for (int nth = 0; nth < 2; ++nth) {
        // With 0 the first allocation returns null, with 1 the second. AnalysePage then reports 0,
        // whereas the pipeline failures above still gave 1.
        Failing::allocLeft = nth;
        Page p;
        p.Add(Place(photo, 0, 0, 480, 240, 0, 0));
        EXPECT_EQ(CorrectionSet_AnalysePage(&p.set), 0) << nth;
    }
    Failing::allocLeft = -1;
    CorrectionBridge_SetOps(nullptr);
}

TEST(CorrectionSet, ImagesBeyondTheGroupArrayPlayUnprocessed) {
    Page p(13);
    std::vector<uint8_t> small = Block(5, 4, 4, Photo);
    // Images 4 wide at steps of 10 leave gaps of 6, so none continues another and each becomes its
    // own group.
    for (int i = 0; i < 1030; ++i)
        p.Add(Place(small, 0, 0, 4, 4, i * 10, 0));
    ASSERT_EQ(CorrectionSet_AnalysePage(&p.set), 1);
    EXPECT_EQ(p.set.groupCount, 1030u); // capacity follows the image count
    CorrectionSet_Release(&p.set);
    PageCorrectionSet capped{};
    ASSERT_NE(CorrectionSet_Create(&capped, 600, 0, 13, 0, 2, 0, 0, nullptr), nullptr);
    for (auto& r : p.records) {
        // The records still carry marks from the set released above; they are cleared before a
        // second set takes them over.
        r->image.group = 0, r->image.listedIn = nullptr, r->image.owner = nullptr;
        CorrectionSet_Register(&capped, &r->image);
    }
    capped.groupCapacity = 1024; // the array exists already: the rest stays ungrouped
    capped.groups = static_cast<ImageGroup**>(std::calloc(1024, sizeof(ImageGroup*)));
    // Running out of group slots is not an error: the call still returns 1, and 6 of the 1030
    // images stay without a group.
    ASSERT_EQ(CorrectionSet_AnalysePage(&capped), 1);
    EXPECT_EQ(capped.groupCount, 1024u);
    EXPECT_EQ(p.records.back()->image.group, 0);
    // The capped set refers to records owned by p, so it is released while p still exists.
    CorrectionSet_Release(&capped);
    // The destructor of p will release this set once more, after the explicit release above, and
    // must find no session in it.
    p.set.session = nullptr;
}

} // namespace

// The same through the page renderer: a photo as 64-line image records on a printed page.
#include "sheet_fixture.h"

namespace {

using namespace jobtest;

// Prints the dark photo through the whole job and measures its brightness on the finished page.
// The 256 lines are spooled as four records of 64 that join seamlessly, because each takes its
// colours from the photo's own line numbers.
class CorrectedPage : public SheetJob {
protected:
    static constexpr int kW = 320, kH = 256, kAt = 20;
    std::vector<uint8_t> page(uint16_t correctionWord) const {
        SpoolPageWriter w;
        std::memcpy(w.Header().correctionBlock724, &correctionWord, 2);
        for (int y = 0; y < kH; y += 64) {
            std::vector<uint8_t> px;
            for (int yy = 63; yy >= 0; --yy) // bottom-up rows, blue green red
                for (int x = 0; x < kW; ++x) {
                    const uint32_t c = Dark(x, y + yy);
                    // A row is 320 * 3 = 960 bytes, already a multiple of 4, so no padding is
                    // added.
                    px.insert(px.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
                }
            w.Add(imageRecord(bitmapBlock(5, kW, 64, {}, px), kAt, kAt + y, kAt + kW, kAt + y + 64));
        }
        w.AddPageAttributes(0x4, 1);
        return w.BuildMemory();
    }
    // Mean luma of the photo's place on the printed page; NAN when it did not print.
    double printed(uint16_t word, uint32_t options = 0) {
        // Rebuilds the fixture by hand so that one test can print several times, each on a fresh
        // job.
        TearDown();
        job = nullptr;
        SetUp();
        record->logicalWidth = record->sheetWidth = 400;
        record->logicalHeight = record->sheetHeight = 300;
        record->resolutionY = 600;
        record->correctionMode = 6;
        start(kJobCorrection);
        // Has to follow start, because job was set to null above.
        job->optionFlags |= options;
        if (print(page(word)) != 1) {
            // A fatal assertion needs a function returning void, so failures are recorded here and
            // NAN is returned.
            ADD_FAILURE() << "page error " << std::hex << job->pageError;
            return NAN;
        }
        int w = 0, h = 0;
        auto px = image(1, w, h);
        // Checked before the pixels are indexed: the photo needs at least 348 x 284.
        if (w < kAt + kW + kBorder || h < kAt + kH + kBorder) {
            ADD_FAILURE() << "page of " << w << " x " << h;
            return NAN;
        }
        std::vector<uint32_t> area;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                area.push_back(rgb(px[size_t(y + kAt + kBorder) * w + x + kAt + kBorder]));
        return MeanLuma(area);
    }
    static constexpr int kBorder = 8;
    // Swaps red and blue to the order MeanLuma expects and drops the top byte: 0x112233 becomes
    // 0x332211.
    static uint32_t rgb(uint32_t c) { return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF); }
};

TEST_F(CorrectedPage, CorrectionWordTwoLightensTheDarkPhoto) {
    CountAnalyses counter;
    const double plain = printed(0);
    EXPECT_EQ(g_analyses, 0);
    const double corrected = printed(2);
    // The counter was not reset since the plain print, which left it at 0, so this single start
    // belongs to the second print.
    EXPECT_EQ(g_analyses, 1); // four records, one picture
    const double perImage = printed(0, kOptPerImageCorrection);
    ASSERT_FALSE(std::isnan(plain));
    EXPECT_GT(corrected, plain + 5);
    EXPECT_NEAR(perImage, plain, 0.5); // each record alone, no automatic correction
}

TEST_F(CorrectedPage, CopyOnWriteViewsHandNoTableFile) {
    for (bool preview : {false, true}) {
        start(preview ? uint32_t{kJobCopyOnWrite} : 0u);
        std::vector<uint8_t> block = page(2);
        PageRenderer* r = place(0, block);
        // Calls the correction's creation directly on a placed renderer, without printing, so that
        // the new session and flags can be inspected.
        ASSERT_EQ(PageCorrection_Create(r), 1);
        auto* set = static_cast<PageCorrectionSet*>(r->correctionSet);
        EXPECT_EQ(set->session->tablePresent, preview ? 0 : 1);
        EXPECT_EQ(set->flags & kSetPreview, preview ? uint32_t{kSetPreview} : 0u);
        // The correction and the renderer's contents go first, as both calls still use r. Then its
        // memory is freed and the job's slot cleared, so that no stale pointer stays behind.
        PageCorrection_Release(r);
        PageRenderer_Release(r);
        JobHeapFree(r);
        job->renderers[0] = nullptr;
    }
}

} // namespace
