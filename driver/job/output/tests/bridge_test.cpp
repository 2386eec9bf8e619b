// The output table's build and teardown over the Printface and band writer doubles.
#include "bridge_fixture.h"

#include <algorithm>

using namespace jobtest;

namespace {

// Compares whole lines, so "DestroyStruct 1" is not found in "DestroyStruct 10".
bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

} // namespace

TEST_F(BridgeJob, BuildsInOrderAndTearsDownEverything) {
    // With a name set, the build loads the band writer by that name, which arrives in the kind-20
    // struct. The path is in Windows form, as a driver would hand it over.
    setenv("VKR_DOUBLE_BANDWRITER", "C:\\drv\\bw.dll", 1);
    OutputOpsTable* t = build();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->typeTag, reinterpret_cast<void*>(&OutCreateTable));
    EXPECT_EQ(t->slots.getObject(), 1);
    EXPECT_EQ(t->packedHigh, 0x12);
    EXPECT_EQ(t->packedLow, 0x34);
    EXPECT_EQ(t->renderFlags, 63u);
    EXPECT_EQ(t->border, 8u);
    EXPECT_NE(t->render.ImmdSetColor, nullptr);
    // Ordinals without a real function get a stub that answers ImmdNotSupported, so a call through
    // the table never jumps to null.
    EXPECT_EQ(t->render.ImmdUnused1804(), ImmdNotSupported);
    EXPECT_EQ(calls(),
              (std::vector<std::string>{"UiLoaded", "CreateMirelInfo", "CreateStruct 1", "CreateStruct 2",
                                        "CreateStruct 30", "CreateStruct 10", "CreateStruct 20",
                                        "BandwriterLoaded", "InitJob", "DestroyStruct 1", "DestroyStruct 2",
                                        "DestroyStruct 30", "DestroyStruct 20", "DestroyMirelInfo"}));
    EXPECT_EQ(job->keptJobRecord, nullptr);
    // Clears the build's lines so that the teardown can be compared as a complete list. The order
    // matters: the band job is destroyed while its module is still loaded, and the module that
    // counts the structs goes last.
    clearCalls();
    // No page was started: 1001 is still called, with no context.
    EXPECT_EQ(OutEndJob(job), 1);
    EXPECT_EQ(calls(),
              (std::vector<std::string>{"DestroyJob", "BandwriterUnloaded", "UiUnloaded outstanding=0"}));
    EXPECT_EQ(OutTable(job), nullptr);
    EXPECT_FALSE(anyLoaded());
}

TEST_F(BridgeJob, KeepsTheJobStringsWhenTheyAreHandedOver) {
    // A zero here makes the build keep the job strings in the job instead of destroying them at
    // its end, as it does in the test above.
    info.handOverWord = 0;
    ASSERT_NE(build(), nullptr);
    EXPECT_NE(job->keptJobRecord, nullptr);
    EXPECT_FALSE(has(calls(), "DestroyStruct 1"));
    EXPECT_TRUE(has(calls(), "BandwriterLoaded")); // by module key, without a kind-20 name
    // The page driver hands it over; here it goes back to where it came from.
    OutTable(job)->pf.destroyStruct(kStructJobStrings, job->keptJobRecord, nullptr);
}

TEST_F(BridgeJob, EachFailureEndsTheBuildAndLeavesNothing) {
    struct Case {
        const char* fail;
        const char* bandWriter;
    };
    // The named calls fail in turn, in the order the build makes them. The last case injects no
    // failure but uses a band writer that lacks what the build needs.
    const Case cases[] = {{"CreateMirelInfo", "jobtestbw_full.so"}, {"CreateStruct1", "jobtestbw_full.so"},
                          {"CreateStruct2", "jobtestbw_full.so"},   {"CreateStruct30", "jobtestbw_full.so"},
                          {"InitJob", "jobtestbw_full.so"},         {"", "jobtestbw_none.so"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fail) + " " + c.bandWriter);
        TearDown();
        job = nullptr;
        SetUp();
        useModules("jobtestpf.so", c.bandWriter);
        // The failure is set between SetUp() and build(), so that only the build meets it.
        setenv("VKR_DOUBLE_FAIL", c.fail, 1);
        EXPECT_EQ(build(), nullptr);
        EXPECT_NE(OutTable(job), nullptr) << "the failed table stays for the job's end";
        // A failed build still leaves a table behind, and OutEndJob must cope with one that is
        // only partly filled and unload whatever had been loaded.
        OutEndJob(job);
        EXPECT_EQ(OutTable(job), nullptr);
        EXPECT_FALSE(anyLoaded());
        EXPECT_TRUE(has(calls(), "UiUnloaded outstanding=0"));
    }
}

