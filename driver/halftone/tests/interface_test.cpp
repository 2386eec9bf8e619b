#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <string>

#include "ht_engine.h"
#include "ht_test_support.h"
#include "vkr/export_table.h"

using namespace halftone;
using namespace halftone::testing;

VKR_API int32_t OxhtInit(HalftoneHandle** handleOut, int32_t version, const HalftoneInitRecord* record);
VKR_API int32_t OxhtEnd(HalftoneHandle* handle);
VKR_API int32_t HalftonePageEnd(HalftoneHandle* handle);
VKR_API int64_t OxhtWorkSize(HalftoneHandle* handle);
VKR_API int64_t HalftoneOutColorOrder(uint8_t* buffer, int32_t length, int32_t version,
                                      const HalftoneInitRecord* record);
VKR_API int32_t HalftoneOutColorNum(int32_t inkConfig);

namespace {

class Interface : public ::testing::Test {
protected:
    FakeResources access;
    FakeModule module = shippedTables();
};

TEST_F(Interface, InitChecksArgumentsInOrder) {
    Job job(module.handle());
    auto* untouched = reinterpret_cast<HalftoneHandle*>(&job);
    HalftoneHandle* handle = untouched;
    EXPECT_EQ(OxhtInit(nullptr, 1, nullptr), HT_NO_HANDLE_PLACE);
    EXPECT_EQ(OxhtInit(&handle, 1, nullptr), HT_BAD_RECORD);
    EXPECT_EQ(OxhtInit(&handle, 1, &job.record), HT_BAD_VERSION);
    EXPECT_EQ(handle, untouched);

    static int32_t gamma99 = 99;
    static HalftoneExtensionList gammaList{1, {{HT_TAG_GAMMA, &gamma99}}};
    struct Case {
        const char* what;
        void (*change)(Job&);
    } cases[] = {
        {"no primary", [](Job& j) { j.record.primary = nullptr; }},
        {"no output", [](Job& j) { j.record.output = nullptr; }},
        {"variant 2", [](Job& j) { j.record.variant = 2; }},
        {"variant 1 without secondary", [](Job& j) { j.record.variant = 1; }},
        {"sources of different docType",
         [](Job& j) {
             j.record.variant = 1;
             j.secondary = j.source;
             j.secondary.docType = 0;
             j.record.secondary = &j.secondary;
         }},
        {"docType 7 (row of colorMode 1)",
         [](Job& j) {
             j.source.docType = 7;
             j.source.colorMode = 1;
         }},
        {"inkConfig 29", [](Job& j) { j.output.inkConfig = 29; }},
        {"reserved field", [](Job& j) { j.source.reserved44 = 1; }},
        {"brightness 51", [](Job& j) { j.source.brightness = 51; }},
        {"secondary saturation -51",
         [](Job& j) {
             j.record.variant = 1;
             j.secondary = j.source;
             j.secondary.saturation = -51;
             j.record.secondary = &j.secondary;
         }},
        {"gamma target 99", [](Job& j) { j.source.extensions = &gammaList; }},
    };
    for (const Case& c : cases) {
        Job j(module.handle());
        c.change(j);
        InjectedFaults counting;
        HalftoneHandle* h = untouched;
        EXPECT_EQ(OxhtInit(&h, 2, &j.record), HT_BAD_RECORD) << c.what;
        // A failed init leaves nothing allocated.
        EXPECT_EQ(counting.faults.allocCalls, counting.faults.freeCalls) << c.what;
        bool beforePool = std::strncmp(c.what, "no ", 3) == 0 || std::strncmp(c.what, "variant", 7) == 0 ||
                          std::strncmp(c.what, "sources", 7) == 0;
        EXPECT_EQ(h, beforePool ? untouched : nullptr) << c.what;
    }
}

TEST_F(Interface, InitBuildsAHandleThatEndFrees) {
    Job job(module.handle(), 52, 720, 0, 1);
    InjectedFaults counting;
    HalftoneHandle* handle = nullptr;
    ASSERT_EQ(OxhtInit(&handle, 2, &job.record), 0);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->state, 0);
    EXPECT_GT(OxhtWorkSize(handle), int64_t(sizeof(HtPool)));
    EXPECT_EQ(OxhtWorkSize(nullptr), 0);
    HtEngine* engine = *handle->engineCell;
    EXPECT_EQ(engine->row.cmmId, 124);
    EXPECT_EQ(engine->maxPixels, 2952);
    EXPECT_EQ(OxhtEnd(handle), 0);
    EXPECT_EQ(counting.faults.allocCalls, counting.faults.freeCalls);
    EXPECT_EQ(OxhtEnd(nullptr), 0);
}

