// The correction tables, the colour grid and kernel, the transform made from them, and the calculation run
// over sampled photos.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <numeric>

#include "analysis_fixture.h"
#include "qc_corr.h"
#include "qc_corr_calc.h"
#include "qc_noise.h"
#include "scene_photos.h"

namespace {

// Releases the tables on each way out of a test, including a failed ASSERT. They start zeroed, so
// a release is also possible when nothing was built.
struct Tables {
    QCCorrTables t{};
    ~Tables() { QCCorr_Release(&t); }
};

// Source and line sizes are equal, so the sharpness scaling by area is 1 until a test changes one
// of them. The colour spaces and the camera stay null.
QCColorControl lineControl(int width, int height) {
    QCColorControl c{};
    c.sampleBits = 8;
    c.sourceWidth = c.lineWidth = width;
    c.sourceHeight = c.lineCount = height;
    return c;
}

// A control with both colour spaces filled in, as building a transform needs them. It owns the two
// blocks and frees them. The constructor uses EXPECT because a fatal ASSERT cannot be used in a
// constructor.
struct Spaces {
    QCColorControl c;
    explicit Spaces(int width, int height, int kind = 1) : c(lineControl(width, height)) {
        EXPECT_EQ(QCCorr_SetDefaultCurves(&c, 22, kind), 0);
    }
    ~Spaces() {
        QCBlockFree(c.sourceSpace);
        QCBlockFree(c.outputSpace);
    }
};

} // namespace

TEST(CorrBuild, AmountsBecomeFactorsSizesAndIdentityCurves) {
    QCColorControl c = lineControl(100, 100);
    QCCorrObject o{};
    QCAmounts a{};
    Tables t;
    ASSERT_EQ(QCCorr_Build(&c, &o, &a, &t.t), 0);
    // With 8-bit samples a curve has 256 entries and holds four times the output value, so 255 is
    // stored as 1020 and there are two extra bits for rounding.
    for (auto& group : t.t.curves)
        for (int32_t* curve : group)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ(curve[i], 4 * i);
    EXPECT_EQ(t.t.curveFlags, 0u);
    EXPECT_EQ(t.t.saturationFactor[0], 0);
    EXPECT_EQ(t.t.mixWeight[0], 0);
    // The luma weights add up to 38 + 76 + 14 = 128, which lets the kernel divide with a shift by
    // 7.
    EXPECT_EQ(t.t.mixWeight[1], 38);
    EXPECT_EQ(t.t.mixWeight[2], 76);
    EXPECT_EQ(t.t.mixWeight[3], 14);
    EXPECT_EQ(o.gridNodeLimit, 17);
    EXPECT_EQ(o.gridMinStep, 0.4);

    // Settings 0 to 2 have small sizes of their own; the others tried here, including the negative
    // one, take 21.
    const struct { int32_t noise, size; } sizes[] = {{0, 5}, {1, 5}, {2, 7}, {3, 21}, {5, 21}, {-1, 21}};
    for (auto s : sizes) {
        a = QCAmounts{};
        a.noiseReduction = s.noise;
        a.saturation[1] = 50, a.saturation[2] = -50;
        ASSERT_EQ(QCCorr_Build(&c, &o, &a, &t.t), 0);
        EXPECT_EQ(t.t.noiseSize, s.size) << s.noise;
        EXPECT_EQ(t.t.saturationFactor[1], 64);
        // The factors are not mirror images: 50 gives 64 and -50 gives -63, as rounding 63.5
        // upward would in both cases.
        EXPECT_EQ(t.t.saturationFactor[2], -63);
        // Cleared between passes, so that tables made for one noise size are not carried into the
        // next.
        QCCorr_Clear(&t.t);
    }
    // The depths built in these tests are 8 and 16 bits; 12 is answered with an error code.
    c.sampleBits = 12;
    EXPECT_EQ(QCCorr_Build(&c, &o, &a, &t.t), QCCORR_ERR_BITS);
}

