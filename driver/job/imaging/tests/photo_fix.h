// One photo through the correction as the pipeline drives the engine: the job's session, the analysis
// start, every line sampled, the finish, the calculation and every line converted.
#pragma once

#include "imaging_tool.h"
#include "qc_pipeline.h"

struct PhotoStats {
    double luma = 0, sd = 0, mean[3] = {};
};
// Rec. 601 luma mean and standard deviation and the channel means.
PhotoStats Stats(const RgbPicture& p);

struct PhotoFix {
    int session = -1, begin = -1, finish = -1, calculate = -1;
    bool corrected = false; // false: the pipeline would draw the photo as it is
    int failedLines = 0;
    QCAmounts amounts{};
    RgbPicture out;
};
// mode is the request's correction mode (6 standard, 10 people, 11 landscapes, 12 night); noise 0 to 2.
PhotoFix FixPhoto(const RgbPicture& in, int mode, int noise, const QCSessionParams* params = nullptr);
