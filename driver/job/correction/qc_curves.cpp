/*
 * Fits and evaluates smooth curves through control points, builds an 8-bit gamma table in integers
 * and converts polar to plane coordinates. QCSpline_Fit has to run first: it fills the caller's z
 * array, and QCSpline_Eval needs that z together with the same xs, ys and n. QCGamma_BuildTable
 * takes its logarithms from QCIntLog, which turns raising to a power into comparing scaled sums.
 * No state is kept between calls.
 */
#include "qc_curves.h"

#include <cmath>

#include "qc_memory.h"
#include "qc_zone.h"

namespace {

// round(5000 ln p) of the primes 2, 3, 5, ... 509.
constexpr int32_t kPrimeLogs[97] = {
    3466,  5493,  8047,  9730,  11989, 12825, 14166, 14722, 15677, 16836, 17170, 18055, 18568, 18806,
    19251, 19851, 20388, 20554, 21023, 21313, 21452, 21847, 22094, 22443, 22874, 23076, 23174, 23364,
    23457, 23637, 24221, 24376, 24600, 24672, 25020, 25086, 25281, 25469, 25590, 25766, 25937, 25992,
    26261, 26313, 26416, 26467, 26759, 27036, 27125, 27169, 27255, 27382, 27424, 27627, 27745, 27861,
    27974, 28011, 28120, 28192, 28227, 28401, 28634, 28699, 28731, 28795, 29011, 29100, 29247, 29275,
    29332, 29417, 29527, 29608, 29688, 29740, 29818, 29920, 29970, 30069, 30189, 30213, 30331, 30354,
    30422, 30468, 30535, 30623, 30667, 30689, 30732, 30859, 30941, 30982, 31063, 31103, 31162,
};
constexpr int32_t kSmallPrimes[9] = {2, 3, 5, 7, 11, 13, 17, 19, 23};

} // namespace

int QCSpline_Fit(const int32_t* xs, const int32_t* ys, double* z, int n) {
    if (!xs || !ys || !z || n < 2)
        return QCCURVE_ERR_ARG;
    // Inputs that do not rise strictly would divide by zero below.
    for (int i = 1; i < n; ++i)
        if (xs[i] <= xs[i - 1])
            return QCCURVE_ERR_ARG;
    // Two points give a straight line. The steps below need an inner point, since they read d[2]
    // and xs[2].
    if (n == 2) {
        z[0] = z[1] = 0;
        return 0;
    }
    auto* h = static_cast<double*>(QCBlockAllocZero(uint32_t(n) * sizeof(double), 1));
    auto* d = static_cast<double*>(QCBlockAllocZero(uint32_t(n) * sizeof(double), 1));
    if (!h || !d) {
        QCBlockFree(h);
        QCBlockFree(d);
        return QCCURVE_ERR_MEMORY;
    }
    // z holds a sixth of the second derivative at each point; zero at both ends makes the spline
    // natural.
    z[0] = z[n - 1] = 0;
    for (int i = 0; i <= n - 2; ++i) {
        h[i] = double(xs[i + 1]) - xs[i];
        d[i + 1] = (double(ys[i + 1]) - ys[i]) / h[i];
    }
    z[1] = d[2] - d[1] - h[0] * z[0];
    d[1] = 2.0 * (double(xs[2]) - xs[0]);
    // Forward elimination. d starts as slopes and turns into pivots one element at a time, so z[i
    // + 1] must take the slope from d[i + 1] before that is overwritten.
    for (int i = 1; i <= n - 3; ++i) {
        double t = h[i] / d[i];
        z[i + 1] = d[i + 2] - d[i + 1] - z[i] * t;
        d[i + 1] = 2.0 * (double(xs[i + 2]) - xs[i]) - h[i] * t;
    }
    z[n - 2] = z[n - 2] - h[n - 2] * z[n - 1];
    // Back substitution. The points (0,0), (1,1), (2,0) arrive here with z[1] = -2 and d[1] = 4,
    // giving -0.5.
    for (int i = n - 2; i >= 1; --i)
        z[i] = (z[i] - h[i] * z[i + 1]) / d[i];
    QCBlockFree(h);
    QCBlockFree(d);
    return 0;
}

