// Pages printed through the page driver, the real output table, the render module stand-in and the
// band writer double; what reaches the page is judged by rules computed from the records.
#include "sheet_fixture.h"

#include "job_flow.h"
#include "object_cache.h"
#include "page_hooks.h"
#include "page_layout.h"

#include "vkr/clock.h"
#include "vkr/icm.h"
#include "vkr/machine.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <map>

using namespace jobtest;
namespace fs = std::filesystem;

namespace {

// Width in pixels of the border the image carries around the page. Page pixel (x, y) is therefore
// read at image position (x + 8, y + 8), and a page 300 wide gives an image 316 wide.
constexpr int kBorder = 8;

struct Box {
    int32_t l, t, r, b;
    uint32_t colour; // red | green << 8 | blue << 16
};

// Swaps the low and third bytes and keeps green, turning a record colour into the 0xRRGGBB of the
// image: 0x0000FF becomes 0xFF0000. A fourth byte is dropped.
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
    // The second row is the first one backwards, so a picture flipped either left to right or top
    // to bottom no longer matches expected().
    std::vector<uint8_t> indexes = {0, 1, 2, 3, 3, 2, 1, 0};                        // 4 x 2
    int32_t image[4] = {180, 150, 220, 170};                                        // 10 x 10 per pixel
    int32_t blitAt[2] = {250, 10};
    // The high bit is the leftmost pixel. The first four rows set the left half and the last four
    // the right half; clear bits leave what is already on the page.
    std::vector<uint8_t> blitBits = {0xF0, 0xF0, 0xF0, 0xF0, 0x0F, 0x0F, 0x0F, 0x0F}; // 8 x 8, rows of 1
    uint32_t blitColour = 0x00FFFF;

    // The records go out in the order in which expected() lays its colours: boxes, image, blit.
    // Change one of the two methods and the other must follow.
    std::vector<uint8_t> build() const {
        SpoolPageWriter w;
        for (const Box& b : boxes) {
            // The brush has to come before its box, since the box record itself carries no colour.
            w.Add(brushRecord(b.colour));
            addBox(w, b.l, b.t, b.r, b.b);
        }
        w.Add(imageRecord(bitmapBlock(2, 4, 2, table, indexes), image[0], image[1], image[2], image[3]));
        // Sends the colour as separate red, green and blue bytes: 0x00FFFF gives 255, 255, 0,
        // which is yellow, or 0xFFFF00 in the image.
        w.Add(colourRecord(uint8_t(blitColour), uint8_t(blitColour >> 8), uint8_t(blitColour >> 16)));
        w.Add(blitRecord(blitAt[0], blitAt[1], 8, 8, 0, blitBits));
        // The attributes must be the last record, because the renderer looks for them in the last
        // bytes of the page. The second argument is the complexity.
        w.AddPageAttributes(0x4, 1);
        return w.BuildMemory();
    }
    // The colour the records put at page pixel (x, y): the last drawing over it wins.
    uint32_t expected(int32_t x, int32_t y) const {
        uint32_t c = 0xFFFFFF;
        // No early exit, so the last box that holds the pixel decides. At (100, 64) the second box
        // gives green, then the fourth replaces it with 0x008080.
        for (const Box& b : boxes)
            if (x >= b.l && x < b.r && y >= b.t && y < b.b)
                c = rgb(b.colour);
        // Each source pixel is stretched to 10 x 10, hence the divisions by 10. At (205, 163) the
        // column is 2 and the row 1, so indexes[6] is 1 and table[1] gives green. A new image size
        // needs a new divisor.
        if (x >= image[0] && x < image[2] && y >= image[1] && y < image[3]) {
            // Entries hold blue, green, red from the low byte up: as a value, 0xRRGGBB.
            c = table[indexes[((y - image[1]) / 10) * 4 + (x - image[0]) / 10]] & 0xFFFFFF;
        }
        // Position inside the blit; 7 - bx picks the bit from the left. At (251, 11) both are 1,
        // bit 6 of 0xF0 is set and the pixel is yellow.
        int32_t bx = x - blitAt[0], by = y - blitAt[1];
        if (bx >= 0 && bx < 8 && by >= 0 && by < 8 && (blitBits[by] >> (7 - bx) & 1))
            c = rgb(blitColour);
        return c;
    }
    // Pixels next to an edge of a drawing may go either way by a pixel; the rules judge the others.
    bool nearEdge(int32_t x, int32_t y) const {
        // True in a band three pixels wide around each side of the rectangle. For {10, 10, 60, 40}
        // the columns 9 to 11 and 59 to 61 are left out on the lines beside the box, while (30,
        // 20) is judged.
        auto near = [&](int32_t l, int32_t t, int32_t r, int32_t b) {
            bool inX = x >= l - 1 && x <= r, inY = y >= t - 1 && y <= b;
            return (inY && (std::abs(x - l) <= 1 || std::abs(x - r) <= 1)) ||
                   (inX && (std::abs(y - t) <= 1 || std::abs(y - b) <= 1));
        };
        for (const Box& b : boxes)
            if (near(b.l, b.t, b.r, b.b))
                return true;
        // The blit is not among the tested edges: it is drawn pixel for pixel, so its outline is
        // judged exactly.
        return near(image[0], image[1], image[2], image[3]);
    }
};

} // namespace

