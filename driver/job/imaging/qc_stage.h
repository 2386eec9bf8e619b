// The fields every stage block begins with, and the source stage's own records.
#pragma once

#include "qc_pipeline.h"

struct QCStageHead {
    void* self;
    QCPipeline* pipe;
    void* upstream;
    int32_t window;
    int32_t linesBelow;
    QCStageOps up;
    // How far the stage reads around a region, in upstream pixels, and its enlargement factor (1 for
    // filters).
    int32_t marginBefore, marginAfter, factor;
};

inline QCStageOps* QCStage_Slots(void* stage) {
    return &static_cast<QCStageHead*>(stage)->up;
}

#include "qc_denoise.h"

// The noise stage's window and kernel from the session's setting and the image's denoise level.
inline QCDenoisePlan QCPipe_DenoisePlan(const QCPipeline* p) {
    return QCDenoise_Plan(p->session ? p->session->request[5] : 0, p->decision.noiseReduction);
}
