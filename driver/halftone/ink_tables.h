// Dot tables and plane tone tables of a mode (from its InkTableBlock), with the caller's corrections.
#pragma once

#include <cstdint>

#include "ht_bytes.h"
#include "ht_pool.h"
#include "ht_records.h"
#include "ht_resource.h"
#include "ink_config.h"

namespace halftone {

constexpr int kLevels = 256;
constexpr int kMaxDots = 6;
constexpr int kMaxTables = 10;
constexpr uint8_t kUnknownCode = 254;

struct InkPlane {
    int32_t code;
    int32_t table;
    int32_t tone[kLevels]; // level printed for input level i, in 1/256 steps
};

struct DotTable {
    int32_t maxValue;
    int32_t dotCount;
    int32_t* amounts; // kLevels x kMaxDots, level-major
    int32_t dotSizes[kMaxDots];
};

struct InkTableSet {
    int32_t tableCount;
    int32_t planeCount;
    int32_t layout;
    InkPlane planes[kMaxPlanes];
    DotTable tables[kMaxTables];
    int32_t* amountBlock;
};

// The caller's extension values that the ink set-up reads.
struct InkExtras {
    const CalibrationValueList* calibrationValues; // tag 514
    const ToneCurveSet* toneCurveSet;              // tag 560
    const PlaneLimitList* planeLimitList;          // tag 769
};

InkTableSet* HtInkTablesLoad(HtPool* pool, HtResContext* context, int32_t tableId, int32_t inkId,
                             const char* inkSetText, const char* microText, const InkExtras& extras,
                             const PlaneList& planes, int32_t outBits, int32_t inkConfig, int32_t* code);

// Steps, shared with the tests. The readers answer false for a block they refuse.
bool HtInkTablesParse(InkTableSet& set, ByteView block, const PlaneList& planes);
bool HtInkTablesOneLevel(InkTableSet& set, int32_t outBits);
uint8_t HtInkCodeKnown(uint32_t code);
// Entry index of each plane; false when a plane has none.
bool HtMapInkPlanes(const PlaneList& planes, const uint8_t* codes, int count, int32_t* map);
void HtToneCurveSetApply(InkTableSet& set, const ToneCurveSet* curves, const PlaneList& planes);
void HtCurveCompose(int32_t* tone, const uint16_t* curve);
int32_t HtPlaneLimitsApply(InkTableSet& set, const PlaneLimitList* limits, HtPool* pool);

// The media calibration of a row whose "INK-ID" is not -1 (resource 1091 and the calibration table).
int32_t HtMediaCalibrate(InkTableSet& set, HtResContext* context, int32_t inkId, const char* inkSetText,
                         const char* microText, const CalibrationValueList* values, int32_t outBits,
                         int32_t inkConfig);

} // namespace halftone
