/*
 * Completes a set of correction amounts in place. It works out the noise level, limits the
 * automatic amounts, then lays the user's manual record over them, so the order decides what is
 * limited. Most manual values are added, while the noise override, the colour points and the
 * curves replace what was there. Without a control or a manual record the limited amounts are the
 * result.
 */
#include "qc_amounts.h"

#include <algorithm>
#include <cstring>

#include "qc_noise.h"

namespace {

void limit(int32_t& v, int32_t bound) {
    v = std::clamp(v, -bound, bound);
}
void limit4(int32_t (&v)[4], int32_t bound) {
    for (int32_t& x : v)
        limit(x, bound);
}
// Brings a hue difference across 0 back into range: from 350 to 10 is -340, which becomes 20. One
// turn is enough only while both corners lie within 0 to 360.
int32_t wrap360(int32_t v) {
    return v < 0 ? v + 360 : v;
}

} // namespace

int QCAmounts_Finalize(const QCColorControl* control, const QCCorrObject* object,
                       const QCCorrSettings* settings, QCAmounts* a) {
    if (!object || !settings || !a)
        return -1;
    int32_t level = 0;
    // A missing control or a failed lookup both mean level 0, whatever the call may have left in
    // level.
    if (!control ||
        QCNoise_GetLevel(control->lineWidth, control->lineCount, control->camera, settings, &level) != 0)
        level = 0;
    a->noiseReduction = level;

    for (int32_t* v :
         {&a->brightness, &a->contrast, &a->gamma, &a->sharpness, &a->sharpnessThreshold, &a->noiseReduction})
        limit(*v, 50);
    limit4(a->levelHighlight, 50);
    limit4(a->levelShadow, 50);
    limit4(a->toneShift, 50);
    limit4(a->toneOffset, 50);
    limit4(a->saturation, 50);
    limit4(a->channelMix, 70);

    const QCManualAdjust* m = control ? control->adjustRecord : nullptr;
    if (!m)
        return 0;
    // Manual values come after the limits and are not limited again, so an automatic 50 with a
    // manual 20 gives 70.
    a->brightness += m->brightness;
    a->contrast += m->contrast;
    for (int i = 0; i < 4; ++i) {
        a->levelHighlight[i] += m->highlight[i];
        a->levelShadow[i] += m->shadow[i];
    }
    for (int c = 0; c < 3; ++c) {
        // The record has three channels and the amounts four slots; slot 0 keeps its automatic
        // value and the channels go to slots 1 to 3.
        a->toneShift[c + 1] += m->tone[c].toneShift;
        a->toneOffset[c + 1] += m->tone[c].toneOffset;
        a->saturation[c + 1] += m->saturation[c];
        a->memGreen[c + 1] += m->memoryColour[QCMC_GREEN][c];
        a->memSky[c + 1] += m->memoryColour[QCMC_SKY][c];
        a->memSkin[c + 1] += m->memoryColour[QCMC_SKIN][c];
        a->memRed[c + 1] += m->memoryColour[QCMC_RED][c];
    }
    a->sharpness += m->sharpness;
    a->sharpnessThreshold += m->sharpnessThreshold;
    // The override takes the place of the computed level instead of adding to it.
    if (m->noiseOverride == 1 && m->noiseOverrideGuard == 0)
        a->noiseReduction = m->noiseLevel;

    // The record allows any point count; only its eight points exist.
    int32_t points = std::clamp(m->hsbPointCount, 0, 8);
    a->hsbPointCount[1] = points;
    for (int k = 0; k < points; ++k) {
        // The four corners run from outer to inner and back out. The middle two bound the full
        // range, and the outer distances become the widths of its edges: hue corners 340, 350, 10,
        // 20 give 350 to 10 with edges of 10 each. Hue alone is circular, so the other two need no
        // wrapping.
        const QCHsbPointAdjust& from = m->hsbPoints[k];
        QCHsbPoint& to = a->hsbPoints[QC_HSB_MANUAL_FIRST + k];
        to.hue = from.hue;
        to.saturation = from.saturation;
        to.brightness = from.brightness;
        const int32_t* h = from.hueCorners;
        const int32_t* s = from.saturationCorners;
        const int32_t* b = from.brightnessCorners;
        to.minH = h[1], to.maxH = h[2];
        to.infH1Size = wrap360(h[1] - h[0]), to.infH2Size = wrap360(h[3] - h[2]);
        to.minS = s[1], to.maxS = s[2], to.infS1Size = s[1] - s[0], to.infS2Size = s[3] - s[2];
        to.minB = b[1], to.maxB = b[2], to.infB1Size = b[1] - b[0], to.infB2Size = b[3] - b[2];
    }

    // One manual curve is enough to drop all automatic ones, slot 0 included; a channel without
    // points then ends up with a count of 0.
    if (m->curves[0].count || m->curves[1].count || m->curves[2].count) {
        std::memset(a->portraitPointCount, 0, sizeof a->portraitPointCount);
        std::memset(a->portraitInput, 0, sizeof a->portraitInput);
        std::memset(a->portraitOutput, 0, sizeof a->portraitOutput);
        for (int c = 0; c < 3; ++c) {
            // The low byte may say up to 255 pairs; a curve holds ten.
            int n = std::min(m->curves[c].count & 0xFF, 10);
            a->portraitPointCount[c + 1] = uint8_t(n);
            for (int i = 0; i < n; ++i) {
                a->portraitInput[c + 1][i] = m->curves[c].points[i][0];
                a->portraitOutput[c + 1][i] = m->curves[c].points[i][1];
            }
        }
    }
    for (int c = 0; c < 3; ++c)
        a->channelMix[c + 1] += m->channelMix[c];
    return 0;
}
