// A printer queue's port as a device record's port descriptor, and the location id conversions.
#pragma once

#include "romwriter.h"

#include <cstdint>

namespace romwriter {

// 1 and the descriptor: kind 7 with the queue name when a bidirectional library serves a USB queue,
// kind 4 with its location id otherwise, kind 3 with the standard TCP/IP port's address; 0 when the
// queue or its port cannot be resolved.
int32_t PrinterNameToCommFile(const char* printerName, PortDescriptor* out);

} // namespace romwriter