TEST(CorrBuild, SixteenBitCurvesWidenToTheFullRange) {
    QCColorControl c = lineControl(10, 10);
    c.sampleBits = 16;
    QCCorrObject o{};
    QCAmounts a{};
    a.memRed[1] = 8;
    Tables t;
    ASSERT_EQ(QCCorr_Build(&c, &o, &a, &t.t), 0);
    // At 16 bits the entries are plain output values without the factor of 4. The base curves stay
    // straight although a red amount is set, since that amount has curves of its own.
    for (int c3 = 1; c3 <= 3; ++c3)
        for (int i : {0, 1, 255, 256, 16384, 40000, 65535})
            EXPECT_EQ(t.t.curves[0][c3][i], i) << c3 << " " << i;
    // The flag bit is not the group's index throughout: red sets 8 and uses group 4, while green
    // sets 2 with group 1 and sky sets 4 with group 2.
    EXPECT_EQ(t.t.curveFlags, 8u);
    EXPECT_EQ(t.t.curves[4][1][65535], 65535);
    EXPECT_GT(t.t.curves[4][1][32768], 32768);
}

TEST(CorrBuild, SharpnessScaledByPrintedArea) {
    QCColorControl c = lineControl(1000, 1000);
    c.lineWidth = 500; // half the source's pixels
    QCCorrObject o{};
    QCAmounts a{};
    a.sharpness = 40, a.sharpnessThreshold = 10;
    Tables t;
    ASSERT_EQ(QCCorr_Build(&c, &o, &a, &t.t), 0);
    // Half the area gives a factor of 0.7071 per side, so 40 becomes 28 and the threshold of 10
    // becomes 7, both cut down to whole numbers.
    EXPECT_EQ(t.t.sharpAmount, int(40 * std::sqrt(0.5)));
    EXPECT_EQ(t.t.sharpThreshold, int(10 * std::sqrt(0.5)));
    EXPECT_EQ(t.t.sharpParam, 5);
    ASSERT_NE(t.t.sharpRows[4], nullptr);
}

TEST(CorrBuild, MemoryAndPortraitCurves) {
    QCColorControl c = lineControl(10, 10);
    QCCorrObject o{};
    QCAmounts a{};
    a.levelShadow[0] = 10; // a base curve that is not the identity
    a.memSky[1] = 10;
    a.portraitPointCount[0] = 1;
    a.portraitInput[0][0] = 128, a.portraitOutput[0][0] = 150;
    Tables t;
    ASSERT_EQ(QCCorr_Build(&c, &o, &a, &t.t), 0);
    EXPECT_EQ(t.t.curveFlags, 4u);
    const int32_t* const* base = t.t.curves[0];
    const int32_t* const* sky = t.t.curves[2];
    int bent = 0;
    for (int k = 0; k < 256; ++k) {
        // Where sky has no amount, its curve is the base curve rounded to whole output steps: a
        // base value of 601 gives (601 + 2) >> 2 = 150 and is stored as 600.
        EXPECT_EQ(sky[2][k], ((base[2][k] + 2) >> 2) * 4);
        EXPECT_EQ(sky[3][k], ((base[3][k] + 2) >> 2) * 4);
        // Counts the entries in which the red sky curve lies above the rounded base; only channel
        // 1 was given an amount.
        bent += sky[1][k] > ((base[1][k] + 2) >> 2) * 4;
    }
    EXPECT_GT(bent, 100);
    // The master curve goes through (0, 0), (128, 600), (255, 1020).
    EXPECT_EQ(base[0][0], 0);
    // The portrait output of 150 is stored on the scale of 4, hence 600.
    EXPECT_EQ(base[0][128], 600);
    EXPECT_EQ(base[0][255], 1020);
}

TEST(CorrBuild, LevelTableWithLowFlatPart) {
    int32_t L[256];
    // Zero up to index 99, then a climb that reaches 255 at the end; index 128, for example, holds
    // 29 * 255 / 156 = 47 and is expected as 188.
    for (int i = 0; i < 256; ++i)
        L[i] = i < 100 ? 0 : (i - 99) * 255 / 156;
    int32_t out[256];
    ASSERT_EQ(QCCurve_FromTable(L, out), 0);
    EXPECT_EQ(out[99], 0);
    EXPECT_EQ(out[128], 4 * L[128]);
    EXPECT_EQ(out[192], 4 * L[192]);
    EXPECT_EQ(out[255], 1020);
}

