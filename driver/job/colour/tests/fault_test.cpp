// Every allocation of the converter and of the transform refused in turn: the memory code comes back and
// nothing stays allocated.
#include <gtest/gtest.h>

#include <functional>

#include "fault_guard.h"
#include "grid_fixture.h"
#include "qc_color.h"
#include "qc_pixel.h"
#include "qc_xform.h"

namespace {

// Runs op once to count its allocations, then once per allocation with that one refused.
void RefuseEach(const char* what, const std::function<int()>& op, int memoryCode) {
    // Declared outside the block so that the count outlives the counting guard. The guards must
    // not overlap, because each destructor clears the hook altogether rather than restoring an
    // earlier one.
    long total;
    {
        // With both arguments 0 nothing is refused. The op must succeed here and free all it took,
        // or the count and the later leak checks would mean nothing. A failed ASSERT leaves only
        // this helper, and the calling test goes on to its next op.
        FaultGuard counting;
        ASSERT_EQ(op(), 0) << what;
        total = counting.faults.allocCalls;
        ASSERT_EQ(counting.faults.live, 0) << what;
    }
    ASSERT_GT(total, 0) << what;
    // Counting starts at 1 because 0 means that no allocation is refused.
    for (long n = 1; n <= total; ++n) {
        // A fresh guard for each round restarts the counters, so n is counted from the op's first
        // allocation.
        FaultGuard guard(n);
        EXPECT_EQ(op(), memoryCode) << what << ": allocation " << n << " of " << total;
        EXPECT_EQ(guard.faults.live, 0) << what << ": allocation " << n << " leaks";
    }
}

} // namespace

TEST(Faults, EveryAllocationRefusedInTurn) {
    QCRgbModel model{};
    model.builtInModel = 2;
    RefuseEach(
        "QCColor_Open",
        [&] {
            QCColorPair pair{QCCS_RGB, 8, QCCS_LAB, 8};
            QCColorConverter* c = nullptr;
            int rc = QCColor_Open(&model, &pair, &c);
            if (rc == 0)
                QCColor_Close(c);
            return rc;
        },
        QCCOLOR_ERR_MEMORY);
    RefuseEach(
        "QCPixel_YccToRgb",
        [] {
            uint8_t px[3] = {10, 128, 128};
            return QCPixel_Convert(QCPF_YCC24, QCPF_RGB24, 1, px, px + 0);
        },
        QCCOLOR_ERR_MEMORY);

    TestGrid grid;
    // Shared by the link and create ops below; the third stage points into grid, which therefore
    // has to live to the end of the test.
    QCColorStage stages[3] = {qctest::MatrixStage(qctest::kSrgbD50, false),
                              qctest::MatrixStage(qctest::kSrgbD50, true), grid.stage()};
    RefuseEach(
        "QCXform_Link",
        [&] {
            QCGridDesc* g = nullptr;
            QCNodeSet* n = nullptr;
            int rc = QCXform_Link(&g, &n, stages, 2, 6, 0, 0, 0);
            // Called whatever the result, so after a refusal it must cope with whatever the link
            // left in g and n.
            QCXform_FreeLink(g, n);
            return rc;
        },
        QCE_MEMORY);
    RefuseEach(
        "QCStep_Create",
        [&] {
            QCColorStage s = grid.stage();
            QCStepDesc desc{};
            QCGeometry g = lineGeometry(16);
            QCStep* step = nullptr;
            int rc = QCXform_BuildStep(&step, &g, &s, &desc);
            if (rc == 0)
                QCStep_Release(step, step);
            return rc;
        },
        QCE_MEMORY);
    RefuseEach(
        "QCXform_Create",
        [&] {
            QCGeometry g = lineGeometry(16);
            uint32_t flags = 3;
            QCXform* x = nullptr;
            int rc = QCXform_Create(stages, &g, &flags, &x);
            if (rc == 0)
                EXPECT_EQ(QCXform_Release(x), 0);
            else
                EXPECT_EQ(x, nullptr);
            // On failure x is not released here, so a partly built transform has to be freed by
            // the create call itself.
            return rc;
        },
        QCE_MEMORY);
}

TEST(Faults, AFailedFreeIsReported) {
    QCColorPair pair{QCCS_RGB, 8, QCCS_HSB, 8};
    QCColorConverter* c = nullptr;
    ASSERT_EQ(QCColor_Open(nullptr, &pair, &c), 0);
    {
        // Refuses the first free and no allocation.
        FaultGuard guard(0, 1);
        void* address = reinterpret_cast<uint8_t*>(c) - 8;
        EXPECT_NE(FreeLockedBlock(address), 0);
    }
    // The refused free left the block in place, so once the guard is gone the close can still
    // release it and return 0.
    EXPECT_EQ(QCColor_Close(c), 0);
}
