// The install data of a printer's driver, read from the driver's setup script (its "REGPATH" and
// "REGENTER" lines of [Install]) instead of the registry those lines would fill.
#pragma once

#include "c_base_object.h"
#include "c_ref_string.h"
#include "c_script_reader.h"

#include <windows.h>

#include <cstdint>
#include <vector>

class SetupPathEntry : public CBaseObject {
public:
    CRefString tag;
    CRefString keyPath; // below HKEY_LOCAL_MACHINE
};

class SetupValueEntry : public CBaseObject {
public:
    CRefString tag;
    CRefString name;
    DWORD type = 0; // REG_SZ or REG_DWORD
    CRefString stringValue;
    int64_t numberValue = 0;
};

class CSetupScript : public CBaseObject {
public:
    BOOL Load(const WCHAR* printer);
    BOOL LoadByDriver(const WCHAR* driver);
    // From a reader and a driver folder already known (what Load and LoadByDriver end in).
    BOOL LoadFrom(CScriptReader& reader, const WCHAR* driverFolder);
    BOOL ParsePaths(CScriptReader& reader);
    BOOL ParseEntries(const WCHAR* driverFolder, CScriptReader& reader);
    CRefString FindString(const WCHAR* keyPath, const WCHAR* name) const;
    int64_t FindDword(const WCHAR* keyPath, const WCHAR* name) const;

    const std::vector<SetupPathEntry>& paths() const { return m_paths; }
    const std::vector<SetupValueEntry>& values() const { return m_values; }

private:
    const SetupValueEntry* Find(const WCHAR* keyPath, const WCHAR* name) const;
    void Clear();

    std::vector<SetupPathEntry> m_paths;
    std::vector<SetupValueEntry> m_values;
};

// REG_SZ for a value naming DRIVERDIR or SYSTEMDIR (any case) or in double quotes, else REG_DWORD.
DWORD GetSetupValueType(const WCHAR* value);
// "0x"/"0X" hexadecimal, else signed decimal, clamped to the 32-bit signed range.
int32_t ParseSetupNumber(const WCHAR* value);
// The string a value stands for; empty when it is malformed.
CRefString ExpandPathMacros(const CRefString& value, const WCHAR* driverFolder);
BOOL MatchOsTag(const WCHAR* tag);

// The lookups: each reads the printer's (or driver's) script afresh. Empty text or -1: not defined.
CRefString GetPrivateRegString(const WCHAR* printer, const WCHAR* keyPath, const WCHAR* name);
int64_t GetPrivateRegDword(const WCHAR* printer, const WCHAR* keyPath, const WCHAR* name);
CRefString GetPrivateRegStringByDriver(const WCHAR* driver, const WCHAR* keyPath, const WCHAR* name);
int64_t GetPrivateRegDwordByDriver(const WCHAR* driver, const WCHAR* keyPath, const WCHAR* name);
// The script read as an INI file: at most 127 characters.
CRefString GetSetupFileValue(const WCHAR* printer, const WCHAR* section, const WCHAR* key);
BOOL GetSetupScriptPath(const WCHAR* printer, CRefString& path);
BOOL GetDriverDirectory(const WCHAR* printer, CRefString& folder);
BOOL GetDriverDataFilePath(const WCHAR* printer, CRefString& path);
// The first installed driver named exactly so: its folder and data file.
BOOL FindDriverFiles(const WCHAR* driver, CRefString& folder, CRefString& dataFile);
BOOL GetSetupScriptPathByDriver(const WCHAR* driver, CRefString& path);
