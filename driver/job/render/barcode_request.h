// The request that Jobengine and the barcode size dialog of Printface hand the barcode manager, and its
// three parameter blocks: one definition for both callers. The first 64 bytes and the linear and 2-D blocks
// have the layout of Barcodemaker's own request, so that the manager passes them on as they stand.
#pragma once

#include <cstddef>
#include <cstdint>

struct BarcodeLinearParams {
    int32_t HRIPos;
    float HRISize;
    int32_t keepWithin;
    int32_t ReductBar;
    int32_t CmpType;
    int32_t CmpLen;
    const uint8_t* CmpData;
    int32_t RSSMaxW;
    int32_t Code128Conv; // 1: the Code 128 data is already in Barcodemaker's escapes
};
static_assert(sizeof(BarcodeLinearParams) == 40 && offsetof(BarcodeLinearParams, CmpData) == 24 &&
              offsetof(BarcodeLinearParams, RSSMaxW) == 32 &&
              offsetof(BarcodeLinearParams, Code128Conv) == 36);

struct BarcodeTwoDParams {
    int32_t PDFCol, PDFRow, PDFModH, PDFErrCrctLvlType, PDFErrCrctLvl, PDFOpt;
    int32_t QRModel, QRInVer, QRErrLvl, MaxiMode;
};
static_assert(sizeof(BarcodeTwoDParams) == 40 && offsetof(BarcodeTwoDParams, QRModel) == 24 &&
              offsetof(BarcodeTwoDParams, MaxiMode) == 36);

// ATErrLvl is the error-correction share in percent (0: the symbology's default); sizes of 0 are chosen
// by the data.
struct BarcodeMatrixParams {
    int32_t ATSmbType, ATLayNum, ATErrLvl, DMSqSize;
    float ElRatio, CharGap;
    int32_t ElH, DMSmbType, DMRecHSize, DMRecVSize;
};
static_assert(sizeof(BarcodeMatrixParams) == 40 && offsetof(BarcodeMatrixParams, DMSqSize) == 12 &&
              offsetof(BarcodeMatrixParams, ElRatio) == 16 && offsetof(BarcodeMatrixParams, ElH) == 24 &&
              offsetof(BarcodeMatrixParams, DMSmbType) == 28 && offsetof(BarcodeMatrixParams, DMRecVSize) == 36);

struct BarcodeManagerRequest {
    int32_t ModW;
    int32_t Len;
    const uint8_t* data;
    int32_t PrnResH, PrnResV, BaseRes, MinRes, EncRes, QtZone, Rotate;
    int32_t reserved44;
    BarcodeLinearParams* linear;
    BarcodeTwoDParams* twoD;
    BarcodeMatrixParams* matrix;
    uint8_t* image; // BMP file image in global memory, left by the manager
    uint32_t jobWord;
    int32_t reserved84;
    const char16_t* printer;
    int32_t Type, W, H;
    int32_t reserved108;
};
static_assert(sizeof(BarcodeManagerRequest) == 112);
static_assert(offsetof(BarcodeManagerRequest, Len) == 4 && offsetof(BarcodeManagerRequest, data) == 8);
static_assert(offsetof(BarcodeManagerRequest, PrnResH) == 16 &&
              offsetof(BarcodeManagerRequest, QtZone) == 36);
static_assert(offsetof(BarcodeManagerRequest, Rotate) == 40 && offsetof(BarcodeManagerRequest, linear) == 48);
static_assert(offsetof(BarcodeManagerRequest, twoD) == 56 && offsetof(BarcodeManagerRequest, matrix) == 64);
static_assert(offsetof(BarcodeManagerRequest, image) == 72 && offsetof(BarcodeManagerRequest, jobWord) == 80);
static_assert(offsetof(BarcodeManagerRequest, printer) == 88 && offsetof(BarcodeManagerRequest, Type) == 96);
static_assert(offsetof(BarcodeManagerRequest, W) == 100 && offsetof(BarcodeManagerRequest, H) == 104);

using BarcodeRequest = BarcodeManagerRequest;

// Results of MakeBarcodeEX.
inline constexpr int32_t kBarcodeResized = -10, kBarcodeNoManager = -3;

// The manager's entry points.
using MakeBarcodeEXFn = int (*)(int type, BarcodeManagerRequest* request, int* width, int* height,
                                void* out16, char16_t** textImage, int mode, const char16_t* barstarPath,
                                const char16_t* barcodemakerPath);
using ChangeBMPHeightFormatFn = int (*)(void* bmpImage);
// Ordinal 4: input conversion in place; non-zero when the text was converted, the count updated.
using ConvertInputFn = int (*)(char16_t* text, int mode, int* count);
// Ordinal 5: the text split into the composite component (before "|\" or "\|", with the composite flag)
// and the main data, each NUL-terminated into a buffer of the caller as large as the text; the length is
// the count of ordinal 4 in hexadecimal mode, the length of ordinal 6 with minimize width, else the text's
// own. Non-zero on success.
using SplitCompositeFn = int (*)(const char16_t* text, char16_t* compositeOut, char16_t* mainOut, int count,
                                 int* mainLength, int* compositeLength, int hexadecimal, int composite,
                                 int minimizeWidth, int convertedLength);
// Ordinal 6: Code 128 text into escapes, in a new global UTF-16 buffer; 0 on success.
using ConvertCode128Fn = int (*)(const char16_t* text, int count, char16_t** out, int* outLength);