// Prints the same page whole and in bands and compares the pixels of each image with
// TestPage::expected(), so both ways of playing are held to the records and not merely to each
// other.
TEST_F(SheetJob, PageImageFollowsItsRecords) {
    for (bool band : {false, true}) {
        SCOPED_TRACE(band ? "band by band" : "whole page");
        // The framework has already run SetUp() once, so each pass first ends the fixture it finds
        // and starts a new one. The last one is ended by the framework.
        TearDown();
        job = nullptr;
        SetUp();
        start(band ? uint32_t{kJobBandMode} : 0u);
        // The bands are made small after the job has started and before the page is printed, so
        // that this page is already cut into them.
        if (band) {
            ASSERT_NE(smallBands(), nullptr);
        }
        TestPage page;
        ASSERT_EQ(print(page.build()), 1) << std::hex << job->pageError;
        int w, h;
        auto px = image(1, w, h);
        // The width has the border on both sides. The height is checked only as a lower limit,
        // enough for the 200 lines read below.
        ASSERT_EQ(w, 300 + 2 * kBorder);
        ASSERT_GE(h, 200 + kBorder);
        int wrong = 0, judged = 0;
        for (int32_t y = 0; y < 200; ++y)
            for (int32_t x = 0; x < 300; ++x) {
                if (page.nearEdge(x, y))
                    continue;
                ++judged;
                uint32_t got = px[size_t(y + kBorder) * w + x + kBorder], want = page.expected(x, y);
                // Counts each wrong pixel but reports just the first four, so that a badly wrong
                // page does not flood the output.
                if (got != want && ++wrong < 5)
                    ADD_FAILURE() << "at " << x << "," << y << std::hex << " got " << got << " want " << want;
            }
        EXPECT_EQ(wrong, 0);
        // Keeps the test from passing because nearEdge() skipped too much: of the 300 x 200 =
        // 60000 pixels more than 50000 must have been compared.
        EXPECT_GT(judged, 50000);
    }
}

// For each direction the page is printed whole and then in bands, and the two images must be
// identical. No rule for the turned picture is needed, as the whole print serves as the reference.
TEST_F(SheetJob, BandByBandEqualsWholeInEveryDirection) {
    // The three values go into the record's turnFlag, orientation and layoutFlags; the last one is
    // a yes or no that selects kLayoutTurned.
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
            // Set between SetUp() and start(), so that the fresh record holds the direction before
            // the job is started.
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
            // Counts the band writer's calls whose line begins with BandOut; rfind() from position
            // 0 can match nowhere but at the start.
            int bands = 0;
            for (const auto& line : calls())
                bands += line.rfind("BandOut", 0) == 0;
            // 200 page lines and the border above them make 208, more than the 192 that three
            // bands of 64 hold, so at least four are due. Fewer would mean that the page was not
            // really split.
            if (band) {
                EXPECT_GE(bands, 4) << "played in 64-line bands";
            }
        }
        // Sizes are compared separately because the images are flat lists of pixels: two pages of
        // different shape could hold equal lists.
        EXPECT_EQ(sizes[0][0], sizes[1][0]);
        EXPECT_EQ(sizes[0][1], sizes[1][1]);
        EXPECT_TRUE(images[0] == images[1]) << "direction " << d.orientation << "/" << d.turned;
    }
}

