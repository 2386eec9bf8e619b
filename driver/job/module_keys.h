// Module keys: every companion file of a job is named by a key of the driver data file, which maps key
// names to bare file names beside the data file. A second service finds the language folder's copy of
// a resource module.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string_view>

namespace job {

struct DriverModuleKey {
    uint16_t number;
    std::u16string_view name;
};

// The driver helper's registry entries, called like the system registry functions.
typedef LONG (*HelperRegOpen)(HKEY root, LPCWSTR path, DWORD options, REGSAM access, PHKEY key);
typedef LONG (*HelperRegQuery)(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                               LPDWORD size);
typedef LONG (*HelperRegClose)(HKEY key);
struct HelperEntries {
    HelperRegOpen open;
    HelperRegQuery query;
    HelperRegClose close;
};

inline constexpr size_t kModuleKeyCount = 101;
extern const DriverModuleKey DriverModuleKeyTable[kModuleKeyCount];

// The key's name as this build reads it: the 32-bit build names its companions without the "64" suffix.
// Empty for a number that names no key.
std::u16string_view ModuleKeyName(uint16_t key);

bool ReadDriverModuleKey(uint16_t key, LPCWSTR dataFile, WCHAR value[260]);
int32_t GetDriverModulePath(uint16_t key, WCHAR out[260], LPCWSTR dataFile);

LONG OpenDriverLangKey(LPCWSTR driverName, HKEY* key, int32_t withLangId, const HelperEntries* entries);
uint32_t ReadDriverLanguage(LPCWSTR driverName, int32_t which, const HelperEntries* entries);
int32_t GetLanguageFolder(LPCWSTR driverName, WCHAR out[260], const HelperEntries* entries);
void FindLanguageModule(WCHAR path[260], const HelperEntries* entries, HANDLE printer);

} // namespace job
