// The host's side over the real job engine: spooled pages published as page items, fed to Jobengine's
// preview handles by the main loop's feeder, and rendered and decided on through the host functions.
#include "page_feeder.h"
#include "preview_job_creator.h"
#include "program_run.h"

#include "job_record.h"
#include "spool_page_writer.h"
#include "vkr/testing/machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Drives the real job engine with pages made here and follows them to pixels and to the decision
// in the control block. The job data and page files are written first; the creator publishes the
// page paths, the feeder reads them through memory and hands them to the engine's functions in
// table, and posts collects what a frame would be told. The host callbacks work on the host
// registered with SetPreviewHostState, so that call comes before their use. The second test sends
// the same pages through the program.
constexpr char16_t kDriverFolder[] = u"C:\\Windows\\System32\\spool\\DRIVERS\\x64\\3\\";
constexpr char16_t kDataFile[] = u"C:\\Windows\\System32\\spool\\DRIVERS\\x64\\3\\model.vif";
constexpr uint32_t kDriverDevmode = 18848;

// Grows the buffer when the value reaches past its end, and does not shrink it. Called with the
// current size it appends, as boxPage does for the four edges.
template <typename T> void put(std::vector<uint8_t>& b, size_t at, T v) {
    if (b.size() < at + sizeof v)
        b.resize(at + sizeof v);
    std::memcpy(b.data() + at, &v, sizeof v);
}

// A page with one filled box of a colour (red | green << 8 | blue << 16).
SpoolPageWriter boxPage(uint32_t colour, int32_t l, int32_t t, int32_t r, int32_t b) {
    // The brush goes in ahead of the figure it is to fill. The figure record starts as 8 bytes and
    // the four edges are appended, which makes 24.
    SpoolPageWriter w;
    std::vector<uint8_t> brush(12, 0);
    brush[0] = 0x62;
    put(brush, 4, colour);
    w.Add(brush);
    std::vector<uint8_t> begin(20, 0);
    begin[0] = 0x31, begin[1] = 0x81 | 0x40;
    put(begin, 4, l), put(begin, 8, t), put(begin, 12, r), put(begin, 16, b);
    w.Add(begin);
    std::vector<uint8_t> figure(8, 0);
    figure[0] = 0x32, figure[1] = 0x80;
    put<uint16_t>(figure, 2, 6);
    put<uint32_t>(figure, 4, 2);
    for (int32_t v : {l, t, r, b})
        put(figure, figure.size(), v);
    w.Add(figure);
    w.Add(std::vector<uint8_t>{0x33, 0x08, 0, 0});
    w.AddPageAttributes(0x4, 1);
    return w;
}

