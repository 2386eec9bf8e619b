// The colour-area steps of the automatic calculation: memory colours, channel mix, HSB points, and the
// portrait tone curves.
#include <algorithm>
#include <cmath>

#include "qc_auto.h"
#include "qc_color.h"
#include "qc_curves.h"

namespace {

// The steps below follow these four pointers without further tests. The memory colour wrappers
// call this too, because they bind a reference to *a->presets before memoryColour runs its own
// check.
bool valid(const QCAnalysis* a) {
    return a && a->summary && a->presets && a->control && a->imageInfo;
}

// Por false and one of Std, Sce, Nig.
bool sceneAllowed(const QCSampleSummary& s) {
    return !s.portraitConfidence && (s.standardConfidence || s.sceneryConfidence || s.nightConfidence);
}

// Fits a curve per channel through (0, 0), (measured, standard) and (255, 255), reads it at e and
// takes v - e as the wanted shift. The shift is scaled by the coefficient in percent and by level
// in fifths, then the film offset is added. With e 64, v 80, coefficient 50, level 5 and film 3
// the amount is 8 + 3 = 11.
int memoryColour(const QCAnalysis* a, int32_t amounts[4], int32_t control, const QCShareColor8& area,
                 int minShare, const int32_t standard[4], int32_t coefficient, const int32_t* film,
                 int32_t e) {
    if (!valid(a) || !amounts)
        return QCAUTO_ERR_ARG;
    // Cleared ahead of the gates, so a control of 0, a scene that is not allowed or too small an
    // area returns success with four zeros, without even the film offset.
    std::fill_n(amounts, 4, 0);
    if (control == 0 || !sceneAllowed(*a->summary) || area.share < minShare)
        return 0;
    const int measured[3] = {area.r, area.g, area.b};
    for (int c = 0; c < 3; ++c) {
        int32_t offset = film ? film[c + 1] : 0;
        // A channel at 0 or 255 would give two control points one input: it keeps its film offset.
        if (measured[c] == 0 || measured[c] == 255) {
            amounts[c + 1] = QCClamp127(offset);
            continue;
        }
        const int32_t xs[3] = {0, measured[c], 255}, ys[3] = {0, standard[c + 1], 255};
        int32_t v;
        if (!QCAuto_SplineAt(xs, ys, 3, e, &v))
            return QCAUTO_ERR_SPLINE;
        // The division by 100 truncates before the level is applied: v - e of 3 at coefficient 50
        // gives 1, and level 10 makes that 2, not 3.
        amounts[c + 1] = QCClamp127(int64_t((v - e) * coefficient / 100) * a->control->level / 5 + offset);
    }
    return 0;
}

} // namespace

int QCAuto_MemGreen(const QCAnalysis* a, int32_t amounts[4]) {
    if (!valid(a))
        return QCAUTO_ERR_ARG;
    const QCPresetParams& p = *a->presets;
    // Input 64 is also where memoryCurves puts the middle point of the green curve, so the two
    // numbers have to change together. Sky and skin pair up the same way at 192.
    return memoryColour(a, amounts, a->control->memGreen, a->summary->green, 2, p.greenStd,
                        p.greenCoefficient, p.filmGreen, 64);
}

int QCAuto_MemSky(const QCAnalysis* a, int32_t amounts[4]) {
    if (!valid(a))
        return QCAUTO_ERR_ARG;
    const QCPresetParams& p = *a->presets;
    return memoryColour(a, amounts, a->control->memSky, a->summary->sky, 2, p.skyStd, p.skyCoefficient,
                        p.filmSky, 192);
}

int QCAuto_MemSkin(const QCAnalysis* a, int32_t amounts[4]) {
    if (!valid(a))
        return QCAUTO_ERR_ARG;
    const QCPresetParams& p = *a->presets;
    // Skin passes with a share of 1 where green and sky need 2, and the null film pointer makes
    // its offset 0.
    return memoryColour(a, amounts, a->control->memSkin, a->summary->skin, 1, p.skinStd, p.skinCoefficient,
                        nullptr, 192);
}

int QCAuto_MemRed(const QCAnalysis* a, int32_t amounts[4]) {
    if (!valid(a) || !amounts)
        return QCAUTO_ERR_ARG;
    std::fill_n(amounts, 4, 0);
    if (a->control->memRed == 0 || !sceneAllowed(*a->summary) || a->summary->red.share < 2)
        return 0;
    const int32_t* film = a->presets->filmRed;
    // Neither the measured colour nor the level enters here. With film offsets of 0 the result is
    // 16, -8, -8.
    amounts[1] = QCClamp127(16 + film[1]);
    amounts[2] = QCClamp127(-8 + film[2]);
    amounts[3] = QCClamp127(-8 + film[3]);
    return 0;
}

