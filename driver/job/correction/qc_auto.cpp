/*
 * Works out the correction amounts of a photo from its sampled statistics and writes them below
 * ".Manual", with the scene figures below ".Calculation". The scene confidences are settled first
 * and stored in the summary, where the steps look to decide whether they apply. A QCAuto step
 * computes an amount, and for the tone and colour steps a QCSim step then applies it to the
 * summary, so that later steps measure the picture as already corrected. The order of the steps is
 * therefore part of the result, and a summary that has been through a run no longer holds the
 * sampled values. A step returning a non-zero code ends the run.
 */
#include "qc_auto.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "qc_curves.h"
#include "qc_scene.h"

namespace {

// A confidence of 1 counts as much as 100 here, and several flags can be set at once, which is why
// the steps test portrait separately.
struct Scene {
    bool std, por, sce, nig;
    explicit Scene(const QCSampleSummary& s)
        : std(s.standardConfidence != 0), por(s.portraitConfidence != 0), sce(s.sceneryConfidence != 0),
          nig(s.nightConfidence != 0) {}
};

// Vouches for the four blocks only; the face list inside the summary may still be null and is
// tested where it is used.
bool valid(const QCAnalysis* a) {
    return a && a->summary && a->presets && a->control && a->imageInfo;
}

// A fitted spline through up to four points.
struct Spline {
    // Room for four points; the constructor does not check the count, so a longer list would run
    // past the arrays.
    int32_t xs[4], ys[4];
    double z[4];
    int n;
    bool ok;
    Spline(std::initializer_list<std::pair<int32_t, int32_t>> points) : n(int(points.size())) {
        int i = 0;
        for (auto [x, y] : points)
            xs[i] = x, ys[i] = y, ++i;
        // The result must be tested before the curve is evaluated, since z holds no fit otherwise;
        // applySpline does this.
        ok = QCSpline_Fit(xs, ys, z, n) == 0;
    }
    int32_t operator()(int32_t x) const { return QCSpline_Eval(xs, ys, z, n, x); }
};

// Every colour statistic of the summary, one channel (0 y, 1 r, 2 g, 3 b) or all (-1): stat(v) for the
// bytes, face(v) for the 32-bit face colours.
template <typename Stat, typename Face> void update(QCSampleSummary& s, int channel, Stat stat, Face face) {
    // Each pointer is to a record's y byte and is indexed 0 to 3 below, so the colour type must
    // keep y, r, g and b as adjacent bytes in that order.
    std::vector<uint8_t*> records = {&s.white.y, &s.black.y, &s.balanceColor.y, &s.skin.y,
                                     &s.sky.y,   &s.green.y, &s.red.y};
    for (int i = 0; i < QC_AREA_GRID; ++i) {
        records.push_back(&s.areaAverage[i].y);
        records.push_back(&s.areaMedian[i].y);
    }
    // The result is cut to a byte, so stat has to deliver 0 to 255 itself.
    for (uint8_t* r : records)
        for (int c = 0; c < 4; ++c)
            if (channel < 0 || channel == c)
                r[c] = uint8_t(stat(int32_t(r[c])));
    // Face colours are wider than a byte and are stored as face returns them, so they may leave 0
    // to 255 after a spline.
    if (s.faces)
        for (int f = 0; f < s.faceCount; ++f) {
            int32_t* v[4] = {&s.faces[f].y, &s.faces[f].r, &s.faces[f].g, &s.faces[f].b};
            for (int c = 0; c < 4; ++c)
                if (channel < 0 || channel == c)
                    *v[c] = face(*v[c]);
        }
}

bool within(int v, int lo, int hi) {
    return v >= lo && v <= hi;
}

} // namespace

// Whole root, rounded down: 30 gives 5. Zero and negative values give 0.
int32_t QCAuto_Sqrt(int64_t v) {
    return v <= 0 ? 0 : int32_t(std::sqrt(double(v)));
}

// Takes 2 to 16 points, the upper limit being the size of z. On false, out is left untouched.
bool QCAuto_SplineAt(const int32_t* xs, const int32_t* ys, int n, int32_t x, int32_t* out) {
    double z[16];
    if (n < 2 || n > 16 || QCSpline_Fit(xs, ys, z, n) != 0)
        return false;
    *out = QCSpline_Eval(xs, ys, z, n, x);
    return true;
}

