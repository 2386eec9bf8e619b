// The correction of one photo: its amounts turned into curve, HSB and buffer tables, the colour grid that
// carries the whole colour correction, the colour transform made from the grid, and the calculation run
// that ties analysis, amounts and transform together.
#pragma once

#include <cstdint>

#include "qc_records.h"
#include "qc_xform.h"

struct QCSampling;

enum : int {
    QCCORR_ERR_MEMORY = 1200,
    QCCORR_ERR_ARG = 1201,
    QCCORR_ERR_BITS = 1204,
    QCCORR_ERR_XFORM = 1298,
    QCCORR_ERR_BUILT = 1299,
};

// optionFlags bits of the correction object.
enum : uint32_t { QCOPT_MONOCHROME = 1, QCOPT_HSB = 2, QCOPT_GRID = 0x10 };

// Table build.
int QCCorr_Build(const QCColorControl* control, QCCorrObject* object, const QCAmounts* amounts,
                 QCCorrTables* tables);
void QCCorr_Clear(QCCorrTables* tables);
void QCCorr_FreeCurves(QCCorrTables* tables);
void QCCorr_FreeBuffers(QCCorrTables* tables);
int QCCorr_BuildBaseCurves(const QCAmounts* amounts, QCCorrTables* tables);
int QCCurve_FromTable(const int32_t table[256], int32_t* out);
int QCCurve_Widen16(int32_t* curve);
int QCCorr_ApplyPortraitCurves(int32_t sampleBits, const QCAmounts* amounts, QCCorrTables* tables);
int QCCorr_BuildHsbTables(int32_t sampleBits, const QCAmounts* amounts, QCCorrTables* tables);
int QCColorControl_GetSharpScale(const QCColorControl* control, double* scale);

// Grid and kernel.
int QCCorr_BuildGrid(const QCCorrObject* object, const QCAmounts* amounts, QCCorrTables* tables);
int QCGrid_SortNodes(int count, int32_t* nodes);
int QCGrid_AddNode(int count, int32_t* nodes, int32_t x, int32_t tolerance, int32_t limit);
int QCCorr_CorrectPixels(const QCColorControl* line, const QCCorrObject* object, QCCorrTables* tables,
                         const uint8_t* source, uint8_t* destination);

// Transform.
int QCXform_GetInputFormat(const QCColorControl* control, QCGeometry* out);
int QCXform_GetInputMatrix(const QCColorControl* control, QCColorStage* out);
int QCXform_GetOutputMatrix(const QCColorControl* control, QCColorStage* out);
int QCXform_BuildWithCopy(QCColorControl* control, const QCCorrObject* object, const QCAmounts* amounts,
                          QCCorrTables* tables);
int QCCorr_BuildTransform(QCColorControl* control, QCCorrObject* object, const QCAmounts* amounts,
                          QCCorrTables* tables);
int QCCorr_ApplyLine(QCColorControl* control, const QCCorrObject* object, QCCorrTables* tables,
                     const uint8_t* source, uint8_t* destination);
int QCCorr_Release(QCCorrTables* tables);