namespace {

// Counts the bands a page was played in and which objects reached the render module.
struct PlayLog {
    static inline std::vector<std::vector<int32_t>> figures; // first point of each figure played
    // The slot's own function, saved by the test before it hooks the slot. countFigure() passes
    // each call on to it, so the page is still drawn.
    static inline int32_t (*figure)(JobContext*, const uint8_t*, const void*, uint32_t);
    // Notes the first point and hands the call on with its arguments unchanged. The first 8 bytes
    // are taken as two 32-bit coordinates, so it suits figures that have at least one point in
    // that form.
    static int32_t countFigure(JobContext* j, const uint8_t* rec, const void* points, uint32_t bytes) {
        std::vector<int32_t> p(2);
        std::memcpy(p.data(), points, 8);
        figures.push_back(p);
        return figure(j, rec, points, bytes);
    }
};

} // namespace

// Counts how often each figure reaches the render module when a page is played band by band. A
// figure should be sent once for each band it meets, and not at all when the clip hides it.
TEST_F(SheetJob, BandVisibilityOfPathsLinesAndClips) {
    start(kJobBandMode);
    OutputOpsTable* t = smallBands();
    ASSERT_NE(t, nullptr);
    // The list is static and outlives a test or a repeated run, so it is emptied first.
    PlayLog::figures.clear();
    // The slot must be saved before it is replaced; the other way round countFigure() would call
    // itself without end.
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
    // This line lies well inside the first band, so nothing but the clip before it can keep it
    // from being played.
    w.Add(figure(1, {70, 10, 80, 10}, 0));
    w.Add(clipRecord(0, 0, 300, 200));
    w.Add(figure(1, {90, 10, 95, 10}, 0));
    w.AddPageAttributes(0x4, 0);
    ASSERT_EQ(print(w.BuildMemory()), 1);
    // Each figure starts at a different x (1, 30, 50, 70, 90), so the first coordinate alone tells
    // them apart. A figure that was never played reads as 0 from the map.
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

// Covers three renderers: one with no data, one whose page lacks attributes and one whose page has
// them. Missing data is not a failure: playing returns 1 and the queries fall back to 0.
TEST_F(SheetJob, PageWithoutSpoolDataPrintsNothingAndQueriesAnswerZero) {
    start();
    pages.push_back({});
    // This renderer comes from the job's allocator and is left in job->renderers[0]. The two below
    // live on the stack and are released by the test itself.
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
    // Each renderer gets a spool store of its own, here the second, so that none of the three
    // works in another's store.
    PageRenderer q;
    PageRenderer_Create(&q, job, block.data(), int32_t(block.size()), nullptr, 0, &job->spoolStores[1],
                        nullptr);
    EXPECT_EQ(PageRenderer_IsBlackOnly(&q), 0);
    EXPECT_EQ(PageRenderer_Complexity(&q), 0);
    EXPECT_EQ(PageRenderer_WantsCorrection(&q), 0);
    EXPECT_EQ(PageRenderer_PayloadSize(&q), 16u);
    SpoolPageWriter a;
    a.Add(colourRecord(1, 2, 3));
    // 0x12 holds the 0x2 of a black-only page without the 0x4 that makes a page a colour one, and
    // the renderer also reads from it that correction is wanted. The 7 comes back as the
    // complexity.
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

namespace {

// The preview host's control block: finished (28), total (32), progress done (36) and total (40), the
// command (44), read under the block's mutex.
struct PreviewHost {
    PreviewHost() {
        // A mapping without a file starts filled with zeros, so the counts begin at 0 and the
        // command is 0 until a test sets another.
        mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, nullptr);
        mutex = CreateMutexW(nullptr, FALSE, nullptr);
    }
    ~PreviewHost() {
        CloseHandle(mapping);
        CloseHandle(mutex);
    }
    // Maps a view for each read and lets it go again. If the block cannot be mapped the answer is
    // 0, which looks the same as a count of zero.
    uint32_t word(size_t at) const {
        uint32_t v = 0;
        if (void* p = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 64)) {
            std::memcpy(&v, static_cast<uint8_t*>(p) + at, 4);
            UnmapViewOfFile(p);
        }
        return v;
    }
    void set(size_t at, int32_t v) const {
        if (void* p = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 64)) {
            std::memcpy(static_cast<uint8_t*>(p) + at, &v, 4);
            UnmapViewOfFile(p);
        }
    }
    // Lends the two handles to the printer information. This object still owns them and closes
    // them when it is destroyed.
    void attach(PrinterInfoRecord& info) const {
        info.previewMapping = mapping;
        info.previewMutex = mutex;
    }
    HANDLE mapping, mutex;
};

