// Records that the image pipeline hands to the correction engine. They live in memory only; their field
// lists decide the layout.
#pragma once

#include <cstddef>
#include <cstdint>

struct QCTreeNode;
struct QCParamRecord;
struct QCXform;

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
    double gridMinStep;
};
static_assert(offsetof(QCCorrObject, faceDetection) == 9 * 4 && offsetof(QCCorrObject, tableRecord) == 88,
              "22 words in front of the engine's fields");

enum { QC_MAX_FACES = 35 };

// A face as the pipeline's face step reads it from ".Sampling.FaceInfo".
struct QCResultFace {
    int32_t width;
    int32_t height;
    int32_t size;
    int32_t confidence;
    int32_t direction;
    int32_t orgPosition[8];
    int32_t color[3];
    int32_t adjState;
    int32_t position[8];
};

// The pipeline's analysis result of an image.
struct QCAnalysisResult {
    uint32_t flags; // bit 0: check the statistics
    int32_t faceCount;
    QCResultFace faces[QC_MAX_FACES];
    int32_t facesRead;
};

// The analysis blocks that the automatic calculation works on, loaded from the tree.
struct QCImageInfo {
    uint32_t orgImageWidth;
    uint32_t orgImageHeight;
    uint32_t imageWidth;
    uint32_t imageHeight;
    const char* pixelFormat; // into the tree, valid while the analysis holds the root
    uint32_t colSize;
    uint32_t rowSize;
    const double* matrix; // into the tree as well
    double gamma;
};

struct QCColorSpaceInfo {
    double gamma;
    uint32_t rowSize;
    uint32_t colSize;
    double* matrix; // zone block of 16 doubles
};

struct QCFaceEntry {
    int32_t calcWidth;
    int32_t calcHeight;
    int32_t calcSize;
    int32_t confidence;
    int32_t direction;
    int32_t position[8];
    int32_t y, r, g, b;
};

struct QCColor8 {
    uint8_t y, r, g, b;
};
struct QCShareColor8 {
    uint8_t y, r, g, b, share;
};

enum { QC_AREA_GRID = 25 };

struct QCSampleSummary {
    uint32_t totalPixels;
    QCColor8 white;
    QCColor8 black;
    uint8_t yStd;
    QCColor8 areaAverage[QC_AREA_GRID];
    QCColor8 areaMedian[QC_AREA_GRID];
    QCColor8 balanceColor;
    uint8_t saturationLevel;
    uint8_t saturationShare;
    QCShareColor8 skin;
    QCShareColor8 sky;
    QCShareColor8 green;
    QCShareColor8 red;
    uint8_t whiteShare;
    uint8_t nonBlackShare;
    uint8_t highSaturationShare;
    uint8_t yLevels;
    uint8_t rgbLevels[3];
    uint8_t saturationLevels;
    uint8_t grayShare;
    int32_t facesUsed;
    int32_t faceCount;
    QCFaceEntry* faces;
    int32_t standardConfidence;
    int32_t portraitConfidence;
    int32_t sceneryConfidence;
    int32_t nightConfidence;
};

// The presets in force, with their Lab colours turned into RGB, luma and HSB.
struct QCPresetParams {
    int32_t yStdLimit;
    int32_t highLow;
    int32_t sCurveCoefficient;
    int32_t cbCoefficient;
    int32_t satuStd;
    int32_t greenStd[4];
    int32_t skyStd[4];
    int32_t skinStd[4];
    int32_t redStd[4];
    int32_t greenCoefficient;
    int32_t skyCoefficient;
    int32_t skinCoefficient;
    int32_t redCoefficient;
    int32_t filmGreen[4];
    int32_t filmSky[4];
    int32_t filmSkin[4];
    int32_t filmRed[4];
    int32_t sharpnessLevelStd;
    int32_t sharpnessThresStd;
    int32_t faceBrightnessSMin;
    int32_t faceBrightnessSMax;
    int32_t faceCbSMin;
    int32_t faceCbSMax;
    int32_t faceBrightnessCoefficient;
    int32_t faceCbLowCoefficient;
    int32_t faceWhiteThres[4];
    int32_t okaoConfidenceThres;
    int32_t gammaLevel;
    int32_t attrHsbHBaseP[40];
    int32_t attrHsbSBaseP[40];
    int32_t attrHsbBBaseP[40];
    int32_t attrHsbHTarget[40];
    int32_t attrHsbSTarget[40];
    int32_t attrHsbBTarget[40];
    int32_t hsbHCoefficient[40];
    int32_t hsbSCoefficient[40];
    int32_t hsbBCoefficient[40];
    int32_t faceRgbTarget[21];
    int32_t faceHslBaseP[21];
    int32_t faceRgbDist[28];
    int32_t faceRgbCoefficient[7];
    int32_t yMinLimit;
    int32_t yMaxLimit;
    int32_t wbCoefficient;
    int32_t greenRange[6]; // minHue, maxHue, minSat, maxSat, minBright, maxBright
    int32_t skyRange[6];
    int32_t skinRange[6];
    int32_t redRange[6];
    int32_t movieMode;
};

