// Records that the image pipeline hands to the correction engine. They live in memory only; their field
// lists decide the layout.
#pragma once

#include <cstdint>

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
