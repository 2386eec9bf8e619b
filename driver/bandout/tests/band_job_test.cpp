// The band writer as the job engine drives it: the deliverable bound by ordinal, its companions from
// the machine's system folder, and the printer emulator reading what it wrote.
#include "band_job.h"
#include "band_test_support.h"
#include "print_mode.h"

#include "decoder.h"
#include "model.h"
#include "vkr/robot.h"
#include "vkr/testing/machine.h"
#include "vkr/win/registry.h"
#include "vkr/win/modules.h"

#include <gtest/gtest.h>

#include <link.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

using namespace bandout;
using namespace bandout::testing_support;

// Allocation failures for the band writer's own code: while armed, the k-th operator new called from
// inside the loaded module that `hold` was given an address of fails (0 fails none and only counts).
namespace allocfail {
std::atomic<bool> armed{false};
std::atomic<int> calls{0};
int failAt = 0;
// The module's mapped extent, looked up once: a dladdr for every allocation took most of a fault run.
uintptr_t low = 0, high = 0;

bool hold(const void* address) {
    struct Find {
        uintptr_t at, low = 0, high = 0;
    } find{reinterpret_cast<uintptr_t>(address)};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto& f = *static_cast<Find*>(data);
            uintptr_t low = UINTPTR_MAX, high = 0;
            bool inside = false;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD)
                    continue;
                const uintptr_t start = info->dlpi_addr + ph.p_vaddr, end = start + ph.p_memsz;
                low = std::min(low, start), high = std::max(high, end);
                inside = inside || (f.at >= start && f.at < end);
            }
            if (!inside)
                return 0;
            f.low = low, f.high = high;
            return 1;
        },
        &find);
    low = find.low, high = find.high;
    return high != 0;
}

bool fails(const void* caller) {
    if (!armed.load(std::memory_order_relaxed))
        return false;
    const auto at = reinterpret_cast<uintptr_t>(caller);
    if (at < low || at >= high)
        return false;
    return ++calls == failAt;
}
void* take(std::size_t n, const void* caller) {
    if (fails(caller))
        return nullptr;
    return std::malloc(n ? n : 1);
}
} // namespace allocfail

void* operator new(std::size_t n) {
    if (void* p = allocfail::take(n, __builtin_return_address(0)))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    if (void* p = allocfail::take(n, __builtin_return_address(0)))
        return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return allocfail::take(n, __builtin_return_address(0));
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return allocfail::take(n, __builtin_return_address(0));
}
// The replaced operators hand out malloc's blocks, so free is their match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace {

namespace fs = std::filesystem;

typedef int32_t (*InitJobFn)(void**, const void*, const void*, const void*);
typedef int32_t (*InitPageFn)(void*, const void*);
typedef int32_t (*HandleFn)(void*);
typedef int32_t (*BandOutFn)(void*, const BandRect*, const BandImage*, const BandImage*, const BandRect*,
                             const void*);
typedef int32_t (*PageEndExFn)(void*, const BandPageEndRecord*);

struct Driver : testing::Test {
    vkr::testing::Machine machine;
    HMODULE module = nullptr;
    InitJobFn initJob = nullptr, resetJob = nullptr;
    InitPageFn initPage = nullptr;
    HandleFn terminatePage = nullptr, destroyJob = nullptr;
    BandOutFn bandOut = nullptr;
    PageEndExFn terminatePageEx = nullptr;
    Sink sink;
    const char* dataNames[1] = {"Modetables.dll"};
    BandModuleRecord modules{"Halftoner.dll", "Iracstage.dll", dataNames, 1, Sink::Write, &sink};
    BandOptionRecord option{};
    BandPageRecord page{};
    BandJobRecord job = exampleJob();

    void SetUp() override {
        const fs::path system = machine.path(u"C:\\Windows\\System32");
        fs::create_directories(system);
        for (const char* name :
             {"Halftoner.so", "Iracstage.so", "Modetables.so", "Bandwriter.so", "BandRasterDouble.so"})
            fs::copy_file(vkr::testing::outDir() / name, system / name, fs::copy_options::overwrite_existing);
        module = LoadLibraryA("C:\\Windows\\System32\\Bandwriter.dll");
        ASSERT_NE(module, nullptr);
        auto bind = [&](int n) { return GetProcAddress(module, reinterpret_cast<LPCSTR>(uintptr_t(n))); };
        initJob = reinterpret_cast<InitJobFn>(bind(10));
        initPage = reinterpret_cast<InitPageFn>(bind(11));
        bandOut = reinterpret_cast<BandOutFn>(bind(12));
        terminatePage = reinterpret_cast<HandleFn>(bind(13));
        destroyJob = reinterpret_cast<HandleFn>(bind(14));
        resetJob = reinterpret_cast<InitJobFn>(bind(15));
        terminatePageEx = reinterpret_cast<PageEndExFn>(bind(16));
        ASSERT_TRUE(initJob && initPage && bandOut && terminatePage && destroyJob && resetJob &&
                    terminatePageEx);
        EXPECT_EQ(bind(17), nullptr);
        option.version = 1;
        page.version = 4;
        page.outValue12 = 3;
        // A 4 by 6 inch label.
        job.printableWidth = 1400;
        job.printableLength = 2100;
        job.paperWidth = 1440;
        job.paperLength = 2160;
        job.pixelFormat = 4;
        job.flags2 |= 1u << 9; // blank pages are fed out too
    }
    void TearDown() override {
        if (module)
            FreeLibrary(module);
    }

    // Every problem the emulator reports.
    void expectClean(const sim::JobSummary& summary) {
        for (const auto& p : summary.problems)
            ADD_FAILURE() << p.kind << " at " << p.offset << ": " << p.text;
    }

    sim::JobSummary judge(sim::PageSink* pages = nullptr) {
        std::string error;
        auto model =
            sim::loadModel(std::string(VKR_SOURCE_DIR) + "/tools/printer-sim/models/vk-r2200.ini", error);
        EXPECT_TRUE(model.has_value()) << error;
        sim::Decoder decoder(*model, sim::Framing::Auto, pages);
        decoder.feed(sink.all.data(), sink.all.size());
        decoder.finish(true);
        return decoder.summary();
    }
};

TEST_F(Driver, JobWithOnePageReachesThePrinterWhole) {
    void* handle = nullptr;
    ASSERT_EQ(initJob(&handle, &job, &modules, &option), 0);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(initPage(handle, &page), 0);
    const BandRect empty{5, 0, 5, 10};
    EXPECT_EQ(bandOut(handle, &empty, nullptr, nullptr, &empty, nullptr), 0);
    ASSERT_EQ(terminatePage(handle), 0);
    EXPECT_EQ(terminatePage(handle), -2);
    ASSERT_EQ(destroyJob(handle), 0);
    const sim::JobSummary summary = judge();
    EXPECT_TRUE(summary.complete);
    expectClean(summary);
    ASSERT_EQ(summary.pages.size(), 1u);
    EXPECT_TRUE(summary.pages[0].ejected);
}

