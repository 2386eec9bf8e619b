// The portrait tone curves: lift the faces towards the preferred skin brightness and pull their colour
// towards the nearest skin type's target.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "qc_auto.h"
#include "qc_color.h"
#include "qc_curves.h"

namespace {

struct Point {
    int32_t x = 0, y = 0;
};

Point planeOfHs(int32_t hue, int32_t saturation) {
    Point p;
    QCPolar_ToXY(std::clamp(hue, 0, 359), std::clamp(saturation, 0, 256), &p.x, &p.y);
    return p;
}

// The brightness is dropped, so distances between such points compare only hue and saturation.
Point plane(int r, int g, int b) {
    int32_t h = 0, s = 0, v = 0;
    QCColor_RgbToHsbOnce(QCClamp255(r), QCClamp255(g), QCClamp255(b), &h, &s, &v);
    return planeOfHs(h, s);
}

int32_t distance(Point a, Point b) {
    int64_t dx = a.x - b.x, dy = a.y - b.y;
    return QCAuto_Sqrt(dx * dx + dy * dy);
}

// The weights 38, 76 and 14 add up to 128, so the shift by 7 keeps white at 255.
int luma(int r, int g, int b) {
    return ((r + 2 * g) * 38 + 14 * b) >> 7;
}

// Size bounds may be negative; their root keeps the sign so that the order of the bounds is
// preserved.
int32_t signedRoot(int32_t v) {
    return v < 0 ? -QCAuto_Sqrt(-int64_t(v)) : QCAuto_Sqrt(v);
}

// Scales v by where the face size S lies between two bounds on a square-root scale; equal roots take
// the full value rather than divide by zero.
int64_t bySize(int64_t v, int64_t S, int32_t lo, int32_t hi) {
    if (S < lo)
        return 0;
    if (S >= hi)
        return v;
    // With bounds 100 and 400 and a size of 225 the roots are 10, 20 and 15, which gives half of
    // v.
    int64_t r0 = signedRoot(lo), r1 = signedRoot(hi);
    return r1 == r0 ? v : (QCAuto_Sqrt(S) - r0) * v / (r1 - r0);
}

} // namespace

