/*
 * Checks the sampling definitions that QCPreset_InitAreas writes below .Sampling from the colour
 * areas of the preset tables. A case opens a Session, usually fills the presets with
 * QCPreset_InitTables first, runs QCPreset_InitAreas on the same root and reads the bounds back as
 * pairs through range(). Expected bounds are recomputed from Lab colours with hsbOf, so they
 * follow the colour model instead of being fixed numbers. Closing a Session is itself a check,
 * since its destructor expects the zone and the fault guard to hold nothing more.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fault_guard.h"
#include "qc_areas.h"
#include "qc_color.h"
#include "qc_presets.h"

namespace {

// Member order matters: the guard is built first and destroyed last, so it is in place for the
// whole life of the zone, and the zone must exist before the root is created in it.
struct Session {
    FaultGuard guard;
    QCZone* zone = QCMem_CreateZone();
    QCTreeNode* root = QCTree_CreateNode(zone, "Root");
    ~Session() {
        QCTree_Release(root);
        QCMem_FreeScratch(zone);
        // The count has to be read after the tree and the scratch memory are gone but before the
        // zone is destroyed, because it lives in the zone itself.
        EXPECT_EQ(zone->count, 0);
        QCMem_DestroyZone(zone);
        EXPECT_EQ(guard.faults.live, 0);
    }
    // Returns the two bounds of a colour range, or an empty vector when the node is missing, is
    // not an unsigned array or does not hold exactly two values. A comparison with an expected
    // pair then fails without reading past the data.
    std::vector<uint32_t> range(int n, const char* which) {
        std::string key = ".Sampling.ConditionHistogram." + std::to_string(n) + ".ColorRange." + which;
        QCTreeNode* node = QCTree_Find(root, key.c_str());
        if (!node || node->type != QCV_UINTS || QCTree_GetArrayCount(node) != 2)
            return {};
        auto* v = static_cast<const uint32_t*>(node->data);
        return {v[0], v[1]};
    }
};

// The HSB of an 8-bit Lab colour through the default model, as the definitions compute it.
std::vector<int32_t> hsbOf(const int32_t* lab) {
    QCColorConverter* c = QCColor_OpenLabToHsb(nullptr, 0);
    int32_t h, s, b;
    QCColor_ConvertTriple8To16(c, lab[0], lab[1], lab[2], &h, &s, &b);
    QCColor_Close(c);
    return {h, s, b};
}

} // namespace

TEST(SamplingDefinitions, FromTheDefaultPresets) {
    Session s;
    ASSERT_NE(QCPreset_InitTables(s.root), nullptr);
    QCTreeNode* sampling = QCPreset_InitAreas(s.root);
    ASSERT_NE(sampling, nullptr);
    EXPECT_EQ(sampling, QCTree_Find(s.root, ".Sampling"));
    EXPECT_EQ(QCTree_CountChildren(QCTree_Find(s.root, ".Sampling.ConditionHistogram")), 11);
    EXPECT_EQ(s.range(0, "Y"), (std::vector<uint32_t>{1, 254}));
    EXPECT_EQ(s.range(8, "Y"), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(s.range(9, "Saturation"), (std::vector<uint32_t>{0, 0}));

    // Definition 5: the mean saturation and brightness of the six Saturation Start colours up to 255.
    const int32_t start[18] = {75, 139, 132, 87, 125, 140, 81, 113, 136,
                               82, 117, 124, 69, 132, 116, 76, 142, 121};
    uint32_t sumS = 0, sumB = 0;
    // Colour k starts at offset 3 * k as an L, a, b triple; the totals are divided only once, at
    // the end, so the mean is cut down to a whole number a single time.
    for (int k = 0; k < 6; ++k) {
        auto v = hsbOf(start + 3 * k);
        sumS += uint32_t(v[1]);
        sumB += uint32_t(v[2]);
    }
    EXPECT_EQ(s.range(5, "Saturation"), (std::vector<uint32_t>{sumS / 6, 255}));
    EXPECT_EQ(s.range(5, "Brightness"), (std::vector<uint32_t>{sumB / 6, 255}));
    EXPECT_EQ(QCTree_GetUInt(s.root, ".Sampling.ConditionHistogram.5.DataType", nullptr), 1u);

    // MemSky: hue from colour 0, saturation from colour 1, brightness from colour 2 of Start and End.
    const int32_t skyStart[9] = {138, 95, 118, 145, 125, 122, 117, 118, 104};
    const int32_t skyEnd[9] = {95, 142, 91, 80, 121, 81, 197, 112, 92};
    // Only the hue goes through QCArea_HueByte, as a hue can reach 359 and the bound is kept on a
    // byte scale; saturation and brightness are compared as they come.
    EXPECT_EQ(s.range(2, "Hue"),
              (std::vector<uint32_t>{QCArea_HueByte(hsbOf(skyStart)[0]), QCArea_HueByte(hsbOf(skyEnd)[0])}));
    EXPECT_EQ(s.range(2, "Saturation"),
              (std::vector<uint32_t>{uint32_t(hsbOf(skyStart + 3)[1]), uint32_t(hsbOf(skyEnd + 3)[1])}));
    EXPECT_EQ(s.range(2, "Brightness"),
              (std::vector<uint32_t>{uint32_t(hsbOf(skyStart + 6)[2]), uint32_t(hsbOf(skyEnd + 6)[2])}));
    // White: Lab (252, 128, 128) and (255, 128, 128) to RGB.
    auto white = s.range(7, "R");
    // range() may return an empty vector, so the size is asserted before the elements are read.
    ASSERT_EQ(white.size(), 2u);
    EXPECT_GE(white[0], 248u);
    EXPECT_EQ(white[1], 255u);

    EXPECT_EQ(QCTree_GetUInt(s.root, ".Sampling.AbsoluteColorValue.1.AreaNumX", nullptr), 5u);
    EXPECT_EQ(QCTree_GetUInt(s.root, ".Sampling.HSBHistogram.0.AreaNumY", nullptr), 5u);
    // The slash is part of the node's name; the path separator is the dot. The node exists without
    // a value.
    QCTreeNode* place = QCTree_Find(s.root, ".Sampling.AbsoluteColorValue.0.Max.5/1000");
    ASSERT_NE(place, nullptr);
    EXPECT_EQ(place->type, QCV_NONE);
    EXPECT_EQ(QCTree_GetInt(s.root, ".Sampling.FaceInfo.Okao.1.Direction", nullptr), 15);
    EXPECT_EQ(QCTree_GetInt(s.root, ".Sampling.FaceInfo.Okao.1.MaxNum", nullptr), 10);
    auto* sizes =
        static_cast<const int32_t*>(QCTree_GetArray(s.root, ".Sampling.FaceInfo.Okao.1.Size", nullptr));
    ASSERT_NE(sizes, nullptr);
    EXPECT_EQ(sizes[1], 240);
    QCMem_FreeScratch(s.zone);
    EXPECT_EQ(s.range(0, "Y"), (std::vector<uint32_t>{1, 254})) << "the pairs are held by their nodes";

    // One step of hue is about 0.71 of a byte step, so hue 1 ending at 0 shows that the scaling
    // rounds down, while 359 still reaches the top value.
    EXPECT_EQ(QCArea_HueByte(359), 255u);
    EXPECT_EQ(QCArea_HueByte(1), 0u);
}

TEST(SamplingDefinitions, WithoutColourAreasTheBoundsAreZero) {
    Session s;
    ASSERT_NE(QCPreset_InitTables(s.root), nullptr);
    // The tables are filled first and the eight colour areas then taken out, so the rest of the
    // presets stays in place.
    QCTreeNode* areas = QCTree_Find(s.root, ".Preset.QCParamP.ColorArea");
    for (const char* item :
         {"ColorBalance", "MemGreen", "MemSky", "MemSkin", "MemRed", "Saturation", "HighSaturation", "White"})
        QCTree_RemoveChild(areas, QCTree_FindChild(areas, item));
    ASSERT_NE(QCPreset_InitAreas(s.root), nullptr);
    // This bound does not depend on a colour area and keeps its values; the ones below are derived
    // from the removed areas and fall to zero.
    EXPECT_EQ(s.range(0, "Y"), (std::vector<uint32_t>{1, 254}));
    EXPECT_EQ(s.range(0, "Hue"), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(s.range(3, "Brightness"), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(s.range(7, "G"), (std::vector<uint32_t>{0, 0}));
}

TEST(SamplingDefinitions, WithoutPresetsEveryDefinitionIsWrittenAllTheSame) {
    Session bare;
    ASSERT_NE(QCPreset_InitAreas(bare.root), nullptr);
    EXPECT_EQ(bare.range(10, "Y"), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(QCTree_CountChildren(QCTree_Find(bare.root, ".Sampling.ConditionHistogram")), 11);
}

TEST(SamplingDefinitions, EveryAllocationRefusedInTurn) {
    long total;
    {
        // The first pass counts the allocations made by QCPreset_InitAreas alone, leaving out
        // those of the tables. It has its own scope so that this session is closed before the next
        // one opens.
        Session s;
        QCPreset_InitTables(s.root);
        long before = s.guard.faults.allocCalls;
        ASSERT_NE(QCPreset_InitAreas(s.root), nullptr);
        total = s.guard.faults.allocCalls - before;
    }
    // Steps one by one up to 40 and then by 29, so 40 is followed by 69 and 98; this keeps the run
    // short when the total is large.
    for (long n = 1; n <= total; n += (n < 40 ? 1 : 29)) {
        Session s;
        QCPreset_InitTables(s.root);
        // The refused call is counted from the state after the tables are built, so n = 1 means
        // the first allocation inside QCPreset_InitAreas.
        s.guard.faults.failAlloc = s.guard.faults.allocCalls + n;
        // The result is left open, since either outcome is accepted here; what counts is that the
        // session's destructor finds no memory left behind.
        QCPreset_InitAreas(s.root);
    }
}
