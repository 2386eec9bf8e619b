// Inside the platform: what other areas ask of the machine's services.
#pragma once

#include <string_view>

namespace vkr::services {

// Whether the service's record says it runs; a service that does not exist does not run.
bool isRunning(std::u16string_view name);

} // namespace vkr::services
