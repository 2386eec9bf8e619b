// LittleCMS as the outside judge: the converters and the whole transform against profiles made from the
// same numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

#include "grid_fixture.h"
#include "lcms_fixture.h"
#include "qc_color.h"
#include "qc_xform.h"

using qctest::Profiles;

namespace {

// Gives steps cubed pixels with blue changing fastest and black first. Levels are rounded: with 9
// steps, step 1 is (255 + 4) / 8 = 32 and step 8 is 255. At least two steps are needed, since the
// divisor is steps - 1.
std::vector<uint8_t> Lattice(int steps) {
    std::vector<uint8_t> px;
    for (int r = 0; r < steps; ++r)
        for (int g = 0; g < steps; ++g)
            for (int b = 0; b < steps; ++b)
                for (int v : {r, g, b})
                    px.push_back(uint8_t((v * 255 + (steps - 1) / 2) / (steps - 1)));
    return px;
}

// The source is taken as three bytes per pixel, and outBytesPerPixel has to match outType or the
// library would write past dst. Optimisation is off so that the profiles are evaluated directly
// and not through a precomputed table.
std::vector<uint8_t> LcmsRun(cmsHPROFILE in, cmsUInt32Number inType, cmsHPROFILE out, cmsUInt32Number outType,
                             const std::vector<uint8_t>& src, size_t outBytesPerPixel) {
    cmsHTRANSFORM t = cmsCreateTransform(in, inType, out, outType, INTENT_RELATIVE_COLORIMETRIC,
                                         cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
    EXPECT_NE(t, nullptr);
    size_t n = src.size() / 3;
    std::vector<uint8_t> dst(n * outBytesPerPixel);
    cmsDoTransform(t, src.data(), dst.data(), cmsUInt32Number(n));
    cmsDeleteTransform(t);
    return dst;
}

// Sizes are in bytes: a pixel takes 3 at coding 8 and 6 at any other, on either side.
std::vector<uint8_t> OursRun(const QCRgbModel& model, QCColorPair pair, const std::vector<uint8_t>& src) {
    QCColorConverter* c = nullptr;
    EXPECT_EQ(QCColor_Open(&model, &pair, &c), 0);
    size_t n = src.size() / (pair.srcCoding == 8 ? 3 : 6);
    std::vector<uint8_t> dst(n * (pair.dstCoding == 8 ? 3 : 6));
    EXPECT_EQ(QCColor_Convert(c, int(n), src.data(), dst.data()), 0);
    QCColor_Close(c);
    return dst;
}

QCRgbModel BuiltIn(int n) {
    QCRgbModel m{};
    m.builtInModel = n;
    return m;
}

// Compares byte by byte over the length of a, so b must be at least as long.
int MaxDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, double* mean = nullptr) {
    int worst = 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        int d = std::abs(int(a[i]) - int(b[i]));
        worst = std::max(worst, d);
        sum += d;
    }
    if (mean)
        *mean = sum / double(a.size());
    return worst;
}

// Runs one line of 8-bit RGB from the sRGB description to the given output primaries through an
// identity grid, so any difference comes from the engine's own steps and not from the grid's
// contents.
std::vector<uint8_t> TransformLine(const double out[3][3], const std::vector<uint8_t>& line) {
    // Must stay in scope until the transform is done, because the third stage points into it.
    TestGrid identity;
    QCColorStage stages[3] = {qctest::MatrixStage(qctest::kSrgbD50, false), qctest::MatrixStage(out, true),
                              identity.stage()};
    int pixels = int(line.size() / 3);
    QCGeometry g = lineGeometry(pixels);
    uint32_t flags = 1;
    QCXform* x = nullptr;
    EXPECT_EQ(QCXform_Create(stages, &g, &flags, &x), 0);
    std::vector<uint8_t> dst(line.size());
    if (x) {
        EXPECT_EQ(QCXform_ApplyStep(x->steps[0], 0, line.data(), dst.data()), 0);
    }
    QCXform_Release(x);
    return dst;
}

} // namespace

