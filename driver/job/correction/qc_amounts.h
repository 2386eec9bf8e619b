// The last step on a photo's amounts before the table build: the noise level, the limits, and the user's
// manual adjustments on top.
#pragma once

#include "qc_records.h"

int QCAmounts_Finalize(const QCColorControl* control, const QCCorrObject* object,
                       const QCCorrSettings* settings, QCAmounts* amounts);