int QCAuto_ChannelMix(const QCAnalysis* a, int32_t amounts[4]) {
    if (!valid(a) || !amounts)
        return QCAUTO_ERR_ARG;
    std::fill_n(amounts, 4, 0);
    const QCSampleSummary& s = *a->summary;
    const QCControlParams& c = *a->control;
    if (!sceneAllowed(s) || c.colorInfo == 0)
        return 0;
    auto mean = [](const QCShareColor8& area) { return (area.r + area.g + area.b) / 3; };
    auto channel = [](const QCShareColor8& area, int i) {
        return i == 0 ? area.r : i == 1 ? area.g : area.b;
    };
    // The comparisons are strict, so a tie for the largest share leaves all three false and the
    // area-based scenes below yield 0.
    bool sky = s.green.share < s.sky.share && s.red.share < s.sky.share;
    bool red = s.green.share < s.red.share && s.sky.share < s.red.share;
    bool green = s.sky.share < s.green.share && s.red.share < s.green.share;
    // A channel above its area's mean gets a negative amount. Sky (90, 120, 180) has mean 130, so
    // customScene 3 gives 160, 40, -200; standardConfidence makes that 213, 53, -266, and level 5
    // ends at 106, 26 and -128 after the clamp.
    for (int i = 0; i < 3; ++i) {
        int x = 0;
        // Scene 2 reads the skin area whatever its share. Scene 3 and the remaining values both
        // follow the dominant area, the latter with smaller factors.
        if (c.customScene == 0)
            x = 0;
        else if (c.customScene == 2)
            x = 2 * (mean(s.skin) - channel(s.skin, i));
        else if (c.customScene == 3)
            x = sky     ? 4 * (mean(s.sky) - channel(s.sky, i))
                : red   ? (mean(s.red) - channel(s.red, i)) / 2
                : green ? mean(s.green) - channel(s.green, i)
                        : 0;
        else
            x = sky     ? (mean(s.sky) - channel(s.sky, i)) / 2
                : red   ? ((mean(s.red) - channel(s.red, i)) / 2) / 2
                : green ? (mean(s.green) - channel(s.green, i)) / 2
                        : 0;
        if (c.customScene != 1 && s.standardConfidence)
            x = (4 * x) / 3;
        amounts[i + 1] = QCClamp127(int64_t(c.level) * x / 10);
    }
    return 0;
}