TEST(CorrBuild, HsbPointWithoutAmountsTakesNoSlot) {
    QCColorControl c = lineControl(10, 10);
    QCCorrObject o{};
    QCAmounts a{};
    a.hsbPointCount[0] = 2;
    // Point 0 stays all zero and point 1 asks for a hue change of 10 between hues 100 and 140,
    // with a fade of 10 outside that range.
    a.hsbPoints[1] = {10, 0, 0, 100, 140, 20, 80, 20, 80, 10, 10, 10, 10, 10, 10, 0};
    a.hsbAutoMask = 2;
    Tables t;
    ASSERT_EQ(QCCorr_Build(&c, &o, &a, &t.t), 0);
    EXPECT_TRUE(o.optionFlags & QCOPT_HSB);
    // The count still includes the point without amounts; only the slots leave it out.
    EXPECT_EQ(t.t.hsbCount, 2);
    EXPECT_EQ(t.t.hsbHueAmount[0], 10);
    EXPECT_EQ(t.t.hsbSlotMask, 1u); // point 1 is marked in the automatic mask and takes slot 0
    EXPECT_EQ(t.t.hsbSlotTag[0], 1);
    EXPECT_EQ(t.t.hsbHueTable[0][120], 256);
    // Hue 95 is halfway through the fade below 100, so it gets half of the full weight of 256; hue
    // 0 is outside the fade and gets none.
    EXPECT_EQ(t.t.hsbHueTable[0][95], 128);
    EXPECT_EQ(t.t.hsbHueTable[0][0], 0);
    // Counts above a group's records are held to them.
    a.hsbPointCount[0] = 1000;
    ASSERT_EQ(QCCorr_Build(&c, &o, &a, &t.t), 0);
    EXPECT_EQ(t.t.hsbCount, 8);
}

TEST(CorrGrid, IdentityNodesAndEntries) {
    QCColorControl c = lineControl(10, 10);
    QCCorrObject o{};
    // The flag has to be set before the build, which makes the grid only on request here.
    o.optionFlags = QCOPT_GRID;
    QCAmounts a{};
    Tables t;
    ASSERT_EQ(QCCorr_Build(&c, &o, &a, &t.t), 0);
    ASSERT_NE(t.t.grid, nullptr);
    auto* const* nodes = static_cast<uint8_t* const*>(t.t.nodePositions);
    for (int axis = 0; axis < 3; ++axis) {
        ASSERT_EQ(t.t.gridNodes[axis], 17);
        // The nodes are 0, 15, 31 and so on up to 239 and 255: the first step is 15 wide and the
        // others 16.
        for (int i = 0; i < 17; ++i)
            EXPECT_EQ(nodes[axis][i], i == 16 ? 255 : 16 * i - (i > 0)) << axis << " " << i;
    }
    // Red and blue come back exactly; green is rebuilt from luma with the kernel's integer weights, which
    // may floor it a few steps below its input.
    auto* grid = static_cast<uint8_t*>(t.t.grid);
    for (int i = 0; i < 17; ++i)
        for (int j = 0; j < 17; ++j)
            for (int k = 0; k < 17; ++k) {
                // The first axis changes slowest and the last fastest, with three bytes to an
                // entry; 17 nodes on each axis make 4913 entries.
                const uint8_t* e = grid + ((i * 17 + j) * 17 + k) * 3;
                ASSERT_EQ(e[0], nodes[0][i]);
                ASSERT_NEAR(e[1], nodes[1][j], 3);
                ASSERT_EQ(e[2], nodes[2][k]);
                // On the grey diagonal there is no colour difference to round, so green has to be
                // exact there too.
                if (i == j && j == k) {
                    ASSERT_EQ(e[1], nodes[1][j]);
                }
            }
}

