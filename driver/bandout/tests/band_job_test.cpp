// The band writer as the job engine drives it: the deliverable bound by ordinal, its companions from
// the machine's system folder, and the printer emulator reading what it wrote.
#include "band_job.h"
#include "band_test_support.h"

#include "decoder.h"
#include "model.h"
#include "vkr/testing/machine.h"
#include "vkr/win/modules.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace bandout;
using namespace bandout::testing_support;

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

    // Every problem the emulator reports, but for the form feed of a page without raster data: line
    // output is not drawn yet, and the emulator expects raster data after a page start.
    void expectClean(const sim::JobSummary& summary) {
        for (const auto& p : summary.problems)
            if (!(p.kind == "order" && p.text == "FF where nothing more belongs"))
                ADD_FAILURE() << p.kind << " at " << p.offset << ": " << p.text;
    }

    sim::JobSummary judge() {
        std::string error;
        auto model =
            sim::loadModel(std::string(VKR_SOURCE_DIR) + "/tools/printer-sim/models/vk-r2200.ini", error);
        EXPECT_TRUE(model.has_value()) << error;
        sim::Decoder decoder(*model, sim::Framing::Auto, nullptr);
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
    EXPECT_EQ(resetJob(&handle, &other, &modules, &option), 0);
    EXPECT_GT(sink.all.size(), started);
    ASSERT_EQ(initPage(handle, &page), 0);
    ASSERT_EQ(terminatePage(handle), 0);
    ASSERT_EQ(destroyJob(handle), 0);
    const sim::JobSummary summary = judge();
    expectClean(summary);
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
