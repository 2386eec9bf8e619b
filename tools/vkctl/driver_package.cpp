// The driver package is not part of the machine yet: setup only lays out the machine.
#include "driver_package.h"

namespace vkr::vkctl {

int installDriverPackage(const std::filesystem::path& machineRoot, std::string& error) {
    (void)machineRoot;
    error.clear();
    return 0;
}

} // namespace vkr::vkctl