TEST(CorrGrid, NodeListHelpers) {
    int32_t nodes[8] = {0, 97, 255};
    // The arguments after the list are the new value, the smallest distance and the node limit. 3
    // and 252 are closer than 5 to the end nodes, which must not move, so they are dropped.
    EXPECT_EQ(QCGrid_AddNode(3, nodes, 3, 5, 17), 3);
    EXPECT_EQ(QCGrid_AddNode(3, nodes, 252, 5, 17), 3);
    // 100 is only 3 away from the inner node 97 and takes its place, so the count does not change.
    EXPECT_EQ(QCGrid_AddNode(3, nodes, 100, 5, 17), 3);
    EXPECT_EQ(nodes[1], 100);
    // The list is already at its limit of 3, so 150 is refused although it is far enough from the
    // others; with a limit of 17 it is added.
    EXPECT_EQ(QCGrid_AddNode(3, nodes, 150, 5, 3), 3);
    EXPECT_EQ(QCGrid_AddNode(3, nodes, 150, 5, 17), 4);
    int32_t list[6] = {255, 7, 0, 7, 300, 3};
    // The second 7 is dropped and 300 gets no entry of its own, so six values become four in
    // rising order.
    EXPECT_EQ(QCGrid_SortNodes(6, list), 4);
    EXPECT_EQ(list[0], 0);
    EXPECT_EQ(list[1], 3);
    EXPECT_EQ(list[2], 7);
    EXPECT_EQ(list[3], 255);
}

TEST(CorrKernel, GreyDitherAndGreenWeights) {
    QCColorControl c = lineControl(4, 1);
    QCCorrObject o{};
    QCAmounts a{};
    Tables t;
    ASSERT_EQ(QCCorr_Build(&c, &o, &a, &t.t), 0);
    // A grey pixel keeps its colour; so does any pixel under identity curves.
    uint8_t px[12] = {128, 128, 128, 128, 128, 128, 10, 200, 30, 10, 200, 30};
    uint8_t out[12];
    ASSERT_EQ(QCCorr_CorrectPixels(&c, &o, &t.t, px, out), 0);
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(out[i], px[i], i < 6 ? 0 : 1) << i;
    // Half a step of tone offset: the dither tells even from odd pixels on the same line.
    a.toneOffset[1] = a.toneOffset[2] = a.toneOffset[3] = 0;
    ASSERT_EQ(QCCorr_Build(&c, &o, &a, &t.t), 0);
    // Writes the curves directly, past the build. One output step is 4, so adding 2 puts each
    // value exactly between two outputs and leaves the choice to the dither.
    for (int k = 0; k < 256; ++k)
        t.t.curves[0][1][k] = t.t.curves[0][2][k] = t.t.curves[0][3][k] = 4 * k + 2;
    ASSERT_EQ(QCCorr_CorrectPixels(&c, &o, &t.t, px, out), 0);
    // Pixels 0 and 1 have the same grey input, so the difference between them can only come from
    // their position.
    EXPECT_NE(out[0], out[3]);
    EXPECT_LE(std::abs(out[0] - out[3]), 1);

    // A green curve acts fully at G1 200 over R1 = B1 = 40 and not where G1 <= (R1 + B1) / 2.
    a = QCAmounts{};
    a.memGreen[1] = a.memGreen[2] = a.memGreen[3] = 20;
    ASSERT_EQ(QCCorr_Build(&c, &o, &a, &t.t), 0);
    ASSERT_EQ(t.t.curveFlags, 2u);
    const uint8_t green[6] = {40, 200, 40, 100, 60, 60};
    // The green sample has only two pixels, so the width must shrink before the kernel reads it.
    c.lineWidth = 2;
    ASSERT_EQ(QCCorr_CorrectPixels(&c, &o, &t.t, green, out), 0);
    const int32_t* const* g = t.t.curves[1];
    const int Y = ((40 + 2 * 200) * 38 + 14 * 40) >> 7;
    const int dR = 40 - Y;
    // The green the kernel rebuilds from luma: Y is 135 and dR is -95, the shifted term rounds
    // down to -66, and G1 becomes 201 where the input was 200. The expected curve value must be
    // looked up there.
    const int G1 = std::clamp(Y - ((129 * dR + 47 * dR) >> 8), 0, 255);
    const int d = 0; // pixel 0 of an even line count after the increment
    (void)d;
    EXPECT_NEAR(out[1], (g[2][G1] + 2) >> 2, 1);
    // The second pixel's green of 60 is below (100 + 60) / 2 = 80, so the green curve leaves it
    // alone.
    EXPECT_EQ(out[3], 100);
    EXPECT_NEAR(out[4], 60, 1);
}