TEST_F(BridgeJob, PrintfaceWithoutItsOrdinalsIsRefused) {
    // The user interface double takes the place of the Printface one. It does not offer the
    // Printface ordinals, so the build must refuse it and keep nothing loaded.
    useModules("jobtestui.so", "jobtestbw_full.so");
    EXPECT_EQ(build(), nullptr);
    OutEndJob(job);
    EXPECT_FALSE(anyLoaded());
}

TEST_F(BridgeJob, NamedBandWriterThatCannotLoadHasNoFallback) {
    // Only a job without a name loads the band writer by module key. A name that fails to load
    // ends the build, and the struct that carried the name is still released.
    setenv("VKR_DOUBLE_BANDWRITER", "C:\\drv\\missing.dll", 1);
    EXPECT_EQ(build(), nullptr);
    auto log = calls();
    EXPECT_FALSE(has(log, "BandwriterLoaded"));
    EXPECT_TRUE(has(log, "DestroyStruct 20"));
    OutEndJob(job);
    EXPECT_FALSE(anyLoaded());
    EXPECT_TRUE(has(calls(), "UiUnloaded outstanding=0"));
}

TEST_F(BridgeJob, BandWriterVariants) {
    struct Case {
        const char* module;
        bool builds;
        const char* pageEnd;
        const char* bandCall;
    };
    // The extended calls are optional: without ordinal 16 the page ends through TerminatePage, and
    // without 17 bands go out through BandOut. Lacking 12 changes neither, while a module with
    // none of them fails the build.
    const Case cases[] = {{"jobtestbw_full.so", true, "TerminatePageEx abandon=1", "BandOutEx"},
                          {"jobtestbw_no16.so", true, "TerminatePage", "BandOutEx"},
                          {"jobtestbw_no12.so", true, "TerminatePageEx abandon=1", "BandOutEx"},
                          {"jobtestbw_no17.so", true, "TerminatePageEx abandon=1", "BandOut"},
                          {"jobtestbw_none.so", false, "", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        TearDown();
        job = nullptr;
        SetUp();
        useModules("jobtestpf.so", c.module);
        OutputOpsTable* t = build();
        EXPECT_EQ(t != nullptr, c.builds);
        if (!t)
            continue;
        uint32_t unit[2];
        ASSERT_GT(OutStartPage(job, unit), 0);
        int32_t rect[4];
        while (OutNextBand(job, rect, 0) == 1) {
        }
        // The last band is still pending here, since a band is sent only when the next one is
        // asked for or the page ends. OutEndPage therefore logs the band first and the page end
        // last.
        clearCalls();
        EXPECT_EQ(OutEndPage(job, 1), 1);
        auto log = calls();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), c.pageEnd);
        // Band lines carry arguments, so only the word before the first space is compared.
        EXPECT_EQ(log.front().substr(0, log.front().find(' ')), c.bandCall);
        EXPECT_EQ(OutEndJob(job), 1);
        EXPECT_FALSE(anyLoaded());
    }
}

TEST_F(BridgeJob, FailedPageStepsGiveZero) {
    for (const char* fail : {"InitPage", "CreateStruct0"}) {
        SCOPED_TRACE(fail);
        TearDown();
        job = nullptr;
        SetUp();
        ASSERT_NE(build(), nullptr);
        // Set after the build, because these calls belong to the page start. Unlike a missing
        // render context, such a failure leaves the job in place and OutAbortJob has to release
        // it.
        setenv("VKR_DOUBLE_FAIL", fail, 1);
        uint32_t unit[2];
        EXPECT_EQ(OutStartPage(job, unit), 0);
        EXPECT_EQ(OutAbortJob(job), 1);
        EXPECT_FALSE(anyLoaded());
        EXPECT_TRUE(has(calls(), "UiUnloaded outstanding=0"));
    }
}

