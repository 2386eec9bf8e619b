// Preview rendering as the preview program uses it: spool pages in the spool folder beside their job
// data file, the render module in the printer-driver folder, and the same page printed through the
// band writer double as the reference.
#include "sheet_fixture.h"

#include "page_layout.h"
#include "preview.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace jobtest;

namespace {

// Spool pages and job.dat both go in this folder. Tests hand such Windows paths to the preview
// calls and use machine.path() to reach the same file on the host.
constexpr char16_t kSpool[] = u"C:\\spool\\";
constexpr char16_t kDriverFolder[] = u"C:\\Windows\\System32\\spool\\DRIVERS\\x64\\3\\";
constexpr char16_t kTrustedData[] = u"C:\\Windows\\System32\\spool\\DRIVERS\\x64\\3\\model.vif";
// Printed images carry this many extra pixels to the left of and above the page area; printed()
// skips them, so page pixel (0, 0) is print pixel (8, 8).
constexpr int kPrintBorder = 8;

// Widens byte by byte, so it is right for ASCII only, which is what the file names here use.
std::u16string u16(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// Integer luma with weights that add up to 100 and a division that rounds down: 0xFF0000 gives 30
// * 255 / 100 = 76, so 0x4C4C4C. The comparison in the grey pass is exact, so the rounding matters
// as much as the weights.
uint32_t grey(uint32_t px) {
    uint32_t r = px >> 16 & 0xFF, g = px >> 8 & 0xFF, b = px & 0xFF;
    uint32_t v = (30 * r + 59 * g + 11 * b) / 100;
    return v << 16 | v << 8 | v;
}

// A page of boxes of several colours (one across the first unit's edge) and an indexed image.
SpoolPageWriter testPage(int boxes = 0) {
    SpoolPageWriter w;
    // Many small boxes under the others make a page that takes a while, for cancels and progress.
    for (int i = 0; i < boxes; ++i) {
        // The unsigned product wraps, which spreads neighbouring values of i over very different
        // colours: 1 gives 0x3779B1.
        w.Add(brushRecord(uint32_t(i * 2654435761u) & 0xFFFFFF));
        addBox(w, i % 280, (i / 7) % 190, i % 280 + 3, (i / 7) % 190 + 3);
    }
    const struct {
        int32_t l, t, r, b;
        uint32_t colour;
    } kBoxes[] = {{10, 10, 60, 40, 0x0000FF},
                  {40, 50, 290, 140, 0x00FF00},
                  {150, 60, 170, 190, 0xFF0000},
                  {0, 62, 300, 66, 0x808000},
                  {200, 150, 296, 196, 0x4080C0}};
    for (const auto& b : kBoxes) {
        w.Add(brushRecord(b.colour));
        addBox(w, b.l, b.t, b.r, b.b);
    }
    const std::vector<uint32_t> table = {0x000000FF, 0x0000FF00, 0x00FF0000, 0x00FFFFFF};
    w.Add(imageRecord(bitmapBlock(2, 4, 2, table, {0, 1, 2, 3, 3, 2, 1, 0}), 180, 150, 220, 170));
    w.AddPageAttributes(0x4, 1);
    return w;
}

// One box of one colour.
SpoolPageWriter boxPage(uint32_t colour, int32_t l, int32_t t, int32_t r, int32_t b) {
    // The colour has red in its low byte, as in testPage, so a caller that passes 0x0000FF looks
    // for 0xFF0000 in the bitmap.
    SpoolPageWriter w;
    w.Add(brushRecord(colour));
    addBox(w, l, t, r, b);
    w.AddPageAttributes(0x4, 1);
    return w;
}

// Fixture for a preview job on disk. A test first adjusts record, then calls openJob, which writes
// job.dat and makes a handle, then spool for each page file, then JcpAnalyzePage with the path,
// and only then render. The printed reference comes from the same record through the base fixture.
class PreviewRender : public SheetJob {
protected:
    // The base goes first because the rest uses its machine and record. Tests that loop over
    // settings also call this by hand, after TearDown, to start each pass afresh.
    void SetUp() override {
        SheetJob::SetUp();
        std::filesystem::create_directories(machine.path(kSpool));
        auto dir = machine.path(kDriverFolder);
        std::filesystem::create_directories(dir);
        // The data file names the module immd.dll, while the module itself is copied in beside it
        // as immd.so. A render needs both in this folder.
        std::ofstream(dir / "model.vif")
            << "[User Mode Printer Driver Information]\r\nIMMDModule64=immd.dll\r\n";
        std::filesystem::copy_file(vkr::testing::outDir() / "Rendermodule.so", dir / "immd.so",
                                   std::filesystem::copy_options::overwrite_existing);
        placeModule(machine, "jobtestpvui.so", "pvui.so");
        record->outputSelector = 2; // colour
    }
    // Handles go before the base takes down the job and machine they were opened on. The list is
    // emptied because tests call TearDown themselves and the framework calls it once more at the
    // end; a handle left in it would be freed twice.
    void TearDown() override {
        for (JCPHandle* h : handles)
            JcpFree(h);
        handles.clear();
        SheetJob::TearDown();
    }

    // The job data file over the fixture's record, its driver data file in the driver folder.
    JCPHandle* openJob(const char16_t* dataFile = kTrustedData) {
        // Works on a copy, so the fixture's record keeps its own data file name for printing. The
        // copy is taken now: a change to record after this call does not reach job.dat.
        JobRecord rec;
        std::memcpy(&rec, record.get(), sizeof rec);
        // Cleared first, so that a path shorter than the one before it leaves no old characters
        // behind its end.
        std::memset(rec.driverDataFile, 0, sizeof rec.driverDataFile);
        std::u16string_view f(dataFile);
        std::copy(f.begin(), f.end(), rec.driverDataFile);
        // The file is 32 zero bytes, the record, then a zeroed block of kJcpDriverDevmodeSize
        // bytes; spool() puts that same size in the page header, so the two must change together.
        std::vector<uint8_t> bytes(32 + sizeof(JobRecord) + kJcpDriverDevmodeSize, 0);
        std::memcpy(bytes.data() + 32, &rec, sizeof rec);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before any handle can read the file. Each call replaces the job.dat of the one before.
        std::ofstream(machine.path(kSpool) / "job.dat", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        std::vector<uint8_t> item(kJcpUiPathOffset + 520, 0);
        // 30 bytes are the 14 characters of the path and its terminating zero, two bytes each.
        std::memcpy(item.data() + kJcpUiPathOffset, u"C:\\drv\\pvui.so", 30);
        JCPHandle* h = JcpInit(item.data());
        if (h)
            handles.push_back(h);
        return h;
    }

    // Writes the page as spool file "<base>0.spl" and answers its Windows path.
    std::u16string spool(SpoolPageWriter w, int32_t page, const std::string& base) {
        // The writer came in by value, so these header changes stay out of the caller's page,
        // which may still be printed as the reference.
        SpoolFileHeader& hd = w.Header();
        std::u16string data = u"job.dat";
        std::copy(data.begin(), data.end(), hd.jobDataFile);
        hd.devmodeSize = kJcpDriverDevmodeSize;
        // This number, not the file name, is what render and JcpGetPageData look the page up by.
        // Files that share a sheet are given the same number.
        hd.pageNumber = page;
        hd.printMask = 0xF;
        w.WriteChain(machine.path(kSpool), base, {});
        return std::u16string(kSpool) + u16(base + "0.spl");
    }

    // The bitmap record of a render; pixels as 0xRRGGBB.
    struct Bitmap {
        std::vector<uint8_t> bytes;
        int w = 0, h = 0;
        // The 0x5A filling marks what a render has not touched: such a pixel reads as 0x5A5A5A.
        // Only the width at byte 4 and the height at byte 8 are then set in the head.
        Bitmap(int width, int height)
            : bytes(kJcpBitmapHead + size_t(width) * height * 4, 0x5A), w(width), h(height) {
            put32(4, uint32_t(width));
            put32(8, uint32_t(height));
        }
        void put32(size_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }
        uint32_t at(int x, int y) const {
            // Rows run from the top without padding, four bytes a pixel in the order red, green,
            // blue and one that is ignored here. Coordinates are not checked.
            const uint8_t* p = bytes.data() + kJcpBitmapHead + (size_t(y) * w + x) * 4;
            return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        }
    };
    int32_t render(JCPHandle* h, int32_t page, Bitmap& b, float scale, int32_t x = 0, int32_t y = 0) {
        JcpBitmapRequest q{b.bytes.data(), uint32_t(b.bytes.size())};
        // Only the position in the page is given; the last two values stay 0, and the size of the
        // picture comes from the bitmap's head.
        const int32_t origin[4] = {x, y, 0, 0};
        return JcpRenderRect(h, page, &q, origin, scale);
    }

    // The page printed through the page driver; its page area (the border cut off) as 0xRRGGBB.
    std::vector<uint32_t> printed(const SpoolPageWriter& w, int& width, int& height) {
        // Leaves the preview aside: the page is built in memory and played through the page
        // driver, with the settings record holds at this moment.
        start();
        EXPECT_EQ(print(w.BuildMemory()), 1);
        int pw, ph;
        std::vector<uint32_t> px = image(1, pw, ph);
        width = int(record->sheetWidth), height = int(record->sheetHeight);
        std::vector<uint32_t> out(size_t(width) * height, 0);
        // A print image too small to hold the page and its border gives an empty result, which
        // callers must check before they index it.
        if (pw < width + kPrintBorder || ph < height + kPrintBorder)
            return {};
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                out[size_t(y) * width + x] = px[size_t(y + kPrintBorder) * pw + x + kPrintBorder];
        return out;
    }

    // What a render clears at its start, cleared before it starts, so that a poll in between reads no
    // earlier render.
    static void forgetProgress(JCPHandle* h) {
        // Call this only between renders, since it resets the counters a running render advances.
        // The handle needs its job, so it must have come from a successful openJob.
        h->progress = {};
        JobContext* job = h->job;
        job->prePassTotal = job->prePassDone = job->objectTotal = job->objectsPlayed = 0;
    }

    // Owns what openJob returned. A test that frees a handle itself must take it out of here
    // first.
    std::vector<JCPHandle*> handles;
};

// Compares pixel by pixel with no tolerance, once in colour and once in grey, where the printed
// colours are passed through grey() first.
TEST_F(PreviewRender, FullScaleEqualsThePrintedBands) {
    for (bool colour : {true, false}) {
        SCOPED_TRACE(colour ? "colour" : "grey");
        // Has to come before openJob, which copies the record into job.dat.
        record->outputSelector = colour ? 2 : 0;
        SpoolPageWriter page = testPage();
        JCPHandle* h = openJob();
        ASSERT_TRUE(h);
        ASSERT_EQ(1, JcpAnalyzePage(h, spool(page, 1, colour ? "c" : "g").c_str()));
        // An even width renders one column less: the bitmap is wider than the page here.
        Bitmap b(302, 200);
        ASSERT_EQ(1, render(h, 1, b, 1.0f));
        int w, hh;
        std::vector<uint32_t> want = printed(page, w, hh);
        ASSERT_FALSE(want.empty());
        int wrong = 0;
        for (int y = 0; y < hh; ++y)
            for (int x = 0; x < w; ++x) {
                uint32_t expect = colour ? want[size_t(y) * w + x] : grey(want[size_t(y) * w + x]);
                // Every mismatch is counted but only the first four are printed, so a wholly wrong
                // picture does not flood the log.
                if (b.at(x, y) != expect && ++wrong < 5)
                    ADD_FAILURE() << x << "," << y << std::hex << " got " << b.at(x, y) << " want " << expect;
            }
        EXPECT_EQ(0, wrong);
        // Column 301 is the one an even width of 302 leaves undrawn. It reads white and not
        // 0x5A5A5A, so the render clears the whole bitmap before it draws.
        EXPECT_EQ(0xFFFFFFu, b.at(301, 100)); // past the surface
        // A view further into the page shows the same pixels moved.
        Bitmap v(100, 80);
        // With the view at (120, 40), its pixel (0, 0) must equal pixel (120, 40) of the full
        // picture. The comparison stops at column 98, as the even width of 100 loses its last
        // column.
        ASSERT_EQ(1, render(h, 1, v, 1.0f, 120, 40));
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 99; ++x)
                ASSERT_EQ(b.at(x + 120, y + 40), v.at(x, y)) << x << "," << y;
        // Rebuilds the fixture for the next pass. The SetUp of the last pass is matched by the
        // framework's own TearDown.
        TearDown();
        job = nullptr;
        SetUp();
    }
}

// The reference is the printed image reduced by ImageMagick's convert, which must be installed;
// -sample picks single source pixels without blending, so no new colours appear.
TEST_F(PreviewRender, OtherScalesEqualThePrintImageSampled) {
    SpoolPageWriter page = testPage();
    JCPHandle* h = openJob();
    ASSERT_TRUE(h);
    ASSERT_EQ(1, JcpAnalyzePage(h, spool(page, 1, "s").c_str()));
    int w, hh;
    std::vector<uint32_t> want = printed(page, w, hh);
    ASSERT_FALSE(want.empty());
    auto full = machine.root() / "full.png", small = machine.root() / "small.png";
    // printed() leaves the top byte 0, which would make the PNG transparent; refAt masks the alpha
    // off again.
    for (uint32_t& p : want)
        p |= 0xFF000000u;
    ASSERT_TRUE(vkr::png::write(full, w, hh, want));
    for (float scale : {0.25f, 0.5f}) {
        SCOPED_TRACE(scale);
        const int sw = int(w * scale), sh = int(hh * scale);
        // The exclamation mark makes convert take exactly this size instead of keeping the
        // proportions.
        std::string cmd = "convert '" + full.string() + "' -sample " + std::to_string(sw) + "x" +
                          std::to_string(sh) + "! '" + small.string() + "'";
        ASSERT_EQ(0, std::system(cmd.c_str()));
        int gw, gh;
        std::vector<uint32_t> ref;
        ASSERT_TRUE(vkr::png::read(small, gw, gh, ref));
        ASSERT_EQ(sw, gw);
        Bitmap b(sw, sh);
        ASSERT_EQ(1, render(h, 1, b, scale));
        auto refAt = [&](int x, int y) { return ref[size_t(y) * gw + x] & 0xFFFFFF; };
        int wrong = 0, judged = 0;
        for (int y = 0; y < sh; ++y)
            for (int x = 0; x < sw; ++x) {
                // Two samplers may pick source pixels one apart, which shows only where colours
                // meet. So a pixel is judged only if its whole 3 by 3 neighbourhood in the
                // reference has one colour; at the border the neighbours are clamped to the
                // picture.
                bool edge = false;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        int nx = std::clamp(x + dx, 0, sw - 1), ny = std::clamp(y + dy, 0, sh - 1);
                        edge = edge || refAt(nx, ny) != refAt(x, y);
                    }
                if (edge)
                    continue;
                ++judged;
                if (b.at(x, y) != refAt(x, y) && ++wrong < 5)
                    ADD_FAILURE() << x << "," << y << std::hex << " got " << b.at(x, y) << " want "
                                  << refAt(x, y);
            }
        EXPECT_EQ(0, wrong);
        // Guards the skipping above: if most pixels counted as edges, the test would pass without
        // having compared much.
        EXPECT_GT(judged, sw * sh / 2);
    }
}

TEST_F(PreviewRender, TwoUpSheetWithItsSecondFileMissingIsWhiteThere) {
    record->imposition = 1;
    record->layoutFlags = kLayoutImposition;
    JCPHandle* h = openJob();
    ASSERT_TRUE(h);
    SpoolPageWriter page = boxPage(0x0000FF, 10, 10, 100, 100);
    std::u16string first = spool(page, 1, "a"), second = spool(page, 1, "b");
    // Analysis answers 0 while the sheet still waits for a file and the page number once its last
    // one is in.
    ASSERT_EQ(0, JcpAnalyzePage(h, first.c_str()));
    ASSERT_EQ(1, JcpAnalyzePage(h, second.c_str()));
    Bitmap both(300, 200);
    ASSERT_EQ(1, render(h, 1, both, 1.0f));
    EXPECT_EQ(0xFF0000u, both.at(50, 50));
    // The box covers columns 10 to 100 of its page, so on the right half it starts 150 further on:
    // 200 here matches 50 on the left.
    EXPECT_EQ(0xFF0000u, both.at(200, 50)); // the second page, half a sheet on
    // A second preview of the job, whose second file goes before it is rendered.
    JCPHandle* late = openJob();
    ASSERT_TRUE(late);
    ASSERT_EQ(0, JcpAnalyzePage(late, first.c_str()));
    ASSERT_EQ(1, JcpAnalyzePage(late, second.c_str()));
    // The file goes after a complete analysis, so this shows that a render opens the spool files
    // again, and that a missing one costs only its own half of the sheet.
    std::filesystem::remove(machine.path(second));
    Bitmap half(300, 200);
    ASSERT_EQ(1, render(late, 1, half, 1.0f));
    EXPECT_EQ(0xFF0000u, half.at(50, 50));
    for (int y = 0; y < 200; ++y)
        for (int x = 150; x < 299; ++x)
            ASSERT_EQ(0xFFFFFFu, half.at(x, y)) << x << "," << y;
}

TEST_F(PreviewRender, BitmapsThatDoNotHoldTheirSizeAreRefused) {
    JCPHandle* h = openJob();
    ASSERT_TRUE(h);
    ASSERT_EQ(1, JcpAnalyzePage(h, spool(testPage(), 1, "p").c_str()));
    const int32_t origin[4] = {};
    std::vector<uint8_t> head(40, 0);
    JcpBitmapRequest shortHead{head.data(), uint32_t(head.size())};
    EXPECT_EQ(0, JcpRenderRect(h, 1, &shortHead, origin, 1.0f));
    Bitmap b(64, 64);
    // One byte less than head and pixels need, to test the exact limit.
    JcpBitmapRequest tooSmall{b.bytes.data(), uint32_t(b.bytes.size() - 1)};
    EXPECT_EQ(0, JcpRenderRect(h, 1, &tooSmall, origin, 1.0f));
    // In 32 bits, 0x40000001 * 64 * 4 would wrap to 256, which easily fits this buffer, so the
    // size check has to be done in a wider type.
    b.put32(4, 0x40000001); // width x height x 4 past 32 bits
    JcpBitmapRequest huge{b.bytes.data(), uint32_t(b.bytes.size())};
    EXPECT_EQ(0, JcpRenderRect(h, 1, &huge, origin, 1.0f));
    // A fresh bitmap, since the head of b no longer tells its true size. The last call shows that
    // the refusals leave the handle usable.
    Bitmap ok(64, 64);
    EXPECT_EQ(0, render(h, 2, ok, 1.0f)); // no such page
    EXPECT_EQ(0, render(h, 1, ok, 0.0f));
    EXPECT_EQ(1, render(h, 1, ok, 1.0f));
}

TEST_F(PreviewRender, BottomLinesOfAShortLastUnitAreDrawn) {
    JCPHandle* h = openJob();
    ASSERT_TRUE(h);
    SpoolPageWriter page = boxPage(0x00FF00, 0, 0, 300, 200);
    ASSERT_EQ(1, JcpAnalyzePage(h, spool(page, 1, "p").c_str()));
    Bitmap b(33, 100); // two units, the second of 36 lines
    ASSERT_EQ(1, render(h, 1, b, 1.0f));
    EXPECT_EQ(0x00FF00u, b.at(5, 99));
}

TEST_F(PreviewRender, BandSinkDropsAUnitPastTheBitmap) {
    JCPHandle* h = openJob();
    ASSERT_TRUE(h);
    ASSERT_EQ(1, JcpAnalyzePage(h, spool(testPage(), 1, "p").c_str()));
    // A table as a render would leave it: the sink finds the request through the job's current output.
    Bitmap b(8, 70);
    // Stands in for the state a render keeps: the sink reaches it through previewRequest, so the
    // request must come first and the surface width right after it.
    struct {
        JcpRenderRequest request;
        uint32_t surfaceWidth;
    } state{{b.bytes.data(), uint32_t(b.bytes.size()), 0, 0, 1.0f}, 8};
    OutputOpsTable t{};
    t.previewRequest = &state;
    h->job->outputTables[1] = &t;
    h->job->currentOutput = 1;
    // 64 lines of 8 pixels at 4 bytes each, all zero, so that drawn pixels differ from the 0x5A
    // filling. The rectangle's right and bottom are inclusive.
    std::vector<uint8_t> unit(64 * 32, 0);
    const ImmdBandRect rect{0, 0, 7, 63};
    std::vector<uint8_t> before = b.bytes;
    EXPECT_EQ(1, JcpPreviewBandSink(ImmdBandDrawn, 2, unit.data(), 64, h->job, &rect));
    EXPECT_EQ(before, b.bytes);
    EXPECT_EQ(1, JcpPreviewBandSink(ImmdBandDrawn, 1, unit.data(), 6, h->job, &rect));
    EXPECT_EQ(0u, b.at(3, 69));
    EXPECT_EQ(0x5A5A5Au, b.at(3, 63));
    // The table and its request are locals of this test, while TearDown frees the handle later, so
    // the job must not keep pointing at them.
    h->job->outputTables[1] = nullptr;
    h->job->currentOutput = -1;
}

TEST_F(PreviewRender, DataFileOutsideTheDriverFolderLoadsNothing) {
    std::filesystem::create_directories(machine.path(u"C:\\elsewhere"));
    std::filesystem::copy_file(machine.path(kTrustedData), machine.path(u"C:\\elsewhere\\model.vif"));
    std::filesystem::copy_file(machine.path(kDriverFolder) / "immd.so",
                               machine.path(u"C:\\elsewhere\\immd.so"));
    // The last two begin with the driver folder and then climb its six levels back to C:\, once
    // with backslashes and once with slashes, so comparing the start of the path is not enough to
    // refuse them.
    const char16_t* outside[] = {
        u"C:\\elsewhere\\model.vif",
        u"C:\\Windows\\System32\\spool\\DRIVERS\\x64\\3\\..\\..\\..\\..\\..\\..\\elsewhere\\model.vif",
        u"C:\\Windows\\System32\\spool\\DRIVERS\\x64\\3/../../../../../../elsewhere/model.vif"};
    for (const char16_t* data : outside) {
        JCPHandle* h = openJob(data);
        ASSERT_TRUE(h);
        // Analysis works without the render module, so only the render may fail, and the module
        // pointer shows that nothing was loaded.
        ASSERT_EQ(1, JcpAnalyzePage(h, spool(testPage(), 1, "p").c_str()));
        Bitmap b(64, 64);
        EXPECT_EQ(0, render(h, 1, b, 1.0f));
        EXPECT_EQ(nullptr, h->shared->renderModule);
    }
    // The counter-check: the same page with the data file in the driver folder renders, so the
    // refusals above come from the location alone.
    JCPHandle* h = openJob();
    ASSERT_EQ(1, JcpAnalyzePage(h, spool(testPage(), 1, "p").c_str()));
    Bitmap b(64, 64);
    EXPECT_EQ(1, render(h, 1, b, 1.0f));
}

// The preview program's threads: one analyses pages as they appear, one renders them, one cancels and
// polls the progress.
TEST_F(PreviewRender, AnalysisRenderCancelAndProgressRunSideBySide) {
    JCPHandle* h = openJob();
    ASSERT_TRUE(h);
    constexpr int kPages = 4;
    std::vector<std::u16string> files;
    for (int i = 1; i <= kPages; ++i)
        files.push_back(spool(testPage(3000), i, "t" + std::to_string(i) + "_"));
    std::atomic<int> analysed{0};
    std::atomic<bool> stop{false};
    std::thread analyser([&] {
        for (int i = 0; i < kPages; ++i) {
            // The count is raised only after the call has returned, so the main thread, which
            // waits for it, never asks for a page that is not yet analysed.
            EXPECT_EQ(i + 1, JcpAnalyzePage(h, files[size_t(i)].c_str()));
            analysed = i + 1;
        }
    });
    // Renders are told apart by an even generation; an odd one is a render being prepared.
    std::atomic<int> generation{0}, backwards{0}, polls{0};
    std::thread poller([&] {
        uint64_t last = 0;
        int seen = -1;
        while (!stop) {
            const int g = generation;
            uint64_t v = JcpRenderProgress(h);
            // A reading counts only if the generation was even and did not change around it;
            // otherwise it could mix one render's counters with the reset for the next.
            if ((g & 1) || g != generation)
                continue;
            if (g != seen)
                last = 0, seen = g;
            if (v && last) {
                // The low half is the work done and the high half the total. They are compared as
                // fractions in steps of 1/4096, so 1500 of 3000 gives 2048, and a total that
                // differs between two readings does no harm.
                uint64_t n = v & 0xFFFFFFFF, d = v >> 32, ln = last & 0xFFFFFFFF, ld = last >> 32;
                if (n * 4096 / d < ln * 4096 / ld)
                    ++backwards;
            }
            if (v)
                last = v, ++polls;
        }
    });
    JcpCancelRender(h); // before the render: no effect
    for (int page = 1; page <= kPages; ++page) {
        while (analysed < page)
            std::this_thread::yield();
        Bitmap b(150, 100);
        ++generation;
        forgetProgress(h);
        ++generation;
        EXPECT_EQ(1, render(h, page, b, 0.5f)) << page;
        EXPECT_EQ(0xFF0000u, b.at(12, 12)); // the first box, red on blue
    }
    // The poller loops until this is set, so it must come before the join.
    stop = true;
    poller.join();
    analyser.join();
    EXPECT_EQ(0, backwards);
    EXPECT_GT(polls, 0);

    // A cancel while the render plays stops it. The canceller can be held up until the render has
    // ended (a loaded machine), so a render that ends whole is tried again, a bounded number of times.
    Bitmap b(150, 100);
    bool stoppedEarly = false;
    for (int attempt = 0; attempt < 50 && !stoppedEarly; ++attempt) {
        forgetProgress(h);
        std::atomic<bool> cancelled{false}, rendered{false};
        std::thread canceller([&] {
            // Waits for the first progress so that the cancel meets a render at work, as an
            // earlier one has no effect. The second condition ends the wait if the render is over
            // without progress having been seen.
            while (JcpRenderProgress(h) == 0 && !rendered)
                std::this_thread::yield();
            JcpCancelRender(h);
            cancelled = true;
        });
        const int32_t result = render(h, 1, b, 0.5f);
        rendered = true;
        canceller.join();
        EXPECT_TRUE(cancelled);
        JobContext* job = h->job;
        // A result of 0 alone could also be a failure at the very end, so some counter must also
        // show unfinished work: no objects counted yet, or either phase short of its total.
        stoppedEarly = result == 0 && (job->objectTotal == 0 || job->prePassDone < job->prePassTotal ||
                                       job->objectsPlayed < job->objectTotal);
    }
    EXPECT_TRUE(stoppedEarly);
    // The next render starts afresh.
    EXPECT_EQ(1, render(h, 1, b, 0.5f));
}

TEST_F(PreviewRender, PageDataPlacesEachFileAsThePageDriverDoes) {
    struct Case {
        const char* what;
        uint16_t imposition;
        int16_t orientation;
        int files;
    };
    // The files on a sheet are one more than the imposition value: 0, 1 and 3 give 1, 2 and 4.
    const Case cases[] = {{"1-up portrait", 0, 1, 1}, {"1-up landscape", 0, 2, 1},
                          {"2-up portrait", 1, 1, 2}, {"2-up landscape", 1, 2, 2},
                          {"4-up portrait", 3, 1, 4}, {"4-up landscape", 3, 2, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record->imposition = c.imposition;
        record->orientation = c.orientation;
        record->layoutFlags = c.imposition ? kLayoutImposition : 0;
        record->decorationBits = 0x6;
        JCPHandle* h = openJob();
        ASSERT_TRUE(h);
        for (int i = 0; i < c.files; ++i)
            JcpAnalyzePage(h, spool(testPage(), 3, "f" + std::to_string(i) + "_").c_str());
        JcpPageData d{};
        ASSERT_EQ(1, JcpGetPageData(h, 3, &d));
        EXPECT_EQ(0, JcpGetPageData(h, 4, &d));
        const int32_t margins[] = {11, 22, 33, 44}; // the UI module double's
        EXPECT_TRUE(std::equal(std::begin(margins), std::end(margins), d.margins));
        EXPECT_EQ(777, d.width);
        EXPECT_EQ(int32_t(record->sheetHeight) + 22 + 44, d.height);
        EXPECT_EQ(360u * 142 / 360, d.markSizes[0]);
        EXPECT_EQ(360u * 98 / 360, d.markSizes[1]);
        // A 2-up sheet turns the preview and its two files turn it back.
        EXPECT_EQ(c.orientation == 2, (d.pageFlags & 0x1) != 0);
        EXPECT_EQ(1u, d.printFlag);
        EXPECT_EQ(360, d.jobValues[1]);
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            // Slots beyond the sheet's files keep these zeros, so the comparison below also checks
            // that the preview leaves them empty.
            int32_t pos[4] = {}, place[4] = {};
            if (k < c.files) {
                PageRenderer r;
                PageRenderer_Create(&r, h->job, nullptr, 0, nullptr, 0, nullptr, nullptr);
                // Lays out the same file with the page driver's own code, so the expected
                // rectangles follow it if the layout changes. They are relative to the page
                // offset; the left margin 11 and top margin 22 move them onto the preview's sheet.
                LayoutPage(h->job, uint32_t(k), &r, c.imposition == 3 ? 2 : 4);
                const int32_t ox = r.pageOffset[0] + 11, oy = r.pageOffset[1] + 22;
                const int32_t p[4] = {ox + r.frame[0], oy + r.frame[1], ox + r.frame[2], oy + r.frame[3]};
                const int32_t q[4] = {ox + r.pageClip[0], oy + r.pageClip[1], ox + r.pageClip[2],
                                      oy + r.pageClip[3]};
                std::copy_n(p, 4, pos);
                std::copy_n(q, 4, place);
            }
            EXPECT_TRUE(std::equal(pos, pos + 4, d.positions[k]));
            EXPECT_TRUE(std::equal(place, place + 4, d.placements[k]));
        }
        if (c.files == 2) {
            EXPECT_EQ(d.positions[0][0] + int32_t(record->sheetWidth / 2), d.positions[1][0]);
        }
        // On a 4-up sheet the second file sits below the first, not beside it, in both
        // orientations.
        if (c.files == 4) {
            EXPECT_EQ(d.positions[0][1] + int32_t(record->sheetHeight / 2), d.positions[1][1]);
        }
        TearDown();
        job = nullptr;
        SetUp();
    }
}

TEST_F(PreviewRender, PrintFlagOfALabelSheetIsThePagesMaskBit) {
    record->jobOptions = 0x1;
    JCPHandle* h = openJob();
    ASSERT_TRUE(h);
    ASSERT_EQ(1, JcpAnalyzePage(h, spool(testPage(), 1, "p").c_str()));
    JcpPageData d{};
    ASSERT_EQ(1, JcpGetPageData(h, 1, &d));
    EXPECT_EQ(1u, d.printFlag);
    // spool() sets all four low bits of the print mask, so the flag starts at 1 and only this call
    // can turn it to 0.
    ASSERT_EQ(1, JcpSetPagePrint(h, 1, 0));
    ASSERT_EQ(1, JcpGetPageData(h, 1, &d));
    EXPECT_EQ(0u, d.printFlag);
}

} // namespace