// Bounds how far the level step can stretch. The white point becomes the brightest channel but no
// less than the limit, the black point the darkest channel but no more than its limit. With a
// limit of 240 and a brightest channel of 200, white is 240, so at level 5 the highlight amount is
// 15 instead of 55.
int QCAuto_LimitLevels(QCAnalysis* a) {
    if (!valid(a))
        return QCAUTO_ERR_ARG;
    QCSampleSummary& s = *a->summary;
    const QCPresetParams& p = *a->presets;
    int white = std::max({s.white.y, s.white.r, s.white.g, s.white.b});
    int black = std::min({s.black.y, s.black.r, s.black.g, s.black.b});
    if (p.yMinLimit < black)
        black = p.yMinLimit;
    // A night scene without portrait has its white limit lowered by 20, which allows a stronger
    // highlight stretch.
    int bound = s.portraitConfidence == 0 && s.nightConfidence != 0 ? p.yMaxLimit - 20 : p.yMaxLimit;
    if (white < bound)
        white = bound;
    // Only y is replaced. The channels keep their sampled values, which the white balance later
    // compares with y.
    s.white.y = uint8_t(white);
    s.black.y = uint8_t(black);
    return 0;
}

// Fills entry 0 alone; entries 1 to 3 of highlight belong to the white balance step. Returning 0
// with all amounts at zero means that no correction applies.
int QCAuto_Level(const QCAnalysis* a, int32_t shadow[4], int32_t highlight[4]) {
    if (!valid(a) || !shadow || !highlight)
        return QCAUTO_ERR_ARG;
    std::fill_n(shadow, 4, 0);
    std::fill_n(highlight, 4, 0);
    const QCSampleSummary& s = *a->summary;
    const QCControlParams& c = *a->control;
    if (c.contrast == 0 ||
        !(s.standardConfidence || s.portraitConfidence || s.sceneryConfidence || s.nightConfidence))
        return 0;
    // Level 5 is full strength: a black point of 20 at level 3 gives 12. Custom scene 2 takes a
    // fixed -5, which raises the shadows instead of cutting them.
    shadow[0] = c.customScene == 2 ? -5 : QCClamp127(s.black.y * c.level / 5);
    highlight[0] = QCClamp127((255 - s.white.y) * c.level / 5);
    // In this mode a white share of 1 to 50 keeps the highlights unstretched.
    if (c.whiteMode == 1 && within(s.whiteShare, 1, 50))
        highlight[0] = 0;
    return 0;
}

// Maps shadow to 0 and 255 - highlight to about 255. With 10 and 15 the range is 230, k = 65025 /
// 230 = 282 and e = -11, so 10 becomes 0 and 240 becomes -11 + 265 = 254.
int QCSim_ApplyLevel(QCAnalysis* a, const int32_t shadow[4], const int32_t highlight[4]) {
    if (!valid(a) || !shadow || !highlight)
        return QCAUTO_ERR_ARG;
    // An empty range would divide by zero below; the statistics are then left alone and the step
    // still succeeds.
    int range = 255 - highlight[0] - shadow[0];
    if (range <= 0)
        return 0;
    // 65025 is 255 * 255, so k is the slope in 255ths and has to be divided by 255 wherever it is
    // used.
    int32_t k = 65025 / range, e = -(shadow[0] * k) / 255;
    auto f = [&](int32_t v) { return QCClamp255(e + int64_t(k) * v / 255); };
    QCSampleSummary& s = *a->summary;
    update(s, -1, f, f);
    // Spread and saturation are scaled by the slope but not moved by e, because an offset does not
    // change a spread.
    s.yStd = uint8_t(std::min<int64_t>(int64_t(k) * s.yStd / 255, 255));
    s.saturationLevel = uint8_t(std::min<int64_t>(int64_t(k) * s.saturationLevel / 255, 255));
    return 0;
}