// Keeps each page's dot counts by plane.
struct DotCounter : sim::PageSink {
    std::vector<std::vector<uint64_t>> pages;
    std::vector<std::string> names; // of the last page's planes
    uint64_t collisions = 0, outside = 0;
    void page(sim::Page& page) override {
        collisions += page.collisions;
        outside += page.outside;
        std::vector<uint64_t> planes;
        names.clear();
        for (const sim::Plane& p : page.planes) {
            planes.push_back(p.dots[1] + p.dots[2] + p.dots[3]);
            names.push_back(p.name);
        }
        pages.push_back(planes);
    }
};

// A label picture: a white margin, a black frame, colour patches and a grey ramp, in the job's pixel
// format.
struct Picture {
    int width, height, bytes;
    std::vector<uint8_t> pixels;
    Picture(int w, int h, int format) : width(w), height(h), bytes(format == 0 ? 1 : format <= 2 ? 3 : 4) {
        pixels.assign(size_t(w) * h * bytes, 255);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t rgb[3] = {255, 255, 255};
                if (y < 48 || y >= h - 8)
                    ; // margin
                else if (x < 8 || y < 56 || x >= w - 8 || y >= h - 16)
                    rgb[0] = rgb[1] = rgb[2] = 0;
                else if (y < h / 3 && x > w / 4 && x < w / 2)
                    rgb[0] = 0; // cyan
                else if (y < h / 3 && x >= w / 2 && x < 3 * w / 4)
                    rgb[1] = 0; // magenta
                else if (y > h / 2 && y < 2 * h / 3)
                    rgb[0] = rgb[1] = rgb[2] = static_cast<uint8_t>(255 * x / w);
                uint8_t* p = &pixels[(size_t(y) * w + x) * bytes];
                if (bytes == 1)
                    p[0] = static_cast<uint8_t>((rgb[0] + rgb[1] + rgb[2]) / 3);
                else if (format == 3)
                    p[0] = 0, p[1] = rgb[0], p[2] = rgb[1], p[3] = rgb[2];
                else
                    std::memcpy(p, rgb, 3);
                if (bytes == 4 && format != 3)
                    p[3] = format == 4 ? static_cast<uint8_t>(255 - (rgb[0] + rgb[1] + rgb[2]) / 3) : 0;
            }
    }
};

// Hands a picture to BandOut in bands of 64 lines as the job engine does.
int sendBands(BandOutFn bandOut, void* handle, Picture& pic, int bandLines = 64) {
    for (int top = 0; top < pic.height; top += bandLines) {
        const int lines = std::min(bandLines, pic.height - top);
        const BandRect band{0, 0, pic.width, lines};
        const BandRect area{0, top, pic.width, top + lines};
        BandImage image{pic.width * pic.bytes, &pic.pixels[size_t(top) * pic.width * pic.bytes]};
        const int32_t position[4] = {0, 0, 0, 0};
        if (int r = bandOut(handle, &band, &image, nullptr, &area, position))
            return r;
    }
    return 0;
}

// A label through every step, for the modes of the tables' main rows and their variant-1 twins, framed
// and not, from each pixel format, in colour and black only: the emulator reads one whole page with
// ink on every plane the job prints (black alone for colour mode 0) and nothing it does not understand.
TEST_F(Driver, LabelPagesReachThePrinterAsDots) {
    struct Case {
        const char* what;
        int mode, colourMode, printXRes, length, format;
        bool key8, variant1;
    };
    const Case cases[] = {
        {"mode 32", 32, 1, 360, 300, 7, false, false}, {"mode 34", 34, 1, 360, 300, 1, false, true},
        {"mode 65", 65, 1, 720, 600, 0, false, false}, {"mode 67", 67, 1, 720, 600, 4, false, true},
        {"mode 70", 70, 1, 720, 700, 7, true, false},  {"mode 72", 72, 1, 720, 700, 3, true, true},
        {"mode 32 black", 32, 0, 360, 300, 7, false, false}, {"mode 65 black", 65, 0, 720, 600, 0, false, false},
        {"mode 67 black", 67, 0, 720, 600, 2, false, true},
    };
    for (const Case& c : cases)
        for (bool framed : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << (framed ? " framed" : ""));
            sink = Sink{};
            BandJobRecord j = job;
            j.colourMode = c.colourMode;
            j.printXRes = c.printXRes;
            j.pixelFormat = c.format;
            j.printableWidth = j.printableWidthAlt = 720;
            j.printableLength = j.printableLengthAlt = c.length;
            j.flags1 = c.key8 ? 1u << 1 : 0;
            j.flags2 = 1u << 31 | 1u << 9 | (framed ? 1u << 1 : 0) | (c.variant1 ? 1u << 4 : 0);
            PrintModeSettings mode(j, nullptr, nullptr, generated().Finder());
            ASSERT_EQ(mode.Item(11025), c.mode);
            void* handle = nullptr;
            ASSERT_EQ(initJob(&handle, &j, &modules, &option), 0);
            ASSERT_EQ(initPage(handle, &page), 0);
            Picture pic(720, c.length, c.format);
            ASSERT_EQ(sendBands(bandOut, handle, pic), 0);
            ASSERT_EQ(terminatePage(handle), 0);
            ASSERT_EQ(destroyJob(handle), 0);
            DotCounter dots;
            const sim::JobSummary summary = judge(&dots);
            EXPECT_TRUE(summary.complete);
            EXPECT_EQ(summary.framing, framed ? "framed" : "unframed");
            for (const auto& p : summary.problems)
                ADD_FAILURE() << p.kind << " at " << p.offset << ": " << p.text;
            ASSERT_EQ(dots.pages.size(), 1u);
            EXPECT_EQ(dots.collisions, 0u);
            EXPECT_EQ(dots.outside, 0u);
            ASSERT_EQ(dots.pages[0].size(), 4u);
            for (size_t ink = 0; ink < 4; ++ink) {
                const bool black = dots.names[ink] == "black";
                if (c.colourMode != 0 || black)
                    EXPECT_GT(dots.pages[0][ink], 0u) << ink;
                else
                    EXPECT_EQ(dots.pages[0][ink], 0u) << ink;
            }
        }
}

TEST_F(Driver, BandsTheWriterRefusesOrPassesOver) {
    void* handle = nullptr;
    job.pixelFormat = 7;
    ASSERT_EQ(initJob(&handle, &job, &modules, &option), 0);
    Picture pic(64, 64, 7);
    BandImage image{64 * 4, pic.pixels.data()};
    const BandRect band{0, 0, 64, 64}, area{0, 0, 64, 64};
    const int32_t position[4] = {};
    EXPECT_EQ(bandOut(handle, &band, &image, nullptr, &area, position), -2); // no page open
    ASSERT_EQ(initPage(handle, &page), 0);
    const BandRect empty{5, 0, 5, 10}, none{3, 4, 0, 0};
    EXPECT_EQ(bandOut(handle, &empty, &image, nullptr, &area, position), 0);
    EXPECT_EQ(bandOut(handle, &none, &image, nullptr, &area, position), 0);
    EXPECT_EQ(bandOut(handle, &band, nullptr, nullptr, &area, position), -203);
    BandImage noLines{64 * 4, nullptr};
    EXPECT_EQ(bandOut(handle, &band, &noLines, nullptr, &area, position), -203);
    const BandRect beyond{0, job.printableLength + 1, 64, job.printableLength + 65};
    EXPECT_EQ(bandOut(handle, &band, &image, nullptr, &beyond, position), -203);
    EXPECT_EQ(bandOut(handle, &band, &image, nullptr, &area, position), 0);
    ASSERT_EQ(terminatePage(handle), 0);
    ASSERT_EQ(destroyJob(handle), 0);
}