// The host's answers to the holds: each sleep of the page driver moves virtual time on and puts the
// next command of the script into the block.
struct HoldScript {
    static inline const PreviewHost* host = nullptr;
    // Commands still to be given, first one first. Each sleep uses up one; once the list is empty
    // the last command stays in the block.
    static inline std::vector<int32_t> next;
    static inline std::vector<uint32_t> sleeps;
    static inline PrinterInfoRecord* info = nullptr;
    static inline bool dropHost = false;
    static inline bool killHost = false;
    // Stands in for the real sleep, so a hold takes no real time. It must be a plain function to
    // be installed as the hook, which is why the script's state is static.
    static void sleep(uint32_t ms) {
        sleeps.push_back(ms);
        vkr::clock::advance(ms);
        // A thread takes the mutex and ends without releasing it, which leaves the mutex
        // abandoned. The join makes sure this has happened before the driver polls again.
        if (killHost) // the host dies holding the block's mutex
            std::thread([] { WaitForSingleObject(host->mutex, 0); }).join();
        // Clears the handle only in the printer information; the host keeps its own copy and can
        // still close it.
        if (dropHost && info)
            info->previewMapping = nullptr; // the block can no longer be read
        if (!next.empty()) {
            host->set(44, next.front());
            next.erase(next.begin());
        }
    }
};

// A sheet printed with a preview host attached, a virtual clock and the scripted sleep. The host
// is a member, so its block keeps its contents when a test calls TearDown() and SetUp() again.
class HeldSheet : public SheetJob {
protected:
    // Resets the whole script, since its static state would otherwise carry over from the test
    // before. The sleep hook goes in last, when the script is ready.
    void SetUp() override {
        SheetJob::SetUp();
        vkr::clock::setVirtual(true);
        host.attach(info);
        HoldScript::host = &host;
        HoldScript::info = &info;
        HoldScript::next.clear();
        HoldScript::sleeps.clear();
        HoldScript::dropHost = false;
        HoldScript::killHost = false;
        SetHoldSleep(HoldScript::sleep);
    }
    // Undoes the set-up before the base class ends the job: the real sleep and clock return, and
    // the mapping handle is taken out of the printer information.
    void TearDown() override {
        SetHoldSleep(nullptr);
        vkr::clock::setVirtual(false);
        info.previewMapping = nullptr;
        SheetJob::TearDown();
    }
    std::vector<uint8_t> simplePage(uint8_t attributes = 0x4, uint8_t complexity = 0) {
        SpoolPageWriter w;
        w.Add(brushRecord(0x0000FF));
        addBox(w, 10, 10, 50, 50);
        w.AddPageAttributes(attributes, complexity);
        return w.BuildMemory();
    }
    // Looks for the exact end-of-page line among the recorded calls: abandon=0 for a sheet that
    // was finished, abandon=1 for one that was stopped.
    bool endedWith(const std::string& abandon) {
        for (const auto& line : calls())
            if (line == "TerminatePageEx abandon=" + abandon)
                return true;
        return false;
    }
    PreviewHost host;
};

} // namespace

