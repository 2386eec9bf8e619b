/*
 * Drives the job calls with good and bad arguments and compares the code each call returns, the
 * job state it leaves and the memory still held. The job tests take their records from Args and
 * their memory, print-mode blocks and output from a FakeTable, whose live map must be empty once
 * the job is gone. A job runs through StartJob, StartPage, DrawData, EndPage and EndJob, and the
 * state test walks tables of steps that leave this order. The export test instead opens the two
 * built libraries and reads their export tables.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "irac_job.h"
#include "irac_test_support.h"
#include "vkr/export_table.h"

using namespace irac;
using namespace irac::testing;

namespace {

// Accepted arguments for mode 32, which a test then changes where it needs to. The offset record
// points into this object's own array, so the object must outlive the calls that use it, and a
// copy would still point at the original's offsets.
struct Args {
    IracModeRecord mode{32, {}, 0};
    IracSizeRecord size{720, 1000, 4, {}};
    int8_t offsets[17] = {};
    IracOffsetRecord off{0, {}, offsets, 0};
    int16_t pair[2] = {};
};

// Passes the fake's own table unless the test hands in a changed copy. A null table cannot be
// tested through here, since null selects the fake's.
int32_t Start(FakeTable& fake, Args& a, IracJob** job, const IracAllocatorTable* table = nullptr) {
    return StartJob(job, &a.mode, &a.size, &a.off, a.pair, table ? table : &fake.table);
}

// Each case alters a fresh Args or a copy of the table before the start call. The callbacks in the
// copy still report to the same fake, so its counters and live map stay valid for the checks at
// the end of the case.
TEST(Interface, StartChecksInOrder) {
    struct Case {
        const char* what;
        void (*change)(Args&, IracAllocatorTable&);
        bool noTable;
        int32_t code;
    } cases[] = {
        {"no table", [](Args&, IracAllocatorTable&) {}, true, 4},
        {"no Allocate", [](Args&, IracAllocatorTable& t) { t.Allocate = nullptr; }, false, 6},
        {"no Reallocate though never called", [](Args&, IracAllocatorTable& t) { t.Reallocate = nullptr; },
         false, 6},
        {"no Move though never called", [](Args&, IracAllocatorTable& t) { t.Move = nullptr; }, false, 6},
        {"no ReleaseModeBlock", [](Args&, IracAllocatorTable& t) { t.ReleaseModeBlock = nullptr; }, false, 6},
        {"no WriteOutput", [](Args&, IracAllocatorTable& t) { t.WriteOutput = nullptr; }, false, 6},
        {"no Log is fine", [](Args&, IracAllocatorTable& t) { t.Log = nullptr; }, false, 0},
        {"no write context is fine", [](Args&, IracAllocatorTable& t) { t.writeContext = nullptr; }, false,
         0},
        {"variant 5", [](Args& a, IracAllocatorTable&) { a.mode.variant = 5; }, false, 9},
        {"variant -1", [](Args& a, IracAllocatorTable&) { a.mode.variant = -1; }, false, 9},
        {"line bytes 0", [](Args& a, IracAllocatorTable&) { a.size.lineBytes = 0; }, false, 9},
        {"page lines 0", [](Args& a, IracAllocatorTable&) { a.size.pageLines = 0; }, false, 9},
        {"17 planes", [](Args& a, IracAllocatorTable&) { a.size.planes = 17; }, false, 9},
        {"0 planes", [](Args& a, IracAllocatorTable&) { a.size.planes = 0; }, false, 9},
        {"skew 128", [](Args& a, IracAllocatorTable&) { a.off.headSkew = 128; }, false, 9},
        {"skew -128", [](Args& a, IracAllocatorTable&) { a.off.headSkew = -128; }, false, 0},
        {"offset 17", [](Args& a, IracAllocatorTable&) { a.offsets[2] = 17; }, false, 10},
        {"offset -17", [](Args& a, IracAllocatorTable&) { a.offsets[0] = -17; }, false, 10},
        {"16 planes at -16 and 16",
         [](Args& a, IracAllocatorTable&) {
             // The widest values accepted: 16 planes with offsets of 16 either way start a job,
             // while 17 planes answer 9 and an offset of 17 or -17 answers 10.
             a.size.planes = 16;
             for (int p = 0; p < 16; ++p)
                 a.offsets[p] = int8_t(p % 2 ? 16 : -16);
         },
         false, 0},
    };
    for (const Case& c : cases) {
        FakeTable fake;
        Args a;
        IracAllocatorTable t = fake.table;
        c.change(a, t);
        // A recognisable non-null value that is only compared, so that a failed start can be seen
        // to leave the caller's pointer alone. A successful start replaces it before EndJob uses
        // it.
        IracJob* job = reinterpret_cast<IracJob*>(&a);
        IracJob* const untouched = job;
        int32_t code =
            c.noTable ? StartJob(&job, &a.mode, &a.size, &a.off, a.pair, nullptr) : Start(fake, a, &job, &t);
        EXPECT_EQ(code, c.code) << c.what;
        if (code == 0)
            EndJob(job);
        else
            EXPECT_EQ(job, untouched) << c.what;
        EXPECT_TRUE(fake.live.empty()) << c.what;
        // Both callbacks must be present, as the cases with code 6 show, yet no start or end may
        // call them.
        EXPECT_EQ(fake.reallocCalls + fake.moveCalls, 0);
    }
    FakeTable fake;
    Args a;
    IracJob* job = nullptr;
    EXPECT_EQ(StartJob(&job, nullptr, &a.size, &a.off, a.pair, &fake.table), 7);
    EXPECT_EQ(StartJob(&job, &a.mode, nullptr, &a.off, a.pair, &fake.table), 7);
    EXPECT_EQ(StartJob(&job, &a.mode, &a.size, nullptr, a.pair, &fake.table), 7);
    EXPECT_EQ(StartJob(&job, &a.mode, &a.size, &a.off, nullptr, &fake.table), 7);
}

TEST(Interface, OutputPairAndValues) {
    FakeTable fake;
    Args a;
    IracJob* job = nullptr;
    ASSERT_EQ(Start(fake, a, &job), 0);
    EXPECT_EQ(a.pair[0], 358);
    EXPECT_EQ(a.pair[1], 1);
    IracValueRecord v{};
    // The returned code is what is checked here. Before a page is started, value 1 answers 54
    // while value 0 already answers 61; once the page is open both answer 61. An unknown number, a
    // null record and a null job share the code 22.
    EXPECT_EQ(GetValue(job, 0, &v), 61);
    EXPECT_EQ(GetValue(job, 1, &v), 54);
    EXPECT_EQ(GetValue(job, 2, &v), 22);
    EXPECT_EQ(GetValue(job, 0, nullptr), 22);
    EXPECT_EQ(GetValue(nullptr, 0, &v), 22);
    const uint8_t colours[4] = {1, 2, 0, 3};
    ASSERT_EQ(StartPage(job, 0, colours), 0);
    EXPECT_EQ(GetValue(job, 0, &v), 61);
    EXPECT_EQ(GetValue(job, 1, &v), 61);
    EXPECT_EQ(EndPage(job), 0);
    EndJob(job);
    EXPECT_TRUE(fake.live.empty());
}

// The page and line calls against the job states.
TEST(Interface, States) {
    const uint8_t colours[4] = {1, 2, 0, 3};
    uint8_t data[4][720] = {};
    data[0][100] = 0xC0;
    const uint8_t* lines[2] = {data[0], data[0]};
    // The record holds a pointer to the two-entry lines array, so a count of 3 claims more lines
    // than there are pointers. The step "three" relies on such a record being refused.
    auto record = [&](int32_t first, int16_t count = 1) {
        return IracLineRecord{lines, 720, count, {}, first};
    };
    // One call with its argument, the code it must return and the job state it must leave. In the
    // tables 1 is a job without a page, 2 an open page, 3 an open page after a refused line and 4
    // a job whose page failed. State 0 is not read from the job: it marks that the call has freed
    // it.
    struct Step {
        const char* call;
        int32_t arg;
        int32_t code;
        int32_t state;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"start page twice",
         {{"page", 0, 0, 2}, {"line", 0, 0, 2}, {"page", 0, 51, 2}, {"line", 1, 0, 2}, {"endpage", 0, 0, 1}}},
        {"lines out of order",
         {{"page", 0, 0, 2},
          {"line", 5, 0, 2},
          {"line", 3, 14, 3},
          {"line", 9, 53, 3},
          {"page", 0, 51, 3},
          {"endjob", 0, 0, 3},
          {"abort", 0, 0, 3},
          {"endpage", 0, 0, 4},
          {"page", 0, 51, 4},
          {"endpage", 0, 52, 4}}},
        {"line past the page end", {{"page", 0, 0, 2}, {"line", 1000, 14, 3}, {"endpage", 0, 0, 4}}},
        {"null line record", {{"page", 0, 0, 2}, {"null", 0, 13, 3}}},
        {"three lines", {{"page", 0, 0, 2}, {"three", 0, 14, 3}}},
        {"lines without a page", {{"line", 0, 53, 1}, {"endpage", 0, 52, 1}}},
        {"negative start", {{"page", -1, 11, 4}, {"endpage", 0, 52, 4}}},
        {"unknown colour", {{"badcolour", 0, 12, 4}}},
        {"end job on an open page does nothing",
         {{"page", 0, 0, 2}, {"endjob", 0, 0, 2}, {"endpage", 0, 0, 1}}},
        {"abort on an open page", {{"page", 0, 0, 2}, {"line", 0, 0, 2}, {"abort", 0, 0, 0}}},
    };
    for (const Case& c : cases) {
        FakeTable fake;
        Args a;
        IracJob* job = nullptr;
        ASSERT_EQ(Start(fake, a, &job), 0);
        bool gone = false;
        for (const Step& s : c.steps) {
            // Held as a string so that the comparisons below look at the characters, not at
            // pointers.
            std::string call = s.call;
            int32_t code = 0;
            if (call == "page")
                code = StartPage(job, s.arg, colours);
            else if (call == "badcolour") {
                const uint8_t bad[4] = {1, 2, 9, 3};
                code = StartPage(job, 0, bad);
            } else if (call == "line") {
                IracLineRecord r = record(s.arg);
                code = DrawData(job, &r);
            } else if (call == "three") {
                IracLineRecord r = record(0, 3);
                code = DrawData(job, &r);
            } else if (call == "null")
                code = DrawData(job, nullptr);
            else if (call == "endpage")
                code = EndPage(job);
            else if (call == "endjob")
                EndJob(job);
            else if (call == "abort") {
                // An abort frees the job in state 2 but leaves it in place in state 3, so the
                // expected state decides whether the pointer may still be read.
                AbortJob(job);
                gone = s.state == 0;
            }
            EXPECT_EQ(code, s.code) << c.what << ": " << call << " " << s.arg;
            if (gone)
                break;
            EXPECT_EQ(job->state, s.state) << c.what << ": " << call << " " << s.arg;
        }
        // EndJob does nothing while a page is open, so a case that stops in state 2 or 3 has to
        // close its page first or the job's memory would stay live.
        if (!gone) {
            if (job->state == 2 || job->state == 3)
                EndPage(job);
            EndJob(job);
        }
        EXPECT_TRUE(fake.live.empty()) << c.what;
    }
    EXPECT_EQ(StartPage(nullptr, 0, colours), 1);
    EXPECT_EQ(irac::EndPage(nullptr), 2);
    EXPECT_EQ(DrawData(nullptr, nullptr), 3);
    EndJob(nullptr);
    AbortJob(nullptr);
}

// Recomputes the sizes from the nozzle count and interleave of each mode. For mode 32, n is 1,
// ringLine is 724 and p is 726, giving 1042560 ring bytes. The output sum is 4 * (359 * 732 + 19)
// = 1051228, which with 12 added rounds up to 17 blocks of 65536, or 1114112. For an interleave of
// 2, ringLine is 728 and p 366.
TEST(Interface, MemorySizesFollowTheFormulas) {
    struct Case {
        uint8_t key;
        int32_t nozzles;
        int interleave;
    } cases[] = {{32, 359, 1}, {65, 350, 2}, {70, 350, 2}};
    for (const Case& c : cases) {
        FakeTable fake;
        Args a;
        a.mode.modeKey = c.key;
        IracMemorySizes sizes{};
        ASSERT_EQ(GetMemorySize(&a.mode, &a.size, &a.off, &sizes, &fake.table), 0);
        const uint32_t n = uint32_t(c.interleave), unit = 4 * n;
        const uint32_t ringLine = (720 + n + unit - 1) / n * n;
        const uint32_t p = (ringLine / n + 2) / 2 * 2;
        EXPECT_EQ(sizes.ringBytes, 4u * ringLine * 360u) << int(c.key);
        EXPECT_EQ(sizes.outputBytes,
                  (4u * (uint32_t(c.nozzles) * (p + (p + 127) / 128) + 19) + 65547) / 65536 * 65536)
            << int(c.key);
        // Work bytes: everything the job allocated, the page schedule and 512.
        EXPECT_GT(sizes.workBytes, fake.bytesAllocated - 0);
        // The fake's byte count is a running total that frees do not reduce, so it is still usable
        // after the call has released everything.
        EXPECT_LT(sizes.workBytes, fake.bytesAllocated + 64 * 1024);
        EXPECT_TRUE(fake.live.empty());
    }
    FakeTable fake;
    Args a;
    EXPECT_EQ(GetMemorySize(&a.mode, &a.size, &a.off, nullptr, &fake.table), 21);
    a.mode.variant = 9;
    IracMemorySizes sizes{};
    EXPECT_EQ(GetMemorySize(&a.mode, &a.size, &a.off, &sizes, &fake.table), 9);
}

// Both deliverables answer ordinals 501 to 508 and nothing at 509; neither loads a module of its own.
TEST(Exports, OrdinalsOfBothBuilds) {
    const char* names[] = {"IRAC_StartJob", "IRAC_EndJob",        "IRAC_StartPage", "IRAC_EndPage",
                           "IRAC_DrawData", "IRAC_GetMemorySize", "IRAC_AbortJob",  "IRAC_GetValue"};
    for (const char* file : {"Iracstage.so", "Iracstage32.so"}) {
        // RTLD_NOW makes an unresolved symbol fail here and not at a later call; RTLD_LOCAL keeps
        // the symbols of the two libraries, which export the same table names, out of the global
        // scope.
        void* lib = dlopen((std::string(VKR_OUT_DIR) + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        auto* table = static_cast<const VkrExportEntry*>(dlsym(lib, "vkr_export_table"));
        auto* count = static_cast<const unsigned*>(dlsym(lib, "vkr_export_count"));
        ASSERT_TRUE(table && count);
        ASSERT_EQ(*count, 8u) << file;
        for (unsigned i = 0; i < *count; ++i) {
            EXPECT_EQ(table[i].ordinal, 501 + i) << file;
            EXPECT_STREQ(table[i].name, names[i]);
            EXPECT_NE(dlsym(lib, table[i].symbol), nullptr);
            EXPECT_NE(table[i].ordinal, 509u);
        }
        dlclose(lib);
    }
}

} // namespace

namespace {

// Mode 32 with an extent limit record for colour 0: limits 7 and -3 of its two rows, a high threshold
// of two rows of nozzles.
std::map<uint32_t, Bytes> ExtentBlocks() {
    std::map<uint32_t, Bytes> blocks = ShippedBlocks();
    Bytes& b = blocks[32];
    b[164] = 1;
    Bytes record = {1, 2, 3, 100, 0, 0, 0};
    // Numbers go in with the lowest byte first: 36000 becomes A0 8C 00 00. The cast to unsigned
    // gives the later -3 the bytes FD FF FF FF.
    for (int32_t v : {36000})
        for (int i = 0; i < 4; ++i)
            record.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    for (int v : {4, 2, 2})
        record.insert(record.end(), {uint8_t(v), 0});
    record.push_back(1);
    record.push_back(0);
    for (int32_t v : {7, -3})
        for (int i = 0; i < 4; ++i)
            record.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    // Inserts 27 bytes, so whatever followed this position in the block moves back by that much.
    b.insert(b.begin() + 496 + 372 + 10, record.begin(), record.end());
    return blocks;
}

TEST(Interface, ExtentLimitsOfThePlanesOfListedColours) {
    FakeTable fake(ExtentBlocks());
    Args a;
    IracJob* job = nullptr;
    ASSERT_EQ(Start(fake, a, &job), 0);
    const uint8_t colours[4] = {1, 2, 0, 3};
    ASSERT_EQ(StartPage(job, 0, colours), 0);
    // The colour map puts colour 0 on plane 2, so only that plane may be marked.
    for (int p = 0; p < 4; ++p)
        EXPECT_EQ(job->extents[p].marked, p == 2) << p;
    EXPECT_EQ(job->extents[2].columnLimit[0], 7);
    EXPECT_EQ(job->extents[2].columnLimit[1], -3);
    EXPECT_EQ(EndPage(job), 0);
    EndJob(job);

    // A run without failures counts the allocations; the loop below then repeats the same calls
    // once for each of them, with that one failing.
    FakeTable probe(ExtentBlocks());
    ASSERT_EQ(Start(probe, a, &job), 0);
    ASSERT_EQ(StartPage(job, 0, colours), 0);
    EndPage(job);
    EndJob(job);
    std::set<int32_t> codes;
    for (int k = 0; k < probe.allocations; ++k) {
        FakeTable f(ExtentBlocks());
        f.failAllocationAt = k;
        int32_t code = Start(f, a, &job);
        // After a failed start the pointer still holds the previous, ended job and must not be
        // used. After a failed StartPage the job exists, and EndPage and EndJob clean it up.
        if (!code) {
            code = StartPage(job, 0, colours);
            EndPage(job);
            EndJob(job);
        }
        codes.insert(code);
        EXPECT_TRUE(f.live.empty()) << k;
    }
    EXPECT_TRUE(codes.count(39));
    EXPECT_TRUE(codes.count(40));
    EXPECT_TRUE(codes.count(175));
}

} // namespace
