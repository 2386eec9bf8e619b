// The host functions over a job engine double: the entry table is plain functions that record what
// they were asked.
#include "host_callbacks.h"
#include "preview_job_creator.h"
#include "watermark/watermark_record.h"

#include "vkr/testing/machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// What the double was asked and what it answers.
struct Engine {
    // These are static because the table's entries are lambdas without captures, turned into plain
    // function pointers that have no object to reach. SetUp therefore resets what one test could
    // leave to the next; watermark is not reset, and is read after a fresh setWatermark call.
    static inline std::vector<std::string> calls;
    static inline int32_t lineScale = 7;
    static inline int32_t pageData[48] = {};
    static inline uint8_t watermark[kJcpWatermarkRecordSize] = {};
    static inline int32_t renderAnswers = 1;

    static void record(const std::string& s) { calls.push_back(s); }
    static std::string handle(JcpHandle h) { return std::to_string(reinterpret_cast<uintptr_t>(h)); }

    // Entries not filled here stay null. A test that needs another one, such as getWatermark, sets
    // it on the fixture's own copy.
    static JcpFunctionTable table() {
        JcpFunctionTable t{};
        t.free = [](JcpHandle h) { record("free " + handle(h)); };
        t.getPageData = [](JcpHandle h, int32_t page, void* out) {
            record("pagedata " + handle(h) + " " + std::to_string(page));
            // Copies all 48 values, so the caller's buffer must hold 48 even when it wants just
            // the first few.
            std::memcpy(out, pageData, sizeof pageData);
            return int32_t(1);
        };
        t.setPagePrint = [](JcpHandle h, int32_t page, int32_t flag) {
            record("print " + handle(h) + " " + std::to_string(page) + " " + std::to_string(flag));
            return int32_t(1);
        };
        t.setWatermark = [](JcpHandle h, const void* r) {
            record("watermark " + handle(h));
            // Both layouts write to this one buffer, so after a setWatermark callback it holds the
            // record of the layout visited last.
            std::memcpy(watermark, r, sizeof watermark);
            return int32_t(1);
        };
        // std::to_string prints a float with six decimals, which is why the tests expect
        // "0.250000" for a zoom of 0.25.
        t.renderRect = [](JcpHandle h, int32_t page, const void*, int32_t, const int32_t*, float zoom) {
            record("render " + handle(h) + " " + std::to_string(page) + " " + std::to_string(zoom));
            return renderAnswers;
        };
        t.cancelRender = [](JcpHandle h) { record("cancel " + handle(h)); };
        // A duplicate is the original's number plus 100, so handle 1 becomes 101 and the log tells
        // duplicates from originals.
        t.duplicateHandle = [](JcpHandle h, JcpHandle* out) {
            *out = reinterpret_cast<JcpHandle>(reinterpret_cast<uintptr_t>(h) + 100);
            return int32_t(1);
        };
        t.setLineScale = [](JcpHandle, int32_t v) {
            record("setscale " + std::to_string(v));
            lineScale = v;
            return int32_t(1);
        };
        // Reading the scale is left unrecorded, so the call count in the unscaled render test
        // covers just the scale changes and the renders.
        t.getLineScale = [](JcpHandle, int32_t* v) {
            *v = lineScale;
            return int32_t(1);
        };
        return t;
    }
};

// The double prints a handle's number and never dereferences it, so small integers will do.
JcpHandle handleNo(uintptr_t n) {
    return reinterpret_cast<JcpHandle>(n);
}