// Command 1 holds the sheet and 0 lets it go on. The driver finds 1 and sleeps, finds the script's
// 1 and sleeps again, then finds 0: two sleeps of 1000 ms, 2000 ms of virtual time.
TEST_F(HeldSheet, HoldSleepsASecondAPollAndContinues) {
    start();
    host.set(44, 1);
    HoldScript::next = {1, 0};
    const uint64_t before = vkr::clock::nowMs();
    EXPECT_EQ(print(simplePage()), 1);
    EXPECT_EQ(HoldScript::sleeps, (std::vector<uint32_t>{1000, 1000}));
    EXPECT_EQ(vkr::clock::nowMs() - before, 2000u);
    EXPECT_TRUE(endedWith("0"));
    EXPECT_EQ(host.word(28), 1u) << "the finished-page count";
}

// Command 3 arrives during the first sleep and ends the hold. The sheet returns 0 like a failure,
// but pageError stays clear, so a caller can tell a stop from an error.
TEST_F(HeldSheet, StopEndsTheSheetWithoutAPageError) {
    start();
    host.set(44, 1);
    HoldScript::next = {3};
    EXPECT_EQ(print(simplePage()), 0);
    EXPECT_EQ(HoldScript::sleeps.size(), 1u);
    EXPECT_TRUE(endedWith("1")) << "the end-page operation hears of the stop";
    EXPECT_EQ(job->pageError, 0u);
}

TEST_F(HeldSheet, GoneHostEndsTheHold) {
    // A host that died holding the block's mutex.
    start();
    host.set(44, 1);
    HoldScript::killHost = true;
    EXPECT_EQ(print(simplePage()), 0);
    // One sleep is enough: the mutex is abandoned during it, and the next poll ends the hold at
    // once instead of counting unreadable polls.
    EXPECT_EQ(HoldScript::sleeps.size(), 1u);
    EXPECT_TRUE(endedWith("1"));

    // A block that cannot be read any more: sixty polls, then a stop.
    TearDown();
    job = nullptr;
    SetUp();
    start();
    host.set(44, 1);
    HoldScript::dropHost = true;
    EXPECT_EQ(print(simplePage()), 0);
    EXPECT_EQ(HoldScript::sleeps.size(), size_t(kHoldUnreadablePolls));
}

TEST_F(HeldSheet, ProgressRisesAndOnlyTheSecondPassReports) {
    start(kJobBandMode);
    OutputOpsTable* t = smallBands();
    ASSERT_NE(t, nullptr);
    // Static, because the hook below has to convert to a plain function pointer and so cannot
    // capture anything.
    static std::vector<uint32_t> seen;
    static const PreviewHost* watched;
    static int32_t (*next)(JobContext*, int32_t*, uint32_t);
    seen.clear();
    watched = &host;
    next = t->slots.nextBand;
    t->slots.nextBand = [](JobContext* j, int32_t rect[4], uint32_t units) {
        // Samples the progress-done word each time the driver asks for the next band, then lets
        // the real slot answer.
        seen.push_back(watched->word(36));
        return next(j, rect, units);
    };
    // The list keeps the page's bytes alive for both passes; the renderer placed here plays from
    // them.
    pages.push_back(simplePage());
    place(0, pages.back());
    // The last argument chooses the pass: 0 here and 1 below. The first leaves its renderer in
    // place, and the second reports progress, counts the page and takes the renderer away.
    EXPECT_EQ(RenderSheet(job, 1, 0, 0), 1);
    EXPECT_EQ(host.word(28), 0u) << "the first pass counts no page";
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](uint32_t v) { return v == 0; }));
    ASSERT_NE(job->renderers[0], nullptr) << "kept for the second pass";
    seen.clear();
    EXPECT_EQ(RenderSheet(job, 1, 0, 1), 1);
    EXPECT_EQ(host.word(28), 1u);
    EXPECT_EQ(job->renderers[0], nullptr);
    ASSERT_GT(seen.size(), 2u);
    // Sorted allows equal neighbours, so a progress that never moved would pass here; the next
    // check demands that it left zero.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_GT(seen.back(), 0u);
}