// Image resolution 270 on 720 dpi scales widths by 8/3 at a width step of 3, which halftoning does
// not take: the page start fails with -3004.
TEST_F(Driver, RatioEightThirdsFailsThePage) {
    LineGeometry g = BuildLineGeometry(PrintModeSettings(job, nullptr, nullptr, generated().Finder()));
    EXPECT_EQ(g.ratioCode, 1);
    job.imageXRes = 270;
    PrintModeSettings mode(job, nullptr, nullptr, generated().Finder());
    g = BuildLineGeometry(mode);
    EXPECT_EQ(g.ratioCode, 2051);
    EXPECT_EQ(g.widthStep, 3);
    EXPECT_EQ(g.sourceWidth, 1401);
    EXPECT_EQ(g.printWidth, 1401 * 8 / 3);
    void* handle = nullptr;
    ASSERT_EQ(initJob(&handle, &job, &modules, &option), 0);
    EXPECT_EQ(initPage(handle, &page), -3004);
    ASSERT_EQ(destroyJob(handle), 0);
}

// With page-position flags, pages alternate between a measuring pass, which writes nothing, and a
// printing pass, whose page is shortened to the lines with ink.
TEST_F(Driver, MeasuringPassWritesNothing) {
    option.pagePosition = 3;
    job.pixelFormat = 7;
    void* handle = nullptr;
    ASSERT_EQ(initJob(&handle, &job, &modules, &option), 0);
    const size_t started = sink.all.size();
    Picture pic(720, 256, 7);
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(initPage(handle, &page), 0);
        // White above and below the picture: bands 4 to 7 of 64 lines.
        for (int top = 256; top < 512; top += 64) {
            const BandRect band{0, 0, 720, 64}, area{0, top, 720, top + 64};
            BandImage image{720 * 4, &pic.pixels[size_t(top - 256) * 720 * 4]};
            const int32_t position[4] = {};
            ASSERT_EQ(bandOut(handle, &band, &image, nullptr, &area, position), 0);
        }
        ASSERT_EQ(terminatePage(handle), 0);
        if (pass == 0)
            EXPECT_EQ(sink.all.size(), started);
        else
            EXPECT_GT(sink.all.size(), started);
    }
    ASSERT_EQ(destroyJob(handle), 0);
    const sim::JobSummary summary = judge();
    for (const auto& p : summary.problems)
        ADD_FAILURE() << p.kind << " at " << p.offset << ": " << p.text;
    ASSERT_EQ(summary.pages.size(), 1u);
}

// The raster spy forwards to Iracstage and keeps every plane line the band writer draws.
struct Spied : Driver {
    HMODULE spy = nullptr;
    void (*reset)() = nullptr;
    int32_t (*count)() = nullptr;
    int32_t (*line)(int32_t, uint8_t*, int32_t) = nullptr;
    void (*shape)(int32_t*, int32_t*, uint8_t*) = nullptr;
    struct Line {
        int number;
        std::vector<uint8_t> planes;
    };
    int planes = 0, lineBytes = 0;
    uint8_t codes[16] = {};

    void SetUp() override {
        Driver::SetUp();
        fs::copy_file(vkr::testing::outDir() / "IracSpy.so",
                      machine.path(u"C:\\Windows\\System32") / "IracSpy.so",
                      fs::copy_options::overwrite_existing);
        spy = LoadLibraryA("C:\\Windows\\System32\\IracSpy.dll");
        ASSERT_NE(spy, nullptr);
        auto bind = [&](int n) { return GetProcAddress(spy, reinterpret_cast<LPCSTR>(uintptr_t(n))); };
        reset = reinterpret_cast<void (*)()>(bind(600));
        count = reinterpret_cast<int32_t (*)()>(bind(601));
        line = reinterpret_cast<int32_t (*)(int32_t, uint8_t*, int32_t)>(bind(602));
        shape = reinterpret_cast<void (*)(int32_t*, int32_t*, uint8_t*)>(bind(603));
        ASSERT_TRUE(reset && count && line && shape);
        reset();
        modules.rasterName = "IracSpy.dll";
    }
    void TearDown() override {
        if (spy)
            FreeLibrary(spy);
        Driver::TearDown();
    }
    // One page of an image of w x h pixels of the given bytes in bands of 64 lines, rendered with a
    // border of v pixels; the first band starts at column firstLeft.
    void printImage(const BandJobRecord& j, std::vector<uint8_t>& image, int w, int h, int bytes, int v = 0,
                    int firstLeft = 0) {
        void* handle = nullptr;
        ASSERT_EQ(initJob(&handle, &j, &modules, &option), 0);
        ASSERT_EQ(initPage(handle, &page), 0);
        const int32_t position[4] = {0, 0, v, 0};
        for (int top = 0; top < h; top += 64) {
            const int lines = std::min(64, h - top);
            const BandRect band{top == 0 ? firstLeft : 0, 0, w, lines}, area{0, top, w, top + lines};
            BandImage img{w * bytes, &image[size_t(top) * w * bytes]};
            ASSERT_EQ(bandOut(handle, &band, &img, nullptr, &area, position), 0);
        }
        ASSERT_EQ(terminatePage(handle), 0);
        ASSERT_EQ(destroyJob(handle), 0);
    }
    // The drawn lines as (number, planes) pairs, to compare whole pages.
    std::vector<std::pair<int, std::vector<uint8_t>>> pageLines() {
        std::vector<std::pair<int, std::vector<uint8_t>>> drawn;
        for (Line& l : lines())
            drawn.emplace_back(l.number, std::move(l.planes));
        return drawn;
    }
    std::vector<Line> lines() {
        shape(&planes, &lineBytes, codes);
        std::vector<Line> all;
        for (int i = 0; i < count(); ++i) {
            Line l{0, std::vector<uint8_t>(size_t(planes) * lineBytes)};
            l.number = line(i, l.planes.data(), int32_t(l.planes.size()));
            all.push_back(std::move(l));
        }
        return all;
    }
};