class HostCallbacks : public ::testing::Test {
protected:
    // Publishes the job first, then registers a host with one engine handle for each header, in
    // header order. ContinuousMedia relies on mediaFlags being read here.
    void SetUp() override {
        Engine::calls.clear();
        Engine::lineScale = 7;
        Engine::renderAnswers = 1;
        std::memset(Engine::pageData, 0, sizeof Engine::pageData);
        // Two layouts: header 1 of one page item, header 2 of two.
        for (int32_t v : {1, 1}) {
            alignas(8) PreviewPageHeader h{};
            h.size = sizeof h;
            h.pagesPerSheet = v;
            h.mediaFlags = mediaFlags;
            ASSERT_TRUE(creator.AddHeader(h));
        }
        // The second argument starts the next layout. Page 1 thus belongs to header 1 and handle
        // 1, pages 2 and 3 to header 2 and handle 2, and page 4 is not published.
        ASSERT_TRUE(creator.AddPage(u"C:\\spool\\1.spl", false));
        ASSERT_TRUE(creator.AddPage(u"C:\\spool\\2.spl", true));
        ASSERT_TRUE(creator.AddPage(u"C:\\spool\\3.spl", false));
        engine = Engine::table();
        host.AddLayout(handleNo(1));
        host.AddLayout(handleNo(2));
        host.table = &engine;
        SetPreviewHostState(&host);
    }
    // Runs before the members are destroyed, so the callbacks are not left holding a pointer to a
    // host that is gone.
    void TearDown() override { SetPreviewHostState(nullptr); }

    // The order of these members matters: memory only opens the job's control block, so creator
    // must have made it first, and host is built on memory. Destruction goes the other way round.
    vkr::testing::Machine machine;
    int32_t mediaFlags = 0;
    const std::u16string name = PreviewJobName(31);
    PreviewJobCreator creator{PreviewFullName(name, false)};
    CPreviewSharedMemory memory{name, false};
    PreviewHostState host{memory};
    JcpFunctionTable engine{};
    const PreviewHostCallbacks& cb = PreviewHostCallbackTable();
};

TEST_F(HostCallbacks, PagesReachTheHandleOfTheirLayout) {
    EXPECT_EQ(1, cb.setPagePrint(0, 1, 0));
    EXPECT_EQ(1, cb.setPagePrint(0, 3, 1));
    EXPECT_EQ(0, cb.setPagePrint(0, 4, 1)); // beyond the published items
    ASSERT_EQ(2u, Engine::calls.size());
    EXPECT_EQ("print 1 1 0", Engine::calls[0]);
    EXPECT_EQ("print 2 3 1", Engine::calls[1]);
    const RenderTarget target{&Engine::calls, 1, nullptr, 0};
    const int32_t rect[4] = {0, 0, 10, 10};
    // The last argument is the zoom in ten-thousandths: 2500 reaches the engine as 0.25. Page 2 is
    // the first page of the second layout, hence handle 2.
    EXPECT_EQ(1, cb.renderRect(0, 2, 1, &target, rect, 2500));
    EXPECT_EQ("render 2 2 0.250000", Engine::calls.back());
}

TEST_F(HostCallbacks, PreviewStateOnlyForPrintOrNot) {
    // The state is not reset between cases, so the ignored choice 5 must come first, while the
    // state is still 0. Of the others, 1 gives state 1, and both 0 and -1 give state 2.
    const struct {
        int32_t choice;
        uint32_t state;
    } cases[] = {{5, 0}, {1, 1}, {0, 2}, {-1, 2}};
    for (const auto& c : cases) {
        cb.setPreviewState(0, c.choice);
        EXPECT_EQ(c.state, creator.Read().previewState) << c.choice;
    }
}

TEST_F(HostCallbacks, AbandonNeedsFourZerosAndReleasesTheLayoutsOnce) {
    // One value other than zero is enough to refuse: the answer is 0, no handle is freed and the
    // decision stays unset.
    EXPECT_EQ(0, cb.abandonPreview(0, 0, 0, 1, 0));
    EXPECT_TRUE(Engine::calls.empty());
    EXPECT_EQ(0u, creator.Read().previewState);
    // Abandoning leaves the same state, 2, as a choice not to print, and frees the handles in
    // layout order.
    EXPECT_EQ(1, cb.abandonPreview(0, 0, 0, 0, 0));
    EXPECT_EQ(2u, creator.Read().previewState);
    EXPECT_EQ((std::vector<std::string>{"free 1", "free 2"}), Engine::calls);
    // Nothing uses a released handle afterwards.
    EXPECT_EQ(0, cb.setPagePrint(0, 1, 1));
    cb.cancelRender(0);
    EXPECT_EQ(2u, Engine::calls.size());
}

