/*
 * Checks small numeric routines against fixed expected values: a spline, an integer logarithm,
 * gamma tables, polar coordinates, noise levels, pixel areas and an 8-bit blend. The tests call
 * them directly and share no state. Several outputs start at odd values such as -9 or 77, so that
 * a store that is missing or unwanted shows up.
 */
#include <gtest/gtest.h>

#include <vector>

#include "fault_guard.h"
#include "qc_curves.h"
#include "qc_noise.h"

namespace {

// The constructor runs the fit and keeps its result in rc, so a test can also build a spline that
// must fail. Evaluation reads the points again, hence the copies.
struct Spline {
    std::vector<int32_t> xs, ys;
    std::vector<double> z;
    int rc;
    Spline(std::vector<int32_t> x, std::vector<int32_t> y) : xs(x), ys(y), z(x.size(), -9) {
        rc = QCSpline_Fit(xs.data(), ys.data(), z.data(), int(xs.size()));
    }
    int32_t operator()(int32_t x) const {
        return QCSpline_Eval(xs.data(), ys.data(), z.data(), int(xs.size()), x);
    }
};

} // namespace

TEST(CurveHelpers, SplineCases) {
    // Points on a straight line need no bend, so all 256 inputs come back unchanged. Both ends of
    // z must be 0, not the -9 they start with.
    Spline identity({0, 64, 192, 255}, {0, 64, 192, 255});
    ASSERT_EQ(identity.rc, 0);
    EXPECT_EQ(identity.z.front(), 0);
    EXPECT_EQ(identity.z.back(), 0);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(identity(i), i) << i;

    Spline s({0, 64, 192, 255}, {0, 40, 216, 255});
    ASSERT_EQ(s.rc, 0);
    EXPECT_EQ(s(0), 0);
    EXPECT_EQ(s(64), 40);
    EXPECT_EQ(s(192), 216);
    EXPECT_EQ(s(255), 255);
    for (int i = 1; i < 256; ++i)
        ASSERT_GE(s(i), s(i - 1)) << "this curve rises everywhere";

    // The chord of the first segment rises 2 per step, so 5 gives 20 - 5 * 2 = 10. The last rises
    // 1 per step, so 40 gives 50 + 10 = 60.
    Spline three({10, 20, 30}, {20, 40, 50});
    EXPECT_EQ(three(5), 10) << "the first segment extrapolated";
    EXPECT_EQ(three(40), 60) << "the last segment extrapolated";

    // The last two inputs equal: refused by the fit, and any x above gives 100000.
    std::vector<int32_t> xs = {0, 100, 100}, ys = {0, 50, 60};
    std::vector<double> z = {7, 7, 7};
    EXPECT_EQ(QCSpline_Fit(xs.data(), ys.data(), z.data(), 3), QCCURVE_ERR_ARG);
    EXPECT_EQ(z, (std::vector<double>{7, 7, 7})) << "nothing written";
    std::vector<double> flat = {0, 0, 0};
    EXPECT_EQ(QCSpline_Eval(xs.data(), ys.data(), flat.data(), 3, 101), 100000);
    EXPECT_EQ(QCSpline_Eval(xs.data(), ys.data(), flat.data(), 3, 100), 50) << "no division by zero";
    EXPECT_EQ(QCSpline_Eval(nullptr, ys.data(), flat.data(), 3, 5), 0);
    EXPECT_EQ(QCSpline_Fit(nullptr, ys.data(), z.data(), 3), QCCURVE_ERR_ARG);

    // Refuses the first allocation, which has to be the one inside the fit; no block may be held
    // afterwards.
    FaultGuard refuse(1);
    Spline noMemory({0, 64, 192, 255}, {0, 40, 216, 255});
    EXPECT_EQ(noMemory.rc, QCCURVE_ERR_MEMORY);
    EXPECT_EQ(refuse.faults.live, 0);
}

TEST(CurveHelpers, IntLogGammaAndPolar) {
    struct LogCase {
        int32_t n, log;
    };
    // The results are natural logarithms times 5000: ln 2 gives 3465.7, kept as 3466. Composite
    // numbers add the rounded logarithms of their factors, so 8 gives 3 * 3466 = 10398, not the
    // 10397 of rounding once.
    for (LogCase c : {LogCase{1, 0},
                      {2, 3466},
                      {8, 10398},
                      {510, 31172},
                      {23, 15677},
                      {509, 31162},
                      {29 * 17, 16836 + 14166}})
        EXPECT_EQ(QCIntLog(c.n), c.log) << c.n;

    int32_t table[256];
    // 2048 stands for the exponent 1. So 3072 is 1.5, and 255 * (128 / 255)^1.5 rounds to 91,
    // while 1024 is 0.5 and takes 128 to 181.
    QCGamma_BuildTable(2048, table);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(table[i], i) << i;
    QCGamma_BuildTable(3072, table);
    EXPECT_EQ(table[128], 91);
    EXPECT_EQ(table[1], 0);
    EXPECT_EQ(table[3], 0);
    QCGamma_BuildTable(1024, table);
    EXPECT_EQ(table[128], 181);
    EXPECT_EQ(table[1], 16);
    for (int32_t a : {0, -500, 100000}) {
        QCGamma_BuildTable(a, table);
        EXPECT_EQ(table[0], 0) << a;
        EXPECT_EQ(table[255], 255) << a;
        for (int i = 1; i < 256; ++i)
            ASSERT_GE(table[i], table[i - 1]) << a;
    }

    int32_t x = -1, y = -1;
    ASSERT_EQ(QCPolar_ToXY(90, 100, &x, &y), 0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 100);
    ASSERT_EQ(QCPolar_ToXY(180, 256, &x, &y), 0);
    EXPECT_EQ(x, -256);
    x = y = 77;
    // Each pair breaks one limit; 257 is refused although 256 passes above. A refusal leaves x at
    // its old value.
    for (auto [angle, radius] : {std::pair{360, 10}, {-1, 10}, {10, 257}, {10, -1}})
        EXPECT_EQ(QCPolar_ToXY(angle, radius, &x, &y), QCCURVE_ERR_ARG);
    EXPECT_EQ(x, 77);
    EXPECT_EQ(QCPolar_ToXY(10, 10, nullptr, &y), QCCURVE_ERR_ARG);
}

