// The automatic correction calculation: the scene decision, then one amount after another, each computed
// on the statistics as the amounts before it left them; the results go below ".Manual" and
// ".Calculation".
#pragma once

#include "qc_records.h"
#include "qc_tree.h"

enum : int { QCAUTO_ERR_ARG = 1001, QCAUTO_ERR_SPLINE = 1099 };

QCTreeNode* QCAuto_Calculate(QCAnalysis* analysis, QCTreeNode* root);
int QCAuto_KeyLuminance(const QCAnalysis* analysis);

int QCAuto_LimitLevels(QCAnalysis* a);
int QCAuto_Level(const QCAnalysis* a, int32_t shadow[4], int32_t highlight[4]);
int QCSim_ApplyLevel(QCAnalysis* a, const int32_t shadow[4], const int32_t highlight[4]);
int QCAuto_Contrast(const QCAnalysis* a, int32_t* contrast);
int QCSim_ApplyContrast(QCAnalysis* a, int32_t contrast);
int QCAuto_Brightness(const QCAnalysis* a, int32_t* brightness);
int QCSim_ApplyBrightness(QCAnalysis* a, int32_t brightness);
int QCAuto_WhiteBalance(const QCAnalysis* a, int32_t highlight[4]);
int QCSim_ApplyWhiteBalance(QCAnalysis* a, const int32_t highlight[4]);
int QCAuto_ColorBalance(const QCAnalysis* a, int32_t shift[4], int32_t offset[4]);
int QCSim_ApplyToneShift(QCAnalysis* a, const int32_t shift[4]);
int QCAuto_Saturation(const QCAnalysis* a, int32_t saturation[4]);
int QCAuto_Gamma(const QCAnalysis* a, int32_t* gamma);
int QCSim_ApplyGamma(QCAnalysis* a, int32_t gamma);
int QCAuto_Sharpness(const QCAnalysis* a, int32_t* sharpness, int32_t* threshold);

int QCAuto_MemGreen(const QCAnalysis* a, int32_t amounts[4]);
int QCAuto_MemSky(const QCAnalysis* a, int32_t amounts[4]);
int QCAuto_MemSkin(const QCAnalysis* a, int32_t amounts[4]);
int QCAuto_MemRed(const QCAnalysis* a, int32_t amounts[4]);
int QCAuto_ChannelMix(const QCAnalysis* a, int32_t amounts[4]);
int QCAuto_HsbPoints(const QCAnalysis* a, int32_t counts[3], QCHsbPoint records[24]);
int QCAuto_SkyHsbPoint(const QCAnalysis* a, QCHsbPoint* record);
int QCAuto_GreenHsbPoint(const QCAnalysis* a, QCHsbPoint* record);
int QCAuto_PortraitCurve(const QCAnalysis* a, uint8_t counts[4], int32_t inputs[40], int32_t outputs[40]);

// Shared by the steps.
inline int32_t QCClamp127(int64_t v) {
    return int32_t(v < -128 ? -128 : v > 127 ? 127 : v);
}
inline int32_t QCClamp255(int64_t v) {
    return int32_t(v < 0 ? 0 : v > 255 ? 255 : v);
}
int32_t QCAuto_Sqrt(int64_t v); // trunc(sqrt(v)), 0 for v <= 0
// Fits a spline through n points and evaluates it at x; false when it cannot be fitted.
bool QCAuto_SplineAt(const int32_t* xs, const int32_t* ys, int n, int32_t x, int32_t* out);
