// The upper bound of a wide format's output that CRefString::FormatV allocates before formatting.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstdint>

namespace watch {

// Walks the arguments in step with the conversions (each by its own type); only "*" widths and
// precisions and text pointers are read. The caller passes a copy of its list.
int64_t MeasureFormat(const WCHAR* format, va_list arguments);

} // namespace watch
