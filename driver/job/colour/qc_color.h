// Colour-space converters, and the single-colour helpers of the correction engine built on them.
#pragma once

#include <cstdint>

enum QCColorSpace : int32_t {
    QCCS_RGB = 0,
    QCCS_LAB = 1,
    QCCS_LCH = 2,
    QCCS_HSB = 3,
    QCCS_YCC = 4,
    QCCS_HLS = 5,
    QCCS_LUV = 6,
    QCCS_RESERVED7 = 7,
    QCCS_XYZ = 8,
};

enum QCSampleCoding : int32_t {
    QCSC_8BIT = 8,
    QCSC_16BIT = 16,
    QCSC_HUE_PERCENT = -1,
    QCSC_HUE_255 = -2,
};

enum QCPairKind : int32_t {
    QCPK_NONE = 0,
    QCPK_WHITE = 1,
    QCPK_RGBMODEL = 2,
    QCPK_RGBMODEL_RSV = 3,
    QCPK_RSV = 4,
};

enum : int {
    QCCOLOR_ERR_NOROUTE = -1000,
    QCCOLOR_ERR_MEMORY = -2000,
    QCCOLOR_ERR_SPACE = -2400,
    QCCOLOR_ERR_ARG = -2600,
};

// The denominator is a fixed scale and not a reduced fraction: gamma 2.2 is stored as
// 144179/65536.
struct QCRational {
    int32_t num;
    int32_t den;
};

// A zero denominator counts as 0, so that no division by zero travels on.
inline double QCRational_Value(QCRational r) {
    // Both parts become doubles before the division; an integer division would turn 28578/65536
    // into 0.
    return r.den == 0 ? 0.0 : double(r.num) / double(r.den);
}

// The helpers fill this by position, so the order of source space, source coding, target space and
// target coding must not change.
struct QCColorPair {
    int32_t srcSpace;
    int32_t srcCoding;
    int32_t dstSpace;
    int32_t dstCoding;
};

struct QCWhiteSpec {
    int32_t kind;
    QCRational x, y, z;
};

struct QCRgbModel {
    // Only the top-left rows by columns part is filled by QCColor_BuildRgbModel; other cells keep
    // what they held, so clear the struct first.
    QCRational matrix[4][4];
    int32_t rows;
    int32_t columns;
    QCRational gamma;
    int32_t whiteKind;
    QCRational whiteX, whiteY, whiteZ;
    // The matrix is given in the RGB to XYZ direction either way. The openers that end in Lab pass
    // 0 here, and those that start from Lab pass 1.
    int32_t invert;
    int32_t builtInModel;
};

// The kind-3 block: the model followed by the reserved-space block; kind 4 passes the 48 bytes alone.
struct QCRgbModelRsv {
    QCRgbModel model;
    uint8_t reserved[48];
};

struct QCColorConverter {
    const void* params;
    int32_t srcSpace;
    int32_t dstSpace;
    // The single-colour helpers read both codings to lay out their buffers: QCSC_8BIT means three
    // bytes a pixel, any other value three 16-bit samples.
    int32_t srcCoding;
    int32_t dstCoding;
    uint8_t reserved[48];
    QCRational whiteX, whiteY, whiteZ;
    QCRational matrix[4][4];
    int32_t rows;
    int32_t columns;
    QCRational gamma;
};

QCPairKind QCColor_PairKind(int srcSpace, int dstSpace);

// The callers here take 0 as success and own the converter in out, which they release with
// QCColor_Close. RGB to HSB is opened with null params, since it is given no model.
int QCColor_Open(const void* params, const QCColorPair* pair, QCColorConverter** out);
int QCColor_Convert(QCColorConverter* converter, int count, const void* src, void* dst);
int QCColor_Close(QCColorConverter* converter);
int QCColor_ConvertPixel(QCColorConverter* converter, const void* src, void* dst);
QCColorConverter* QCColor_Create(const void* params, const QCColorPair* pair);
void QCColor_LoadRgbModel(QCColorConverter* converter, const QCRgbModel* model);
int QCColor_InvertMatrix(QCRgbModel* model);
void QCColor_StorePixel(const double triple[3], void* dst, int coding);

// Route dispatchers by source space.
int QCSpace_FromRgb(const QCColorConverter* c, const double in[3], double out[3]);
int QCSpace_FromLab(const QCColorConverter* c, const double in[3], double out[3]);
int QCSpace_FromLch(const QCColorConverter* c, const double in[3], double out[3]);
int QCSpace_FromHsb(const QCColorConverter* c, const double in[3], double out[3]);
int QCSpace_FromYcc(const QCColorConverter* c, const double in[3], double out[3]);
int QCSpace_FromHls(const QCColorConverter* c, const double in[3], double out[3]);
int QCSpace_FromLuv(const QCColorConverter* c, const double in[3], double out[3]);
int QCSpace_FromReserved(const QCColorConverter* c, const double in[3], double out[3]);
int QCSpace_FromXyz(const QCColorConverter* c, const double in[3], double out[3]);