// Halftoning writes only its run: a narrower band after a wider one must not send the wider band's
// dots beyond its run again.
TEST_F(Spied, NarrowBandAfterAWideOneLeavesNoOldDots) {
    job.pixelFormat = 7;
    void* handle = nullptr;
    ASSERT_EQ(initJob(&handle, &job, &modules, &option), 0);
    ASSERT_EQ(initPage(handle, &page), 0);
    std::vector<uint8_t> black(size_t(1400) * 64 * 4, 0), white(size_t(1400) * 64 * 4, 255);
    const int32_t position[4] = {};
    const BandRect wide{0, 0, 1400, 64}, first{0, 0, 1400, 64};
    BandImage blackImage{1400 * 4, black.data()}, whiteImage{1400 * 4, white.data()};
    ASSERT_EQ(bandOut(handle, &wide, &blackImage, nullptr, &first, position), 0);
    const BandRect half{0, 0, 700, 64}, second{0, 64, 1400, 128};
    ASSERT_EQ(bandOut(handle, &half, &whiteImage, nullptr, &second, position), 0);
    ASSERT_EQ(terminatePage(handle), 0);
    ASSERT_EQ(destroyJob(handle), 0);
    int inked = 0, stale = 0;
    for (const Line& l : lines()) {
        const bool any = std::any_of(l.planes.begin(), l.planes.end(), [](uint8_t b) { return b != 0; });
        (l.number < 64 ? inked : stale) += any;
    }
    EXPECT_EQ(inked, 64);
    EXPECT_EQ(stale, 0);
}

// Black-only halftoning reads one byte a pixel: a grey picture in any colour format prints the same
// dots as from grey pixels.
TEST_F(Spied, BlackOnlyPagesAgreeAcrossPixelFormats) {
    const int w = 720, h = 128;
    std::vector<std::pair<int, std::vector<uint8_t>>> first;
    for (int format : {0, 7, 1, 3}) {
        SCOPED_TRACE(format);
        reset();
        BandJobRecord j = job;
        j.colourMode = 0;
        j.flags1 = 0;
        j.pixelFormat = format;
        j.printableWidth = w;
        j.printableLength = h;
        const int bytes = format == 0 ? 1 : format == 1 ? 3 : 4;
        std::vector<uint8_t> image(size_t(w) * h * bytes, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t g = y < 8 ? 0 : static_cast<uint8_t>(255 * x / w);
                uint8_t* p = &image[(size_t(y) * w + x) * bytes];
                std::memset(p + (format == 3 ? 1 : 0), g, std::min(bytes, 3));
            }
        ASSERT_NO_FATAL_FAILURE(printImage(j, image, w, h, bytes));
        const auto drawn = pageLines();
        ASSERT_EQ(planes, 1);
        ASSERT_EQ(drawn.size(), size_t(h));
        if (format == 0)
            first = drawn;
        else
            EXPECT_TRUE(drawn == first);
    }
}

// The job engine renders with a border of v pixels on every side and says so in the band position
// record: the border's columns and lines never reach the page.
TEST_F(Spied, TheRenderBorderStaysOffThePage) {
    job.pixelFormat = 7;
    job.printableWidth = 720;
    job.printableLength = 256;
    const int v = 6, w = 720 + 2 * v, h = 256 + 2 * v;
    std::vector<uint8_t> image(size_t(w) * h * 4, 0); // black everywhere
    for (int y = v; y < h - v; ++y)
        for (int x = v; x < w - v; ++x) {
            uint8_t* p = &image[(size_t(y) * w + x) * 4];
            const bool mark = y < v + 8 && x < v + 8;
            p[0] = p[1] = p[2] = mark ? 0 : 255;
        }
    ASSERT_NO_FATAL_FAILURE(printImage(job, image, w, h, 4, v));
    int lastLine = -1, lastDot = -1;
    for (const Line& l : lines())
        for (int p = 0; p < planes; ++p)
            for (int b = 0; b < lineBytes; ++b)
                if (l.planes[size_t(p) * lineBytes + b]) {
                    lastLine = std::max(lastLine, l.number);
                    lastDot = std::max(lastDot, 4 * b + 3);
                }
    // Only the mark: eight lines and eight pixels, sixteen dots at 720 dpi.
    EXPECT_EQ(lastLine, 7);
    EXPECT_GE(lastDot, 8);
    EXPECT_LE(lastDot, 15);
}

