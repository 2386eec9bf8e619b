// HtEngine: everything Halftone runs for a job, built once by OxhtInit.
#pragma once

#include <cstdint>

#include "color_table.h"
#include "ht_pool.h"
#include "ht_records.h"
#include "ink_config.h"
#include "ink_tables.h"
#include "mode_table.h"

namespace halftone {

struct ScreenNoiseState {
    uint32_t words[4];
};

// The fixed start of the screening noise, written at OxhtInit and at every page end.
constexpr ScreenNoiseState kNoiseStart = {{0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au}};

struct SeparatedBand;
struct SeparationSetup;
struct ScreeningSetup;

struct HtEngine {
    SeparatedBand* band;
    ScreenNoiseState noise;
    SeparationSetup* separation;
    ScreeningSetup* screening;
    int32_t maxPixels;
    // The tables the separation and screening are built from.
    ColorTable* colorTable;
    ColorTable* colorTable2;
    InkTableSet* inkTables;
    InkTableSet* inkTables2;
    PlaneList planes;
    ModeRow row;
};

SourceAdjust* HtSourceSetup(HtPool* pool, HtResContext* context, const ModeRow& row,
                            const HalftoneSourceDesc* source, const HalftoneOutputDesc* output,
                            int32_t extraPlane, const PlaneList& planes, int32_t* code);

HtEngine** HtBuildEngine(const HalftoneInitRecord& record, const ModeRow& row, const PlaneList& planes,
                         HtPool* pool, HtResContext* context, int32_t* code);

int32_t HtInitialize(HalftoneHandle** handleOut, int32_t version, const HalftoneInitRecord* record);
int32_t HtQueryInkSet(const HalftoneSourceDesc* primary, const HalftoneOutputDesc* output, HMODULE module);
int32_t HtHalftoneBand(HalftoneHandle* handle, const uint8_t* const* sourceLines, uint8_t* const* outputLines,
                       uint64_t outputStride, int32_t firstPixel, int32_t pixelCount, int32_t xPosition,
                       int32_t lineCount, int32_t lineNumber);

} // namespace halftone
