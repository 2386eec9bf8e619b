// Internal side of colour management: putting the package's profiles into a machine.
#pragma once
#ifndef VKR_INCLUDE_VKR_ICM_H
#define VKR_INCLUDE_VKR_ICM_H

#include <filesystem>

namespace vkr::icm {

// Copies every .icc and .icm file of sourceDir into the colour folder of the machine at root (made when
// missing); each file appears whole or not at all. False when a file could not be copied.
bool installProfiles(const std::filesystem::path& root, const std::filesystem::path& sourceDir);

} // namespace vkr::icm
#endif // VKR_INCLUDE_VKR_ICM_H
