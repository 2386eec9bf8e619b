// The noise-reduction level of an image and the 8-bit blend of the pipeline's noise reduction.
#pragma once

#include <cstdint>

#include "qc_records.h"

int QCNoise_GetLevel(int32_t width, int32_t height, const QCCameraInfo* camera,
                     const QCCorrSettings* settings, int32_t* level);
int QCCamera_GetPixelArea(const QCCameraInfo* camera, double* area);
void QCNoise_MixMultiplyScreen8(int a, int* sample);