namespace {

TEST_F(PreviewRender, DuplicateRendersAndOutlivesItsOriginal) {
    for (bool originalFirst : {true, false}) {
        SCOPED_TRACE(originalFirst);
        JCPHandle* h = openJob();
        ASSERT_TRUE(h);
        // This test frees both handles itself, so the original is taken from the list before
        // TearDown can free it again.
        handles.pop_back();
        ASSERT_EQ(1, JcpAnalyzePage(h, spool(testPage(), 1, "p").c_str()));
        Bitmap b(64, 64);
        // Rendering before the copy is made means the render module is already loaded and shared
        // when the handle is duplicated; each order of freeing then has to leave it to the
        // survivor.
        ASSERT_EQ(1, render(h, 1, b, 1.0f));
        JCPHandle* d = nullptr;
        ASSERT_EQ(1, JcpDuplicateHandle(h, &d));
        Bitmap c(64, 64);
        ASSERT_EQ(1, render(d, 1, c, 1.0f));
        EXPECT_EQ(b.bytes, c.bytes);
        JcpFree(originalFirst ? h : d);
        JCPHandle* left = originalFirst ? d : h;
        Bitmap e(64, 64);
        EXPECT_EQ(1, render(left, 1, e, 1.0f)); // the shared render module is still there
        EXPECT_EQ(b.bytes, e.bytes);
        JcpFree(left);
    }
}

// The preview program binds the 22 exports by name from either build.
TEST(PreviewExports, BothBuildsExportThePreviewTable) {
    const char* names[] = {"JCPInit",
                           "JCPFree",
                           "JCPAnalyzePage",
                           "JCPGetPageData",
                           "JCPGetObjectCount",
                           "JCPGetObjectList",
                           "JCPGetObject",
                           "JCPSetObject",
                           "JCPGetWatermark",
                           "JCPSetWatermark",
                           "JCPGetPagePrint",
                           "JCPSetPagePrint",
                           "JCPRenderRect",
                           "JCPCancelRender",
                           "JCPGetRenderProgress",
                           "JCPDuplicateHandle",
                           "JCPRenderRectEx",
                           "JCPSetLineScale",
                           "JCPGetLineScale",
                           "JCPSetPrvPageHeader",
                           "JCPGetPrvPageHeader",
                           "JCPSetPrevLineInfo"};
    vkr::testing::Machine machine;
    for (const char* library : {"Jobengine.so", "Jobengine32.so"}) {
        SCOPED_TRACE(library);
        std::u16string path = u16((vkr::testing::outDir() / library).string());
        HMODULE m = LoadLibraryW(path.c_str());
        ASSERT_TRUE(m);
        for (const char* name : names)
            EXPECT_TRUE(GetProcAddress(m, name)) << name;
        // The object entries are the job's service entry under other names.
        FARPROC service = GetProcAddress(m, "JCService");
        for (const char* name : {"JCPGetObjectCount", "JCPGetObject", "JCPSetObject"})
            EXPECT_EQ(service, GetProcAddress(m, name)) << name;
        auto init = reinterpret_cast<JCPHandle* (*)(const uint8_t*)>(GetProcAddress(m, "JCPInit"));
        // Found by name, so nothing checks these types against the library. The export takes one
        // more int32_t, between the request and the position, than JcpRenderRect as called above.
        auto render =
            reinterpret_cast<int32_t (*)(JCPHandle*, int32_t, const JcpBitmapRequest*, int32_t,
                                         const int32_t*, float)>(GetProcAddress(m, "JCPRenderRect"));
        auto free = reinterpret_cast<void (*)(JCPHandle*)>(GetProcAddress(m, "JCPFree"));
        ASSERT_TRUE(init && render && free);
        EXPECT_EQ(0, render(nullptr, 1, nullptr, 0, nullptr, 1.0f));
        std::vector<uint8_t> item(kJcpUiPathOffset + 520, 0);
        JCPHandle* h = init(item.data());
        ASSERT_TRUE(h);
        EXPECT_EQ(0, render(h, 1, nullptr, 0, nullptr, 1.0f)); // nothing analysed
        // The handle must go first, as the code that frees it is in the library unloaded next.
        free(h);
        FreeLibrary(m);
    }
}

} // namespace
