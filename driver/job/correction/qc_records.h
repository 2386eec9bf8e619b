// Records that the image pipeline hands to the correction engine. They live in memory only; their field
// lists decide the layout.
#pragma once

#include <cstddef>
#include <cstdint>

struct QCTreeNode;
struct QCParamRecord;

// A camera entry: a flag byte (1 = present) followed by its value.
template <typename T> struct QCCameraEntry {
    uint8_t present;
    T value;
};
template <typename T> struct QCCameraRatio {
    uint8_t present;
    T numerator;
    T denominator;
};

struct QCCameraInfo {
    uint8_t present;
    QCCameraEntry<uint16_t> noCorrection;
    QCCameraEntry<uint16_t> gainControl; // 1 low gain up, 2 high gain up
    QCCameraEntry<uint16_t> isoSpeed;
    QCCameraEntry<uint16_t> whiteMode;
    QCCameraRatio<int32_t> exposure;
    QCCameraRatio<uint32_t> focalLength;
    QCCameraRatio<uint32_t> focalPlaneXResolution;
    QCCameraRatio<uint32_t> focalPlaneYResolution;
    QCCameraEntry<uint16_t> focalPlaneResolutionUnit; // 2 inch, 3 centimetre
    QCCameraEntry<uint16_t> focalLength35mm;
    int32_t pixelWidth;
    int32_t pixelHeight;
};

struct QCCorrSettings {
    int32_t customScene;
    int32_t level;
    int32_t level2;
    int32_t contrast;
    int32_t brightness;
    int32_t colorBalance;
    int32_t saturation;
    int32_t sharpness;
    int32_t noiseSetting;
    int32_t memGreen;
    int32_t memSky;
    int32_t memSkin;
    int32_t memRed;
    int32_t colorInfo;
    uint8_t fileKey;
};

struct QCSessionParams {
    int32_t version;
    int32_t jobKey1;
    int32_t jobKey2;
    char paramFilePath[260];
    int32_t colorSpaceKind;
    int16_t gammaTenths;
    int16_t reserved;
};

// One colour space: exponent curves and a matrix from RGB to CIEXYZ (D50), in tenths and ten-thousandths.
struct QCColorSpaceDef {
    int32_t exponentA;
    int32_t exponentB; // for negative values when twoExponents is set
    int32_t twoExponents;
    int32_t matrix[9];
};
static_assert(sizeof(QCColorSpaceDef) == 48, "a colour space is a 48-byte block");

// A manual tone curve: up to 10 (input, output) pairs; the low byte of count is their number.
struct QCToneCurveAdjust {
    int32_t points[10][2];
    int32_t count;
};

// A manual HSB point: its amounts and the corners of its hue, saturation and brightness ranges.
struct QCHsbPointAdjust {
    int32_t hue;
    int32_t saturation;
    int32_t brightness;
    int32_t hueCorners[4];        // H0 to H3, degrees
    int32_t saturationCorners[4]; // S0 to S3, per cent
    int32_t brightnessCorners[4]; // B0 to B3, per cent
};

struct QCToneAdjust {
    int32_t toneShift;
    int32_t toneOffset;
};

enum QCMemoryColour { QCMC_GREEN, QCMC_SKY, QCMC_SKIN, QCMC_RED, QCMC_COUNT };

// The user's manual offsets that a colour control may point to.
struct QCManualAdjust {
    int32_t shadow[4];
    int32_t highlight[4];
    int32_t contrast;
    int32_t brightness;
    QCToneAdjust tone[3]; // R, G, B
    QCToneCurveAdjust curves[3];
    int32_t saturation[3];
    int32_t sharpness;
    int32_t sharpnessThreshold;
    int32_t memoryColour[QCMC_COUNT][3]; // R, G, B of each
    QCHsbPointAdjust hsbPoints[8];
    int32_t hsbPointCount;
    uint8_t noiseOverride;      // 1 = override
    int32_t noiseOverrideGuard; // must be 0 for the override to act
    int32_t noiseLevel;
    int32_t channelMix[3];
};

// The colour control of a correction; each pipeline copies it and sets the position and size fields.
struct QCColorControl {
    int32_t stride;
    int32_t colorSpaceKindOut;
    int32_t sampleBits;
    int32_t pixelKind;
    int32_t firstColumn;
    int32_t firstRow;
    int32_t sourceWidth;
    int32_t sourceHeight;
    int32_t lineWidth;
    int32_t lineCount;
    QCCameraInfo* camera;
    QCManualAdjust* adjustRecord;
    QCColorSpaceDef* sourceSpace;
    QCColorSpaceDef* outputSpace;
    int32_t reserved;
    int32_t outputPixelKind;
};

// The correction object: the 22 words the pipeline's analysis start fills, then the engine's own fields.
struct QCCorrObject {
    uint32_t flags;
    uint32_t optionFlags; // bit 0: the settings carry colour information
    uint32_t words2to8[7];
    uint32_t faceDetection;
    uint32_t words10to21[12];
    QCParamRecord* tableRecord;
    QCTreeNode* root;
    int32_t gridNodeLimit;
    int32_t gridMinStep;
};
static_assert(offsetof(QCCorrObject, faceDetection) == 9 * 4 && offsetof(QCCorrObject, tableRecord) == 88,
              "22 words in front of the engine's fields");
