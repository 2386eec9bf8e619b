// What the band writer throws internally; the job object turns both kinds into codes.
#pragma once

namespace bandout {

struct TextException {
    const char* text;
};

inline constexpr const char* kMemoryException = "Memory Allocation Exception";
inline constexpr const char* kParameterException = "Illegal Parameter Exception";
inline constexpr const char* kResourceException = "Load Resource Exception";
inline constexpr const char* kLibraryException = "LoadLibrary Exception";
inline constexpr const char* kSpoolerException = "Spooler Exception";

} // namespace bandout