// Computes the S-curve amount from the spread that the level step has already stretched. Portrait
// scenes get none.
int QCAuto_Contrast(const QCAnalysis* a, int32_t* contrast) {
    if (!valid(a) || !contrast)
        return QCAUTO_ERR_ARG;
    *contrast = 0;
    Scene sc(*a->summary);
    const QCPresetParams& p = *a->presets;
    if (a->control->contrast == 0 || sc.por || !(sc.std || sc.sce || sc.nig))
        return 0;
    int32_t c = 0;
    // Only a spread below the limit asks for contrast. A limit of 60, a spread of 44 and a
    // coefficient of 10 give 4 * 10 / 4 = 10 before the level is applied.
    if (a->summary->yStd < p.yStdLimit)
        c = QCAuto_Sqrt(p.yStdLimit - a->summary->yStd) * p.sCurveCoefficient / 4;
    *contrast = QCClamp127(int64_t(c) * a->control->level / 5);
    return 0;
}

// Runs a spline over the statistics: bytes clamped, face values as they come.
static int applySpline(QCAnalysis* a, int channel, const Spline& f) {
    // Tested before the update, so a failed fit leaves the statistics as they were.
    if (!f.ok)
        return QCAUTO_ERR_SPLINE;
    update(
        *a->summary, channel, [&](int32_t v) { return QCClamp255(f(v)); }, [&](int32_t v) { return f(v); });
    return 0;
}

int QCSim_ApplyContrast(QCAnalysis* a, int32_t k) {
    if (!valid(a))
        return QCAUTO_ERR_ARG;
    // The ends stay fixed while the quarter points move apart: k = 10 takes 64 to 54 and 192 to
    // 202.
    return k == 0 ? 0 : applySpline(a, -1, Spline{{0, 0}, {64, 64 - k}, {192, 192 + k}, {255, 255}});
}

// Weighted mean luminance of thirteen measures from the 5 x 5 grid, nine inner cells and four
// corner groups, favouring those close to a dark reference h from the middle of the picture.
int QCAuto_KeyLuminance(const QCAnalysis* a) {
    if (!valid(a))
        return 0;
    const QCSampleSummary& s = *a->summary;
    auto y = [&](int area) { return int(s.areaAverage[area].y); };
    // Used from index 1: 1 to 9 are the inner cells, 10 to 13 the corner groups.
    int m[14];
    const int inner[9] = {6, 7, 8, 11, 12, 13, 16, 17, 18};
    for (int i = 0; i < 9; ++i)
        m[i + 1] = y(inner[i]);
    // The three corner cells count twice and the two edge cells once; the weights add up to 8,
    // hence the shift by 3.
    auto corner = [&](int e1, int b, int c, int d, int e2) {
        return (y(e1) + 2 * (y(b) + y(c) + y(d)) + y(e2)) >> 3;
    };
    m[10] = corner(2, 0, 1, 5, 10);
    m[11] = corner(14, 3, 4, 9, 2);
    m[12] = corner(22, 15, 20, 21, 10);
    m[13] = corner(22, 19, 23, 24, 14);
    // The reference is the darkest of three cells through the centre: 7, 12 and 17 when the image
    // is taller than wide, otherwise 11, 12 and 13.
    int h = a->imageInfo->imageWidth < a->imageInfo->imageHeight ? std::min({m[2], m[5], m[8]})
                                                                 : std::min({m[4], m[5], m[6]});
    // A fifth of the tonal span sets the tolerance. White 240 and black 10 give 46, so inner cells
    // count when less than 92 from h and corner groups when less than 46.
    int t = (s.white.y - s.black.y) / 5;
    int sum = 0, weight = 0;
    for (int i = 1; i <= 13; ++i) {
        int v = m[i];
        // As h is itself one of the measures, at least one entry gets weight 3, even if t is zero
        // or negative.
        if (v == h)
            sum += 3 * v, weight += 3;
        else if (i <= 9 && std::abs(v - h) < 2 * t)
            sum += 2 * v, weight += 2;
        else if (i >= 10 && std::abs(v - h) < t)
            sum += v, weight += 1;
    }
    return weight ? sum / weight : a->presets->highLow;
}

