// The flows of the operations that print or clean without watching: the nozzle check (1), the roller
// (15) and cutter (10) cleanings and the cleaning value of the data operations; they are members of
// COperationFlow (setting_flows.h). The cleaning flows of operation 2 are in cleaning_flow.h.
#pragma once
#include "setting_flows.h"
