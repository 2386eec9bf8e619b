// A mode's colour table (from its HalftoneParamBlock) and the source adjustments baked into it.
#pragma once

#include <cstdint>

#include "ht_pool.h"
#include "ht_records.h"
#include "ht_resource.h"

namespace halftone {

constexpr int kMaxOutputs = 16;
constexpr int kMaxNodes = 64;
constexpr int kGraphDocType = 2;

struct GraphicsControls {
    int32_t density[3];
    int32_t hue[3];
    int32_t chroma;
    uint8_t grayCurve[256];
    uint8_t* grayRows;
    int32_t isColor;
};

// When a colour table has one, the grid build demands that kind is 8, codeCount equals the table's
// outputs and nodeCount is at least 2; otherwise the whole grid is refused.
struct GrayAxisTable {
    int32_t kind;
    int32_t codeCount;
    int32_t nodeCount;
    int32_t gamma;
    uint8_t codes[kMaxOutputs];
    // Rising from node to node, since the lookup stops at the first position at or above the value
    // it wants.
    uint8_t positions[256];
    // With 4 codes, node 2's amount for output 1 is values[2 * 4 + 1], entry 9.
    int32_t* values; // nodeCount x codeCount, node by node
    int32_t encoding;
};

struct ColorTable {
    int32_t kind;
    int32_t outputs;
    uint8_t codes[kMaxOutputs];
    int32_t blackChannel;
    int32_t nodeCount[3];
    // The grid build accepts only the same nodes on all three axes, the first at 0 and the last at
    // 255.
    uint8_t positions[3][kMaxNodes];
    // One byte per output, the third axis running fastest. With 17 nodes an axis and 4 outputs,
    // node (0, 1, 2) starts at byte ((0 * 17 + 1) * 17 + 2) * 4 = 76.
    uint8_t* grid;
    uint32_t gridBytes;
    // Percentages that shape the gain curve towards amount 0 and at amount 255; two values of 100
    // make it linear. The first may not be below the second.
    uint32_t dotGain[2];
    int32_t gamma;
    int32_t gridEncoding;
    GrayAxisTable* grayAxis;
    int32_t inkScale;
    int32_t extraPlane;
};

struct InkTableSet;

struct SourceAdjust {
    int32_t brightness;
    int32_t contrast;
    int32_t saturation;
    int32_t channelOffset[3];
    int32_t gammaTarget;
    int32_t docRaw;
    int32_t colorMode;
    GraphicsControls* controls;
    int32_t primaryExtraPlane;
    int32_t inkScale;
    const CalibrationValueList* calibrationValues;
    const ToneCurveSet* toneCurveSet;
    const PlaneLimitList* planeLimitList;
    ColorTable* colorTable;
    InkTableSet* inkTables;
    InkTableSet* inkTables2;
};

SourceAdjust* HtSourceAdjustCreate(HtPool* pool, const HalftoneSourceDesc* source,
                                   const HalftoneOutputDesc* output, int32_t extraPlane, int32_t* code);
ColorTable* HtColorTableLoad(SourceAdjust* adjust, int32_t cmmId, int32_t inkConfig, HtPool* pool,
                             HtResContext* context, int32_t* code);
// Reads a parameter block into the table; 0, 14, 18, 19 or a pool code.
int32_t HtParamBlockLoad(ByteView block, bool colour, SourceAdjust& adjust, ColorTable& table, HtPool* pool);

int32_t HtColorControlsApply(ColorTable& table, SourceAdjust& adjust, HtPool* pool);
int32_t HtGridScale(ColorTable& table, int32_t scale);

// Curve and grid steps, shared with the tests.
void HtBrightnessCurve(int32_t* curve, int32_t amount);
void HtContrastCurve(int32_t* curve, int32_t amount);
int32_t HtLogFixed(int32_t x);
void HtGammaOffsetCurves(int32_t* c1, int32_t* c2, int32_t* c3, int32_t o1, int32_t o2, int32_t o3,
                         int32_t target, int32_t tableGamma);

struct ResampleMode {
    int32_t mode; // 1: adjustments, 2: "GRAPH" controls
    int32_t saturation;
    const int32_t* curves[3];
    const GraphicsControls* controls;
    int32_t colorMode;
};
void HtGridResample(uint8_t* newGrid, const uint8_t* oldGrid, const ResampleMode& mode, const ColorTable& t);
void HtGraphicsAdjustNode(int32_t& x0, int32_t& x1, int32_t& x2, const GraphicsControls& controls);

} // namespace halftone
