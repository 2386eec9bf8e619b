// Feed positions of a page over the scripted host, in this process's copy of the preview.
#include "page_line_info.h"

#include "page_loader.h"
#include "preview_app.h"
#include "scripted_host.h"
#include "vkr/testing/machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Checks the feed positions computed for a page: a test changes fields in a scripted page's raw
// data, runs Compute and compares the stored positions with numbers that follow from the pass
// steps. The fixture loads two pages through the host table into the process-wide document, and a
// PageLineInfo built afterwards takes its page count from there. The edits come after loading, so
// the tests depend on Compute seeing the current bytes and header at each call.
void putLineInt(uint8_t* data, size_t offset, int32_t v) {
    std::memcpy(data + offset, &v, sizeof v);
}

// Pages of 3528 x 1528 printable dots at 360 dpi, loaded into the document.
class LineInfo : public ::testing::Test {
protected:
    void SetUp() override {
        app.document().Reset();
        app.callbacks_ = host.table();
        app.context_ = 3;
        host.unscaledRenders = true;
        app.stopRender = 0;
        for (int i = 0; i < 2; ++i)
            host.pages.push_back(MakeScriptedPage(360, 3600, 1600));
        for (int32_t n = 1; n <= 2; ++n)
            ASSERT_EQ(LoadPage(n, false), 1);
    }
    void TearDown() override {
        // The pointers are gathered before Reset, which drops the pages without deleting them;
        // afterwards the document could no longer find them.
        std::vector<CPage*> pages;
        for (int32_t n = 1; n <= 3; ++n)
            if (CPage* p = app.document().FindPage(n))
                pages.push_back(p);
        app.document().Reset();
        for (CPage* p : pages)
            delete p;
        app.callbacks_ = nullptr;
    }
    std::vector<uint32_t> positions(PageLineInfo& info, int32_t page) {
        // A null record and a record without positions both come back as an empty vector, so an
        // empty result does not tell them apart.
        const PageLineRecord* r = info.record(page);
        return r && r->count > 0 ? std::vector<uint32_t>(r->positions, r->positions + r->count)
                                 : std::vector<uint32_t>{};
    }
    uint8_t* data(int32_t page) { return host.pages[size_t(page) - 1].data; }

    vkr::testing::Machine machine;
    ScriptedHost host;
    CPreviewApp& app = PreviewApp();
};

TEST_F(LineInfo, BlankPageIsFedAtEveryPass) {
    PageLineInfo info;
    ASSERT_EQ(info.pageCount(), 2);
    ASSERT_EQ(info.Compute(1), 1);
    EXPECT_TRUE(info.computed(1));
    EXPECT_FALSE(info.computed(2));
    EXPECT_EQ(info.record(1)->alongHeight, 1);
    // The step is 359 rows: 4 x 359 = 1436 is the last start inside the 1528 rows, as 1795 would
    // lie beyond them.
    EXPECT_EQ(positions(info, 1), (std::vector<uint32_t>{0, 359, 718, 1077, 1436}));
    ASSERT_FALSE(host.bands.empty());
    EXPECT_EQ(host.bands[0], (std::vector<int32_t>{0, 0, 3528, 358}));

    // With ink start, a blank page has no position, and trimming leaves the list empty.
    putLineInt(data(1), 176, 1 << 10);
    ASSERT_EQ(info.Compute(1), 1);
    EXPECT_TRUE(positions(info, 1).empty());
    putLineInt(data(1), 176, (1 << 10) | (1 << 5));
    ASSERT_EQ(info.Compute(1), 1);
    EXPECT_TRUE(positions(info, 1).empty());
}

TEST_F(LineInfo, InkStartBeginsAtTheFirstInkedRow) {
    // Nothing is inked above row 1000, so the first position is 1000 instead of 0, and the next
    // band starts at 1000 + 359 = 1359.
    host.inkRows = {1000};
    putLineInt(data(1), 176, 1 << 10);
    PageLineInfo info;
    ASSERT_EQ(info.Compute(1), 1);
    // Trimmed after the last inked position.
    EXPECT_EQ(positions(info, 1), std::vector<uint32_t>{1000});
    EXPECT_EQ(info.lastInkPosition(), 1000u);
    // The band after the inked one starts a pass later.
    EXPECT_EQ(host.bands.back()[1], 1359);
}

