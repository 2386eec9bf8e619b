// The host descriptor behind a file handle, for the areas that work on the open file itself (file
// mappings). The files area installs the source; the descriptor stays owned by the handle.
#pragma once

#include "vkr/win/types.h"

namespace vkr::files {

using DescriptorSource = int (*)(HANDLE file);
// Answers the source installed before.
DescriptorSource setDescriptorSource(DescriptorSource source);
// -1 when the handle names no host file (or no source is installed).
int nativeDescriptor(HANDLE file);

} // namespace vkr::files