// Channels-first pixels are halftoned where the caller drew them, spare-first ones from a copy turned
// channels-first: a colour picture with a render border prints the same dots from both, in bands whose
// last row ends the picture (no pixel after the run) and from a left edge on.
TEST_F(Spied, ColourPagesAgreeFromTheBandAndFromACopy) {
    const int v = 6, w = 720 + 2 * v, h = 192 + 2 * v;
    std::vector<std::pair<int, std::vector<uint8_t>>> first;
    for (int format : {3, 7}) {
        SCOPED_TRACE(format);
        reset();
        BandJobRecord j = job;
        j.pixelFormat = format;
        j.imageXRes = j.printXRes; // one pixel a column
        j.printableWidth = 720;
        j.printableLength = 192;
        std::vector<uint8_t> image(size_t(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Every column differs from its neighbours, so that a shifted read shows.
                const uint8_t rgb[3] = {static_cast<uint8_t>(x * 7 + y), static_cast<uint8_t>(x * 13 + 2 * y),
                                        static_cast<uint8_t>(255 - x)};
                uint8_t* p = &image[(size_t(y) * w + x) * 4];
                std::memcpy(p + (format == 3 ? 1 : 0), rgb, 3);
                p[format == 3 ? 0 : 3] = static_cast<uint8_t>(x + y);
            }
        ASSERT_NO_FATAL_FAILURE(printImage(j, image, w, h, 4, v, 100));
        const auto drawn = pageLines();
        ASSERT_EQ(planes, 4);
        ASSERT_FALSE(drawn.empty());
        if (format == 3)
            first = drawn;
        else
            EXPECT_TRUE(drawn == first);
    }
}

// Keeps each page's planes as the emulator placed the dots.
struct PlaneKeeper : sim::PageSink {
    std::vector<sim::Plane> planes;
    void page(sim::Page& page) override { planes = page.planes; }
};

// The emulator's decode of the stream holds exactly the dots of the lines the spy saw, each drawn line
// on its own line of the paper (line 0 at the top edge, so a page's top is not lost above the paper)
// and shifted sideways by the left margin; no dot twice in one pass phase, none off the paper. The
// modes of the alternate printable size (job flags word 2 bit 4) start their head lower on the paper.
struct DecodedMode {
    int mode, xRes, length;
    bool secondDot, alternate;
    // The case's name in the test list is its bytes: the padding is a member, zero, so that the name is
    // the same in every build instead of what the stack held.
    unsigned char zero[2] = {};
};
// One mode a test: each prints and decodes a page of its own.
struct SpiedDecode : Spied, ::testing::WithParamInterface<DecodedMode> {};

TEST_P(SpiedDecode, EmulatorDecodeReproducesTheDrawnPlanes) {
    {
        const DecodedMode& c = GetParam();
        const int mode = c.mode;
        SCOPED_TRACE(mode);
        sink = Sink{};
        reset();
        BandJobRecord j = job;
        j.pixelFormat = 7;
        j.printXRes = c.xRes;
        j.flags1 = c.secondDot ? 1u << 1 : 0;
        j.printableWidth = j.printableWidthAlt = 720;
        j.printableLength = j.printableLengthAlt = c.length;
        if (c.alternate)
            j.flags2 |= 1u << 4;
        void* handle = nullptr;
        ASSERT_EQ(initJob(&handle, &j, &modules, &option), 0);
        ASSERT_EQ(initPage(handle, &page), 0);
        Picture pic(720, j.printableLength, 7);
        std::fill(pic.pixels.begin(), pic.pixels.begin() + 8 * 720 * 4, 0); // ink from the first line on
        ASSERT_EQ(sendBands(bandOut, handle, pic), 0);
        ASSERT_EQ(terminatePage(handle), 0);
        ASSERT_EQ(destroyJob(handle), 0);
        const uint8_t method[] = {0x1B, 0x28, 0x6D, 0x01, 0x00, uint8_t(mode)};
        ASSERT_NE(std::search(sink.all.begin(), sink.all.end(), std::begin(method), std::end(method)), sink.all.end())
            << "not printed in mode " << mode;
        std::string error;
        auto model =
            sim::loadModel(std::string(VKR_SOURCE_DIR) + "/tools/printer-sim/models/vk-r2200.ini", error);
        ASSERT_TRUE(model.has_value()) << error;
        PlaneKeeper keeper;
        sim::Decoder decoder(*model, sim::Framing::Auto, &keeper);
        decoder.feed(sink.all.data(), sink.all.size());
        decoder.finish(true);
        const sim::JobSummary& summary = decoder.summary();
        for (const auto& p : summary.problems)
            ADD_FAILURE() << p.kind << " at " << p.offset << ": " << p.text;
        ASSERT_EQ(summary.pages.size(), 1u);
        EXPECT_EQ(summary.pages[0].collisions, 0u);

        // The spy's dots by plane, in print dots. The raster stage gives the planes its own colour codes,
        // so each plane meets its ink by its count of dots.
        const std::vector<Line> drawn = lines();
        using Dots = std::map<std::pair<int64_t, int64_t>, int>; // (line, column) -> value
        std::vector<Dots> spyDots(planes);
        for (const Line& l : drawn)
            for (int p = 0; p < planes; ++p)
                for (int b = 0; b < lineBytes; ++b)
                    for (int k = 0; k < 4; ++k)
                        if (const int v = l.planes[size_t(p) * lineBytes + b] >> (6 - 2 * k) & 3)
                            spyDots[p][{l.number, 4 * b + k}] = v;
        // The emulator's dots by ink, on its grid: columns in units of the horizontal resolution.
        const int n = summary.pages[0].hUnit / j.printXRes;
        std::vector<Dots> simDots;
        for (const sim::Plane& pl : keeper.planes) {
            Dots d;
            for (size_t y = 0; y < pl.rows.size(); ++y)
                for (size_t x = 0; x < pl.rows[y].size(); ++x)
                    if (pl.rows[y][x])
                        d[{int64_t(y), int64_t(x) / n}] = pl.rows[y][x];
            simDots.push_back(std::move(d));
        }
        ASSERT_EQ(simDots.size(), size_t(planes));
        int mismatched = 0;
        int64_t dy = 0, dx = 0;
        for (int p = 0; p < planes; ++p) {
            ASSERT_FALSE(spyDots[p].empty());
            const auto ink = std::find_if(simDots.begin(), simDots.end(),
                                          [&](const Dots& d) { return d.size() == spyDots[p].size(); });
            ASSERT_NE(ink, simDots.end()) << "plane " << p << " with " << spyDots[p].size() << " dots";
            // One shift for every dot of every plane: the first dots tell it.
            if (p == 0) {
                dy = ink->begin()->first.first - spyDots[p].begin()->first.first;
                dx = ink->begin()->first.second - spyDots[p].begin()->first.second;
            }
            for (const auto& [where, v] : spyDots[p]) {
                const auto it = ink->find({where.first + dy, where.second + dx});
                mismatched += it == ink->end() || it->second != v;
            }
        }
        EXPECT_EQ(mismatched, 0) << "shift " << dy << ", " << dx;
        EXPECT_EQ(dy, 0);
        EXPECT_EQ(summary.pages[0].outside, 0u);
    }
}
INSTANTIATE_TEST_SUITE_P(Spied, SpiedDecode,
                         ::testing::Values(DecodedMode{32, 360, 300, false, false}, DecodedMode{65, 720, 700, false, false},
                                           DecodedMode{70, 720, 700, true, false}, DecodedMode{34, 360, 700, false, true},
                                           DecodedMode{67, 720, 700, false, true}));

// A page whose ink begins far down, past what the raster stage's ring holds: every drawn line with
// ink reaches the paper, for a weave of one pass a line and for the interleaved ones, whether the blank
// bands above come or not, and on pages trimmed to their ink by the two-pass page position.
TEST_F(Spied, InkOnlyFarDownThePageIsPrinted) {
    struct Case {
        int mode, printXRes, inkTop, pagePosition;
        bool allBands;
    };
    const Case cases[] = {
        {32, 360, 200, 0, false}, {32, 360, 200, 0, true}, {65, 720, 200, 0, false}, {70, 720, 190, 0, false},
        {70, 720, 400, 0, true},  {32, 360, 198, 1, true}, {70, 720, 190, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " ink from line " << c.inkTop << " position "
                                        << c.pagePosition << (c.allBands ? " all bands" : ""));
        sink = Sink{};
        reset();
        BandJobRecord j = job;
        j.pixelFormat = 7;
        j.printXRes = c.printXRes;
        j.flags1 = c.mode == 70 ? 1u << 1 : 0;
        j.printableWidth = j.printableWidthAlt = 720;
        j.printableLength = j.printableLengthAlt = 600;
        PrintModeSettings settings(j, nullptr, nullptr, generated().Finder());
        ASSERT_EQ(settings.Item(11025), c.mode);
        BandOptionRecord o = option;
        o.pagePosition = static_cast<uint8_t>(c.pagePosition);
        void* handle = nullptr;
        ASSERT_EQ(initJob(&handle, &j, &modules, &o), 0);
        Picture pic(720, 600, 7);
        std::fill(pic.pixels.begin(), pic.pixels.end(), 255);
        for (int y = c.inkTop; y < c.inkTop + 40; ++y)
            std::fill_n(pic.pixels.begin() + (size_t(y) * 720 + 100) * 4, 200 * 4, 0);
        for (int pass = 0; pass < (c.pagePosition ? 2 : 1); ++pass) {
            ASSERT_EQ(initPage(handle, &page), 0);
            // The render module may leave out the units nothing was drawn on.
            for (int top = c.allBands ? 0 : c.inkTop / 64 * 64; top < (c.allBands ? 600 : c.inkTop + 40);
                 top += 64) {
                const int lines = std::min(64, 600 - top);
                const BandRect band{0, 0, 720, lines}, area{0, top, 720, top + lines};
                BandImage image{720 * 4, &pic.pixels[size_t(top) * 720 * 4]};
                const int32_t position[4] = {};
                ASSERT_EQ(bandOut(handle, &band, &image, nullptr, &area, position), 0);
            }
            ASSERT_EQ(terminatePage(handle), 0);
        }
        ASSERT_EQ(destroyJob(handle), 0);
        uint64_t spyDots = 0;
        for (const Line& l : lines())
            for (uint8_t b : l.planes)
                spyDots += std::popcount(unsigned((b | b >> 1) & 0x55));
        ASSERT_GT(spyDots, 0u);
        DotCounter dots;
        const sim::JobSummary summary = judge(&dots);
        for (const auto& p : summary.problems)
            ADD_FAILURE() << p.kind << " at " << p.offset << ": " << p.text;
        ASSERT_EQ(dots.pages.size(), 1u);
        uint64_t printed = 0;
        for (uint64_t n : dots.pages[0])
            printed += n;
        EXPECT_EQ(printed, spyDots);
    }
}

// A tone curve the registry says is in use but whose file is not named: the page prints without it
// and the user sees the registered text once.
TEST_F(Driver, MissingToneCurveFileShowsItsMessageAndPrints) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SoftWare\\ORVEX\\Printer\\CCM\\ErrorCode", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string text = u"No tone curve.";
    RegSetValueExW(key, u"E0101", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   DWORD(text.size() * 2 + 2));
    RegCloseKey(key);
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test\\Tone", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD flag = 3;
    RegSetValueExW(key, u"Flag", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flag), 4);
    RegCloseKey(key);
    vkr::robot::clearMessageBoxes();
    page.registryKey = "SOFTWARE\\Test\\Tone";
    job.pixelFormat = 7;
    void* handle = nullptr;
    ASSERT_EQ(initJob(&handle, &job, &modules, &option), 0);
    ASSERT_EQ(initPage(handle, &page), 0);
    Picture pic(720, 256, 7);
    ASSERT_EQ(sendBands(bandOut, handle, pic), 0);
    ASSERT_EQ(terminatePage(handle), 0);
    ASSERT_EQ(destroyJob(handle), 0);
    const auto boxes = vkr::robot::messageBoxes();
    ASSERT_EQ(boxes.size(), 1u); // the calibration fails too, but a page shows one message at most
    EXPECT_EQ(boxes[0].text, text);
    EXPECT_EQ(judge().pages.size(), 1u);
}