TEST(CorrTransform, BuildApplyAndRefuseASecondBuild) {
    Spaces s(64, 1);
    QCCorrObject o{};
    QCAmounts a{};
    Tables t;
    // Null lines are answered before the missing transform is noticed; with valid lines the same
    // call reports the transform instead.
    EXPECT_EQ(QCCorr_ApplyLine(&s.c, &o, &t.t, nullptr, nullptr), QCCORR_ERR_ARG);
    std::vector<uint8_t> line(64 * 3), out(64 * 3);
    for (size_t i = 0; i < line.size(); ++i)
        line[i] = uint8_t(i * 4);
    EXPECT_EQ(QCCorr_ApplyLine(&s.c, &o, &t.t, line.data(), out.data()), QCCORR_ERR_XFORM);
    // The transform is built for 84 pixels and then used with 64, which shows that applying a line
    // sets the step's pixel count to the current width.
    s.c.lineWidth += 20;
    ASSERT_EQ(QCCorr_BuildTransform(&s.c, &o, &a, &t.t), 0);
    s.c.lineWidth -= 20;
    ASSERT_NE(t.t.transform, nullptr);
    EXPECT_EQ(t.t.grid, nullptr); // handed over to the transform
    EXPECT_EQ(t.t.curves[0][0], nullptr);
    QCXform* first = t.t.transform;
    EXPECT_EQ(QCCorr_BuildTransform(&s.c, &o, &a, &t.t), QCCORR_ERR_BUILT);
    EXPECT_EQ(t.t.transform, first);
    ASSERT_EQ(QCCorr_ApplyLine(&s.c, &o, &t.t, line.data(), out.data()), 0);
    EXPECT_EQ(first->steps[0]->geometry.pixels, 64);
    // sRGB to sRGB without amounts: the grid and the transform's interpolation keep the colours.
    double diff = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        // Single values may be off by up to 5 from interpolation, while the mean below is held
        // much tighter, so a general drift would still be found.
        EXPECT_NEAR(out[i], line[i], 5) << i;
        diff += std::abs(out[i] - line[i]);
    }
    EXPECT_LT(diff / double(line.size()), 1.5);
}

TEST(CorrNoise, MixMultiplyScreen) {
    // Each row is the first input, the second input and the result, which replaces the second. The
    // results match the mean of both blends: 255 with 0 multiplies to 0 and screens to 255, and
    // 127.5 is rounded to 128.
    const int cases[][3] = {{255, 255, 255}, {0, 0, 0}, {255, 0, 128}, {128, 128, 128}};
    for (auto& c : cases) {
        int v = c[1];
        QCNoise_MixMultiplyScreen8(c[0], &v);
        EXPECT_EQ(v, c[2]);
    }
}

namespace {

struct Moments {
    double luma = 0, mean[3] = {}, sd = 0;
};

// Needs at least one pixel, as the sums are divided by the pixel count.
Moments moments(const std::vector<uint8_t>& rgb) {
    Moments m;
    const size_t n = rgb.size() / 3;
    double sq = 0;
    for (size_t i = 0; i < n; ++i) {
        double y = 0.299 * rgb[3 * i] + 0.587 * rgb[3 * i + 1] + 0.114 * rgb[3 * i + 2];
        m.luma += y, sq += y * y;
        for (int c = 0; c < 3; ++c)
            m.mean[c] += rgb[3 * i + c];
    }
    // The mean has to be finished before the deviation is computed, since that subtracts its
    // square from the mean square.
    m.luma /= double(n);
    for (double& v : m.mean)
        v /= double(n);
    m.sd = std::sqrt(sq / double(n) - m.luma * m.luma);
    return m;
}

// One photo through analysis, calculation and transform, as the pipeline runs them.
std::vector<uint8_t> correct(const ScenePhoto& photo, int* finish = nullptr) {
    // Declared before the tables and the correction object, so the tree that o.root points to
    // outlives them.
    AnalysisFixture f;
    f.basicInfo(uint32_t(photo.width), uint32_t(photo.height), "RGB24");
    EXPECT_EQ(f.setup(), 0);
    f.feed(
        uint32_t(photo.height),
        [&](uint32_t y) {
            auto* row = photo.rgb.data() + size_t(y) * photo.width * 3;
            return std::vector<uint8_t>(row, row + photo.width * 3);
        },
        uint32_t(photo.width));
    Spaces s(photo.width, photo.height);
    QCCorrObject o{};
    o.root = f.root;
    QCAnalysisResult result{};
    int rc = QCSampling_Finish(&s.c, &o, &f.sampling, &result);
    if (finish)
        *finish = rc;
    QCCorrSettings settings{};
    settings.customScene = 3; // the standard scene, full automatic correction
    settings.level = 5;
    settings.brightness = settings.contrast = settings.colorBalance = settings.saturation = 3;
    settings.memGreen = settings.memSky = settings.memSkin = settings.memRed = 3;
    QCAmounts amounts{};
    Tables t;
    // Fills the amounts and also leaves the finished transform in the tables; the line loop below
    // depends on it.
    EXPECT_EQ(QCCorr_Calculate(nullptr, &s.c, &settings, &result, &o, &amounts, &t.t, nullptr, 0), 0);
    std::vector<uint8_t> out(photo.rgb.size());
    for (int y = 0; y < photo.height; ++y) {
        size_t at = size_t(y) * photo.width * 3;
        EXPECT_EQ(QCCorr_ApplyLine(&s.c, &o, &t.t, photo.rgb.data() + at, out.data() + at), 0);
    }
    return out;
}

} // namespace