namespace {

// Root of the magnitude with the sign kept: -9 gives -3. Widening comes before the negation so
// that the lowest int32_t does not overflow.
int32_t signedRoot(int32_t v) {
    return v < 0 ? -QCAuto_Sqrt(-int64_t(v)) : QCAuto_Sqrt(v);
}

// One HSB point of an area: the nearest of three attribute entries decides the amounts.
int hsbPoint(const QCAnalysis* a, QCHsbPoint* out, bool skyPoint) {
    if (!valid(a) || !out)
        return QCAUTO_ERR_ARG;
    const QCSampleSummary& s = *a->summary;
    const QCPresetParams& p = *a->presets;
    const QCShareColor8& area = skyPoint ? s.sky : s.green;
    int32_t h = 0, sat = 0, bri = 0;
    QCColor_RgbToHsbOnce(area.r, area.g, area.b, &h, &sat, &bri);
    // Sky owns attribute entries 10 to 12 and green 6 to 8; the switch below relies on these
    // positions.
    const int first = skyPoint ? 10 : 6;
    int j = first;
    uint32_t best = 0xFFFFFFFFu;
    for (int k = first; k < first + 3; ++k) {
        int32_t dh = p.attrHsbHBaseP[k] - h, ds = p.attrHsbSBaseP[k] - sat, db = p.attrHsbBBaseP[k] - bri;
        // Squared distance in which brightness weighs twice as much as hue or saturation. On a tie
        // the earlier entry stays.
        uint32_t d = uint32_t((dh * dh) / 2 + (ds * ds) / 2 + db * db);
        if (d < best)
            best = d, j = k;
    }
    int32_t dH = p.attrHsbHTarget[j] - h;
    // Brings the hue difference into -180 to 179, the short way round the circle: target 350 and
    // measured 10 give 340, which becomes -20.
    while (dH >= 180)
        dH -= 360;
    while (dH < -180)
        dH += 360;
    int32_t dS = p.attrHsbSTarget[j] - sat, dB = p.attrHsbBTarget[j] - bri;
    int32_t hue = 0, satA = 0, briA = 0;
    const int64_t HC = p.hsbHCoefficient[j], SC = p.hsbSCoefficient[j], BC = p.hsbBCoefficient[j];
    // The root damps large differences, and each entry has its own rule for which directions
    // count. In case 10 a dH of 25 gives a root of 10, so a coefficient of 50 yields a hue of 50,
    // while a negative dH yields 0. Brightness reacts just for green, and when the target lies
    // below the measured value.
    switch (j) {
    case 10:
        hue = int32_t(HC * (dH < 0 ? 0 : QCAuto_Sqrt(4 * dH)) * 10 / 100);
        satA = int32_t(SC * (dS < 0 ? 0 : QCAuto_Sqrt(2 * dS)) * 10 / 255);
        break;
    case 11:
        hue = int32_t(HC * signedRoot(dH) * 10 / 100);
        satA = int32_t(SC * (dS < 0 ? 0 : QCAuto_Sqrt(dS)) * 10 / 255);
        break;
    case 12:
        hue =
            int32_t(HC * (dH < 0 ? -QCAuto_Sqrt(-2 * int64_t(dH)) : QCAuto_Sqrt(4 * int64_t(dH))) * 10 / 100);
        break;
    case 6:
        hue = int32_t(HC * (dH < 0 ? 0 : QCAuto_Sqrt(4 * dH)) * 10 / 255);
        satA = int32_t(SC * (dS < 0 ? 0 : QCAuto_Sqrt(dS)) * 10 / 255);
        briA = int32_t(BC * (dB < 0 ? -QCAuto_Sqrt(-2 * int64_t(dB)) : 0) * 10 / 255);
        break;
    case 7:
        hue = int32_t(HC * (dH < 0 ? 0 : QCAuto_Sqrt(4 * dH)) * 10 / 255);
        briA = int32_t(BC * (dB < 0 ? -QCAuto_Sqrt(-2 * int64_t(dB)) : 0) * 10 / 255);
        break;
    default: // 8
        satA =
            int32_t(SC * (dS < 0 ? -QCAuto_Sqrt(-2 * int64_t(dS)) : QCAuto_Sqrt(2 * int64_t(dS))) * 10 / 255);
        briA = int32_t(BC * (dB < 0 ? -QCAuto_Sqrt(-2 * int64_t(dB)) : 0) * 10 / 255);
        break;
    }
    if (s.sceneryConfidence)
        hue /= 2, satA /= 2, briA /= 2;
    const int32_t* range = skyPoint ? p.skyRange : p.greenRange;
    *out = {};
    out->hue = hue;
    out->saturation = satA;
    out->brightness = briA;
    out->minH = range[0];
    out->maxH = range[1];
    // Saturation and brightness limits go from a 255 scale to percent, the unit
    // QCCorr_BuildHsbTables expects: 51 becomes 20. Hue limits stay in degrees.
    out->minS = range[2] * 100 / 255;
    out->maxS = range[3] * 100 / 255;
    out->minB = range[4] * 100 / 255;
    out->maxB = range[5] * 100 / 255;
    // Widths of the soft edges outside the limits: degrees for hue, percentage points for
    // saturation and brightness.
    out->infH1Size = out->infH2Size = 50;
    out->infS1Size = out->infS2Size = out->infB1Size = out->infB2Size = 20;
    out->attribute = skyPoint ? 2 : 1;
    return 0;
}

} // namespace

int QCAuto_SkyHsbPoint(const QCAnalysis* a, QCHsbPoint* record) {
    return hsbPoint(a, record, true);
}

int QCAuto_GreenHsbPoint(const QCAnalysis* a, QCHsbPoint* record) {
    return hsbPoint(a, record, false);
}

int QCAuto_HsbPoints(const QCAnalysis* a, int32_t counts[3], QCHsbPoint records[24]) {
    if (!valid(a) || !counts || !records)
        return QCAUTO_ERR_ARG;
    std::fill_n(counts, 3, 0);
    std::fill_n(records, 24, QCHsbPoint{});
    const QCSampleSummary& s = *a->summary;
    // Unlike sceneAllowed, customScene 3 opens this gate without a scene confidence, but a
    // portrait still closes it.
    if (s.portraitConfidence || !(s.sceneryConfidence || a->control->customScene == 3))
        return 0;
    if (s.sky.share > 1) {
        if (int rc = QCAuto_SkyHsbPoint(a, &records[0]))
            return rc;
        counts[0] = 1;
    }
    if (s.green.share > 1) {
        // Records are packed from index 0, as readers take the first counts[0] of them. Green
        // therefore lands in records[0] when there is no sky point.
        if (int rc = QCAuto_GreenHsbPoint(a, &records[counts[0]]))
            return rc;
        ++counts[0];
    }
    return 0;
}