TEST_F(Interface, EveryAllocationFailureOfInitGivesOneAndLeavesNothing) {
    Job job(module.handle(), 46, 360, 0, 1); // a mode with the gray axis: every table kind is built
    long total = 0;
    {
        InjectedFaults counting;
        HalftoneHandle* handle = nullptr;
        ASSERT_EQ(OxhtInit(&handle, 2, &job.record), 0);
        total = counting.faults.allocCalls;
        OxhtEnd(handle);
    }
    ASSERT_GT(total, 5);
    for (long n = 1; n <= total; ++n) {
        InjectedFaults f(n);
        HalftoneHandle* handle = nullptr;
        EXPECT_EQ(OxhtInit(&handle, 2, &job.record), HT_ALLOC_FAILED) << "allocation " << n;
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(f.faults.allocCalls - 1, f.faults.freeCalls) << "allocation " << n;
    }
}

TEST_F(Interface, EndReportsAFailedSystemFree) {
    Job job(module.handle());
    HalftoneHandle* handle = nullptr;
    ASSERT_EQ(OxhtInit(&handle, 2, &job.record), 0);
    InjectedFaults f(0, 1);
    EXPECT_EQ(OxhtEnd(handle), HT_FREE_FAILED);
}

TEST_F(Interface, PageEndRefusesBadHandles) {
    EXPECT_EQ(HalftonePageEnd(nullptr), HT_BAD_PAGE_HANDLE);
    HalftoneHandle broken{};
    EXPECT_EQ(HalftonePageEnd(&broken), HT_BAD_PAGE_HANDLE);
    HtEngine* none = nullptr;
    broken.engineCell = &none;
    EXPECT_EQ(HalftonePageEnd(&broken), HT_BAD_PAGE_HANDLE);
}

TEST(OutColorNum, AnswersThePlaneCountInOutputOrder) {
    struct {
        int32_t config, planes;
    } cases[] = {{29, 0}, {11, 6}, {0, 1}, {-1, 0}, {1, 4}, {16, 10}, {25, 7}, {26, 5}, {28, 7}, {23, 1}};
    for (auto c : cases)
        EXPECT_EQ(HalftoneOutColorNum(c.config), c.planes) << c.config;
}

TEST_F(Interface, OutColorOrderWritesCodesOrMinusOne) {
    Job job(module.handle(), 0, 360, 4, 11);
    uint8_t buffer[16];
    std::memset(buffer, 0xEE, sizeof buffer);
    ASSERT_EQ(HalftoneOutColorOrder(buffer, 16, 2, &job.record), 6);
    const uint8_t expected[] = {1, 2, 3, 0, 4, 5};
    EXPECT_EQ(std::memcmp(buffer, expected, 6), 0);
    EXPECT_EQ(buffer[6], 0xEE);

    job.output.inkConfig = 3;
    std::memset(buffer, 0xEE, sizeof buffer);
    int64_t refused = HalftoneOutColorOrder(buffer, 5, 2, &job.record);
    EXPECT_EQ(refused, -1);
    EXPECT_LT(refused, 0); // negative as a whole 64-bit value
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(HalftoneOutColorOrder(buffer, 16, 1, &job.record), -1);
    EXPECT_EQ(HalftoneOutColorOrder(buffer, 16, 2, nullptr), -1);
    EXPECT_EQ(HalftoneOutColorOrder(nullptr, 16, 2, &job.record), -1);
    job.output.inkConfig = 29;
    EXPECT_EQ(HalftoneOutColorOrder(buffer, 16, 2, &job.record), -1);
    // Without a matching mode only the ink-set number is lost (0): the planes are still answered.
    job.output.inkConfig = 1;
    job.output.hRes = 1440;
    EXPECT_EQ(HalftoneOutColorOrder(buffer, 16, 2, &job.record), 4);
}