// A sampled photo through finish, calculation and transform, as the pipeline drives them: the statistics
// allow the correction, every line converts, and the corrected copy keeps the photo's structure.
TEST(CorrEndToEnd, PhotoThroughAnalysisCalculationAndTransform) {
    SceneRandom random(7);
    const ScenePhoto photo = MakeScenePhoto(SceneKind::Ordinary, random);
    // Starts at a value that is not success, so a status that was never written fails the test.
    int rc = -1;
    const std::vector<uint8_t> out = correct(photo, &rc);
    EXPECT_EQ(rc, 0);
    const Moments before = moments(photo.rgb), after = moments(out);
    EXPECT_NE(out, photo.rgb);
    // The limits are loose on purpose of the check: the copy must differ from the photo, but keep
    // at least 80 percent of its spread and stay within 30 steps of its mean brightness.
    EXPECT_GT(after.sd, before.sd * 0.8);
    EXPECT_LT(std::abs(after.luma - before.luma), 30.0);
}

TEST(CorrCalculate, SettingsSelectPresetsAndControlKeys) {
    AnalysisFixture f;
    QCColorControl c = lineControl(10, 10);
    QCCorrObject o{};
    QCCorrSettings s{};
    // An unset brightness of 0 selects the same entry as the middle setting 3, while values
    // outside the range, 6 and -1, select entry 100.
    const struct { int32_t brightness, index; } cases[] = {{0, 3}, {3, 3}, {6, 100}, {-1, 100}};
    for (auto k : cases) {
        s.brightness = k.brightness;
        ASSERT_EQ(QCPreset_SelectFromSettings(&c, &s, &o, f.root), 0);
        EXPECT_EQ(QCTree_GetInt(f.root, ".Preset.QCParamP.HighLow.Index", nullptr), k.index) << k.brightness;
    }
    s.customScene = 2;
    ASSERT_EQ(QCPreset_SelectFromSettings(&c, &s, &o, f.root), 0);
    EXPECT_EQ(QCTree_GetInt(f.root, ".Preset.QCParamP.OkaoConfidenceThres.Index", nullptr), 0);
    // A table record in force: no index is written.
    QCParamRecord record{};
    o.tableRecord = &record;
    s.brightness = 1;
    ASSERT_EQ(QCPreset_SelectFromSettings(&c, &s, &o, f.root), 0);
    // Index 100 is left from the last pass above, with brightness -1; had the setting of 1 been
    // written, it would have replaced it.
    EXPECT_EQ(QCTree_GetInt(f.root, ".Preset.QCParamP.HighLow.Index", nullptr), 100);

    QCCameraInfo camera{};
    camera.present = 1;
    c.camera = &camera;
    const struct {
        int32_t num, den;
        // The expected value is the whole part of the fraction: 1/60 gives 0 and 5/2 gives 2. The
        // lowest 32-bit number over -1 does not fit 32 bits, so the division has to be done in a
        // wider type, and a zero denominator gives 0.
        double exposure;
    } exposures[] = {{1, 60, 0.0}, {5, 2, 2.0}, {INT32_MIN, -1, 2147483648.0}, {3, 0, 0.0}};
    for (auto e : exposures) {
        camera.exposure = {1, e.num, e.den};
        ASSERT_EQ(QCControl_Store(&c, &s, f.root), 0);
        QCTreeNode* n = QCTree_Find(f.root, ".Control.Calculation.Exposure");
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->value.d, e.exposure) << e.num << "/" << e.den;
    }
    camera.noCorrection = {1, 1};
    // With the camera's mark set against correction, the call answers 1 instead of 0.
    EXPECT_EQ(QCControl_Store(&c, &s, f.root), 1);
}

