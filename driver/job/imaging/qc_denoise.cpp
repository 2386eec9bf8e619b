// Noise reduction: pixel conversions, medians and the luminance blend.
#include "qc_denoise.h"

#include <algorithm>
#include <utility>

#include "qc_noise.h"

namespace {

inline uint8_t clamp255(int32_t v) {
    return uint8_t(std::clamp(v, 0, 255));
}

template <int N, int... Gaps> inline int32_t shellMedian(int32_t* v) {
    for (int gap : {Gaps...})
        for (int i = gap; i < N; ++i)
            for (int j = i; j >= gap && v[j] < v[j - gap]; j -= gap)
                std::swap(v[j], v[j - gap]);
    return v[N / 2];
}

} // namespace

void QCPixel_ToLumaDiff(int32_t format, const uint8_t* p, int32_t count, int32_t* t) {
    for (int32_t i = 0; i < count; ++i, p += 3, t += 3) {
        if (format == 6) {
            t[0] = p[0], t[1] = p[1] - 128, t[2] = p[2] - 128;
            continue;
        }
        int32_t y = (76 * p[1] + 38 * p[0] + 14 * p[2]) >> 7;
        t[0] = y, t[1] = p[2] - y, t[2] = p[0] - y;
    }
}

void QCPixel_FromLumaDiff(int32_t format, int32_t y, int32_t b, int32_t r, uint8_t* p) {
    if (format == 6) {
        p[0] = clamp255(y), p[1] = clamp255(b + 128), p[2] = clamp255(r + 128);
        return;
    }
    p[0] = clamp255(y + r);
    p[1] = clamp255(y - ((129 * r + 47 * b) >> 8));
    p[2] = clamp255(y + b);
}

void QCPixel_ToHsv(int32_t r, int32_t g, int32_t b, int32_t* hue, int32_t* sat, int32_t* val) {
    int32_t hi = std::max({r, g, b}), lo = std::min({r, g, b});
    *val = hi;
    if (hi == lo || hi == 0) {
        *hue = -1, *sat = 0;
        return;
    }
    *sat = (hi - lo) * 255 / hi;
    int32_t d = hi - lo, h;
    // Where channels share the maximum the last of R, G, B decides.
    if (b == hi)
        h = 240 + 60 * (r - g) / d;
    else if (g == hi)
        h = 120 + 60 * (b - r) / d;
    else
        h = 60 * (g - b) / d;
    if (h < 0)
        h += 360;
    else if (h >= 360)
        h -= 360;
    *hue = h;
}

int32_t QCMedian3(int32_t* v) {
    // Three compare-exchange steps: two cannot order every triple.
    if (v[1] < v[0])
        std::swap(v[0], v[1]);
    if (v[2] < v[1])
        std::swap(v[1], v[2]);
    if (v[1] < v[0])
        std::swap(v[0], v[1]);
    return v[1];
}
int32_t QCMedian5(int32_t* v) {
    return shellMedian<5, 2, 1>(v);
}
int32_t QCMedian9(int32_t* v) {
    return shellMedian<9, 4, 2, 1>(v);
}
int32_t QCMedian11(int32_t* v) {
    return shellMedian<11, 5, 2, 1>(v);
}
int32_t QCMedian13(int32_t* v) {
    return shellMedian<13, 6, 3, 1>(v);
}

int32_t QCDenoise_BlendLuma(int32_t a, int32_t b) {
    int s = b;
    QCNoise_MixMultiplyScreen8(a, &s);
    return s;
}