// Derives the shift from the gap between the preset key value and the measured luminance. It
// applies to standard and scenery scenes without portrait; night alone gets none.
int QCAuto_Brightness(const QCAnalysis* a, int32_t* brightness) {
    if (!valid(a) || !brightness)
        return QCAUTO_ERR_ARG;
    *brightness = 0;
    Scene sc(*a->summary);
    const QCControlParams& c = *a->control;
    const QCSampleSummary& s = *a->summary;
    if (c.brightness == 0 || sc.por || !(sc.std || sc.sce))
        return 0;
    int32_t k = a->presets->highLow - QCAuto_KeyLuminance(a);
    // Brightening is twice as strong as darkening: a gap of 25 gives 10, a gap of -25 gives -5.
    int64_t b = k <= 0 ? -QCAuto_Sqrt(-int64_t(k)) : QCAuto_Sqrt(4 * int64_t(k));
    // A flat picture is moved further: with a limit of 60, a spread of 30 doubles the shift. A
    // spread of 0 skips the division.
    if (s.yStd != 0)
        b = b * a->presets->yStdLimit / s.yStd;
    int64_t d = b * c.level / 5;
    // The shift is halved for each full step of exposure in either direction: 10 at an exposure of
    // 2 or -2 becomes 2.5 and is rounded to 3.
    if (c.exposure != 0.0)
        d = int64_t(std::trunc(double(d) / std::pow(2.0, std::fabs(c.exposure)) + 0.5));
    // Only brightening is dropped here; darkening still goes through.
    if (c.whiteMode == 1 && d > 0 && within(s.whiteShare, 1, 50))
        d = 0;
    *brightness = QCClamp127(d);
    return 0;
}

int QCSim_ApplyBrightness(QCAnalysis* a, int32_t k) {
    if (!valid(a))
        return QCAUTO_ERR_ARG;
    if (k == 0)
        return 0;
    // Brightening pulls the curve up at 64 and darkening pulls it down at 192, while both ends
    // stay in place. k = 10 takes 64 to 74, and k = -10 takes 192 to 182.
    return applySpline(
        a, -1, k > 0 ? Spline{{0, 0}, {64, 64 + k}, {255, 255}} : Spline{{0, 0}, {192, 192 + k}, {255, 255}});
}

// Used for portrait scenes only. It clears and fills entries 1 to 3 and leaves entry 0, the amount
// from the level step, as it is.
int QCAuto_WhiteBalance(const QCAnalysis* a, int32_t highlight[4]) {
    if (!valid(a) || !highlight)
        return QCAUTO_ERR_ARG;
    std::fill_n(highlight + 1, 3, 0);
    const QCSampleSummary& s = *a->summary;
    if (a->control->colorBalance == 0 || !Scene(s).por)
        return 0;
    const uint8_t white[3] = {s.white.r, s.white.g, s.white.b};
    // 1275 is 5 * 255, so level 5 with a coefficient of 255 passes the full difference: y 250
    // against blue 230 gives 20.
    for (int c = 0; c < 3; ++c)
        highlight[c + 1] =
            QCClamp127(int64_t(s.white.y - white[c]) * a->control->level * a->presets->wbCoefficient / 1275);
    return 0;
}

int QCSim_ApplyWhiteBalance(QCAnalysis* a, const int32_t highlight[4]) {
    if (!valid(a) || !highlight)
        return QCAUTO_ERR_ARG;
    for (int c = 1; c <= 3; ++c) {
        // Keeps the divisor below positive; such a channel is left unchanged.
        if (255 - highlight[c] <= 0)
            continue;
        // Stretches one channel so that 255 - highlight comes out near 255. An amount of 20 gives
        // k = 276, and 235 becomes 254.
        int64_t k = 65025 / (255 - highlight[c]);
        auto f = [&](int32_t v) { return int32_t(std::min<int64_t>(k * v / 255, 255)); };
        update(*a->summary, c, f, f);
    }
    return 0;
}

