/*
 * Checks the memory zone: its byte and block counts, the links between blocks, reference counts
 * with sweeps, and refusals. Each block carries a 40-byte header that counts towards the bytes in
 * use. Blocks are either held, starting at count 1, or scratch, starting at 0 and freed by the
 * next sweep unless retained. Each test ends by destroying the zone and asking the guard for
 * blocks still alive.
 */
#include <gtest/gtest.h>

#include <vector>

#include "fault_guard.h"
#include "qc_zone.h"

TEST(MemoryZone, WorkedCases) {
    FaultGuard guard;
    QCZone* zone = QCMem_CreateZone();
    ASSERT_NE(zone, nullptr);

    // An empty request still gets a block: 40 bytes of header in use and a payload of 0.
    void* empty = QCMem_Calloc(zone, 0, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(zone->inUse, 40u);
    EXPECT_EQ(zone->count, 1);
    EXPECT_EQ(QCMem_Header(empty)->refCount, 1);
    QCMem_Free(empty);
    EXPECT_EQ(zone->first, nullptr);
    EXPECT_EQ(zone->last, nullptr);
    EXPECT_EQ(zone->count, 0);
    EXPECT_EQ(zone->payloadBytes, 0);
    EXPECT_EQ(zone->inUse, 0u);
    EXPECT_EQ(zone->peak, 40u) << "the peak stays";

    // Sizes whose header or address word would not fit 32 bits are refused and leave the zone as it was.
    for (uint32_t size : {0xFFFFFFD8u, 0xFFFFFFE0u, 0xFFFFFFFFu}) {
        // 0xFFFFFFD8 is the smallest size that overflows with the header: adding 40 gives exactly
        // 2^32.
        EXPECT_EQ(QCMem_Calloc(zone, size, 0), nullptr) << size;
        EXPECT_EQ(QCMem_Malloc(zone, size), nullptr) << size;
    }
    EXPECT_EQ(QCBlockAllocZero(0xFFFFFFF8u, 1), nullptr);
    EXPECT_EQ(zone->count, 0);
    EXPECT_EQ(QCMem_Calloc(nullptr, 4, 0), nullptr);
    EXPECT_EQ(QCMem_Malloc(nullptr, 4), nullptr);
    QCMem_Free(nullptr);
    QCMem_FreeScratch(nullptr);

    // Sweeps free the blocks of count 0 only.
    void* held = QCMem_Calloc(zone, 16, 0);
    void* scratch = QCMem_Calloc(zone, 16, 1);
    void* kept = QCMem_Calloc(zone, 16, 1);
    EXPECT_EQ(QCMem_Header(scratch)->refCount, 0);
    QCMem_Retain(kept);
    QCMem_Release(scratch);
    EXPECT_EQ(QCMem_Header(scratch)->refCount, 0) << "a release never goes below 0";
    // Repeated sweeps must not lower any count, so the two blocks at 1 survive all three.
    for (int i = 0; i < 3; ++i)
        QCMem_FreeScratch(zone);
    EXPECT_EQ(zone->count, 2);
    EXPECT_EQ(zone->first, QCMem_Header(held));
    EXPECT_EQ(zone->last, QCMem_Header(kept));
    QCMem_Release(held);
    QCMem_Release(kept);
    QCMem_FreeScratch(zone);
    EXPECT_EQ(zone->count, 0);
    EXPECT_EQ(zone->inUse, 0u);

    // Frees in any order keep the links.
    for (std::vector<int> order : {std::vector<int>{0, 1, 2, 3}, {3, 2, 1, 0}, {1, 2, 0, 3}, {2, 0, 3, 1}}) {
        // The orders cover freeing the oldest, the newest and a middle block first, as each mends
        // different links.
        void* blocks[4];
        for (int i = 0; i < 4; ++i)
            blocks[i] = QCMem_Malloc(zone, uint32_t(8 * (i + 1)));
        bool alive[4] = {true, true, true, true};
        for (int victim : order) {
            QCMem_Free(blocks[victim]);
            alive[victim] = false;
            std::vector<QCBlockHeader*> expected;
            for (int i = 0; i < 4; ++i)
                if (alive[i])
                    expected.push_back(QCMem_Header(blocks[i]));
            // The list is walked both ways; the backward walk inserts at the front, so both must
            // equal the order of allocation.
            std::vector<QCBlockHeader*> forward, backward;
            for (QCBlockHeader* h = zone->first; h; h = h->newer)
                forward.push_back(h);
            for (QCBlockHeader* h = zone->last; h; h = h->older)
                backward.insert(backward.begin(), h);
            EXPECT_EQ(forward, expected);
            EXPECT_EQ(backward, expected);
            EXPECT_EQ(zone->count, int(expected.size()));
        }
    }
    EXPECT_EQ(zone->payloadBytes, 0);

    // Destroying the zone frees held and scratch blocks alike, without a release or sweep before
    // it.
    QCMem_Calloc(zone, 100, 0);
    QCMem_Calloc(zone, 100, 1);
    QCMem_DestroyZone(zone);
    EXPECT_EQ(guard.faults.live, 0);
}

TEST(MemoryZone, LimitAndRefusedSystemBlocks) {
    FaultGuard guard;
    QCZone* zone = QCMem_CreateZone();
    zone->limit = 200;
    // With headers, 100 bytes cost 140 and 20 bytes cost 60. The last request brings the use to
    // exactly 200, which the limit still allows.
    EXPECT_NE(QCMem_Calloc(zone, 100, 0), nullptr);
    EXPECT_EQ(QCMem_Calloc(zone, 100, 0), nullptr) << "140 + 140 passes the limit";
    EXPECT_NE(QCMem_Calloc(zone, 20, 0), nullptr);
    // Refuses the next system allocation; the zone must not count a block it never got.
    guard.faults.failAlloc = guard.faults.allocCalls + 1;
    int before = zone->count;
    EXPECT_EQ(QCMem_Malloc(zone, 4), nullptr);
    EXPECT_EQ(zone->count, before);
    QCMem_DestroyZone(zone);
    EXPECT_EQ(guard.faults.live, 0);
}
