// The authored content of one model configuration file, before it is laid out in the file format.
#pragma once

#include "cfg_format.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace models {

// What the bare flag numbers of the model tables mean to their readers.
namespace flags {
// Paper sizes (table 1): class word +4, flags +20.
inline constexpr uint32_t kPaperClassMetric = 1, kPaperClassInch = 2;
inline constexpr uint32_t kPaperDefaultSize = 0x40000;
// Print modes (table 8): flag word +20, mode flags +24, colour-kind mask +48.
inline constexpr uint32_t kModeVariableDots = 0x4000;
// Colour-kind blocks of a print mode: the band writer's colour mode at +0.
inline constexpr uint32_t kColourModeBlack = 0, kColourModeFourInks = 1;
inline constexpr uint32_t kHalftoneDitherAllowed = 4;
// Print settings +14: the halftoning method (2 dithering, the method the halftone tables hold).
inline constexpr uint32_t kHalftoneDither = 2;
inline constexpr uint32_t kModeHidden = 128, kModePhotoCorrection = 256, kModeMediaProfile = 2048;
inline constexpr uint32_t kKindMask0 = 1, kKindMask1 = 2, kKindMask2 = 8;
// Media types (table 6): flags A +8, flags B +12.
inline constexpr uint32_t kMediaDefaultKindFirst = 0x80000000u, kMediaDefaultKindSecond = 0x20000000u;
inline constexpr uint32_t kMediaNotSourceKind1 = 1024, kMediaNotSourceKind2 = 512;
inline constexpr uint32_t kMediaSynthetic = 0x80000, kMediaFilm = 0x400000;
inline constexpr uint32_t kMediaBNotKind3Variant1 = 1, kMediaBNotKind3Variant2 = 2, kMediaBDefault = 16;
// Print settings: setting flags +116, list flags +124.
inline constexpr uint32_t kSettingAlternate = 4;
inline constexpr uint32_t kSettingDefaultOfMedia = 128, kSettingPreferred = 256, kSettingHidden = 0x10000;
// Data header: HeaderFlagsA +20 (1024 paper-handling class 1), HeaderFlagsB +24, HeaderFlagsD +32
// (4 and 8 paper-handling classes 2 and 3).
inline constexpr uint32_t kHeaderSourceKind1 = 1024, kHeaderPhotoCorrection = 0x2000000;
inline constexpr uint32_t kHeaderSourceKind2 = 4, kHeaderSourceKind3 = 8;
} // namespace flags

// The record versions of the job data the driver entry points build, data header bytes 140..149
// (142 is not read).
inline constexpr uint8_t kJobRecordVersions[10] = {9, 3, 0, 1, 2, 1, 1, 1, 1, 1};

// String ids of the names the tables refer to, in the UI resource modules.
inline constexpr int kSourceNameBase = 1530, kMediaNameBase = 1100, kQualityNameBase = 1400,
                     kFormNameBase = 9000;

// One fixed-size record with little-endian setters by offset.
struct Record {
    std::vector<uint8_t> bytes;
    explicit Record(size_t size) : bytes(size, 0) {}
    Record& u8(size_t at, uint32_t v) {
        bytes.at(at) = static_cast<uint8_t>(v);
        return *this;
    }
    Record& u16(size_t at, int64_t v) {
        bytes.at(at + 1);
        bytes[at] = static_cast<uint8_t>(v);
        bytes[at + 1] = static_cast<uint8_t>(v >> 8);
        return *this;
    }
    Record& u32(size_t at, int64_t v) {
        bytes.at(at + 3);
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
        return *this;
    }
    int32_t s16(size_t at) const { return static_cast<int16_t>(bytes.at(at) | bytes.at(at + 1) << 8); }
    uint32_t w16(size_t at) const { return bytes.at(at) | bytes.at(at + 1) << 8; }
    int32_t s32(size_t at) const {
        return static_cast<int32_t>(bytes.at(at) | bytes.at(at + 1) << 8 | bytes.at(at + 2) << 16 |
                                    static_cast<uint32_t>(bytes.at(at + 3)) << 24);
    }
};

struct ModelData {
    std::string name;     // "VK-R2200"
    std::string fileStem; // "VKR2200"
    Record dataHeader{cfgfmt::kDataHeaderSize};
    std::vector<Record> inkVariants;
    std::array<std::vector<Record>, cfgfmt::kTableCount> tables;
    // Print settings of the three groups and the capacities D..G of the count block.
    std::vector<Record> groupA, groupB, groupC;
    uint16_t capacityD = 0, capacityE = 0, capacityF = 0, capacityG = 0;
    Record lfpBlock{cfgfmt::kLfpBlockSize};
    std::vector<Record> lfpRecords;
    std::vector<Record> extRecords;

    std::vector<Record>& table(int n) { return tables.at(n - 1); }
    const std::vector<Record>& table(int n) const { return tables.at(n - 1); }
};

// What one model of the family is: the rest of the content is the family's.
struct PaperSource {
    int id;
    int nameOffset;
    uint32_t flagsA, flagsB;
    int maxWidth, minWidth, maxLength, minLength; // 0.1 mm
    int lengthLimit;                              // 0.1 mm
};

struct InkVariant {
    std::array<uint8_t, 16> codes;
};

struct ModelTraits {
    std::string name, fileStem;
    int printWidth; // 1/360 inch
    int maxLength;  // 1/360 inch, longest page of a roll
    std::vector<PaperSource> sources;
    uint32_t flagsA, flagsB, flagsC, flagsD;
    std::vector<InkVariant> inkVariants;
    uint16_t currentInkVariant, defaultInkVariant;
    std::vector<uint32_t> lfpLengths; // 1/360 inch; empty: no LFP block
    uint16_t modelCode;
};

ModelTraits vkR2200();
ModelTraits vkR2210();
ModelTraits vkR2220();

ModelData buildModel(const ModelTraits& traits);
std::vector<uint8_t> layOut(const ModelData& model);
// Empty when the model is sound; otherwise one line per problem.
std::vector<std::string> validate(const ModelData& model);
std::vector<std::string> validateFamily(const std::vector<ModelData>& models);
// Every string id the model's tables name (paper names are their ids).
std::vector<int> referencedStringIds(const ModelData& model);
// 0.1 mm from 1/360 inch, as the settings model converts.
constexpr int tenthMm(int v360) {
    return (v360 * 254 + 180) / 360;
}
// The source-use bits of a paper of this size (1/360 inch) in the model's paper sources.
uint32_t sourceUseBits(const ModelData& model, int width, int height);

} // namespace models
