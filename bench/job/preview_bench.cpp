// A label page (80 x 40 mm at 360 dpi: boxes, lines and a photo) rendered by JCPRenderRect at scales
// 1.0 and 0.25, against printing the same page through the page driver into the band writer double in
// the same run. The preview should stay within 1.2 times the print at 1.0 and below a third at 0.25.
#include "sheet_fixture.h"

#include "preview.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>

using namespace jobtest;

namespace {

// Renders one label page in two ways so that their times can be compared. A single shared fixture
// builds the page, keeps it as a memory block for the print path and writes it as a spool file for
// the preview path. Printing places the block and calls RenderSheet; the preview renders through a
// handle that analysed the spool file during setup. The size in dots comes from the label: 80 /
// 25.4 * 360 is about 1134, and 40 mm gives 567.
constexpr uint32_t kWidth = 1134, kHeight = 567;
constexpr char16_t kDriverFolder[] = u"C:\\Windows\\System32\\spool\\DRIVERS\\x64\\3\\";
constexpr char16_t kTrustedData[] = u"C:\\Windows\\System32\\spool\\DRIVERS\\x64\\3\\model.vif";

SpoolPageWriter labelPage() {
    SpoolPageWriter w;
    for (int i = 0; i < 40; ++i) {
        w.Add(brushRecord(uint32_t(i * 2654435761u) & 0xFFFFFF));
        // The remainders scatter the boxes but keep them on the page: x + 120 stays below 1120 and
        // y + 60 below 540. Box 12, for example, starts at 164, 156.
        const int32_t x = (i * 97) % 1000, y = (i * 53) % 480;
        addBox(w, x, y, x + 120, y + 60);
    }
    for (int i = 0; i < 20; ++i)
        w.Add(figure(1, {20, 20 + 25 * i, 1100, 30 + 25 * i}, 0));
    const uint32_t pw = 300, ph = 200;
    std::vector<uint8_t> rgb(size_t(pw) * ph * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = uint8_t(i * 2654435761u >> 24);
    // A row of 300 pixels takes 900 bytes, already a multiple of four, so the pixels need no row
    // padding.
    w.Add(imageRecord(bitmapBlock(5, pw, ph, {}, rgb), 700, 300, 1100, 560));
    w.AddPageAttributes(0x4, 1);
    return w;
}

// The job and page both ways: a preview handle over the spool folder and a print job over the doubles.
struct Bench : SheetJob {
    // The base is a test fixture; an empty body lets it be created outside a test runner. For the
    // same reason the constructor calls SetUp and the destructor TearDown.
    void TestBody() override {}
    JCPHandle* handle = nullptr;
    std::vector<uint8_t> block;

    Bench() {
        SetUp();
        record->sheetWidth = record->logicalWidth = kWidth;
        record->sheetHeight = record->logicalHeight = kHeight;
        record->outputSelector = 2;
        unsetenv("VKR_DOUBLE_LOG");
        unsetenv("VKR_DOUBLE_PNG");
        auto dir = machine.path(kDriverFolder);
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "model.vif")
            << "[User Mode Printer Driver Information]\r\nIMMDModule64=immd.dll\r\n";
        std::filesystem::copy_file(vkr::testing::outDir() / "Rendermodule.so", dir / "immd.so",
                                   std::filesystem::copy_options::overwrite_existing);
        auto spool = machine.path(u"C:\\spool\\");
        std::filesystem::create_directories(spool);
        // The preview gets its own copy of the job record with another driver data file, so the
        // record used for printing keeps its path.
        JobRecord rec;
        std::memcpy(&rec, record.get(), sizeof rec);
        std::memset(rec.driverDataFile, 0, sizeof rec.driverDataFile);
        std::memcpy(rec.driverDataFile, kTrustedData, sizeof kTrustedData);
        // The job file is 32 zero bytes, the record, and a zeroed area of the devmode size that
        // the spool header names below.
        std::vector<uint8_t> bytes(32 + sizeof rec + kJcpDriverDevmodeSize, 0);
        std::memcpy(bytes.data() + 32, &rec, sizeof rec);
        std::ofstream(spool / "job.dat", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        SpoolPageWriter w = labelPage();
        // Both forms come from the same writer, so the print and the preview work on the same
        // drawing records.
        block = w.BuildMemory();
        SpoolFileHeader& hd = w.Header();
        // Seven characters and the terminator, two bytes each, make the 16 bytes.
        std::memcpy(hd.jobDataFile, u"job.dat", 16);
        hd.devmodeSize = kJcpDriverDevmodeSize;
        hd.pageNumber = 1;
        w.WriteChain(spool, "label", {});
        std::vector<uint8_t> item(kJcpUiPathOffset + 520, 0);
        handle = JcpInit(item.data());
        // If the page cannot be analysed the handle is dropped, and the preview benchmark reports
        // an error instead of timing failed calls.
        if (handle && JcpAnalyzePage(handle, u"C:\\spool\\label0.spl") != 1) {
            JcpFree(handle);
            handle = nullptr;
        }
        start();
    }
    ~Bench() override {
        JcpFree(handle);
        TearDown();
    }
    int32_t printOnce() {
        // The page is placed again before each render, so this is part of the print time.
        place(0, block);
        return RenderSheet(job, 1, 0, -1);
    }
};

Bench& bench() {
    static Bench b;
    return b;
}

void PrintIntoBandWriterDouble(benchmark::State& state) {
    Bench& b = bench();
    for (auto _ : state)
        if (b.printOnce() != 1) {
            state.SkipWithError("print failed");
            return;
        }
}

void PreviewRenderRect(benchmark::State& state) {
    Bench& b = bench();
    if (!b.handle) {
        state.SkipWithError("no preview handle");
        return;
    }
    // The argument is a percentage: 25 becomes 0.25.
    const float scale = float(state.range(0)) / 100.0f;
    // Fractions are cut off: at 0.25 the bitmap is 283 by 141 pixels, from 283.5 and 141.75.
    const uint32_t w = uint32_t(kWidth * scale), h = uint32_t(kHeight * scale);
    std::vector<uint8_t> bitmap(kJcpBitmapHead + size_t(w) * h * 4);
    // The width goes to offset 4 of the bitmap head and the height to offset 8; the pixels need
    // four bytes each beyond the head.
    std::memcpy(bitmap.data() + 4, &w, 4);
    std::memcpy(bitmap.data() + 8, &h, 4);
    JcpBitmapRequest target{bitmap.data(), uint32_t(bitmap.size())};
    const int32_t origin[4] = {};
    for (auto _ : state)
        if (JcpRenderRect(b.handle, 1, &target, origin, scale) != 1) {
            state.SkipWithError("render failed");
            return;
        }
}

} // namespace

BENCHMARK(PrintIntoBandWriterDouble)->Unit(benchmark::kMillisecond);
BENCHMARK(PreviewRenderRect)->Arg(100)->Arg(25)->Unit(benchmark::kMillisecond);
