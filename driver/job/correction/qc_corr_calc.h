// The correction calculation run of one image and the session set-up it starts from: the colour spaces,
// the object's reset, the presets chosen by the user's settings, the tree's ".Control" keys, the table
// file's offsets, and the analysis finish that decides whether the statistics allow a correction.
#pragma once

#include "qc_records.h"

struct QCSampling;

enum : int {
    QCCALC_ERR_CONTROL = 1102,
    QCCALC_ERR_OBJECT = 1103,
    QCCALC_ERR_RESULT = 1104,
    QCCALC_ERR_SETTINGS = 1105,
    QCCALC_ERR_AMOUNTS = 1106,
    QCCALC_ERR_MEMORY = 1107,
};

int QCCorr_SetDefaultCurves(QCColorControl* control, int32_t exponentTenths, int32_t colorSpaceKind);
int QCCorr_ResetObject(QCColorControl* control, const QCCorrSettings* settings, QCCorrObject* object);
int QCPreset_InitRecord(const void* request, const QCSessionParams* params, QCColorControl* control,
                        QCCorrObject* object, const QCCorrSettings* settings, QCParamRecord* record);
int QCPreset_ApplyTableFile(QCCorrObject* object, QCParamRecord* record);
int QCAmounts_AddTableOffsets(QCAmounts* amounts, const QCParamRecord* record);
int QCPreset_SelectFromSettings(const QCColorControl* control, const QCCorrSettings* settings,
                                QCCorrObject* object, QCTreeNode* root);
int QCControl_Store(const QCColorControl* control, const QCCorrSettings* settings, QCTreeNode* root);
int QCCorr_CalculateAmounts(const QCColorControl* control, QCCorrObject* object,
                            const QCCorrSettings* settings, const QCAnalysisResult* result,
                            QCAmounts* amounts);
int QCCorr_Calculate(const QCSessionParams* params, QCColorControl* control, QCCorrSettings* settings,
                     QCAnalysisResult* result, QCCorrObject* object, QCAmounts* amounts, QCCorrTables* tables,
                     QCParamRecord* record, int32_t noiseRequest);

int QCSampling_ReadFaceInfo(const QCColorControl* line, const QCCorrObject* object, QCSampling* sampling,
                            QCAnalysisResult* result);
// The scene keys are the analysis start's; the caller writes them before (QCTree_SetSceneParams).
int QCSampling_Finish(const QCColorControl* line, QCCorrObject* object, QCSampling** sampling,
                      QCAnalysisResult* result);