// The user's correction settings as the calculation reads them from ".Control.Calculation".
struct QCControlParams {
    int32_t customScene;
    int32_t sceneMask;
    int32_t level;
    int32_t contrast;
    int32_t brightness;
    int32_t colorBalance;
    int32_t saturation;
    int32_t sharpness;
    int32_t memGreen;
    int32_t memSky;
    int32_t memSkin;
    int32_t memRed;
    int32_t colorInfo;
    int32_t whiteMode;
    double exposure;
    int32_t portraitMode;
    QCColorSpaceInfo colorSpace;
};

struct QCAnalysis {
    QCImageInfo* imageInfo;
    QCSampleSummary* summary;
    QCPresetParams* presets;
    QCControlParams* control;
    QCTreeNode* root; // one reference held
};

// One HSB adjustment point of the amounts.
struct QCHsbPoint {
    int32_t hue, saturation, brightness;
    int32_t minH, maxH, minS, maxS, minB, maxB;
    int32_t infH1Size, infH2Size, infS1Size, infS2Size, infB1Size, infB2Size;
    int32_t attribute; // 1 green, 2 sky, 0 otherwise
};

enum { QC_HSB_SLOTS = 25, QC_HSB_MANUAL_FIRST = 8, QC_HSB_TABLE_FIRST = 17, QC_PORTRAIT_POINTS = 10 };

// The correction amounts of one photo; arrays of four run overall (luma), R, G, B.
struct QCAmounts {
    int32_t levelShadow[4];
    int32_t levelHighlight[4];
    int32_t contrast;
    int32_t brightness;
    int32_t toneShift[4];
    int32_t toneOffset[4];
    int32_t saturation[4];
    int32_t sharpness;
    int32_t sharpnessThreshold;
    int32_t memGreen[4];
    int32_t memSky[4];
    int32_t memSkin[4];
    int32_t memRed[4];
    int32_t gamma;
    int32_t noiseReduction;
    int32_t channelMix[4];
    int32_t hsbPointCount[3]; // automatic, manual, table
    QCHsbPoint hsbPoints[QC_HSB_SLOTS];
    uint8_t hsbAutoMask;
    uint8_t portraitPointCount[4];
    int32_t portraitInput[4][QC_PORTRAIT_POINTS];
    int32_t portraitOutput[4][QC_PORTRAIT_POINTS];
};

// A parameter-file item: its present flag, then its values.
template <typename T, int N> struct QCItem {
    uint8_t present;
    T value[N];
};

struct QCZoneItem {
    uint8_t present;
    uint16_t value[2];
    uint8_t bytes[6];
};

struct QCHsbAttributeItem {
    uint8_t present;
    uint16_t hue1;
    uint8_t saturation1, brightness1;
    uint16_t hue2;
    uint8_t saturation2, brightness2;
    uint16_t hueCoefficient;
    uint8_t saturationCoefficient, brightnessCoefficient;
};

struct QCFaceZoneItem {
    uint8_t present;
    uint16_t hue;
    uint8_t saturation, brightness;
    uint8_t distance[4];
    uint8_t coefficient;
};

