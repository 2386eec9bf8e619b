#include <gtest/gtest.h>

#include "ht_pool.h"
#include "ht_records.h"
#include "ht_test_support.h"

using namespace halftone;
using namespace halftone::testing;

namespace {

constexpr int64_t kBlock = sizeof(HtPool);

TEST(HtPool, GrowsByOneBlockWhenEverySlotIsTakenAndShrinksOnlyByFreedBytes) {
    int32_t code = -1;
    HtPool* pool = HtPoolCreate(&code);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(HtPoolWorkSize(pool), kBlock);
    void* first = nullptr;
    for (int i = 0; i < kPoolSlots; ++i) {
        void* p = HtPoolAlloc(pool, 100, i % 2, &code);
        ASSERT_NE(p, nullptr);
        if (i == 0)
            first = p;
    }
    EXPECT_EQ(HtPoolWorkSize(pool), kBlock + kPoolSlots * 100);
    ASSERT_NE(HtPoolAlloc(pool, 7, 1, &code), nullptr);
    EXPECT_EQ(HtPoolWorkSize(pool), 2 * kBlock + kPoolSlots * 100 + 7);
    ASSERT_EQ(HtPoolFree(pool, first), 0);
    EXPECT_EQ(HtPoolWorkSize(pool), 2 * kBlock + (kPoolSlots - 1) * 100 + 7);
    // The freed slot of the first block is taken again before the second block's.
    ASSERT_NE(HtPoolAlloc(pool, 50, 0, &code), nullptr);
    EXPECT_EQ(pool->slots[0].bytes, 50u);
    EXPECT_EQ(HtPoolWorkSize(pool), 2 * kBlock + (kPoolSlots - 1) * 100 + 57);
    EXPECT_EQ(HtPoolDestroy(pool), 0);
}

TEST(HtPool, ZeroFillsOnRequest) {
    int32_t code = 0;
    HtPool* pool = HtPoolCreate(&code);
    auto* p = static_cast<uint8_t*>(HtPoolAlloc(pool, 4096, 1, &code));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(p[i], 0);
    HtPoolDestroy(pool);
}

TEST(HtPool, ArgumentAndLookupFailures) {
    int32_t code = 0;
    EXPECT_EQ(HtPoolAlloc(nullptr, 8, 0, nullptr), nullptr);
    EXPECT_EQ(HtPoolAlloc(nullptr, 8, 0, &code), nullptr);
    EXPECT_EQ(code, HT_MISSING);
    HtPool* pool = HtPoolCreate(&code);
    int local = 0;
    EXPECT_EQ(HtPoolFree(pool, nullptr), 0);
    EXPECT_EQ(HtPoolFree(nullptr, &local), HT_MISSING);
    EXPECT_EQ(HtPoolFree(pool, &local), HT_MISSING);
    EXPECT_EQ(HtPoolDestroy(nullptr), HT_MISSING);
    EXPECT_EQ(HtPoolWorkSize(nullptr), 0);
    HtPoolDestroy(pool);
}

TEST(HtPool, InjectedSystemFailuresGiveTheirCodes) {
    int32_t code = 0;
    {
        InjectedFaults f(1);
        EXPECT_EQ(HtPoolCreate(&code), nullptr);
        EXPECT_EQ(code, HT_ALLOC_FAILED);
    }
    HtPool* pool = HtPoolCreate(&code);
    {
        InjectedFaults f(1);
        EXPECT_EQ(HtPoolAlloc(pool, 8, 0, &code), nullptr);
        EXPECT_EQ(code, HT_ALLOC_FAILED);
    }
    for (int i = 0; i < kPoolSlots; ++i)
        HtPoolAlloc(pool, 8, 0, &code);
    {
        // With every slot taken the first system call is the new block's.
        InjectedFaults f(1);
        EXPECT_EQ(HtPoolAlloc(pool, 8, 0, &code), nullptr);
        EXPECT_EQ(code, HT_ALLOC_FAILED);
        EXPECT_EQ(HtPoolWorkSize(pool), kBlock + kPoolSlots * 8);
    }
    void* p = pool->slots[3].memory;
    {
        InjectedFaults f(0, 1);
        EXPECT_EQ(HtPoolFree(pool, p), HT_FREE_FAILED);
        EXPECT_EQ(pool->slots[3].memory, p);
    }
    {
        InjectedFaults f(0, 2);
        EXPECT_EQ(HtPoolDestroy(pool), HT_FREE_FAILED);
        // Every allocation and the block were still handed back to the system.
        EXPECT_EQ(f.faults.freeCalls, kPoolSlots + 1);
    }
}

} // namespace
