// The engine's separation and screening set-ups, and the band drivers behind Halftone.
#pragma once

#include <cstdint>

#include "ht_engine.h"
#include "ht_kernels.h"

namespace halftone {

struct OutputKindInfo {
    int32_t planes;            // output planes, in output order
    int32_t marks[kMaxPlanes]; // -1: separated, else blank
};

struct ExtraPlaneRecord {
    int32_t mode;
    int32_t extraPlane;
    int32_t zero;
    int32_t planeIndex; // separation plane of colour code 10, -1 when none
};

struct SeparationSetup {
    SepKernel kernel;
    ColumnPattern pattern;
    GridTable* grid;
    ExtraPlaneRecord extra;
    int32_t lineMode;
};

struct RefreshRequest {
    int32_t planeCount;
    const int32_t* codes;
    int32_t lineNumber;
    const int32_t** tables;
};

struct ScreenPlanEntry {
    int32_t blank;
    int32_t slot;
    const ScreenTile* tile;
    ScreenOffset offset;
    int32_t levelTable;
};

// The caller's refresh callback and the base tone table of each plane that its curves compose onto.
struct PlaneTables {
    HtTableRefreshCallback callback;
    void* context;
    int32_t refreshed;
    int32_t baseTone[kMaxPlanes][kLevels];
    int32_t codes[kMaxPlanes];
    int32_t planes; // separation planes
    const int32_t* callbackTables[kMaxPlanes];
};

// Dot levels, screens, kernels and the plan of the output planes, with the levels of the current tones.
struct ScreenRecord {
    DotLevelTables* levels;
    DotLevelTables* levels2;
    ScreenSet* screens;
    ScreenKernelSet* kernels;
    int32_t outputPlanes;
    ScreenPlanEntry plan[kMaxPlanes];
    int32_t expandedReady; // the levels below follow the current tones
    int32_t expanded[kMaxPlanes][kLevels][3];
    // The expanded levels packed for the vector kernels, where they fit (packedOk).
    int16_t packed[kMaxPlanes][kPackedLevels][4];
    int32_t packedOk[kMaxPlanes];
};

// The current tone tables and the plane tables, over the screen record (whose plan and levels the band
// drivers read as the set-up's own).
struct ScreeningSetup : ScreenRecord {
    int32_t tone[kMaxPlanes][kLevels];
    PlaneTables tables;
    int32_t outBits;
    int32_t lineMode;
};

bool HtOutputKindInfo(int32_t inkConfig, OutputKindInfo& info);
int32_t HtPlaneSlotOf(const OutputKindInfo& info, int32_t plane);

// lineMode 0 and one or two bits per dot are the only output the engine builds.
bool HtCheckOutputKind(int32_t lineMode, int32_t outBits);
// The kernels of a separation's plane count and kind; false when there are none (nine planes through the
// grid, two or three planes).
bool HtPickKernels(int32_t planes, int32_t separationKind, SepKernel& out);
// Column pattern, grid (for the kinds through it), kernels and extra plane; null with HT_BAD_SEPARATION
// (20) for an unknown kind or column pattern, HT_MISSING (19) without kernels, or the grid build's code.
SeparationSetup* HtSeparationSetupCreate(const HalftoneOutputDesc& output, const ColorTable* table,
                                         const PlaneList& planes, int32_t extraPlane, HtPool* pool,
                                         int32_t* code);

// Tone tables, then the screen record; null with 19, 6 for a method other than 3, or a step's code.
ScreeningSetup* HtScreeningCreate(const HalftoneOutputDesc& output, const ModeRow& row,
                                  const InkTableSet* inks, const InkTableSet* inks2,
                                  HtTableRefreshCallback callback, void* callbackContext, int32_t planes,
                                  const OutputKindInfo& info, HtPool* pool, HtResContext* context,
                                  int32_t* code);

HtEngine* HtEngineCreate(HtPool* pool, HtResContext* context, const ModeRow& row,
                         const HalftoneOutputDesc& output, const ColorTable* table, InkTableSet* inks,
                         InkTableSet* inks2, HtTableRefreshCallback callback, void* callbackContext,
                         int32_t extraPlane, const PlaneList& planes, int32_t* code);

int32_t HtSeparateBand(HtEngine& e, const uint8_t* const* sourceLines, int32_t pixelCount, int32_t firstPixel,
                       int32_t lineCount);
int32_t HtScreenBand(HtEngine& e, uint8_t* const* outputLines, uint64_t stride, int32_t firstPixel,
                     int32_t pixelCount, int32_t xPosition, int32_t lineCount, int32_t lineNumber);
void HtNoiseStep(ScreenNoiseState& s);

} // namespace halftone
