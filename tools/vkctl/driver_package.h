// The driver package of a machine: the installer step of `vkctl setup`.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vkr::vkctl {

// Copies the driver files into the machine and registers the drivers with the spooler; 0 on success,
// otherwise non-zero with a one-line reason in error. Called by every `vkctl setup`, so it must be
// idempotent.
int installDriverPackage(const std::filesystem::path& machineRoot, std::string& error);

// One driver as the spooler knows it. File names are bare names inside driverFolder() (the spooler
// makes them full paths) or full Windows paths.
struct DriverFiles {
    std::u16string name;       // e.g. u"VK-R2200"
    std::u16string driverPath; // the graphics module
    std::u16string dataFile;
    std::u16string configFile; // the user-interface module
    std::u16string helpFile;
    std::vector<std::u16string> dependentFiles;
};

// Host folder that takes the 64-bit driver files (C:\Windows\System32\spool\DRIVERS\x64\3).
std::filesystem::path driverFolder(const std::filesystem::path& machineRoot);

// Registers (or re-registers) a driver for the 64-bit environment; false with a reason in error.
bool registerDriver(const DriverFiles& driver, std::string& error);

} // namespace vkr::vkctl