// Every write of a one-page job refused in turn: the step that made it fails with its code (-15 for
// the band writer's commands, the raster stage's refusal for raster data) and the job still ends.
TEST_F(Driver, EachRefusedWriteFailsItsStep) {
    job.pixelFormat = 7;
    job.flags2 |= 1u << 1; // framed: the job start alone takes several writes
    job.printableLength = 160;
    job.printableWidth = 720;
    Picture pic(720, 160, 7);
    const BandPageEndRecord abandon{1, 1};
    bool abandoning = false;
    auto run = [&](std::vector<int>& results) {
        void* handle = nullptr;
        results.push_back(initJob(&handle, &job, &modules, &option));
        if (results.back() != 0)
            return;
        results.push_back(initPage(handle, &page));
        if (results.back() == 0) {
            results.push_back(sendBands(bandOut, handle, pic));
            // A page whose raster data failed is abandoned by the caller, or simply ended.
            const bool failed = results.back() != 0;
            results.push_back(failed && abandoning ? terminatePageEx(handle, &abandon)
                                                   : terminatePage(handle));
        }
        results.push_back(destroyJob(handle));
    };
    std::vector<int> clean;
    run(clean);
    ASSERT_EQ(clean, (std::vector<int>{0, 0, 0, 0, 0}));
    const int total = sink.calls;
    ASSERT_GT(total, 3);
    std::set<int> codes;
    for (int k = 1; k <= 2 * total; ++k) {
        SCOPED_TRACE(k);
        abandoning = k > total;
        sink = Sink{};
        sink.refuse = abandoning ? k - total : k;
        std::vector<int> results;
        run(results);
        const auto failed = std::find_if(results.begin(), results.end(), [](int r) { return r != 0; });
        ASSERT_NE(failed, results.end());
        EXPECT_TRUE(*failed == -15 || *failed < -2000) << *failed;
        codes.insert(*failed);
    }
    EXPECT_TRUE(codes.count(-15));
}

// The second raster library: started after the raster stage with its data file, called at every page
// start, handed to halftoning as its table-refresh callback, ended with the job.
struct Second : Driver {
    HMODULE library = nullptr;
    void (*calls)(int32_t*) = nullptr;
    void (*resetCalls)(int32_t) = nullptr;
    SecondRasterRecord record{1, "SecondRasterDouble.dll", nullptr};
    std::string dataPath;
    enum { kStarts, kEnds, kPages, kRefreshes, kBadContext, kVertical, kBytes, kFirst, kArgs, kNoWrite };

    void SetUp() override {
        Driver::SetUp();
        const fs::path system = machine.path(u"C:\\Windows\\System32");
        fs::copy_file(vkr::testing::outDir() / "SecondRasterDouble.so", system / "SecondRasterDouble.so",
                      fs::copy_options::overwrite_existing);
        library = LoadLibraryA("C:\\Windows\\System32\\SecondRasterDouble.dll");
        ASSERT_NE(library, nullptr);
        calls = reinterpret_cast<void (*)(int32_t*)>(GetProcAddress(library, reinterpret_cast<LPCSTR>(600)));
        resetCalls =
            reinterpret_cast<void (*)(int32_t)>(GetProcAddress(library, reinterpret_cast<LPCSTR>(601)));
        ASSERT_TRUE(calls && resetCalls);
        resetCalls(0);
        dataPath = (machine.root() / "second.dat").string();
        std::ofstream(dataPath, std::ios::binary) << "Zsecond raster data";
        record.dataPath = dataPath.c_str();
        job.flags1 |= 1u << 8;
        job.secondRaster = &record;
        job.pixelFormat = 7;
    }
    void TearDown() override {
        if (library)
            FreeLibrary(library);
        Driver::TearDown();
    }
    std::vector<int32_t> seen() {
        std::vector<int32_t> v(10);
        calls(v.data());
        return v;
    }
};

TEST_F(Second, StartedWithTheRasterJobAndCalledPerPage) {
    void* handle = nullptr;
    ASSERT_EQ(initJob(&handle, &job, &modules, &option), 0);
    auto v = seen();
    EXPECT_EQ(v[kStarts], 1);
    EXPECT_EQ(v[kVertical], job.printableLength);
    EXPECT_EQ(v[kBytes], 19);
    EXPECT_EQ(v[kFirst], 'Z');
    EXPECT_EQ(v[kArgs], 1);
    EXPECT_EQ(v[kNoWrite], 1);
    for (int p = 0; p < 2; ++p) {
        ASSERT_EQ(initPage(handle, &page), 0);
        Picture pic(720, 128, 7);
        ASSERT_EQ(sendBands(bandOut, handle, pic), 0);
        ASSERT_EQ(terminatePage(handle), 0);
    }
    v = seen();
    EXPECT_EQ(v[kPages], 2);
    EXPECT_GT(v[kRefreshes], 0);
    EXPECT_EQ(v[kBadContext], 0);
    EXPECT_EQ(v[kEnds], 0);
    ASSERT_EQ(destroyJob(handle), 0);
    EXPECT_EQ(seen()[kEnds], 1);
}

