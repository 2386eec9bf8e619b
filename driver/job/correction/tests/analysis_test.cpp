/*
 * Checks what the engine makes of a photo's statistics, and how it finalises correction amounts.
 * The analysis tests feed synthetic pixels or write tree keys directly, then call load() and
 * compare the summary, control and preset blocks with worked values. A parameterised test repeats
 * the load with one allocation refused at a time and expects nothing to stay allocated. The last
 * test needs no tree: it fills the structures by hand and calls QCAmounts_Finalize on them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "analysis_fixture.h"
#include "qc_amounts.h"
#include "qc_analysis.h"
#include "qc_color.h"

namespace {

using Pixel = std::function<std::array<uint8_t, 3>(uint32_t x, uint32_t y)>;

// Samples a 200 x 150 photo through the fixture and loads its analysis.
struct Loaded : AnalysisFixture {
    QCAnalysis analysis{};
    // True only after a load that returned 0, so the destructor frees just an analysis that was
    // filled. That destructor body runs before the fixture's, while the zone and tree still exist.
    bool loaded = false;
    ~Loaded() {
        if (loaded)
            QCStats_Free(&analysis);
    }
    // A failed ASSERT here returns from sample() only; the calling test goes on.
    void sample(const Pixel& pixel, uint32_t w = 200, uint32_t h = 150) {
        basicInfo(w, h, "RGB24");
        ASSERT_EQ(setup(), 0);
        feed(
            h,
            [&](uint32_t y) {
                std::vector<uint8_t> line(3 * w);
                for (uint32_t x = 0; x < w; ++x) {
                    auto p = pixel(x, y);
                    std::memcpy(&line[3 * x], p.data(), 3);
                }
                return line;
            },
            w);
        ASSERT_EQ(QCSampling_Analyze(sampling, root), 0);
    }
    int load() {
        int rc = QCStats_Load(root, &analysis);
        loaded = rc == 0;
        return rc;
    }
    const QCSampleSummary& s() const { return *analysis.summary; }
};

// customScene, sceneMask, level, contrast, portraitMode.
void expectControl(const QCControlParams& c, std::array<int32_t, 5> want) {
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((std::array<int32_t, 5>{c.customScene, c.sceneMask, c.level, c.contrast, c.portraitMode}),
              want);
}

std::array<uint8_t, 3> natural(uint32_t x, uint32_t y) {
    // 199, 149 and 348 are the largest x, y and x + y of a 200 x 150 photo, so each channel spans
    // 0 to 255 there. A smaller photo covers less: at 64 pixels wide, red ends at 63 * 255 / 199 =
    // 80.
    return {uint8_t((x * 255) / 199), uint8_t((y * 255) / 149), uint8_t(((x + y) * 255) / 348)};
}

TEST(AnalysisResults, UsabilityOfPhotos) {
    struct Case {
        const char* what;
        Pixel pixel;
        int check;
    };
    const Case cases[] = {
        {"uniform grey",
         [](uint32_t, uint32_t) {
             return std::array<uint8_t, 3>{128, 128, 128};
         },
         1004},
        {"nearly black",
         [](uint32_t x, uint32_t) {
             // Red alternates between 0 and 1 from column to column, so the photo is not uniform
             // and has to be refused for its darkness, with another code than the grey one.
             return std::array<uint8_t, 3>{uint8_t(x % 2), 0, 0};
         },
         1005},
        {"a natural gradient", natural, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, so no keys or samples carry over from the one before.
        Loaded l;
        l.sample(c.pixel);
        // Loading succeeds even for the photos found unusable; only QCStats_Check tells them
        // apart.
        ASSERT_EQ(l.load(), 0);
        EXPECT_EQ(QCStats_Check(&l.analysis), c.check);
        EXPECT_EQ(l.s().totalPixels, l.sampling->samplingWidth * l.sampling->samplingHeight);
    }
    EXPECT_EQ(QCStats_Check(nullptr), 1001);
    EXPECT_EQ(QCStats_Load(nullptr, nullptr), 1001);
}

TEST(AnalysisResults, SummaryOfAGradient) {
    Loaded l;
    l.sample(natural);
    ASSERT_EQ(l.load(), 0);
    const QCSampleSummary& s = l.s();
    EXPECT_GE(s.white.y, 240);
    EXPECT_LE(s.black.y, 15);
    for (int c = 0; c < 3; ++c)
        EXPECT_GT(s.rgbLevels[c], 100);
    EXPECT_GT(s.yLevels, 100);
    // The 5 x 5 areas run dark to bright from the top left to the bottom right.
    EXPECT_LT(s.areaAverage[0].y, s.areaAverage[12].y);
    EXPECT_LT(s.areaAverage[12].y, s.areaAverage[24].y);
    // Areas are numbered row by row: 0 and 4 are the ends of the top row, where red grows with x,
    // and 0 and 20 the ends of the left column, where green grows with y.
    EXPECT_LT(s.areaAverage[0].r, s.areaAverage[4].r);
    EXPECT_LT(s.areaMedian[0].g, s.areaMedian[20].g);
    EXPECT_GE(s.nonBlackShare, 95);
    EXPECT_EQ(s.faceCount, 0);
    EXPECT_EQ(s.faces, nullptr);
    // Image information points into the tree while the analysis holds it.
    EXPECT_STREQ(l.analysis.imageInfo->pixelFormat, "RGB24");
    EXPECT_EQ(l.analysis.imageInfo->imageWidth, 200u);
    // No ".Control.Calculation": the defaults.
    expectControl(*l.analysis.control, {1, 15, 5, 3, 1});
    EXPECT_DOUBLE_EQ(l.analysis.control->colorSpace.gamma, 2.2);
}

TEST(AnalysisResults, AreasOnlyFromFiveByFive) {
    Loaded l;
    l.basicInfo(200, 150, "RGB24");
    QCPreset_InitTables(l.root);
    QCPreset_InitAreas(l.root);
    // Written after the definitions, and setup(false) then does not run them again. With 4 areas
    // across instead of 5, the area results are expected to stay zero.
    const QCParamEntry set[] = {{".Sampling.ConditionHistogram.10.AreaNumX", QCV_UINT_IMM, 0, {.u = 4}},
                                {nullptr, 0, 0, {}}};
    QCTree_SetValues(l.zone, l.root, set);
    ASSERT_EQ(l.setup(false), 0);
    l.feed(
        150,
        [](uint32_t y) {
            // 200 pixels of 3 bytes each.
            std::vector<uint8_t> line(600);
            for (uint32_t x = 0; x < 200; ++x) {
                auto p = natural(x, y);
                std::memcpy(&line[3 * x], p.data(), 3);
            }
            return line;
        },
        200);
    ASSERT_EQ(QCSampling_Analyze(l.sampling, l.root), 0);
    ASSERT_EQ(l.load(), 0);
    for (int a = 0; a < 25; ++a) {
        // Compares the first four bytes of each area entry with zero.
        EXPECT_EQ(std::memcmp(&l.s().areaAverage[a], "\0\0\0\0", 4), 0) << a;
        EXPECT_EQ(std::memcmp(&l.s().areaMedian[a], "\0\0\0\0", 4), 0) << a;
    }
    // The brightest point does not depend on the area grid and is still found.
    EXPECT_GT(l.s().white.y, 200);
}

TEST(AnalysisResults, FacesControlAndColourSpace) {
    Loaded l;
    QCTreeNode* root = l.root;
    // Writes the keys of one face with values derived from its index, so that a result shows which
    // face it came from: position 7 of face 3 is 3 * 10 + 7 = 37.
    auto face = [&](int i, bool colour, int32_t confidence) {
        std::string base = ".Sampling.FaceInfo." + std::to_string(i);
        // The last argument makes the block unowned, with count 0, so the test has no hold of its
        // own to release.
        int32_t* pos = static_cast<int32_t*>(QCMem_Calloc(l.zone, 8 * 4, 1));
        for (int k = 0; k < 8; ++k)
            pos[k] = i * 10 + k;
        QCTree_SetIntArray(root, (base + ".CalcPosition").c_str(), pos);
        if (colour) {
            int32_t* lab = static_cast<int32_t*>(QCMem_Calloc(l.zone, 3 * 4, 1));
            lab[0] = 200, lab[1] = 140, lab[2] = 150;
            QCTree_SetIntArray(root, (base + ".Color").c_str(), lab);
        }
        QCTree_SetInt(root, (base + ".Confidence").c_str(), confidence);
        QCTree_SetInt(root, (base + ".CalcWidth").c_str(), 30 + i);
    };
    const QCParamEntry num[] = {{".Sampling.FaceInfo.Num", QCV_UINT_IMM, 0, {.u = 40}}, {nullptr, 0, 0, {}}};
    QCTree_SetValues(l.zone, root, num);
    for (int i = 0; i < 40; ++i)
        face(i, i != 2, 600 + i);
    // Only ".Level" below ".Control.Calculation".
    QCTree_SetInt(root, ".Control.Calculation.Level", 7);
    ASSERT_EQ(l.load(), 0);

    const QCSampleSummary& s = l.s();
    // 40 faces read as 35; face 2 has no colour and is left out.
    ASSERT_EQ(s.faceCount, 34);
    uint8_t r, g, b;
    // The expected colour comes from the engine's own conversion, so this checks that the face's
    // Lab values reach it with gamma 2.2, not the conversion itself.
    QCColor_LabToRgbOnce(200, 140, 150, &r, &g, &b, nullptr, 2.2);
    EXPECT_EQ(s.faces[0].r, r);
    EXPECT_EQ(s.faces[0].g, g);
    EXPECT_EQ(s.faces[0].b, b);
    // The weights 38, 76 and 14 add up to 128, which the shift by 7 divides out again, so r = g =
    // b = 255 gives 255.
    EXPECT_EQ(s.faces[0].y, (38 * r + 76 * g + 14 * b) >> 7);
    EXPECT_EQ(s.faces[1].confidence, 601);
    // From here on the result index lags the key index by one, because face 2 was dropped: entry 2
    // is face 3, and entry 33 is face 34, the last of the 35 read.
    EXPECT_EQ(s.faces[2].confidence, 603);
    EXPECT_EQ(s.faces[2].calcWidth, 33);
    EXPECT_EQ(s.faces[2].position[7], 37);
    EXPECT_EQ(s.faces[33].confidence, 634);

    // One key below ".Control.Calculation" is enough to turn the defaults off: the other fields
    // read 0 instead of 1, 15, 3 and 1.
    expectControl(*l.analysis.control, {0, 0, 7, 0, 0});
    EXPECT_EQ(l.analysis.control->exposure, 0.0);
    // Nothing sampled: the check finds no pixels.
    EXPECT_EQ(QCStats_Check(&l.analysis), 1005);
}

TEST(AnalysisResults, ColourSpaceWithoutGamma) {
    Loaded l;
    // Only colSize is given. The matrix then falls back to the sRGB one, while gamma and rowSize
    // stay 0 rather than taking defaults.
    const QCParamEntry cs[] = {{".Control.ColorSpace.Matrix.colSize", QCV_UINT_IMM, 0, {.u = 3}},
                               {nullptr, 0, 0, {}}};
    QCTree_SetValues(l.zone, l.root, cs);
    ASSERT_EQ(l.load(), 0);
    const QCControlParams& c = *l.analysis.control;
    EXPECT_EQ(c.colorSpace.gamma, 0.0);
    EXPECT_EQ(c.colorSpace.colSize, 3u);
    EXPECT_EQ(c.colorSpace.rowSize, 0u);
    double srgb[9], gamma;
    QCColor_GetSrgbModel(srgb, &gamma);
    EXPECT_EQ(std::memcmp(c.colorSpace.matrix, srgb, sizeof srgb), 0);
}

TEST(AnalysisResults, PresetBlock) {
    {
        // Each block has its own Loaded, so its session is closed before the next one starts with
        // an empty tree.
        Loaded l;
        QCPreset_InitTables(l.root);
        ASSERT_EQ(l.load(), 0);
        const QCPresetParams& p = *l.analysis.presets;
        uint8_t r, g, b;
        QCColor_LabToRgbOnce(176, 38, 196, &r, &g, &b, nullptr, 2.2);
        // Entry 0 stays 0; the converted red, green and blue follow in entries 1 to 3.
        EXPECT_EQ(p.greenStd[0], 0);
        EXPECT_EQ(p.greenStd[1], r);
        EXPECT_EQ(p.greenStd[2], g);
        EXPECT_EQ(p.greenStd[3], b);
        EXPECT_EQ(p.satuStd, 120);
        EXPECT_EQ(p.sharpnessLevelStd, 200);
        EXPECT_EQ(p.yMaxLimit, 236);
        EXPECT_EQ(p.okaoConfidenceThres, 500);
        EXPECT_EQ(p.hsbSCoefficient[5], 10);
        EXPECT_EQ(p.faceRgbTarget[18], 0);
        EXPECT_EQ(p.faceRgbDist[3], 88);
        QCColor_LabToRgbOnce(155, 128, 128, &r, &g, &b, nullptr, 2.2);
        // Without a HighLow.3 key of its own, highLow is the brightness of the converted colour,
        // by the same 38, 76, 14 weighting as for the faces.
        EXPECT_EQ(p.highLow, (38 * r + 76 * g + 14 * b) >> 7);
        // The green area's range lies around green hues.
        EXPECT_GT(p.greenRange[0], 40);
        EXPECT_LT(p.greenRange[0], p.greenRange[1]);
        EXPECT_LT(p.greenRange[1], 200);
    }
    {
        Loaded l;
        QCPreset_InitTables(l.root);
        // Set after the tables, and expected to come through as highLow unchanged.
        QCTree_SetInt(l.root, ".Preset.QCParamP.HighLow.3", 255);
        ASSERT_EQ(l.load(), 0);
        EXPECT_EQ(l.analysis.presets->highLow, 255);
    }
    {
        // Without any preset tables the load still succeeds and leaves these fields at 0.
        Loaded l;
        ASSERT_EQ(l.load(), 0);
        const QCPresetParams& p = *l.analysis.presets;
        EXPECT_EQ(p.highLow, 0);
        EXPECT_EQ(p.satuStd, 0);
        EXPECT_EQ(p.greenStd[1], 0);
        EXPECT_EQ(p.faceRgbTarget[0], 0);
    }
    EXPECT_EQ(QCStats_LoadPresets(nullptr, nullptr), 1001);
}

// The refused allocations are shared out among 3 tests, each taking every 3th of them.
class AnalysisResultsFaults : public ::testing::TestWithParam<int> {};

TEST_P(AnalysisResultsFaults, EveryAllocationOfTheLoadRefusedInTurn) {
    // Load and free with the n-th allocation of the load refused (0: none); nothing stays behind.
    auto run = [](Loaded& l, long n) {
        // Sampling comes before the count is taken, so its own allocations are neither counted nor
        // refused.
        l.sample(natural, 64, 48); // small: the load is what is refused, many times
        QCTree_SetInt(l.root, ".Sampling.FaceInfo.Num", 2);
        QCTree_SetInt(l.root, ".Sampling.FaceInfo.0.Confidence", 700);
        QCTree_SetInt(l.root, ".Sampling.FaceInfo.0.Color", 1);
        long before = l.guard.faults.allocCalls;
        // failAlloc is the absolute number of a call, hence the offset: with 500 calls made so
        // far, n = 3 refuses call 503.
        l.guard.faults.failAlloc = n ? before + n : 0;
        int rc = l.load();
        return std::pair{rc, l.guard.faults.allocCalls - before};
    };
    long total;
    {
        // A first run without refusals counts the load's allocations, which sets the range of the
        // loop below.
        Loaded l;
        auto [rc, calls] = run(l, 0);
        ASSERT_EQ(rc, 0);
        total = calls;
    }
    // Beyond the first 60, every 11th: the later ones are the same small reads over and over.
    int turn = 0;
    // Visits 1 to 60 one by one, then 71, 82 and so on up to total.
    for (long n = 1; n <= total; n += n < 60 ? 1 : 11) {
        // The turn counts visited allocations, not n, so the shares stay even after the step
        // changes. Parameter 0 takes allocations 1, 4, 7 and so on.
        if (turn++ % 3 != GetParam())
            continue;
        Loaded l;
        int rc = run(l, n).first;
        // A refused allocation may end the load with 1002 or be got over with 0; any other code
        // fails.
        EXPECT_TRUE(rc == 0 || rc == 1002) << "allocation " << n << " gives " << rc;
        if (l.loaded)
            QCStats_Free(&l.analysis);
        // Cleared so that the destructor does not free the analysis a second time. The session is
        // closed by hand because live can only be 0 once the zone is gone; close() does nothing
        // when the destructor calls it again.
        l.loaded = false;
        l.close();
        EXPECT_EQ(l.guard.faults.live, 0) << "allocation " << n;
    }
}
// The range gives 0, 1 and 2 and must match the 3 in the loop's modulo, or some allocations would
// go untested.
INSTANTIATE_TEST_SUITE_P(AnalysisResults, AnalysisResultsFaults, ::testing::Range(0, 3));

TEST(AmountFinalisation, LimitsOffsetsPointsAndCurves) {
    QCCorrSettings settings{};
    settings.noiseSetting = 1;
    QCCorrObject object{};
    QCColorControl control{};
    control.lineWidth = 800;
    control.lineCount = 600;

    QCAmounts a{};
    a.brightness = 80;
    a.channelMix[2] = -90;
    a.memGreen[1] = 120;
    a.levelShadow[3] = -55;
    a.portraitPointCount[0] = 2;
    ASSERT_EQ(QCAmounts_Finalize(&control, &object, &settings, &a), 0);
    // Amounts are cut to limits that differ by field: 80 becomes 50, -90 becomes -70 and -55
    // becomes -50, while 120 in memGreen passes.
    EXPECT_EQ(a.brightness, 50);
    EXPECT_EQ(a.channelMix[2], -70);
    EXPECT_EQ(a.memGreen[1], 120);
    EXPECT_EQ(a.levelShadow[3], -50);
    // With no adjust record, the noiseSetting of 1 gives 2, and the point count set by the caller
    // is kept.
    EXPECT_EQ(a.noiseReduction, 2);
    EXPECT_EQ(a.portraitPointCount[0], 2);

    QCManualAdjust m{};
    m.brightness = 10;
    m.channelMix[1] = 5;
    m.curves[0] = {{{0, 0}, {128, 150}, {255, 255}}, 0x103}; // 3 pairs in the low byte
    m.curves[2].count = 0x40;                                // 64 pairs said, 10 held
    for (int i = 0; i < 10; ++i)
        m.curves[2].points[i][0] = i;
    // More than there is room for; the result below is cut to 8.
    m.hsbPointCount = 300;
    m.hsbPoints[0] = {5, 6, 7, {350, 10, 20, 40}, {10, 20, 30, 50}, {0, 5, 60, 90}};
    m.noiseOverride = 1;
    m.noiseLevel = 4;
    // The control holds a pointer to m, so later changes to m count in the next call without
    // setting it again.
    control.adjustRecord = &m;
    // Finalising works in place, so the amounts are reset to keep the first call's results out.
    a = {};
    a.brightness = 80;
    a.channelMix[2] = -90;
    ASSERT_EQ(QCAmounts_Finalize(&control, &object, &settings, &a), 0);
    // The limit comes before the manual offset: 80 is cut to 50, then 10 is added. The other order
    // would cut 90 to 50. Likewise -70 + 5 gives -65.
    EXPECT_EQ(a.brightness, 60);
    EXPECT_EQ(a.channelMix[2], -65);
    EXPECT_EQ(a.noiseReduction, 4);
    EXPECT_EQ(a.hsbPointCount[1], 8);
    const QCHsbPoint& p = a.hsbPoints[QC_HSB_MANUAL_FIRST];
    EXPECT_EQ(p.hue, 5);
    // The four hues 350, 10, 20, 40 are outer start, inner start, inner end and outer end. The
    // inner pair becomes minH and maxH, and the outer gaps become the sizes: infH2Size is 40 - 20,
    // infS1Size 20 - 10 and infB2Size 90 - 60.
    EXPECT_EQ(p.minH, 10);
    EXPECT_EQ(p.maxH, 20);
    EXPECT_EQ(p.infH1Size, 20); // 10 - 350 + 360
    EXPECT_EQ(p.infH2Size, 20);
    EXPECT_EQ(p.infS1Size, 10);
    EXPECT_EQ(p.infB2Size, 30);
    EXPECT_EQ(a.portraitPointCount[0], 0);
    // Manual curves land one place higher: curves[0] fills entry 1 and curves[2] fills entry 3,
    // leaving entry 0 empty.
    EXPECT_EQ(a.portraitPointCount[1], 3);
    EXPECT_EQ(a.portraitPointCount[2], 0);
    EXPECT_EQ(a.portraitPointCount[3], 10);
    EXPECT_EQ(a.portraitInput[1][1], 128);
    EXPECT_EQ(a.portraitOutput[1][1], 150);
    EXPECT_EQ(a.portraitInput[3][9], 9);

    // With the guard set, the override is ignored and the noise amount is 2 again, as from the
    // settings alone.
    m.noiseOverrideGuard = 1;
    a = {};
    ASSERT_EQ(QCAmounts_Finalize(&control, &object, &settings, &a), 0);
    EXPECT_EQ(a.noiseReduction, 2);
    EXPECT_EQ(QCAmounts_Finalize(&control, nullptr, &settings, &a), -1);
    EXPECT_EQ(QCAmounts_Finalize(&control, &object, nullptr, &a), -1);
    EXPECT_EQ(QCAmounts_Finalize(&control, &object, &settings, nullptr), -1);
}

} // namespace