// Complexity 9 raises the job to class 3, with list blocks of 131072 bytes. The plain page that
// follows has complexity 0 and must not bring the class down again.
TEST_F(SheetJob, ComplexityClassOnlyGrows) {
    start();
    SpoolPageWriter w;
    w.Add(colourRecord(1, 2, 3));
    w.AddPageAttributes(0x4, 9);
    ASSERT_EQ(print(w.BuildMemory()), 1);
    EXPECT_EQ(job->complexityClass, 3u);
    EXPECT_EQ(PageRenderer_ListBlockSize(job->complexityClass), 131072u);
    SpoolPageWriter plain;
    plain.Add(colourRecord(1, 2, 3));
    plain.AddPageAttributes(0x4, 0);
    ASSERT_EQ(print(plain.BuildMemory()), 1);
    EXPECT_EQ(job->complexityClass, 3u);
}

TEST_F(SheetJob, EveryRenderKindPrints) {
    // Output selector 1 outside label mode: the black-only kind, its own table entry.
    record->outputSelector = 1;
    start();
    SpoolPageWriter w;
    w.Add(brushRecord(0x0000FF));
    addBox(w, 10, 10, 50, 50);
    w.AddPageAttributes(0x4, 0);
    EXPECT_EQ(print(w.BuildMemory()), 1);
    EXPECT_EQ(job->currentOutput, 2);
    EXPECT_NE(job->outputTables[2], nullptr);
    int width, h;
    auto px = image(1, width, h);
    ASSERT_FALSE(px.empty());
    EXPECT_EQ(px[size_t(30 + kBorder) * width + 30 + kBorder], 0xFF0000u);
}

// Attributes 0x2 make a black-only sheet and 0x6 a colour one. The change between them must end
// the output table and start a new one before the second sheet is drawn.
TEST_F(SheetJob, LabelSheetsRebuildTheTablesWhenBlackOnlyChanges) {
    record->paperMode = 3;
    start(kJobLabelMode | kJobBlackOnly);
    auto page = [](uint8_t attributes) {
        SpoolPageWriter w;
        w.Add(colourRecord(0, 0, 0));
        w.AddPageAttributes(attributes, 0);
        return w.BuildMemory();
    };
    ASSERT_EQ(print(page(0x2)), 1); // black only
    EXPECT_NE(job->optionFlags & kOptPreviousBlackOnly, 0u);
    // Forgets the first sheet's calls, so the order collected below belongs to the change alone.
    clearCalls();
    ASSERT_EQ(print(page(0x6)), 1); // colour
    EXPECT_EQ(job->optionFlags & kOptPreviousBlackOnly, 0u);
    std::vector<std::string> order;
    for (const auto& line : calls())
        if (line == "DestroyJob" || line == "InitJob" || line == "InitPage")
            order.push_back(line);
    EXPECT_EQ(order, (std::vector<std::string>{"DestroyJob", "InitJob", "InitPage"}));
}