int QCAuto_ColorBalance(const QCAnalysis* a, int32_t shift[4], int32_t offset[4]) {
    if (!valid(a) || !shift || !offset)
        return QCAUTO_ERR_ARG;
    std::fill_n(shift, 4, 0);
    std::fill_n(offset, 4, 0);
    const QCControlParams& c = *a->control;
    auto put = [](int32_t* to, int r, int g, int b) { to[1] = r, to[2] = g, to[3] = b; };
    // Values 1 to 5 choose fixed amounts that ignore scene, level and the balance switch. Those
    // put into offset are written out but not applied to the statistics, as the tone shift step
    // takes only shift.
    switch (c.colorInfo) {
    case 1:
        return 0;
    case 2:
        put(shift, 25, 0, -25);
        return 0;
    case 3:
        put(offset, 25, 0, -25);
        return 0;
    case 4:
        put(shift, -6, 0, 6);
        return 0;
    case 5:
        put(shift, 4, -1, -3);
        return 0;
    default:
        break;
    }
    const QCSampleSummary& s = *a->summary;
    Scene sc(s);
    const QCColor8& bc = s.balanceColor;
    // A balance colour that is already grey needs no correction.
    if (c.colorBalance == 0 || sc.por || !sc.std || (bc.r == bc.g && bc.g == bc.b))
        return 0;
    // Luminance with weights 38, 76 and 14, which add up to 128. Red 120, green 100 and blue 80
    // give 103.
    int y = ((bc.r + 2 * bc.g) * 38 + bc.b * 14) >> 7;
    const int channel[3] = {bc.r, bc.g, bc.b};
    int32_t v[3];
    for (int i = 0; i < 3; ++i) {
        // Half the distance to grey: the colour 120, 100, 80 yields -8, 1 and 11, so red falls and
        // blue rises.
        v[i] = (y - channel[i]) / 2;
        v[i] = v[i] * a->presets->cbCoefficient / 5;
        v[i] = v[i] * c.level / 5;
    }
    // These modes replace the measured amounts after scaling, so neither coefficient nor level
    // affects 4, -2 or 10; the other channels keep their measured value.
    if (c.colorBalance == 1)
        v[0] = 4, v[2] = -2;
    else if (c.colorBalance == 5)
        v[1] = 10;
    for (int i = 0; i < 3; ++i)
        shift[i + 1] = QCClamp127(v[i]);
    return 0;
}

int QCSim_ApplyToneShift(QCAnalysis* a, const int32_t shift[4]) {
    if (!valid(a) || !shift)
        return QCAUTO_ERR_ARG;
    // Channel 0 is y. A failed fit stops the loop with the channels before it already shifted.
    for (int c = 0; c < 4; ++c)
        if (shift[c] != 0)
            if (int rc = applySpline(a, c, Spline{{0, 0}, {192, 192 + shift[c]}, {255, 255}}))
                return rc;
    return 0;
}

int QCAuto_Saturation(const QCAnalysis* a, int32_t saturation[4]) {
    if (!valid(a) || !saturation)
        return QCAUTO_ERR_ARG;
    std::fill_n(saturation, 4, 0);
    const QCSampleSummary& s = *a->summary;
    const QCControlParams& c = *a->control;
    Scene sc(s);
    // A saturation level under 64 is left alone, so a nearly grey picture does not have its faint
    // colours amplified.
    if (c.saturation == 0 || sc.por || !(sc.std || sc.sce || sc.nig) || s.saturationLevel < 64)
        return 0;
    // Half the shortfall against the preset, at most 50: 160 against 100 gives 30. A picture above
    // the preset gets 0, so saturation is not reduced here.
    int32_t v = std::clamp((a->presets->satuStd - s.saturationLevel) / 2, 0, 50);
    v = QCClamp127(int64_t(v) * c.level / 5);
    std::fill_n(saturation, 4, v);
    if (c.customScene == 10)
        saturation[1] = v + 2 * c.level;
    return 0;
}

// Lifts dark pictures, but only for custom scene 1 with a standard scene and no portrait.
int QCAuto_Gamma(const QCAnalysis* a, int32_t* gamma) {
    if (!valid(a) || !gamma)
        return QCAUTO_ERR_ARG;
    *gamma = 0;
    Scene sc(*a->summary);
    if (a->control->customScene != 1 || sc.por || !sc.std)
        return 0;
    int k = QCAuto_KeyLuminance(a);
    int t = a->presets->highLow * 6 / 5;
    if (t <= 0)
        return 0;
    int d = std::min(t, 255);
    int64_t level = a->presets->gammaLevel;
    // Full level below half of d, then a straight fall to zero at d. A highLow of 100 gives d =
    // 120; with level 30, k = 50 gives 30, k = 90 gives 15 and k = 120 gives 0.
    int64_t g = k < d / 2 ? level : k < d ? (d - k) * level * 2 / d : 0;
    *gamma = QCClamp127(g);
    return 0;
}

