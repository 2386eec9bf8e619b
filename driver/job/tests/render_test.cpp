// Pages printed through the page driver, the real output table, the render module stand-in and the
// band writer double; what reaches the page is judged by rules computed from the records.
#include "sheet_fixture.h"

#include "object_cache.h"
#include "page_hooks.h"
#include "page_layout.h"

#include <map>

using namespace jobtest;

namespace {

constexpr int kBorder = 8;

struct Box {
    int32_t l, t, r, b;
    uint32_t colour; // red | green << 8 | blue << 16
};

uint32_t rgb(uint32_t colour) {
    return (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF);
}

// A page of coloured boxes (some across band edges), an indexed image and a one-bit blit.
struct TestPage {
    std::vector<Box> boxes = {{10, 10, 60, 40, 0x0000FF},
                              {40, 50, 290, 140, 0x00FF00},
                              {150, 60, 170, 190, 0xFF0000},
                              {0, 63, 300, 65, 0x808000}};
    std::vector<uint32_t> table = {0x000000FF, 0x0000FF00, 0x00FF0000, 0x00FFFFFF}; // blue, green, red, 0
    std::vector<uint8_t> indexes = {0, 1, 2, 3, 3, 2, 1, 0};                        // 4 x 2
    int32_t image[4] = {180, 150, 220, 170};                                        // 10 x 10 per pixel
    int32_t blitAt[2] = {250, 10};
    std::vector<uint8_t> blitBits = {0xF0, 0xF0, 0xF0, 0xF0, 0x0F, 0x0F, 0x0F, 0x0F}; // 8 x 8, rows of 1
    uint32_t blitColour = 0x00FFFF;

    std::vector<uint8_t> build() const {
        SpoolPageWriter w;
        for (const Box& b : boxes) {
            w.Add(brushRecord(b.colour));
            addBox(w, b.l, b.t, b.r, b.b);
        }
        w.Add(imageRecord(bitmapBlock(2, 4, 2, table, indexes), image[0], image[1], image[2], image[3]));
        w.Add(colourRecord(uint8_t(blitColour), uint8_t(blitColour >> 8), uint8_t(blitColour >> 16)));
        w.Add(blitRecord(blitAt[0], blitAt[1], 8, 8, 0, blitBits));
        w.AddPageAttributes(0x4, 1);
        return w.BuildMemory();
    }
    // The colour the records put at page pixel (x, y): the last drawing over it wins.
    uint32_t expected(int32_t x, int32_t y) const {
        uint32_t c = 0xFFFFFF;
        for (const Box& b : boxes)
            if (x >= b.l && x < b.r && y >= b.t && y < b.b)
                c = rgb(b.colour);
        if (x >= image[0] && x < image[2] && y >= image[1] && y < image[3]) {
            // Entries hold blue, green, red from the low byte up: as a value, 0xRRGGBB.
            c = table[indexes[((y - image[1]) / 10) * 4 + (x - image[0]) / 10]] & 0xFFFFFF;
        }
        int32_t bx = x - blitAt[0], by = y - blitAt[1];
        if (bx >= 0 && bx < 8 && by >= 0 && by < 8 && (blitBits[by] >> (7 - bx) & 1))
            c = rgb(blitColour);
        return c;
    }
    // Pixels next to an edge of a drawing may go either way by a pixel; the rules judge the others.
    bool nearEdge(int32_t x, int32_t y) const {
        auto near = [&](int32_t l, int32_t t, int32_t r, int32_t b) {
            bool inX = x >= l - 1 && x <= r, inY = y >= t - 1 && y <= b;
            return (inY && (std::abs(x - l) <= 1 || std::abs(x - r) <= 1)) ||
                   (inX && (std::abs(y - t) <= 1 || std::abs(y - b) <= 1));
        };
        for (const Box& b : boxes)
            if (near(b.l, b.t, b.r, b.b))
                return true;
        return near(image[0], image[1], image[2], image[3]);
    }
};

} // namespace