TEST_F(HostCallbacks, UnscaledRenderKeepsTheLineScale) {
    const RenderTarget target{&Engine::calls, 1, nullptr, 0};
    // Left equals right, so the width is 0. Such a rectangle is refused before the engine is asked
    // anything, which leaves the line scale untouched.
    const int32_t empty[4] = {5, 5, 5, 10};
    EXPECT_EQ(0, cb.renderRectUnscaled(0, 1, 1, &target, empty));
    EXPECT_TRUE(Engine::calls.empty());
    EXPECT_EQ(7, Engine::lineScale);
    const int32_t rect[4] = {0, 0, 10, 10};
    // An answer of 0 makes a render count as failed, so the callback keeps trying. The seven calls
    // are one setscale, five renders at indexes 1 to 5, and the setscale that restores 7 even
    // though no try succeeded.
    Engine::renderAnswers = 0;
    EXPECT_EQ(0, cb.renderRectUnscaled(0, 1, 1, &target, rect));
    // Line scale off, five tries, the old scale back.
    ASSERT_EQ(7u, Engine::calls.size());
    EXPECT_EQ("setscale 0", Engine::calls.front());
    EXPECT_EQ("render 1 1 1.000000", Engine::calls[5]);
    EXPECT_EQ("setscale 7", Engine::calls.back());
}

TEST_F(HostCallbacks, WatermarkSettingsMapToTheEnginesRecord) {
    struct Case {
        int16_t index;
        int32_t resourceId, kind;
        int16_t position;
        uint16_t wantKind, wantPosition;
    };
    // Kind 0 becomes 4 without a resource id and 2 with one; kind 1 becomes 0 and kind 2 with a
    // resource becomes 10. Positions are renumbered too: 2 to 5, 12 to 1, 8 to 4, while 9 stays 9.
    // Index -1 overrides the rest, so the last case gets kind 0 and position 0 despite its other
    // fields.
    const Case cases[] = {{3, 0, 0, 2, 4, 5},
                          {3, 0, 1, 12, 0, 1},
                          {3, 9, 2, 8, 10, 4},
                          {3, 9, 0, 9, 2, 9},
                          {-1, 9, 2, 8, 0, 0}};
    for (const Case& c : cases) {
        WatermarkRecord w{};
        w.index = c.index;
        w.resourceId = c.resourceId;
        w.kind = c.kind;
        w.position = c.position;
        // The first byte ends up highest in the packed colour, giving 0x112233.
        w.color[0] = 0x11, w.color[1] = 0x22, w.color[2] = 0x33;
        w.bitmapPath[0] = u'B';
        Engine::calls.clear();
        ASSERT_EQ(1, cb.setWatermark(0, &w));
        EXPECT_EQ((std::vector<std::string>{"watermark 1", "watermark 2"}), Engine::calls);
        alignas(8) JcpWatermarkSetting s;
        WatermarkRecordToSetting(Engine::watermark, &s);
        SCOPED_TRACE(c.position);
        EXPECT_EQ(c.index == -1 ? 0xFFFF : c.index, s.index);
        EXPECT_EQ(c.wantKind, s.kind);
        EXPECT_EQ(c.wantPosition, s.position);
        if (c.index != -1) {
            const uint32_t colour = s.colour; // a packed field, read by value
            EXPECT_EQ(0x112233u, colour);
            if (s.kind == 10) {
                uint32_t id;
                // For kind 10 the path field carries the resource id in its first four bytes
                // instead of text, so it is copied out rather than read as characters.
                std::memcpy(&id, s.path, 4);
                EXPECT_EQ(9u, id);
            } else {
                EXPECT_EQ(u'B', s.path[0]);
            }
        }
        // Two bytes more after the kind in the engine's record.
        EXPECT_EQ(0, Engine::watermark[6]);
        EXPECT_EQ(0, Engine::watermark[7]);
    }
}

