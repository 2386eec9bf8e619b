// The platform's own trace, written to the file named by VKR_LOG when it is set.
#pragma once
#ifndef VKR_INCLUDE_VKR_LOG_H
#define VKR_INCLUDE_VKR_LOG_H

#include <string_view>

namespace vkr {
void logLine(std::string_view area, std::string_view text);
bool logEnabled();
// A line of <machine>/log/<file> (what the machine did instead of showing or running something), also
// written to the trace.
void machineLog(std::string_view file, std::string_view area, std::string_view text);
} // namespace vkr
#endif // VKR_INCLUDE_VKR_LOG_H