TEST_F(Second, FailuresOfTheSecondLibrary) {
    void* handle = nullptr;
    // Its data file missing.
    record.dataPath = "C:\\missing.dat";
    EXPECT_EQ(initJob(&handle, &job, &modules, &option), -100);
    record.dataPath = dataPath.c_str();
    // A raster library without IRAC_GetValue.
    BandModuleRecord noGetValue = modules;
    noGetValue.rasterName = "BandRasterDouble.dll";
    EXPECT_EQ(initJob(&handle, &job, &noGetValue, &option), -102);
    // A library without the four entries.
    record.fileName = "Halftoner.dll";
    EXPECT_EQ(initJob(&handle, &job, &modules, &option), -103);
    record.fileName = "SecondRasterDouble.dll";
    // Without bit 8 of job flags word 1 it is not loaded at all.
    resetCalls(0);
    BandJobRecord off = job;
    off.flags1 &= ~(1u << 8);
    ASSERT_EQ(initJob(&handle, &off, &modules, &option), 0);
    ASSERT_EQ(destroyJob(handle), 0);
    EXPECT_EQ(seen()[kStarts], 0);
    // A page call that fails ends its job; the next page finds none.
    resetCalls(7);
    ASSERT_EQ(initJob(&handle, &job, &modules, &option), 0);
    EXPECT_EQ(initPage(handle, &page), -5007);
    EXPECT_EQ(seen()[kEnds], 1);
    EXPECT_EQ(initPage(handle, &page), -104);
    EXPECT_EQ(destroyJob(handle), 0);
}

// The raster library's value-setting entry, when it has one, right after its job start.
TEST_F(Driver, RasterEntry509GetsTheJobRecordsPointer) {
    HMODULE raster = LoadLibraryA("C:\\Windows\\System32\\BandRasterDouble.dll");
    ASSERT_NE(raster, nullptr);
    auto values = reinterpret_cast<void (*)(int32_t*, int32_t*, const void**, int32_t*)>(
        GetProcAddress(raster, reinterpret_cast<LPCSTR>(602)));
    ASSERT_NE(values, nullptr);
    modules.rasterName = "BandRasterDouble.dll";
    void* handle = nullptr;
    ASSERT_EQ(initJob(&handle, &job, &modules, &option), 0); // without +200: not called
    ASSERT_EQ(destroyJob(handle), 0);
    int32_t calls = 0, selector = 0, zeroed = 0;
    const void* argument = nullptr;
    values(&calls, &selector, &argument, &zeroed);
    EXPECT_EQ(calls, 0);
    const int parameters = 42;
    job.rasterParams = &parameters;
    ASSERT_EQ(initJob(&handle, &job, &modules, &option), 0);
    ASSERT_EQ(destroyJob(handle), 0);
    values(&calls, &selector, &argument, &zeroed);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(selector, 2);
    EXPECT_EQ(argument, &parameters);
    EXPECT_EQ(zeroed, 1);
    FreeLibrary(raster);
}

// The 32-bit band writer on a machine whose system folder holds only the 32-bit companions, named as
// the 32-bit configuration module names them: it prints the same page.
TEST_F(Driver, Bandwriter32LoadsThe32BitCompanions) {
    const fs::path system = machine.path(u"C:\\Windows\\System32");
    for (const char* name : {"Halftoner.so", "Iracstage.so", "Modetables.so"})
        fs::remove(system / name);
    for (const char* name : {"Halftoner32.so", "Iracstage32.so", "Modetables32.so", "Bandwriter32.so"})
        fs::copy_file(vkr::testing::outDir() / name, system / name, fs::copy_options::overwrite_existing);
    HMODULE b32 = LoadLibraryA("C:\\Windows\\System32\\Bandwriter32.dll");
    ASSERT_NE(b32, nullptr);
    auto bind = [&](int n) { return GetProcAddress(b32, reinterpret_cast<LPCSTR>(uintptr_t(n))); };
    auto init32 = reinterpret_cast<InitJobFn>(bind(10));
    auto page32 = reinterpret_cast<InitPageFn>(bind(11));
    auto band32 = reinterpret_cast<BandOutFn>(bind(12));
    auto end32 = reinterpret_cast<HandleFn>(bind(13));
    auto destroy32 = reinterpret_cast<HandleFn>(bind(14));
    ASSERT_TRUE(init32 && page32 && band32 && end32 && destroy32);
    job.pixelFormat = 7;
    void* handle = nullptr;
    // The 64-bit names find nothing here.
    EXPECT_EQ(init32(&handle, &job, &modules, &option), -10);
    const char* data32[1] = {"Modetables32.dll"};
    BandModuleRecord m32{"Halftoner32.dll", "Iracstage32.dll", data32, 1, Sink::Write, &sink};
    ASSERT_EQ(init32(&handle, &job, &m32, &option), 0);
    // Each companion was loaded from the system folder under its 32-bit name.
    for (const char16_t* name : {u"Halftoner32.dll", u"Iracstage32.dll", u"Modetables32.dll"})
        EXPECT_NE(GetModuleHandleW((std::u16string(u"C:\\Windows\\System32\\") + name).c_str()), nullptr);
    ASSERT_EQ(page32(handle, &page), 0);
    Picture pic(720, 256, 7);
    ASSERT_EQ(sendBands(band32, handle, pic), 0);
    ASSERT_EQ(end32(handle), 0);
    ASSERT_EQ(destroy32(handle), 0);
    FreeLibrary(b32);
    DotCounter dots;
    const sim::JobSummary summary = judge(&dots);
    EXPECT_TRUE(summary.complete);
    ASSERT_EQ(dots.pages.size(), 1u);
}

TEST_F(Driver, RecordVersionsAndHandles) {
    void* handle = &handle;
    BandJobRecord zero = job;
    zero.version = 0;
    EXPECT_EQ(initJob(&handle, &zero, &modules, &option), -1);
    BandPageRecord noPage{};
    EXPECT_EQ(initPage(nullptr, &noPage), -1); // the version before the handle
    EXPECT_EQ(initPage(nullptr, &page), -5);
    EXPECT_EQ(terminatePage(nullptr), -5);
    EXPECT_EQ(destroyJob(nullptr), -5);
    // A refused start leaves no handle and writes nothing.
    BandJobRecord black = job;
    black.flags1 |= 1u << 7;
    EXPECT_EQ(initJob(&handle, &black, &modules, &option), -10);
    EXPECT_EQ(handle, nullptr);
    const char* missing[2] = {"Modetables.dll", "Missing.dll"};
    BandModuleRecord two = modules;
    two.dataNames = missing;
    two.dataCount = 2;
    EXPECT_EQ(initJob(&handle, &job, &two, &option), -10);
    two.dataCount = 17;
    EXPECT_EQ(initJob(&handle, &job, &two, &option), -10);
    BandModuleRecord swapped = modules;
    swapped.halftoneName = "Iracstage.dll";
    EXPECT_EQ(initJob(&handle, &job, &swapped, &option), -206);
    swapped = modules;
    swapped.rasterName = "Halftoner.dll";
    EXPECT_EQ(initJob(&handle, &job, &swapped, &option), -401);
    BandJobRecord noRes = job;
    noRes.imageYRes = 0;
    EXPECT_EQ(initJob(&handle, &noRes, &modules, &option), -10);
    EXPECT_TRUE(sink.all.empty());
}