// Kernels on normalised triples.
double QCColor_PowClamp(double value, double power);
void QCSpace_RgbToXyz(const QCColorConverter* c, const double in[3], double out[3]);
void QCSpace_XyzToRgb(const QCColorConverter* c, const double in[3], double out[3]);
void QCSpace_XyzToLab(const QCColorConverter* c, const double in[3], double out[3]);
void QCSpace_LabToXyz(const QCColorConverter* c, const double in[3], double out[3]);
void QCSpace_XyzToLuv(const QCColorConverter* c, const double in[3], double out[3]);
void QCSpace_LuvToXyz(const QCColorConverter* c, const double in[3], double out[3]);
// The kernels from here on take no converter, so its matrix, gamma and white do not reach them.
void QCSpace_LabToLch(const double in[3], double out[3]);
void QCSpace_LchToLab(const double in[3], double out[3]);
void QCSpace_RgbToHsb(const double in[3], double out[3]);
void QCSpace_HsbToRgb(const double in[3], double out[3]);
void QCSpace_RgbToHls(const double in[3], double out[3]);
void QCSpace_HlsToRgb(const double in[3], double out[3]);
double QCSpace_HueToChannel(double m1, double m2, double x);
void QCSpace_RgbToYcc(const double in[3], double out[3]);
void QCSpace_YccToRgb(const double in[3], double out[3]);

// Single colours of the correction engine.
enum : int {
    // These are positive while the converter's own codes are negative. Callers should test against
    // 0 and not for a sign.
    QCHELP_ERR_ARG = 1001,
    QCHELP_ERR_CONVERT = 1099,
};

// Values are stored row by row, entry (i, j) at i * rowSize + j, with at most 4 rows and 4
// columns. A null descriptor selects the built-in matrix together with its own gamma.
struct QCMatrixDesc {
    uint32_t columnSize; // rows of the matrix
    uint32_t rowSize;    // columns of the matrix
    const double* values;
};

int QCColor_GetSrgbModel(double matrix[9], double* gamma);
int QCColor_BuildRgbModel(const QCMatrixDesc* desc, double gamma, int invert, QCRgbModel* model);
// The four openers return null when the model is refused or the converter cannot be opened. A
// converter that is returned belongs to the caller, who closes it.
QCColorConverter* QCColor_OpenRgbToLab(const QCMatrixDesc* desc, double gamma);
QCColorConverter* QCColor_OpenLabToRgb(const QCMatrixDesc* desc, double gamma);
QCColorConverter* QCColor_OpenHsbToLab(const QCMatrixDesc* desc, double gamma);
QCColorConverter* QCColor_OpenLabToHsb(const QCMatrixDesc* desc, double gamma);
int QCColor_ConvertTriple8(QCColorConverter* c, int in0, int in1, int in2, int32_t* out0, int32_t* out1,
                           int32_t* out2);
// Here and in the 16 to 8 variant the outputs come before the inputs, the reverse of
// QCColor_ConvertTriple8. In the variants that store int32_t, check the order with care when
// switching between them.
int QCColor_ConvertTriple8ToBytes(QCColorConverter* c, uint8_t* out0, uint8_t* out1, uint8_t* out2, int in0,
                                  int in1, int in2);
int QCColor_ConvertTriple16To8(QCColorConverter* c, int32_t* out0, int32_t* out1, int32_t* out2, int in0,
                               int in1, int in2);
// The inputs are still cut to 8 bits; what widens the result is the target coding the converter
// was opened with.
int QCColor_ConvertTriple8To16(QCColorConverter* c, int in0, int in1, int in2, int32_t* out0, int32_t* out1,
                               int32_t* out2);
int QCColor_RgbToHsbOnce(int r, int g, int b, int32_t* h, int32_t* s, int32_t* v);
int QCColor_LabToRgbOnce(int l, int a, int b, uint8_t* outR, uint8_t* outG, uint8_t* outB,
                         const QCMatrixDesc* desc, double gamma);
// Returns a bin from 0 to 255; a null histogram gives 0. The total comes from the caller and is
// not checked against the bins.
int QCHist_FindPercentile(const uint32_t histogram[256], uint32_t total, double percent);
