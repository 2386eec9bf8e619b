// The records that cross Barcodemaker's boundary, the symbology numbers, the encoders' output block and
// every result code. Offsets are those of the 64-bit caller and are part of the interface.
#pragma once

#include <cstddef>
#include <cstdint>

namespace barcode {

struct BarcodeLinearOptions {
    int32_t textPosition;   // 0 none, 1 above, 2 below, 3 both
    float textSize;         // points
    int32_t keepTextWithin; // 1: text never widens the image
    int32_t barReduction;   // module unit dots
    int32_t compositeKind;
    int32_t compositeLength;
    const unsigned char* compositeData;
    int32_t rowWidth; // type 262, module unit dots
};
static_assert(offsetof(BarcodeLinearOptions, textPosition) == 0);
static_assert(offsetof(BarcodeLinearOptions, textSize) == 4);
static_assert(offsetof(BarcodeLinearOptions, keepTextWithin) == 8);
static_assert(offsetof(BarcodeLinearOptions, barReduction) == 12);
static_assert(offsetof(BarcodeLinearOptions, compositeKind) == 16);
static_assert(offsetof(BarcodeLinearOptions, compositeLength) == 20);
static_assert(offsetof(BarcodeLinearOptions, compositeData) == 24);
static_assert(offsetof(BarcodeLinearOptions, rowWidth) == 32);
static_assert(sizeof(BarcodeLinearOptions) == 40);

struct Barcode2DOptions {
    int32_t pdfColumns;
    int32_t pdfRows;
    int32_t pdfRowHeight;
    int32_t pdfEccMode;
    int32_t pdfEccValue;
    int32_t pdfTruncated;
    int32_t qrModel;
    int32_t qrVersion;
    int32_t qrLevel;
    int32_t maxiMode;
};
static_assert(offsetof(Barcode2DOptions, pdfColumns) == 0);
static_assert(offsetof(Barcode2DOptions, pdfTruncated) == 20);
static_assert(offsetof(Barcode2DOptions, qrModel) == 24);
static_assert(offsetof(Barcode2DOptions, maxiMode) == 36);
static_assert(sizeof(Barcode2DOptions) == 40);

struct BarcodeRequest {
    int32_t moduleWidth;
    int32_t dataLength;
    const unsigned char* data;
    int32_t deviceResolutionX;
    int32_t deviceResolutionY;
    int32_t moduleUnitResolution;
    int32_t textUnitResolution;
    int32_t resolution;
    int32_t quietZones;
    int32_t rotation;
    const BarcodeLinearOptions* linear;
    const Barcode2DOptions* twoD;
};
static_assert(offsetof(BarcodeRequest, moduleWidth) == 0);
static_assert(offsetof(BarcodeRequest, dataLength) == 4);
static_assert(offsetof(BarcodeRequest, data) == 8);
static_assert(offsetof(BarcodeRequest, deviceResolutionX) == 16);
static_assert(offsetof(BarcodeRequest, deviceResolutionY) == 20);
static_assert(offsetof(BarcodeRequest, moduleUnitResolution) == 24);
static_assert(offsetof(BarcodeRequest, textUnitResolution) == 28);
static_assert(offsetof(BarcodeRequest, resolution) == 32);
static_assert(offsetof(BarcodeRequest, quietZones) == 36);
static_assert(offsetof(BarcodeRequest, rotation) == 40);
static_assert(offsetof(BarcodeRequest, linear) == 48);
static_assert(offsetof(BarcodeRequest, twoD) == 56);
static_assert(sizeof(BarcodeRequest) == 64);

// BarcodeType: the symbology numbers.
namespace BarcodeType {
constexpr int UpcA = 0, UpcE = 1, Ean13 = 2, Ean8 = 3, Code39 = 4, Itf = 5, Codabar = 6, Code93 = 7,
              Code128 = 8, Gs1128 = 9, DataBarOmni = 10, DataBarTruncated = 11, DataBarLimited = 12,
              DataBarExpanded = 13, Gs1128Fixed = 14, DataBarExpandedFixed = 15, Pdf417 = 257, QrCode = 258,
              MaxiCode = 259, DataBarStacked = 260, DataBarStackedOmni = 261, DataBarExpandedStacked = 262;
} // namespace BarcodeType

constexpr bool isKnownType(int type) {
    return (type >= 0 && type <= 15) || (type >= 257 && type <= 262);
}
constexpr bool isTwoDType(int type) {
    return type >= 257 && type <= 259;
}
constexpr bool isStackedType(int type) {
    return type >= 260 && type <= 262;
}
constexpr bool needsLinearOptions(int type) {
    return (type >= 0 && type <= 15) || isStackedType(type);
}
constexpr bool mayHaveComposite(int type) {
    return (type >= 0 && type <= 3) || (type >= 9 && type <= 13) || isStackedType(type);
}

// Results of MakeBarcode.
namespace Result {
constexpr int Done = 0, Parameter = -1, Memory = -2, Bitmap = -3, Length = -4, Content = -5, TooLarge = -6,
              Enlarged = -10;
} // namespace Result

// EncoderResult: what an encoder entry answers.
namespace EncoderResult {
constexpr int Done = 0, NoData = 1, BadParameter = 2, Failed = 3, TooLong = 4;
} // namespace EncoderResult

constexpr int kSymbolRowBytes = 18912;

#pragma pack(push, 1)
struct SymbolBlock {
    uint16_t width;
    uint16_t height;
    uint8_t rows[kSymbolRowBytes]; // (width + 7) / 8 bytes a row, top row first, MSB leftmost, 1 dark
};
#pragma pack(pop)
static_assert(sizeof(SymbolBlock) == 18916);

struct SymbolData {
    const unsigned char* data;
    uint16_t length;
};

} // namespace barcode