TEST_F(SheetJob, PageImageFollowsItsRecords) {
    for (bool band : {false, true}) {
        SCOPED_TRACE(band ? "band by band" : "whole page");
        TearDown();
        job = nullptr;
        SetUp();
        start(band ? uint32_t{kJobBandMode} : 0u);
        if (band) {
            ASSERT_NE(smallBands(), nullptr);
        }
        TestPage page;
        ASSERT_EQ(print(page.build()), 1) << std::hex << job->pageError;
        int w, h;
        auto px = image(1, w, h);
        ASSERT_EQ(w, 300 + 2 * kBorder);
        ASSERT_GE(h, 200 + kBorder);
        int wrong = 0, judged = 0;
        for (int32_t y = 0; y < 200; ++y)
            for (int32_t x = 0; x < 300; ++x) {
                if (page.nearEdge(x, y))
                    continue;
                ++judged;
                uint32_t got = px[size_t(y + kBorder) * w + x + kBorder], want = page.expected(x, y);
                if (got != want && ++wrong < 5)
                    ADD_FAILURE() << "at " << x << "," << y << std::hex << " got " << got << " want " << want;
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(judged, 50000);
    }
}

TEST_F(SheetJob, BandByBandEqualsWholeInEveryDirection) {
    struct Direction {
        uint16_t turn, orientation, turned;
    };
    // Band directions 1 to 4 of the output table.
    const Direction directions[] = {{0, 1, 0}, {0, 1, 1}, {0, 2, 1}, {0, 2, 0}};
    for (const Direction& d : directions) {
        std::vector<uint32_t> images[2];
        int sizes[2][2] = {};
        for (int band = 0; band < 2; ++band) {
            SCOPED_TRACE(testing::Message()
                         << "direction " << d.turn << d.orientation << d.turned << " band " << band);
            TearDown();
            job = nullptr;
            SetUp();
            record->turnFlag = d.turn;
            record->orientation = int16_t(d.orientation);
            record->layoutFlags = d.turned ? kLayoutTurned : 0;
            start(band ? uint32_t{kJobBandMode} : 0u);
            if (band) {
                OutputOpsTable* t = smallBands();
                ASSERT_NE(t, nullptr);
            }
            TestPage page;
            ASSERT_EQ(print(page.build()), 1);
            images[band] = image(1, sizes[band][0], sizes[band][1]);
            ASSERT_FALSE(images[band].empty());
            int bands = 0;
            for (const auto& line : calls())
                bands += line.rfind("BandOut", 0) == 0;
            if (band) {
                EXPECT_GE(bands, 4) << "played in 64-line bands";
            }
        }
        EXPECT_EQ(sizes[0][0], sizes[1][0]);
        EXPECT_EQ(sizes[0][1], sizes[1][1]);
        EXPECT_TRUE(images[0] == images[1]) << "direction " << d.orientation << "/" << d.turned;
    }
}

namespace {

// Counts the bands a page was played in and which objects reached the render module.
struct PlayLog {
    static inline std::vector<std::vector<int32_t>> figures; // first point of each figure played
    static inline int32_t (*figure)(JobContext*, const uint8_t*, const void*, uint32_t);
    static int32_t countFigure(JobContext* j, const uint8_t* rec, const void* points, uint32_t bytes) {
        std::vector<int32_t> p(2);
        std::memcpy(p.data(), points, 8);
        figures.push_back(p);
        return figure(j, rec, points, bytes);
    }
};

} // namespace

TEST_F(SheetJob, BandVisibilityOfPathsLinesAndClips) {
    start(kJobBandMode);
    OutputOpsTable* t = smallBands();
    ASSERT_NE(t, nullptr);
    PlayLog::figures.clear();
    PlayLog::figure = t->slots.pathFigure;
    t->slots.pathFigure = PlayLog::countFigure;
    // The first band is lines 0..55 (64 less the border); the next starts at 56.
    SpoolPageWriter w;
    w.Add(brushRecord(0x0000FF));
    addBox(w, 1, 100, 20, 110); // meets only the bands of lines 100-110
    // A horizontal line on the first band's bottom edge, one a pixel below it.
    w.Add(figure(1, {30, 56, 40, 56}, 0));
    w.Add(figure(1, {50, 57, 60, 57}, 0));
    // A clip that misses the page clip hides what follows until the next clip with a rectangle.
    w.Add(clipRecord(5000, 5000, 5100, 5100));
    w.Add(figure(1, {70, 10, 80, 10}, 0));
    w.Add(clipRecord(0, 0, 300, 200));
    w.Add(figure(1, {90, 10, 95, 10}, 0));
    w.AddPageAttributes(0x4, 0);
    ASSERT_EQ(print(w.BuildMemory()), 1);
    std::map<int32_t, int> byX;
    for (const auto& f : PlayLog::figures)
        byX[f[0]] += 1;
    EXPECT_EQ(byX[30], 2) << "on the band edge: in the band above and the one below";
    EXPECT_EQ(byX[50], 1) << "a pixel below: only in the band below";
    EXPECT_EQ(byX[70], 0) << "hidden by the clip outside the page";
    EXPECT_EQ(byX[90], 1);
    // The box's path plays only in the band that holds lines 100-110 (56-119 with 64-line bands).
    EXPECT_EQ(byX[1], 1);
}

TEST_F(SheetJob, PageWithoutSpoolDataPrintsNothingAndQueriesAnswerZero) {
    start();
    pages.push_back({});
    auto* r = static_cast<PageRenderer*>(JobRendererAlloc(job));
    PageRenderer_Create(r, job, nullptr, 0, nullptr, 0, &job->spoolStores[0], nullptr);
    job->renderers[0] = r;
    EXPECT_EQ(PageRenderer_PlayPage(r), 1);
    EXPECT_EQ(PageRenderer_Complexity(r), 0);
    // A page whose last four bytes are no attribute record.
    SpoolPageWriter w;
    w.Add(brushRecord(0x123456));
    w.Add(colourRecord(1, 2, 3));
    auto block = w.BuildMemory();
    PageRenderer q;
    PageRenderer_Create(&q, job, block.data(), int32_t(block.size()), nullptr, 0, &job->spoolStores[1],
                        nullptr);
    EXPECT_EQ(PageRenderer_IsBlackOnly(&q), 0);
    EXPECT_EQ(PageRenderer_Complexity(&q), 0);
    EXPECT_EQ(PageRenderer_WantsCorrection(&q), 0);
    EXPECT_EQ(PageRenderer_PayloadSize(&q), 16u);
    SpoolPageWriter a;
    a.Add(colourRecord(1, 2, 3));
    a.AddPageAttributes(0x12, 7);
    auto withAttributes = a.BuildMemory();
    PageRenderer p;
    PageRenderer_Create(&p, job, withAttributes.data(), int32_t(withAttributes.size()), nullptr, 0,
                        &job->spoolStores[2], nullptr);
    EXPECT_EQ(PageRenderer_IsBlackOnly(&p), 1);
    EXPECT_EQ(PageRenderer_Complexity(&p), 7);
    EXPECT_EQ(PageRenderer_WantsCorrection(&p), 1);
    PageRenderer_Release(&q);
    PageRenderer_Release(&p);
}
