// The platform's own trace, written to the file named by VKR_LOG when it is set.
#pragma once

#include <string_view>

namespace vkr {
void logLine(std::string_view area, std::string_view text);
bool logEnabled();
} // namespace vkr