// Works in stages: choose the faces, find the nearest skin types, derive the brightness lift B and
// the colour pull U, then write the curves. Each curve has ten slots; curve 0 is common and curves
// 1 to 3 belong to red, green and blue. A return of 0 with all counts zero means no correction.
int QCAuto_PortraitCurve(const QCAnalysis* a, uint8_t counts[4], int32_t inputs[40], int32_t outputs[40]) {
    if (!a || !a->summary || !a->presets || !a->control || !counts || !inputs || !outputs)
        return QCAUTO_ERR_ARG;
    std::fill_n(counts, 4, 0);
    std::fill_n(inputs, 40, 0);
    std::fill_n(outputs, 40, 0);
    const QCSampleSummary& s = *a->summary;
    const QCPresetParams& p = *a->presets;
    const QCControlParams& c = *a->control;
    const int n = std::min(s.facesUsed, s.faceCount);
    if (s.portraitConfidence == 0 || !s.faces || n < 1)
        return 0;
    const QCFaceEntry* faces = s.faces;

    // Faces in use, their size and colour.
    int64_t S = 0;
    int C[3];
    int bright = 0;
    if (n < 2) {
        S = faces[0].calcSize;
        C[0] = faces[0].r, C[1] = faces[0].g, C[2] = faces[0].b;
    } else {
        // With several faces, the one closest in hue and saturation to the first target becomes
        // the main face; the earlier face wins a tie.
        Point target = plane(p.faceRgbTarget[0], p.faceRgbTarget[1], p.faceRgbTarget[2]);
        int main = 0;
        int32_t best = INT32_MAX;
        for (int i = 0; i < n; ++i) {
            int32_t d = distance(plane(faces[i].r, faces[i].g, faces[i].b), target);
            if (d < best)
                best = d, main = i;
        }
        Point mainPoint = plane(faces[main].r, faces[main].g, faces[main].b);
        bool used[QC_MAX_FACES] = {};
        for (int i = 0; i < n; ++i) {
            // Faces more than 40 away from the main face are left out of both the size and the
            // colour.
            used[i] = i == main || distance(plane(faces[i].r, faces[i].g, faces[i].b), mainPoint) <= 40;
            if (used[i])
                S += faces[i].calcSize;
        }
        // Also keeps the weighted mean below from dividing by zero.
        if (S < 1)
            return 0;
        int64_t sum[3] = {};
        int bestLuma = 0;
        for (int i = 0; i < n; ++i) {
            if (!used[i])
                continue;
            // A mean weighted by face size, truncated term by term: red values 100 and 200 with
            // sizes 1 and 2 give 33 + 133 = 166.
            sum[0] += faces[i].r * int64_t(faces[i].calcSize) / S;
            sum[1] += faces[i].g * int64_t(faces[i].calcSize) / S;
            sum[2] += faces[i].b * int64_t(faces[i].calcSize) / S;
            int y = luma(faces[i].r, faces[i].g, faces[i].b);
            if (y > bestLuma)
                bestLuma = y, bright = i;
        }
        for (int k = 0; k < 3; ++k)
            C[k] = QCClamp255(sum[k]);
    }
    if (S < 1)
        return 0;

    // Skin type: the two nearest base points.
    Point cp = plane(C[0], C[1], C[2]);
    int32_t dist[6], sorted[6];
    // Each base colour takes three values, of which only hue and saturation are used here.
    for (int j = 0; j < 6; ++j)
        dist[j] = sorted[j] = distance(cp, planeOfHs(p.faceHslBaseP[3 * j], p.faceHslBaseP[3 * j + 1]));
    std::sort(sorted, sorted + 6);
    // On equal distances the last type wins. With 30, 12, 12 and larger ones after them, k1 is 2
    // and k2 is 1.
    int k1 = 0, k2 = -1;
    for (int j = 0; j < 6; ++j)
        if (dist[j] == sorted[0])
            k1 = j;
    for (int j = 0; j < 6; ++j)
        if (j != k1 && dist[j] == sorted[1])
            k2 = j;
    if (k2 < 0)
        k2 = k1 == 0 ? 1 : 0;
    const int32_t D1 = dist[k1], D2 = dist[k2];

    const int32_t* T = p.faceRgbTarget + 3 * k1;
    // The correction is measured from the brightest face in use, whereas the mean colour C serves
    // only to find the skin type.
    const int F[3] = {QCClamp255(faces[bright].r), QCClamp255(faces[bright].g), QCClamp255(faces[bright].b)};
    const int Yf = luma(F[0], F[1], F[2]), Yt = luma(T[0], T[1], T[2]);
    const int diff = Yt - Yf;

    // Stays 0 when the face is already as bright as its target, so the curves never darken through
    // B.
    int64_t G = 0;
    if (diff >= 1) {
        int64_t g0 = int64_t(p.faceBrightnessCoefficient) * c.level / 5;
        // Portrait mode 2 takes the full strength whatever the face size.
        G = c.portraitMode == 2 ? g0 : bySize(g0, S, p.faceBrightnessSMin, p.faceBrightnessSMax);
    }
    const int64_t B = diff * G / 255;
    const int32_t Dc = distance(plane(T[0], T[1], T[2]), plane(F[0], F[1], F[2]));

    // The weights of the two skin types at the colour distance.
    int64_t value[2];
    const int types[2] = {k1, k2};
    for (int t = 0; t < 2; ++t) {
        int j = types[t];
        int32_t w = p.faceRgbCoefficient[j];
        // The -1 lowers the blended sum slightly, and the clamp after the blend keeps the result
        // from falling below 0.
        if (w < 0) {
            value[t] = -1;
            continue;
        }
        const int32_t* prof = p.faceRgbDist + 4 * j;
        uint8_t table[256] = {};
        for (int x = std::max(0, prof[0]); x < std::min(256, prof[3]); ++x) {
            // A trapezoid: rising, flat at w, then falling. Neither divisor can be zero, because a
            // slope is entered only when its bounds differ. With bounds 0, 10, 20, 40 and w 100,
            // both x = 5 and x = 30 give 50.
            int32_t v = x < prof[1]   ? (x - prof[0]) * w / (prof[1] - prof[0])
                        : x < prof[2] ? w
                                      : w - (x - prof[2]) * w / (prof[3] - prof[2]);
            table[x] = uint8_t(v);
        }
        value[t] = table[std::min(Dc, 255)];
    }
    int64_t A = 0;
    if (D1 + D2 > 0) {
        const int32_t Dj[2] = {D1, D2};
        // Each type is weighted by the other one's distance, so the nearer counts more. Distances
        // 10 and 30 with values 100 and 20 give 75 + 5 = 80.
        for (int t = 0; t < 2; ++t)
            A += (((int64_t(D1) + D2 - Dj[t]) * value[t] * 256) / (D1 + D2)) >> 8;
    }
    A = std::clamp<int64_t>(A, 0, 255);
    A = int64_t(c.level) * A / 5;
    A = bySize(A, S, p.faceCbSMin, p.faceCbSMax);

    int64_t U;
    // Must come before the power below, whose base would turn negative for B above 144.
    if (B >= 145) {
        U = 0;
    } else if (B == 0 && diff != 0) {
        int d = std::abs(diff);
        bool notWhite =
            F[0] <= p.faceWhiteThres[1] && F[1] <= p.faceWhiteThres[2] && F[2] <= p.faceWhiteThres[3];
        // Without a lift, the pull fades as the brightness gap grows: a gap of 20 with A = 100
        // gives 60 * 100 / 80 = 75. From a gap of 31 on, a fixed coefficient applies, and only if
        // no channel exceeds its white threshold.
        U = d < 31 ? (80 - d) * A / 80 : notWhite ? int64_t(p.faceCbLowCoefficient) * A / 255 : 0;
    } else {
        // Falls slowly at first: B = 72 still keeps about 81 percent of A.
        U = int64_t(std::trunc(std::pow((144 - B) / 144.0, 0.3) * double(A)));
    }
    if (Yf < 25 || F[0] > 235)
        U = 0;
    if (s.portraitConfidence && s.sceneryConfidence)
        U = U * 204 / 255;

    const int base = std::max(Yf, 20);
    // The share of the lift that goes to the common curve: 0 for faces darker than 30, 0.6 at 130,
    // and 1 from 197 on.
    const double V = Yf < 30 ? 0.0 : std::min((3 * Yf - 90) / 500.0, 1.0);
    const int K = a->summary->black.y * c.level / 5;
    const double m = double(base - K);
    // Shoulders; without room above the black lift they rise by 10 and 20 so the curve keeps rising.
    auto y2 = [&](int64_t Y1) {
        return m > 0 ? int64_t(std::trunc(((Y1 - m) * 0.5 + m) / m * 10 + Y1)) : Y1 + 10;
    };
    auto y3 = [&](int64_t Y1) {
        return m > 0 ? int64_t(std::trunc(((Y1 - m) / 3 + m) / m * 20 + Y1)) : Y1 + 20;
    };
    // Both lists must have the same length, since the count is taken from the inputs alone, and at
    // most ten points fit a curve.
    auto store = [&](int curve, std::initializer_list<int64_t> in, std::initializer_list<int64_t> out) {
        counts[curve] = uint8_t(in.size());
        int i = 0;
        for (int64_t v : in)
            inputs[10 * curve + i++] = QCClamp255(v);
        i = 0;
        for (int64_t v : out)
            outputs[10 * curve + i++] = QCClamp255(v);
    };
    const int64_t Y1 = base + int64_t(std::trunc(double(B) * V));
    store(0, {0, base, base + 10, base + 20, 255}, {0, Y1, y2(Y1), y3(Y1), 255});
    // The rest of the lift goes to the colour curves: B = 30 with V = 0.6 puts 18 in the common
    // curve and 12 here.
    const int64_t Bp = int64_t(std::trunc((1 - V) * double(B)));
    for (int ch = 0; ch < 3; ++ch) {
        const int f = F[ch], t = T[ch];
        // Takes the brightness gap out of the channel's gap, leaving only the colour difference.
        // With f = 100, t = 150, a brightness gap of 20 and U = 128, the shift is 30 * 128 / 255 =
        // 15.
        const int64_t delta = ((t - f) - Yt + Yf) * U / 255;
        const int64_t y1 = base + Bp + delta;
        if (f < 128 && f < t)
            store(ch + 1, {0, base, base + 10, base + 20, 255}, {0, y1, y2(y1), y3(y1), 255});
        else if (f > 128 && f > t)
            store(ch + 1, {0, 255 - y1, base, 255}, {0, 255 - base, y1, 255});
        else
            store(ch + 1, {0, base, 255}, {0, y1, 255});
    }
    return 0;
}