TEST_F(Driver, ResetJobRestartsOnlyWhenTheRecordsDiffer) {
    void* handle = nullptr;
    ASSERT_EQ(initJob(&handle, &job, &modules, &option), 0);
    ASSERT_EQ(initPage(handle, &page), 0);
    ASSERT_EQ(terminatePage(handle), 0);
    const size_t started = sink.all.size();
    EXPECT_EQ(resetJob(&handle, &job, &modules, &option), 0);
    EXPECT_EQ(sink.all.size(), started);
    BandJobRecord other = job;
    other.printXRes = 360; // row 360 of the tables: mode 33
    // The data module's rows have no item 11032, so a new resolution is no restart in place: the job
    // ends, as a job of one page ends, and starts again as a new job starts.
    EXPECT_EQ(resetJob(&handle, &other, &modules, &option), 0);
    const Bytes reset(sink.all.begin() + started, sink.all.end());
    ASSERT_EQ(initPage(handle, &page), 0);
    ASSERT_EQ(terminatePage(handle), 0);
    ASSERT_EQ(destroyJob(handle), 0);
    const sim::JobSummary summary = judge();
    expectClean(summary);
    EXPECT_EQ(summary.pages.size(), 2u);

    Sink one;
    modules.user = &one;
    ASSERT_EQ(initJob(&handle, &job, &modules, &option), 0);
    ASSERT_EQ(initPage(handle, &page), 0);
    ASSERT_EQ(terminatePage(handle), 0);
    const size_t beforeEnd = one.all.size();
    ASSERT_EQ(destroyJob(handle), 0);
    const Bytes end(one.all.begin() + beforeEnd, one.all.end());
    Sink fresh;
    modules.user = &fresh;
    ASSERT_EQ(initJob(&handle, &other, &modules, &option), 0);
    const Bytes start = fresh.all;
    ASSERT_EQ(destroyJob(handle), 0);
    Bytes expected = end;
    expected.insert(expected.end(), start.begin(), start.end());
    EXPECT_EQ(reset, expected);
}

TEST_F(Driver, NoRasterJobIsLeftOpen) {
    // Destroyed with a page open, and a page abandoned: both end cleanly.
    void* handle = nullptr;
    ASSERT_EQ(initJob(&handle, &job, &modules, &option), 0);
    ASSERT_EQ(initPage(handle, &page), 0);
    EXPECT_EQ(destroyJob(handle), 0);

    ASSERT_EQ(initJob(&handle, &job, &modules, &option), 0);
    ASSERT_EQ(initPage(handle, &page), 0);
    const BandPageEndRecord abandon{1, 1};
    EXPECT_EQ(terminatePageEx(handle, &abandon), 0);
    EXPECT_EQ(destroyJob(handle), 0);
}

// Call sequences over the raster double, which counts the jobs never ended.
TEST_F(Driver, CallSequencesLeaveNoRasterJobOpen) {
    HMODULE raster = LoadLibraryA("C:\\Windows\\System32\\BandRasterDouble.dll");
    ASSERT_NE(raster, nullptr);
    auto openJobs = reinterpret_cast<int32_t (*)()>(GetProcAddress(raster, reinterpret_cast<LPCSTR>(600)));
    auto failStartPage =
        reinterpret_cast<void (*)(int32_t)>(GetProcAddress(raster, reinterpret_cast<LPCSTR>(601)));
    ASSERT_TRUE(openJobs && failStartPage);
    modules.rasterName = "BandRasterDouble.dll";
    const BandPageEndRecord abandon{1, 1};
    struct Sequence {
        const char* what;
        int failPage;
        bool endPage, abandonPage;
        int pageResult;
    };
    const Sequence sequences[] = {
        {"normal", 0, true, false, 0},
        {"abandoned", 0, true, true, 0},
        {"failed raster page start", 12, false, false, -2012},
        {"destroyed with a page open", 0, false, false, 0},
    };
    for (const Sequence& s : sequences) {
        SCOPED_TRACE(s.what);
        failStartPage(s.failPage);
        void* handle = nullptr;
        ASSERT_EQ(initJob(&handle, &job, &modules, &option), 0);
        EXPECT_EQ(openJobs(), 1);
        EXPECT_EQ(initPage(handle, &page), s.pageResult);
        if (s.endPage) {
            EXPECT_EQ(s.abandonPage ? terminatePageEx(handle, &abandon) : terminatePage(handle), 0);
        }
        destroyJob(handle);
        EXPECT_EQ(openJobs(), 0);
    }
    failStartPage(0);
    FreeLibrary(raster);
}

// Every allocation the band writer makes itself in a one-page job, failed in turn: the call that made
// it answers a failure code (none is swallowed, none crosses the export), the job still ends, and the
// sanitizer preset finds nothing left behind.
// The allocations are failed in two halves, a test each; the first holds the job start's.
struct DriverFaults : Driver, ::testing::WithParamInterface<int> {};

TEST_P(DriverFaults, EachFailedAllocationFailsItsStep) {
    job.pixelFormat = 7;
    job.printableLength = 160;
    job.printableWidth = 720;
    Picture pic(720, 160, 7);
    ASSERT_TRUE(allocfail::hold(reinterpret_cast<void*>(initJob)));
    auto run = [&](int failAt) {
        std::vector<int> results;
        allocfail::calls = 0;
        allocfail::failAt = failAt;
        allocfail::armed = true;
        void* handle = nullptr;
        results.push_back(initJob(&handle, &job, &modules, &option));
        if (results.back() == 0) {
            results.push_back(initPage(handle, &page));
            if (results.back() == 0) {
                results.push_back(sendBands(bandOut, handle, pic));
                results.push_back(terminatePage(handle));
            }
            results.push_back(destroyJob(handle));
        }
        allocfail::armed = false;
        return results;
    };
    ASSERT_EQ(run(0), (std::vector<int>{0, 0, 0, 0, 0}));
    const int total = allocfail::calls;
    ASSERT_GT(total, 5);
    std::set<int> codes;
    const int half = total / 2;
    for (int k = GetParam() == 0 ? 1 : half + 1; k <= (GetParam() == 0 ? half : total); ++k) {
        SCOPED_TRACE(k);
        sink = Sink{};
        const std::vector<int> results = run(k);
        ASSERT_GE(allocfail::calls, k); // the k-th was reached
        const auto failed = std::find_if(results.begin(), results.end(), [](int r) { return r != 0; });
        ASSERT_NE(failed, results.end()) << "allocation " << k << " of " << total << " failed unreported";
        EXPECT_LT(*failed, 0);
        codes.insert(*failed);
    }
    if (GetParam() == 0) {
        EXPECT_TRUE(codes.count(-10)) << "the job start's allocations";
    }
}
INSTANTIATE_TEST_SUITE_P(Driver, DriverFaults, ::testing::Range(0, 2));

TEST_F(Driver, ARefusedWriteGivesMinus15) {
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        sink = Sink{};
        sink.refuse = k;
        job.flags2 |= 1u << 1; // framed: the job start takes several writes
        void* handle = &handle;
        EXPECT_EQ(initJob(&handle, &job, &modules, &option), -15);
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(sink.calls, k);
    }
}

} // namespace