// The deliverables' export tables: each entry point by ordinal and under both names.
TEST(Exports, OrdinalsAndSecondNamesOfBothBuilds) {
    struct Expect {
        unsigned ordinal;
        const char* name;
        const char* symbol;
    };
    const Expect common[] = {{1, "OxhtInit", "OxhtInit"},
                             {2, "OxhtEnd", "OxhtEnd"},
                             {3, "Halftone", "Halftone"},
                             {4, "HalftonePageEnd", "HalftonePageEnd"},
                             {5, "OxhtWorkSize", "OxhtWorkSize"},
                             {6, "HalftoneOutColorOrder", "HalftoneOutColorOrder"},
                             {7, "HalftoneOutColorNum", "HalftoneOutColorNum"}};
    const Expect second64[] = {{8, "A_OxhtEnd", "OxhtEnd"},
                               {9, "A_OxhtInit", "OxhtInit"},
                               {10, "A_OxhtWorkSize", "OxhtWorkSize"},
                               {11, "A_Halftone", "Halftone"},
                               {12, "A_HalftoneOutColorNum", "HalftoneOutColorNum"},
                               {13, "A_HalftoneOutColorOrder", "HalftoneOutColorOrder"},
                               {14, "A_HalftonePageEnd", "HalftonePageEnd"}};
    const Expect second32[] = {{8, "_A_OxhtEnd@4", "OxhtEnd"},
                               {9, "_A_OxhtInit@12", "OxhtInit"},
                               {10, "_A_OxhtWorkSize@4", "OxhtWorkSize"},
                               {11, "_A_Halftone@44", "Halftone"},
                               {12, "_A_HalftoneOutColorNum@4", "HalftoneOutColorNum"},
                               {13, "_A_HalftoneOutColorOrder@16", "HalftoneOutColorOrder"},
                               {14, "_A_HalftonePageEnd@4", "HalftonePageEnd"}};
    struct Build {
        const char* file;
        const Expect* second;
    } builds[] = {{"Halftoner.so", second64}, {"Halftoner32.so", second32}};
    for (const Build& b : builds) {
        void* lib = dlopen((std::string(VKR_OUT_DIR) + "/" + b.file).c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        auto* table = static_cast<const VkrExportEntry*>(dlsym(lib, "vkr_export_table"));
        auto* count = static_cast<const unsigned*>(dlsym(lib, "vkr_export_count"));
        ASSERT_TRUE(table && count);
        ASSERT_EQ(*count, 14u) << b.file;
        auto check = [&](const Expect& e) {
            for (unsigned i = 0; i < *count; ++i)
                if (table[i].ordinal == e.ordinal) {
                    EXPECT_STREQ(table[i].name, e.name);
                    EXPECT_STREQ(table[i].symbol, e.symbol);
                    EXPECT_NE(dlsym(lib, table[i].symbol), nullptr) << e.symbol;
                    return;
                }
            ADD_FAILURE() << b.file << " has no ordinal " << e.ordinal;
        };
        for (const Expect& e : common)
            check(e);
        for (int i = 0; i < 7; ++i)
            check(b.second[i]);
        dlclose(lib);
    }
}

} // namespace
