// Single-colour conversions of the correction engine and the histogram percentile.
#include <cmath>
#include <cstring>

#include "qc_color.h"

namespace {

// The rows give X, Y and Z and sum to 0.96429, 0.99997 and 0.8251, so RGB white lands on the D50
// white point.
constexpr double kSrgbD50[9] = {0.43607, 0.38515, 0.14307, 0.22249, 0.71687,
                                0.06061, 0.01392, 0.09708, 0.7141};
constexpr double kSrgbGamma = 2.2;

// The fraction is cut toward zero: 0.43607 * 65536 = 28578.28 becomes 28578. The value has to stay
// below 32768 in size, or the product no longer fits an int32_t.
QCRational fixed16(double v) {
    return {int32_t(std::trunc(v * 65536.0)), 65536};
}

QCColorConverter* openWithModel(const QCMatrixDesc* desc, double gamma, int invert, QCColorPair pair) {
    // Cleared first because QCColor_BuildRgbModel leaves the white coordinates and the unused
    // matrix cells untouched.
    QCRgbModel model{};
    if (QCColor_BuildRgbModel(desc, gamma, invert, &model) != 0)
        return nullptr;
    QCColorConverter* c = nullptr;
    if (QCColor_Open(&model, &pair, &c) != 0)
        return nullptr;
    return c;
}

// The hue codings count as 16-bit too. convertOne tests the source coding in the same way, so the
// two must change together.
int pixelBytes(int coding) {
    return coding == QCSC_8BIT ? 3 : 6;
}

// Lays three inputs out as one pixel of the source coding, converts it and hands back the three samples.
int convertOne(QCColorConverter* c, const int in[3], int out[3]) {
    uint8_t src[6] = {}, dst[6] = {};
    if (c->srcCoding == QCSC_8BIT) {
        for (int i = 0; i < 3; ++i)
            src[i] = uint8_t(in[i]);
    } else {
        for (int i = 0; i < 3; ++i) {
            // Samples are written low byte first by hand, so 0x1234 becomes 0x34, 0x12 whatever
            // the byte order of the host; the read below puts them together the same way.
            src[2 * i] = uint8_t(in[i]);
            src[2 * i + 1] = uint8_t(in[i] >> 8);
        }
    }
    // The converter's own code is dropped here; callers see one conversion error for every cause.
    if (QCColor_Convert(c, 1, src, dst) != 0)
        return QCHELP_ERR_CONVERT;
    for (int i = 0; i < 3; ++i)
        out[i] = pixelBytes(c->dstCoding) == 3 ? dst[i] : dst[2 * i] | (dst[2 * i + 1] << 8);
    return 0;
}

} // namespace

int QCColor_GetSrgbModel(double matrix[9], double* gamma) {
    if (!gamma || !matrix)
        return QCHELP_ERR_ARG;
    std::memcpy(matrix, kSrgbD50, sizeof(kSrgbD50));
    *gamma = kSrgbGamma;
    return 0;
}

// The arguments are checked before anything is written, so a refused call leaves the model as it
// was. With a null descriptor the gamma argument is ignored in favour of the built-in 2.2.
int QCColor_BuildRgbModel(const QCMatrixDesc* desc, double gamma, int invert, QCRgbModel* model) {
    if (!model)
        return QCHELP_ERR_ARG;
    if (desc) {
        // The limit of 4 keeps the copy inside the model's 4 by 4 matrix. Null values are accepted
        // only when a dimension is 0, because then no entry is read.
        if (desc->rowSize > 4 || desc->columnSize > 4 || (!desc->values && desc->rowSize && desc->columnSize))
            return QCHELP_ERR_ARG;
        model->rows = int32_t(desc->columnSize);
        model->columns = int32_t(desc->rowSize);
        for (uint32_t i = 0; i < desc->columnSize; ++i)
            for (uint32_t j = 0; j < desc->rowSize; ++j)
                model->matrix[i][j] = fixed16(desc->values[i * desc->rowSize + j]);
        model->gamma = fixed16(gamma);
    } else {
        model->rows = model->columns = 3;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                model->matrix[i][j] = fixed16(kSrgbD50[i * 3 + j]);
        model->gamma = fixed16(kSrgbGamma);
    }
    model->builtInModel = 0;
    model->whiteKind = 1;
    model->invert = invert ? 1 : 0;
    return 0;
}

QCColorConverter* QCColor_OpenRgbToLab(const QCMatrixDesc* desc, double gamma) {
    return openWithModel(desc, gamma, 0, {QCCS_RGB, QCSC_8BIT, QCCS_LAB, QCSC_8BIT});
}
QCColorConverter* QCColor_OpenLabToRgb(const QCMatrixDesc* desc, double gamma) {
    // The invert flag is set because the model describes RGB to XYZ and this converter runs the
    // other way.
    return openWithModel(desc, gamma, 1, {QCCS_LAB, QCSC_8BIT, QCCS_RGB, QCSC_8BIT});
}
QCColorConverter* QCColor_OpenHsbToLab(const QCMatrixDesc* desc, double gamma) {
    // The hue coding makes the source pixel three 16-bit samples, while the Lab side stays at
    // three bytes.
    return openWithModel(desc, gamma, 0, {QCCS_HSB, QCSC_HUE_255, QCCS_LAB, QCSC_8BIT});
}
QCColorConverter* QCColor_OpenLabToHsb(const QCMatrixDesc* desc, double gamma) {
    return openWithModel(desc, gamma, 1, {QCCS_LAB, QCSC_8BIT, QCCS_HSB, QCSC_HUE_255});
}