TEST_F(HostCallbacks, PageDataHandsOutEdgesAndCancelVisitsEachLayoutOnce) {
    int32_t* d = Engine::pageData;
    // The engine gives width, height and then four gaps: left 10, top 20, right 30, bottom 40. The
    // callback turns the last two into edges, 1000 - 30 = 970 and 800 - 40 = 760.
    d[0] = 1000, d[1] = 800, d[2] = 10, d[3] = 20, d[4] = 30, d[5] = 40;
    int32_t out[48];
    ASSERT_EQ(1, cb.getPageData(0, 2, out));
    EXPECT_EQ(970, out[4]);
    EXPECT_EQ(760, out[5]);
    PreviewPageRect r{};
    ASSERT_EQ(1, cb.getPageRect(0, 1, 0, 0, &r));
    EXPECT_EQ(1u, r.one);
    EXPECT_EQ(10, r.rect[0]);
    EXPECT_EQ(970, r.again[2]);
    Engine::calls.clear();
    // Three pages share two layouts, so cancelling by page would reach handle 2 twice.
    cb.cancelRender(0);
    EXPECT_EQ((std::vector<std::string>{"cancel 1", "cancel 2"}), Engine::calls);
    // A page set of duplicates takes the host's place.
    void* set = nullptr;
    // The set is then passed as the context argument, where 0 stood for the registered host. Its
    // handles are the duplicates 101 and 102.
    ASSERT_EQ(1, cb.createPageArray(0, &set));
    Engine::calls.clear();
    cb.cancelRender(reinterpret_cast<HostContext>(set));
    EXPECT_EQ((std::vector<std::string>{"cancel 101", "cancel 102"}), Engine::calls);
    Engine::calls.clear();
    // Frees the duplicates alone; handles 1 and 2 still belong to the host.
    EXPECT_EQ(1, cb.destroyPageArray(reinterpret_cast<HostContext>(set)));
    EXPECT_EQ((std::vector<std::string>{"free 101", "free 102"}), Engine::calls);
}

class ContinuousMedia : public HostCallbacks {
protected:
    void SetUp() override {
        // Must be set before the base SetUp, which writes it into both published headers.
        mediaFlags = 1;
        HostCallbacks::SetUp();
    }
};

TEST_F(ContinuousMedia, GapsBetweenPagesAreLeftOut) {
    int32_t* d = Engine::pageData;
    struct Case {
        int32_t page;
        int32_t code;
        bool ended;
        int32_t width, height, left, top, right, bottom; // as handed out, edges for right and bottom
    };
    // With code 1, page 2 loses both side gaps: the width is 1000 - 10 - 30 = 960 and the right
    // edge moves from 970 to 960. Page 1 keeps its left gap, so its width is 970. Page 3, last of
    // an ended job, keeps its right gap and has width 990. Code 0 does the same vertically: 800 -
    // 20 - 40 = 740.
    const Case cases[] = {
        // Orientation 1: the gaps at the left and right; page 1 loses only its trailing one.
        {1, 1, false, 970, 800, 10, 20, 970, 760},
        {2, 1, false, 960, 800, 0, 20, 960, 760},
        {3, 1, true, 990, 800, 0, 20, 960, 760},
        {2, 0, false, 1000, 740, 10, 0, 970, 740},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        d[0] = 1000, d[1] = 800, d[2] = 10, d[3] = 20, d[4] = 30, d[5] = 40, d[43] = c.code;
        // Page 3 counts as the last page because three items are consumed and the job has ended.
        host.ConsumedItems(3, c.ended);
        int32_t out[48];
        ASSERT_EQ(1, cb.getPageData(0, c.page, out));
        const int32_t got[6] = {out[0], out[1], out[2], out[3], out[4], out[5]};
        const int32_t want[6] = {c.width, c.height, c.left, c.top, c.right, c.bottom};
        EXPECT_TRUE(std::equal(got, got + 6, want))
            << got[0] << " " << got[1] << " " << got[2] << " " << got[3] << " " << got[4] << " " << got[5];
    }
}

} // namespace