int QCSim_ApplyGamma(QCAnalysis* a, int32_t g) {
    if (!valid(a))
        return QCAUTO_ERR_ARG;
    if (g == 0)
        return 0;
    int32_t table[256];
    // An amount of 0 would correspond to 2048, and 25 gives 2560.
    QCGamma_BuildTable((g + 100) * 2048 / 100, table);
    // The clamp keeps the index inside the table, as face values may have left 0 to 255 in the
    // spline steps.
    auto f = [&](int32_t v) { return table[QCClamp255(v)]; };
    update(*a->summary, -1, f, f);
    return 0;
}

int QCAuto_Sharpness(const QCAnalysis* a, int32_t* sharpness, int32_t* threshold) {
    if (!valid(a) || !sharpness || !threshold)
        return QCAUTO_ERR_ARG;
    *sharpness = *threshold = 0;
    Scene sc(*a->summary);
    if (a->control->sharpness == 0 || sc.por || !(sc.std || sc.sce || sc.nig))
        return 0;
    uint32_t pixels = a->imageInfo->orgImageWidth * a->imageInfo->orgImageHeight;
    double m = pixels / 1000000.0 * a->presets->sharpnessLevelStd / 150.0;
    // Rises with the pixel count but levels off below 18: m = 12 gives (1 - 12 / 72) * 18 = 15.
    int32_t s = m > 0 ? int32_t(std::trunc((1 - 12 / (5 * m + 12)) * 18)) : 0;
    // Standard and night scenes take seven tenths of it, so 15 becomes 10.
    if (sc.nig || sc.std)
        s = s * 7 / 10;
    *sharpness = QCClamp127(int64_t(a->control->level) * s / 5);
    return 0;
}

