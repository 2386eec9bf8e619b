// The colour transform: colour stages folded into one adaptive 17-node grid, and the grid step that
// converts lines through it.
#pragma once

#include <cstdint>

#include "qc_color.h"

struct QCGeometry {
    int32_t pixels;
    int32_t lines;
    int32_t inputBits;
    int32_t inputBytes;
    int32_t inputFormat;
    int32_t outputBits;
    int32_t outputBytes;
    int32_t outputFormat;
};

struct QCMatrixCurves {
    int32_t curveKind; // 0 one exponent, 1 two exponents, 2 not checked
    QCRational firstExponents[3];
    QCRational secondExponents[3];
    QCRational matrix[3][3];
    int32_t direction; // 0 forward, 1 inverse
};

struct QCGridFields {
    int32_t valueType;
    int32_t inputChannels;
    const int32_t* nodeCounts;
    int32_t bits;
    int32_t outputChannels;
    uint8_t* gridData;
    uint8_t* const* nodePositions;
};

struct QCColorStage {
    int32_t present;
    int32_t srcSpace;
    int32_t dstSpace;
    int32_t kind; // 0 matrix and curves, 1 grid
    union {
        QCMatrixCurves mc;
        QCGridFields grid;
    };
};

// Stage space codes and the link's own.
enum : int32_t { QCSS_RGB = 0, QCSS_YCC = 6, QCSS_XYZ = 8 };
enum : int32_t { QCLS_NONE = 0, QCLS_RGB = 1, QCLS_XYZ = 3, QCLS_YCC = 5 };

enum : int {
    QCE_MEMORY = -72000,
    QCE_RESERVED = -72200,
    QCE_UNSUPPORTED = -72400,
    QCE_RANGE = -72600,
    QCE_GEOMETRY = -72800,
    QCE_ARGUMENT = -73000,
    QCE_OTHER = -73200,
};
enum : int {
    QCSTEP_MEMORY = -1000,
    QCSTEP_MISSING = -1400,
    QCSTEP_UNSUPPORTED = -1600,
    QCSTEP_NODES = -1601,
    QCSTEP_CURVES = -2000,
    QCSTEP_GEOMETRY = -2200,
    QCSTEP_LINES = -2400,
};
enum : int {
    QCLINK_MATRIX = -1200,
    QCLINK_UNSUPPORTED = -1600,
    QCLINK_MEMORY = -1800,
};

int QCMapError(int stepCode);
int QCLink_MapError(int linkCode);
int32_t QCLink_MapSpace(int32_t stageSpace);

// Link stages.
struct QCCurveRecord {
    int32_t type; // 0 power law, 5 second exponent for negative inputs
    double gamma;
    double gamma2;
    int32_t inverse;
};

struct QCLinkStage {
    int32_t kind; // 0 matrix, 1 grid, 3 curves
    int32_t inSpace;
    int32_t outSpace;
    // matrix
    int32_t rows, columns;
    QCRational matrix[3][3];
    bool hasOffsets;
    QCRational offsets[3];
    int32_t direction;
    // curves
    int32_t channels;
    QCCurveRecord curves[3];
    // grid
    QCGridFields grid;
};
enum : int32_t { QCLK_MATRIX = 0, QCLK_GRID = 1, QCLK_CURVES = 3 };

struct QCLinkContext {
    int32_t in[3];
    int32_t out[3];
    double matrix[3][3];
    double offsets[3];
    uint8_t cells[3][256];
    int32_t corners[8];
    int32_t strides[3];
};

struct QCLinkList {
    int32_t count;
    int32_t linkFlags;
    QCLinkStage* stages;
    QCLinkContext* contexts;
};

int QCLink_ListCapacity(const QCColorStage* stages, int stageCount, int inputFormat, int outputFormat);
int QCLink_BuildStages(QCLinkStage* list, const QCColorStage* stages, int stageCount, int inputFormat,
                       int outputFormat);
int QCLink_PrepareStages(QCLinkList* list);
void QCLink_FreeStages(QCLinkList* list);
void QCLink_Eval(QCLinkList* list, const int32_t point[3], int32_t result[3]);
int QCMatrix_Invert(const QCRational in[3][3], QCRational out[3][3]);
int QCMatrix_FitToWhite(const QCRational in[3][3], QCRational out[3][3]);
int QCMatrix_FitToDevice(const QCRational in[3][3], QCRational out[3][3]);
int32_t QCCurve_Eval(const QCCurveRecord* curve, int32_t v, bool negative);
void QCLinkStage_EvalMatrix(const QCLinkStage* s, QCLinkContext* ctx, int linkFlags);
void QCLinkStage_EvalCurves(const QCLinkStage* s, QCLinkContext* ctx);
void QCLinkStage_EvalGrid(const QCLinkStage* s, QCLinkContext* ctx);