TEST(NoiseRules, LevelsAndBlend) {
    QCCorrSettings on{};
    on.noiseSetting = 1;
    QCCorrSettings off{};
    QCCorrSettings portrait = on;
    portrait.customScene = 12;

    QCCameraInfo camera{};
    camera.present = 1;
    camera.focalPlaneXResolution = {1, 2500, 1};
    camera.focalPlaneYResolution = {1, 2000, 1};
    camera.focalPlaneResolutionUnit = {1, 3};
    auto withIso = [&](uint16_t iso, int gain = 0) {
        QCCameraInfo c = camera;
        c.isoSpeed = {1, iso};
        if (gain)
            c.gainControl = {1, uint16_t(gain)};
        return c;
    };
    const QCCameraInfo iso1600 = withIso(1600), iso200 = withIso(200), iso200gain = withIso(200, 1),
                       iso200high = withIso(200, 2);
    struct Case {
        const char* what;
        int32_t w, h;
        const QCCameraInfo* camera;
        const QCCorrSettings* settings;
        int level;
    };
    // Without a camera the image size decides. With one, gain raises the level of a low ISO speed,
    // but a small image still holds it at 1. Portrait lifts levels below 4 to 4 and keeps 5; a
    // noiseSetting of 0 gives 0 even at ISO 1600.
    const Case cases[] = {
        {"small", 400, 300, nullptr, &on, 1},
        {"medium", 800, 600, nullptr, &on, 2},
        {"large", 2000, 1500, nullptr, &on, 3},
        {"ISO 1600", 3000, 2000, &iso1600, &on, 5},
        {"ISO 200", 3000, 2000, &iso200, &on, 0},
        {"ISO 200 low gain up", 3000, 2000, &iso200gain, &on, 3},
        {"ISO 200 high gain up", 3000, 2000, &iso200high, &on, 4},
        {"ISO 200 high gain up, small", 300, 200, &iso200high, &on, 1},
        {"portrait 0 becomes 4", 3000, 2000, &iso200, &portrait, 4},
        {"portrait keeps 5", 3000, 2000, &iso1600, &portrait, 5},
        {"portrait small", 400, 300, nullptr, &portrait, 4},
        {"off", 3000, 2000, &iso1600, &off, 0},
        {"off portrait", 3000, 2000, &iso1600, &off, 0},
    };
    for (const Case& c : cases) {
        int32_t level = -9;
        ASSERT_EQ(QCNoise_GetLevel(c.w, c.h, c.camera, c.settings, &level), 0) << c.what;
        EXPECT_EQ(level, c.level) << c.what;
    }
    int32_t untouched = -9;
    EXPECT_EQ(QCNoise_GetLevel(0, 10, nullptr, &on, &untouched), -1);
    EXPECT_EQ(QCNoise_GetLevel(10, 10, nullptr, &on, nullptr), -1);
    EXPECT_EQ(untouched, -9);

    struct AreaCase {
        uint32_t resolution;
        uint16_t unit;
        double area;
    };
    // Areas are in square micrometres. Unit 3 is the centimetre: 10000 / 2000 = 5, squared 25.
    // Unit 2 is the inch: 25400 / 5080 = 5 as well. Unit 4 still returns 1, but with area 0.
    for (AreaCase a : {AreaCase{2000, 3, 25.0}, {5080, 2, 25.0}, {2000, 4, 0.0}}) {
        QCCameraInfo c{};
        c.present = 1;
        c.focalPlaneXResolution = {1, a.resolution, 1};
        c.focalPlaneYResolution = {1, a.resolution, 1};
        c.focalPlaneResolutionUnit = {1, a.unit};
        double area = -1;
        EXPECT_EQ(QCCamera_GetPixelArea(&c, &area), 1);
        EXPECT_NEAR(area, a.area, 1e-9) << a.resolution;
    }
    // With no focal plane resolution the lens data is used: 7 mm against an equivalent of 35 mm
    // scales a 35 mm width to 7 mm, and 7000 / 4000 is 1.75 micrometres a pixel.
    QCCameraInfo focal{};
    focal.present = 1;
    focal.focalLength = {1, 70, 10};
    focal.focalLength35mm = {1, 35};
    focal.pixelWidth = 4000;
    focal.pixelHeight = 3000;
    double area = 0;
    EXPECT_EQ(QCCamera_GetPixelArea(&focal, &area), 1);
    EXPECT_NEAR(area, (7000.0 / 4000) * (7000.0 / 4000), 1e-9) << "a 7 mm wide sensor of 4000 pixels";
    focal.focalLength.denominator = 0;
    EXPECT_EQ(QCCamera_GetPixelArea(&focal, &area), 0);
    EXPECT_EQ(area, 0.0);

    struct Blend {
        int a, b, out;
    };
    // An even mix of multiply and screen comes to (a + b) / 2, so 255 and 0 give 127.5, rounded to
    // 128. The sample goes in as b and is overwritten.
    for (Blend c : {Blend{255, 255, 255}, {0, 0, 0}, {255, 0, 128}, {128, 128, 128}}) {
        int sample = c.b;
        QCNoise_MixMultiplyScreen8(c.a, &sample);
        EXPECT_EQ(sample, c.out) << c.a << ", " << c.b;
    }
}