namespace {

// All amounts of one run, zeroed at the start. The level step and the white balance share
// highlight: entry 0 from the first, entries 1 to 3 from the second.
struct Results {
    int32_t shadow[4] = {}, highlight[4] = {}, contrast = 0, brightness = 0, shift[4] = {}, offset[4] = {},
            saturation[4] = {}, gamma = 0, mix[4] = {}, memGreen[4] = {}, memSky[4] = {}, memSkin[4] = {},
            memRed[4] = {}, hsbCounts[3] = {}, sharpness = 0, threshold = 0;
    QCHsbPoint hsb[24] = {};
    uint8_t portraitCounts[4] = {};
    int32_t portraitIn[40] = {}, portraitOut[40] = {};
};

int runSteps(QCAnalysis* a, Results& r) {
    int rc;
    // Each QCSim call directly follows the step whose amount it applies. The first non-zero code
    // ends the chain, and the summary then keeps the changes made so far.
    if ((rc = QCAuto_LimitLevels(a)) || (rc = QCAuto_Level(a, r.shadow, r.highlight)) ||
        (rc = QCSim_ApplyLevel(a, r.shadow, r.highlight)) || (rc = QCAuto_Contrast(a, &r.contrast)) ||
        (rc = QCSim_ApplyContrast(a, r.contrast)) || (rc = QCAuto_Brightness(a, &r.brightness)) ||
        (rc = QCSim_ApplyBrightness(a, r.brightness)) || (rc = QCAuto_WhiteBalance(a, r.highlight)) ||
        (rc = QCSim_ApplyWhiteBalance(a, r.highlight)) || (rc = QCAuto_ColorBalance(a, r.shift, r.offset)) ||
        (rc = QCSim_ApplyToneShift(a, r.shift)) || (rc = QCAuto_Saturation(a, r.saturation)) ||
        (rc = QCAuto_Gamma(a, &r.gamma)) || (rc = QCSim_ApplyGamma(a, r.gamma)) ||
        (rc = QCAuto_ChannelMix(a, r.mix)) || (rc = QCAuto_MemGreen(a, r.memGreen)) ||
        (rc = QCAuto_MemSky(a, r.memSky)) || (rc = QCAuto_MemSkin(a, r.memSkin)) ||
        (rc = QCAuto_MemRed(a, r.memRed)) || (rc = QCAuto_HsbPoints(a, r.hsbCounts, r.hsb)) ||
        (rc = QCAuto_PortraitCurve(a, r.portraitCounts, r.portraitIn, r.portraitOut)) ||
        (rc = QCAuto_Sharpness(a, &r.sharpness, &r.threshold)))
        return rc;
    return 0;
}

// Writes the amounts below root; false, with nothing written, when a block cannot be had.
bool writeResults(QCTreeNode* root, const Results& r, const QCSampleSummary& s) {
    QCZone* zone = QCMem_ZoneOf(root);
    struct Array {
        const char* key;
        const int32_t* values;
        uint32_t count;
    };
    // Only the first count is passed on, matching the loop below, which writes points for that
    // count alone.
    int32_t pointNum[3] = {r.hsbCounts[0], 0, 0};
    int32_t portraitCounts[4] = {r.portraitCounts[0], r.portraitCounts[1], r.portraitCounts[2],
                                 r.portraitCounts[3]};
    // Each count must match the size of its array, since that many values are copied from it.
    const Array arrays[] = {
        {".Manual.Level.Shadow", r.shadow, 4},
        {".Manual.Level.Highlight", r.highlight, 4},
        {".Manual.ToneCurve.Shift", r.shift, 4},
        {".Manual.ToneCurve.Offset", r.offset, 4},
        {".Manual.Saturation", r.saturation, 4},
        {".Manual.MemGreen", r.memGreen, 4},
        {".Manual.MemSky", r.memSky, 4},
        {".Manual.MemSkin", r.memSkin, 4},
        {".Manual.MemRed", r.memRed, 4},
        {".Manual.ChannelMix", r.mix, 4},
        {".Manual.HSB.PointNum", pointNum, 3},
        {".Manual.PortraitToneCurve.PointNum", portraitCounts, 4},
        {".Manual.PortraitToneCurve.Input", r.portraitIn, 40},
        {".Manual.PortraitToneCurve.Output", r.portraitOut, 40},
    };
    constexpr size_t kArrays = sizeof arrays / sizeof arrays[0];
    int32_t* blocks[kArrays] = {};
    for (size_t i = 0; i < kArrays; ++i) {
        // The amounts are copied into zone blocks because Results lives on the stack of the
        // calling function.
        blocks[i] = static_cast<int32_t*>(QCMem_Calloc(zone, arrays[i].count * 4, 1));
        if (!blocks[i]) {
            for (size_t j = 0; j < i; ++j)
                QCMem_Free(blocks[j]);
            return false;
        }
        std::copy_n(arrays[i].values, arrays[i].count, blocks[i]);
    }
    std::vector<QCParamEntry> list;
    list.push_back({".Manual", QCV_NONE, 0, {}});
    for (size_t i = 0; i < kArrays; ++i)
        list.push_back({arrays[i].key, QCV_INTS, 0, {.ptr = blocks[i]}});
    const std::pair<const char*, int32_t> scalars[] = {
        {".Manual.Contrast", r.contrast},
        {".Manual.Brightness", r.brightness},
        {".Manual.Sharpness.Sharpness", r.sharpness},
        {".Manual.Sharpness.Threshold", r.threshold},
        {".Manual.Gamma", r.gamma},
        {".Manual.NoiseReduction", 0}, // the level is set when the amounts are finished
    };
    for (auto [key, v] : scalars)
        list.push_back({key, QCV_INT_IMM, 0, {.i = v}});
    list.push_back({".Manual.HSB.Param", QCV_NONE, 0, {}});
    list.push_back({nullptr, 0, 0, {}});
    if (!QCTree_SetValues(zone, root, list.data())) {
        // Blocks the list did not attach go back at the next sweep.
        return false;
    }
    static constexpr const char* kPointKeys[16] = {".hue",       ".saturation", ".brightness", ".minH",
                                                   ".maxH",      ".minS",       ".maxS",       ".minB",
                                                   ".maxB",      ".infH1Size",  ".infH2Size",  ".infS1Size",
                                                   ".infS2Size", ".infB1Size",  ".infB2Size",  ".attribute"};
    // The count must stay within the 24 points that Results has room for.
    for (int k = 0; k < r.hsbCounts[0]; ++k) {
        char key[32];
        QCFormatKey(key, sizeof key, ".Manual.HSB.Param.%d", k);
        QCTreeNode* point = QCTree_MakePath(zone, root, key) ? QCTree_Find(root, key) : nullptr;
        if (!point)
            return false;
        // Reads the point as sixteen consecutive 32-bit values starting at hue, so the fields of
        // QCHsbPoint must keep the order of kPointKeys.
        const int32_t* v = &r.hsb[k].hue;
        QCParamEntry values[17];
        for (int i = 0; i < 16; ++i)
            values[i] = {kPointKeys[i], QCV_INT_IMM, 0, {.i = v[i]}};
        values[16] = {nullptr, 0, 0, {}};
        if (!QCTree_SetValues(zone, point, values))
            return false;
    }
    // The confidences written are those left after masking, not the classifier's own.
    const QCParamEntry calc[] = {
        {".Calculation", QCV_NONE, 0, {}},
        {".Calculation.FaceInfo.Num", QCV_INT_IMM, 0, {.i = s.facesUsed}},
        {".Calculation.SceneInfo.Confidence", QCV_NONE, 0, {}},
        {".Calculation.SceneInfo.Confidence.Standard", QCV_INT_IMM, 0, {.i = s.standardConfidence}},
        {".Calculation.SceneInfo.Confidence.Portrait", QCV_INT_IMM, 0, {.i = s.portraitConfidence}},
        {".Calculation.SceneInfo.Confidence.Scenery", QCV_INT_IMM, 0, {.i = s.sceneryConfidence}},
        {".Calculation.SceneInfo.Confidence.Night", QCV_INT_IMM, 0, {.i = s.nightConfidence}},
        {nullptr, 0, 0, {}},
    };
    return QCTree_SetValues(zone, root, calc) != nullptr;
}

} // namespace

