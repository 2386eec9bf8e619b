// The page-render pass over the scripted host in this process's copy of the preview, and the render
// thread of the real Previewpane following zoom and page changes.
#include "render_thread.h"

#include "edge_labels.h"
#include "page_loader.h"
#include "page_views.h"
#include "preview_app.h"
#include "scripted_host.h"
#include "vkr/testing/machine.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

void putThreadInt(uint8_t* data, size_t offset, int32_t v) {
    std::memcpy(data + offset, &v, sizeof v);
}

TEST(RenderScale, ImageAndBitmapFollowResolutionAndZoom) {
    const struct {
        int32_t dpi, zoom, width, height;
        int32_t imageWidth, imageHeight, bitmapWidth, factor;
    } cases[] = {
        // 720 dpi at 100 %: s = 0.1.
        {720, 100, 7200, 1280, 720, 128, 720, 1000},
        // An odd image width gains a column.
        {720, 100, 7210, 1280, 721, 128, 722, 1000},
        // The smaller factor of the two sides sizes both.
        {360, 50, 3600, 3605, 359, 359, 360, 998},
        {360, 200, 1000, 1000, 400, 400, 400, 4000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        const RenderScale s = ComputeRenderScale(RECT{0, 0, c.width, c.height}, c.dpi, c.zoom);
        EXPECT_EQ(s.image.left, 0);
        EXPECT_EQ(s.image.right - s.image.left, c.imageWidth);
        EXPECT_EQ(s.image.bottom - s.image.top, c.imageHeight);
        EXPECT_EQ(s.factor, c.factor);
        EXPECT_EQ(RenderBitmapWidth(s.image.right), c.bitmapWidth);
    }
    EXPECT_EQ(ComputeRenderScale(RECT{0, 0, 7200, 1280}, 0, 100).factor, 0);
}

TEST(RenderScale, BitmapBlockHoldsRowsInStepsOfSixtyFour) {
    // 128 rows take three steps of 64: 192 rows.
    EXPECT_EQ(RenderBitmapBlockSize(720, 128), 192u * 720 * 4 + 52);
    EXPECT_EQ(RenderBitmapBlockSize(720, 127), 128u * 720 * 4 + 52);
    uint32_t size = 0;
    void* block = AllocateRenderBitmap(720, 128, &size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(size, RenderBitmapBlockSize(720, 128));
    BITMAPINFOHEADER h;
    std::memcpy(&h, block, sizeof h);
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, 720);
    EXPECT_EQ(h.biHeight, 128);
    EXPECT_EQ(h.biBitCount, 32);
    EXPECT_EQ(h.biCompression, uint32_t(BI_BITFIELDS));
    EXPECT_EQ(h.biSizeImage, 0u);
    uint32_t masks[3];
    std::memcpy(masks, static_cast<uint8_t*>(block) + 40, sizeof masks);
    EXPECT_EQ(masks[0], 0xFFu);
    EXPECT_EQ(masks[1], 0xFF00u);
    EXPECT_EQ(masks[2], 0xFF0000u);
    const auto* rows = static_cast<uint8_t*>(block) + 52;
    EXPECT_EQ(rows[0], 0);
    EXPECT_EQ(rows[size - 53], 0);
    std::free(block);
    // Nothing to render and a block beyond 32 bits make no bitmap.
    EXPECT_EQ(AllocateRenderBitmap(0, 128, &size), nullptr);
    EXPECT_EQ(AllocateRenderBitmap(65534, 1 << 20, &size), nullptr);
}

TEST(PageViewGeometry, ZoomScalesTheCornerAndTheSize) {
    const RECT r = ScaleByZoom(RECT{7, 7, 712, 1432}, 50);
    EXPECT_EQ(r.left, 3);
    EXPECT_EQ(r.right, 3 + 705 / 2);
    EXPECT_EQ(r.bottom, 3 + 1425 / 2);
    const RECT flipped = ScaleByZoom(RECT{100, 100, 0, 0}, 100);
    EXPECT_EQ(flipped.left, 0);
    EXPECT_EQ(flipped.right, 100);
}

TEST(PageViewGeometry, ImagesOfOtherDepthsAreDrawnInStripsOfAtMostAThousand) {
    const auto strips = ImageStrips(10, 2500, 0, 5000);
    ASSERT_EQ(strips.size(), 3u);
    EXPECT_EQ(strips[0].width, 833);
    EXPECT_EQ(strips[1].width, 833);
    EXPECT_EQ(strips[2].width, 834);
    EXPECT_EQ(strips[1].x, 10 + 833);
    EXPECT_EQ(strips[0].sourceWidth + strips[1].sourceWidth + strips[2].sourceWidth, 5000);
    EXPECT_EQ(strips[2].sourceX, 3333);
    EXPECT_EQ(ImageStrips(0, 1000, 0, 10).size(), 1u);
    EXPECT_TRUE(ImageStrips(0, 0, 0, 10).empty());
}

TEST(EdgeLabels, TextsFollowOrderMediaFlapAndPlacement) {
    const EdgeWords w{u"Top", u"Bottom", u"Continued", u"flap"};
    const struct {
        EdgeCase c;
        const char16_t *a, *b;
    } cases[] = {
        // One page on continuous media: no "Continued".
        {{0, false, false, true, false, 1, 1}, u"Top", u"Bottom"},
        {{0, false, false, true, false, 1, 3}, u"Top", u"Continued"},
        {{0, false, false, true, false, 2, 3}, u"Continued", u"Continued"},
        {{0, false, false, true, false, 3, 3}, u"Continued", u"Bottom"},
        // Reverse order: the last page continues on its bottom edge only.
        {{0, false, true, true, false, 3, 3}, u"Top", u"Continued"},
        {{0, false, true, true, false, 1, 3}, u"Continued", u"Bottom"},
        // Cut labels never continue.
        {{0, false, false, false, false, 2, 3}, u"Top", u"Bottom"},
        // A flap shows only "flap", in band B or, swapped, in A.
        {{0, true, false, false, false, 2, 3}, u"", u"flap"},
        // On continuous media a joined edge of a flap label stays empty.
        {{0, true, false, true, false, 2, 3}, u"", u""},
        {{0, true, false, true, false, 3, 3}, u"", u"flap"},
        {{2, true, false, false, false, 1, 1}, u"flap", u""},
        // Code 2 and 6 always swap, 4 and 0 never; 1 and 7 when mirrored, 3 and 5 when not.
        {{2, false, false, false, false, 1, 1}, u"Bottom", u"Top"},
        {{6, false, false, false, true, 1, 1}, u"Bottom", u"Top"},
        {{4, false, false, false, true, 1, 1}, u"Top", u"Bottom"},
        {{1, false, false, false, true, 1, 1}, u"Bottom", u"Top"},
        {{7, false, false, false, false, 1, 1}, u"Top", u"Bottom"},
        {{3, false, false, false, false, 1, 1}, u"Bottom", u"Top"},
        {{5, false, false, false, true, 1, 1}, u"Top", u"Bottom"},
        // Codes above 7 as 0.
        {{9, false, false, false, false, 1, 1}, u"Top", u"Bottom"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "code " << k.c.code << " page " << k.c.page << "/" << k.c.pages);
        const EdgeTexts t = EdgeLabelTexts(k.c, w);
        EXPECT_EQ(t.a, k.a);
        EXPECT_EQ(t.b, k.b);
    }
}

TEST(EdgeLabels, BandsLieOutsideThePaperAndWidenForLongTexts) {
    const RECT paper{100, 100, 300, 400};
    EdgeBands h = EdgeLabelBands(paper, 0);
    EXPECT_FALSE(h.vertical);
    EXPECT_EQ(h.a.top, 70);
    EXPECT_EQ(h.a.bottom, 98);
    EXPECT_EQ(h.b.top, 402);
    EXPECT_EQ(h.b.bottom, 430);
    const EdgeBands v = EdgeLabelBands(paper, 4);
    EXPECT_TRUE(v.vertical);
    EXPECT_EQ(v.a.left, 70);
    EXPECT_EQ(v.a.right, 98);
    EXPECT_EQ(v.b.left, 302);
    EXPECT_EQ(v.b.right, 330);
    EXPECT_FALSE(EdgeLabelBands(paper, 9).vertical);
    // A text longer than the edge widens both bands at both ends.
    EXPECT_FALSE(WidenEdgeBands(h, 200));
    EXPECT_TRUE(WidenEdgeBands(h, 260));
    EXPECT_EQ(h.a.left, 70);
    EXPECT_EQ(h.a.right, 330);
    EXPECT_EQ(h.b.left, 70);
    EXPECT_EQ(h.b.right, 330);
}

TEST(EdgeLabels, LabelFontTakesTheScreensCharacterSet) {
    vkr::testing::Machine machine;
    LOGFONTW font{};
    FindLabelFont(&font);
    HDC screen = GetDC(nullptr);
    TEXTMETRICW tm{};
    GetTextMetricsW(screen, &tm);
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(font.lfCharSet, tm.tmCharSet);
    EXPECT_LT(std::char_traits<char16_t>::length(font.lfFaceName), 32u);
}

// One pass at a time in this process's copy of the preview.
class RenderPassTest : public ::testing::Test {
protected:
    void SetUp() override {
        app.document().Reset();
        app.callbacks_ = host.table();
        app.context_ = 3;
        app.currentPage = 1;
        app.SetZoom(100);
        app.firstImages = 1;
        app.displayFeedPosition = 1;
        app.targetCount = 1;
        if (!app.imagesDelivered_) {
            ownEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            app.imagesDelivered_ = ownEvent_;
        }
        ResetEvent(app.imagesDelivered());
        // 7200 x 1280 printable dots at 720 dpi.
        host.pages.push_back(MakeScriptedPage(720, 7344, 1424));
    }
    void TearDown() override {
        FreeRenderTargets(app.DeliverTargets(nullptr));
        CPage* page = app.document().FindPage(1);
        app.document().Reset();
        delete page;
        app.callbacks_ = nullptr;
        if (ownEvent_) {
            app.imagesDelivered_ = nullptr;
            CloseHandle(ownEvent_);
        }
    }
    void loadWithObjects(std::initializer_list<std::pair<int32_t, int32_t>> objects) {
        // The host reports as many objects as the page then holds.
        host.pages[0].kinds.assign(objects.size(), 0);
        host.pages[0].identifiers.assign(objects.size(), 1);
        ASSERT_EQ(LoadPage(1, false), 1);
        CPage* page = app.document().FindPage(1);
        for (POSITION p = page->Objects().GetHeadPosition(); p;)
            delete page->Objects().GetNext(p);
        page->Objects().RemoveAll();
        for (auto [kind, id] : objects)
            page->AddObject(new CPageObject(kind, id, RECT{}, RECT{}));
    }
    bool delivered() { return WaitForSingleObject(app.imagesDelivered(), 0) == WAIT_OBJECT_0; }

    vkr::testing::Machine machine;
    ScriptedHost host;
    CPreviewApp& app = PreviewApp();
    HANDLE ownEvent_ = nullptr;
};

TEST_F(RenderPassTest, TargetsGroupTheObjectsByKind) {
    loadWithObjects({{2, 5}, {0, 6}, {2, 7}});
    RECT page{}, paper{};
    ASSERT_EQ(PrepareRender(&page, &paper), 1);
    EXPECT_EQ(page.right, 7200);
    EXPECT_EQ(page.bottom, 1280);
    EXPECT_EQ(paper.right, 7344);
    EXPECT_EQ(paper.bottom, 1424);
    RenderTarget* list = app.TakeDeliveredTargets();
    // Not taken over before its images are delivered.
    EXPECT_EQ(list, nullptr);
    SetEvent(app.imagesDelivered());
    list = app.TakeDeliveredTargets();
    ASSERT_EQ(RenderTargetCount(list), 2);
    ASSERT_EQ(list[0].identifierCount, 1u);
    EXPECT_EQ(list[0].identifiers[0], 6u);
    ASSERT_EQ(list[1].identifierCount, 2u);
    EXPECT_EQ(list[1].identifiers[0], 5u);
    EXPECT_EQ(list[1].identifiers[1], 7u);
    EXPECT_EQ(list[0].bitmap, nullptr);
    FreeRenderTargets(list);
    // A page the document does not hold has nothing to render.
    app.currentPage = 2;
    EXPECT_EQ(PrepareRender(&page, &paper), 0);
}

TEST_F(RenderPassTest, PassRendersThePrintableAreaAtTheZoom) {
    loadWithObjects({{0, 6}});
    EXPECT_EQ(RenderPass(nullptr), 1);
    ASSERT_EQ(host.renders().size(), 1u);
    const ScriptedHost::Render r = host.renders()[0];
    EXPECT_EQ(r.page, 1);
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(r.width, 720);
    EXPECT_EQ(r.height, 128);
    EXPECT_EQ(r.size, RenderBitmapBlockSize(720, 128));
    EXPECT_EQ(r.identifiers, std::vector<uint32_t>{6});
    EXPECT_EQ(r.rect[2], 7200);
    EXPECT_EQ(r.rect[3], 1280);
    EXPECT_EQ(r.factor, 1000);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(app.renderedExtent.right, 720);
    EXPECT_EQ(app.renderedExtent.bottom, 128);
    EXPECT_TRUE(delivered());
    // The first images hand the display-feed setting to the host.
    EXPECT_EQ(host.count("setLineScale(1)"), 1u);
}

TEST_F(RenderPassTest, LineScaleJobSwitchesTheFeedDisplayOffAtTheFirstImages) {
    putThreadInt(host.pages[0].data, 184, 360);
    host.pages[0].data[188] = 2;
    loadWithObjects({{0, 6}});
    EXPECT_EQ(RenderPass(nullptr), 1);
    EXPECT_EQ(app.displayFeedPosition, 0);
    EXPECT_EQ(host.count("setLineScale(0)"), 1u);
    // Once the page view has shown the first images, the line scale is left alone.
    app.firstImages = 0;
    EXPECT_EQ(RenderPass(nullptr), 1);
    EXPECT_EQ(host.count("setLineScale(0)"), 1u);
}

TEST_F(RenderPassTest, RefusedRendersAreTriedFiveTimesAndStillDeliver) {
    loadWithObjects({{0, 6}});
    host.renderRefusals = -1;
    EXPECT_EQ(RenderPass(nullptr), 0);
    EXPECT_EQ(host.renders().size(), 5u);
    EXPECT_TRUE(delivered());
    // Four refusals, then the fifth try renders.
    host.renderRefusals = 4;
    EXPECT_EQ(RenderPass(nullptr), 1);
    EXPECT_EQ(host.renders().size(), 10u);
    // No resolution for page 1, or a zoom that leaves no image: no render.
    host.pages[0].header.resolution = 0;
    EXPECT_EQ(RenderPass(nullptr), 0);
    host.pages[0].header.resolution = 720;
    app.SetZoom(0);
    EXPECT_EQ(RenderPass(nullptr), 0);
    EXPECT_EQ(host.renders().size(), 10u);
}

} // namespace