int32_t QCSpline_Eval(const int32_t* xs, const int32_t* ys, const double* z, int n, int32_t x) {
    if (!xs || !ys || !z || n < 1)
        return 0;
    if (n == 1)
        return ys[0];
    if (x < xs[0]) {
        int64_t dx = int64_t(xs[1]) - xs[0];
        return dx == 0 ? ys[0] : int32_t((int64_t(x) - xs[0]) * (int64_t(ys[1]) - ys[0]) / dx + ys[0]);
    }
    if (x > xs[n - 1]) {
        int64_t dx = int64_t(xs[n - 1]) - xs[n - 2];
        if (dx == 0)
            return 100000;
        return int32_t((int64_t(x) - xs[n - 1]) * (int64_t(ys[n - 1]) - ys[n - 2]) / dx + ys[n - 1]);
    }
    int lo = 0, hi = n - 1;
    // Finds the first point not left of x; the segment used starts one point earlier, except when
    // x is the first point itself.
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (xs[mid] < x)
            lo = mid + 1;
        else
            hi = mid;
    }
    int i = lo == 0 ? 0 : lo - 1;
    double h = double(xs[i + 1]) - xs[i];
    if (h == 0)
        return ys[i];
    double d = double(x) - xs[i];
    double value = ((double(ys[i + 1]) - ys[i]) / h - (2 * z[i] + z[i + 1]) * h +
                    ((z[i + 1] - z[i]) * d / h + 3 * z[i]) * d) *
                       d +
                   ys[i];
    return int32_t(std::trunc(value + 0.5));
}

int32_t QCIntLog(int32_t n) {
    if (n < 1)
        return 0;
    int32_t sum = 0;
    for (int k = 0; k < 9; ++k) {
        int32_t p = kSmallPrimes[k];
        while (n % p == 0) {
            n /= p;
            sum += kPrimeLogs[k];
        }
        if (n == 1)
            return sum;
    }
    // Up to 511 the rest is now 1 or a prime, as two factors of 29 or more make at least 841. So
    // 58 gives 3466 + 16836 = 20302.
    int k = 9;
    for (int32_t j = 29; j <= 509 && k < 97; j += 2) {
        if (n == j)
            return sum + kPrimeLogs[k];
        bool prime = true;
        for (int q = 1; q < 9 && prime; ++q)
            prime = j % kSmallPrimes[q] != 0;
        if (prime)
            ++k;
    }
    return sum;
}

void QCGamma_BuildTable(int32_t a, int32_t table[256]) {
    if (!table)
        return;
    // Outside 1..8192 the loop below would not end or would overflow.
    a = a < 1 ? 1 : a > 8192 ? 8192 : a;
    table[0] = 0;
    table[255] = 255;
    // 27706 equals QCIntLog(255), so the input is taken relative to full scale.
    int32_t base = a * 27706 - 63855256;
    int32_t d = 1;
    int32_t c = 2048 * QCIntLog(1) + base;
    for (int i = 1; i <= 254; ++i) {
        int32_t e = QCIntLog(i);
        // d never moves back, because the logarithm of i does not fall. With a = 2048 and i = 128
        // it stops at 257, and halving gives 128.
        while (c <= a * e && d < 511) {
            d += 2;
            c = 2048 * QCIntLog(d) + base;
        }
        table[i] = (d / 2) & 255;
    }
}

int QCPolar_ToXY(int32_t angle, int32_t radius, int32_t* x, int32_t* y) {
    if (angle < 0 || angle > 359 || radius < 0 || radius > 256 || !x || !y)
        return QCCURVE_ERR_ARG;
    // Whole degrees become radians; the results are cut towards zero, so 45 degrees at radius 100
    // gives 70 and 70.
    double radians = angle * 0.017453292519888888;
    *x = int32_t(std::trunc(std::cos(radians) * radius));
    *y = int32_t(std::trunc(std::sin(radians) * radius));
    return 0;
}