// The entries of the correction parameter file that match one job.
struct QCParamRecord {
    uint8_t hasItems;
    QCItem<uint16_t, 1> reserved1, reserved2, reserved3, reserved4;
    QCItem<uint16_t, 1> highLow;
    QCItem<uint16_t, 1> sCurveCoefficient, cbCoefficient;
    QCItem<uint16_t, 4> greenStd, skyStd, skinStd, redStd; // reserved, R, G, B
    QCItem<uint16_t, 1> satuStd, greenCoefficient, skyCoefficient, skinCoefficient, redCoefficient;
    QCItem<uint16_t, 1> sharpnessLevelStd, sharpnessThresStd, yStdLimit;
    QCItem<int16_t, 4> filmGreen, filmSky, filmSkin, filmRed;
    QCZoneItem zones[8];
    QCHsbAttributeItem hsbAttributes[40];
    QCItem<uint8_t, 2> reservedPair1, reservedPair2;
    QCItem<uint8_t, 3> faceRgbTarget;
    QCFaceZoneItem faceZones[7];
    QCItem<int32_t, 1> faceBrightnessSMin, faceBrightnessSMax, faceCbSMin, faceCbSMax;
    QCItem<uint16_t, 1> faceBrightnessCoefficient, reserved5, faceCbLowCoefficient;
    QCItem<uint16_t, 4> faceWhiteThres; // reserved, R, G, B
    QCItem<uint16_t, 1> okaoThreshold;
    QCItem<uint16_t, 1> okaoConfidenceThres;
    QCItem<uint16_t, 1> reserved6;
    QCItem<int16_t, 1> gammaLevel, reserved7;
    QCItem<uint16_t, 1> reserved8, reserved9;
    // Offsets to the amounts: no present flag, 0 changes nothing.
    int32_t shadowAdjust[4];
    int32_t highlightAdjust[4];
    int32_t contrastAdjust;
    int32_t brightnessAdjust;
    int32_t toneShiftAdjust[4];
    int32_t toneOffsetAdjust[4];
    int32_t saturationAdjust[4];
    int32_t sharpnessAdjust;
    int32_t sharpnessThresholdAdjust;
    int32_t memGreenAdjust[4];
    int32_t memSkyAdjust[4];
    int32_t memSkinAdjust[4];
    int32_t memRedAdjust[4];
    int32_t gammaAdjust;
    int32_t hsbAdjust[8][15];
    int32_t hsbAdjustCount;
    int32_t channelMixAdjust[4]; // the file fills 1 to 3
    uint8_t curvePointCount[4];  // at most 10 each; the file fills curves 1 to 3
    int32_t curveInput[4][10];
    int32_t curveOutput[4][10];
};

enum { QC_CURVE_GROUPS = 5, QC_NOISE_ROWS = 21, QC_SHARP_ROWS = 5 };

// The correction tables of one photo, built from its amounts; they own the colour transform.
struct QCCorrTables {
    int32_t saturationFactor[4];
    int32_t sharpAmount;
    int32_t sharpThreshold;
    int32_t sharpParam;
    int32_t gammaTable[256];
    int32_t identityTable[256];
    int32_t noiseLevel;
    int32_t noiseSize;
    uint32_t curveFlags; // bit 0 skin, 1 green, 2 sky, 3 red
    int32_t lineCounter;
    int32_t mixWeight[4];
    int32_t* curves[QC_CURVE_GROUPS][4]; // base, green, sky, skin, red; master, R, G, B
    uint8_t* noiseRows[QC_NOISE_ROWS];
    void* noiseBuffer;
    uint8_t* sharpRows[QC_SHARP_ROWS];
    void* sharpBuffer;
    int32_t hsbHueAmount[QC_HSB_SLOTS];
    int32_t hsbSatAmount[QC_HSB_SLOTS];
    int32_t hsbBriAmount[QC_HSB_SLOTS];
    int32_t hsbHue[4][QC_HSB_SLOTS];
    int32_t hsbSat[4][QC_HSB_SLOTS];
    int32_t hsbBri[4][QC_HSB_SLOTS];
    int32_t* hsbHueTable[QC_HSB_SLOTS];
    int32_t* hsbSatTable[QC_HSB_SLOTS];
    int32_t* hsbBriTable[QC_HSB_SLOTS];
    uint8_t hsbSlotMask;
    int32_t hsbCount;
    int32_t hsbSlotTag[QC_HSB_SLOTS];
    int32_t gridNodes[3];
    void* grid;
    void* nodePositions;
    QCXform* transform;
};
static_assert(offsetof(QCCorrTables, gammaTable) == 28 && offsetof(QCCorrTables, curves) == 2112 &&
                  offsetof(QCCorrTables, hsbHueAmount) == 2496 &&
                  offsetof(QCCorrTables, hsbHueTable) == 4000 && offsetof(QCCorrTables, transform) == 4736 &&
                  sizeof(QCCorrTables) == 4744,
              "the tables keep their field order");
static_assert(sizeof(QCHsbPoint) == 64 && offsetof(QCAmounts, hsbPoints) == 196, "16 values a point");