TEST_F(SheetJob, JobFromStartToEndThroughTheOutputTable) {
    writeDataFile(
        machine,
        "OXAUDF0164=Drvaid.dll\r\nIMMDModule64=immd.dll\r\nUIModuleI64=pf.dll\r\nOutputModuleI=bw.dll\r\n");
    placeModule(machine, "Drvaid.so", "Drvaid.so");
    // Starts a job through the public entry points instead of the fixture's start(), so this test
    // has to end or abort it itself.
    JobContext* j = JobStart(record.get(), nullptr, nullptr, &info, 0);
    ASSERT_NE(j, nullptr);
    TestPage page;
    auto block = page.build();
    EXPECT_EQ(JobSendPage(j, block.data(), int32_t(block.size()), nullptr, 0, 0, nullptr), 1);
    EXPECT_EQ(JobSendPage(j, block.data(), int32_t(block.size()), nullptr, 0, 0, nullptr), 1);
    EXPECT_EQ(JobEnd(j), 1);
    std::vector<std::string> order;
    for (const auto& line : calls())
        if (line == "InitJob" || line == "InitPage" || line == "DestroyJob")
            order.push_back(line);
    EXPECT_EQ(order, (std::vector<std::string>{"InitJob", "InitPage", "InitPage", "DestroyJob"}))
        << "one table for the job, ended with it";
    int w, h;
    // Image 2 is the second page, which shows that the table kept for the whole job still draws
    // correctly when it is used again.
    auto px = image(2, w, h);
    ASSERT_FALSE(px.empty());
    EXPECT_EQ(px[size_t(20 + kBorder) * w + 20 + kBorder], rgb(page.boxes[0].colour));

    // An aborted job aborts its table: the band writer's job goes with it.
    clearCalls();
    j = JobStart(record.get(), nullptr, nullptr, &info, 0);
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(JobSendPage(j, block.data(), int32_t(block.size()), nullptr, 0, 0, nullptr), 1);
    EXPECT_EQ(JobAbort(j), 1);
    auto after = calls();
    EXPECT_NE(std::find(after.begin(), after.end(), "DestroyJob"), after.end());
}

TEST_F(SheetJob, CachedBitmapsPrintWhereverTheyAreNamed) {
    // The capacity of the bitmap table has to be in the record before the job starts.
    record->bitmapTableCapacity = 8;
    start();
    const std::vector<uint8_t> bits(8, 0xFF); // 8 x 8, all set
    SpoolPageWriter w;
    w.Add(colourRecord(255, 0, 0));
    // The record that carries the bits must come first: the references after it name the bitmap by
    // its number 1 and bring no bits of their own.
    w.Add(blitRecord(10, 10, 8, 8, 1, bits)); // carries bitmap 1 into the table
    w.Add(blitReference(60, 10, 1));          // names it again
    w.Add(blitReference(110, 10, 1));
    w.AddPageAttributes(0x4, 0);
    ASSERT_EQ(print(w.BuildMemory()), 1) << std::hex << job->pageError;
    int width, h;
    auto px = image(1, width, h);
    ASSERT_FALSE(px.empty());
    // Looks four pixels into each copy, which start at 10, 60 and 110. The check after the loop
    // takes x = 40, between the first two, where the paper must still be white.
    for (int x : {14, 64, 114})
        EXPECT_EQ(px[size_t(14 + kBorder) * width + x + kBorder], 0xFF0000u) << x;
    EXPECT_EQ(px[size_t(14 + kBorder) * width + 40 + kBorder], 0xFFFFFFu);
}

