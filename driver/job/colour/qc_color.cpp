#include "qc_color.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "qc_math.h"
#include "qc_memory.h"

namespace {

constexpr int8_t kPairKinds[9][9] = {
    {0, 2, 2, 0, 0, 0, 2, 3, 2}, {2, 0, 0, 2, 2, 2, 1, 4, 1}, {2, 0, 1, 2, 2, 2, 1, 4, 1},
    {0, 2, 2, 0, 0, 0, 2, 3, 2}, {0, 2, 2, 0, 0, 0, 2, 3, 2}, {0, 2, 2, 0, 0, 0, 2, 3, 2},
    {2, 1, 1, 2, 2, 2, 0, 4, 1}, {3, 4, 4, 3, 3, 3, 4, 0, 4}, {2, 1, 1, 2, 2, 2, 1, 4, 0},
};

struct WhitePoint {
    QCRational x, y, z;
};
constexpr WhitePoint kD50 = {{96420, 100000}, {1, 1}, {82491, 100000}};
constexpr WhitePoint kD65 = {{95045, 100000}, {1, 1}, {108905, 100000}};

struct BuiltInModel {
    QCRational gamma;
    int32_t matrix[3][3]; // over 100000
};
constexpr BuiltInModel kBuiltInModels[3] = {
    {{18, 10}, {{60974, 20528, 14919}, {31111, 62567, 6322}, {1947, 6087, 74457}}},
    {{22, 10}, {{43607, 38515, 14307}, {22249, 71687, 6061}, {1392, 9708, 71410}}},
    {{22, 10}, {{60974, 20528, 14919}, {31111, 62567, 6322}, {1947, 6087, 74457}}},
};

constexpr double kF1 = 7.787037037037037;
constexpr double kF0 = 0.13793103448275862;

double labF(double t) {
    return t > 0.008856 ? std::cbrt(t) : kF1 * t + kF0;
}
double labG(double f) {
    double cube = f * f * f;
    return cube > 0.008856 ? cube : (f - kF0) / kF1;
}

bool isRgbFamily(int space) {
    return space == QCCS_RGB || space == QCCS_HSB || space == QCCS_YCC || space == QCCS_HLS;
}
bool isCieFamily(int space) {
    return space == QCCS_LAB || space == QCCS_LCH || space == QCCS_LUV || space == QCCS_XYZ;
}

void setWhite(QCColorConverter* c, int kind, QCRational x, QCRational y, QCRational z) {
    WhitePoint w = kind == 1 ? kD50 : kind == 2 ? kD65 : WhitePoint{x, y, z};
    c->whiteX = w.x;
    c->whiteY = w.y;
    c->whiteZ = w.z;
}

double white(const QCColorConverter* c, int i) {
    return QCRational_Value(i == 0 ? c->whiteX : i == 1 ? c->whiteY : c->whiteZ);
}

void copy3(const double in[3], double out[3]) {
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
}

void toRgb(int space, const double in[3], double out[3]) {
    switch (space) {
    case QCCS_HSB:
        QCSpace_HsbToRgb(in, out);
        break;
    case QCCS_YCC:
        QCSpace_YccToRgb(in, out);
        break;
    case QCCS_HLS:
        QCSpace_HlsToRgb(in, out);
        break;
    default:
        copy3(in, out);
        break;
    }
}
void fromRgb(int space, const double in[3], double out[3]) {
    switch (space) {
    case QCCS_HSB:
        QCSpace_RgbToHsb(in, out);
        break;
    case QCCS_YCC:
        QCSpace_RgbToYcc(in, out);
        break;
    case QCCS_HLS:
        QCSpace_RgbToHls(in, out);
        break;
    default:
        copy3(in, out);
        break;
    }
}
void toXyz(const QCColorConverter* c, int space, const double in[3], double out[3]) {
    double lab[3];
    switch (space) {
    case QCCS_LAB:
        QCSpace_LabToXyz(c, in, out);
        break;
    case QCCS_LCH:
        QCSpace_LchToLab(in, lab);
        QCSpace_LabToXyz(c, lab, out);
        break;
    case QCCS_LUV:
        QCSpace_LuvToXyz(c, in, out);
        break;
    default:
        copy3(in, out);
        break;
    }
}
void fromXyz(const QCColorConverter* c, int space, const double in[3], double out[3]) {
    double lab[3];
    switch (space) {
    case QCCS_LAB:
        QCSpace_XyzToLab(c, in, out);
        break;
    case QCCS_LCH:
        QCSpace_XyzToLab(c, in, lab);
        QCSpace_LabToLch(lab, out);
        break;
    case QCCS_LUV:
        QCSpace_XyzToLuv(c, in, out);
        break;
    default:
        copy3(in, out);
        break;
    }
}

// The routes of a source in the RGB family and of one in the CIE family.
int fromRgbFamily(const QCColorConverter* c, const double in[3], double out[3]) {
    int dst = c->dstSpace;
    if (dst == c->srcSpace) {
        copy3(in, out);
        return 0;
    }
    double rgb[3];
    toRgb(c->srcSpace, in, rgb);
    if (isRgbFamily(dst)) {
        fromRgb(dst, rgb, out);
        return 0;
    }
    if (!isCieFamily(dst))
        return QCCOLOR_ERR_NOROUTE;
    double xyz[3];
    QCSpace_RgbToXyz(c, rgb, xyz);
    fromXyz(c, dst, xyz, out);
    return 0;
}

int fromCieFamily(const QCColorConverter* c, const double in[3], double out[3]) {
    int src = c->srcSpace, dst = c->dstSpace;
    if (dst == src) {
        copy3(in, out);
        return 0;
    }
    if (src == QCCS_LAB && dst == QCCS_LCH) {
        QCSpace_LabToLch(in, out);
        return 0;
    }
    if (src == QCCS_LCH && dst == QCCS_LAB) {
        QCSpace_LchToLab(in, out);
        return 0;
    }
    double xyz[3];
    toXyz(c, src, in, xyz);
    if (isCieFamily(dst)) {
        fromXyz(c, dst, xyz, out);
        return 0;
    }
    if (!isRgbFamily(dst))
        return QCCOLOR_ERR_NOROUTE;
    double rgb[3];
    QCSpace_XyzToRgb(c, xyz, rgb);
    fromRgb(dst, rgb, out);
    return 0;
}

uint16_t readWord(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
void writeWord(uint8_t* p, unsigned v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void readPixel(const uint8_t* src, int coding, double out[3]) {
    if (coding == QCSC_8BIT) {
        for (int i = 0; i < 3; ++i)
            out[i] = src[i] / 255.0;
        return;
    }
    double scale[3] = {0, 0, 0};
    if (coding == QCSC_16BIT)
        scale[0] = scale[1] = scale[2] = 65535.0;
    else if (coding == QCSC_HUE_PERCENT)
        scale[0] = 359.0, scale[1] = scale[2] = 100.0;
    else if (coding == QCSC_HUE_255)
        scale[0] = 359.0, scale[1] = scale[2] = 255.0;
    for (int i = 0; i < 3; ++i)
        out[i] = scale[i] != 0 ? readWord(src + 2 * i) / scale[i] : 0.0;
}

unsigned storeValue(double v, double scale) {
    if (std::isnan(v))
        return 0;
    double x = scale * v + 0.5;
    if (x < 0)
        x = 0;
    if (x > scale)
        x = scale;
    return unsigned(x);
}

int pixelBytes(int coding) {
    return coding == QCSC_8BIT ? 3 : 6;
}

using Route = int (*)(const QCColorConverter*, const double*, double*);
constexpr Route kRoutes[9] = {QCSpace_FromRgb, QCSpace_FromLab,      QCSpace_FromLch,
                              QCSpace_FromHsb, QCSpace_FromYcc,      QCSpace_FromHls,
                              QCSpace_FromLuv, QCSpace_FromReserved, QCSpace_FromXyz};

} // namespace

QCPairKind QCColor_PairKind(int srcSpace, int dstSpace) {
    if (srcSpace < 0 || srcSpace > 8 || dstSpace < 0 || dstSpace > 8)
        return QCPK_NONE;
    return QCPairKind(kPairKinds[srcSpace][dstSpace]);
}

int QCColor_Open(const void* params, const QCColorPair* pair, QCColorConverter** out) {
    if (!pair || !out)
        return QCCOLOR_ERR_ARG;
    if (pair->srcSpace < 0 || pair->srcSpace > 8 || pair->dstSpace < 0 || pair->dstSpace > 8)
        return QCCOLOR_ERR_SPACE;
    if (QCColor_PairKind(pair->srcSpace, pair->dstSpace) != QCPK_NONE && !params)
        return QCCOLOR_ERR_ARG;
    QCColorConverter* c = QCColor_Create(params, pair);
    if (!c)
        return QCCOLOR_ERR_MEMORY;
    *out = c;
    return 0;
}

QCColorConverter* QCColor_Create(const void* params, const QCColorPair* pair) {
    auto* c = QCBlockNew<QCColorConverter>();
    if (!c)
        return nullptr;
    c->srcSpace = pair->srcSpace;
    c->srcCoding = pair->srcCoding;
    c->dstSpace = pair->dstSpace;
    c->dstCoding = pair->dstCoding;
    if (!params)
        return c;
    c->params = params;
    switch (QCColor_PairKind(pair->srcSpace, pair->dstSpace)) {
    case QCPK_WHITE: {
        auto* w = static_cast<const QCWhiteSpec*>(params);
        setWhite(c, w->kind, w->x, w->y, w->z);
        break;
    }
    case QCPK_RGBMODEL:
        QCColor_LoadRgbModel(c, static_cast<const QCRgbModel*>(params));
        break;
    case QCPK_RGBMODEL_RSV: {
        auto* m = static_cast<const QCRgbModelRsv*>(params);
        std::memcpy(c->reserved, m->reserved, sizeof(c->reserved));
        QCColor_LoadRgbModel(c, &m->model);
        break;
    }
    case QCPK_RSV:
        std::memcpy(c->reserved, params, sizeof(c->reserved));
        break;
    default:
        break;
    }
    return c;
}

void QCColor_LoadRgbModel(QCColorConverter* c, const QCRgbModel* model) {
    QCRgbModel m = *model;
    bool invert;
    if (model->builtInModel >= 1 && model->builtInModel <= 3) {
        const BuiltInModel& b = kBuiltInModels[model->builtInModel - 1];
        std::memset(m.matrix, 0, sizeof(m.matrix));
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                m.matrix[i][j] = {b.matrix[i][j], 100000};
        m.rows = m.columns = 3;
        m.gamma = b.gamma;
        setWhite(c, 1, {}, {}, {});
        invert = (isCieFamily(c->srcSpace) || c->srcSpace == QCCS_RESERVED7) && isRgbFamily(c->dstSpace);
        invert = invert || model->invert == 1;
    } else {
        setWhite(c, model->whiteKind, model->whiteX, model->whiteY, model->whiteZ);
        invert = model->invert == 1;
    }
    if (invert) {
        std::swap(m.gamma.num, m.gamma.den);
        QCColor_InvertMatrix(&m);
    }
    std::memcpy(c->matrix, m.matrix, sizeof(c->matrix));
    c->rows = m.rows;
    c->columns = m.columns;
    c->gamma = m.gamma;
}

int QCColor_InvertMatrix(QCRgbModel* model) {
    if (model->rows != 3 || model->columns != 3)
        return 0;
    double a[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            if (model->matrix[i][j].den == 0)
                return 0;
            a[i][j] = double(model->matrix[i][j].num) / double(model->matrix[i][j].den);
        }
    double det = QCMath_Det3(a);
    if (det == 0.0)
        return 0;
    double inv[3][3];
    QCMath_Inverse3(a, det, inv);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            model->matrix[i][j] = {int32_t(std::trunc(inv[i][j] * 100000.0)), 100000};
    return 1;
}

int QCColor_Close(QCColorConverter* converter) {
    if (!converter)
        return QCCOLOR_ERR_ARG;
    QCBlockFree(converter);
    return 0;
}

void QCColor_StorePixel(const double t[3], void* dst, int coding) {
    auto* p = static_cast<uint8_t*>(dst);
    switch (coding) {
    case QCSC_8BIT:
        for (int i = 0; i < 3; ++i)
            p[i] = uint8_t(storeValue(t[i], 255.0));
        break;
    case QCSC_16BIT:
        for (int i = 0; i < 3; ++i)
            writeWord(p + 2 * i, storeValue(t[i], 65535.0));
        break;
    case QCSC_HUE_PERCENT:
    case QCSC_HUE_255: {
        double scale = coding == QCSC_HUE_PERCENT ? 100.0 : 255.0;
        writeWord(p, storeValue(t[0], 359.0));
        writeWord(p + 2, storeValue(t[1], scale));
        writeWord(p + 4, storeValue(t[2], scale));
        break;
    }
    default:
        break;
    }
}

int QCColor_ConvertPixel(QCColorConverter* c, const void* src, void* dst) {
    if (c->srcSpace < 0 || c->srcSpace > 8)
        return QCCOLOR_ERR_NOROUTE;
    double in[3], out[3];
    readPixel(static_cast<const uint8_t*>(src), c->srcCoding, in);
    int rc = kRoutes[c->srcSpace](c, in, out);
    if (rc != 0)
        return rc;
    QCColor_StorePixel(out, dst, c->dstCoding);
    return 0;
}

int QCColor_Convert(QCColorConverter* c, int count, const void* src, void* dst) {
    if (!c || count < 1 || !src || !dst)
        return QCCOLOR_ERR_ARG;
    auto* s = static_cast<const uint8_t*>(src);
    auto* d = static_cast<uint8_t*>(dst);
    int srcStep = pixelBytes(c->srcCoding), dstStep = pixelBytes(c->dstCoding);
    for (int i = 0; i < count; ++i, s += srcStep, d += dstStep) {
        int rc = QCColor_ConvertPixel(c, s, d);
        if (rc != 0)
            return rc;
    }
    return 0;
}

int QCSpace_FromRgb(const QCColorConverter* c, const double in[3], double out[3]) {
    return fromRgbFamily(c, in, out);
}
int QCSpace_FromHsb(const QCColorConverter* c, const double in[3], double out[3]) {
    return fromRgbFamily(c, in, out);
}
int QCSpace_FromYcc(const QCColorConverter* c, const double in[3], double out[3]) {
    return fromRgbFamily(c, in, out);
}
int QCSpace_FromHls(const QCColorConverter* c, const double in[3], double out[3]) {
    return fromRgbFamily(c, in, out);
}
int QCSpace_FromLab(const QCColorConverter* c, const double in[3], double out[3]) {
    return fromCieFamily(c, in, out);
}
int QCSpace_FromLch(const QCColorConverter* c, const double in[3], double out[3]) {
    return fromCieFamily(c, in, out);
}
int QCSpace_FromLuv(const QCColorConverter* c, const double in[3], double out[3]) {
    return fromCieFamily(c, in, out);
}
int QCSpace_FromXyz(const QCColorConverter* c, const double in[3], double out[3]) {
    return fromCieFamily(c, in, out);
}
// The reserved space copies onto itself and has no route to any other space.
int QCSpace_FromReserved(const QCColorConverter* c, const double in[3], double out[3]) {
    if (c->dstSpace != QCCS_RESERVED7)
        return QCCOLOR_ERR_NOROUTE;
    copy3(in, out);
    return 0;
}

double QCColor_PowClamp(double value, double power) {
    double v = std::pow(value, power);
    if (!(v > 0))
        return 0;
    return v > 1 ? 1 : v;
}

void QCSpace_RgbToXyz(const QCColorConverter* c, const double in[3], double out[3]) {
    double gamma = QCRational_Value(c->gamma);
    double lin[3];
    for (int i = 0; i < 3; ++i)
        lin[i] = QCColor_PowClamp(in[i], gamma);
    for (int i = 0; i < 3; ++i)
        out[i] = QCRational_Value(c->matrix[i][0]) * lin[0] + QCRational_Value(c->matrix[i][1]) * lin[1] +
                 QCRational_Value(c->matrix[i][2]) * lin[2];
}

void QCSpace_XyzToRgb(const QCColorConverter* c, const double in[3], double out[3]) {
    double gamma = QCRational_Value(c->gamma);
    for (int i = 0; i < 3; ++i) {
        double v = QCRational_Value(c->matrix[i][0]) * in[0] + QCRational_Value(c->matrix[i][1]) * in[1] +
                   QCRational_Value(c->matrix[i][2]) * in[2];
        out[i] = QCColor_PowClamp(v < 0 ? 0 : v, gamma);
    }
}

void QCSpace_XyzToLab(const QCColorConverter* c, const double in[3], double out[3]) {
    if (in[0] == 0 && in[1] == 0 && in[2] == 0) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    double fx = labF(in[0] / white(c, 0)), fy = labF(in[1] / white(c, 1)), fz = labF(in[2] / white(c, 2));
    auto clamp01 = [](double v) { return v < 0 ? 0 : v > 1 ? 1 : v; };
    out[0] = (116 * fy - 16) / 100;
    out[1] = clamp01(((fx - fy) * 500 + 128) / 255);
    out[2] = clamp01(((fy - fz) * 200 + 128) / 255);
}

void QCSpace_LabToXyz(const QCColorConverter* c, const double in[3], double out[3]) {
    if (in[0] <= 0) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    double fy = (100 * in[0] + 16) / 116;
    double fx = fy + (255 * in[1] - 128) * 0.002;
    double fz = fy - (255 * in[2] - 128) * 0.005;
    out[0] = white(c, 0) * labG(fx);
    out[1] = white(c, 1) * labG(fy);
    out[2] = white(c, 2) * labG(fz);
}

void QCSpace_LabToLch(const double in[3], double out[3]) {
    double a = 255 * in[1] - 128, b = 255 * in[2] - 128;
    double theta = std::atan2(b, a);
    double deg = theta * 180 / M_PI;
    double hue = theta > 0 ? deg : 360 + deg;
    out[0] = in[0];
    out[1] = std::sqrt(a * a + b * b) / 100;
    out[2] = hue / 359;
}

void QCSpace_LchToLab(const double in[3], double out[3]) {
    double angle = 359 * in[2] * M_PI / 180;
    out[0] = in[0];
    out[1] = (100 * in[1] * std::cos(angle) + 128) / 255;
    out[2] = (100 * in[1] * std::sin(angle) + 128) / 255;
}

namespace {
// The white's chromaticity; a white of no light has none.
void whiteUv(const QCColorConverter* c, double* uw, double* vw) {
    double xw = white(c, 0), yw = white(c, 1), zw = white(c, 2);
    double dw = xw + 15 * yw + 3 * zw;
    *uw = dw != 0 ? 4 * xw / dw : 0;
    *vw = dw != 0 ? 9 * yw / dw : 0;
}
} // namespace

void QCSpace_XyzToLuv(const QCColorConverter* c, const double in[3], double out[3]) {
    double x = 255 * in[0], y = 255 * in[1], z = 255 * in[2];
    double d = x + 15 * y + 3 * z;
    if (d == 0) {
        out[0] = 0;
        out[1] = out[2] = 128.0 / 255;
        return;
    }
    double l = 116 * labF(y / 100) - 16;
    double uw, vw;
    whiteUv(c, &uw, &vw);
    out[0] = l / 359;
    out[1] = (13 * l * (4 * x / d - uw) + 128) / 255;
    out[2] = (13 * l * (9 * y / d - vw) + 128) / 255;
}

void QCSpace_LuvToXyz(const QCColorConverter* c, const double in[3], double out[3]) {
    double l = 359 * in[0];
    double y100 = 100 * labG((l + 16) / 116);
    double uw, vw;
    whiteUv(c, &uw, &vw);
    if (l == 0) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    double u = uw + (255 * in[1] - 128) / (13 * l);
    double v = vw + (255 * in[2] - 128) / (13 * l);
    if (v == 0) {
        out[0] = out[2] = 0;
        out[1] = y100 / 255;
        return;
    }
    double x100 = 9 * y100 * u / (4 * v);
    double z100 = (9 * y100 - 15 * v * y100 - v * x100) / (3 * v);
    out[0] = x100 / 255;
    out[1] = y100 / 255;
    out[2] = z100 / 255;
}

namespace {
double hueOf(double r, double g, double b, double max, double min) {
    double delta = max - min;
    double dr = ((max - r) / 6 + delta / 2) / delta;
    double dg = ((max - g) / 6 + delta / 2) / delta;
    double db = ((max - b) / 6 + delta / 2) / delta;
    double hue = r == max ? db - dg : g == max ? 1.0 / 3 + dr - db : 2.0 / 3 + dg - dr;
    if (hue < 0)
        hue += 1;
    if (hue > 1)
        hue -= 1;
    return hue;
}
} // namespace

void QCSpace_RgbToHsb(const double in[3], double out[3]) {
    double max = std::max({in[0], in[1], in[2]}), min = std::min({in[0], in[1], in[2]});
    out[2] = max;
    if (max == min) {
        out[0] = out[1] = 0;
        return;
    }
    out[1] = (max - min) / max;
    out[0] = hueOf(in[0], in[1], in[2], max, min);
}

void QCSpace_HsbToRgb(const double in[3], double out[3]) {
    double hue = in[0], s = in[1], v = in[2];
    if (s == 0) {
        out[0] = out[1] = out[2] = v;
        return;
    }
    double h = 6 * hue;
    if (h == 6)
        h = 0;
    int i = int(std::trunc(h));
    double f = h - i;
    double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    double rgb[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
    int row = i >= 0 && i <= 4 ? i : 5;
    copy3(rgb[row], out);
}

void QCSpace_RgbToHls(const double in[3], double out[3]) {
    double max = std::max({in[0], in[1], in[2]}), min = std::min({in[0], in[1], in[2]});
    double l = (max + min) / 2;
    out[1] = l;
    if (max == min) {
        out[0] = out[2] = 0;
        return;
    }
    out[2] = l < 0.5 ? (max - min) / (max + min) : (max - min) / (2 - max - min);
    out[0] = hueOf(in[0], in[1], in[2], max, min);
}

double QCSpace_HueToChannel(double m1, double m2, double x) {
    if (x < 0)
        x += 1;
    if (x > 1)
        x -= 1;
    if (6 * x < 1)
        return m1 + (m2 - m1) * 6 * x;
    if (2 * x < 1)
        return m2;
    if (3 * x < 2)
        return m1 + (m2 - m1) * (2.0 / 3 - x) * 6;
    return m1;
}

void QCSpace_HlsToRgb(const double in[3], double out[3]) {
    double hue = in[0], l = in[1], s = in[2];
    if (s == 0) {
        out[0] = out[1] = out[2] = l;
        return;
    }
    double m2 = l < 0.5 ? l * (1 + s) : l + s - l * s;
    double m1 = 2 * l - m2;
    out[0] = QCSpace_HueToChannel(m1, m2, hue + 1.0 / 3);
    out[1] = QCSpace_HueToChannel(m1, m2, hue);
    out[2] = QCSpace_HueToChannel(m1, m2, hue - 1.0 / 3);
}

void QCSpace_RgbToYcc(const double in[3], double out[3]) {
    double r = in[0], g = in[1], b = in[2];
    out[0] = 0.299001 * r + 0.586998 * g + 0.114001 * b;
    out[1] = 0.499999 * b - 0.33126 * g - 0.16874 * r + 0.5;
    out[2] = 0.499999 * r - 0.41869 * g - 0.08131 * b + 0.5;
}

void QCSpace_YccToRgb(const double in[3], double out[3]) {
    double y = in[0], cb = in[1] - 0.5, cr = in[2] - 0.5;
    out[0] = y + 1.402 * cr;
    out[1] = y - 0.34414 * cb - 0.71414 * cr;
    out[2] = y + 1.772 * cb;
}
