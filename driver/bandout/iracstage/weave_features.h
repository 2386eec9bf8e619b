// Blank skip, edge weaves and the page-end switch: the optional steps of the pass loop that move a
// running page onto another weave of its mode.
#pragma once

#include <cstdint>

#include "irac_job.h"

namespace irac {

// Page start: blank skip's stop line, the edge state and watched planes, the page-end edge position.
void StartWeaveFeatures(IracJob* job);
// The steps before a pass is written. `restarted` is set when the schedule or the current pass moved,
// so that the loop looks at the new pass first.
int32_t BeforePass(IracJob* job, bool* restarted);
// After the schedule advanced: the switch between the normal and the edge weave at a slot's limit.
int32_t AfterAdvance(IracJob* job);
// Whether the pass goes out one raster command per nozzle row, and whether a plane is written at all
// (the edge weave prints only the excluded colour).
bool SplitRows(const IracJob* job);
bool WritesPlane(const IracJob* job, int plane);

} // namespace irac
