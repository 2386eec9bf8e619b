/*
 * Exercises the block allocator, its fault hook and the channel-order table. A FaultGuard opened
 * at the top of the allocator tests counts calls and live blocks, so a live count of 0 at the end
 * proves that what was allocated was also freed.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "fault_guard.h"
#include "qc_memory.h"

TEST(BlockMemory, AllocStoresItsLockedAddressInFrontAndFreesByIt) {
    FaultGuard guard;
    auto* p = static_cast<uint8_t*>(QCBlockAlloc(4, 10));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(p[i], 0);
    void* stored;
    // The eight bytes before the data hold the block's own address, which is what FreeLockedBlock
    // takes.
    std::memcpy(&stored, p - 8, sizeof(stored));
    EXPECT_EQ(stored, p - 8);
    EXPECT_EQ(FreeLockedBlock(stored), 0);
    EXPECT_EQ(guard.faults.live, 0);
}

TEST(BlockMemory, OverflowingSizesAreRefusedNotWrapped) {
    struct Case {
        uint32_t count, size;
    };
    // 0x100000000 - 8 wraps to 0; 0x80000000 x 2 + 8 wraps to a small size that would be undersized.
    const Case cases[] = {{1, 0xFFFFFFF8u}, {2, 0x80000000u}, {0x10000, 0x10000}, {3, 0x55555556u}};
    FaultGuard guard;
    for (const Case& c : cases)
        EXPECT_EQ(QCBlockAlloc(c.count, c.size), nullptr) << c.count << " x " << c.size;
    // The refusal must come before the allocator is called: 3 x 0x55555556 is 0x100000002, which
    // would wrap to 2 bytes.
    EXPECT_EQ(guard.faults.allocCalls, 0);
}

TEST(BlockMemory, RawBlocksAndFailedFrees) {
    FaultGuard guard;
    EXPECT_EQ(QCBlockAllocRaw(0), nullptr);
    void* raw = QCBlockAllocRaw(16);
    ASSERT_NE(raw, nullptr);
    int local = 0;
    EXPECT_NE(FreeLockedBlock(&local), 0) << "an address that is no block";
    EXPECT_NE(FreeLockedBlock(nullptr), 0);
    EXPECT_EQ(FreeLockedBlock(raw), 0);
    EXPECT_NE(FreeLockedBlock(raw), 0) << "freed twice";
    EXPECT_EQ(QCBlockFree(nullptr), 0);
}

TEST(BlockMemory, FaultHookRefusesTheNthAllocationAndFree) {
    FaultGuard guard(2, 1);
    void* a = QCBlockAlloc(1, 4);
    void* b = QCBlockAlloc(1, 4);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_NE(QCBlockFree(a), 0) << "the first free is refused";
    // A refused free leaves the block live, so the second attempt still has something to release.
    EXPECT_EQ(QCBlockFree(a), 0);
    EXPECT_EQ(guard.faults.live, 0);
}

TEST(ChannelOrder, LayoutTable) {
    struct Case {
        int layout, bytes;
        int32_t pos[4];
    };
    const Case cases[] = {
        {0, 3, {0, 1, 2, -1}}, {1, 3, {2, 1, 0, -1}}, {2, 4, {1, 2, 3, 0}},
        {3, 4, {2, 1, 0, 3}},  {4, 4, {3, 2, 1, 0}},  {5, 4, {0, 1, 2, 3}},
        {6, 3, {0, 1, 2, -1}}, {7, 0, {0, 1, 0, 0}},  {-1, 0, {0, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        // Odd starting values show that the call writes both outputs, even for layouts 7 and -1,
        // which report 0 bytes.
        int bytes = -5;
        int32_t pos[4] = {9, 9, 9, 9};
        EXPECT_EQ(QCPixel_GetChannelOrder(c.layout, &bytes, pos), 0);
        EXPECT_EQ(bytes, c.bytes) << c.layout;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(pos[i], c.pos[i]) << c.layout << " position " << i;
    }
}