// Returns the ".Manual" node, or null when an argument, the classification, a step or the writing
// fails. The summary may have been changed even then.
QCTreeNode* QCAuto_Calculate(QCAnalysis* a, QCTreeNode* root) {
    if (!valid(a) || !root)
        return nullptr;
    QCSampleSummary& s = *a->summary;
    const QCControlParams& c = *a->control;
    const QCPresetParams& p = *a->presets;
    int32_t conf[4] = {}; // standard, portrait, scenery, night
    if (QCScene_Classify(a, conf) != 0)
        return nullptr;
    int32_t faces = 0;
    // Counting stops at the first face under the threshold, so a confident face listed behind a
    // weak one is not counted. A colorInfo other than 0 leaves the count at zero.
    if (c.colorInfo == 0 && s.faces)
        while (faces < s.faceCount && s.faces[faces].confidence >= p.okaoConfidenceThres)
            ++faces;
    // One accepted face is enough to make the picture a portrait, whatever the classifier said.
    if (faces >= 1)
        conf[1] = 100;
    if (p.movieMode != 0) {
        conf[0] = 100, conf[1] = conf[2] = conf[3] = 0;
    } else if (c.sceneMask == 0) {
        // With no scene left, the steps in this file that depend on one return zero amounts.
        conf[0] = conf[1] = conf[2] = conf[3] = 0;
    } else {
        // Bit 2 admits portrait, 4 scenery and 8 night. A refused scenery or night scene falls
        // back to standard at 100, while a refused portrait just loses its confidence.
        if (!(c.sceneMask & 2))
            conf[1] = 0;
        if (conf[2] == 0 && conf[3] > 0 && !(c.sceneMask & 8))
            conf[3] = 0, conf[0] = 100;
        if (conf[2] > 0 && !(c.sceneMask & 4))
            conf[2] = 0, conf[0] = 100;
    }
    s.facesUsed = faces;
    // Must be stored before the steps run, because they read the scene from the summary.
    s.standardConfidence = conf[0];
    s.portraitConfidence = conf[1];
    s.sceneryConfidence = conf[2];
    s.nightConfidence = conf[3];

    Results r;
    if (runSteps(a, r) != 0 || !writeResults(root, r, s))
        return nullptr;
    return QCTree_Find(root, ".Manual");
}
