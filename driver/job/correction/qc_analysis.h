// The analysis blocks of the automatic calculation: the image's basic information, a summary of the
// sampled statistics, the presets in force and the user's settings, loaded from the tree; and the check
// whether a photo is fit for automatic correction.
#pragma once

#include "qc_records.h"
#include "qc_tree.h"

enum : int {
    QCSTATS_ERR_ARG = 1001,
    QCSTATS_ERR_MEMORY = 1002,
    QCSTATS_UNFIT_COLOURS = 1004,
    QCSTATS_UNFIT_DARK = 1005,
    QCSTATS_UNFIT_GREY = 1006,
};

int QCStats_Load(QCTreeNode* root, QCAnalysis* analysis);
void QCStats_Free(QCAnalysis* analysis);
int QCStats_Check(const QCAnalysis* analysis);
int QCStats_LoadImageInfo(QCTreeNode* root, QCImageInfo* info);
int QCStats_LoadControl(QCTreeNode* root, QCControlParams* control);
// The colour space of the correction, from ".Control.ColorSpace" over the default sRGB (D50) model; its
// matrix is a held zone block of 16 doubles.
int QCStats_ReadColorSpace(QCTreeNode* root, QCColorSpaceInfo* info);
int QCStats_LoadSummary(QCTreeNode* root, const QCColorSpaceInfo* space, QCSampleSummary* summary);
int QCStats_LoadFaces(QCTreeNode* root, const QCColorSpaceInfo* space, QCSampleSummary* summary);
int QCStats_LoadPresets(QCTreeNode* root, QCPresetParams* presets);