TEST_F(SheetJob, CopiesOfAPagePrintAlikeFromMemoryAndFromItsFile) {
    // Pictures matched to the printer's colours: a 24-bit one is matched in the page's own bytes and
    // marked so, a 16-bit one is converted to 24 bits and matched in that copy at each play. Each
    // copy of a page plays from the same bytes, in memory as in its file, changed or not.
    ASSERT_TRUE(vkr::icm::installProfiles(machine.root(), VKR_ICC_DIR));
    start();
    job->transforms[0] = CreateJobTransform(job, u"AdobeRGB1998.icc", u"VKR22RGB.icc", 2);
    // Deletes the transform and clears the job's slot when the test body ends, also when a failed
    // assertion leaves early, and so before the fixture's TearDown() runs.
    struct Drop {
        HTRANSFORM& t;
        ~Drop() {
            if (t)
                DeleteColorTransform(t);
            t = nullptr;
        }
    } drop{job->transforms[0]};
    ASSERT_NE(job->transforms[0], nullptr);
    job->record.transformBits = 0x08; // the page's objects are prepared, and matched, before they play
    // 8 x 4 pixels of three bytes each. With i up to 31 the values stay within a byte: the largest
    // are 248, 200 and 226.
    std::vector<uint8_t> rgb;
    for (int i = 0; i < 8 * 4; ++i)
        rgb.insert(rgb.end(), {uint8_t(i * 8), uint8_t(200 - i * 4), uint8_t(40 + i * 6)});
    // A 28-byte block header for 8 x 4 pixels of two bytes: 16 bytes a row and 64 in all. The loop
    // below appends exactly those 64 bytes.
    Rec wide(28);
    put<uint16_t>(wide, 0, 4), put(wide, 4, 8u), put(wide, 8, 4u), put(wide, 12, 16u), put(wide, 20, 64u);
    for (int i = 0; i < 8 * 4; ++i)
        put<uint16_t>(wide, wide.size(), uint16_t((i % 32) << 10 | (31 - i % 32) << 5 | 9));
    SpoolPageWriter w;
    w.Add(imageRecord(bitmapBlock(5, 8, 4, {}, rgb), 20, 20, 180, 100));
    w.Add(imageRecord(wide, 20, 110, 180, 190));
    w.AddPageAttributes(0x4, 1);
    const fs::path folder = machine.path(u"C:\\Windows\\System32\\spool\\PRINTERS");
    fs::create_directories(folder);
    // The file is written before the memory page is first played, so both start from the same
    // unmatched bytes.
    w.WriteChain(folder, "copies-", {});
    const std::u16string file = vkr::machine::windowsPath(folder / "copies-0.spl");
    // Points into the writer's own storage, which is played and changed in place; w must therefore
    // outlive each renderer made from it.
    uint8_t* memory = w.MemoryPage();
    const std::vector<uint8_t> asBuilt(memory, memory + w.MemorySize());

    // Prints one copy through a new renderer, from memory or from the file. Whatever renderer the
    // last copy left in the job is released first and its memory then given back to the job heap.
    auto send = [&](bool inMemory, int32_t lastCopy) {
        if (PageRenderer* r = job->renderers[0]) {
            PageRenderer_Release(r);
            JobHeapFree(r);
        }
        auto* r = static_cast<PageRenderer*>(JobRendererAlloc(job));
        PageRenderer_Create(r, job, inMemory ? memory : nullptr, inMemory ? int32_t(w.MemorySize()) : 0,
                            inMemory ? nullptr : file.c_str(), lastCopy, &job->spoolStores[0], nullptr);
        job->renderers[0] = r;
        return RenderSheet(job, 1, 0, -1);
    };
    ASSERT_EQ(send(true, 0), 1) << std::hex << job->pageError;
    // Taken after the first copy, this is the reference for the rest: the second copy must leave
    // it unchanged, and the file must end up equal to it.
    const std::vector<uint8_t> played(memory, memory + w.MemorySize());
    EXPECT_TRUE(played != asBuilt) << "the 24-bit picture is matched in place";
    ASSERT_EQ(send(true, 1), 1) << std::hex << job->pageError;
    EXPECT_TRUE(std::vector<uint8_t>(memory, memory + w.MemorySize()) == played) << "matched once, not again";
    ASSERT_EQ(send(false, 0), 1) << std::hex << job->pageError;
    ASSERT_EQ(send(false, 1), 1) << std::hex << job->pageError;
    std::ifstream in(folder / "copies-0.spl", std::ios::binary);
    EXPECT_TRUE(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}) == played)
        << "the file is changed as the memory page is";

    int w1, h1;
    const auto first = image(1, w1, h1);
    ASSERT_FALSE(first.empty());
    const uint32_t white = 0xFFFFFF;
    // One pixel inside each picture must not be white; otherwise four equally empty pages would
    // count as alike.
    EXPECT_NE(first[size_t(30 + kBorder) * w1 + 30 + kBorder], white);
    EXPECT_NE(first[size_t(120 + kBorder) * w1 + 30 + kBorder], white);
    for (int n = 2; n <= 4; ++n) {
        int wn, hn;
        EXPECT_TRUE(image(n, wn, hn) == first) << "page " << n << (n > 2 ? " from the file" : " from memory");
    }
}
