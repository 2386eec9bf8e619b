// Common controls.
#include "internal.h"

namespace vkr::user {
void registerCommonControlClasses() {}
} // namespace vkr::user
