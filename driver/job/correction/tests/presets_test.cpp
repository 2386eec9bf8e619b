/*
 * Checks the preset tables that QCPreset_InitTables builds under a root node: the value in force
 * of scalar items, array contents, the effect of a second call, and what is left behind when an
 * allocation is refused. A fault guard comes first, then a zone, then the root, so the guard
 * counts what the zone and the tree allocate. Its live count is compared with 0 only after the
 * zone is destroyed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fault_guard.h"
#include "qc_presets.h"

namespace {

// The value in force of a scalar item.
int32_t inForce(QCTreeNode* preset, const std::string& item) {
    // An item keeps its candidates under numbered keys and Index names one of them: for HighLow,
    // Index 3 leads to .HighLow.3, which holds 155.
    int32_t index = QCTree_GetInt(preset, ("." + item + ".Index").c_str(), nullptr);
    return QCTree_GetInt(preset, ("." + item + "." + std::to_string(index)).c_str(), nullptr);
}

std::vector<int32_t> arrayAt(QCTreeNode* preset, const std::string& key) {
    // A missing key gives an empty vector, so a comparison with expected values fails without a
    // null read. The node must hold int32_t values, because its data is read as such.
    QCTreeNode* n = QCTree_Find(preset, key.c_str());
    if (!n)
        return {};
    auto* v = static_cast<const int32_t*>(n->data);
    return std::vector<int32_t>(v, v + QCTree_GetArrayCount(n));
}

} // namespace

TEST(Presets, DefaultsResetAndSweeps) {
    FaultGuard guard;
    QCZone* zone = QCMem_CreateZone();
    QCTreeNode* root = QCTree_CreateNode(zone, "Root");
    QCTreeNode* preset = QCPreset_InitTables(root);
    ASSERT_NE(preset, nullptr);
    EXPECT_EQ(QCTree_Find(root, ".Preset.QCParamP"), preset);
    struct Case {
        const char* item;
        int32_t index, value;
    };
    const Case cases[] = {{"HighLow", 3, 155},           {"SatuStd", 3, 120},
                          {"SharpnessLevelStd", 4, 200}, {"FaceBrightnessSMin", 1, -1600},
                          {"Okao.1.Pose", 2, 3},         {"Okao.1.TimeOut", 0, 0},
                          {"GammaLevel", 1, -18},        {"YMaxLimit", 0, 236}};
    for (const Case& c : cases) {
        EXPECT_EQ(QCTree_GetInt(preset, (std::string(".") + c.item + ".Index").c_str(), nullptr), c.index)
            << c.item;
        EXPECT_EQ(inForce(preset, c.item), c.value) << c.item;
    }

    // Arrays are held by their nodes through any number of sweeps.
    for (int i = 0; i < 2; ++i)
        QCMem_FreeScratch(zone);
    EXPECT_EQ(arrayAt(preset, ".FilmRed.2"), (std::vector<int32_t>{0, -45, -65, -70}));
    EXPECT_EQ(arrayAt(preset, ".Okao.1.Mask.0"), (std::vector<int32_t>{-1, -1, -1, -1}));
    EXPECT_EQ(arrayAt(preset, ".ColorArea.HighSaturation.End.0"),
              arrayAt(preset, ".ColorArea.Saturation.End.0"));
    EXPECT_EQ(arrayAt(preset, ".ColorArea.Judgement.Saturation.Gray.0"), (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(arrayAt(preset, ".ColorArea.MemSky.Start.0").size(), 9u);
    EXPECT_EQ(arrayAt(preset, ".ColorArea.Saturation.Start.0").size(), 18u);
    auto baseH = arrayAt(preset, ".AttrHSB_H_BaseP.0"), targetB = arrayAt(preset, ".AttrHSB_B_Target.0");
    ASSERT_EQ(baseH.size(), 40u);
    EXPECT_EQ(baseH[0], 67);
    EXPECT_EQ(baseH[12], 179);
    EXPECT_EQ(baseH[1], 0);
    EXPECT_EQ(targetB[8], 165);
    auto coefS = arrayAt(preset, ".HSB_S_Coefficient.0"), coefB = arrayAt(preset, ".HSB_B_Coefficient.0");
    // Positions 4, 5, 14 and 15 are the two edges of the run of tens, so a table shifted by one
    // place fails here.
    EXPECT_EQ(coefS[4], 8);
    EXPECT_EQ(coefS[5], 10);
    EXPECT_EQ(coefS[14], 10);
    EXPECT_EQ(coefS[15], 8);
    EXPECT_EQ(coefB[9], 10);
    EXPECT_EQ(coefB[10], 0);
    EXPECT_EQ(QCTree_GetInt(preset, ".AttrHSB_BaseP.Index", nullptr), 0);
    // The index sits under AttrHSB_BaseP; the per-channel array has none of its own, so inForce
    // cannot be used on it.
    EXPECT_EQ(QCTree_Find(preset, ".AttrHSB_H_BaseP.Index"), nullptr);

    // A second call resets the Index values and keeps the entries, the parameter file's 100 among them.
    ASSERT_EQ(QCTree_SetInt(preset, ".HighLow.Index", 100), 0);
    ASSERT_EQ(QCTree_SetInt(preset, ".HighLow.100", 190), 0);
    // Counted after the two SetInt calls, so the nodes they add are included. After the second
    // set-up and a sweep the count must be the same, which shows that a repeated call keeps no
    // extra blocks.
    int blocks = zone->count;
    EXPECT_EQ(QCPreset_InitTables(root), preset);
    EXPECT_EQ(QCTree_GetInt(preset, ".HighLow.Index", nullptr), 3);
    EXPECT_EQ(QCTree_GetInt(preset, ".HighLow.100", nullptr), 190);
    QCMem_FreeScratch(zone);
    EXPECT_EQ(zone->count, blocks);

    QCTree_Release(root);
    QCMem_DestroyZone(zone);
    EXPECT_EQ(guard.faults.live, 0);
}

TEST(Presets, EveryAllocationRefusedInTurn) {
    long total;
    {
        FaultGuard counting;
        QCZone* zone = QCMem_CreateZone();
        QCTreeNode* root = QCTree_CreateNode(zone, "Root");
        long before = counting.faults.allocCalls;
        ASSERT_NE(QCPreset_InitTables(root), nullptr);
        // The difference leaves out the allocations of the zone and the root, so n below counts
        // from the first one inside QCPreset_InitTables.
        total = counting.faults.allocCalls - before;
        QCMem_DestroyZone(zone);
    }
    // The first 40 allocations are refused one by one, then every 37th: 39, 40, 77, 114 and so on
    // up to the total.
    for (long n = 1; n <= total; n += (n < 40 ? 1 : 37)) {
        FaultGuard guard;
        QCZone* zone = QCMem_CreateZone();
        QCTreeNode* root = QCTree_CreateNode(zone, "Root");
        // failAlloc is a call number counted from the guard's start, hence the calls so far plus
        // n. It is set after the root exists, so the root itself is not refused.
        guard.faults.failAlloc = guard.faults.allocCalls + n;
        QCTreeNode* preset = QCPreset_InitTables(root);
        // Either outcome is accepted, but a preset that is returned must be reachable at its path.
        if (preset) {
            EXPECT_EQ(QCTree_Find(root, ".Preset.QCParamP"), preset);
        }
        QCTree_Release(root);
        QCMem_FreeScratch(zone);
        // Read between the sweep and the destruction of the zone: a block that a half-built table
        // left behind would show here, before the zone goes.
        EXPECT_EQ(zone->count, 0) << "allocation " << n << " of " << total;
        QCMem_DestroyZone(zone);
        EXPECT_EQ(guard.faults.live, 0) << "allocation " << n;
    }
}