TEST_F(LineInfo, PassTablesAndLayoutCodes) {
    // Flag value 2 at 360 x 360 alternates steps of 320 and 10, and 720 x 360 steps by 310, 10,
    // 10; both repeat every 330. The other cases step by 359. Reversed feeds start at the last
    // dot, 1528 - 1 = 1527 or, along the width, 3528 - 1 = 3527, and count down: 1527 - 359 =
    // 1168.
    const struct {
        int32_t x, y;
        uint8_t flags;
        int32_t code, mirror;
        int32_t alongHeight;
        std::vector<uint32_t> first; // leading positions
    } cases[] = {
        {360, 360, 2, 0, 0, 1, {0, 320, 330, 650, 660, 980, 990, 1310, 1320}},
        {720, 360, 0, 0, 0, 1, {0, 310, 320, 330, 640, 650, 660}},
        // From the bottom: positions decrease.
        {360, 360, 0, 2, 0, 1, {1527, 1168, 809, 450, 91}},
        {360, 360, 0, 4, 0, 0, {0, 359, 718}},
        {360, 360, 0, 1, 0, 0, {0, 359, 718}},
        {360, 360, 0, 1, 1, 0, {3527, 3168, 2809}},
        {360, 360, 0, 7, 1, 1, {1527, 1168}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "x" << c.y << " code " << c.code << " mirror " << c.mirror);
        putLineInt(data(1), 180, c.x);
        putLineInt(data(1), 184, c.y);
        data(1)[188] = c.flags;
        putLineInt(data(1), 172, c.code);
        host.pages[0].header.mirror = c.mirror;
        PageLineInfo info;
        ASSERT_EQ(info.Compute(1), 1);
        EXPECT_EQ(info.record(1)->alongHeight, c.alongHeight);
        std::vector<uint32_t> got = positions(info, 1);
        // Only the leading positions are compared. A result shorter than expected keeps its length
        // and so still fails the comparison.
        got.resize(std::min(got.size(), c.first.size()));
        EXPECT_EQ(got, c.first);
    }
}

TEST_F(LineInfo, UnknownResolutionOrLayoutFails) {
    PageLineInfo info;
    putLineInt(data(1), 180, 600);
    putLineInt(data(1), 184, 600);
    EXPECT_EQ(info.Compute(1), 0);
    EXPECT_FALSE(info.computed(1));
    putLineInt(data(1), 180, 360);
    putLineInt(data(1), 184, 360);
    putLineInt(data(1), 172, 8);
    EXPECT_EQ(info.Compute(1), 0);
    EXPECT_EQ(info.Compute(3), 0);
    // All three failures come before a band is requested from the host.
    EXPECT_TRUE(host.bands.empty());
}

TEST_F(LineInfo, ResizeKeepsRecordsWhenGrowingAndEmptiesWhenShrinking) {
    PageLineInfo info;
    ASSERT_EQ(info.Compute(2), 1);
    host.pages.push_back(MakeScriptedPage(360, 3600, 1600));
    ASSERT_EQ(LoadPage(3, false), 1);
    info.Resize();
    EXPECT_EQ(info.pageCount(), 3);
    EXPECT_TRUE(info.computed(2));
    EXPECT_EQ(positions(info, 2).size(), 5u);
    EXPECT_FALSE(info.computed(3));
    // A smaller count: empty arrays of that size.
    CPage* third = app.document().FindPage(3);
    std::vector<CPage*> keep = {app.document().FindPage(1), app.document().FindPage(2)};
    app.document().Reset();
    delete third;
    for (CPage* p : keep)
        app.document().AddPage(p);
    info.Resize();
    EXPECT_EQ(info.pageCount(), 2);
    EXPECT_FALSE(info.computed(2));
    // After shrinking, page 2 has lost its five positions but still has a record, and it can be
    // computed again.
    ASSERT_NE(info.record(2), nullptr);
    EXPECT_EQ(info.record(2)->count, 0);
    EXPECT_EQ(info.Compute(2), 1);
}

} // namespace