// Linked grids.
struct QCGridDesc {
    int32_t inSpace;
    int32_t outSpace;
    int32_t valueType;
    int32_t dimensions;
    int32_t* nodeCounts;
    int32_t bits;
    int32_t outputChannels;
    uint8_t** nodePositions;
    uint8_t* gridData;
    void* block;
};

struct QCNodeSet {
    int32_t valueType;
    int32_t dimensions;
    int32_t* nodeCounts;
    int32_t bits;
    uint8_t** positions;
    void* block;
};

enum : int { QCLINK_NODES = 17, QCLINK_FLAG_KEEP_NEGATIVE = 4, QCLINK_FLAG_BALANCE = 8 };

int QCXform_Link(QCGridDesc** outGrid, QCNodeSet** outNodes, const QCColorStage* stages, int stageCount,
                 int inputFormat, int outputFormat, int unused, int linkFlags);
int QCNodes_PlaceAdaptive(int nodes, const int32_t response[256], int out[]);
// Bend peaks between the black and white points; of two peaks 2 or less apart the stronger stays.
int QCNodes_FindCandidates(int lo, int hi, const int64_t bend[256], int out[256]);
void QCNodes_PlaceUniform(int nodes, int out[]);
int QCNodes_SortUnique(int* list, int count);
void QCClut_BalanceGrey(QCColorStage* gridStage);
void QCGrid_BalanceGrey(uint8_t* grid, int nodes, int channels);

// The grid step.
struct QCCurveSet {
    int32_t kind; // 0 absent; no other set is defined
};

struct QCStepGeometry {
    int32_t pixels;
    int32_t lines;
    int32_t inputBits;
    int32_t inputBytes;
    int32_t inputFormat;
    int32_t inputByteOrder;
    int32_t outputBits;
    int32_t outputBytes;
    int32_t outputFormat;
    int32_t outputByteOrder;
};

struct QCStepGrid {
    int32_t kind;
    int32_t valueType;
    int32_t lookupMode;
    int32_t inputChannels;
    const int32_t* nodeCounts;
    QCCurveSet inputCurves;
    QCCurveSet outputCurves;
    int32_t bits;
    int32_t outputChannels;
    uint8_t* const* nodePositions;
    const uint8_t* gridData;
};

struct QCStepDesc {
    QCStepGeometry geometry;
    QCStepGrid grid;
};

struct QCIndex8 {
    uint8_t cell;
    uint8_t fraction;
};
struct QCIndex16 {
    uint8_t cell;
    uint8_t unused;
    uint16_t fraction;
};

// What the 8-bit kernel reads per sample: the index table's cell as a grid offset and its fraction, which
// already holds the extra 1 of the top sample.
struct QCCell8 {
    int32_t offset;
    uint32_t fraction;
};

struct QCStep {
    QCStepGrid grid;
    void* indexTables[9];
    void* indexBlock;
    int32_t* corners;
    void* cornerBlock;
    QCCell8* cells8[3]; // in the corner block, for 8-bit input of three channels
    uint32_t ditherState;
    uint32_t callCounter;
    QCStepGeometry geometry;
    int32_t strides[9];
};

int QCStep_Check(const QCStepDesc* desc);
int QCStep_Create(QCStep** out, const QCStepDesc* desc);
int QCStep_SetGrid(QCStepDesc* desc, QCColorStage* gridStage);
int QCXform_BuildStep(QCStep** out, const QCGeometry* geometry, QCColorStage* gridStage, QCStepDesc* desc);
void QCStep_Interp8(QCStep* step, const uint8_t* src, uint8_t* dst);
void QCStep_Interp16(QCStep* step, const uint16_t* src, uint16_t* dst);

// The transform.
struct QCXform {
    QCStep* steps[4];
    QCGridDesc* grid;
    QCNodeSet* nodes;
    int32_t stepCount;
    int32_t layout;
};

enum : uint32_t { QCXF_DITHER = 1, QCXF_KEEP_NEGATIVE = 2 };

int QCXform_Create(const QCColorStage stages[3], const QCGeometry* geometry, const uint32_t* flags,
                   QCXform** out);
int QCXform_CheckStages(const QCColorStage stages[3]);
int QCXform_SetGeometry(QCXform* xform, const QCGeometry* geometry);
int QCXform_ApplyStep(QCStep* step, int unused, const void* src, void* dst);
// Puts the first step's dither where a fresh transform would be after `pixels` converted pixels and
// `calls` lines, so that a caller converting lines out of order gets each pixel the same dither.
void QCXform_SetDitherPhase(QCXform* xform, uint64_t pixels, uint32_t calls);
int QCStep_Release(QCStep* step, QCStep* same);
int QCXform_FreeLink(QCGridDesc* grid, QCNodeSet* nodes);
// Frees a whole transform as the correction's release does; null is accepted.
int QCXform_Release(QCXform* xform);