TEST(LcmsJudge, RgbToLabAndBackThroughTheBuiltInModels) {
    Profiles p;
    // Black is left out: the engine codes exact zero XYZ as Lab (0, 0, 0), not (0, 128, 128).
    std::vector<uint8_t> lattice = Lattice(9);
    lattice.erase(lattice.begin(), lattice.begin() + 3);
    // The order matches the built-in model numbers 1, 2 and 3.
    const cmsHPROFILE profiles[3] = {p.wide18, p.srgb, p.wide22};
    for (int model = 1; model <= 3; ++model) {
        QCRgbModel m = BuiltIn(model);
        auto theirs = LcmsRun(profiles[model - 1], TYPE_RGB_8, p.lab, TYPE_Lab_8, lattice, 3);
        auto ours = OursRun(m, {QCCS_RGB, 8, QCCS_LAB, 8}, lattice);
        EXPECT_LE(MaxDiff(ours, theirs), 1) << "model " << model;

        // Both sides start from the library's Lab values, so an error in the first direction can't
        // add to the one measured here.
        auto theirsBack = LcmsRun(p.lab, TYPE_Lab_8, profiles[model - 1], TYPE_RGB_8, theirs, 3);
        auto oursBack = OursRun(m, {QCCS_LAB, 8, QCCS_RGB, 8}, theirs);
        EXPECT_LE(MaxDiff(oursBack, theirsBack), 1) << "model " << model;
    }
}