namespace {

TEST_F(HostCallbacks, WatermarkComesFromTheDataFileOnlyWhenItsCountFits) {
    // The engine answers with index 1, which no case expects, so its record would show if it were
    // handed out unchanged.
    engine.getWatermark = [](JcpHandle, void* r) {
        JcpWatermarkSetting s{};
        s.index = 1;
        s.path[0] = u'W';
        WatermarkSettingToRecord(s, static_cast<uint8_t*>(r));
        return int32_t(1);
    };
    const std::u16string file = u"C:\\wm.dat";
    std::copy(file.begin(), file.end(), host.paths[0]);
    auto write = [&](uint32_t countA, uint32_t countB, size_t records) {
        // The file is an 18-byte head, with the two counts at offsets 6 and 10, followed by the
        // records. The counts are not aligned to four bytes, hence memcpy.
        std::vector<uint8_t> bytes(18 + records * sizeof(WatermarkRecord), 0);
        std::memcpy(bytes.data() + 6, &countA, 4);
        std::memcpy(bytes.data() + 10, &countB, 4);
        for (size_t i = 0; i < records; ++i) {
            WatermarkRecord w{};
            w.index = int16_t(40 + i);
            std::memcpy(bytes.data() + 18 + i * sizeof w, &w, sizeof w);
        }
        HANDLE f = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        DWORD put = 0;
        WriteFile(f, bytes.data(), DWORD(bytes.size()), &put, nullptr);
        // The file was opened with share mode 0, so it must be closed before the callback can open
        // it.
        CloseHandle(f);
    };
    // Records are numbered from 40, so 41 is the second one, reached by passing over the one that
    // the first count covers. A zero second count, or counts claiming more records than the two in
    // the file, leave the output alone, yet the callback still answers 1.
    const struct {
        uint32_t a, b;
        size_t records;
        int16_t want; // index of the record handed out; 0: left alone
    } cases[] = {{1, 1, 2, 41}, {1, 0, 2, 0}, {0x7FFFFFFF, 0x7FFFFFFF, 2, 0}, {3, 0, 2, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a);
        write(c.a, c.b, c.records);
        WatermarkRecord out{};
        EXPECT_EQ(1, cb.getWatermark(0, &out));
        EXPECT_EQ(c.want, out.index);
    }
}

TEST_F(HostCallbacks, PageHeadersOfTwoPageSheetsAreCountedByPairs) {
    const std::u16string name2 = PreviewJobName(32);
    PreviewJobCreator other(PreviewFullName(name2, false));
    // Resolution is 100 + v, so it shows which header was found: 98 for the sheet of two pages,
    // 101 for the others. The first header covers pages 1 and 2, so page 3 moves on to the next.
    for (int32_t v : {-2, 1, 1}) {
        alignas(8) PreviewPageHeader h{};
        h.size = sizeof h;
        h.pagesPerSheet = v;
        h.resolution = 100 + v;
        ASSERT_TRUE(other.AddHeader(h));
    }
    ASSERT_TRUE(other.AddPage(u"C:\\spool\\1.spl", false));
    CPreviewSharedMemory m2(name2, false);
    PreviewHostState s2(m2);
    // No layout handle is added, because looking up a page header does not need one.
    s2.table = &engine;
    SetPreviewHostState(&s2);
    const struct {
        int32_t page;
        int32_t resolution;
    } cases[] = {{1, 98}, {2, 98}, {3, 101}, {4, 101}};
    for (const auto& c : cases) {
        alignas(8) PreviewPageHeader h{};
        ASSERT_EQ(1, cb.getPageHeader(0, c.page, &h)) << c.page;
        EXPECT_EQ(c.resolution, h.resolution) << c.page;
        EXPECT_EQ(1, h.copies);
    }
    EXPECT_EQ(0, cb.getPageHeader(0, 1, nullptr));
    // s2 ends with this test, so the fixture's host is registered again before s2 goes out of
    // scope.
    SetPreviewHostState(&host);
}

} // namespace