namespace {
// The one-triple converters differ only in how they read and store; the conversion is shared.
template <typename Out>
int convertTriple(QCColorConverter* c, const int in[3], Out* out0, Out* out1, Out* out2, int inMask) {
    // A null converter is caught here as well, which lets QCColor_LabToRgbOnce pass on the result
    // of a failed open unchecked. The outputs are written after a successful conversion and are
    // otherwise left alone.
    if (!c || !out0 || !out1 || !out2)
        return QCHELP_ERR_ARG;
    // Inputs wrap and are not clamped: with the mask 0xFF, 300 becomes 44 and -1 becomes 255.
    // Callers that need saturation must clamp first.
    int masked[3] = {in[0] & inMask, in[1] & inMask, in[2] & inMask};
    int out[3];
    int rc = convertOne(c, masked, out);
    if (rc != 0)
        return rc;
    *out0 = Out(out[0]);
    *out1 = Out(out[1]);
    *out2 = Out(out[2]);
    return 0;
}
} // namespace

int QCColor_ConvertTriple8(QCColorConverter* c, int in0, int in1, int in2, int32_t* out0, int32_t* out1,
                           int32_t* out2) {
    int in[3] = {in0, in1, in2};
    return convertTriple(c, in, out0, out1, out2, 0xFF);
}
int QCColor_ConvertTriple8ToBytes(QCColorConverter* c, uint8_t* out0, uint8_t* out1, uint8_t* out2, int in0,
                                  int in1, int in2) {
    int in[3] = {in0, in1, in2};
    return convertTriple(c, in, out0, out1, out2, 0xFF);
}
int QCColor_ConvertTriple16To8(QCColorConverter* c, int32_t* out0, int32_t* out1, int32_t* out2, int in0,
                               int in1, int in2) {
    int in[3] = {in0, in1, in2};
    // The mask trims the inputs but does not choose the layout. That follows the converter's
    // source coding, so the converter must have been opened for a 16-bit source.
    return convertTriple(c, in, out0, out1, out2, 0xFFFF);
}
int QCColor_ConvertTriple8To16(QCColorConverter* c, int in0, int in1, int in2, int32_t* out0, int32_t* out1,
                               int32_t* out2) {
    int in[3] = {in0, in1, in2};
    return convertTriple(c, in, out0, out1, out2, 0xFF);
}

int QCColor_RgbToHsbOnce(int r, int g, int b, int32_t* h, int32_t* s, int32_t* v) {
    if (!h || !s || !v)
        return QCHELP_ERR_ARG;
    QCColorPair pair{QCCS_RGB, QCSC_8BIT, QCCS_HSB, QCSC_HUE_255};
    QCColorConverter* c = nullptr;
    if (QCColor_Open(nullptr, &pair, &c) != 0)
        return QCHELP_ERR_ARG;
    int rc = QCColor_ConvertTriple8(c, r, g, b, h, s, v);
    // The converter lives for this one call and is closed whether or not the conversion worked, so
    // rc is kept until after the close.
    QCColor_Close(c);
    return rc;
}

int QCColor_LabToRgbOnce(int l, int a, int b, uint8_t* outR, uint8_t* outG, uint8_t* outB,
                         const QCMatrixDesc* desc, double gamma) {
    if (!outR)
        return QCHELP_ERR_ARG;
    QCColorConverter* c = QCColor_OpenLabToRgb(desc, gamma);
    // Null outG or outB is found inside this call, after the open, so the close below still runs
    // for them.
    int rc = QCColor_ConvertTriple8ToBytes(c, outR, outG, outB, l, a, b);
    if (c)
        QCColor_Close(c);
    return rc;
}

// Finds the first bin at which the running sum passes the given share of the total. With a total
// of 1000 and 5 percent the threshold is 50; bins of 30, 20 and 10 sum to 30, 50 and 60, so the
// answer is bin 2.
int QCHist_FindPercentile(const uint32_t histogram[256], uint32_t total, double percent) {
    if (!histogram)
        return 0;
    double t = std::trunc(double(total) * percent / 100.0);
    // Clamped before the cast, as converting a double outside the range of uint32_t is undefined.
    uint32_t threshold = t <= 0 ? 0 : t >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(t);
    uint32_t sum = 0;
    for (int bin = 0; bin < 256; ++bin) {
        sum += histogram[bin];
        // The test is strict, so 0 percent skips empty leading bins and gives the first bin with a
        // count.
        if (sum > threshold)
            return bin;
    }
    return 0;
}
