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
};

inline QCStageOps* QCStage_Slots(void* stage) {
    return &static_cast<QCStageHead*>(stage)->up;
}
