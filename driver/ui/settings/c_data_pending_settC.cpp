// Lookups that the page geometry and the setting rules call and that come with the paper, source and
// media lookups, the per-printer values and the colour profiles of the settings object. Until then each
// changes nothing and answers what "nothing found" answers.
#include "c_data.h"

void CData::ResetIcm() {}
