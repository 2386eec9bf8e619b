// The band writer's companions, loaded by file name at job start and bound by ordinal.
#pragma once

#include "vkr/win/modules.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace bandout {

// A name with a colon is a full path; any other is looked up in the system folder. Throws
// TextException(kLibraryException) when the path does not fit.
std::string CompanionPath(const std::string& name);

// Loads every name in order; when one fails, frees those loaded so far and throws
// TextException(kLibraryException). Frees every library when destroyed.
class ModuleSet {
public:
    explicit ModuleSet(const std::vector<std::string>& names);
    ~ModuleSet();
    ModuleSet(const ModuleSet&) = delete;
    ModuleSet& operator=(const ModuleSet&) = delete;

    size_t Count() const { return handles_.size(); }
    HMODULE Handle(size_t i) const { return handles_[i]; }
    FARPROC Bind(int ordinal, size_t module = 0) const;
    const std::string& Name(size_t i) const { return names_[i]; }

private:
    std::vector<std::string> names_;
    std::vector<HMODULE> handles_;
};

// Halftoner's seven entries, all required.
struct HalftoneEntries {
    FARPROC init, end, halftone, pageEnd, workSize, colorOrder, colorNum;
};
// Throws the code -206 when an entry is missing.
HalftoneEntries BindHalftoneEntries(const ModuleSet& set);

// The raster library's entries; 508 and 509 may be missing.
struct RasterEntries {
    FARPROC startJob, endJob, startPage, endPage, drawData, abortJob, getValue, setValue;
};
// False when a required entry is missing (the caller frees the library and answers -401).
bool BindRasterEntries(const ModuleSet& set, RasterEntries& entries);

// The second raster library's four entries; false when one is missing (-103).
struct SecondRasterEntries {
    FARPROC startJob, endJob, refresh, startPage;
};
bool BindSecondRasterEntries(const ModuleSet& set, SecondRasterEntries& entries);

// The data modules: resources come from the first module in list order that holds them.
class DataModuleSet : public ModuleSet {
public:
    using ModuleSet::ModuleSet;
    // Empty when no module holds the resource.
    std::span<const uint8_t> Find(int id, int type, HMODULE* from = nullptr) const;
};

} // namespace bandout
