// The formatting engine behind the printf family, for the bounded string functions.
#pragma once

#include "vkr/win/types.h"

#include <cstdarg>

namespace vkr::detail {

// Formats into at most cap units (no terminator written) and returns the full length of the text, or -1
// when the format is refused.
long long formatBounded(WCHAR* buffer, size_t cap, const WCHAR* fmt, va_list ap);
long long formatBounded(char* buffer, size_t cap, const char* fmt, va_list ap);

} // namespace vkr::detail
