/*
 * Tests the automatic calculation of correction amounts at two levels. The first cases fill a
 * Hand, a summary written directly by the case, and call the single QCAuto steps with it, so that
 * inputs and limits are exact. The last test uses Calculated, which samples a generated photo,
 * runs the analysis, lets the case change the tree, and then loads the statistics and calculates.
 * Its results are read back from the .Manual and .Calculation branches and are checked mostly by
 * direction or tolerance.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "analysis_fixture.h"
#include "qc_analysis.h"
#include "qc_auto.h"
#include "qc_color.h"
#include "scene_photos.h"

namespace {

// A hand-made analysis: default presets and controls, a summary the case fills.
struct Hand {
    FaultGuard guard;
    QCZone* zone = QCMem_CreateZone();
    QCTreeNode* root = QCTree_CreateNode(zone, "Root");
    QCImageInfo info{};
    QCSampleSummary s{};
    QCPresetParams p{};
    QCControlParams c{};
    // Holds the addresses of the members above, so they are declared before it, and a Hand must
    // not be copied: the copy would still point into the first object.
    QCAnalysis a{&info, &s, &p, &c, root};
    Hand() {
        // The tables have to be in the tree before the two loaders read their presets and controls
        // from it.
        QCPreset_InitTables(root);
        QCStats_LoadPresets(root, &p);
        QCStats_LoadControl(root, &c);
        // The matrix is memory of its own outside the tree, and the destructor does not free it,
        // so it is released here and the pointer cleared to keep the calculation from reading it.
        QCMem_Free(c.colorSpace.matrix);
        c.colorSpace.matrix = nullptr;
    }
    ~Hand() {
        QCTree_Release(root);
        QCMem_FreeScratch(zone);
        QCMem_DestroyZone(zone);
    }
    // Gives all areas the same grey, so an average over them is y however the areas are weighted.
    void areasAt(uint8_t y) {
        for (QCColor8& area : s.areaAverage)
            area = {y, y, y, y};
    }
};

TEST(AutoCalculation, StepCases) {
    {
        Hand h;
        // The summary starts zeroed, so setting one confidence to 100 leaves that scene as the
        // only one with weight.
        h.s.standardConfidence = 100;
        h.s.white = {250, 250, 250, 250};
        h.s.black = {5, 5, 5, 5};
        int32_t shadow[4], highlight[4];
        ASSERT_EQ(QCAuto_Level(&h.a, shadow, highlight), 0);
        EXPECT_EQ(shadow[0], 5);
        // The highlight amount is the distance of the white point from the top: 255 - 250 = 5,
        // mirroring the black point's 5 above zero.
        EXPECT_EQ(highlight[0], 5);
        h.c.whiteMode = 1;
        // The white point is still 250; mode 1 together with this share of white is what brings
        // the highlight amount down to 0.
        h.s.whiteShare = 30;
        QCAuto_Level(&h.a, shadow, highlight);
        EXPECT_EQ(highlight[0], 0);
    }
    {
        Hand h;
        h.s.standardConfidence = 100;
        h.s.yStd = uint8_t(h.p.yStdLimit);
        // Starts at a value that is not expected, so a step that returned without writing its
        // result would be noticed.
        int32_t contrast = -1;
        QCAuto_Contrast(&h.a, &contrast);
        EXPECT_EQ(contrast, 0);
        h.s.yStd = uint8_t(h.p.yStdLimit - 16); // sqrt 4
        QCAuto_Contrast(&h.a, &contrast);
        // The amount grows with the root of the distance below the limit: a distance of 16 gives
        // 4, which is multiplied by the curve coefficient and divided by 4.
        EXPECT_EQ(contrast, 4 * h.p.sCurveCoefficient / 4);
    }
    struct Exposure {
        // Distance of the grey areas below the highLow preset: 13 makes a photo that is darker
        // than it and is lifted, -50 one that is brighter and is lowered.
        int k;
        double exposure;
        int brightness;
    };
    for (Exposure e :
         {Exposure{13, 0.0, 7}, Exposure{13, 1.0, 4}, Exposure{-50, 0.0, -7}, Exposure{-50, 1.0, -3}}) {
        Hand h;
        h.s.standardConfidence = 100;
        h.areasAt(uint8_t(h.p.highLow - e.k));
        // A recorded exposure of 1.0 about halves the amount in both directions, from 7 to 4 and
        // from -7 to -3.
        h.c.exposure = e.exposure;
        int32_t b;
        QCAuto_Brightness(&h.a, &b);
        EXPECT_EQ(b, e.brightness) << e.k << " " << e.exposure;
    }
    {
        Hand h;
        h.s.standardConfidence = 100;
        int32_t sat[4];
        h.s.saturationLevel = 63;
        QCAuto_Saturation(&h.a, sat);
        EXPECT_EQ(sat[0], 0);
        // Raising the standard to 200 opens a gap above the measured level of 80, and the amount
        // becomes 50. The cases read slots 0, 1 and 3 in turn, so writing only the first slot
        // would not pass.
        h.p.satuStd = 200;
        h.s.saturationLevel = 80;
        QCAuto_Saturation(&h.a, sat);
        EXPECT_EQ(sat[1], 50);
        h.c.level = 20;
        QCAuto_Saturation(&h.a, sat);
        EXPECT_EQ(sat[3], 127);
    }
    {
        Hand h;
        h.info.orgImageWidth = 4000;
        h.info.orgImageHeight = 3000;
        h.p.sharpnessLevelStd = 150;
        int32_t sharp, thr;
        h.s.sceneryConfidence = 100;
        QCAuto_Sharpness(&h.a, &sharp, &thr);
        EXPECT_EQ(sharp, 15);
        // The scenery confidence is cleared before the standard one is set, so the two scenes are
        // not mixed: the same image gets 15 as scenery and 10 as a standard photo.
        h.s.sceneryConfidence = 0;
        h.s.standardConfidence = 100;
        QCAuto_Sharpness(&h.a, &sharp, &thr);
        EXPECT_EQ(sharp, 10);
    }
    {
        Hand h;
        int32_t shift[4], offset[4];
        // Colour information 2 gives a fixed warm tint, red up and blue down by 25, although no
        // scene confidence has been set.
        h.c.colorInfo = 2;
        QCAuto_ColorBalance(&h.a, shift, offset);
        EXPECT_EQ((std::vector<int32_t>(shift, shift + 4)), (std::vector<int32_t>{0, 25, 0, -25}));
        h.c.colorInfo = 1;
        h.s.standardConfidence = 100;
        h.s.balanceColor = {0, 100, 120, 160};
        QCAuto_ColorBalance(&h.a, shift, offset);
        // The shift array still holds 25 and -25 from the call before, so zeros here mean that the
        // step wrote them.
        EXPECT_EQ((std::vector<int32_t>(shift, shift + 4)), (std::vector<int32_t>{0, 0, 0, 0}));
        EXPECT_EQ((std::vector<int32_t>(offset, offset + 4)), (std::vector<int32_t>{0, 0, 0, 0}));
    }
}

TEST(AutoCalculation, ColourAreaCases) {
    // One Hand serves the whole test and later steps build on earlier ones, so changing the order
    // of the blocks changes their inputs.
    Hand h;
    h.s.standardConfidence = 100;
    h.c.memGreen = h.c.memSky = h.c.memSkin = 1;
    int32_t m[4];
    // The area at its standard colour: the film offsets alone.
    h.s.sky = {0, uint8_t(h.p.skyStd[1]), uint8_t(h.p.skyStd[2]), uint8_t(h.p.skyStd[3]), 5};
    ASSERT_EQ(QCAuto_MemSky(&h.a, m), 0);
    EXPECT_EQ(m[1], h.p.filmSky[1]);
    EXPECT_EQ(m[3], h.p.filmSky[3]);
    // Share 1: no green, but skin still.
    h.s.green = {0, 40, 160, 40, 1};
    h.s.skin = {0, 200, 150, 120, 1};
    QCAuto_MemGreen(&h.a, m);
    EXPECT_EQ((std::vector<int32_t>(m, m + 4)), (std::vector<int32_t>{0, 0, 0, 0}));
    QCAuto_MemSkin(&h.a, m);
    // The values are combined with OR, so one channel different from zero is enough, whatever its
    // sign.
    EXPECT_NE(m[1] | m[2] | m[3], 0);
    // A channel at 0 or 255 keeps its film offset rather than fit a spline through one input twice.
    h.s.green = {0, 0, 255, 40, 5};
    ASSERT_EQ(QCAuto_MemGreen(&h.a, m), 0);
    EXPECT_EQ(m[1], h.p.filmGreen[1]);
    EXPECT_EQ(m[2], h.p.filmGreen[2]);

    // Channel mix: off without colour information, and no dominant area on equal shares.
    h.s.sky = {0, 100, 120, 200, 10};
    h.s.green = {0, 60, 140, 60, 10};
    QCAuto_ChannelMix(&h.a, m);
    EXPECT_EQ((std::vector<int32_t>(m, m + 4)), (std::vector<int32_t>{0, 0, 0, 0}));
    h.c.colorInfo = 6;
    QCAuto_ChannelMix(&h.a, m);
    EXPECT_EQ((std::vector<int32_t>(m, m + 4)), (std::vector<int32_t>{0, 0, 0, 0}));
    // Without green the sky is the dominant area. The mean of 100, 120 and 200 is 140, so red lies
    // below it and is raised while blue lies above it and is lowered.
    h.s.green.share = 0;
    QCAuto_ChannelMix(&h.a, m);
    EXPECT_GT(m[1], 0); // sky dominant: its red lifted towards the mean
    EXPECT_LT(m[3], 0);

    // A scenery photo with sky and no green: one sky point.
    h.s.standardConfidence = 0;
    h.s.sceneryConfidence = 100;
    int32_t counts[3];
    // Room for eight points for each of the three counts.
    QCHsbPoint points[24];
    ASSERT_EQ(QCAuto_HsbPoints(&h.a, counts, points), 0);
    EXPECT_EQ((std::vector<int32_t>(counts, counts + 3)), (std::vector<int32_t>{1, 0, 0}));
    EXPECT_EQ(points[0].attribute, 2);
    EXPECT_EQ(points[0].minH, h.p.skyRange[0]);
    EXPECT_EQ(points[0].infH1Size, 50);
    EXPECT_EQ(points[0].infB2Size, 20);
}

TEST(AutoCalculation, PortraitCurves) {
    Hand h;
    h.s.portraitConfidence = 100;
    // The summary only borrows this array. It is declared after h and so goes away first, which is
    // fine because the destructor of Hand does not read the faces.
    QCFaceEntry faces[2] = {};
    h.s.faces = faces;
    h.s.faceCount = h.s.facesUsed = 1;
    uint8_t counts[4];
    // Four curves share each array with ten places apiece, so curve c starts at index 10 * c.
    int32_t in[40], out[40];
    // No size: no curves.
    faces[0] = {0, 0, 0, 900, 0, {}, 0, 150, 120, 100};
    ASSERT_EQ(QCAuto_PortraitCurve(&h.a, counts, in, out), 0);
    EXPECT_EQ(counts[0] | counts[1] | counts[2] | counts[3], 0);
    // A dark face is lifted; every curve rises.
    faces[0].calcSize = 10000;
    faces[0].y = 100;
    ASSERT_EQ(QCAuto_PortraitCurve(&h.a, counts, in, out), 0);
    EXPECT_EQ(counts[0], 5);
    EXPECT_GT(out[1], in[1]);
    for (int c = 0; c < 4; ++c)
        for (int i = 1; i < counts[c]; ++i)
            EXPECT_GE(out[10 * c + i], out[10 * c + i - 1]) << c << " " << i;
    // Equal roots of the size bounds take the full gain; a black lift at the base keeps the curve rising.
    h.p.faceBrightnessSMin = 1600;
    // The roots of 1600 and 1650 are both 40 in whole numbers, so the span between the bounds is
    // zero and cannot be divided by; the face size of 1620 lies between them.
    h.p.faceBrightnessSMax = 1650;
    h.p.faceCbSMin = 1600;
    h.p.faceCbSMax = 1650;
    faces[0].calcSize = 1620;
    h.s.black.y = 200;
    ASSERT_EQ(QCAuto_PortraitCurve(&h.a, counts, in, out), 0);
    EXPECT_EQ(counts[0], 5);
    EXPECT_LT(out[1], out[2]);
    EXPECT_LT(out[2], out[3]);
    // A face of red above 235: no colour pull, the three channel curves alike.
    h.s.black.y = 0;
    // The whole entry is replaced, which also sets the face's y back from 100 to 0.
    faces[0] = {0, 0, 10000, 900, 0, {}, 0, 240, 180, 150};
    ASSERT_EQ(QCAuto_PortraitCurve(&h.a, counts, in, out), 0);
    // Luma with the weights 38, 76 and 14, which add up to 128: (600 * 38 + 14 * 150) >> 7 = 194.
    // It is only printed when a comparison fails.
    const int Yf = ((240 + 2 * 180) * 38 + 14 * 150) >> 7;
    // The compared point sits in slot 2 of a curve with four points and in slot 1 otherwise, so
    // curves of different length can still be held against that of channel 1.
    for (int c = 1; c < 4; ++c)
        EXPECT_EQ(out[10 * c + (counts[c] == 4 ? 2 : 1)], out[10 * 1 + (counts[1] == 4 ? 2 : 1)]) << Yf;
}

// Samples a photo, loads it and runs the calculation; the amounts are read back from the tree.
struct Calculated : AnalysisFixture {
    QCAnalysis analysis{};
    QCTreeNode* manual = nullptr;
    // Runs the whole chain; the hook comes after the analysis and before the statistics are
    // loaded, so what it writes to the tree is what the calculation sees. A failed ASSERT leaves
    // only this method, not the test, and manual then stays null; that is why callers check it.
    void run(const ScenePhoto& photo, const std::function<void(QCTreeNode*)>& before = {}) {
        basicInfo(uint32_t(photo.width), uint32_t(photo.height), "RGB24");
        ASSERT_EQ(setup(), 0);
        for (int y = 0; y < photo.height; ++y)
            QCSampling_FeedLine(sampling, photo.rgb.data() + size_t(y) * photo.width * 3, y, 0, photo.width);
        ASSERT_EQ(QCSampling_Analyze(sampling, root), 0);
        if (before)
            before(root);
        ASSERT_EQ(QCStats_Load(root, &analysis), 0);
        manual = QCAuto_Calculate(&analysis, root);
        // The loaded statistics can be freed at once, because get() reads the amounts from the
        // tree.
        QCStats_Free(&analysis);
    }
    // A negative index reads a single value, otherwise an element of an array. A missing array
    // gives -999, and the index is not checked against the array's length.
    int32_t get(const std::string& key, int index = -1) {
        if (index < 0)
            return QCTree_GetInt(root, key.c_str(), nullptr);
        auto* v = static_cast<int32_t*>(QCTree_GetArray(root, key.c_str(), nullptr));
        return v ? v[index] : -999;
    }
    int32_t confidence(const char* which) {
        return get(std::string(".Calculation.SceneInfo.Confidence.") + which);
    }
};

// The channel passed to f is 0 for red, 1 for green and 2 for blue. Results are clamped, so f may
// run below 0 or above 255.
ScenePhoto transformed(const ScenePhoto& photo, const std::function<int(int value, int channel)>& f) {
    ScenePhoto out = photo;
    for (size_t i = 0; i < out.rgb.size(); ++i)
        out.rgb[i] = uint8_t(std::clamp(f(photo.rgb[i], int(i % 3)), 0, 255));
    return out;
}

TEST(AutoCalculation, ScenesFacesAndDirections) {
    // An ordinary photo spread to the whole tonal range: well exposed.
    SceneRandom random(77);
    const ScenePhoto raw = MakeScenePhoto(SceneKind::Ordinary, random);
    const auto [lo, hi] = std::minmax_element(raw.rgb.begin(), raw.rgb.end());
    // A photo of one flat value would give a span of 0, so it is held to at least 1 for the
    // division below.
    const int low = *lo, span = std::max(1, *hi - *lo);
    // The darkest value becomes 4 and the brightest 252, leaving a small margin at both ends.
    const ScenePhoto photo = transformed(raw, [&](int v, int) { return 4 + (v - low) * 248 / span; });
    {
        Calculated c;
        c.run(photo);
        ASSERT_NE(c.manual, nullptr);
        EXPECT_EQ(c.confidence("Standard"), 100);
        EXPECT_EQ(c.get(".Manual.NoiseReduction"), 0);
        EXPECT_LE(std::abs(c.get(".Manual.Brightness")), 10);
        EXPECT_LE(std::abs(c.get(".Manual.Contrast")), 10);
        for (int i = 1; i < 4; ++i)
            EXPECT_LE(std::abs(c.get(".Manual.ToneCurve.Shift", i)), 10);
    }
    {
        Calculated c;
        // Squeezes 4..252 into 1..100: a dark photo that has to be lifted but must not be taken
        // for a night scene.
        c.run(transformed(photo, [](int v, int) { return v * 2 / 5; }));
        ASSERT_NE(c.manual, nullptr);
        EXPECT_EQ(c.confidence("Standard"), 100);
        EXPECT_EQ(c.confidence("Night"), 0);
        EXPECT_GT(c.get(".Manual.Brightness"), 0);
    }
    {
        Calculated c;
        // Adds a blue cast, and the shift has to work against it: slot 1 is red and goes up, slot
        // 3 is blue and goes down.
        c.run(transformed(photo, [](int v, int ch) { return ch == 0 ? v - 12 : ch == 2 ? v + 12 : v; }));
        ASSERT_NE(c.manual, nullptr);
        EXPECT_GT(c.get(".Manual.ToneCurve.Shift", 1), 0);
        EXPECT_LT(c.get(".Manual.ToneCurve.Shift", 3), 0);
    }
    {
        Calculated c;
        // Squeezes the values into 81..180, so there is unused range at both ends and little
        // contrast; all three amounts must therefore be positive.
        c.run(transformed(photo, [](int v, int) { return 80 + v * 2 / 5; }));
        ASSERT_NE(c.manual, nullptr);
        EXPECT_GT(c.get(".Manual.Level.Shadow", 0), 0);
        EXPECT_GT(c.get(".Manual.Level.Highlight", 0), 0);
        EXPECT_GT(c.get(".Manual.Contrast"), 0);
    }
    // Faces: the first below the threshold counts none; with movie mode only the standard scene stands.
    auto faces = [](int32_t first) {
        // The value is captured by copy, because the returned function is called after faces has
        // returned.
        return [first](QCTreeNode* root) {
            QCTree_SetInt(root, ".Sampling.FaceInfo.Num", 2);
            for (int i = 0; i < 2; ++i) {
                std::string base = ".Sampling.FaceInfo." + std::to_string(i);
                // Only the first face varies; the second stays at 900, so a count of 0 shows that
                // an entry below the threshold ends the counting.
                QCTree_SetInt(root, (base + ".Confidence").c_str(), i == 0 ? first : 900);
                QCTree_SetInt(root, (base + ".CalcSize").c_str(), 5000);
                QCTree_SetInt(root, (base + ".Color").c_str(), 0);
            }
        };
    };
    {
        Calculated c;
        c.run(photo, faces(100));
        EXPECT_EQ(c.get(".Calculation.FaceInfo.Num"), 0);
        EXPECT_EQ(c.confidence("Portrait"), 0);
    }
    {
        Calculated c;
        c.run(photo, faces(900));
        EXPECT_EQ(c.get(".Calculation.FaceInfo.Num"), 2);
        EXPECT_EQ(c.confidence("Portrait"), 100);
    }
    {
        Calculated c;
        c.run(photo, [&](QCTreeNode* root) {
            faces(900)(root);
            QCTree_SetInt(root, ".Preset.QCParamP.MovieMode.Index", 1);
        });
        EXPECT_EQ(c.confidence("Standard"), 100);
        EXPECT_EQ(c.confidence("Portrait"), 0);
    }
    {
        Calculated c;
        // The level is set through the hook, before the controls are loaded. With it the four
        // confidences are zero and so are the amounts, yet the .Manual node is still made.
        c.run(photo, [](QCTreeNode* root) { QCTree_SetInt(root, ".Control.Calculation.Level", 5); });
        ASSERT_NE(c.manual, nullptr);
        for (const char* which : {"Standard", "Portrait", "Scenery", "Night"})
            EXPECT_EQ(c.confidence(which), 0) << which;
        EXPECT_EQ(c.get(".Manual.Brightness"), 0);
        EXPECT_EQ(c.get(".Manual.Level.Shadow", 0), 0);
    }
}

} // namespace
