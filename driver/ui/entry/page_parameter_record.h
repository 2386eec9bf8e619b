// Record kind 0: one page's colour selection, adjustments, dot sizes and calibration data for the band
// writer's page start, which reads the fields up to the record's version.
#pragma once

#include <cstddef>
#include <cstdint>

struct PageRecordBlock3 {
    uint32_t version;
    int32_t adjust386;
    int32_t adjust388;
    int32_t gamma;
    int32_t adjust372;
    int32_t adjust374;
    int32_t adjust390;
    int32_t adjust392;
    int32_t adjust394;
    int32_t word396Set;
};
static_assert(sizeof(PageRecordBlock3) == 40);

struct PageParameterRecord {
    uint16_t version;
    uint8_t reserved2[2];
    int32_t colorConversion;
    uint32_t zero8;
    int32_t colorKind;
    int32_t adjust[6];
    int32_t gamma;
    uint32_t zero44;
    uint8_t* dotSizes;        // 32 bytes
    char* ccmPath;            // 520 bytes
    uint8_t* codeList;        // 8 bytes: count, then the codes
    uint8_t* highPrecision;   // version 3 on
    char* calibrationPath;    // version 3 on
    PageRecordBlock3* block3; // version 3 on
};
static_assert(sizeof(PageParameterRecord) == 96);
static_assert(offsetof(PageParameterRecord, colorKind) == 12);
static_assert(offsetof(PageParameterRecord, adjust) == 16);
static_assert(offsetof(PageParameterRecord, gamma) == 40);
static_assert(offsetof(PageParameterRecord, dotSizes) == 48);
static_assert(offsetof(PageParameterRecord, ccmPath) == 56);
static_assert(offsetof(PageParameterRecord, codeList) == 64);
static_assert(offsetof(PageParameterRecord, highPrecision) == 72);
static_assert(offsetof(PageParameterRecord, calibrationPath) == 80);
static_assert(offsetof(PageParameterRecord, block3) == 88);

inline constexpr size_t kDotSizeTableBytes = 32;
inline constexpr size_t kCodeListBytes = 8;

class CData;
struct MirelInfo;
struct RecordSources;
PageParameterRecord* BuildPageParameterRecord(MirelInfo* info);
void FreePageParameterRecord(PageParameterRecord* record);
// The colour conversion code of the page; `mb` the handle's flags, `profileClass` its profile class.
int32_t ColorConversionCode(CData& s, const RecordSources& src, uint32_t mb, int32_t profileClass);
// The dot-size table: false when the model has none or it does not fit.
bool BuildDotSizeTable(uint32_t h, bool twoSections, bool firstFromLevels, const uint8_t* headId,
                       uint8_t out[kDotSizeTableBytes]);