TEST(LcmsJudge, XyzAndLch) {
    Profiles p;
    std::vector<uint8_t> lattice = Lattice(9);
    lattice.erase(lattice.begin(), lattice.begin() + 3);
    const size_t n = lattice.size() / 3;
    QCRgbModel m = BuiltIn(2);
    // The references are taken as doubles so that they are rounded once only, in level below,
    // before they are compared with the engine's bytes.
    cmsHTRANSFORM toXyz = cmsCreateTransform(p.srgb, TYPE_RGB_8, p.xyz, TYPE_XYZ_DBL,
                                             INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
    cmsHTRANSFORM toLab = cmsCreateTransform(p.srgb, TYPE_RGB_8, p.lab, TYPE_Lab_DBL,
                                             INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
    std::vector<cmsCIEXYZ> xyz(n);
    std::vector<cmsCIELab> lab(n);
    cmsDoTransform(toXyz, lattice.data(), xyz.data(), cmsUInt32Number(n));
    cmsDoTransform(toLab, lattice.data(), lab.data(), cmsUInt32Number(n));
    cmsDeleteTransform(toXyz);
    cmsDeleteTransform(toLab);

    auto oursXyz = OursRun(m, {QCCS_RGB, 8, QCCS_XYZ, 8}, lattice);
    auto oursLch = OursRun(m, {QCCS_RGB, 8, QCCS_LCH, 8}, lattice);
    // Rounds to the nearest level and clamps: 0.5 at scale 255 gives 128. The clamp also covers
    // chroma, where 100 is full scale and 120 would otherwise give 306.
    auto level = [](double v, double scale) { return int(std::clamp(v * scale + 0.5, 0.0, 255.0)); };
    for (size_t i = 0; i < n; ++i) {
        const double ref[3] = {xyz[i].X, xyz[i].Y, xyz[i].Z};
        for (int k = 0; k < 3; ++k)
            ASSERT_LE(std::abs(oursXyz[3 * i + k] - level(ref[k], 255)), 1) << i << " XYZ " << k;
        cmsCIELCh lch;
        cmsLab2LCh(&lch, &lab[i]);
        ASSERT_LE(std::abs(oursLch[3 * i] - level(lch.L / 100, 255)), 1) << i;
        ASSERT_LE(std::abs(oursLch[3 * i + 1] - level(lch.C / 100, 255)), 1) << i;
        if (lch.C < 3)
            continue; // the hue of a near-grey is not defined
        // Hue is coded with 359 degrees as full scale, and it wraps: 359.5 and 0.2 degrees are
        // close neighbours but get levels 255 and 0. A difference of 254 or more therefore counts
        // as agreement.
        int d = std::abs(oursLch[3 * i + 2] - level(lch.h / 359, 255));
        ASSERT_TRUE(d <= 1 || d >= 254) << i << " hue " << lch.h;
    }
}

// Worst and mean level differences, split by whether the reference channel is dark (below 16): there the
// 1/2.2 power turns the matrix fits' residue of about 1e-4 in linear light into a few levels.
struct Agreement {
    int worstBright = 0, worstDark = 0;
    double mean = 0;
};
Agreement Compare(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& reference) {
    Agreement a;
    for (size_t i = 0; i < ours.size(); ++i) {
        int d = std::abs(int(ours[i]) - int(reference[i]));
        // The reference decides the class, not the engine's value: 15 counts as dark and 16 as
        // bright, whatever came out. The name refers to the chosen field, so the next line updates
        // the result in place.
        int& worst = reference[i] < 16 ? a.worstDark : a.worstBright;
        worst = std::max(worst, d);
        a.mean += d;
    }
    a.mean /= double(ours.size());
    return a;
}

TEST(LcmsJudge, WholeTransformAgainstTheProfiles) {
    Profiles p;
    // Black stays in this time, and 17 steps give 4913 pixels in one line.
    const std::vector<uint8_t> lattice = Lattice(17);
    Agreement wide = Compare(TransformLine(qctest::kWideD50, lattice),
                             LcmsRun(p.srgb, TYPE_RGB_8, p.wide22, TYPE_RGB_8, lattice, 3));
    EXPECT_LE(wide.worstBright, 3);
    EXPECT_LE(wide.worstDark, 4);
    EXPECT_LE(wide.mean, 1.0);

    // With the same primaries and exponent at both ends the transform should return its input, so
    // the line is its own reference and the bright and mean limits can be tighter.
    Agreement same = Compare(TransformLine(qctest::kSrgbD50, lattice), lattice);
    EXPECT_LE(same.worstBright, 1);
    EXPECT_LE(same.worstDark, 4);
    EXPECT_LE(same.mean, 0.25);
}

#ifdef VKR_TRANSICC
TEST(LcmsJudge, TransiccAgreesOnTheFixtureProfile) {
    Profiles p;
    // The process id keeps test runs at the same time from overwriting each other's files.
    auto path = std::filesystem::temp_directory_path() / ("qc_srgb_" + std::to_string(::getpid()) + ".icc");
    ASSERT_TRUE(cmsSaveProfileToFile(p.srgb, path.c_str()));
    const int colours[][3] = {{255, 0, 0}, {0, 128, 255}, {200, 180, 40}, {128, 128, 128}};
    std::string input;
    for (auto& c : colours)
        input += std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]) + "\n";
    auto inFile = path;
    inFile.replace_extension(".txt");
    FILE* f = std::fopen(inFile.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(input.c_str(), f);
    std::fclose(f);
    std::string cmd = std::string(VKR_TRANSICC) + " -t1 -n -i" + path.string() + " -o*Lab < " +
                      inFile.string() + " 2>/dev/null";
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<double> values;
    double v;
    char word[64];
    // The output mixes words with numbers; a token that does not begin as a number is passed over.
    // The width of 63 leaves room in word for the closing zero.
    while (std::fscanf(pipe, "%63s", word) == 1)
        if (std::sscanf(word, "%lf", &v) == 1)
            values.push_back(v);
    pclose(pipe);
    // Both files go before the number of values is asserted, so a short output leaves nothing
    // behind.
    std::filesystem::remove(path);
    std::filesystem::remove(inFile);
    ASSERT_GE(values.size(), 12u);
    // Keeps the last twelve numbers, three for each of the four colours, and drops any printed
    // before them. The size check above keeps the end of this range from falling before its start.
    values.erase(values.begin(), values.end() - 12);

    QCRgbModel m = BuiltIn(2);
    QCColorPair pair{QCCS_RGB, 8, QCCS_LAB, 16};
    QCColorConverter* c = nullptr;
    ASSERT_EQ(QCColor_Open(&m, &pair, &c), 0);
    for (int i = 0; i < 4; ++i) {
        uint8_t src[3] = {uint8_t(colours[i][0]), uint8_t(colours[i][1]), uint8_t(colours[i][2])};
        uint8_t dst[6];
        ASSERT_EQ(QCColor_Convert(c, 1, src, dst), 0);
        // Undoes the 16-bit coding: lightness spans 0 to 100, and a and b span -128 to 127. A
        // neutral 32896 gives 32896 / 65535 * 255 - 128 = 0.
        double L = (dst[0] | dst[1] << 8) / 65535.0 * 100;
        double a = (dst[2] | dst[3] << 8) / 65535.0 * 255 - 128;
        double b = (dst[4] | dst[5] << 8) / 65535.0 * 255 - 128;
        EXPECT_NEAR(L, values[3 * i], 0.2) << i;
        EXPECT_NEAR(a, values[3 * i + 1], 0.3) << i;
        EXPECT_NEAR(b, values[3 * i + 2], 0.3) << i;
    }
    QCColor_Close(c);
}
#endif
