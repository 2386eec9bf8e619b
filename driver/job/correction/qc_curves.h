// Curve helpers of the correction engine: natural cubic splines through control points, an integer gamma
// table and polar coordinates.
#pragma once

#include <cstdint>

enum : int {
    QCCURVE_ERR_ARG = 1001,
    QCCURVE_ERR_MEMORY = 1002,
};

int QCSpline_Fit(const int32_t* xs, const int32_t* ys, double* z, int n);
int32_t QCSpline_Eval(const int32_t* xs, const int32_t* ys, const double* z, int n, int32_t x);
int32_t QCIntLog(int32_t n);
void QCGamma_BuildTable(int32_t a, int32_t table[256]);
int QCPolar_ToXY(int32_t angle, int32_t radius, int32_t* x, int32_t* y);
