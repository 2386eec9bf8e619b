// What the stand-ins of the status agent and the installer programs leave behind: one line per call or
// start in <machine>/log/outside/NAME.log, so that tests and a person can see what the driver passed.
#pragma once

#include <string>

namespace bdagent {

void record(const char* name, const std::string& line);

} // namespace bdagent
