// Inside the platform: what the resource and version functions need from the module table.
#pragma once

#include "vkr/win/types.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace vkr::modules {

struct Bundle {
    const uint8_t* data = nullptr; // null when the module carries no resources
    size_t size = 0;
};

// The resource bundle of a loaded module (null: the program). False, with the last error set, when the
// handle names no module.
bool bundleOf(HMODULE module, Bundle& out);

// Reads the bundle out of a module file without loading it (the file's ".vkr_resources" section).
// Empty out with true when the file is a module without resources; false with error on a file that
// cannot be read or is not a module. The bytes are shared with the process's kept copy of the file's
// bundle, without copying them.
bool sharedBundleFromFile(const std::filesystem::path& file, std::shared_ptr<const std::vector<uint8_t>>& out,
                          DWORD& error);

// Host file of a module name, found as LoadLibraryW finds it; empty when missing.
std::filesystem::path findModuleFile(std::u16string_view name, const void* callerAddress);

} // namespace vkr::modules

namespace vkr::resources {
// Header, entry table, names and data of a bundle all lie inside size bytes.
bool validBundle(const uint8_t* data, size_t size);
} // namespace vkr::resources