class RealEngine : public ::testing::Test {
protected:
    void SetUp() override {
        auto dir = machine.path(kDriverFolder);
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "model.vif")
            << "[User Mode Printer Driver Information]\r\nIMMDModule64=immd.dll\r\n";
        std::filesystem::copy_file(vkr::testing::outDir() / "Rendermodule.so", dir / "immd.so");
        std::filesystem::create_directories(machine.path(u"C:\\spool"));
        std::u16string engine = u16((vkr::testing::outDir() / "Jobengine.so").string());
        module = LoadLibraryW(engine.c_str());
        ASSERT_TRUE(module);
        table = BindJcpFunctionTable(module);
        ASSERT_TRUE(table && table->init && table->renderRect);
        host.table = table;
        SetPreviewHostState(&host);
    }
    // The order matters: the callbacks lose the host first, the layouts are then freed through the
    // table, and the library goes last because the table's functions live in it. If SetUp stopped
    // early the host has no layouts, so the loop does not touch a null table.
    void TearDown() override {
        SetPreviewHostState(nullptr);
        for (size_t i = 0; i < host.LayoutCount(); ++i)
            table->free(host.Layout(i));
        FreeJcpFunctionTable(table);
        if (module)
            FreeLibrary(module);
    }
    static std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

    void writeJobData() {
        JobRecord r{};
        r.secondPartSize = kJobRecordLargest - kJobRecordFixedPart;
        r.logicalWidth = r.sheetWidth = 200;
        r.logicalHeight = r.sheetHeight = 100;
        r.resolutionX = r.resolutionY = 360;
        r.orientation = 1;
        r.outputSelector = 2;
        std::memcpy(r.driverDataFile, kDataFile, sizeof kDataFile);
        std::vector<uint8_t> bytes(32 + sizeof r + kDriverDevmode, 0);
        std::memcpy(bytes.data() + 32, &r, sizeof r);
        std::ofstream(machine.path(u"C:\\spool\\job.dat"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // The box leaves 10 units free on each side of the 200 by 100 page, so the corner stays paper.
    // The first file of a chain ends in 0: page 2 is published as p2_0.spl. Page 1 alone opens a
    // layout.
    void spool(int32_t page, uint32_t colour) {
        SpoolPageWriter w = boxPage(colour, 10, 10, 190, 90);
        SpoolFileHeader& h = w.Header();
        std::memcpy(h.jobDataFile, u"job.dat", 16);
        h.devmodeSize = kDriverDevmode;
        h.pageNumber = page;
        h.printMask = 0xF;
        const std::string base = "p" + std::to_string(page) + "_";
        w.WriteChain(machine.path(u"C:\\spool"), base, {});
        ASSERT_TRUE(creator.AddPage(u"C:\\spool\\" + u16(base) + u"0.spl", page == 1));
    }

    // A red and a blue page, one a sheet.
    void spoolTwoPages() {
        alignas(8) PreviewPageHeader h{};
        h.size = sizeof h;
        h.pagesPerSheet = 1;
        ASSERT_TRUE(creator.AddHeader(h));
        spool(1, 0x0000FF);
        spool(2, 0xFF0000);
    }

    vkr::testing::Machine machine;
    const std::u16string name = PreviewJobName(51);
    // The members depend on their order: creator before the memory that attaches to it, memory
    // before host, host and initRecord before the feeder that is given both.
    PreviewJobCreator creator{PreviewFullName(name, false)};
    CPreviewSharedMemory memory{name, false};
    PreviewHostState host{memory};
    HMODULE module = nullptr;
    JcpFunctionTable* table = nullptr;
    std::vector<uint8_t> initRecord = std::vector<uint8_t>(4 * 520, 0);
    std::vector<std::pair<int32_t, int32_t>> posts;
    PreviewPageFeeder feeder{host, initRecord.data(),
                             [this](int32_t a, int32_t b) { posts.emplace_back(a, b); }};
    const PreviewHostCallbacks& cb = PreviewHostCallbackTable();
};

TEST_F(RealEngine, SpooledPagesReachTheFrameRenderAndCarryTheDecision) {
    writeJobData();
    spoolTwoPages();
    // The first pass meets an unfinished spool and the second a finished one; between them they
    // must post each page once and the end once.
    feeder.Pass(true);
    creator.SetSpoolDone();
    feeder.Pass(true);
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {2, 0}, {-1, -1}}), posts);
    ASSERT_EQ(1u, host.LayoutCount());

    int32_t data[48] = {};
    ASSERT_EQ(1, cb.getPageData(0, 2, data));
    EXPECT_EQ(200, data[0]);
    EXPECT_EQ(360, data[45]); // byte 180: the horizontal resolution
    // A packed bitmap of the page: 40-byte head and three masks, then 32-bit pixels.
    const uint32_t w = 200, hh = 100;
    // 52 + 200 * 100 * 4 gives 80052 bytes, all zero, so white found later was painted by the
    // engine.
    std::vector<uint8_t> bitmap(52 + size_t(w) * hh * 4, 0);
    std::memcpy(bitmap.data() + 4, &w, 4);
    std::memcpy(bitmap.data() + 8, &hh, 4);
    const RenderTarget target{bitmap.data(), uint32_t(bitmap.size()), nullptr, 0};
    const int32_t rect[4] = {0, 0, int32_t(w), int32_t(hh)};
    ASSERT_EQ(1, cb.renderRect(0, 2, 1, &target, rect, 10000));
    // Row 50, column 100 is the middle of the page, 40400 bytes into the pixels. Bytes lie as red,
    // green, blue, so 0, 0, 0xFF is the blue given as 0xFF0000.
    const uint8_t* inside = bitmap.data() + 52 + (50 * w + 100) * 4;
    EXPECT_EQ(0, inside[0]); // blue: the second page's box
    EXPECT_EQ(0, inside[1]);
    EXPECT_EQ(0xFF, inside[2]);
    const uint8_t* corner = bitmap.data() + 52;
    EXPECT_EQ(0xFF, corner[0]);

    // Print and cancel reach byte 12.
    cb.setPreviewState(0, 1);
    EXPECT_EQ(1u, creator.Read().previewState);
    // The callback's 0 becomes 2 in the block, where 0 is the state before a decision, so a cancel
    // can be told from no answer yet.
    cb.setPreviewState(0, 0);
    EXPECT_EQ(2u, creator.Read().previewState);
}

// The program itself on the same pages: Previewhost loads this job engine by the data file's key and
// the frame double gets the page counts, then prints.
TEST_F(RealEngine, TheProgramFeedsTheFrameFromTheEngine) {
    const auto dir = machine.path(kDriverFolder);
    // Here the engine is real and the pane is the double, so the log shows which counts the frame
    // was given.
    for (auto [from, to] : {std::pair{"Drvaid.so", "drvaid.so"},
                            {"PreviewpaneDouble.so", "pane.so"},
                            {"Jobengine.so", "engine.so"}})
        std::filesystem::copy_file(vkr::testing::outDir() / from, dir / to);
    // Replaces the file from SetUp and therefore repeats its IMMDModule64 line, which names the
    // render module.
    std::ofstream(dir / "model.vif") << "[User Mode Printer Driver Information]\r\nIMMDModule64=immd.dll\r\n"
                                     << "OXAUDF0164=drvaid.dll\r\nPreviewUII=pane.dll\r\n"
                                     << "PrePrnJobConI=engine.dll\r\n";
    const auto log = machine.root() / "preview.log";
    setenv("VKR_PREVIEW_LOG", log.c_str(), 1);
    setenv("VKR_PANE_AT_END", "print", 1);
    writeJobData();
    spoolTwoPages();
    creator.SetSpoolDone();

    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(StartPreviewhost("Previewhost", name + u"," + kDataFile + u",Labels,2,1", &pi));
    EXPECT_EQ(0u, FinishPreviewhost(&pi));
    const auto pages = LogLines(log, "pages");
    EXPECT_EQ((std::vector<std::string>{"pages 1 0", "pages 2 0", "pages -1 -1"}), pages);
    EXPECT_EQ(1u, creator.Read().previewState);
    unsetenv("VKR_PANE_AT_END");
}

} // namespace
