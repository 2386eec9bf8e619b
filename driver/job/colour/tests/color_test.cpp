/*
 * Pins the colour converter's results to worked numbers, first through open, convert and close,
 * then through the pixel-storing code, the YCC kernels and the one-call helpers. Conv carries most
 * of the converter cases: its constructor opens a converter, run sends one pixel through it, and
 * its destructor closes it. Several checks read the opened converter's own matrix and gamma, so
 * they depend on its layout as well as its results. The round trips have no fixed numbers; they
 * compare a colour with itself after passing through another space.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "fault_guard.h"
#include "qc_color.h"

namespace {

// The matrix, gamma and remaining fields stay zero, so apart from the flag the model number is all
// the description the converter gets.
QCRgbModel builtIn(int model, int invert = 0) {
    QCRgbModel m{};
    m.builtInModel = model;
    m.invert = invert;
    return m;
}

const QCWhiteSpec kD50Spec = {1, {}, {}, {}};

// Converts one pixel; samples are bytes at coding 8 and words otherwise.
struct Conv {
    // Starts null, so that an open which is refused and leaves it alone gives the destructor
    // nothing to close.
    QCColorConverter* c = nullptr;
    int rc;
    QCColorPair pair;
    // A constructor can't use the ASSERT macros, so the result is kept in rc for the test to check
    // before it calls run.
    Conv(const void* params, QCColorPair p) : pair(p) { rc = QCColor_Open(params, &pair, &c); }
    ~Conv() {
        if (c)
            QCColor_Close(c);
    }
    std::vector<int> run(std::vector<int> in) const {
        // Six bytes hold three words, the larger of the two pixel sizes.
        uint8_t src[6] = {}, dst[6] = {};
        for (int i = 0; i < 3; ++i) {
            // Words go in low byte first: 300 is stored as the bytes 44 and 1.
            if (pair.srcCoding == QCSC_8BIT)
                src[i] = uint8_t(in[i]);
            else
                src[2 * i] = uint8_t(in[i]), src[2 * i + 1] = uint8_t(in[i] >> 8);
        }
        EXPECT_EQ(QCColor_Convert(c, 1, src, dst), 0);
        std::vector<int> out(3);
        // Any coding other than 8 is read back as words, so the hue codings -1 and -2 yield plain
        // numbers such as 239.
        for (int i = 0; i < 3; ++i)
            out[i] = pair.dstCoding == QCSC_8BIT ? dst[i] : dst[2 * i] | (dst[2 * i + 1] << 8);
        return out;
    }
};

using V = std::vector<int>;

} // namespace

TEST(ColorConverter, WorkedCases) {
    // The parameters are passed as an untyped pointer, so their type must suit the pair: in this
    // table the pairs joining RGB to Lab or Luv get an RGB model, those joining XYZ to Lab or Luv
    // get a white specification, and the rest get null.
    QCRgbModel m2 = builtIn(2);
    struct Case {
        const char* what;
        const void* params;
        QCColorPair pair;
        V in, out;
    };
    // Zero needs care in several rows. Zero XYZ is expected as Lab 0, 0, 0, while black in Luv
    // keeps its neutral 128, 128. Lightness 0 must give black whatever the other two samples hold.
    // A grey has no hue of its own, and LCh codes it as the top level, 255 or 65535. At 16 bits a
    // level is multiplied by 257: 128 becomes 32896.
    const Case cases[] = {
        {"white to Lab", &m2, {QCCS_RGB, 8, QCCS_LAB, 8}, {255, 255, 255}, {255, 128, 128}},
        {"zero XYZ to Lab 8", &kD50Spec, {QCCS_XYZ, 8, QCCS_LAB, 8}, {0, 0, 0}, {0, 0, 0}},
        {"zero XYZ to Lab 16", &kD50Spec, {QCCS_XYZ, 16, QCCS_LAB, 16}, {0, 0, 0}, {0, 0, 0}},
        {"zero XYZ to Lab hue coding", &kD50Spec, {QCCS_XYZ, 16, QCCS_LAB, -1}, {0, 0, 0}, {0, 0, 0}},
        {"Lab L 0 to RGB black", &m2, {QCCS_LAB, 8, QCCS_RGB, 8}, {0, 200, 40}, {0, 0, 0}},
        {"grey LCh hue at 8", nullptr, {QCCS_LAB, 8, QCCS_LCH, 8}, {128, 128, 128}, {128, 0, 255}},
        {"grey LCh hue at 16", nullptr, {QCCS_LAB, 8, QCCS_LCH, 16}, {128, 128, 128}, {32896, 0, 65535}},
        {"HSB red", nullptr, {QCCS_RGB, 8, QCCS_HSB, -2}, {255, 0, 0}, {0, 255, 255}},
        {"HSB blue", nullptr, {QCCS_RGB, 8, QCCS_HSB, -2}, {0, 0, 255}, {239, 255, 255}},
        {"HSB percent", nullptr, {QCCS_RGB, 8, QCCS_HSB, -1}, {0, 0, 255}, {239, 100, 100}},
        {"Luv of black", &m2, {QCCS_RGB, 8, QCCS_LUV, 8}, {0, 0, 0}, {0, 128, 128}},
        {"Luv lightness 0", &kD50Spec, {QCCS_LUV, 8, QCCS_XYZ, 8}, {0, 77, 200}, {0, 0, 0}},
        {"reserved copies", nullptr, {QCCS_RESERVED7, 8, QCCS_RESERVED7, 8}, {1, 2, 3}, {1, 2, 3}},
        {"Lab to Lab copies", nullptr, {QCCS_LAB, 8, QCCS_LAB, 8}, {10, 20, 30}, {10, 20, 30}},
    };
    for (const Case& c : cases) {
        Conv conv(c.params, c.pair);
        // Stops before run, which would otherwise convert through a converter that did not open.
        ASSERT_EQ(conv.rc, 0) << c.what;
        EXPECT_EQ(conv.run(c.in), c.out) << c.what;
    }
}

TEST(ColorConverter, OpeningRules) {
    QCColorConverter* c = nullptr;
    // The Lab to LCh pair below opens with the same null parameters, so the refusal comes from the
    // LCh to LCh pair and not from the missing parameters.
    QCColorPair lchLch{QCCS_LCH, 8, QCCS_LCH, 8};
    EXPECT_EQ(QCColor_Open(nullptr, &lchLch, &c), QCCOLOR_ERR_ARG);
    EXPECT_EQ(c, nullptr);
    QCColorPair labLch{QCCS_LAB, 8, QCCS_LCH, 8};
    ASSERT_EQ(QCColor_Open(nullptr, &labLch, &c), 0);
    EXPECT_EQ(QCColor_Close(c), 0);
    // Space numbers are checked at both ends, 9 on the output side and -1 on the input side, and
    // give the space code rather than the argument code.
    QCColorPair bad{QCCS_RGB, 8, 9, 8};
    EXPECT_EQ(QCColor_Open(nullptr, &bad, &c), QCCOLOR_ERR_SPACE);
    QCColorPair negative{-1, 8, QCCS_RGB, 8};
    EXPECT_EQ(QCColor_Open(nullptr, &negative, &c), QCCOLOR_ERR_SPACE);
    EXPECT_EQ(QCColor_Close(nullptr), QCCOLOR_ERR_ARG);

    Conv rgb(nullptr, {QCCS_RGB, 8, QCCS_HSB, 8});
    // One buffer can serve as source and destination because each call that uses it is expected to
    // be refused.
    uint8_t px[3] = {};
    EXPECT_EQ(QCColor_Convert(rgb.c, 0, px, px), QCCOLOR_ERR_ARG);
    EXPECT_EQ(QCColor_Convert(rgb.c, 1, nullptr, px), QCCOLOR_ERR_ARG);
    EXPECT_EQ(QCColor_Convert(nullptr, 1, px, px), QCCOLOR_ERR_ARG);

    // Opening and converting fail separately: this pair opens, and only the conversion reports
    // that there is no route.
    QCRgbModelRsv withReserved{builtIn(2), {}};
    Conv reserved(&withReserved, {QCCS_RGB, 8, QCCS_RESERVED7, 8});
    ASSERT_EQ(reserved.rc, 0) << "the pair table admits the reserved space";
    EXPECT_EQ(QCColor_Convert(reserved.c, 1, px, px), QCCOLOR_ERR_NOROUTE);
}

TEST(ColorConverter, ModelInversion) {
    // A built-in model from Lab to RGB is inverted without the flag.
    QCRgbModel m2 = builtIn(2);
    Conv back(&m2, {QCCS_LAB, 8, QCCS_RGB, 8});
    EXPECT_EQ(back.run({255, 128, 128}), (V{255, 255, 255}));
    // The exponent is inverted along with the matrix by exchanging its two terms, so 22/10 becomes
    // 10/22.
    EXPECT_EQ(back.c->gamma.num, 10);
    EXPECT_EQ(back.c->gamma.den, 22);

    // The same matrix given in full with invert 0 runs forwards.
    QCRgbModel full{};
    full.rows = full.columns = 3;
    const int32_t srgb[3][3] = {{43607, 38515, 14307}, {22249, 71687, 6061}, {1392, 9708, 71410}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            full.matrix[i][j] = {srgb[i][j], 100000};
    full.gamma = {22, 10};
    full.whiteKind = 1;
    // Same pair as above, so the only difference is how the model is described; the untouched
    // first entry and the gamma of 22/10 show that nothing was inverted.
    Conv forwards(&full, {QCCS_LAB, 8, QCCS_RGB, 8});
    EXPECT_EQ(forwards.c->matrix[0][0].num, 43607);
    EXPECT_EQ(forwards.c->gamma.num, 22);
    EXPECT_NE(forwards.run({128, 150, 90}), back.run({128, 150, 90}));

    // A singular or non-3x3 matrix is kept; the gamma is still exchanged and the converter opens.
    QCRgbModel singular = full;
    singular.invert = 1;
    // A third row of zeros makes the determinant 0, so there is no inverse to store.
    for (int j = 0; j < 3; ++j)
        singular.matrix[2][j] = {0, 1};
    Conv kept(&singular, {QCCS_LAB, 8, QCCS_RGB, 8});
    ASSERT_EQ(kept.rc, 0);
    EXPECT_EQ(std::memcmp(kept.c->matrix, singular.matrix, sizeof(singular.matrix)), 0);
    EXPECT_EQ(kept.c->gamma.num, 10);
    QCRgbModel wide = full;
    wide.invert = 1;
    wide.columns = 4;
    // A return of 0 means that nothing was inverted, and the entries must then be unchanged to the
    // byte.
    EXPECT_EQ(QCColor_InvertMatrix(&wide), 0);
    EXPECT_EQ(std::memcmp(wide.matrix, full.matrix, sizeof(full.matrix)), 0);
    QCRgbModel zeroDen = full;
    // A zero denominator must be noticed before the entry is divided out; it also gives 0.
    zeroDen.matrix[1][1].den = 0;
    EXPECT_EQ(QCColor_InvertMatrix(&zeroDen), 0);

    // An inverted entry is the inverse truncated to 1/100000.
    QCRgbModel diag{};
    diag.rows = diag.columns = 3;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            diag.matrix[i][j] = {i == j ? 3 : 0, 1};
    // The diagonal 3/1 inverts to 33333/100000, and the zeros beside it stay 0.
    EXPECT_EQ(QCColor_InvertMatrix(&diag), 1);
    EXPECT_EQ(diag.matrix[0][0].num, 33333);
    EXPECT_EQ(diag.matrix[0][0].den, 100000);
    EXPECT_EQ(diag.matrix[0][1].num, 0);
}

TEST(ColorConverter, KernelIdentitiesAndStoring) {
    double out[3];
    for (double y : {0.0, 0.25, 0.7, 1.0}) {
        // Chroma 0.5 is neutral, so all three outputs must equal the luma.
        const double ycc[3] = {y, 0.5, 0.5};
        QCSpace_YccToRgb(ycc, out);
        for (double v : out)
            EXPECT_DOUBLE_EQ(v, y);
        const double grey[3] = {y, y, y};
        QCSpace_RgbToYcc(grey, out);
        EXPECT_NEAR(out[0], y, 1e-12);
        // The chroma of a grey falls short of 0.5 by a millionth of its level: 0.499999 for white.
        // The tolerance is far finer than that offset, so rounding the kernel's coefficients
        // differently would fail here.
        EXPECT_NEAR(out[1], 0.5 - 0.000001 * y, 1e-12);
        EXPECT_NEAR(out[2], 0.5 - 0.000001 * y, 1e-12);
    }
    // No NaN reaches an integer; infinities clamp.
    uint8_t px[6];
    const double odd[3] = {NAN, INFINITY, -INFINITY};
    QCColor_StorePixel(odd, px, QCSC_8BIT);
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[1], 255);
    EXPECT_EQ(px[2], 0);
    QCColor_StorePixel(odd, px, QCSC_16BIT);
    // Stored words are low byte first, and the shift binds tighter than the OR.
    EXPECT_EQ(px[0] | px[1] << 8, 0);
    EXPECT_EQ(px[2] | px[3] << 8, 65535);
    // In this coding the first sample is scaled to 359 and the other two to 100, after clamping:
    // 0.5 gives 50, and 2.0 gives 100 instead of 200.
    const double hue[3] = {1.0, 0.5, 2.0};
    QCColor_StorePixel(hue, px, QCSC_HUE_PERCENT);
    EXPECT_EQ(px[0] | px[1] << 8, 359);
    EXPECT_EQ(px[2] | px[3] << 8, 50);
    EXPECT_EQ(px[4] | px[5] << 8, 100);
}

TEST(ColorConverter, RoundTripsComeBackWithinOneLevel) {
    QCRgbModel m2 = builtIn(2);
    struct Space {
        const char* name;
        int space;
        const void* params;
    };
    const Space spaces[] = {{"Luv", QCCS_LUV, &m2},
                            {"HLS", QCCS_HLS, nullptr},
                            {"HSB", QCCS_HSB, nullptr},
                            {"YCC", QCCS_YCC, nullptr}};
    std::vector<V> colours;
    for (int v = 0; v < 256; ++v)
        colours.push_back({v, v, v});
    // Five steps per channel, 64 to 192, add 125 colours to the 256 greys and keep clear of the
    // ends of the range.
    for (int r = 64; r <= 192; r += 32)
        for (int g = 64; g <= 192; g += 32)
            for (int b = 64; b <= 192; b += 32)
                colours.push_back({r, g, b});
    for (const Space& s : spaces) {
        // The middle space is coded at 16 bits so that its own rounding takes up little of the one
        // level allowed after the return to 8 bits.
        Conv there(s.params, {QCCS_RGB, 8, s.space, 16});
        Conv back(s.params, {s.space, 16, QCCS_RGB, 8});
        ASSERT_EQ(there.rc, 0);
        ASSERT_EQ(back.rc, 0);
        for (const V& c : colours) {
            V mid = there.run(c);
            // Saturated blues leave the Luv coding's range and are clipped there.
            if (mid[1] == 0 || mid[1] == 65535 || mid[2] == 0 || mid[2] == 65535)
                continue;
            V r = back.run(mid);
            for (int i = 0; i < 3; ++i)
                ASSERT_LE(std::abs(r[i] - c[i]), 1) << s.name << " " << c[0] << "," << c[1] << "," << c[2]
                                                    << " channel " << i << " gives " << r[i];
        }
    }
}

TEST(ColorHelpers, WorkedCases) {
    QCRgbModel model{};
    // Row by row, with a fraction and a negative in the first row so that scaling and sign both
    // show.
    const double values[9] = {0.5, -0.25, 0, 0, 1, 0, 0, 0, 1};
    QCMatrixDesc desc{3, 3, values};
    ASSERT_EQ(QCColor_BuildRgbModel(&desc, 1.8, 1, &model), 0);
    // Entries become fractions over 65536: 0.5 gives 32768 and -0.25 gives -16384. The gamma is
    // cut, not rounded, since 1.8 * 65536 is 117964.8 and 117964 is expected.
    EXPECT_EQ(model.matrix[0][0].num, 32768);
    EXPECT_EQ(model.matrix[0][0].den, 65536);
    EXPECT_EQ(model.matrix[0][1].num, -16384);
    EXPECT_EQ(model.gamma.num, 117964);
    EXPECT_EQ(model.gamma.den, 65536);
    EXPECT_EQ(model.invert, 1);
    EXPECT_EQ(model.whiteKind, 1);
    EXPECT_EQ(model.builtInModel, 0);

    QCRgbModel untouched;
    // A pattern other than zero in every byte makes any write by the refused call visible, even a
    // write of zeros.
    std::memset(&untouched, 0x5A, sizeof(untouched));
    QCRgbModel copy = untouched;
    QCMatrixDesc five{3, 5, values};
    EXPECT_EQ(QCColor_BuildRgbModel(&five, 2.2, 0, &untouched), QCHELP_ERR_ARG);
    EXPECT_EQ(std::memcmp(&untouched, &copy, sizeof(copy)), 0);

    double m[9], gamma;
    EXPECT_EQ(QCColor_GetSrgbModel(m, nullptr), QCHELP_ERR_ARG);
    ASSERT_EQ(QCColor_GetSrgbModel(m, &gamma), 0);
    // The nine values come row by row, so index 0 is red's share of X and index 8 is blue's share
    // of Z.
    EXPECT_DOUBLE_EQ(m[0], 0.43607);
    EXPECT_DOUBLE_EQ(m[8], 0.7141);
    EXPECT_DOUBLE_EQ(gamma, 2.2);

    struct HsbCase {
        int r, g, b, h, s, v;
    };
    const HsbCase hsb[] = {{255, 0, 0, 0, 255, 255}, {0, 0, 255, 239, 255, 255}, {90, 90, 90, 0, 0, 90}};
    for (const HsbCase& c : hsb) {
        // Starting at -1 tells an output that was never written from a true 0, which red's hue and
        // the grey's hue and saturation expect.
        int32_t h = -1, s = -1, v = -1;
        ASSERT_EQ(QCColor_RgbToHsbOnce(c.r, c.g, c.b, &h, &s, &v), 0);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(s, c.s);
        EXPECT_EQ(v, c.v);
    }
    EXPECT_EQ(QCColor_RgbToHsbOnce(1, 2, 3, nullptr, nullptr, nullptr), QCHELP_ERR_ARG);

    uint8_t r = 0, g = 0, b = 0;
    ASSERT_EQ(QCColor_LabToRgbOnce(255, 128, 128, &r, &g, &b, nullptr, 0), 0);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 255);
    EXPECT_EQ(b, 255);
    EXPECT_EQ(QCColor_LabToRgbOnce(255, 128, 128, nullptr, &g, &b, nullptr, 0), QCHELP_ERR_ARG);
    int32_t o0, o1, o2;
    EXPECT_EQ(QCColor_ConvertTriple8(nullptr, 1, 2, 3, &o0, &o1, &o2), QCHELP_ERR_ARG);

    // The four converters open and Lab round-trips through RGB and HSB.
    QCColorConverter* toLab = QCColor_OpenRgbToLab(nullptr, 0);
    QCColorConverter* toRgb = QCColor_OpenLabToRgb(nullptr, 0);
    QCColorConverter* hsbLab = QCColor_OpenHsbToLab(nullptr, 0);
    QCColorConverter* labHsb = QCColor_OpenLabToHsb(nullptr, 0);
    ASSERT_TRUE(toLab && toRgb && hsbLab && labHsb);
    int32_t l, a, bb, h, s, v, l2, a2, b2;
    ASSERT_EQ(QCColor_ConvertTriple8(toLab, 200, 120, 60, &l, &a, &bb), 0);
    ASSERT_EQ(QCColor_ConvertTriple8(labHsb, l, a, bb, &h, &s, &v), 0);
    // This call takes its outputs before its inputs, the reverse of the other triple calls here.
    ASSERT_EQ(QCColor_ConvertTriple16To8(hsbLab, &l2, &a2, &b2, h, s, v), 0);
    EXPECT_NEAR(l2, l, 1);
    // The a and b samples get 2 levels where lightness gets 1, because the trip through HSB rounds
    // them twice.
    EXPECT_NEAR(a2, a, 2);
    EXPECT_NEAR(b2, bb, 2);
    ASSERT_EQ(QCColor_ConvertTriple8To16(toRgb, l, a, bb, &o0, &o1, &o2), 0);
    EXPECT_NEAR(o0, 200, 1);
    EXPECT_NEAR(o1, 120, 1);
    EXPECT_NEAR(o2, 60, 1);
    for (QCColorConverter* c : {toLab, toRgb, hsbLab, labHsb})
        QCColor_Close(c);
}

TEST(ColorHelpers, Percentile) {
    uint32_t hist[256] = {};
    hist[10] = 500;
    for (double p : {0.0, 1.0, 50.0, 99.9})
        EXPECT_EQ(QCHist_FindPercentile(hist, 500, p), 10) << p;
    // The answer is the first bin where the running count exceeds the given share of the total. At
    // 100 percent no count can exceed the total, and the result falls back to 0.
    EXPECT_EQ(QCHist_FindPercentile(hist, 500, 100.0), 0);
    EXPECT_EQ(QCHist_FindPercentile(nullptr, 500, 10.0), 0);
    uint32_t spread[256] = {};
    spread[3] = 10;
    spread[7] = 10;
    spread[200] = 80;
    EXPECT_EQ(QCHist_FindPercentile(spread, 100, 0.0), 3);
    // The running counts are 10 at bin 3, 20 at bin 7 and 100 at bin 200. Ten percent is a count
    // of 10, which bin 3 only equals, so the answer is 7; twenty percent moves on to 200 in the
    // same way.
    EXPECT_EQ(QCHist_FindPercentile(spread, 100, 10.0), 7);
    EXPECT_EQ(QCHist_FindPercentile(spread, 100, 20.0), 200);
}
