/*
 * Tests the scene classifier, which reads sampled statistics from the tree and gives a verdict of
 * scenery, night or normal with confidences. Classified carries a synthetic photo through set-up,
 * line feeding and analysis, then runs the classifier on the same tree, where the verdict is read
 * back. The tests pin the network's weight tables, measure how often generated photos get the
 * expected verdict, and try zero features, missing features and refused allocations.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "analysis_fixture.h"
#include "qc_scene.h"
#include "scene_photos.h"

namespace {

// Samples a photo through the analysis start and classifies it.
struct Classified : AnalysisFixture {
    // Slot 0 stands for normal, 2 for scenery and 3 for night; the tests expect slot 1 to stay 0.
    int32_t confidences[4] = {};
    // -99 remains when set-up or analysis fails and the constructor returns early, which keeps
    // that apart from the classifier's own 0 and -1.
    int rc = -99;
    explicit Classified(const ScenePhoto& photo) {
        basicInfo(uint32_t(photo.width), uint32_t(photo.height), "RGB24");
        if (setup() != 0)
            return;
        for (int y = 0; y < photo.height; ++y)
            QCSampling_FeedLine(sampling, photo.rgb.data() + size_t(y) * photo.width * 3, y, 0, photo.width);
        if (QCSampling_Analyze(sampling, root) != 0)
            return;
        classify();
    }
    Classified() = default;
    // Can be called again on the same tree, which the fault test below relies on; confidences are
    // not cleared first.
    void classify() {
        QCAnalysis analysis{};
        analysis.root = root;
        rc = QCScene_Classify(&analysis, confidences);
    }
    std::string verdict() {
        const char* text = nullptr;
        // The entry carries the address of text for the result. If the key is missing, text stays
        // null and the verdict is an empty string, which matches no expected one.
        const QCParamEntry get[] = {{".Scene.scene", QCV_STRING, 0, {.ptr = &text}}, {nullptr, 0, 0, {}}};
        QCTree_GetValues(root, get);
        return text ? text : "";
    }
};

TEST(SceneNetwork, GivenBytesAndRanges) {
    // The first layer is stored in rows of 41 bytes, so its second row starts at 41 and ends at
    // 81. The second layer's rows are 39 long: 38 and 77 are the last bytes of its first two rows.
    const int8_t row0[41] = {-10, -10, 10,  15,  13, -1,  0,   -12, -3, -11, 0,   -11, -8, 5,
                             -14, -32, -22, -23, 4,  -26, -26, -13, 13, -36, -2,  2,   -4, 2,
                             -6,  14,  -1,  0,   14, -2,  0,   -4,  22, -10, -19, 12,  9};
    EXPECT_EQ(std::memcmp(kQCSceneLayer1, row0, 41), 0);
    const int8_t row1[6] = {43, -3, 41, 7, 7, 98};
    EXPECT_EQ(std::memcmp(kQCSceneLayer1 + 41, row1, 6), 0);
    EXPECT_EQ(kQCSceneLayer1[2 * 41 - 1], -34);
    const int8_t scenery[5] = {-37, 55, -31, -82, -42}, night[5] = {0, 44, 17, 64, -39};
    EXPECT_EQ(std::memcmp(kQCSceneLayer2, scenery, 5), 0);
    EXPECT_EQ(kQCSceneLayer2[38], -28);
    EXPECT_EQ(std::memcmp(kQCSceneLayer2 + 39, night, 5), 0);
    EXPECT_EQ(kQCSceneLayer2[77], -82);
    for (int8_t b : kQCSceneLayer1) {
        EXPECT_GE(b, -107);
        EXPECT_LE(b, 109);
    }
    for (int8_t b : kQCSceneLayer2) {
        EXPECT_GE(b, -124);
        EXPECT_LE(b, 85);
    }
}

TEST(SceneNetwork, HeldOutPhotosGetTheirVerdict) {
    struct Kind {
        SceneKind kind;
        const char* verdict;
        int slot;
    };
    const Kind kinds[] = {{SceneKind::Scenery, "scenery", 2},
                          {SceneKind::Night, "night", 3},
                          {SceneKind::Ordinary, "normal", 0},
                          {SceneKind::UnderExposed, "normal", 0}};
    // One generator runs through all four kinds, so changing their order or the count of 300
    // changes the photos that later kinds get.
    SceneRandom random(4242); // not the trainer's seed
    for (const Kind& k : kinds) {
        int right = 0;
        for (int i = 0; i < 300; ++i) {
            Classified c(MakeScenePhoto(k.kind, random));
            ASSERT_EQ(c.rc, 0);
            std::string v = c.verdict();
            right += v == k.verdict;
            // Built from the verdict actually given, not the one hoped for, so even a misjudged
            // photo must put 100 in the matching slot and 0 elsewhere.
            int32_t want[4] = {};
            want[v == "scenery" ? 2 : v == "night" ? 3 : 0] = 100;
            EXPECT_EQ(std::memcmp(c.confidences, want, sizeof want), 0);
        }
        // At least 90 percent must be right. The kind is printed too, since two kinds share the
        // verdict normal.
        EXPECT_GE(right, 270) << k.verdict << " " << int(k.kind);
    }
}

TEST(SceneNetwork, ZeroFeaturesMissingKeysAndRefusals) {
    {
        // Every feature key there, all zero: only the biases act, and a verdict stands.
        Classified c;
        for (const char* key : {".Sampling.HSBHistogram.0.Ave.0", ".Sampling.HSBHistogram.0.Ave.1",
                                ".Sampling.HSBHistogram.0.Ave.2", ".Sampling.YHistogram.0.Max.0.0"}) {
            // 25 zeros of 4 bytes each, taken from the zone, which must outlive the tree's use of
            // them.
            auto* zeros = static_cast<uint32_t*>(QCMem_Calloc(c.zone, 25 * 4, 1));
            QCTree_SetUIntArray(c.root, key, zeros);
        }
        c.classify();
        EXPECT_EQ(c.rc, 0);
        std::string v = c.verdict();
        EXPECT_TRUE(v == "scenery" || v == "night" || v == "normal") << v;
        // Starts outside the accepted range, so a score that was never written fails the check.
        double s = -1;
        const QCParamEntry get[] = {{".Scene.scenery", QCV_DOUBLE, 0, {.ptr = &s}}, {nullptr, 0, 0, {}}};
        QCTree_GetValues(c.root, get);
        EXPECT_GT(s, 0.0);
        EXPECT_LT(s, 1.0);
    }
    {
        Classified c;
        c.classify();
        EXPECT_EQ(c.rc, -1);
        EXPECT_EQ(QCTree_Find(c.root, ".Scene"), nullptr);
    }
    SceneRandom random(5);
    const ScenePhoto photo = MakeScenePhoto(SceneKind::Night, random);
    // Each allocation of the classification refused in turn: -1 and no confidence, or the verdict.
    long total;
    {
        Classified c(photo);
        ASSERT_EQ(c.rc, 0);
        // The constructor has already classified once, so this counts a second run on a filled
        // tree; the loop below refuses allocations in the same second run, which keeps the
        // numbering equal.
        long before = c.guard.faults.allocCalls;
        c.classify();
        total = c.guard.faults.allocCalls - before;
    }
    for (long n = 1; n <= total; ++n) {
        Classified c(photo);
        c.guard.faults.failAlloc = c.guard.faults.allocCalls + n;
        // The constructor's run left 100 in one slot; without clearing, a refused run would seem
        // to have set a confidence.
        std::memset(c.confidences, 0, sizeof c.confidences);
        c.classify();
        int32_t sum = c.confidences[0] + c.confidences[2] + c.confidences[3];
        EXPECT_TRUE((c.rc == -1 && sum == 0) || (c.rc == 0 && sum == 100)) << n;
        c.close();
        EXPECT_EQ(c.guard.faults.live, 0) << n;
    }
    EXPECT_EQ(QCScene_Classify(nullptr, nullptr), -1);
}

} // namespace
