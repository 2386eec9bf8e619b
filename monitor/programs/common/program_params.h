// What the monitor programs add to the common library's parameter set, parameter file and registry
// keys: the fills of driver, port and model ID, a parameter file read whole as text, and the key
// helpers with the programs' fixed buffers.
#pragma once

#include "c_ref_string.h"
#include "c_registry_key.h"
#include "command_param.h"
#include "param_file.h"

#include <windows.h>

// 1 when driver and port are known afterwards; both are taken from the printer when either is missing.
BOOL FillDriverPort(CCommandParam& param);
// 1 when the model ID is known afterwards; an empty one is the driver's setup value "ModelID".
BOOL FillModelID(CCommandParam& param);

// The whole file as UTF-16 without byte-order mark; its first zero character ends the text. 1 when the
// file was read whole.
BOOL ReadAll(CParamFile& file, const WCHAR* path, CRefString& text);

// The programs' registry key: strings in a 260-byte buffer, values enumerated with their data.
class CProgramRegistryKey : public CRegistryKey {
public:
    static constexpr DWORD kStringBytes = 260;
    static constexpr DWORD kEnumNameChars = 256;
    static constexpr DWORD kEnumDataBytes = 256;

    BOOL Open(HKEY root, const WCHAR* subkey, REGSAM access);
    // An absent value, one of another type or one longer than the buffer gives the default.
    CRefString QueryString(const WCHAR* name, const WCHAR* defaultText) const;
    // Both empty when there is no such value or either part does not fit.
    BOOL EnumValue(DWORD index, CRefString& name, CRefString& data) const;
};