TEST_F(BridgeJob, MirelFlagColumns) {
    // The same option can give different flags at job start and at page start: 0x1000 gives 0x20
    // for the job and nothing for a page. The low four bits pass unchanged, and 0x800 and 0x100000
    // share flag 0x10.
    struct Case {
        uint32_t option, jobStart, pageStart;
    };
    const Case cases[] = {{0xF, 0xF, 0xF},         {0x800, 0x10, 0x10}, {0x1000, 0x20, 0},
                          {0x4000, 0x40, 0x40},    {0x10000, 0x80, 0},  {0x100000, 0x10, 0x10},
                          {0x20000, 0x100, 0x100}, {0x40000, 0x200, 0}, {0x80000, 0x400, 0},
                          {0x2000 | 0x10, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(MirelFlagsFrom(c.option, false), c.jobStart) << std::hex << c.option;
        EXPECT_EQ(MirelFlagsFrom(c.option, true), c.pageStart) << std::hex << c.option;
    }
}

TEST_F(BridgeJob, RecordWithoutTheRenderBitBuildsNothing) {
    // The flag is checked before any module is loaded, hence the empty call log and the empty
    // table slot.
    record->recordFlags = 0;
    EXPECT_EQ(build(), nullptr);
    EXPECT_EQ(job->outputTables[1], nullptr);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(OutEndJob(nullptr), 0);
}

namespace {
ImmdContextFn g_realDestroy;
// Destroys the real context before reporting failure, so the test sees a failed return without
// leaking the context itself.
uint16_t destroyThenFail(void* context) {
    g_realDestroy(context);
    return ImmdBadContext;
}
void* noContext(const RenderContextRequest*, const RenderSurfaceSize*) {
    return nullptr;
}
} // namespace

TEST_F(BridgeJob, EndJobReleasesEverythingWhenTheContextEndFails) {
    OutputOpsTable* t = build();
    ASSERT_NE(t, nullptr);
    uint32_t unit[2];
    ASSERT_GT(OutStartPage(job, unit), 0);
    ASSERT_EQ(OutEndPage(job, 0), 1);
    g_realDestroy = t->render.ImmdDestroyContext;
    t->render.ImmdDestroyContext = destroyThenFail;
    clearCalls();
    // The failure shows only in the return value. The remaining steps still run, so the job is not
    // to be ended a second time.
    EXPECT_EQ(OutEndJob(job), 0);
    EXPECT_EQ(OutTable(job), nullptr);
    EXPECT_FALSE(anyLoaded());
    EXPECT_EQ(calls(),
              (std::vector<std::string>{"DestroyJob", "BandwriterUnloaded", "UiUnloaded outstanding=0"}));
}

TEST_F(BridgeJob, NoRenderContextReleasesTheBandJobAndModulesToo) {
    OutputOpsTable* t = build();
    ASSERT_NE(t, nullptr);
    t->render.ImmdCreateContext = noContext;
    clearCalls();
    uint32_t unit[2];
    EXPECT_EQ(OutStartPage(job, unit), 0);
    // Here OutStartPage itself tears the job down, so the table is gone and no OutEndJob follows.
    EXPECT_EQ(OutTable(job), nullptr);
    EXPECT_FALSE(anyLoaded());
    EXPECT_EQ(calls(),
              (std::vector<std::string>{"DestroyJob", "BandwriterUnloaded", "UiUnloaded outstanding=0"}));
}

TEST_F(BridgeJob, AbortClosesAnOpenPage) {
    ASSERT_NE(build(), nullptr);
    uint32_t unit[2];
    ASSERT_GT(OutStartPage(job, unit), 0);
    clearCalls();
    EXPECT_EQ(OutAbortJob(job), 1);
    auto log = calls();
    EXPECT_FALSE(has(log, "TerminatePageEx abandon=0")); // 1102 drops the page: no band reaches the writer
    // Nothing reaches the band writer before its job is destroyed, neither a band nor a page end.
    EXPECT_EQ(log.front(), "DestroyJob");
    EXPECT_FALSE(anyLoaded());
}
