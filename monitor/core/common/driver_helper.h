// The driver helper Drvaid, loaded once per process for a printer or driver and bound by ordinals;
// while it is open, CHelperRegistryKey reads HKEY_LOCAL_MACHINE through it instead of the registry.
#pragma once

#include "c_ref_string.h"
#include "c_registry_key.h"

#include <windows.h>

// 1 open (also when it already was), 0 before NT 5.0, -1 bad kind or name, or no loadable module.
// kind 1: a printer name; kind 2: a driver name.
int OpenDriverHelper(int kind, const WCHAR* name);
void CloseDriverHelper();
BOOL IsDriverHelperOpen();
// Whether each ordinal set was bound whole (for the tests and the status exports' logs).
BOOL IsHelperSetABound();
BOOL IsHelperSetBBound();
HMODULE GetDriverHelperModule();

CRefString GetHelperModulePath(const WCHAR* printer);
CRefString GetHelperModulePathByDriver(const WCHAR* driver);

// The root given is ignored: the helper opens below HKEY_LOCAL_MACHINE. 12 when set A is not bound.
LONG HelperRegOpenKey(HKEY root, const WCHAR* path, DWORD reserved, REGSAM access, HKEY* key);
LONG HelperRegQueryValue(HKEY key, const WCHAR* name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);

class CHelperRegistryKey : public CRegistryKey {
public:
    explicit CHelperRegistryKey(const WCHAR* path, REGSAM access = 0);
    ~CHelperRegistryKey() override;

    void Close();
    CRefString QueryString(const WCHAR* name, const WCHAR* defaultText, DWORD byteSize = 0) const;
    // The default answers a missing value on both routes.
    DWORD QueryDword(const WCHAR* name, DWORD defaultValue = 0) const;
};
