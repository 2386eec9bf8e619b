// The engine's services in the form the pipeline's table calls them.
#include "qc_corr.h"
#include "qc_corr_calc.h"
#include "qc_records.h"
#include "qc_sampling.h"
#include "qc_zone.h"

int QCTree_SetSceneParams(QCTreeNode* root, const QCCorrObject* record);

// A stored row is no failure: only a sampling without its in-side buffer is.
int QCAnalysis_AddLine(QCColorControl* desc, QCCorrObject* object, QCSampling* handle, const uint8_t* line,
                       int32_t index) {
    if (!desc)
        return 1002;
    if (!object)
        return 1003;
    if (!handle)
        return 1004;
    if (!line)
        return 1001;
    if (!handle->buffer)
        return 1006;
    QCSampling_FeedLine(handle, line, desc->firstRow + index, desc->firstColumn, desc->sourceWidth);
    return 0;
}

int QCEngine_ReleaseBuffers(QCColorControl*, QCSampling* handle) {
    if (handle)
        QCSampling_ReleaseBuffers(handle);
    return 0;
}

// The sampling block comes from the tree's zone and lives with it.
int QCEngine_StartSampling(QCTreeNode* root, int32_t width, int32_t height, QCSampling** handle) {
    auto* sampling = static_cast<QCSampling*>(QCMem_Calloc(QCMem_ZoneOf(root), sizeof(QCSampling), 0));
    if (!sampling)
        return 1008;
    sampling->samplingWidth = uint32_t(width), sampling->samplingHeight = uint32_t(height);
    *handle = sampling;
    return QCSampling_Setup(root, sampling);
}

// The scene keys first: the statistics' presets read them.
int QCAnalysis_Finish(QCColorControl* desc, QCCorrObject* object, QCSampling* handle,
                      QCAnalysisResult* result) {
    if (object)
        QCTree_SetSceneParams(object->root, object);
    return QCSampling_Finish(desc, object, &handle, result);
}

// The stages hand over the piece's pixel count in the descriptor's source width; the transform is fitted
// to the line it converts.
int QCEngine_ApplyLine(QCColorControl* desc, QCCorrObject* object, QCCorrTables* tables, const uint8_t* source,
                       uint8_t* destination) {
    if (!desc)
        return QCCORR_ERR_ARG;
    QCColorControl line = *desc;
    line.lineWidth = desc->sourceWidth;
    return QCCorr_ApplyLine(&line, object, tables, source, destination);
}

void QCEngine_InitRecord(const void* request, const QCSessionParams* params, QCColorControl* control,
                         QCCorrObject* object, const QCCorrSettings* settings, QCParamRecord** record) {
    QCPreset_InitRecord(request, params, control, object, settings, record ? *record : nullptr);
}