TEST(CorrCalculate, NotToCorrectTintNoiseAndSharpness) {
    AnalysisFixture f;
    QCPreset_InitTables(f.root);
    Spaces sp(16, 16);
    QCCameraInfo camera{};
    camera.present = 1;
    camera.noCorrection = {1, 1};
    // The mark reaches the calculation through the control, which only points at the camera data,
    // so camera must stay alive through the calls below.
    sp.c.camera = &camera;
    QCCorrObject o{};
    o.root = f.root;
    QCCorrSettings s{};
    s.colorInfo = 2;
    s.sharpness = 4;
    s.noiseSetting = 3;
    QCAnalysisResult result{};
    QCAmounts a{};
    Tables t;
    ASSERT_EQ(QCCorr_Calculate(nullptr, &sp.c, &s, &result, &o, &a, &t.t, nullptr, 2), 0);
    EXPECT_EQ(a.toneShift[0], 0);
    // The tint, noise and sharpness settings are still honoured although automatic correction is
    // ruled out; the tint is red up and blue down by 25.
    EXPECT_EQ(a.toneShift[1], 25);
    EXPECT_EQ(a.toneShift[2], 0);
    EXPECT_EQ(a.toneShift[3], -25);
    EXPECT_EQ(a.noiseReduction, 5);
    EXPECT_EQ(a.sharpness, 15);
    // The noise amount became 5, but the caller's setting is unchanged, and so is the line width,
    // which the build may only alter for its own time.
    EXPECT_EQ(s.noiseSetting, 3);
    EXPECT_EQ(sp.c.lineWidth, 16);
    // A transform is made in this case too, so lines can be converted with the remaining amounts.
    EXPECT_NE(t.t.transform, nullptr);
    EXPECT_EQ(QCTree_Find(f.root, ".Control"), nullptr);

    // Missing arguments are reported with their own codes even though the tables already hold a
    // transform, so these checks come before the one for a second build.
    EXPECT_EQ(QCCorr_Calculate(nullptr, nullptr, &s, &result, &o, &a, &t.t, nullptr, 0), QCCALC_ERR_CONTROL);
    EXPECT_EQ(QCCorr_Calculate(nullptr, &sp.c, &s, nullptr, &o, &a, &t.t, nullptr, 0), QCCALC_ERR_RESULT);
    // A second calculation on tables that still hold a transform is answered, not hidden.
    EXPECT_EQ(QCCorr_Calculate(nullptr, &sp.c, &s, &result, &o, &a, &t.t, nullptr, 0), QCCORR_ERR_BUILT);
}

TEST(CorrFinish, ArgumentsAndMissingTree) {
    QCColorControl c = lineControl(10, 10);
    QCCorrObject o{};
    QCAnalysisResult result{};
    result.flags = 0x1234;
    // An empty object that stands for a sampling run; the calls have to refuse before they make
    // use of it.
    QCSampling dummy{};
    QCSampling* sampling = &dummy;
    EXPECT_EQ(QCSampling_Finish(nullptr, &o, &sampling, &result), 1002);
    EXPECT_EQ(QCSampling_Finish(&c, nullptr, &sampling, &result), 1003);
    EXPECT_EQ(QCSampling_Finish(&c, &o, nullptr, &result), 1004);
    EXPECT_EQ(QCSampling_Finish(&c, &o, &sampling, nullptr), 1005);
    // All arguments are given now, but o has no tree, which has its own code after the four for
    // null arguments.
    EXPECT_EQ(QCSampling_Finish(&c, &o, &sampling, &result), 1006);
    // None of the refused calls may touch the result, so the marker value set at the start is
    // still there.
    EXPECT_EQ(result.flags, 0x1234u);
}
