// The driver's settings library "oxset64.dll", bound by name for one printer, and the printer's help
// file. The library is loaded and its entry points resolved; nothing here opens it.
#pragma once

#include "c_base_object.h"
#include "c_ref_string.h"

#include <windows.h>

#include <cstdint>

class CDriverSettingsDll : public CBaseObject {
public:
    // The entry points, in the order they are resolved.
    enum Entry {
        OpenW,
        GetDriverInfo,
        GetCommandLevel,
        GetRange,
        GetData,
        SetData,
        CreateDC,
        ResetDC,
        DeleteDC,
        GetDevMode,
        UpdateDevMode,
        Close_,
        kEntryCount
    };
    static const char* const kEntryNames[kEntryCount];
    using DeleteDcFn = int (*)(uintptr_t handle, HDC dc);
    using CloseFn = int (*)(uintptr_t handle);

    CDriverSettingsDll(const WCHAR* driver, const WCHAR* modelId, const WCHAR* printer, const WCHAR* port);
    ~CDriverSettingsDll() override;

    int BindFunctions();
    // 0 without the close entry point; 1 with nothing open; else the library's answer.
    int Close();
    // The printer's help file path, or an empty text; the profile may be null.
    CRefString GetHelpFilePath(const WCHAR* profile) const;

    int m_bound = 0;
    HMODULE m_module = nullptr;
    FARPROC m_entries[kEntryCount] = {};
    uintptr_t m_handle = 0;
    HDC m_dc = nullptr;
    CRefString m_driver;
    CRefString m_modelId;
    CRefString m_printer;
    CRefString m_port;
};
